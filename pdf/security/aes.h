// AES and SHA-2 for the standard security handler's AES revisions, from
// OpenSSL's libcrypto, and random bytes from the system's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

// size bytes from the system's random generator; raises pdf::Error when it
// cannot give them.
void RandomBytes(void* out, std::size_t size);
std::string RandomBytes(std::size_t size);

// AES in CBC mode with a key of 16 or 32 bytes and a 16-byte IV. With
// padding the plain text may have any length (PKCS #5 padding is added);
// without, it must be whole blocks. Any other key, IV or length raises
// pdf::Error.
std::string AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain, bool padding);

// One block (16 bytes) in ECB mode, key of 16 or 32 bytes.
std::string AesEcbEncryptBlock(std::string_view key, std::string_view block);

// SHA-2 digests of 256, 384 or 512 bits.
std::string Sha256(std::string_view data);
std::string Sha384(std::string_view data);
std::string Sha512(std::string_view data);

}  // namespace pdf
