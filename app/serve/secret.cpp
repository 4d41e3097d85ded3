/*
 * Seals and opens short values with AES-256-GCM under a 32-byte key, which FromFile derives by
 * hashing the first line of a secret file. A sealed value is the version prefix, a fresh 12-byte
 * random nonce, the ciphertext (as long as the plaintext) and a 16-byte tag. The context is fed in
 * as additional authenticated data and is not stored, so Open must be given the same context that
 * Seal was given. Any mismatch of prefix, key, context or bytes makes Open return nothing.
 */
#include "app/serve/secret.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace zandrel::serve {

namespace {

constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
// Seal writes these bytes first and Open checks them; sizeof kVersion - 1 counts them without the
// terminator (3).
const char kVersion[] = "zs1";

using TCipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

TSecretBox TSecretBox::FromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the secret file '" + path + "'");
    std::string text;
    std::getline(in, text);
    // Trailing carriage returns and spaces are dropped, so a line ending in CRLF gives the same
    // key as one ending in LF; tabs are kept.
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // The length is counted in bytes and checked after trimming.
    if (text.size() < 32)
        throw std::runtime_error("the secret in '" + path + "' is shorter than 32 characters");
    std::array<unsigned char, 32> key {};
    // SHA-256 turns text of any length into exactly the 32 bytes that AES-256 needs.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
    return TSecretBox(key);
}

std::string TSecretBox::Seal(const std::string& plain, const std::string& context) const
{
    unsigned char nonce[kNonce];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        throw std::runtime_error("cannot read random bytes");
    TCipher ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(kVersion);
    out.append(reinterpret_cast<const char*>(nonce), kNonce);
    // head is 3 + 12 = 15: the ciphertext goes from byte 15, and the tag fills the last 16 bytes,
    // because GCM ciphertext is exactly as long as the plaintext.
    const size_t head = out.size();
    out.resize(head + plain.size() + kTag);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    int n = 0, m = 0;
    // The first update, with no output buffer, feeds the context in as authenticated data only;
    // the tag then covers it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                          static_cast<int>(context.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), data + head, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), data + head + n, &m) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, data + head + plain.size()) != 1)
        throw std::runtime_error("cannot seal a value");
    return out;
}

std::optional<std::string> TSecretBox::Open(const std::string& sealed, const std::string& context) const
{
    // head is 15, so anything shorter than 31 bytes cannot hold a prefix, a nonce and a tag.
    const size_t head = sizeof kVersion - 1 + kNonce;
    if (sealed.size() < head + kTag || sealed.compare(0, sizeof kVersion - 1, kVersion) != 0)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(sealed.data());
    const size_t length = sealed.size() - head - kTag;
    std::string plain(length, '\0');
    unsigned char tag[kTag];
    std::copy(data + head + length, data + head + length + kTag, tag);
    TCipher ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0, m = 0;
    // The nonce is read right after the prefix; the expected tag is set before Final, which fails
    // on any mismatch.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), data + sizeof kVersion - 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                          static_cast<int>(context.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, data + head,
                          static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &m) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace zandrel::serve
