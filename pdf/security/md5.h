// MD5 message digest (RFC 1321), used for the file identifier and for the
// keys of the standard security handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pdf {

using MD5Digest = std::array<std::uint8_t, 16>;

// Incremental digest: Start, any number of Add calls, Finish. A new object is
// already started; Finish leaves it started again for the next message.
class MD5 {
public:
    MD5() { Start(); }

    void Start();
    void Add(const void* data, std::size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    MD5Digest Finish();

private:
    void Block(const std::uint8_t* p);

    std::uint32_t state_[4];
    std::uint64_t length_;      // bytes added so far
    std::uint8_t buffer_[64];   // partial block
    std::size_t buffered_;
};

// One-shot digest of a byte buffer.
MD5Digest MD5Of(const void* data, std::size_t size);
MD5Digest MD5Of(std::string_view bytes);

}  // namespace pdf
