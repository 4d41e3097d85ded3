// Page content operators, coordinates, sizes and the page's objects.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::TempDir;

namespace {

// A started document whose current page is drawn on by each test.
class PageTest : public ::testing::Test {
protected:
    // Every test calls this first, because page stays null until then. At the default resolution
    // of 72 one device unit is one point; at 144 it is half a point.
    void Start(int resolution = 72)
    {
        doc.SetFileName(dir.file("p.pdf"));
        doc.SetResolution(resolution);
        doc.StartDocument();
        page = doc.CurrentPage();
    }
    // Content lines after the initial "q".
    std::string Drawn() const { return page->Content().substr(3); }
    // After this the page refuses drawing calls, so a test finishes only once all its drawing is
    // done.
    std::string Finish()
    {
        doc.FinishDocument();
        return testsupport::ReadFile(dir.file("p.pdf"));
    }

    TempDir dir;
    TPDFDocument doc;
    TPDFPage* page = nullptr;
};

// Splits at each LF and drops the CR before it, so CRLF operator lines compare with plain strings;
// a final CRLF adds no empty line, because getline stops at the end of input.
std::vector<std::string> Lines(const std::string& content)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(content);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Reads values until the first token that is not a number, normally the operator: "1 2 3 4 5 6 c"
// gives six, of which indexes 4 and 5 are a curve's end point.
std::vector<double> Numbers(const std::string& line)
{
    std::vector<double> v;
    std::istringstream in(line);
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

}  // namespace

TEST_F(PageTest, OperatorsEmitTheirLines)
{
    Start();
    struct Case {
        std::function<void(TPDFPage&)> draw;
        const char* expected;
    };
    // All cases share one page and run in order, so state carries over: the second SetSolidLine
    // writes nothing because the dash is already solid, and a repeated SetDash, a repeated
    // BeginText or an unmatched RestoreState writes nothing. With the page 842 high, MoveTo(0.5,
    // 1.25) lands at y 840.75, and Rectangle(100, 200, 10, 20) is normalised to left 10, bottom
    // 842 − 200 = 642, size 90 by 180.
    const Case cases[] = {
        {[](TPDFPage& p) { p.LineTo(100, 100); }, "100 742 l\r\n"},
        {[](TPDFPage& p) { p.MoveTo(0.5, 1.25); }, "0.5 840.75 m\r\n"},
        {[](TPDFPage& p) { p.CurveTo(1, 2, 3, 4, 5, 6); }, "1 840 3 838 5 836 c\r\n"},
        {[](TPDFPage& p) { p.Rectangle(100, 200, 10, 20); }, "10 642 90 180 re\r\n"},
        {[](TPDFPage& p) { p.SetLineWidth(2.5); }, "2.5 w\r\n"},
        {[](TPDFPage& p) { p.SetLineCap(1); p.SetLineJoin(2); }, "1 J\r\n2 j\r\n"},
        {[](TPDFPage& p) { p.SetRGBColor(1, 0.5, 0); }, "1 0.5 0 rg\r\n1 0.5 0 RG\r\n"},
        {[](TPDFPage& p) { p.SetRGBFillColor(2, -1, 0.33333); }, "2 -1 0.3333 rg\r\n"},
        {[](TPDFPage& p) { p.SetDash("[4 4] 0"); p.SetDash("[4 4] 0"); p.SetSolidLine(); }, "[4 4] 0 d\r\n[] 0 d\r\n"},
        {[](TPDFPage& p) { p.SetSolidLine(); }, ""},
        {[](TPDFPage& p) { p.ClosePath(); p.NewPath(); }, "h\r\nn\r\n"},
        {[](TPDFPage& p) { p.Stroke(); p.Fill(); p.EoFill(); p.FillAndStroke(); p.EoFillAndStroke(); },
         "S\r\nf\r\nf*\r\nB\r\nB*\r\n"},
        {[](TPDFPage& p) { p.Fill(); p.Clip(); }, "f\r\n"},
        {[](TPDFPage& p) { p.MoveTo(0, 0); p.LineTo(1, 1); p.Clip(); p.NewPath(); },
         "0 842 m\r\n1 841 l\r\nW\r\nn\r\n"},
        {[](TPDFPage& p) { p.RestoreState(); }, ""},
        {[](TPDFPage& p) { p.SaveState(); p.RestoreState(); p.RestoreState(); }, "q\r\nQ\r\n"},
        {[](TPDFPage& p) { p.ConcatMatrix(1, 0, 0, 1, 30, 20); }, "1 0 0 1 30 20 cm\r\n"},
        // "cm" is not allowed inside BT/ET: the text object closes first.
        {[](TPDFPage& p) { p.BeginText(); p.ConcatMatrix(1, 0, 0, 1, 30, 20); }, "BT\r\nET\r\n1 0 0 1 30 20 cm\r\n"},
        // A text object stays open across colours and closes before a path.
        {[](TPDFPage& p) { p.BeginText(); p.SetRGBFillColor(0, 0, 0); p.BeginText(); p.LineTo(100, 100); },
         "BT\r\n0 0 0 rg\r\nET\r\n100 742 l\r\n"},
    };
    for (const auto& c : cases) {
        // The content only grows, so its size before the call marks where this case's bytes start.
        size_t before = page->Content().size();
        c.draw(*page);
        EXPECT_EQ(page->Content().substr(before), c.expected);
    }
}

TEST_F(PageTest, ResolutionScalesCoordinatesAndLengths)
{
    // At 144 each unit is half a point: LineTo(100, 100) gives x 50 and y 842 − 50 = 792, width 3
    // becomes 1.5, and the 595 by 842 point page reports 1190 by 1684 units. FromPdfX and FromPdfY
    // map 50 and 792 back to 100.
    Start(144);
    page->LineTo(100, 100);
    page->SetLineWidth(3);
    EXPECT_EQ(Drawn(), "50 792 l\r\n1.5 w\r\n");
    EXPECT_EQ(page->PageWidth(), 1190);
    EXPECT_EQ(page->PageHeight(), 1684);
    EXPECT_DOUBLE_EQ(page->FromPdfX(50), 100);
    EXPECT_DOUBLE_EQ(page->FromPdfY(792), 100);
}

TEST_F(PageTest, PaperSizesAndOrientation)
{
    Start();
    struct Case {
        std::function<void(TPDFPage&)> set;
        int width, height;
    };
    // The cases share the page, so an orientation set in one case holds in the next. Landscape
    // paper 2 and paper 0 both give 842 by 595, SetPaperSize(20) gives the same 612 by 792 as the
    // case before it, and explicit sizes are taken as given even with orientation 7.
    const Case cases[] = {
        {[](TPDFPage& p) { p.SetPaperSize(3); p.SetOrientation(1); }, 1190, 842},
        {[](TPDFPage& p) { p.SetOrientation(1); p.SetPaperSize(2); }, 842, 595},
        {[](TPDFPage& p) { p.SetOrientation(1); p.SetPaperSize(0); }, 842, 595},
        {[](TPDFPage& p) { p.SetOrientation(0); p.SetPaperSize(1); }, 612, 792},
        {[](TPDFPage& p) { p.SetPaperSize(20); }, 612, 792},
        {[](TPDFPage& p) { p.SetPaperSize(15); }, 312, 623},
        {[](TPDFPage& p) { p.SetPaperSize(12); }, 728, 1031},
        {[](TPDFPage& p) { p.SetOrientation(7); p.SetPageWidth(1190); p.SetPageHeight(1684); }, 1190, 1684},
        {[](TPDFPage& p) { p.SetPageWidth(100.5); p.SetPageHeight(101.5); }, 100, 102},  // halves to even
    };
    for (const auto& c : cases) {
        c.set(*page);
        EXPECT_EQ(page->PageWidth(), c.width);
        EXPECT_EQ(page->PageHeight(), c.height);
    }
}

TEST_F(PageTest, DrawingLocksTheSize)
{
    Start();
    EXPECT_EQ(page->PageWidth(), 595);  // reading never locks
    page->SetLineWidth(1);
    page->SetRGBColor(0, 0, 0);
    page->SetPaperSize(3);  // still free: nothing was converted
    // LineTo converts a y value through the page height, and from then on every size setter
    // throws; the 842 by 1190 left by paper 3 is what the MediaBox records.
    page->LineTo(1, 1);
    for (auto set : std::vector<std::function<void()>> {[&] { page->SetPageWidth(10); },
                                                       [&] { page->SetPageHeight(10); },
                                                       [&] { page->SetPaperSize(2); },
                                                       [&] { page->SetOrientation(1); }})
        EXPECT_EQ(MessageOf(set), "Page in progress");
    EXPECT_EQ(page->PageWidth(), 842);
    EXPECT_EQ(page->PageHeight(), 1190);
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("/MediaBox [0 0 842 1190]"), std::string::npos);
}

