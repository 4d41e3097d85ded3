// The publisher's own previews: their marks instead of the built-in ones,
// see-through over the page, the pages they ask for, the PDF's properties,
// PDF files and spreadsheets as inputs, and options that belong to each
// conversion alone. Checked from the outside: pdftotext, pdfinfo, pdffonts,
// pixels rendered by pdftoppm, and OCR.
#include "fixtures.h"

#include "office/assembly.h"
#include "office/engine.h"
#include "office/marks.h"
#include "office/options.h"
#include "office/pdfinput.h"
#include "office/ppt.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

#include <QImage>
#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using officetest::Engine;
using officetest::PageCount;
namespace ts = testsupport;

std::string PdfText(const std::string& pdf)
{
    return ts::Run({"pdftotext", "-enc", "UTF-8", pdf, "-"}).output;
}

std::string PdfInfo(const std::string& pdf, const char* option = nullptr)
{
    std::vector<std::string> argv = {"pdfinfo"};
    if (option)
        argv.push_back(option);
    argv.push_back(pdf);
    return ts::Run(argv).output;
}

bool HasNonSpace(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// A PNG half opaque red (left), half clear (right).
void WriteHalfClearLogo(const std::string& path)
{
    QImage logo(200, 100, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.fillRect(0, 0, 100, 100, QColor(255, 0, 0));
    p.end();
    ASSERT_TRUE(logo.save(QString::fromStdString(path), "PNG"));
}

class Previews : public officetest::PrivateTmpTest {
protected:
    static void SetUpTestSuite() { docs_ = new ts::TempDir; }
    static void TearDownTestSuite()
    {
        delete docs_;
        docs_ = nullptr;
    }
    // Documents made by the engine once per suite.
    static std::string Doc(const std::string& name)
    {
        const std::string path = docs_->file(name);
        if (ts::FileExists(path))
            return path;
        if (name == "three.doc")
            officetest::MakeDocument(path, "MS Word 97", 3);
        else if (name == "29.doc")
            officetest::MakeDocument(path, "MS Word 97", 29);
        else if (name == "twelve.pdf")
            officetest::MakeDocument(path, "writer_pdf_Export", 12);
        return path;
    }
    void Word(const std::string& in, const std::string& out, const office::TConversionOptions& options)
    {
        office::TNoProgress progress;
        office::ConvertWordDocument(in, out, progress, false, &Engine(), options);
    }
    void Pdf(const std::string& in, const std::string& out, const office::TConversionOptions& options)
    {
        office::TNoProgress progress;
        office::ConvertPdfDocument(in, out, progress, false, options);
    }

    static ts::TempDir* docs_;
};
ts::TempDir* Previews::docs_ = nullptr;

}  // namespace

TEST_F(Previews, TheUsersMarksReplaceTheBuiltInOnes)
{
    struct Case {
        const char* stamp;
        bool times;  // drawn in the standard font (else an embedded face)
    } cases[] = {
        {"Mine alone", true},
        {"机密文件 Secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        office::TConversionOptions options;
        options.marks.stamp = c.stamp;
        options.marks.linkText = "example.com/previews";
        options.marks.linkUrl = "https://example.com/previews?from=zandrel";
        options.marks.footer = "Published by Me 我";
        options.marks.pageLines = {"My first line", "My second line"};
        const std::string out = out_.file("marks.pdf");
        Word(Doc("three.doc"), out, options);
        const std::string text = PdfText(out);
        // The rotated stamp, read in the order it is drawn, without the
        // spaces its letters come apart with.
        auto letters = [](const std::string& t) {
            std::string r;
            for (char ch : t)
                if (!std::isspace(static_cast<unsigned char>(ch)))
                    r += ch;
            return r;
        };
        const std::string raw = ts::Run({"pdftotext", "-raw", "-enc", "UTF-8", out, "-"}).output;
        EXPECT_NE(letters(raw).find(letters(c.stamp)), std::string::npos) << raw;
        EXPECT_NE(text.find("Published by Me"), std::string::npos) << text;
        EXPECT_NE(text.find("example.com/previews"), std::string::npos) << text;
        EXPECT_NE(text.find("我"), std::string::npos) << text;
        EXPECT_EQ(text.find("zandrel.example"), std::string::npos) << text;
        EXPECT_EQ(text.find("800123456"), std::string::npos) << text;
        const std::string urls = PdfInfo(out, "-url");
        EXPECT_NE(urls.find("https://example.com/previews?from=zandrel"), std::string::npos) << urls;
        EXPECT_EQ(urls.find("zandrel.example"), std::string::npos) << urls;
        const std::string fonts = ts::Run({"pdffonts", out}).output;
        EXPECT_EQ(fonts.find("Times-Bold") != std::string::npos, c.times) << fonts;
        EXPECT_NE(fonts.find("Zen Hei"), std::string::npos) << fonts;  // the footer's face, a subset
        auto verdict = ts::QpdfCheck(out);
        EXPECT_TRUE(verdict.ok) << verdict.output;
    }
}

TEST_F(Previews, NoMarksLeavesPagesWithoutAnyText)
{
    office::TConversionOptions options;
    options.marks = office::TMarks::None();
    const std::string out = out_.file("none.pdf");
    Word(Doc("three.doc"), out, options);
    EXPECT_EQ(PageCount(out), 3);
    EXPECT_FALSE(HasNonSpace(PdfText(out))) << PdfText(out);
    EXPECT_EQ(PdfInfo(out, "-url").find("Annotation"), std::string::npos);
    EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(Previews, PagesAskedForAreThePagesConverted)
{
    struct Case {
        const char* range;
        int pages;
    } cases[] = {{"all", 29}, {"2-3", 2}, {"1-3,7", 4}, {"27-", 3}, {"", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        office::TConversionOptions options;
        if (*c.range)
            options.pages = office::ParsePageRange(c.range);
        const std::string out = out_.file("pages.pdf");
        Word(Doc("29.doc"), out, options);
        EXPECT_EQ(PageCount(out), c.pages);
    }
    // The pictures are of the pages asked for: page 7 is the fourth.
    office::TConversionOptions options;
    options.pages = office::ParsePageRange("1-3,7");
    options.marks = office::TMarks::None();
    Pdf(Doc("twelve.pdf"), out_.file("seven.pdf"), options);
    ASSERT_EQ(PageCount(out_.file("seven.pdf")), 4);
    // OCR of the big "Page 7" heading of the fourth page.
    if (ts::HaveTool("tesseract")) {
        ts::Run({"pdftoppm", "-r", "150", "-f", "4", "-l", "4", "-png", out_.file("seven.pdf"), out_.file("p")});
        const std::string read = ts::Run({"tesseract", out_.file("p-4.png"), "-"}).output;
        EXPECT_NE(read.find("Page 7"), std::string::npos) << read;
    }
}

TEST_F(Previews, APageTheDocumentLacksIsRefusedAndNothingIsWritten)
{
    for (const char* range : {"30", "1-99999", "28-31"}) {
        SCOPED_TRACE(range);
        office::TConversionOptions options;
        options.pages = office::ParsePageRange(range);
        const std::string out = out_.file("none.pdf");
        const std::string message = ts::MessageOf([&] { Word(Doc("29.doc"), out, options); });
        EXPECT_NE(message.find("29 pages"), std::string::npos) << message;
        EXPECT_FALSE(ts::FileExists(out));
        EXPECT_EQ(WorkFolders(), 0);
    }
}

TEST_F(Previews, TitleAuthorAndSubject)
{
    office::TConversionOptions options;
    Word(Doc("three.doc"), out_.file("a.pdf"), options);
    std::string info = PdfInfo(out_.file("a.pdf"));
    // No title of its own: the file's name; no user name as the author.
    EXPECT_NE(info.find("Title:           three\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          \n"), std::string::npos) << info;
    EXPECT_EQ(info.find("Windows"), std::string::npos) << info;

    options.properties = {"年度报告 Annual report", "Ms Author", "Previews"};
    Word(Doc("three.doc"), out_.file("b.pdf"), options);
    info = PdfInfo(out_.file("b.pdf"));
    EXPECT_NE(info.find("Title:           年度报告 Annual report\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Ms Author\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         Previews\n"), std::string::npos) << info;

    // A PDF input keeps its own title.
    options.properties = {};
    Pdf(Doc("twelve.pdf"), out_.file("c.pdf"), options);
    info = PdfInfo(out_.file("c.pdf"));
    EXPECT_NE(info.find("Title:           twelve\n"), std::string::npos) << info;
}

TEST_F(Previews, MarksNeverHideWhatLiesUnderThem)
{
    // A page of solid black: every mark crosses it, and it must stay black.
    const std::string black = out_.file("black.pdf");
    {
        officetest::MakeTextDocument(black, "writer_pdf_Export",
                                     "fo:page-width=\"21cm\" fo:page-height=\"29.7cm\" fo:margin-top=\"0cm\" "
                                     "fo:margin-bottom=\"0cm\" fo:margin-left=\"0cm\" fo:margin-right=\"0cm\" "
                                     "fo:background-color=\"#000000\"",
                                     "", "", "<text:p/>");
    }
    for (auto mode : {office::TMarkMode::mmPdf, office::TMarkMode::mmPicture}) {
        SCOPED_TRACE(static_cast<int>(mode));
        office::TConversionOptions options;
        options.marks.mode = mode;
        options.marks.stamp = "WWWWWWWWWWWWWWWWWWWW";
        options.marks.stampRandomColours = false;
        options.marks.stampColour = 0xFFFF00;
        const std::string out = out_.file("marked.pdf");
        Pdf(black, out, options);
        const ts::Picture page = ts::RenderPage(out, 1, 72);
        ASSERT_GT(page.width, 0);
        // The page picture's area, away from the footer: nothing lighter
        // than a dark grey anywhere, stamp and lines included.
        int light = 0;
        for (int y = 0; y < page.height - 40; ++y)
            for (int x = 0; x < page.width; ++x) {
                const std::uint32_t c = page.At(x, y);
                light += ((c >> 16) & 0xFF) > 60 || ((c >> 8) & 0xFF) > 60 || (c & 0xFF) > 60;
            }
        EXPECT_EQ(light, 0);
    }
    // And on a white page the stamp shows, tinted.
    office::TConversionOptions options;
    options.marks.stampRandomColours = false;
    options.marks.stampColour = 0x0000FF;
    options.marks.stamp = "WWWWWWWWWWWWWWWWWWWW";
    Pdf(Doc("twelve.pdf"), out_.file("white.pdf"), options);
    const ts::Picture page = ts::RenderPage(out_.file("white.pdf"), 1, 72);
    int blue = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const std::uint32_t c = page.At(x, y);
            blue += (c & 0xFF) > 200 && ((c >> 16) & 0xFF) < 200 && ((c >> 16) & 0xFF) > 80;
        }
    EXPECT_GT(blue, 200);
}

TEST_F(Previews, TheCoveredTitleReadsBack)
{
    const std::string doc = ts::CorpusDir() + "/doc/poi_HeaderFooterProblematic.doc";
    if (!ts::FileExists(doc))
        GTEST_SKIP() << "no corpus";
    if (!ts::HaveTool("tesseract"))
        GTEST_SKIP() << "tesseract missing";
    office::TConversionOptions options;  // the built-in marks
    options.pages = office::ParsePageRange("1");
    const std::string out = out_.file("title.pdf");
    Word(doc, out, options);
    ts::Run({"pdftoppm", "-r", "93", "-png", out, out_.file("t")});
    const std::string read = ts::Run({"tesseract", out_.file("t-1.png"), "-"}).output;
    EXPECT_NE(read.find("AN ADMINISTRATIVE RECEIVER'S RESPONSIBILITY"), std::string::npos) << read;
    EXPECT_NE(read.find("FOR THE COMPANY'S RECORDS"), std::string::npos) << read;
}

TEST_F(Previews, LogoKeepsItsTransparencyInBothModes)
{
    const std::string logo = out_.file("logo.png");
    WriteHalfClearLogo(logo);
    for (auto mode : {office::TMarkMode::mmPdf, office::TMarkMode::mmPicture}) {
        SCOPED_TRACE(static_cast<int>(mode));
        office::TConversionOptions options;
        options.marks = office::TMarks::None();
        options.marks.mode = mode;
        options.marks.logo = logo;
        options.marks.logoPosition = office::TLogoPosition::lpTopLeft;
        options.marks.logoOpacity = 100;
        const std::string out = out_.file("logo.pdf");
        Pdf(Doc("twelve.pdf"), out, options);
        // At 72 dpi the logo is 150 x 75 points at (20, 20): red on the
        // left half, the white page through the right half.
        const ts::Picture page = ts::RenderPage(out, 1, 72);
        ASSERT_GT(page.width, 0);
        // (A picture of the page is JPEG: colours within a few steps.)
        auto near = [](std::uint32_t c, std::uint32_t want) {
            for (int shift : {16, 8, 0})
                if (std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 24)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(page.At(60, 55), 0xFF0000)) << std::hex << page.At(60, 55);
        EXPECT_TRUE(near(page.At(150, 55), 0xFFFFFF)) << std::hex << page.At(150, 55);
        EXPECT_TRUE(near(page.At(30, 120), 0xFFFFFF)) << std::hex << page.At(30, 120);  // below it
    }
    // Half opacity: a lighter red.
    office::TConversionOptions options;
    options.marks = office::TMarks::None();
    options.marks.logo = logo;
    options.marks.logoPosition = office::TLogoPosition::lpTopLeft;
    options.marks.logoOpacity = 50;
    Pdf(Doc("twelve.pdf"), out_.file("half.pdf"), options);
    const std::uint32_t c = ts::RenderPage(out_.file("half.pdf"), 1, 72).At(60, 55);
    EXPECT_EQ((c >> 16) & 0xFF, 0xFFu);
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 128, 12);
}

TEST_F(Previews, MarksDrawnIntoThePicturesAreNoText)
{
    office::TConversionOptions options;
    options.marks.mode = office::TMarkMode::mmPicture;
    options.marks.linkUrl = "https://example.com/in-picture";
    options.pages = office::ParsePageRange("1-3");
    const std::string out = out_.file("picture.pdf");
    Pdf(Doc("twelve.pdf"), out, options);
    EXPECT_EQ(PageCount(out), 3);
    // Nothing to select or to edit away; the link still works.
    EXPECT_FALSE(HasNonSpace(PdfText(out)));
    const std::string urls = PdfInfo(out, "-url");
    EXPECT_NE(urls.find("https://example.com/in-picture"), std::string::npos) << urls;
    // The footer's rule is in the picture of page 2, 15 points from the
    // bottom (give or take the point it may be rounded to).
    const ts::Picture page = ts::RenderPage(out, 2, 72);
    int grey = 0;
    for (int x = 10; x < page.width - 10; ++x) {
        int red = 255;
        for (int y = page.height - 16; y <= page.height - 14; ++y)
            red = std::min(red, static_cast<int>((page.At(x, y) >> 16) & 0xFF));
        grey += red > 90 && red < 170;
    }
    EXPECT_GT(grey, page.width / 2);
}

TEST_F(Previews, AwkwardMarkTexts)
{
    office::TConversionOptions options;
    options.marks.stamp = "line one\nline two\ttabbed";
    options.marks.footer = std::string(10000, 'x');
    const std::string out = out_.file("odd.pdf");
    Pdf(Doc("twelve.pdf"), out, options);
    const std::string text = PdfText(out);
    // Cut, with an ellipsis, to what the page holds.
    EXPECT_NE(text.find("xxxx…"), std::string::npos);
    EXPECT_LT(std::count(text.begin(), text.end(), 'x'), 2000);
    // Right-to-left text is shaped and ordered as PDF text too: it reads
    // back in its logical order.
    options.marks.stamp = "שלום עולם";
    Pdf(Doc("twelve.pdf"), out_.file("rtl-text.pdf"), options);
    EXPECT_NE(PdfText(out_.file("rtl-text.pdf")).find("שלום עולם"), std::string::npos);
    options.marks.mode = office::TMarkMode::mmPicture;
    Pdf(Doc("twelve.pdf"), out_.file("rtl.pdf"), options);
    EXPECT_EQ(PageCount(out_.file("rtl.pdf")), 10);
}

TEST_F(Previews, BadLogosAreRefusedBeforeAnythingIsWritten)
{
    const std::string notPng = out_.file("not.png"), huge = out_.file("huge.png"), broken = out_.file("broken.png");
    ts::WriteFile(notPng, "GIF89a not a png at all");
    // A header that claims 20000 x 20000 pixels.
    {
        QImage small(4, 4, QImage::Format_ARGB32);
        small.fill(Qt::red);
        small.save(QString::fromStdString(broken), "PNG");
        std::string bytes = ts::ReadFile(broken);
        std::string claimed = bytes;
        const char side[4] = {0, 0, 0x4E, 0x20};  // 20000, big-endian
        claimed.replace(16, 4, side, 4);
        claimed.replace(20, 4, side, 4);
        // The header's checksum over its type and data, as a real one has.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(claimed.data() + 12), 17);
        for (int i = 0; i < 4; ++i)
            claimed[static_cast<size_t>(29 + i)] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
        ts::WriteFile(huge, claimed);
        ts::WriteFile(broken, bytes.substr(0, 40));
    }
    struct Case {
        std::string logo;
        const char* says;
    } cases[] = {
        {notPng, "not a PNG picture"},
        {huge, "too large (20000 x 20000 pixels"},
        {broken, "damaged PNG"},
        {out_.file("missing.png"), "does not exist"},
        {out_.path(), "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logo);
        office::TConversionOptions options;
        options.marks.logo = c.logo;
        const std::string out = out_.file("logo.pdf");
        const std::string message = ts::MessageOf([&] { Pdf(Doc("twelve.pdf"), out, options); });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_FALSE(ts::FileExists(out));
        EXPECT_EQ(WorkFolders(), 0);
    }
}

TEST_F(Previews, PdfInputsAsTheyComeAndAsTheyBreak)
{
    // Encrypted: opens with its password only.
    const std::string locked = out_.file("locked.pdf");
    ASSERT_EQ(ts::Run({"qpdf", "--encrypt", "open-sesame", "owner-pw", "256", "--", Doc("twelve.pdf"), locked}).exitCode, 0);
    office::TConversionOptions options;
    EXPECT_THROW(Pdf(locked, out_.file("x.pdf"), options), office::TPasswordNeeded);
    options.password = "wrong";
    EXPECT_THROW(Pdf(locked, out_.file("x.pdf"), options), office::TPasswordNeeded);
    options.password = "open-sesame";
    Pdf(locked, out_.file("x.pdf"), options);
    EXPECT_EQ(PageCount(out_.file("x.pdf")), 10);

    // Damaged, empty, no pages, not a PDF, a folder (named so that the
    // folder's own check of the PDFs left in it passes them by).
    const std::string good = ts::ReadFile(Doc("twelve.pdf"));
    ts::WriteFile(out_.file("cut.input"), good.substr(0, 400));
    ts::WriteFile(out_.file("empty.input"), "");
    ts::WriteFile(out_.file("text.input"), "just some text\n");
    ts::WriteFile(out_.file("nopages.input"),
                  "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                  "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                  "trailer << /Root 1 0 R >>\n%%EOF\n");
    struct Case {
        std::string in;
        const char* says;
    } cases[] = {
        {out_.file("cut.input"), "PDF file"},
        {out_.file("empty.input"), "is empty"},
        {out_.file("text.input"), "not a PDF file"},
        {out_.file("nopages.input"), "PDF file"},
        {out_.path(), "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string message = ts::MessageOf([&] { Pdf(c.in, out_.file("bad.pdf"), {}); });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_FALSE(ts::FileExists(out_.file("bad.pdf")));
    }
    EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(Previews, SpreadsheetsConvertAsTheEnginePrintsThem)
{
    // A sheet of 200 rows: several printed pages.
    std::string fods = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Figures">
)";
    for (int row = 1; row <= 200; ++row)
        fods += "<table:table-row><table:table-cell><text:p>Row " + std::to_string(row) +
                "</text:p></table:table-cell></table:table-row>\n";
    fods += "</table:table></office:spreadsheet></office:body></office:document>\n";
    ts::WriteFile(out_.file("sheet.fods"), fods);
    const std::string xlsx = out_.file("sheet.xlsx");
    office::StoreDocumentAs(Engine(), out_.file("sheet.fods"), xlsx, "Calc MS Excel 2007 XML");
    office::TConversionOptions options;
    options.pages = office::ParsePageRange("all");
    Word(xlsx, out_.file("sheet.pdf"), options);
    const int pages = PageCount(out_.file("sheet.pdf"));
    EXPECT_GE(pages, 3);
    const std::string text = PdfText(out_.file("sheet.pdf"));
    EXPECT_NE(text.find("contact@zandrel.example.org"), std::string::npos);  // the marks, as for documents
    if (ts::HaveTool("tesseract")) {
        ts::Run({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-png", out_.file("sheet.pdf"), out_.file("s")});
        const std::string read = ts::Run({"tesseract", out_.file("s-1.png"), "-"}).output;
        EXPECT_NE(read.find("Row 1"), std::string::npos) << read;
    }
    EXPECT_EQ(WorkFolders(), 0);
}

// Conversions side by side, each with its own options: nothing of one
// reaches the other.
TEST_F(Previews, EachConversionKeepsItsOwnOptions)
{
    const std::string input = Doc("twelve.pdf");  // made by the engine, before the threads
    auto convert = [&](const std::string& stamp, const std::string& pages, const std::string& out) {
        office::TConversionOptions options;
        options.marks.stamp = stamp;
        options.marks.linkUrl = "https://example.com/" + stamp;
        options.marks.linkText = "example.com/" + stamp;
        options.pages = office::ParsePageRange(pages);
        for (int round = 0; round < 3; ++round)
            Pdf(input, out, options);
    };
    std::thread a(convert, "alpha", "1-2", out_.file("a.pdf"));
    std::thread b(convert, "omega", "all", out_.file("b.pdf"));
    a.join();
    b.join();
    EXPECT_EQ(PageCount(out_.file("a.pdf")), 2);
    EXPECT_EQ(PageCount(out_.file("b.pdf")), 12);
    const std::string ua = PdfInfo(out_.file("a.pdf"), "-url"), ub = PdfInfo(out_.file("b.pdf"), "-url");
    EXPECT_NE(ua.find("example.com/alpha"), std::string::npos);
    EXPECT_EQ(ua.find("omega"), std::string::npos);
    EXPECT_NE(ub.find("example.com/omega"), std::string::npos);
    EXPECT_EQ(ub.find("alpha"), std::string::npos);
}

TEST_F(Previews, SlidesBeyondTenKeepTheGridRules)
{
    const std::string ppt = out_.file("fourteen.odp");
    {
        std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:master-styles><style:master-page style:name="D"/></office:master-styles>
<office:body><office:presentation>
)";
        for (int i = 0; i < 14; ++i)
            xml += "<draw:page draw:master-page-name=\"D\"/>\n";
        xml += "</office:presentation></office:body></office:document>\n";
        ts::WriteFile(out_.file("fourteen.fodp"), xml);
        office::StoreDocumentAs(Engine(), out_.file("fourteen.fodp"), ppt, "impress8");
    }
    struct Case {
        const char* range;
        int perPage, pages;
    } cases[] = {{"all", 4, 4}, {"all", 9, 2}, {"", 4, 3}, {"11-14", 1, 4}};
    // Nine to a page, each slide picture is drawn at 150 dpi for its cell.
    {
        office::TNoProgress progress;
        office::ConvertPresentation(ppt, out_.file("nine.pdf"), 9, progress, false, &Engine(), {});
        const std::string list = ts::Run({"pdfimages", "-list", out_.file("nine.pdf")}).output;
        int slides = 0;
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w {std::istream_iterator<std::string>(words), {}};
            // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
            if (w.size() >= 14 && w[2] == "image") {
                ++slides;
                EXPECT_GE(std::stoi(w[12]), 149) << line;
                EXPECT_GE(std::stoi(w[13]), 149) << line;
            }
        }
        EXPECT_EQ(slides, 10);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + std::to_string(c.perPage));
        office::TConversionOptions options;
        if (*c.range)
            options.pages = office::ParsePageRange(c.range);
        office::TNoProgress progress;
        office::ConvertPresentation(ppt, out_.file("slides.pdf"), c.perPage, progress, false, &Engine(), options);
        EXPECT_EQ(PageCount(out_.file("slides.pdf")), c.pages);
    }
    EXPECT_EQ(WorkFolders(), 0);
}

// Pages that strain the page pictures, each a one-page PDF made here: every
// one converts to a valid file whose page, where the picture is placed,
// looks like poppler's rendering of the input at that size.
TEST_F(Previews, AwkwardPagesLookAsTheInputDoes)
{
    std::string glyphs;  // 100,000 two-point letters in 200 rows
    for (int row = 0; row < 200; ++row) {
        glyphs += "BT /F1 2 Tf 30 " + std::to_string(20 + row * 4) + " Td (";
        for (int i = 0; i < 500; ++i)
            glyphs += static_cast<char>('a' + (row + i) % 26);
        glyphs += ") Tj ET\n";
    }
    // A photo: a smooth gradient with grain, over the whole page.
    std::vector<std::uint8_t> photo;
    std::uint32_t seed = 99;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 212; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            for (int base : {40 + x * 180 / 212, 90 + y * 120 / 300, 200 - x * y * 150 / (212 * 300)})
                photo.push_back(static_cast<std::uint8_t>(std::clamp(base + grain, 0, 255)));
        }
    const std::string photoDict = "<< /Type /XObject /Subtype /Image /Width 212 /Height 300 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 >>";
    struct Case {
        const char* name;
        double w, h;
        std::string content;
        bool image;
    } cases[] = {
        {"empty", 595, 842, "", false},
        {"black", 595, 842, "0 g 0 0 595 842 re f", false},
        {"photo", 595, 842, "q 595 0 0 842 0 0 cm /Im0 Do Q", true},
        {"A0", 2384, 3370, "BT /F1 160 Tf 200 3000 Td (A0 poster) Tj ET 0.8 0 0 rg 300 300 1500 1500 re f", false},
        {"5 m banner", 595, 14173,
         "0 0 0.6 rg 0 0 595 2000 re f BT /F1 200 Tf 40 7000 Td (BANNER) Tj ET 0 0.5 0 rg 0 12000 595 2173 re f",
         false},
        {"100,000 glyphs", 595, 842, glyphs, false},
        {"transparency over colour", 595, 842,
         "0 0 1 rg 60 300 300 300 re f /GS1 gs 1 0 0 rg 200 200 300 300 re f 0 g BT /F1 30 Tf 80 700 Td "
         "(See-through red over blue) Tj ET",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = out_.file("awkward-in.pdf"), out = out_.file("awkward-out.pdf");
        ts::WriteFile(in, ts::OnePageContentPdf(c.w, c.h, c.content, c.image ? photoDict : "",
                                                c.image ? photo : std::vector<std::uint8_t> {}));
        office::TConversionOptions options;
        options.marks = office::TMarks::None();
        Pdf(in, out, options);
        const auto verdict = ts::QpdfCheck(out);
        EXPECT_TRUE(verdict.ok) << verdict.output;
        // The output page at 100 dpi; the input where it is placed on it.
        constexpr double kDpi = 100;
        const ts::Picture page = ts::RenderPageToSize(out, 1, static_cast<int>(std::lround(595.28 * kDpi / 72)),
                                                      static_cast<int>(std::lround(841.89 * kDpi / 72)));
        ASSERT_GT(page.width, 0);
        const office::TPlacement at = office::FitPage(c.w, c.h, 595.28, 841.89);
        const int x0 = static_cast<int>(std::lround(at.x * kDpi / 72)), y0 = static_cast<int>(std::lround(at.y * kDpi / 72));
        const int w = static_cast<int>(std::lround(at.w * kDpi / 72)), h = static_cast<int>(std::lround(at.h * kDpi / 72));
        const ts::Picture want = ts::RenderPageToSize(in, 1, w, h);
        ASSERT_EQ(want.width, w);
        // Means of 6 x 6 squares, away from the picture's one-pixel rim.
        constexpr int kSquare = 6;
        double worst = 0, sum = 0;
        int squares = 0;
        for (int sy = 1; sy + kSquare < h; sy += kSquare)
            for (int sx = 1; sx + kSquare < w; sx += kSquare) {
                double got[3] = {0, 0, 0}, ref[3] = {0, 0, 0};
                for (int y = sy; y < sy + kSquare; ++y)
                    for (int x = sx; x < sx + kSquare; ++x)
                        for (int k = 0; k < 3; ++k) {
                            got[k] += (page.At(x0 + x, y0 + y) >> (16 - 8 * k)) & 0xFF;
                            ref[k] += (want.At(x, y) >> (16 - 8 * k)) & 0xFF;
                        }
                double d = 0;
                for (int k = 0; k < 3; ++k)
                    d = std::max(d, std::abs(got[k] - ref[k]) / (kSquare * kSquare));
                worst = std::max(worst, d);
                sum += d;
                ++squares;
            }
        ASSERT_GT(squares, 0);
        EXPECT_LT(sum / squares, 6) << "mean difference of squares";
        EXPECT_LT(worst, 64) << "worst square";
    }
}

namespace {

// A photo-like picture (noise over gradients), as PNG in base64.
std::string NoisyPhotoPngBase64(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 40);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x + noise()) % 256, (y * 4 / 3 + noise()) % 256, (128 + x - y + noise()) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Per block of size x size pixels, the largest difference of a channel's
// mean between a and b, after the shift of b (up to two pixels either way)
// that agrees best: where the page picture lands on its page may differ by
// a pixel from where the engine's own PDF puts its content.
std::vector<double> BlockDifferences(const ts::Picture& a, const ts::Picture& b, int size)
{
    std::vector<double> best;
    double bestMean = 1e30;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int bw = (std::min(a.width, b.width) - 4) / size, bh = (std::min(a.height, b.height) - 4) / size;
            std::vector<double> diffs;
            double total = 0;
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx) {
                    double sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
                    for (int y = 2 + by * size; y < 2 + (by + 1) * size; ++y)
                        for (int x = 2 + bx * size; x < 2 + (bx + 1) * size; ++x) {
                            const std::uint32_t pa = a.At(x, y), pb = b.At(x + dx, y + dy);
                            for (int c = 0; c < 3; ++c) {
                                sa[c] += (pa >> (16 - 8 * c)) & 0xFF;
                                sb[c] += (pb >> (16 - 8 * c)) & 0xFF;
                            }
                        }
                    double d = 0;
                    for (int c = 0; c < 3; ++c)
                        d = std::max(d, std::abs(sa[c] - sb[c]) / (size * size));
                    diffs.push_back(d);
                    total += d;
                }
            if (total < bestMean) {
                bestMean = total;
                best = std::move(diffs);
            }
        }
    return best;
}

}  // namespace

