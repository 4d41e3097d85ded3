// CCITT coding: exact bits for the small cases, and decoding by poppler's fax
// decoder (pdftoppm) for whole bitmaps in all three codings.
#include "pdf/images/ccitt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

namespace {

using pdf::TBitmap;
using pdf::TCCITTCompression;
using pdf::TPixelFormat;

std::string Bits(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i)
            s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

// Pads a bit string with zeros to whole bytes, as the coder flushes.
std::string Padded(std::string bits)
{
    while (bits.size() % 8)
        bits += '0';
    return bits;
}

// A 1-bit bitmap from rows of '#' (palette index 0, black) and '.' (index 1).
TBitmap FromPicture(const std::vector<std::string>& rows)
{
    TBitmap b(int(rows[0].size()), int(rows.size()), TPixelFormat::pf1bit);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixelIndex(x, y, rows[size_t(y)][size_t(x)] == '#' ? 0 : 1);
    return b;
}

std::vector<uint8_t> Encode(const TBitmap& b, int coding)
{
    std::vector<uint8_t> out;
    TCCITTCompression::Encode(b, &out, coding);
    return out;
}

TEST(CCITTBits, OneDimensionalRows)
{
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        std::string bits;  // codes from the T.4 tables
    };
    const std::string white2700(2700, '.');
    const Case cases[] = {
        {"all white 8", {"........"}, "10011"},
        {"black first pixel", {"#......."}, "00110101" "010" "1111"},
        {"run of 2700", {white2700}, "000000011111" "10010" "001000"},
        {"no EOL between rows", {"........", "########"}, "10011" "00110101" "000101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bits(Encode(FromPicture(c.picture), pdf::ccGroup3OneD)), Padded(c.bits));
    }
}

TEST(CCITTBits, TwoDimensionalRows)
{
    const std::string eol = "000000000001";
    // Group 4: a white row under the white reference row is V0 alone, then EOFB.
    EXPECT_EQ(Bits(Encode(FromPicture({"........"}), pdf::ccGroup4)), Padded("1" + eol + eol));
    // Second row's change is two pixels right of the first row's: VR2, then V0.
    EXPECT_EQ(Bits(Encode(FromPicture({"..######", "....####"}), pdf::ccGroup4)),
              Padded("001" "0111" "0010" "000011" "1" + eol + eol));
    // Group 3 two-dimensional: EOL and tag 0 before every row, nothing after.
    EXPECT_EQ(Bits(Encode(FromPicture({"........", "........"}), pdf::ccGroup3TwoD)),
              Padded(eol + "0" "1" + eol + "0" "1"));
}

TEST(CCITTBits, PaletteDoesNotChangeTheCode)
{
    // Index 0 is coded black whatever colour the palette gives it.
    TBitmap a = FromPicture({"#...", ".#.."});
    TBitmap b = a;
    b.SetPalette({0xFFFFFF, 0x000000});
    EXPECT_EQ(Encode(a, pdf::ccGroup4), Encode(b, pdf::ccGroup4));
}

TEST(CCITTErrors, RefusedInput)
{
    TBitmap mono(8, 8, TPixelFormat::pf1bit);
    try {
        TCCITTCompression::Encode(mono, nullptr, pdf::ccGroup4);
        FAIL();
    } catch (const pdf::Error& e) {
        EXPECT_STREQ(e.what(), "Not set output stream.");
    }
    std::vector<uint8_t> out;
    for (TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        try {
            TCCITTCompression::Encode(TBitmap(8, 8, f), &out, pdf::ccGroup4);
            FAIL();
        } catch (const pdf::Error& e) {
            EXPECT_STREQ(e.what(), "Not b/w image.");
        }
    }
    EXPECT_THROW(TCCITTCompression::Encode(mono, &out, 3), pdf::Error);
    EXPECT_THROW(TCCITTCompression::Encode(mono, &out, -1), pdf::Error);
    EXPECT_TRUE(out.empty());
}

TEST(CCITTErrors, NoPixelsNoBytes)
{
    for (int coding : {0, 1, 2}) {
        EXPECT_TRUE(Encode(TBitmap(0, 5, TPixelFormat::pf1bit), coding).empty());
        EXPECT_TRUE(Encode(TBitmap(5, 0, TPixelFormat::pf1bit), coding).empty());
    }
}

TEST(CCITTBits, AppendsToExistingData)
{
    std::vector<uint8_t> out = {0xAB};
    TCCITTCompression::Encode(FromPicture({"........"}), &out, pdf::ccGroup3OneD);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAB, 0x98}));
}

