// JPEG pictures: header facts of the corpus files (as listed in the corpus
// manifest), decoding compared with poppler's rendering, truncated and corrupt
// files, and encoding read back by poppler.
#include "pdf/images/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "pdf/core/errors.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

namespace {

using pdf::TBitmap;
using pdf::TJPEGColorSpace;
using pdf::TPixelFormat;

// Reads a corpus file under the jpeg subdirectory into a byte vector; the string's bytes are
// copied unchanged.
std::vector<uint8_t> CorpusFile(const std::string& name)
{
    const std::string s = testsupport::ReadFile(testsupport::CorpusDir() + "/jpeg/" + name);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Skips the enclosing test when no corpus directory is configured. GTEST_SKIP returns from the
// test body, so nothing after it runs.
#define REQUIRE_CORPUS()                                 \
    if (testsupport::CorpusDir().empty())                \
        GTEST_SKIP() << "corpus not available";

TEST(JpegHeader, CorpusFacts)
{
    REQUIRE_CORPUS();
    // Expected header facts for one corpus file; adobeTransform is the transform value of the
    // Adobe segment, or -1 when the file has none.
    struct Case {
        const char* file;
        int width, height, components;
        TJPEGColorSpace space;
        bool progressive;
        int adobeTransform;  // -1: no Adobe segment
    };
    using CS = TJPEGColorSpace;
    const Case cases[] = {
        {"go_video-001.jpeg", 150, 103, 3, CS::jcsYCbCr, false, -1},
        {"go_video-001.progressive.jpeg", 150, 103, 3, CS::jcsYCbCr, true, -1},
        {"go_video-005.gray.jpeg", 150, 103, 1, CS::jcsGrayscale, false, -1},
        {"go_video-005.gray.q50.progressive.jpeg", 150, 103, 1, CS::jcsGrayscale, true, -1},
        {"go_video-001.cmyk.jpeg", 150, 103, 4, CS::jcsCMYK, false, 0},
        {"go_video-001.rgb.jpeg", 150, 103, 3, CS::jcsRGB, false, 0},
        {"go_video-001.q50.411.jpeg", 150, 103, 3, CS::jcsYCbCr, false, -1},
        {"poi_64132_cmyk_1114x276.jpg", 1114, 276, 4, CS::jcsCMYK, false, 0},
        {"poi_stress004_gray_2075x1080.jpg", 2075, 1080, 1, CS::jcsGrayscale, false, 0},
        {"poi_KEY02_image8_4000x2250.jpeg", 4000, 2250, 3, CS::jcsYCbCr, false, 1},
        {"poi_KEY02_image4_progressive_1600x900.jpeg", 1600, 900, 3, CS::jcsYCbCr, true, 1},
        {"poi_numbers2_890x18.jpg", 890, 18, 3, CS::jcsYCbCr, false, 1},
        {"poi_bug59058_100x27_progressive.jpeg", 100, 27, 3, CS::jcsYCbCr, true, -1},
        {"imaging_orientation_6.jpg", 70, 50, 3, CS::jcsYCbCr, false, -1},
        {"tiny_1x1.jpeg", 1, 1, 3, CS::jcsYCbCr, false, -1},
        // Cut after the header: the header reads, the file is refused.
        {"poi_nature1_truncated_at_60000.jpg", 1024, 768, 3, CS::jcsYCbCr, false, -1},
        // Fewer scans, but whole up to its end marker: taken.
        {"go_video-001.progressive.truncated.jpeg", 150, 103, 3, CS::jcsYCbCr, true, -1},
    };
    // The trace names the file, so a failing expectation shows which case it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Only a file cut inside its scan data takes this branch. Its header still parses, so
        // width, height and progressive are checked from ReadJPEGHeader alone, and building a
        // whole image from it must throw.
        if (std::string(c.file).find("truncated_at") != std::string::npos) {
            const std::vector<uint8_t> bytes = CorpusFile(c.file);
            const pdf::TJPEGHeader h = pdf::ReadJPEGHeader(bytes.data(), bytes.size());
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
            EXPECT_EQ(h.progressive, c.progressive);
            EXPECT_THROW(pdf::TJPEGImage::FromBytes(bytes), pdf::Error);
            continue;
        }
        // Every other case must load fully. The checks below compare all header fields, including
        // the Adobe flags, against the table.
        const pdf::TJPEGImage img = pdf::TJPEGImage::FromBytes(CorpusFile(c.file));
        const pdf::TJPEGHeader& h = img.Header();
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.components, c.components);
        EXPECT_EQ(h.colorSpace, c.space);
        EXPECT_EQ(h.progressive, c.progressive);
        EXPECT_EQ(h.adobeTransform, c.adobeTransform);
        // The Adobe marker flag must agree with the table: it is set exactly when a transform
        // value is listed.
        EXPECT_EQ(h.adobeMarker, c.adobeTransform >= 0);
        EXPECT_EQ(h.invertedCMYK, c.components == 4);  // both four-component files carry the Adobe segment
        // Grayscale() is true only for one-component files; every three- and four-component file
        // reports false.
        EXPECT_EQ(img.Grayscale(), c.components == 1);
        // FromBytes keeps the compressed bytes as given, so Data() must equal a fresh read of the
        // same file.
        EXPECT_EQ(img.Data(), CorpusFile(c.file)) << "bytes must stay unchanged";
    }
}

