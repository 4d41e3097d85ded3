#include "pdf/core/winansi.h"

#include <array>

namespace pdf {

namespace {

// Code units of the bytes 0x80-0x9F; the undefined codes hold their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Byte of a unit, or -1 when code page 1252 has none.
int ByteOf(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    if (u > 0x2122)  // beyond the largest unit placed at 0x80-0x9F
        return -1;
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == u)
            return static_cast<int>(0x80 + i);
    return -1;
}

}  // namespace

bool IsWinAnsiChar(char16_t u)
{
    return ByteOf(u) >= 0;
}

std::uint8_t UnicodeToWinAnsi(char16_t u)
{
    const int b = ByteOf(u);
    return b < 0 ? 0 : static_cast<std::uint8_t>(b);
}

char16_t WinAnsiToUnicode(std::uint8_t c)
{
    if (c >= 0x80 && c < 0xA0)
        return kHighControls[c - 0x80];
    return c;
}

}  // namespace pdf
