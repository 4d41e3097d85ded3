/*
 * Keeps bitmaps of 1, 8, 24 or 32 bits per pixel in zeroed memory that the bitmap owns, with a
 * palette for the two indexed formats and pixels stored as R, G, B (then alpha) in rows that run
 * from top to bottom. LoadBitmapFromBytes checks a Windows BMP file's header, colour masks,
 * palette and pixel extent before it creates a bitmap and fills it row by row, flipping bottom-up
 * files and expanding 4-bit and 16-bit data. SaveBitmapToBytes writes the reverse layout with a
 * 40-byte info header. RGBRow is the common path by which ToRGB24 and MakeMaskBitmap read any
 * format. Colours written to indexed bitmaps go to the nearest palette entry.
 */
#include "pdf/images/bitmap.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "pdf/core/errors.h"
#include "pdf/core/memory.h"
#include "pdf/core/readfile.h"

namespace pdf {

namespace {

uint8_t* AllocateZeroed(size_t bytes, bool commitNow = true)
{
    // calloc leaves large blocks untouched until written, so a bitmap that a
    // decoder abandons half-way never commits all of its memory; blocks of
    // ordinary size are committed at once, which is much cheaper than a
    // fault per page while they are filled.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        throw Error("Not enough memory for a bitmap of " + std::to_string(bytes) + " bytes");
    if (commitNow)
        PrefaultMemory(p, bytes);
    return static_cast<uint8_t*>(p);
}

// The distance is squared Euclidean over R, G and B. Ties keep the lowest index, an exact match
// stops the search, and an empty palette gives 0. With black and white, 0x808080 lies 3·128² =
// 49152 from black and 3·127² = 48387 from white, so it maps to white.
int NearestIndex(const std::vector<uint32_t>& palette, uint32_t color)
{
    int best = 0;
    long bestDist = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint32_t p = palette[i];
        const long dr = long((p >> 16) & 0xFF) - long((color >> 16) & 0xFF);
        const long dg = long((p >> 8) & 0xFF) - long((color >> 8) & 0xFF);
        const long db = long(p & 0xFF) - long(color & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

}  // namespace

// The block came from calloc, so it must go back to free.
void TBitmap::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

TBitmap::TBitmap() : pixels_(AllocateZeroed(0)) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format, bool commitNow) : format_(format)
{
    // The format's enum value is its bit count, which is how it is checked and how row sizes are
    // computed.
    const int bits = static_cast<int>(format);
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        throw Error("Unsupported bitmap pixel format");
    if (width < 0 || height < 0)
        throw Error("Bitmap size cannot be negative");
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension)
        throw Error("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels (at most " + std::to_string(kMaxBitmapDimension) + " per side)");
    // Rows are packed to whole bytes, with no further padding. Width 10 takes 2 bytes a row at 1
    // bit and 30 at 24 bits.
    rowBytes_ = (size_t(width) * size_t(bits) + 7) / 8;
    const size_t total = rowBytes_ * size_t(height);
    // The byte limit is checked before allocating, so an oversized request throws without touching
    // memory.
    if (total > kMaxBitmapBytes)
        throw Error("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels need more than " + std::to_string(kMaxBitmapBytes) + " bytes");
    pixels_.reset(AllocateZeroed(total, commitNow));
    width_ = width;
    height_ = height;
    // Indexed formats start with black and white or a grey ramp. The 24-bit and 32-bit formats
    // have no palette, so SetPalette refuses them.
    if (format == TPixelFormat::pf1bit) {
        palette_ = {0x000000, 0xFFFFFF};
    } else if (format == TPixelFormat::pf8bit) {
        palette_.resize(256);
        for (uint32_t i = 0; i < 256; ++i)
            palette_[i] = (i << 16) | (i << 8) | i;
    }
}

TBitmap::TBitmap(const TBitmap& other)
    : width_(other.width_), height_(other.height_), format_(other.format_), rowBytes_(other.rowBytes_),
      palette_(other.palette_), transparentColor_(other.transparentColor_)
{
    // A deep copy: the new bitmap gets its own block of the same size.
    const size_t total = rowBytes_ * size_t(height_);
    pixels_.reset(AllocateZeroed(total));
    if (total)
        std::memcpy(pixels_.get(), other.pixels_.get(), total);
}

TBitmap::TBitmap(TBitmap&& other) noexcept
    : width_(other.width_), height_(other.height_), format_(other.format_), rowBytes_(other.rowBytes_),
      pixels_(std::move(other.pixels_)), palette_(std::move(other.palette_)),
      transparentColor_(other.transparentColor_)
{
    // The source keeps its format but is left with zero size, no palette and no pixel block.
    other.width_ = other.height_ = 0;
    other.rowBytes_ = 0;
    other.palette_.clear();
}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept
{
    if (this != &other) {
        width_ = other.width_;
        height_ = other.height_;
        format_ = other.format_;
        rowBytes_ = other.rowBytes_;
        pixels_ = std::move(other.pixels_);
        palette_ = std::move(other.palette_);
        transparentColor_ = other.transparentColor_;
        other.width_ = other.height_ = 0;
        other.rowBytes_ = 0;
        other.palette_.clear();
    }
    return *this;
}

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this != &other) {
        // Building the copy first means a failed allocation leaves *this unchanged.
        TBitmap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void TBitmap::SetPalette(const std::vector<uint32_t>& colors)
{
    if (palette_.empty())
        throw Error("This bitmap has no palette");
    // Colours are masked to 24 bits. A shorter list changes only the first entries and leaves the
    // rest as they were.
    if (colors.size() > palette_.size())
        throw Error("Too many palette entries for this pixel format");
    for (size_t i = 0; i < colors.size(); ++i)
        palette_[i] = colors[i] & 0xFFFFFF;
}

int TBitmap::PixelIndex(int x, int y) const
{
    const uint8_t* row = Row(y);
    switch (format_) {
    // Bits are taken most significant first, so pixel 0 is bit 7 of byte 0. Neither x nor y is
    // range-checked here; 24-bit and 32-bit bitmaps report index 0.
    case TPixelFormat::pf1bit: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case TPixelFormat::pf8bit: return row[x];
    default: return 0;
    }
}

void TBitmap::SetPixelIndex(int x, int y, int index)
{
    uint8_t* row = Row(y);
    switch (format_) {
    case TPixelFormat::pf1bit: {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        // Only the low bit of `index` counts for 1-bit bitmaps; 8-bit bitmaps keep its low byte.
        if (index & 1)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= uint8_t(~bit);
        break;
    }
    case TPixelFormat::pf8bit: row[x] = uint8_t(index); break;
    default: break;
    }
}

uint32_t TBitmap::Pixel(int x, int y) const
{
    const uint8_t* row = Row(y);
    switch (format_) {
    case TPixelFormat::pf1bit:
    // Indexed pixels go through the palette, which always has an entry for every index the format
    // can hold. Alpha is ignored for 32-bit pixels.
    case TPixelFormat::pf8bit: return palette_[size_t(PixelIndex(x, y))];
    case TPixelFormat::pf24bit: row += size_t(x) * 3; break;
    case TPixelFormat::pf32bit: row += size_t(x) * 4; break;
    }
    return RGBColor(row[0], row[1], row[2]);
}

void TBitmap::SetPixel(int x, int y, uint32_t color)
{
    uint8_t* row = Row(y);
    switch (format_) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf8bit: SetPixelIndex(x, y, NearestIndex(palette_, color)); return;
    case TPixelFormat::pf24bit: row += size_t(x) * 3; break;
    case TPixelFormat::pf32bit:
        row += size_t(x) * 4;
        // A colour written to a 32-bit pixel makes it fully opaque.
        row[3] = 255;
        break;
    }
    row[0] = uint8_t(color >> 16);
    row[1] = uint8_t(color >> 8);
    row[2] = uint8_t(color);
}