TEST(JpegHeader, NotAJpeg)
{
    // Each input must be refused: no bytes, a lone 0xFF, a start marker with nothing after it, a
    // bitmap-style signature, 100 bytes of 'A', and a start marker followed at once by an end
    // marker with no frame between.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0xFF}, {0xFF, 0xD8}, {'B', 'M', 0, 0}, std::vector<uint8_t>(100, 0x41), {0xFF, 0xD8, 0xFF, 0xD9}};
    for (const auto& in : inputs)
        EXPECT_THROW(pdf::ReadJPEGHeader(in.data(), in.size()), pdf::Error) << in.size() << " bytes";
}

TEST(JpegHeader, HeaderOnlyFileIsAnError)
{
    REQUIRE_CORPUS();
    // FAIL() is reached only if loading a header-only file succeeds. The caught error's text must
    // mention JPEG.
    try {
        pdf::TJPEGImage::FromBytes(CorpusFile("goexif_2006-08-03_header_only.jpg"));
        FAIL();
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
    }
    // A path that does not exist must also raise pdf::Error rather than return an empty image.
    EXPECT_THROW(pdf::TJPEGImage::FromFile(testsupport::CorpusDir() + "/jpeg/missing.jpg"), pdf::Error);
}

// ---- poppler as the reference decoder ----------------------------------------

