// Enhanced metafiles translated into page content: the operators emitted for
// the cases that matter, the rendered page, malformed records, the page
// canvas, and real files written by others.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sstream>

#include "pdf/document.h"
#include "pdf/emf/parser.h"
#include "pdf/emf/dib.h"
#include "pdf/errors.h"
#include "pdf/page.h"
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
Translated Play(const std::vector<std::uint8_t>& emf, const TempDir& dir, bool jpeg = false)
{
    TPDFDocument doc;
    doc.SetFileName(dir.file("t.pdf"));
    doc.SetEMFImageAsJpeg(jpeg);
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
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
    for (auto [width, dashed] : {std::pair<int, bool> {1, true}, {3, false}}) {
        EmfWriter w(100, 100);
        w.Pen(1, 1, width, 0);  // PS_DASH
        w.Select(1);
        w.MoveTo(10, 50);
        w.LineTo(90, 50);
        TempDir dir;
        Translated t = Play(w.Finish(), dir);
        EXPECT_EQ(t.Has("[4 4] 0 d"), dashed) << t.content;
        EXPECT_TRUE(t.Has(width == 3 ? "2.25 w" : "0.75 w")) << t.content;  // 0.75 point per pixel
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
