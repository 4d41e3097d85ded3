// The text side of TPDFPage: fonts, text matrix, showing and measuring text,
// bars, spacing and the automatic links over addresses in drawn text.
#include <algorithm>
#include <cmath>
#include <functional>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/truetype.h"

namespace pdf {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Only A to Z are lowered, so every byte keeps its position and a prefix found in the copy indexes
// the original text; other bytes, UTF-8 included, are left as they are.
std::string LowerAscii(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One byte per code unit, positions kept: ASCII as itself, anything else a
// byte that is no space and no part of an address prefix.
std::string AsciiShadow(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text)
        out += u < 0x80 ? static_cast<char>(u) : '\x01';
    return out;
}

// The address text of code units [from, from + len): ASCII as it is, every
// other character percent-encoded as UTF-8, as a URI must be.
std::function<std::string(size_t, size_t)> AddressOf(const std::u16string& text)
{
    // The lambda holds the text by reference, so it may only be called while the caller's string
    // lives, as it does within the Draw call that makes it.
    return [&text](size_t from, size_t len) {
        std::string out;
        const size_t end = std::min(text.size(), from + len);
        for (size_t i = from; i < end; ++i) {
            std::uint32_t cp = text[i];
            // A high unit followed by a low unit inside the range is joined into one code point,
            // and the index is moved past the low unit.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
            // Printable ASCII passes unchanged; space, control codes and everything above 0x7F are
            // escaped. For example, U+00E9 is UTF-8 C3 A9, so it becomes two escapes, each a % and
            // the HexByte of one byte.
            if (cp < 0x80 && cp > 0x20) {
                out += static_cast<char>(cp);
                continue;
            }
            std::string utf8;
            AppendUtf8(utf8, cp);
            for (char c : utf8)
                out += "%" + HexByte(static_cast<std::uint8_t>(c));
        }
        return out;
    };
}

bool WantsBars(std::uint8_t style)
{
    return (style & (fsUnderline | fsStrikeOut)) != 0;
}
}  // namespace

void TPDFPage::SelectFont(const std::string& faceName, std::uint8_t style, double size, int charset,
                          TFaceMatch match)
{
    CheckNumbers("SelectFont", {size});
    // Only an exact match checks the name here, before any state changes.
    if (match == TFaceMatch::Exact)
        owner_.Fonts().CheckFaceName(faceName);
    // Changing the face, style or size, or leaving a font file, resets the selection. fontDirty_
    // makes the next shown text emit a new Tf.
    if (faceName != faceName_ || style != style_ || size != size_ || !faceFile_.empty()) {
        faceName_ = faceName;
        faceFile_.clear();
        faceIndex_ = 0;
        style_ = style;
        size_ = size;
        fontDirty_ = true;
        fontForm_ = TFontForm::Ansi;
    }
    // A charset of 1 is replaced by DefaultCharset(). Any nonzero charset later sends narrow text
    // through ConvertCharset.
    charset_ = charset == 1 ? DefaultCharset() : charset;
}

void TPDFPage::SelectFontFile(const std::string& path, int index, double size)
{
    CheckNumbers("SelectFontFile", {size});
    // Checked (and kept as a font of the document) before anything changes.
    TPDFFont* font = owner_.Fonts().FontForFile(owner_, path, index, TFontForm::Unicode);
    // fontForm_ is reset along with the rest, so the next text picks its form afresh.
    if (path != faceFile_ || index != faceIndex_ || size != size_) {
        faceName_ = font->FaceName;
        faceFile_ = path;
        faceIndex_ = index;
        style_ = 0;
        size_ = size;
        fontDirty_ = true;
        fontForm_ = TFontForm::Ansi;
    }
    // Text for a font file is taken as WinAnsi, never converted from a charset.
    charset_ = 0;
}

TPDFFont* TPDFPage::PrimaryFont(TFontForm form)
{
    // A selected font file takes precedence over the face name and style.
    if (!faceFile_.empty())
        return owner_.Fonts().FontForFile(owner_, faceFile_, faceIndex_, form);
    return owner_.Fonts().FindFont(owner_, faceName_, style_, form);
}

