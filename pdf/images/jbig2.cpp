/*
 * Codes one-bit masks as JBIG2 pages for /JBIG2Decode, from an MQ arithmetic coder, integer and
 * symbol-number coders, a template 0 generic region coder, segment writers and a search for
 * 8-connected components. EncodeJBIG2Mask breaks a mask into components, codes small shapes as
 * symbols placed by a text region and large ones together as one generic region, and adds its new
 * symbols to a document-wide TJBIG2Store whose dictionaries together make the globals stream. Each
 * coded mask carries a serial and the segment number after its own; the store's Mark, Rollback and
 * Commit use them to refuse masks whose symbols were dropped. Small masks are also coded whole,
 * and the smaller result is kept.
 */
#include "pdf/images/jbig2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

// ---- the MQ arithmetic coder -------------------------------------------------

struct QeEntry {
    // One probability state: its estimate and the next state after a more probable and after a
    // less probable symbol, and whether the less probable one swaps the sense of the more probable
    // symbol.
    std::uint16_t qe;
    std::uint8_t nmps, nlps, swtch;
};

// The probability states, reached through the low six bits of a context; nmps and nlps are indices
// into this same table.
constexpr QeEntry kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// A context's state: the table index in the low six bits, the more
// probable symbol in the top bit.
using Context = std::uint8_t;

// a_ holds the interval, c_ the code register, ct_ the shifts left before the next byte goes out,
// and out_ the bytes so far.
class MQEncoder {
public:
    // The byte before the first is a placeholder the coder may look at;
    // it is dropped at the end (no carry can reach it: the interval starts
    // below half of the register's first output byte).
    MQEncoder() { out_.push_back(0); }

    // Codes decision d, 0 or 1, in context cx and moves cx to its next state. Qe is taken from the
    // interval first. A more probable symbol that leaves A at 0x8000 or more only adds Qe to C,
    // with no state change and no shifting. Otherwise the larger share of the interval goes to
    // whichever symbol was coded, the state moves on, and A and C double until A's top bit is set
    // again.
    void Encode(Context& cx, int d)
    {
        const int i = cx & 0x3F;
        // Bit 6 is never set: the 47 states fit in six bits.
        const int mps = cx >> 7;
        const std::uint32_t qe = kQe[i].qe;
        a_ -= qe;
        if (d == mps) {
            if (a_ & 0x8000) {
                c_ += qe;
                return;
            }
            if (a_ < qe)
                a_ = qe;
            else
                c_ += qe;
            cx = static_cast<Context>(kQe[i].nmps | (mps << 7));
        } else {
            if (a_ < qe)
                c_ += qe;
            else
                a_ = qe;
            // Where swtch is set, a less probable symbol becomes the new more probable one.
            const int next = kQe[i].swtch ? 1 - mps : mps;
            cx = static_cast<Context>(kQe[i].nlps | (next << 7));
        }
        do {
            a_ <<= 1;
            c_ <<= 1;
            // A byte leaves after every eight shifts; the first leaves after twelve, as ct_ starts
            // there.
            if (--ct_ == 0)
                ByteOut();
        } while (!(a_ & 0x8000));
    }

    // Ends the code with the 0xFF 0xAC marker and returns it.
    std::vector<std::uint8_t> Finish()
    {
        // Sets as many low bits of C as stay inside the interval [C, C+A): all sixteen if that
        // stays below C+A, else one fewer in the top place. This leaves the most trailing 1 bits,
        // which the marker check below relies on.
        const std::uint32_t top = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= top)
            c_ -= 0x8000;
        c_ <<= ct_;
        ByteOut();
        c_ <<= ct_;
        ByteOut();
        // A final 0xFF byte already begins the two-byte end marker.
        if (out_.back() != 0xFF)
            out_.push_back(0xFF);
        out_.push_back(0xAC);
        // Drops the placeholder byte from the constructor.
        out_.erase(out_.begin());
        // out_ is moved out, so an encoder is finished after one call.
        return std::move(out_);
    }

private:
    // Sends the top of C to out_. After a 0xFF byte only seven bits go out, so the next byte's top
    // bit is 0 and the pair cannot be read as a marker. A carry, bit 27 of C, is added to the byte
    // already out instead.
    void ByteOut()
    {
        if (out_.back() == 0xFF) {
            out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        } else {
            ++out_.back();
            if (out_.back() == 0xFF) {
                // The carry is taken out of C once it is in the previous byte; if that byte became
                // 0xFF the seven-bit rule applies to this one.
                c_ &= 0x7FFFFFF;
                out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
                c_ &= 0xFFFFF;
                ct_ = 7;
            } else {
                out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
                c_ &= 0x7FFFF;
                ct_ = 8;
            }
        }
    }

    // A starts at 0x8000, the top of its range, which renormalising restores after each symbol.
    std::uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    std::vector<std::uint8_t> out_;
};

// ---- integers: IAx and IAID ----------------------------------------------------

struct IntegerCoder {
    // One context per value of the 9-bit PREV below, so 512.
    std::array<Context, 512> cx {};

