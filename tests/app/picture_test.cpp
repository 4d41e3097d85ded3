/*
 * Tests the conversion of pictures into PDF pages. The checks cover bitmap resampling against a
 * double-precision reference, the fit arithmetic that centres a picture inside the page margins,
 * and FitPictureToPage's choice of page orientation together with the scaled JPEG it writes.
 * End-to-end ConvertPicture runs are checked through the PDF bytes, qpdf, an xref check and, when
 * pdftoppm is present, the rendered ink box. Other checks cover EXIF orientation parsing, the
 * Qt-read picture kinds and EMF drawings placed as paths. Helpers in anonymous namespaces build
 * the inputs: EXIF payloads, APP1 insertion, four-coloured quarters and an uncompressed GIF.
 */
#include <dirent.h>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <QImageWriter>
#include <QTransform>
#include <functional>

#include "app/core/imageops.h"
#include "app/core/jpegfile.h"
#include "app/core/picture.h"
#include "app/core/qtpictures.h"
#include "fixtures.h"
#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"
#include "pdf/emf_test_writer.h"
#include "pdf/images/jpeg.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace zandrel;
using testsupport::TempDir;

namespace {

// Reads the whole file into a byte vector, the form ReadJpegSize and DecodeJpeg take.
std::vector<std::uint8_t> Bytes(const std::string& path)
{
    std::string s = testsupport::ReadFile(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}


// Gives an empty path when no corpus folder is configured; the tests that use it skip first in
// that case.
std::string Corpus(const std::string& name)
{
    std::string dir = testsupport::CorpusDir();
    return dir.empty() ? "" : dir + "/jpeg/" + name;
}

// Keeps the conversion's working folders inside a test folder.

// The rendered page (72 dpi: one pixel a point) holds the picture, which
// has no white pixel, exactly over [left, right) x [top, bottom), give or
// take a pixel at each edge.
struct InkBox {
    double left = 0, top = 0, right = 0, bottom = 0;  // points
    // Stays false when the rendered page is entirely white, and the four edges then stay zero.
    bool found = false;
};

// The box of every non-white pixel of a page rendered at dpiX x dpiY, in
// points.
InkBox FindInk(const std::string& pdfPath, int dpiX, int dpiY)
{
    testsupport::Picture p = testsupport::RenderPage(pdfPath, 1, dpiX, dpiY);
    InkBox box;
    // The bounds start inverted, so the first ink pixel sets all four; x1 still being -1 after the
    // scan means no ink was found.
    int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.At(x, y) != 0xFFFFFF) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return box;
    // Converts pixels to points. At 72 dpi a pixel is one point; at 144 dpi it is half a point.
    const double sx = 72.0 / dpiX, sy = 72.0 / dpiY;
    // Adding one makes right and bottom exclusive: ink in columns 30 to 564 gives a right edge of
    // 565.
    return {x0 * sx, y0 * sy, (x1 + 1) * sx, (y1 + 1) * sy, true};
}

// Returns without checking anything when pdftoppm is absent, so the calling test still passes;
// each edge may be off by one point.
void ExpectPictureBox(const std::string& pdfPath, int left, int top, int right, int bottom)
{
    if (!testsupport::HaveTool("pdftoppm"))
        return;
    const InkBox b = FindInk(pdfPath, 72, 72);
    ASSERT_TRUE(b.found);
    EXPECT_NEAR(b.left, left, 1);
    EXPECT_NEAR(b.top, top, 1);
    EXPECT_NEAR(b.right, right, 1);
    EXPECT_NEAR(b.bottom, bottom, 1);
}

}  // namespace

// The resampling against the same arithmetic in double precision: within
// one level everywhere, and flat areas exactly flat.
TEST(Resampling, MatchesExactAverages)
{
    // The cases shrink by a non-integer ratio, shrink very slightly, shrink by an exact factor of
    // four, grow on both axes, and shrink a narrow tall source to a tiny size.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{1000, 750, 782, 586}, {750, 563, 740, 555}, {64, 48, 16, 12}, {37, 23, 90, 61}, {5, 300, 3, 7}};
    for (const Case& c : cases) {
        for (pdf::TPixelFormat format : {pdf::TPixelFormat::pf24bit, pdf::TPixelFormat::pf32bit}) {
            // The comparison works byte by byte, so the fourth byte of a 32-bit pixel is resampled
            // and checked like a colour channel.
            const int bpp = format == pdf::TPixelFormat::pf24bit ? 3 : 4;
            pdf::TBitmap src(c.sw, c.sh, format);
            // x runs over bytes, not pixels, and the x*y term keeps both rows and columns from
            // being constant, so interpolation errors in either direction show up.
            for (int y = 0; y < c.sh; ++y)
                for (int x = 0; x < c.sw * bpp; ++x)
                    src.Row(y)[x] = std::uint8_t((x * 7 + y * 13 + (x * y) % 31) & 0xFF);
            const pdf::TBitmap out = ResizeBitmap(src, c.dw, c.dh);
            ASSERT_EQ(out.Width(), c.dw);
            ASSERT_EQ(out.Height(), c.dh);
            // Box average when shrinking, linear between centres when growing.
            auto taps = [](int s, int d, int i) {
                std::vector<std::pair<int, double>> t;
                const double r = double(s) / d;
                if (r >= 1) {
                    // The output pixel covers the source span [i*r, (i+1)*r), clipped to s; each
                    // source pixel it touches is weighted by the overlap divided by the span. For
                    // s 1000 and d 782 at i = 0, pixel 0 gets about 0.782 and pixel 1 about 0.218.
                    const double a = i * r, b = std::min(double(s), (i + 1) * r);
                    for (int j = int(std::floor(a)); j < int(std::ceil(b)); ++j)
                        t.push_back({j, (std::min(b, j + 1.0) - std::max(a, double(j))) / (b - a)});
                } else {
                    // Maps the output pixel's centre to source coordinates and clamps it at 0, so
                    // the first output pixels copy source pixel 0. For s 37, d 90 and i 10, p is
                    // about 3.817, which gives weight 0.183 on pixel 3 and 0.817 on pixel 4.
                    const double p = std::max(0.0, (i + 0.5) * r - 0.5);
                    const int j = std::min(s - 1, int(p));
                    const double f = p - j;
                    t.push_back({j, 1 - f});
                    // At the right edge, j + 1 is clamped to s - 1, so both taps then land on the
                    // last pixel.
                    t.push_back({std::min(s - 1, j + 1), f});
                }
                return t;
            };
            int worst = 0;
            // Samples every third output pixel on each axis to keep the reference sums cheap; the
            // weights are separable, so each tap weight is the product of its y and x weights.
            for (int y = 0; y < c.dh; y += 3)
                for (int x = 0; x < c.dw; x += 3)
                    for (int k = 0; k < bpp; ++k) {
                        double v = 0;
                        for (auto [sy, wy] : taps(c.sh, c.dh, y))
                            for (auto [sx, wx] : taps(c.sw, c.dw, x))
                                v += wy * wx * src.Row(sy)[sx * bpp + k];
                        // The reference value is rounded to the nearest level before the
                        // difference is taken, so a result within one level passes.
                        worst = std::max(worst, std::abs(int(std::lround(v)) - int(out.Row(y)[x * bpp + k])));
                    }
            EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " bpp " << bpp;
            // A uniform source must come out exactly uniform, on both formats. This catches
            // weights whose sum drifts from one and rounds a flat area up or down.
            pdf::TBitmap flat(c.sw, c.sh, format);
            flat.Fill(0x3C9DF1);
            const pdf::TBitmap flatOut = ResizeBitmap(flat, c.dw, c.dh);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    ASSERT_EQ(flatOut.Pixel(x, y), 0x3C9DF1u) << x << "," << y;
        }
    }
}

