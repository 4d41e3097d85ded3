#include "pdf/security/aes.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

// Wrong sizes here are the writer's own faults; one message says what.
[[noreturn]] void Fault(const std::string& what)
{
    throw Error("Encryption error: " + what);
}

}  // namespace

void RandomBytes(void* out, std::size_t size)
{
    if (size == 0)
        return;
    if (size > 0x7FFFFFFF || RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1)
        throw Error("The system's random generator gave no random bytes");
}

std::string RandomBytes(std::size_t size)
{
    std::string out(size, '\0');
    RandomBytes(out.data(), size);
    return out;
}

namespace {

const EVP_CIPHER* CipherFor(std::size_t keySize, bool cbc)
{
    if (keySize == 16)
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (keySize == 32)
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    Fault("AES key of " + std::to_string(keySize) + " bytes");
}

std::string Crypt(const EVP_CIPHER* cipher, std::string_view key, std::string_view iv, std::string_view plain,
                  bool padding)
{
    if (!padding && plain.size() % 16 != 0)
        Fault("AES without padding needs whole blocks");
    if (plain.size() > 0x7FFFFFF0)
        Fault("AES input too large");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1)
        Fault("AES failed");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

std::string Digest(const EVP_MD* md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1)
        Fault("SHA-2 failed");
    return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

std::string AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain, bool padding)
{
    const EVP_CIPHER* cipher = CipherFor(key.size(), true);
    if (iv.size() != 16)
        Fault("AES IV not 16 bytes");
    return Crypt(cipher, key, iv, plain, padding);
}

std::string AesEcbEncryptBlock(std::string_view key, std::string_view block)
{
    const EVP_CIPHER* cipher = CipherFor(key.size(), false);
    if (block.size() != 16)
        Fault("AES block not 16 bytes");
    return Crypt(cipher, key, {}, block, false);
}

std::string Sha256(std::string_view data)
{
    return Digest(EVP_sha256(), data);
}

std::string Sha384(std::string_view data)
{
    return Digest(EVP_sha384(), data);
}

std::string Sha512(std::string_view data)
{
    return Digest(EVP_sha512(), data);
}

}  // namespace pdf