TEST_F(PageTest, EllipseIsFourCurvesOnTheBox)
{
    Start();
    page->Ellipse(100, 100, 300, 200);
    auto lines = Lines(Drawn());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "300 692 m");
    // Ends at top, left, bottom, right of the box in PDF space.
    const double ends[4][2] = {{200, 642}, {100, 692}, {200, 742}, {300, 692}};
    for (int i = 0; i < 4; ++i) {
        auto n = Numbers(lines[static_cast<size_t>(i) + 1]);
        ASSERT_EQ(n.size(), 6u);
        EXPECT_DOUBLE_EQ(n[4], ends[i][0]);
        EXPECT_DOUBLE_EQ(n[5], ends[i][1]);
    }
    // Control points lie 0.552285 of a radius along the tangents, for a centre of (200, 692) and
    // radii of 100 and 50: 692 − 50 × 0.552285 = 664.3858 and 200 + 100 × 0.552285 = 255.2285.
    EXPECT_EQ(lines[1], "300 664.3858 255.2285 642 200 642 c");
}

TEST_F(PageTest, ArcsFollowTheirEllipse)
{
    Start();
    // Quarter from 0 to 90 degrees of the circle in the box (0,0)-(101,101):
    // drawn from the 90-degree end; centre (50.5, 791.5), radius 50.
    TPoint first = page->ArcByAngles(0, 0, 101, 101, 0, 90);
    auto lines = Lines(Drawn());
    ASSERT_EQ(lines.size(), 2u);
    // Written coordinates here sit 0.0001 below the exact values, so the circle top at 791.5 + 50
    // shows as 841.4999. The returned device point stays exact at the top, where y is 50.5 − 50 =
    // 0.5.
    EXPECT_EQ(lines[0], "50.4999 841.4999 m");
    auto n = Numbers(lines[1]);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_NEAR(n[4], 100.4999, 1e-9);
    EXPECT_NEAR(n[5], 791.4999, 1e-9);
    EXPECT_NEAR(first.x, 50.5, 1e-9);
    EXPECT_NEAR(first.y, 0.5, 1e-9);
}