namespace {

// Whether an 8-bit TrueType font lacks a glyph for a printable character of
// the text: such text goes through the Unicode form and its fall-back.
bool AnsiFontLacks(const TPDFFont* font, const std::string& text)
{
    // A standard font counts as having every code.
    if (font->Standard)
        return false;
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        // Control bytes, 0xA0 (shown as a space) and bytes that WinAnsi leaves unmapped are not
        // checked.
        if (b >= 0x20 && b != 0xA0 && WinAnsiToUnicode(b) != 0 && !font->HasCode[b])
            return true;
    }
    return false;
}

std::u16string WinAnsiText(const std::string& text)
{
    std::u16string out;
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        const char16_t u = WinAnsiToUnicode(b);
        // A byte that WinAnsi leaves unmapped keeps its own value as the code unit, so no
        // character is dropped; a 0 byte stays 0.
        out += u != 0 || b == 0 ? u : char16_t(b);
    }
    return out;
}

}  // namespace

// One character of UTF-16 text: a code point (a surrogate pair is one), the
// font that shows it and whether it goes in that font's 8-bit form.
struct TPDFPage::TextItem {
    std::uint32_t cp = 0;
    // first and units place the character in the UTF-16 text, so per-unit advances can be summed
    // per character.
    std::size_t first = 0, units = 1;  // code units of the text
    TPDFFont* font = nullptr;
    bool ansi = false;
    // Set when font is not the selected face, so SelectFor must switch to it with UseFallback.
    bool fallback = false;
};

// When measuring, fonts come from MeasureFont, which writes nothing to the content stream; when
// drawing, they come from PrimaryFont.
std::vector<TPDFPage::TextItem> TPDFPage::TextItems(const std::u16string& text, bool measuring)
{
    std::vector<TextItem> items;
    // The font of each form is looked up once per call, the first time an item needs it.
    TPDFFont* ansi = nullptr;
    TPDFFont* uni = nullptr;
    for (std::size_t i = 0; i < text.size();) {
        TextItem item;
        item.first = i;
        const char16_t u = text[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            item.cp = 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            item.units = 2;
        } else {
            item.cp = u;
        }
        i += item.units;
        // Only a single-unit character in the WinAnsi set may use the 8-bit form.
        item.ansi = item.units == 1 && IsWinAnsiChar(u);
        if (item.ansi) {
            if (!ansi)
                ansi = measuring ? MeasureFont(TFontForm::Ansi) : PrimaryFont(TFontForm::Ansi);
            // A character of the 8-bit range the face lacks falls back as
            // any other does.
            const std::uint8_t code = UnicodeToWinAnsi(u);
            if (!ansi->Standard && u >= 0x20 && !ansi->HasCode[code])
                item.ansi = false;
            else
                item.font = ansi;
        }
        if (!item.ansi) {
            if (!uni)
                uni = measuring ? MeasureFont(TFontForm::Unicode) : PrimaryFont(TFontForm::Unicode);
            item.font = uni;
            // Characters the face lacks are drawn with a face that has them.
            if (uni->Data && !uni->Data->HasChar(item.cp))
                if (TPDFFont* other = owner_.Fonts().FallbackFont(owner_, uni, item.cp)) {
                    item.font = other;
                    item.fallback = true;
                }
        }
        items.push_back(item);
    }
    return items;
}

double TPDFPage::ItemWidth(const TextItem& item) const
{
    // Widths are in thousandths of the font size, as Finish expects.
    return item.ansi ? item.font->Width(UnicodeToWinAnsi(static_cast<char16_t>(item.cp)))
                     : item.font->CharWidth(item.cp);
}

void TPDFPage::SelectFor(const TextItem& item)
{
    // A fallback font is selected by pointer; otherwise the selected face is used in the item's
    // form.
    if (item.fallback)
        UseFallback(item.font);
    else
        UseFont(item.ansi ? TFontForm::Ansi : TFontForm::Unicode);
}

void TPDFPage::UseFallback(TPDFFont* font)
{
    // The switch is skipped only when this exact font is current and nothing has reset the
    // selection.
    if (!fontDirty_ && currentFont_ == font)
        return;
    SetFont(font, TFontForm::Unicode);
    // Set after SetFont, because SetFont clears it.
    fallbackActive_ = true;
}

