// Enhanced metafiles translated into page content: the operators emitted for
// the cases that matter, the rendered page, malformed records, the page
// canvas, and real files written by others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"
#include "pdf/emf/dib.h"
#include "pdf/emf/parser.h"
#include "pdf/emf_test_writer.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using emftest::EmfWriter;
using testsupport::TempDir;
using namespace pdf;
using namespace pdf::emf;

namespace {

struct Translated {
    std::string content;                 // the page's content lines
    std::vector<std::string> lines;
    std::string pdf;                     // the written file
    std::uint64_t failed = 0;
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    int Count(const std::string& line) const
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    int FindLine(const std::string& line, int from = 0) const
    {
        for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
            if (lines[static_cast<size_t>(i)] == line)
                return i;
        return -1;
    }
    // Index of the first line ending with the operator, from a start.
    int Find(const std::string& suffix, int from = 0) const
    {
        for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
            if (lines[i].size() >= suffix.size() &&
                lines[i].compare(lines[i].size() - suffix.size(), suffix.size(), suffix) == 0)
                return i;
        return -1;
    }
};

// Plays the metafile at its own size onto an A4 page of 72 units per inch:
// one metafile pixel (96 per inch) is 0.75 point.
// A page of the given size in points instead, when given.
Translated Play(const std::vector<std::uint8_t>& emf, const TempDir& dir, bool jpeg = false, double pageW = 0,
                double pageH = 0)
{
    TPDFDocument doc;
    doc.SetFileName(dir.file("t.pdf"));
    doc.SetEMFImageAsJpeg(jpeg);
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    if (pageW > 0) {
        page->SetPageWidth(pageW * page->Scale());
        page->SetPageHeight(pageH * page->Scale());
    }
    TEMWParser parser(*page);
    parser.SetMetafile(emf.data(), emf.size());
    parser.Translate();
    Translated t;
    t.content = page->Content();
    t.failed = parser.RecordsFailed();
    std::istringstream in(t.content);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        t.lines.push_back(line);
    }
    doc.FinishDocument();
    t.pdf = dir.file("t.pdf");
    return t;
}

// The rendered page at 96 per inch, so that one metafile pixel is one pixel.
testsupport::Picture Render(const Translated& t)
{
    EXPECT_TRUE(testsupport::QpdfCheck(t.pdf).ok);
    return testsupport::RenderPage(t.pdf, 1, 96);
}

bool Near(std::uint32_t a, std::uint32_t b, int tol = 8)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol)
            return false;
    return true;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// GDI's own playback of the metafile (Wine's gdi32 through the shared
// gdiref tool), one metafile pixel a pixel; an empty picture when Wine or
// the tool is not on this machine, so that the expectations worked out from
// GDI's rules stand alone there.
testsupport::Picture GdiPicture(const std::vector<std::uint8_t>& emf, int width)
{
    testsupport::Picture pic;
    const std::string corpus = testsupport::CorpusDir();
    const std::string tool = corpus.empty() ? "" : corpus + "/../tools/gdiref/gdi-render";
    if (tool.empty() || !testsupport::FileExists(tool) || !testsupport::HaveTool("wine") ||
        !testsupport::HaveTool("x86_64-w64-mingw32-gcc"))
        return pic;
    TempDir dir;
    testsupport::WriteFile(dir.file("g.emf"), std::string(emf.begin(), emf.end()));
    if (testsupport::Run({tool, dir.file("g.emf"), dir.file("g.bmp"), std::to_string(width)}).exitCode != 0)
        return pic;
    const std::string b = testsupport::ReadFile(dir.file("g.bmp"));
    auto u32 = [&](size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (u32(28) & 0xFFFF) != 24)
        return pic;
    const std::uint32_t off = u32(10);
    const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));  // bottom-up
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t(3);
    if (w <= 0 || h <= 0 || b.size() < off + stride * static_cast<size_t>(h))
        return pic;
    pic.width = w, pic.height = h;
    for (int y = 0; y < h; ++y) {
        const size_t row = off + stride * static_cast<size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const size_t at = row + 3 * static_cast<size_t>(x);
            pic.rgb.push_back(static_cast<std::uint8_t>(b[at + 2]));
            pic.rgb.push_back(static_cast<std::uint8_t>(b[at + 1]));
            pic.rgb.push_back(static_cast<std::uint8_t>(b[at]));
        }
    }
    return pic;
}

// Checks each point's colour on our page and, where Wine is at hand, in
// GDI's own playback of the same metafile.
struct PixelCheck {
    int x, y;
    std::uint32_t rgb;
    const char* what;
};
void ExpectPixels(const std::vector<std::uint8_t>& emf, const Translated& t, int width,
                  const std::vector<PixelCheck>& checks, int tol = 24)
{
    auto pic = Render(t);
    for (const PixelCheck& c : checks)
        EXPECT_TRUE(Near(pic.At(c.x, c.y), c.rgb, tol)) << c.what << ": " << std::hex << pic.At(c.x, c.y) << "\n"
                                                         << t.content;
    auto gdi = GdiPicture(emf, width);
    if (gdi.width == 0)
        return;
    for (const PixelCheck& c : checks)
        EXPECT_TRUE(Near(gdi.At(c.x, c.y), c.rgb, tol)) << "GDI, " << c.what << ": " << std::hex << gdi.At(c.x, c.y);
}

}  // namespace

// ---- painting rules -------------------------------------------------------------------

struct BoxCase {
    const char* name;
    int penStyle;
    int brushStyle;
    const char* paint;
    std::uint32_t inside;  // rendered colour inside the box
};

class EmfBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(EmfBoxTest, RectanglePaintFollowsPenAndBrush)
{
    const BoxCase& c = GetParam();
    EmfWriter w(200, 200);
    w.Pen(1, c.penStyle, 2, 0x0000FF);  // red
    w.Brush(2, c.brushStyle, 0xFF0000);  // blue
    w.Select(1), w.Select(2);
    w.Rectangle(20, 20, 120, 120);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    const int re = t.Find(" re");
    ASSERT_GE(re, 0) << t.content;
    EXPECT_EQ(t.lines[static_cast<size_t>(re) + 1], c.paint) << t.content;
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(70, 70), c.inside)) << std::hex << pic.At(70, 70);
    const bool outlined = std::string(c.paint) != "f";
    EXPECT_EQ(Near(pic.At(20, 70), 0xFF0000, 40), outlined) << std::hex << pic.At(20, 70);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmfBoxTest,
                         ::testing::Values(BoxCase {"NullPenSolidBrush", 5, 0, "f", 0x0000FF},
                                           BoxCase {"SolidPenNullBrush", 0, 1, "S", 0xFFFFFF},
                                           BoxCase {"SolidPenSolidBrush", 0, 0, "B", 0x0000FF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Emf, PolygonFillModeChoosesOperator)
{
    for (auto [mode, op] : {std::pair<int, const char*> {2, "B"}, {1, "B*"}}) {
        EmfWriter w(100, 100);
        w.Pen(1, 0, 1, 0);
        w.Brush(2, 0, 0x00FF00);
        w.Select(1), w.Select(2);
        w.PolyFillMode(mode);
        w.Poly(3, {{10, 10}, {90, 10}, {50, 90}});
        TempDir dir;
        Translated t = Play(w.Finish(), dir);
        const int h = t.Find("h");
        ASSERT_GE(h, 0) << t.content;
        EXPECT_EQ(t.lines[static_cast<size_t>(h) + 1], op) << t.content;
        EXPECT_TRUE(Near(Render(t).At(50, 30), 0x00FF00));
    }
}

TEST(Emf, DashedPenOnlyWhenThin)
{
    // Screen dashes in pixels: PS_DASH 18 on 6 off, PS_DOT 3 on 3 off;
    // wider than a pixel the pen draws solid. Runs count the round ends
    // (half the width each side).
    struct Case {
        int style, width;
        const char* dash;
        int longest;
    };
    for (const Case& c : {Case {1, 1, "[13.5 4.5] 0 d", 19}, Case {2, 0, "[2.25 2.25] 0 d", 4},
                          Case {1, 3, nullptr, 163}}) {
        EmfWriter w(200, 100);
        w.Pen(1, c.style, c.width, 0);
        w.Select(1);
        w.MoveTo(20, 50);
        w.LineTo(180, 50);
        TempDir dir;
        Translated t = Play(w.Finish(), dir);
        if (c.dash) {
            EXPECT_TRUE(t.Has(c.dash)) << t.content;
        }
        EXPECT_TRUE(t.Has(c.width == 3 ? "2.25 w" : "0.75 w")) << t.content;  // 0.75 point per pixel
        auto pic = Render(t);
        int longest = 0, run = 0;
        for (int x = 0; x < 200; ++x) {
            run = Near(pic.At(x, 50), 0xFFFFFF, 40) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_NEAR(longest, c.longest, 1.5) << "style " << c.style << " width " << c.width;
    }
}

TEST(Emf, PathBracketFillsOnceAndIgnoresText)
{
    EmfWriter w(100, 100);
    w.Brush(1, 0, 0x0000FF);
    w.Select(1);
    w.Font(2, -12, 0, 400, u"Arial");
    w.Select(2);
    w.BeginPath();
    w.MoveTo(10, 10);
    w.Poly(6, {{90, 10}, {90, 90}});
    w.TextW(20, 20, u"inside");
    w.Poly(6, {{10, 90}, {10, 10}});
    w.EndPath();
    w.FillPath();
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.Count("f*") + t.Count("f"), 1) << t.content;
    EXPECT_EQ(t.content.find("Tj"), std::string::npos);
    EXPECT_TRUE(Near(Render(t).At(50, 50), 0xFF0000));
}

TEST(Emf, SlotBeyondTableAndUnknownRecordChangeNothing)
{
    EmfWriter w(100, 100, 3);  // slots 0..2
    w.Brush(2, 0, 0x00FF00);
    w.Select(2);
    w.Brush(7, 0, 0x0000FF);  // beyond the table: ignored
    w.Select(7);
    w.Rec(0x7777, {1, 2, 3});  // no such record
    w.Pen(1, 5, 0, 0);
    w.Select(1);
    w.Rectangle(10, 10, 90, 90);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_FALSE(t.Has("1 0 0 rg")) << t.content;
    EXPECT_TRUE(Near(Render(t).At(50, 50), 0x00FF00));
}

TEST(Emf, AnisotropicMappingScalesPoints)
{
    EmfWriter w(400, 400);
    w.MapMode(8);
    w.WindowExt(1000, 1000);
    w.ViewportExt(500, 500);
    w.Pen(1, 0, 0, 0);
    w.Select(1);
    w.MoveTo(0, 0);
    w.LineTo(200, 400);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    // x 200 -> 100 pixels -> 75 points; y 400 -> 200 pixels -> 150 points down
    EXPECT_TRUE(t.Has("75 692 l")) << t.content;
}

// ---- text -------------------------------------------------------------------------------

TEST(Emf, OpaqueTextPaintsBackgroundThenText)
{
    EmfWriter w(300, 100);
    w.Font(1, -30, 0, 700, u"Arial");
    w.Select(1);
    w.BkColor(0x00FFFF);    // yellow
    w.TextColor(0x0000FF);  // red
    w.TextW(20, 20, u"II", 2, {10, 10, 290, 90});
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    const int back = t.Find("1 1 0 rg");
    const int fill = t.FindLine("f", back);
    const int text = t.Find("1 0 0 rg", fill);
    const int tj = t.Find("Tj", text);
    EXPECT_TRUE(back >= 0 && fill > back && text > fill && tj > text) << t.content;
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(250, 50), 0xFFFF00)) << std::hex << pic.At(250, 50);
    bool red = false;
    for (int x = 20; x < 60 && !red; ++x)
        red = Near(pic.At(x, 40), 0xFF0000, 60);
    EXPECT_TRUE(red);
}

TEST(Emf, ClippedTextInsideClipReopensOuterClip)
{
    EmfWriter w(300, 100);
    w.BkMode(1);
    w.IntersectClip(0, 0, 200, 100);
    w.Font(1, -40, 0, 400, u"Arial");
    w.Select(1);
    w.TextW(10, 10, u"MMMMMMMM", 4, {10, 10, 60, 90});
    w.Brush(2, 0, 0xFF0000);
    w.Select(2);
    w.Rectangle(150, 0, 300, 100);  // half outside the outer clip
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    // outer clip, closed; text clip, closed; outer clip again
    const int q1 = t.Find("W");
    const int close1 = t.Find("Q", q1);
    const int q2 = t.Find("W", close1);
    const int tj = t.Find("Tj", q2);
    const int close2 = t.Find("Q", tj);
    const int q3 = t.Find("W", close2);
    EXPECT_TRUE(q1 >= 0 && close1 > q1 && q2 > close1 && tj > q2 && close2 > tj && q3 > close2) << t.content;
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(180, 50), 0x0000FF));  // inside the outer clip
    EXPECT_TRUE(Near(pic.At(250, 50), 0xFFFFFF));  // outside it
    bool inkPastTextClip = false;
    for (int x = 65; x < 140; ++x)
        for (int y = 10; y < 60; ++y)
            inkPastTextClip = inkPastTextClip || (pic.At(x, y) & 0xFF) < 128;
    EXPECT_FALSE(inkPastTextClip);
}