void TBitmap::Fill(uint32_t color)
{
    if (Empty())
        return;
    if (format_ == TPixelFormat::pf1bit || format_ == TPixelFormat::pf8bit) {
        const int index = NearestIndex(palette_, color);
        // A 1-bit fill sets or clears all eight pixels of each byte at once.
        const uint8_t byte = format_ == TPixelFormat::pf8bit ? uint8_t(index) : (index ? 0xFF : 0x00);
        std::memset(pixels_.get(), byte, rowBytes_ * size_t(height_));
        return;
    }
    // Direct formats fill row 0 pixel by pixel, then copy it to the other rows.
    for (int x = 0; x < width_; ++x)
        SetPixel(x, 0, color);
    for (int y = 1; y < height_; ++y)
        std::memcpy(Row(y), Row(0), rowBytes_);
}

// ---- BMP reading ----------------------------------------------------------

namespace {

// Little-endian reads that refuse to leave the buffer.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}
    void Need(uint64_t offset, uint64_t count, const char* what) const
    {
        // Testing offset > n_ first keeps n_ − offset from wrapping, so huge offsets and counts
        // from the file are refused rather than overflowing.
        if (offset > n_ || count > n_ - offset)
            throw Error(std::string("Bitmap file too short: ") + what + " extends past the end of the file");
    }
    uint16_t U16(uint64_t off, const char* what) const
    {
        Need(off, 2, what);
        return uint16_t(d_[off] | (d_[off + 1] << 8));
    }
    uint32_t U32(uint64_t off, const char* what) const
    {
        Need(off, 4, what);
        return uint32_t(d_[off]) | (uint32_t(d_[off + 1]) << 8) | (uint32_t(d_[off + 2]) << 16) |
               (uint32_t(d_[off + 3]) << 24);
    }
    // At does no check of its own; every caller runs Need over the range first.
    const uint8_t* At(uint64_t off) const { return d_ + off; }

private:
    const uint8_t* d_;
    size_t n_;
};

struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static ChannelMask From(uint32_t m, const char* name)
    {
        ChannelMask c;
        if (m == 0)
            throw Error(std::string("Bitmap colour mask for ") + name + " is empty");
        c.mask = m;
        // The mask must be one run of set bits. 0x03E0 gives shift 5 and 5 bits, and 0x3E0 >> 5 =
        // 0x1F passes; 0x0500 fails.
        c.shift = std::countr_zero(m);
        c.bits = std::popcount(m);
        const uint64_t run = (uint64_t(1) << c.bits) - 1;
        if ((uint64_t(m) >> c.shift) != run)
            throw Error(std::string("Bitmap colour mask for ") + name + " is not contiguous");
        return c;
    }
    uint8_t Scale(uint32_t px) const
    {
        const uint32_t v = (px & mask) >> shift;
        // Channels of 8 bits or more keep their top 8 bits. Narrower ones scale linearly to 0–255:
        // a 5-bit 31 gives 255 and 16 gives 131.
        if (bits >= 8)
            return uint8_t(v >> (bits - 8));
        return uint8_t(v * 255u / ((1u << bits) - 1u));
    }
};

}  // namespace

TBitmap LoadBitmapFromBytes(const uint8_t* data, size_t size)
{
    const ByteReader r(data, size);
    // These 18 bytes are the 14-byte file header plus the header-size field of the next header.
    r.Need(0, 18, "file header");
    if (data[0] != 'B' || data[1] != 'M')
        throw Error("Not a bitmap file: it does not start with \"BM\"");
    const uint32_t offBits = r.U32(10, "file header");
    const uint32_t headerSize = r.U32(14, "bitmap header");
    // A 12-byte core header holds 16-bit dimensions and no compression. Any other header must be
    // at least 40 bytes, whose fields up to colorsUsed all lie inside it.
    const bool core = headerSize == 12;
    if (!core && headerSize < 40)
        throw Error("Unsupported bitmap header size " + std::to_string(headerSize));
    r.Need(14, headerSize, "bitmap header");

    int64_t width, height;
    uint32_t planes, bitCount, compression = 0, colorsUsed = 0;
    if (core) {
        width = r.U16(18, "bitmap header");
        height = r.U16(20, "bitmap header");
        planes = r.U16(22, "bitmap header");
        bitCount = r.U16(24, "bitmap header");
    } else {
        // The 32-bit height is signed, and a negative one marks a top-down file. Core heights are
        // unsigned, so core files are always bottom-up.
        width = int32_t(r.U32(18, "bitmap header"));
        height = int32_t(r.U32(22, "bitmap header"));
        planes = r.U16(26, "bitmap header");
        bitCount = r.U16(28, "bitmap header");
        compression = r.U32(30, "bitmap header");
        colorsUsed = r.U32(46, "bitmap header");
    }
    if (planes != 1)
        throw Error("Bitmap header has " + std::to_string(planes) + " planes; only 1 is valid");
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height == 0)
        throw Error("Bitmap has zero width or height");
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension)
        throw Error("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        throw Error("Unsupported bitmap depth of " + std::to_string(bitCount) + " bits per pixel");

    // BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3.
    if (compression == 1 || compression == 2)
        throw Error("RLE-compressed bitmaps are not supported");
    if (compression == 3 && bitCount != 16 && bitCount != 32)
        throw Error("Bitmap colour masks are only valid with 16 or 32 bits per pixel");
    if (compression != 0 && compression != 3)
        throw Error("Unsupported bitmap compression " + std::to_string(compression));

    // The palette, or for a 40-byte header the three masks, follows the file header and info
    // header.
    uint64_t afterHeader = 14 + uint64_t(headerSize);
    ChannelMask red, green, blue;
    bool plainMasks = true;  // 32-bit with the usual byte layout
    if (bitCount == 16 || bitCount == 32) {
        uint32_t mr = bitCount == 16 ? 0x7C00 : 0xFF0000, mg = bitCount == 16 ? 0x03E0 : 0x00FF00,
                 mb = bitCount == 16 ? 0x001F : 0x0000FF;
        if (compression == 3) {
            // A plain info header is followed by the three masks; later
            // header versions hold them inside.
            const uint64_t at = 14 + 40;
            mr = r.U32(at, "colour masks");
            mg = r.U32(at + 4, "colour masks");
            mb = r.U32(at + 8, "colour masks");
            if (headerSize == 40)
                afterHeader += 12;
        }
        red = ChannelMask::From(mr, "red");
        green = ChannelMask::From(mg, "green");
        blue = ChannelMask::From(mb, "blue");
        // The usual 32-bit layout is copied byte for byte, alpha included; other masks go through
        // Scale.
        plainMasks = mr == 0xFF0000 && mg == 0x00FF00 && mb == 0x0000FF;
    }

    std::vector<uint32_t> palette;
    if (bitCount <= 8) {
        const uint64_t maxColors = uint64_t(1) << bitCount;
        // A colorsUsed of 0 means the full 2^bits entries. Core entries are 3 bytes and others 4,
        // each stored blue, green, red.
        const uint64_t count = colorsUsed ? colorsUsed : maxColors;
        if (count > maxColors)
            throw Error("Bitmap palette too large: " + std::to_string(count) + " entries for " +
                        std::to_string(bitCount) + " bits per pixel");
        const uint64_t entry = core ? 3 : 4;
        r.Need(afterHeader, count * entry, "palette");
        palette.resize(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = r.At(afterHeader + i * entry);
            palette[size_t(i)] = RGBColor(e[2], e[1], e[0]);
        }
    }

    // Pixel data: rows padded to 4 bytes; the last row may lack its padding.
    const uint64_t rowUsed = (uint64_t(width) * bitCount + 7) / 8;
    const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    // The pixel data must start after the header and palette and inside the file. The Need below
    // then covers every row read in the loop.
    if (offBits < afterHeader || offBits >= size)
        throw Error("Bitmap pixel data offset " + std::to_string(offBits) + " is outside the file");
    r.Need(offBits, stride * uint64_t(height - 1) + rowUsed, "pixel data");

    // 4-bit files are widened to one 8-bit index per pixel, and 16-bit files to 24-bit RGB.
    TPixelFormat format = TPixelFormat::pf24bit;
    if (bitCount == 1)
        format = TPixelFormat::pf1bit;
    else if (bitCount <= 8)
        format = TPixelFormat::pf8bit;
    else if (bitCount == 32)
        format = TPixelFormat::pf32bit;
    TBitmap bmp(int(width), int(height), format);
    if (!palette.empty()) {
        // Missing entries stay black rather than the default grey ramp.
        std::vector<uint32_t> full(bmp.Palette().size(), 0);
        std::copy(palette.begin(), palette.end(), full.begin());
        bmp.SetPalette(full);
    }

    const int w = int(width);
    for (int64_t fy = 0; fy < height; ++fy) {
        const uint8_t* src = r.At(offBits + uint64_t(fy) * stride);
        // In a bottom-up file, file row 0 is the bitmap's last row.
        uint8_t* dst = bmp.Row(int(topDown ? fy : height - 1 - fy));
        switch (bitCount) {
        case 1:
            std::memcpy(dst, src, size_t(rowUsed));
            // The unused low bits of the last byte are cleared. Width 10 keeps mask 0xC0, the top
            // two bits.
            if (w & 7)
                dst[rowUsed - 1] &= uint8_t(0xFF00 >> (w & 7));
            break;
        case 4:
            for (int x = 0; x < w; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            break;
        case 8: std::memcpy(dst, src, size_t(w)); break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint32_t px = uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8);
                dst[3 * x] = red.Scale(px);
                dst[3 * x + 1] = green.Scale(px);
                dst[3 * x + 2] = blue.Scale(px);
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                // The file stores blue, green, red; the bitmap stores red, green, blue.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            break;
        case 32:
            if (plainMasks) {
                for (int x = 0; x < w; ++x) {
                    dst[4 * x] = src[4 * x + 2];
                    dst[4 * x + 1] = src[4 * x + 1];
                    dst[4 * x + 2] = src[4 * x];
                    dst[4 * x + 3] = src[4 * x + 3];
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    const uint32_t px = uint32_t(src[4 * x]) | (uint32_t(src[4 * x + 1]) << 8) |
                                        (uint32_t(src[4 * x + 2]) << 16) | (uint32_t(src[4 * x + 3]) << 24);
                    dst[4 * x] = red.Scale(px);
                    dst[4 * x + 1] = green.Scale(px);
                    dst[4 * x + 2] = blue.Scale(px);
                    // Masked 32-bit pixels become opaque, since no alpha mask is read.
                    dst[4 * x + 3] = 255;
                }
            }
            break;
        }
    }
    return bmp;
}

