#include "office/layered.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/bitmap.h"
#include "pdf/images/jpeg.h"

namespace office {

namespace {

// Square blocks of the picture that get one background colour each and are
// judged photo or not as a whole.
constexpr int kBlock = 32;
// Steps between neighbours (sum of channel differences): below kFlat the
// colour holds, from kStrong on it is an edge. Text makes strong edges only;
// grain, texture and shading make the small steps in between.
constexpr int kFlat = 6;
constexpr int kStrong = 60;
// Small steps in a block (of 2048 across and down) that, outnumbering the
// edges twice and spread over kPhotoTiles of its 16 tiles, make it a photo;
// text on a flat ground never shows them.
constexpr int kPhotoSteps = 96;
constexpr int kPhotoTiles = 10;
// Sum of channel differences from the block's ground above which a pixel may
// be ink.
constexpr int kCandidate = 80;
// Colours closer than this (sum of channel differences) are one ink.
constexpr int kSameInk = 96;
// How far along the way from ground to ink a pixel must be to be painted.
constexpr double kInkShare = 0.45;
// A background cell this light in every channel counts as plain white.
constexpr int kWhite = 248;
// Coded masks past this size are weighed against one JPEG of the page.
constexpr size_t kSpeckleBytes = 96 * 1024;

constexpr std::uint8_t kGround = 0;
constexpr std::uint8_t kFringe = 0xFF;  // near ink but not painted

inline int R(std::uint32_t c) { return (c >> 16) & 0xFF; }
inline int G(std::uint32_t c) { return (c >> 8) & 0xFF; }
inline int B(std::uint32_t c) { return c & 0xFF; }
// Colours in one bin agree in these bits.
constexpr std::uint32_t kBinBits = 0xF0F0F0;
inline int Bin(std::uint32_t c) { return ((c >> 12) & 0xF00) | ((c >> 8) & 0xF0) | ((c >> 4) & 0xF); }
inline int Distance(std::uint32_t a, std::uint32_t b)
{
    return std::abs(R(a) - R(b)) + std::abs(G(a) - G(b)) + std::abs(B(a) - B(b));
}
inline bool NearWhite(std::uint32_t c, int level) { return R(c) >= level && G(c) >= level && B(c) >= level; }

// Calls f(x) for each x below width where labels[x] is not 0, passing
// over eight zeros at a time: most of a row with ink is paper.
template <typename F>
inline void ForEachLabelled(const std::uint8_t* labels, int width, F&& f)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, labels + x, sizeof word);
        if (word == 0)
            continue;
        for (int i = x; i < x + 8; ++i)
            if (labels[i])
                f(i);
    }
    for (; x < width; ++x)
        if (labels[x])
            f(x);
}

struct TBlock {
    std::uint32_t mode = 0xFFFFFF;  // mean colour of the most common bin
    int modeCount = 0;
    int weak = 0, strong = 0;  // small steps and edges
    bool photo = false;
    bool uniform = false;  // every pixel the same colour
    std::uint32_t ground = 0xFFFFFF;
    // The grounds of the block and its neighbours: a block on the edge of a
    // coloured box has both the box and the paper as ground.
    std::array<std::uint32_t, 4> grounds {};
    int groundCount = 0;
    // The ground nearest the colour.
    std::uint32_t NearestGround(std::uint32_t c) const
    {
        std::uint32_t best = grounds[0];
        for (int i = 1; i < groundCount; ++i)
            if (Distance(c, grounds[i]) < Distance(c, best))
                best = grounds[i];
        return best;
    }
};

class TPicture {
public:
    explicit TPicture(const QImage& source)
        : image_(source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                     ? source
                     : source.convertToFormat(QImage::Format_RGB32)),
          bits_(image_.constBits()), stride_(static_cast<size_t>(image_.bytesPerLine())), width_(image_.width()),
          height_(image_.height())
    {
    }
    // Kept here rather than asked of the image: these are read per pixel.
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::uint32_t* Row(int y) const
    {
        return reinterpret_cast<const std::uint32_t*>(bits_ + static_cast<size_t>(y) * stride_);
    }

private:
    QImage image_;
    const std::uint8_t* bits_;
    size_t stride_;
    int width_, height_;
};

#ifdef __SSE2__
// The steps across and down of a row of kBlock pixels with a neighbour to
// the right and below, four pixels at a time: small steps added to the four
// tiles of the row and to weak, edges to strong.
void AddSteps(const std::uint32_t* row, const std::uint32_t* below, int* tiles, int& weak, int& strong)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF), low = _mm_set1_epi32(0xFF);
    const __m128i flat = _mm_set1_epi32(kFlat - 1), edge = _mm_set1_epi32(kStrong - 1);
    // Sum of the channel differences of each pixel of a and b.
    auto distance = [&](__m128i a, __m128i b) {
        const __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), colour);
        return _mm_add_epi32(_mm_add_epi32(_mm_and_si128(d, low), _mm_and_si128(_mm_srli_epi32(d, 8), low)),
                             _mm_srli_epi32(d, 16));
    };
    __m128i edges = _mm_setzero_si128();
    for (int t = 0; t < 4; ++t) {
        __m128i small = _mm_setzero_si128();
        for (int i = t * 8; i < t * 8 + 8; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
            const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
            for (const __m128i d : {distance(p, right), distance(p, down)}) {
                const __m128i strongStep = _mm_cmpgt_epi32(d, edge);
                // Masks are -1: subtracting them counts.
                small = _mm_sub_epi32(small, _mm_andnot_si128(strongStep, _mm_cmpgt_epi32(d, flat)));
                edges = _mm_sub_epi32(edges, strongStep);
            }
        }
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), small);
        const int sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        tiles[t] += sum;
        weak += sum;
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), edges);
    strong += lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