TEST(Emf, EscapementNinetyWithCentreAlignment)
{
    EmfWriter w(200, 300);
    w.BkMode(1);
    w.Font(1, -24, 900, 400, u"Arial");
    w.Select(1);
    w.TextAlign(6 | 24);  // centre, baseline
    w.TextW(100, 150, u"HHHHHH");
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    const int tm = t.Find(" Tm");
    ASSERT_GE(tm, 0) << t.content;
    EXPECT_EQ(t.lines[static_cast<size_t>(tm)].rfind("0 18 -18 0 ", 0), 0u) << t.lines[static_cast<size_t>(tm)];
    // Ink runs upwards, centred on y 150, left of x 100 (above the baseline).
    auto pic = Render(t);
    int top = 1000, bottom = -1;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 70; x < 101; ++x)
            if ((pic.At(x, y) & 0xFF) < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_NEAR((top + bottom) / 2.0, 150, 6);
    EXPECT_GT(bottom - top, 60);
}

// ---- bitmaps --------------------------------------------------------------------------

TEST(Emf, BitBltMonochromeAndColourImages)
{
    std::vector<std::uint8_t> mono;  // 8 x 2: bottom row black, top row white
    mono.insert(mono.end(), {0x00, 0, 0, 0, 0xFF, 0, 0, 0});
    auto [bmi1, bits1] = EmfWriter::Dib(8, 2, 1, {0x000000, 0xFFFFFF}, mono);
    std::vector<std::uint8_t> rgb = {0, 0, 255, 0, 255, 0, 0, 0};  // 2 x 1: red, green (B G R)
    auto [bmi24, bits24] = EmfWriter::Dib(2, 1, 24, {}, rgb);
    for (bool jpeg : {false, true}) {
        EmfWriter w(200, 200);
        w.BitBlt(0, 0, 8, 2, 0xCC0020, bmi1, bits1);
        w.BitBlt(0, 100, 2, 1, 0xCC0020, bmi24, bits24);
        // stretched by the bounds' writer: destination 8 x 2 drawn as is
        TempDir dir;
        Translated t = Play(w.Finish(), dir, jpeg);
        const std::string file = testsupport::ReadFile(t.pdf);
        EXPECT_NE(file.find("/CCITTFaxDecode"), std::string::npos);
        EXPECT_NE(file.find(jpeg ? "/DCTDecode" : "/FlateDecode"), std::string::npos);
        EXPECT_EQ(t.Count("/Im0 Do") + t.Count("/Im1 Do"), 2) << t.content;
    }
    EmfWriter w(200, 200);
    w.BitBlt(0, 0, 8, 2, 0xCC0020, bmi1, bits1);
    w.Rec(76, {});  // cut short: skipped
    w.BitBlt(0, 100, 2, 1, 0xCC0020, bmi24, bits24);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.failed, 1u);
    // At 288 per inch a metafile pixel is 3 x 3 rendered pixels on whole
    // pixel boundaries (the A4 height is 3368 of them).
    EXPECT_TRUE(testsupport::QpdfCheck(t.pdf).ok);
    auto pic = testsupport::RenderPage(t.pdf, 1, 288);
    EXPECT_GT(pic.At(10, 1) & 0xFF, 0x80u);  // light: image edges are smoothed
    EXPECT_TRUE(Near(pic.At(10, 4), 0x000000));
    EXPECT_TRUE(Near(pic.At(1, 301), 0xFF0000));
    EXPECT_TRUE(Near(pic.At(4, 301), 0x00FF00));
}

TEST(Emf, PatCopyWithoutSourceFillsWithBrush)
{
    EmfWriter w(100, 100);
    w.Brush(1, 0, 0x00FF00);
    w.Select(1);
    w.BitBlt(10, 10, 50, 50, 0xF00021, {}, {});
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    const int re = t.Find(" re");
    ASSERT_GE(re, 0) << t.content;
    EXPECT_EQ(t.lines[static_cast<size_t>(re) + 1], "f");
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(30, 30), 0x00FF00));
    EXPECT_TRUE(Near(pic.At(80, 80), 0xFFFFFF));
}

// ---- states and figures ---------------------------------------------------------------

TEST(Emf, RestoreDCBringsBackTheBrush)
{
    for (auto [saved, expectFill] : {std::pair<int, bool> {1, false}, {0, true}}) {
        EmfWriter w(100, 100);
        w.Pen(1, 0, 1, 0);
        w.Select(1);
        w.Brush(2, saved, 0x0000FF);  // null or solid red
        w.Brush(3, saved ? 0 : 1, 0xFF0000);
        w.Select(2);
        w.SaveDC();
        w.Select(3);
        w.RestoreDC(-1);
        w.Rectangle(10, 10, 90, 90);
        TempDir dir;
        Translated t = Play(w.Finish(), dir);
        const int re = t.Find(" re");
        ASSERT_GE(re, 0);
        EXPECT_EQ(t.lines[static_cast<size_t>(re) + 1], expectFill ? "B" : "S") << t.content;
        EXPECT_EQ(Near(Render(t).At(50, 50), 0xFF0000), expectFill);
    }
}

TEST(Emf, PolyDrawClosesFigureAfterMarkedPoint)
{
    EmfWriter w(100, 100);
    w.Pen(1, 0, 1, 0);
    w.Select(1);
    w.PolyDraw({{10, 10}, {90, 10}, {90, 90}, {50, 50}}, {6, 2, 2 | 1, 2});
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    // move to (10,10), lines to (90,10), (90,90), back to (10,10), then (50,50)
    const int close = t.Find("7.5 834.5 l");
    const int after = t.Find("37.5 804.5 l");
    EXPECT_TRUE(t.Has("67.5 774.5 l"));
    EXPECT_TRUE(close > 0 && after > close) << t.content;
    auto pic = Render(t);
    EXPECT_LT(pic.At(50, 50) & 0xFF, 128u);  // on the closing diagonal
}

TEST(Emf, ChordClosesToArcStart)
{
    EmfWriter w(200, 200);
    w.Pen(1, 0, 1, 0);
    w.Brush(2, 0, 0xFF0000);
    w.Select(1), w.Select(2);
    // From the right end counter-clockwise to the left end: the upper half.
    w.Arc(46, 20, 20, 180, 180, 180, 100, 20, 100);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    const int paint = t.Find("B*");
    ASSERT_GT(paint, 0) << t.content;
    const std::string& last = t.lines[static_cast<size_t>(paint) - 1];
    EXPECT_EQ(last.substr(last.size() - 2), " l");
    const int first = t.Find(" m");
    ASSERT_GE(first, 0);
    // the closing line ends where the arc began
    std::istringstream a(t.lines[static_cast<size_t>(first)]), b(last);
    double ax, ay, bx, by;
    a >> ax >> ay;
    b >> bx >> by;
    EXPECT_NEAR(ax, bx, 0.01);
    EXPECT_NEAR(ay, by, 0.01);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(100, 60), 0x0000FF));   // upper half filled
    EXPECT_TRUE(Near(pic.At(100, 140), 0xFFFFFF));  // lower half empty
}

// ---- malformed records -----------------------------------------------------------------

TEST(Emf, MalformedRecordsAreSkippedAndThePageGoesOn)
{
    EmfWriter w(100, 100, 4);
    w.Brush(1, 0, 0xFF0000);
    w.Select(1);
    w.Rec(3, {0, 0, 10, 10, 1000});              // polygon claiming 1000 points
    w.Rec(8, {0, 0, 10, 10, 2, 3, 2, 2, 0, 0});  // poly-polygon counting more than it holds
    w.Select(999);                               // slot out of range
    auto [bmi, bits] = EmfWriter::Dib(100, 100, 24, {}, {1, 2, 3});  // bits far too short
    w.BitBlt(0, 0, 100, 100, 0xCC0020, bmi, bits);
    w.Rec(84, {0, 0, 1, 1, 1, 0, 0, 5, 5, 1000000, 76, 0, 0, 0, 0, 0, 0});  // text past its record
    w.Pen(2, 5, 0, 0);
    w.Select(2);
    w.Rectangle(10, 10, 90, 90);
    std::vector<std::uint8_t> emf = w.Finish();
    // and a record whose size runs past the end, after the rectangle
    for (std::uint32_t v : {3u, 0xFFFF0000u})
        EmfWriter::Put(emf, v);
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_GE(t.failed, 4u);
    EXPECT_TRUE(Near(Render(t).At(50, 50), 0x0000FF));
}

TEST(Emf, HeaderChecks)
{
    const std::vector<std::uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0};
    EXPECT_THROW(ReadEMFInfo(wmf.data(), wmf.size()), Error);
    const std::vector<std::uint8_t> junk = Bytes(std::string(200, 'x'));
    EXPECT_THROW(ReadEMFInfo(junk.data(), junk.size()), Error);
    std::vector<std::uint8_t> good = EmfWriter(200, 100).Finish();
    const TEMFInfo info = ReadEMFInfo(good.data(), good.size());
    EXPECT_NEAR(info.widthPoints, 150, 0.1);
    EXPECT_NEAR(info.header.DpiX(), 96, 0.01);
    good.resize(60);
    EXPECT_THROW(ReadEMFInfo(good.data(), good.size()), Error);
}

// ---- bitmaps decoded ------------------------------------------------------------------

struct DibCase {
    const char* name;
    int bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> palette;  // or masks for bit fields
    std::vector<std::uint8_t> data;      // 2 x 1 pixels
    std::uint32_t left, right;
};

class EmfDibTest : public ::testing::TestWithParam<DibCase> {};

TEST_P(EmfDibTest, DecodesTwoPixels)
{
    const DibCase& c = GetParam();
    auto [bmi, bits] = EmfWriter::Dib(2, 1, c.bits, c.compression == 3 ? std::vector<std::uint32_t> {} : c.palette,
                                      c.data);
    bmi[16] = static_cast<std::uint8_t>(c.compression);
    if (c.compression == 3) {
        bmi[32] = 0;
        for (std::uint32_t m : c.palette)
            EmfWriter::Put(bmi, m);
    }
    TDIB dib = DecodeDIB(bmi.data(), bmi.size(), bits.data(), bits.size(), 0, false);
    EXPECT_EQ(dib.bitmap.Pixel(0, 0), c.left) << std::hex << dib.bitmap.Pixel(0, 0);
    EXPECT_EQ(dib.bitmap.Pixel(1, 0), c.right) << std::hex << dib.bitmap.Pixel(1, 0);
    // fewer bits than the header asks for
    if (c.compression != 1 && c.compression != 2) {
        bits.resize(2);
        EXPECT_THROW(DecodeDIB(bmi.data(), bmi.size(), bits.data(), bits.size(), 0, false), Error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, EmfDibTest,
    ::testing::Values(
        DibCase {"Bits1", 1, 0, {0xFF0000, 0x00FF00}, {0x40, 0, 0, 0}, 0xFF0000, 0x00FF00},
        DibCase {"Bits4", 4, 0, {0, 0x112233, 0x445566}, {0x12, 0, 0, 0}, 0x112233, 0x445566},
        DibCase {"Bits8", 8, 0, {0, 0x112233, 0x445566}, {2, 1, 0, 0}, 0x445566, 0x112233},
        DibCase {"Bits16", 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}, 0xFF0000, 0x0000FF},
        DibCase {"Bits16Fields565", 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x1F, 0x00}, 0x00FF00, 0x0000FF},
        DibCase {"Bits24", 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0}, 0x030201, 0x060504},
        DibCase {"Bits32", 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}, 0x030201, 0x060504},
        DibCase {"Rle8", 8, 1, {0, 0x112233, 0x445566}, {1, 2, 1, 1, 0, 1}, 0x445566, 0x112233},
        DibCase {"Rle4", 4, 2, {0, 0x112233, 0x445566}, {2, 0x21, 0, 1}, 0x445566, 0x112233}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Emf, DibRefusesContradictions)
{
    auto [bmi, bits] = EmfWriter::Dib(4, 4, 8, {0, 0xFFFFFF}, std::vector<std::uint8_t>(16, 1));
    std::vector<std::uint8_t> bad = bmi;
    bad[14] = 7;  // bit count
    EXPECT_THROW(DecodeDIB(bad.data(), bad.size(), bits.data(), bits.size(), 0, false), Error);
    bad = bmi;
    bad[0] = 200;  // header larger than the structure
    EXPECT_THROW(DecodeDIB(bad.data(), bad.size(), bits.data(), bits.size(), 0, false), Error);
    bad = bmi;
    bad[4] = bad[5] = bad[6] = 0xFF;  // 16 million pixels wide
    bad[8] = bad[9] = 0xFF;
    EXPECT_THROW(DecodeDIB(bad.data(), bad.size(), bits.data(), bits.size(), 0, false), Error);
}

// ---- the page canvas -------------------------------------------------------------------

TEST(Emf, CanvasPlaysMetafilesUnderThePageDrawing)
{
    EmfWriter w(100, 100);
    w.Brush(1, 0, 0xFF0000);  // blue
    w.Pen(2, 5, 0, 0);
    w.Select(1), w.Select(2);
    w.Rectangle(0, 0, 100, 100);
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("c.pdf"));
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    const std::string before = page->Content();
    page->SetRGBFillColor(1, 0, 0);
    page->Rectangle(100, 100, 150, 150);
    page->Fill();
    page->PlayEMF(emf.data(), emf.size(), 50, 50, 200, 100);  // stretched twice as wide
    const std::vector<std::uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0};
    EXPECT_THROW(page->PlayEMF(wmf.data(), wmf.size(), 0, 0, 10, 10), Error);
    doc.AddPage();  // closes the canvas of the first page
    EXPECT_EQ(page->Canvas(), nullptr);
    EXPECT_THROW(page->PlayEMF(emf.data(), emf.size(), 0, 0, 10, 10), Error);
    TPDFPage* empty = doc.CurrentPage();
    const std::string untouched = empty->Content();
    empty->CloseCanvas();
    EXPECT_EQ(empty->Content(), untouched);  // nothing played, nothing added
    doc.FinishDocument();
    ASSERT_TRUE(testsupport::QpdfCheck(dir.file("c.pdf")).ok);
    auto pic = testsupport::RenderPage(dir.file("c.pdf"), 1, 72);
    EXPECT_TRUE(Near(pic.At(60, 60), 0x0000FF));     // the played rectangle
    EXPECT_TRUE(Near(pic.At(240, 140), 0x0000FF));   // stretched to x 250
    EXPECT_TRUE(Near(pic.At(260, 100), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(120, 120), 0xFF0000));   // the page's own drawing on top
    EXPECT_TRUE(Near(pic.At(40, 40), 0xFFFFFF));
}