    // The sign comes first, then the size of the magnitude and its bits; negation is done in 64
    // bits, so INT_MIN still codes.
    void Encode(MQEncoder& mq, int value) { Code(mq, value < 0, value < 0 ? -static_cast<std::int64_t>(value) : value); }
    // Out of band: a negative zero.
    void EncodeOOB(MQEncoder& mq) { Code(mq, true, 0); }

private:
    void Code(MQEncoder& mq, bool negative, std::int64_t magnitude)
    {
        int prev = 1;
        auto bit = [&](int d) {
            mq.Encode(cx[static_cast<size_t>(prev)], d);
            // PREV takes each bit in from the right while below 256; from then on it keeps the low
            // eight bits with bit 8 set, so it stays within 256..511. From 1, the bits 0 and 1
            // give 2 and then 5.
            prev = prev < 256 ? (prev << 1) | d : ((((prev << 1) | d) & 511) | 256);
        };
        struct Range {
            std::int64_t limit;
            int prefixOnes, bits;
            std::int64_t offset;
        };
        // Each row covers the magnitudes below limit: prefixOnes 1 bits, a 0 bit, then magnitude
        // minus offset in bits bits. For 10: the first row fails (10 >= 4), the second gives 1, 0,
        // then 6 in four bits, 0110.
        static constexpr Range kRanges[] = {{4, 0, 2, 0},       {20, 1, 4, 4},      {84, 2, 6, 20},
                                            {340, 3, 8, 84},    {4436, 4, 12, 340}, {INT64_MAX, 5, 32, 4436}};
        bit(negative ? 1 : 0);
        for (const Range& r : kRanges) {
            if (magnitude >= r.limit)
                continue;
            for (int i = 0; i < r.prefixOnes; ++i)
                bit(1);
            // The last range has five 1 bits and no 0 after them, since no range follows.
            if (r.prefixOnes < 5)
                bit(0);
            const std::int64_t v = magnitude - r.offset;
            for (int i = r.bits - 1; i >= 0; --i)
                bit(static_cast<int>((v >> i) & 1));
            return;
        }
    }
};

struct SymbolIdCoder {
    // One context per node of a binary tree of depth length; length 0 gives a single context and
    // codes no bits.
    explicit SymbolIdCoder(int length) : length(length), cx(size_t(1) << length) {}
    void Encode(MQEncoder& mq, std::uint32_t id)
    {
        std::uint32_t prev = 1;
        // Bits go most significant first, each in the context of a 1 followed by the bits already
        // sent, so prev stays below 2 to the power length.
        for (int i = length - 1; i >= 0; --i) {
            const int d = static_cast<int>((id >> i) & 1);
            mq.Encode(cx[prev], d);
            prev = (prev << 1) | static_cast<std::uint32_t>(d);
        }
    }
    int length;
    std::vector<Context> cx;
};

// ---- bitmaps and generic regions -------------------------------------------------

// A packed bitmap of our own with clean padding bits, so rows compare as bytes.
struct Bits {
    // stride is the row size in bytes, rounded up to whole bytes; pixels are packed most
    // significant bit first and set bits are black.
    int w = 0, h = 0;
    size_t stride = 0;
    std::vector<std::uint8_t> data;

    Bits() = default;
    Bits(int width, int height) : w(width), h(height), stride((size_t(width) + 7) / 8), data(stride * size_t(height)) {}
    std::uint8_t* Row(int y) { return data.data() + stride * size_t(y); }
    const std::uint8_t* Row(int y) const { return data.data() + stride * size_t(y); }
    // Fills whole bytes where a span covers them. From 3 to 17, bits 3 to 7 are set one at a time,
    // byte 1 (8 to 15) at once, then bits 16 and 17.
    void SetSpan(int y, int x0, int x1)  // x1 inclusive
    {
        std::uint8_t* row = Row(y);
        for (int x = x0; x <= x1;) {
            if ((x & 7) == 0 && x + 7 <= x1) {
                row[x >> 3] = 0xFF;
                x += 8;
            } else {
                row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
                ++x;
            }
        }
    }
};

// A null row, or x outside 0..w-1, reads as 0, so rows above the top and pixels beyond the edges
// count as white.
inline int Pixel(const std::uint8_t* row, int x, int w)
{
    return (row && x >= 0 && x < w) ? (row[x >> 3] >> (7 - (x & 7))) & 1 : 0;
}

// Template 0 with its nominal adaptive pixels (3,-1), (-3,-1), (2,-2),
// (-2,-2). The context is three windows, one per row: bits 0-3 the four
// pixels left of x on row y, bits 4-10 x+3 .. x-3 on row y-1, bits 11-15
// x+2 .. x-2 on row y-2.
constexpr std::int8_t kNominalAT[8] = {3, -1, -3, -1, 2, -2, -2, -2};
constexpr std::uint32_t kTypicalPredictionContext = 0x9B25;