// Adds the channels of the n pixels whose bin is key to sums[0..2], and
// their number to sums[3].
void AddBinShare(const std::uint32_t* __restrict row, int n, std::uint32_t key, std::uint32_t* __restrict sums)
{
    std::uint32_t r = 0, g = 0, b = 0, count = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t in = (row[i] & kBinBits) == key ? ~0u : 0, c = row[i] & in;
        r += (c >> 16) & 0xFF;
        g += (c >> 8) & 0xFF;
        b += c & 0xFF;
        count += in & 1;
    }
    sums[0] += r;
    sums[1] += g;
    sums[2] += b;
    sums[3] += count;
}

struct TBlockMode {
    std::uint32_t colour;  // mean colour of the most common bin
    int count;             // pixels in that bin
};

// The most common colour bin of blocks, its histogram kept between blocks
// and cleared by what it touched.
class TModeFinder {
public:
    TBlockMode Of(const TPicture& pic, int x0, int x1, int y0, int y1)
    {
        const int n = x1 - x0;
        // The bin of the first pixel, when it holds more than half of the
        // block (the paper of a text block, mostly), is the mode: one pass
        // without a histogram.
        std::array<std::uint32_t, 4> share {};
        for (int y = y0; y < y1; ++y)
            AddBinShare(pic.Row(y) + x0, n, pic.Row(y0)[x0] & kBinBits, share.data());
        if (share[3] * 2 > static_cast<std::uint32_t>(n * (y1 - y0)))
            return {Mean(share.data(), share[3]), static_cast<int>(share[3])};
        int best = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* row = pic.Row(y) + x0;
            // Runs of one colour count at once.
            for (int i = 0; i < n;) {
                const std::uint32_t c = row[i];
                int j = i + 1;
                while (j < n && row[j] == c)
                    ++j;
                const size_t b = static_cast<size_t>(Bin(c));
                if (counts_[b] == 0) {
                    touched_.push_back(b);
                    sums_[b] = {0, 0, 0};
                }
                counts_[b] = static_cast<std::uint16_t>(counts_[b] + (j - i));
                sums_[b][0] += static_cast<std::uint32_t>(R(c) * (j - i));
                sums_[b][1] += static_cast<std::uint32_t>(G(c) * (j - i));
                sums_[b][2] += static_cast<std::uint32_t>(B(c) * (j - i));
                if (counts_[b] > counts_[static_cast<size_t>(best)] || touched_.size() == 1)
                    best = static_cast<int>(b);
                i = j;
            }
        }
        const std::uint32_t count = counts_[static_cast<size_t>(best)];
        const TBlockMode mode {Mean(sums_[static_cast<size_t>(best)].data(), count), static_cast<int>(count)};
        for (size_t b : touched_)
            counts_[b] = 0;
        touched_.clear();
        return mode;
    }

private:
    static std::uint32_t Mean(const std::uint32_t* sum, std::uint32_t count)
    {
        return pdf::RGBColor(std::uint8_t(sum[0] / count), std::uint8_t(sum[1] / count), std::uint8_t(sum[2] / count));
    }
    std::vector<std::uint16_t> counts_ = std::vector<std::uint16_t>(4096, 0);
    // Per bin: its pixels' channels summed.
    std::vector<std::array<std::uint32_t, 3>> sums_ = std::vector<std::array<std::uint32_t, 3>>(4096);
    std::vector<size_t> touched_;
};

// Whether the colour covers a square wider than a stroke of text that
// reaches into the block. A neighbour's ground that is only text here
// (yellow letters beside a yellow highlight) is no ground of this block; a
// thin strip of paper or box along the block's edge is.
constexpr int kFlatSide = 8;
bool HasFlatArea(const TPicture& pic, int bx, int by, std::uint32_t colour)
{
    auto near = [&](int x, int y) { return Distance(pic.Row(y)[x], colour) <= kCandidate / 2; };
    const int x0 = std::max(0, bx * kBlock - kFlatSide + 1), x1 = std::min(pic.Width() - kFlatSide, bx * kBlock + kBlock - 1);
    const int y0 = std::max(0, by * kBlock - kFlatSide + 1), y1 = std::min(pic.Height() - kFlatSide, by * kBlock + kBlock - 1);
    for (int sy = y0; sy <= y1; sy += 2)
        for (int sx = x0; sx <= x1; sx += 2) {
            bool flat = true;
            for (int y = sy; y < sy + kFlatSide && flat; ++y)
                for (int x = sx; x < sx + kFlatSide && flat; ++x)
                    flat = near(x, y);
            if (flat)
                return true;
        }
    return false;
}

