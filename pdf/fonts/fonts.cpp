#include "pdf/fonts/fonts.h"

#include <algorithm>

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

TPDFFont* TPDFFonts::FallbackFont(TPDFDocument& doc, TPDFFont* primary, std::uint32_t cp)
{
    for (auto& font : items_)
        if (font->Unicode && font.get() != primary && font->Data && font->Data->HasChar(cp))
            return font.get();
    // Ask the system once per character it could not serve.
    if (!refused_.insert(cp).second)
        return nullptr;
    // The very file fontconfig names, even when it is another version of
    // the primary's own family: asking again by family name would find the
    // primary face.
    const TSystemFace face = FaceForChar(cp, primary->FaceName, primary->Style);
    if (face.file.empty())
        return nullptr;
    for (auto& font : items_)
        if (font->Unicode && font->Face.file == face.file && font->Face.index == face.index)
            return nullptr;  // already in the document, and without the character
    const auto style = static_cast<std::uint8_t>((face.bold ? fsBold : 0) | (face.italic ? fsItalic : 0));
    TPDFFont* font = AddTrueType(doc, face, face.family, style, "", TFontForm::Unicode);
    font->Fallback = true;
    if (!font->Data->HasChar(cp))
        return nullptr;
    refused_.erase(cp);
    return font;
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
