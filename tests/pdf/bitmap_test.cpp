// The bitmap type, the BMP reader (fixtures written byte by byte here) and the
// conversions that image resources use.
#include "pdf/images/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "support/tools.h"

namespace {

using pdf::TBitmap;
using pdf::TPixelFormat;

// Little-endian, low byte first: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
// The low half first, so 0x00010203 becomes 03 02 01 00.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

// Pixel values of the fixtures: colour at (x, y) of a 5 x 3 picture, chosen so
// that every pixel differs.
constexpr int kW = 5, kH = 3;
// Red is 40x + 10, green 70y + 5 and blue 9xy + 1. At most these reach 170, 145 and 73, so no
// channel wraps, and red and green alone already tell every pixel apart.
uint32_t Expected(int x, int y) { return pdf::RGBColor(uint8_t(40 * x + 10), uint8_t(70 * y + 5), uint8_t(x * y * 9 + 1)); }

// Palette fixtures: index at (x, y) and the palette colour of an index.
int ExpectedIndex(int x, int y, int bits) { return (x + 2 * y) % (1 << bits); }
// The uint8_t conversions wrap modulo 256 for large indices. The indices that the fixtures use
// stay below 16 (at most (4 + 2 * 2) = 8), so every channel there is exact: for example 15 * 15 =
// 225.
uint32_t PaletteColor(int i) { return pdf::RGBColor(uint8_t(i * 15), uint8_t(255 - i * 15), uint8_t(i * 7 + 3)); }

// headerSize 12 is the core header and 40 the info header; the tests also use 108 and 124.
// Compression 0 is none and 3 is BI_BITFIELDS; the malformed cases put 1, 2 and 4 there.
struct BmpLayout {
    int bits = 24;
    bool topDown = false;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> masks;  // for BI_BITFIELDS
};

BmpLayout Layout(int bits, bool topDown, uint32_t compression = 0, uint32_t headerSize = 40,
             std::vector<uint32_t> masks = {})
{
    BmpLayout s;
    s.bits = bits;
    s.topDown = topDown;
    s.compression = compression;
    s.headerSize = headerSize;
    s.masks = std::move(masks);
    return s;
}

// Writes a BMP file of the 5 x 3 fixture picture, as a BMP writer would.
std::vector<uint8_t> MakeBmp(const BmpLayout& s)
{
    // The 12-byte core header has 16-bit width and height fields and 3-byte palette entries.
    const bool core = s.headerSize == 12;
    const int colors = s.bits <= 8 ? (1 << s.bits) : 0;
    // With BI_BITFIELDS and a 40-byte header, the masks follow the header as 12 bytes of their
    // own. Larger headers hold them inside, at the same offset 54.
    const size_t maskBytes = (s.compression == 3 && s.headerSize == 40) ? 12 : 0;
    const size_t paletteBytes = size_t(colors) * (core ? 3 : 4);
    // For example, an 8-bit info-header file has 14 + 40 + 0 + 256 * 4 = 1078 bytes before its
    // pixels.
    const size_t offBits = 14 + s.headerSize + maskBytes + paletteBytes;
    // Each row is padded to a multiple of 4 bytes. At 24 bits, 5 pixels are 120 bits, rounded up
    // to 128, so 16 bytes; at 1 bit, 5 bits still take 4 bytes.
    const size_t stride = ((size_t(kW) * size_t(s.bits) + 31) / 32) * 4;
    // Zero-filled, so the row padding, the unused bits and every header field not written below
    // stay 0.
    std::vector<uint8_t> f(offBits + stride * kH, 0);
    f[0] = 'B';
    f[1] = 'M';
    // The file header: the total size at offset 2, the pixel data offset at 10, then the header
    // size at 14.
    Put32(f, 2, uint32_t(f.size()));
    Put32(f, 10, uint32_t(offBits));
    Put32(f, 14, s.headerSize);
    if (core) {
        Put16(f, 18, kW);
        Put16(f, 20, kH);
        Put16(f, 22, 1);
        Put16(f, 24, uint32_t(s.bits));
    } else {
        Put32(f, 18, kW);
        // A negative height marks a top-down file: -3 is stored as 0xFFFFFFFD.
        Put32(f, 22, uint32_t(s.topDown ? -kH : kH));
        Put16(f, 26, 1);
        Put16(f, 28, uint32_t(s.bits));
        Put32(f, 30, s.compression);
        // The count of colours used goes at offset 46; masks start at 54, right after a 40-byte
        // header or inside a larger one.
        Put32(f, 46, uint32_t(colors));
        for (size_t i = 0; i < s.masks.size(); ++i)
            Put32(f, 54 + 4 * i, s.masks[i]);
    }
    // Palette entries are stored blue, green, red; the fourth byte of a 4-byte entry stays 0.
    for (int i = 0; i < colors; ++i) {
        const uint32_t c = PaletteColor(i);
        uint8_t* e = f.data() + 14 + s.headerSize + maskBytes + size_t(i) * (core ? 3 : 4);
        e[0] = uint8_t(c);
        e[1] = uint8_t(c >> 8);
        e[2] = uint8_t(c >> 16);
    }
    for (int y = 0; y < kH; ++y) {
        // A bottom-up file stores the last picture row first: y = 0 goes to file row 2.
        uint8_t* row = f.data() + offBits + stride * size_t(s.topDown ? y : kH - 1 - y);
        for (int x = 0; x < kW; ++x) {
            const uint32_t c = Expected(x, y);
            const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
            switch (s.bits) {
            // At 1 bit the first pixel takes the top bit of its byte; at 4 bits the even pixels
            // take the high nibble.
            case 1: row[x / 8] |= uint8_t(ExpectedIndex(x, y, 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t(ExpectedIndex(x, y, 4) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(ExpectedIndex(x, y, 8)); break;
            case 16: {
                // 5-6-5 with masks, 5-5-5 without; the fixture's channels
                // keep only their top bits.
                const bool six = !s.masks.empty();
                // For example, at (1, 0) in 5-5-5: red 50 >> 3 = 6, green 5 >> 3 = 0 and blue 1 >>
                // 3 = 0, so v = 6 << 10 = 0x1800.
                const uint32_t v = six ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                       : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
                break;
            }
            case 24:
                // 24-bit pixels are stored blue, green, red.
                row[3 * x] = b;
                row[3 * x + 1] = g;
                row[3 * x + 2] = r;
                break;
            case 32:
                if (s.masks.empty()) {
                    row[4 * x] = b;
                    row[4 * x + 1] = g;
                    row[4 * x + 2] = r;
                    // A fourth byte that is not 0; the test still expects Pixel to give the
                    // fixture colour.
                    row[4 * x + 3] = 0x7F;
                } else {
                    // Masks in the fixture put red low, blue high: 0x000000FF, 0x0000FF00, 0x00FF0000.
                    row[4 * x] = r;
                    row[4 * x + 1] = g;
                    row[4 * x + 2] = b;
                }
                break;
            }
        }
    }
    return f;
}

// Scales a channel value kept to its top `bits` bits back to 0..255.
uint8_t Widen(uint8_t v, int bits) { return uint8_t((v >> (8 - bits)) * 255 / ((1 << bits) - 1)); }

TEST(BmpLoad, EveryDepthAndOrientation)
{
    struct Case {
        const char* name;
        BmpLayout layout;
        TPixelFormat format;
    };
    // 4-bit files load as pf8bit and 16-bit files as pf24bit; the other depths keep their own
    // format.
    const Case cases[] = {
        {"1 bit bottom-up", Layout(1, false), TPixelFormat::pf1bit},
        {"1 bit top-down", Layout(1, true), TPixelFormat::pf1bit},
        {"4 bit", Layout(4, false), TPixelFormat::pf8bit},
        {"4 bit top-down", Layout(4, true), TPixelFormat::pf8bit},
        {"8 bit", Layout(8, false), TPixelFormat::pf8bit},
        {"8 bit top-down", Layout(8, true), TPixelFormat::pf8bit},
        {"16 bit 5-5-5", Layout(16, false), TPixelFormat::pf24bit},
        {"16 bit 5-6-5 masks", Layout(16, false, 3, 40, {0xF800, 0x07E0, 0x001F}), TPixelFormat::pf24bit},
        {"24 bit bottom-up", Layout(24, false), TPixelFormat::pf24bit},
        {"24 bit top-down", Layout(24, true), TPixelFormat::pf24bit},
        {"32 bit", Layout(32, false), TPixelFormat::pf32bit},
        {"32 bit top-down", Layout(32, true), TPixelFormat::pf32bit},
        {"32 bit masks after info header", Layout(32, false, 3, 40, {0x0000FF, 0x00FF00, 0xFF0000}), TPixelFormat::pf32bit},
        {"32 bit masks in V4 header", Layout(32, true, 3, 108, {0x0000FF, 0x00FF00, 0xFF0000}), TPixelFormat::pf32bit},
        {"24 bit V5 header", Layout(24, false, 0, 124), TPixelFormat::pf24bit},
        {"core header 24 bit", Layout(24, false, 0, 12), TPixelFormat::pf24bit},
        {"core header 8 bit", Layout(8, false, 0, 12), TPixelFormat::pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap b = pdf::LoadBitmapFromBytes(MakeBmp(c.layout));
        ASSERT_EQ(b.Width(), kW);
        ASSERT_EQ(b.Height(), kH);
        EXPECT_EQ(b.PixelFormat(), c.format);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint32_t want = Expected(x, y);
                // Palette depths must give both the stored index and that index's palette colour.
                if (c.layout.bits <= 8) {
                    want = PaletteColor(ExpectedIndex(x, y, c.layout.bits));
                    EXPECT_EQ(b.PixelIndex(x, y), ExpectedIndex(x, y, c.layout.bits));
                } else if (c.layout.bits == 16) {
                    // 16-bit channels come back scaled up from their kept bits. Red 50 keeps 50 >>
                    // 3 = 6, which becomes 6 * 255 / 31 = 49. In 5-6-5, green 5 keeps 5 >> 2 = 1,
                    // which becomes 1 * 255 / 63 = 4.
                    const int gbits = c.layout.masks.empty() ? 5 : 6;
                    want = pdf::RGBColor(Widen(uint8_t(want >> 16), 5), Widen(uint8_t(want >> 8), gbits),
                                         Widen(uint8_t(want), 5));
                }
                EXPECT_EQ(b.Pixel(x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST(BmpLoad, ShortPaletteLeavesOtherEntriesBlack)
{
    std::vector<uint8_t> f = MakeBmp(Layout(8, false));
    // The data offset still counts 256 entries, so the pixels are found where they were. Entry 3
    // holds PaletteColor(3) in the file, yet must read as black: only the declared count is read.
    Put32(f, 46, 3);  // only three colours used; the file still holds 256
    const TBitmap b = pdf::LoadBitmapFromBytes(f);
    EXPECT_EQ(b.Palette().size(), 256u);
    EXPECT_EQ(b.Palette()[2], PaletteColor(2));
    EXPECT_EQ(b.Palette()[3], 0u);
}

// The fixture is taken by value, so every malformed case starts from an untouched copy.
std::vector<uint8_t> With32(std::vector<uint8_t> f, size_t at, uint32_t v)
{
    Put32(f, at, v);
    return f;
}
std::vector<uint8_t> With16(std::vector<uint8_t> f, size_t at, uint32_t v)
{
    Put16(f, at, v);
    return f;
}

TEST(BmpLoad, MalformedFilesGiveClearErrors)
{
    const std::vector<uint8_t> good24 = MakeBmp(Layout(24, false));
    const std::vector<uint8_t> good8 = MakeBmp(Layout(8, false));
    const std::vector<uint8_t> good32m = MakeBmp(Layout(32, false, 3, 40, {0x0000FF, 0x00FF00, 0xFF0000}));
    std::vector<uint8_t> notBm = good24;
    // The signature becomes "BX".
    notBm[1] = 'X';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // part of the error text
    };
    // The fields changed: 10 is the data offset, 14 the header size, 18 the width, 22 the height,
    // 26 the planes, 28 the bits, 30 the compression, 46 the colours used and 54 the first mask.
    // 0x80000000 is the height whose negation does not fit in 32 bits. Cutting good8 to 300 bytes
    // leaves part of its 1024-byte palette missing. Cutting 5 bytes from good24, whose rows are 15
    // bytes plus 1 of padding, removes real pixel bytes.
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"not BM", notBm, "BM"},
        {"header cut", std::vector<uint8_t>(good24.begin(), good24.begin() + 30), "too short"},
        {"odd header size", With32(good24, 14, 20), "header size"},
        {"header larger than file", With32(good24, 14, 4000), "too short"},
        {"two planes", With16(good24, 26, 2), "planes"},
        {"zero width", With32(good24, 18, 0), "zero width or height"},
        {"negative width", With32(good24, 18, uint32_t(-5)), "zero width or height"},
        {"zero height", With32(good24, 22, 0), "zero width or height"},
        {"most negative height", With32(good24, 22, 0x80000000u), "too large"},
        {"absurd size", With32(With32(good24, 18, 100000), 22, 100000), "too large"},
        {"2 bits per pixel", With16(good24, 28, 2), "depth"},
        {"RLE8", With16(With32(good8, 30, 1), 28, 8), "RLE"},
        {"RLE4", With16(With32(good8, 30, 2), 28, 4), "RLE"},
        {"embedded JPEG", With32(good24, 30, 4), "compression"},
        {"masks with 24 bit", With32(good24, 30, 3), "masks"},
        {"empty mask", With32(good32m, 54, 0), "empty"},
        {"gapped mask", With32(good32m, 58, 0x00F0F0), "contiguous"},
        {"palette too large", With32(good8, 46, 300), "palette too large"},
        {"palette past end", std::vector<uint8_t>(good8.begin(), good8.begin() + 300), "palette"},
        {"pixels past end", std::vector<uint8_t>(good24.begin(), good24.end() - 5), "pixel data"},
        {"pixels far past end", With32(good24, 18, 60000), "pixel data"},
        {"data offset past end", With32(good24, 10, 1u << 30), "offset"},
        {"data offset inside header", With32(good24, 10, 20), "offset"},
    };
    // Only a pdf::Error is caught, so any other exception type also fails the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            pdf::LoadBitmapFromBytes(c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(BmpLoad, EveryTruncationFailsCleanly)
{
    for (const BmpLayout& layout : {Layout(1, false), Layout(4, true), Layout(24, false), Layout(32, false, 3, 108, {0xFF, 0xFF00, 0xFF0000})}) {
        const std::vector<uint8_t> f = MakeBmp(layout);
        // Every prefix length, from 0 to two bytes short of the whole file. An accepted prefix
        // must be at most three bytes short; any shorter one must throw pdf::Error.
        for (size_t n = 0; n + 1 < f.size(); ++n) {
            // A few trailing padding bytes of the last row may go missing.
            try {
                pdf::LoadBitmapFromBytes(f.data(), n);
                EXPECT_GT(n, f.size() - 4) << "accepted " << n << " of " << f.size() << " bytes";
            } catch (const pdf::Error&) {
            }
        }
    }
}

TEST(BmpLoad, FromFile)
{
    testsupport::TempDir dir;
    const std::vector<uint8_t> f = MakeBmp(Layout(24, false));
    testsupport::WriteFile(dir.file("a.bmp"), std::string(f.begin(), f.end()));
    // Pixel (4, 2) is the bottom-right one, the first pixel written in a bottom-up file.
    EXPECT_EQ(pdf::LoadBitmapFromFile(dir.file("a.bmp")).Pixel(4, 2), Expected(4, 2));
    EXPECT_THROW(pdf::LoadBitmapFromFile(dir.file("missing.bmp")), pdf::Error);
}

TEST(BmpSave, ReadsBackAndHasTheFileLayout)
{
    // A 7 x 3 black and white checkerboard in each format, saved and read back.
    for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap b(7, 3, f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                b.SetPixel(x, y, (x + y) % 2 ? 0xFFFFFF : 0x000000);
        const std::vector<uint8_t> bytes = pdf::SaveBitmapToBytes(b);
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes[0], 'B');
        // Byte 28 is the low byte of the header's bits-per-pixel field.
        EXPECT_EQ(bytes[28], uint8_t(b.BitsPerPixel()));
        const TBitmap back = pdf::LoadBitmapFromBytes(bytes);
        EXPECT_EQ(back.PixelFormat(), f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(back.Pixel(x, y), b.Pixel(x, y));
    }
}

TEST(Bitmap, SizeLimits)
{
    // The two 40000 x 40000 cases show that the limit is on the bytes needed, not on the pixel
    // count.
    EXPECT_THROW(TBitmap(100000, 100000, TPixelFormat::pf24bit), pdf::Error);
    EXPECT_THROW(TBitmap(-1, 5, TPixelFormat::pf24bit), pdf::Error);
    EXPECT_THROW(TBitmap(40000, 40000, TPixelFormat::pf24bit), pdf::Error);  // 4.8 GB
    EXPECT_NO_THROW(TBitmap(40000, 40000, TPixelFormat::pf1bit));           // 200 MB
    const TBitmap empty;
    EXPECT_TRUE(empty.Empty());
}

TEST(Bitmap, PixelAccessAndPalettes)
{
    TBitmap mono(10, 2, TPixelFormat::pf1bit);
    // Ten 1-bit pixels take 2 bytes in memory, with no rounding up to 4 as in the file.
    EXPECT_EQ(mono.RowBytes(), 2u);
    mono.SetPixel(9, 1, 0xF0F0F0);  // nearest entry: white
    EXPECT_EQ(mono.PixelIndex(9, 1), 1);
    // x = 9 falls in byte 1 (pixels 8 to 15), in the second bit from the top, which is 0x40: as in
    // the file, the first pixel takes the top bit.
    EXPECT_EQ(mono.Row(1)[1], 0x40);
    EXPECT_EQ(mono.Pixel(9, 1), 0xFFFFFFu);

    TBitmap grey(3, 1, TPixelFormat::pf8bit);
    // A fresh 8-bit bitmap has a grey ramp: entry 200 (0xC8) is 0xC8C8C8.
    EXPECT_EQ(grey.Palette()[200], 0xC8C8C8u);
    grey.SetPixelIndex(2, 0, 200);
    EXPECT_EQ(grey.Pixel(2, 0), 0xC8C8C8u);
    // A palette has at most 256 entries, and a 24-bit bitmap takes none.
    EXPECT_THROW(grey.SetPalette(std::vector<uint32_t>(257, 0)), pdf::Error);

    TBitmap rgb(2, 2, TPixelFormat::pf24bit);
    EXPECT_THROW(rgb.SetPalette({0}), pdf::Error);
    rgb.Fill(0x123456);
    EXPECT_EQ(rgb.Pixel(1, 1), 0x123456u);
    // Rows in memory are red first, unlike the blue-first rows of the file.
    EXPECT_EQ(rgb.Row(1)[0], 0x12);

    // The copy is independent: drawing on it leaves the original as it was.
    TBitmap copy = rgb;
    copy.SetPixel(0, 0, 0xABCDEF);
    EXPECT_EQ(rgb.Pixel(0, 0), 0x123456u);
    EXPECT_EQ(copy.Pixel(0, 0), 0xABCDEFu);

    const TBitmap moved = std::move(copy);
    EXPECT_EQ(moved.Pixel(0, 0), 0xABCDEFu);
    EXPECT_TRUE(copy.Empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
}

TEST(Conversions, RGBRowsOfEveryFormat)
{
    // The two-pixel red and blue bitmap gives FF 00 00 00 00 FF in any format.
    const std::vector<uint8_t> want = {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
    for (TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap b(2, 1, f);
        // At 8 bits, the palette is set so that red and blue are both in it.
        if (f == TPixelFormat::pf8bit)
            b.SetPalette({0xFF0000, 0x0000FF});
        b.SetPixel(0, 0, 0xFF0000);
        b.SetPixel(1, 0, 0x0000FF);
        std::vector<uint8_t> row(6);
        pdf::RGBRow(b, 0, row.data());
        EXPECT_EQ(row, want);
        const TBitmap copy = pdf::ToRGB24(b);
        EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(std::vector<uint8_t>(copy.Row(0), copy.Row(0) + 6), want);
    }
    // Nine 1-bit pixels give 27 bytes. Pixel 8 lies in the second byte of the row; the others keep
    // index 0, so the first palette colour, red.
    TBitmap mono(9, 1, TPixelFormat::pf1bit);
    mono.SetPalette({0xFF0000, 0x0000FF});
    mono.SetPixelIndex(8, 0, 1);
    std::vector<uint8_t> row(27);
    pdf::RGBRow(mono, 0, row.data());
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3), (std::vector<uint8_t>{0xFF, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(row.end() - 3, row.end()), (std::vector<uint8_t>{0, 0, 0xFF}));
}

TEST(Conversions, BlackIsOne)
{
    struct Case {
        const char* name;
        TPixelFormat format;
        std::vector<uint32_t> palette;
        int topLeftIndex;
        bool want;
    };
    // Only a 1-bit bitmap whose index 1 is black counts, whatever the top-left pixel holds. The
    // 8-bit case is false even with index 1 black, and so is an empty 1-bit bitmap.
    const Case cases[] = {
        {"black, white; top-left 0", TPixelFormat::pf1bit, {0x000000, 0xFFFFFF}, 0, false},
        {"black, white; top-left 1", TPixelFormat::pf1bit, {0x000000, 0xFFFFFF}, 1, false},
        {"white, black; top-left 0", TPixelFormat::pf1bit, {0xFFFFFF, 0x000000}, 0, true},
        {"white, black; top-left 1", TPixelFormat::pf1bit, {0xFFFFFF, 0x000000}, 1, true},
        {"8 bit", TPixelFormat::pf8bit, {0xFFFFFF, 0x000000}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b(3, 2, c.format);
        b.SetPalette(c.palette);
        b.SetPixelIndex(0, 0, c.topLeftIndex);
        EXPECT_EQ(pdf::BlackIsOne(b), c.want);
    }
    EXPECT_FALSE(pdf::BlackIsOne(TBitmap(0, 0, TPixelFormat::pf1bit)));
}

TEST(Conversions, TransparentColourAndMask)
{
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    b.Fill(0x00FF00);
    b.SetPixel(0, 1, 0x112233);  // bottom-left
    b.SetPixel(2, 0, 0x112233);
    // With no transparent colour set, the bitmap's own is the colour of its bottom-left pixel; a
    // fresh 1-bit bitmap gives white.
    EXPECT_EQ(pdf::OwnTransparentColor(b), 0x112233u);
    EXPECT_EQ(pdf::OwnTransparentColor(TBitmap(2, 2, TPixelFormat::pf1bit)), 0xFFFFFFu);

    // -1 asks for the bitmap's own transparent colour. The mask is 1 bit with a black-then-white
    // palette: index 1 where a pixel has that colour, 0 elsewhere.
    const TBitmap own = pdf::MakeMaskBitmap(b, -1);
    EXPECT_EQ(own.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(own.Palette(), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(own.PixelIndex(x, y), b.Pixel(x, y) == 0x112233 ? 1 : 0) << x << "," << y;

    // Given green, the mask marks the green pixel (1, 0) and leaves the 0x112233 pixel (0, 1) at
    // 0.
    const TBitmap given = pdf::MakeMaskBitmap(b, 0x00FF00);
    EXPECT_EQ(given.PixelIndex(1, 0), 1);
    EXPECT_EQ(given.PixelIndex(0, 1), 0);

    // A transparent colour that is set wins over the bottom-left pixel, and a mask from -1 then
    // follows it.
    b.SetTransparentColor(0x00FF00);
    EXPECT_EQ(pdf::OwnTransparentColor(b), 0x00FF00u);
    EXPECT_EQ(pdf::MakeMaskBitmap(b, -1).PixelIndex(1, 1), 1);
}

}  // namespace
