// The presentation conversion over a real engine: slide pictures, the grid
// arithmetic, pages, stamps and footers, checked in the written content,
// with qpdf and with pages rendered by poppler.
#include "fixtures.h"
#include "office/ppt.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

#include <QImage>
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

using namespace officetest;

namespace {

// A presentation of `slides` slides (4:3 unless another size is given), each
// filled with one colour (grey when grey is set) and numbered, saved by the
// engine in the given filter. The engine takes the page layout only from a
// file that has a styles section, however empty.
void MakePresentation(const std::string& path, const std::string& filter, int slides, bool grey = false,
                      double widthCm = 25.4, double heightCm = 19.05)
{
    // The flat source is written into a scratch folder of its own; only the engine's converted
    // file lands at path.
    testsupport::TempDir tmp;
    // The same width and height go into the page layout and into each slide's rectangle, so the
    // filled rectangle covers the whole slide. std::to_string prints six decimals, so 25.4 appears
    // as "25.400000cm".
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:styles/>
 <office:automatic-styles>
  <style:page-layout style:name="PM1">
   <style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm"
    fo:margin-right="0cm" fo:page-width=")" + std::to_string(widthCm) + R"(cm" fo:page-height=")" +
                      std::to_string(heightCm) + R"(cm" style:print-orientation="landscape"/>
  </style:page-layout>
  <style:style style:name="fill" style:family="graphic">
   <style:graphic-properties draw:stroke="none" draw:fill="solid" draw:fill-color=")";
    // The grey fill is what the grey.ppt case relies on for a one-component slide picture. The red
    // (192, 32, 32) is what the rendering checks look for: red above 150 and green below 80.
    xml += grey ? "#808080" : "#c02020";
    xml += R"("/>
  </style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>
 <office:body><office:presentation>
)";
    // One draw:page per slide, named and numbered from 1, each holding a page-sized rectangle with
    // its "Slide i" text. With slides at 0 the presentation has no pages.
    for (int i = 1; i <= slides; ++i)
        xml += "<draw:page draw:name=\"s" + std::to_string(i) +
               "\" draw:master-page-name=\"Default\"><draw:rect draw:style-name=\"fill\" svg:x=\"0cm\" svg:y=\"0cm\" "
               "svg:width=\"" + std::to_string(widthCm) + "cm\" svg:height=\"" + std::to_string(heightCm) +
               "cm\"><text:p>Slide " +
               std::to_string(i) + "</text:p></draw:rect></draw:page>\n";
    xml += "</office:presentation></office:body></office:document>\n";
    std::string fodp = tmp.file("source.fodp");
    testsupport::WriteFile(fodp, xml);
    // The shared engine reads the flat source and stores it at path in the given filter's format.
    office::StoreDocumentAs(Engine(), fodp, path, filter);
}

// Stops from a given step on (a stop stays in force), or kills the engine.
class TScriptedProgress : public office::TProgressSink {
public:
    // stopFrom and killAt count steps from 1, and zero turns either off. total stays -1 until
    // ProgressBegin is called, which lets a test tell whether a conversion got as far as starting.
    // ends counts ProgressEnd calls.
    int stopFrom = 0, killAt = 0, steps = 0, total = -1, ends = 0;
    std::string caption;
    void ProgressBegin(int t, const std::string& c, bool) override
    {
        total = t;
        caption = c;
    }
    // Returning true asks the conversion to stop. Once steps reaches stopFrom, every later step
    // returns true as well. The kill happens inside the step, so the engine dies in the middle of
    // the work: with killAt 2, it dies on the second step.
    bool ProgressStep(int) override
    {
        ++steps;
        if (steps == killAt)
            Engine().Kill();
        return stopFrom > 0 && steps >= stopFrom;
    }
    void ProgressEnd(bool) override { ++ends; }
};

// The search resumes one character after each hit, so overlapping occurrences count: "aaa" holds
// "aa" twice.
int Count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// Values are in points. top runs downward from the top of the page; x runs rightward from its left
// edge.
struct Placed {
    double x, top, w, h;
};

