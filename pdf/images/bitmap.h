// A small in-memory bitmap and the Windows BMP file reader.
//
// Rows are stored top-down, each row packed to whole bytes without further
// padding. 1-bit rows hold the leftmost pixel in the most significant bit.
// 24-bit pixels are stored red, green, blue; 32-bit pixels red, green, blue
// and a fourth byte (alpha or unused) that colour conversions ignore.
// 1- and 8-bit bitmaps carry a palette of 2 and 256 entries.
//
// Colours are 0xRRGGBB values throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

enum class TPixelFormat : int { pf1bit = 1, pf8bit = 8, pf24bit = 24, pf32bit = 32 };

constexpr uint32_t RGBColor(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Limits that keep hostile headers from asking for absurd allocations.
inline constexpr int kMaxBitmapDimension = 65535;
inline constexpr size_t kMaxBitmapBytes = size_t(1) << 30;

class TBitmap {
public:
    // An empty (0 x 0, 24-bit) bitmap.
    TBitmap();
    // All pixels zero. A 1-bit bitmap gets the palette {black, white}, an 8-bit
    // one a grey ramp. Throws pdf::Error when a side is negative or above
    // kMaxBitmapDimension, or the pixels would take more than kMaxBitmapBytes.
    // The memory is committed at once unless commitNow is false: then page
    // by page as it is written (or by PrefaultMemory on another thread),
    // for a writer that should not wait for it.
    TBitmap(int width, int height, TPixelFormat format, bool commitNow = true);

    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    // A moved-from bitmap is empty.
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    TPixelFormat PixelFormat() const { return format_; }
    int BitsPerPixel() const { return static_cast<int>(format_); }
    // Bytes per stored row: (width * bits + 7) / 8.
    size_t RowBytes() const { return rowBytes_; }

    // Row y, counted from the top. No bounds check: callers loop over 0..Height-1.
    uint8_t* Row(int y) { return pixels_.get() + size_t(y) * rowBytes_; }
    const uint8_t* Row(int y) const { return pixels_.get() + size_t(y) * rowBytes_; }

    // Palette of 1- and 8-bit bitmaps (2 or 256 entries); empty otherwise.
    const std::vector<uint32_t>& Palette() const { return palette_; }
    // Sets the first entries; the rest stay as they were. Throws pdf::Error
    // for a bitmap without palette or more entries than the format holds.
    void SetPalette(const std::vector<uint32_t>& colors);

    // Palette index at (x, y) for 1- and 8-bit bitmaps; 0 for the others.
    int PixelIndex(int x, int y) const;
    void SetPixelIndex(int x, int y, int index);
    // Colour at (x, y): through the palette for 1- and 8-bit bitmaps.
    uint32_t Pixel(int x, int y) const;
    // For 24- and 32-bit bitmaps stores the colour (a 32-bit pixel's fourth
    // byte becomes 255); for 1- and 8-bit ones stores the nearest palette entry.
    void SetPixel(int x, int y, uint32_t color);
    // Sets every pixel to the colour (or its nearest palette entry).
    void Fill(uint32_t color);

    // The colour set as transparent, or -1 when none was set.
    int32_t TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(int32_t color) { transparentColor_ = color < 0 ? -1 : (color & 0xFFFFFF); }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    size_t rowBytes_ = 0;
    std::unique_ptr<uint8_t[], FreeDeleter> pixels_;
    std::vector<uint32_t> palette_;
    int32_t transparentColor_ = -1;
};

// ---- Windows BMP files ---------------------------------------------------

// Reads a "BM" file: 1, 4, 8, 16, 24 and 32 bits per pixel, bottom-up or
// top-down, uncompressed (BI_RGB) or with colour masks (BI_BITFIELDS, 16 and
// 32 bit). 4-bit files become 8-bit bitmaps, 16-bit files 24-bit ones; the
// others keep their depth. RLE and embedded JPEG/PNG data are refused.
// Every malformed header or short file throws pdf::Error.
TBitmap LoadBitmapFromBytes(const uint8_t* data, size_t size);
TBitmap LoadBitmapFromBytes(const std::vector<uint8_t>& data);
TBitmap LoadBitmapFromFile(const std::string& path);

// Writes a bottom-up BI_RGB "BM" file of the bitmap's own depth (1, 8, 24 or
// 32 bit, with the palette for 1 and 8 bit).
std::vector<uint8_t> SaveBitmapToBytes(const TBitmap& bitmap);

// ---- Conversions for image resources --------------------------------------

// Writes row y as Width() * 3 bytes red, green, blue.
void RGBRow(const TBitmap& bitmap, int y, uint8_t* out);
// A 24-bit copy of any bitmap (the transparent colour is kept).
TBitmap ToRGB24(const TBitmap& bitmap);

// True for a bitmap of 1 bit per pixel.
bool IsMonochrome(const TBitmap& bitmap);

// True when a 1-bit bitmap stores black as palette index 1: the index of the
// top-left pixel differs from its colour read as 1 = not black, 0 = black.
// False for other depths and for empty bitmaps.
bool BlackIsOne(const TBitmap& bitmap);

// The colour that counts as transparent when none is given: the one set on
// the bitmap, else white for a monochrome bitmap, else the bottom-left pixel.
uint32_t OwnTransparentColor(const TBitmap& bitmap);

// A 1-bit bitmap with the palette {black, white} and the source's size, in
// which pixels of the transparent colour are white (index 1) and all others
// black (index 0). transparent = -1 takes OwnTransparentColor.
TBitmap MakeMaskBitmap(const TBitmap& bitmap, int32_t transparent);

}  // namespace pdf
