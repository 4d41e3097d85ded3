#include "pdf/fonts/fonts.h"

#include <algorithm>
#include <cstdio>

#include <hb.h>
#include <hb-ot.h>

#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/truetype.h"
#include "pdf/images/flate.h"

namespace pdf {

std::string UpperAscii(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

TPDFFont::TPDFFont() = default;
TPDFFont::~TPDFFont() = default;

std::string TPDFFont::BaseName() const
{
    std::string name = FaceName;
    if (Style & fsBold)
        name += " Bold";
    if (Style & fsItalic)
        name += " Italic";
    return EscapeName(name);
}

std::string SubsetTag(std::string_view seed)
{
    // FNV-1a of what the subset holds, spelt as six capital letters.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : seed) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag;
}

hb_font_t* TPDFFont::Shaper()
{
    if (shaper_)
        return shaper_.get();
    if (!Data)
        throw Error("\"" + FaceName + "\" has no Unicode form");
    // The blob keeps its own copy of the file handle, so the bytes outlive
    // whichever of font and shaper goes first.
    auto* keep = new TFontFile(Data->File());
    const std::string_view bytes = keep->FileBytes();
    hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     keep, [](void* p) { delete static_cast<TFontFile*>(p); });
    hb_face_t* face = hb_face_create(blob, Data->File().FaceIndex());
    hb_blob_destroy(blob);
    hb_font_t* font = hb_font_create(face);
    hb_face_destroy(face);
    shaper_.reset(font, hb_font_destroy);
    return font;
}

// The family name a face gives itself (typographic family first), or "".
std::string FamilyNameOf(const TFontFile& file)
{
    const std::string_view bytes = file.FileBytes();
    hb_blob_t* blob =
        hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, file.FaceIndex());
    hb_blob_destroy(blob);
    std::string out;
    for (hb_ot_name_id_t id : {HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY, HB_OT_NAME_ID_FONT_FAMILY}) {
        char buf[256];
        unsigned size = sizeof buf;
        if (hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &size, buf) > 0 ||
            (size = sizeof buf, hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, buf) > 0)) {
            out.assign(buf, size);
            break;
        }
    }
    hb_face_destroy(face);
    return out;
}

int TPDFFont::Ascent() const
{
    return Standard ? StandardAscents[static_cast<size_t>(StandardIndex)] : TextAscent;
}

int TPDFFont::Width(std::uint8_t code) const
{
    return Standard ? StandardWidths[static_cast<size_t>(StandardIndex)][code] : Widths[code];
}

void TPDFFont::MarkCharUsed(std::uint8_t code)
{
    if (Standard || Unicode)
        return;
    used_[code] = true;
    if (code < first_)
        first_ = code;
    if (code > last_)
        last_ = code;
}

int TPDFFont::CharWidth(std::uint32_t u)
{
    if (!Data)
        throw Error("\"" + FaceName + "\" has no Unicode form");
    return Data->CharWidth(u);
}

std::uint16_t TPDFFont::UseChar(std::uint32_t u)
{
    if (!Data)
        throw Error("\"" + FaceName + "\" has no Unicode form");
    return Data->UseChar(u);
}

void TPDFFont::WriteFont(TPDFDocument& doc)
{
    if (!InUse)
        return;
    if (Standard)
        WriteStandard(doc);
    else if (Unicode)
        WriteUnicode(doc);
    else
        WriteAnsi(doc);
}

int TPDFFont::WriteProgram(TPDFDocument& doc, const std::string& program)
{
    int number = 0;
    doc.BeginObject(number);
    const std::string stored = doc.EncryptStream(FlateCompress(program, 9), number);
    doc.WriteLine("/Filter /FlateDecode /Length " + std::to_string(stored.size()) + " /Length1 " +
                  std::to_string(program.size()));
    doc.EndDictionary();
    doc.WriteStream(stored);
    doc.EndObject();
    return number;
}