TEST(Emf, CanvasCountsTheRecordsItSkipped)
{
    EmfWriter w(100, 100);
    w.Rec(3, {0, 0, 10, 10, 1000});  // a polygon claiming 1000 points
    w.Rectangle(10, 10, 50, 50);
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("c.pdf"));
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->PlayEMF(emf.data(), emf.size(), 0, 0, 100, 100);
    page->PlayEMF(emf.data(), emf.size(), 0, 100, 100, 100);
    EXPECT_EQ(page->metafileRecordsSkipped, 0u);
    page->CloseCanvas();
    EXPECT_EQ(page->metafileRecordsSkipped, 2u);
    doc.FinishDocument();
}

// ---- real files -------------------------------------------------------------------------

TEST(Emf, CorpusFilesTranslate)
{
    const std::string corpus = testsupport::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus";
    DIR* d = opendir((corpus + "/emf").c_str());
    if (!d)
        GTEST_SKIP() << "no emf corpus";
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".emf")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    TempDir dir;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::string path = corpus + "/emf/" + n;
        TPDFDocument doc;
        doc.SetFileName(dir.file("x.pdf"));
        doc.SetCompression(ctFlate);
        doc.StartDocument();
        TPDFPage* page = doc.CurrentPage();
        page->PlayEMF(path, 20, 20, 555, 500);
        doc.FinishDocument();
        const auto verdict = testsupport::QpdfCheck(dir.file("x.pdf"));
        EXPECT_TRUE(verdict.ok) << verdict.output;
        const auto pic = testsupport::RenderPage(dir.file("x.pdf"), 1, 20);
        EXPECT_GT(pic.width, 0);
    }
}

// ---- transforms -------------------------------------------------------------------------

namespace {
// Whether the rendered pixel is dark (ink of a black or coloured drawing).
bool Ink(const testsupport::Picture& pic, int x, int y) { return !Near(pic.At(x, y), 0xFFFFFF, 40); }

// A solid blue brush and a null pen, selected.
void BlueNoPen(EmfWriter& w)
{
    w.Brush(14, 0, 0xFF0000);
    w.Pen(15, 5, 0, 0);
    w.Select(14), w.Select(15);
}
}  // namespace

struct WorldCase {
    const char* name;
    int mode;  // 0: SETWORLDTRANSFORM of the record's matrix; else MODIFYWORLDTRANSFORM's mode
    float m[6];
    std::vector<std::pair<int, int>> inside, outside;
};

class EmfWorldTest : public ::testing::TestWithParam<WorldCase> {};

// The rectangle 0,0-20,20 under a translation by 50 and then the case's transform.
TEST_P(EmfWorldTest, TransformPlacesTheRectangle)
{
    const WorldCase& c = GetParam();
    EmfWriter w(200, 200);
    BlueNoPen(w);
    w.SetWorld(1, 0, 0, 1, 50, 0);
    if (c.mode == 0)
        w.SetWorld(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
    else
        w.ModifyWorld(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5], c.mode);
    w.Rectangle(0, 0, 20, 20);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    for (auto [x, y] : c.inside)
        EXPECT_TRUE(Near(pic.At(x, y), 0x0000FF)) << x << "," << y << " " << std::hex << pic.At(x, y) << "\n" << t.content;
    for (auto [x, y] : c.outside)
        EXPECT_TRUE(Near(pic.At(x, y), 0xFFFFFF)) << x << "," << y << "\n" << t.content;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EmfWorldTest,
    ::testing::Values(
        // a quarter turn: x' = -y + 100, y' = x
        WorldCase {"RotatedQuarterTurn", 0, {0, 1, -1, 0, 100, 0}, {{90, 10}, {82, 18}}, {{10, 10}, {60, 10}}},
        // sheared along x by y
        WorldCase {"Sheared", 0, {1, 0, 1, 1, 0, 0}, {{30, 18}}, {{3, 18}}},
        WorldCase {"Identity", 1, {0, 0, 0, 0, 0, 0}, {{10, 10}}, {{60, 10}}},
        // scale first, then the translation already set: 50..90
        WorldCase {"LeftMultiply", 2, {2, 0, 0, 2, 0, 0}, {{85, 35}}, {{95, 10}, {10, 10}}},
        // the translation first, then the scale: 100..140
        WorldCase {"RightMultiply", 3, {2, 0, 0, 2, 0, 0}, {{135, 35}}, {{85, 10}}},
        WorldCase {"Set", 4, {2, 0, 0, 2, 0, 0}, {{35, 35}}, {{55, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Emf, WorldTranslationIsInLogicalUnitsUnderAnisotropicMapping)
{
    EmfWriter w(400, 400);
    w.MapMode(8);
    w.WindowExt(1000, 1000);
    w.ViewportExt(500, 500);
    BlueNoPen(w);
    w.SetWorld(1, 0, 0, 1, 100, 0);  // 100 logical units: 50 pixels
    w.Rectangle(0, 0, 100, 100);
    TempDir dir;
    auto pic = Render(Play(w.Finish(), dir));
    EXPECT_TRUE(Near(pic.At(75, 25), 0x0000FF)) << std::hex << pic.At(75, 25);
    EXPECT_TRUE(Near(pic.At(25, 25), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(125, 25), 0xFFFFFF));
}

TEST(Emf, PenWidthTextAndPicturesFollowTheWorldTransform)
{
    std::vector<std::uint8_t> rgb = {0, 0, 255, 0, 255, 0, 0, 0};  // 2 x 1: red, green
    auto [bmi, bits] = EmfWriter::Dib(2, 1, 24, {}, rgb);
    EmfWriter w(300, 300);
    w.BkMode(1);
    w.SetWorld(4, 0, 0, 4, 0, 0);
    w.Pen(1, 0, 2, 0);  // 2 logical units: 8 pixels
    w.Select(1);
    w.MoveTo(5, 5);
    w.LineTo(60, 5);
    w.SetWorld(0, 1, -1, 0, 200, 100);  // a quarter turn clockwise on the page
    w.Font(2, -20, 0, 400, u"Arial");
    w.Select(2);
    w.TextW(0, 0, u"HHHHHH");
    w.BitBlt(0, 60, 40, 20, 0xCC0020, bmi, bits);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    // the line: 8 pixels wide around y 20
    EXPECT_TRUE(Ink(pic, 100, 17) && Ink(pic, 100, 23));
    EXPECT_FALSE(Ink(pic, 100, 27));
    // the text runs downwards left of x 200, from y 100
    int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    for (int y = 90; y < 240; ++y)
        for (int x = 150; x < 210; ++x)
            if ((pic.At(x, y) & 0xFF) < 100 && ((pic.At(x, y) >> 16) & 0xFF) < 100) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0) << t.content;
    EXPECT_GT(maxY - minY, 2 * (maxX - minX)) << minX << " " << maxX << " " << minY << " " << maxY;
    // the picture turned: red above green, left of x 140
    EXPECT_TRUE(Near(pic.At(130, 110), 0xFF0000, 40)) << std::hex << pic.At(130, 110);
    EXPECT_TRUE(Near(pic.At(130, 130), 0x00FF00, 40)) << std::hex << pic.At(130, 130);
}

// ---- defaults and pens -------------------------------------------------------------------

TEST(Emf, DefaultsAreAWhiteBrushAndABlackPen)
{
    EmfWriter w(100, 100);
    w.Brush(1, 0, 0x0000FF);
    w.Pen(2, 5, 0, 0);
    w.Select(1), w.Select(2);
    w.Rectangle(0, 0, 100, 100);  // red underneath
    w.Delete(1), w.Delete(2);
    EmfWriter fresh(100, 100);
    fresh.Rectangle(10, 10, 90, 90);  // nothing selected
    for (EmfWriter* e : {&fresh}) {
        TempDir dir;
        Translated t = Play(e->Finish(), dir);
        auto pic = Render(t);
        EXPECT_TRUE(Near(pic.At(50, 50), 0xFFFFFF)) << t.content;
        EXPECT_TRUE(Ink(pic, 10, 50)) << t.content;  // the outline
    }
    w.SaveDC();
    w.Select(0x80000000u);  // WHITE_BRUSH
    w.Select(0x80000007u);  // BLACK_PEN
    w.Rectangle(10, 10, 90, 90);
    TempDir dir;
    auto pic = Render(Play(w.Finish(), dir));
    EXPECT_TRUE(Near(pic.At(50, 50), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(5, 50), 0xFF0000));
}

TEST(Emf, PenWidthsFollowTheMappingBelowAPixel)
{
    // Eight logical units a pixel. A pen's own width is a length, however
    // thin; a pen of no width and a cosmetic pen draw one pixel.
    EmfWriter w(200, 100);
    w.MapMode(8);
    w.WindowExt(800, 800);
    w.ViewportExt(100, 100);
    w.Pen(1, 0, 4, 0);                   // half a pixel
    w.Pen(2, 0, 0, 0);                   // one pixel
    w.ExtPen(3, 0, 1, 0);                // PS_COSMETIC: one pixel
    w.Pen(4, 0, 16, 0);                  // two pixels
    const int rows[] = {10, 30, 50, 70};  // pixels down
    for (int i = 0; i < 4; ++i) {
        w.Select(static_cast<std::uint32_t>(i + 1));
        w.MoveTo(0, rows[i] * 8);
        w.LineTo(800, rows[i] * 8);
    }
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_TRUE(t.Has("0.375 w")) << t.content;
    ASSERT_TRUE(testsupport::QpdfCheck(t.pdf).ok);
    // eight rendered rows a pixel down the page
    auto pic = testsupport::RenderPage(t.pdf, 1, 96, 768);
    const double expected[] = {0.5, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        double ink = 0;
        for (int y = rows[i] * 8 - 32; y < rows[i] * 8 + 32; ++y)
            ink += (255 - (pic.At(50, y) & 0xFF)) / 255.0;
        EXPECT_NEAR(ink / 8, expected[i], 0.2) << "pen " << i + 1;
    }
}

TEST(Emf, StockBrushesHaveTheirGreys)
{
    // WHITE, LTGRAY, GRAY, DKGRAY, BLACK side by side, selected for
    // rectangles (top row) and named by region fills (bottom row): GDI
    // paints both with the same greys.
    EmfWriter w(250, 100);
    w.Select(0x80000008u);  // NULL_PEN
    const std::uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const int x = static_cast<int>(i) * 50;
        w.Select(0x80000000u + i);
        w.Rectangle(x, 0, x + 50, 50);
        w.RegionRecord(71, {{x, 50, x + 50, 100}}, static_cast<int>(0x80000000u + i));
    }
    TempDir dir;
    auto pic = Render(Play(w.Finish(), dir));
    for (int i = 0; i < 5; ++i)
        for (int y : {25, 75})
            EXPECT_TRUE(Near(pic.At(i * 50 + 25, y), greys[i], 3)) << i << " " << y << " " << std::hex << pic.At(i * 50 + 25, y);
}

TEST(Emf, WidenedPathIsTheAreaThePenCovers)
{
    // A line widened by a 20-pixel geometric pen, then filled with a red
    // brush: a red band. Stroked and filled, the band gets a blue edge
    // half a pen wide. A cosmetic pen does not widen: the fill of a bare
    // line is nothing.
    struct Case {
        std::uint32_t paint;  // FILLPATH or STROKEANDFILLPATH
        bool geometric;
        std::uint32_t centre, edge;  // 6 and 15 pixels off the line
    };
    for (const Case& c : {Case {62, true, 0xFF0000, 0xFFFFFF}, Case {63, true, 0xFF0000, 0x0000FF},
                          Case {62, false, 0xFFFFFF, 0xFFFFFF}}) {
        EmfWriter w(200, 100);
        w.Brush(1, 0, 0x0000FF);
        w.ExtPen(2, c.geometric ? 0x00010000u | 0x200 : 0u, c.geometric ? 20 : 1, 0xFF0000);
        w.Select(1), w.Select(2);
        w.BeginPath();
        w.MoveTo(20, 50);
        w.LineTo(180, 50);
        w.EndPath();
        w.Rec(66, {});  // WIDENPATH
        w.Rec(c.paint, {0, 0, -1, -1});
        TempDir dir;
        Translated t = Play(w.Finish(), dir);
        auto pic = Render(t);
        EXPECT_TRUE(Near(pic.At(100, 56), c.centre, 40)) << c.paint << " " << std::hex << pic.At(100, 56) << "\n" << t.content;
        EXPECT_TRUE(Near(pic.At(100, 44), c.centre, 40)) << c.paint << " " << std::hex << pic.At(100, 44);
        EXPECT_TRUE(Near(pic.At(100, 65), c.edge, 40)) << c.paint << " " << std::hex << pic.At(100, 65);
        EXPECT_TRUE(Near(pic.At(100, 80), 0xFFFFFF, 8)) << c.paint;
    }
}

TEST(Emf, GeometricDashesScaleWithThePenWidth)
{
    // PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_DASH, 6 pixels wide: dashes of 18, gaps of 6
    EmfWriter w(200, 50);
    w.ExtPen(1, 0x00010000 | 0x200 | 1, 6, 0);
    w.Select(1);
    w.MoveTo(0, 20);
    w.LineTo(200, 20);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_TRUE(t.Has("[13.5 4.5] 0 d")) << t.content;  // in points
    auto pic = Render(t);
    int runs = 0, longest = 0, run = 0;
    for (int x = 0; x < 200; ++x) {
        if (Ink(pic, x, 20)) {
            ++run;
        } else if (run) {
            ++runs;
            longest = std::max(longest, run);
            run = 0;
        }
    }
    EXPECT_GE(runs, 7);
    EXPECT_NEAR(longest, 18, 2);
    EXPECT_TRUE(Ink(pic, 9, 22));  // 6 pixels wide
}

// ---- clipping ----------------------------------------------------------------------------

struct ClipCase {
    const char* name;
    std::function<void(EmfWriter&)> clip;
    std::vector<std::pair<int, int>> inside, outside;
};

class EmfClipTest : public ::testing::TestWithParam<ClipCase> {};

// The clip of the case, then the whole picture filled blue.
TEST_P(EmfClipTest, ClipLimitsTheFill)
{
    const ClipCase& c = GetParam();
    EmfWriter w(100, 100);
    BlueNoPen(w);
    c.clip(w);
    w.Rectangle(0, 0, 100, 100);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    for (auto [x, y] : c.inside)
        EXPECT_TRUE(Near(pic.At(x, y), 0x0000FF)) << x << "," << y << "\n" << t.content;
    for (auto [x, y] : c.outside)
        EXPECT_TRUE(Near(pic.At(x, y), 0xFFFFFF)) << x << "," << y << "\n" << t.content;
}

INSTANTIATE_TEST_SUITE_P(
    Stack, EmfClipTest,
    ::testing::Values(
        ClipCase {"RestoreKeepsTheOuterClip",
                  [](EmfWriter& w) {
                      w.IntersectClip(0, 0, 50, 50);
                      w.SaveDC();
                      w.IntersectClip(0, 0, 20, 20);
                      w.RestoreDC(-1);
                  },
                  {{40, 40}, {10, 10}},
                  {{60, 60}, {40, 70}}},
        ClipCase {"IntersectionsIntersect",
                  [](EmfWriter& w) {
                      w.IntersectClip(0, 0, 60, 60);
                      w.IntersectClip(30, 30, 100, 100);
                  },
                  {{45, 45}},
                  {{20, 20}, {80, 80}}},
        ClipCase {"ExcludeMakesAHole", [](EmfWriter& w) { w.Rec(29, {20, 20, 40, 40}); }, {{10, 10}, {60, 60}},
                  {{30, 30}}},
        ClipCase {"RegionOr",
                  [](EmfWriter& w) {
                      w.ClipRegion(5, {{0, 0, 40, 40}});
                      w.ClipRegion(2, {{60, 60, 100, 100}});
                  },
                  {{20, 20}, {80, 80}},
                  {{20, 80}, {50, 50}}},
        ClipCase {"RegionXor",
                  [](EmfWriter& w) {
                      w.ClipRegion(5, {{0, 0, 60, 60}});
                      w.ClipRegion(3, {{40, 40, 100, 100}});
                  },
                  {{20, 20}, {80, 80}},
                  {{50, 50}, {20, 80}}},
        ClipCase {"RegionDiffAndAnd",
                  [](EmfWriter& w) {
                      w.ClipRegion(5, {{0, 0, 80, 80}});
                      w.ClipRegion(4, {{0, 0, 40, 40}});
                      w.ClipRegion(1, {{20, 20, 100, 100}});
                  },
                  {{60, 60}, {30, 60}},
                  {{30, 30}, {90, 90}, {10, 60}}},
        ClipCase {"CopyWithoutRegionRemovesTheClip",
                  [](EmfWriter& w) {
                      w.IntersectClip(0, 0, 10, 10);
                      w.ClipRegion(5, {});
                  },
                  {{50, 50}},
                  {}},
        ClipCase {"ClippedTextAndScalingKeepTheRegion",
                  [](EmfWriter& w) {
                      w.ClipRegion(5, {{0, 0, 50, 100}});
                      w.BkMode(1);
                      w.TextW(0, 0, u"x", 4, {0, 0, 10, 10});
                      w.MapMode(8);
                      w.Rec(31, {1, 1, 1, 1});
                      w.MapMode(1);
                  },
                  {{25, 50}},
                  {{75, 50}}},
        ClipCase {"NestedClipPath",
                  [](EmfWriter& w) {
                      w.SaveDC();
                      w.BeginPath();
                      w.Poly(3, {{0, 0}, {60, 0}, {60, 60}, {0, 60}});
                      w.EndPath();
                      w.Rec(67, {1});
                      w.SaveDC();
                      w.BeginPath();
                      w.Poly(3, {{30, 30}, {100, 30}, {100, 100}, {30, 100}});
                      w.EndPath();
                      w.Rec(67, {1});
                      w.RestoreDC(-1);
                      w.RestoreDC(-1);
                      w.IntersectClip(20, 20, 100, 100);
                  },
                  {{80, 80}, {25, 25}},
                  {{10, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Emf, ClipInsideAPathBracketWaitsForThePaint)
{
    EmfWriter w(100, 100);
    BlueNoPen(w);
    w.SaveDC();
    w.BeginPath();
    w.MoveTo(10, 10);
    w.Poly(6, {{90, 10}, {90, 90}, {10, 90}});
    w.RestoreDC(-1);  // a restore and a new clip inside the bracket
    w.IntersectClip(0, 0, 50, 100);
    w.Rec(61, {});
    w.EndPath();
    w.FillPath();
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    // no operator but path construction between a path's start and its paint
    bool inPath = false;
    for (const std::string& line : t.lines) {
        const std::string op = line.substr(line.rfind(' ') == std::string::npos ? 0 : line.rfind(' ') + 1);
        if (op == "m" || op == "re")
            inPath = true;
        else if (op == "f" || op == "f*" || op == "S" || op == "B" || op == "B*" || op == "n")
            inPath = false;
        else if (inPath && op != "l" && op != "c" && op != "h" && op != "W" && op != "W*")
            ADD_FAILURE() << "operator " << op << " inside a path\n" << t.content;
    }
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(30, 50), 0x0000FF));
    EXPECT_TRUE(Near(pic.At(70, 50), 0xFFFFFF));
}

// ---- bounds ------------------------------------------------------------------------------

TEST(Emf, HugeTransformsAndCoordinatesStayValid)
{
    EmfWriter w(100, 100);
    BlueNoPen(w);
    w.Rectangle(0, 0, 50, 50);
    w.SetWorld(1e20f, 0, 0, 1e20f, 0, 0);  // refused: the record is skipped
    w.Rectangle(60, 60, 70, 70);
    w.ModifyWorld(1, 0, 0, 1, 0, 0, 1);
    w.Pen(1, 0, 2000000000, 0);
    w.Select(1);
    w.Poly(4, {{-2000000000, 10}, {2000000000, 10}});
    w.SetWorld(100000, 0, 0, 100000, 0, 0);
    w.Rectangle(-2000000000, -2000000000, 2000000000, 2000000000);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_GE(t.failed, 1u);
    const auto verdict = testsupport::QpdfCheck(t.pdf);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    EXPECT_FALSE(std::regex_search(t.content, std::regex("[0-9][eE][-+0-9]"))) << "no exponents";
    const std::regex number("-?[0-9]+");
    for (const std::string& line : t.lines)  // and no number beyond what a reader takes
        for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it)
            EXPECT_LE(it->str().size(), 12u) << line;
}

TEST(Emf, BitmapsOverThePixelBudgetBecomeGreyBoxes)
{
    // A tiny RLE8 bitmap that claims 4000 x 4000 pixels: end of bitmap at once.
    std::vector<std::uint8_t> bmi;
    for (std::uint32_t v : {40u, 4000u, 4000u})
        EmfWriter::Put(bmi, v);
    bmi.push_back(1), bmi.push_back(0), bmi.push_back(8), bmi.push_back(0);
    for (std::uint32_t v : {1u, 4u, 0u, 0u, 1u, 0u})
        EmfWriter::Put(bmi, v);
    EmfWriter::Put(bmi, 0);  // one colour: black
    const std::vector<std::uint8_t> bits = {0, 1, 0, 0};
    EmfWriter w(400, 100);
    for (int i = 0; i < 8; ++i)
        w.StretchDIBits(i * 50, 0, 40, 40, 0xCC0020, bmi, bits, 4000, 4000);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_GE(t.failed, 6u);  // two fit in the budget, the rest do not
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(370, 20), 0xC0C0C0)) << std::hex << pic.At(370, 20);
}

// ---- fills -------------------------------------------------------------------------------

TEST(Emf, GradientFillsAreShadings)
{
    EmfWriter w(200, 200);
    w.Gradient({{0, 0, 0xFF0000}, {100, 50, 0x0000FF}}, {{0, 1}}, 0);
    w.Gradient({{0, 100, 0x00FF00}, {100, 200, 0x000000}}, {{0, 1}}, 1);
    w.Gradient({{120, 0, 0xFF0000}, {200, 0, 0xFF0000}, {160, 80, 0xFF0000}}, {{0, 1, 2}}, 2);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(2, 25), 0xFF0000, 20)) << std::hex << pic.At(2, 25);
    EXPECT_TRUE(Near(pic.At(97, 25), 0x0000FF, 20)) << std::hex << pic.At(97, 25);
    EXPECT_TRUE(Near(pic.At(50, 25), 0x800080, 30)) << std::hex << pic.At(50, 25);
    EXPECT_TRUE(Near(pic.At(50, 102), 0x00FF00, 20));
    EXPECT_TRUE(Near(pic.At(50, 197), 0x000000, 20));
    EXPECT_TRUE(Near(pic.At(150, 75), 0xFFFFFF));  // below the gradient rectangle
    EXPECT_TRUE(Near(pic.At(160, 20), 0xFF0000, 20));  // inside the triangle
    EXPECT_TRUE(Near(pic.At(125, 70), 0xFFFFFF));       // beside it
}

