// JPEG 2000 images: coded by OpenJPEG, drawn back by poppler and mupdf.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/jpx.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Smooth shading under a fine texture and some noise, as in a photograph.
TBitmap Photo(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            auto clip = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
            bmp.SetPixel(x, y,
                         RGBColor(clip(60 + 150.0 * x / w + noise), clip(128 + 60 * std::sin(x / 9.0 + y / 13.0) + noise),
                                  clip(200 - 120.0 * y / h + 30 * std::cos(x / 5.0) + noise)));
        }
    return bmp;
}

// Flat fields of colour on white, as a page background has.
TBitmap Flat(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    bmp.Fill(0xFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x > w / 8 && x < w / 2 && y > h / 6 && y < h / 2)
                bmp.SetPixel(x, y, 0xFFF2CC);
            if (x > w / 2 && y > h / 2)
                bmp.SetPixel(x, y, 0x1F4E79);
        }
    return bmp;
}

TBitmap GreyRamp(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf8bit);  // a grey ramp palette
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.Row(y)[x] = static_cast<std::uint8_t>((x * 255 / (w - 1) + y) & 0xFF);
    return bmp;
}

// Mean absolute difference per channel between the source and the picture
// drawn at (0, 0) at one pixel a point, read at four device pixels a pixel
// (from the middle of each, away from where the rasteriser rounds its
// edges); -1 when it was not drawn.
double MeanDifference(const TBitmap& source, const testsupport::Picture& drawn)
{
    if (drawn.width < 4 * source.Width() || drawn.height < 4 * source.Height())
        return -1;
    double sum = 0;
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const std::uint32_t a = source.Pixel(x, y);
            const std::uint32_t b = drawn.At(4 * x + 2, 4 * y + 2);
            for (int shift : {16, 8, 0})
                sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        }
    return sum / (3.0 * source.Width() * source.Height());
}

// One page with the bitmap drawn at its size in the top left corner.
void WriteOnePage(const std::string& path, const TBitmap& bitmap, int quality, bool coded = false)
{
    TPDFDocument doc;
    doc.SetJPEGQuality(quality);
    doc.SetFileName(path);
    doc.StartDocument();
    const int index = coded ? doc.AddImage(TJPXImage::FromBitmap(bitmap, quality)) : doc.AddImage(bitmap, icJpx);
    doc.CurrentPage()->SetPageWidth(std::max(bitmap.Width(), 8));
    doc.CurrentPage()->SetPageHeight(std::max(bitmap.Height(), 8));
    doc.CurrentPage()->DrawImage(index, 0, 0, bitmap.Width(), bitmap.Height());
    doc.FinishDocument();
}

bool ToolsPresent()
{
    return testsupport::HaveTool("qpdf") && testsupport::HaveTool("pdftoppm") && testsupport::HaveTool("mutool") &&
           testsupport::HaveTool("pdfimages");
}

}  // namespace