// Counts, mode and photo verdict of every block; then the ground colour of
// each: its own mode when that covers half of it, else the strongest mode
// around, so that a block busy with text still gets the paper's colour.
std::vector<TBlock> JudgeBlocks(const TPicture& pic, int bw, int bh)
{
    std::vector<TBlock> blocks(static_cast<size_t>(bw) * bh);
    TModeFinder modes;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const int x0 = bx * kBlock, x1 = std::min(pic.Width(), x0 + kBlock);
            const int y0 = by * kBlock, y1 = std::min(pic.Height(), y0 + kBlock);
            TBlock& blk = blocks[static_cast<size_t>(by) * bw + bx];
            // Most of a page is blocks of one colour: those need only the
            // steps into their neighbours on the right and below.
            const std::uint32_t first = pic.Row(y0)[x0];
            bool uniform = true;
            for (int y = y0; y < y1 && uniform; ++y) {
                // A whole row at a time, without stopping inside it.
                const std::uint32_t* row = pic.Row(y);
                std::uint32_t differ = 0;
                for (int x = x0; x < x1; ++x)
                    differ |= row[x] ^ first;
                uniform = differ == 0;
            }
            if (uniform) {
                blk.uniform = true;
                blk.modeCount = (x1 - x0) * (y1 - y0);
                blk.mode = pdf::RGBColor(std::uint8_t(R(first)), std::uint8_t(G(first)), std::uint8_t(B(first)));
                auto step = [&](int d) {
                    blk.weak += d >= kFlat && d < kStrong;
                    blk.strong += d >= kStrong;
                };
                if (x1 < pic.Width())
                    for (int y = y0; y < y1; ++y)
                        step(Distance(first, pic.Row(y)[x1]));
                if (y1 < pic.Height())
                    for (int x = x0; x < x1; ++x)
                        step(Distance(first, pic.Row(y1)[x]));
                continue;
            }
            int weak = 0, strong = 0;
            // Small steps per 8 x 8 tile: a photo's texture fills the
            // block, the smoothed edge of a box crosses a few tiles only.
            std::array<int, 16> tiles {};
            const int n = x1 - x0;
            // A whole block with neighbours to the right and below has its
            // steps taken four pixels at a time; others (the page's edges,
            // machines without SSE2) a pixel at a time.
            [[maybe_unused]] const bool whole = n == kBlock && x1 < pic.Width();
            for (int y = y0; y < y1; ++y) {
                const std::uint32_t* row = pic.Row(y) + x0;
                const std::uint32_t* below = y + 1 < pic.Height() ? pic.Row(y + 1) + x0 : nullptr;
#ifdef __SSE2__
                if (whole && below) {
                    AddSteps(row, below, &tiles[static_cast<size_t>((y - y0) / 8 * 4)], weak, strong);
                    continue;
                }
#endif
                std::array<std::uint8_t, kBlock> small {}, edges {};
                for (int i = 0; i < n; ++i) {
                    const int across = x0 + i + 1 < pic.Width() ? Distance(row[i], row[i + 1]) : 0;
                    const int down = below ? Distance(row[i], below[i]) : 0;
                    small[static_cast<size_t>(i)] = static_cast<std::uint8_t>(
                        (across >= kFlat && across < kStrong) + (down >= kFlat && down < kStrong));
                    edges[static_cast<size_t>(i)] = static_cast<std::uint8_t>((across >= kStrong) + (down >= kStrong));
                }
                int* tileRow = &tiles[static_cast<size_t>((y - y0) / 8 * 4)];
                for (int t = 0; t < 4; ++t) {
                    int sum = 0;
                    for (int i = t * 8; i < t * 8 + 8; ++i) {
                        sum += small[static_cast<size_t>(i)];
                        strong += edges[static_cast<size_t>(i)];
                    }
                    tileRow[t] += sum;
                    weak += sum;
                }
            }
            const int texturedTiles =
                static_cast<int>(std::count_if(tiles.begin(), tiles.end(), [](int n) { return n >= 4; }));
            const TBlockMode mode = modes.Of(pic, x0, x1, y0, y1);
            blk.mode = mode.colour;
            blk.modeCount = mode.count;
            blk.weak = weak;
            blk.strong = strong;
            blk.photo = weak >= kPhotoSteps && weak > 2 * strong && texturedTiles >= kPhotoTiles;
        }
    // A photo reaches over its smoother parts (sky, skin): blocks around it
    // where small steps still outnumber edges.
    std::vector<int> stack;
    for (int i = 0; i < bw * bh; ++i)
        if (blocks[i].photo)
            stack.push_back(i);
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int bx = i % bw, by = i / bw;
        const int next[4][2] = {{bx - 1, by}, {bx + 1, by}, {bx, by - 1}, {bx, by + 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= bw || n[1] >= bh)
                continue;
            TBlock& o = blocks[static_cast<size_t>(n[1]) * bw + n[0]];
            if (!o.photo && o.weak >= kFlat && o.weak > o.strong) {
                o.photo = true;
                stack.push_back(n[1] * bw + n[0]);
            }
        }
    }
    // Pictures in documents are rectangles: where photo blocks make up a
    // good part of the box around them (8-connected), all of the box is
    // photo, its white and high-contrast parts too.
    std::vector<char> seen(blocks.size(), 0);
    std::vector<std::array<int, 4>> boxes;  // left, top, right, bottom
    for (int i = 0; i < bw * bh; ++i) {
        if (!blocks[i].photo || seen[i])
            continue;
        std::array<int, 4> box {i % bw, i / bw, i % bw, i / bw};
        int count = 0;
        seen[i] = 1;
        stack.push_back(i);
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            ++count;
            const int bx = j % bw, by = j / bw;
            box = {std::min(box[0], bx), std::min(box[1], by), std::max(box[2], bx), std::max(box[3], by)};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = bx + dx, ny = by + dy;
                    const size_t n = static_cast<size_t>(ny) * bw + nx;
                    if (nx >= 0 && ny >= 0 && nx < bw && ny < bh && blocks[n].photo && !seen[n]) {
                        seen[n] = 1;
                        stack.push_back(static_cast<int>(n));
                    }
                }
        }
        if (count * 10 >= (box[2] - box[0] + 1) * (box[3] - box[1] + 1) * 3)
            boxes.push_back(box);
    }
    for (const auto& box : boxes)
        for (int by = box[1]; by <= box[3]; ++by)
            for (int bx = box[0]; bx <= box[2]; ++bx)
                blocks[static_cast<size_t>(by) * bw + bx].photo = true;
    std::vector<char> grown(blocks.size(), 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = bx + dx, ny = by + dy;
                    if (nx >= 0 && ny >= 0 && nx < bw && ny < bh && blocks[static_cast<size_t>(ny) * bw + nx].photo)
                        grown[static_cast<size_t>(by) * bw + bx] = 1;
                }
    const int half = kBlock * kBlock / 2;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            TBlock& blk = blocks[static_cast<size_t>(by) * bw + bx];
            blk.photo = grown[static_cast<size_t>(by) * bw + bx];
            blk.ground = blk.mode;
            if (blk.modeCount >= half)
                continue;
            int strongest = blk.modeCount;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = bx + dx, ny = by + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh)
                        continue;
                    const TBlock& o = blocks[static_cast<size_t>(ny) * bw + nx];
                    if (o.modeCount > strongest) {
                        strongest = o.modeCount;
                        blk.ground = o.mode;
                    }
                }
        }
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            TBlock& blk = blocks[static_cast<size_t>(by) * bw + bx];
            blk.grounds[0] = blk.ground;
            blk.groundCount = 1;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = bx + dx, ny = by + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || blk.groundCount == 4)
                        continue;
                    const TBlock& o = blocks[static_cast<size_t>(ny) * bw + nx];
                    if (o.photo)
                        continue;
                    bool known = false;
                    for (int i = 0; i < blk.groundCount; ++i)
                        known = known || Distance(o.ground, blk.grounds[i]) <= kCandidate;
                    if (!known && HasFlatArea(pic, bx, by, o.ground))
                        blk.grounds[blk.groundCount++] = o.ground;
                }
        }
    return blocks;
}