// gb holds 65536 contexts shared by every bitmap coded through this call's caller; the dictionary
// codes all its symbols with one set.
void EncodeGeneric(MQEncoder& mq, Context* gb, const Bits& bits, bool typicalPrediction)
{
    const int w = bits.w;
    // ltp is the previous row's flag. Each flag is coded XORed with it, so a 1 marks a change:
    // same, same, different codes 1, 0, 1.
    int ltp = 0;
    for (int y = 0; y < bits.h; ++y) {
        const std::uint8_t* r0 = bits.Row(y);
        const std::uint8_t* r1 = y >= 1 ? bits.Row(y - 1) : nullptr;
        const std::uint8_t* r2 = y >= 2 ? bits.Row(y - 2) : nullptr;
        if (typicalPrediction) {
            // A row equal to the one above (the first: to white) is one flag.
            const bool same = r1 ? std::memcmp(r0, r1, bits.stride) == 0
                                 : std::all_of(r0, r0 + bits.stride, [](std::uint8_t b) { return b == 0; });
            mq.Encode(gb[kTypicalPredictionContext], (same ? 1 : 0) ^ ltp);
            ltp = same ? 1 : 0;
            // A repeated row is not coded; the reader copies it from the row above.
            if (same)
                continue;
        }
        std::uint32_t w0 = 0;
        // The windows start from pixels 0 to 3 of the row above and 0 to 2 of the row above that,
        // so at x = 0 the places left of the edge read as 0.
        std::uint32_t w1 = (Pixel(r1, 0, w) << 3) | (Pixel(r1, 1, w) << 2) | (Pixel(r1, 2, w) << 1) | Pixel(r1, 3, w);
        std::uint32_t w2 = (Pixel(r2, 0, w) << 2) | (Pixel(r2, 1, w) << 1) | Pixel(r2, 2, w);
        for (int x = 0; x < w; ++x) {
            const int d = (r0[x >> 3] >> (7 - (x & 7))) & 1;
            mq.Encode(gb[(w2 << 11) | (w1 << 4) | w0], d);
            // Each window shifts in the next pixel to the right and is masked to its width: 4, 7
            // and 5 bits.
            w0 = ((w0 << 1) | static_cast<std::uint32_t>(d)) & 0xF;
            w1 = ((w1 << 1) | static_cast<std::uint32_t>(Pixel(r1, x + 4, w))) & 0x7F;
            w2 = ((w2 << 1) | static_cast<std::uint32_t>(Pixel(r2, x + 3, w))) & 0x1F;
        }
    }
}

// ---- segments -----------------------------------------------------------------------

enum SegmentType : std::uint8_t {
    // The segment type numbers this coder writes; the lossless region types, and 48 for page
    // information.
    kSymbolDictionary = 0,
    kLosslessTextRegion = 7,
    kLosslessGenericRegion = 39,
    kPageInformation = 48,
};

// Big-endian, as every multi-byte field of a segment is.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// A segment header and its data. Referred segments must have lower numbers;
// the size of their numbers depends on this segment's own.
void AppendSegment(std::vector<std::uint8_t>& out, std::uint32_t number, SegmentType type,
                   const std::vector<std::uint32_t>& referred, std::uint32_t page,
                   const std::vector<std::uint8_t>& data)
{
    // The header is the segment number, a flags byte, the referred-to list, the page association
    // and the data length.
    Put32(out, number);
    // 0x40 marks a page association four bytes long instead of one.
    out.push_back(std::uint8_t(type | (page > 255 ? 0x40 : 0)));
    const size_t n = referred.size();
    // The short form of the list only (see the mask coder); retention
    // bits: the referred segments stay, other masks use them.
    if (n > 4)
        throw Error("A JBIG2 segment may refer to four others at most here");
    // Count in the top three bits, a retention bit per referred segment below it; two segments
    // give (2 << 5) | (3 << 1) = 0x46.
    out.push_back(std::uint8_t((n << 5) | (((1u << n) - 1) << 1)));
    for (std::uint32_t r : referred) {
        // Each referred number takes 1 byte while this segment's number is at most 256, 2 bytes up
        // to 65536, and 4 above.
        if (number <= 256)
            out.push_back(std::uint8_t(r));
        else if (number <= 65536)
            Put16(out, std::uint16_t(r));
        else
            Put32(out, r);
    }
    if (page > 255)
        Put32(out, page);
    else
        out.push_back(std::uint8_t(page));
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void PutNominalAT(std::vector<std::uint8_t>& out)
{
    for (std::int8_t v : kNominalAT)
        out.push_back(static_cast<std::uint8_t>(v));
}

// The region segment information field: size, place, combined by OR.
void PutRegionInfo(std::vector<std::uint8_t>& out, int w, int h, int x, int y)
{
    Put32(out, static_cast<std::uint32_t>(w));
    Put32(out, static_cast<std::uint32_t>(h));
    Put32(out, static_cast<std::uint32_t>(x));
    Put32(out, static_cast<std::uint32_t>(y));
    out.push_back(0);
}

void AppendPageInformation(std::vector<std::uint8_t>& out, std::uint32_t number, int w, int h)
{
    std::vector<std::uint8_t> data;
    Put32(data, static_cast<std::uint32_t>(w));
    Put32(data, static_cast<std::uint32_t>(h));
    Put32(data, 0);  // resolution unknown
    Put32(data, 0);
    data.push_back(0x01);  // eventually lossless; white by default; regions OR'ed
    Put16(data, 0);        // not striped
    // Page information takes no referred segments and belongs to page 1.
    AppendSegment(out, number, kPageInformation, {}, 1, data);
}

void AppendGenericRegion(std::vector<std::uint8_t>& out, std::uint32_t number, const Bits& bits, int x, int y)
{
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, bits.w, bits.h, x, y);
    data.push_back(0x08);  // arithmetic, template 0, typical prediction on
    PutNominalAT(data);
    MQEncoder mq;
    // The context is 16 bits wide, so 65536 contexts, all fresh for each region.
    std::vector<Context> gb(65536);
    EncodeGeneric(mq, gb.data(), bits, true);
    const std::vector<std::uint8_t> coded = mq.Finish();
    data.insert(data.end(), coded.begin(), coded.end());
    AppendSegment(out, number, kLosslessGenericRegion, {}, 1, data);
}