// Poppler's decoding of the JPEG as RGB, one sample triple per image pixel
// (rendered at 4x, where poppler does not smooth, and sampled at block centres).
std::vector<uint8_t> PopplerRGB(const std::vector<uint8_t>& jpeg, int w, int h)
{
    // The temporary directory holds the one-page PDF and poppler's PPM output.
    testsupport::TempDir dir;
    const std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                             std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode >>";
    testsupport::WriteFile(dir.file("f.pdf"), testsupport::OnePageImagePdf(w, h, dict, jpeg));
    // Renders at 288 dpi, which is four device pixels per point, with antialiasing off. The size
    // check below confirms the 4x scale.
    const auto r = testsupport::Run({"pdftoppm", "-r", "288", "-aa", "no", "-aaVector", "no", "-singlefile",
                                     dir.file("f.pdf"), dir.file("out")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string ppm = testsupport::ReadFile(dir.file("out.ppm"));
    // Header: "P6\n<w> <h>\n255\n".
    int pw = 0, ph = 0, maxval = 0, consumed = 0;
    // %d skips spaces and newlines alike, so this reads the "P6\n<w> <h>\n255\n" header. %n stores
    // the offset just past maxval; the single whitespace byte after it is skipped below.
    std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &consumed);
    std::vector<uint8_t> rgb;
    // Rejects a render that is not exactly 4w x 4h, or a file too short to hold pw*ph*3 pixel
    // bytes. Returning an empty vector makes MeanDifference yield 1e9, so the caller's bound
    // fails.
    if (pw != 4 * w || ph != 4 * h || ppm.size() < size_t(consumed) + 1 + size_t(pw) * size_t(ph) * 3) {
        ADD_FAILURE() << "unexpected render size " << pw << " x " << ph;
        return rgb;
    }
    const uint8_t* px = reinterpret_cast<const uint8_t*>(ppm.data()) + consumed + 1;
    // Takes the sample at offset 2 inside each 4x4 block, i.e. its centre. For image pixel (x=1,
    // y=0) that is device pixel (6, 2).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(px[(size_t(4 * y + 2) * size_t(pw) + size_t(4 * x + 2)) * 3 + size_t(c)]);
    return rgb;
}

std::vector<uint8_t> RGBOf(const TBitmap& b)
{
    // Three bytes per pixel, row after row. RGBRow fills one row of Width()*3 bytes at that row's
    // offset.
    std::vector<uint8_t> out(size_t(b.Width()) * size_t(b.Height()) * 3);
    for (int y = 0; y < b.Height(); ++y)
        pdf::RGBRow(b, y, out.data() + size_t(y) * size_t(b.Width()) * 3);
    return out;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    // Mismatched or empty inputs return 1e9, so any "less than" bound fails instead of passing on
    // nothing.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    // Mean of absolute byte differences over every channel sample. For example, a={10,20} and
    // b={12,17} give (2+3)/2 = 2.5.
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST(JpegDecode, MatchesPoppler)
{
    REQUIRE_CORPUS();
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not installed";
    // Baseline, progressive, several chroma subsamplings, an RGB-coded file and tiny sizes. Each
    // must come within a mean of 1.5 levels of poppler's decoding.
    for (const char* name : {"go_video-001.jpeg", "go_video-001.progressive.jpeg", "go_video-001.q50.420.jpeg",
                             "go_video-001.q50.411.jpeg", "go_video-001.221212.jpeg", "go_video-001.rgb.jpeg",
                             "poi_bug59058_100x27_progressive.jpeg", "poi_themes_6x25.jpeg", "tiny_1x1.jpeg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = CorpusFile(name);
        const TBitmap b = pdf::DecodeJPEG(bytes.data(), bytes.size());
        // Three-component files decode to 24-bit pixels, whatever their stored colour space.
        EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_LT(MeanDifference(RGBOf(b), PopplerRGB(bytes, b.Width(), b.Height())), 1.5);
    }
}

TEST(JpegDecode, GreyAndCMYK)
{
    REQUIRE_CORPUS();
    const std::vector<uint8_t> grey = CorpusFile("go_video-005.gray.jpeg");
    const TBitmap g = pdf::DecodeJPEG(grey.data(), grey.size());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    // Grey pictures decode to an 8-bit bitmap whose palette maps each index to an equal grey.
    // Index 77 is 0x4D, so its entry is 0x4D4D4D.
    EXPECT_EQ(g.Palette()[77], 0x4D4D4Du);
    const std::vector<uint8_t> greyProgressive = CorpusFile("go_video-005.gray.q50.progressive.jpeg");
    const TBitmap gp = pdf::DecodeJPEG(greyProgressive.data(), greyProgressive.size());
    // The progressive grey file is a lower-quality coding of the same picture, so the two
    // decodings may differ by a mean of up to 6 levels.
    EXPECT_LT(MeanDifference(RGBOf(g), RGBOf(gp)), 6.0) << "same picture at another quality";

    // The CMYK file holds the same picture as the colour reference, stored
    // inverted as its Adobe segment says. Its ink separation was not the plain
    // one, so the simple conversion lands about 35 levels off; read the wrong
    // way round it would be a negative, about 175 levels off.
    const std::vector<uint8_t> ref = CorpusFile("go_video-001.jpeg");
    const std::vector<uint8_t> cmyk = CorpusFile("go_video-001.cmyk.jpeg");
    const TBitmap rb = pdf::DecodeJPEG(ref.data(), ref.size());
    const TBitmap cb = pdf::DecodeJPEG(cmyk.data(), cmyk.size());
    EXPECT_EQ(cb.PixelFormat(), TPixelFormat::pf24bit);
    // The 45-level bound sits above the expected 35-level offset and far below the 175 a
    // non-inverted reading would give.
    EXPECT_LT(MeanDifference(RGBOf(rb), RGBOf(cb)), 45.0);

    // The larger CMYK corpus file must also decode, at its full width of 1114.
    const std::vector<uint8_t> big = CorpusFile("poi_64132_cmyk_1114x276.jpg");
    EXPECT_EQ(pdf::DecodeJPEG(big.data(), big.size()).Width(), 1114);
}

TEST(JpegDecode, TruncatedFiles)
{
    REQUIRE_CORPUS();
    const std::vector<uint8_t> full = CorpusFile("go_video-001.jpeg");
    // The file must end with FF D9, the end marker, so that dropping the last two bytes removes
    // exactly that marker.
    ASSERT_EQ(full[full.size() - 2], 0xFF);
    ASSERT_EQ(full[full.size() - 1], 0xD9);
    // Only the end marker missing: every pixel is there.
    const TBitmap whole = pdf::DecodeJPEG(full.data(), full.size());
    // A baseline file missing only its end marker still yields every pixel, identical to the
    // complete decode.
    const TBitmap noEnd = pdf::DecodeJPEG(full.data(), full.size() - 2);
    EXPECT_EQ(RGBOf(noEnd), RGBOf(whole));
    // Cut inside the scan: pixels would be missing.
    for (size_t keep : {full.size() / 2, full.size() - 40, size_t(800)})
        EXPECT_THROW(pdf::DecodeJPEG(full.data(), keep), pdf::Error) << keep;
    // A file cut at 60000 bytes inside its scan must fail, with "JPEG" in the error text.
    const std::vector<uint8_t> cut = CorpusFile("poi_nature1_truncated_at_60000.jpg");
    try {
        pdf::DecodeJPEG(cut.data(), cut.size());
        ADD_FAILURE() << "decoded";
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
    }
    // A progressive file cut anywhere may lack whole scans.
    const std::vector<uint8_t> progressive = CorpusFile("go_video-001.progressive.jpeg");
    // For the progressive file, both the half-length cut and the cut of its last two bytes must
    // throw. The second case contrasts with the baseline file above, which decodes without its end
    // marker.
    for (size_t keep : {progressive.size() / 2, progressive.size() - 2})
        EXPECT_THROW(pdf::DecodeJPEG(progressive.data(), keep), pdf::Error) << keep;
    // This one stops after four of its ten scans but ends with a proper end
    // marker, so it is a complete, coarser picture.
    const std::vector<uint8_t> fewerScans = CorpusFile("go_video-001.progressive.truncated.jpeg");
    // This file's last byte is 0xD9, the end of its end marker, and it decodes at its full width
    // of 150.
    ASSERT_EQ(fewerScans[fewerScans.size() - 1], 0xD9);
    EXPECT_EQ(pdf::DecodeJPEG(fewerScans.data(), fewerScans.size()).Width(), 150);
}

TEST(JpegDecode, AbsurdSizeIsRefusedBeforeAllocating)
{
    REQUIRE_CORPUS();
    std::vector<uint8_t> bytes = CorpusFile("tiny_1x1.jpeg");
    // Patch the frame header (FF C0, length, precision, height, width) to 60000 x 60000.
    size_t sof = 0;
    // Finds the first baseline frame marker FF C0. The bound i + 9 < size keeps the width bytes at
    // i+7 and i+8 inside the buffer.
    for (size_t i = 0; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    // Zero means not found: offset 0 holds the start marker, so a real frame can never be there.
    ASSERT_NE(sof, 0u);
    // Per the frame layout, the height sits at offset 5 and the width at offset 7. Both are
    // big-endian: 60000 is written as 234 then 96.
    for (size_t at : {sof + 5, sof + 7}) {
        bytes[at] = 60000 >> 8;
        bytes[at + 1] = 60000 & 0xFF;
    }
    // The header reader takes the patched size as given. The refusal must come from DecodeJPEG,
    // with an error text containing "too large".
    EXPECT_EQ(pdf::ReadJPEGHeader(bytes.data(), bytes.size()).width, 60000);
    try {
        pdf::DecodeJPEG(bytes.data(), bytes.size());
        FAIL();
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

TEST(JpegDecode, CorruptBytesNeverCrash)
{
    REQUIRE_CORPUS();
    const std::vector<uint8_t> original = CorpusFile("go_video-001.progressive.jpeg");
    // The fixed seed makes the 300 corrupted variants the same on every run.
    std::mt19937 rng(42);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = original;
        // Each round overwrites 1 to 4 bytes, cycling with round % 4, at random positions with
        // random values.
        for (int n = 0; n < 1 + round % 4; ++n)
            bytes[rng() % bytes.size()] = uint8_t(rng());
        // Only pdf::Error is caught. Any other exception, or a crash, fails the test; a decode
        // that succeeds on damaged data is allowed.
        try {
            pdf::DecodeJPEG(bytes.data(), bytes.size());
        } catch (const pdf::Error&) {
            ++failures;
        }
    }
    // At least one variant must be detected as broken.
    EXPECT_GT(failures, 0);
}

// ---- encoding ---------------------------------------------------------------

TBitmap Gradient(int w, int h)
{
    // The bitmap is a horizontal red ramp and a vertical green ramp; blue is 128+60*sin(0.2x),
    // ranging from 68 to 188. With w=64, red is 0 at x=0, 129 at x=32 and 255 at x=63.
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, pdf::RGBColor(uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t(128 + 60 * std::sin(x * 0.2))));
    return b;
}

// Frame type and component count from the marker segments.
void FrameOf(const std::vector<uint8_t>& jpeg, int& sofMarker, int& components)
{
    // Both outputs stay -1 when no frame marker is found before the segments run out or a
    // non-marker byte appears.
    sofMarker = components = -1;
    // Starts at offset 2 to skip the start marker, which carries no length field.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const int marker = jpeg[i + 1];
        // The segment length is big-endian and includes its own two bytes. That is why the step
        // below adds 2 for the marker bytes.
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // Frame markers run from C0 to CF, except C4, C8 and CC, which are not frame headers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            sofMarker = marker;
            // Marker (2 bytes) + length (2) + precision (1) + height (2) + width (2) puts the
            // component count at offset 9.
            components = jpeg[i + 9];
            return;
        }
        i += 2 + len;
    }
}

TEST(JpegEncode, BaselineThreeComponentsReadByPoppler)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not installed";
    const TBitmap src = Gradient(64, 40);
    // Quality 95 must give a baseline frame with three components, and poppler must read it back
    // within a mean of 2 levels.
    const std::vector<uint8_t> q95 = pdf::EncodeJPEG(src, 95);
    int sof = 0, comps = 0;
    FrameOf(q95, sof, comps);
    EXPECT_EQ(sof, 0xC0) << "baseline frame";
    EXPECT_EQ(comps, 3);
    const double close = MeanDifference(RGBOf(src), PopplerRGB(q95, 64, 40));
    EXPECT_LT(close, 2.0);
    // Quality 5 must read back further from the source than quality 95.
    const double rough = MeanDifference(RGBOf(src), PopplerRGB(pdf::EncodeJPEG(src, 5), 64, 40));
    EXPECT_GT(rough, close);
}

TEST(JpegEncode, EveryPixelFormatGivesThreeComponents)
{
    // One-bit, 8-bit, 24-bit and 32-bit sources must all encode as three-component colour, never
    // as grey.
    for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap b(17, 9, f);
        // White everywhere but one black pixel at (3, 3). The thresholds are loose because lossy
        // coding spreads the dark spot.
        b.Fill(0xFFFFFF);
        b.SetPixel(3, 3, 0x000000);
        const pdf::TJPEGImage img = pdf::TJPEGImage::FromBitmap(b, 80);
        EXPECT_EQ(img.Width(), 17);
        EXPECT_EQ(img.Height(), 9);
        EXPECT_EQ(img.Header().components, 3);
        EXPECT_FALSE(img.Grayscale());
        const TBitmap back = img.Decode();
        // Masking with 0xFF reads the blue channel: it must stay near white away from the dot and
        // dark at the dot.
        EXPECT_GT(back.Pixel(10, 7) & 0xFF, 0xF0u);
        EXPECT_LT(back.Pixel(3, 3) & 0xFF, 0x60u);
    }
}