TEST(PictureArithmetic, WholePictureCentredInsideTheMargins)
{
    struct Case {
        double w, h;
        int pw, ph;
    } cases[] = {
        {1200, 1600, 595, 842},   // portrait on A4
        {1600, 1200, 842, 595},   // landscape on A4
        {2480, 3508, 595, 842},   // a scanned A4 page
        {1000, 1000, 842, 595},   // square: landscape page
        {5000, 10, 842, 595},     // a strip
        {3, 4000, 1190, 1684},    // a thread on A2
        {0.5, 0.75, 595, 842},    // a tiny drawing grows to fill
    };
    for (const auto& c : cases) {
        const TPictureFit f = ComputePictureFit(c.w, c.h, c.pw, c.ph);
        // The margin box is the page less kPictureLeft on both sides and kPictureTop at top and
        // bottom; on 595 x 842 that is 535 x 802.
        const double boxW = c.pw - 2 * kPictureLeft, boxH = c.ph - 2 * kPictureTop;
        // The 1e-9 slack absorbs floating-point rounding at the box edges.
        EXPECT_GE(f.x, kPictureLeft - 1e-9) << c.w << "x" << c.h;
        EXPECT_GE(f.y, kPictureTop - 1e-9);
        EXPECT_LE(f.x + f.width, c.pw - kPictureLeft + 1e-9);
        EXPECT_LE(f.y + f.height, c.ph - kPictureTop + 1e-9);
        // The proportions must match to a relative 1e-9, so the tolerance is scaled by the ratio
        // itself.
        EXPECT_NEAR(f.width / f.height, c.w / c.h, 1e-9 * c.w / c.h);
        // As large as fits: one side fills the box; centred on both axes.
        EXPECT_TRUE(std::abs(f.width - boxW) < 1e-9 || std::abs(f.height - boxH) < 1e-9);
        // The gap on the left equals the gap on the right, and the next line checks the same for
        // top and bottom.
        EXPECT_NEAR(f.x - kPictureLeft, c.pw - kPictureLeft - (f.x + f.width), 1e-9);
        EXPECT_NEAR(f.y - kPictureTop, c.ph - kPictureTop - (f.y + f.height), 1e-9);
        // The pixel size is the point size rounded, but at least 1. The 5000 x 10 strip on 842 x
        // 595 scales by 782/5000, giving 782 x 1.564 points and therefore 782 x 2 pixels.
        EXPECT_EQ(f.pixelWidth, std::max(1L, std::lround(f.width)));
        EXPECT_EQ(f.pixelHeight, std::max(1L, std::lround(f.height)));
    }
    // A zero-width picture has no proportions to keep and is rejected with pdf::Error.
    EXPECT_THROW(ComputePictureFit(0, 10, 595, 842), pdf::Error);
}

class Fitting : public ::testing::Test {
protected:
    TempDir dir;
    // The document is set up to write out.pdf in the test folder; these tests use its current page
    // and never finish it.
    pdf::TPDFDocument doc;

    void SetUp() override { SetUpDocument(doc, dir.file("out.pdf")); }
    void TearDown() override
    {
        // Aborts the document if it is still in progress when the test ends.
        if (doc.InProgress())
            doc.Abort();
    }
};

TEST_F(Fitting, PagesAndPictureSizes)
{
    struct Case {
        // For the paper values 0, 1 and 2, the expected portrait pages are 595 x 842, 842 x 1190
        // and 1190 x 1684. W and H are the expected pixel size of the written JPEG. For 1600 x
        // 1200 on paper 2, the landscape box is 1624 x 1150 and the scale is min(1.015, 0.958),
        // giving 1533 x 1150.
        int w, h, paper, pageW, pageH, W, H;
    } cases[] = {
        // The margin box is the page less 60 x 40 points.
        {1200, 1600, 0, 595, 842, 535, 713},
        {1600, 1200, 0, 842, 595, 740, 555},
        {2480, 3508, 0, 595, 842, 535, 757},
        {900, 900, 0, 842, 595, 555, 555},  // square: a landscape page
        {1600, 1200, 2, 1684, 1190, 1533, 1150},
        {1200, 1600, 1, 842, 1190, 782, 1043},
        {2000, 10, 0, 842, 595, 782, 4},  // a strip keeps its proportions
    };
    for (const auto& c : cases) {
        std::string src = dir.file("p.jpg"), target = dir.file("t.jpg");
        // Removes both files so that output left by the previous case cannot satisfy this case's
        // checks.
        unlink(src.c_str());
        unlink(target.c_str());
        apptest::MakeJpeg(src, c.w, c.h);
        // A fresh portrait page each time, as a new document has.
        doc.CurrentPage()->SetOrientation(0);
        SetPaper(*doc.CurrentPage(), c.paper);
        // Chooses the page orientation, writes the scaled JPEG to target, and returns the fit it
        // used.
        TPictureFit f = FitPictureToPage(doc, src, target);
        EXPECT_EQ(doc.CurrentPage()->PageWidth(), c.pageW) << c.w << "x" << c.h;
        EXPECT_EQ(doc.CurrentPage()->PageHeight(), c.pageH);
        EXPECT_EQ(f.pixelWidth, c.W) << c.w << "x" << c.h;
        EXPECT_EQ(f.pixelHeight, c.H) << c.w << "x" << c.h;
        // The JPEG actually written must have the pixel size the fit reports.
        TJpegSize out = ReadJpegSize(Bytes(target));
        EXPECT_EQ(out.width, c.W);
        EXPECT_EQ(out.height, c.H);
    }
}