// The pictures drawn in the uncompressed content: a translation, then the
// scale; top is measured from the top of a 595-point-high page.
std::vector<Placed> PlacedPictures(const std::string& bytes)
{
    std::vector<Placed> r;
    // The regex matches one exact layout, with CRLF line ends: a translation matrix, then a scale
    // matrix, then Do of a named XObject. Pictures placed any other way, or at negative
    // coordinates, are not counted.
    std::regex re(R"(1 0 0 1 ([\d.]+) ([\d.]+) cm\r\n([\d.]+) 0 0 ([\d.]+) 0 0 cm\r\n/\w+ Do)");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), re), end; it != end; ++it) {
        double x = std::stod((*it)[1]), y = std::stod((*it)[2]), w = std::stod((*it)[3]), h = std::stod((*it)[4]);
        // PDF y grows upward, and the scale maps the unit square upward from y. The picture's top,
        // measured from the page top, is therefore 595 - y - h: y 25 with h 165 gives a top of
        // 405.
        r.push_back({x, 595 - y - h, w, h});
    }
    return r;
}

// JPEG facts from the markers: size, components, progressive.
struct JpegFacts {
    int w = 0, h = 0, components = 0;
    bool progressive = false;
};

// Walks the marker segments, starting after the two-byte start marker. Each segment is FF, a
// marker code, then a big-endian length that counts itself but not the two marker bytes, hence i
// += 2 + len. The walk stops at the first SOF0, SOF1 or SOF2 segment, or at a byte that is not FF;
// in the latter case the facts stay zero. The i + 9 < size guard keeps b[i + 9] in range.
JpegFacts ReadJpeg(const std::string& b)
{
    JpegFacts f;
    for (size_t i = 2; i + 9 < b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF)
            break;
        unsigned m = static_cast<unsigned char>(b[i + 1]);
        size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        // An SOF segment holds the length, then the precision byte at i + 4, then the height,
        // width and component count. Of the three codes accepted, only SOF2 is progressive.
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            f.progressive = m == 0xC2;
            f.h = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
            f.w = (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
            f.components = static_cast<unsigned char>(b[i + 9]);
            break;
        }
        i += 2 + len;
    }
    return f;
}