int TPDFFont::WriteDescriptor(TPDFDocument& doc, int programNumber, const std::string& fontName)
{
    int number = 0;
    doc.BeginObject(number);
    doc.WriteLine("/Type /FontDescriptor");
    doc.WriteLine("/Ascent " + std::to_string(Outline.ascent));
    doc.WriteLine("/CapHeight 666");
    doc.WriteLine("/Descent " + std::to_string(Outline.descent));
    doc.WriteLine(Symbolic ? "/Flags 4" : "/Flags 32");
    doc.WriteLine("/FontBBox [" + std::to_string(Outline.bboxLeft) + " " + std::to_string(Outline.bboxBottom) + " " +
                  std::to_string(Outline.bboxRight) + " " + std::to_string(Outline.bboxTop) + "]");
    doc.WriteLine("/FontName /" + fontName);
    doc.WriteLine("/ItalicAngle " + std::to_string(Outline.italicAngle));
    doc.WriteLine("/StemV 87");
    if (programNumber > 0)
        doc.WriteLine("/FontFile2 " + std::to_string(programNumber) + " 0 R");
    doc.EndDictionary();
    doc.EndObject();
    return number;
}

void TPDFFont::WriteAnsi(TPDFDocument& doc)
{
    int program = 0;
    const bool anyUsed = first_ <= last_;
    std::string name = BaseName();
    if (Embed && anyUsed) {
        std::vector<std::uint16_t> codes;
        for (int c = first_; c <= last_; ++c)
            if (used_[static_cast<size_t>(c)])
                codes.push_back(Symbolic ? static_cast<std::uint16_t>(0xF000 | c)
                                         : WinAnsiToUnicode(static_cast<std::uint8_t>(c)));
        std::sort(codes.begin(), codes.end());
        std::string subset;
        MakeFontSubset(TFontFile::FromPath(Face.file, static_cast<std::uint32_t>(Face.index)), FaceName, Style,
                       subset, codes);
        program = WriteProgram(doc, subset);
        // Marlett goes in whole and is no subset.
        if (UpperAscii(FaceName) != "MARLETT")
            name = SubsetTag(ResourceName + FaceName + std::string(codes.begin(), codes.end())) + "+" + name;
    }
    std::string widths;
    for (int c = first_; c <= last_; ++c) {
        widths += used_[static_cast<size_t>(c)] ? std::to_string(Widths[static_cast<size_t>(c)]) + " " : "0 ";
        if (c % 16 == 0)
            widths += "\r\n";
    }
    const int descriptor = WriteDescriptor(doc, program, name);
    doc.BeginObject(Number);
    doc.WriteLine("/Type /Font");
    doc.WriteLine("/Subtype /TrueType");
    doc.WriteLine("/BaseFont /" + name);
    doc.WriteLine("/FirstChar " + std::to_string(anyUsed ? first_ : 0));
    doc.WriteLine("/LastChar " + std::to_string(anyUsed ? last_ : 0));
    // A symbol face is reached through its own (3,0) cmap, without an encoding.
    if (!Symbolic)
        doc.WriteLine(MacRoman ? "/Encoding /MacRomanEncoding" : "/Encoding /WinAnsiEncoding");
    doc.WriteLine("/FontDescriptor " + std::to_string(descriptor) + " 0 R");
    doc.WriteLine("/Widths [" + widths + "]");
    doc.EndDictionary();
    doc.EndObject();
}

