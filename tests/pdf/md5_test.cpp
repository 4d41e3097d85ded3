/*
 * Checks MD5 digests against the RFC 1321 suite and against the md5sum tool, using both the
 * one-shot MD5Of and an incremental MD5 object fed in pieces. The incremental form is a series of
 * Add calls followed by Finish. The tests rely on Finish and Start both resetting the state, so
 * one object can hash several messages in turn. Piecewise feeding covers lengths at the padding
 * edges, where the 8-byte length field no longer fits in the last 64-byte block.
 */
#include "pdf/security/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/tools.h"

namespace {

// Writes each byte as high nibble then low nibble in lowercase, the form the RFC suite and md5sum
// print, so the strings compare directly.
std::string Hex(const pdf::MD5Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

struct Vector {
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, RfcTestSuiteOneShotAndByteByByte)
{
    for (const auto& v : kRfcSuite) {
        EXPECT_EQ(Hex(pdf::MD5Of(v.message)), v.digest) << '"' << v.message << '"';
        pdf::MD5 h;
        // Feeding one byte per Add call makes every block boundary fall inside the buffering,
        // unlike the one-shot call.
        for (const char* p = v.message; *p; ++p)
            h.Add(p, 1);
        EXPECT_EQ(Hex(h.Finish()), v.digest) << '"' << v.message << '"';
    }
}

TEST(MD5, FinishRestartsForTheNextMessage)
{
    pdf::MD5 h;
    h.Add("junk");
    // Finish returns the digest and resets, so the junk bytes never reach the next message.
    h.Finish();
    h.Add("abc");
    EXPECT_EQ(Hex(h.Finish()), "900150983cd24fb0d6963f7d28e17f72");
    h.Add("junk");
    // Start discards input that was added but never finished.
    h.Start();
    h.Add("a");
    EXPECT_EQ(Hex(h.Finish()), "0cc175b9c0f1b6a831c399e269772661");
}

// Lengths around the 56- and 64-byte padding boundaries, and a large buffer fed
// in uneven pieces, all checked against md5sum.
TEST(MD5, MatchesMd5sum)
{
    if (!testsupport::HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum not installed";
    // A fixed seed makes the random buffer, and so every failure, the same on each run.
    std::mt19937 rng(1321);
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (auto& c : big)
        c = static_cast<char>(rng());

    testsupport::TempDir dir;
    // 55 bytes still leave room for the 8-byte length in one block and 56 do not. The groups
    // 55/56/57, 63/64/65 and 119/120/128 therefore straddle the edges where padding spills into an
    // extra block.
    for (std::size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, unsigned(big.size())}) {
        const std::string data = big.substr(0, len);
        const std::string path = dir.file("data.bin");
        testsupport::WriteFile(path, data);
        auto r = testsupport::Run({"md5sum", path});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // md5sum prints the 32 hex digits first, followed by the file name.
        const std::string expected = r.output.substr(0, 32);

        EXPECT_EQ(Hex(pdf::MD5Of(data)), expected) << len;
        pdf::MD5 h;
        std::size_t pos = 0, step = 1;
        while (pos < data.size()) {
            std::size_t n = std::min(step, data.size() - pos);
            h.Add(data.data() + pos, n);
            pos += n;
            step = step * 3 + 1;  // 1, 4, 13, 40, ... crosses block edges at odd places
            // Once a step passes 100000 it drops back to 7, so the 3 MiB buffer is still fed in
            // many pieces rather than a few huge ones.
            if (step > 100000)
                step = 7;
        }
        EXPECT_EQ(Hex(h.Finish()), expected) << len;
    }
}

}  // namespace