TEST(Emf, HatchedAndPatternBrushesTile)
{
    EmfWriter w(200, 100);
    w.Pen(1, 5, 0, 0);
    w.Select(1);
    w.BkMode(1);
    w.Brush(2, 2, 0x0000FF, 4);  // HS_CROSS in red
    w.Select(2);
    w.Rectangle(0, 0, 80, 80);
    // a 2 x 2 pattern: green and yellow columns
    const std::vector<std::uint8_t> px = {0, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 255, 0};  // B G R A
    auto [bmi, bits] = EmfWriter::Dib(2, 2, 32, {}, px);
    w.PatternBrush(3, bmi, bits);
    w.Select(3);
    w.Rectangle(100, 0, 180, 80);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    int red = 0, white = 0;
    for (int x = 8; x < 40; ++x) {
        red += Near(pic.At(x, 20), 0xFF0000, 90);
        white += Near(pic.At(x, 20), 0xFFFFFF, 40);
    }
    EXPECT_GE(red, 3) << t.content;
    EXPECT_GE(white, 16);
    int green = 0, yellow = 0;
    for (int x = 110; x < 170; ++x) {
        green += Near(pic.At(x, 40), 0x00FF00, 90);
        yellow += Near(pic.At(x, 40), 0xFFFF00, 90);
    }
    EXPECT_GE(green, 10);
    EXPECT_GE(yellow, 10);
}

