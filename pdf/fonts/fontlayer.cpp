#include "pdf/fonts/fontlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include <fontconfig/fontconfig.h>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"
#include "pdf/fonts/fonts.h"
#include "pdf/fonts/truetype.h"

namespace pdf {

namespace {

std::mutex g_fcLock;

// Stand-ins with the same metrics for faces that Linux systems do not carry.
std::vector<std::string> AliasesOf(const std::string& upper)
{
    if (upper == "ARIAL")
        return {"Liberation Sans"};
    if (upper == "TIMES NEW ROMAN")
        return {"Liberation Serif"};
    if (upper == "COURIER NEW")
        return {"Liberation Mono"};
    if (upper == "CALIBRI")
        return {"Carlito"};
    // SimSun and NSimSun, by their English names, in UTF-8 and in code page 936.
    if (upper == "SIMSUN" || upper == "NSIMSUN" || upper == "\xE5\xAE\x8B\xE4\xBD\x93" ||
        upper == "\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93" || upper == "\xCB\xCE\xCC\xE5" ||
        upper == "\xD0\xC2\xCB\xCE\xCC\xE5")
        return {"WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "AR PL UMing CN"};
    return {};
}

bool IsTrueTypeFile(const std::string& file)
{
    auto ends = [&](const char* ext) {
        const size_t n = std::char_traits<char>::length(ext);
        return file.size() >= n && std::equal(file.end() - static_cast<long>(n), file.end(), ext, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    return ends(".ttf") || ends(".ttc");
}

// The TrueType face of a fontconfig pattern, or false when the pattern is
// not a TrueType file. The family is the first of the pattern's names, or
// the one equal to `family` when it has that name.
bool FaceOf(FcPattern* p, const std::string& family, TSystemFace& face)
{
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        std::string(reinterpret_cast<char*>(format)) != "TrueType" ||
        !IsTrueTypeFile(reinterpret_cast<char*>(file)))
        return false;
    face = TSystemFace {};
    face.file = reinterpret_cast<char*>(file);
    FcChar8* name = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &name) == FcResultMatch; ++k) {
        std::string n = reinterpret_cast<char*>(name);
        const bool same = !family.empty() && UpperAscii(n) == UpperAscii(family);
        if (k == 0 || same)
            face.family = n;
        if (same)
            break;
    }
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    FcPatternGetInteger(p, FC_WIDTH, 0, &width);
    face.index = index;
    face.weight = weight;
    // Bold from Semibold up; Medium still reads as plain text.
    face.bold = weight >= FC_WEIGHT_DEMIBOLD;
    face.italic = slant != FC_SLANT_ROMAN;
    face.normalWidth = width == FC_WIDTH_NORMAL;
    return true;
}

bool HasFamily(FcPattern* p, const std::string& family)
{
    FcChar8* name = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &name) == FcResultMatch; ++k)
        if (UpperAscii(reinterpret_cast<char*>(name)) == UpperAscii(family))
            return true;
    return false;
}

// fontconfig's own ranking for a pattern (which it takes over): every face of
// the system, best first. Where two files hold the same face (two versions of
// a family installed side by side) the newer version comes first.
FcFontSet* SortedFaces(FcPattern* pattern)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    return set;
}

// The TrueType faces of one family, in fontconfig's order for it, normal
// width first.
std::vector<TSystemFace> ListFamily(const std::string& family)
{
    std::vector<TSystemFace> faces, others;
    std::lock_guard<std::mutex> guard(g_fcLock);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcFontSet* set = SortedFaces(pattern);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            TSystemFace face;
            if (!HasFamily(set->fonts[i], family) || !FaceOf(set->fonts[i], family, face) ||
                !EmbeddableFace(face.file, face.index))
                continue;
            (face.normalWidth ? faces : others).push_back(std::move(face));
        }
        FcFontSetDestroy(set);
    }
    faces.insert(faces.end(), others.begin(), others.end());
    return faces;
}

// The face that serves a style best: the wanted weight class (bold or not)
// first, then the slant, then the weight nearest the class's own (Regular or
// Book for plain text, Bold rather than Black), normal width before
// condensed or expanded; ties keep the listing's order.
const TSystemFace* BestFace(const std::vector<TSystemFace>& faces, std::uint8_t wanted)
{
    const bool bold = (wanted & fsBold) != 0, italic = (wanted & fsItalic) != 0;
    const int target = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    const TSystemFace* best = nullptr;
    long bestScore = 0;
    for (const auto& f : faces) {
        const long score = (f.normalWidth ? 0 : 1000000) + (f.bold != bold ? 100000 : 0) +
                           (f.italic != italic ? 10000 : 0) + std::abs(f.weight - target);
        if (!best || score < bestScore) {
            best = &f;
            bestScore = score;
        }
    }
    return best;
}

std::uint8_t StyleOf(const TSystemFace& f)
{
    return static_cast<std::uint8_t>((f.bold ? fsBold : 0) | (f.italic ? fsItalic : 0));
}