// Whether the colour is a mix of two of the block's grounds: the smoothed
// edge of a box on the paper, not ink.
bool BetweenGrounds(const TBlock& blk, std::uint32_t c)
{
    for (int i = 0; i < blk.groundCount; ++i)
        for (int j = i + 1; j < blk.groundCount; ++j) {
            const double vr = R(blk.grounds[j]) - R(blk.grounds[i]), vg = G(blk.grounds[j]) - G(blk.grounds[i]),
                         vb = B(blk.grounds[j]) - B(blk.grounds[i]);
            const double pr = R(c) - R(blk.grounds[i]), pg = G(c) - G(blk.grounds[i]), pb = B(c) - B(blk.grounds[i]);
            const double t = std::clamp((pr * vr + pg * vg + pb * vb) / (vr * vr + vg * vg + vb * vb), 0.0, 1.0);
            const double er = pr - t * vr, eg = pg - t * vg, eb = pb - t * vb;
            if (er * er + eg * eg + eb * eb < kCandidate * kCandidate / 12.0)
                return true;
        }
    return false;
}

struct TInk {
    std::uint64_t r = 0, g = 0, b = 0, n = 0;
    std::uint32_t Colour() const
    {
        return n ? pdf::RGBColor(std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n)) : 0;
    }
};

