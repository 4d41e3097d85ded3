// Image resources in documents: stored bytes, objects, masks, drawing.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <functional>
#include <regex>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {


// Squares of cell × cell pixels alternate, with colour a at the top left. A cell of 1 alternates
// every pixel, and a equal to b gives a solid bitmap.
TBitmap Checker(int w, int h, std::uint32_t a, std::uint32_t b, int cell)
{
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, ((x / cell + y / cell) % 2) ? b : a);
    return bmp;
}

// The bytes are copied into a string unchanged, zero bytes included.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Settings such as one-pass or protection must be made before Start. Start begins the document and
// takes its first page; Finish completes it and returns the file's bytes.
class ImageTest : public ::testing::Test {
protected:
    void Start()
    {
        doc.SetFileName(dir.file("i.pdf"));
        doc.StartDocument();
        page = doc.CurrentPage();
    }
    std::string Finish()
    {
        doc.FinishDocument();
        return ReadFile(dir.file("i.pdf"));
    }
    TempDir dir;
    TPDFDocument doc;
    TPDFPage* page = nullptr;
};

}  // namespace

TEST_F(ImageTest, JpegFilesPassByteForByte)
{
    // A JPEG written by our encoder, added from a file deleted right after.
    std::string jpegPath = dir.file("photo.jpg");
    // The JPEG bytes are read back from the file, so the comparisons below use exactly what
    // AddImageFile is given.
    WriteBytes(jpegPath, EncodeJPEG(Checker(64, 48, 0xFF0000, 0x0000FF, 8), 90));
    const std::string jpeg = ReadFile(jpegPath);
    Start();
    // Index 0 is the first image. Deleting the file next means its bytes must have been taken in
    // by this call.
    EXPECT_EQ(doc.AddImageFile(jpegPath, icJpeg), 0);
    std::filesystem::remove(jpegPath);
    // Images are numbered in the order they are added and named Im followed by that number.
    EXPECT_EQ(doc.AddImage(Checker(8, 8, 0, 0xFFFFFF, 1), icFlate), 1);
    EXPECT_EQ(doc.Images().Item(0)->ResourceName(), "Im0");
    EXPECT_EQ(doc.Images().Item(1)->ResourceName(), "Im1");
    page->DrawImage(0, 100, 100, 128, 96);
    std::string bytes = Finish();
    // The expected dictionary is exact, CRLF line ends included, and its Length must equal the
    // JPEG's size.
    const std::string head = "/Type /XObject\r\n/Subtype /Image\r\n/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n"
                             "/Width 64\r\n/Height 48\r\n/Filter /DCTDecode\r\n/Length " +
                             std::to_string(jpeg.size()) + "\r\n>>\r\nstream\r\n";
    size_t at = bytes.find(head);
    ASSERT_NE(at, std::string::npos);
    // No line end between the data and "endstream".
    EXPECT_EQ(bytes.substr(at + head.size(), jpeg.size() + 9), jpeg + "endstream");
    auto verdict = testsupport::QpdfCheck(dir.file("i.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // poppler extracts the same bytes.
    auto r = testsupport::Run({"pdfimages", "-j", "-f", "1", "-l", "1", dir.file("i.pdf"), dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // pdfimages -j writes the first image as out-000.jpg, which must equal the original bytes.
    EXPECT_EQ(ReadFile(dir.file("out-000.jpg")), jpeg);
}

TEST_F(ImageTest, FlateSamplesAreRowsOfRedGreenBlue)
{
    Start();
    // Two pixels, red then blue, in one row.
    TBitmap bmp(2, 1, TPixelFormat::pf24bit);
    bmp.SetPixel(0, 0, 0xFF0000);
    bmp.SetPixel(1, 0, 0x0000FF);
    doc.AddImage(bmp, icFlate);
    std::string bytes = Finish();
    std::smatch m;
    // This captures the object number of the image dictionary.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex(R"((\d+) 0 obj\r\n<</Type /XObject)")));
    // Not drawn by any page: still written, at the end.
    EXPECT_GT(bytes.find("/Subtype /Image"), bytes.find("/Type /Catalog"));
    // The decoded stream holds three bytes per pixel in red, green, blue order: FF 00 00, then 00
    // 00 FF.
    EXPECT_EQ(testsupport::QpdfStreamData(dir.file("i.pdf"), std::stoi(m[1])), std::string("\xFF\0\0\0\0\xFF", 6));
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("i.pdf")).ok);
}

TEST_F(ImageTest, DrawImageEmitsThePlacement)
{
    Start();
    doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate);
    page->DrawImage(0, 30, 20, 535, 802, 0);
    // y is measured from the top: 842 − 20 − 802 = 20 is the PDF y. The move to 30, 20 is followed
    // by the scale to the drawn size.
    EXPECT_EQ(page->Content(), "q\r\nq\r\n1 0 0 1 30 20 cm\r\n535 0 0 802 0 0 cm\r\n/Im0 Do\r\nQ\r\n");
    // An angle of 0.0005 produces the same matrices as 0.
    page->DrawImage(0, 30, 20, 535, 802, 0.0005);
    EXPECT_TRUE(page->Content().ends_with("q\r\n1 0 0 1 30 20 cm\r\n535 0 0 802 0 0 cm\r\n/Im0 Do\r\nQ\r\n"));
    const size_t before = page->Content().size();
    // A zero width draws nothing before the index is looked at; with a real size, the bad index
    // throws.
    page->DrawImage(7, 30, 20, 0, 802, 0);  // nothing, whatever the index
    EXPECT_EQ(page->Content().size(), before);
    EXPECT_EQ(MessageOf([&] { page->DrawImage(7, 30, 20, 10, 10, 0); }), "Out of range");
    page->DrawImage(0, 0, 0, 100, 50, 90);
    // At 90 degrees, 842 − 0 − 50 = 792 places the bottom-left corner. The counter-clockwise
    // quarter turn comes next, then the scale.
    EXPECT_TRUE(page->Content().ends_with("1 0 0 1 0 792 cm\r\n0 1 -1 0 0 0 cm\r\n100 0 0 50 0 0 cm\r\n/Im0 Do\r\nQ\r\n"))
        << page->Content();
    std::string bytes = Finish();
    // The image is listed in the page's resources, with the colour-image ProcSet.
    EXPECT_NE(bytes.find("<< /ProcSet [/PDF /ImageC ]\r\n /XObject <<\r\n/Im0 "), std::string::npos);
}

TEST_F(ImageTest, OneImageOnThreePagesIsWrittenOnceBeforeTheFirst)
{
    Start();
    doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate);
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            doc.AddPage();
        doc.CurrentPage()->DrawImage(0, 10, 10, 40, 40);
    }
    std::string bytes = Finish();
    size_t image = bytes.find("/Subtype /Image");
    // Only one image object is written, and it comes before the first page object.
    EXPECT_EQ(bytes.find("/Subtype /Image", image + 1), std::string::npos);
    EXPECT_LT(image, bytes.find("/Type /Page\r\n"));
    // CheckXref returns an empty string when the cross-reference table matches the file.
    EXPECT_EQ(testsupport::CheckXref(bytes), "");
}