void TPDFFont::WriteUnicode(TPDFDocument& doc)
{
    int program = 0;
    std::string name = BaseName();
    const bool whole = UpperAscii(FaceName).find(".TMP") != std::string::npos;
    if (Embed) {
        std::string bytes;
        if (whole) {
            bytes = TFontFile::FromPath(Face.file, static_cast<std::uint32_t>(Face.index)).WholeFont();
        } else {
            Data->WriteFontProgram(bytes);
            const std::vector<std::uint16_t>& glyphs = Data->Glyphs();
            std::string seed = ResourceName + FaceName;
            for (std::uint16_t g : glyphs)
                seed += std::string{static_cast<char>(g >> 8), static_cast<char>(g & 0xFF)};
            name = SubsetTag(seed) + "+" + name;
        }
        program = WriteProgram(doc, bytes);
    }
    // Identifiers are the subset's glyph numbers; a program that keeps the
    // face's numbering (or the face the reader finds itself) needs the map.
    int cidToGid = 0;
    if (!Embed || whole) {
        doc.BeginObject(cidToGid);
        const std::string stored = doc.EncryptStream(FlateCompress(Data->CidToGidMap()), cidToGid);
        doc.WriteLine("/Filter /FlateDecode /Length " + std::to_string(stored.size()));
        doc.EndDictionary();
        doc.WriteStream(stored);
        doc.EndObject();
    }
    const int descriptor = WriteDescriptor(doc, program, name);

    int descendant = 0;
    doc.BeginObject(descendant);
    doc.WriteLine("/Type /Font");
    doc.WriteLine("/BaseFont /" + name);
    doc.WriteLine("/Subtype /CIDFontType2");
    doc.WriteLine("/CIDSystemInfo <</Ordering(" + EscapeString(doc.EncryptString("Identity", descendant)) +
                  ")/Registry(" + EscapeString(doc.EncryptString("Adobe", descendant)) + ")/Supplement 0>>");
    doc.WriteLine("/DW 1000");
    doc.WriteLine("/W" + Data->GetWidthsArray());
    doc.WriteLine(cidToGid ? "/CIDToGIDMap " + std::to_string(cidToGid) + " 0 R" : "/CIDToGIDMap /Identity");
    doc.WriteLine("/FontDescriptor " + std::to_string(descriptor) + " 0 R");
    doc.EndDictionary();
    doc.EndObject();

    int toUnicode = 0;
    doc.BeginObject(toUnicode);
    std::string cmap;
    Data->WriteToUnicodeCMap(ResourceName, cmap);
    const std::string stored = doc.EncryptStream(FlateCompress(cmap), toUnicode);
    doc.WriteLine("/Filter /FlateDecode /Length " + std::to_string(stored.size()));
    doc.EndDictionary();
    doc.WriteStream(stored);
    doc.EndObject();

    doc.BeginObject(Number);
    doc.WriteLine("/Type /Font");
    doc.WriteLine("/Subtype /Type0");
    doc.WriteLine("/BaseFont /" + name);
    doc.WriteLine("/Encoding /Identity-H");
    doc.WriteLine("/DescendantFonts [" + std::to_string(descendant) + " 0 R]");
    doc.WriteLine("/ToUnicode " + std::to_string(toUnicode) + " 0 R");
    doc.EndDictionary();
    doc.EndObject();
}

void TPDFFont::WriteStandard(TPDFDocument& doc)
{
    doc.BeginObject(Number);
    doc.WriteLine("/Type /Font");
    doc.WriteLine("/Subtype /Type1");
    doc.WriteLine("/BaseFont /" + std::string(StandardFontNames[static_cast<size_t>(StandardIndex)]));
    if (StandardFontUsesWinAnsi(StandardIndex))
        doc.WriteLine("/Encoding /WinAnsiEncoding");
    doc.WriteLine("/FirstChar 32");
    doc.WriteLine("/LastChar 255");
    doc.EndDictionary();
    doc.EndObject();
}

TPDFFont* TPDFFonts::Standard(int index)
{
    for (auto& f : items_)
        if (f->Standard && f->StandardIndex == index)
            return f.get();
    auto font = std::make_unique<TPDFFont>();
    font->Standard = true;
    font->StandardIndex = index;
    font->ResourceName = StandardFontResourceName(index);
    items_.push_back(std::move(font));
    return items_.back().get();
}

TPDFFont* TPDFFonts::FindFont(TPDFDocument& doc, const std::string& faceName, std::uint8_t style, TFontForm form)
{
    const std::string key = UpperAscii(faceName);
    const std::uint8_t f = style & (fsBold | fsItalic);
    if (form == TFontForm::Ansi) {
        if (key == "HELVETICA")
            return Standard(kHelveticaIndex + f);
        if (key == "TIMES")
            return Standard(kTimesIndex + f);
        if (key == "COURIER")
            return Standard(kCourierIndex + f);
        if (key == "SYMBOL")
            return Standard(kSymbolIndex);
        if (key == "ZAPFDINGBATS")
            return Standard(kZapfDingbatsIndex);
        if (doc.EmulateStandardFont()) {
            if (key == "ARIAL")
                return FindFont(doc, "Helvetica", f, form);
            if (key == "TIMES NEW ROMAN")
                return FindFont(doc, "Times", f, form);
            if (key == "COURIER NEW")
                return FindFont(doc, "Courier", f, form);
        }
    }
    if (TPDFFont* found = FindTrueType(key, f, form))
        return found;
    std::string resolved = faceName;
    std::uint8_t resolvedStyle = f;
    TSystemFace face;
    if (!ResolveFace(resolved, resolvedStyle, &face)) {
        if (form == TFontForm::Ansi)
            return FindFont(doc, "Helvetica", f, TFontForm::Ansi);
        if (key == "ARIAL")
            throw Error("No TrueType face is installed for Unicode text (Arial or a stand-in for it)");
        return FindFont(doc, "Arial", f, TFontForm::Unicode);
    }
    if (resolvedStyle != f)
        if (TPDFFont* found = FindTrueType(key, resolvedStyle, form))
            return found;

    return AddTrueType(doc, face, resolved, resolvedStyle, key, form);
}

