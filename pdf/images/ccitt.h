// CCITT fax coding of one-bit bitmaps: Group 3 one- and two-dimensional and
// Group 4, as read back by /CCITTFaxDecode with K 0, K 1 and K -1.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"

namespace pdf {

enum TCCITTCoding : int {
    ccGroup3OneD = 0,  // K 0: runs only, rows not aligned, no EOL
    ccGroup3TwoD = 1,  // K 1: EOL and tag bit 0 before every two-dimensional row
    ccGroup4 = 2,      // K -1: two-dimensional rows, EOFB at the end
};

class TCCITTCompression {
public:
    // Appends the coded rows of a 1-bit bitmap to *output, top row first.
    // Palette index 0 is coded as black and index 1 as white, whatever the
    // palette says; the image object adds /BlackIs1 when index 1 is black.
    // A bitmap with no pixels appends nothing. Throws pdf::Error with
    // "Not set output stream." for a null output, "Not b/w image." for a
    // bitmap of another depth, and for an unknown coding.
    static void Encode(const TBitmap& bitmap, std::vector<uint8_t>* output, int coding);
};

}  // namespace pdf