class PptTest : public PrivateTmpTest {
protected:
    // One inputs folder serves the whole suite. It is created before the first test and deleted
    // after the last, so a presentation made for one test is reused by the others.
    static void SetUpTestSuite() { dir_ = new testsupport::TempDir; }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // The inputs, made on first use: each test may run in a process of its own.
    static std::string In(const std::string& name)
    {
        // The path is returned at once when its file is already there, so each input is converted
        // by the engine at most once per process. A name that matches none of the inputs below
        // comes back as a path with no file.
        std::string path = dir_->file(name);
        if (testsupport::FileExists(path))
            return path;
        struct Input {
            const char* name;
            const char* filter;
            int slides;
            bool grey;
        } inputs[] = {
            {"three.ppt", "MS PowerPoint 97", 3, false},
            {"nine.ppt", "MS PowerPoint 97", 9, false},
            {"fifteen.ppt", "MS PowerPoint 97", 15, false},
            {"grey.ppt", "MS PowerPoint 97", 1, true},
            {"three.pptx", "Impress MS PowerPoint 2007 XML", 3, false},
            {"three.odp", "impress8", 3, false},
        };
        for (const auto& i : inputs)
            if (name == i.name)
                MakePresentation(path, i.filter, i.slides, i.grey);
        // 28 by 15.75 cm is 16:9, since 28 / 16 and 15.75 / 9 are both 1.75.
        if (name == "wide.pptx")
            MakePresentation(path, "Impress MS PowerPoint 2007 XML", 2, false, 28, 15.75);
        // A Word document, used to check that a file which is not a presentation is refused.
        if (name == "text.doc")
            MakeDocument(path, "MS Word 97", 1);
        return path;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* PptTest::dir_ = nullptr;

}  // namespace

TEST(SlideGrid, CellSizesAndPositionsOnALandscapeA4Page)
{
    // Rows are spaced with equal gaps at the top, between rows and at the bottom. For 9 slides,
    // three 165-point rows leave 595 - 495 = 100 points, that is four gaps of 25, so the tops are
    // 25, 215 and 405. Three 220-point columns leave 182 points, four gaps of 45.5, giving x at
    // 45.5, 311 and 576.5.
    struct Case {
        int n;
        int w, h;
        std::vector<std::pair<double, double>> at;  // per slot
    } cases[] = {
        {1, 720, 540, {{61, 27.5}}},
        {2, 280, 210, {{281, 175.0 / 3}, {281, 350.0 / 3 + 210}}},
        {3, 220, 165, {{155.5, 25}, {155.5, 215}, {155.5, 405}}},
        {4, 280, 210, {{94, 175.0 / 3}, {468, 175.0 / 3}, {94, 350.0 / 3 + 210}, {468, 350.0 / 3 + 210}}},
        {6, 220, 165, {{134, 25}, {488, 25}, {134, 215}, {488, 215}, {134, 405}, {488, 405}}},
        {9, 220, 165,
         {{45.5, 25}, {311, 25}, {576.5, 25}, {45.5, 215}, {311, 215}, {576.5, 215}, {45.5, 405}, {311, 405},
          {576.5, 405}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        auto cell = office::SlideCellSize(c.n);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->w, c.w);
        EXPECT_EQ(cell->h, c.h);
        for (size_t s = 0; s < c.at.size(); ++s) {
            auto p = office::SlidePosition(c.n, static_cast<int>(s) + 1, 842, 595);
            ASSERT_TRUE(p);
            EXPECT_DOUBLE_EQ(p->x, c.at[s].first) << "slot " << s + 1;
            EXPECT_NEAR(p->y, c.at[s].second, 1e-9) << "slot " << s + 1;
        }
    }
    // These counts get neither a cell nor a position.
    for (int n : {0, 5, 7, 10, -1}) {
        EXPECT_FALSE(office::SlideCellSize(n)) << n;
        EXPECT_FALSE(office::SlidePosition(n, 1, 842, 595)) << n;
    }
    struct Text {
        const char* text;
        int n;
    } texts[] = {{"6", 6}, {"9", 9}, {"", 1}, {"x", 1}, {"3a", 1}, {"-", 1}};
    for (const auto& t : texts)
        EXPECT_EQ(office::SlidesPerPage(t.text), t.n) << t.text;
    EXPECT_EQ(office::SlideFilePath("/w", 3), "/w/幻灯片3.jpg");
}

TEST_F(PptTest, SlidePicturesHaveTheAskedSizeAndKind)
{
    struct Case {
        const char* file;
        int w, h, components;
        bool progressive;
    } cases[] = {
        // Baseline JPEG of ours, drawn from the engine's export.
        {"three.ppt", 720, 540, 3, false},
        {"three.ppt", 100, 75, 3, false},
        {"grey.ppt", 220, 165, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.w));
        // A fresh TmyPowerPoint on the shared engine for each case. Asking for slide 9 of a one-
        // or three-slide file throws.
        office::TmyPowerPoint ppt(&Engine());
        ppt.Open(In(c.file));
        EXPECT_EQ(ppt.CountSlides(), std::string(c.file) == "grey.ppt" ? 1 : 3);
        std::string path = office::SlideFilePath(out_.path(), 1);
        ppt.ExportSlide(1, path, c.w, c.h);
        // The facts come from the file's own SOF header, so the test checks what the JPEG declares
        // rather than what a decoder makes of it.
        JpegFacts f = ReadJpeg(testsupport::ReadFile(path));
        EXPECT_EQ(f.w, c.w);
        EXPECT_EQ(f.h, c.h);
        EXPECT_EQ(f.components, c.components);
        EXPECT_EQ(f.progressive, c.progressive);
        EXPECT_THROW(ppt.ExportSlide(9, path, c.w, c.h), pdf::Error);
    }
    // A one-component picture is declared grey, and poppler draws it so.
    std::string out = out_.file("grey.pdf");
    TScriptedProgress progress;
    office::ConvertPresentation(In("grey.ppt"), out, 1, progress, false, &Engine());
    std::string bytes = testsupport::ReadFile(out);
    // Exactly one grey colour space for the one slide picture.
    EXPECT_EQ(Count(bytes, "/ColorSpace /DeviceGray"), 1);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
}

TEST_F(PptTest, PagesPicturesStampsAndFooters)
{
    if (!testsupport::HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    struct Case {
        const char* file;
        int perPage;
        // The number of slides exported, not the number in the file: fifteen.ppt yields 10. At
        // four per page that makes 3 pages holding 4, 4 and 2 pictures.
        int slides;  // exported
        int pages;
        std::vector<int> perPagePictures;
    } cases[] = {
        {"three.ppt", 4, 3, 1, {3}},
        {"fifteen.ppt", 4, 10, 3, {4, 4, 2}},
        {"fifteen.ppt", 1, 10, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"three.pptx", 2, 3, 2, {2, 1}},
        {"three.odp", 3, 3, 1, {3}},
        {"nine.ppt", 9, 9, 1, {9}},
        {"fifteen.ppt", 6, 10, 2, {6, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " N=" + std::to_string(c.perPage));
        std::string out = out_.file("out.pdf");
        std::remove(out.c_str());
        TScriptedProgress progress;
        office::ConvertPresentation(In(c.file), out, c.perPage, progress, false, &Engine());
        // Two steps per exported slide, one for the export and one for placing it, so 10 slides
        // give 20.
        EXPECT_EQ(progress.total, 2 * c.slides);
        EXPECT_EQ(progress.caption, "正在扫描");
        EXPECT_EQ(progress.steps, 2 * c.slides);
        EXPECT_GE(progress.ends, 1);
        EXPECT_EQ(WorkFolders(), 0);
        auto verdict = testsupport::QpdfCheck(out);
        EXPECT_TRUE(verdict.ok) << verdict.output;
        ASSERT_EQ(PageCount(out), c.pages);
        std::string bytes = testsupport::ReadFile(out);
        // Each exported slide is one JPEG image, and every page is landscape A4 (842 by 595
        // points).
        EXPECT_EQ(Count(bytes, "/DCTDecode"), c.slides);
        EXPECT_EQ(Count(bytes, "/MediaBox [0 0 842 595]"), c.pages);
        // One content stream per page, in page order.
        std::vector<int> pictures;
        // The non-greedy match takes each stream separately. Only streams with a Do are page
        // contents with pictures, so other streams are left out. This relies on the content being
        // written uncompressed.
        std::regex stream(R"(stream\r\n([\s\S]*?)endstream)");
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), stream), end; it != end; ++it) {
            std::string content = (*it)[1];
            if (content.find(" Do\r\n") != std::string::npos)
                pictures.push_back(static_cast<int>(PlacedPictures(content).size()));
        }
        EXPECT_EQ(pictures, c.perPagePictures);
        auto cell = office::SlideCellSize(c.perPage);
        // Every picture fills its whole cell: 280 by 210 points at four per page.
        for (const Placed& p : PlacedPictures(bytes)) {
            EXPECT_EQ(p.w, cell->w);
            EXPECT_EQ(p.h, cell->h);
        }
        // The built-in marks go only on results of more than one page. The link annotations are
        // counted at pages - 1 or more, and the stamp is set in Times-Bold.
        if (c.pages == 1) {
            // Neither stamp nor footer on a single page.
            EXPECT_EQ(bytes.find("/Font"), std::string::npos);
            EXPECT_EQ(bytes.find("/Annots"), std::string::npos);
        } else {
            EXPECT_NE(bytes.find("/URI (http://www.zandrel.example.org)"), std::string::npos);
            EXPECT_GE(Count(bytes, "/Subtype /Link"), c.pages - 1);
            EXPECT_NE(bytes.find("/BaseFont /Times-Bold"), std::string::npos);
        }
    }
}

