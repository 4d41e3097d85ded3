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
// How far along the way from ground to ink a pixel must be to be painted.
constexpr double kInkShare = 0.45;
// A pixel this close to its ground (sum of channel differences) is of the
// ground's colour, ink beside it or not.
constexpr int kSameGround = 12;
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
bool HasFlatArea(const TPicture& pic, int bx, int by, std::uint32_t colour, int side = 8)
{
    auto near = [&](int x, int y) { return Distance(pic.Row(y)[x], colour) <= kCandidate / 2; };
    const int x0 = std::max(0, bx * kBlock - side + 1), x1 = std::min(pic.Width() - side, bx * kBlock + kBlock - 1);
    const int y0 = std::max(0, by * kBlock - side + 1), y1 = std::min(pic.Height() - side, by * kBlock + kBlock - 1);
    for (int sy = y0; sy <= y1; sy += 2)
        for (int sx = x0; sx <= x1; sx += 2) {
            bool flat = true;
            for (int y = sy; y < sy + side && flat; ++y)
                for (int x = sx; x < sx + side && flat; ++x)
                    flat = near(x, y);
            if (flat)
                return true;
        }
    return false;
}

// Counts, mode and photo verdict of every block; then the ground colour of
// each: its own mode when that covers half of it, else the strongest mode
// around, so that a block busy with text still gets the paper's colour.
std::vector<TBlock> JudgeBlocks(const TPicture& pic, int bw, int bh, double dpi)
{
    // Wider than the stem of bold type of 24 points.
    const int wideSide = std::max(8, static_cast<int>(std::lround(dpi * 16 / 300)));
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
            // Light or coloured text makes small steps too (its edges are
            // gentle), but on a ground that covers most of the block.
            blk.photo = weak >= kPhotoSteps && weak > 2 * strong && texturedTiles >= kPhotoTiles &&
                        mode.count * 2 < n * (y1 - y0);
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
            if (blk.modeCount >= half) {
                // Half of a block inside a bold heading is its ink: the
                // block's mode is its ground when it also holds the most of
                // the blocks around, or covers a square wider than a stem.
                std::uint32_t winner = blk.mode;
                int winnerVotes = -1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = bx + dx, ny = by + dy;
                        if (nx < 0 || ny < 0 || nx >= bw || ny >= bh)
                            continue;
                        const std::uint32_t candidate = blocks[static_cast<size_t>(ny) * bw + nx].mode;
                        int votes = 0;
                        for (int ey = -1; ey <= 1; ++ey)
                            for (int ex = -1; ex <= 1; ++ex) {
                                const int mx = bx + ex, my = by + ey;
                                if (mx >= 0 && my >= 0 && mx < bw && my < bh &&
                                    Distance(blocks[static_cast<size_t>(my) * bw + mx].mode, candidate) <= kCandidate)
                                    votes += blocks[static_cast<size_t>(my) * bw + mx].modeCount;
                            }
                        if (votes > winnerVotes) {
                            winnerVotes = votes;
                            winner = candidate;
                        }
                    }
                if (Distance(winner, blk.mode) > kCandidate && !blk.uniform &&
                    !HasFlatArea(pic, bx, by, blk.mode, wideSide))
                    blk.ground = winner;
                continue;
            }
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

// Runs of candidate pixels on one row, joined into 8-connected components.
struct TRun {
    int y, x0, x1;  // x1 past the last pixel
};