TEST_F(ImageTest, OnePassWritesOnlyDrawnImages)
{
    doc.SetOnePass(true);
    Start();
    doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate);
    doc.AddImage(Checker(4, 4, 0xFF0000, 0xFFFFFF, 1), icFlate);
    page->DrawImage(1, 10, 10, 40, 40);
    std::string bytes = Finish();
    // In one-pass mode the undrawn image is not written at all, unlike the earlier case where an
    // undrawn image went at the end.
    EXPECT_EQ(bytes.find("/Im0"), std::string::npos);
    EXPECT_NE(bytes.find("/Im1"), std::string::npos);
    EXPECT_EQ(testsupport::CheckXref(bytes), "");
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("i.pdf")).ok);
}

TEST_F(ImageTest, StencilMaskPaintsItsSetBitsInTheFillColour)
{
    Start();
    // Set bits: the left column of cells and the top row of a 4 x 4 grid.
    TBitmap shape(40, 40, TPixelFormat::pf1bit);
    // 40 pixels drawn over 200 units scale by 5, so the set pixels x < 10 cover the first 50 units
    // from each left edge, and y < 10 covers the top 50.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            shape.SetPixelIndex(x, y, x < 10 || y < 10 ? 1 : 0);
    // Added as a bitmap and as a mask coded beforehand: the two paint alike.
    const TCodedMask coded(shape);
    EXPECT_EQ(coded.Width(), 40);
    EXPECT_EQ(coded.Height(), 40);
    EXPECT_GT(coded.Bytes(), 0u);
    // masks[0] comes from the bitmap and masks[1] from the coded mask; they are drawn with
    // cases[0] and cases[1].
    const int masks[] = {doc.AddStencilMask(shape), doc.AddStencilMask(coded)};
    page->SetRGBFillColor(0, 0, 1);
    page->Rectangle(0, 0, 400, 200);
    page->Fill();
    struct Case {
        double r, g, b;
        double left;
        std::uint32_t painted;
    } cases[] = {{1, 0, 0, 0, 0xFF0000}, {0, 0.5, 0, 200, 0x008000}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        page->SetRGBFillColor(cases[i].r, cases[i].g, cases[i].b);
        page->DrawImage(masks[i], cases[i].left, 0, 200, 200);
    }
    // A 24-bit bitmap is refused both ways; only the 1-bit one is accepted.
    EXPECT_EQ(MessageOf([&] { doc.AddStencilMask(Checker(4, 4, 0, 0xFFFFFF, 1)); }), "Not valid image.");
    EXPECT_EQ(MessageOf([&] { TCodedMask bad(Checker(4, 4, 0, 0xFFFFFF, 1)); }), "Not valid image.");
    std::string bytes = Finish();
    const size_t at = bytes.find("/ImageMask true");
    ASSERT_NE(at, std::string::npos);
    // The span runs from the image's " obj" to its "stream", so only its dictionary is searched,
    // and it must have no colour space.
    const size_t objStart = bytes.rfind(" obj", at), objEnd = bytes.find("stream", at);
    EXPECT_EQ(bytes.substr(objStart, objEnd - objStart).find("/ColorSpace"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("i.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto pic = testsupport::RenderPage(dir.file("i.pdf"), 1, 72);
    ASSERT_GT(pic.width, 400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.painted);
        const int l = static_cast<int>(c.left);
        EXPECT_EQ(pic.At(l + 20, 150), c.painted);   // left column: set
        EXPECT_EQ(pic.At(l + 150, 20), c.painted);   // top row: set
        EXPECT_EQ(pic.At(l + 150, 150), 0x0000FFu);  // clear: the backdrop
    }
}

TEST_F(ImageTest, MaskMakesItsPixelsTransparent)
{
    Start();
    // The mask: white (transparent) left half, black right half.
    TBitmap shape(20, 20, TPixelFormat::pf24bit);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            shape.SetPixel(x, y, x < 10 ? 0xFFFFFF : 0x000000);
    // This is added as a mask; the red image then names it by its index.
    int mask = doc.AddImage(shape, icFlate, -1, true, 0xFFFFFF);
    int red = doc.AddImage(Checker(20, 20, 0xFF0000, 0xFF0000, 1), icFlate, mask);
    // A blue backdrop shows through the transparent half.
    page->SetRGBFillColor(0, 0, 1);
    page->Rectangle(100, 100, 300, 300);
    page->Fill();
    page->DrawImage(red, 100, 100, 200, 200);
    std::string bytes = Finish();
    // The mask object comes before the image that refers to it.
    EXPECT_LT(bytes.find("/ImageMask true"), bytes.find("/Mask "));
    // The mask is written with CCITT coding at K -1, even though Flate was requested.
    EXPECT_NE(bytes.find("/Filter [/CCITTFaxDecode]\r\n/Length"), std::string::npos);
    EXPECT_NE(bytes.find("/DecodeParms [<</K -1 /Columns 20 /Rows 20>>]"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("i.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto pic = testsupport::RenderPage(dir.file("i.pdf"), 1, 72);
    ASSERT_EQ(pic.width, 595);
    // 20 pixels over 200 units is 10 units per pixel, so x = 150 lies in the masked left half and
    // x = 250 in the right half.
    EXPECT_EQ(pic.At(150, 200), 0x0000FFu);  // masked out: the backdrop
    EXPECT_EQ(pic.At(250, 200), 0xFF0000u);  // kept: the image
}

TEST_F(ImageTest, RenderedImagesLandInTheirRectangle)
{
    Start();
    TBitmap quad(2, 2, TPixelFormat::pf24bit);
    quad.SetPixel(0, 0, 0xFF0000);
    quad.SetPixel(1, 0, 0x00FF00);
    quad.SetPixel(0, 1, 0x0000FF);
    quad.SetPixel(1, 1, 0x000000);
    int i = doc.AddImage(quad, icFlate);
    // 2 × 2 pixels over 200 × 100 makes each quarter 100 × 50: red at (150, 125), green at (250,
    // 125), and so on.
    page->DrawImage(i, 100, 100, 200, 100);
    page->DrawImage(i, 100, 500, 100, 100, 90);  // turned about its bottom-left corner (100, 600)
    Finish();
    auto pic = testsupport::RenderPage(dir.file("i.pdf"), 1, 72);
    ASSERT_EQ(pic.width, 595);
    EXPECT_EQ(pic.At(150, 125), 0xFF0000u);
    EXPECT_EQ(pic.At(250, 125), 0x00FF00u);
    EXPECT_EQ(pic.At(150, 175), 0x0000FFu);
    EXPECT_EQ(pic.At(250, 175), 0x000000u);
    // The point just left of the image's edge stays white.
    EXPECT_EQ(pic.At(99, 150), 0xFFFFFFu);
    // Rotated 90 degrees counter-clockwise: it now spans x 0-100, y 600-700... no, left of the corner.
    // Turned a quarter counter-clockwise about (100, 600): it spans x 0-100,
    // y 500-600, its top-left (red) quarter now at the bottom-left.
    EXPECT_EQ(pic.At(25, 575), 0xFF0000u);
    EXPECT_EQ(pic.At(75, 525), 0x000000u);
    EXPECT_EQ(pic.At(25, 525), 0x00FF00u);
}

TEST_F(ImageTest, BitonalCodingsRenderToTheSourcePixels)
{
    Start();
    // Text-like bitmap of odd width; palette entry 1 black in the second copy.
    TBitmap bits(37, 23, TPixelFormat::pf1bit);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            bits.SetPixelIndex(x, y, ((x * 7 + y * 3) % 11 < 4) ? 0 : 1);
    // Palette and indices are both flipped, so the copy looks the same while storing 1 for black.
    TBitmap inverted = bits;
    inverted.SetPalette({0xFFFFFF, 0x000000});
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            inverted.SetPixelIndex(x, y, 1 - bits.PixelIndex(x, y));
    const TImageCompression codings[] = {icCCITT31, icCCITT32, icCCITT42};
    for (int k = 0; k < 3; ++k) {
        int a = doc.AddImage(bits, codings[k]);
        int b = doc.AddImage(inverted, codings[k]);
        // Each image is drawn at twice its size, with one row per coding, 100 units apart.
        page->DrawImage(a, 10, 10 + 100 * k, 37 * 2, 23 * 2);
        page->DrawImage(b, 200, 10 + 100 * k, 37 * 2, 23 * 2);
    }
    std::string bytes = Finish();
    // Both parameter strings must appear, the second one carrying BlackIs1.
    EXPECT_NE(bytes.find("/K 0 /Columns 37 /Rows 23>>]"), std::string::npos);
    EXPECT_NE(bytes.find("/K 1 /Columns 37 /Rows 23/BlackIs1 true>>]"), std::string::npos);
    // Grey-only images bring the ImageB ProcSet.
    EXPECT_NE(bytes.find("<< /ProcSet [/PDF /ImageB ]"), std::string::npos);
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("i.pdf")).ok);
    auto pic = testsupport::RenderPage(dir.file("i.pdf"), 1, 144);  // four device pixels a bitmap pixel
    ASSERT_EQ(pic.width, 1190);
    int wrong = 0;
    for (int k = 0; k < 3; ++k)
        for (int left : {10, 200})
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) {
                    // (left + 2x) × 2 + 2 is the middle of the 4-pixel block: x = 0 with left 10
                    // gives 22.
                    std::uint32_t c = pic.At((left + 2 * x) * 2 + 2, (10 + 100 * k + 2 * y) * 2 + 2);
                    bool black = bits.PixelIndex(x, y) == 0;
                    // Black means exactly 0 in the render, and every mismatch adds one.
                    wrong += black != (c == 0);
                }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ImageTest, ErrorsLeaveTheListUnchanged)
{
    Start();
    std::string jpegPath = dir.file("p.jpg");
    WriteBytes(jpegPath, EncodeJPEG(Checker(8, 8, 0, 0xFFFFFF, 2), 80));
    std::string garbage = dir.file("g.jpg");
    testsupport::WriteFile(garbage, "this is not a picture at all");
    std::string badBmp = dir.file("b.bmp");
    testsupport::WriteFile(badBmp, std::string("BM\x10\0\0\0", 6));
    // This is the one image the failing calls must not add to.
    int plain = doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate);
    struct Case {
        std::function<void()> add;
        std::string message;  // empty: any message
        bool writerError;     // TPDFException, else pdf::Error
    };
    const Case cases[] = {
        {[&] { doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icCCITT42); }, "Cannot compress not monochrome image via CCITT", false},
        {[&] { doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate, 0, true); }, "Mask Image cannot have mask", true},
        {[&] { doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate, 9); }, "Unknown mask image: its index is out of range.", true},
        {[&] { doc.AddImage(Checker(4, 4, 0, 0xFFFFFF, 1), icFlate, plain); }, "Mask Image not marked as \"Mask Image\".", true},
        {[&] { doc.AddImageFile(jpegPath, icJpeg, -1, true); }, "Create Mask available only for bitmap images", true},
        {[&] { doc.AddImageFile(jpegPath, icCCITT31); }, "CCITT compression work only for bitmap", true},
        {[&] { doc.AddImageFile(garbage, icJpeg); }, "", false},
        {[&] { doc.AddImageFile(badBmp, icFlate); }, "", false},
        {[&] { doc.AddImageFile(dir.file("missing.jpg"), icJpeg); }, "", false},
        {[&] { doc.AddImage(TBitmap(), icFlate); }, "Not valid image.", true},
    };
    for (const auto& c : cases) {
        bool writer = false, general = false;
        std::string msg;
        try {
            c.add();
        } catch (const TPDFException& e) {
            writer = true;
            msg = e.what();
        } catch (const pdf::Error& e) {
            general = true;
            msg = e.what();
        }
        // An empty expected message accepts any text, but some text is still required.
        if (!c.message.empty()) {
            EXPECT_EQ(msg, c.message);
        }
        EXPECT_FALSE(msg.empty());
        // Exactly one of the two exception types must have been caught.
        EXPECT_EQ(writer, c.writerError) << msg;
        EXPECT_EQ(general, !c.writerError) << msg;
        // Each failure leaves the list at the single image added before.
        EXPECT_EQ(doc.Images().Count(), 1) << msg;
    }
    // None of the errors ends the document; it still finishes and passes the check.
    EXPECT_TRUE(doc.InProgress());
    Finish();
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("i.pdf")).ok);
}

