#include "pdf/fonts.h"

#include "pdf/document.h"
#include "pdf/standard_fonts.h"

namespace pdf {

std::string UpperAscii(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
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

int TPDFFont::CharWidth(char16_t)
{
    throw Error("No Unicode form of \"" + FaceName + "\" is available");
}

std::uint16_t TPDFFont::UseChar(char16_t)
{
    throw Error("No Unicode form of \"" + FaceName + "\" is available");
}

void TPDFFont::WriteFont(TPDFDocument& doc)
{
    if (!InUse)
        return;
    if (Standard) {
        WriteStandard(doc);
        return;
    }
    throw Error("TrueType font \"" + FaceName + "\" cannot be written by this build");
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
    for (auto& font : items_)
        if (!font->Standard && UpperAscii(font->FaceName) == key && font->Style == f &&
            font->Unicode == (form == TFontForm::Unicode))
            return font.get();
    // No TrueType faces can be resolved by this build yet.
    if (form == TFontForm::Ansi)
        return FindFont(doc, "Helvetica", f, TFontForm::Ansi);
    throw Error("No TrueType face is available for \"" + faceName + "\"");
}

}  // namespace pdf
