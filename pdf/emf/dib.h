// Device-independent bitmaps as metafile records carry them: a BITMAPINFO
// (header and colour table) and the bits, each read through bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/bitmap.h"

namespace pdf::emf {

// A decoded bitmap: 1-bit sources stay 1-bit with their two colours; every
// other depth becomes 24-bit, or 32-bit with alpha in the fourth byte when
// alpha was asked for (the source's fourth byte for 32-bit sources, 255 for
// the others).
struct TDIB {
    TBitmap bitmap;
    int sourceBits = 0;  // bit count of the source
};

// Pixel limit of one decoded bitmap, so that a small record cannot ask for
// gigabytes (RLE and huge headers).
inline constexpr std::uint64_t kMaxDIBPixels = std::uint64_t(1) << 25;

// Decodes 1, 4, 8, 16, 24 and 32 bits per pixel, BI_RGB, BI_BITFIELDS,
// BI_RLE8 and BI_RLE4, bottom-up and top-down. usage 1 (DIB_PAL_COLORS)
// reads the colour table as indices into the default palette; usage 2 has
// no table, the bits being those indices (black and white for one bit). scans > 0
// limits the rows held in the bits (SETDIBITSTODEVICE). Throws pdf::Error
// when header, colour table and bits disagree.
TDIB DecodeDIB(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits, std::size_t bitsSize,
               std::uint32_t usage, bool alpha, std::int64_t scans = 0);

// The part of a bitmap inside the rectangle (x, y, w, h), y counted from the
// top; clipped to the bitmap. Throws pdf::Error when nothing is left.
TBitmap CropBitmap(const TBitmap& source, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// Colour of entry i of the platform's 20-entry default palette, as 0xRRGGBB.
std::uint32_t DefaultPaletteColor(unsigned index);

// Whether a colour becomes a 1 bit (white) when GDI turns a bitmap into a
// monochrome one, as it does with masks: the nearer of black and white.
inline bool MonoBit(std::uint32_t rgb)
{
    return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) > 382;
}

}  // namespace pdf::emf