std::string LangOfCharset(int charset)
{
    if (charset == 1)
        charset = DefaultCharset();
    switch (charset) {
    case 128: return "ja";
    case 129: return "ko";
    case 130: return "ko";
    case 134: return "zh-cn";
    case 136: return "zh-tw";
    case 161: return "el";
    case 162: return "tr";
    case 163: return "vi";
    case 177: return "he";
    case 178: return "ar";
    case 186: return "lt";
    case 204: return "ru";
    case 222: return "th";
    case 238: return "pl";
    default: return "en";
    }
}

}  // namespace

std::vector<TSystemFace> ListTrueTypeFaces(const std::string& faceName)
{
    if (faceName.empty())
        return {};
    std::vector<TSystemFace> faces = ListFamily(faceName);
    if (!faces.empty())
        return faces;
    for (const std::string& alias : AliasesOf(UpperAscii(faceName))) {
        faces = ListFamily(alias);
        if (!faces.empty())
            return faces;
    }
    return {};
}

bool ResolveFace(std::string& faceName, std::uint8_t& style, TSystemFace* face)
{
    const std::vector<TSystemFace> faces = ListTrueTypeFaces(faceName);
    const TSystemFace* best = BestFace(faces, style & (fsBold | fsItalic));
    if (!best)
        return false;
    faceName = best->family;
    style = StyleOf(*best);
    if (face)
        *face = *best;
    return true;
}

TSystemFace LocateFace(const std::string& faceName, std::uint8_t style)
{
    const std::vector<TSystemFace> faces = ListTrueTypeFaces(faceName);
    const TSystemFace* best = BestFace(faces, style & (fsBold | fsItalic));
    return best && StyleOf(*best) == (style & (fsBold | fsItalic)) ? *best : TSystemFace{};
}

namespace {

// The first TrueType face in fontconfig's sorted list for the pattern (which
// it takes over) that `fits` accepts; an empty face when none does.
TSystemFace FirstSortedFace(FcPattern* pattern, const std::string& family,
                            const std::function<bool(FcPattern*)>& fits)
{
    FcFontSet* set = SortedFaces(pattern);
    TSystemFace found;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            TSystemFace face;
            if (FaceOf(set->fonts[i], family, face) && fits(set->fonts[i])) {
                found = std::move(face);
                break;
            }
        }
        FcFontSetDestroy(set);
    }
    return found;
}

}  // namespace

std::string FaceForCharset(int charset)
{
    // The system's own order of preference for a sans-serif face in that
    // language, not an alphabetical one (which would favour a maths face).
    std::lock_guard<std::mutex> guard(g_fcLock);
    const std::string lang = LangOfCharset(charset);
    const auto* wanted = reinterpret_cast<const FcChar8*>(lang.c_str());
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, wanted);
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
    return FirstSortedFace(pattern, "", [&](FcPattern* p) {
        FcLangSet* ls = nullptr;
        return FcPatternGetLangSet(p, FC_LANG, 0, &ls) == FcResultMatch &&
               FcLangSetHasLang(ls, wanted) != FcLangDifferentLang;
    }).family;
}

TSystemFace FaceForChar(std::uint32_t cp, const std::string& family, std::uint8_t style,
                        const std::vector<std::uint32_t>& also)
{
    std::lock_guard<std::mutex> guard(g_fcLock);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    return FirstSortedFace(pattern, family, [&](FcPattern* p) {
        FcCharSet* chars = nullptr;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, cp))
            return false;
        for (std::uint32_t c : also)
            if (!FcCharSetHasChar(chars, c))
                return false;
        FcChar8* file = nullptr;
        int index = 0;
        FcPatternGetString(p, FC_FILE, 0, &file);
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        return file && EmbeddableFace(reinterpret_cast<char*>(file), index);
    });
}

bool EmbeddableFace(const std::string& file, int index, std::string* why)
{
    static std::mutex lock;
    static std::map<std::pair<std::string, int>, std::string> known;  // "" when embeddable
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = known.find({file, index}); it != known.end()) {
            if (why)
                *why = it->second;
            return it->second.empty();
        }
    }
    std::string reason;
    try {
        const TFontFile font = TFontFile::FromPath(file, static_cast<std::uint32_t>(index < 0 ? 0 : index));
        const std::string_view bytes = font.FileBytes();
        if (bytes.size() >= 4 && bytes.substr(0, 4) == "OTTO")
            reason = "CFF outlines";
        else if (font.HasTable(MakeTag("CFF ")) || font.HasTable(MakeTag("CFF2")))
            reason = "CFF outlines";
        else if (!font.HasTable(MakeTag("glyf")) || !font.HasTable(MakeTag("loca")))
            reason = font.HasTable(MakeTag("CBDT")) || font.HasTable(MakeTag("sbix")) ||
                             font.HasTable(MakeTag("EBDT"))
                         ? "bitmap-only"
                         : "no TrueType outlines";
        else
            TTTFData(font, "", 0, true);  // cmap, metrics
    } catch (const std::exception&) {
        if (reason.empty())
            reason = "not a usable font file";
    }
    std::lock_guard<std::mutex> guard(lock);
    known[{file, index}] = reason;
    if (why)
        *why = reason;
    return reason.empty();
}

