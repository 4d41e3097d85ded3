/*
 * Checks the WinAnsi mapping in both directions against the system iconv CP1252 converter, which
 * serves as the independent reference. One test decodes all 256 bytes to UTF-16LE. Another encodes
 * every non-surrogate UTF-16 unit back to a byte. A fixed table pins the boundary units. The five
 * codes iconv leaves unmapped are expected to map to the unit with the same number, so the set
 * stays at exactly 256 members.
 */
#include "pdf/core/winansi.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// glibc's converter as the outside reference for code page 1252.
class Converter {
public:
    // iconv_open returns (iconv_t)-1 on failure, which ok() tests; the destructor closes the
    // descriptor only when it opened.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    // Copying is deleted so two objects never close the same descriptor.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The converted bytes, or nothing when the input has no mapping.
    std::optional<std::string> operator()(std::string in)
    {
        // Resets the conversion state before each call, so leftovers from one input never affect
        // the next.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // The tests pass one byte or one UTF-16 unit per call, which gives at most two output
        // bytes, well inside 16.
        char out[16];
        char* inp = in.data();
        char* outp = out;
        std::size_t inLeft = in.size();
        std::size_t outLeft = sizeof out;
        // A failed call or input left unconsumed, such as a byte with no mapping, counts as no
        // mapping.
        if (iconv(cd_, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        // The flush call writes any pending output before the length is taken.
        if (iconv(cd_, nullptr, nullptr, &outp, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::string(out, static_cast<std::size_t>(outp - out));
    }

private:
    iconv_t cd_;
};

// These are the five code points CP1252 leaves undefined; the library is expected to map each one
// to the Unicode unit with the same number.
bool IsUndefinedCode(unsigned v)
{
    return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D;
}

TEST(WinAnsi, EveryByteMatchesTheSystemConverter)
{
    Converter decode("UTF-16LE", "CP1252");
    if (!decode.ok())
        GTEST_SKIP() << "iconv has no CP1252 converter";
    int undefined = 0;
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto c = static_cast<std::uint8_t>(b);
        const auto utf16 = decode(std::string(1, static_cast<char>(c)));
        char16_t u;
        if (utf16) {
            ASSERT_EQ(utf16->size(), 2u);
            // Assembles the little-endian unit: for byte 0x80, iconv yields bytes AC 20, giving
            // 0x20AC.
            u = static_cast<char16_t>(static_cast<unsigned char>((*utf16)[0]) |
                                      static_cast<unsigned char>((*utf16)[1]) << 8);
        } else {
            // The converter rejects the undefined codes; they stand for themselves.
            EXPECT_TRUE(IsUndefinedCode(b));
            ++undefined;
            u = static_cast<char16_t>(b);
        }
        EXPECT_EQ(pdf::WinAnsiToUnicode(c), u);
        EXPECT_TRUE(pdf::IsWinAnsiChar(u));
        EXPECT_EQ(pdf::UnicodeToWinAnsi(u), c);
    }
    // Exactly five bytes must be rejected by iconv, no more and no fewer.
    EXPECT_EQ(undefined, 5);
}

TEST(WinAnsi, EveryCodeUnitMatchesTheSystemConverter)
{
    Converter encode("CP1252", "UTF-16LE");
    if (!encode.ok())
        GTEST_SKIP() << "iconv has no CP1252 converter";
    int members = 0;
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        if (v >= 0xD800 && v <= 0xDFFF)
            continue;  // lone surrogates are not characters
        const auto u = static_cast<char16_t>(v);
        const bool member = pdf::IsWinAnsiChar(u);
        members += member;
        // Builds the UTF-16LE input low byte first, so unit 0x20AC becomes bytes AC 20.
        const auto bytes = encode(std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
        if (bytes) {
            // A member must encode to exactly one byte.
            ASSERT_EQ(bytes->size(), 1u) << v;
            EXPECT_TRUE(member) << v;
            EXPECT_EQ(pdf::UnicodeToWinAnsi(u), static_cast<std::uint8_t>((*bytes)[0])) << v;
        } else if (IsUndefinedCode(v)) {
            EXPECT_TRUE(member) << v;
            EXPECT_EQ(pdf::UnicodeToWinAnsi(u), v) << v;
        } else {
            // Non-members give 0 from UnicodeToWinAnsi, so only IsWinAnsiChar tells them apart
            // from the member u'\0'.
            EXPECT_FALSE(member) << v;
            EXPECT_EQ(pdf::UnicodeToWinAnsi(u), 0) << v;
        }
    }
    // 128 ASCII units, 96 Latin-1 units, 27 placed at 0x80-0x9F, 5 undefined.
    EXPECT_EQ(members, 256);
}

// One expected row: the unit, whether it is a member, and its byte, which is 0 for a non-member.
struct Case {
    char16_t unit;
    bool member;
    std::uint8_t byte;
};

TEST(WinAnsi, NamedUnits)
{
    const Case cases[] = {
        {u'\0', true, 0},       {u'A', true, 'A'},      {0x7F, true, 0x7F},
        {0x80, false, 0},       {0x81, true, 0x81},     {0x9D, true, 0x9D},
        {0x9F, false, 0},       {0xA0, true, 0xA0},     {0xFF, true, 0xFF},
        {0x100, false, 0},      {0x20AC, true, 0x80},   {0x2122, true, 0x99},
        {0x0178, true, 0x9F},   {0x2022, true, 0x95},   {0x02DC, true, 0x98},
        {0x4E2D, false, 0},     {0xFFFF, false, 0},     {0x2123, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.unit));
        EXPECT_EQ(pdf::IsWinAnsiChar(c.unit), c.member);
        EXPECT_EQ(pdf::UnicodeToWinAnsi(c.unit), c.byte);
        // The reverse check runs only for members, since the byte 0 of a non-member would decode
        // to unit 0.
        if (c.member) {
            EXPECT_EQ(pdf::WinAnsiToUnicode(c.byte), c.unit);
        }
    }
}

}  // namespace