TEST_F(Fitting, BadPictures)
{
    // The damaged inputs are an empty file, another format's signature, half a valid JPEG, only
    // its first 300 bytes, and a file that does not exist.
    testsupport::WriteFile(dir.file("empty.jpg"), "");
    testsupport::WriteFile(dir.file("text.jpg"), "GIF89a this is no JPEG");
    std::string good = dir.file("good.jpg");
    apptest::MakeJpeg(good, 300, 200);
    std::string bytes = testsupport::ReadFile(good);
    testsupport::WriteFile(dir.file("cut.jpg"), bytes.substr(0, bytes.size() / 2));
    testsupport::WriteFile(dir.file("header.jpg"), bytes.substr(0, 300));
    const char* names[] = {"empty.jpg", "text.jpg", "cut.jpg", "header.jpg", "missing.jpg"};
    for (const char* name : names) {
        std::string target = dir.file(std::string("t-") + name);
        EXPECT_THROW(FitPictureToPage(doc, dir.file(name), target), pdf::Error) << name;
        // A failed fit must not leave a partly written target behind.
        EXPECT_FALSE(testsupport::FileExists(target)) << name;
    }
}

TEST_F(Fitting, CorpusPictures)
{
    if (testsupport::CorpusDir().empty())
        GTEST_SKIP() << "no corpus";
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"tiny_1x1.jpeg", true},
        {"go_video-001.progressive.jpeg", true},
        {"go_video-005.gray.jpeg", true},
        {"go_video-001.cmyk.jpeg", true},
        {"go_video-001.rgb.jpeg", true},
        {"poi_64132_cmyk_1114x276.jpg", true},
        {"poi_KEY02_image8_4000x2250.jpeg", true},
        // Four of ten scans, then a proper end: a valid, coarser picture.
        {"go_video-001.progressive.truncated.jpeg", true},
        {"poi_nature1_truncated_at_60000.jpg", false},
        {"goexif_2006-08-03_header_only.jpg", false},
        {"poi_numbers2_890x18.jpg", true},  // a strip, drawn 782 x 15.8
    };
    for (const auto& c : cases) {
        std::string target = dir.file(std::string("t-") + c.name);
        // Good files must convert and leave the target; the damaged ones must throw and leave
        // nothing.
        if (c.ok) {
            EXPECT_NO_THROW(FitPictureToPage(doc, Corpus(c.name), target)) << c.name;
            EXPECT_TRUE(testsupport::FileExists(target)) << c.name;
        } else {
            EXPECT_THROW(FitPictureToPage(doc, Corpus(c.name), target), pdf::Error) << c.name;
            EXPECT_FALSE(testsupport::FileExists(target)) << c.name;
        }
    }
}

TEST_F(Fitting, CorpusPhotosTurnedByTheirExif)
{
    if (testsupport::CorpusDir().empty())
        GTEST_SKIP() << "no corpus";
    struct Case {
        const char* name;
        int pixelsWide, pixelsHigh;  // of the stored picture
    } cases[] = {
        {"imaging_orientation_1.jpg", 50, 70},
        {"imaging_orientation_3.jpg", 50, 70},
        {"imaging_orientation_6.jpg", 70, 50},
        {"imaging_orientation_8.jpg", 70, 50},
        {"goexif_has-lens-info.jpg", 205, 102},
    };
    for (const auto& c : cases) {
        // The stored size is read without regard to EXIF. Orientations 6 and 8 are stored wider
        // than high, and so is the lens-info photo, yet every case is expected to be laid out
        // portrait.
        TJpegSize stored = ReadJpegSize(Bytes(Corpus(c.name)));
        EXPECT_EQ(stored.width, c.pixelsWide) << c.name;
        EXPECT_EQ(stored.height, c.pixelsHigh) << c.name;
        // Upright, every one of them is taller than wide: a portrait page.
        doc.CurrentPage()->SetOrientation(0);
        const std::string target = dir.file(std::string("t-") + c.name);
        TPictureFit f = FitPictureToPage(doc, Corpus(c.name), target);
        EXPECT_EQ(doc.CurrentPage()->PageWidth(), 595) << c.name;
        EXPECT_LT(f.width, f.height) << c.name;
    }
}

TEST_F(Fitting, ColoursSurviveTheRoundTrip)
{
    // A red left half and a blue right half stay so after scaling.
    QImage img(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            img.setPixel(x, y, x < 200 ? qRgb(220, 20, 20) : qRgb(20, 20, 220));
    // Encoded at quality 95, so only mild compression noise reaches the fit.
    WriteFileBytes(dir.file("rb.jpg"), apptest::EncodeJpeg(img, 95));
    FitPictureToPage(doc, dir.file("rb.jpg"), dir.file("t.jpg"));
    QImage out = apptest::DecodeJpeg(Bytes(dir.file("t.jpg")));
    ASSERT_FALSE(out.isNull());
    // Samples the centre row at one quarter and three quarters of the width, away from the
    // red-blue boundary where JPEG blurs the colours. Red on the left and blue on the right also
    // catches swapped red and blue channels.
    QRgb left = out.pixel(out.width() / 4, out.height() / 2), right = out.pixel(3 * out.width() / 4, out.height() / 2);
    EXPECT_GT(qRed(left), 180);
    EXPECT_LT(qBlue(left), 70);
    EXPECT_GT(qBlue(right), 180);
    EXPECT_LT(qRed(right), 70);
}

class Conversion : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        // Skips every conversion test when the writer cannot embed pictures.
        if (!PictureEmbeddingAvailable())
            GTEST_SKIP() << "the writer cannot embed pictures in this build";
        // Tests point TMPDIR at this folder, so they can count the working files left behind.
        mkdir(dir.file("tmp").c_str(), 0700);
    }
};

