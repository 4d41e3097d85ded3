// Text records of the translator: font selection through the font layer,
// alignment, escapement, advances, clipping and opaque backgrounds.
#include <cmath>
#include <map>
#include <mutex>

#include "pdf/emf/parser.h"
#include "pdf/errors.h"
#include "pdf/fonts.h"
#include "pdf/misc.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
constexpr double kPi = 3.14159265358979323846;

std::string Upper(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Vertical metrics of a face at an em of 1000, and its average width.
struct FaceMetrics {
    double ascent = 905, descent = 212, average = 441;
};

// Font lookups go through fontconfig and read files; a metafile selects the
// same few faces again and again, so the answers are kept.
std::mutex g_cacheLock;
std::map<std::string, FaceMetrics> g_metrics;
std::map<std::pair<std::string, int>, bool> g_supports;
std::map<int, std::string> g_forCharset;

FaceMetrics MetricsOf(const std::string& face, std::uint8_t style)
{
    const std::string key = Upper(face) + "/" + std::to_string(style & 3);
    {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto it = g_metrics.find(key);
        if (it != g_metrics.end())
            return it->second;
    }
    FaceMetrics m;
    try {
        std::string name = face;
        std::uint8_t st = style & 3;
        TSystemFace f;
        if (ResolveFace(name, st, &f)) {
            TPDFFont font;
            LoadFontMetrics(font, f);
            if (font.Outline.ascent > 0) {
                m.ascent = font.Outline.ascent;
                m.descent = std::fabs(double(font.Outline.descent));
            }
            double sum = 0;
            int n = 0;
            for (int c = 32; c < 127; ++c)
                if (font.Widths[c] > 0) {
                    sum += font.Widths[c];
                    ++n;
                }
            if (n > 0)
                m.average = sum / n;
        }
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_metrics[key] = m;
    return m;
}

bool Supports(const std::string& face, int charset)
{
    const auto key = std::make_pair(Upper(face), charset);
    {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto it = g_supports.find(key);
        if (it != g_supports.end())
            return it->second;
    }
    const bool v = FaceSupportsCharset(face, charset);
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_supports[key] = v;
    return v;
}

std::string ForCharset(int charset)
{
    {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto it = g_forCharset.find(charset);
        if (it != g_forCharset.end())
            return it->second;
    }
    const std::string v = FaceForCharset(charset);
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_forCharset[charset] = v;
    return v;
}
}  // namespace

void TEMWParser::UpdateFont()
{
    if (!fontChanged_)
        return;
    fontChanged_ = false;
    std::uint8_t style = 0;
    if (font_.weight >= 600)
        style |= fsBold;
    if (font_.italic)
        style |= fsItalic;
    if (font_.underline)
        style |= fsUnderline;
    if (font_.strikeOut)
        style |= fsStrikeOut;
    const std::string F = Upper(font_.face);
    int C = font_.charSet;
    if (F == "WINGDINGS")
        C = 2;
    bool substitute = F == "HELVETICA" && C != 0;
    std::string found;
    if (!Supports(font_.face, C)) {
        if (C == DefaultCharset() && Supports(font_.face, 1)) {
            C = 1;
        } else {
            found = ForCharset(C);
            substitute = true;
        }
    }
    std::string face = font_.face;
    int charset = 0;
    if (substitute) {
        charset = C;
        if (F == "COURIER")
            face = "Courier New";
        else if (F == "TIMES")
            face = "Times New Roman";
        else if (!found.empty())
            face = found;
        else {
            face = "Arial";
            charset = 0;
        }
    }
    const FaceMetrics m = MetricsOf(face, style);
    const double perY = std::max(LengthY(), 1e-9);
    // Em size in logical units: a negative height is the em itself, a
    // positive one the cell height, which includes the internal leading.
    double em;
    if (font_.height < 0)
        em = -double(font_.height);
    else if (font_.height > 0)
        em = font_.height * 1000.0 / (m.ascent + m.descent);
    else
        em = 16 * 1000.0 / (m.ascent + m.descent) / perY;
    // Points: logical units to page device units, then to points.
    const double emDevice = std::min(em * perY, 1e6);
    const double size = emDevice / page_.Scale();
    page_.SelectFont(face, style, size, charset);
    fontAscentDev_ = emDevice * m.ascent / 1000;
    fontDescentDev_ = emDevice * m.descent / 1000;
    // A world transform that stretches one axis more than the other
    // stretches the glyphs too.
    const TEMFXForm& w = s_.world;
    const double wx = std::hypot(w.m11, w.m12), wy = std::hypot(w.m21, w.m22);
    double scaling = wy > 0 ? wx / wy * 100 : 100;
    if (font_.width > 0 && emDevice > 0) {
        const double natural = emDevice * m.average / 1000;
        scaling = natural > 0 ? font_.width * LengthX() / natural * 100 : 100;
    }
    page_.SetHorizontalScaling(std::fabs(scaling - 100) < 1 ? 100 : std::clamp(scaling, 1.0, 1000.0));
}

void TEMWParser::DrawTextRecord(double x, double y, std::uint32_t options, const std::u16string* wide,
                                const std::string* narrow, const std::vector<std::uint16_t>* glyphs,
                                std::vector<float> advances, double widthLogical, bool align)
{
    (void)options;
    // Width along the baseline in page units: from the advances when the
    // record has them, else measured in the selected font.
    double w;
    if (!advances.empty()) {
        w = std::fabs(widthLogical * LengthX());
    } else if (wide) {
        w = page_.WideTextWidth(*wide);
    } else if (narrow) {
        w = page_.TextWidth(*narrow);
    } else {
        w = 0;
    }
    const TPt origin = Map(x, y);
    double X = origin.x, Y = origin.y;
    const double angle = std::remainder(font_.escapement / 10.0 + BaselineAngle(), 360.0);
    const double theta = angle * kPi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    if (align) {
        const std::uint32_t a = s_.textAlign;
        const double g = (a & 6) == 6 ? w / 2 : (a & 6) == 2 ? w : 0;
        // The page places text by its top-left corner, or by its baseline
        // origin; both along the rotated baseline.
        double down = 0;  // how far the baseline lies below the reference point
        if ((a & 24) == 24) {
            page_.SetBaselineOrigin(true);
        } else if ((a & 24) == 8) {
            page_.SetBaselineOrigin(true);
            down = -fontDescentDev_;
        } else {
            page_.SetBaselineOrigin(false);
        }
        X -= g * c - down * s;
        Y += g * s + down * c;
    }
    const double limit = 1e7;
    if (std::fabs(X) > limit || std::fabs(Y) > limit)
        throw Error("Text far off the page");
    // The text lies within its width and a line's height of its origin,
    // whichever way it turns.
    const double reach = std::fabs(w) + fontAscentDev_ + fontDescentDev_;
    Ink({X - reach, Y - reach, X + reach, Y + reach});
    if (glyphs)
        page_.DrawGlyphs(X, Y, angle, *glyphs, advances);
    else if (wide) {
        std::u16string t = *wide;
        if (advances.empty())
            page_.DrawWideText(X, Y, angle, t);
        else
            page_.DrawWideTextSpaced(X, Y, angle, t, advances);
    } else if (narrow) {
        if (advances.empty())
            page_.DrawText(X, Y, angle, *narrow);
        else
            page_.DrawTextSpaced(X, Y, angle, *narrow, advances);
    }
}

void TEMWParser::ExtTextOut(const TEMFRecord& r)
{
    constexpr std::uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_PDY = 0x2000;
    const bool wideRecord = r.Type() == 84;
    const double refX = r.I32(36), refY = r.I32(40);
    const std::uint32_t n = r.U32(44);
    const std::uint32_t offString = r.U32(48);
    const std::uint32_t options = r.U32(52);
    const TEMFRect rect = r.Rect(56);
    const std::uint32_t offDx = r.U32(72);
    // Read and check everything before anything is drawn.
    std::u16string wide;
    std::string narrow;
    std::vector<std::uint16_t> glyphs;
    const bool glyphIndex = (options & ETO_GLYPH_INDEX) != 0;
    if (n > 0) {
        if (wideRecord || glyphIndex) {
            const std::uint8_t* p = r.Span(offString, n, wideRecord ? 2 : 1);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint16_t u = wideRecord ? LE16(p + 2 * std::size_t(i)) : p[i];
                if (glyphIndex)
                    glyphs.push_back(u);
                else
                    wide += static_cast<char16_t>(u);
            }
        } else {
            const std::uint8_t* p = r.Span(offString, n, 1);
            narrow.assign(reinterpret_cast<const char*>(p), n);
        }
    }
    std::vector<float> advances;
    double sum = 0;
    if (n > 0 && offDx != 0 && offDx < r.Size()) {
        const std::size_t step = (options & ETO_PDY) ? 2 : 1;
        const std::uint8_t* p = r.Span(offDx, std::uint64_t(n) * step, 4);
        const double perX = LengthX();
        for (std::uint32_t i = 0; i < n; ++i) {
            const double dx = static_cast<std::int32_t>(LE32(p + 4 * step * i));
            sum += dx;
            advances.push_back(static_cast<float>(std::clamp(perX * dx, -1e7, 1e7)));
        }
    }

    page_.SetBaselineOrigin(false);
    const bool positive = rect.right > rect.left && rect.bottom > rect.top;
    const bool opaque = (options & ETO_OPAQUE) || s_.bkMode != 1;
    const bool clipped = (options & ETO_CLIPPED) && n > 0 && positive;
    const TClipTerm box = LogicalRectTerm(rect.left, rect.top, rect.right, rect.bottom);
    if (clipped)
        PushTextClip(box);
    try {
        ApplyClip();
        if (opaque && positive) {
            Ink(box.path);
            EnsureFill(s_.bkColor);
            EmitPath(box.path);
            page_.Fill();
        }
        if (n > 0) {
            EnsureFill(s_.textColor);
            UpdateFont();
            double x = refX, y = refY;
            if (s_.textAlign & 1) {  // TA_UPDATECP
                x = posX_;
                y = posY_;
                const double e = font_.escapement * kPi / 1800;
                const std::uint32_t h = s_.textAlign & 6;
                const double dir = h == 0 ? 1 : h == 2 ? -1 : 0;
                posX_ += std::round(dir * sum * std::cos(e));
                posY_ -= std::round(dir * sum * std::sin(e));
            }
            DrawTextRecord(x, y, options, glyphIndex ? nullptr : wideRecord ? &wide : nullptr,
                           glyphIndex || wideRecord ? nullptr : &narrow, glyphIndex ? &glyphs : nullptr, advances,
                           sum, true);
        }
    } catch (...) {
        if (clipped)
            PopTextClip();
        throw;
    }
    if (clipped)
        PopTextClip();
}

