#include "pdf/security/rc4.h"

#include <utility>

#include "pdf/core/errors.h"

namespace pdf {

RC4::RC4(const void* key, std::size_t keyLength)
{
    if (keyLength < 1 || keyLength > 256)
        Raise(Msg::RC4KeyLength);
    auto k = static_cast<const std::uint8_t*>(key);
    for (int n = 0; n < 256; ++n)
        s_[n] = static_cast<std::uint8_t>(n);
    std::uint8_t j = 0;
    for (std::size_t n = 0; n < 256; ++n) {
        j = static_cast<std::uint8_t>(j + s_[n] + k[n % keyLength]);
        std::swap(s_[n], s_[j]);
    }
}

void RC4::Crypt(const void* in, void* out, std::size_t size)
{
    auto src = static_cast<const std::uint8_t*>(in);
    auto dst = static_cast<std::uint8_t*>(out);
    std::uint8_t i = i_, j = j_;
    for (std::size_t n = 0; n < size; ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s_[i]);
        std::swap(s_[i], s_[j]);
        dst[n] = src[n] ^ s_[static_cast<std::uint8_t>(s_[i] + s_[j])];
    }
    i_ = i;
    j_ = j;
}

}  // namespace pdf