void TPDFPage::SetFont(TPDFFont* font, TFontForm form)
{
    BeginText();
    usesText = true;
    bool known = false;
    // fontsUsed_ holds each font once; WritePage numbers them and lists them in the page's /Font
    // resources.
    for (TPDFFont* f : fontsUsed_)
        known = known || f == font;
    if (!known)
        fontsUsed_.push_back(font);
    // The size is 1 because SetTextMatrix puts size_ into the text matrix.
    AppendLine("/" + font->ResourceName + " 1 Tf");
    font->InUse = true;
    currentFont_ = font;
    fontDirty_ = false;
    fontForm_ = form;
    fontSaveLevel_ = saveDepth_;
    fallbackActive_ = false;
}

// Spacing is asked for in points as the reader sees them; the font is set
// at size 1 and scaled by the text matrix and the horizontal scaling, so the
// operators take the points divided by both.
void TPDFPage::SyncSpacing()
{
    // Example: 2 points of character spacing at size 10 and 50% scaling give a scale of 5, so Tc
    // is 0.4.
    const double scale = size_ * hScaling_ / 100;
    const double tc = scale != 0 ? charPoints_ / scale : 0;
    const double tw = scale != 0 ? wordPoints_ / scale : 0;
    // An operator is written only when its text-space value changed, so a change of size or
    // scaling alone can trigger a rewrite.
    if (tc != charSpacing_) {
        BeginText();
        AppendLine(FormatReal(tc) + " Tc");
        charSpacing_ = tc;
    }
    if (tw != wordSpacing_) {
        BeginText();
        AppendLine(FormatReal(tw) + " Tw");
        wordSpacing_ = tw;
    }
}

void TPDFPage::UseFont(TFontForm form)
{
    // A Tf is needed after a reset, a change of form, or a fallback font that took the place of
    // the face.
    if (!fontDirty_ && fontForm_ == form && !fallbackActive_)
        return;
    SetFont(PrimaryFont(form), form);
}

TPDFFont* TPDFPage::MeasureFont(TFontForm form)
{
    // The current font is reused only if it is the selected face in the wanted form; otherwise the
    // font is looked up without writing anything.
    if (!fontDirty_ && fontForm_ == form && currentFont_ && !fallbackActive_)
        return currentFont_;
    return PrimaryFont(form);
}

void TPDFPage::SetTextMatrix(double X, double Y, double angle)
{
    BeginText();
    // The size is folded into the matrix. For example, angle 90 at size 12 gives 0 12 -12 0 X Y
    // Tm.
    const double a = angle * kPi / 180, z = size_;
    AppendLine(FormatReal(z * std::cos(a)) + " " + FormatReal(z * std::sin(a)) + " " + FormatReal(-z * std::sin(a)) +
               " " + FormatReal(z * std::cos(a)) + " " + FormatReal(X) + " " + FormatReal(Y) + " Tm");
    textX_ = X;
    textY_ = Y;
    textAngle_ = angle;
}

double TPDFPage::AscentOffset()
{
    if (baselineOrigin_)
        return 0;
    // Ascent() is in thousandths of the font size. For example, 718 at size 10 gives a 7.18 point
    // drop.
    TPDFFont* font = fontDirty_ || !currentFont_ ? PrimaryFont(TFontForm::Ansi) : currentFont_;
    return font->Ascent() * size_ / 1000;
}

double TPDFPage::PlaceLine(double x, double y, double angle)
{
    // Unless the origin is the baseline, y is the top of the text, so the baseline is moved down
    // by the ascent.
    const double asc = AscentOffset();
    const double X = ToPdfX(x), Y = ToPdfY(y);
    if (angle == 0) {
        SetTextMatrix(X, Y - asc, 0);
    } else {
        const double a = angle * kPi / 180;
        // The ascent is applied along the rotated downward direction; at angle 0 this reduces to
        // (X, Y - asc).
        SetTextMatrix(X + asc * std::sin(a), Y - asc * std::cos(a), angle);
    }
    return asc;
}