TEST_F(PptTest, GridPositionsInTheContentAndOnTheRenderedPage)
{
    struct Case {
        const char* file;
        int perPage;
        std::vector<double> xs, tops;
    } cases[] = {
        {"three.ppt", 3, {155.5}, {25, 215, 405}},
        {"nine.ppt", 9, {45.5, 311, 576.5}, {25, 215, 405}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.perPage);
        std::string out = out_.file("grid.pdf");
        std::remove(out.c_str());
        TScriptedProgress progress;
        office::ConvertPresentation(In(c.file), out, c.perPage, progress, false, &Engine());
        // The sets keep the distinct columns and rows. Tops are rounded to thousandths so that
        // floating-point noise from 595 - y - h does not split a row.
        std::set<double> xs, tops;
        for (const Placed& p : PlacedPictures(testsupport::ReadFile(out))) {
            xs.insert(p.x);
            tops.insert(std::round(p.top * 1000) / 1000);
        }
        EXPECT_EQ(std::vector<double>(xs.begin(), xs.end()), c.xs);
        EXPECT_EQ(std::vector<double>(tops.begin(), tops.end()), c.tops);
        if (!testsupport::HaveTool("pdftoppm"))
            continue;
        // At 72 dpi a pixel is a point: the slides' red inside each cell,
        // white paper between them.
        std::string prefix = out_.file("grid");
        // At 72 dpi the page renders as 842 by 595 pixels, one pixel per point.
        auto r = testsupport::Run({"pdftoppm", "-r", "72", "-png", "-singlefile", out, prefix});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        QImage page(QString::fromStdString(prefix + ".png"));
        ASSERT_EQ(page.size(), QSize(842, 595));
        for (double x : c.xs)
            for (double top : c.tops) {
                // Thirty points right of and ten points below a cell's corner lies inside the red
                // slide. Five points up and to the left lies in the gap, at least 25 points wide
                // here, and must be pure white.
                QColor inside = page.pixelColor(static_cast<int>(x) + 30, static_cast<int>(top) + 10);
                EXPECT_GT(inside.red(), 150);
                EXPECT_LT(inside.green(), 80);
                QColor gap = page.pixelColor(static_cast<int>(x) - 5, static_cast<int>(top) - 5);
                EXPECT_EQ(gap, QColor(Qt::white));
            }
    }
}