TBitmap LoadBitmapFromBytes(const std::vector<uint8_t>& data)
{
    return LoadBitmapFromBytes(data.data(), data.size());
}

TBitmap LoadBitmapFromFile(const std::string& path)
{
    return LoadBitmapFromBytes(ReadWholeFile(path, "bitmap file"));
}

std::vector<uint8_t> SaveBitmapToBytes(const TBitmap& bmp)
{
    // Every bitmap is written with a 40-byte info header, a positive height (bottom-up rows) and
    // the compression field left at 0. Only indexed bitmaps have a palette, so 24-bit and 32-bit
    // files get none.
    const uint32_t bits = uint32_t(bmp.BitsPerPixel());
    const uint32_t colors = uint32_t(bmp.Palette().size());
    const uint64_t stride = ((uint64_t(bmp.Width()) * bits + 31) / 32) * 4;
    const uint64_t offBits = 14 + 40 + uint64_t(colors) * 4;
    const uint64_t total = offBits + stride * uint64_t(bmp.Height());
    // The file size must fit the header's 32-bit size field.
    if (total > 0xFFFFFFFFu)
        throw Error("Bitmap too large for a bitmap file");
    std::vector<uint8_t> out(size_t(total), 0);
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(total));
    put32(10, uint32_t(offBits));
    put32(14, 40);
    put32(18, uint32_t(bmp.Width()));
    put32(22, uint32_t(bmp.Height()));
    put16(26, 1);
    put16(28, bits);
    put32(34, uint32_t(stride * uint64_t(bmp.Height())));
    put32(38, 2835);  // 72 dpi
    put32(42, 2835);
    put32(46, colors);
    for (uint32_t i = 0; i < colors; ++i) {
        const uint32_t c = bmp.Palette()[i];
        // Palette entries are written blue, green, red, with a zero fourth byte.
        out[54 + 4 * i] = uint8_t(c);
        out[55 + 4 * i] = uint8_t(c >> 8);
        out[56 + 4 * i] = uint8_t(c >> 16);
    }
    const int w = bmp.Width();
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* src = bmp.Row(y);
        uint8_t* dst = out.data() + offBits + uint64_t(bmp.Height() - 1 - y) * stride;
        switch (bmp.PixelFormat()) {
        case TPixelFormat::pf1bit:
        // RowBytes never exceeds the stride, since both round up the same bit count; the padding
        // stays zero from the vector's initial fill.
        case TPixelFormat::pf8bit: std::memcpy(dst, src, bmp.RowBytes()); break;
        case TPixelFormat::pf24bit:
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            break;
        case TPixelFormat::pf32bit:
            for (int x = 0; x < w; ++x) {
                dst[4 * x] = src[4 * x + 2];
                dst[4 * x + 1] = src[4 * x + 1];
                dst[4 * x + 2] = src[4 * x];
                dst[4 * x + 3] = src[4 * x + 3];
            }
            break;
        }
    }
    return out;
}