// The inks: colours of the inside of strokes (pixels whose four neighbours
// are ink too, free of the ground's mixing at the edges), gathered into at
// most kMaxForegroundColours groups, the most common first. Where strokes
// have no inside (hairline rules, 2-point type) and make a good part of the
// page, every pixel that stands out gives its colour instead.
std::vector<std::uint32_t> FindInks(const TPicture& pic, const std::vector<std::uint8_t>& label,
                                     const std::vector<char>& inkRows)
{
    const int W = pic.Width(), H = pic.Height();
    std::vector<TInk> bins(4096), all(4096);
    auto add = [](TInk& bin, std::uint32_t c) {
        bin.r += R(c);
        bin.g += G(c);
        bin.b += B(c);
        ++bin.n;
    };
    std::uint64_t inside = 0, standing = 0;
    for (int y = 0; y < H; ++y) {
        if (!inkRows[static_cast<size_t>(y)])
            continue;
        const std::uint8_t* mid = &label[static_cast<size_t>(y) * W];
        const std::uint8_t* up = y > 0 ? mid - W : nullptr;
        const std::uint8_t* down = y + 1 < H ? mid + W : nullptr;
        const std::uint32_t* row = pic.Row(y);
        ForEachLabelled(mid, W, [&](int x) {
            add(all[static_cast<size_t>(Bin(row[x]))], row[x]);
            ++standing;
            if (up && down && x > 0 && x + 1 < W && mid[x - 1] && mid[x + 1] && up[x] && down[x]) {
                add(bins[static_cast<size_t>(Bin(row[x]))], row[x]);
                ++inside;
            }
        });
    }
    // Not for a few stray pixels, though: the half-covered last row of a
    // page rendered to the edge is no ink.
    if (inside * 50 < standing && standing * 1000 >= static_cast<std::uint64_t>(W) * H)
        bins.swap(all);
    std::vector<int> order;
    std::uint64_t total = 0;
    for (int i = 0; i < 4096; ++i)
        if (bins[i].n) {
            order.push_back(i);
            total += bins[i].n;
        }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return bins[a].n > bins[b].n; });
    std::vector<TInk> groups;
    for (int i : order) {
        const TInk& bin = bins[static_cast<size_t>(i)];
        int nearest = -1, nearestDistance = 1 << 30;
        for (size_t k = 0; k < groups.size(); ++k) {
            const int d = Distance(groups[k].Colour(), bin.Colour());
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = static_cast<int>(k);
            }
        }
        // A new ink needs a few hundred pixels of its own: one small word.
        const bool own = bin.n * 2000 >= total && bin.n >= 64;
        if (nearest < 0 || (nearestDistance >= kSameInk && own && groups.size() < kMaxForegroundColours)) {
            groups.push_back(bin);
        } else {
            TInk& g = groups[static_cast<size_t>(nearest)];
            g.r += bin.r;
            g.g += bin.g;
            g.b += bin.b;
            g.n += bin.n;
        }
    }
    std::vector<std::uint32_t> inks;
    for (const TInk& g : groups)
        inks.push_back(g.Colour());
    return inks;
}

// Device rectangle of a part of the picture.
struct TPlace {
    double x, y, w, h;
    double sx, sy;  // device units per picture pixel
    void Draw(pdf::TPDFPage& page, int index, int px, int py, int pw, int ph) const
    {
        page.DrawImage(index, x + px * sx, y + py * sy, pw * sx, ph * sy);
    }
};

// Adds (or, for the first row, sets) the channels of the row's pixels that
// are ground to the column sums r, g, b and their count n.
void AddGroundColumns(const std::uint32_t* __restrict row, const std::uint8_t* __restrict ok, bool all, bool first,
                      int width, std::uint32_t* __restrict r, std::uint32_t* __restrict g, std::uint32_t* __restrict b,
                      std::uint32_t* __restrict n)
{
    // Masks, not products: without SSE4 a vector of 32-bit products is slow.
    const std::uint32_t every = all ? ~0u : 0, keep = first ? 0 : ~0u;
    for (int x = 0; x < width; ++x) {
        const std::uint32_t take = every | (0u - ok[x]), c = row[x] & take;
        r[x] = (r[x] & keep) + ((c >> 16) & 0xFF);
        g[x] = (g[x] & keep) + ((c >> 8) & 0xFF);
        b[x] = (b[x] & keep) + (c & 0xFF);
        n[x] = (n[x] & keep) + (take & 1);
    }
}

