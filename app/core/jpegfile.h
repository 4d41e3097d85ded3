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
    int width = 0;   // as stored
    int height = 0;
    // How the stored pixels are turned to be seen upright, by the EXIF
    // orientation tag: 1 as stored, 2 mirrored left-right, 3 turned half
    // round, 4 mirrored top-bottom, 5 mirrored along the main diagonal, 6
    // turned a quarter clockwise, 7 mirrored along the other diagonal, 8
    // turned a quarter anticlockwise. 1 without a tag or with a damaged one.
    int orientation = 1;
};

// The orientation in an APP1 segment's payload ("Exif\0\0" and a TIFF
// structure); 1 for anything else, damaged or out of range.
int ExifOrientation(const std::uint8_t* data, size_t size);

// True when the orientation swaps width and height (5 to 8).
inline bool OrientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The picture as seen upright: the stored picture turned and mirrored as
// orientation says.
QImage ApplyOrientation(const QImage& stored, int orientation);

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