TEST(Jpx, PicturesDrawBackCloseToTheirSource)
{
    if (!ToolsPresent())
        GTEST_SKIP() << "qpdf, poppler-utils or mupdf-tools missing";
    // Quality 100 is lossless: poppler draws every pixel back exactly. At a
    // good quality the mean error stays within a few levels, lower still on
    // flat fields; a lower quality costs fewer bytes.
    struct Case {
        const char* name;
        TBitmap bitmap;
        int quality;
        double bound;
    };
    const Case cases[] = {
        {"photo q100", Photo(240, 160), 100, 0.0},   {"photo q90", Photo(240, 160), 90, 3.0},
        {"photo q50", Photo(240, 160), 50, 6.0},      {"flat q100", Flat(240, 160), 100, 0.0},
        {"flat q90", Flat(240, 160), 90, 1.5},        {"grey q100", GreyRamp(200, 90), 100, 0.0},
        {"one pixel q100", Photo(1, 1), 100, 0.0},
    };
    TempDir dir;
    size_t bytes90 = 0, bytes50 = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("jpx.pdf");
        for (bool coded : {false, true}) {
            WriteOnePage(path, c.bitmap, c.quality, coded);
            const std::string file = ReadFile(path);
            EXPECT_EQ(file.compare(0, 8, "%PDF-1.5"), 0) << c.name;
            EXPECT_NE(file.find("/Filter /JPXDecode"), std::string::npos) << c.name;
            auto verdict = testsupport::QpdfCheck(path);
            EXPECT_TRUE(verdict.ok) << c.name << verdict.output;
            const double difference = MeanDifference(c.bitmap, testsupport::RenderPage(path, 1, 288));
            EXPECT_GE(difference, 0) << c.name;
            EXPECT_LE(difference, c.bound) << c.name;
            auto mu = testsupport::Run({"mutool", "draw", "-o", dir.file("mu.png"), path});
            EXPECT_EQ(mu.exitCode, 0) << c.name << mu.output;
            EXPECT_EQ(mu.output.find("error"), std::string::npos) << c.name << mu.output;
            // (It notes once that it was built without colour management.)
            EXPECT_EQ(std::regex_replace(mu.output, std::regex("warning: ICC support is not available\n"), "")
                          .find("warning"),
                      std::string::npos)
                << c.name << mu.output;
        }
        // One component for grey, three otherwise, as poppler lists it.
        auto list = testsupport::Run({"pdfimages", "-list", path});
        const bool grey = std::string(c.name).rfind("grey", 0) == 0;
        EXPECT_TRUE(std::regex_search(list.output, std::regex(std::string("image\\s+\\d+\\s+\\d+\\s+") +
                                                              (grey ? "gray\\s+1" : "rgb\\s+3") + "\\s+8\\s+jpx")))
            << c.name << list.output;
        if (std::string(c.name) == "photo q90")
            bytes90 = std::filesystem::file_size(path);
        if (std::string(c.name) == "photo q50")
            bytes50 = std::filesystem::file_size(path);
    }
    EXPECT_LT(bytes50, bytes90);
}

TEST(Jpx, QualityRunsLikeJpegs)
{
    // Higher quality, closer picture: the target PSNR rises with the
    // quality, 100 means lossless, and the low byte is taken as JPEG's is.
    double last = 0;
    for (int q = 1; q < 100; ++q) {
        EXPECT_GT(JPXTargetPSNR(q), last) << q;
        last = JPXTargetPSNR(q);
    }
    EXPECT_EQ(JPXTargetPSNR(100), 0);
    EXPECT_EQ(JPXTargetPSNR(256 + 75), JPXTargetPSNR(75));
    EXPECT_EQ(JPXTargetPSNR(0), JPXTargetPSNR(1));
    // The bytes follow: less quality, fewer bytes.
    const TBitmap photo = Photo(128, 96);
    EXPECT_LT(EncodeJPX(photo, 30).size(), EncodeJPX(photo, 80).size());
    EXPECT_LT(EncodeJPX(photo, 80).size(), EncodeJPX(photo, 100).size());
    // A JP2 file: its signature box first.
    const auto file = EncodeJPX(photo, 80);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 12), std::string("jP  \r\n\x87\n", 8));
}

TEST(Jpx, BadPicturesAreRefusedWithAReason)
{
    TBitmap oneBit(16, 16, TPixelFormat::pf1bit);
    EXPECT_EQ(MessageOf([] { EncodeJPX(TBitmap(), 75); }),
              "JPEG 2000 coding needs a picture: the bitmap is empty");
    EXPECT_EQ(MessageOf([&] { EncodeJPX(oneBit, 75); }),
              "JPEG 2000 coding takes grey or colour pictures, not 1-bit bitmaps (code those as masks)");
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("bad.pdf"));
    doc.StartDocument();
    EXPECT_NE(MessageOf([&] { doc.AddImage(TBitmap(), icJpx); }), "(nothing raised)");
    EXPECT_NE(MessageOf([&] { doc.AddImage(oneBit, icJpx); }), "(nothing raised)");
    EXPECT_NE(MessageOf([&] { doc.AddImage(TJPXImage()); }), "(nothing raised)");
    EXPECT_EQ(doc.Images().Count(), 0);
    doc.FinishDocument();
    // Nothing was added, so nothing needs 1.5.
    EXPECT_EQ(ReadFile(dir.file("bad.pdf")).compare(0, 8, "%PDF-1.3"), 0);
}