std::u16string TPDFPage::ConvertCharset(const std::string& text) const
{
    std::u16string wide = CodePageToUtf16(text, CharsetToCodePage(charset_));
    // An empty conversion is reported as a failure.
    if (wide.empty())
        throw TPDFException("Cannot convert text to unicode");
    return wide;
}

double TPDFPage::Finish(double sum, int chars, int spaces) const
{
    // Example: widths summing to 1450 at size 10 give 14.5; with word spacing 2 and one space,
    // plus character spacing 1 over 3 characters, the result is 19.5 points.
    double r = sum * size_ / 1000;
    if (hScaling_ != 100)
        r = r * hScaling_ / 100;
    // Negative spacing narrows the line just as positive widens it.
    r += spaces * wordPoints_;
    r += chars * charPoints_;
    return r;
}

// ---- showing -------------------------------------------------------------------

void TPDFPage::ShowText(std::string text)
{
    usesText = true;
    // text is a copy, so replacing control bytes with spaces leaves the caller's string as it was.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    if (charset_ != 0) {
        std::u16string wide = ConvertCharset(text);
        ShowWideText(wide);
        return;
    }
    // If the face lacks a glyph, the text is shown through the Unicode form and its fall-backs
    // instead.
    if (AnsiFontLacks(MeasureFont(TFontForm::Ansi), text)) {
        ShowWideText(WinAnsiText(text));
        return;
    }
    UseFont(TFontForm::Ansi);
    SyncSpacing();
    // Only a font that is not standard records its used codes, and only for such a font is 0xA0
    // turned into a space.
    if (!currentFont_->Standard) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) == 160)
                c = ' ';
            currentFont_->MarkCharUsed(static_cast<std::uint8_t>(c));
        }
    }
    AppendLine("(" + EscapeString(text) + ") Tj");
    if (WantsBars(style_))
        DrawDecorations(TextWidthPoints(text));
}

void TPDFPage::ShowWideText(std::u16string text)
{
    for (char16_t& u : text)
        if (u == 0x00A0)
            u = 0x0020;
    usesText = true;
    double sum = 0;
    int units = 0, spaces = 0;
    const std::vector<TextItem> items = TextItems(text, false);
    // Consecutive items with the same font and form become one Tj. The 8-bit form uses a literal
    // string; the Unicode form uses four hex digits per code.
    for (std::size_t i = 0; i < items.size();) {
        SelectFor(items[i]);
        SyncSpacing();
        const TPDFFont* font = items[i].font;
        const bool ansi = items[i].ansi;
        std::string run;
        for (; i < items.size() && items[i].font == font && items[i].ansi == ansi; ++i) {
            const TextItem& item = items[i];
            const bool last = i + 1 == items.size();
            if (ansi) {
                const std::uint8_t c = UnicodeToWinAnsi(static_cast<char16_t>(item.cp));
                currentFont_->MarkCharUsed(c);
                run += static_cast<char>(c);
                // In PDF, word spacing applies only to the single-byte code 32, so spaces are
                // counted only in 8-bit runs. A trailing space adds no gap.
                if (item.cp == 0x20 && !last)
                    ++spaces;
            } else {
                run += HexWord(currentFont_->UseChar(item.cp));
            }
            const int w = static_cast<int>(ItemWidth(item));
            sum += w;
            // A zero-width last character adds no character spacing, just as in the measuring
            // methods.
            if (w != 0 || !last)
                ++units;
        }
        AppendLine(ansi ? "(" + EscapeString(run) + ") Tj" : "<" + run + "> Tj");
    }
    if (WantsBars(style_))
        DrawDecorations(Finish(sum, units, spaces));
}