// A multiply-and-XOR hash over the four bytes of width and height, interleaved from the lowest,
// then the bits. Equal shapes hash alike; SameBits separates the collisions.
std::uint64_t HashBits(int w, int h, const std::vector<std::uint8_t>& bits)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](std::uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
    for (int shift = 0; shift < 32; shift += 8) {
        mix(std::uint8_t(w >> shift));
        mix(std::uint8_t(h >> shift));
    }
    for (std::uint8_t b : bits)
        mix(b);
    return hash;
}

// ---- connected components ----------------------------------------------------------

struct Run {
    int y, x0, x1;  // x1 inclusive
};

struct Component {
    int left, top, right, bottom;
    size_t pixels = 0;
    std::vector<std::uint32_t> runs;
};

// The runs of set bits of a row, appended.
void RowRuns(const std::uint8_t* row, int w, int y, std::vector<Run>& runs)
{
    // Bits are read most significant first; padding bits past w may be set and are clipped below.
    const int bytes = (w + 7) / 8;
    int x = 0;
    while (x < w) {
        // Next set bit.
        int i = x >> 3;
        // Hides the bits before x in its byte.
        std::uint8_t b = std::uint8_t(row[i] & (0xFF >> (x & 7)));
        while (b == 0 && ++i < bytes)
            b = row[i];
        if (i >= bytes)
            return;
        // The byte is promoted to 32 bits, so clz counts 24 extra zeros; for 0x20, 26 - 24 gives
        // bit 2.
        x = i * 8 + __builtin_clz(b) - 24;
        if (x >= w)
            return;
        // Next clear bit.
        int j = x >> 3;
        std::uint8_t c = std::uint8_t(~row[j] & (0xFF >> (x & 7)));
        while (c == 0 && ++j < bytes)
            c = std::uint8_t(~row[j]);
        // A run ends at the first clear bit, or at w when the row runs out; min cuts off set
        // padding bits.
        int end = j >= bytes ? w : std::min(w, j * 8 + __builtin_clz(c) - 24);
        runs.push_back({y, x, end - 1});
        x = end;
    }
}

// Path halving: each step points a node at its grandparent, which shortens later searches.
int Find(std::vector<std::uint32_t>& parent, std::uint32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return static_cast<int>(i);
}

// The 8-connected components of the set bits, each with its runs.
std::vector<Component> Components(const TBitmap& bitmap, std::vector<Run>& runs)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    std::vector<std::uint32_t> parent;
    size_t prevStart = 0, prevEnd = 0;
    for (int y = 0; y < h; ++y) {
        const size_t start = runs.size();
        RowRuns(bitmap.Row(y), w, y, runs);
        parent.resize(runs.size());
        size_t p = prevStart;
        for (size_t r = start; r < runs.size(); ++r) {
            parent[r] = static_cast<std::uint32_t>(r);
            const Run& cur = runs[r];
            // The runs of a row come left to right, so p only moves forward over the row above.
            while (p < prevEnd && runs[p].x1 < cur.x0 - 1)
                ++p;
            for (size_t q = p; q < prevEnd && runs[q].x0 <= cur.x1 + 1; ++q) {
                const int a = Find(parent, static_cast<std::uint32_t>(r));
                const int b = Find(parent, static_cast<std::uint32_t>(q));
                // The smaller index becomes the root, so each component's root is its first run.
                if (a != b)
                    parent[static_cast<size_t>(std::max(a, b))] = static_cast<std::uint32_t>(std::min(a, b));
            }
        }
        prevStart = start;
        prevEnd = runs.size();
    }
    std::vector<int> index(runs.size(), -1);
    std::vector<Component> comps;
    for (size_t r = 0; r < runs.size(); ++r) {
        const int root = Find(parent, static_cast<std::uint32_t>(r));
        int& k = index[static_cast<size_t>(root)];
        const Run& run = runs[r];
        if (k < 0) {
            k = static_cast<int>(comps.size());
            // The first run sets top, since runs come top row first; for the same reason bottom is
            // simply the latest run's row.
            comps.push_back({run.x0, run.y, run.x1, run.y, 0, {}});
        }
        Component& c = comps[static_cast<size_t>(k)];
        c.left = std::min(c.left, run.x0);
        c.right = std::max(c.right, run.x1);
        c.bottom = run.y;
        c.pixels += static_cast<size_t>(run.x1 - run.x0 + 1);
        c.runs.push_back(static_cast<std::uint32_t>(r));
    }
    return comps;
}

// Components this large go in the generic region: a rule or a big shape is
// never shared, and coded whole it needs no place and no dictionary entry.
bool GoesGeneric(const Component& c)
{
    // 1200 by 400 pixels, or an area over 160000; a 300 by 600 shape goes generic because of its
    // height.
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    return w > 1200 || h > 400 || std::int64_t(w) * h > 160000;
}

// A component placed by the text region: a symbol of the store or a new one
// of this mask, and its number in the region once the dictionaries are known.
struct Instance {
    // x is the left column and bottom the lowest row. index first names a shape of this mask;
    // later, according to fresh, a place in this mask's new symbols or in the store.
    int x, bottom, width;
    bool fresh;
    std::uint32_t index;
    std::uint32_t id = 0;
};

bool SameBits(const TJBIG2Store::Symbol& a, const TJBIG2Store::Symbol& b)
{
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

// The bits needed to number that many symbols: 5 gives 3, 8 gives 3, 1 gives 0.
std::uint32_t CodeLength(size_t symbols)
{
    std::uint32_t n = 0;
    while ((size_t(1) << n) < symbols)
        ++n;
    return n;
}

}  // namespace

// ---- the store -----------------------------------------------------------------------

