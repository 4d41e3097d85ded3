// Code page 1252 (WinAnsi) conversions for text drawn in 8-bit fonts.
//
// The five codes that code page 1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the code units of the same value, so every byte
// round-trips and those units still go to the 8-bit fonts.
#pragma once

#include <cstdint>

namespace pdf {

// True when the UTF-16 code unit has a byte in code page 1252: the units
// 0-127 and 160-255, the 27 characters placed at 0x80-0x9F, and the five
// undefined positions as themselves.
bool IsWinAnsiChar(char16_t u);

// The code page 1252 byte of a unit for which IsWinAnsiChar holds; 0 for any
// other unit.
std::uint8_t UnicodeToWinAnsi(char16_t u);

// The UTF-16 code unit of a code page 1252 byte; codes outside 0x80-0x9F and
// the undefined codes map to themselves.
char16_t WinAnsiToUnicode(std::uint8_t c);

}  // namespace pdf
