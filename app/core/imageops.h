// Turning and scaling decoded pictures (24- and 32-bit bitmaps) for the
// picture conversion, without any GUI library.
#pragma once

#include <cstdint>
#include <memory>

#include "pdf/images/bitmap.h"

namespace zandrel {

// True when an EXIF orientation swaps width and height (5 to 8).
inline bool OrientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The picture as seen upright, by the EXIF orientation: 1 as stored, 2
// mirrored left-right, 3 turned half round, 4 mirrored top-bottom, 5
// mirrored along the main diagonal, 6 turned a quarter clockwise, 7
// mirrored along the other diagonal, 8 turned a quarter anticlockwise.
// Other values leave it as stored. 24- and 32-bit bitmaps only.
pdf::TBitmap OrientBitmap(pdf::TBitmap stored, int orientation);

// The bitmap resampled to width x height: each output pixel the average of
// the source area it covers when shrinking, interpolated between the
// nearest four when growing. 24- and 32-bit bitmaps only (the fourth byte
// is averaged like the others). Throws pdf::Error for other depths.
pdf::TBitmap ResizeBitmap(const pdf::TBitmap& source, int width, int height);

// The same resampling one output row at a time, top to bottom, so that rows
// can be scaled while the source is still being decoded.
class TRowScaler {
public:
    TRowScaler(int sourceWidth, int sourceHeight, pdf::TPixelFormat format, int width, int height);
    ~TRowScaler();
    TRowScaler(const TRowScaler&) = delete;
    TRowScaler& operator=(const TRowScaler&) = delete;

    // Output row y reads source rows below this count only.
    int SourceRowsNeeded(int y) const;
    // Writes output row y (width pixels); rows are asked for in order.
    void Row(const pdf::TBitmap& source, int y, std::uint8_t* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zandrel
