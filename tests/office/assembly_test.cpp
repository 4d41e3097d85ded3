// The Word conversion end to end over a real engine, checked with qpdf.
#include "fixtures.h"
#include "office/assembly.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

#include <QImage>
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <algorithm>
#include <vector>

using namespace officetest;

namespace {

// Stops at a given step, or kills the engine there.
class TScriptedProgress : public office::TProgressSink {
public:
    int stopAt = 0, killAt = 0, steps = 0, total = -1;
    bool ended = false;
    std::string caption;
    void ProgressBegin(int t, const std::string& c, bool) override
    {
        total = t;
        caption = c;
    }
    bool ProgressStep(int) override
    {
        ++steps;
        if (steps == killAt)
            Engine().Kill();
        return steps == stopAt;
    }
    void ProgressEnd(bool) override { ended = true; }
};

// Working folders and page pictures go to a private TMPDIR so that any
// leftover shows.
class AssemblyTest : public PrivateTmpTest {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        MakeDocument(dir_->file("twelve.doc"), "MS Word 97", 9, 3);
        MakeDocument(dir_->file("one.doc"), "MS Word 97", 1);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* AssemblyTest::dir_ = nullptr;

int Count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST_F(AssemblyTest, TwelvePagesGiveTenStampedPagesWithFooters)
{
    if (!testsupport::HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    std::string out = out_.file("out.pdf");
    TScriptedProgress progress;
    office::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
    EXPECT_EQ(progress.total, 10);
    EXPECT_EQ(progress.caption, "正在导出Pdf");
    EXPECT_EQ(progress.steps, 10);
    EXPECT_TRUE(progress.ended);
    auto verdict = testsupport::QpdfCheck(out);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    EXPECT_EQ(PageCount(out), 10);
    EXPECT_EQ(WorkFolders(), 0);

    // Pages 1-9 portrait A4, page 10 landscape A4 (the first landscape page).
    auto info = testsupport::Run({"pdfinfo", "-f", "1", "-l", "10", out}).output;
    std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))");
    int seen = 0;
    for (std::sregex_iterator it(info.begin(), info.end(), size), end; it != end; ++it) {
        int page = std::stoi((*it)[1]);
        double w = std::stod((*it)[2]), h = std::stod((*it)[3]);
        SCOPED_TRACE(page);
        ++seen;
        if (page < 10) {
            EXPECT_EQ(w, 595);
            EXPECT_EQ(h, 842);
        } else {
            EXPECT_EQ(w, 842);
            EXPECT_EQ(h, 595);
        }
    }
    EXPECT_EQ(seen, 10);
    // Layered pages make a compact file: the small dictionaries in object
    // streams, the page contents compressed (nothing of them readable in
    // the file's own bytes).
    const std::string raw = testsupport::ReadFile(out);
    EXPECT_NE(raw.find("/Type /ObjStm"), std::string::npos);
    EXPECT_NE(raw.find("/Type /XRef"), std::string::npos);
    EXPECT_EQ(raw.find("/Type /Page"), std::string::npos);
    EXPECT_EQ(raw.find(" Do\r\n"), std::string::npos);
    // Footers from page 2: the link action, its annotations, the numbers.
    const std::string bytes = testsupport::ExpandedPdf(out);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.find("/URI (http://www.zandrel.example.org)"), std::string::npos);
    EXPECT_GE(Count(bytes, "/Subtype /Link"), 9);
    // One JPEG picture per page.
    EXPECT_EQ(Count(bytes, "/DCTDecode"), 10);
    // Page i carries the stamp at i x 10 degrees (Times-Bold 25 in the text matrix).
    for (int i = 1; i <= 10; ++i) {
        const double a = i * 10 * 3.14159265358979323846 / 180;
        const std::string tm = pdf::FormatReal(25 * std::cos(a)) + " " + pdf::FormatReal(25 * std::sin(a)) + " " +
                               pdf::FormatReal(-25 * std::sin(a)) + " " + pdf::FormatReal(25 * std::cos(a)) + " ";
        EXPECT_NE(bytes.find(tm), std::string::npos) << "stamp of page " << i << ": " << tm;
    }
    // The footers' page numbers, as a reader extracts them, from page 2 on.
    for (int page = 1; page <= 10; ++page) {
        auto text = testsupport::Run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), "-layout",
                                      out, "-"});
        const bool numbered = std::regex_search(text.output, std::regex("(^|\\s)" + std::to_string(page) + "\\s*$"));
        EXPECT_EQ(numbered, page > 1) << "page " << page << ":\n" << text.output;
    }
}