namespace {
// The header of a drawing made on a device of the given resolution: the
// same screen in millimetres, with dpi/96 times its pixels, and the frame of
// the bounds at that resolution.
std::vector<std::uint8_t> AtResolution(std::vector<std::uint8_t> emf, int dpi)
{
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            emf[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto get = [&](std::size_t at) {
        return std::uint32_t(emf[at]) | std::uint32_t(emf[at + 1]) << 8 | std::uint32_t(emf[at + 2]) << 16 |
               std::uint32_t(emf[at + 3]) << 24;
    };
    put(24, (get(16) + 1) * 2540 / static_cast<std::uint32_t>(dpi));  // frame right, bottom in 0.01 mm
    put(28, (get(20) + 1) * 2540 / static_cast<std::uint32_t>(dpi));
    put(72, static_cast<std::uint32_t>(1920 * dpi / 96));  // device pixels
    put(76, static_cast<std::uint32_t>(1080 * dpi / 96));
    return emf;
}
}  // namespace

TEST(Emf, HatchCellsStayAPointWideOnFineDevices)
{
    // A red vertical hatch over a drawing of 1 x 0.5 inch made at 1,200 dpi.
    // GDI's cell is 8 device pixels, 0.48 pt here: a tint no eye resolves as
    // lines. The cell is kept at 1 pt: 72 lines across the inch, each about
    // 1/8 pt wide (at 720 dpi: one line every 10 pixels).
    EmfWriter w(1200, 600);
    w.Pen(1, 5, 0, 0);
    w.Select(1);
    w.BkMode(1);
    w.Brush(2, 2, 0x0000FF, 1);  // HS_VERTICAL
    w.Select(2);
    w.Rectangle(0, 0, 1200, 600);
    TempDir dir;
    Translated t = Play(AtResolution(w.Finish(), 1200), dir, false, 72, 36);
    ASSERT_TRUE(testsupport::QpdfCheck(t.pdf).ok);
    auto pic = testsupport::RenderPage(t.pdf, 1, 720);
    ASSERT_EQ(pic.width, 720);
    int runs = 0, redPixels = 0;
    bool inRun = false;
    for (int x = 0; x < pic.width; ++x) {
        const bool red = Near(pic.At(x, 180), 0xFF0000, 60);
        redPixels += red;
        runs += red && !inRun;
        inRun = red;
    }
    EXPECT_GE(runs, 68) << t.content;
    EXPECT_LE(runs, 74);
    EXPECT_LE(redPixels, 72 * 3);  // lines, not a fill
}

// ---- pattern brushes in their own colours -----------------------------------------------

namespace {
// The 8 x 8 cell of the pattern tests, asymmetric so that a flip or a shift
// shows: class 0..3 by x < 3 and y < 5 (top-left 0, top-right 1, bottom-left
// 2, bottom-right 3); one-bit cells fold to (x < 3) != (y < 5).
int CellClass(int x, int y, int bits)
{
    const int k = (x < 3 ? 0 : 1) + (y < 5 ? 0 : 2);
    return bits == 1 ? (k == 1 || k == 2) : k;
}

enum class DibForm {
    Table,        // DIB_RGB_COLORS with a colour table of 2 or 4 entries
    PalIndices,   // DIB_PAL_COLORS: the table holds indices into the default palette
    NoTable,      // usage 2: no table at all (a monochrome brush's bits)
    Direct,       // 16 (5-5-5), 24 or 32 bits without a table
    Bitfields,    // 16 bits 5-6-5 through BI_BITFIELDS masks
    TopDown,      // 24 bits, negative height
};

struct PatternCase {
    const char* name;
    int bits;
    DibForm form;
    bool mono;                           // CREATEMONOBRUSH instead of CREATEDIBPATTERNBRUSHPT
    std::vector<std::uint32_t> table;    // 0xRRGGBB, or default-palette indices for PalIndices
    std::vector<std::uint32_t> expect;   // the colour of each class on the page
    bool gdiAgrees = true;               // whether Wine's GDI draws the same
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// The cell as a DIB record's header (BITMAPINFO) and bits.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> PatternDib(const PatternCase& c)
{
    using W = EmfWriter;
    const int bits = c.bits;
    const bool topDown = c.form == DibForm::TopDown;
    std::vector<std::uint8_t> bmi;
    W::Put(bmi, 40), W::Put(bmi, 8), W::Put(bmi, static_cast<std::uint32_t>(topDown ? -8 : 8));
    bmi.push_back(1), bmi.push_back(0), bmi.push_back(static_cast<std::uint8_t>(bits)), bmi.push_back(0);
    W::Put(bmi, c.form == DibForm::Bitfields ? 3 : 0);
    for (int i = 0; i < 3; ++i)
        W::Put(bmi, 0);
    W::Put(bmi, c.form == DibForm::Table ? static_cast<std::uint32_t>(c.table.size()) : 0);  // clrUsed
    W::Put(bmi, 0);
    if (c.form == DibForm::Bitfields)
        W::Put(bmi, 0xF800), W::Put(bmi, 0x07E0), W::Put(bmi, 0x001F);
    if (c.form == DibForm::Table)
        for (std::uint32_t v : c.table)
            W::Put(bmi, v);  // B G R 0 of 0xRRGGBB
    if (c.form == DibForm::PalIndices) {
        for (int i = 0; i < (1 << bits); ++i) {
            const std::uint32_t v = c.table[static_cast<std::size_t>(i) % c.table.size()];
            bmi.push_back(static_cast<std::uint8_t>(v)), bmi.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        while (bmi.size() % 4)
            bmi.push_back(0);
    }
    const std::size_t stride = (std::size_t(8) * std::size_t(bits) + 31) / 32 * 4;
    std::vector<std::uint8_t> out(stride * 8, 0);
    for (int y = 0; y < 8; ++y) {
        std::uint8_t* row = out.data() + stride * std::size_t(topDown ? y : 7 - y);
        for (int x = 0; x < 8; ++x) {
            const int k = CellClass(x, y, bits);
            const std::uint32_t rgb = c.expect[static_cast<std::size_t>(k)];
            const std::uint8_t r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8),
                               b = static_cast<std::uint8_t>(rgb);
            switch (bits) {
            case 1: row[x / 8] |= static_cast<std::uint8_t>(k << (7 - x % 8)); break;
            case 4: row[x / 2] |= static_cast<std::uint8_t>(k << ((x & 1) ? 0 : 4)); break;
            case 8: row[x] = static_cast<std::uint8_t>(k); break;
            case 16: {
                const std::uint32_t v = c.form == DibForm::Bitfields
                                            ? std::uint32_t(r >> 3) << 11 | std::uint32_t(g >> 2) << 5 | (b >> 3)
                                            : std::uint32_t(r >> 3) << 10 | std::uint32_t(g >> 3) << 5 | (b >> 3);
                row[2 * x] = static_cast<std::uint8_t>(v), row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            default: {
                const int n = bits / 8;
                row[n * x] = b, row[n * x + 1] = g, row[n * x + 2] = r;
                break;
            }
            }
        }
    }
    return {bmi, out};
}

// Pixels of the picture inside the box whose whole 3 x 3 neighbourhood is of
// one class of the cell tiled from the brush origin, and how many of them
// are not that class's colour.
std::pair<int, int> PatternMisses(const testsupport::Picture& pic, const PatternCase& c, int x0, int y0, int x1,
                                  int y1, int orgX, int orgY, std::string& first)
{
    auto cls = [&](int x, int y) { return CellClass(((x - orgX) % 8 + 8) % 8, ((y - orgY) % 8 + 8) % 8, c.bits); };
    int checked = 0, misses = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int k = cls(x, y);
            bool inner = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inner = inner && cls(x + dx, y + dy) == k;
            if (!inner)
                continue;
            ++checked;
            const std::uint32_t want = c.expect[static_cast<std::size_t>(k)];
            if (!Near(pic.At(x, y), want, 24)) {
                if (misses++ == 0) {
                    std::ostringstream s;
                    s << x << "," << y << ": " << std::hex << pic.At(x, y) << " for " << want;
                    first = s.str();
                }
            }
        }
    return {checked, misses};
}
}  // namespace

class EmfPatternBrushTest : public ::testing::TestWithParam<PatternCase> {};

// A rectangle filled from the device origin and an ellipse from the brush
// origin (3, 2), each pixel in its class's colour: the cell upright, at one
// metafile pixel a pixel, in the pattern's own colours (a monochrome brush
// in the text and background colours), in our page and in GDI's playback.
TEST_P(EmfPatternBrushTest, TilesTheCellInItsColours)
{
    const PatternCase& c = GetParam();
    EmfWriter w(240, 120);
    w.Pen(1, 5, 0, 0);  // no outline
    w.Select(1);
    w.TextColor(0x0000FF);  // red
    w.BkColor(0x00FF00);    // green
    w.BkMode(1);            // which a pattern brush ignores
    auto [bmi, bits] = PatternDib(c);
    const std::uint32_t usage = c.form == DibForm::PalIndices ? 1 : c.form == DibForm::NoTable ? 2 : 0;
    {
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {2u, usage, 32u, static_cast<std::uint32_t>(bmi.size()),
                                static_cast<std::uint32_t>(32 + bmi.size()), static_cast<std::uint32_t>(bits.size())})
            EmfWriter::Put(b, v);
        b.insert(b.end(), bmi.begin(), bmi.end());
        b.insert(b.end(), bits.begin(), bits.end());
        w.Raw(c.mono ? 93 : 94, b);
    }
    w.Select(2);
    w.Rectangle(16, 16, 112, 104);
    w.Rec(13, {3, 2});  // SETBRUSHORGEX
    w.Ellipse(128, 8, 232, 112);
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_EQ(t.failed, 0u);
    auto check = [&](const testsupport::Picture& pic, const char* who) {
        std::string first;
        auto [n, miss] = PatternMisses(pic, c, 18, 18, 110, 102, 0, 0, first);
        EXPECT_GT(n, 1500) << who;
        EXPECT_EQ(miss, 0) << who << ", rectangle: " << miss << " of " << n << " pixels off, first " << first;
        auto [n2, miss2] = PatternMisses(pic, c, 150, 30, 210, 90, 3, 2, first);
        EXPECT_GT(n2, 700) << who;
        EXPECT_EQ(miss2, 0) << who << ", ellipse: " << miss2 << " of " << n2 << " pixels off, first " << first;
        EXPECT_TRUE(Near(pic.At(132, 12), 0xFFFFFF)) << who << ": outside the ellipse";
    };
    check(Render(t), "ours");
    if (!c.gdiAgrees)
        return;
    auto gdi = GdiPicture(emf, 240);
    if (gdi.width > 0)
        check(gdi, "GDI");
}

constexpr std::uint32_t kNavy = 0x000080, kYellow = 0xFFDC00, kTeal = 0x008080, kPink = 0xFF80C0;

INSTANTIATE_TEST_SUITE_P(
    Depths, EmfPatternBrushTest,
    ::testing::Values(
        PatternCase {"Dib1Table", 1, DibForm::Table, false, {kNavy, kYellow}, {kNavy, kYellow}},
        PatternCase {"Dib1BlackWhite", 1, DibForm::Table, false, {0, 0xFFFFFF}, {0, 0xFFFFFF}},
        PatternCase {"Mono1BlackWhite", 1, DibForm::Table, true, {0, 0xFFFFFF}, {0xFF0000, 0x00FF00}},
        PatternCase {"Mono1WhiteBlack", 1, DibForm::Table, true, {0xFFFFFF, 0}, {0xFFFFFF, 0}},
        PatternCase {"Mono1Colours", 1, DibForm::Table, true, {kNavy, kYellow}, {kNavy, kYellow}},
        // Wine reads these bits as a device bitmap's (top-down, rows of 16
        // bits), not as the DIB the record holds.
        PatternCase {"Mono1NoTable", 1, DibForm::NoTable, true, {}, {0xFF0000, 0x00FF00}, false},
        PatternCase {"Dib4Table", 4, DibForm::Table, false, {kNavy, kYellow, kTeal, kPink},
                     {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib4PalIndices", 4, DibForm::PalIndices, false, {4, 15, 6, 13},
                     {0x000080, 0xFFFF00, 0x008080, 0xFF0000}},
        PatternCase {"Dib8Table", 8, DibForm::Table, false, {kNavy, kYellow, kTeal, kPink},
                     {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib8PalIndices", 8, DibForm::PalIndices, false, {16, 2, 15, 5},
                     {0x0000FF, 0x008000, 0xFFFF00, 0x800080}},
        PatternCase {"Dib16", 16, DibForm::Direct, false, {}, {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib16Bitfields", 16, DibForm::Bitfields, false, {}, {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib24", 24, DibForm::Direct, false, {}, {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib24TopDown", 24, DibForm::TopDown, false, {}, {kNavy, kYellow, kTeal, kPink}},
        PatternCase {"Dib32", 32, DibForm::Direct, false, {}, {kNavy, kYellow, kTeal, kPink}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
// MASKBLT (78) or PLGBLT (79) of a 40 x 40 source onto (x, y), 40 x 40 (for
// PLGBLT the same square by its three corners), with a mask bitmap.
void MaskedBlt(EmfWriter& w, std::uint32_t type, int x, int y, std::uint32_t rop, const std::vector<std::uint8_t>& bmi,
               const std::vector<std::uint8_t>& bits, const std::vector<std::uint8_t>& mbmi,
               const std::vector<std::uint8_t>& mbits)
{
    using W = EmfWriter;
    std::vector<std::uint8_t> m;
    for (int v : {x, y, x + 39, y + 39})
        W::Put(m, static_cast<std::uint32_t>(v));
    if (type == 78) {
        for (int v : {x, y, 40, 40})
            W::Put(m, static_cast<std::uint32_t>(v));
        W::Put(m, rop);
    } else {
        for (int v : {x, y, x + 40, y, x, y + 40})
            W::Put(m, static_cast<std::uint32_t>(v));
    }
    W::Put(m, 0), W::Put(m, 0);  // source origin
    if (type == 79)
        W::Put(m, 40), W::Put(m, 40);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
        W::PutF(m, f);
    const std::uint32_t srcAt = 8 + static_cast<std::uint32_t>(m.size()) + 52;
    const std::uint32_t maskAt = srcAt + static_cast<std::uint32_t>(bmi.size() + bits.size());
    for (std::uint32_t v : {0u, 0u, srcAt, static_cast<std::uint32_t>(bmi.size()),
                            srcAt + static_cast<std::uint32_t>(bmi.size()), static_cast<std::uint32_t>(bits.size()), 0u,
                            0u, 0u, maskAt, static_cast<std::uint32_t>(mbmi.size()),
                            maskAt + static_cast<std::uint32_t>(mbmi.size()), static_cast<std::uint32_t>(mbits.size())})
        W::Put(m, v);
    m.insert(m.end(), bmi.begin(), bmi.end());
    m.insert(m.end(), bits.begin(), bits.end());
    m.insert(m.end(), mbmi.begin(), mbmi.end());
    m.insert(m.end(), mbits.begin(), mbits.end());
    w.Raw(type, m);
}
}  // namespace

TEST(Emf, MasksAreReadByColourNotByIndex)
{
    // GDI turns a mask into a monochrome bitmap by colour: each colour
    // becomes the nearer of black (0: the destination stays) and white (1:
    // the source is copied), whatever its index. A red source, a mask with
    // index 1 on the left half and index 0 on the right, under tables in
    // both orders and of two near greys. MASKBLT 0xAACC0020 copies where the
    // mask is 1; PLGBLT draws where it is 1 (Wine's GDI draws PLGBLT's
    // masked pixels black, so only MASKBLT is compared with it).
    using W = EmfWriter;
    std::vector<std::uint8_t> rows, maskRows;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x)
            rows.push_back(0), rows.push_back(0), rows.push_back(255);
        for (std::uint8_t v : {0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0})
            maskRows.push_back(v);
    }
    auto [bmi, bits] = W::Dib(40, 40, 24, {}, rows);
    struct Table {
        std::uint32_t index0, index1;
        bool leftCopied;
    };
    const Table tables[] = {{0x000000, 0xFFFFFF, true},  {0xFFFFFF, 0x000000, false}, {kNavy, kYellow, true},
                            {kYellow, kNavy, false},     {0x808080, 0x7F7F7F, false}};
    EmfWriter w(400, 100);
    std::vector<PixelCheck> gdiChecks, ourChecks;
    int x = 0;
    for (const Table& t : tables) {
        auto [mbmi, mbits] = W::Dib(40, 40, 1, {t.index0, t.index1}, maskRows);
        MaskedBlt(w, 78, x + 5, 5, 0xAACC0020u, bmi, bits, mbmi, mbits);
        MaskedBlt(w, 79, x + 5, 55, 0, bmi, bits, mbmi, mbits);
        gdiChecks.push_back({x + 15, 25, t.leftCopied ? 0xFF0000u : 0xFFFFFFu, "MASKBLT, left"});
        gdiChecks.push_back({x + 35, 25, t.leftCopied ? 0xFFFFFFu : 0xFF0000u, "MASKBLT, right"});
        ourChecks.push_back({x + 15, 75, t.leftCopied ? 0xFF0000u : 0xFFFFFFu, "PLGBLT, left"});
        ourChecks.push_back({x + 35, 75, t.leftCopied ? 0xFFFFFFu : 0xFF0000u, "PLGBLT, right"});
        x += 50;
    }
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_EQ(t.failed, 0u);
    ExpectPixels(emf, t, 400, gdiChecks);
    auto pic = Render(t);
    for (const PixelCheck& c : ourChecks)
        EXPECT_TRUE(Near(pic.At(c.x, c.y), c.rgb, 24)) << c.what << " at " << c.x << ": " << std::hex << pic.At(c.x, c.y);
}

namespace {
// How alike two pictures of the same size are, as tests/emf_similarity.py
// scores them but over the three colours: both blurred by [1 2 1], a pixel's
// difference is how far each channel lies outside the range of the other
// picture's 3 x 3 neighbourhood (either way, the larger; the largest of the
// channels), summed over the picture and divided by the ink of the darker
// of the two. 1 is the same ink; an edge moved by part of a pixel costs
// nearly nothing, a shape missing or of another colour its whole ink.
double ColourSimilarity(const testsupport::Picture& a, const testsupport::Picture& b)
{
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    auto channel = [&](const testsupport::Picture& p, int k) {
        std::vector<int> v(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v[std::size_t(y) * w + x] = p.rgb[(std::size_t(y) * p.width + x) * 3 + k];
        // [1 2 1] / 4 along both axes, white outside
        auto at = [&](const std::vector<int>& s, int x, int y) {
            return x < 0 || y < 0 || x >= w || y >= h ? 255 : s[std::size_t(y) * w + x];
        };
        std::vector<int> t(v.size()), u(v.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t[std::size_t(y) * w + x] = (at(v, x - 1, y) + 2 * at(v, x, y) + at(v, x + 1, y) + 2) / 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                u[std::size_t(y) * w + x] = (at(t, x, y - 1) + 2 * at(t, x, y) + at(t, x, y + 1) + 2) / 4;
        return u;
    };
    std::vector<int> diff(std::size_t(w) * h, 0), ink(std::size_t(w) * h, 0);
    for (int k = 0; k < 3; ++k) {
        const std::vector<int> ca = channel(a, k), cb = channel(b, k);
        auto range = [&](const std::vector<int>& s, int x, int y) {
            int lo = 255, hi = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    const int v = xx < 0 || yy < 0 || xx >= w || yy >= h ? 255 : s[std::size_t(yy) * w + xx];
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            return std::pair {lo, hi};
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * w + x;
                const int p = ca[i], q = cb[i];
                const auto [alo, ahi] = range(ca, x, y);
                const auto [blo, bhi] = range(cb, x, y);
                const int da = p < blo ? blo - p : p > bhi ? p - bhi : 0;
                const int db = q < alo ? alo - q : q > ahi ? q - ahi : 0;
                diff[i] = std::max({diff[i], da, db});
                ink[i] = std::max(ink[i], 255 - std::min(p, q));
            }
    }
    double d = 0, n = 0;
    for (std::size_t i = 0; i < diff.size(); ++i)
        d += diff[i], n += ink[i];
    return n == 0 ? 1.0 : 1.0 - d / n;
}

// Paints the boxes (in the metafile's pixels, scaled by f) white.
void Whiten(testsupport::Picture& p, const std::vector<std::vector<int>>& boxes, double f)
{
    for (const auto& b : boxes)
        for (int y = std::max(0, int(b[1] * f) - 2); y < std::min(p.height, int(b[3] * f) + 3); ++y)
            for (int x = std::max(0, int(b[0] * f) - 2); x < std::min(p.width, int(b[2] * f) + 3); ++x)
                for (int k = 0; k < 3; ++k)
                    p.rgb[(std::size_t(y) * p.width + x) * 3 + k] = 255;
}
}  // namespace

TEST(Emf, CorpusBitmapsAndPatternBrushesAsGdiDrawsThem)
{
    // Every bitmap depth and blit of one drawing, a DIB pattern brush and a
    // monochrome brush of navy and yellow, beside GDI's own playback at the
    // drawing's own pixels (1,300 across: one metafile pixel a pixel, where
    // GDI's pattern cell of 8 output pixels is 8 metafile pixels). Two
    // records are left out of the comparison, being Wine's faults: it does
    // not draw TRANSPARENTBLT (116) at all, and draws PLGBLT unskewed with
    // its masked pixels black. Its HALFTONE stretching also smooths enlarged
    // pixels that the mode maps to blocks, which costs about 0.05 here.
    const std::string corpus = testsupport::CorpusDir();
    const std::string path = corpus.empty() ? "" : corpus + "/emf/uemf_bitmaps_all_depths_blts.emf";
    if (path.empty() || !testsupport::FileExists(path))
        GTEST_SKIP() << "no corpus";
    const std::string bytes = testsupport::ReadFile(path);
    const std::vector<std::uint8_t> emf(bytes.begin(), bytes.end());
    auto gdi = GdiPicture(emf, 1300);
    if (gdi.width == 0)
        GTEST_SKIP() << "no Wine or no gdiref";
    TempDir dir;
    // A page of the frame's size (0.01 mm)
    const double fw = (std::int32_t(emf[32] | emf[33] << 8 | emf[34] << 16 | emf[35] << 24)) * 72 / 2540.0;
    const double fh = (std::int32_t(emf[36] | emf[37] << 8 | emf[38] << 16 | emf[39] << 24)) * 72 / 2540.0;
    Translated t = Play(emf, dir, false, fw, fh);
    EXPECT_EQ(t.failed, 0u);
    ASSERT_TRUE(testsupport::QpdfCheck(t.pdf).ok);
    auto ours = testsupport::RenderPageToSize(t.pdf, 1, gdi.width, gdi.height);
    ASSERT_EQ(ours.width, gdi.width);
    const double whole = ColourSimilarity(ours, gdi);
    Whiten(ours, {{20, 400, 212, 544}, {860, 220, 1080, 400}}, gdi.width / 1300.0);
    Whiten(gdi, {{20, 400, 212, 544}, {860, 220, 1080, 400}}, gdi.width / 1300.0);
    const double fair = ColourSimilarity(ours, gdi);
    std::cout << "similarity to GDI: " << whole << " whole, " << fair << " without Wine's faults\n";
    // Before monochrome brushes kept their own colours and masks were read
    // by colour: 0.889 and 0.784; now 0.940 and 0.825.
    EXPECT_GT(fair, 0.92);
    EXPECT_GT(whole, 0.80);
}

TEST(Emf, RegionRecordsPaintWithTheirBrushes)
{
    EmfWriter w(200, 100);
    w.Brush(1, 0, 0x0000FF);  // red
    w.Brush(2, 0, 0x00FF00);  // green
    w.Brush(3, 0, 0x000000);
    w.Select(2);
    w.RegionRecord(71, {{0, 0, 40, 40}}, 1);            // FILLRGN red, not the selected green
    w.RegionRecord(72, {{50, 0, 90, 40}}, 3, 4, 4);     // FRAMERGN black, 4 wide
    w.RegionRecord(74, {{100, 0, 140, 40}});            // PAINTRGN with the selected green
    w.Select(3);
    w.Rectangle(150, 0, 200, 40);
    w.RegionRecord(73, {{160, 10, 190, 30}});           // INVERTRGN over black
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(20, 20), 0xFF0000)) << t.content;
    EXPECT_TRUE(Near(pic.At(52, 20), 0x000000));
    EXPECT_TRUE(Near(pic.At(70, 20), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(120, 20), 0x00FF00));
    EXPECT_TRUE(Near(pic.At(175, 20), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(155, 20), 0x000000));
}

TEST(Emf, RegionRecordsAreInLogicalUnits)
{
    // A window twice the viewport halves every logical unit; clip regions
    // stay in device units, the painted regions follow the mapping.
    EmfWriter w(200, 100);
    w.MapMode(8);
    w.WindowExt(400, 200);
    w.ViewportExt(200, 100);
    w.Brush(1, 0, 0x0000FF);  // red
    w.Brush(2, 0, 0x00FF00);  // green
    w.Brush(3, 0, 0x000000);
    w.RegionRecord(71, {{0, 0, 80, 80}}, 1);            // FILLRGN: 0..40 on the page
    w.Select(2);
    w.RegionRecord(74, {{200, 0, 280, 80}});            // PAINTRGN: 100..140
    w.RegionRecord(72, {{100, 100, 180, 180}}, 3, 8, 8);  // FRAMERGN 8 logical = 4 wide, at 50..90
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(20, 20), 0xFF0000)) << t.content;
    EXPECT_TRUE(Near(pic.At(60, 20), 0xFFFFFF));  // not at the region's own numbers
    EXPECT_TRUE(Near(pic.At(120, 20), 0x00FF00));
    EXPECT_TRUE(Near(pic.At(160, 20), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(52, 70), 0x000000));
    EXPECT_TRUE(Near(pic.At(58, 70), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(95, 70), 0xFFFFFF));
}

// ---- bitmaps over what lies underneath ----------------------------------------------------

TEST(Emf, BlitSourceRectangleCountsFromTheTop)
{
    // A bottom-up bitmap taller than the blit: the blit takes its source
    // rows from the top of the surface (red), not from the bottom (blue).
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 30; ++y)  // bottom-up: 10 blue rows, then 20 red
        for (int x = 0; x < 20; ++x) {
            const bool blue = y < 10;
            rows.push_back(blue ? 255 : 0), rows.push_back(0), rows.push_back(blue ? 0 : 255);
        }
    auto [bmi, bits] = EmfWriter::Dib(20, 30, 24, {}, rows);
    EmfWriter w(100, 100);
    w.BitBlt(10, 10, 20, 20, 0xCC0020, bmi, bits);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(20, 12), 0xFF0000, 40));
    EXPECT_TRUE(Near(pic.At(20, 27), 0xFF0000, 40));
}

TEST(Emf, OredMaskThenAndedPictureIsATransparentPicture)
{
    // 2 x 1 bitmaps: the mask white on the left, black on the right; the
    // picture red on the left, white on the right. Over blue (left half of
    // the page) and over nothing (right half): red where the mask is white,
    // what lies underneath elsewhere.
    auto [bmiM, bitsM] = EmfWriter::Dib(2, 1, 24, {}, {255, 255, 255, 0, 0, 0, 0, 0});
    auto [bmiP, bitsP] = EmfWriter::Dib(2, 1, 24, {}, {0, 0, 255, 255, 255, 255, 0, 0});
    EmfWriter w(200, 100);
    BlueNoPen(w);
    w.Rectangle(0, 0, 100, 100);
    for (int x : {0, 100}) {
        w.StretchDIBits(x, 20, 80, 40, 0xEE0086, bmiM, bitsM, 2, 1);  // SRCPAINT
        w.StretchDIBits(x, 20, 80, 40, 0x8800C6, bmiP, bitsP, 2, 1);  // SRCAND
    }
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(20, 40), 0xFF0000, 40)) << t.content;
    EXPECT_TRUE(Near(pic.At(60, 40), 0x0000FF, 40));
    EXPECT_TRUE(Near(pic.At(120, 40), 0xFF0000, 40));
    EXPECT_TRUE(Near(pic.At(160, 40), 0xFFFFFF, 40));
}