TEST_F(PptTest, StopDuringTheExportOrTheAssembly)
{
    struct Case {
        int stopFrom;
        int pages;
        int pictures;
    } cases[] = {
        {1, 1, 1},   // the export ends after slide 1; the assembly places it and stops
        {12, 2, 2},  // the assembly stops after its second picture, no empty page after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopFrom);
        std::string out = out_.file("stopped.pdf");
        std::remove(out.c_str());
        TScriptedProgress progress;
        // Export steps come first. With stopFrom 12, steps 1 to 10 export the 10 slides and steps
        // 11 and 12 place two of them, which gives 2 pages. With stopFrom 1, the export stops
        // after the first slide, but that slide is still placed.
        progress.stopFrom = c.stopFrom;
        office::ConvertPresentation(In("fifteen.ppt"), out, 1, progress, false, &Engine());
        EXPECT_EQ(PageCount(out), c.pages);
        EXPECT_EQ(Count(testsupport::ReadFile(out), "/DCTDecode"), c.pictures);
        EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
        EXPECT_EQ(WorkFolders(), 0);
    }
}

TEST_F(PptTest, CorpusPresentations)
{
    std::string corpus = testsupport::CorpusDir();
    if (corpus.empty() || !testsupport::FileExists(corpus + "/ppt/lo_16_slides.ppt"))
        GTEST_SKIP() << "corpus missing";
    std::string out = out_.file("corpus.pdf");
    TScriptedProgress progress;
    office::ConvertPresentation(corpus + "/ppt/lo_16_slides.ppt", out, 9, progress, false, &Engine());
    // 20 steps means 10 slides exported out of 16, two steps each, which makes 2 pages at nine per
    // page.
    EXPECT_EQ(progress.total, 20);
    EXPECT_EQ(PageCount(out), 2);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
    std::string chinese = corpus + "/ppt/poi_54880_chinese.ppt";
    if (testsupport::FileExists(chinese)) {
        std::remove(out.c_str());
        office::ConvertPresentation(chinese, out, 4, progress, false, &Engine());
        EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
    }
    // Damaged and password-protected files end with a clear message.
    for (const char* bad : {"poi_Password_Protected-hello.ppt", "poi_clusterfuzz-HSLF-4624961081573376.ppt"}) {
        SCOPED_TRACE(bad);
        std::string in = corpus + "/ppt/" + bad;
        if (!testsupport::FileExists(in))
            continue;
        std::string o = out_.file("bad.pdf");
        // Either outcome passes: a sound PDF, or an error naming the presentation with no output
        // file left behind.
        try {
            office::ConvertPresentation(in, o, 1, progress, false, &Engine());
            // A file the engine can read after all must give a sound PDF.
            EXPECT_TRUE(testsupport::QpdfCheck(o).ok);
            std::remove(o.c_str());
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("presentation"), std::string::npos) << e.what();
            EXPECT_FALSE(testsupport::FileExists(o));
        }
    }
    EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(PptTest, FailuresLeaveNothingBehind)
{
    std::string random = out_.file("random.ppt"), empty = out_.file("empty.ppt");
    std::string bytes;
    // 4096 bytes of arbitrary, non-text content that matches no document format the engine knows.
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 7919 + 13) % 251);
    testsupport::WriteFile(random, bytes);
    testsupport::WriteFile(empty, "");
    struct Case {
        // says is a fragment expected in the error message. The unwritable-output case gives an
        // empty one, which find locates at 0, so any exception passes.
        std::string in, out, says;
    } cases[] = {
        {out_.file("missing.ppt"), out_.file("a.pdf"), "does not exist"},
        {empty, out_.file("a.pdf"), "empty"},
        {random, out_.file("a.pdf"), "presentation"},
        {In("text.doc"), out_.file("a.pdf"), "not a presentation"},
        {In("three.ppt"), "/nonexistent-dir/out.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        TScriptedProgress progress;
        try {
            office::ConvertPresentation(c.in, c.out, 4, progress, false, &Engine());
            ADD_FAILURE() << "converted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(testsupport::FileExists(c.out));
        EXPECT_EQ(WorkFolders(), 0);
        // total is still -1 when the conversion failed before ProgressBegin. Only a conversion
        // that began must also have ended its progress.
        if (progress.total >= 0) {
            EXPECT_GE(progress.ends, 1);
        }
    }
    // Last: the engine dies during the export.
    std::string out = out_.file("killed.pdf");
    TScriptedProgress progress;
    // The engine is killed on the second step, while slides are still being exported. The error
    // must name the office engine, and progress must end exactly once.
    progress.killAt = 2;
    try {
        office::ConvertPresentation(In("fifteen.ppt"), out, 1, progress, false, &Engine());
        FAIL() << "finished with a dead engine";
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("office engine"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(testsupport::FileExists(out));
    EXPECT_EQ(WorkFolders(), 0);
    EXPECT_EQ(progress.ends, 1);
}

// A 16:9 slide keeps 16:9 in a 4:3 cell: as wide as the cell, centred
// between white bands above and below.
TEST_F(PptTest, WideSlidesKeepTheirProportions)
{
    std::string out = out_.file("wide.pdf");
    TScriptedProgress progress;
    office::ConvertPresentation(In("wide.pptx"), out, 4, progress, false, &Engine());
    auto cell = office::SlideCellSize(4);
    auto placed = PlacedPictures(testsupport::ReadFile(out));
    ASSERT_EQ(placed.size(), 2u);
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        auto at = office::SlidePosition(4, static_cast<int>(i) + 1, 842, 595);
        EXPECT_NEAR(placed[i].w / placed[i].h, 16.0 / 9.0, 0.01);
        EXPECT_NEAR(placed[i].w, cell->w, 0.01);
        EXPECT_NEAR(placed[i].x, at->x, 0.01);
        EXPECT_NEAR(placed[i].top, at->y + (cell->h - placed[i].h) / 2, 0.01);
    }
    if (!testsupport::HaveTool("pdftoppm"))
        return;
    std::string prefix = out_.file("wide");
    auto r = testsupport::Run({"pdftoppm", "-r", "72", "-png", "-singlefile", out, prefix});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QImage page(QString::fromStdString(prefix + ".png"));
    auto at = office::SlidePosition(4, 1, 842, 595);
    // At four per page the cell is 280 by 210 points, and a 16:9 slide 280 wide is 157.5 high.
    // That leaves bands of 26.25 points, truncated here to 26, and the checks fall 13 points
    // inside each band.
    const int band = static_cast<int>((cell->h - cell->w * 9.0 / 16) / 2);
    const int cx = static_cast<int>(at->x) + cell->w / 2;
    // Red in the middle of the cell, white paper in the bands.
    EXPECT_GT(page.pixelColor(cx, static_cast<int>(at->y) + cell->h / 2).red(), 150);
    EXPECT_LT(page.pixelColor(cx, static_cast<int>(at->y) + cell->h / 2).green(), 80);
    EXPECT_EQ(page.pixelColor(cx, static_cast<int>(at->y) + band / 2), QColor(Qt::white));
    EXPECT_EQ(page.pixelColor(cx, static_cast<int>(at->y) + cell->h - band / 2), QColor(Qt::white));
}

// The user's own stamp and footer go on a presentation of one page too (the
// built-in ones keep their rule, above).
TEST_F(PptTest, TheUsersMarksGoOnAOnePageResult)
{
    office::TConversionOptions options;
    options.marks.stamp = "Mine alone";
    options.marks.linkText = "example.com/mine";
    options.marks.linkUrl = "https://example.com/mine";
    const std::string out = out_.file("one.pdf");
    TScriptedProgress progress;
    office::ConvertPresentation(In("three.odp"), out, 3, progress, false, &Engine(), options);
    ASSERT_EQ(PageCount(out), 1);
    const std::string raw = testsupport::Run({"pdftotext", "-raw", out, "-"}).output;
    std::string letters;
    // Whitespace is dropped before searching, since the extracted stamp text may come out split or
    // spaced differently.
    for (char ch : raw)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            letters += ch;
    EXPECT_NE(letters.find("Minealone"), std::string::npos) << raw;
    EXPECT_NE(raw.find("example.com/mine"), std::string::npos) << raw;
    // pdfinfo -url lists the link targets, which shows the footer carries a live link to the
    // address and not only its text.
    EXPECT_NE(testsupport::Run({"pdfinfo", "-url", out}).output.find("https://example.com/mine"), std::string::npos);
}
