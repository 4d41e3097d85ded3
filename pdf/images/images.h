// Image resources: pictures stored as image XObjects that any page draws by
// index. JPEG files pass byte for byte; bitmaps become JPEG, JPEG 2000, Flate
// or CCITT data; one-bit masks make parts of another image transparent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "jpeg.h"
#include "jpx.h"

namespace pdf {

class TPDFDocument;

// icJpx (JPEG 2000) needs PDF 1.5: a document that holds one says so.
enum TImageCompression { icFlate, icJpeg, icCCITT31, icCCITT32, icCCITT42, icJpx };

class TPDFImage {
public:
    TImageCompression Compression() const { return compression_; }
    const std::string& ResourceName() const { return resourceName_; }
    int Number() const { return number_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerComponent() const { return bitsPerComponent_; }
    bool Gray() const { return gray_; }
    bool Written() const { return written_; }
    bool IsMask() const { return isMask_; }
    int MaskIndex() const { return maskIndex_; }
    // The 8-bit opacity image drawn with this one, or -1.
    int SoftMaskIndex() const { return softMaskIndex_; }
    bool BlackIsOne() const { return blackIsOne_; }
    // Stored bytes waiting to be written (empty once written).
    const std::vector<std::uint8_t>& Data() const { return data_; }

    void Write(TPDFDocument& doc);

private:
    friend class TPDFImages;
    TImageCompression compression_ = icJpeg;
    std::string resourceName_;
    int number_ = -1;
    int width_ = 0;
    int height_ = 0;
    int bitsPerComponent_ = 8;
    bool gray_ = false;
    bool cmyk_ = false;
    bool invertedCmyk_ = false;
    bool written_ = false;
    bool isMask_ = false;
    int maskIndex_ = -1;
    int softMaskIndex_ = -1;
    bool blackIsOne_ = false;
    std::vector<std::uint8_t> data_;
};

// The document's images in order of addition; the position is the index
// callers draw by.

// A stencil mask coded once (CCITT Group 4), so that its size can be weighed
// before it is added; see TPDFImages::AddStencilMask.
class TCodedMask {
public:
    explicit TCodedMask(const TBitmap& oneBit);
    size_t Bytes() const { return data_.size(); }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    friend class TPDFImages;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> data_;
};

class TPDFImages {
public:
    int AddBitmap(TPDFDocument& doc, const TBitmap& bitmap, TImageCompression compression, int maskIndex,
                  bool isMask, std::int32_t transparent);
    // A 32-bit bitmap whose fourth bytes are opacities (0 clear, 255
    // solid): the colours Flate-compressed, the opacities a soft mask of
    // their own drawn with them.
    int AddBitmapWithAlpha(TPDFDocument& doc, const TBitmap& rgba);
    // A stencil mask of a 1-bit bitmap: its set bits (palette index 1,
    // whatever the palette says) paint in the fill colour current when it is
    // drawn; the others leave the page as it is.
    int AddStencilMask(const TBitmap& oneBit);
    int AddStencilMask(TCodedMask mask);
    // Takes the picture by value: a file read for this call passes its bytes
    // on without a copy.
    int AddJPEG(TPDFDocument& doc, TJPEGImage jpeg, TImageCompression compression, int maskIndex, bool isMask);
    // A JPEG 2000 picture coded already; its bytes are taken over.
    int AddJPX(TPDFDocument& doc, TJPXImage jpx, int maskIndex);
    int AddFile(TPDFDocument& doc, const std::string& fileName, TImageCompression compression, int maskIndex,
                bool isMask, std::int32_t transparent);
    int Count() const { return static_cast<int>(items_.size()); }
    TPDFImage* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    void Clear() { items_.clear(); }

private:
    void CheckMask(int maskIndex, bool isMask) const;
    int Append(std::unique_ptr<TPDFImage> image);
    std::vector<std::unique_ptr<TPDFImage>> items_;
};

}  // namespace pdf