class TComponents {
public:
    // The runs of label's non-zero pixels on the rows inkRows marks, and
    // the component each belongs to (0 .. Count() - 1).
    TComponents(const std::vector<std::uint8_t>& label, const std::vector<char>& inkRows, int W, int H)
    {
        int prevFirst = 0, prevEnd = 0;
        for (int y = 0; y < H; ++y) {
            const int first = static_cast<int>(runs_.size());
            if (inkRows[static_cast<size_t>(y)]) {
                const std::uint8_t* lab = &label[static_cast<size_t>(y) * W];
                int x = 0;
                while (x < W) {
                    std::uint64_t word;
                    if (x + 8 <= W && (std::memcpy(&word, lab + x, sizeof word), word == 0)) {
                        x += 8;
                        continue;
                    }
                    if (!lab[x]) {
                        ++x;
                        continue;
                    }
                    const int x0 = x;
                    while (x < W && lab[x])
                        ++x;
                    runs_.push_back({y, x0, x});
                    parent_.push_back(static_cast<int>(parent_.size()));
                }
            }
            const int end = static_cast<int>(runs_.size());
            // Runs of the row above that touch these, corners included.
            if (prevEnd > prevFirst && runs_[static_cast<size_t>(prevFirst)].y == y - 1) {
                int i = prevFirst, j = first;
                while (i < prevEnd && j < end) {
                    const TRun& a = runs_[static_cast<size_t>(i)];
                    const TRun& b = runs_[static_cast<size_t>(j)];
                    if (a.x0 <= b.x1 && b.x0 <= a.x1)
                        Join(i, j);
                    if (a.x1 < b.x1)
                        ++i;
                    else
                        ++j;
                }
            }
            prevFirst = first;
            prevEnd = end;
        }
        component_.resize(runs_.size());
        std::vector<int> index(runs_.size(), -1);
        for (size_t i = 0; i < runs_.size(); ++i) {
            const size_t root = static_cast<size_t>(Find(static_cast<int>(i)));
            if (index[root] < 0)
                index[root] = count_++;
            component_[i] = index[root];
        }
    }
    int Count() const { return count_; }
    const std::vector<TRun>& Runs() const { return runs_; }
    int Of(size_t run) const { return component_[run]; }

private:
    int Find(int i)
    {
        while (parent_[static_cast<size_t>(i)] != i) {
            parent_[static_cast<size_t>(i)] = parent_[static_cast<size_t>(parent_[static_cast<size_t>(i)])];
            i = parent_[static_cast<size_t>(i)];
        }
        return i;
    }
    void Join(int a, int b)
    {
        a = Find(a);
        b = Find(b);
        if (a != b)
            parent_[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
    std::vector<TRun> runs_;
    std::vector<int> parent_, component_;
    int count_ = 0;
};

// How far along the line from ground to ink the colour lies (0 at the
// ground, 1 at the ink), and its squared distance from that line.
struct TAlong {
    double share, off;
};
TAlong Along(std::uint32_t colour, std::uint32_t ground, std::uint32_t ink)
{
    const double vr = R(ink) - R(ground), vg = G(ink) - G(ground), vb = B(ink) - B(ground);
    const double vv = vr * vr + vg * vg + vb * vb;
    const double pr = R(colour) - R(ground), pg = G(colour) - G(ground), pb = B(colour) - B(ground);
    if (vv < 1)
        return {0, pr * pr + pg * pg + pb * pb};
    const double t = (pr * vr + pg * vg + pb * vb) / vv;
    const double er = pr - t * vr, eg = pg - t * vg, eb = pb - t * vb;
    return {t, er * er + eg * eg + eb * eb};
}

inline int ChannelDistance(std::uint32_t a, std::uint32_t b)
{
    return std::max({std::abs(R(a) - R(b)), std::abs(G(a) - G(b)), std::abs(B(a) - B(b))});
}

// Colours of ink closer than this in every channel are one ink: the
// measured colours of one ink's strokes scatter by a few levels.
constexpr int kInkTolerance = 12;
// An ink with fewer pixels than this joins a near one, when there is one
// within kNearInk, rather than cost a mask of its own.
constexpr std::uint64_t kSmallInk = 64;
constexpr int kNearInk = 40;

struct TInkGroup {
    std::uint64_t r = 0, g = 0, b = 0, n = 0;  // the measured colours
    std::uint64_t pixels = 0;                  // everything painted with it
    std::uint32_t Colour() const
    {
        return pdf::RGBColor(std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n));
    }
};

// Gives every candidate pixel (label 1) its ink, label k + 1 for inks[k],
// or kFringe when it lies less than kInkShare of the way from its ground to
// that ink, and returns the inks. Each connected stroke is measured on its
// own: its ink is the mean colour of its strongest pixels (those that
// stand out from the ground at least 0.8 as far as the strongest one), so
// that light and coloured text keeps its own colour rather than a
// neighbour's. Strokes with no inside (hairlines, small type) never reach
// their ink's full colour at this resolution: they join an ink whose line
// from the ground passes through their colour. Strokes whose colour fits
// no mask go back to the background.
std::vector<std::uint32_t> AssignInks(const TPicture& pic, const std::vector<TBlock>& blocks, int bw,
                                      std::vector<std::uint8_t>& label, const std::vector<char>& inkRows)
{
    const int W = pic.Width(), H = pic.Height();
    const TComponents parts(label, inkRows, W, H);
    const std::vector<TRun>& runs = parts.Runs();
    const size_t n = static_cast<size_t>(parts.Count());
    auto groundOf = [&](int x, int y, std::uint32_t c) {
        const TBlock& blk = blocks[static_cast<size_t>(y / kBlock) * bw + x / kBlock];
        return blk.groundCount == 1 ? blk.grounds[0] : blk.NearestGround(c);
    };
    // The ground a pixel of this ink lies on: the nearest of its block's
    // that is not the ink's own colour (white text on a navy cell beside
    // white paper lies on the navy), else the stroke's.
    auto groundUnder = [&](int x, int y, std::uint32_t c, std::uint32_t ink, std::uint32_t stroke) {
        const TBlock& blk = blocks[static_cast<size_t>(y / kBlock) * bw + x / kBlock];
        std::uint32_t best = stroke;
        int bestDistance = 1 << 30;
        for (int i = 0; i < blk.groundCount; ++i) {
            const std::uint32_t g = blk.grounds[static_cast<size_t>(i)];
            const int d = Distance(c, g);
            if (Distance(g, ink) > kCandidate && d < bestDistance) {
                bestDistance = d;
                best = g;
            }
        }
        return best;
    };
    std::vector<int> strongest(n, 0);
    std::vector<std::uint32_t> groundAt(n, 0xFFFFFF);
    for (size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        const std::uint32_t* row = pic.Row(run.y);
        const size_t c = static_cast<size_t>(parts.Of(i));
        for (int x = run.x0; x < run.x1; ++x) {
            const std::uint32_t g = groundOf(x, run.y, row[x]);
            const int s = Distance(row[x], g);
            if (s > strongest[c]) {
                strongest[c] = s;
                groundAt[c] = g;
            }
        }
    }
    struct TMeasure {
        std::uint64_t r = 0, g = 0, b = 0, n = 0, pixels = 0, inside = 0;
    };
    std::vector<TMeasure> measures(n);
    for (size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        const std::uint32_t* row = pic.Row(run.y);
        const std::uint8_t* lab = &label[static_cast<size_t>(run.y) * W];
        const std::uint8_t* up = run.y > 0 ? lab - W : nullptr;
        const std::uint8_t* down = run.y + 1 < H ? lab + W : nullptr;
        const size_t c = static_cast<size_t>(parts.Of(i));
        TMeasure& m = measures[c];
        m.pixels += static_cast<std::uint64_t>(run.x1 - run.x0);
        for (int x = run.x0; x < run.x1; ++x) {
            if (up && down && x > run.x0 && x + 1 < run.x1 && up[x] && down[x])
                ++m.inside;
            if (Distance(row[x], groundOf(x, run.y, row[x])) * 5 >= strongest[c] * 4) {
                m.r += static_cast<std::uint64_t>(R(row[x]));
                m.g += static_cast<std::uint64_t>(G(row[x]));
                m.b += static_cast<std::uint64_t>(B(row[x]));
                ++m.n;
            }
        }
    }
    auto colourOf = [&](const TMeasure& m) {
        return pdf::RGBColor(std::uint8_t(m.r / m.n), std::uint8_t(m.g / m.n), std::uint8_t(m.b / m.n));
    };
    std::vector<size_t> order(n);
    for (size_t c = 0; c < n; ++c)
        order[c] = c;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return measures[a].pixels > measures[b].pixels; });
    std::vector<TInkGroup> groups;
    std::vector<int> inkOf(n, -1);
    auto join = [&](size_t c, int k, bool measured) {
        TInkGroup& grp = groups[static_cast<size_t>(k)];
        if (measured) {
            grp.r += measures[c].r;
            grp.g += measures[c].g;
            grp.b += measures[c].b;
            grp.n += measures[c].n;
        }
        grp.pixels += measures[c].pixels;
        inkOf[c] = k;
    };
    auto nearestGroup = [&](std::uint32_t colour, int within) {
        int best = -1, bestDistance = within + 1;
        for (size_t k = 0; k < groups.size(); ++k) {
            const int d = ChannelDistance(groups[k].Colour(), colour);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(k);
            }
        }
        return best;
    };
    // Strokes with an inside first, largest first: they set the inks.
    for (size_t c : order) {
        if (!measures[c].inside)
            continue;
        const std::uint32_t colour = colourOf(measures[c]);
        int k = nearestGroup(colour, kInkTolerance);
        if (k < 0) {
            groups.emplace_back();
            k = static_cast<int>(groups.size() - 1);
        }
        join(c, k, true);
    }
    // A stroke with no inside never shows its ink's full colour: its ink is
    // the colour that, painted on the pixels its mask will cover, puts down
    // as much ink as the stroke and its smoothed edges do.
    struct TMass {
        std::int64_t r = 0, g = 0, b = 0, n = 0;
    };
    std::vector<TMass> mass(n);
    for (size_t i = 0; i < runs.size(); ++i) {
        const size_t c = static_cast<size_t>(parts.Of(i));
        if (measures[c].inside)
            continue;
        const TRun& run = runs[i];
        const std::uint32_t* row = pic.Row(run.y);
        const std::uint32_t g = groundAt[c], core = colourOf(measures[c]);
        TMass& m = mass[c];
        for (int x = run.x0; x < run.x1; ++x) {
            m.r += R(row[x]) - R(g);
            m.g += G(row[x]) - G(g);
            m.b += B(row[x]) - B(g);
            m.n += Along(row[x], g, core).share >= kInkShare;
        }
    }
    for (size_t c : order) {
        if (measures[c].inside)
            continue;
        const TMass& m = mass[c];
        const std::uint32_t g = groundAt[c];
        const std::int64_t painted = std::max<std::int64_t>(1, m.n);
        auto channel = [&](int ground, std::int64_t sum) {
            return std::uint8_t(std::clamp<std::int64_t>(ground + sum / painted, 0, 255));
        };
        const std::uint32_t colour = pdf::RGBColor(channel(R(g), m.r), channel(G(g), m.g), channel(B(g), m.b));
        int k = nearestGroup(colour, kInkTolerance);
        if (k < 0) {
            groups.emplace_back();
            k = static_cast<int>(groups.size() - 1);
        }
        TInkGroup& grp = groups[static_cast<size_t>(k)];
        grp.r += R(colour);
        grp.g += G(colour);
        grp.b += B(colour);
        ++grp.n;
        grp.pixels += measures[c].pixels;
        inkOf[c] = k;
    }
    // Inks by use; small ones join a near ink, and what is left past the
    // most a page keeps goes to the background.
    std::vector<int> rank(groups.size());
    for (size_t k = 0; k < groups.size(); ++k)
        rank[k] = static_cast<int>(k);
    std::sort(rank.begin(), rank.end(), [&](int a, int b) {
        return groups[static_cast<size_t>(a)].pixels > groups[static_cast<size_t>(b)].pixels;
    });
    std::vector<int> final(groups.size(), -1);
    std::vector<std::uint32_t> inks;
    for (int k : rank) {
        const TInkGroup& grp = groups[static_cast<size_t>(k)];
        const bool small = grp.pixels < kSmallInk;
        if (!small && inks.size() < static_cast<size_t>(kMaxForegroundColours)) {
            final[static_cast<size_t>(k)] = static_cast<int>(inks.size());
            inks.push_back(grp.Colour());
            continue;
        }
        int best = -1, bestDistance = kNearInk + 1;
        for (size_t j = 0; j < inks.size(); ++j) {
            const int d = ChannelDistance(inks[j], grp.Colour());
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(j);
            }
        }
        if (best < 0 && small && inks.size() < static_cast<size_t>(kMaxForegroundColours)) {
            best = static_cast<int>(inks.size());
            inks.push_back(grp.Colour());
        }
        final[static_cast<size_t>(k)] = best;  // -1: the background's
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        const std::uint32_t* row = pic.Row(run.y);
        std::uint8_t* lab = &label[static_cast<size_t>(run.y) * W];
        const int k = final[static_cast<size_t>(inkOf[static_cast<size_t>(parts.Of(i))])];
        for (int x = run.x0; x < run.x1; ++x) {
            if (k < 0) {
                lab[x] = kGround;
                continue;
            }
            const std::uint32_t ink = inks[static_cast<size_t>(k)];
            const std::uint32_t g = groundUnder(x, run.y, row[x], ink, groundAt[static_cast<size_t>(parts.Of(i))]);
            const TAlong a = Along(row[x], g, ink);
            const int reach = Distance(ink, g);
            lab[x] = reach > kCandidate / 2 && a.share >= kInkShare ? static_cast<std::uint8_t>(k + 1) : kFringe;
        }
    }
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