std::vector<std::uint32_t> TJBIG2Store::FindSymbols(const Symbol& s) const
{
    // Every store index with exactly these bits; a shape coded again by a later mask is in the
    // store more than once, each copy in its own dictionary.
    std::vector<std::uint32_t> found;
    auto range = byHash_.equal_range(s.hash);
    for (auto it = range.first; it != range.second; ++it)
        if (SameBits(symbols_[it->second], s))
            found.push_back(it->second);
    return found;
}

void TJBIG2Store::Rollback(const TMark& mark)
{
    // A mark is refused when masks have committed segments after it, or when it is ahead of the
    // store's present state.
    if (mark.nextSegment < committedSegments_ || mark.symbols > symbols_.size() ||
        mark.dictionaries > dicts_.size() || mark.serial > serial_)
        throw Error("The JBIG2 symbols since this mark are in use by masks already added");
    Truncate(mark);
    // The serials handed out since the mark are recorded as dropped, so Commit refuses the masks
    // that used them.
    if (serial_ > mark.serial)
        dropped_.emplace_back(mark.serial, serial_);
}

void TJBIG2Store::Truncate(const TMark& mark)
{
    // Removes the one hash entry of each symbol past the mark, the one whose index matches.
    for (size_t i = mark.symbols; i < symbols_.size(); ++i) {
        auto range = byHash_.equal_range(symbols_[i].hash);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == i) {
                byHash_.erase(it);
                break;
            }
    }
    symbols_.resize(mark.symbols);
    dictOf_.resize(mark.symbols);
    for (size_t d = mark.dictionaries; d < dicts_.size(); ++d)
        globalsBytes_ -= dicts_[d].bytes.size();
    dicts_.resize(mark.dictionaries);
    // The serial is left as it is; callers decide what it becomes.
    nextSegment_ = mark.nextSegment;
}

void TJBIG2Store::Clear()
{
    symbols_.clear();
    dictOf_.clear();
    byHash_.clear();
    dicts_.clear();
    globalsBytes_ = 0;
    // Segment numbers start at 1 again.
    nextSegment_ = 1;
    committedSegments_ = 1;
    dropped_.clear();
    // Serials keep counting, so a mask of an earlier document is refused.
    serial_ += 1;
    // Every serial before the new one counts as dropped.
    dropped_.emplace_back(0, serial_);
}

// The globals stream is the dictionary segments in order of coding; globalsBytes_ is their exact
// total.
std::vector<std::uint8_t> TJBIG2Store::Globals() const
{
    std::vector<std::uint8_t> out;
    out.reserve(globalsBytes_);
    for (const Dictionary& d : dicts_)
        out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    return out;
}

void TJBIG2Store::Commit(std::uint64_t serial, std::uint32_t endSegment)
{
    // A mask coded in a range a rollback cancelled is refused, whatever its other numbers.
    for (const auto& [from, to] : dropped_)
        if (serial >= from && serial < to)
            throw Error("This JBIG2 mask was coded before a rollback of its symbols, or for another document");
    // A serial the store has not yet handed out, or segments beyond its numbering, are from
    // another store.
    if (serial >= serial_ || endSegment > nextSegment_)
        throw Error("This JBIG2 mask was not coded against this document's symbols");
    // Only grows, so Rollback can never cut below segments a mask has committed.
    committedSegments_ = std::max(committedSegments_, endSegment);
}

// ---- coding a mask ---------------------------------------------------------------------

class TJBIG2MaskCoder {
public:
    static TJBIG2Mask Encode(const TBitmap& bitmap, TJBIG2Store& store);

private:
    static TJBIG2Mask EncodeSymbols(const TBitmap& bitmap, TJBIG2Store& store);
    static std::vector<std::uint8_t> DictionaryData(const std::vector<const TJBIG2Store::Symbol*>& symbols);
    static std::vector<std::uint8_t> TextRegionData(int w, int h, std::vector<Instance> instances,
                                                    size_t symbolCount, int logStrips);
};

