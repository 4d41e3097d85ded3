/*
 * Turns the BITMAPINFO and pixel bits carried by metafile records into a TBitmap, and cuts
 * rectangles out of bitmaps. DecodeDIB reads the 12-byte core header or a longer one and checks
 * size, bit count and compression. It then builds the colour masks and the palette, and either
 * expands RLE runs into an index buffer or unpacks padded rows. Every failure goes through Bad,
 * which throws pdf::Error with a common prefix. CropBitmap clips a rectangle to the bitmap and
 * copies what is left.
 */
#include "pdf/emf/dib.h"

#include <algorithm>
#include <vector>

#include "pdf/emf/reader.h"
#include "pdf/errors.h"

namespace pdf::emf {

namespace {

// Compression codes as read from the header; any other value is rejected by the compression check
// in DecodeDIB.
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

constexpr std::uint32_t kDefaultPalette[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

[[noreturn]] void Bad(const char* what)
{
    throw Error(std::string("Bitmap in metafile: ") + what);
}

// One channel of a colour mask: where it sits and how wide it is.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Scales the masked field to 0..255 with rounding: a 5-bit value of 16 gives (16*255+15)/31 =
    // 132, and 31 gives 255. A channel without bits gives 0 and avoids dividing by zero.
    std::uint8_t Get(std::uint32_t v) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t c = (v & mask) >> shift;
        // A 32-bit field is special-cased because 1u << 32 is undefined.
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<std::uint8_t>((std::uint64_t(c) * 255 + max / 2) / max);
    }
};

// shift is the position of the lowest set bit and bits the length of the run of set bits from
// there, so 0x7C00 gives shift 10 and bits 5. Only that first run counts. A zero mask leaves bits
// at 0.
Channel MakeChannel(std::uint32_t mask)
{
    Channel c;
    c.mask = mask;
    if (mask == 0)
        return c;
    while (!((mask >> c.shift) & 1))
        ++c.shift;
    while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1))
        ++c.bits;
    return c;
}

}  // namespace

std::uint32_t DefaultPaletteColor(unsigned index)
{
    // Indices past the 20 entries give black.
    return index < 20 ? kDefaultPalette[index] : 0;
}

