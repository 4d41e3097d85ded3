#include "pdf/images/ccitt.h"

#include <bit>
#include <cstring>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

struct Code {
    uint16_t bits;
    uint8_t length;
};

// Codes are written as in the published tables, most significant bit first.
constexpr Code C(const char* s)
{
    uint16_t v = 0;
    uint8_t n = 0;
    for (; *s; ++s, ++n)
        v = uint16_t((v << 1) | (*s == '1' ? 1 : 0));
    return {v, n};
}

// Terminating codes, runs 0..63.
constexpr Code kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100"),
};

constexpr Code kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Make-up codes for 64, 128 .. 2560: index run / 64 - 1. Runs from 1792 on
// use the extended codes shared by both colours.
constexpr Code kWhiteMakeUp[40] = {
    C("11011"),        C("10010"),        C("010111"),       C("0110111"),      C("00110110"),
    C("00110111"),     C("01100100"),     C("01100101"),     C("01101000"),     C("01100111"),
    C("011001100"),    C("011001101"),    C("011010010"),    C("011010011"),    C("011010100"),
    C("011010101"),    C("011010110"),    C("011010111"),    C("011011000"),    C("011011001"),
    C("011011010"),    C("011011011"),    C("010011000"),    C("010011001"),    C("010011010"),
    C("011000"),       C("010011011"),    C("00000001000"),  C("00000001100"),  C("00000001101"),
    C("000000010010"), C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};

constexpr Code kBlackMakeUp[40] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101"), C("00000001000"),   C("00000001100"),   C("00000001101"),
    C("000000010010"),  C("000000010011"),  C("000000010100"),  C("000000010101"),  C("000000010110"),
    C("000000010111"),  C("000000011100"),  C("000000011101"),  C("000000011110"),  C("000000011111"),
};

constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
constexpr Code kEOL = C("000000000001");
// Vertical modes for a1 - b1 = -3 .. 3.
constexpr Code kVertical[7] = {C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011")};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Put(Code c)
    {
        acc_ = (acc_ << c.length) | c.bits;
        count_ += c.length;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(uint8_t(acc_ >> count_));
        }
    }
    // A partly filled last byte is written with its low bits zero.
    void Flush()
    {
        if (count_ > 0)
            out_.push_back(uint8_t(acc_ << (8 - count_)));
        count_ = 0;
        acc_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;  // only the low count_ bits matter
    int count_ = 0;
};

void PutRun(BitWriter& w, int run, bool black)
{
    const Code* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
    while (run >= 2624) {
        w.Put(makeUp[2560 / 64 - 1]);
        run -= 2560;
    }
    if (run >= 64) {
        w.Put(makeUp[run / 64 - 1]);
        run %= 64;
    }
    w.Put(black ? kBlackTerminating[run] : kWhiteTerminating[run]);
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// First position >= p whose bit differs from colour (1 = black), or width.
// The row buffer has 8 readable bytes past its last pixel byte.
inline int FindChange(const uint8_t* row, int p, int width, int colour)
{
    const uint64_t flip = colour ? ~uint64_t(0) : 0;
    size_t byte = size_t(p) >> 3;
    int base = int(byte * 8);
    uint64_t w = (LoadBigEndian64(row + byte) ^ flip) & (~uint64_t(0) >> (p & 7));
    while (w == 0) {
        byte += 8;
        base += 64;
        if (base >= width)
            return width;
        w = LoadBigEndian64(row + byte) ^ flip;
    }
    const int q = base + std::countl_zero(w);
    return q < width ? q : width;
}

// Changing elements of a row: positions whose colour differs from the pixel
// before (pixel 0 counts when black). Entry i starts a black run for even i
// and a white run for odd i. Followed by sentinels equal to width.
int ListChanges(const uint8_t* row, int width, int* changes)
{
    int n = 0;
    int p = 0;
    int colour = 0;
    for (;;) {
        const int q = FindChange(row, p, width, colour);
        if (q >= width)
            break;
        changes[n++] = q;
        colour ^= 1;
        p = q;
    }
    for (int i = 0; i < 4; ++i)
        changes[n + i] = width;
    return n;
}

void CodeRowOneD(BitWriter& w, const int* changes, int width)
{
    int pos = 0;
    bool black = false;
    for (int i = 0; pos < width; ++i) {
        const int next = changes[i];
        PutRun(w, next - pos, black);
        pos = next;
        black = !black;
    }
}

void CodeRowTwoD(BitWriter& w, const int* cur, const int* ref, int width)
{
    int a0 = 0;
    int colour = 0;  // colour of the run that starts at a0; the row starts white
    int ai = 0;      // a1 = cur[ai]
    int bi = 0;      // b1 = ref[bi]
    for (;;) {
        const int a1 = cur[ai];
        const int b1 = ref[bi];
        const int b2 = ref[bi + 1];
        if (b2 < a1) {
            w.Put(kPass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            w.Put(kVertical[a1 - b1 + 3]);
            a0 = a1;
            colour ^= 1;
            ++ai;
        } else {
            const int a2 = cur[ai + 1];
            w.Put(kHorizontal);
            PutRun(w, a1 - a0, colour != 0);
            PutRun(w, a2 - a1, colour == 0);
            a0 = a2;
            ai += 2;
        }
        if (a0 >= width)
            return;
        // b1: the first changing element right of a0 that starts a run of the
        // opposite colour. It can lie one entry before the last b1 after a
        // vertical mode to the left.
        if (bi > 0)
            --bi;
        while (ref[bi] <= a0)
            ++bi;
        if ((bi & 1) != colour)
            ++bi;
    }
}

}  // namespace

void TCCITTCompression::Encode(const TBitmap& bitmap, std::vector<uint8_t>* output, int coding)
{
    if (!output)
        throw Error("Not set output stream.");
    if (bitmap.PixelFormat() != TPixelFormat::pf1bit)
        throw Error("Not b/w image.");
    if (coding != ccGroup3OneD && coding != ccGroup3TwoD && coding != ccGroup4)
        throw Error("Unknown CCITT coding " + std::to_string(coding));
    if (bitmap.Empty())
        return;

    const int width = bitmap.Width();
    const size_t rowBytes = bitmap.RowBytes();
    std::vector<uint8_t> row(rowBytes + 8, 0);
    // Each list holds up to one entry per pixel plus the sentinels.
    std::vector<int> current(size_t(width) + 5), reference(size_t(width) + 5);
    ListChanges(row.data(), width, reference.data());  // the white row before the first

    BitWriter w(*output);
    for (int y = 0; y < bitmap.Height(); ++y) {
        // Inverted: palette index 0 becomes black (1) for the coder.
        const uint8_t* src = bitmap.Row(y);
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(~src[i]);
        ListChanges(row.data(), width, current.data());
        switch (coding) {
        case ccGroup3OneD: CodeRowOneD(w, current.data(), width); break;
        case ccGroup3TwoD:
            w.Put(kEOL);
            w.Put(Code{0, 1});
            CodeRowTwoD(w, current.data(), reference.data(), width);
            break;
        case ccGroup4: CodeRowTwoD(w, current.data(), reference.data(), width); break;
        }
        current.swap(reference);
    }
    if (coding == ccGroup4) {
        w.Put(kEOL);
        w.Put(kEOL);
    }
    w.Flush();
}

}  // namespace pdf
