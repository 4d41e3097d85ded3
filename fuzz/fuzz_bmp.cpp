// Windows bitmap files, and CCITT coding of whatever one-bit bitmap they give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/core/errors.h"
#include "pdf/images/bitmap.h"
#include "pdf/images/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        pdf::TBitmap bmp = pdf::LoadBitmapFromBytes(data, size);
        if (pdf::IsMonochrome(bmp) && static_cast<size_t>(bmp.Width()) * bmp.Height() < (1u << 22)) {
            std::vector<std::uint8_t> out;
            pdf::TCCITTCompression::Encode(bmp, &out, pdf::ccGroup4);
        }
    } catch (const pdf::Error&) {
    } catch (const pdf::TPDFException&) {
    }
    return 0;
}
