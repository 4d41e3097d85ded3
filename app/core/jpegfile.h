// JPEG decoding at a reduced scale and encoding, over libjpeg, for the
// picture conversion. Pictures are QImage RGB32 (blue, green, red, 0xFF in
// memory), the layout QImage scales fastest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

namespace zandrel {

struct TJpegSize {
    int width = 0;
    int height = 0;
};

// Reads a picture file whole (at most kMaxPictureFile bytes). Throws pdf::Error.
inline constexpr size_t kMaxPictureFile = size_t(1) << 30;
std::vector<std::uint8_t> ReadPictureFile(const std::string& path);

// The size in pixels from the header. Throws pdf::Error ("JPEG error: ...")
// for data that is not a JPEG picture.
TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data);

// Decodes the whole picture at the smallest scale of 1/8, 1/4, 1/2 and 1
// that keeps it at least minWidth x minHeight (the codec scales in the DCT
// domain, which is both faster and smoother than decoding whole and
// shrinking). Grey, RGB, YCbCr, CMYK and YCCK pictures become colour. A
// file that ends early or is damaged is an error. Throws pdf::Error.
QImage DecodeJpegScaled(const std::vector<std::uint8_t>& data, int minWidth, int minHeight);

// Baseline colour JPEG (YCbCr 4:2:0, the codec's default tables) at the
// quality. Throws pdf::Error.
std::vector<std::uint8_t> EncodeJpeg(const QImage& picture, int quality);

// Writes bytes to a new file, every write checked. Throws pdf::Error.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zandrel
