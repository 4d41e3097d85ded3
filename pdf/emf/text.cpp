// Text records of the translator: font selection through the font layer,
// alignment, escapement, advances, clipping and opaque backgrounds.
#include <algorithm>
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

// Vertical metrics of a face at an em of 1000, and its average width;
// whether the face is a symbol face (reached through a (3,0) cmap at
// U+F020-U+F0FF).
struct FaceMetrics {
    double ascent = 905, descent = 212, average = 441;
    bool symbolic = false;
};

// The Symbol face's codes 0x20-0xFF as Unicode characters (0 where it has a
// piece of a larger sign and no character of its own).
constexpr char16_t kSymbolToUnicode[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C,
    0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039,
    0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6,
    0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3,
    0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0,
    0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC,
    0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6,
    0x007B, 0x007C, 0x007D, 0x223C, 0,
    // 0x80-0x9F: nothing
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190,
    0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260,
    0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205,
    0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9,
    0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA,
    0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x232A, 0x222B, 0x2320, 0x23AE,
    0x2321, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool IsSymbolFace(const std::string& upper) { return upper == "SYMBOL"; }

// Directions for reordering a right-to-left line: strong right-to-left
// letters, strong left-to-right ones (and digits, which keep their order),
// and the neutrals between them.
enum class Dir { R, L, N };

Dir DirectionOf(char32_t c)
{
    if ((c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x065F) || (c >= 0x066A && c <= 0x06EF) ||
        (c >= 0x06FA && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return Dir::R;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x0660 && c <= 0x0669) ||
        (c >= 0x06F0 && c <= 0x06F9))
        return Dir::L;
    if (c < 0xC0 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F))
        return Dir::N;
    return Dir::L;
}

// Arabic letters U+0621-U+064A: their presentation forms (isolated; the
// final, initial and medial ones follow it) and how they join: 'D' on both
// sides, 'R' only to the letter before, 'U' not at all, 'C' (tatweel) joins
// without forms of its own.
struct ArabicLetter {
    char16_t isolated;
    char joins;
};
constexpr ArabicLetter kArabic[0x64A - 0x621 + 1] = {
    {0xFE80, 'U'}, {0xFE81, 'R'}, {0xFE83, 'R'}, {0xFE85, 'R'}, {0xFE87, 'R'}, {0xFE89, 'D'}, {0xFE8D, 'R'},
    {0xFE8F, 'D'}, {0xFE93, 'R'}, {0xFE95, 'D'}, {0xFE99, 'D'}, {0xFE9D, 'D'}, {0xFEA1, 'D'}, {0xFEA5, 'D'},
    {0xFEA9, 'R'}, {0xFEAB, 'R'}, {0xFEAD, 'R'}, {0xFEAF, 'R'}, {0xFEB1, 'D'}, {0xFEB5, 'D'}, {0xFEB9, 'D'},
    {0xFEBD, 'D'}, {0xFEC1, 'D'}, {0xFEC5, 'D'}, {0xFEC9, 'D'}, {0xFECD, 'D'}, {0, 'U'}, {0, 'U'},
    {0, 'U'}, {0, 'U'}, {0, 'U'}, {0, 'C'}, {0xFED1, 'D'}, {0xFED5, 'D'}, {0xFED9, 'D'}, {0xFEDD, 'D'},
    {0xFEE1, 'D'}, {0xFEE5, 'D'}, {0xFEE9, 'D'}, {0xFEED, 'R'}, {0xFEEF, 'R'}, {0xFEF1, 'D'}};

char JoiningOf(char16_t c)
{
    if (c >= 0x0621 && c <= 0x064A)
        return kArabic[c - 0x0621].joins;
    if ((c >= 0x064B && c <= 0x065F) || c == 0x0670)
        return 'T';  // marks: transparent
    return 'U';
}