void TPDFPage::DrawDecorations(double width)
{
    if (!WantsBars(style_))
        return;
    // Path operators are not allowed inside a text object, so the text object is closed before the
    // bars are drawn.
    EndText();
    const double z = size_, a = textAngle_ * kPi / 180;
    const double sa = std::sin(a), ca = std::cos(a);
    // Each bar starts at the line origin (textX_, textY_) and is width long, with h measured
    // across the text; if the text is rotated, it is drawn as a path rotated by textAngle_.
    auto bar = [&](double cx, double cy, double h) {
        if (textAngle_ == 0) {
            AppendLine(FormatReal(cx) + " " + FormatReal(cy) + " " + FormatReal(width) + " " + FormatReal(h) + " re");
            return;
        }
        auto pt = [&](double dx, double dy) {
            return FormatReal(cx + dx * ca - dy * sa) + " " + FormatReal(cy + dx * sa + dy * ca);
        };
        AppendLine(pt(0, 0) + " m");
        AppendLine(pt(width, 0) + " l");
        AppendLine(pt(width, h) + " l");
        AppendLine(pt(0, h) + " l");
        AppendLine(pt(0, 0) + " l");
    };
    if (style_ & fsUnderline) {
        // Example: at size 20 the underline starts 1 point below the baseline and reaches 1 point
        // further down, since h is negative.
        if (textAngle_ == 0)
            bar(textX_, textY_ - 0.05 * z, -0.05 * z);
        else
            bar(textX_ + 3 * sa, textY_ - 3 * ca, -0.05 * z);
    }
    if (style_ & fsStrikeOut) {
        // The strike bar sits a quarter of the size above the baseline and is 0.05 of the size
        // thick.
        if (textAngle_ == 0)
            bar(textX_, textY_ + z / 4, 0.05 * z);
        else
            bar(textX_ - (z / 4) * sa, textY_ + (z / 4) * ca, 0.05 * z);
    }
    // Render mode 1 strokes the bars and mode 2 fills and strokes them; every other mode fills
    // them.
    SetPaint(renderMode_ == 1 ? "S" : renderMode_ == 2 ? "B" : "f");
}

// ---- drawing ---------------------------------------------------------------------

void TPDFPage::DrawText(double x, double y, double angle, const std::string& text)
{
    CheckNumbers("DrawText", {x, y, angle});
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    ShowText(text);
    // Links are made only at angle 0. The lowered copy keeps byte positions, so prefixes found in
    // it cut the caller's text at the same places.
    if (angle == 0 && owner_.AutoCreateURL())
        AutoLinks(x, y, asc, LowerAscii(text), [&](size_t from, size_t len) { return text.substr(from, len); },
                  [&](size_t from, size_t len, bool) { return TextWidth(text.substr(from, len)); });
}

void TPDFPage::DrawWideText(double x, double y, double angle, const std::u16string& text)
{
    CheckNumbers("DrawWideText", {x, y, angle});
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    ShowWideText(text);
    if (angle == 0 && owner_.AutoCreateURL()) {
        // Links search the ASCII shadow, but their addresses are built from the UTF-16 text, with
        // non-ASCII characters percent-encoded.
        AutoLinks(x, y, asc, LowerAscii(AsciiShadow(text)), AddressOf(text), [&](size_t from, size_t len, bool) {
            return WideTextWidth(text.substr(from, len));
        });
    }
}

std::vector<double> TPDFPage::TextAdvances(const std::vector<float>& advances, size_t count)
{
    // Advances are device units; text space is the font size's unit square.
    std::vector<double> t(count, 0.0);
    for (size_t i = 0; i < count && i < advances.size(); ++i)
        t[i] = size_ != 0 ? advances[i] / scale_ / size_ : 0;
    return t;
}

