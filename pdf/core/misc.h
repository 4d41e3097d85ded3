// Text helpers shared by every part of the writer: number and string
// spelling in PDF syntax, and code page conversion.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pdf {

// The number rule of the writer: every number a public call takes is finite
// and of magnitude at most kNumberLimit (ten million: 2,000 km in points,
// far beyond any page yet well inside what readers accept); anything else
// raises pdf::Error naming the call. Nothing is clamped or turned into 0.
inline constexpr double kNumberLimit = 1e7;
// What FormatReal writes at most, with its four decimals in 64-bit integers.
inline constexpr double kLargestNumber = 9.0e13;

[[noreturn]] void RefuseNumber(const char* call, double v);

// Raises pdf::Error ("Call: the number nan is not finite or out of range")
// unless every value is finite and within the limit. (|v| <= limit is false
// for NaN as well.)
inline void CheckNumbers(const char* call, std::initializer_list<double> values, double limit = kNumberLimit)
{
    for (double v : values)
        if (!(v <= limit && v >= -limit))
            RefuseNumber(call, v);
}

// A number as the messages show it.
std::string NumberText(double v);

// Reals in PDF syntax: at most four decimals, trailing zeros and a bare point
// dropped, "." whatever the locale, never an exponent and never "-0". A
// value that is not finite or beyond kLargestNumber raises pdf::Error.
std::string FormatReal(long double v);

// Body of a literal string: escapes LF, CR, parentheses and backslash; every
// other byte passes unchanged.
std::string EscapeString(std::string_view s);

// A PDF text string (the bytes between the parentheses, before escaping and
// encryption) of UTF-8 text: PDFDocEncoding where every character has a code
// there (printable ASCII, tab and line ends, the Latin-1 letters and signs),
// else UTF-16BE after the byte order mark FE FF. Text that already starts
// with that mark is taken as UTF-16BE as it stands; bytes that are not
// UTF-8 become U+FFFD.
std::string TextString(std::string_view utf8);

std::string HexByte(std::uint8_t b);
// The value of one hex digit in either case, or -1.
int HexValue(char c);

// Body of a name (after the "/"): every byte outside "!" to "~", "#" and the
// delimiters written as #xx, so any face name, UTF-8 included, is a valid
// name.
std::string EscapeName(std::string_view s);
std::string HexWord(std::uint16_t w);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t cp);

// The UTF-16 code units of text as hex digits, pairs above U+FFFF.
std::string Utf16Hex(const std::u32string& text);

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
