/*
 * Spells numbers, strings, names and hex text in PDF syntax, and converts between Windows code
 * pages and UTF-16. FormatReal tries an exact integer path (UnitsOfDouble) first, falls back to
 * long double rounding, and then writes the digits backwards into a stack buffer. TextString
 * decodes UTF-8 to code points and picks PDFDocEncoding or UTF-16BE. Code page conversion goes
 * through iconv descriptors cached in a process-wide table, each used under its own mutex, and
 * Convert resets a descriptor's state before every run.
 */
#include "pdf/core/misc.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <iconv.h>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

// floor(|v| * 10000 + 0.5) in integers when v is a double (as nearly every
// coordinate is) and the result is well inside the page range: exactly what
// the long double arithmetic gives, as the product of a double's 53-bit
// mantissa and 625 fits 63 bits, at a fraction of the cost (that arithmetic
// was the writer's costliest step on pages of paths). False otherwise.
bool UnitsOfDouble(long double v, unsigned long long& units)
{
    const double d = static_cast<double>(v);
    // Only a long double that a double holds exactly takes this path; a value with extra precision
    // goes to the long double rounding.
    if (static_cast<long double>(d) != v)
        return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    // An exponent field of 0x7FF means infinity or NaN, which is left for the caller to refuse.
    // The sign bit is masked away, so units is always the magnitude.
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0x7FF)
        return false;
    std::uint64_t mantissa = bits & ((std::uint64_t {1} << 52) - 1);
    // Normal numbers get the hidden leading bit. Subnormals (exponent 0) keep the raw mantissa,
    // with their exponent taken as 1.
    if (exponent != 0)
        mantissa |= std::uint64_t {1} << 52;
    // |v| * 10000 = mantissa * 625 * 2^shift
    const std::uint64_t product = mantissa * 625;
    // The value is mantissa * 2^(e-1075), and multiplying by 10000 = 625 * 2^4 adds 4 to the
    // shift. For 1.5: exponent 1023 and mantissa 3*2^51 give product 1875*2^51 and shift -48, so
    // units = 15000.
    const int shift = (exponent != 0 ? exponent : 1) - 1075 + 4;
    constexpr std::uint64_t kLimit = 500000000000000000ULL;  // far below the long path's 9e17
    if (shift >= 0) {
        // A left shift above 10, or a product at or above kLimit >> shift, would reach the limit,
        // so the long path decides instead.
        if (shift > 10 || product >= (kLimit >> shift))
            return false;
        units = product << shift;
    } else if (shift <= -64) {
        units = 0;  // below 2^-1: rounds to nothing
    } else {
        const int k = -shift;
        // Adding half of 2^k before shifting rounds half up on the magnitude, which matches
        // floor(x + 0.5) on the long path.
        units = (product + (std::uint64_t {1} << (k - 1))) >> k;  // product < 2^63: no overflow
        if (units >= kLimit)
            return false;
    }
    return true;
}

}  // namespace

namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence gives U+FFFD.
std::u32string DecodeUtf8(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the count of continuation bytes: 0xxxxxxx has none, 110xxxxx one,
        // 1110xxxx two and 11110xxx three. A continuation byte or 0xF8 and above gives -1.
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit inside s, so a sequence cut short at the end fails.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0 with one extra byte; that is below kLeast[1] = 0x80, so
        // it is rejected as overlong.
        if (ok && extra > 0 && (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // On failure only the lead byte is consumed, so each bad byte yields one U+FFFD and
        // decoding resumes at the very next byte.
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

std::string TextString(std::string_view utf8)
{
    // An FE FF prefix means the caller already supplies UTF-16BE, and the bytes are returned
    // unchecked.
    if (utf8.size() >= 2 && utf8[0] == '\xFE' && utf8[1] == '\xFF')
        return std::string(utf8);
    const std::u32string text = DecodeUtf8(utf8);
    // Where PDFDocEncoding and Latin-1 agree: printable ASCII, tab, LF, CR,
    // and U+00A1 to U+00FF apart from the soft hyphen (no code there).
    auto docEncoded = [](char32_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0xA1 && c <= 0xFF && c != 0xAD);
    };
    // These code points equal their Latin-1 byte values, so each is written as one byte. Empty
    // input also lands here (all_of is true on an empty range) and gives "". U+FFFD is not in the
    // set, so any undecodable byte forces UTF-16.
    if (std::all_of(text.begin(), text.end(), docEncoded))
        return std::string(text.begin(), text.end());
    std::string out = "\xFE\xFF";
    auto unit = [&](char32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (char32_t c : text) {
        // Code points above U+FFFF become surrogate pairs; for example, U+1F600 gives D83D DE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::string NumberText(double v)
{
    char buf[64];
    // %g keeps six significant digits and may use an exponent, which is acceptable in messages but
    // never reaches PDF content.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void RefuseNumber(const char* call, double v)
{
    throw Error(std::string(call) + ": the number " + NumberText(v) + " is not finite or out of range");
}

std::string FormatReal(long double v)
{
    unsigned long long units = 0;
    // The sign comes from v because units holds only the magnitude. A value that rounds to zero
    // returns "0" before the sign is used, so "-0" cannot appear.
    const bool negative = v < 0;
    if (!UnitsOfDouble(v, units)) {
        // The last guard of the number rule: the public calls refuse such
        // numbers with their own name first.
        if (!std::isfinite(v) || std::fabs(v) > kLargestNumber)
            throw Error("A number to be written is not finite or out of range: " + NumberText(static_cast<double>(v)));
        long double scaled = std::fabs(v) * 10000.0L;
        // Round half away from zero, as the decimal picture "0.####" does.
        units = static_cast<unsigned long long>(std::floor(scaled + 0.5L));
    }
    if (units == 0)
        return "0";
    // Digits written backwards into a small buffer: every coordinate of every
    // page passes here, so no formatted output and no growing string.
    unsigned long long whole = units / 10000;
    unsigned frac = static_cast<unsigned>(units % 10000);
    // 32 bytes hold a sign, up to twenty whole digits, the point and four decimals.
    char buf[32];
    char* const end = buf + sizeof buf;
    char* p = end;
    if (frac != 0) {
        int digits = 4;
        // frac is nonzero here, so this loop ends. For 0.05, frac 500 is reduced to 5 with two
        // digits, and the loop below writes "05", keeping the leading zero.
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        for (; digits > 0; --digits, frac /= 10)
            *--p = static_cast<char>('0' + frac % 10);
        *--p = '.';
    }
    // The do-while always writes at least one whole digit, giving "0.5" rather than ".5".
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (negative)
        *--p = '-';
    return std::string(p, end);
}

std::string EscapeString(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        switch (c) {
        // Only LF and CR get letter escapes; tab and other control bytes pass as they are.
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

static const char kHex[] = "0123456789ABCDEF";

std::string HexByte(std::uint8_t b)
{
    // Upper-case digits, two per byte; for example, 0x0A gives "0A".
    return {kHex[b >> 4], kHex[b & 15]};
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string EscapeName(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // "#" is in the delimiter list, so it becomes #23 and an escape can never be misread; a
        // space becomes #20.
        if (b < 0x21 || b > 0x7E || std::string_view("#()<>[]{}/%").find(c) != std::string_view::npos) {
            out += '#';
            out += HexByte(b);
        } else {
            out += c;
        }
    }
    return out;
}

std::string HexWord(std::uint16_t w)
{
    // The high byte comes first, so code units come out big-endian.
    return HexByte(static_cast<std::uint8_t>(w >> 8)) + HexByte(static_cast<std::uint8_t>(w & 0xFF));
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    // Branches by bit count: values of up to 7, 11, 16 and 21 bits take one to four bytes.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16Hex(const std::u32string& text)
{
    std::string hex;
    for (char32_t c : text) {
        // The same surrogate split as TextString, written as four hex digits per unit.
        if (c >= 0x10000) {
            hex += HexWord(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            hex += HexWord(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            hex += HexWord(static_cast<std::uint16_t>(c));
        }
    }
    return hex;
}

std::string UnicodeHexString(std::string_view text, int charset)
{
    // The charset first goes through the narrow table, so, for example, 204 reads the text as code
    // page 1251.
    std::u16string wide = CodePageToUtf16(text, CharsetToUnicodeCodePage(charset));
    // Empty input, or input where nothing converts, gives "" rather than a bare "FEFF".
    if (wide.empty())
        return "";
    std::string out = "FEFF";
    out.reserve(4 + wide.size() * 4);
    for (char16_t c : wide)
        out += HexWord(static_cast<std::uint16_t>(c));
    return out;
}

std::string ZeroPad(long long v, int width)
{
    std::string digits = std::to_string(v);
    // For example, ZeroPad(7, 3) gives "007", while a longer number such as 1234 is returned
    // whole.
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

int CharsetToUnicodeCodePage(int charset)
{
    switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 186: return 1257;
    case 204: return 1251;
    case 238: return 1250;
    // Every other charset, including 0 and the default marker 1, reads as code page 1252.
    default: return 1252;
    }
}

int DefaultCharset()
{
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string lang;
    // The first variable that is set and not empty wins, in the precedence order POSIX gives
    // LC_ALL, LC_CTYPE and LANG.
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) {
            lang = v;
            break;
        }
    }
    auto starts = [&](const char* p) { return lang.rfind(p, 0) == 0; };
    // Traditional Chinese prefixes are tested before plain "zh" so they are not taken as
    // simplified Chinese.
    if (starts("zh_TW") || starts("zh_HK"))
        return 136;
    if (starts("zh"))
        return 134;
    if (starts("ja"))
        return 128;
    if (starts("ko"))
        return 129;
    if (starts("ru") || starts("uk") || starts("bg") || starts("be") || starts("sr"))
        return 204;
    if (starts("el"))
        return 161;
    if (starts("tr"))
        return 162;
    if (starts("pl") || starts("cs") || starts("sk") || starts("hu") || starts("sl") || starts("hr") ||
        starts("ro"))
        return 238;
    // Any other locale, or none at all, gives 0, which both code page tables map to 1252.
    return 0;
}

int CharsetToCodePage(int charset)
{
    // Charset 1 stands for the system default and is resolved from the locale first. This table is
    // wider than the one used for Unicode text strings.
    if (charset == 1)
        charset = DefaultCharset();
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 1252;
    }
}

namespace {

std::string IconvName(int codepage)
{
    switch (codepage) {
    case 10000: return "MACINTOSH";
    case 1361: return "JOHAB";
    // Other code pages use iconv's CP names; for example, 1251 gives "CP1251".
    default: return "CP" + std::to_string(codepage);
    }
}

// iconv descriptors are costly to open and carry state; keep one per
// direction and code page, used under a lock.
struct Converter {
    // (iconv_t)-1 is iconv_open's failure value and marks a descriptor that never opened, so the
    // destructor closes only a real one.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::mutex lock;
    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

Converter& GetConverter(int codepage, bool toUtf16)
{
    static std::mutex tableLock;
    // Entries are never removed, and each Converter sits behind a unique_ptr, so returned
    // references stay valid while other entries are added.
    static std::map<std::pair<int, bool>, std::unique_ptr<Converter>> table;
    std::lock_guard<std::mutex> guard(tableLock);
    // operator[] creates an empty slot on first use. The table lock covers lookup and opening
    // only; each conversion takes the converter's own lock.
    auto& slot = table[{codepage, toUtf16}];
    if (!slot) {
        slot = std::make_unique<Converter>();
        std::string name = IconvName(codepage);
        slot->cd = toUtf16 ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        // An unknown code page falls back to CP1252. If that also fails, the slot keeps the
        // failure value, and OpenConverter raises on every later call without retrying.
        if (slot->cd == reinterpret_cast<iconv_t>(-1) && codepage != 1252) {
            slot->cd = toUtf16 ? iconv_open("UTF-16LE", "CP1252") : iconv_open("CP1252", "UTF-16LE");
        }
    }
    return *slot;
}

}  // namespace

namespace {

// Runs one conversion; a sequence that does not convert is passed by
// `skip` bytes of input and replaced by `replacement` (when not empty).
std::string Convert(Converter& conv, std::string bytes, size_t outSize, size_t skip, std::string_view replacement)
{
    std::lock_guard<std::mutex> guard(conv.lock);
    // A call with null buffers returns the descriptor to its initial shift state, so state left by
    // an earlier run cannot carry over.
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    char* in = bytes.data();
    size_t inLeft = bytes.size();
    std::string buffer(outSize, '\0');
    char* outp = buffer.data();
    size_t outLeft = buffer.size();
    while (inLeft > 0) {
        // Success ends the loop. On error, iconv has already advanced in, out and both counts past
        // what it converted.
        if (iconv(conv.cd, &in, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1))
            break;
        // Only an invalid (EILSEQ) or incomplete (EINVAL) sequence is skipped. Any other error, or
        // too little input to skip or too little room for the replacement, stops with what has
        // been converted so far.
        if ((errno != EILSEQ && errno != EINVAL) || inLeft < skip || outLeft < replacement.size())
            break;
        if (!replacement.empty())  // an empty view may have no data at all
            std::memcpy(outp, replacement.data(), replacement.size());
        outp += replacement.size();
        outLeft -= replacement.size();
        in += skip;
        inLeft -= skip;
    }
    // outLeft is the unused tail of the buffer, which is cut off here.
    buffer.resize(buffer.size() - outLeft);
    return buffer;
}

Converter& OpenConverter(int codepage, bool toUtf16)
{
    Converter& conv = GetConverter(codepage, toUtf16);
    if (conv.cd == reinterpret_cast<iconv_t>(-1))
        throw Error("No converter for code page " + std::to_string(codepage));
    return conv;
}

}  // namespace

std::u16string CodePageToUtf16(std::string_view text, int codepage)
{
    std::u16string out;
    if (text.empty())
        return out;
    // Four output bytes for every input byte is more than any code page needs.
    const std::string utf16 =
        Convert(OpenConverter(codepage, true), std::string(text), text.size() * 4 + 16, 1, std::string_view());
    // UTF-16LE bytes are paired low byte first; an odd trailing byte is dropped by the division.
    out.resize(utf16.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                       (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
    return out;
}

std::string Utf16ToCodePage(std::u16string_view text, int codepage)
{
    if (text.empty())
        return std::string();
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        // The units are laid out as UTF-16LE bytes to match the descriptor's source encoding.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    // A unit that does not convert is passed two bytes at a time and replaced by "?". Four output
    // bytes per unit leave room for multibyte code pages.
    return Convert(OpenConverter(codepage, false), std::move(bytes), text.size() * 4 + 16, 2, "?");
}

}  // namespace pdf