void TPDFPage::DrawTextSpaced(double x, double y, double angle, const std::string& text,
                              const std::vector<float>& advances)
{
    CheckNumbers("DrawTextSpaced", {x, y, angle});
    for (float a : advances)
        CheckNumbers("DrawTextSpaced", {a});
    if (advances.empty()) {
        DrawText(x, y, angle, text);
        return;
    }
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    usesText = true;
    // Scaling and spacing are reset so that each character lands exactly at the requested
    // advances.
    SetHorizontalScaling(100);
    SetWordSpacing(0);
    SetCharSpacing(0);
    if (charset_ != 0) {
        std::u16string wide = ConvertCharset(text);
        SpacedWide(wide, TextAdvances(advances, wide.size()));
    } else if (AnsiFontLacks(MeasureFont(TFontForm::Ansi), text)) {
        SpacedWide(WinAnsiText(text), TextAdvances(advances, text.size()));
    } else {
        std::vector<double> t = TextAdvances(advances, text.size());
        UseFont(TFontForm::Ansi);
        SyncSpacing();
        std::string shown = text;
        if (!currentFont_->Standard)
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) == 160)
                    c = ' ';
                currentFont_->MarkCharUsed(static_cast<std::uint8_t>(c));
            }
        double total = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            // Td moves the line start by t[i], so each character sits at the sum of the advances
            // before it, whatever its own width.
            AppendLine("(" + EscapeString(std::string(1, shown[i])) + ") Tj " + FormatReal(t[i]) + " 0 Td");
            total += t[i];
        }
        // total is in text space; multiplying by size_ gives the bar length in points.
        DrawDecorations(total * size_);
    }
    if (angle == 0 && owner_.AutoCreateURL())
        AutoLinks(x, y, asc, LowerAscii(text), [&](size_t from, size_t len) { return text.substr(from, len); },
                  [&](size_t from, size_t len, bool) {
            // Link widths are the caller's advances summed as given, not measured font widths.
            double w = 0;
            for (size_t i = from; i < from + len && i < advances.size(); ++i)
                w += advances[i];
            return w;
        });
}

void TPDFPage::DrawWideTextSpaced(double x, double y, double angle, const std::u16string& text,
                                  const std::vector<float>& advances)
{
    CheckNumbers("DrawWideTextSpaced", {x, y, angle});
    for (float a : advances)
        CheckNumbers("DrawWideTextSpaced", {a});
    if (advances.empty()) {
        DrawWideText(x, y, angle, text);
        return;
    }
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    SpacedWide(text, TextAdvances(advances, text.size()));
    if (angle == 0 && owner_.AutoCreateURL()) {
        AutoLinks(x, y, asc, LowerAscii(AsciiShadow(text)), AddressOf(text), [&](size_t from, size_t len, bool) {
            double w = 0;
            for (size_t i = from; i < from + len && i < advances.size(); ++i)
                w += advances[i];
            return w;
        });
    }
}

// Shows items placed by requested advances t (text space units): runs of one
// font are shown together with a character spacing that spreads their
// natural widths over what was asked; a run ends at an item whose natural
// width is more than 0.1 away from its advance, and the next run starts at
// the exact requested position.
void TPDFPage::SpacedRuns(const std::vector<TextItem>& items, const std::vector<double>& t,
                          const std::function<double(size_t, std::string&)>& take)
{
    const size_t n = items.size();
    size_t i = 0;
    while (i < n) {
        double natural = 0, requested = 0;
        int k = 0;
        const TPDFFont* font = items[i].font;
        const bool ansi = items[i].ansi;
        SelectFor(items[i]);
        std::string run;
        bool mismatch = false;
        while (i < n && items[i].font == font && items[i].ansi == ansi) {
            double w = take(i, run);
            if (hScaling_ != 100)
                w = w * hScaling_ / 100;
            // Example: natural widths 0.5 and 0.5 against requests 0.6 and 0.6 are close. A third
            // width of 0.5 against 1.0 is not, so Tc becomes (1.2 - 1.0) / 2 = 0.1, the run is
            // shown, and Td moves by 2.2.
            const bool close = std::fabs(w - t[i]) <= 0.1;
            // The mismatched item is still added to this run, but its width is left out of
            // natural.
            if (!close && k > 0)
                SetCharSpacingText((requested - natural) / k);
            if (close)
                natural += w;
            requested += t[i];
            ++i;
            ++k;
            if (!close) {
                mismatch = true;
                break;
            }
        }
        if (!mismatch && k > 0)
            SetCharSpacingText((requested - natural) / k);
        if (k > 0)
            AppendLine(ansi ? "(" + EscapeString(run) + ") Tj" : "<" + run + "> Tj");
        if (i < n)
            AppendLine(FormatReal(requested) + " 0 Td");
    }
}

