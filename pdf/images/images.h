// Image resources: pictures stored as image XObjects that any page draws by
// index. JPEG files pass byte for byte; bitmaps become JPEG, JPEG 2000, Flate
// or CCITT data; one-bit masks make parts of another image transparent.
#pragma once

#include "../core/cxx20.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "jbig2.h"
#include "jpeg.h"
#include "jpx.h"

namespace pdf {

class TPDFDocument;

// icJBIG2 is for stencil masks only (TCodedMask with mcJBIG2); icJpx (JPEG
// 2000) needs PDF 1.5: a document that holds one says so.
enum TImageCompression { icFlate, icJpeg, icCCITT31, icCCITT32, icCCITT42, icJBIG2, icJpx };

// How a stencil mask is coded: CCITT Group 4 (readers of any age) or JBIG2
// with symbols shared by the document's masks (PDF 1.4 readers).
enum class TMaskCoding { mcGroup4, mcJBIG2 };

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
    // The JBIG2Globals stream a JBIG2 mask reads, or 0.
    int GlobalsNumber() const { return globalsNumber_; }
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
    int globalsNumber_ = 0;
    std::vector<std::uint8_t> data_;
};

// The document's images in order of addition; the position is the index
// callers draw by.

// A stencil mask coded once, so that its size can be weighed before it is
// added; see TPDFDocument::AddStencilMask.
//
// JBIG2 masks are coded against the document's symbol store (the document
// must be in progress): Bytes() counts the mask's own stream and the
// dictionary segment of the symbols it adds to the globals. The symbols stay
// in the store whether or not the mask is added; a caller that may drop a
// group of masks takes TPDFDocument::MarkJBIG2Symbols before coding them and
// rolls back to it when it drops them (then none of them can be added).
class TCodedMask {
public:
    // CCITT Group 4.
    explicit TCodedMask(const TBitmap& oneBit);
    TCodedMask(const TBitmap& oneBit, TMaskCoding coding, TPDFDocument& doc);
    size_t Bytes() const { return data_.size() + newSymbolBytes_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    TMaskCoding Coding() const { return coding_; }

private:
    friend class TPDFImages;
    friend class TPDFDocument;
    TMaskCoding coding_ = TMaskCoding::mcGroup4;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> data_;
    // JBIG2 only.
    const TJBIG2Store* store_ = nullptr;
    size_t newSymbolBytes_ = 0;
    bool usesGlobals_ = false;
    std::uint64_t serial_ = 0;
    std::uint32_t endSegment_ = 0;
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
    // A JBIG2 mask reads the globals stream numbered globalsNumber.
    int AddStencilMask(TCodedMask mask, int globalsNumber = 0);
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
