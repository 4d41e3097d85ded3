// JPEG headers, and decoding of small pictures.
#include <cstddef>
#include <cstdint>

#include "pdf/core/errors.h"
#include "pdf/images/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        pdf::TJPEGHeader h = pdf::ReadJPEGHeader(data, size);
        if (static_cast<long long>(h.width) * h.height <= 1 << 20)
            pdf::DecodeJPEG(data, size);
    } catch (const pdf::Error&) {
    }
    return 0;
}