void TPDFPage::SpacedWide(std::u16string text, const std::vector<double>& t)
{
    SetWordSpacing(0);
    SetCharSpacing(0);
    for (char16_t& u : text)
        if (u == 0x00A0)
            u = 0x0020;
    usesText = true;
    double total = 0;
    for (double v : t)
        total += v;
    const std::vector<TextItem> items = TextItems(text, false);
    // A surrogate pair is one character and takes both its units' advances.
    std::vector<double> ti;
    for (const TextItem& item : items) {
        double v = 0;
        // Items are built from the same text, so their unit ranges cover t without overlap.
        for (size_t k = item.first; k < item.first + item.units && k < t.size(); ++k)
            v += t[k];
        ti.push_back(v);
    }
    // text must not be empty, because the first item is read here.
    SelectFor(items.front());
    SyncSpacing();
    SpacedRuns(items, ti, [&](size_t i, std::string& run) {
        const TextItem& item = items[i];
        if (item.ansi) {
            std::uint8_t c = UnicodeToWinAnsi(static_cast<char16_t>(item.cp));
            const double w = currentFont_->Width(c) / 1000.0;
            // A code below 32 is shown as a space, but keeps the width measured for its own code.
            if (c < 32)
                c = 32;
            run += static_cast<char>(c);
            currentFont_->MarkCharUsed(c);
            return w;
        }
        run += HexWord(currentFont_->UseChar(item.cp));
        return currentFont_->CharWidth(item.cp) / 1000.0;
    });
    DrawDecorations(total * size_);
}

void TPDFPage::DrawGlyphs(double x, double y, double angle, const std::vector<std::uint16_t>& glyphs,
                          const std::vector<float>& advances)
{
    CheckNumbers("DrawGlyphs", {x, y, angle});
    for (float a : advances)
        CheckNumbers("DrawGlyphs", {a});
    if (glyphs.empty())
        return;
    PlaceLine(x, y, angle);
    usesText = true;
    UseFont(TFontForm::Unicode);
    // Glyph indices address the face's TrueType data, so a font without Data cannot draw them.
    TTTFData* data = currentFont_->Data.get();
    if (!data)
        throw Error("\"" + currentFont_->FaceName + "\" has no Unicode form");
    if (advances.empty()) {
        SyncSpacing();
        std::string hex;
        double sum = 0;
        for (std::uint16_t g : glyphs) {
            sum += data->GlyphWidth(g);
            hex += HexWord(data->UseGlyph(g));
        }
        AppendLine("<" + hex + "> Tj");
        // Word spacing never applies to two-byte codes.
        if (WantsBars(style_))
            DrawDecorations(Finish(sum, static_cast<int>(glyphs.size()), 0));
        return;
    }
    const std::vector<double> t = TextAdvances(advances, glyphs.size());
    SetWordSpacing(0);
    SetCharSpacing(0);
    SyncSpacing();
    double total = 0;
    for (double v : t)
        total += v;
    // Glyph indices are always of the Unicode form of the face itself.
    TextItem item;
    item.font = currentFont_;
    const std::vector<TextItem> items(glyphs.size(), item);
    SpacedRuns(items, t, [&](size_t i, std::string& run) {
        run += HexWord(data->UseGlyph(glyphs[i]));
        return data->GlyphWidth(glyphs[i]) / 1000.0;
    });
    DrawDecorations(total * size_);
}

// ---- measuring ---------------------------------------------------------------------

double TPDFPage::TextWidthPoints(const std::string& text)
{
    // A zero or negative scaling measures as 0, as does empty text.
    if (hScaling_ <= 0 || text.empty())
        return 0;
    if (charset_ != 0)
        return WideTextWidthPoints(ConvertCharset(text));
    TPDFFont* font = MeasureFont(TFontForm::Ansi);
    if (AnsiFontLacks(font, text))
        return WideTextWidthPoints(WinAnsiText(text));
    double sum = 0;
    int chars = 0, spaces = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        const bool last = i + 1 == text.size();
        // Widths are whole thousandths. A trailing space gets no word spacing, and a trailing
        // zero-width byte gets no character spacing.
        const int w = font->Width(b);
        sum += w;
        if (w != 0 || !last)
            ++chars;
        if (b == 32 && !last)
            ++spaces;
    }
    return Finish(sum, chars, spaces);
}