TEST(JpegEncode, QualityTakesTheLowByte)
{
    const TBitmap src = Gradient(32, 16);
    // 331 keeps its low byte, 75. Zero is raised to 1 and 200 is lowered to 100, so each pair must
    // give identical bytes.
    EXPECT_EQ(pdf::EncodeJPEG(src, 256 + 75), pdf::EncodeJPEG(src, 75));
    EXPECT_EQ(pdf::EncodeJPEG(src, 0), pdf::EncodeJPEG(src, 1));
    EXPECT_EQ(pdf::EncodeJPEG(src, 200), pdf::EncodeJPEG(src, 100));
    // Neighbouring qualities must differ, so the equalities above are not true merely because
    // quality is ignored.
    EXPECT_NE(pdf::EncodeJPEG(src, 75), pdf::EncodeJPEG(src, 76));
}

TEST(JpegEncode, EmptyBitmapIsAnError)
{
    EXPECT_THROW(pdf::EncodeJPEG(TBitmap(), 80), pdf::Error);
    // A zero-width bitmap is refused, like a default-constructed one.
    EXPECT_THROW(pdf::EncodeJPEG(TBitmap(0, 10, TPixelFormat::pf24bit), 80), pdf::Error);
    EXPECT_THROW(pdf::EncodeJPEG(TBitmap(65535, 1, TPixelFormat::pf24bit), 80), pdf::Error);  // past JPEG's limit
}