// Text in colours, light and very light grey, highlights, white on dark
// cells, a shaded paragraph, hairline rules, bold headings on white and on
// a tint, a photo beside text: the page as the engine's own PDF shows it.
TEST_F(Previews, ColoursLightTextHighlightsAndRulesAreKept)
{
    const char* colours[][2] = {{"red", "#ff0000"},    {"green", "#00b050"}, {"blue", "#0070c0"},
                                {"orange", "#ffc000"}, {"purple", "#7030a0"}, {"grey", "#a6a6a6"},
                                {"lightgrey", "#d9d9d9"}, {"black", "#000000"}};
    const char* highlights[][2] = {{"yellow", "#ffff00"}, {"cyan", "#00ffff"}, {"palegreen", "#c6efce"},
                                   {"pink", "#ff99cc"}, {"grey", "#d0d0d0"}};
    std::string styles, body;
    for (const auto& c : colours)
        styles += std::string("<style:style style:name=\"T") + c[0] +
                  "\" style:family=\"text\"><style:text-properties fo:color=\"" + c[1] + "\"/></style:style>";
    for (const auto& h : highlights)
        styles += std::string("<style:style style:name=\"H") + h[0] +
                  "\" style:family=\"text\"><style:text-properties fo:background-color=\"" + h[1] +
                  "\"/></style:style>";
    styles += R"(<style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold" fo:font-size="20pt"/></style:style>
<style:style style:name="White" style:family="text"><style:text-properties fo:color="#ffffff" fo:font-weight="bold"/></style:style>
<style:style style:name="Shade" style:family="paragraph"><style:paragraph-properties fo:background-color="#deeaf6" fo:padding="0.1cm"/></style:style>
<style:style style:name="Tint" style:family="paragraph"><style:paragraph-properties fo:background-color="#fce4d6" fo:padding="0.2cm"/></style:style>
<style:style style:name="Tbl" style:family="table"><style:table-properties style:width="16cm" table:align="left"/></style:style>
<style:style style:name="Fr" style:family="graphic"><style:graphic-properties style:wrap="right" style:horizontal-pos="left" style:horizontal-rel="paragraph"/></style:style>)";
    const char* cells[] = {"#1f3864", "#c00000", "#ffffff", "#ffffff"};
    for (int i = 0; i < 4; ++i)
        styles += "<style:style style:name=\"C" + std::to_string(i) +
                  "\" style:family=\"table-cell\"><style:table-cell-properties fo:background-color=\"" + cells[i] +
                  "\" fo:border=\"0.25pt solid #000000\" fo:padding=\"0.1cm\"/></style:style>";
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789.";
    body += R"(<text:p><text:span text:style-name="Bold">REVENUE AND GROWTH</text:span></text:p>