// The symbols come grouped by height. Each height class codes its height as a change from the
// previous class, then each symbol's width as a change from the previous width and its bitmap, and
// ends with OOB.
std::vector<std::uint8_t> TJBIG2MaskCoder::DictionaryData(const std::vector<const TJBIG2Store::Symbol*>& symbols)
{
    std::vector<std::uint8_t> data;
    Put16(data, 0);  // arithmetic, no refinement or aggregation, template 0
    PutNominalAT(data);
    Put32(data, static_cast<std::uint32_t>(symbols.size()));  // exported
    Put32(data, static_cast<std::uint32_t>(symbols.size()));  // new
    MQEncoder mq;
    IntegerCoder iadh, iadw, iaex;
    std::vector<Context> gb(65536);
    int classHeight = 0;
    for (size_t i = 0; i < symbols.size();) {
        const int h = symbols[i]->height;
        iadh.Encode(mq, h - classHeight);
        classHeight = h;
        int width = 0;
        for (; i < symbols.size() && symbols[i]->height == h; ++i) {
            const TJBIG2Store::Symbol& s = *symbols[i];
            iadw.Encode(mq, s.width - width);
            width = s.width;
            Bits bits;
            bits.w = s.width;
            bits.h = s.height;
            bits.stride = (size_t(s.width) + 7) / 8;
            bits.data = s.bits;
            // Without typical prediction, and with one context set for all symbols, so each one
            // shares what earlier ones taught.
            EncodeGeneric(mq, gb.data(), bits, false);
        }
        iadw.EncodeOOB(mq);
    }
    // Export runs: none of the (no) input symbols, all the new ones.
    iaex.Encode(mq, 0);
    iaex.Encode(mq, static_cast<int>(symbols.size()));
    const std::vector<std::uint8_t> coded = mq.Finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// instances is taken by value, as the caller codes the same list with several strip sizes.
// Instances are sorted into strips of 2 to the power logStrips rows by their bottom rows, then
// left to right.
std::vector<std::uint8_t> TJBIG2MaskCoder::TextRegionData(int w, int h, std::vector<Instance> instances,
                                                          size_t symbolCount, int logStrips)
{
    const int strips = 1 << logStrips;
    // Reference corner bottom left: a line's glyphs share their bottom row.
    std::sort(instances.begin(), instances.end(), [&](const Instance& a, const Instance& b) {
        const int sa = a.bottom >> logStrips, sb = b.bottom >> logStrips;
        return sa != sb ? sa < sb : a.x != b.x ? a.x < b.x : a.bottom < b.bottom;
    });
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, w, h, 0, 0);
    Put16(data, static_cast<std::uint16_t>(logStrips << 2));  // arithmetic, bottom left, OR, no refinement
    Put32(data, static_cast<std::uint32_t>(instances.size()));
    MQEncoder mq;
    IntegerCoder iadt, iafs, iads, iait;
    // Symbol numbers take ceil(log2(symbolCount)) bits, all the referred dictionaries counted.
    SymbolIdCoder iaid(static_cast<int>(CodeLength(symbolCount)));
    iadt.Encode(mq, 0);  // STRIPT starts at 0
    int stripT = 0, firstS = 0;
    for (size_t i = 0; i < instances.size();) {
        const int strip = (instances[i].bottom >> logStrips) << logStrips;
        // The strip change is coded in strips: with strips of 4, bottoms 10 and 21 lie in strips
        // starting at 8 and 20, a change of 3.
        iadt.Encode(mq, (strip - stripT) / strips);
        stripT = strip;
        int curS = 0;
        for (bool first = true; i < instances.size() && (instances[i].bottom >> logStrips) << logStrips == strip;
             ++i, first = false) {
            const Instance& in = instances[i];
            if (first) {
                // A strip's first instance is measured from the previous strip's first, every
                // other instance from the right edge of the one before it.
                iafs.Encode(mq, in.x - firstS);
                firstS = in.x;
            } else {
                iads.Encode(mq, in.x - curS);
            }
            curS = in.x;
            if (strips > 1)
                iait.Encode(mq, in.bottom - stripT);
            iaid.Encode(mq, in.id);
            // The next instance is measured from this one's right edge.
            curS = in.x + in.width - 1;
        }
        // OOB ends the strip.
        iads.EncodeOOB(mq);
    }
    const std::vector<std::uint8_t> coded = mq.Finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

namespace {

// Copies the rows into a Bits with clean padding, so typical prediction compares whole bytes.
Bits CopyBits(const TBitmap& bitmap)
{
    Bits bits(bitmap.Width(), bitmap.Height());
    const int tail = bitmap.Width() & 7;
    for (int y = 0; y < bits.h; ++y) {
        std::memcpy(bits.Row(y), bitmap.Row(y), bits.stride);
        if (tail)
            bits.Row(y)[bits.stride - 1] &= std::uint8_t(0xFF00 >> tail);
    }
    return bits;
}

// Masks up to this many pixels are also coded whole, as one generic region,
// and that is kept when it is smaller: the few unique shapes of a small
// mask (a coloured heading, a logo) code no better as symbols.
constexpr std::int64_t kWeighWholeUpTo = std::int64_t(1) << 21;

}  // namespace

// Codes the mask with symbols; a small mask that has any symbols is coded whole too, and the whole
// version is kept only when it is strictly smaller than the text version with its new dictionary
// bytes.
TJBIG2Mask TJBIG2MaskCoder::Encode(const TBitmap& bitmap, TJBIG2Store& store)
{
    if (bitmap.Empty() || !IsMonochrome(bitmap))
        Raise(Msg::NotValidImage);
    // Taken before the symbols are coded, so they can be taken back if the whole version wins.
    const TJBIG2Store::TMark mark = store.Mark();
    TJBIG2Mask symbols = EncodeSymbols(bitmap, store);
    // With no symbol instances every component went to the generic region, so coding the mask
    // whole would add nothing.
    if (std::int64_t(bitmap.Width()) * bitmap.Height() > kWeighWholeUpTo || symbols.symbolInstances == 0)
        return symbols;
    TJBIG2Mask whole;
    whole.width = bitmap.Width();
    whole.height = bitmap.Height();
    // Numbered from the mark, because the symbol version's segments are about to be discarded.
    AppendPageInformation(whole.page, mark.nextSegment, whole.width, whole.height);
    AppendGenericRegion(whole.page, mark.nextSegment + 1, CopyBits(bitmap), 0, 0);
    // Ties keep the symbol version.
    if (whole.page.size() >= symbols.page.size() + symbols.newSymbolBytes)
        return symbols;
    // Nobody has seen the symbol version: its symbols, numbers and serial go.
    store.Truncate(mark);
    // The whole version takes the mark's serial and the store's next one follows it; no range is
    // marked as dropped, as no mask of the symbol version got out.
    store.serial_ = mark.serial;
    whole.serial = store.serial_++;
    // Two segments: page information and the generic region.
    store.nextSegment_ += 2;
    whole.endSegment = store.nextSegment_;
    return whole;
}

// Finds the components, sets the large ones aside for one generic region, and makes the others
// shapes, told apart by their exact bits. It then chooses which of the store's dictionaries to
// refer to, puts the other shapes in a new dictionary added to the store, numbers each instance,
// and writes page information, a text region and the generic region.
TJBIG2Mask TJBIG2MaskCoder::EncodeSymbols(const TBitmap& bitmap, TJBIG2Store& store)
{
    const int W = bitmap.Width(), H = bitmap.Height();
    std::vector<Run> runs;
    std::vector<Component> comps = Components(bitmap, runs);

    // Each component as a symbol or, when large, generic; the symbols
    // told apart by their exact bits.
    std::vector<TJBIG2Store::Symbol> shapes;
    std::vector<size_t> uses;
    // Finds this mask's repeated shapes; shapes already in the store are found later.
    std::unordered_multimap<std::uint64_t, std::uint32_t> shapeByHash;
    std::vector<Instance> placed;
    std::vector<const Component*> generic;
    for (const Component& c : comps) {
        if (GoesGeneric(c)) {
            generic.push_back(&c);
            continue;
        }
        TJBIG2Store::Symbol s;
        s.width = c.right - c.left + 1;
        s.height = c.bottom - c.top + 1;
        Bits bits(s.width, s.height);
        for (std::uint32_t r : c.runs)
            bits.SetSpan(runs[r].y - c.top, runs[r].x0 - c.left, runs[r].x1 - c.left);
        s.bits = std::move(bits.data);
        s.hash = HashBits(s.width, s.height, s.bits);
        int found = -1;
        auto range = shapeByHash.equal_range(s.hash);
        for (auto it = range.first; it != range.second && found < 0; ++it)
            if (SameBits(shapes[it->second], s))
                found = static_cast<int>(it->second);
        if (found < 0) {
            found = static_cast<int>(shapes.size());
            shapeByHash.emplace(s.hash, static_cast<std::uint32_t>(found));
            shapes.push_back(std::move(s));
            uses.push_back(0);
        }
        ++uses[static_cast<size_t>(found)];
        // For now index is the shape and fresh is provisional; both are settled once the
        // dictionaries are chosen.
        placed.push_back({c.left, c.bottom, c.right - c.left + 1, true, static_cast<std::uint32_t>(found)});
    }

    // A region may refer to four dictionaries at most: several readers
    // misread the longer form of the list. The store's dictionaries that
    // hold most of the instances are chosen, at most three when some shapes
    // are in none of them (the fourth place is this mask's own); the other
    // shapes are coded again, new, in this mask's dictionary.
    std::vector<std::vector<std::uint32_t>> where(shapes.size());  // store indices of each shape
    for (size_t k = 0; k < shapes.size(); ++k)
        where[k] = store.FindSymbols(shapes[k]);
    std::vector<std::uint32_t> usedDicts;
    std::vector<int> storedAt(shapes.size(), -1);
    // Greedy choice: each round counts, for each store dictionary, the instances of shapes not yet
    // covered that it holds, and takes the dictionary with the most, the lower index on a tie.
    for (;;) {
        std::unordered_map<std::uint32_t, size_t> cover;
        size_t uncovered = 0;
        for (size_t k = 0; k < shapes.size(); ++k)
            if (storedAt[k] < 0) {
                uncovered += uses[k];
                for (std::uint32_t at : where[k])
                    cover[store.dictOf_[at]] += uses[k];
            }
        // Stops when no store dictionary holds any uncovered shape, or four are chosen.
        if (cover.empty() || usedDicts.size() == 4)
            break;
        auto best = std::max_element(cover.begin(), cover.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second < b.second : a.first > b.first;
        });
        // The last place goes to an old dictionary only when it covers the rest.
        if (usedDicts.size() == 3 && best->second < uncovered)
            break;
        usedDicts.push_back(best->first);
        for (size_t k = 0; k < shapes.size(); ++k)
            if (storedAt[k] < 0)
                for (std::uint32_t at : where[k])
                    if (store.dictOf_[at] == best->first)
                        storedAt[k] = static_cast<int>(at);
    }
    // Ascending order, which is also segment order, as dictionaries are numbered in the order they
    // are added.
    std::sort(usedDicts.begin(), usedDicts.end());
    std::vector<TJBIG2Store::Symbol> fresh;
    std::vector<std::uint32_t> freshOf(shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k)
        if (storedAt[k] < 0) {
            freshOf[k] = static_cast<std::uint32_t>(fresh.size());
            fresh.push_back(std::move(shapes[k]));
        }
    for (Instance& in : placed) {
        const int at = storedAt[in.index];
        in.fresh = at < 0;
        in.index = at < 0 ? freshOf[in.index] : static_cast<std::uint32_t>(at);
    }
    // The total number of symbols the text region can name: this mask's new ones and all those of
    // the chosen dictionaries.
    size_t symbolCount = fresh.size();
    for (std::uint32_t d : usedDicts)
        symbolCount += store.dicts_[d].count;
    // A code of no bits (one symbol) is read differently by different
    // readers: a one-pixel filler (or two pixels, when the one symbol is a
    // pixel) makes it one bit.
    if (symbolCount == 1) {
        TJBIG2Store::Symbol filler;
        // The filler must differ from the one symbol, or the dictionary would hold the same shape
        // twice.
        const bool dot = placed[0].fresh ? fresh[0].width == 1 && fresh[0].height == 1
                                         : store.symbols_[placed[0].index].width == 1 &&
                                               store.symbols_[placed[0].index].height == 1;
        filler.width = 1;
        filler.height = dot ? 2 : 1;
        // 0x80 sets the one pixel of each row.
        filler.bits.assign(size_t(filler.height), 0x80);
        filler.hash = HashBits(filler.width, filler.height, filler.bits);
        fresh.push_back(std::move(filler));
    }

    TJBIG2Mask mask;
    mask.width = W;
    mask.height = H;
    // Each coding gets its own serial, which Commit later checks against dropped ranges.
    mask.serial = store.serial_++;

    // This mask's new symbols, by height then width, as one dictionary.
    std::vector<std::uint32_t> freshOrder(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i)
        freshOrder[i] = static_cast<std::uint32_t>(i);
    std::sort(freshOrder.begin(), freshOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& s = fresh[a];
        const auto& t = fresh[b];
        return s.height != t.height ? s.height < t.height : s.width < t.width;
    });
    std::vector<std::uint32_t> freshAt(fresh.size());  // its index in the store
    if (!fresh.empty()) {
        std::vector<const TJBIG2Store::Symbol*> sorted;
        for (std::uint32_t k : freshOrder)
            sorted.push_back(&fresh[k]);
        TJBIG2Store::Dictionary dict;
        // The new dictionary takes the next segment number; page 0 below means it has no page and
        // belongs in the globals.
        dict.segment = store.nextSegment_++;
        dict.first = store.symbols_.size();
        dict.count = fresh.size();
        AppendSegment(dict.bytes, dict.segment, kSymbolDictionary, {}, 0, DictionaryData(sorted));
        mask.newSymbolBytes = dict.bytes.size();
        store.globalsBytes_ += dict.bytes.size();
        const std::uint32_t dictIndex = static_cast<std::uint32_t>(store.dicts_.size());
        for (std::uint32_t k : freshOrder) {
            const std::uint32_t at = static_cast<std::uint32_t>(store.symbols_.size());
            freshAt[k] = at;
            store.byHash_.emplace(fresh[k].hash, at);
            store.symbols_.push_back(std::move(fresh[k]));
            store.dictOf_.push_back(dictIndex);
        }
        store.dicts_.push_back(std::move(dict));
        // This mask's dictionary comes last among the referred ones, so its symbols are numbered
        // after all the old ones.
        usedDicts.push_back(dictIndex);
        mask.newSymbols = freshOrder.size();
    }

    // Symbol numbers: places in the concatenation of the referred dictionaries.
    std::unordered_map<std::uint32_t, size_t> offsetOf;
    size_t total = 0;
    for (std::uint32_t d : usedDicts) {
        offsetOf[d] = total;
        total += store.dicts_[d].count;
    }
    for (Instance& in : placed) {
        const std::uint32_t at = in.fresh ? freshAt[in.index] : in.index;
        const std::uint32_t d = store.dictOf_[at];
        in.id = static_cast<std::uint32_t>(offsetOf[d] + (at - store.dicts_[d].first));
    }

    std::vector<std::uint32_t> referred;
    for (std::uint32_t d : usedDicts)
        referred.push_back(store.dicts_[d].segment);
    // Any referred dictionary, this mask's own included, lives in the globals stream.
    mask.usesGlobals = !referred.empty();

    AppendPageInformation(mask.page, store.nextSegment_++, W, H);
    if (!placed.empty()) {
        std::vector<std::uint8_t> best;
        // Tries strips of 1, 2, 4 and 8 rows and keeps the shortest data; on a tie the smaller
        // strips win.
        for (int logStrips = 0; logStrips <= 3; ++logStrips) {
            std::vector<std::uint8_t> data = TextRegionData(W, H, placed, total, logStrips);
            if (best.empty() || data.size() < best.size())
                best = std::move(data);
        }
        AppendSegment(mask.page, store.nextSegment_++, kLosslessTextRegion, referred, 1, best);
        mask.symbolInstances = placed.size();
    }
    if (!generic.empty()) {
        // The bounding box of all large components, coded as one region placed at its top left
        // corner; pixels of the box outside them stay white.
        int left = W, top = H, right = -1, bottom = -1;
        for (const Component* c : generic) {
            left = std::min(left, c->left);
            top = std::min(top, c->top);
            right = std::max(right, c->right);
            bottom = std::max(bottom, c->bottom);
        }
        Bits bits(right - left + 1, bottom - top + 1);
        for (const Component* c : generic)
            for (std::uint32_t r : c->runs)
                bits.SetSpan(runs[r].y - top, runs[r].x0 - left, runs[r].x1 - left);
        AppendGenericRegion(mask.page, store.nextSegment_++, bits, left, top);
    }
    // One past this mask's last segment; Commit compares it with the store's numbering.
    mask.endSegment = store.nextSegment_;
    return mask;
}

TJBIG2Mask EncodeJBIG2Mask(const TBitmap& oneBit, TJBIG2Store& store)
{
    return TJBIG2MaskCoder::Encode(oneBit, store);
}

// A standalone page with segments 1 and 2, coded whole without a symbol store.
std::vector<std::uint8_t> EncodeJBIG2Generic(const TBitmap& oneBit)
{
    if (oneBit.Empty() || !IsMonochrome(oneBit))
        Raise(Msg::NotValidImage);
    const Bits bits = CopyBits(oneBit);
    std::vector<std::uint8_t> page;
    AppendPageInformation(page, 1, bits.w, bits.h);
    AppendGenericRegion(page, 2, bits, 0, 0);
    return page;
}

}  // namespace pdf