double TPDFPage::WideTextWidthPoints(const std::u16string& text)
{
    if (text.empty())
        return 0;
    double sum = 0;
    int chars = 0, spaces = 0;
    const std::vector<TextItem> items = TextItems(text, true);
    for (size_t i = 0; i < items.size(); ++i) {
        const bool last = i + 1 == items.size();
        const double w = ItemWidth(items[i]);
        // Spaces shown in the Unicode form do not count, because word spacing never applies to
        // them.
        if (items[i].ansi && items[i].cp == 0x20 && !last)
            ++spaces;
        sum += w;
        if (w != 0 || !last)
            ++chars;
    }
    return Finish(sum, chars, spaces);
}

double TPDFPage::TextWidth(const std::string& text)
{
    // The width in points is multiplied by scale_ to give the caller's units.
    return TextWidthPoints(text) * scale_;
}

double TPDFPage::WideTextWidth(const std::u16string& text)
{
    return FromPdfX(WideTextWidthPoints(text));
}

// ---- text state ------------------------------------------------------------------------

void TPDFPage::SetTextRenderMode(int mode)
{
    BeginText();
    AppendLine(std::to_string(mode) + " Tr");
    renderMode_ = mode;
}

void TPDFPage::SetCharSpacing(double v)
{
    CheckNumbers("SetCharSpacing", {v});
    // The value is kept in points and turned into a Tc only at the next SyncSpacing, once the size
    // and scaling are known.
    charPoints_ = v / scale_;
}

void TPDFPage::SetCharSpacingText(double value)
{
    // The value is already in text space and is written at once. Recording it lets SyncSpacing
    // compare against what the stream now holds.
    if (value == charSpacing_)
        return;
    BeginText();
    AppendLine(FormatReal(value) + " Tc");
    charSpacing_ = value;
}

void TPDFPage::SetWordSpacing(double v)
{
    CheckNumbers("SetWordSpacing", {v});
    wordPoints_ = v / scale_;
}

void TPDFPage::SetHorizontalScaling(double percent)
{
    CheckNumbers("SetHorizontalScaling", {percent});
    if (percent == hScaling_)
        return;
    BeginText();
    // Tz is written at once, and the scaling also changes how SyncSpacing turns points into text
    // space.
    AppendLine(FormatReal(percent) + " Tz");
    hScaling_ = percent;
}

// ---- links -------------------------------------------------------------------------------

void TPDFPage::AutoLinks(double x, double y, double asc, const std::string& lower,
                         const std::function<std::string(size_t, size_t)>& linkText,
                         const std::function<double(size_t, size_t, bool)>& widthOf)
{
    static const char* const kPrefixes[] = {"http://", "ftp://", "mailto:"};
    bool any = false;
    for (const char* p : kPrefixes)
        any = any || lower.find(p) != std::string::npos;
    if (!any)
        return;
    for (const std::string p : kPrefixes) {
        size_t d = lower.find(p);
        while (d != std::string::npos) {
            // A prefix counts only at the start of the text or right after a space; otherwise the
            // search continues past it.
            if (d > 0 && lower[d - 1] != ' ') {
                d = lower.find(p, d + p.size());
                continue;
            }
            size_t e = lower.find(' ', d + 1);
            if (e == std::string::npos)
                e = lower.size();
            const std::string link = linkText(d, e - d);
            const double xs = x + (d > 0 ? widthOf(0, d, false) : 0);
            const double w = widthOf(d, e - d, true);
            // In the caller's units, the rectangle's second vertical edge is either a full size
            // away from the baseline or the ascent away from the top.
            const double bottom = baselineOrigin_ ? y - size_ * scale_ : y + asc * scale_;
            AddURLLink(static_cast<int>(std::trunc(xs)), static_cast<int>(std::trunc(y)),
                       static_cast<int>(std::trunc(xs + w)), static_cast<int>(std::trunc(bottom)), link);
            // The next search starts at the ending space, so the same prefix may match again
            // further on.
            d = lower.find(p, e);
        }
    }
}

}  // namespace pdf
