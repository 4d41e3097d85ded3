// Text helpers shared by every part of the writer: number and string
// spelling in PDF syntax, and code page conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

// Reals in PDF syntax: at most four decimals, trailing zeros and a bare point
// dropped, "." whatever the locale, never an exponent and never "-0".
std::string FormatReal(long double v);

// Body of a literal string: escapes LF, CR, parentheses and backslash; every
// other byte passes unchanged.
std::string EscapeString(std::string_view s);

std::string HexByte(std::uint8_t b);
// The value of one hex digit in either case, or -1.
int HexValue(char c);

// Body of a name (after the "/"): every byte outside "!" to "~", "#" and the
// delimiters written as #xx, so any face name, UTF-8 included, is a valid
// name.
std::string EscapeName(std::string_view s);
std::string HexWord(std::uint16_t w);

// "FEFF" and the UTF-16 code units of text, read in the ANSI code page of a
// Windows character set (the narrow table); "" when nothing converts.
std::string UnicodeHexString(std::string_view text, int charset);

// Decimal text of v left-padded with "0" to width; never cut.
std::string ZeroPad(long long v, int width);

// Windows font character set to code page, as the text operations use it.
int CharsetToCodePage(int charset);

// The narrower table used for Unicode text strings (outline titles).
int CharsetToUnicodeCodePage(int charset);

// Character set standing for "the system's default", taken from the locale.
int DefaultCharset();

// Converts 8-bit text of a Windows code page to UTF-16 through iconv.
// Bytes that do not convert are skipped.
std::u16string CodePageToUtf16(std::string_view text, int codepage);

// Converts UTF-16 to a Windows code page; characters that cannot be
// represented become '?'.
std::string Utf16ToCodePage(std::u16string_view text, int codepage);

}  // namespace pdf
