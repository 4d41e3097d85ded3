// Spelling of numbers and strings in PDF syntax, and code pages.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pdf/core/misc.h"

using namespace pdf;

TEST(Misc, FormatRealTable)
{
    // FormatReal rounds to four decimals, half away from zero, and drops trailing zeros and a bare
    // point. For example, 0.03125 is 312.5 ten-thousandths and rounds up to 0.0313, and 99.99996
    // carries into 100. A value that rounds to zero, such as -0.00004, loses its sign and gives
    // "0".
    const std::pair<long double, const char*> cases[] = {
        {0.5L, "0.5"},      {2.0L, "2"},          {1.23456L, "1.2346"}, {-3.1L, "-3.1"},
        {0.0L, "0"},        {-0.0L, "0"},         {-0.00004L, "0"},     {0.00006L, "0.0001"},
        {-0.00006L, "-0.0001"}, {123456789.0L, "123456789"}, {0.1L, "0.1"}, {842.0L, "842"},
        {-0.5L, "-0.5"},    {1e-9L, "0"},         {99.99996L, "100"},   {1234.5678L, "1234.5678"},
        {0.03125L, "0.0313"},  {10.05L, "10.05"},  {-1000.0005L, "-1000.0005"}, {7.0001L, "7.0001"},
        {89999999999999.5L, "89999999999999.5"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(FormatReal(value), text) << static_cast<double>(value);
}

TEST(Misc, FormatRealOfDoublesIsTheExactRounding)
{
    // Doubles take an integer path: it must give what rounding |v| * 10000
    // in long double (exact for a double) gives, ties and all. Reference:
    // that rounding, its digits placed with printf.
    auto reference = [](double v) {
        // Rounding the magnitude half up and then reapplying the sign gives half away from zero,
        // the rule FormatReal must match.
        const long double units = std::floor(std::fabs(static_cast<long double>(v)) * 10000.0L + 0.5L);
        if (units == 0)
            return std::string("0");
        char digits[64];
        // The whole part is printed plainly and the remainder as exactly four digits, so 1.05
        // gives 10500 units and becomes "1.0500" before the zeros are trimmed.
        std::snprintf(digits, sizeof digits, "%s%.0Lf.%04.0Lf", v < 0 ? "-" : "", std::floor(units / 10000),
                      units - std::floor(units / 10000) * 10000);
        std::string s = digits;
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
        return s;
    };
    std::uint64_t seed = 12345;
    int checked = 0;
    for (int i = 0; i < 400000; ++i) {
        // A 64-bit linear congruential step gives a fixed, repeatable sequence of seeds.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int scale = static_cast<int>((seed >> 8) % 48);
        // Up to 40 bits of mantissa, scaled down by 0 to 47 powers of two, give values whose
        // fourth and fifth decimals decide the rounding.
        double v = std::ldexp(static_cast<double>(seed >> 24), -scale) * ((seed & 1) ? -1 : 1);
        if (i % 4 == 0)
            v = std::round(v * 20000) / 20000;  // on or next to a tie
        if (i % 4 == 1)
            v = std::ldexp(static_cast<double>(seed >> 40), -1060);  // subnormal and tiny
        if (std::fabs(v) >= 1e13)
            continue;
        // std::hexfloat prints the failing double exactly, so a failure can be reproduced.
        ASSERT_EQ(FormatReal(v), reference(v)) << std::hexfloat << v;
        ++checked;
    }
    EXPECT_GT(checked, 300000);
}

TEST(Misc, FormatRealIgnoresTheLocale)
{
    // A locale with a decimal comma, when the machine has one.
    const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "ru_RU.UTF-8"};
    // setlocale returns null for a locale that is not installed, so the first one that succeeds is
    // kept.
    const char* set = nullptr;
    for (const char* l : locales)
        if ((set = std::setlocale(LC_ALL, l)))
            break;
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Under a decimal-comma locale, locale-aware formatting would give 1,5; FormatReal must still
    // give a point.
    EXPECT_EQ(FormatReal(1.5L), "1.5");
    // The C locale is restored so that later tests format as usual.
    std::setlocale(LC_ALL, "C");
}

TEST(Misc, EscapeString)
{
    // Parentheses, backslash, newline and carriage return get backslash escapes; every other byte
    // passes as is.
    EXPECT_EQ(EscapeString("a(b)c\\d\ne\rf"), "a\\(b\\)c\\\\d\\ne\\rf");
    std::string raw("x\0\x80\xFF", 4);
    // NUL and high bytes are not escaped, so the length-4 string must come back byte for byte.
    EXPECT_EQ(EscapeString(raw), raw);
    EXPECT_EQ(EscapeString(""), "");
}

TEST(Misc, EscapeName)
{
    // Names keep printable ASCII other than the PDF delimiters, # and space. Every other byte,
    // including NUL, tab, DEL and each byte of UTF-8, becomes # followed by two uppercase hex
    // digits; for example, a space becomes #20.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Liberation Sans Bold", "Liberation#20Sans#20Bold"},
        {"ABCDEF+Face-Regular_1", "ABCDEF+Face-Regular_1"},
        {"a#b(c)d<e>f[g]h{i}j/k%l", "a#23b#28c#29d#3Ce#3Ef#5Bg#5Dh#7Bi#7Dj#2Fk#25l"},
        {"\xE6\x96\x87\xE6\xB3\x89", "#E6#96#87#E6#B3#89"},  // UTF-8 bytes
        {std::string("x\0\t\x7F~!", 6), "x#00#09#7F~!"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeName(c.in), c.out) << c.in;
}

TEST(Misc, HexAndPadding)
{
    EXPECT_EQ(HexByte(0), "00");
    EXPECT_EQ(HexByte(0xAB), "AB");
    EXPECT_EQ(HexByte(0x0F), "0F");
    for (int b : {0x00, 0x0F, 0x5A, 0xAB, 0xFF}) {
        const std::string hex = HexByte(static_cast<std::uint8_t>(b));
        // Reading the two digits back with HexValue must give the byte again, so the two functions
        // are inverses.
        EXPECT_EQ(HexValue(hex[0]) * 16 + HexValue(hex[1]), b);
    }
    EXPECT_EQ(HexValue('a'), 10);
    EXPECT_EQ(HexValue('f'), 15);
    // Each character sits just outside a digit or letter range ('/' before 0, ':' after 9, '@' and
    // '`' before A and a, g and G after f and F), and every one must give -1.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(HexValue(c), -1) << static_cast<int>(c);
    EXPECT_EQ(HexWord(0x4E2D), "4E2D");
    EXPECT_EQ(HexWord(0x00FF), "00FF");
    EXPECT_EQ(ZeroPad(0, 10), "0000000000");
    EXPECT_EQ(ZeroPad(1234, 10), "0000001234");
    // A number wider than the width is not cut: 123456 with width 3 stays six digits.
    EXPECT_EQ(ZeroPad(123456, 3), "123456");
}

TEST(Misc, CharsetTables)
{
    // Windows charset numbers map to code pages; numbers with no entry, such as 0, 2 and 255, fall
    // back to 1252.
    const std::pair<int, int> wide[] = {{77, 10000}, {128, 932}, {129, 949}, {130, 1361}, {134, 936},
                                        {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255},
                                        {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
                                        {0, 1252},   {2, 1252},   {255, 1252}};
    for (auto [cs, cp] : wide)
        EXPECT_EQ(CharsetToCodePage(cs), cp) << cs;
    // The narrower table of Unicode text strings.
    const std::pair<int, int> narrow[] = {{128, 932}, {129, 949},  {134, 936}, {136, 950}, {161, 1253},
                                          {162, 1254}, {186, 1257}, {204, 1251}, {238, 1250},
                                          {130, 1252}, {77, 1252},  {222, 1252}, {0, 1252}};
    // The Unicode table maps fewer charsets: 130, 77 and 222 have code pages in the wide table but
    // fall back to 1252 here.
    for (auto [cs, cp] : narrow)
        EXPECT_EQ(CharsetToUnicodeCodePage(cs), cp) << cs;
}

TEST(Misc, UnicodeHexStringThroughCodePages)
{
    EXPECT_EQ(UnicodeHexString("\xD6\xD0\xCE\xC4", 134), "FEFF4E2D6587");  // 中文 in code page 936
    EXPECT_EQ(UnicodeHexString("A\x80", 0), "FEFF004120AC");               // euro sign in 1252
    EXPECT_EQ(UnicodeHexString("\xC0", 204), "FEFF0410");                  // Cyrillic A in 1251
    // Empty input gives an empty string, with no byte order mark.
    EXPECT_EQ(UnicodeHexString("", 0), "");
}

TEST(Misc, CodePageRoundTrip)
{
    std::u16string wide = CodePageToUtf16("\xC4\xE3\xBA\xC3", 936);  // 你好
    EXPECT_EQ(wide, u"\u4F60\u597D");
    EXPECT_EQ(Utf16ToCodePage(wide, 936), "\xC4\xE3\xBA\xC3");
    // A character the code page cannot hold becomes a question mark.
    EXPECT_EQ(Utf16ToCodePage(u"a\u4F60", 1252), "a?");
    // bytes that are no character are left out
    EXPECT_EQ(CodePageToUtf16("a\xFF\xFF" "b", 936), u"ab");
}
