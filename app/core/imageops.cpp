/*
 * Turns bitmaps by EXIF orientation through a per-pixel coordinate map, and resamples them with
 * separable fixed-point filters. MakeTaps builds, for each output column or row, a run of
 * consecutive source positions and their weights. ScaleAcross applies the column taps to one
 * source row. TRowScaler applies the row taps to those scaled rows, keeping recent ones in a small
 * ring so that neighbouring output rows reuse them. ResizeBitmap drives TRowScaler over a whole
 * bitmap; callers can also drive it row by row against a bitmap still being filled.
 */
#include "app/core/imageops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pdf/core/errors.h"

namespace zandrel {

namespace {

// Throws for every format but 24 and 32 bit, so callers use it as a format check as well as for
// the pixel stride.
int BytesPerPixel(const pdf::TBitmap& b)
{
    if (b.PixelFormat() == pdf::TPixelFormat::pf24bit)
        return 3;
    if (b.PixelFormat() == pdf::TPixelFormat::pf32bit)
        return 4;
    throw pdf::Error("Only 24- and 32-bit pictures can be turned or scaled");
}

// Weights in fixed point: 14 fraction bits, those of each output pixel
// summing to exactly 1 << 14, so that flat areas stay exactly flat.
constexpr int kWeightBits = 14;

// For each output position, the source positions it draws on and their
// weights.
struct Taps {
    // Per output position: the first source index used, how many consecutive ones follow from it,
    // and where its weights start in weight.
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<std::int32_t> weight;
    // The largest count, which bounds how many source rows one output row reads at once.
    int widest = 0;
};

// Shrinking example, src 5 to dst 2: s is 2.5, and output 0 covers source 0 to 2.5. That gives
// weights 1, 1 and 0.5, shares 0.4, 0.4 and 0.2, and fixed values 6554, 6554 and 3277, which sum
// to 16385.
Taps MakeTaps(int src, int dst)
{
    Taps t;
    t.first.resize(size_t(dst));
    t.count.resize(size_t(dst));
    t.offset.resize(size_t(dst));
    const double s = double(src) / double(dst);
    std::vector<double> w;
    for (int i = 0; i < dst; ++i) {
        w.clear();
        int first;
        if (s >= 1) {
            // Shrinking: the average over the covered source area.
            const double a = i * s, b = std::min(double(src), (i + 1) * s);
            first = std::min(src - 1, int(std::floor(a)));
            // At least one source pixel is taken, even when the covered span rounds to nothing.
            const int last = std::max(first + 1, std::min(src, int(std::ceil(b))));
            for (int j = first; j < last; ++j)
                w.push_back(std::max(0.0, std::min(b, j + 1.0) - std::max(a, double(j))));
        } else {
            // Growing: between the two nearest source pixels.
            const double c = std::max(0.0, (i + 0.5) * s - 0.5);
            first = std::min(src - 1, int(std::floor(c)));
            const double f = c - first;
            w.push_back(1.0 - f);
            // At the far edge there is no next pixel. For src 2 to dst 4, output 3 has c 1.25 and
            // first 1, so its lone weight 0.75 is normalised below to the full 16384.
            if (first + 1 < src)
                w.push_back(f);
        }
        double sum = 0;
        for (double v : w)
            sum += v;
        t.first[size_t(i)] = first;
        t.count[size_t(i)] = int(w.size());
        t.offset[size_t(i)] = int(t.weight.size());
        std::int32_t fixedSum = 0;
        for (double v : w) {
            const double share = sum > 0 ? v / sum : 1.0 / double(w.size());
            t.weight.push_back(std::int32_t(std::lround(share * (1 << kWeightBits))));
            fixedSum += t.weight.back();
        }
        // The rounding error goes to the last weight. In the 5 to 2 example, 3277 becomes 3276, so
        // the weights sum to exactly 16384.
        t.weight.back() += (1 << kWeightBits) - fixedSum;
        t.widest = std::max(t.widest, t.count[size_t(i)]);
    }
    return t;
}

}  // namespace

pdf::TBitmap OrientBitmap(pdf::TBitmap stored, int orientation)
{
    // Values outside 2 to 8 return the bitmap as given, before the format check, so such a bitmap
    // is never refused.
    if (orientation < 2 || orientation > 8)
        return stored;
    const int bpp = BytesPerPixel(stored);
    const int w = stored.Width(), h = stored.Height();
    const bool swap = OrientationSwapsSides(orientation);
    // Orientations 5 to 8 swap the sides: a 4 x 3 stored picture comes out 3 x 4.
    pdf::TBitmap out(swap ? h : w, swap ? w : h, stored.PixelFormat());
    const int ow = out.Width(), oh = out.Height();
    for (int y = 0; y < oh; ++y) {
        std::uint8_t* dst = out.Row(y);
        for (int x = 0; x < ow; ++x) {
            int sx = x, sy = y;
            // Each output pixel is copied from the stored pixel its orientation maps it to. For
            // case 6, output (0,0) takes stored (0, h-1), so the stored bottom-left corner lands
            // top-left: a quarter turn clockwise.
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(dst + size_t(x) * size_t(bpp), stored.Row(sy) + size_t(sx) * size_t(bpp), size_t(bpp));
        }
    }
    return out;
}

namespace {

// Source row scaled across into values with 8 fraction bits.
template <int Bpp>
void ScaleAcross(const std::uint8_t* s, int width, const Taps& tx, std::uint16_t* r)
{
    for (int x = 0; x < width; ++x, r += Bpp) {
        const int n = tx.count[size_t(x)];
        const std::int32_t* w = tx.weight.data() + tx.offset[size_t(x)];
        const std::uint8_t* p = s + size_t(tx.first[size_t(x)]) * Bpp;
        std::int32_t acc[Bpp] = {};
        for (int k = 0; k < n; ++k, p += Bpp)
            for (int c = 0; c < Bpp; ++c)
                acc[c] += w[k] * p[c];
        // Each sum is at most 255 times 16384. Adding 32 and shifting right by 6 rounds to 8
        // fraction bits, so full white becomes 65280, which fits in 16 bits.
        for (int c = 0; c < Bpp; ++c)
            r[c] = std::uint16_t((acc[c] + (1 << (kWeightBits - 9))) >> (kWeightBits - 8));
    }
}

}  // namespace

// rows holds ring scaled-across source rows, source row sy in slot sy mod ring. held names the
// source row in each slot. acc is one output row of 32-bit accumulators.
struct TRowScaler::Impl {
    int bpp;
    int width;
    Taps tx, ty;
    int ring;
    std::vector<std::uint16_t> rows;
    std::vector<int> held;
    std::vector<std::int32_t> acc;
};

TRowScaler::TRowScaler(int sourceWidth, int sourceHeight, pdf::TPixelFormat format, int width, int height)
    : impl_(std::make_unique<Impl>())
{
    if (format != pdf::TPixelFormat::pf24bit && format != pdf::TPixelFormat::pf32bit)
        throw pdf::Error("Only 24- and 32-bit pictures can be turned or scaled");
    if (width < 1 || height < 1 || sourceWidth < 1 || sourceHeight < 1)
        throw pdf::Error("Cannot scale an empty picture");
    Impl& m = *impl_;
    m.bpp = format == pdf::TPixelFormat::pf24bit ? 3 : 4;
    m.width = width;
    m.tx = MakeTaps(sourceWidth, width);
    m.ty = MakeTaps(sourceHeight, height);
    // The source rows scaled across, a few at a time: an output row needs
    // at most ty.widest of them, and they advance with it.
    m.ring = m.ty.widest + 1;
    const size_t rowValues = size_t(width) * size_t(m.bpp);
    m.rows.resize(size_t(m.ring) * rowValues);
    // -1 marks every slot empty, since no source row has that index.
    m.held.assign(size_t(m.ring), -1);
    m.acc.resize(rowValues);
}

TRowScaler::~TRowScaler() = default;

int TRowScaler::SourceRowsNeeded(int y) const
{
    return impl_->ty.first[size_t(y)] + impl_->ty.count[size_t(y)];
}

void TRowScaler::Row(const pdf::TBitmap& source, int y, std::uint8_t* out)
{
    Impl& m = *impl_;
    const size_t rowValues = m.acc.size();
    // Returns source row sy scaled across, reusing its slot when it already holds that row. One
    // output row's taps span at most widest consecutive rows, fewer than ring, so they never share
    // a slot.
    auto across = [&](int sy) -> const std::uint16_t* {
        std::uint16_t* r = m.rows.data() + size_t(sy % m.ring) * rowValues;
        if (m.held[size_t(sy % m.ring)] == sy)
            return r;
        if (m.bpp == 3)
            ScaleAcross<3>(source.Row(sy), m.width, m.tx, r);
        else
            ScaleAcross<4>(source.Row(sy), m.width, m.tx, r);
        m.held[size_t(sy % m.ring)] = sy;
        return r;
    };
    // 8 + 14 fraction bits at most 2^30: no overflow.
    constexpr int shift = kWeightBits + 8;
    const int first = m.ty.first[size_t(y)], n = m.ty.count[size_t(y)];
    const std::int32_t* w = m.ty.weight.data() + m.ty.offset[size_t(y)];
    std::int32_t* a = m.acc.data();
    // Each accumulator starts at half of 1 << 22, so the final shift rounds to nearest.
    std::fill(a, a + rowValues, std::int32_t(1) << (shift - 1));
    for (int k = 0; k < n; ++k) {
        const std::uint16_t* r = across(first + k);
        const std::int32_t wk = w[k];
        for (size_t i = 0; i < rowValues; ++i)
            a[i] += wk * r[i];
    }
    for (size_t i = 0; i < rowValues; ++i)
        out[i] = std::uint8_t(std::clamp(a[i] >> shift, 0, 255));
}

pdf::TBitmap ResizeBitmap(const pdf::TBitmap& source, int width, int height)
{
    // Called only for its throw on unsupported formats; the stride itself comes from TRowScaler.
    BytesPerPixel(source);
    if (width < 1 || height < 1 || source.Empty())
        throw pdf::Error("Cannot scale an empty picture");
    // At the same size the source is returned as a copy, with no resampling.
    if (width == source.Width() && height == source.Height())
        return source;
    TRowScaler scaler(source.Width(), source.Height(), source.PixelFormat(), width, height);
    pdf::TBitmap out(width, height, source.PixelFormat());
    for (int y = 0; y < height; ++y)
        scaler.Row(source, y, out.Row(y));
    return out;
}

}  // namespace zandrel