TEST_F(AssemblyTest, OnePageHasNoFooter)
{
    std::string out = out_.file("one.pdf");
    TScriptedProgress progress;
    office::ConvertWordDocument(dir_->file("one.doc"), out, progress, false, &Engine());
    EXPECT_EQ(PageCount(out), 1);
    const std::string bytes = testsupport::ExpandedPdf(out);
    ASSERT_NE(bytes.find("/Type /Page"), std::string::npos);
    EXPECT_EQ(bytes.find("/Annots"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(out).find("/Type /ObjStm"), std::string::npos);

    // Group 4 masks are for old readers: the plain file, no object streams.
    office::TConversionOptions g4;
    g4.maskCoding = pdf::TMaskCoding::mcGroup4;
    office::ConvertWordDocument(dir_->file("one.doc"), out, progress, false, &Engine(), g4);
    const std::string plain = testsupport::ReadFile(out);
    EXPECT_NE(plain.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_NE(plain.find("/Type /Page"), std::string::npos);
    EXPECT_EQ(plain.find("/Type /ObjStm"), std::string::npos);
}

TEST_F(AssemblyTest, StopKeepsThePagesDone)
{
    std::string out = out_.file("stopped.pdf");
    TScriptedProgress progress;
    progress.stopAt = 3;
    office::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
    EXPECT_EQ(PageCount(out), 3);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
    EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(AssemblyTest, FailuresLeaveNothingBehind)
{
    {
        SCOPED_TRACE("unwritable output");
        TScriptedProgress progress;
        EXPECT_THROW(office::ConvertWordDocument(dir_->file("one.doc"), "/nonexistent-dir/out.pdf", progress, false,
                                              &Engine()),
                     std::exception);
        EXPECT_EQ(WorkFolders(), 0);
    }
    {
        SCOPED_TRACE("engine killed mid-conversion");
        std::string out = out_.file("killed.pdf");
        TScriptedProgress progress;
        progress.killAt = 2;
        try {
            office::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
            FAIL() << "finished with a dead engine";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("office engine"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(testsupport::FileExists(out));
        EXPECT_EQ(WorkFolders(), 0);
        EXPECT_TRUE(progress.ended);
    }
    {
        SCOPED_TRACE("not a document");
        std::string in = out_.file("random.doc");
        // Binary bytes of no document kind (plain text would be converted).
        std::string bytes;
        for (int i = 0; i < 4096; ++i)
            bytes += static_cast<char>((i * 7919 + 13) % 251);
        testsupport::WriteFile(in, bytes);
        std::string out = out_.file("random.pdf");
        TScriptedProgress progress;
        try {
            office::ConvertWordDocument(in, out, progress, false, &Engine());
            ADD_FAILURE() << "converted";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("not a word-processing document"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(testsupport::FileExists(out));
    }
}

namespace {

struct PlacedPicture {
    double x, top, w, h;
};

// The page pictures drawn in uncompressed content, top measured from the
// top of a page of height ph.
std::vector<PlacedPicture> PicturesOn(const std::string& bytes, double ph)
{
    std::vector<PlacedPicture> r;
    std::regex re(R"(1 0 0 1 (-?[\d.]+) (-?[\d.]+) cm\r\n([\d.]+) 0 0 ([\d.]+) 0 0 cm\r\n/\w+ Do)");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), re), end; it != end; ++it) {
        double x = std::stod((*it)[1]), y = std::stod((*it)[2]), w = std::stod((*it)[3]), h = std::stod((*it)[4]);
        r.push_back({x, ph - y - h, w, h});
    }
    return r;
}

// Pixels of a colour (each channel within 60) in a rectangle of a page
// rendered at 72 dpi.
int ColourPixels(const QImage& page, QRect area, QColor colour)
{
    int n = 0;
    area = area.intersected(page.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            QColor c = page.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
                 std::abs(c.blue() - colour.blue()) < 60;
        }
    return n;
}

}  // namespace

// The whole page is drawn over the whole A4 page: a footer band and a
// paragraph hanging into the left margin show where the document puts them;
// a page of another size is scaled to fit, centred.
TEST_F(AssemblyTest, WholePageFillsTheA4Page)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm missing";
    const std::string styles =
        R"(<style:style style:name="Hang" style:family="paragraph"><style:paragraph-properties fo:margin-left="-2cm" fo:background-color="#e00000"/></style:style>
<style:style style:name="Foot" style:family="paragraph"><style:paragraph-properties fo:background-color="#0000e0"/></style:style>)";
    const std::string footer = R"(<text:p text:style-name="Foot">footer</text:p>)";
    const std::string body = R"(<text:p>Body text</text:p><text:p text:style-name="Hang">hanging into the margin</text:p>)";
    struct Case {
        const char* name;
        double w, h;  // cm
        bool landscape;
        double pw, ph;  // the PDF page
    } cases[] = {
        {"a4.doc", 21, 29.7, false, 595, 842},
        {"a3.doc", 29.7, 42, false, 595, 842},
        {"letter-landscape.doc", 27.94, 21.59, true, 842, 595},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string layout = "fo:page-width=\"" + std::to_string(c.w) + "cm\" fo:page-height=\"" +
                                   std::to_string(c.h) + "cm\" style:print-orientation=\"" +
                                   (c.landscape ? "landscape" : "portrait") +
                                   "\" fo:margin-top=\"2cm\" fo:margin-bottom=\"1cm\" fo:margin-left=\"3cm\" "
                                   "fo:margin-right=\"2cm\"";
        const std::string in = out_.file(c.name);
        MakeTextDocument(in, "MS Word 97", layout, footer, styles, body);
        const std::string out = out_.file(std::string(c.name) + ".pdf");
        TScriptedProgress progress;
        // One JPEG of the page, whose place is measured here (layered
        // pictures are placed by the same rectangle, in pieces).
        office::TConversionOptions jpeg;
        jpeg.encoding = office::TPageEncoding::peJpeg;
        office::ConvertWordDocument(in, out, progress, false, &Engine(), jpeg);

        // Placed over the page, as large as it fits, centred.
        const double cw = c.w / 2.54 * 72, ch = c.h / 2.54 * 72;
        const double scale = std::min(c.pw / cw, c.ph / ch);
        auto placed = PicturesOn(testsupport::ReadFile(out), c.ph);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].w, cw * scale, 0.5);
        EXPECT_NEAR(placed[0].h, ch * scale, 0.5);
        EXPECT_NEAR(placed[0].x, (c.pw - cw * scale) / 2, 0.5);
        EXPECT_NEAR(placed[0].top, (c.ph - ch * scale) / 2, 0.5);

        // Rendered: the red paragraph left of the text area's edge, the blue
        // footer below it, both on the page.
        const std::string prefix = out_.file(std::string(c.name) + "-page");
        auto r = testsupport::Run({"pdftoppm", "-r", "72", "-png", "-singlefile", out, prefix});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        QImage page(QString::fromStdString(prefix + ".png"));
        ASSERT_EQ(page.size(), QSize(static_cast<int>(c.pw), static_cast<int>(c.ph)));
        const double x0 = placed[0].x, y0 = placed[0].top;
        const int marginEdge = static_cast<int>(x0 + 3 / 2.54 * 72 * scale);
        EXPECT_GT(ColourPixels(page, QRect(0, 0, marginEdge - 2, page.height()), QColor(0xe0, 0, 0)), 50);
        const int bottomMarginTop = static_cast<int>(y0 + (c.h - 1 - 1) / 2.54 * 72 * scale);
        EXPECT_GT(ColourPixels(page, QRect(0, bottomMarginTop, page.width(), page.height()), QColor(0, 0, 0xe0)), 50);
    }
}

