// JPEG 2000 pictures over OpenJPEG: a bitmap coded as a JP2 file, the form
// the JPXDecode filter (PDF 1.5) reads.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bitmap.h"

namespace pdf {

// How closely the coded picture follows the bitmap. Quality runs 1..100 as
// JPEG's does, and on average over pages a JPEG 2000 picture at quality q
// differs from its source by about as much (in PSNR) as a JPEG at the same
// q: 100 is lossless (the reversible 5/3 wavelet), below that the 9/7
// wavelet is cut at a target PSNR that rises with the quality.
// The encoder takes the low byte of quality and keeps it within 1..100, as
// EncodeJPEG does.
struct TJPXSettings {
    int quality = 75;
    // A target PSNR in dB that overrides quality when above zero (for
    // measuring; callers pick quality).
    double psnr = 0;
};

// The target PSNR quality stands for; 0 for lossless.
double JPXTargetPSNR(int quality);

// Codes a bitmap: a grey 8-bit bitmap (every palette entry grey) as one
// component, any other of 8, 24 or 32 bits as red, green and blue (the
// fourth byte of 32-bit pixels is ignored). Empty and 1-bit bitmaps are
// refused, and every failure of the coder, as pdf::Error. Nothing shared:
// any number of threads may code at once.
std::vector<std::uint8_t> EncodeJPX(const TBitmap& bitmap, const TJPXSettings& settings);
inline std::vector<std::uint8_t> EncodeJPX(const TBitmap& bitmap, int quality)
{
    TJPXSettings s;
    s.quality = quality;
    return EncodeJPX(bitmap, s);
}

// True when an 8-bit bitmap's palette holds only greys, so that its indices'
// colours are one channel.
bool IsGreyBitmap(const TBitmap& bitmap);

// A JPEG 2000 picture held as its coded bytes, made from a bitmap (perhaps
// on another thread) and added to a document later.
class TJPXImage {
public:
    static TJPXImage FromBitmap(const TBitmap& bitmap, const TJPXSettings& settings);
    static TJPXImage FromBitmap(const TBitmap& bitmap, int quality)
    {
        TJPXSettings s;
        s.quality = quality;
        return FromBitmap(bitmap, s);
    }

    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::vector<std::uint8_t> TakeData() { return std::move(data_); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Grey() const { return grey_; }

private:
    std::vector<std::uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
    bool grey_ = false;
};

}  // namespace pdf