// The JPEG of everything but the ink, at about kBackgroundDpi: every cell
// the mean of its ground pixels, a cell all ink the ground of its block.
// Cropped to the cells that are not plain white; nothing when none is.
void DrawBackground(pdf::TPDFDocument& document, pdf::TPDFPage& page, const TPicture& pic,
                    const std::vector<std::uint8_t>& label, const std::vector<char>& inkRows,
                    const std::vector<TBlock>& blocks, int bw, double dpi,
                    const TPlace& place, int quality, TLayeredResult* result)
{
    const int W = pic.Width(), H = pic.Height();
    const int s = std::max(1, static_cast<int>(std::lround(dpi / kBackgroundDpi)));
    const int cw = (W + s - 1) / s, ch = (H + s - 1) / s;
    std::vector<std::uint32_t> cells(static_cast<size_t>(cw) * ch);
    int left = cw, top = ch, right = -1, bottom = -1;
    // Per row of the cell: 1 where a pixel and its four neighbours are all
    // ground (pixels next to ink carry its antialiased halo and are left
    // out); rows with no ink near them are ground throughout.
    std::vector<std::uint8_t> clean(static_cast<size_t>(s) * W);
    std::vector<char> allClean(static_cast<size_t>(s));
    std::array<std::vector<std::uint32_t>, 4> columns;
    for (auto& column : columns)
        column.resize(static_cast<size_t>(W));
    auto inkAt = [&](int y) { return y >= 0 && y < H && inkRows[static_cast<size_t>(y)]; };
    for (int cy = 0; cy < ch; ++cy) {
        const int y0 = cy * s, y1 = std::min(H, y0 + s);
        for (int y = y0; y < y1; ++y) {
            const size_t i = static_cast<size_t>(y - y0);
            allClean[i] = !inkAt(y - 1) && !inkAt(y) && !inkAt(y + 1);
            if (allClean[i])
                continue;
            const std::uint8_t* lab = &label[static_cast<size_t>(y) * W];
            const std::uint8_t* up = y > 0 ? lab - W : lab;
            const std::uint8_t* down = y + 1 < H ? lab + W : lab;
            std::uint8_t* out = &clean[i * W];
            out[0] = (lab[0] | up[0] | down[0] | (W > 1 ? lab[1] : 0)) == kGround;
            for (int x = 1; x + 1 < W; ++x)
                out[x] = (lab[x - 1] | lab[x] | lab[x + 1] | up[x] | down[x]) == kGround;
            if (W > 1)
                out[W - 1] = (lab[W - 2] | lab[W - 1] | up[W - 1] | down[W - 1]) == kGround;
        }
        const TBlock* upper = &blocks[static_cast<size_t>(y0 / kBlock) * bw];
        const TBlock* lower = &blocks[static_cast<size_t>((y1 - 1) / kBlock) * bw];
        // The ground pixels of each column of the cell row, summed when a
        // cell needs them, over the run of busy blocks it is in.
        int readyFrom = 0, readyTo = 0;
        auto sumColumns = [&](int x0, int x1) {
            if (x0 >= readyFrom && x1 <= readyTo)
                return;
            int last = (x1 - 1) / kBlock;
            while (last + 1 < bw && !(upper[last + 1].uniform && lower[last + 1].uniform))
                ++last;
            readyFrom = x0 / kBlock * kBlock;
            readyTo = std::min(W, (last + 1) * kBlock);
            for (int y = y0; y < y1; ++y) {
                const size_t i = static_cast<size_t>(y - y0);
                AddGroundColumns(pic.Row(y) + readyFrom, &clean[i * W + readyFrom], allClean[i] != 0, y == y0,
                                 readyTo - readyFrom, &columns[0][readyFrom], &columns[1][readyFrom],
                                 &columns[2][readyFrom], &columns[3][readyFrom]);
            }
        };
        auto mark = [&](int from, int to, std::uint32_t c) {
            if (!NearWhite(c, kWhite)) {
                left = std::min(left, from);
                right = std::max(right, to);
                top = std::min(top, cy);
                bottom = std::max(bottom, cy);
            }
        };
        for (int cx = 0; cx < cw; ++cx) {
            const int x0 = cx * s, x1 = std::min(W, x0 + s);
            const TBlock* corner = &upper[x0 / kBlock];
            if (upper == lower && corner->uniform) {
                // The cells of this row wholly inside one block of one colour.
                const int end = std::min(cw, (x0 / kBlock + 1) * kBlock / s);
                if (end > cx) {
                    std::fill(&cells[static_cast<size_t>(cy) * cw + cx], &cells[static_cast<size_t>(cy) * cw + end],
                              corner->mode);
                    mark(cx, end - 1, corner->mode);
                    cx = end - 1;
                    continue;
                }
            }
            bool plain = corner->uniform;
            if (plain && (upper != lower || x0 / kBlock != (x1 - 1) / kBlock)) {
                const TBlock* corners[3] = {&upper[(x1 - 1) / kBlock], &lower[x0 / kBlock], &lower[(x1 - 1) / kBlock]};
                plain = std::all_of(std::begin(corners), std::end(corners),
                                    [&](const TBlock* b) { return b->uniform && b->mode == corner->mode; });
            }
            std::uint32_t c;
            if (plain) {
                c = corner->mode;  // a cell inside blocks of one colour
            } else {
                sumColumns(x0, x1);
                std::uint32_t sum[4] = {0, 0, 0, 0};
                for (int x = x0; x < x1; ++x)
                    for (size_t k = 0; k < 4; ++k)
                        sum[k] += columns[k][static_cast<size_t>(x)];
                if (sum[3])
                    c = pdf::RGBColor(std::uint8_t(sum[0] / sum[3]), std::uint8_t(sum[1] / sum[3]),
                                      std::uint8_t(sum[2] / sum[3]));
                else
                    c = blocks[static_cast<size_t>(y0 / kBlock) * bw + x0 / kBlock].ground;
            }
            cells[static_cast<size_t>(cy) * cw + cx] = c;
            mark(cx, cx, c);
        }
    }
    if (right < 0)
        return;
    // A cell of margin so the JPEG's own edge does not fall on the picture.
    left = std::max(0, left - 1);
    top = std::max(0, top - 1);
    right = std::min(cw - 1, right + 1);
    bottom = std::min(ch - 1, bottom + 1);
    pdf::TBitmap bitmap(right - left + 1, bottom - top + 1, pdf::TPixelFormat::pf24bit);
    for (int cy = top; cy <= bottom; ++cy) {
        std::uint8_t* out = bitmap.Row(cy - top);
        for (int cx = left; cx <= right; ++cx, out += 3) {
            const std::uint32_t c = cells[static_cast<size_t>(cy) * cw + cx];
            out[0] = std::uint8_t(R(c));
            out[1] = std::uint8_t(G(c));
            out[2] = std::uint8_t(B(c));
        }
    }
    const int index = document.AddImage(
        pdf::TJPEGImage::FromBytes(pdf::EncodeJPEG(bitmap, quality, pdf::TJPEGLayout::Compact)), pdf::icJpeg);
    // Cells at the right and bottom may reach past the picture.
    const int px = left * s, py = top * s;
    place.Draw(page, index, px, py, std::min(W, (right + 1) * s) - px, std::min(H, (bottom + 1) * s) - py);
    result->backgroundWidth = bitmap.Width();
    result->backgroundHeight = bitmap.Height();
}

