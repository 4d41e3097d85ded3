#include "pdf/fontlayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fontconfig/fontconfig.h>

#include "pdf/errors.h"
#include "pdf/fonts.h"
#include "pdf/misc.h"
#include "pdf/truetype.h"
#include "pdf/winansi.h"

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

// Faces of one family exactly as fontconfig lists them, TrueType only,
// normal width first, in a stable order.
std::vector<TSystemFace> ListFamily(const std::string& family)
{
    std::vector<TSystemFace> faces;
    std::lock_guard<std::mutex> guard(g_fcLock);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                            FC_FONTFORMAT, static_cast<char*>(nullptr));
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::vector<std::pair<int, TSystemFace>> ranked;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                std::string(reinterpret_cast<char*>(format)) != "TrueType")
                continue;
            TSystemFace face;
            face.file = reinterpret_cast<char*>(file);
            if (!IsTrueTypeFile(face.file))
                continue;
            // The family name that was asked for, in the system's spelling.
            FcChar8* name = nullptr;
            for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &name) == FcResultMatch; ++k) {
                std::string n = reinterpret_cast<char*>(name);
                if (k == 0 || UpperAscii(n) == UpperAscii(family))
                    face.family = n;
                if (UpperAscii(n) == UpperAscii(family))
                    break;
            }
            int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(p, FC_INDEX, 0, &index);
            FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(p, FC_SLANT, 0, &slant);
            FcPatternGetInteger(p, FC_WIDTH, 0, &width);
            face.index = index;
            face.bold = weight >= FC_WEIGHT_DEMIBOLD;
            face.italic = slant != FC_SLANT_ROMAN;
            ranked.push_back({width == FC_WIDTH_NORMAL ? 0 : 1, face});
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second.file != b.second.file)
            return a.second.file < b.second.file;
        return a.second.index < b.second.index;
    });
    for (auto& r : ranked)
        faces.push_back(std::move(r.second));
    return faces;
}

struct Listing {
    bool matched = false;
    bool any = false;
    std::uint8_t matchedStyle = 0;
    std::uint8_t firstStyle = 0;
    const TSystemFace* match = nullptr;
};

// One pass over the faces: the face name follows every entry seen; the walk
// stops at the first entry of the wanted style.
Listing Walk(const std::vector<TSystemFace>& faces, std::uint8_t wanted, std::string& faceName)
{
    Listing l;
    for (const auto& f : faces) {
        const std::uint8_t s = static_cast<std::uint8_t>((f.bold ? fsBold : 0) | (f.italic ? fsItalic : 0));
        faceName = f.family;
        if (!l.any)
            l.firstStyle = s;
        l.any = true;
        if (s == wanted) {
            l.matched = true;
            l.matchedStyle = s;
            l.match = &f;
            break;
        }
    }
    return l;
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
    if (faces.empty())
        return false;
    std::uint8_t wanted = style & (fsBold | fsItalic);
    Listing l = Walk(faces, wanted, faceName);
    if (!l.matched && (wanted & fsItalic)) {
        wanted &= static_cast<std::uint8_t>(~fsItalic);
        l = Walk(faces, wanted, faceName);
    }
    if (!l.matched && (style & fsBold)) {
        wanted &= static_cast<std::uint8_t>(~fsBold);
        l = Walk(faces, wanted, faceName);
    }
    if (!l.matched)
        l = Walk(faces, 0, faceName);
    if (!l.matched)
        l = Walk(faces, l.firstStyle, faceName);
    if (l.matched) {
        style = l.matchedStyle;
        if (face)
            *face = *l.match;
    }
    return l.matched;
}

TSystemFace LocateFace(const std::string& faceName, std::uint8_t style)
{
    for (const auto& f : ListTrueTypeFaces(faceName)) {
        const std::uint8_t s = static_cast<std::uint8_t>((f.bold ? fsBold : 0) | (f.italic ? fsItalic : 0));
        if (s == (style & (fsBold | fsItalic)))
            return f;
    }
    return {};
}

std::string FaceForCharset(int charset)
{
    // The system's own order of preference for a sans-serif face in that
    // language, not an alphabetical one (which would favour a maths face).
    std::lock_guard<std::mutex> guard(g_fcLock);
    const std::string lang = LangOfCharset(charset);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::string face;
    if (set) {
        for (int i = 0; i < set->nfont && face.empty(); ++i) {
            FcPattern* p = set->fonts[i];
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            FcLangSet* ls = nullptr;
            if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                std::string(reinterpret_cast<char*>(format)) != "TrueType" ||
                !IsTrueTypeFile(reinterpret_cast<char*>(file)))
                continue;
            if (FcPatternGetLangSet(p, FC_LANG, 0, &ls) != FcResultMatch ||
                FcLangSetHasLang(ls, reinterpret_cast<const FcChar8*>(lang.c_str())) == FcLangDifferentLang)
                continue;
            face = reinterpret_cast<char*>(family);
        }
        FcFontSetDestroy(set);
    }
    FcLangSetDestroy(langs);
    FcPatternDestroy(pattern);
    return face;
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
    auto advance = [&](int glyph) {
        const int g = std::min(glyph, hMetrics - 1);
        return static_cast<int>(ReadU16(hmtx, static_cast<size_t>(g) * 4));
    };
    const TCmapFormat4 cmap = ReadCmapFormat4(file.Table(MakeTag("cmap")), kBadFontFormat);
    auto glyphOf = [&](std::uint16_t c) -> int {
        for (size_t i = 0; i < cmap.SegCount; ++i)
            if (cmap.EndCode[i] >= c)
                return cmap.StartCode[i] <= c ? SegmentGlyph(cmap, c, i) : 0;
        return 0;
    };
    for (int c = 0; c < 256; ++c) {
        const int code = font.Monospaced ? 0 : c;
        font.Widths[static_cast<size_t>(c)] = scaled(advance(glyphOf(WinAnsiToUnicode(static_cast<std::uint8_t>(code)))));
    }
}

}  // namespace pdf