TEST_F(Conversion, IntermediateEmbeddedByteForByteAndRemoved)
{
    // TMPDIR is changed for this test's scope only, so the conversion's working folder lands in
    // dir/tmp.
    testsupport::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    std::string src = dir.file("photo.jpg"), out = dir.file("photo.pdf");
    apptest::MakeJpeg(src, 1200, 1600);
    std::string seenPath, seenBytes;
    // The callback receives the path of the intermediate JPEG while it still exists; the test
    // copies its bytes for later comparison.
    ConvertPicture(src, out, 0, false, [&](const std::string& p) {
        seenPath = p;
        seenBytes = testsupport::ReadFile(p);
    });
    // The working folder sits under TMPDIR with the zandrel- prefix, and the intermediate keeps
    // the source's file name.
    EXPECT_NE(seenPath.find("/tmp/zandrel-"), std::string::npos);
    EXPECT_EQ(seenPath.substr(seenPath.rfind('/') + 1), "photo.jpg");
    // After the conversion returns, the intermediate and its folder are gone.
    EXPECT_FALSE(testsupport::FileExists(seenPath));
    EXPECT_EQ(apptest::EntryCount(dir.file("tmp")), 0);
    std::string pdfBytes = testsupport::ReadFile(out);
    ASSERT_FALSE(seenBytes.empty());
    // The intermediate's bytes appear verbatim in the PDF, so the JPEG is embedded without being
    // re-encoded.
    EXPECT_NE(pdfBytes.find(seenBytes), std::string::npos);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok) << testsupport::QpdfCheck(out).output;
    EXPECT_EQ(testsupport::CheckXref(pdfBytes), "");
    // The page is portrait A4, and the image dictionary carries the fit's 535 x 713 pixels.
    EXPECT_NE(pdfBytes.find("/MediaBox [0 0 595 842]"), std::string::npos);
    EXPECT_NE(pdfBytes.find("/Width 535"), std::string::npos);
    EXPECT_NE(pdfBytes.find("/Height 713"), std::string::npos);
    EXPECT_NE(pdfBytes.find("/Author (Mornaveth)"), std::string::npos);
    EXPECT_NE(pdfBytes.find("/DCTDecode"), std::string::npos);
    // 535 x 713.3 fills the margin box's width, centred in its height.
    ExpectPictureBox(out, 30, 64, 565, 778);
}

TEST_F(Conversion, PaperAndOrientation)
{
    struct Case {
        int w, h, paper;
        const char* mediaBox;
        // The expected edges are in points, as measured at 72 dpi. For paper 2, the 1533.3 x 1150
        // picture starts 30 + 45.3 = 75.3 from the left, which rounds to 75, and ends at 1608.7,
        // which rounds to 1609.
        int right, bottom;  // of the visible picture
        int left, top;
    } cases[] = {
        // 740 x 555 fills the box's height, centred in its width.
        {1600, 1200, 0, "/MediaBox [0 0 842 595]", 791, 575, 51, 20},
        {1600, 1200, 2, "/MediaBox [0 0 1684 1190]", 1609, 1170, 75, 20},
        {1200, 1600, 0, "/MediaBox [0 0 595 842]", 565, 778, 30, 64},
    };
    for (const auto& c : cases) {
        std::string src = dir.file("p.jpg"), out = dir.file("p.pdf");
        unlink(src.c_str());
        unlink(out.c_str());
        apptest::MakeJpeg(src, c.w, c.h);
        // Converts with paper index c.paper; the orientation is chosen from the picture's shape.
        ConvertPicture(src, out, c.paper, false);
        std::string pdfBytes = testsupport::ReadFile(out);
        EXPECT_NE(pdfBytes.find(c.mediaBox), std::string::npos) << c.mediaBox;
        ExpectPictureBox(out, c.left, c.top, c.right, c.bottom);
        EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
    }
}