TEST(JpegImage, SaveToFileKeepsTheBytes)
{
    testsupport::TempDir dir;
    const pdf::TJPEGImage img = pdf::TJPEGImage::FromBitmap(Gradient(8, 8), 90);
    // Saving and loading back must give the same compressed bytes.
    img.SaveToFile(dir.file("a.jpg"));
    const pdf::TJPEGImage back = pdf::TJPEGImage::FromFile(dir.file("a.jpg"));
    EXPECT_EQ(back.Data(), img.Data());
    // Saving into a directory that does not exist must raise pdf::Error.
    EXPECT_THROW(img.SaveToFile(dir.file("no/such/dir.jpg")), pdf::Error);
}


TEST(JpegEncode, RowsAskedOneByOneGiveTheSameFile)
{
    const TBitmap src = Gradient(45, 31);
    std::vector<int> asked;
    // The row source gets a row index and a scratch buffer. It returns a pointer to that row's RGB
    // bytes; here it fills the scratch buffer and returns it.
    const std::vector<uint8_t> byRows =
        pdf::EncodeJPEGRows(45, 31, 85, [&](int y, uint8_t* scratch) -> const uint8_t* {
            asked.push_back(y);
            pdf::RGBRow(src, y, scratch);
            return scratch;
        });
    // Encoding row by row must give the same file as encoding the whole bitmap, with each row
    // asked for once, in order 0 to 30.
    EXPECT_EQ(byRows, pdf::EncodeJPEG(src, 85));
    ASSERT_EQ(asked.size(), 31u);
    for (int y = 0; y < 31; ++y)
        EXPECT_EQ(asked[size_t(y)], y);
    // A row source that fails ends the encoding with its own error.
    try {
        // The callback's exception must come out of EncodeJPEGRows with its own message unchanged.
        pdf::EncodeJPEGRows(45, 31, 85, [&](int y, uint8_t* scratch) -> const uint8_t* {
            if (y == 20)
                throw pdf::Error("row 20 is missing");
            pdf::RGBRow(src, y, scratch);
            return scratch;
        });
        ADD_FAILURE() << "no error";
    } catch (const pdf::Error& e) {
        EXPECT_STREQ(e.what(), "row 20 is missing");
    }
    // Zero width is refused even though the row source itself would succeed.
    EXPECT_THROW(pdf::EncodeJPEGRows(0, 31, 85, [](int, uint8_t* s) -> const uint8_t* { return s; }), pdf::Error);
}