TPDFFont* TPDFFonts::AddTrueType(TPDFDocument& doc, const TSystemFace& face, const std::string& faceName,
                                 std::uint8_t style, const std::string& requestKey, TFontForm form)
{
    auto font = std::make_unique<TPDFFont>();
    font->FaceName = faceName;
    font->Style = style;
    font->Unicode = form == TFontForm::Unicode;
    font->RequestKey = requestKey;
    font->MacRoman = requestKey == "WINGDINGS";
    // A fall-back face is listed by its own name, a requested one by the name asked for.
    const std::string listed = requestKey.empty() ? UpperAscii(faceName) : requestKey;
    for (const std::string& line : doc.NonEmbeddedFont())
        if (UpperAscii(line) == listed)
            font->Embed = false;
    font->Face = face;
    LoadFontMetrics(*font, font->Face);
    if (font->Unicode)
        font->Data = std::make_unique<TTTFData>(
            TFontFile::FromPath(font->Face.file, static_cast<std::uint32_t>(font->Face.index)), font->FaceName,
            font->Style, font->Embed);
    items_.push_back(std::move(font));
    items_.back()->ResourceName = "TT" + std::to_string(TrueTypeCount());
    return items_.back().get();
}

namespace {

// "U+1F600 (😀)": a code point as people read it in a message.
std::string NameOfChar(std::uint32_t cp)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    std::string out = hex;
    if (cp >= 0x20 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000)) {
        std::string utf8;
        AppendUtf8(utf8, cp);
        out += " (" + utf8 + ")";
    }
    return out;
}

bool HasAll(const TPDFFont& font, const std::vector<std::uint32_t>& chars)
{
    for (std::uint32_t c : chars)
        if (!font.Data->HasChar(c))
            return false;
    return true;
}

}  // namespace

TPDFFont* TPDFFonts::FallbackFont(TPDFDocument& doc, TPDFFont* primary, std::uint32_t cp)
{
    return FallbackFont(doc, primary, std::vector<std::uint32_t>{cp});
}

TPDFFont* TPDFFonts::FallbackFont(TPDFDocument& doc, TPDFFont* primary, const std::vector<std::uint32_t>& cluster)
{
    if (cluster.empty())
        return nullptr;
    const std::uint32_t cp = cluster.front();
    TPDFFont* partial = nullptr;  // has the base character only
    for (auto& font : items_)
        if (font->Unicode && font.get() != primary && font->Data && font->Data->HasChar(cp)) {
            if (HasAll(*font, cluster))
                return font.get();
            if (!partial)
                partial = font.get();
        }
    // A character only faces the writer cannot embed have is refused at
    // every drawing call, not silently lost when the document is written.
    if (auto it = unembeddable_.find(cp); it != unembeddable_.end())
        throw Error("The character " + NameOfChar(cp) + " is not in \"" + primary->FaceName +
                    "\" nor in any installed face the writer can embed; " + it->second);
    // Ask the system once per character it could not serve.
    const std::vector<std::uint32_t> rest(cluster.begin() + 1, cluster.end());
    if (refused_.count(cp))
        return partial;
    // The very file fontconfig names, even when it is another version of
    // the primary's own family: asking again by family name would find the
    // primary face.
    TSystemFace face = rest.empty() ? TSystemFace{} : FaceForChar(cp, primary->FaceName, primary->Style, rest);
    if (face.file.empty() && partial)
        return partial;
    if (face.file.empty())
        face = FaceForChar(cp, primary->FaceName, primary->Style);
    if (face.file.empty()) {
        refused_.insert(cp);
        const TSystemFace any = AnyFaceForChar(cp);
        std::string why;
        if (!any.file.empty() && !EmbeddableFace(any.file, any.index, &why)) {
            unembeddable_[cp] = "only \"" + any.family + "\" has it, and it cannot be embedded (" +
                                (why.empty() ? "not TrueType" : why) + ")";
            return FallbackFont(doc, primary, cluster);
        }
        return nullptr;
    }
    for (auto& font : items_)
        if (font->Unicode && font->Face.file == face.file && font->Face.index == face.index)
            return font->Data->HasChar(cp) ? font.get() : nullptr;
    const auto style = static_cast<std::uint8_t>((face.bold ? fsBold : 0) | (face.italic ? fsItalic : 0));
    TPDFFont* font = AddTrueType(doc, face, face.family, style, "", TFontForm::Unicode);
    font->Fallback = true;
    if (!font->Data->HasChar(cp)) {
        refused_.insert(cp);
        return nullptr;
    }
    return font;
}