<text:p text:style-name="Tint"><text:span text:style-name="Bold">REVENUE ON A TINT</text:span></text:p>)";
    for (const auto& c : colours)
        body += std::string("<text:p><text:span text:style-name=\"T") + c[0] + "\">" + c[0] + ": " + text +
                "</text:span></text:p>";
    for (const auto& h : highlights)
        body += std::string("<text:p>Highlighted <text:span text:style-name=\"H") + h[0] + "\">" + h[0] +
                " highlight over some words " + text + "</text:span> after.</text:p>";
    body += "<text:p text:style-name=\"Shade\">A shaded paragraph of ordinary text. " + text + " " + text +
            "</text:p>";
    body += R"(<table:table table:style-name="Tbl"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell table:style-name="C0"><text:p><text:span text:style-name="White">White on navy 2024</text:span></text:p></table:table-cell><table:table-cell table:style-name="C1"><text:p><text:span text:style-name="White">White on dark red</text:span></text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="C2"><text:p>Plain cell 1</text:p></table:table-cell><table:table-cell table:style-name="C3"><text:p>Plain cell 2</text:p></table:table-cell></table:table-row></table:table>)";
    body += "<text:p><draw:frame draw:style-name=\"Fr\" text:anchor-type=\"paragraph\" svg:width=\"6cm\" "
            "svg:height=\"4.5cm\"><draw:image><office:binary-data>" +
            NoisyPhotoPngBase64(240, 180) + "</office:binary-data></draw:image></draw:frame>Text beside a photo. " +
            text + " " + text + " " + text + "</text:p>";
    const std::string layout = "fo:page-width=\"21cm\" fo:page-height=\"29.7cm\" fo:margin-top=\"2cm\" "
                               "fo:margin-bottom=\"2cm\" fo:margin-left=\"2cm\" fo:margin-right=\"2cm\"";
    const std::string odt = out_.file("colours.odt"), engines = out_.file("engine.pdf");
    officetest::MakeTextDocument(odt, "writer8", layout, "", styles, body);
    officetest::MakeTextDocument(engines, "writer_pdf_Export", layout, "", styles, body);
    office::TConversionOptions options;
    options.marks = office::TMarks::None();
    const std::string ours = out_.file("ours.pdf");
    Word(odt, ours, options);

    // Mean colours of 12 x 12 blocks at 150 dpi. A 300-dpi JPEG of the page
    // comes within 30 of the engine's own PDF everywhere (chroma sampled at
    // half resolution blurs the edges of coloured boxes); the faults this
    // guards against (grey text cut in half, orange turned yellow, a black
    // line through a highlight, a bold stem in the background) reach 50.
    const ts::Picture theirs150 = ts::RenderPageToSize(engines, 1, 1240, 1754);
    const ts::Picture ours150 = ts::RenderPageToSize(ours, 1, 1240, 1754);
    ASSERT_GT(theirs150.width, 0);
    ASSERT_GT(ours150.width, 0);
    const std::vector<double> diffs = BlockDifferences(theirs150, ours150, 12);
    ASSERT_FALSE(diffs.empty());
    const double worst = *std::max_element(diffs.begin(), diffs.end());
    const long over = std::count_if(diffs.begin(), diffs.end(), [](double d) { return d > 24; });
    EXPECT_LE(worst, 36) << "worst block";
    EXPECT_LE(over, static_cast<long>(diffs.size() / 500)) << "blocks off by more than 24";

    // Seams: at 300 dpi, the stems of the bold headings stay ink; a white
    // hairline where a mask meets the background would show as pixels light
    // in ours and dark in theirs.
    const ts::Picture theirs300 = ts::RenderPageToSize(engines, 1, 2480, 3508);
    const ts::Picture ours300 = ts::RenderPageToSize(ours, 1, 2480, 3508);
    // The engine's own PDF was the reference, not a file of ours to check.
    std::filesystem::remove(engines);
    long dark = 0, opened = 0;
    // The headings: the top of the text area, 2 cm down, some 3 cm tall.
    for (int y = 236; y < 236 + 354; ++y)
        for (int x = 236; x < 2480 - 236; ++x) {
            if ((theirs300.At(x, y) & 0xFF) > 40 || ((theirs300.At(x, y) >> 16) & 0xFF) > 40)
                continue;
            // Dark in theirs and in the middle of a stem (its neighbours two
            // pixels away dark too): a placement off by a pixel cannot open it.
            bool inside = true;
            for (auto [ex, ey] : {std::pair{-2, 0}, {2, 0}, {0, -2}, {0, 2}})
                inside = inside && ((theirs300.At(x + ex, y + ey) >> 16) & 0xFF) <= 40;
            if (!inside)
                continue;
            ++dark;
            opened += ((ours300.At(x, y) >> 16) & 0xFF) > 160;
        }
    ASSERT_GT(dark, 5000);
    EXPECT_LE(opened, dark / 1000) << "light pixels inside bold stems";
}