TEST(JpegDecode, ScaledInStepsTellsRowsAsTheyAreDone)
{
    const std::vector<uint8_t> jpeg = pdf::EncodeJPEG(Gradient(400, 300), 90);
    // The reference result for both decoder variants checked below.
    const TBitmap whole = pdf::DecodeJPEGScaled(jpeg.data(), jpeg.size(), 150, 120);
    // The same decoding from memory and from a file read as it goes.
    const std::string path = testing::TempDir() + "scaled-in-steps.jpg";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    // The descriptor is only used in the second loop pass. The decoder made from it is destroyed
    // at the end of that pass, before close(fd).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        auto decoder = fromFile ? std::make_unique<pdf::TJPEGScaledDecoder>(fd)
                                : std::make_unique<pdf::TJPEGScaledDecoder>(jpeg.data(), jpeg.size());
        EXPECT_EQ(decoder->Header().width, 400);
        EXPECT_EQ(decoder->Header().height, 300);
        // Scale 1/2 keeps at least 150 x 120; 1/4 would not.
        decoder->Scale(150, 120);
        EXPECT_EQ(decoder->Width(), 200);
        EXPECT_EQ(decoder->Height(), 150);
        TBitmap wrong(199, 150, TPixelFormat::pf24bit);
        // DecodeInto needs a target of exactly the scaled size, so a bitmap one pixel narrower is
        // refused.
        EXPECT_THROW(decoder->DecodeInto(wrong, {}), pdf::Error);
        TBitmap into(200, 150, TPixelFormat::pf24bit);
        std::vector<int> told;
        // The callback gets the cumulative count of finished rows. The counts never decrease and
        // end at the full height of 150.
        decoder->DecodeInto(into, [&](int rows) { told.push_back(rows); });
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), 150);
        // Stepwise decoding must match DecodeJPEGScaled exactly, from memory and from the file.
        EXPECT_EQ(RGBOf(into), RGBOf(whole));
        // Once only.
        EXPECT_THROW(decoder->DecodeInto(into, {}), pdf::Error);
    }
    close(fd);
    // A file cut in the middle of its picture data is an error, read either way.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    }
    // Both decoders are built from the half-length data; the header reads, and only DecodeInto
    // fails.
    pdf::TJPEGScaledDecoder fromMemory(cut.data(), cut.size());
    fromMemory.Scale(150, 120);
    TBitmap half(200, 150, TPixelFormat::pf24bit);
    EXPECT_THROW(fromMemory.DecodeInto(half, {}), pdf::Error);
    const int cutFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(cutFd, 0);
    {
        pdf::TJPEGScaledDecoder fromFile(cutFd);
        fromFile.Scale(150, 120);
        EXPECT_THROW(fromFile.DecodeInto(half, {}), pdf::Error);
    }
    close(cutFd);
    // Not a JPEG at all: refused when the header is read.
    const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'};
    // The constructor itself throws, because the header is read as soon as the decoder is made.
    EXPECT_THROW(pdf::TJPEGScaledDecoder(junk, sizeof junk), pdf::Error);
    std::remove(path.c_str());
}

