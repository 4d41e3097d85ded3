// TMyWord over a real engine: documents written by the engine at test time
// and the shared corpus.
#include "fixtures.h"
#include "office/pictures.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace officetest;

namespace {

// Suite fixture: the mixed document is written by the engine once, in SetUpTestSuite, into a
// folder that every test of the suite shares and that TearDownTestSuite deletes. Tests that write
// their own files (other formats, text, non-documents) put them in the same folder, so their file
// names must not collide.
class WordTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A raw pointer created here rather than a member, because SetUpTestSuite is static and
        // the folder must outlive every test of the suite.
        dir_ = new testsupport::TempDir;
        // 3 portrait A4 pages (2.5/2 cm side margins, 2 cm top and bottom),
        // then 2 landscape A4 pages (3 cm sides, 1.5 cm top and bottom).
        MakeDocument(dir_->file("mixed.doc"), "MS Word 97", 3, 2);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        // Reset so that a later SetUpTestSuite starts from a null pointer rather than a freed one.
        dir_ = nullptr;
    }
    static std::string Mixed() { return dir_->file("mixed.doc"); }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* WordTest::dir_ = nullptr;

double Cm(double cm)
{
    return cm / 2.54 * 72;
}

}  // namespace

TEST_F(WordTest, PageCountAndPageSetupFollowTheSections)
{
    office::TMyWord word(false, &Engine());
    word.OpenDocument(Mixed(), true);
    EXPECT_EQ(word.FilterName(), "MS Word 97");
    // An assertion, because the cases below ask for pages up to 5.
    ASSERT_EQ(word.CountPages(), 5);
    // Expected size and margins in centimetres, in the order left, top, right, bottom. Pages 1 and
    // 3 are the first and last of the portrait section, and 4 and 5 are the landscape ones, so the
    // change between sections is checked on both sides.
    struct Case {
        int page;
        double w, h, l, t, r, b;
        bool landscape;
    } cases[] = {
        {1, 21, 29.7, 2.5, 2, 2, 2, false},
        {3, 21, 29.7, 2.5, 2, 2, 2, false},
        {4, 29.7, 21, 3, 1.5, 3, 1.5, true},
        {5, 29.7, 21, 3, 1.5, 3, 1.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto s = word.GetPageSetup(c.page);
        // Half a point either way, about 0.18 mm.
        EXPECT_NEAR(s.PageWidth, Cm(c.w), 0.5);
        EXPECT_NEAR(s.PageHeight, Cm(c.h), 0.5);
        EXPECT_NEAR(s.LeftMargin, Cm(c.l), 0.5);
        EXPECT_NEAR(s.TopMargin, Cm(c.t), 0.5);
        EXPECT_NEAR(s.RightMargin, Cm(c.r), 0.5);
        EXPECT_NEAR(s.BottomMargin, Cm(c.b), 0.5);
        EXPECT_EQ(s.Landscape, c.landscape);
    }
}

TEST_F(WordTest, PagePictureIsTheWholePageAtTheReferenceResolution)
{
    office::TMyWord word(false, &Engine());
    word.OpenDocument(Mixed(), true);
    for (int page : {1, 4}) {
        SCOPED_TRACE(page);
        auto s = word.CopyPagePicture(page);
        const auto& slot = office::PagePictureSlot();
        // The reference size is the page at 600 dpi: an A4 portrait width of 595.3 points gives
        // 595.3 / 72 * 600 ≈ 4961 pixels, within one pixel.
        EXPECT_NEAR(slot.referenceWidth, s.PageWidth / 72 * 600, 1.0);
        EXPECT_NEAR(slot.referenceHeight, s.PageHeight / 72 * 600, 1.0);
        // Drawn at the resolution of the page pictures.
        EXPECT_NEAR(slot.image.width(), s.PageWidth / 72 * office::PagePictureDpi(), 2.0);
        EXPECT_NEAR(slot.image.height(), s.PageHeight / 72 * office::PagePictureDpi(), 2.0);
        // Something is drawn: the text is dark on white, and the margins
        // are part of the picture (white paper around the text).
        int dark = 0;
        // Counts pixels whose grey level is below 128 over the whole picture.
        for (int y = 0; y < slot.image.height(); ++y)
            for (int x = 0; x < slot.image.width(); ++x)
                dark += qGray(slot.image.pixel(x, y)) < 128;
        EXPECT_GT(dark, 100);
        // Pixel (3, 3) lies inside the margin, so white there shows that the picture spans the
        // paper and not only the text area.
        EXPECT_EQ(slot.image.pixel(3, 3), qRgb(255, 255, 255));
    }
}

TEST_F(WordTest, ListNumbersAreDrawnInThePicture)
{
    // The first list item's number sits left of its text: a list without
    // automatic numbers would leave that column white.
    office::TMyWord word(false, &Engine());
    word.OpenDocument(Mixed(), true);
    auto s = word.CopyPagePicture(1);
    const QImage& img = office::PagePictureSlot().image;
    const double dpi = office::PagePictureDpi();
    // Label column: from the text area's left edge to the 1.27 cm indent.
    const int left = static_cast<int>(s.LeftMargin / 72 * dpi);
    const int labelRight = left + static_cast<int>(1.0 / 2.54 * dpi);
    const int top = static_cast<int>(s.TopMargin / 72 * dpi);
    int dark = 0;
    // Only the rows from the top margin down by a quarter of the picture's height are scanned,
    // where the first list item sits.
    for (int y = top; y < top + img.height() / 4; ++y)
        for (int x = left; x < labelRight; ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 10);
}

TEST_F(WordTest, OtherFormatsOpenToo)
{
    for (const char* f : {"MS Word 2007 XML", "Rich Text Format", "writer8"}) {
        SCOPED_TRACE(f);
        // The extension follows the filter: writer8 gives .odt, a name starting with 'R' (Rich
        // Text Format) gives .rtf, and anything else (MS Word 2007 XML) gives .docx.
        std::string ext = std::string(f) == "writer8" ? ".odt" : std::string(f)[0] == 'R' ? ".rtf" : ".docx";
        std::string path = dir_->file(std::string("other") + ext);
        MakeDocument(path, f, 2);
        office::TMyWord word(false, &Engine());
        word.OpenDocument(path, true);
        EXPECT_EQ(word.CountPages(), 2);
    }
}

// HTML and plain text saved under a Word name open as the word processor
// opens them, and their pages are drawn.
TEST_F(WordTest, TextSavedAsWordDocumentOpens)
{
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"page.doc", "<html><head><title>t</title></head><body><h1>Heading</h1><p>A paragraph of "
                     "HTML saved as a Word document.</p><table border=1><tr><td>cell</td></tr></table></body></html>\n"},
        {"plain.doc", "just some plain text\nin two lines\n"},
        {"utf8.docx", "\xEF\xBB\xBF桃花源记 plain text with a mark\n"},
    };
    // One TMyWord is reused for every case, so each case closes its document before the next one
    // opens.
    office::TMyWord word(false, &Engine());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_->file(c.name);
        testsupport::WriteFile(path, c.bytes);
        word.OpenDocument(path, true);
        EXPECT_EQ(word.CountPages(), 1);
        word.CopyPagePicture(1);
        const QImage& picture = office::PagePictureSlot().image;
        ASSERT_FALSE(picture.isNull());
        // Some ink on the white page.
        bool ink = false;
        // Stops at the first dark pixel; one is enough.
        for (int y = 0; y < picture.height() && !ink; ++y)
            for (int x = 0; x < picture.width() && !ink; ++x)
                ink = qGray(picture.pixel(x, y)) < 128;
        EXPECT_TRUE(ink);
        word.CloseActiveDocument(false);
    }
}