// The built-in stamp and a long one of the user's stay inside portrait and
// landscape pages at every angle (cut with an ellipsis instead), and a page
// carries one link to the footer's address, not one more for the address
// found in the footer's text.
TEST_F(Previews, StampsStayOnThePageAndEachPageHasOneLink)
{
    const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (const char* stamp : {"", "A long stamp of the publisher that would never fit across any page at all, "
                                  "not even a landscape one"}) {
        SCOPED_TRACE(stamp);
        office::TConversionOptions options;
        if (*stamp)
            options.marks.stamp = stamp;
        const office::TMarks marks = options.marks;
        const std::string out = out_.file("stamped.pdf");
        Word(Doc("29.doc"), out, options);
        const int pages = PageCount(out);
        ASSERT_EQ(pages, 10);
        const std::string boxes = ts::Run({"pdftotext", "-bbox", "-enc", "UTF-8", out, "-"}).output;
        // Each page's size, then its words.
        const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)">([\s\S]*?)</page>)re");
        int seen = 0, stampWords = 0;
        for (std::sregex_iterator p(boxes.begin(), boxes.end(), page), end; p != end; ++p, ++seen) {
            const double pw = std::stod((*p)[1]), ph = std::stod((*p)[2]);
            const std::string words = (*p)[3];
            for (std::sregex_iterator w(words.begin(), words.end(), word); w != end; ++w) {
                const std::string text = (*w)[5];
                if (marks.stamp.find(text) == std::string::npos || text.size() < 3)
                    continue;
                ++stampWords;
                EXPECT_GE(std::stod((*w)[1]), 0) << text;
                EXPECT_GE(std::stod((*w)[2]), 0) << text;
                EXPECT_LE(std::stod((*w)[3]), pw) << text << " on page " << seen + 1;
                EXPECT_LE(std::stod((*w)[4]), ph) << text << " on page " << seen + 1;
            }
        }
        EXPECT_EQ(seen, pages);
        EXPECT_GT(stampWords, 0);
        // One link annotation a page from the second (the built-in footer
        // keeps its rule of leaving the first page alone).
        const std::string urls = PdfInfo(out, "-url");
        for (int k = 2; k <= pages; ++k) {
            std::istringstream lines(urls);
            int links = 0;
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                int number = 0;
                if (fields >> number && number == k)
                    ++links;
            }
            EXPECT_EQ(links, 1) << "page " << k << "\n" << urls;
        }
    }
}
