// The service's parts that read strangers' bytes or guard secrets, alone:
// multipart bodies split as sent, malformed ones refused with a reason;
// sealed values opened only with their key and their job.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/serve/multipart.h"
#include "app/serve/secret.h"

namespace {

using zandrel::serve::MultipartBoundary;
using zandrel::serve::SplitMultipart;
using zandrel::serve::TFormPart;
using zandrel::serve::TSecretBox;

struct TSeen {
    std::string name, filename, content;
    bool isFile;
};

std::string Split(const std::string& body, std::vector<TSeen>& seen)
{
    return SplitMultipart(body, "XyZ", [&](const TFormPart& p) {
        seen.push_back({p.name, p.filename, std::string(p.content), p.isFile});
        return true;
    });
}

TEST(Multipart, BoundaryFromContentType)
{
    EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=XyZ"), "XyZ");
    EXPECT_EQ(MultipartBoundary("Multipart/Form-Data;boundary=\"a b;c\""), "a b;c");
    EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=utf-8; boundary=q"), "q");
    EXPECT_EQ(MultipartBoundary("application/msword"), "");
    EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
    EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'a')), "");
}

TEST(Multipart, PartsAsSent)
{
    // A preamble, a field, a file whose bytes hold CRLF and a near-boundary,
    // an empty file name, an epilogue.
    const std::string binary = std::string("a\r\n--XyQ\0b\r\n", 12);
    const std::string body = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"dpi\"\r\n\r\n150\r\n"
                             "--XyZ  \r\ncontent-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".doc\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             binary +
                             "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n"
                             "\r\n--XyZ--\r\nepilogue";
    std::vector<TSeen> seen;
    ASSERT_EQ(Split(body, seen), "");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "dpi");
    EXPECT_EQ(seen[0].content, "150");
    EXPECT_FALSE(seen[0].isFile);
    EXPECT_EQ(seen[1].name, "file");
    EXPECT_EQ(seen[1].filename, "a \"b\".doc");
    EXPECT_EQ(seen[1].content, binary);
    EXPECT_TRUE(seen[1].isFile);
    EXPECT_EQ(seen[2].filename, "");
    EXPECT_EQ(seen[2].content, "");
    EXPECT_TRUE(seen[2].isFile);
}

TEST(Multipart, MalformedBodiesAreRefused)
{
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
    struct TCase {
        const char* what;
        std::string body;
    } cases[] = {
        {"no boundary at all", "just bytes"},
        {"cut in the content", head + "abc"},
        {"cut in a header", "--XyZ\r\nContent-Disposition: form-da"},
        {"no closing line", head + "abc\r\n--XyZ"},
        {"a header line without a colon", "--XyZ\r\nnonsense\r\n\r\nabc\r\n--XyZ--\r\n"},
        {"no Content-Disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nabc\r\n--XyZ--\r\n"},
        {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nabc\r\n--XyZ--\r\n"},
        {"junk after a boundary", head + "abc\r\n--XyZjunk\r\n"},
    };
    for (const auto& k : cases) {
        std::vector<TSeen> seen;
        EXPECT_NE(Split(k.body, seen), "") << k.what;
    }
}

TEST(Multipart, StopsWhenAsked)
{
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--XyZ--\r\n";
    int parts = 0;
    EXPECT_EQ(SplitMultipart(body, "XyZ", [&](const TFormPart&) { return ++parts < 1; }), "");
    EXPECT_EQ(parts, 1);
}

TEST(SecretBox, OpensOnlyWithItsKeyAndContext)
{
    // The two keys differ only in their fill byte (7 against 8), so a stranger's box fails on the
    // key alone.
    std::array<unsigned char, 32> key {}, other {};
    key.fill(7);
    other.fill(8);
    const TSecretBox box(key), stranger(other);
    // The plain value is 21 bytes with NULs inside and at its end, given with its length so that
    // all of them are sealed and must come back.
    const std::string plain = std::string("password\0open sesame\0", 21);
    const std::string a = box.Seal(plain, "job-1"), b = box.Seal(plain, "job-1");
    EXPECT_NE(a, b);  // a fresh nonce each time
    EXPECT_EQ(a.find("open sesame"), std::string::npos);
    EXPECT_EQ(box.Open(a, "job-1"), plain);
    EXPECT_EQ(box.Open(b, "job-1"), plain);
    // Open's result tests false when it refuses: here for the right key with the wrong job.
    EXPECT_FALSE(box.Open(a, "job-2"));
    EXPECT_FALSE(stranger.Open(a, "job-1"));
    // Each byte of the sealed value in turn has its lowest bit flipped, and each such change must
    // make Open refuse, whatever part of the value the byte lies in.
    for (size_t i = 0; i < a.size(); ++i) {
        std::string tampered = a;
        tampered[i] = static_cast<char>(tampered[i] ^ 1);
        EXPECT_FALSE(box.Open(tampered, "job-1")) << i;
    }
    // One byte short, and nothing at all, are refused too; yet sealing an empty value gives
    // something that opens back to an empty string.
    EXPECT_FALSE(box.Open(a.substr(0, a.size() - 1), "job-1"));
    EXPECT_FALSE(box.Open("", "job-1"));
    EXPECT_EQ(box.Open(box.Seal("", "x"), "x"), "");
}

}  // namespace