TEST_F(WordTest, NonDocumentsAreRefused)
{
    // The random bytes are built with an explicit length of 17 because the literal holds a NUL
    // byte that would otherwise end it; 4000 more bytes follow.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty.doc", "", "is empty"},
        {"random.doc", std::string("\x01\x9f\xe3\x00\x11\x7f\xfe\x80garbage\x02\x03", 17) + std::string(4000, '\x8f'),
         "not a word-processing document"},
    };
    office::TMyWord word(false, &Engine());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_->file(c.name);
        testsupport::WriteFile(path, c.bytes);
        try {
            word.OpenDocument(path, true);
            FAIL() << "opened";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused open leaves no document behind.
        EXPECT_FALSE(word.HasDocument());
    }
    // A missing file and a directory are refused too. With no document open, counting or drawing
    // pages throws instead of working on nothing.
    EXPECT_THROW(word.OpenDocument(dir_->file("missing.doc"), true), pdf::Error);
    EXPECT_THROW(word.OpenDocument(dir_->path(), true), pdf::Error);
    EXPECT_THROW(word.CountPages(), pdf::Error);
    EXPECT_THROW(word.CopyPagePicture(1), pdf::Error);
}

TEST_F(WordTest, PagesOutsideTheDocumentAreRefused)
{
    office::TMyWord word(false, &Engine());
    word.OpenDocument(Mixed(), true);
    // Pages are numbered from 1: 0 and 6, one past the five pages, are both refused.
    EXPECT_THROW(word.CopyPagePicture(0), pdf::Error);
    EXPECT_THROW(word.CopyPagePicture(6), pdf::Error);
}

