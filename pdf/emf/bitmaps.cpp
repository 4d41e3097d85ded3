// Bitmap records of the translator: each device-independent bitmap becomes
// an image resource, with the raster operations worked out against a
// destination that is not known (what is under the picture stays visible
// where the operation would keep it).
#include <algorithm>
#include <cmath>

#include "pdf/document.h"
#include "pdf/emf/parser.h"
#include "pdf/emf/dib.h"
#include "pdf/errors.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
constexpr std::uint32_t SRCCOPY = 0xCC0020, SRCPAINT = 0xEE0086, SRCAND = 0x8800C6, SRCINVERT = 0x660046,
                        SRCERASE = 0x440328, NOTSRCCOPY = 0x330008, NOTSRCERASE = 0x1100A6,
                        MERGECOPY = 0xC000CA, MERGEPAINT = 0xBB0226, PATCOPY = 0xF00021, PATPAINT = 0xFB0A09,
                        PATINVERT = 0x5A0049, DSTINVERT = 0x550009, BLACKNESS = 0x000042, WHITENESS = 0xFF0062;

bool KnownRop(std::uint32_t rop)
{
    switch (rop) {
    case SRCCOPY: case SRCPAINT: case SRCAND: case SRCINVERT: case SRCERASE: case NOTSRCCOPY: case NOTSRCERASE:
    case MERGECOPY: case MERGEPAINT: case PATCOPY: case PATPAINT: case PATINVERT: case DSTINVERT: case BLACKNESS:
    case WHITENESS:
        return true;
    default:
        return false;
    }
}

bool UsesSource(std::uint32_t rop)
{
    // A ternary operation reads the source when its truth table depends on S.
    const std::uint32_t t = (rop >> 16) & 0xFF;
    return ((t >> 4) & 0x0F) != (t & 0x0F) || ((t >> 2) & 0x33) != (t & 0x33);
}

void Invert(TBitmap& bmp)
{
    if (bmp.BitsPerPixel() == 1) {
        std::vector<std::uint32_t> pal = bmp.Palette();
        for (auto& c : pal)
            c = ~c & 0xFFFFFF;
        bmp.SetPalette(pal);
        return;
    }
    const int bpp = bmp.BitsPerPixel() / 8;
    for (int y = 0; y < bmp.Height(); ++y) {
        std::uint8_t* row = bmp.Row(y);
        for (int x = 0; x < bmp.Width(); ++x)
            for (int k = 0; k < 3; ++k)
                row[x * bpp + k] = static_cast<std::uint8_t>(255 - row[x * bpp + k]);
    }
}

TBitmap Mirror(const TBitmap& src, bool horizontal, bool vertical)
{
    if (!horizontal && !vertical)
        return src;
    TBitmap out(src.Width(), src.Height(), src.PixelFormat());
    if (!src.Palette().empty())
        out.SetPalette(src.Palette());
    const int w = src.Width(), h = src.Height();
    const int bpp = src.BitsPerPixel();
    for (int y = 0; y < h; ++y) {
        const int sy = vertical ? h - 1 - y : y;
        if (bpp == 1) {
            for (int x = 0; x < w; ++x)
                out.SetPixelIndex(x, y, src.PixelIndex(horizontal ? w - 1 - x : x, sy));
            continue;
        }
        const std::uint8_t* s = src.Row(sy);
        std::uint8_t* d = out.Row(y);
        const int b = bpp / 8;
        for (int x = 0; x < w; ++x) {
            const int sx = horizontal ? w - 1 - x : x;
            std::copy(s + sx * b, s + sx * b + b, d + x * b);
        }
    }
    return out;
}

// The source bitmap of a record, cropped to its source rectangle.
TBitmap SourceOf(const TEMFRecord& r, std::size_t offBmiAt, std::size_t usageAt, std::int64_t xSrc,
                 std::int64_t ySrc, std::int64_t cx, std::int64_t cy, bool alpha, std::int64_t scans = 0,
                 int* sourceBits = nullptr)
{
    const std::uint32_t offBmi = r.U32(offBmiAt), cbBmi = r.U32(offBmiAt + 4);
    const std::uint32_t offBits = r.U32(offBmiAt + 8), cbBits = r.U32(offBmiAt + 12);
    const std::uint8_t* bmi = r.Span(offBmi, cbBmi, 1);
    const std::uint8_t* bits = r.Span(offBits, cbBits, 1);
    TDIB dib = DecodeDIB(bmi, cbBmi, bits, cbBits, r.U32(usageAt), alpha, scans);
    if (sourceBits)
        *sourceBits = dib.sourceBits;
    // Source y counts from the bottom row of a bottom-up bitmap; the
    // decoded bitmap is top-down, so the rectangle is flipped over.
    const std::int64_t h = dib.bitmap.Height();
    const bool topDown = static_cast<std::int32_t>(LE32(bmi + 8)) < 0 && LE32(bmi) >= 40;
    if (cx < 0) {
        xSrc += cx;
        cx = -cx;
    }
    if (cy < 0) {
        ySrc += cy;
        cy = -cy;
    }
    const std::int64_t top = topDown ? ySrc : h - ySrc - cy;
    return CropBitmap(dib.bitmap, xSrc, top, cx, cy);
}
}  // namespace