TDIB DecodeDIB(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits, std::size_t bitsSize,
               std::uint32_t usage, bool alpha, std::int64_t scans)
{
    // 12 bytes is the smallest header, the core one.
    if (!bmi || bmiSize < 12)
        Bad("no header");
    const std::uint32_t headerSize = LE32(bmi);
    if (headerSize < 12 || headerSize > bmiSize)
        Bad("header size");
    std::int64_t width, height;
    int bitCount;
    std::uint32_t compression = BI_RGB, clrUsed = 0;
    bool core = headerSize < 40;
    if (core) {
        if (headerSize != 12)
            Bad("header size");
        width = LE16(bmi + 4);
        height = LE16(bmi + 6);
        bitCount = LE16(bmi + 10);
    } else {
        width = static_cast<std::int32_t>(LE32(bmi + 4));
        height = static_cast<std::int32_t>(LE32(bmi + 8));
        bitCount = LE16(bmi + 14);
        compression = LE32(bmi + 16);
        clrUsed = LE32(bmi + 32);
    }
    // In the longer header a negative height means the rows are stored top row first.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > kMaxBitmapDimension || height > kMaxBitmapDimension)
        Bad("size");
    // The product is taken in 64 bits, so two dimensions that pass the size check cannot overflow
    // it.
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxDIBPixels)
        Bad("too many pixels");
    switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Bad("bit count");
    }
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (compression == BI_RLE8 && bitCount != 8)
        Bad("RLE8 needs 8 bits");
    if (compression == BI_RLE4 && bitCount != 4)
        Bad("RLE4 needs 4 bits");
    if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && bitCount != 16 && bitCount != 32)
        Bad("bit fields need 16 or 32 bits");
    if (compression != BI_RGB && !rle && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
        Bad("compression");
    if (rle && topDown)
        Bad("RLE cannot be top-down");

    // Colour masks follow a 40-byte header, or sit inside a longer one.
    std::size_t tableOffset = headerSize;
    // Defaults without explicit masks: 5-5-5 for 16 bits, 8-8-8 otherwise, and an alpha channel in
    // the top byte only for 32 bits.
    Channel red = MakeChannel(bitCount == 16 ? 0x7C00 : 0xFF0000);
    Channel green = MakeChannel(bitCount == 16 ? 0x03E0 : 0x00FF00);
    Channel blue = MakeChannel(bitCount == 16 ? 0x001F : 0x0000FF);
    Channel alphaCh = MakeChannel(bitCount == 32 ? 0xFF000000u : 0);
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
        const std::size_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
        std::size_t at = headerSize;
        // A header of 52 bytes or more holds the masks at offset 40, and the colour table still
        // starts after the header. Shorter headers are followed by the masks, which pushes the
        // table back by 4 bytes per mask.
        if (headerSize >= 52)
            at = 40;
        else
            tableOffset = headerSize + 4 * count;
        if (at + 4 * count > bmiSize)
            Bad("colour masks");
        red = MakeChannel(LE32(bmi + at));
        green = MakeChannel(LE32(bmi + at + 4));
        blue = MakeChannel(LE32(bmi + at + 8));
        // With three masks in a header of 56 bytes or more, alpha comes from offset 52. With four
        // masks it is the fourth one.
        if (count == 4 || headerSize >= 56)
            alphaCh = MakeChannel(LE32(bmi + (headerSize >= 56 && count == 3 ? 52 : at + 12)));
    }

    // Colour table.
    std::vector<std::uint32_t> palette;
    if (bitCount <= 8) {
        // clrUsed counts only when nonzero and below 2^bitCount. An 8-bit bitmap with clrUsed 0
        // therefore takes 256 entries.
        std::size_t entries = clrUsed != 0 && clrUsed < (1u << bitCount) ? clrUsed : (1u << bitCount);
        // Palette indices take 2 bytes, core RGB triples 3 bytes, and RGBQUADs 4 bytes.
        const std::size_t entrySize = usage == 1 ? 2 : (core ? 3 : 4);
        // Entries that do not fit in bmiSize are dropped; the resize below makes them black.
        const std::size_t avail = tableOffset <= bmiSize ? (bmiSize - tableOffset) / entrySize : 0;
        entries = usage == 2 ? 0 : std::min(entries, avail);
        // Usage 2 has no table: a bit's value is the index itself, into the
        // default palette (black and white for one bit).
        if (usage == 2) {
            if (bitCount == 1)
                palette = {0x000000, 0xFFFFFF};
            else
                for (unsigned i = 0; i < 20; ++i)
                    palette.push_back(DefaultPaletteColor(i));
        }
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint8_t* e = bmi + tableOffset + i * entrySize;
            if (usage == 1)
                palette.push_back(DefaultPaletteColor(LE16(e)));
            else
                palette.push_back(RGBColor(e[2], e[1], e[0]));
        }
        // Pads with black so that every value a pixel can hold is a valid index. It also truncates
        // the 20 defaults to 16 for 4 bits.
        palette.resize(std::size_t(1) << bitCount, 0);
    }

    std::int64_t rows = height;
    // Only rows counts limit the bits; the bitmap keeps the full height.
    if (scans > 0 && scans < height)
        rows = scans;  // the bits hold only these rows, from the bottom
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const bool mono = bitCount == 1;
    TDIB out;
    out.sourceBits = bitCount;
    // A 1-bit result never carries alpha, whatever alpha asks.
    const bool keepAlpha = alpha && !mono;
    out.bitmap = TBitmap(w, h, mono ? TPixelFormat::pf1bit : keepAlpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    TBitmap& bmp = out.bitmap;
    if (mono)
        bmp.SetPalette({palette[0], palette[1]});
    const int bpp = keepAlpha ? 4 : 3;
    // Writes red, green, blue in that order, then alpha in the fourth byte when it is kept.
    auto put = [&](int x, int y, std::uint32_t rgb, std::uint8_t a) {
        std::uint8_t* p = bmp.Row(y) + std::size_t(x) * bpp;
        p[0] = static_cast<std::uint8_t>(rgb >> 16);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb);
        if (keepAlpha)
            p[3] = a;
    };
    // Row of the output for source row r (r counted in storage order).
    auto outRow = [&](std::int64_t r) -> int {
        // In bottom-up storage, source row 0 becomes the last output row.
        return static_cast<int>(topDown ? r : height - 1 - r);
    };

    if (rle) {
        // Pixels that a delta skips or the runs never reach keep index 0, and so take palette[0].
        std::vector<std::uint8_t> index(std::size_t(w) * std::size_t(h), 0);
        std::size_t pos = 0;
        std::int64_t x = 0, y = 0;  // y counted from the bottom
        auto set = [&](std::uint8_t v) {
            // Pixels beyond the bitmap are dropped, but x still advances so that later runs stay
            // in place.
            if (x < w && y < h)
                index[std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)] = v;
            ++x;
        };
        const bool four = compression == BI_RLE4;
        // Decoding stops quietly on truncated data or once y passes the height. Nothing is thrown
        // here.
        while (pos + 2 <= bitsSize && y < h) {
            const std::uint8_t n = bits[pos], v = bits[pos + 1];
            pos += 2;
            if (n > 0) {
                for (int i = 0; i < n && x < w; ++i)
                    set(four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
                continue;
            }
            if (v == 0) {  // end of line
                x = 0;
                ++y;
            } else if (v == 1) {  // end of bitmap
                break;
            } else if (v == 2) {  // delta
                if (pos + 2 > bitsSize)
                    break;
                x += bits[pos];
                y += bits[pos + 1];
                pos += 2;
            } else {  // absolute run of v pixels, padded to 16 bits
                // An RLE4 run of 5 pixels takes 3 bytes; the line below rounds that up to 4.
                const std::size_t bytes = four ? (v + 1u) / 2 : v;
                if (bytes > bitsSize - pos)
                    break;
                for (int i = 0; i < v; ++i) {
                    const std::uint8_t b = bits[pos + (four ? std::size_t(i / 2) : std::size_t(i))];
                    set(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
                }
                pos += (bytes + 1) & ~std::size_t(1);
            }
        }
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                put(xx, yy, palette[index[std::size_t(yy) * std::size_t(w) + std::size_t(xx)]], 255);
        return out;
    }

    // Rows are padded to 32 bits: width 10 at 24 bits gives (240+31)/32*4 = 32 bytes.
    const std::uint64_t stride = ((std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32) * 4;
    if (!bits || stride * std::uint64_t(rows) > bitsSize)
        Bad("bits shorter than the header says");
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = bits + stride * std::uint64_t(r);
        // With fewer rows than the height, the rows held are the bottom ones.
        const int y = rows < height ? static_cast<int>(height - 1 - r) : outRow(r);
        if (mono) {
            std::uint8_t* dst = bmp.Row(y);
            // 1-bit rows are copied as stored, as indices into the two-colour palette set above.
            std::copy(src, src + bmp.RowBytes(), dst);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::uint32_t rgb;
            std::uint8_t a = 255;
            switch (bitCount) {
            // The high nibble holds the left pixel.
            case 4: rgb = palette[(src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: rgb = palette[src[x]]; break;
            case 16: {
                const std::uint32_t v = LE16(src + 2 * x);
                rgb = RGBColor(red.Get(v), green.Get(v), blue.Get(v));
                break;
            }
            case 24: {
                const std::uint8_t* p = src + 3 * x;
                rgb = RGBColor(p[2], p[1], p[0]);
                break;
            }
            // Only 32-bit pixels reach this branch.
            default: {
                const std::uint32_t v = LE32(src + 4 * x);
                rgb = RGBColor(red.Get(v), green.Get(v), blue.Get(v));
                if (alphaCh.bits)
                    a = alphaCh.Get(v);
                break;
            }
            }
            put(x, y, rgb, a);
        }
    }
    return out;
}

// The rectangle is intersected with the bitmap first. Parts outside are dropped, and an empty
// intersection throws.
TBitmap CropBitmap(const TBitmap& source, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    std::int64_t x1 = std::min<std::int64_t>(x + w, source.Width());
    std::int64_t y1 = std::min<std::int64_t>(y + h, source.Height());
    if (x1 <= x0 || y1 <= y0)
        Bad("source rectangle outside the bitmap");
    // A rectangle covering the whole bitmap returns the source unchanged.
    if (x0 == 0 && y0 == 0 && x1 == source.Width() && y1 == source.Height())
        return source;
    TBitmap out(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), source.PixelFormat());
    if (!source.Palette().empty())
        out.SetPalette(source.Palette());
    const int bpp = source.BitsPerPixel();
    for (std::int64_t yy = y0; yy < y1; ++yy) {
        const std::uint8_t* s = source.Row(static_cast<int>(yy));
        std::uint8_t* d = out.Row(static_cast<int>(yy - y0));
        // 1-bit pixels are copied one at a time because x0 need not fall on a byte boundary.
        if (bpp == 1) {
            for (std::int64_t xx = x0; xx < x1; ++xx)
                out.SetPixelIndex(static_cast<int>(xx - x0), static_cast<int>(yy - y0),
                                  (s[xx / 8] >> (7 - xx % 8)) & 1);
        } else {
            // Deeper formats copy bytes directly, bpp/8 per pixel.
            const std::size_t b = std::size_t(bpp / 8);
            std::copy(s + std::size_t(x0) * b, s + std::size_t(x1) * b, d);
        }
    }
    return out;
}

}  // namespace pdf::emf