TEST(Emf, BitmapColoursRasterOperationsAndAlpha)
{
    EmfWriter w(300, 100);
    BlueNoPen(w);
    w.Rectangle(0, 50, 300, 100);  // blue underneath the lower half
    // 1-bit, navy and yellow
    auto [bmi1, bits1] = EmfWriter::Dib(2, 1, 1, {0x000080, 0xFFFF00}, {0x40, 0, 0, 0});
    w.StretchDIBits(0, 0, 40, 40, 0xCC0020, bmi1, bits1, 2, 1);
    // SRCAND of white and black over the blue: blue stays under white
    auto [bmiW, bitsW] = EmfWriter::Dib(2, 1, 24, {}, {255, 255, 255, 0, 0, 0, 0, 0});
    w.StretchDIBits(60, 50, 40, 40, 0x8800C6, bmiW, bitsW, 2, 1);
    // SRCINVERT of white over the blue: yellow
    w.StretchDIBits(120, 50, 40, 40, 0x660046, bmiW, bitsW, 2, 1);
    // half-transparent red over the blue
    auto [bmiR, bitsR] = EmfWriter::Dib(1, 1, 24, {}, {0, 0, 255, 0});
    w.AlphaBlend(200, 50, 40, 40, 128, false, bmiR, bitsR, 1, 1);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(10, 20), 0x000080, 20)) << std::hex << pic.At(10, 20);
    EXPECT_TRUE(Near(pic.At(30, 20), 0xFFFF00, 20)) << std::hex << pic.At(30, 20);
    EXPECT_TRUE(Near(pic.At(70, 70), 0x0000FF, 20)) << std::hex << pic.At(70, 70);
    EXPECT_TRUE(Near(pic.At(90, 70), 0x000000, 20)) << std::hex << pic.At(90, 70);
    EXPECT_TRUE(Near(pic.At(130, 70), 0xFFFF00, 20)) << std::hex << pic.At(130, 70);
    EXPECT_TRUE(Near(pic.At(150, 70), 0x0000FF, 20)) << std::hex << pic.At(150, 70);
    EXPECT_TRUE(Near(pic.At(220, 70), 0x800080, 30)) << std::hex << pic.At(220, 70);
}