// ---- decoding by poppler ----------------------------------------------------

// Reads a binary PGM/PPM: returns samples, sets width and height.
std::vector<uint8_t> ReadPnm(const std::string& bytes, int& w, int& h)
{
    size_t pos = 2;
    auto number = [&]() {
        while (pos < bytes.size() && (isspace(uint8_t(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        int v = 0;
        while (pos < bytes.size() && isdigit(uint8_t(bytes[pos])))
            v = v * 10 + (bytes[pos++] - '0');
        return v;
    };
    w = number();
    h = number();
    number();
    ++pos;
    return std::vector<uint8_t>(bytes.begin() + long(pos), bytes.end());
}

// Renders the coded bitmap with poppler and returns one grey value per image
// pixel. Poppler smooths images drawn at less than four times their size, so
// the page is rendered at 4x and the centre of each 4 x 4 block is taken.
std::vector<uint8_t> RenderFax(const TBitmap& b, const std::vector<uint8_t>& data, int k, bool blackIs1)
{
    testsupport::TempDir dir;
    const std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(b.Width()) +
                             " /Height " + std::to_string(b.Height()) +
                             " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                             " /DecodeParms << /K " +
                             std::to_string(k) + " /Columns " + std::to_string(b.Width()) + " /Rows " +
                             std::to_string(b.Height()) + (blackIs1 ? " /BlackIs1 true" : "") + " >> >>";
    testsupport::WriteFile(dir.file("f.pdf"), testsupport::OnePageImagePdf(b.Width(), b.Height(), dict, data));
    const auto r = testsupport::Run({"pdftoppm", "-gray", "-r", "288", "-aa", "no", "-aaVector", "no",
                                     "-singlefile", dir.file("f.pdf"), dir.file("out")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "") << "poppler complained";
    int w = 0, h = 0;
    const auto pixels = ReadPnm(testsupport::ReadFile(dir.file("out.pgm")), w, h);
    EXPECT_EQ(w, 4 * b.Width());
    EXPECT_EQ(h, 4 * b.Height());
    std::vector<uint8_t> samples;
    if (w != 4 * b.Width() || h != 4 * b.Height() || pixels.size() < size_t(w) * size_t(h))
        return samples;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            samples.push_back(pixels[size_t(4 * y + 2) * size_t(w) + size_t(4 * x + 2)]);
    return samples;
}

struct Sample {
    std::string name;
    TBitmap bitmap;
};

TBitmap Noise(int w, int h, unsigned seed, int blackPercent = 50)
{
    std::mt19937 rng(seed);
    TBitmap b(w, h, TPixelFormat::pf1bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelIndex(x, y, int(rng() % 100) < blackPercent ? 0 : 1);
    return b;
}

TBitmap Filled(int w, int h, int index)
{
    TBitmap b(w, h, TPixelFormat::pf1bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelIndex(x, y, index);
    return b;
}

// White page with black blocks of letter size, like a scanned text page.
TBitmap TextLike(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    TBitmap b = Filled(w, h, 1);
    for (int line = 4; line + 12 < h; line += 18)
        for (int x = 10; x + 8 < w - 10; x += 3 + int(rng() % 9)) {
            const int cw = 2 + int(rng() % 6), ch = 6 + int(rng() % 7);
            for (int yy = line; yy < line + ch; ++yy)
                for (int xx = x; xx < x + cw && xx < w; ++xx)
                    if (rng() % 5)
                        b.SetPixelIndex(xx, yy, 0);
            x += cw;
        }
    return b;
}

// Alternating runs of every length 1, 2, 3 ... wrapped over the rows, then
// rows that start with each long white or black run near the make-up limits.
TBitmap RunSweep()
{
    const int w = 2700;
    const std::vector<int> longRuns = {2559, 2560, 2561, 2623, 2624, 2625, 2687, 2688, 2699, 2700, 1791, 1792, 64, 63};
    int sweepRows = 0;
    {
        long total = 0;
        for (int r = 1; r <= 800; ++r)
            total += r;
        sweepRows = int((total + w - 1) / w);
    }
    TBitmap b(w, sweepRows + 2 * int(longRuns.size()), TPixelFormat::pf1bit);
    int color = 1, run = 1, left = 1;
    for (int y = 0; y < sweepRows; ++y)
        for (int x = 0; x < w; ++x) {
            if (left == 0) {
                color ^= 1;
                run = run < 800 ? run + 1 : 1;
                left = run;
            }
            b.SetPixelIndex(x, y, color);
            --left;
        }
    int y = sweepRows;
    for (int r : longRuns)
        for (int first : {1, 0}) {
            for (int x = 0; x < w; ++x)
                b.SetPixelIndex(x, y, x < r ? first : 1 - first);
            ++y;
        }
    return b;
}

TBitmap Checker(int w, int h, int cell)
{
    TBitmap b(w, h, TPixelFormat::pf1bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelIndex(x, y, ((x / cell) + (y / cell)) & 1);
    return b;
}

// Slanted edges moving by -4..4 pixels a row: every vertical mode, and
// horizontal mode past three.
TBitmap Slants(int w, int h)
{
    TBitmap b = Filled(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int band = 0; band < 9; ++band) {
            const int shift = band - 4;
            const int start = band * (w / 9) + ((shift * y) % 20 + 20) % 20;
            for (int x = start; x < start + 6 && x < w; ++x)
                b.SetPixelIndex(x, y, 0);
        }
    return b;
}

std::vector<Sample> Samples()
{
    std::vector<Sample> s;
    s.push_back({"noise 37x23", Noise(37, 23, 1)});
    s.push_back({"sparse noise 200x50", Noise(200, 50, 2, 5)});
    s.push_back({"all white 64x8", Filled(64, 8, 1)});
    s.push_back({"all black 64x8", Filled(64, 8, 0)});
    s.push_back({"all black 1x1", Filled(1, 1, 0)});
    s.push_back({"width 1", Noise(1, 40, 3)});
    s.push_back({"width 7", Noise(7, 13, 4)});
    s.push_back({"width 9", Noise(9, 13, 5)});
    s.push_back({"checkerboard", Checker(33, 33, 4)});
    s.push_back({"pixel checkerboard", Checker(65, 17, 1)});
    s.push_back({"slants", Slants(180, 60)});
    s.push_back({"text-like 1728", TextLike(1728, 120, 6)});
    s.push_back({"long runs and every run length", RunSweep()});
    TBitmap inverted = Noise(45, 17, 7);
    inverted.SetPalette({0xFFFFFF, 0x000000});
    s.push_back({"palette entry 1 black", inverted});
    return s;
}

TEST(CCITTDecode, PopplerGivesBackTheSourcePixels)
{
    if (!testsupport::HaveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not installed";
    const std::pair<int, int> codings[] = {{pdf::ccGroup3OneD, 0}, {pdf::ccGroup3TwoD, 1}, {pdf::ccGroup4, -1}};
    for (const Sample& s : Samples()) {
        for (auto [coding, k] : codings) {
            SCOPED_TRACE(s.name + ", K " + std::to_string(k));
            const TBitmap& b = s.bitmap;
            const std::vector<uint8_t> data = Encode(b, coding);
            // /BlackIs1 when palette entry 1 is black, as the image object says.
            const bool blackIs1 = (b.Palette()[1] & 0xFFFFFF) == 0;
            const std::vector<uint8_t> pixels = RenderFax(b, data, k, blackIs1);
            ASSERT_EQ(pixels.size(), size_t(b.Width()) * size_t(b.Height()));
            int wrong = 0, firstX = -1, firstY = -1;
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x) {
                    const uint8_t want = b.Pixel(x, y) ? 255 : 0;
                    if (pixels[size_t(y) * size_t(b.Width()) + size_t(x)] != want && wrong++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
                }
            EXPECT_EQ(wrong, 0) << "first wrong pixel at " << firstX << "," << firstY;
        }
    }
}

}  // namespace