// The whole picture as one JPEG at about kBackgroundDpi: each pixel the
// mean of its s x s square.
std::vector<std::uint8_t> WholePageJPEG(const TPicture& pic, double dpi, int quality)
{
    const int W = pic.Width(), H = pic.Height();
    const int s = std::max(1, static_cast<int>(std::lround(dpi / kBackgroundDpi)));
    const int cw = (W + s - 1) / s, ch = (H + s - 1) / s;
    std::vector<std::uint32_t> sums(static_cast<size_t>(cw) * 4);
    return pdf::EncodeJPEGRows(
        cw, ch, quality,
        [&](int cy, std::uint8_t* scratch) -> const std::uint8_t* {
            std::fill(sums.begin(), sums.end(), 0);
            for (int y = cy * s; y < std::min(H, cy * s + s); ++y) {
                const std::uint32_t* row = pic.Row(y);
                for (int x = 0; x < W; ++x) {
                    std::uint32_t* sum = &sums[static_cast<size_t>(x / s) * 4];
                    sum[0] += R(row[x]);
                    sum[1] += G(row[x]);
                    sum[2] += B(row[x]);
                    ++sum[3];
                }
            }
            for (int cx = 0; cx < cw; ++cx) {
                const std::uint32_t* sum = &sums[static_cast<size_t>(cx) * 4];
                for (int c = 0; c < 3; ++c)
                    scratch[cx * 3 + c] = std::uint8_t(sum[c] / sum[3]);
            }
            return scratch;
        },
        pdf::TJPEGLayout::Compact);
}

}  // namespace