TEST(JpegDecode, ScaledToTheSmallestEighthThatCovers)
{
    // A red-green ramp: every scale must show the same colours where it
    // shows the same place.
    TBitmap ramp(400, 300, TPixelFormat::pf24bit);
    // Red runs from 0 to 255 across x and green from 0 to 255 down y. Blue is fixed at 90 and left
    // unchecked.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            ramp.SetPixel(x, y, pdf::RGBColor(uint8_t(x * 255 / 399), uint8_t(y * 255 / 299), 90));
    const std::vector<uint8_t> jpeg = pdf::EncodeJPEG(ramp, 95);
    struct Case {
        int minW, minH, w, h;
    };
    // The output is width and height times k/8, with k the smallest value reaching both minimums;
    // fractions round up. For 101x75, k=3 gives 150x112.5, rounded up to 113. For 260x10, k=6
    // gives 300x225, since k=5 gives only 250. For 1x1, k=1 gives 50x38. For 800x600 the size
    // stays at full scale.
    for (const Case c : {Case{1, 1, 50, 38}, Case{100, 75, 100, 75}, Case{101, 75, 150, 113},
                         Case{150, 120, 200, 150}, Case{260, 10, 300, 225}, Case{399, 299, 400, 300},
                         Case{800, 600, 400, 300}}) {
        SCOPED_TRACE(std::to_string(c.minW) + " x " + std::to_string(c.minH));
        const TBitmap b = pdf::DecodeJPEGScaled(jpeg.data(), jpeg.size(), c.minW, c.minH);
        ASSERT_EQ(b.Width(), c.w);
        ASSERT_EQ(b.Height(), c.h);
        // Samples the same relative positions in the scaled and original pictures. Red and green
        // must each agree within 8 levels.
        for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, std::pair{0.5, 0.5}, std::pair{0.75, 0.6}}) {
            const int x = int(fx * b.Width()), y = int(fy * b.Height());
            const uint32_t p = b.Pixel(x, y), q = ramp.Pixel(int(fx * 400), int(fy * 300));
            EXPECT_NEAR(int(p >> 16), int(q >> 16), 8);  // red
            EXPECT_NEAR(int(p >> 8 & 0xFF), int(q >> 8 & 0xFF), 8);  // green
        }
    }
}

}  // namespace