TPDFFont* TPDFFonts::FontForFile(TPDFDocument& doc, const std::string& path, int index, TFontForm form)
{
    const std::string key = "FILE:" + std::to_string(index) + ":" + path;
    for (auto& font : items_)
        if (!font->Standard && font->RequestKey == key && font->Unicode == (form == TFontForm::Unicode))
            return font.get();
    if (index < 0)
        throw Error("Face index " + std::to_string(index) + " of \"" + path + "\" is negative");
    std::string bytes4;
    {
        const TFontFile probe = [&] {
            try {
                return TFontFile::FromPath(path, 0);
            } catch (const Error&) {
                std::FILE* f = std::fopen(path.c_str(), "rb");
                if (!f)
                    throw Error("Cannot read the font file \"" + path + "\"");
                char head[4] = {};
                const size_t n = std::fread(head, 1, 4, f);
                std::fclose(f);
                const std::string magic(head, n);
                if (magic == "OTTO")
                    throw Error("\"" + path + "\" has CFF outlines, which the writer cannot embed; "
                                "choose a face with TrueType outlines");
                throw Error("\"" + path + "\" is not a font file (TrueType .ttf/.otf or collection .ttc)");
            }
        }();
        if (static_cast<std::uint32_t>(index) >= probe.FaceCount())
            throw Error("Face index " + std::to_string(index) + " is out of range: \"" + path +
                        "\" holds faces 0 to " + std::to_string(probe.FaceCount() - 1));
    }
    std::string why;
    if (!EmbeddableFace(path, index, &why))
        throw Error("\"" + path + "\" (face " + std::to_string(index) + ") cannot be embedded: " + why);
    TSystemFace face;
    face.file = path;
    face.index = index;
    const TFontFile file = TFontFile::FromPath(path, static_cast<std::uint32_t>(index));
    face.family = FamilyNameOf(file);
    if (face.family.empty()) {
        const size_t slash = path.find_last_of('/');
        face.family = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (const size_t dot = face.family.rfind('.'); dot != std::string::npos && dot > 0)
            face.family.resize(dot);
    }
    if (const auto head = file.TryTable(MakeTag("head")); head && head->size() >= 46) {
        const std::uint16_t mac = ReadU16(*head, 44);
        face.bold = (mac & 1) != 0;
        face.italic = (mac & 2) != 0;
    }
    const auto style = static_cast<std::uint8_t>((face.bold ? fsBold : 0) | (face.italic ? fsItalic : 0));
    return AddTrueType(doc, face, face.family, style, key, form);
}

void TPDFFonts::CheckFaceName(const std::string& faceName)
{
    const std::string key = UpperAscii(faceName);
    if (knownNames_.count(key))
        return;
    static const char* const kStandard[] = {"HELVETICA", "TIMES", "COURIER", "SYMBOL", "ZAPFDINGBATS"};
    for (const char* name : kStandard)
        if (key == name) {
            knownNames_.insert(key);
            return;
        }
    if (!ListTrueTypeFaces(faceName).empty()) {
        knownNames_.insert(key);
        return;
    }
    if (faceName.find('/') != std::string::npos)
        throw Error("\"" + faceName + "\" is a path, not a face name; a face file is chosen with SelectFontFile");
    if (FamilyInstalled(faceName))
        throw Error("The face \"" + faceName + "\" is installed only in a form the writer cannot embed "
                    "(CFF outlines or bitmaps); choose another, or ask for substitution");
    throw Error("No face named \"" + faceName + "\" is installed; choose another, or ask for substitution");
}

TPDFFont* TPDFFonts::FindTrueType(const std::string& key, std::uint8_t style, TFontForm form)
{
    // A face served by a stand-in is found again by the name it was asked by.
    for (auto& font : items_)
        if (!font->Standard && !font->Fallback && (UpperAscii(font->FaceName) == key || font->RequestKey == key) &&
            font->Style == style && font->Unicode == (form == TFontForm::Unicode))
            return font.get();
    return nullptr;
}

int TPDFFonts::TrueTypeCount() const
{
    int n = 0;
    for (const auto& font : items_)
        n += font->Standard ? 0 : 1;
    return n;
}

}  // namespace pdf
