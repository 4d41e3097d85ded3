// The text side of TPDFPage: fonts, text matrix, showing and measuring text,
// bars, spacing and the automatic links over addresses in drawn text.
#include <cmath>

#include "pdf/document.h"
#include "pdf/errors.h"
#include "pdf/misc.h"
#include "pdf/page.h"
#include "pdf/truetype.h"
#include "pdf/winansi.h"

namespace pdf {

namespace {
constexpr double kPi = 3.14159265358979323846;

std::string LowerAscii(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool WantsBars(std::uint8_t style)
{
    return (style & (fsUnderline | fsStrikeOut)) != 0;
}
}  // namespace

void TPDFPage::SelectFont(const std::string& faceName, std::uint8_t style, double size, int charset)
{
    if (faceName != faceName_ || style != style_ || size != size_) {
        faceName_ = faceName;
        style_ = style;
        size_ = size;
        fontDirty_ = true;
        fontForm_ = TFontForm::Ansi;
    }
    charset_ = charset == 1 ? DefaultCharset() : charset;
}

void TPDFPage::UseFont(TFontForm form)
{
    if (!fontDirty_ && fontForm_ == form)
        return;
    BeginText();
    usesText = true;
    TPDFFont* font = owner_.Fonts().FindFont(owner_, faceName_, style_, form);
    bool known = false;
    for (TPDFFont* f : fontsUsed_)
        known = known || f == font;
    if (!known)
        fontsUsed_.push_back(font);
    AppendLine("/" + font->ResourceName + " 1 Tf");
    font->InUse = true;
    currentFont_ = font;
    fontDirty_ = false;
    fontForm_ = form;
    fontSaveLevel_ = saveDepth_;
}

TPDFFont* TPDFPage::MeasureFont(TFontForm form)
{
    if (!fontDirty_ && fontForm_ == form && currentFont_)
        return currentFont_;
    return owner_.Fonts().FindFont(owner_, faceName_, style_, form);
}

void TPDFPage::SetTextMatrix(double X, double Y, double angle)
{
    BeginText();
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
    TPDFFont* font = fontDirty_ || !currentFont_ ? owner_.Fonts().FindFont(owner_, faceName_, style_, TFontForm::Ansi)
                                                 : currentFont_;
    return font->Ascent() * size_ / 1000;
}

double TPDFPage::PlaceLine(double x, double y, double angle)
{
    const double asc = AscentOffset();
    const double X = ToPdfX(x), Y = ToPdfY(y);
    if (angle == 0) {
        SetTextMatrix(X, Y - asc, 0);
    } else {
        const double a = angle * kPi / 180;
        SetTextMatrix(X + asc * std::sin(a), Y - asc * std::cos(a), angle);
    }
    return asc;
}

std::u16string TPDFPage::ConvertCharset(const std::string& text) const
{
    std::u16string wide = CodePageToUtf16(text, CharsetToCodePage(charset_));
    if (wide.empty())
        throw TPDFException("Cannot convert text to unicode");
    return wide;
}

double TPDFPage::Finish(double sum, int chars, int spaces) const
{
    double r = sum * size_ / 1000;
    if (hScaling_ != 100)
        r = r * hScaling_ / 100;
    if (wordSpacing_ > 0)
        r += spaces * wordSpacing_;
    if (charSpacing_ > 0)
        r += chars * charSpacing_;
    return r;
}

// ---- showing -------------------------------------------------------------------

void TPDFPage::ShowText(std::string text)
{
    usesText = true;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    if (charset_ != 0) {
        std::u16string wide = ConvertCharset(text);
        ShowWideText(wide);
        return;
    }
    UseFont(TFontForm::Ansi);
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

void TPDFPage::ShowWideText(std::u16string& text)
{
    for (char16_t& u : text)
        if (u == 0x00A0)
            u = 0x0020;
    usesText = true;
    double sum = 0;
    int units = 0, spaces = 0;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const bool ansi = IsWinAnsiChar(text[i]);
        UseFont(ansi ? TFontForm::Ansi : TFontForm::Unicode);
        std::string run;
        while (i < n && IsWinAnsiChar(text[i]) == ansi) {
            const char16_t u = text[i];
            const bool last = i + 1 == n;
            int w;
            if (ansi) {
                const std::uint8_t c = UnicodeToWinAnsi(u);
                currentFont_->MarkCharUsed(c);
                run += static_cast<char>(c);
                w = currentFont_->Width(c);
                if (u == 0x20 && !last)
                    ++spaces;
            } else {
                run += HexWord(currentFont_->UseChar(u));
                w = currentFont_->CharWidth(u);
            }
            sum += w;
            if (w != 0 || !last)
                ++units;
            ++i;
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
    EndText();
    const double z = size_, a = textAngle_ * kPi / 180;
    const double sa = std::sin(a), ca = std::cos(a);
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
        if (textAngle_ == 0)
            bar(textX_, textY_ - 0.05 * z, -0.05 * z);
        else
            bar(textX_ + 3 * sa, textY_ - 3 * ca, -0.05 * z);
    }
    if (style_ & fsStrikeOut) {
        if (textAngle_ == 0)
            bar(textX_, textY_ + z / 4, 0.05 * z);
        else
            bar(textX_ - (z / 4) * sa, textY_ + (z / 4) * ca, 0.05 * z);
    }
    SetPaint(renderMode_ == 1 ? "S" : renderMode_ == 2 ? "B" : "f");
}

// ---- drawing ---------------------------------------------------------------------

void TPDFPage::DrawText(double x, double y, double angle, const std::string& text)
{
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    ShowText(text);
    if (angle == 0 && owner_.AutoCreateURL())
        AutoLinks(x, y, asc, LowerAscii(text), text, [&](size_t from, size_t len, bool) {
            return TextWidth(text.substr(from, len));
        });
}

void TPDFPage::DrawWideText(double x, double y, double angle, std::u16string& text)
{
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    ShowWideText(text);
    if (angle == 0 && owner_.AutoCreateURL()) {
        std::string low;
        for (char16_t u : text)
            low += static_cast<char>(u & 0xFF);
        AutoLinks(x, y, asc, LowerAscii(low), low, [&](size_t from, size_t len, bool link) {
            return link ? TextWidth(low.substr(from, len)) : WideTextWidth(text.substr(0, len));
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
    if (advances.empty()) {
        DrawText(x, y, angle, text);
        return;
    }
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    usesText = true;
    SetHorizontalScaling(100);
    SetWordSpacing(0);
    SetCharSpacing(0);
    if (charset_ != 0) {
        std::u16string wide = ConvertCharset(text);
        SpacedWide(wide, TextAdvances(advances, wide.size()));
    } else {
        std::vector<double> t = TextAdvances(advances, text.size());
        UseFont(TFontForm::Ansi);
        std::string shown = text;
        if (!currentFont_->Standard)
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) == 160)
                    c = ' ';
                currentFont_->MarkCharUsed(static_cast<std::uint8_t>(c));
            }
        double total = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            AppendLine("(" + EscapeString(std::string(1, shown[i])) + ") Tj " + FormatReal(t[i]) + " 0 Td");
            total += t[i];
        }
        DrawDecorations(total * size_);
    }
    if (angle == 0 && owner_.AutoCreateURL())
        AutoLinks(x, y, asc, LowerAscii(text), text, [&](size_t from, size_t len, bool) {
            double w = 0;
            for (size_t i = from; i < from + len && i < advances.size(); ++i)
                w += advances[i];
            return w;
        });
}

void TPDFPage::DrawWideTextSpaced(double x, double y, double angle, std::u16string& text,
                                  const std::vector<float>& advances)
{
    if (advances.empty()) {
        DrawWideText(x, y, angle, text);
        return;
    }
    if (text.empty())
        return;
    const double asc = PlaceLine(x, y, angle);
    SpacedWide(text, TextAdvances(advances, text.size()));
    if (angle == 0 && owner_.AutoCreateURL()) {
        std::string low;
        for (char16_t u : text)
            low += static_cast<char>(u & 0xFF);
        AutoLinks(x, y, asc, LowerAscii(low), low, [&](size_t from, size_t len, bool) {
            double w = 0;
            for (size_t i = from; i < from + len && i < advances.size(); ++i)
                w += advances[i];
            return w;
        });
    }
}

// Shows items placed by requested advances t (text space units): runs of one
// kind are shown together with a character spacing that spreads their
// natural widths over what was asked; a run ends at an item whose natural
// width is more than 0.1 away from its advance, and the next run starts at
// the exact requested position.
void TPDFPage::SpacedRuns(size_t n, const std::vector<double>& t, const std::function<bool(size_t)>& kindOf,
                          const std::function<double(size_t, std::string&)>& take, bool hexRuns)
{
    size_t i = 0;
    while (i < n) {
        double natural = 0, requested = 0;
        int k = 0;
        const bool kind = kindOf(i);
        UseFont(kind ? TFontForm::Ansi : TFontForm::Unicode);
        std::string run;
        bool mismatch = false;
        while (i < n && kindOf(i) == kind) {
            double w = take(i, run);
            if (hScaling_ != 100)
                w = w * hScaling_ / 100;
            const bool close = std::fabs(w - t[i]) <= 0.1;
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
            AppendLine(kind && !hexRuns ? "(" + EscapeString(run) + ") Tj" : "<" + run + "> Tj");
        if (i < n)
            AppendLine(FormatReal(requested) + " 0 Td");
    }
}

void TPDFPage::SpacedWide(std::u16string& text, const std::vector<double>& t)
{
    SetWordSpacing(0);
    for (char16_t& u : text)
        if (u == 0x00A0)
            u = 0x0020;
    usesText = true;
    double total = 0;
    for (double v : t)
        total += v;
    SpacedRuns(
        text.size(), t, [&](size_t i) { return IsWinAnsiChar(text[i]); },
        [&](size_t i, std::string& run) {
            if (IsWinAnsiChar(text[i])) {
                std::uint8_t c = UnicodeToWinAnsi(text[i]);
                const double w = currentFont_->Width(c) / 1000.0;
                if (c < 32)
                    c = 32;
                run += static_cast<char>(c);
                currentFont_->MarkCharUsed(c);
                return w;
            }
            run += HexWord(currentFont_->UseChar(text[i]));
            return currentFont_->CharWidth(text[i]) / 1000.0;
        },
        false);
    DrawDecorations(total * size_);
}

void TPDFPage::DrawGlyphs(double x, double y, double angle, const std::vector<std::uint16_t>& glyphs,
                          const std::vector<float>& advances)
{
    if (glyphs.empty())
        return;
    PlaceLine(x, y, angle);
    usesText = true;
    UseFont(TFontForm::Unicode);
    TTTFData* data = currentFont_->Data.get();
    if (!data)
        throw Error("\"" + currentFont_->FaceName + "\" has no Unicode form");
    if (advances.empty()) {
        std::string hex;
        double sum = 0;
        int spaces = 0;
        for (std::uint16_t g : glyphs) {
            TCharMapEntry& entry = data->FindGlyph(g);
            entry.Used = true;
            sum += entry.Width;
            spaces += entry.Code == 0x20 ? 1 : 0;
            hex += HexWord(g);
        }
        AppendLine("<" + hex + "> Tj");
        if (WantsBars(style_)) {
            double w = sum * size_ / 1000;
            if (hScaling_ != 100)
                w = w * hScaling_ / 100;
            if (wordSpacing_ > 0)
                w += wordSpacing_ * spaces;
            if (charSpacing_ > 0)
                w += charSpacing_ * static_cast<double>(glyphs.size());
            DrawDecorations(w);
        }
        return;
    }
    const std::vector<double> t = TextAdvances(advances, glyphs.size());
    SetWordSpacing(0);
    double total = 0;
    for (double v : t)
        total += v;
    // Glyph indices are always of the Unicode form: every item is of one kind.
    SpacedRuns(
        glyphs.size(), t, [](size_t) { return false; },
        [&](size_t i, std::string& run) {
            TCharMapEntry& entry = data->FindGlyph(glyphs[i]);
            entry.Used = true;
            run += HexWord(glyphs[i]);
            return entry.Width / 1000.0;
        },
        true);
    DrawDecorations(total * size_);
}

// ---- measuring ---------------------------------------------------------------------

double TPDFPage::TextWidthPoints(const std::string& text)
{
    if (hScaling_ <= 0 || text.empty())
        return 0;
    if (charset_ != 0)
        return WideTextWidthPoints(ConvertCharset(text));
    TPDFFont* font = MeasureFont(TFontForm::Ansi);
    double sum = 0;
    int chars = 0, spaces = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        const bool last = i + 1 == text.size();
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
    TPDFFont* ansi = nullptr;
    TPDFFont* uni = nullptr;
    double sum = 0;
    int chars = 0, spaces = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        const bool last = i + 1 == text.size();
        int w;
        if (IsWinAnsiChar(u)) {
            if (!ansi)
                ansi = MeasureFont(TFontForm::Ansi);
            w = ansi->Width(UnicodeToWinAnsi(u));
            if (u == 0x20 && !last)
                ++spaces;
        } else {
            if (!uni)
                uni = MeasureFont(TFontForm::Unicode);
            w = uni->CharWidth(u);
        }
        sum += w;
        if (w != 0 || !last)
            ++chars;
    }
    return Finish(sum, chars, spaces);
}

double TPDFPage::TextWidth(const std::string& text)
{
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
    SetCharSpacingText(v / scale_);
}

void TPDFPage::SetCharSpacingText(double value)
{
    if (value == charSpacing_)
        return;
    BeginText();
    AppendLine(FormatReal(value) + " Tc");
    charSpacing_ = value;
}

void TPDFPage::SetWordSpacing(double v)
{
    const double value = v / scale_;
    if (value == wordSpacing_)
        return;
    BeginText();
    AppendLine(FormatReal(value) + " Tw");
    wordSpacing_ = value;
}

void TPDFPage::SetHorizontalScaling(double percent)
{
    if (percent == hScaling_)
        return;
    BeginText();
    AppendLine(FormatReal(percent) + " Tz");
    hScaling_ = percent;
}

// ---- links -------------------------------------------------------------------------------

void TPDFPage::AutoLinks(double x, double y, double asc, const std::string& lower, const std::string& original,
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
            if (d > 0 && lower[d - 1] != ' ') {
                d = lower.find(p, d + p.size());
                continue;
            }
            size_t e = lower.find(' ', d + 1);
            if (e == std::string::npos)
                e = lower.size();
            const std::string link = original.substr(d, e - d);
            const double xs = x + (d > 0 ? widthOf(0, d, false) : 0);
            const double w = widthOf(d, e - d, true);
            const double bottom = baselineOrigin_ ? y - size_ * scale_ : y + asc * scale_;
            AddURLLink(static_cast<int>(std::trunc(xs)), static_cast<int>(std::trunc(y)),
                       static_cast<int>(std::trunc(xs + w)), static_cast<int>(std::trunc(bottom)), link);
            d = lower.find(p, e);
        }
    }
}

}  // namespace pdf
