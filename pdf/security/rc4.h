// RC4 stream cipher: the cipher of the standard security handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

class RC4 {
public:
    // Key schedule. Keys of 1 to 256 bytes; any other length raises
    // Msg::RC4KeyLength.
    RC4(const void* key, std::size_t keyLength);
    explicit RC4(std::string_view key) : RC4(key.data(), key.size()) {}

    // XORs the next size bytes of the key stream onto in and stores them in
    // out; in and out may be the same buffer. Encrypting and decrypting are
    // the same operation.
    void Crypt(const void* in, void* out, std::size_t size);
    void Crypt(std::string& data) { Crypt(data.data(), data.data(), data.size()); }

private:
    std::uint8_t s_[256];
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

}  // namespace pdf