// Whatever its shape, the whole picture lies inside the margin box of its
// page, centred, as large as fits, in its own proportions; the same for a
// photo and for a drawing.
TEST_F(Conversion, WholePictureInsideTheMargins)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "needs pdftoppm";
    struct Case {
        const char* shape;
        int w, h;
        int pw, ph;  // A4, landscape when the picture is at least as wide as high
    } cases[] = {
        {"portrait", 1200, 1600, 595, 842},
        {"landscape", 1600, 1200, 842, 595},
        {"square", 900, 900, 842, 595},
        {"wide strip", 4000, 100, 842, 595},
        {"tall strip", 60, 3000, 595, 842},
    };
    for (const auto& c : cases) {
        for (bool drawing : {false, true}) {
            const std::string what = std::string(c.shape) + (drawing ? " drawing" : " photo");
            const std::string src = dir.file(drawing ? "in.emf" : "in.jpg"), out = dir.file("out.pdf");
            unlink(src.c_str());
            unlink(out.c_str());
            if (drawing) {
                // The drawing has the same size as the photo and is filled edge to edge, so its
                // ink box is the whole frame.
                emftest::EmfWriter emf(c.w, c.h);
                emf.Brush(1, 0, 0x0000FF);
                emf.Select(1);
                emf.Pen(2, 5, 0, 0);
                emf.Select(2);
                emf.Rectangle(0, 0, c.w, c.h);
                const std::vector<std::uint8_t> bytes = emf.Finish();
                testsupport::WriteFile(src, std::string(bytes.begin(), bytes.end()));
            } else {
                apptest::MakeJpeg(src, c.w, c.h);
            }
            ConvertPicture(src, out, 0, false);
            const std::string pdfBytes = testsupport::ReadFile(out);
            EXPECT_NE(pdfBytes.find("/MediaBox [0 0 " + std::to_string(c.pw) + " " + std::to_string(c.ph) + "]"),
                      std::string::npos)
                << what;
            // Measured finely enough that a pixel is under 0.2 % of either side.
            const InkBox rough = FindInk(out, 72, 72);
            ASSERT_TRUE(rough.found) << what;
            // Chooses a scale so that the picture spans about 600 pixels, capped at 60 times 72
            // dpi. The wide strip is about 20 points high, so ky comes to about 30, while its
            // 782-point width keeps kx at 1.
            const int kx = std::clamp(static_cast<int>(std::ceil(600 / (rough.right - rough.left))), 1, 60);
            const int ky = std::clamp(static_cast<int>(std::ceil(600 / (rough.bottom - rough.top))), 1, 60);
            const InkBox b = FindInk(out, 72 * kx, 72 * ky);
            ASSERT_TRUE(b.found) << what;
            // One pixel, expressed in points at each axis's resolution.
            const double tolX = 1.0 / kx, tolY = 1.0 / ky;  // a pixel at each edge
            EXPECT_GE(b.left, kPictureLeft - tolX) << what;
            EXPECT_GE(b.top, kPictureTop - tolY) << what;
            EXPECT_LE(b.right, c.pw - kPictureLeft + tolX) << what;
            EXPECT_LE(b.bottom, c.ph - kPictureTop + tolY) << what;
            const double aspect = (b.right - b.left) / (b.bottom - b.top);
            // The measured proportions must match the source's within 0.5 percent.
            EXPECT_NEAR(aspect / (double(c.w) / c.h), 1.0, 0.005) << what << ": " << aspect;
            // Two pixels of slack, because each of the two edges may be off by one.
            const bool fillsWidth = std::abs((b.right - b.left) - (c.pw - 2 * kPictureLeft)) <= 2 * tolX;
            const bool fillsHeight = std::abs((b.bottom - b.top) - (c.ph - 2 * kPictureTop)) <= 2 * tolY;
            EXPECT_TRUE(fillsWidth || fillsHeight) << what;
            // Equal margins on both sides, to within the same two pixels.
            EXPECT_NEAR(b.left - kPictureLeft, c.pw - kPictureLeft - b.right, 2 * tolX) << what;
            EXPECT_NEAR(b.top - kPictureTop, c.ph - kPictureTop - b.bottom, 2 * tolY) << what;
        }
    }
}

namespace {

// An EXIF payload ("Exif\0\0" and a TIFF structure) whose first directory
// holds the given entries (tag, type, count, value).
struct ExifEntry {
    // The tag, the TIFF type, the value count, and the value or offset stored in the entry.
    unsigned tag, type;
    std::uint32_t count, value;
};
// ifd is the offset of the first directory from the TIFF header; 8 places it right after the
// 8-byte header. A non-negative declaredCount replaces the real entry count, to fake a directory
// longer than the data.
std::string ExifPayload(bool little, const std::vector<ExifEntry>& entries, std::uint32_t ifd = 8,
                        int declaredCount = -1)
{
    std::string t;
    // Writes in the byte order the header announces; put32 builds on put16 in the same order.
    auto put16 = [&](unsigned v) {
        if (little)
            t += char(v & 0xFF), t += char(v >> 8 & 0xFF);
        else
            t += char(v >> 8 & 0xFF), t += char(v & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        if (little)
            put16(v & 0xFFFF), put16(v >> 16);
        else
            put16(v >> 16), put16(v & 0xFFFF);
    };
    // The byte-order mark followed by the TIFF magic number 42.
    t += little ? "II" : "MM";
    put16(42);
    put32(ifd);
    put16(declaredCount >= 0 ? unsigned(declaredCount) : unsigned(entries.size()));
    for (const ExifEntry& e : entries) {
        put16(e.tag), put16(e.type), put32(e.count);
        // A SHORT value takes the first two bytes of the four-byte value field and is padded with
        // zero.
        if (e.type == 3)
            put16(e.value), put16(0);  // a SHORT sits at the start of the value field
        else
            put32(e.value);
    }
    // A next-directory offset of zero ends the directory chain.
    put32(0);
    // The length form of the string constructor is needed because the literal holds NUL bytes.
    return std::string("Exif\0\0", 6) + t;
}

// The JPEG file with an APP1 segment holding payload right after its start.
std::string WithApp1(const std::string& jpeg, const std::string& payload)
{
    // An APP1 length counts its own two length bytes but not the marker, and is written
    // big-endian.
    const size_t len = payload.size() + 2;
    std::string seg = "\xFF\xE1";
    seg += char(len >> 8), seg += char(len & 0xFF);
    // Inserts the segment right after the two-byte start-of-image marker, ahead of every other
    // segment.
    return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

// Four coloured quarters: every turn and mirror of it looks different.
QImage Quarters(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With odd sizes, the right and bottom parts are the larger ones, because w / 2 and h
            // / 2 round down.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            img.setPixel(x, y, !bottom ? (!right ? qRgb(220, 30, 30) : qRgb(30, 200, 30))
                                       : (!right ? qRgb(30, 30, 220) : qRgb(230, 220, 30)));
        }
    return img;
}

}  // namespace

