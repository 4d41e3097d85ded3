// JPEG pictures over libjpeg: header reading without decoding, decoding to a
// bitmap and baseline encoding at a quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitmap.h"

namespace pdf {

enum class TJPEGColorSpace { jcsUnknown, jcsGrayscale, jcsRGB, jcsYCbCr, jcsCMYK, jcsYCCK };

struct TJPEGHeader {
    int width = 0;
    int height = 0;
    int components = 0;                                   // 1, 3 or 4
    TJPEGColorSpace colorSpace = TJPEGColorSpace::jcsUnknown;
    bool progressive = false;
    bool adobeMarker = false;                             // an Adobe APP14 segment was seen
    int adobeTransform = -1;                              // its transform code, -1 without one
    // Four-component data stored inverted, as Adobe applications write it:
    // a PDF needs /Decode [1 0 1 0 1 0 1 0] for it.
    bool invertedCMYK = false;
    // How the stored pixels are turned to be seen upright, by the EXIF
    // orientation tag (1 to 8, as in TIFF); 1 without a tag or with a
    // damaged one.
    int orientation = 1;
};

// The orientation in an APP1 segment's payload ("Exif\0\0" and a TIFF
// structure); 1 for anything else, damaged or out of range. Only the first
// directory is read and no offset is followed, so no block can loop.
int ExifOrientation(const uint8_t* data, size_t size);

// Reads the markers up to the first scan only. Works for files that end
// anywhere after the start of the first scan. Throws pdf::Error for data that
// is not a JPEG or ends before its first scan.
TJPEGHeader ReadJPEGHeader(const uint8_t* data, size_t size);

// Walks the file's segments from SOI to EOI, through the coded data of
// every scan, without decoding: a file cut short (no end marker), a
// segment running past the end, a marker where none can be, or no frame or
// scan before the end raises pdf::Error saying which. Bytes after EOI are
// ignored.
void CheckJPEGStructure(const uint8_t* data, size_t size);

// Decodes to an 8-bit grey bitmap (grey ramp palette) for one-component files
// and a 24-bit bitmap for the others (CMYK and YCCK are converted to RGB).
// A file that ends before its last scan is an error, as is any other
// corruption libjpeg cannot get past. Throws pdf::Error.
TBitmap DecodeJPEG(const uint8_t* data, size_t size);

// Decodes to a 24-bit bitmap at the smallest of the scales 1/8, 2/8 ... 8/8
// that keeps it at least minWidth x minHeight (libjpeg scales in the
// DCT domain: faster, and smoother than shrinking afterwards). Grey, CMYK
// and YCCK pictures become RGB. The stored orientation is kept. A file that
// ends early or is damaged is an error. Throws pdf::Error.
TBitmap DecodeJPEGScaled(const uint8_t* data, size_t size, int minWidth, int minHeight);

// The same in steps, with the header read once: the decoder reads the
// header when made, Scale picks the scale, DecodeInto decodes into a bitmap
// of Width() x Height() (24-bit), telling rowsDone(n) every few rows and at
// the end once rows 0..n-1 are final, so that a reader on another thread
// can follow. Made from a file descriptor, it reads the file as it goes
// (from the current offset) instead of needing it whole beforehand; the
// descriptor stays the caller's and must outlive the decoder. Throws
// pdf::Error as DecodeJPEGScaled.
class TJPEGScaledDecoder {
public:
    TJPEGScaledDecoder(const uint8_t* data, size_t size);
    explicit TJPEGScaledDecoder(int fd);
    ~TJPEGScaledDecoder();
    TJPEGScaledDecoder(const TJPEGScaledDecoder&) = delete;
    TJPEGScaledDecoder& operator=(const TJPEGScaledDecoder&) = delete;

    const TJPEGHeader& Header() const { return header_; }
    void Scale(int minWidth, int minHeight);
    int Width() const { return width_; }
    int Height() const { return height_; }
    void DecodeInto(TBitmap& bitmap, const std::function<void(int)>& rowsDone);

private:
    struct TState;
    std::unique_ptr<TState> state_;
    TJPEGHeader header_;
    int width_ = 0;
    int height_ = 0;
    bool fourComponents_ = false;
};

// How the coded picture is laid out: baseline with the library's standard
// Huffman tables, or progressive scans with tables made for this picture
// (the same pixels in some 5-10% fewer bytes, for about three times the
// encoding work).
enum class TJPEGLayout { Baseline, Compact };

// Three components (YCbCr), libjpeg's default quantisation and sampling.
// The encoder takes the low byte of quality and keeps it within 1..100.
// An empty bitmap is an error. Throws pdf::Error.
std::vector<uint8_t> EncodeJPEG(const TBitmap& bitmap, int quality, TJPEGLayout layout = TJPEGLayout::Baseline);

// The same with the rows asked for one at a time, top to bottom:
// rows(y, scratch) returns row y as width * 3 bytes red, green, blue, kept
// in scratch (width * 3 bytes) or anywhere else that lives until the next
// call. An exception thrown by rows ends the encoding and passes through.
using TJPEGRowSource = std::function<const uint8_t*(int y, uint8_t* scratch)>;
std::vector<uint8_t> EncodeJPEGRows(int width, int height, int quality, const TJPEGRowSource& rows,
                                    TJPEGLayout layout = TJPEGLayout::Baseline);

// A JPEG picture held as its compressed bytes: made from a file (bytes kept
// unchanged, only the header read) or by encoding a bitmap.
class TJPEGImage {
public:
    static TJPEGImage FromBytes(std::vector<uint8_t> bytes);
    static TJPEGImage FromFile(const std::string& path);
    static TJPEGImage FromBitmap(const TBitmap& bitmap, int quality);

    const std::vector<uint8_t>& Data() const { return data_; }
    // Hands the bytes over (the picture is empty afterwards).
    std::vector<uint8_t> TakeData() { return std::move(data_); }
    const TJPEGHeader& Header() const { return header_; }
    int Width() const { return header_.width; }
    int Height() const { return header_.height; }
    // One component of colour space grey.
    bool Grayscale() const
    {
        return header_.components == 1 && header_.colorSpace == TJPEGColorSpace::jcsGrayscale;
    }
    TBitmap Decode() const { return DecodeJPEG(data_.data(), data_.size()); }
    void SaveToFile(const std::string& path) const;

private:
    std::vector<uint8_t> data_;
    TJPEGHeader header_;
};

}  // namespace pdf