void TEMWParser::SmallTextOut(const TEMFRecord& r)
{
    constexpr std::uint32_t ETO_GLYPH_INDEX = 0x10, ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200;
    page_.SetCharSpacing(0);
    const double x = r.I32(8), y = r.I32(12);
    const std::uint32_t n = r.U32(16);
    const std::uint32_t options = r.U32(20);
    if (n == 0)
        return;
    const bool hasRect = !(options & ETO_NO_RECT);
    const std::size_t at = hasRect ? 52 : 36;
    const bool small = (options & ETO_SMALL_CHARS) != 0;
    std::u16string wide;
    std::string narrow;
    std::vector<std::uint16_t> glyphs;
    const std::uint8_t* p = r.Span(at, n, small ? 1 : 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t u = small ? p[i] : LE16(p + 2 * std::size_t(i));
        if (options & ETO_GLYPH_INDEX)
            glyphs.push_back(u);
        else if (small)
            narrow += static_cast<char>(u);
        else
            wide += static_cast<char16_t>(u);
    }
    bool clipped = false;
    if (hasRect && !(options & ETO_GLYPH_INDEX)) {
        const TEMFRect q = r.Rect(36);
        if (q.right > q.left && q.bottom > q.top) {
            PushTextClip(LogicalRectTerm(q.left, q.top, q.right, q.bottom));
            clipped = true;
        }
    }
    // Only the vertical alignment applies here.
    const std::uint32_t align = s_.textAlign;
    s_.textAlign &= ~std::uint32_t(6);
    try {
        ApplyClip();
        EnsureFill(s_.textColor);
        UpdateFont();
        if (options & ETO_GLYPH_INDEX)
            DrawTextRecord(x, y, options, nullptr, nullptr, &glyphs, {}, 0, true);
        else if (small)
            DrawTextRecord(x, y, options, nullptr, &narrow, nullptr, {}, 0, true);
        else
            DrawTextRecord(x, y, options, &wide, nullptr, nullptr, {}, 0, true);
    } catch (...) {
        s_.textAlign = align;
        if (clipped)
            PopTextClip();
        throw;
    }
    s_.textAlign = align;
    if (clipped)
        PopTextClip();
}

}  // namespace pdf::emf