TSystemFace AnyFaceForChar(std::uint32_t cp)
{
    std::lock_guard<std::mutex> guard(g_fcLock);
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    FcFontSet* set = SortedFaces(pattern);
    TSystemFace found;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcCharSet* chars = nullptr;
            FcChar8* file = nullptr;
            FcChar8* name = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
                !FcCharSetHasChar(chars, cp) || FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            found.file = reinterpret_cast<char*>(file);
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
                found.family = reinterpret_cast<char*>(name);
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &found.index);
            break;
        }
        FcFontSetDestroy(set);
    }
    return found;
}

bool FamilyInstalled(const std::string& family)
{
    std::lock_guard<std::mutex> guard(g_fcLock);
    FcPattern* query = FcPatternCreate();
    FcPatternAddString(query, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
    FcFontSet* set = FcFontList(nullptr, query, objects);
    const bool found = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(query);
    return found;
}

bool FaceSupportsCharset(const std::string& faceName, int charset)
{
    if (faceName.empty())
        return false;
    const std::vector<TSystemFace> faces = ListTrueTypeFaces(faceName);
    if (faces.empty())
        return false;
    const std::string lang = LangOfCharset(charset);
    std::lock_guard<std::mutex> guard(g_fcLock);
    bool supported = false;
    FcPattern* query = FcPatternCreate();
    FcPatternAddString(query, FC_FILE, reinterpret_cast<const FcChar8*>(faces.front().file.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_LANG, static_cast<char*>(nullptr));
    FcFontSet* set = FcFontList(nullptr, query, objects);
    if (set) {
        for (int i = 0; i < set->nfont && !supported; ++i) {
            FcLangSet* ls = nullptr;
            if (FcPatternGetLangSet(set->fonts[i], FC_LANG, 0, &ls) == FcResultMatch)
                supported = FcLangSetHasLang(ls, reinterpret_cast<const FcChar8*>(lang.c_str())) != FcLangDifferentLang;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(query);
    return supported;
}

void LoadFontMetrics(TPDFFont& font, const TSystemFace& face)
{
    const TFontFile file = TFontFile::FromPath(face.file, static_cast<std::uint32_t>(face.index));
    const std::string_view head = file.Table(MakeTag("head"));
    const std::string_view hhea = file.Table(MakeTag("hhea"));
    const std::string_view hmtx = file.Table(MakeTag("hmtx"));
    const int upem = ReadU16(head, 18);
    if (upem == 0)
        throw Error(kBadFontFormat);
    const double k = 1000.0 / upem;
    auto scaled = [&](int v) { return static_cast<int>(std::lround(v * k)); };

    const auto os2 = file.TryTable(MakeTag("OS/2"));
    const int hheaAscent = ReadI16(hhea, 4), hheaDescent = ReadI16(hhea, 6);
    if (os2 && os2->size() >= 78) {
        font.TextAscent = scaled(ReadU16(*os2, 74));           // usWinAscent, as the screen measures
        font.Outline.ascent = scaled(ReadI16(*os2, 68));       // sTypoAscender
        font.Outline.descent = scaled(ReadI16(*os2, 70));      // sTypoDescender
    } else {
        font.TextAscent = scaled(hheaAscent);
        font.Outline.ascent = scaled(hheaAscent);
        font.Outline.descent = scaled(hheaDescent);
    }
    font.Outline.bboxLeft = scaled(ReadI16(head, 36));
    font.Outline.bboxBottom = scaled(ReadI16(head, 38));
    font.Outline.bboxRight = scaled(ReadI16(head, 40));
    font.Outline.bboxTop = scaled(ReadI16(head, 42));
    if (const auto post = file.TryTable(MakeTag("post")); post && post->size() >= 8) {
        // 16.16 fixed point, in degrees.
        const auto fixed = static_cast<std::int32_t>(ReadU32(*post, 4));
        font.Outline.italicAngle = static_cast<int>(std::lround(fixed / 65536.0));
    }
    font.Monospaced = IsFixedPitch(file);

    const int hMetrics = ReadU16(hhea, 34);
    if (hMetrics == 0)
        throw Error(kBadFontFormat);
    // Each code's own glyph advance, fixed-pitch faces included: their
    // U+0000 glyph may well have no advance at all.
    auto advance = [&](int glyph) {
        const int g = std::min(glyph, hMetrics - 1);
        return static_cast<int>(ReadU16(hmtx, static_cast<size_t>(g) * 4));
    };
    const TCharMap cmap(file.Table(MakeTag("cmap")));
    font.Symbolic = cmap.Symbol();
    for (int c = 0; c < 256; ++c)
    {
        const std::uint16_t glyph = cmap.AnsiGlyph(static_cast<std::uint8_t>(c));
        font.Widths[static_cast<size_t>(c)] = scaled(advance(glyph));
        font.HasCode[static_cast<size_t>(c)] = glyph != 0;
    }
}

}  // namespace pdf