TEST(Exif, OrientationTagAndDamagedBlocks)
{
    // Big-endian, with another entry ahead of the orientation tag, so the parser must step past an
    // unrelated entry to reach it.
    const std::string good = ExifPayload(false, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}});
    EXPECT_EQ(pdf::ExifOrientation(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()), 6);
    // Every malformed or out-of-range case must give 1, the upright default, and never a read
    // outside the payload.
    struct Case {
        const char* what;
        std::string payload;
        int expected;
    } cases[] = {
        {"little-endian", ExifPayload(true, {{0x0112, 3, 1, 8}}), 8},
        {"every value", ExifPayload(true, {{0x0112, 3, 1, 3}}), 3},
        {"zero", ExifPayload(true, {{0x0112, 3, 1, 0}}), 1},
        {"nine", ExifPayload(false, {{0x0112, 3, 1, 9}}), 1},
        {"huge value", ExifPayload(false, {{0x0112, 3, 1, 65535}}), 1},
        {"wrong type", ExifPayload(false, {{0x0112, 4, 1, 6}}), 1},
        {"huge count", ExifPayload(false, {{0x0112, 3, 0xFFFFFFFF, 6}}), 1},
        {"directory past the end", ExifPayload(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0), 1},
        {"directory inside the header", ExifPayload(false, {{0x0112, 3, 1, 6}}, 2), 1},
        {"entries past the end", ExifPayload(false, {{0x010F, 2, 4, 0}}, 8, 0xFFFF), 1},
        {"cut short", good.substr(0, good.size() - 8), 1},
        {"no byte order", std::string("Exif\0\0XX\0*\0\0\0\x08", 14) + good.substr(14), 1},
        {"not EXIF", "http://ns.adobe.com/xap/1.0/" + good, 1},
        {"empty", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf::ExifOrientation(reinterpret_cast<const std::uint8_t*>(c.payload.data()), c.payload.size()),
                  c.expected)
            << c.what;
}

// A photo stored turned or mirrored, with the EXIF orientation that puts it
// right, comes out upright on a page chosen for its upright shape. Damaged
// EXIF blocks are ignored.
TEST_F(Conversion, ExifOrientationShowsThePictureUpright)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "needs pdftoppm";
    // The upright picture is wider than high, so every orientation must give a landscape page.
    const QImage upright = Quarters(240, 160);
    // The stored picture for each orientation: what a viewer turns back.
    auto stored = [&](int o) -> QImage {
        switch (o) {
        case 2: return upright.mirrored(true, false);
        case 3: return upright.transformed(QTransform().rotate(180));
        case 4: return upright.mirrored(false, true);
        case 5: return upright.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6: return upright.transformed(QTransform().rotate(270));
        case 7: return upright.transformed(QTransform().rotate(90)).mirrored(false, true);
        case 8: return upright.transformed(QTransform().rotate(90));
        default: return upright;
        }
    };
    for (int o = 1; o <= 8; ++o) {
        const std::string plain = dir.file("plain.jpg"), src = dir.file("turned.jpg"), out = dir.file("o.pdf");
        unlink(plain.c_str());
        unlink(out.c_str());
        WriteFileBytes(plain, apptest::EncodeJpeg(stored(o), 95));
        // The byte order alternates with o, so both orders are exercised, and an unrelated entry
        // precedes the orientation tag.
        testsupport::WriteFile(src, WithApp1(testsupport::ReadFile(plain),
                                             ExifPayload(o % 2 == 0, {{0x0131, 2, 4, 0}, {0x0112, 3, 1, unsigned(o)}})));
        ConvertPicture(src, out, 0, false);
        // A landscape page even for portrait-stored images shows that the page is chosen after
        // turning.
        EXPECT_NE(testsupport::ReadFile(out).find("/MediaBox [0 0 842 595]"), std::string::npos) << o;
        // At 72 dpi, one page pixel is one point, so InkBox coordinates index the rendered page
        // directly.
        const testsupport::Picture page = testsupport::RenderPage(out, 1, 72);
        const InkBox b = FindInk(out, 72, 72);
        ASSERT_TRUE(b.found) << o;
        // 240 / 160 gives the expected 1.5.
        EXPECT_NEAR((b.right - b.left) / (b.bottom - b.top), 1.5, 0.01) << o;
        // Compared on a grid inside each quarter, away from the edges.
        for (double fy : {0.15, 0.35, 0.65, 0.85})
            for (double fx : {0.15, 0.35, 0.65, 0.85}) {
                // Each sampled fraction lies inside one quarter, away from its edges. The page
                // must show the upright colour there, within 40 levels for JPEG noise.
                const QRgb want = upright.pixel(int(fx * upright.width()), int(fy * upright.height()));
                const std::uint32_t got =
                    page.At(int(b.left + fx * (b.right - b.left)), int(b.top + fy * (b.bottom - b.top)));
                EXPECT_NEAR(int(got >> 16 & 0xFF), qRed(want), 40) << "orientation " << o << " at " << fx << "," << fy;
                EXPECT_NEAR(int(got >> 8 & 0xFF), qGreen(want), 40) << "orientation " << o;
                EXPECT_NEAR(int(got & 0xFF), qBlue(want), 40) << "orientation " << o;
            }
    }
    // A damaged block leaves the picture as stored: portrait stays portrait.
    const std::string plain = dir.file("tall.jpg"), src = dir.file("bad-exif.jpg"), out = dir.file("bad.pdf");
    apptest::MakeJpeg(plain, 160, 240);
    testsupport::WriteFile(src, WithApp1(testsupport::ReadFile(plain),
                                         ExifPayload(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0)));
    ConvertPicture(src, out, 0, false);
    EXPECT_NE(testsupport::ReadFile(out).find("/MediaBox [0 0 595 842]"), std::string::npos);
}