void TEMWParser::DrawBitmap(TBitmap bmp, std::uint32_t rop, std::int64_t transparent, double x, double y, double w,
                            double h)
{
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (w == 0 || h == 0 || bmp.Empty())
        return;
    switch (rop) {
    case SRCAND:
        // Dark pixels darken what is under them; white ones keep it.
        transparent = 0xFFFFFF;
        break;
    case SRCPAINT:
        // Light pixels lighten what is under them; black ones keep it.
        transparent = 0;
        break;
    case NOTSRCCOPY: case NOTSRCERASE: case MERGEPAINT:
        Invert(bmp);
        break;
    case PATCOPY: case PATPAINT: case PATINVERT: case DSTINVERT: case WHITENESS:
        bmp.Fill(0xFFFFFF);
        break;
    case BLACKNESS:
        bmp.Fill(0);
        break;
    default:
        break;
    }
    TPDFDocument& doc = page_.Owner();
    const bool mono = bmp.BitsPerPixel() == 1;
    if (bmp.BitsPerPixel() == 32)
        bmp = ToRGB24(bmp);
    const TImageCompression comp = mono ? icCCITT42 : doc.EMFImageAsJpeg() ? icJpeg : icFlate;
    int mask = -1;
    if (transparent >= 0)
        mask = doc.AddImage(bmp, icCCITT42, -1, true, static_cast<std::int32_t>(transparent));
    const int index = doc.AddImage(bmp, comp, mask);
    page_.DrawImage(index, x, y, w, h, 0);
}