// Arabic letters in the forms their neighbours give them, as the system's
// shaping does before GDI places them by the record's advances (the page
// draws characters as they are: isolated forms, wider than the joined ones,
// would run into each other). One character for one, so that each keeps its
// own advance.
void ShapeArabic(std::u16string& text)
{
    const std::u16string in = text;
    auto neighbour = [&](std::size_t i, int step) -> char {
        for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) + step; k >= 0 && k < static_cast<std::ptrdiff_t>(in.size());
             k += step) {
            const char j = JoiningOf(in[static_cast<std::size_t>(k)]);
            if (j != 'T')
                return j;
        }
        return 'U';
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c < 0x0621 || c > 0x064A || kArabic[c - 0x0621].isolated == 0)
            continue;
        const char j = kArabic[c - 0x0621].joins;
        const char before = neighbour(i, -1), after = neighbour(i, 1);
        const bool toBefore = (j == 'D' || j == 'R') && (before == 'D' || before == 'C');
        const bool toAfter = j == 'D' && (after == 'D' || after == 'R' || after == 'C');
        int form = 0;  // isolated, final, initial, medial
        if (toBefore && toAfter)
            form = 3;
        else if (toBefore)
            form = 1;
        else if (toAfter)
            form = 2;
        text[i] = static_cast<char16_t>(kArabic[c - 0x0621].isolated + form);
    }
}

char16_t Mirrored(char16_t c)
{
    switch (c) {
    case u'(': return u')';
    case u')': return u'(';
    case u'[': return u']';
    case u']': return u'[';
    case u'{': return u'}';
    case u'}': return u'{';
    case u'<': return u'>';
    case u'>': return u'<';
    case 0x00AB: return 0x00BB;
    case 0x00BB: return 0x00AB;
    default: return c;
    }
}

// A line read right to left (ETO_RTLREADING) in the order GDI draws it from
// the left: right-to-left letters and the neutrals among them reversed, runs
// of left-to-right letters and numbers kept as they read, brackets in a
// right-to-left stretch mirrored. Each character keeps its own advance.
void VisualOrder(std::u16string& text, std::vector<float>& advances)
{
    struct Unit {
        std::size_t at, len;
        Dir dir;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            len = 2;
        }
        units.push_back({i, len, DirectionOf(c)});
        i += len;
    }
    // A neutral between two left-to-right units reads left to right; every
    // other one takes the line's direction.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].dir != Dir::N)
            continue;
        std::size_t j = i;
        while (j < units.size() && units[j].dir == Dir::N)
            ++j;
        const Dir before = i > 0 ? units[i - 1].dir : Dir::R;
        const Dir after = j < units.size() ? units[j].dir : Dir::R;
        const Dir d = before == Dir::L && after == Dir::L ? Dir::L : Dir::R;
        for (std::size_t k = i; k < j; ++k)
            units[k].dir = d;
        i = j - 1;
    }
    std::reverse(units.begin(), units.end());
    for (std::size_t i = 0; i < units.size();) {
        std::size_t j = i;
        while (j < units.size() && units[j].dir == Dir::L)
            ++j;
        std::reverse(units.begin() + static_cast<std::ptrdiff_t>(i), units.begin() + static_cast<std::ptrdiff_t>(j));
        i = j == i ? i + 1 : j;
    }
    std::u16string out;
    std::vector<float> adv;
    for (const Unit& u : units) {
        for (std::size_t k = 0; k < u.len; ++k) {
            out += u.len == 1 && u.dir == Dir::R ? Mirrored(text[u.at]) : text[u.at + k];
            if (u.at + k < advances.size())
                adv.push_back(advances[u.at + k]);
        }
    }
    text.swap(out);
    if (!advances.empty())
        advances.swap(adv);
}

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
            m.symbolic = font.Symbolic;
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
    // Text in the Symbol face's private-use codes: a symbol face reaches
    // them through its own (3,0) cmap; any other face stands in with the
    // Unicode characters they are (U+F0B7, Word's bullet, is U+2022).
    symbolText_ = IsSymbolFace(F) && !m.symbolic;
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
    page_.SelectFont(face, style, size, charset, TFaceMatch::Substitute);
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
    std::u16string stand;
    if (wide && symbolText_) {
        stand = *wide;
        for (char16_t& u : stand)
            if (u >= 0xF020 && u <= 0xF0FF && kSymbolToUnicode[u - 0xF020] != 0)
                u = kSymbolToUnicode[u - 0xF020];
        wide = &stand;
    }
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
    constexpr std::uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_RTLREADING = 0x80,
                            ETO_PDY = 0x2000;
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
            if (wideRecord && !glyphIndex && std::any_of(wide.begin(), wide.end(), [](char16_t c) {
                    return c >= 0x0621 && c <= 0x064A;
                }))
                ShapeArabic(wide);
            if ((options & ETO_RTLREADING) && wideRecord && !glyphIndex)
                VisualOrder(wide, advances);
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