namespace {

// A GIF of solid frames, one colour each, stored without compression: the
// code width never grows because the table is cleared every two pixels.
std::string SolidGif(int w, int h, const std::vector<QRgb>& frames)
{
    // The header, then the logical screen size in little-endian order.
    std::string g = "GIF89a";
    auto le16 = [&](int v) { g += char(v & 0xFF), g += char(v >> 8 & 0xFF); };
    le16(w), le16(h);
    g += char(0xF1), g += char(0), g += char(0);  // a global table of 4 colours
    // Frame f's colour goes into table slot f, and each frame's pixels use index f, so at most
    // four frames are supported. Unused slots are black.
    for (int i = 0; i < 4; ++i) {
        const QRgb c = i < int(frames.size()) ? frames[size_t(i)] : qRgb(0, 0, 0);
        g += char(qRed(c)), g += char(qGreen(c)), g += char(qBlue(c));
    }
    // The looping application extension, with a loop count of zero.
    const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    g.append(loop, sizeof loop - 1);
    for (size_t f = 0; f < frames.size(); ++f) {
        g += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 0.1 s a frame
        // An image descriptor covering the whole canvas, with no local colour table and no
        // interlace.
        g += ',';
        le16(0), le16(0), le16(w), le16(h);
        g += char(0);
        g += char(2);  // minimum code size: codes of 3 bits, clear 4, end 5
        std::string bits;
        std::uint32_t acc = 0;
        int n = 0;
        // Packs the 3-bit codes least significant bit first, as GIF's LZW stream requires.
        auto put = [&](unsigned code) {
            acc |= code << n;
            n += 3;
            while (n >= 8) {
                bits += char(acc & 0xFF);
                acc >>= 8;
                n -= 8;
            }
        };
        // After a clear code, the first code adds no table entry and the second adds entry 6.
        // Clearing before every second pixel keeps the next entry at 7 or below, so codes never
        // need 4 bits.
        for (int p = 0; p < w * h; ++p) {
            if (p % 2 == 0)
                put(4);
            put(unsigned(f));
        }
        put(5);
        // Flushes the bits left over in the last partial byte.
        if (n > 0)
            bits += char(acc & 0xFF);
        // GIF data travels in sub-blocks of at most 255 bytes, each preceded by its length; a
        // zero-length block ends the image data.
        for (size_t at = 0; at < bits.size(); at += 255) {
            const std::string block = bits.substr(at, 255);
            g += char(block.size());
            g += block;
        }
        g += char(0);
    }
    // The trailer byte that ends the file.
    g += ';';
    return g;
}

void SavePicture(const QImage& img, const std::string& path, const char* format, int quality = -1)
{
    // The format name picks the Qt image plugin, whatever the path's extension is.
    QImageWriter w(QString::fromStdString(path), format);
    // Quality is set only when a value is given. PictureKinds relies on WebP quality 100 being
    // stored lossless and 80 lossy.
    if (quality >= 0)
        w.setQuality(quality);
    // A failed write aborts only this helper; the calling test then continues to the conversion.
    ASSERT_TRUE(w.write(img)) << format << ": " << w.errorString().toStdString();
}

}  // namespace

// Every kind the browse filter lists converts: lossless sources stay
// lossless, photos JPEG, transparency shows the white page through.
TEST_F(Conversion, PictureKinds)
{
    // Registers the Qt-based readers before any conversion runs.
    InstallQtPictureReaders();
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "needs pdftoppm";
    const QImage quarters = Quarters(160, 120);
    // The right half is fully transparent, so the page must show white there, which is what
    // redLeftWhiteRight holds.
    QImage clearRight(160, 120, QImage::Format_ARGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            clearRight.setPixel(x, y, x < 80 ? qRgba(220, 30, 30, 255) : qRgba(30, 200, 30, 0));
    // Palette index 1 is transparent, so this source also needs a soft mask.
    QImage palette(160, 120, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(220, 30, 30, 255), qRgba(30, 200, 30, 0)});
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            palette.setPixel(x, y, x < 80 ? 0 : 1);
    const QImage redLeftWhiteRight = [] {
        QImage i(160, 120, QImage::Format_RGB32);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                i.setPixel(x, y, x < 80 ? qRgb(220, 30, 30) : qRgb(255, 255, 255));
        return i;
    }();
    // An animated GIF must show its first frame, which SolidGif makes red.
    const QImage red = [] {
        QImage i(160, 120, QImage::Format_RGB32);
        i.fill(qRgb(220, 30, 30));
        return i;
    }();
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const QImage* seen;  // what the page must show
        const char* filter;
        // Only sources with real transparency get an /SMask. The opaque 64-bit PNG must not get
        // one, even though its format carries an alpha channel.
        bool softMask;
    } cases[] = {
        {"plain.png", [&](const std::string& p) { SavePicture(quarters, p, "png"); }, &quarters, "/FlateDecode", false},
        {"alpha.png", [&](const std::string& p) { SavePicture(clearRight, p, "png"); }, &redLeftWhiteRight,
         "/FlateDecode", true},
        {"deep.png", [&](const std::string& p) { SavePicture(quarters.convertToFormat(QImage::Format_RGBA64), p, "png"); },
         &quarters, "/FlateDecode", false},
        {"palette.png", [&](const std::string& p) { SavePicture(palette, p, "png"); }, &redLeftWhiteRight,
         "/FlateDecode", true},
        {"picture.bmp", [&](const std::string& p) { SavePicture(quarters, p, "bmp"); }, &quarters, "/FlateDecode", false},
        {"animated.gif",
         [&](const std::string& p) {
             testsupport::WriteFile(p, SolidGif(160, 120, {qRgb(220, 30, 30), qRgb(30, 30, 220)}));
         },
         &red, "/FlateDecode", false},
        {"scan.tiff", [&](const std::string& p) { SavePicture(quarters, p, "tiff"); }, &quarters, "/FlateDecode", false},
        {"lossless.webp", [&](const std::string& p) { SavePicture(quarters, p, "webp", 100); }, &quarters,
         "/FlateDecode", false},
        {"photo.webp", [&](const std::string& p) { SavePicture(quarters, p, "webp", 80); }, &quarters,
         "/DCTDecode", false},
        // Named like nothing in particular: the contents decide.
        {"png-named.jpg", [&](const std::string& p) { SavePicture(quarters, p, "png"); }, &quarters, "/FlateDecode",
         false},
    };
    for (const auto& c : cases) {
        const std::string src = dir.file(c.name), out = dir.file("kind.pdf");
        unlink(out.c_str());
        c.make(src);
        // If the conversion throws, a second run provides the error message for the failure
        // report.
        ASSERT_NO_THROW(ConvertPicture(src, out, 0, false)) << c.name << ": "
                                                            << testsupport::MessageOf([&] { ConvertPicture(src, out, 0, false); });
        const std::string pdfBytes = testsupport::ReadFile(out);
        EXPECT_TRUE(testsupport::QpdfCheck(out).ok) << c.name << testsupport::QpdfCheck(out).output;
        // 160 x 120 is wider than high, so the page is landscape.
        EXPECT_NE(pdfBytes.find("/MediaBox [0 0 842 595]"), std::string::npos) << c.name;
        EXPECT_NE(pdfBytes.find(c.filter), std::string::npos) << c.name;
        EXPECT_EQ(pdfBytes.find("/SMask") != std::string::npos, c.softMask) << c.name;
        // 160 x 120 fills the 555-point height: 740 x 555 from (51, 20).
        const testsupport::Picture page = testsupport::RenderPage(out, 1, 72);
        ASSERT_GT(page.width, 0) << c.name;
        for (double fy : {0.2, 0.8})
            for (double fx : {0.2, 0.4, 0.6, 0.8}) {
                const QRgb want = c.seen->pixel(int(fx * 160), int(fy * 120));
                // Maps the sample fraction into the placed picture: fx 0.2 lands at 51 + 148 = 199
                // points.
                const std::uint32_t got = page.At(int(51 + fx * 740), int(20 + fy * 555));
                EXPECT_NEAR(int(got >> 16 & 0xFF), qRed(want), 40) << c.name << " at " << fx << "," << fy;
                EXPECT_NEAR(int(got >> 8 & 0xFF), qGreen(want), 40) << c.name << " at " << fx << "," << fy;
                EXPECT_NEAR(int(got & 0xFF), qBlue(want), 40) << c.name << " at " << fx << "," << fy;
            }
    }
}