TLayeredResult DrawLayeredPicture(pdf::TPDFDocument& document, pdf::TPDFPage& page, const QImage& picture,
                                  double dpi, double x, double y, double w, double h, int backgroundQuality)
{
    TLayeredResult result;
    if (picture.isNull())
        return result;
    const TPicture pic(picture);
    const int W = pic.Width(), H = pic.Height();
    const int bw = (W + kBlock - 1) / kBlock, bh = (H + kBlock - 1) / kBlock;
    const std::vector<TBlock> blocks = JudgeBlocks(pic, bw, bh);

    // 1 where a pixel stands out from its block's ground, outside photos;
    // inkRows marks the rows that have any, the others are passed over.
    std::vector<std::uint8_t> label(static_cast<size_t>(W) * H, kGround);
    std::vector<char> inkRows(static_cast<size_t>(H), 0);
    for (int yy = 0; yy < H; ++yy) {
        const std::uint32_t* row = pic.Row(yy);
        std::uint8_t* lab = &label[static_cast<size_t>(yy) * W];
        const TBlock* blockRow = &blocks[static_cast<size_t>(yy / kBlock) * bw];
        for (int bx = 0; bx < bw; ++bx) {
            const TBlock& blk = blockRow[bx];
            // A block of one colour is its own ground.
            if (blk.photo || (blk.uniform && blk.ground == blk.mode))
                continue;
            const int x0 = bx * kBlock, x1 = std::min(W, x0 + kBlock);
            std::uint8_t any = 0;
            if (blk.groundCount == 1) {
                // The usual block, text on one ground: no mixes of grounds
                // to tell from ink.
                const std::uint32_t g = blk.grounds[0];
                for (int xx = x0; xx < x1; ++xx) {
                    lab[xx] = Distance(row[xx], g) > kCandidate;
                    any |= lab[xx];
                }
            } else {
                for (int xx = x0; xx < x1; ++xx) {
                    bool ink = true;
                    for (int i = 0; i < blk.groundCount && ink; ++i)
                        ink = Distance(row[xx], blk.grounds[i]) > kCandidate;
                    lab[xx] = ink && !BetweenGrounds(blk, row[xx]);
                    any |= lab[xx];
                }
            }
            inkRows[static_cast<size_t>(yy)] |= static_cast<char>(any);
        }
    }
    const std::vector<std::uint32_t> inks = FindInks(pic, label, inkRows);

    // Each candidate goes to the ink whose line from the ground passes
    // nearest it; painted when it lies at least kInkShare of the way along.
    struct TBox {
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    std::vector<TBox> boxes(inks.size());
    // What a candidate of this colour becomes, on a block with these grounds.
    auto Verdict = [&](const TBlock& blk, std::uint32_t colour) -> std::uint8_t {
        const std::uint32_t ground = blk.NearestGround(colour);
        const double pr = R(colour) - R(ground), pg = G(colour) - G(ground), pb = B(colour) - B(ground);
        int best = -1;
        double bestDistance = 1e30, bestShare = 0;
        for (size_t k = 0; k < inks.size(); ++k) {
            const double vr = R(inks[k]) - R(ground), vg = G(inks[k]) - G(ground), vb = B(inks[k]) - B(ground);
            const double vv = vr * vr + vg * vg + vb * vb;
            if (vv < kCandidate * kCandidate / 3.0)
                continue;  // this ink is the ground here
            const double t = std::clamp((pr * vr + pg * vg + pb * vb) / vv, 0.0, 1.0);
            const double er = pr - t * vr, eg = pg - t * vg, eb = pb - t * vb;
            const double d = er * er + eg * eg + eb * eb;
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(k);
                bestShare = t;
            }
        }
        return best < 0 || bestShare < kInkShare ? kFringe : static_cast<std::uint8_t>(best + 1);
    };
    // Text has few colours (its antialiased edges a few dozen): the verdicts
    // are remembered by colour.
    struct TVerdict {
        std::uint32_t colour = 0, epoch = 0;
        std::uint8_t label = 0;
    };
    constexpr int kVerdictBits = 12;
    std::vector<TVerdict> verdicts(size_t {1} << kVerdictBits);
    std::uint32_t epoch = 0;
    const TBlock* cachedBlock = nullptr;
    for (int yy = 0; yy < H; ++yy) {
        if (!inkRows[static_cast<size_t>(yy)])
            continue;
        const std::uint32_t* row = pic.Row(yy);
        std::uint8_t* lab = &label[static_cast<size_t>(yy) * W];
        const TBlock* blockRow = &blocks[static_cast<size_t>(yy / kBlock) * bw];
        ForEachLabelled(lab, W, [&](int xx) {
            const TBlock& blk = blockRow[xx / kBlock];
            if (&blk != cachedBlock) {
                // The verdict depends on the colour and the block's grounds
                // only: kept while the grounds stay the same.
                if (!cachedBlock || blk.groundCount != cachedBlock->groundCount ||
                    !std::equal(blk.grounds.begin(), blk.grounds.begin() + blk.groundCount, cachedBlock->grounds.begin()))
                    ++epoch;
                cachedBlock = &blk;
            }
            const size_t slot = (row[xx] * 0x9E3779B1u) >> (32 - kVerdictBits);
            TVerdict& verdict = verdicts[slot];
            if (verdict.epoch != epoch || verdict.colour != row[xx]) {
                verdict = {row[xx], epoch, Verdict(blk, row[xx])};
            }
            lab[xx] = verdict.label;
            if (lab[xx] == kFringe)
                return;
            TBox& box = boxes[static_cast<size_t>(lab[xx] - 1)];
            box.left = std::min(box.left, xx);
            box.right = std::max(box.right, xx);
            box.top = std::min(box.top, yy);
            box.bottom = std::max(box.bottom, yy);
        });
    }

    const TPlace place {x, y, w, h, w / W, h / H};
    // The masks are made and coded first: a page of countless specks (a
    // texture of tiny glyphs, dithering) codes worse as masks than as a
    // picture, and then goes in as one JPEG of the whole page instead.
    std::vector<pdf::TBitmap> masks;
    for (const TBox& box : boxes)
        masks.emplace_back(std::max(1, box.right - box.left + 1), std::max(1, box.bottom - box.top + 1),
                           pdf::TPixelFormat::pf1bit);
    for (int yy = 0; yy < H; ++yy) {
        if (!inkRows[static_cast<size_t>(yy)])
            continue;
        const std::uint8_t* lab = &label[static_cast<size_t>(yy) * W];
        ForEachLabelled(lab, W, [&](int xx) {
            if (lab[xx] == kFringe)
                return;
            const int k = lab[xx] - 1;
            const TBox& box = boxes[static_cast<size_t>(k)];
            const int i = xx - box.left;
            masks[static_cast<size_t>(k)].Row(yy - box.top)[i >> 3] |= std::uint8_t(0x80 >> (i & 7));
        });
    }
    size_t maskBytes = 0;
    std::vector<std::optional<pdf::TCodedMask>> coded(inks.size());
    for (size_t k = 0; k < inks.size(); ++k)
        if (boxes[k].right >= 0) {
            coded[k].emplace(masks[k]);
            maskBytes += coded[k]->Bytes();
        }
    masks.clear();
    if (maskBytes > kSpeckleBytes) {
        std::vector<std::uint8_t> whole = WholePageJPEG(pic, dpi, backgroundQuality);
        if (whole.size() < maskBytes) {
            const pdf::TJPEGImage jpeg = pdf::TJPEGImage::FromBytes(std::move(whole));
            result.backgroundWidth = jpeg.Width();
            result.backgroundHeight = jpeg.Height();
            page.DrawImage(document.AddImage(jpeg, pdf::icJpeg), x, y, w, h);
            return result;
        }
    }

    DrawBackground(document, page, pic, label, inkRows, blocks, bw, dpi, place, backgroundQuality, &result);

    for (size_t k = 0; k < inks.size(); ++k) {
        const TBox& box = boxes[k];
        if (box.right < 0)
            continue;
        const int mw = coded[k]->Width(), mh = coded[k]->Height();
        const int index = document.AddStencilMask(std::move(*coded[k]));
        page.SaveState();
        page.SetRGBFillColor(R(inks[k]) / 255.0, G(inks[k]) / 255.0, B(inks[k]) / 255.0);
        place.Draw(page, index, box.left, box.top, mw, mh);
        page.RestoreState();
        ++result.masks;
    }
    return result;
}

}  // namespace office