void TEMWParser::Bitmap(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    // Destinations are the logical rectangles mapped to the page: the
    // bounds some writers record are in logical units, not device pixels.
    auto mapped = [&](double lx, double ly, double lw, double lh, double& x, double& y, double& w, double& h) {
        x = MapX(lx);
        y = MapY(ly);
        w = MapX(lx + lw) - x;
        h = MapY(ly + lh) - y;
    };
    // The destination's direction on the page says whether the picture
    // is mirrored.
    auto mirrorOf = [&](double lx, double ly, double lw, double lh, bool& mx, bool& my) {
        mx = (MapX(lx + lw) - MapX(lx)) < 0;
        my = (MapY(ly + lh) - MapY(ly)) < 0;
    };
    auto fillDestination = [&](double lx, double ly, double lw, double lh) {
        page_.NewPath();
        page_.Rectangle(MapX(lx), MapY(ly), MapX(lx + lw), MapY(ly + lh));
        page_.Fill();
    };
    double x, y, w, h;
    switch (t) {
    case 76: case 78: case 116: {  // BITBLT, MASKBLT, TRANSPARENTBLT
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        std::uint32_t rop = r.U32(40);
        if (t == 78)
            rop &= 0x00FFFFFF;  // the foreground operation; the mask is not used
        if (t == 116)
            rop = SRCCOPY;
        if (!KnownRop(rop) || cxd == 0 || cyd == 0)
            return;
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        const bool wasTextColor = textColorMode_;
        if (textColorMode_)
            LeaveTextColorMode();
        if (!hasSource || !UsesSource(rop)) {
            if (rop == BLACKNESS || rop == WHITENESS) {
                SendFill(rop == BLACKNESS ? 0 : 0xFFFFFF);
                fillDestination(xd, yd, cxd, cyd);
            } else if (!brushHollow_) {
                UseBrushColor(fontChanged_);
                fillDestination(xd, yd, cxd, cyd);
            }
        } else {
            const std::int64_t cxs = t == 116 ? r.I32(100) : static_cast<std::int64_t>(cxd);
            const std::int64_t cys = t == 116 ? r.I32(104) : static_cast<std::int64_t>(cyd);
            TBitmap bmp = SourceOf(r, 84, 80, r.I32(44), r.I32(48), cxs, cys, false);
            bool mx, my;
            mirrorOf(xd, yd, cxd, cyd, mx, my);
            bmp = Mirror(bmp, mx, my);
            mapped(xd, yd, cxd, cyd, x, y, w, h);
            const std::int64_t key = t == 116 ? static_cast<std::int64_t>(ResolveColor(r.U32(40))) : -1;
            DrawBitmap(std::move(bmp), rop, key, x, y, w, h);
        }
        if (wasTextColor)
            EnterTextColorMode();
        break;
    }
    case 77: {  // STRETCHBLT
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        const std::uint32_t rop = r.U32(40);
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        if (!hasSource) {
            if (cxd != 0 && cyd != 0 && !brushHollow_)
                fillDestination(xd, yd, cxd, cyd);
            else
                page_.NewPath();
            return;
        }
        TBitmap bmp = SourceOf(r, 84, 80, r.I32(44), r.I32(48), r.I32(100), r.I32(104), false);
        bool mx, my;
        mirrorOf(xd, yd, cxd, cyd, mx, my);
        bmp = Mirror(bmp, mx, my);
        mapped(xd, yd, cxd, cyd, x, y, w, h);
        DrawBitmap(std::move(bmp), KnownRop(rop) ? rop : SRCCOPY, -1, x, y, w, h);
        break;
    }
    case 80: {  // SETDIBITSTODEVICE
        const std::int64_t cxs = r.I32(40), cys = r.I32(44);
        const std::int64_t scans = r.U32(72);
        TBitmap bmp = SourceOf(r, 48, 64, r.I32(32), r.I32(36), cxs, cys, false, scans);
        // Device pixels, one for one, from the mapped destination point.
        x = MapX(r.I32(24));
        y = MapY(r.I32(28));
        w = double(bmp.Width()) * kx_;
        h = double(bmp.Height()) * ky_;
        DrawBitmap(std::move(bmp), SRCCOPY, -1, x, y, w, h);
        break;
    }
    case 81: {  // STRETCHDIBITS
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(72), cyd = r.I32(76);
        std::uint32_t rop = r.U32(68);
        if (rop == 0xB8074A)
            rop = SRCCOPY;
        int bits = 0;
        TBitmap bmp = SourceOf(r, 48, 64, r.I32(32), r.I32(36), r.I32(40), r.I32(44), false, 0, &bits);
        bool mx, my;
        mirrorOf(xd, yd, cxd, cyd, mx, my);
        bmp = Mirror(bmp, mx, my);
        mapped(xd, yd, cxd, cyd, x, y, w, h);
        if (std::fabs(w) < 0.01 || std::fabs(h) < 0.01)
            return;
        DrawBitmap(std::move(bmp), KnownRop(rop) ? rop : SRCCOPY, -1, x, y, w, h);
        break;
    }
    case 114: {  // ALPHABLEND
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        const std::int64_t cxs = r.I32(100), cys = r.I32(104);
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        if (cxs < 1 || cys < 1 || !hasSource) {
            if (cxd != 0 && cyd != 0 && !brushHollow_)
                fillDestination(xd, yd, cxd, cyd);
            else
                page_.NewPath();
            return;
        }
        const std::uint8_t constant = r.U8(42);
        const bool perPixel = (r.U8(43) & 1) != 0;
        TBitmap src = SourceOf(r, 84, 80, r.I32(44), r.I32(48), cxs, cys, true);
        bool mx, my;
        mirrorOf(xd, yd, cxd, cyd, mx, my);
        src = Mirror(src, mx, my);
        // Blended over white paper; pixels that end fully transparent are
        // masked out so that what lies under them shows.
        TBitmap out(src.Width(), src.Height(), TPixelFormat::pf24bit);
        TBitmap holes(src.Width(), src.Height(), TPixelFormat::pf24bit);
        bool anyHole = false;
        for (int yy = 0; yy < src.Height(); ++yy) {
            std::uint8_t* o = out.Row(yy);
            std::uint8_t* m = holes.Row(yy);
            if (src.BitsPerPixel() == 1) {
                for (int xx = 0; xx < src.Width(); ++xx) {
                    const std::uint32_t c = src.Pixel(xx, yy);
                    for (int k = 0; k < 3; ++k) {
                        const int v = (c >> (16 - 8 * k)) & 0xFF;
                        o[3 * xx + k] = static_cast<std::uint8_t>((v * constant + 255 * (255 - constant)) / 255);
                    }
                }
                continue;
            }
            const std::uint8_t* s = src.Row(yy);
            const int bpp = src.BitsPerPixel() / 8;
            for (int xx = 0; xx < src.Width(); ++xx) {
                const std::uint8_t* p = s + xx * bpp;
                const int a = perPixel && bpp == 4 ? p[3] : 255;
                const int alpha = a * constant / 255;
                for (int k = 0; k < 3; ++k) {
                    // Per-pixel sources are premultiplied.
                    const int premul = perPixel ? p[k] * constant / 255 : p[k] * constant / 255;
                    o[3 * xx + k] = static_cast<std::uint8_t>(std::min(255, premul + (255 - alpha)));
                }
                const bool hole = alpha == 0;
                anyHole = anyHole || hole;
                m[3 * xx] = m[3 * xx + 1] = m[3 * xx + 2] = hole ? 255 : 0;
            }
        }
        mapped(xd, yd, cxd, cyd, x, y, w, h);
        if (w < 0) {
            x += w;
            w = -w;
        }
        if (h < 0) {
            y += h;
            h = -h;
        }
        if (w == 0 || h == 0)
            return;
        TPDFDocument& doc = page_.Owner();
        int mask = -1;
        if (anyHole)
            mask = doc.AddImage(holes, icCCITT42, -1, true, 0xFFFFFF);
        const int index = doc.AddImage(out, doc.EMFImageAsJpeg() ? icJpeg : icFlate, mask);
        page_.DrawImage(index, x, y, w, h, 0);
        break;
    }
    default:
        break;
    }
}

}  // namespace pdf::emf