// A document with a comment, a tracked change and floating pictures: what
// made an engine without its UI definitions crash.
TEST_F(AssemblyTest, CommentsTrackedChangesAndFloatingPictures)
{
    const std::string png = ColourPngBase64(40, 40, 0x00c000);
    const std::string body = R"(<text:tracked-changes><text:changed-region text:id="ct1"><text:insertion>
<office:change-info><dc:creator>Reviewer</dc:creator><dc:date>2024-01-01T10:00:00</dc:date></office:change-info>
</text:insertion></text:changed-region></text:tracked-changes>
<draw:frame draw:name="pic2" draw:style-name="FrPage" text:anchor-type="page" text:anchor-page-number="1" svg:x="2cm" svg:y="20cm" svg:width="3cm" svg:height="3cm" draw:z-index="1"><draw:image><office:binary-data>)" +
                             png + R"(</office:binary-data></draw:image></draw:frame>
<text:p>A paragraph with a comment<office:annotation><dc:creator>Reviewer</dc:creator><dc:date>2024-01-01T10:00:00</dc:date><text:p>Please check this.</text:p></office:annotation> and an inserted <text:change-start text:change-id="ct1"/>phrase<text:change-end text:change-id="ct1"/>.</text:p>
<text:p><draw:frame draw:name="pic1" draw:style-name="FrPara" text:anchor-type="paragraph" svg:x="8cm" svg:y="1cm" svg:width="4cm" svg:height="4cm" draw:z-index="0"><draw:image><office:binary-data>)" +
                             png + R"(</office:binary-data></draw:image></draw:frame>Text beside a floating picture.</text:p>
)";
    const std::string layout = R"(fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm")";
    const std::string styles = R"(<style:style style:name="FrPage" style:family="graphic"><style:graphic-properties style:wrap="none" style:vertical-pos="from-top" style:vertical-rel="page" style:horizontal-pos="from-left" style:horizontal-rel="page"/></style:style>