// ---- Conversions ----------------------------------------------------------

void RGBRow(const TBitmap& bmp, int y, uint8_t* out)
{
    // `out` must hold 3 × width bytes. 32-bit pixels lose their alpha, and indexed pixels are
    // looked up in the palette.
    const uint8_t* src = bmp.Row(y);
    const int w = bmp.Width();
    switch (bmp.PixelFormat()) {
    case TPixelFormat::pf24bit: std::memcpy(out, src, size_t(w) * 3); return;
    case TPixelFormat::pf32bit:
        for (int x = 0; x < w; ++x, src += 4, out += 3) {
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
        }
        return;
    case TPixelFormat::pf8bit: {
        const uint32_t* pal = bmp.Palette().data();
        for (int x = 0; x < w; ++x, out += 3) {
            const uint32_t c = pal[src[x]];
            out[0] = uint8_t(c >> 16);
            out[1] = uint8_t(c >> 8);
            out[2] = uint8_t(c);
        }
        return;
    }
    case TPixelFormat::pf1bit: {
        // The two colours are split into bytes once, so each pixel only indexes a table.
        uint8_t colors[2][3];
        for (int i = 0; i < 2; ++i) {
            const uint32_t c = bmp.Palette()[size_t(i)];
            colors[i][0] = uint8_t(c >> 16);
            colors[i][1] = uint8_t(c >> 8);
            colors[i][2] = uint8_t(c);
        }
        for (int x = 0; x < w; ++x, out += 3) {
            const uint8_t* c = colors[(src[x >> 3] >> (7 - (x & 7))) & 1];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
        return;
    }
    }
}

TBitmap ToRGB24(const TBitmap& bmp)
{
    // A 24-bit bitmap comes back as a copy. Others are converted row by row and keep their
    // transparent colour.
    if (bmp.PixelFormat() == TPixelFormat::pf24bit)
        return bmp;
    TBitmap out(bmp.Width(), bmp.Height(), TPixelFormat::pf24bit);
    for (int y = 0; y < bmp.Height(); ++y)
        RGBRow(bmp, y, out.Row(y));
    out.SetTransparentColor(bmp.TransparentColor());
    return out;
}

bool IsMonochrome(const TBitmap& bmp) { return bmp.PixelFormat() == TPixelFormat::pf1bit; }

bool BlackIsOne(const TBitmap& bmp)
{
    if (bmp.PixelFormat() != TPixelFormat::pf1bit || bmp.Empty())
        return false;
    // Only the first pixel is examined. Its palette colour being non-black gives colorBit, and the
    // result is true when the pixel's index disagrees with it. With the palette {white, black}, a
    // first pixel of index 1 is black, so 1 ≠ 0 gives true.
    const int index = bmp.Row(0)[0] >> 7;
    const int colorBit = bmp.Palette()[size_t(index)] > 0 ? 1 : 0;
    return index != colorBit;
}

uint32_t OwnTransparentColor(const TBitmap& bmp)
{
    // A set transparent colour (zero or more) wins. A monochrome or empty bitmap uses white; any
    // other uses its bottom-left pixel, since the last row is the bottom one.
    if (bmp.TransparentColor() >= 0)
        return uint32_t(bmp.TransparentColor());
    if (IsMonochrome(bmp) || bmp.Empty())
        return 0xFFFFFF;
    return bmp.Pixel(0, bmp.Height() - 1);
}

TBitmap MakeMaskBitmap(const TBitmap& bmp, int32_t transparent)
{
    // A negative `transparent` asks for the bitmap's own colour; otherwise only its low 24 bits
    // are used.
    const uint32_t t = transparent < 0 ? OwnTransparentColor(bmp) : uint32_t(transparent) & 0xFFFFFF;
    const uint8_t tr = uint8_t(t >> 16), tg = uint8_t(t >> 8), tb = uint8_t(t);
    TBitmap mask(bmp.Width(), bmp.Height(), TPixelFormat::pf1bit);
    std::vector<uint8_t> rgb(size_t(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
        RGBRow(bmp, y, rgb.data());
        uint8_t* dst = mask.Row(y);
        const uint8_t* p = rgb.data();
        // The mask starts zeroed, so only pixels that match the colour exactly get a 1 bit.
        for (int x = 0; x < bmp.Width(); ++x, p += 3)
            if (p[0] == tr && p[1] == tg && p[2] == tb)
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return mask;
}

}  // namespace pdf