// Gives the cells wholly under ink the colour of what surrounds them, layer
// by layer from the cells that show ground: the background under a stroke
// is then what lies beside it (a highlight, a table cell's fill), never a
// patch of another colour that would show at the stroke's edges.
void FillHiddenCells(std::vector<std::uint32_t>& cells, int cw, int ch, const std::vector<int>& hidden)
{
    if (hidden.empty())
        return;
    std::vector<std::uint8_t> open(cells.size(), 0);
    for (int i : hidden)
        open[static_cast<size_t>(i)] = 1;
    std::vector<int> layer = hidden, next, done;
    std::vector<std::uint32_t> values;
    while (!layer.empty()) {
        next.clear();
        done.clear();
        values.clear();
        for (int i : layer) {
            const int cx = i % cw, cy = i / cw;
            std::uint32_t r = 0, g = 0, b = 0, n = 0;
            const int around[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
            for (const auto& a : around) {
                if (a[0] < 0 || a[1] < 0 || a[0] >= cw || a[1] >= ch)
                    continue;
                const size_t j = static_cast<size_t>(a[1]) * cw + a[0];
                if (open[j])
                    continue;
                r += static_cast<std::uint32_t>(R(cells[j]));
                g += static_cast<std::uint32_t>(G(cells[j]));
                b += static_cast<std::uint32_t>(B(cells[j]));
                ++n;
            }
            if (n) {
                done.push_back(i);
                values.push_back(pdf::RGBColor(std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n)));
            } else {
                next.push_back(i);
            }
        }
        if (done.empty())
            break;  // no ground anywhere near: the block's ground stays
        // Set after the whole layer, so that a layer reads only the one
        // before it and the fill does not lean to one side.
        for (size_t k = 0; k < done.size(); ++k) {
            cells[static_cast<size_t>(done[k])] = values[k];
            open[static_cast<size_t>(done[k])] = 0;
        }
        layer.swap(next);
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
    std::vector<int> hidden;  // cells wholly under ink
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
            // A pixel of the ground's own colour beside ink is ground too: a
            // cell's fill then reaches up to a rule or stroke rather than
            // being guessed from both of its sides.
            const std::uint32_t* row = pic.Row(y);
            const TBlock* blockRow = &blocks[static_cast<size_t>(y / kBlock) * bw];
            ForEachLabelled(lab, W, [&](int x) {
                for (int d : {-1, 1}) {
                    const int nx = x + d;
                    if (nx < 0 || nx >= W || lab[nx] != kGround || out[nx])
                        continue;
                    const std::uint32_t c = row[nx];
                    out[nx] = Distance(c, blockRow[nx / kBlock].NearestGround(c)) <= kSameGround;
                }
            });
            for (const std::uint8_t* other : {up, down}) {
                if (other == lab)
                    continue;
                ForEachLabelled(other, W, [&](int x) {
                    if (lab[x] != kGround || out[x])
                        return;
                    const std::uint32_t c = row[x];
                    out[x] = Distance(c, blockRow[x / kBlock].NearestGround(c)) <= kSameGround;
                });
            }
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
                if (sum[3]) {
                    c = pdf::RGBColor(std::uint8_t(sum[0] / sum[3]), std::uint8_t(sum[1] / sum[3]),
                                      std::uint8_t(sum[2] / sum[3]));
                } else {
                    // All ink: filled from its neighbours below.
                    c = blocks[static_cast<size_t>(y0 / kBlock) * bw + x0 / kBlock].ground;
                    hidden.push_back(static_cast<int>(static_cast<size_t>(cy) * cw + cx));
                }
            }
            cells[static_cast<size_t>(cy) * cw + cx] = c;
            mark(cx, cx, c);
        }
    }
    FillHiddenCells(cells, cw, ch, hidden);
    // The outermost pixels of a page drawn to its edges are only partly
    // covered: the cells along the edges take their inner neighbours'.
    if (cw > 2 && ch > 2) {
        for (int cx = 0; cx < cw; ++cx) {
            cells[static_cast<size_t>(cx)] = cells[static_cast<size_t>(cw) + cx];
            cells[static_cast<size_t>(ch - 1) * cw + cx] = cells[static_cast<size_t>(ch - 2) * cw + cx];
        }
        for (int cy = 0; cy < ch; ++cy) {
            cells[static_cast<size_t>(cy) * cw] = cells[static_cast<size_t>(cy) * cw + 1];
            cells[static_cast<size_t>(cy) * cw + cw - 1] = cells[static_cast<size_t>(cy) * cw + cw - 2];
        }
    }
    for (int i : hidden) {
        if (!NearWhite(cells[static_cast<size_t>(i)], kWhite)) {
            left = std::min(left, i % cw);
            right = std::max(right, i % cw);
            top = std::min(top, i / cw);
            bottom = std::max(bottom, i / cw);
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
            // Paper that is nearly white is white: the JPEG's cut would
            // otherwise show as a faint box on the page.
            std::uint32_t c = cells[static_cast<size_t>(cy) * cw + cx];
            if (NearWhite(c, kWhite))
                c = 0xFFFFFF;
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
                                  double dpi, double x, double y, double w, double h, int backgroundQuality,
                                  pdf::TMaskCoding maskCoding)
{
    TLayeredResult result;
    if (picture.isNull())
        return result;
    const TPicture pic(picture);
    const int W = pic.Width(), H = pic.Height();
    const int bw = (W + kBlock - 1) / kBlock, bh = (H + kBlock - 1) / kBlock;
    const std::vector<TBlock> blocks = JudgeBlocks(pic, bw, bh, dpi);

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
    // The outermost rows and columns of a page drawn to its edges are only
    // partly covered: a seam there is no ink (the background mends it).
    for (int yy : {0, H - 1})
        std::fill(label.begin() + static_cast<std::ptrdiff_t>(yy) * W,
                  label.begin() + static_cast<std::ptrdiff_t>(yy + 1) * W, kGround);
    for (int yy = 0; yy < H; ++yy) {
        label[static_cast<size_t>(yy) * W] = kGround;
        label[static_cast<size_t>(yy) * W + W - 1] = kGround;
    }
    const std::vector<std::uint32_t> inks = AssignInks(pic, blocks, bw, label, inkRows);

    struct TBox {
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    std::vector<TBox> boxes(inks.size());
    for (int yy = 0; yy < H; ++yy) {
        if (!inkRows[static_cast<size_t>(yy)])
            continue;
        const std::uint8_t* lab = &label[static_cast<size_t>(yy) * W];
        ForEachLabelled(lab, W, [&](int xx) {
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
    // The symbols these masks add to the document's are dropped with them
    // when the page goes in as one JPEG instead.
    const pdf::TJBIG2Store::TMark symbols = document.MarkJBIG2Symbols();
    for (size_t k = 0; k < inks.size(); ++k)
        if (boxes[k].right >= 0) {
            if (maskCoding == pdf::TMaskCoding::mcJBIG2)
                coded[k].emplace(masks[k], maskCoding, document);
            else
                coded[k].emplace(masks[k]);
            maskBytes += coded[k]->Bytes();
        }
    masks.clear();
    if (maskBytes > kSpeckleBytes) {
        std::vector<std::uint8_t> whole = WholePageJPEG(pic, dpi, backgroundQuality);
        if (whole.size() < maskBytes) {
            coded.clear();
            document.RollbackJBIG2Symbols(symbols);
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