<style:style style:name="FrPara" style:family="graphic"><style:graphic-properties style:wrap="right" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>)";
    for (const auto& [name, filter] : {std::pair<const char*, const char*> {"reviewed.doc", "MS Word 97"},
                                       {"reviewed.docx", "MS Word 2007 XML"}}) {
        SCOPED_TRACE(name);
        const std::string in = out_.file(name);
        MakeTextDocument(in, filter, layout, "", styles, body);
        const std::string out = out_.file(std::string(name) + ".pdf");
        TScriptedProgress progress;
        office::ConvertWordDocument(in, out, progress, false, &Engine());
        auto verdict = testsupport::QpdfCheck(out);
        EXPECT_TRUE(verdict.ok) << verdict.output;
        EXPECT_EQ(PageCount(out), 1);
        if (!testsupport::HaveTool("pdftoppm"))
            continue;
        // Both green pictures are drawn where the document puts them.
        const std::string prefix = out_.file(std::string(name) + "-page");
        auto r = testsupport::Run({"pdftoppm", "-r", "72", "-png", "-singlefile", out, prefix});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        QImage page(QString::fromStdString(prefix + ".png"));
        const int cm = 72 / 2.54;
        EXPECT_GT(ColourPixels(page, QRect(9 * cm, 2 * cm, 6 * cm, 7 * cm), QColor(0, 0xc0, 0)), 1000);
        EXPECT_GT(ColourPixels(page, QRect(1 * cm, 19 * cm, 5 * cm, 5 * cm), QColor(0, 0xc0, 0)), 1000);
    }
}

// A blank page the engine puts in itself (before a section that starts on a
// right page) is a page of the document: it comes out white, the pages
// around it in their places. It used to stop the conversion.
TEST_F(AssemblyTest, BlankPagesTheEngineInsertsAreKept)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm missing";
    const std::string in = out_.file("right-page.doc");
    MakeTextDocument(in, "MS Word 97", R"(fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm")", "",
                     R"(<style:page-layout style:name="right" style:page-usage="right"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm"/></style:page-layout>
<style:style style:name="First" style:family="paragraph"><style:paragraph-properties fo:background-color="#e0e000"/></style:style>
<style:style style:name="Third" style:family="paragraph" style:master-page-name="RightOnly"><style:paragraph-properties fo:background-color="#00e0e0"/></style:style>)",
                     R"(<text:p text:style-name="First">first page</text:p><text:p text:style-name="Third">third page</text:p>)",
                     R"(<style:master-page style:name="RightOnly" style:page-layout-name="right"/>)");
    const std::string out = out_.file("right-page.pdf");
    TScriptedProgress progress;
    office::ConvertWordDocument(in, out, progress, false, &Engine());
    ASSERT_EQ(PageCount(out), 3);
    // The band of the first line, above the stamps.
    const QRect band(100, 50, 400, 30);
    const QColor yellow(0xe0, 0xe0, 0), cyan(0, 0xe0, 0xe0);
    const int expected[3][2] = {{1, 0}, {0, 0}, {0, 1}};
    for (int p = 1; p <= 3; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        const std::string prefix = out_.file("right-page-" + std::to_string(p));
        auto r = testsupport::Run({"pdftoppm", "-r", "72", "-png", "-singlefile", "-f", std::to_string(p), "-l",
                                   std::to_string(p), out, prefix});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const QImage page(QString::fromStdString(prefix + ".png"));
        EXPECT_EQ(ColourPixels(page, band, yellow) > 50, expected[p - 1][0] == 1);
        EXPECT_EQ(ColourPixels(page, band, cyan) > 50, expected[p - 1][1] == 1);
    }
}