TEST_F(PageTest, ArcEdgeCases)
{
    Start();
    // Equal angles: a move and a line to the same point.
    page->ArcByAngles(0, 0, 101, 101, 30, 30);
    auto lines = Lines(Drawn());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, lines[0].size() - 1), lines[1].substr(0, lines[1].size() - 1));
    EXPECT_EQ(lines[0].back(), 'm');
    EXPECT_EQ(lines[1].back(), 'l');

    // Both rays the same: the whole ellipse, four curves.
    size_t before = page->Content().size();
    // Both points lie on the ray to the right of the box centre (100.5, 50.5), so the start and
    // end rays coincide.
    page->ArcByPoints(0, 0, 201, 101, 300, 50.5, 400, 50.5);
    lines = Lines(page->Content().substr(before));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].back(), 'm');
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(lines[i].back(), 'c');

    // Every curve end of a half arc lies on the ellipse.
    before = page->Content().size();
    page->ArcByPoints(0, 0, 201, 101, 0, 50, 300, 50);
    lines = Lines(page->Content().substr(before));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 1; i < lines.size(); ++i) {
        auto v = Numbers(lines[i]);
        // Adding back the 0.0001 and subtracting the centre (100.5, 791.5) must put each end on
        // x²/100² + y²/50² = 1.
        double x = v[4] + 0.0001 - 100.5, y = v[5] + 0.0001 - 791.5;
        EXPECT_NEAR(x * x / (100 * 100) + y * y / (50 * 50), 1.0, 1e-6) << lines[i];
    }

    // A pie ends with lines to the centre.
    before = page->Content().size();
    page->PieByPoints(0, 0, 201, 101, 300, 0, 0, 0);
    lines = Lines(page->Content().substr(before));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 3], "100.5 791.5 l");
    EXPECT_EQ(lines.back(), "100.5 791.5 l");
    EXPECT_EQ(lines[lines.size() - 2].back(), 'm');
}