TEST_F(Conversion, FailuresLeaveNoFile)
{
    testsupport::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    std::string bad = dir.file("bad.jpg");
    testsupport::WriteFile(bad, "no picture");
    std::string good = dir.file("good.jpg");
    apptest::MakeJpeg(good, 50, 40);
    struct Case {
        std::string source, output;
    } cases[] = {
        {bad, dir.file("a.pdf")},
        {good, dir.file("nofolder/a.pdf")},
        {good, "/proc/zandrel.pdf"},
    };
    for (const auto& c : cases) {
        // Any std::exception is accepted, since the failures come from different layers.
        EXPECT_THROW(ConvertPicture(c.source, c.output, 0, false), std::exception) << c.output;
        EXPECT_FALSE(testsupport::FileExists(c.output)) << c.output;
    }
    // No working files remain in TMPDIR after any of the failures.
    EXPECT_EQ(apptest::EntryCount(dir.file("tmp")), 0);
    // The source file is left unchanged.
    EXPECT_EQ(testsupport::ReadFile(bad), "no picture");
}

TEST_F(Conversion, MetafilePageShowsOnlyTheDrawingsFrame)
{
    // The header's frame is 800 x 600 pixels, but the records fill a
    // rectangle 300 pixels larger on every side: the page shows the frame,
    // as a picture of it, and its margins stay white.
    emftest::EmfWriter emf(800, 600);
    emf.Brush(1, 0, 0x0000FF);
    emf.Select(1);
    emf.Pen(2, 5, 0, 0);
    emf.Select(2);
    // The filled rectangle reaches 300 pixels past the 800 x 600 frame on every side.
    emf.Rectangle(-300, -300, 1100, 900);
    const std::vector<std::uint8_t> bytes = emf.Finish();
    const std::string src = dir.file("spill.emf"), out = dir.file("spill.pdf");
    testsupport::WriteFile(src, std::string(bytes.begin(), bytes.end()));
    ConvertPicture(src, out, 0, false);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok) << testsupport::QpdfCheck(out).output;
    ExpectPictureBox(out, 51, 20, 791, 575);  // the frame's 740 x 555, centred as before
}

TEST_F(Conversion, MetafilesArePlacedAsVectorContent)
{
    testsupport::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    // An 800 x 600 drawing filled red edge to edge.
    emftest::EmfWriter emf(800, 600);
    emf.Brush(1, 0, 0x0000FF);  // COLORREF: red in the low byte
    emf.Select(1);
    emf.Pen(2, 5, 0, 0);  // null pen
    emf.Select(2);
    emf.Rectangle(0, 0, 800, 600);
    const std::vector<std::uint8_t> bytes = emf.Finish();
    const std::string src = dir.file("drawing.emf"), out = dir.file("drawing.pdf");
    testsupport::WriteFile(src, std::string(bytes.begin(), bytes.end()));
    ConvertPicture(src, out, 0, false);
    const std::string pdfBytes = testsupport::ReadFile(out);
    EXPECT_NE(pdfBytes.find("/MediaBox [0 0 842 595]"), std::string::npos);  // landscape: wider than high
    // No image object is present, so the drawing was written as paths rather than rasterised.
    EXPECT_EQ(pdfBytes.find("/Subtype /Image"), std::string::npos);          // no picture: paths
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok) << testsupport::QpdfCheck(out).output;
    ExpectPictureBox(out, 51, 20, 791, 575);  // 740 x 555, centred
    // A metafile conversion leaves no working files behind either.
    EXPECT_EQ(apptest::EntryCount(dir.file("tmp")), 0);

    // The same bytes under another name are still recognised.
    const std::string renamed = dir.file("drawing.bin"), out2 = dir.file("renamed.pdf");
    testsupport::WriteFile(renamed, std::string(bytes.begin(), bytes.end()));
    // Paper 1 turned landscape gives a 1190 x 842 page, which shows the file was recognised by its
    // bytes despite the .bin name.
    ConvertPicture(renamed, out2, 1, false);
    EXPECT_NE(testsupport::ReadFile(out2).find("/MediaBox [0 0 1190 842]"), std::string::npos);

    // A Windows metafile gets a clear refusal and leaves nothing.
    const std::string wmf = dir.file("old.wmf"), out3 = dir.file("old.pdf");
    // 22 bytes that are meant to be recognised as a Windows metafile.
    testsupport::WriteFile(wmf, std::string("\xD7\xCD\xC6\x9A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    // MessageOf returns the text of the exception the conversion throws.
    const std::string msg = testsupport::MessageOf([&] { ConvertPicture(wmf, out3, 0, false); });
    EXPECT_NE(msg.find("Windows metafiles"), std::string::npos) << msg;
    EXPECT_FALSE(testsupport::FileExists(out3));
}