TEST(Emf, RasterOperationsAgainstTheWhitePage)
{
    // Each operation once over the empty page, where GDI combines with
    // white, and once over blue; a red source, a red brush. The expected
    // colours are GDI's bit rules (W|S = W, W^S = not S, ...), and Wine's
    // GDI draws the same.
    auto [bmi, bits] = EmfWriter::Dib(1, 1, 24, {}, {0, 0, 255, 0});  // red
    EmfWriter w(400, 100);
    BlueNoPen(w);
    w.Rectangle(0, 50, 400, 100);  // blue underneath the lower half
    w.Brush(3, 0, 0x0000FF);       // red brush
    w.Select(3);
    struct Op {
        std::uint32_t rop;
        bool source;
        std::uint32_t overWhite, overBlue;
    };
    const Op ops[] = {
        {0xEE0086, true, 0xFFFFFF, 0xFF00FF},  // SRCPAINT: a lone one leaves the page white
        {0x660046, true, 0x00FFFF, 0xFF00FF},  // SRCINVERT
        {0x8800C6, true, 0xFF0000, 0x000000},  // SRCAND
        {0x1100A6, true, 0x000000, 0x00FF00},  // NOTSRCERASE: not (S or D)
        {0xBB0226, true, 0xFFFFFF, 0x00FFFF},  // MERGEPAINT: not S or D
        {0x550009, false, 0x000000, 0xFFFF00},  // DSTINVERT
        {0x5A0049, false, 0x00FFFF, 0xFF00FF},  // PATINVERT with the red brush
    };
    std::vector<PixelCheck> checks;
    int x = 0;
    for (const Op& op : ops) {
        for (int y : {0, 50}) {
            if (op.source)
                w.StretchDIBits(x + 5, y + 5, 40, 40, op.rop, bmi, bits, 1, 1);
            else
                w.BitBlt(x + 5, y + 5, 40, 40, op.rop, {}, {});
        }
        checks.push_back({x + 25, 25, op.overWhite, "over white"});
        checks.push_back({x + 25, 75, op.overBlue, "over blue"});
        x += 50;
    }
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    ExpectPixels(emf, Play(emf, dir), 400, checks);
}

TEST(Emf, MaskBltTakesBothHalvesOfItsOperation)
{
    // A 40 x 40 source, red on the left and green on the right, and a mask
    // with 1 bits on the left, 0 bits on the right. 0xCCAA0029: the
    // foreground (1 bits) leaves the destination, the background (0 bits)
    // copies the source; 0xAACC0020 the other way round. Over the white
    // page and over blue.
    using W = EmfWriter;
    std::vector<std::uint8_t> rows, maskRows;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool left = x < 20;
            rows.push_back(0), rows.push_back(left ? 0 : 255), rows.push_back(left ? 255 : 0);  // B G R
        }
        for (std::uint8_t v : {0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0})
            maskRows.push_back(v);
    }
    auto [bmi, bits] = W::Dib(40, 40, 24, {}, rows);
    auto [mbmi, mbits] = W::Dib(40, 40, 1, {0x000000, 0xFFFFFF}, maskRows);
    auto maskBlt = [&](EmfWriter& w, int x, int y, std::uint32_t rop) {
        std::vector<std::uint8_t> m;
        for (int v : {x, y, x + 39, y + 39, x, y, 40, 40})
            W::Put(m, static_cast<std::uint32_t>(v));
        W::Put(m, rop);
        W::Put(m, 0), W::Put(m, 0);
        for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
            W::PutF(m, f);
        const std::uint32_t srcAt = 8 + 120, maskAt = srcAt + static_cast<std::uint32_t>(bmi.size() + bits.size());
        for (std::uint32_t v : {0u, 0u, srcAt, static_cast<std::uint32_t>(bmi.size()),
                                srcAt + static_cast<std::uint32_t>(bmi.size()), static_cast<std::uint32_t>(bits.size()), 0u,
                                0u, 0u, maskAt, static_cast<std::uint32_t>(mbmi.size()),
                                maskAt + static_cast<std::uint32_t>(mbmi.size()), static_cast<std::uint32_t>(mbits.size())})
            W::Put(m, v);
        m.insert(m.end(), bmi.begin(), bmi.end());
        m.insert(m.end(), bits.begin(), bits.end());
        m.insert(m.end(), mbmi.begin(), mbmi.end());
        m.insert(m.end(), mbits.begin(), mbits.end());
        w.Raw(78, m);
    };
    EmfWriter w(200, 100);
    BlueNoPen(w);
    w.Rectangle(0, 50, 200, 100);
    for (int y : {5, 55}) {
        maskBlt(w, 5, y, 0xCCAA0029u);
        maskBlt(w, 105, y, 0xAACC0020u);
    }
    const std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_EQ(t.failed, 0u);
    ExpectPixels(emf, t, 200,
                 {{15, 25, 0xFFFFFF, "0xCCAA0029, mask 1 over white"},
                  {35, 25, 0x00FF00, "0xCCAA0029, mask 0 over white"},
                  {15, 75, 0x0000FF, "0xCCAA0029, mask 1 over blue"},
                  {35, 75, 0x00FF00, "0xCCAA0029, mask 0 over blue"},
                  {115, 25, 0xFF0000, "0xAACC0020, mask 1 over white"},
                  {135, 25, 0xFFFFFF, "0xAACC0020, mask 0 over white"},
                  {115, 75, 0xFF0000, "0xAACC0020, mask 1 over blue"},
                  {135, 75, 0x0000FF, "0xAACC0020, mask 0 over blue"}});
}

TEST(Emf, BinaryRasterOperationsOverWhiteAndOverBlue)
{
    // A red rectangle (null pen) under each SETROP2 mode, over the empty
    // page and over blue; GDI's bit rules over P (red) and D.
    struct Mode {
        int code;
        std::uint32_t overWhite, overBlue;
    };
    const Mode modes[] = {
        {13, 0xFF0000, 0xFF0000},  // R2_COPYPEN
        {7, 0x00FFFF, 0xFF00FF},   // R2_XORPEN
        {11, 0xFFFFFF, 0x0000FF},  // R2_NOP
        {1, 0x000000, 0x000000},   // R2_BLACK
        {16, 0xFFFFFF, 0xFFFFFF},  // R2_WHITE
        {9, 0xFF0000, 0x000000},   // R2_MASKPEN
        {15, 0xFFFFFF, 0xFF00FF},  // R2_MERGEPEN
        {6, 0x000000, 0xFFFF00},   // R2_NOT
    };
    EmfWriter w(400, 100);
    BlueNoPen(w);
    w.Rectangle(0, 50, 400, 100);
    w.Brush(3, 0, 0x0000FF);  // red
    w.Select(3);
    std::vector<PixelCheck> checks;
    int x = 0;
    for (const Mode& m : modes) {
        w.Rec(20, {m.code});
        w.Rectangle(x + 5, 5, x + 45, 45);
        w.Rectangle(x + 5, 55, x + 45, 95);
        w.Rec(20, {13});
        checks.push_back({x + 25, 25, m.overWhite, "over white"});
        checks.push_back({x + 25, 75, m.overBlue, "over blue"});
        x += 50;
    }
    std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_EQ(t.failed, 0u);
    ExpectPixels(emf, t, 400, checks);

    // A mode without a rule of its own (R2_MASKNOTPEN) is drawn as a copy
    // and its record counted as skipped.
    EmfWriter u(100, 100);
    u.Rec(20, {3});
    u.Rectangle(10, 10, 50, 50);
    TempDir dir2;
    EXPECT_EQ(Play(u.Finish(), dir2).failed, 1u);
}

TEST(Emf, XorDrawXorClipsTheDrawingToTheShape)
{
    // The records with which LibreOffice clips a gradient to a round shape:
    // the gradient (its steps as rings that do not overlap: a yellow square
    // less the middle, and a red middle) XORed, the circle filled black,
    // the gradient XORed again. GDI shows the gradient inside the circle
    // and what was there before outside it: white on the left, blue on the
    // right.
    EmfWriter w(300, 120);
    BlueNoPen(w);
    w.Rectangle(150, 0, 300, 120);
    w.Brush(3, 0, 0x00FFFF);  // yellow
    w.Brush(4, 0, 0x0000FF);  // red
    auto gradient = [&](int x) {
        w.Select(3);
        std::vector<std::uint8_t> b;
        for (int v : {x, 0, x + 120, 120, 2, 8, 4, 4, x + 10, 10, x + 110, 10, x + 110, 110, x + 10, 110, x + 40, 40,
                      x + 80, 40, x + 80, 80, x + 40, 80})
            EmfWriter::Put(b, static_cast<std::uint32_t>(v));
        w.Raw(8, b);  // POLYPOLYGON, alternate fill: the ring
        w.Select(4);
        w.Rectangle(x + 40, 40, x + 80, 80);
    };
    for (int x : {0, 150}) {
        w.SaveDC();
        w.Rec(20, {7});
        gradient(x);
        w.Rec(20, {1});
        w.Select(0x80000004u);  // BLACK_BRUSH
        w.Ellipse(x + 10, 10, x + 110, 110);
        w.Rec(20, {7});
        gradient(x);
        w.RestoreDC(-1);
    }
    std::vector<std::uint8_t> emf = w.Finish();
    TempDir dir;
    Translated t = Play(emf, dir);
    EXPECT_EQ(t.failed, 0u);
    ExpectPixels(emf, t, 300,
                 {{14, 14, 0xFFFFFF, "corner outside the circle, over white"},
                  {105, 105, 0xFFFFFF, "other corner, over white"},
                  {20, 60, 0xFFFF00, "inside the circle"},
                  {60, 60, 0xFF0000, "the inner square"},
                  {164, 14, 0x0000FF, "corner outside the circle, over blue"},
                  {170, 60, 0xFFFF00, "inside the circle over blue"},
                  {210, 60, 0xFF0000, "the inner square over blue"}});
}

TEST(Emf, SymbolPrivateUseCharactersAreTheirSigns)
{
    // Word writes its bullet as U+F0B7 in the Symbol face (charset 2): the
    // code the face's (3,0) cmap gives it. Where the face on this machine is
    // not a symbol face, the face standing in draws the sign itself (U+2022)
    // instead of an empty box: a solid round dot, read back as a bullet.
    EmfWriter w(300, 150);
    w.Font(1, -100, 0, 400, u"Symbol", 2);
    w.Select(1);
    w.BkMode(1);
    w.TextW(20, 10, u"\uF0B7");
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.failed, 0u);
    ASSERT_TRUE(testsupport::HaveTool("pdftotext"));
    const auto text = testsupport::Run({"pdftotext", t.pdf, "-"});
    EXPECT_NE(text.output.find("\xE2\x80\xA2"), std::string::npos) << text.output;  // U+2022
    auto pic = Render(t);
    int l = pic.width, r = -1, top = pic.height, b = -1;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 300; ++x)
            if (Near(pic.At(x, y), 0x000000, 100))
                l = std::min(l, x), r = std::max(r, x), top = std::min(top, y), b = std::max(b, y);
    ASSERT_GE(r, 0) << t.content;
    // A dot about a third of the em across, solid in its middle (a box of
    // .notdef is hollow).
    EXPECT_LE(r - l, 50);
    EXPECT_NEAR(r - l, b - top, 4);
    EXPECT_TRUE(Near(pic.At((l + r) / 2, (top + b) / 2), 0x000000, 60));
}

TEST(Emf, RightToLeftRunsArePlacedAsGdiPlacesThem)
{
    // "שלום." with ETO_RTLREADING and an advance of 30 pixels a character:
    // GDI draws it from the reference point in visual order, the full stop
    // at the left end, each character in its own 30-pixel cell. The same
    // text without the flag keeps its logical order (the stop at the right).
    EmfWriter w(300, 160);
    w.Font(1, -40, 0, 400, u"DejaVu Sans");
    w.Select(1);
    w.BkMode(1);
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD.";
    w.TextW(20, 20, hebrew, 0x80, {0, 0, -1, -1}, {30, 30, 30, 30, 30});
    w.TextW(20, 100, hebrew, 0, {0, 0, -1, -1}, {30, 30, 30, 30, 30});
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.failed, 0u);
    auto pic = Render(t);
    // Ink rows of one 30-pixel cell of a line: {first, last}, or {-1, -1}.
    auto inkRows = [&](int cell, int top) {
        int first = -1, last = -1;
        for (int y = top; y < top + 60; ++y)
            for (int x = 20 + 30 * cell + 2; x < 20 + 30 * cell + 28; ++x)
                if (Near(pic.At(x, y), 0x000000, 100)) {
                    first = first < 0 ? y : first;
                    last = y;
                }
        return std::pair<int, int> {first, last};
    };
    auto isStop = [&](int cell, int top) {
        const auto [a, b] = inkRows(cell, top);
        return a >= 0 && b - a <= 8;
    };
    auto isLetter = [&](int cell, int top) {
        const auto [a, b] = inkRows(cell, top);
        return a >= 0 && b - a >= 15;
    };
    EXPECT_TRUE(isStop(0, 20)) << t.content;
    for (int cell = 1; cell < 5; ++cell)
        EXPECT_TRUE(isLetter(cell, 20)) << cell;
    EXPECT_TRUE(isLetter(0, 100));
    EXPECT_TRUE(isStop(4, 100));
}