TEST_F(WordTest, DocumentOnDiskIsUnchanged)
{
    // The whole file is compared byte for byte. The TMyWord lives in an inner scope so that it is
    // destroyed before the comparison, and whatever happens when it goes away is covered as well.
    std::string before = testsupport::ReadFile(Mixed());
    {
        office::TMyWord word(false, &Engine());
        word.OpenDocument(Mixed(), true);
        word.CopyPagePicture(2);
    }
    EXPECT_EQ(testsupport::ReadFile(Mixed()), before);
}

// The corpus: page counts as LibreOffice lays the files out, and the files
// it refuses (those that LibreOffice's own converter refuses too).
TEST(WordCorpus, PageCountsAndRefusals)
{
    std::string corpus = testsupport::CorpusDir();
    // Without a corpus folder the test is skipped, not failed.
    if (corpus.empty())
        GTEST_SKIP() << "no corpus";
    struct Case {
        const char* file;
        int pages;  // 0: refused
        // Landscape pages counted among pages 1 to min(pages, 10).
        int landscapeAmongFirst10;
    } cases[] = {
        {"poi_word2_landscape.doc", 4, 4},
        {"poi_Lists.doc", 2, 0},
        {"poi_simple-list.doc", 1, 0},
        {"poi_61490_chinese.doc", 1, 0},
        {"poi_MarkAuthorsTable.doc", 10, 0},
        {"poi_FloatingPictures.doc", 8, 1},
        {"poi_HeaderFooterProblematic.doc", 7, 0},
        {"poi_testPictures.doc", 4, 0},
        {"lo_chinese_lists_landscape.doc", 4, 1},
        {"poi_Word6.doc", 1, 0},
        {"poi_PasswordProtected.doc", 0, 0},
        {"poi_clusterfuzz-5074346559012864.doc", 0, 0},
        // A spreadsheet under a Word name: the pages the engine prints of it.
        {"poi_TestRobert_Flaherty_actually_xls.doc", 2, 0},
    };
    office::TMyWord word(false, &Engine());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = corpus + "/doc/" + c.file;
        if (c.pages == 0) {
            // For a refused file, only the pdf::Error is checked.
            EXPECT_THROW(word.OpenDocument(path, true), pdf::Error);
            continue;
        }
        try {
            word.OpenDocument(path, true);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // An assertion: a wrong count ends the whole test, since the landscape loop relies on it.
        ASSERT_EQ(word.CountPages(), c.pages);
        int landscape = 0;
        for (int p = 1; p <= std::min(c.pages, 10); ++p)
            landscape += word.GetPageSetup(p).Landscape;
        EXPECT_EQ(landscape, c.landscapeAmongFirst10);
        word.CopyPagePicture(1);
        EXPECT_FALSE(office::PagePictureSlot().Empty());
        word.CloseActiveDocument(false);
    }
}
