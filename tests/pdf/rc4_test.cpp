/*
 * Checks the RC4 class through its key stream: encrypting zero bytes returns the stream itself,
 * since each data byte is XORed with it. Known streams are compared at fixed offsets, split calls
 * must continue one stream, a second instance with the same key must undo the first, and only keys
 * of 1 to 256 bytes are accepted.
 */
#include "pdf/security/rc4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pdf/core/errors.h"

namespace {

// Turns hex text into bytes two digits at a time, skipping spaces; c | 0x20 folds upper-case
// letters to lower case, and a lone final digit is dropped.
std::string Unhex(std::string_view hex)
{
    std::string out;
    auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(val(hex[i]) << 4 | val(hex[i + 1]));
        i += 2;
    }
    return out;
}

// Each output byte is a stream byte XORed with zero, so the result is the first size bytes of the
// key stream.
std::string Keystream(std::string_view key, std::size_t size)
{
    pdf::RC4 rc4(key);
    std::string zeros(size, '\0');
    rc4.Crypt(zeros);
    return zeros;
}

struct Sample {
    std::size_t offset;
    const char* hex;
};

struct KeyCase {
    const char* name;
    const char* keyHex;
    std::vector<Sample> samples;
};

// Key stream samples of RFC 6229, section 2 (the keys 0x0102...).
const KeyCase kRfc6229[] = {
    {"40-bit",
     "0102030405",
     {{0, "b2396305f03dc027ccc3524a0a1118a8"},
      {16, "6982944f18fc82d589c403a47a0d0919"},
      {240, "28cb1132c96ce286421dcaadb8b69eae"},
      {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {4080, "068326a2118416d21f9d04b2cd1ca050"},
      {4096, "ff25b58995996707e51fbdf08b34d875"}}},
    {"128-bit",
     "0102030405060708090a0b0c0d0e0f10",
     {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {240, "065902e4b620f6cc36c8589f66432f2b"},
      {256, "d39d566bc6bce3010768151549f3873f"},
      {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
      {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
    {"256-bit",
     "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     {{0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
      {16, "cfa45c9f7e714b54bdfa80027cb14380"},
      {4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"}}},
};

TEST(RC4, Rfc6229KeyStream)
{
    for (const auto& c : kRfc6229) {
        // 4112 bytes reach the last sample, which is 16 bytes from offset 4096.
        const std::string ks = Keystream(Unhex(c.keyHex), 4112);
        for (const auto& s : c.samples)
            EXPECT_EQ(ks.substr(s.offset, 16), Unhex(s.hex)) << c.name << " offset " << s.offset;
    }
}

// The state carries over between calls: any split of the data gives the
// same output as one call, also when input and output are separate buffers.
TEST(RC4, PiecewiseEqualsWhole)
{
    const std::string key = Unhex("0102030405");
    const std::string whole = Keystream(key, 4112);
    pdf::RC4 rc4(key);
    // Prefilled with 0x55, so any byte that Crypt failed to write would differ from the stream.
    std::string out(4112, '\x55');
    const std::string zeros(4112, '\0');
    // Chunk sizes grow 1, 8, 15 and so on, so the split points fall at uneven places; the last
    // chunk is cut to what remains.
    std::size_t pos = 0, step = 1;
    while (pos < zeros.size()) {
        std::size_t n = std::min(step, zeros.size() - pos);
        rc4.Crypt(zeros.data() + pos, out.data() + pos, n);
        pos += n;
        step += 7;
    }
    EXPECT_EQ(out, whole);
}

TEST(RC4, EncryptTwiceIsIdentity)
{
    // A fixed seed makes the keys and data the same on every run.
    std::mt19937 rng(6229);
    for (std::size_t keyLen : {1u, 5u, 16u, 256u}) {
        std::string key(keyLen, '\0'), data(1000, '\0');
        for (auto& c : key)
            c = static_cast<char>(rng());
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::string work = data;
        pdf::RC4(key).Crypt(work);
        EXPECT_NE(work, data) << keyLen;
        pdf::RC4(key).Crypt(work);
        EXPECT_EQ(work, data) << keyLen;
    }
}

TEST(RC4, KeyLengthOutsideOneTo256IsRefused)
{
    const std::string big(257, 'k');
    for (std::size_t len : {0u, 257u}) {
        try {
            // If the constructor does not throw, ADD_FAILURE records the acceptance; when it does
            // throw, the exception's text must match exactly.
            pdf::RC4 rc4(big.data(), len);
            ADD_FAILURE() << "accepted key of " << len << " bytes";
        } catch (const pdf::TPDFException& e) {
            EXPECT_STREQ(e.what(), "RC4: Invalid key length");
        }
    }
    EXPECT_NO_THROW(pdf::RC4(big.data(), 256));
    EXPECT_NO_THROW(pdf::RC4(big.data(), 1));
}

}  // namespace