TEST_F(ImageTest, ProtectedImagesDecryptToTheirBytes)
{
    std::string jpegPath = dir.file("photo.jpg");
    WriteBytes(jpegPath, EncodeJPEG(Checker(32, 32, 0x00FF00, 0xFF00FF, 4), 85));
    const std::string jpeg = ReadFile(jpegPath);
    // Protection is switched on before Start.
    doc.SetProtectionEnabled(true);
    Start();
    page->DrawImage(doc.AddImageFile(jpegPath, icJpeg), 0, 0, 100, 100);
    std::string bytes = Finish();
    // The first 200 JPEG bytes must not appear in the file, as they would if the stream were
    // stored unencrypted.
    EXPECT_EQ(bytes.find(jpeg.substr(0, 200)), std::string::npos);
    auto r = testsupport::Run({"pdfimages", "-j", dir.file("i.pdf"), dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // pdfimages decrypts the file and extracts the original bytes.
    EXPECT_EQ(ReadFile(dir.file("out-000.jpg")), jpeg);
}

TEST_F(ImageTest, CorpusJpegsEmbedAndRender)
{
    const std::string corpus = testsupport::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus";
    Start();
    int drawn = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus + "/jpeg")) {
        const std::string path = entry.path().string();
        int index;
        // Files are picked by name, in directory_iterator order, which is unspecified.
        if (path.find("header_only") != std::string::npos) {
            // No frame at all: refused with a clear error.
            EXPECT_THROW(doc.AddImageFile(path, icJpeg), pdf::Error);
            continue;
        }
        if (path.find("truncated_at") != std::string::npos) {
            // Cut short: refused before anything reaches the file, which
            // would otherwise fail in every reader.
            std::string message;
            try {
                doc.AddImageFile(path, icJpeg);
            } catch (const pdf::Error& e) {
                message = e.what();
            }
            // The message must mention the file being cut short.
            EXPECT_NE(message.find("cut short"), std::string::npos) << path << ": " << message;
            continue;
        }
        try {
            index = doc.AddImageFile(path, icJpeg);
        } catch (const pdf::Error& e) {
            ADD_FAILURE() << path << ": " << e.what();
            continue;
        }
        // The first image uses the initial page, and each later one gets a new page.
        if (drawn > 0)
            doc.AddPage();
        doc.CurrentPage()->DrawImage(index, 20, 20, 400, 300);
        ++drawn;
    }
    Finish();
    auto verdict = testsupport::QpdfCheck(dir.file("i.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    std::string bytes = ReadFile(dir.file("i.pdf"));
    // The corpus must yield at least one grey JPEG and one CMYK JPEG, the CMYK one with an
    // inverted Decode array.
    EXPECT_NE(bytes.find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_NE(bytes.find("/ColorSpace /DeviceCMYK\r\n/Decode [1 0 1 0 1 0 1 0]"), std::string::npos);
    // All pages must render at 20 dots per inch without error.
    auto r = testsupport::Run({"pdftoppm", "-r", "20", dir.file("i.pdf"), dir.file("pg")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