TEST(Emf, ArabicIsShapedAndJoinsAtItsAdvances)
{
    // "سلام" as a record holds it: the letters in logical order, the
    // advances of their joined forms (what GDI measured when it recorded
    // them: seen initial, lam medial, alef final, meem isolated, measured
    // here in the same face). Drawn in those forms from the right, the
    // first three join into one stroke along the baseline and no letter
    // reaches past the advances; isolated forms would stand apart and run
    // over them.
    const std::u16string logical = u"\u0633\u0644\u0627\u0645";
    const std::u16string forms = u"\uFEB3\uFEE0\uFE8E\uFEE1";
    std::vector<int> dx;
    TempDir dir;
    {
        TPDFDocument doc;
        doc.SetFileName(dir.file("measure.pdf"));
        doc.StartDocument();
        TPDFPage* page = doc.CurrentPage();
        page->SelectFont("DejaVu Sans", 0, 60 * 0.75, 0);  // an em of 60 pixels, in points
        for (char16_t c : forms)
            dx.push_back(static_cast<int>(std::lround(page->WideTextWidth(std::u16string(1, c)) / 0.75)));
    }
    int total = 0;
    for (int v : dx)
        total += v;
    ASSERT_GT(total, 60);
    EmfWriter w(300, 120);
    w.Font(1, -60, 0, 400, u"DejaVu Sans");
    w.Select(1);
    w.BkMode(1);
    w.TextW(20, 20, logical, 0x80, {0, 0, -1, -1}, dx);
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.failed, 0u);
    auto pic = Render(t);
    std::vector<int> inkColumns;
    for (int x = 0; x < 300; ++x) {
        bool ink = false;
        for (int y = 0; y < 120 && !ink; ++y)
            ink = Near(pic.At(x, y), 0x000000, 100);
        if (ink)
            inkColumns.push_back(x);
    }
    ASSERT_FALSE(inkColumns.empty()) << t.content;
    EXPECT_GE(inkColumns.front(), 20 - 2);
    EXPECT_LE(inkColumns.back(), 20 + total + 2) << t.content;
    // Visual order from the left: meem, then alef, lam and seen joined.
    const int joinedFrom = 20 + dx[3] + dx[2] / 2, joinedTo = 20 + total - dx[0] / 2;
    for (int x = joinedFrom; x < joinedTo; ++x)
        EXPECT_TRUE(std::find(inkColumns.begin(), inkColumns.end(), x) != inkColumns.end()) << "gap at " << x;
}

// ---- EMF+ -------------------------------------------------------------------------------

namespace {
using PR = EmfWriter::PlusRecord;
std::uint32_t F(float f) { return EmfWriter::F(f); }
// FillRects of one rectangle with a colour.
PR FillRect(std::uint32_t argb, float x, float y, float w, float h)
{
    return EmfWriter::Plus(0x400A, 0x8000, {argb, 1, F(x), F(y), F(w), F(h)});
}
std::vector<std::uint8_t> Utf16(const std::u16string& s)
{
    std::vector<std::uint8_t> b;
    for (char16_t c : s)
        b.push_back(static_cast<std::uint8_t>(c & 0xFF)), b.push_back(static_cast<std::uint8_t>(c >> 8));
    return b;
}
}  // namespace

TEST(EmfPlus, TranslucencyAndTheGdiStandIn)
{
    EmfWriter w(200, 100);
    // (a rectangle of no height fills nothing)
    w.PlusComment({EmfWriter::PlusHeader(true), FillRect(0xFFFF0000, 0, 0, 200, 100),
                   FillRect(0x99000000, 20, 20, 40, 40), FillRect(0xFF0000FF, 0, 95, 200, 0)});
    // the GDI stand-in of the same drawing: black, opaque; skipped
    w.Brush(1, 0, 0x000000);
    w.Select(1);
    w.Rectangle(20, 20, 60, 60);
    w.Rectangle(120, 20, 160, 60);
    // an EMF+ record that cannot be drawn (no brush 9): its stand-in is drawn
    w.PlusComment({EmfWriter::Plus(0x400A, 0, {9, 1, F(150), F(70), F(40), F(20)})});
    w.Brush(3, 0, 0x00FFFF);
    w.Select(3);
    w.Rectangle(150, 70, 190, 90);
    // GDI drawing handed back by GetDC is drawn
    w.PlusComment({EmfWriter::Plus(0x4004, 0, {})});
    w.Brush(2, 0, 0x00FF00);
    w.Select(2);
    w.Rectangle(100, 60, 140, 100);
    w.PlusComment({EmfWriter::Plus(0x4002, 0, {})});
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(40, 40), 0x660000, 12)) << std::hex << pic.At(40, 40) << "\n" << t.content;
    EXPECT_TRUE(Near(pic.At(140, 40), 0xFF0000)) << std::hex << pic.At(140, 40);
    EXPECT_TRUE(Near(pic.At(60, 95), 0xFF0000)) << std::hex << pic.At(60, 95);
    EXPECT_TRUE(Near(pic.At(120, 80), 0x00FF00)) << std::hex << pic.At(120, 80);
    EXPECT_TRUE(Near(pic.At(170, 80), 0xFFFF00)) << std::hex << pic.At(170, 80);
    EXPECT_EQ(t.failed, 1u);
}

TEST(EmfPlus, ObjectsShapesTransformsAndClips)
{
    EmfWriter w(300, 200);
    std::vector<std::uint8_t> pathTail;
    for (float v : {150.f, 10.f, 190.f, 10.f, 190.f, 50.f, 150.f, 50.f})
        EmfWriter::Put(pathTail, F(v));
    pathTail.insert(pathTail.end(), {0, 1, 1, 0x81});
    std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 255};  // red, green
    w.PlusComment({
        EmfWriter::PlusHeader(false),
        // pen 0: 6 pixels, blue
        EmfWriter::Plus(0x4008, 0x0200, {0xDBC01002u, 0, 0, 2, F(6), 0xDBC01002u, 0, 0xFF0000FF}),
        EmfWriter::Plus(0x400D, 0x0000, {2, F(10), F(100), F(100), F(100)}),
        // path 1, filled green
        EmfWriter::Plus(0x4008, 0x0301, {0xDBC01002u, 4, 0}, pathTail),
        EmfWriter::Plus(0x4014, 0x8001, {0xFF00FF00}),
        // brush 2: a linear gradient red to blue over x 200..280
        EmfWriter::Plus(0x4008, 0x0102,
                        {0xDBC01002u, 4, 0, 0, F(200), F(0), F(80), F(40), 0xFFFF0000, 0xFF0000FF, 0, 0}),
        EmfWriter::Plus(0x400A, 0x0000, {2, 1, F(200), F(10), F(80), F(40)}),
        // rotated a quarter turn about (50, 150): a 40 x 10 bar becomes 10 x 40
        EmfWriter::Plus(0x4025, 0, {7}),
        EmfWriter::Plus(0x402D, 0, {F(50), F(150)}),
        EmfWriter::Plus(0x402F, 0, {F(90)}),
        FillRect(0xFF000000, 0, 0, 40, 10),
        EmfWriter::Plus(0x4026, 0, {7}),
        // clipped to x < 130, a fill of the right half shows only left of it
        EmfWriter::Plus(0x4032, 0x0000, {F(100), F(120), F(30), F(80)}),
        FillRect(0xFFFF00FF, 100, 120, 100, 80),
        EmfWriter::Plus(0x4031, 0, {}),
        // image 3: 2 x 1 ARGB, drawn 40 x 20
        EmfWriter::Plus(0x4008, 0x0503, {0xDBC01002u, 1, 2, 1, 8, 0x0026200A, 0}, bgra),
        EmfWriter::Plus(0x401A, 0x0003, {0, 2, F(0), F(0), F(2), F(1), F(220), F(150), F(40), F(20)}),
    });
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(50, 98), 0x0000FF)) << t.content;
    EXPECT_TRUE(Near(pic.At(50, 106), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(170, 30), 0x00FF00));
    EXPECT_TRUE(Near(pic.At(203, 30), 0xFF0000, 30)) << std::hex << pic.At(203, 30);
    EXPECT_TRUE(Near(pic.At(277, 30), 0x0000FF, 30)) << std::hex << pic.At(277, 30);
    EXPECT_TRUE(Near(pic.At(45, 170), 0x000000));   // the turned bar runs down
    EXPECT_TRUE(Near(pic.At(70, 152), 0xFFFFFF));   // not across
    EXPECT_TRUE(Near(pic.At(115, 150), 0xFF00FF));
    EXPECT_TRUE(Near(pic.At(150, 150), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(225, 160), 0xFF0000, 40)) << std::hex << pic.At(225, 160);
    EXPECT_TRUE(Near(pic.At(255, 160), 0x00FF00, 40)) << std::hex << pic.At(255, 160);
}

TEST(EmfPlus, StringsAreDrawnWithTheirFont)
{
    EmfWriter w(300, 100);
    std::vector<std::uint8_t> face = Utf16(u"Arial");
    const std::u16string text = u"HHHH";
    w.PlusComment({
        EmfWriter::PlusHeader(false),
        EmfWriter::Plus(0x4008, 0x0600, {0xDBC01002u, F(30), 2, 0, 0, 5}, face),
        EmfWriter::Plus(0x401C, 0x8000, {0xFF0000FF, 0xFFFFFFFF, static_cast<std::uint32_t>(text.size()), F(20), F(20),
                                         F(200), F(50)},
                        Utf16(text)),
    });
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    auto pic = Render(t);
    int blue = 0;
    for (int x = 15; x < 120; ++x)
        for (int y = 15; y < 60; ++y)
            blue += Near(pic.At(x, y), 0x0000FF, 60);
    EXPECT_GT(blue, 100) << t.content;
    EXPECT_TRUE(t.content.find("Tj") != std::string::npos || t.content.find("TJ") != std::string::npos);
}

TEST(Emf, ParallelogramAndMaskedBlits)
{
    using W = EmfWriter;
    auto [bmi, bits] = W::Dib(2, 1, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0});  // red, green
    auto [mbmi, mbits] = W::Dib(2, 1, 1, {0x000000, 0xFFFFFF}, {0x80, 0, 0, 0});  // left 1, right 0
    auto [rbmi, rbits] = W::Dib(2, 1, 24, {}, {0, 0, 255, 0, 0, 255, 0, 0});  // red, red
    EmfWriter w(200, 100);
    BlueNoPen(w);
    w.Rectangle(100, 0, 200, 100);
    // PLGBLT: the picture's x axis runs down the page, its y axis to the left
    std::vector<std::uint8_t> p;
    for (int v : {0, 0, 199, 99, 60, 10, 60, 50, 40, 10, 0, 0, 2, 1})
        W::Put(p, static_cast<std::uint32_t>(v));
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
        W::PutF(p, f);
    const std::uint32_t off = 8 + 132;
    for (std::uint32_t v : {0u, 0u, off, static_cast<std::uint32_t>(bmi.size()), off + static_cast<std::uint32_t>(bmi.size()),
                            static_cast<std::uint32_t>(bits.size()), 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        W::Put(p, v);
    p.insert(p.end(), bmi.begin(), bmi.end());
    p.insert(p.end(), bits.begin(), bits.end());
    w.Raw(79, p);
    // MASKBLT over the blue: the mask's 0 keeps what is there
    std::vector<std::uint8_t> m;
    for (int v : {0, 0, 199, 99, 120, 20, 40, 40})
        W::Put(m, static_cast<std::uint32_t>(v));
    W::Put(m, 0xAACC0020u);
    W::Put(m, 0), W::Put(m, 0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
        W::PutF(m, f);
    const std::uint32_t srcAt = 8 + 120, maskAt = srcAt + static_cast<std::uint32_t>(rbmi.size() + rbits.size());
    for (std::uint32_t v : {0u, 0u, srcAt, static_cast<std::uint32_t>(rbmi.size()), srcAt + static_cast<std::uint32_t>(rbmi.size()),
                            static_cast<std::uint32_t>(rbits.size()), 0u, 0u, 0u, maskAt,
                            static_cast<std::uint32_t>(mbmi.size()), maskAt + static_cast<std::uint32_t>(mbmi.size()),
                            static_cast<std::uint32_t>(mbits.size())})
        W::Put(m, v);
    m.insert(m.end(), rbmi.begin(), rbmi.end());
    m.insert(m.end(), rbits.begin(), rbits.end());
    m.insert(m.end(), mbmi.begin(), mbmi.end());
    m.insert(m.end(), mbits.begin(), mbits.end());
    w.Raw(78, m);
    TempDir dir;
    Translated t = Play(w.Finish(), dir);
    EXPECT_EQ(t.failed, 0u);
    auto pic = Render(t);
    EXPECT_TRUE(Near(pic.At(50, 20), 0xFF0000, 40)) << std::hex << pic.At(50, 20);
    EXPECT_TRUE(Near(pic.At(50, 40), 0x00FF00, 40)) << std::hex << pic.At(50, 40);
    EXPECT_TRUE(Near(pic.At(30, 30), 0xFFFFFF));
    EXPECT_TRUE(Near(pic.At(130, 40), 0xFF0000, 40)) << std::hex << pic.At(130, 40);
    EXPECT_TRUE(Near(pic.At(150, 40), 0x0000FF, 40)) << std::hex << pic.At(150, 40);
}