TEST(Jpx, ThreadsCodeAtOnceAndGetWhatOneThreadGets)
{
    const TBitmap photo = Photo(160, 120);
    const TBitmap flat = Flat(160, 120);
    const auto photoBytes = EncodeJPX(photo, 70);
    const auto flatBytes = EncodeJPX(flat, 70);
    std::vector<std::vector<std::uint8_t>> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Every other thread fails on purpose: an error in one leaves the others alone.
            if (i % 4 == 3)
                (void)MessageOf([] { EncodeJPX(TBitmap(4, 4, TPixelFormat::pf1bit), 70); });
            results[i] = EncodeJPX(i % 2 ? flat : photo, 70);
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 ? flatBytes : photoBytes) << i;
}

TEST(Jpx, VersionRisesOnlyForAFileThatHasOne)
{
    if (!ToolsPresent())
        GTEST_SKIP() << "qpdf, poppler-utils or mupdf-tools missing";
    TempDir dir;
    // A file without one keeps its version; one with a JPEG 2000 image says
    // 1.5, in its header when the file can go back to it, else in the
    // catalogue (written through a pipe).
    {
        TPDFDocument doc;
        doc.SetFileName(dir.file("plain.pdf"));
        doc.StartDocument();
        doc.AddImage(Photo(8, 8), icJpeg);
        doc.FinishDocument();
        EXPECT_EQ(ReadFile(dir.file("plain.pdf")).compare(0, 8, "%PDF-1.3"), 0);
    }
    {
        TPDFDocument doc;
        doc.SetVersion(v16);  // never lowered
        doc.SetFileName(dir.file("v16.pdf"));
        doc.StartDocument();
        doc.AddImage(Photo(8, 8), icJpx);
        doc.FinishDocument();
        EXPECT_EQ(ReadFile(dir.file("v16.pdf")).compare(0, 8, "%PDF-1.6"), 0);
    }
    {
        // A file past the writer's buffer: the header is on disk already
        // when the rise is written over it.
        TPDFDocument doc;
        doc.SetFileName(dir.file("big.pdf"));
        doc.StartDocument();
        doc.CurrentPage()->DrawImage(doc.AddImage(Photo(480, 360), icFlate), 0, 0, 480, 360);
        doc.CurrentPage()->DrawImage(doc.AddImage(Photo(8, 8), icJpx), 0, 0, 8, 8);
        doc.FinishDocument();
        const std::string big = ReadFile(dir.file("big.pdf"));
        EXPECT_GT(big.size(), 300000u);
        EXPECT_EQ(big.compare(0, 8, "%PDF-1.5"), 0);
        EXPECT_EQ(big.find("/Version"), std::string::npos);
        auto verdict = testsupport::QpdfCheck(dir.file("big.pdf"));
        EXPECT_TRUE(verdict.ok) << verdict.output;
    }
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = ReadFile(fifo); });
    {
        TPDFDocument doc;
        doc.SetFileName(fifo);
        doc.StartDocument();
        doc.CurrentPage()->DrawImage(doc.AddImage(Photo(8, 8), icJpx), 0, 0, 8, 8);
        doc.FinishDocument();
    }
    reader.join();
    EXPECT_EQ(piped.compare(0, 8, "%PDF-1.3"), 0);
    EXPECT_NE(piped.find("/Version /1.5"), std::string::npos);
    testsupport::WriteFile(dir.file("piped.pdf"), piped);
    auto verdict = testsupport::QpdfCheck(dir.file("piped.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto info = testsupport::Run({"pdfinfo", dir.file("piped.pdf")});
    EXPECT_TRUE(std::regex_search(info.output, std::regex("PDF version:\\s+1\\.5\n"))) << info.output;
}
