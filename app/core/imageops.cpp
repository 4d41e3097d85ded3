#include "app/core/imageops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pdf/errors.h"

namespace zandrel {

namespace {

int BytesPerPixel(const pdf::TBitmap& b)
{
    if (b.PixelFormat() == pdf::TPixelFormat::pf24bit)
        return 3;
    if (b.PixelFormat() == pdf::TPixelFormat::pf32bit)
        return 4;
    throw pdf::Error("Only 24- and 32-bit pictures can be turned or scaled");
}

// For each output position, the source positions it draws on and their
// weights (summing to 1).
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<float> weight;
    int widest = 0;
};

Taps MakeTaps(int src, int dst)
{
    Taps t;
    t.first.resize(size_t(dst));
    t.count.resize(size_t(dst));
    t.offset.resize(size_t(dst));
    const double s = double(src) / double(dst);
    for (int i = 0; i < dst; ++i) {
        t.offset[size_t(i)] = int(t.weight.size());
        if (s >= 1) {
            // Shrinking: the average over the covered source area.
            const double a = i * s, b = std::min(double(src), (i + 1) * s);
            const int first = std::min(src - 1, int(std::floor(a)));
            const int last = std::max(first + 1, std::min(src, int(std::ceil(b))));
            double sum = 0;
            for (int j = first; j < last; ++j) {
                const double w = std::max(0.0, std::min(b, j + 1.0) - std::max(a, double(j)));
                t.weight.push_back(float(w));
                sum += w;
            }
            for (size_t k = size_t(t.offset[size_t(i)]); k < t.weight.size(); ++k)
                t.weight[k] = sum > 0 ? float(t.weight[k] / sum) : 1.0f / float(last - first);
            t.first[size_t(i)] = first;
            t.count[size_t(i)] = last - first;
        } else {
            // Growing: between the two nearest source pixels.
            const double c = std::max(0.0, (i + 0.5) * s - 0.5);
            const int j0 = std::min(src - 1, int(std::floor(c)));
            const int j1 = std::min(src - 1, j0 + 1);
            const float f = float(c - j0);
            t.first[size_t(i)] = j0;
            if (j1 == j0) {
                t.weight.push_back(1.0f);
                t.count[size_t(i)] = 1;
            } else {
                t.weight.push_back(1.0f - f);
                t.weight.push_back(f);
                t.count[size_t(i)] = 2;
            }
        }
        t.widest = std::max(t.widest, t.count[size_t(i)]);
    }
    return t;
}

}  // namespace

pdf::TBitmap OrientBitmap(pdf::TBitmap stored, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return stored;
    const int bpp = BytesPerPixel(stored);
    const int w = stored.Width(), h = stored.Height();
    const bool swap = OrientationSwapsSides(orientation);
    pdf::TBitmap out(swap ? h : w, swap ? w : h, stored.PixelFormat());
    const int ow = out.Width(), oh = out.Height();
    for (int y = 0; y < oh; ++y) {
        std::uint8_t* dst = out.Row(y);
        for (int x = 0; x < ow; ++x) {
            int sx = x, sy = y;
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

pdf::TBitmap ResizeBitmap(const pdf::TBitmap& source, int width, int height)
{
    const int bpp = BytesPerPixel(source);
    if (width < 1 || height < 1 || source.Empty())
        throw pdf::Error("Cannot scale an empty picture");
    if (width == source.Width() && height == source.Height())
        return source;
    const Taps tx = MakeTaps(source.Width(), width);
    const Taps ty = MakeTaps(source.Height(), height);
    pdf::TBitmap out(width, height, source.PixelFormat());
    const size_t rowValues = size_t(width) * size_t(bpp);
    // The source rows scaled across, a few at a time: an output row needs
    // at most ty.widest of them, and they advance with it.
    const int ring = ty.widest + 1;
    std::vector<float> rows(size_t(ring) * rowValues);
    std::vector<int> held(size_t(ring), -1);
    auto across = [&](int sy) -> const float* {
        float* r = rows.data() + size_t(sy % ring) * rowValues;
        if (held[size_t(sy % ring)] == sy)
            return r;
        const std::uint8_t* s = source.Row(sy);
        for (int x = 0; x < width; ++x) {
            const int first = tx.first[size_t(x)], n = tx.count[size_t(x)];
            const float* w = tx.weight.data() + tx.offset[size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            const std::uint8_t* p = s + size_t(first) * size_t(bpp);
            for (int k = 0; k < n; ++k, p += bpp)
                for (int c = 0; c < bpp; ++c)
                    acc[c] += w[k] * p[c];
            for (int c = 0; c < bpp; ++c)
                r[size_t(x) * size_t(bpp) + size_t(c)] = acc[c];
        }
        held[size_t(sy % ring)] = sy;
        return r;
    };
    std::vector<float> acc(rowValues);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const int first = ty.first[size_t(y)], n = ty.count[size_t(y)];
        const float* w = ty.weight.data() + ty.offset[size_t(y)];
        for (int k = 0; k < n; ++k) {
            const float* r = across(first + k);
            const float wk = w[k];
            for (size_t i = 0; i < rowValues; ++i)
                acc[i] += wk * r[i];
        }
        std::uint8_t* d = out.Row(y);
        for (size_t i = 0; i < rowValues; ++i)
            d[i] = std::uint8_t(std::clamp(int(acc[i] + 0.5f), 0, 255));
    }
    return out;
}

}  // namespace zandrel