TEST_F(PageTest, RoundRectIsClosedFromItsTopEdge)
{
    Start();
    // The box is x 10 to 110 and device y 20 to 120, with corners 20 by 10, so the radii are 10
    // and 5. The path starts at 10 + 10 = 20 on the top edge at 842 − 20 = 822, lines to 100, then
    // curves down to 822 − 5 = 817 with controls at 100 + 10 × 0.552285 and 817 + 5 × 0.552285.
    // The move, four lines, four curves and h make ten lines.
    page->RoundRect(110, 120, 10, 20, 20, 10);
    auto lines = Lines(Drawn());
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "20 822 m");
    EXPECT_EQ(lines[1], "100 822 l");
    EXPECT_EQ(lines[2], "105.5228 822 110 819.7614 110 817 c");
    EXPECT_EQ(lines[9], "h");
}

TEST_F(PageTest, WrittenPageClosesEveryLevel)
{
    Start();
    page->SaveState();
    page->SaveState();
    page->BeginText();
    // With the page's own opening q there are three levels and an open BT. Finishing closes the
    // text object first, then each level, before endstream.
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("stream\r\nq\r\nq\r\nq\r\nBT\r\nET\r\nQ\r\nQ\r\nQ\r\n\r\nendstream"), std::string::npos);
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("p.pdf")).ok);
}

TEST_F(PageTest, ShapesLandWhereTheyWereDrawn)
{
    Start();
    page->SetRGBFillColor(1, 0, 0);
    page->Rectangle(100, 100, 200, 150);  // device units: top-left origin
    page->Fill();
    page->SetRGBFillColor(0, 0, 1);
    // An even-odd ring: outer and inner squares.
    page->Rectangle(300, 300, 500, 500);
    page->Rectangle(350, 350, 450, 450);
    page->EoFill();
    // A clipped ellipse: only its left half shows.
    page->SaveState();
    page->Rectangle(50, 600, 150, 800);
    page->Clip();
    page->NewPath();
    page->SetRGBFillColor(0, 0.5, 0);
    page->Ellipse(50, 600, 250, 800);
    page->Fill();
    page->RestoreState();
    Finish();
    // At 72 one device unit is one pixel and y grows downward like image rows, so the probes use
    // drawing coordinates. (150, 95) is just above the red rectangle, (400, 400) is inside the
    // inner square, and (200, 700) is inside the ellipse but right of the clip edge at x 150. A
    // green of 0.5 renders as 0x80.
    auto pic = testsupport::RenderPage(dir.file("p.pdf"), 1, 72);
    ASSERT_EQ(pic.width, 595);
    ASSERT_EQ(pic.height, 842);
    EXPECT_EQ(pic.At(150, 125), 0xFF0000u);
    EXPECT_EQ(pic.At(150, 95), 0xFFFFFFu);
    EXPECT_EQ(pic.At(320, 320), 0x0000FFu);
    EXPECT_EQ(pic.At(400, 400), 0xFFFFFFu);  // the hole
    EXPECT_EQ(pic.At(120, 700), 0x008000u);
    EXPECT_EQ(pic.At(200, 700), 0xFFFFFFu);  // clipped away
}

TEST_F(PageTest, CanvasOpensOncePerPage)
{
    Start();
    ASSERT_NE(page->Canvas(), nullptr);
    EXPECT_EQ(page->Canvas()->widthPx, 793);   // 595 points at 96 pixels per inch
    // 842 × 96 / 72 = 1122.7 rounds to 1123, as 595 × 96 / 72 = 793.3 rounds to 793.
    EXPECT_EQ(page->Canvas()->heightPx, 1123);
    EXPECT_EQ(MessageOf([&] { page->OpenCanvas(); }), "Canvas for this page already created");
    page->SetOrientation(1);
    page->SetPaperSize(2);  // resizes the canvas; orientation alone does not
    // Landscape paper 2 is 842 points wide, which gives the same 1123 pixels.
    EXPECT_EQ(page->Canvas()->widthPx, 1123);
    page->CloseCanvas();
    EXPECT_EQ(page->Canvas(), nullptr);
    page->CloseCanvas();  // nothing to close
    page->OpenCanvas();
    EXPECT_NE(page->Canvas(), nullptr);
}
