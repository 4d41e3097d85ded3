// EMF+ records, the drawing GDI+ leaves in the comments of a metafile: its
// objects (brushes, pens, paths, regions, images, fonts), the shapes, text
// and images drawn with them, transforms, clips and saved states, and alpha
// through PDF transparency. A file that carries both marks its GDI records
// as stand-ins; those are skipped except where GDI+ handed drawing back
// (GetDC).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <zlib.h>

#include "pdf/document.h"
#include "pdf/emf/dib.h"
#include "pdf/emf/parser.h"
#include "pdf/errors.h"
#include "pdf/fonts.h"
#include "pdf/jpeg.h"
#include "pdf/misc.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kPlusSignature = 0x2B464D45;  // "EMF+"

// Bounds-checked reading of one EMF+ record's data.
struct Data {
    const std::uint8_t* p;
    std::size_t n;
    // The check is written as len > n − o after o > n, so the sum o + len cannot overflow. Any
    // short read throws, and PlusComment catches the error for that record.
    const std::uint8_t* At(std::size_t o, std::size_t len) const
    {
        if (o > n || len > n - o)
            throw Error("EMF+ record cut short");
        return p + o;
    }
    std::uint8_t U8(std::size_t o) const { return *At(o, 1); }
    std::uint16_t U16(std::size_t o) const { return LE16(At(o, 2)); }
    std::int16_t I16(std::size_t o) const { return static_cast<std::int16_t>(U16(o)); }
    std::uint32_t U32(std::size_t o) const { return LE32(At(o, 4)); }
    std::int32_t I32(std::size_t o) const { return static_cast<std::int32_t>(U32(o)); }
    // Numbers that are not finite, or larger than 1e9 in size, throw, so the coordinates and
    // transforms built from them stay bounded.
    double F32(std::size_t o) const
    {
        const std::uint32_t v = U32(o);
        float f;
        std::memcpy(&f, &v, 4);
        if (!std::isfinite(f) || std::fabs(f) > 1e9f)
            throw Error("EMF+ number out of range");
        return f;
    }
    // The six floats are m11, m12, m21, m22, dx and dy, in that order.
    TEMFXForm Matrix(std::size_t o) const { return {F32(o), F32(o + 4), F32(o + 8), F32(o + 12), F32(o + 16), F32(o + 20)}; }
    // A view from offset o to the end; At(o, 0) throws when o is past the end.
    Data From(std::size_t o) const { return {At(o, 0), n - o}; }
};

// Points of a drawing record: 16-bit integers (C), relative (P), or floats.
std::vector<TPt> ReadPoints(const Data& d, std::size_t at, std::uint32_t count, std::uint16_t flags,
                            std::size_t* end = nullptr)
{
    // Every point takes at least one byte, so a count larger than the record cannot be met.
    // Checking it first bounds the allocation.
    if (count > d.n)
        throw Error("EMF+ point count past its record");
    std::vector<TPt> pts(count);
    // Each coordinate is a change from the previous point, starting at (0,0).
    if (flags & 0x0800) {  // relative, 7 or 15 bits a coordinate
        double x = 0, y = 0;
        auto next = [&](std::size_t& o) {
            const std::uint8_t b = d.U8(o);
            // With the high bit set, two bytes give 15 bits, with the sign at bit 14. The bytes
            // 0xC0 0x01 give 0x4001 − 0x8000 = −16383.
            if (b & 0x80) {
                std::int32_t v = ((b & 0x7F) << 8) | d.U8(o + 1);
                if (v & 0x4000)
                    v -= 0x8000;
                o += 2;
                return double(v);
            }
            // A single byte gives 7 bits with the sign at 0x40, so 0x7F gives 127 − 128 = −1.
            o += 1;
            return double((b & 0x40) ? int(b) - 0x80 : int(b));
        };
        for (auto& p : pts) {
            x += next(at);
            y += next(at);
            p = {x, y};
        }
    } else if (flags & 0x4000) {
        // Compressed points are two signed 16-bit integers, 4 bytes a point.
        for (std::uint32_t i = 0; i < count; ++i)
            pts[i] = {double(d.I16(at + 4 * i)), double(d.I16(at + 4 * i + 2))};
        at += 4 * std::size_t(count);
    } else {
        // Otherwise each point is two floats, 8 bytes a point.
        for (std::uint32_t i = 0; i < count; ++i)
            pts[i] = {d.F32(at + 8 * i), d.F32(at + 8 * i + 4)};
        at += 8 * std::size_t(count);
    }
    // end receives the offset just after the last point. ReadPath needs it because relative points
    // vary in size.
    if (end)
        *end = at;
    return pts;
}

struct RectF {
    double x, y, w, h;
};

// Each rectangle is x, y, width and height: four 16-bit integers (8 bytes) when compressed,
// otherwise four floats (16 bytes).
std::vector<RectF> ReadRects(const Data& d, std::size_t at, std::uint32_t count, bool compressed)
{
    if (count > d.n)
        throw Error("EMF+ rectangle count past its record");
    std::vector<RectF> out(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (compressed)
            out[i] = {double(d.I16(at + 8 * i)), double(d.I16(at + 8 * i + 2)), double(d.I16(at + 8 * i + 4)),
                      double(d.I16(at + 8 * i + 6))};
        else
            out[i] = {d.F32(at + 16 * i), d.F32(at + 16 * i + 4), d.F32(at + 16 * i + 8), d.F32(at + 16 * i + 12)};
    }
    return out;
}

// Returns device pixels per unit at the given dpi; at 96 dpi, unit 3 gives 96/72 ≈ 1.333 and unit
// 6 gives 96/25.4 ≈ 3.78.
double UnitPixels(std::uint32_t unit, double dpi)
{
    switch (unit) {
    case 3: return dpi / 72;
    case 4: return dpi;
    case 5: return dpi / 300;
    case 6: return dpi / 25.4;
    default: return 1;  // world, display, pixel
    }
}

std::uint32_t RgbOf(std::uint32_t argb) { return argb & 0xFFFFFF; }
double AlphaOf(std::uint32_t argb) { return ((argb >> 24) & 0xFF) / 255.0; }
// ARGB (blue in the low byte) as a COLORREF.
std::uint32_t ColorRef(std::uint32_t argb)
{
    // Swaps the red and blue bytes and drops alpha: 0xFF112233 becomes 0x332211.
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// Red, green and blue as PDF colour components between 0 and 1, separated by spaces.
std::string RgbText(std::uint32_t argb)
{
    return FormatReal(((argb >> 16) & 0xFF) / 255.0) + " " + FormatReal(((argb >> 8) & 0xFF) / 255.0) + " " +
           FormatReal((argb & 0xFF) / 255.0);
}

// These are declared first because a texture brush reads an image, and ReadImage is defined
// further down.
TPlusBrush ReadBrush(const Data& d, std::size_t& used);
TPlusImage ReadImage(const Data& d);

// Offsets are counted from the start of the brush data: the type is at 4 and the type's own fields
// start at 8. used reports the bytes consumed. Solid and hatch brushes know this exactly; the
// other kinds claim all of the data.
TPlusBrush ReadBrush(const Data& d, std::size_t& used)
{
    TPlusBrush b;
    const std::uint32_t type = d.U32(4);
    used = 12;
    switch (type) {
    case 0:
        b.argb = d.U32(8);
        break;
    case 1:
        b.kind = TPlusBrush::Hatch;
        b.hatch = d.U32(8);
        b.argb = d.U32(12);
        b.back = d.U32(16);
        used = 20;
        break;
    // The image starts at 16. Flag 0x02 puts a 24-byte matrix in front of it.
    case 2: {  // texture: an image object after the optional transform
        b.kind = TPlusBrush::Texture;
        const std::uint32_t flags = d.U32(8);
        std::size_t at = 16;
        if (flags & 0x02) {
            b.xform = d.Matrix(at);
            at += 24;
        }
        TPlusImage image = ReadImage(d.From(at));
        // A texture whose image has no bitmap, such as a metafile, throws, and the record falls
        // back to GDI drawing.
        if (!image.bitmap)
            throw Error("Texture brush without a bitmap");
        b.texture = image.bitmap;
        used = d.n;
        break;
    }
    case 3: {  // path gradient: its centre colour stands for it
        b.argb = d.U32(12);
        used = d.n;
        break;
    }
    // The brush rectangle is at 16 and the two end colours are at 32 and 36. The optional matrix,
    // then any blend data, start at 48.
    case 4: {
        b.kind = TPlusBrush::Linear;
        const std::uint32_t flags = d.U32(8);
        b.x = d.F32(16), b.y = d.F32(20), b.w = d.F32(24), b.h = d.F32(28);
        const std::uint32_t c0 = d.U32(32), c1 = d.U32(36);
        std::size_t at = 48;
        if (flags & 0x02) {
            b.xform = d.Matrix(at);
            at += 24;
        }
        // The two end colours are the default stops. Preset colours or blend factors replace them
        // only for counts from 2 to 256; any other count keeps the defaults.
        b.stops = {{0.0, c0}, {1.0, c1}};
        if (flags & 0x04) {  // preset colours
            const std::uint32_t n = d.U32(at);
            if (n >= 2 && n <= 256) {
                b.stops.clear();
                // All n positions come first, then the n colours.
                for (std::uint32_t i = 0; i < n; ++i)
                    b.stops.push_back({d.F32(at + 4 + 4 * i), d.U32(at + 4 + 4 * n + 4 * i)});
            }
        } else if (flags & 0x08) {  // blend factors along the gradient
            const std::uint32_t n = d.U32(at);
            if (n >= 2 && n <= 256) {
                b.stops.clear();
                // Each blend factor mixes every byte of the two end colours, alpha included.
                // Factor 0.5 between 0x00 and 0xFF gives lround(127.5) = 128, and results are
                // clamped to 0..255.
                for (std::uint32_t i = 0; i < n; ++i) {
                    const double pos = d.F32(at + 4 + 4 * i), f = d.F32(at + 4 + 4 * n + 4 * i);
                    std::uint32_t c = 0;
                    for (int sh = 0; sh < 32; sh += 8) {
                        const double a = (c0 >> sh) & 0xFF, z = (c1 >> sh) & 0xFF;
                        c |= std::uint32_t(std::clamp(std::lround(a + (z - a) * f), 0L, 255L)) << sh;
                    }
                    b.stops.push_back({pos, c});
                }
            }
        }
        used = d.n;
        break;
    }
    default:
        throw Error("Unknown EMF+ brush");
    }
    return b;
}

// Maps 1 to 2 and 2 to 1, and every other value to 0.
std::uint8_t CapOf(std::int32_t c) { return c == 2 ? 1 : c == 1 ? 2 : 0; }
std::uint8_t JoinOf(std::uint32_t j) { return j == 2 ? 1 : j == 1 ? 2 : 0; }

// The optional fields follow the width in the order of their flag bits. Each one moves at past its
// bytes even when its value is not kept, so the brush that ends the pen is read from the right
// offset.
TPlusPen ReadPen(const Data& d)
{
    TPlusPen pen;
    const std::uint32_t flags = d.U32(8);
    pen.unit = d.U32(12);
    pen.width = d.F32(16);
    std::size_t at = 20;
    if (flags & 0x01)
        at += 24;  // the pen's own transform is rare; not applied
    if (flags & 0x02)
        pen.cap = CapOf(d.I32(at)), at += 4;
    if (flags & 0x04)
        at += 4;
    if (flags & 0x08)
        pen.join = JoinOf(d.U32(at)), at += 4;
    // The miter limit is clamped to 1..100.
    if (flags & 0x10)
        pen.miter = std::clamp(d.F32(at), 1.0, 100.0), at += 4;
    if (flags & 0x20)
        pen.style = d.U32(at), at += 4;
    if (flags & 0x40)
        at += 4;
    if (flags & 0x80)
        at += 4;
    // A custom dash array sets style 5, which makes PlusStroke use these dashes; more than 64
    // entries throw.
    if (flags & 0x100) {
        const std::uint32_t n = d.U32(at);
        if (n > 64)
            throw Error("EMF+ dash pattern too long");
        for (std::uint32_t i = 0; i < n; ++i)
            pen.dashes.push_back(d.F32(at + 4 + 4 * i));
        at += 4 + 4 * std::size_t(n);
        pen.style = 5;
    }
    if (flags & 0x200)
        at += 4;
    // The blocks that follow are skipped by their counts: 4-byte entries here, single bytes for
    // the next two.
    if (flags & 0x400)
        at += 4 + 4 * std::size_t(d.U32(at));
    if (flags & 0x800)
        at += 4 + std::size_t(d.U32(at));
    if (flags & 0x1000)
        at += 4 + std::size_t(d.U32(at));
    std::size_t used = 0;
    // The pen's brush starts right after the last optional field.
    pen.brush = ReadBrush(d.From(at), used);
    return pen;
}

// Only the compressed and relative bits of the path's own flags are passed on to ReadPoints. One
// type byte per point follows the points.
TPlusPathData ReadPath(const Data& d)
{
    TPlusPathData path;
    const std::uint32_t count = d.U32(4), flags = d.U32(8);
    std::size_t end = 0;
    std::uint16_t pf = 0;
    if (flags & 0x4000)
        pf |= 0x4000;
    if (flags & 0x0800)
        pf |= 0x0800;
    path.pts = ReadPoints(d, 12, count, pf, &end);
    // At(end, count) throws unless all of the type bytes lie inside the data.
    const std::uint8_t* t = d.At(end, count);
    path.types.assign(t, t + count);
    return path;
}

// Reads one node at at and moves at past it. A combine node reads its left child and then its
// right child, and depth limits the nesting to 64 levels.
std::shared_ptr<TPlusRegion> ReadRegionNode(const Data& d, std::size_t& at, int depth)
{
    if (depth > 64)
        throw Error("EMF+ region nested too deeply");
    auto node = std::make_shared<TPlusRegion>();
    const std::uint32_t type = d.U32(at);
    at += 4;
    switch (type) {
    case 0x10000000:
        node->kind = TPlusRegion::Rect;
        node->x = d.F32(at), node->y = d.F32(at + 4), node->w = d.F32(at + 8), node->h = d.F32(at + 12);
        at += 16;
        break;
    case 0x10000001: {
        node->kind = TPlusRegion::Path;
        const std::uint32_t size = d.U32(at);
        // The path sits in a block of its own, preceded by its size, and is read as separate data
        // of exactly that size.
        node->path = ReadPath(Data {d.At(at + 4, size), size});
        at += 4 + std::size_t(size);
        break;
    }
    case 0x10000002:
        node->kind = TPlusRegion::Empty;
        break;
    case 0x10000003:
        node->kind = TPlusRegion::Infinite;
        break;
    default:
        // Any other type must be from 1 to 5; it is kept in op as a combine operation, which
        // PlusRegionTerms interprets.
        if (type < 1 || type > 5)
            throw Error("Unknown EMF+ region node");
        node->kind = TPlusRegion::Combine;
        node->op = type;
        node->left = ReadRegionNode(d, at, depth + 1);
        node->right = ReadRegionNode(d, at, depth + 1);
        break;
    }
    return node;
}

// Minimal PNG reading for the images GDI+ stores compressed: 8-bit grey,
// RGB, RGBA, grey-alpha and palette pictures, not interlaced.
bool DecodePng(const std::uint8_t* p, std::size_t n, TPlusImage& out);

// An unknown type, or an image that cannot be decoded, gives an image with neither bitmap nor
// metafile; the callers decide what that means.
TPlusImage ReadImage(const Data& d)
{
    TPlusImage image;
    const std::uint32_t type = d.U32(4);
    if (type == 2) {  // a metafile
        const std::uint32_t mtype = d.U32(8), size = d.U32(12);
        if (mtype == 3 || mtype == 4) {  // EMF, EMF+ only or dual
            const std::uint8_t* m = d.At(16, size);
            image.metafile.assign(m, m + size);
            // The image size is the frame size of the embedded header.
            const TEMFHeader h = ReadEMFHeader(m, size);
            image.width = h.FrameWidthPx();
            image.height = h.FrameHeightPx();
        }
        return image;
    }
    // Only type 1, a bitmap, is read beyond this point.
    if (type != 1)
        return image;
    const std::int32_t w = d.I32(8), h = d.I32(12), stride = d.I32(16);
    const std::uint32_t format = d.U32(20), kind = d.U32(24);
    image.width = w, image.height = h;
    if (kind == 1) {  // compressed: PNG or JPEG
        const Data c = d.From(28);
        // The decoder is chosen by the leading signature bytes. A failed or unknown decode leaves
        // bitmap null, and the size fields of the record stay as read.
        if (c.n >= 8 && c.p[0] == 0x89 && c.p[1] == 'P') {
            DecodePng(c.p, c.n, image);
        } else if (c.n >= 2 && c.p[0] == 0xFF && c.p[1] == 0xD8) {
            image.bitmap = std::make_shared<TBitmap>(ToRGB24(DecodeJPEG(c.p, c.n)));
        }
        if (image.bitmap) {
            image.width = image.bitmap->Width();
            image.height = image.bitmap->Height();
        }
        return image;
    }
    // Before anything is allocated, each side is limited to 32768 pixels and the area to 2^24
    // pixels.
    if (w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15 || std::uint64_t(w) * h > (1u << 24))
        throw Error("EMF+ bitmap size");
    // Bits per pixel are in the second byte of the format value; two higher bits mark alpha and
    // premultiplied alpha.
    const int bits = (format >> 8) & 0xFF;
    const bool hasAlpha = (format & 0x00040000) != 0;
    const bool premultiplied = (format & 0x00080000) != 0;
    std::size_t at = 28;
    std::vector<std::uint32_t> palette;
    // The palette count is at at + 4 and the entries start at at + 8.
    if (format & 0x00010000) {  // indexed: a palette first
        const std::uint32_t count = d.U32(at + 4);
        if (count > 256)
            throw Error("EMF+ palette too long");
        for (std::uint32_t i = 0; i < count; ++i)
            palette.push_back(d.U32(at + 8 + 4 * i));
        at += 8 + 4 * std::size_t(count);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw Error("EMF+ pixel format");
    // A negative stride means the rows are stored bottom-up. Its size must cover a row of pixels
    // at this depth.
    const std::size_t rowBytes = std::size_t(stride > 0 ? stride : -stride);
    if (rowBytes < (std::size_t(w) * bits + 7) / 8)
        throw Error("EMF+ bitmap stride");
    // The whole block of pixels must lie inside the data.
    const std::uint8_t* px = d.At(at, rowBytes * std::size_t(h));
    auto bmp = std::make_shared<TBitmap>(w, h, TPixelFormat::pf24bit);
    if (hasAlpha)
        image.alpha.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        // y = 0 is always the top row, whichever way the stride runs.
        const std::uint8_t* row = px + rowBytes * std::size_t(stride > 0 ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::uint32_t argb = 0xFF000000;
            if (bits <= 8) {
                // Pixels smaller than a byte are packed from the most significant bits. At 4 bits,
                // x = 1 takes the low nibble of row[0].
                const int per = 8 / bits;
                const int idx = (row[x / per] >> ((per - 1 - x % per) * bits)) & ((1 << bits) - 1);
                // An index past the end of the palette gives opaque black.
                argb = std::size_t(idx) < palette.size() ? palette[idx] : 0xFF000000;
            } else if (bits == 16) {
                const std::uint16_t v = LE16(row + 2 * x);
                // r565 is chosen by the low byte of the format; otherwise the pixel is read as
                // 5-5-5. Each channel is scaled to 0..255, so 31 becomes 255.
                const bool r565 = (format & 0xFF) == 0x06;
                const int r = r565 ? (v >> 11) * 255 / 31 : ((v >> 10) & 31) * 255 / 31;
                const int g = r565 ? ((v >> 5) & 63) * 255 / 63 : ((v >> 5) & 31) * 255 / 31;
                const int b = (v & 31) * 255 / 31;
                argb = 0xFF000000u | r << 16 | g << 8 | b;
            } else {
                const std::uint8_t* q = row + (bits / 8) * std::size_t(x);
                // Pixels of 24 and 32 bits are stored blue, green, red; the fourth byte is used as
                // alpha only when the format has alpha.
                argb = (bits == 32 && hasAlpha ? std::uint32_t(q[3]) << 24 : 0xFF000000u) | q[2] << 16 | q[1] << 8 | q[0];
            }
            std::uint32_t a = argb >> 24;
            std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            // Premultiplied colours are divided back by alpha and capped at 255; r = 64 with a =
            // 128 gives 127. Pixels with alpha 0 or 255 are left as they are.
            if (premultiplied && a > 0 && a < 255)
                r = std::min(255u, r * 255 / a), g = std::min(255u, g * 255 / a), b = std::min(255u, b * 255 / a);
            bmp->SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(b)));
            if (hasAlpha)
                image.alpha[std::size_t(y) * w + x] = static_cast<std::uint8_t>(a);
        }
    }
    image.bitmap = bmp;
    return image;
}

}  // namespace

// ---- the records --------------------------------------------------------------------------

TEMFXForm TEMWParser::PlusXF() const
{
    // The full EMF+ mapping: the world transform first, then the page unit times the page scale,
    // then the parser's own device scale and offset.
    const double ux = UnitPixels(plus_->pageUnit, plus_->dpiX) * plus_->pageScale;
    const double uy = UnitPixels(plus_->pageUnit, plus_->dpiY) * plus_->pageScale;
    const TEMFXForm page {ux, 0, 0, uy, 0, 0};
    const TEMFXForm device {kx_, 0, 0, ky_, ox_, oy_};
    const TEMFXForm m = plus_->world.Then(page).Then(device);
    // A coefficient that is not finite, or larger than 1e12 in size, throws and fails the record.
    for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy})
        if (!std::isfinite(v) || std::fabs(v) > 1e12)
            throw Error("EMF+ transform out of range");
    return m;
}

bool TEMWParser::PlusSkipsGdi(std::uint32_t type) const
{
    // GDI records are drawn when no EMF+ header has been seen, after GetDC, or when a record of
    // the last EMF+ comment failed.
    if (!plus_ || !plus_->seen || plus_->getDC || plus_->fallback)
        return false;
    // The header and the end, comments (which carry the EMF+ records) and
    // object bookkeeping stay; the drawing GDI stands in with does not.
    return type != EMR_HEADER && type != EMR_EOF && type != EMR_GDICOMMENT;
}

bool TEMWParser::PlusComment(const TEMFRecord& r)
{
    // The size field is at 8 and the signature at 12. Any other comment is an ordinary GDI
    // comment, and false hands it back to the caller.
    const std::uint32_t size = r.U32(8);
    if (size < 4 || !r.Has(12, size) || r.U32(12) != kPlusSignature)
        return false;
    if (!plus_)
        plus_ = std::make_unique<TPlusState>();
    // What EMF+ records paint is not followed box by box.
    InkAll();
    // The EMF+ records start after the signature; left counts their remaining bytes.
    const std::uint8_t* p = r.Data() + 16;
    std::size_t left = size - 4;
    // Each comment clears fallback, and a failure in any of its records sets it again, so the GDI
    // records that follow are drawn.
    plus_->fallback = false;
    while (left >= 12) {
        const std::uint16_t type = LE16(p), flags = LE16(p + 2);
        const std::uint32_t recSize = LE32(p + 4), dataSize = LE32(p + 8);
        // A bad size throws out of the whole comment rather than one record, because the records
        // after it can no longer be found.
        if (recSize < 12 || recSize > left || dataSize > recSize - 12)
            throw Error("EMF+ record size");
        // Any record other than GetDC ends the GetDC state.
        if (type != 0x4004)
            plus_->getDC = false;
        try {
            PlusRecord(type, flags, p + 12, dataSize);
        } catch (const std::bad_alloc&) {
            // Running out of memory is passed on; any other error is counted and switches to
            // fallback.
            throw;
        } catch (const std::exception&) {
            // What GDI+ drew here the stand-in that follows draws instead.
            ++failed_;
            plus_->fallback = true;
        }
        p += recSize;
        left -= recSize;
    }
    return true;
}

void TEMWParser::PlusRecord(std::uint16_t type, std::uint16_t flags, const std::uint8_t* bytes, std::size_t n)
{
    const Data d {bytes, n};
    TPlusState& st = *plus_;
    if (type == 0x4001) {  // header
        st.seen = true;
        // A header dpi outside 1..100000 keeps the earlier value.
        const double dx = d.U32(8), dy = d.U32(12);
        if (dx >= 1 && dx <= 100000)
            st.dpiX = dx;
        if (dy >= 1 && dy <= 100000)
            st.dpiY = dy;
        return;
    }
    // Records before a header, or after the end record, are ignored.
    if (!st.seen)
        return;
    // compressed means that rectangles and points are 16-bit integers.
    const bool compressed = (flags & 0x4000) != 0;
    // Fill records name their brush in the first field, draw records their pen in the flags.
    auto paint = [&](const TEMFPath& f, bool fill) {
        if (fill)
            PlusFill(f, PlusBrush(flags, d.U32(0)), false);
        else
            PlusStroke(f, PlusPen(flags & 0xFF));
    };
    switch (type) {
    case 0x4002:  // end of file
        st.seen = false;
        break;
    case 0x4004:  // GetDC: GDI draws what follows
        st.getDC = true;
        break;
    case 0x4008:
        PlusObject(flags, bytes, n);
        break;
    case 0x4009: {  // Clear
        TEMFPath f;
        // Clear fills a rectangle two million units wide with the colour from the first field, and
        // the clip limits it.
        f.AddRect({-1e6, -1e6}, {1e6, 1e6});
        TPlusBrush b;
        b.argb = d.U32(0);
        PlusFill(f, b, false);
        break;
    }
    case 0x400A: case 0x400B: {  // FillRects, DrawRects
        const bool fill = type == 0x400A;
        // A fill record has a brush field first, so its count and rectangles start 4 bytes later.
        const std::uint32_t count = d.U32(fill ? 4 : 0);
        const std::vector<RectF> rects = ReadRects(d, fill ? 8 : 4, count, compressed);
        const TEMFXForm m = PlusXF();
        TEMFPath f;
        for (const RectF& q : rects) {
            // Each rectangle becomes a transformed quadrilateral, not an AddRect, because the
            // transform may rotate or shear it.
            f.MoveTo(Checked(Apply(m, q.x, q.y)));
            f.LineTo(Checked(Apply(m, q.x + q.w, q.y)));
            f.LineTo(Checked(Apply(m, q.x + q.w, q.y + q.h)));
            f.LineTo(Checked(Apply(m, q.x, q.y + q.h)));
            f.Close();
        }
        paint(f, fill);
        break;
    }
    case 0x400C: {  // FillPolygon
        const std::vector<TPt> pts = ReadPoints(d, 8, d.U32(4), flags);
        const TEMFPath f = PlusPolyline(pts, true);
        PlusFill(f, PlusBrush(flags, d.U32(0)), false);
        break;
    }
    case 0x400D: {  // DrawLines
        const std::vector<TPt> pts = ReadPoints(d, 4, d.U32(0), flags);
        // Flag 0x2000 closes the line.
        PlusStroke(PlusPolyline(pts, (flags & 0x2000) != 0), PlusPen(flags & 0xFF));
        break;
    }
    case 0x400E: case 0x400F: case 0x4010: case 0x4011: case 0x4012: {  // ellipses, pies, arcs
        const bool fill = type == 0x400E || type == 0x4010;
        std::size_t at = fill ? 4 : 0;
        // The ellipse records carry no angles, so they default to a sweep of 360 degrees.
        double start = 0, sweep = 360;
        // Pies and arcs carry a start angle and a sweep angle in degrees, in front of the
        // rectangle.
        if (type >= 0x4010) {
            start = d.F32(at), sweep = d.F32(at + 4);
            at += 8;
        }
        const RectF q = ReadRects(d, at, 1, compressed)[0];
        const TEMFXForm m = PlusXF();
        TEMFPath f;
        // The centre and radii come from the bounding rectangle; fabs keeps the radii positive
        // when the width or height is negative.
        const double cx = q.x + q.w / 2, cy = q.y + q.h / 2, rx = std::fabs(q.w / 2), ry = std::fabs(q.h / 2);
        // GDI+ angles run clockwise on a y-down surface.
        const double a0 = -start * kPi / 180, sw = -std::clamp(sweep, -360.0, 360.0) * kPi / 180;
        const bool pie = type == 0x4010 || type == 0x4011;
        // A pie starts at its centre, so the arc joins it by a line and Close returns along the
        // other radius.
        if (pie)
            f.MoveTo(Checked(Apply(m, cx, cy)));
        AppendArc(f, m, cx, cy, rx, ry, a0, sw, !pie);
        // Only the plain arc is left open.
        if (type != 0x4012)
            f.Close();
        paint(f, fill);
        break;
    }
    case 0x4013: {  // FillRegion
        // The region object comes from the low byte of the flags and the brush from the first
        // field.
        const auto it = st.objects.find(flags & 0xFF);
        if (it == st.objects.end() || it->second.kind != TPlusObject::Region)
            throw Error("EMF+ region missing");
        std::vector<TClipTerm> terms;
        if (!PlusRegionTerms(*it->second.region, terms))
            throw Error("EMF+ region too complex");
        // Each term is filled on its own, and empty paths are skipped.
        for (const TClipTerm& t : terms) {
            if (t.path.Empty())
                continue;
            PlusFill(t.path, PlusBrush(flags, d.U32(0)), t.evenOdd);
        }
        break;
    }
    case 0x4014: case 0x4015: {  // FillPath, DrawPath
        const auto it = st.objects.find(flags & 0xFF);
        if (it == st.objects.end() || it->second.kind != TPlusObject::Path)
            throw Error("EMF+ path missing");
        // The fill uses even-odd unless PlusPathOf reports winding.
        bool winding = false;
        const TEMFPath f = PlusPathOf(it->second.path, winding);
        // DrawPath names its pen in the first field rather than in the flags.
        if (type == 0x4014)
            PlusFill(f, PlusBrush(flags, d.U32(0)), !winding);
        else
            PlusStroke(f, PlusPen(d.U32(0) & 0xFF));
        break;
    }
    case 0x4016: case 0x4017: case 0x4018: {  // FillClosedCurve, DrawClosedCurve, DrawCurve
        const bool fill = type == 0x4016;
        const double tension = d.F32(fill ? 4 : 0);
        std::size_t at = fill ? 12 : 4;
        std::uint32_t count;
        // DrawCurve has offset and segment fields in front of its count; they are skipped, and the
        // curve runs through all of the points.
        if (type == 0x4018) {
            at = 16;  // tension, offset, segments, count
            count = d.U32(12);
        } else {
            count = d.U32(fill ? 8 : 4);
            at = fill ? 12 : 8;
        }
        const std::vector<TPt> pts = ReadPoints(d, at, count, flags);
        // Only the two closed-curve records close the spline. For the fill, flag 0x2000 selects
        // the nonzero rule.
        const TEMFPath f = PlusCurve(pts, tension, type != 0x4018);
        if (fill)
            PlusFill(f, PlusBrush(flags, d.U32(0)), (flags & 0x2000) == 0);
        else
            PlusStroke(f, PlusPen(flags & 0xFF));
        break;
    }
    case 0x4019: {  // DrawBeziers
        const std::vector<TPt> pts = ReadPoints(d, 4, d.U32(0), flags);
        // A Bézier run needs a start point and at least one triple; a tail of fewer than three
        // points is dropped.
        if (pts.size() < 4)
            return;
        const TEMFXForm m = PlusXF();
        TEMFPath f;
        f.MoveTo(Checked(Apply(m, pts[0].x, pts[0].y)));
        for (std::size_t i = 1; i + 2 < pts.size(); i += 3)
            f.CurveTo(Checked(Apply(m, pts[i].x, pts[i].y)), Checked(Apply(m, pts[i + 1].x, pts[i + 1].y)),
                      Checked(Apply(m, pts[i + 2].x, pts[i + 2].y)));
        PlusStroke(f, PlusPen(flags & 0xFF));
        break;
    }
    case 0x401A: case 0x401B: {  // DrawImage, DrawImagePoints
        const auto it = st.objects.find(flags & 0xFF);
        if (it == st.objects.end() || it->second.kind != TPlusObject::Image)
            throw Error("EMF+ image missing");
        // The source rectangle, in pixels of the image.
        const RectF src {d.F32(8), d.F32(12), d.F32(16), d.F32(20)};
        std::vector<TPt> corners;
        if (type == 0x401A) {
            const RectF q = ReadRects(d, 24, 1, compressed)[0];
            // The corners are top-left, top-right and bottom-left; the fourth follows from the
            // parallelogram.
            corners = {{q.x, q.y}, {q.x + q.w, q.y}, {q.x, q.y + q.h}};
        } else {
            // At most the first three points are read.
            corners = ReadPoints(d, 28, std::min<std::uint32_t>(d.U32(24), 3), flags);
            if (corners.size() < 3)
                throw Error("EMF+ image without three points");
        }
        PlusImage(it->second.image, src.x, src.y, src.w, src.h, corners);
        break;
    }
    case 0x401C:
        PlusString(flags, bytes, n);
        break;
    case 0x4036:
        PlusDriverString(flags, bytes, n);
        break;
    case 0x4025: case 0x4027: case 0x4028: {  // Save, BeginContainer, BeginContainerNoParams
        // Saved states are limited to 4096.
        if (st.saved.size() >= 4096)
            throw Error("Too many EMF+ saved states");
        // This is the index that Restore or EndContainer looks for; BeginContainer stores it after
        // its two rectangles.
        const std::uint32_t index = d.U32(type == 0x4027 ? 32 : 0);
        // The clip is saved with the transforms, so restoring brings it back.
        st.saved.push_back({index, st.world, st.pageUnit, st.pageScale, clip_});
        if (type == 0x4027) {  // the container maps its source rectangle onto the destination
            const RectF dst = ReadRects(d, 0, 1, false)[0];
            const RectF src {d.F32(16), d.F32(20), d.F32(24), d.F32(28)};
            // The unit comes from the second byte of the flags.
            const double u = UnitPixels(flags >> 8 & 0xFF, st.dpiX);
            if (src.w != 0 && src.h != 0) {
                // Maps src onto dst, scaled by the unit: x' = dst.x + (x − src.x)·dst.w/src.w·u.
                // With src 0..100, dst 10..60 and u 1, x = 100 maps to 60.
                const TEMFXForm c {dst.w / src.w * u, 0, 0, dst.h / src.h * u, dst.x - src.x * dst.w / src.w * u,
                                   dst.y - src.y * dst.h / src.h * u};
                // The container mapping is prepended, so it applies before the current world
                // transform.
                st.world = c.Then(st.world);
            }
        }
        break;
    }
    case 0x4026: case 0x4029: {  // Restore, EndContainer
        const std::uint32_t index = d.U32(0);
        // The search starts from the newest state. The matching state and every later one are
        // dropped, and an index that is not found changes nothing.
        for (std::size_t i = st.saved.size(); i-- > 0;)
            if (st.saved[i].index == index) {
                st.world = st.saved[i].world;
                st.pageUnit = st.saved[i].pageUnit;
                st.pageScale = st.saved[i].pageScale;
                std::vector<TClipTerm> clip = std::move(st.saved[i].clip);
                st.saved.resize(i);
                // The restored clip goes through SetClip, like any other change of clip.
                SetClip(std::move(clip));
                break;
            }
        break;
    }
    case 0x402A:
        st.world = d.Matrix(0);
        break;
    case 0x402B:
        st.world = TEMFXForm();
        break;
    case 0x402C: case 0x402D: case 0x402E: case 0x402F: {  // multiply, translate, scale, rotate
        TEMFXForm x;
        if (type == 0x402C)
            x = d.Matrix(0);
        else if (type == 0x402D)
            x.dx = d.F32(0), x.dy = d.F32(4);
        else if (type == 0x402E)
            x.m11 = d.F32(0), x.m22 = d.F32(4);
        else {
            const double a = d.F32(0) * kPi / 180;
            // A rotation by the angle, given in degrees.
            x = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
        }
        // Prepended unless the record asks to append.
        st.world = (flags & 0x2000) ? st.world.Then(x) : x.Then(st.world);
        break;
    }
    case 0x4030: {  // SetPageTransform
        // A scale of zero or less counts as 1.
        const double scale = d.F32(0);
        st.pageUnit = flags & 0xFF;
        st.pageScale = scale > 0 ? scale : 1;
        break;
    }
    case 0x4031:  // ResetClip
        SetClip({});
        break;
    case 0x4032: case 0x4033: case 0x4034: {  // SetClipRect, SetClipPath, SetClipRegion
        // The combine mode is in bits 8 to 11 of the flags.
        const std::uint32_t mode = (flags >> 8) & 0x0F;
        std::vector<TClipTerm> terms;
        if (type == 0x4032) {
            const RectF q = ReadRects(d, 0, 1, false)[0];
            TPlusRegion rect;
            rect.kind = TPlusRegion::Rect;
            rect.x = q.x, rect.y = q.y, rect.w = q.w, rect.h = q.h;
            // A clip rectangle is built as a region, so an axis-aligned one stays a rectangle
            // term.
            PlusRegionTerms(rect, terms);
        } else {
            const auto it = st.objects.find(flags & 0xFF);
            if (it == st.objects.end())
                throw Error("EMF+ clip object missing");
            if (type == 0x4033 && it->second.kind == TPlusObject::Path) {
                TPlusRegion path;
                path.kind = TPlusRegion::Path;
                path.path = it->second.path;
                PlusRegionTerms(path, terms);
            } else if (type == 0x4034 && it->second.kind == TPlusObject::Region) {
                if (!PlusRegionTerms(*it->second.region, terms))
                    throw Error("EMF+ region too complex");
            } else {
                throw Error("EMF+ clip object of the wrong kind");
            }
        }
        PlusCombine(terms, mode);
        break;
    }
    case 0x4035: {  // OffsetClip, in world units
        const TEMFXForm m = PlusXF();
        const double dx = d.F32(0), dy = d.F32(4);
        // Only the linear part of the transform applies to an offset, since a translation does not
        // change a distance.
        const double ox = dx * m.m11 + dy * m.m21, oy = dx * m.m12 + dy * m.m22;
        // Each term is copied and shifted, in both its path and its rectangles, so the two stay
        // consistent.
        std::vector<TClipTerm> clip = clip_;
        for (TClipTerm& t : clip) {
            t.path.Translate(ox, oy);
            for (TRectF& q : t.rects)
                q.l += ox, q.r += ox, q.t += oy, q.b += oy;
        }
        SetClip(std::move(clip));
        break;
    }
    default:
        break;  // rendering hints and the like change nothing here
    }
}

void TEMWParser::PlusObject(std::uint16_t flags, const std::uint8_t* bytes, std::size_t n)
{
    TPlusState& st = *plus_;
    Data d {bytes, n};
    std::vector<std::uint8_t> joined;
    if (flags & 0x8000) {  // continued: the total size first, then a part
        const std::uint32_t total = d.U32(0);
        // A part whose flags differ from those of the pending object starts a new object, and its
        // total becomes the expected size.
        if (st.pending.empty() || st.pendingFlags != (flags & 0x7FFF)) {
            st.pending.clear();
            st.pendingFlags = flags & 0x7FFF;
            st.pendingTotal = total;
        }
        // Gathering more bytes than the stated total, or more than 2^28 bytes, throws.
        if (st.pending.size() + (d.n - 4) > std::min<std::uint64_t>(st.pendingTotal, 1u << 28))
            throw Error("EMF+ object larger than it said");
        st.pending.insert(st.pending.end(), d.p + 4, d.p + d.n);
        // Nothing is stored until the whole object has arrived.
        if (st.pending.size() < st.pendingTotal)
            return;
        joined.swap(st.pending);
        st.pendingTotal = 0;
        d = {joined.data(), joined.size()};
    } else if (!st.pending.empty() && st.pendingFlags == flags) {
        // the last part of a continued object comes without the flag
        st.pending.insert(st.pending.end(), d.p, d.p + d.n);
        // The joined bytes are moved out, which leaves pending empty for the next object.
        joined.swap(st.pending);
        d = {joined.data(), joined.size()};
    }
    // The object id is in the low byte and the kind in bits 8 to 14; bit 15 is the continuation
    // mark.
    const std::uint32_t id = flags & 0xFF;
    const std::uint32_t kind = (flags >> 8) & 0x7F;
    TPlusObject o;
    switch (kind) {
    case 1: {
        o.kind = TPlusObject::Brush;
        std::size_t used = 0;
        o.brush = ReadBrush(d, used);
        break;
    }
    case 2:
        o.kind = TPlusObject::Pen;
        o.pen = ReadPen(d);
        break;
    case 3:
        o.kind = TPlusObject::Path;
        o.path = ReadPath(d);
        break;
    case 4: {
        o.kind = TPlusObject::Region;
        std::size_t at = 8;
        o.region = ReadRegionNode(d, at, 0);
        break;
    }
    case 5: {
        o.kind = TPlusObject::Image;
        // Bitmap sizes count against the drawing's pixel budget before decoding, and negative
        // sizes count as zero.
        if (d.U32(4) == 1) {
            const std::uint64_t px = std::uint64_t(std::max(0, d.I32(8))) * std::uint64_t(std::max(0, d.I32(12)));
            pixels_ += px;
            if (pixels_ > (std::uint64_t(1) << 24))
                throw Error("EMF+ image over the drawing's pixel budget");
        }
        o.image = ReadImage(d);
        break;
    }
    case 6: {
        o.kind = TPlusObject::Font;
        o.font.em = d.F32(4);
        o.font.unit = d.U32(8);
        o.font.style = d.U32(12);
        // The face name is read up to 64 UTF-16 units. Any character outside ASCII leaves the face
        // name unset.
        const std::uint32_t len = std::min<std::uint32_t>(d.U32(20), 64);
        std::string face;
        for (std::uint32_t i = 0; i < len; ++i) {
            const char16_t c = d.U16(24 + 2 * i);
            face += c < 0x80 ? static_cast<char>(c) : '?';
        }
        if (!face.empty() && face.find('?') == std::string::npos)
            o.font.face = face;
        break;
    }
    case 7:
        o.kind = TPlusObject::Format;
        // Only the two alignment fields of a string format are kept.
        o.align = d.U32(12);
        o.lineAlign = d.U32(16);
        break;
    default:
        return;  // image attributes and custom caps change nothing drawn here
    }
    // An object with an id already in use replaces the old one.
    st.objects[id] = std::move(o);
}

TPlusBrush TEMWParser::PlusBrush(std::uint16_t flags, std::uint32_t value) const
{
    // Flag 0x8000 means the value itself is an ARGB colour; otherwise its low byte names a brush
    // object.
    if (flags & 0x8000) {
        TPlusBrush b;
        b.argb = value;
        return b;
    }
    const auto it = plus_->objects.find(value & 0xFF);
    if (it == plus_->objects.end() || it->second.kind != TPlusObject::Brush)
        throw Error("EMF+ brush missing");
    return it->second.brush;
}

TPlusPen TEMWParser::PlusPen(std::uint32_t id) const
{
    const auto it = plus_->objects.find(id);
    if (it == plus_->objects.end() || it->second.kind != TPlusObject::Pen)
        throw Error("EMF+ pen missing");
    return it->second.pen;
}

// Points are transformed to device units as they are added.
TEMFPath TEMWParser::PlusPolyline(const std::vector<TPt>& pts, bool closed) const
{
    const TEMFXForm m = PlusXF();
    TEMFPath f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const TPt p = Checked(Apply(m, pts[i].x, pts[i].y));
        i == 0 ? f.MoveTo(p) : f.LineTo(p);
    }
    if (closed)
        f.Close();
    return f;
}

TEMFPath TEMWParser::PlusCurve(const std::vector<TPt>& pts, double tension, bool closed) const
{
    // A cardinal spline as Bézier segments.
    const TEMFXForm m = PlusXF();
    TEMFPath f;
    const std::size_t n = pts.size();
    if (n < 2)
        return f;
    // P wraps indices for a closed curve and clamps them for an open one, so an end segment uses
    // its own end point as the missing neighbour.
    auto P = [&](std::ptrdiff_t i) {
        if (closed)
            return pts[static_cast<std::size_t>((i % std::ptrdiff_t(n) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
        return pts[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))];
    };
    // Each handle lies a third of the tension along the line between the two neighbours: tension
    // 0.5 with neighbours 6 units apart gives a handle of 1 unit.
    const double k = tension / 3;
    f.MoveTo(Checked(Apply(m, pts[0].x, pts[0].y)));
    // A closed curve has one more segment, which returns to the first point.
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const TPt a = P(std::ptrdiff_t(i) - 1), b = P(std::ptrdiff_t(i)), c = P(std::ptrdiff_t(i) + 1),
                  e = P(std::ptrdiff_t(i) + 2);
        const TPt c1 {b.x + (c.x - a.x) * k, b.y + (c.y - a.y) * k};
        const TPt c2 {c.x - (e.x - b.x) * k, c.y - (e.y - b.y) * k};
        f.CurveTo(Checked(Apply(m, c1.x, c1.y)), Checked(Apply(m, c2.x, c2.y)), Checked(Apply(m, c.x, c.y)));
    }
    if (closed)
        f.Close();
    return f;
}

TEMFPath TEMWParser::PlusPathOf(const TPlusPathData& path, bool& winding) const
{
    // The low three bits of each type byte choose the step: 0 starts a figure, 3 makes a Bézier
    // from this point and the next two, and any other value adds a line. Bit 0x80 closes the
    // figure after the point.
    const TEMFXForm m = PlusXF();
    TEMFPath f;
    winding = false;
    const std::size_t n = std::min(path.pts.size(), path.types.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t t = path.types[i];
        const TPt p = Checked(Apply(m, path.pts[i].x, path.pts[i].y));
        switch (t & 0x07) {
        case 0:
            f.MoveTo(p);
            break;
        case 3:
            // A curve type without two more points after it adds nothing.
            if (i + 2 < n) {
                f.CurveTo(p, Checked(Apply(m, path.pts[i + 1].x, path.pts[i + 1].y)),
                          Checked(Apply(m, path.pts[i + 2].x, path.pts[i + 2].y)));
                i += 2;
            }
            break;
        default:
            f.LineTo(p);
            break;
        }
        // After a curve, i points at its last point, so that point's close bit is the one tested.
        if (path.types[std::min(i, n - 1)] & 0x80)
            f.Close();
    }
    return f;
}

bool TEMWParser::PlusRegionTerms(const TPlusRegion& region, std::vector<TClipTerm>& terms) const
{
    // A region becomes clip terms: intersections stay separate terms, the
    // other combinations are worked out on rectangles when they are ones.
    terms.clear();
    switch (region.kind) {
    case TPlusRegion::Infinite:
        // An infinite region gives no terms, which means no clip.
        return true;
    case TPlusRegion::Empty:
        // An empty region gives one term with an empty path.
        terms.push_back(TClipTerm());
        return true;
    case TPlusRegion::Rect: {
        const TEMFXForm m = PlusXF();
        TClipTerm t;
        const TPt a = Checked(Apply(m, region.x, region.y)), c = Checked(Apply(m, region.x + region.w, region.y + region.h));
        // Without rotation or shear the transformed rectangle stays axis-aligned and is kept as a
        // rectangle term, with its corners sorted.
        if (m.m12 == 0 && m.m21 == 0) {
            t = RectsTerm({{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}});
        } else {
            t.path.MoveTo(a);
            t.path.LineTo(Checked(Apply(m, region.x + region.w, region.y)));
            t.path.LineTo(c);
            t.path.LineTo(Checked(Apply(m, region.x, region.y + region.h)));
            t.path.Close();
        }
        terms.push_back(std::move(t));
        return true;
    }
    case TPlusRegion::Path: {
        TClipTerm t;
        bool winding = false;
        t.path = PlusPathOf(region.path, winding);
        t.evenOdd = !winding;
        terms.push_back(std::move(t));
        return true;
    }
    case TPlusRegion::Combine:
        break;
    }
    std::vector<TClipTerm> a, b;
    // A combine node fails when a child is missing or cannot be expressed.
    if (!region.left || !region.right || !PlusRegionTerms(*region.left, a) || !PlusRegionTerms(*region.right, b))
        return false;
    // Intersection needs no work: the terms of both sides are kept together, because a clip is
    // already the intersection of its terms.
    if (region.op == 1) {  // intersect
        terms = a;
        terms.insert(terms.end(), b.begin(), b.end());
        return true;
    }
    std::vector<TRectF> ra, rb, out;
    // The operation indexes this table directly. Operation 5 takes a different path below,
    // swapping the operands into a difference.
    static constexpr RegionOp kOps[6] = {RegionOp::Copy, RegionOp::And, RegionOp::Or, RegionOp::Xor, RegionOp::Diff,
                                         RegionOp::Diff};
    if (region.op > 5)
        return false;
    const bool complement = region.op == 5;
    if (region.op == 0) {
        terms = b;
        return true;
    }
    // When both sides reduce to rectangle lists, the result is exact; for operation 5 it is b
    // minus a.
    if (IntersectTerms(a, ra) && IntersectTerms(b, rb)) {
        if (!(complement ? CombineRects(rb, ra, RegionOp::Diff, out) : CombineRects(ra, rb, kOps[region.op], out)))
            return false;
        terms.push_back(RectsTerm(out));
        return true;
    }
    // Paths: union and exclusive or of single terms by fill rules.
    if (a.size() == 1 && b.size() == 1 && (region.op == 2 || region.op == 3)) {
        // Union and exclusive or of two single path terms become one path: union fills by the
        // nonzero rule and exclusive or by even-odd.
        TClipTerm t = a[0];
        t.path.Append(b[0].path);
        t.isRects = false;
        t.evenOdd = region.op == 3;
        terms.push_back(std::move(t));
        return true;
    }
    if (region.op == 2 && (a.empty() || b.empty()))
        return true;  // with an infinite side, everything
    return false;
}

void TEMWParser::PlusCombine(std::vector<TClipTerm> terms, std::uint32_t mode)
{
    switch (mode) {
    case 0:  // replace
        SetClip(std::move(terms));
        return;
    case 1: {  // intersect
        std::vector<TClipTerm> clip = clip_;
        clip.insert(clip.end(), terms.begin(), terms.end());
        SetClip(std::move(clip));
        return;
    }
    default:
        break;
    }
    if (terms.empty()) {  // an infinite region
        // Only a union with an infinite region removes the clip; the other modes leave it
        // unchanged.
        if (mode == 2)
            SetClip({});
        return;
    }
    // The remaining modes can combine a single term only.
    if (terms.size() > 1)
        throw Error("EMF+ clip combination too complex");
    // The mode indexes this table, and any mode above 5 uses the last entry.
    static constexpr RegionOp kOps[6] = {RegionOp::Copy, RegionOp::And, RegionOp::Or, RegionOp::Xor, RegionOp::Diff,
                                         RegionOp::Copy};
    CombineClip(std::move(terms[0]), kOps[std::min<std::uint32_t>(mode, 5)]);
}

// ---- painting -------------------------------------------------------------------------------

void TEMWParser::WithAlpha(double fill, double stroke, const std::function<void()>& draw)
{
    // Full opacity draws directly. Otherwise the alphas go into a graphics state inside a saved
    // state. ForgetSent is called after setting it and after restoring it, so cached settings are
    // not assumed across the restore.
    if (fill >= 1 && stroke >= 1) {
        draw();
        return;
    }
    page_.SaveState();
    page_.AppendLine("/" + GState("/ca " + FormatReal(fill) + " /CA " + FormatReal(stroke)) + " gs");
    ForgetSent();
    draw();
    page_.RestoreState();
    ForgetSent();
}

void TEMWParser::PlusFill(const TEMFPath& path, const TPlusBrush& b, bool evenOdd)
{
    // Nothing is painted while a GDI path is being recorded, or for an empty or flat path.
    if (inPath_ || path.Empty() || path.Flat())
        return;
    ApplyClip();
    switch (b.kind) {
    case TPlusBrush::Solid:
        // A fully transparent solid brush draws nothing.
        if (AlphaOf(b.argb) <= 0)
            return;
        WithAlpha(AlphaOf(b.argb), 1, [&] {
            EnsureFill(ColorRef(b.argb));
            EmitPath(path);
            evenOdd ? page_.EoFill() : page_.Fill();
        });
        return;
    case TPlusBrush::Hatch: {
        TEMFBrush hatch;
        hatch.style = 2;
        hatch.hatch = b.hatch;
        hatch.color = ColorRef(b.argb);
        // The hatch background goes through the GDI surface state and is put back afterwards; any
        // alpha in the back colour makes the background opaque.
        const TEMFSurface keep = s_;
        s_.bkMode = AlphaOf(b.back) > 0 ? 2 : 1;
        s_.bkColor = ColorRef(b.back);
        WithAlpha(AlphaOf(b.argb), 1, [&] { FillWithBrush(path, hatch, evenOdd, false); });
        s_.bkMode = keep.bkMode;
        s_.bkColor = keep.bkColor;
        return;
    }
    case TPlusBrush::Texture: {
        TEMFBrush tile;
        // Textures are drawn without alpha.
        tile.style = 3;
        tile.pattern = b.texture;
        FillWithBrush(path, tile, evenOdd, false);
        return;
    }
    case TPlusBrush::Linear:
        break;
    }
    // A linear gradient: an axial shading along the brush rectangle's x
    // axis, through the brush and world transforms, clipped to the path.
    const TEMFXForm m = b.xform.Then(PlusXF());
    // The axis runs along the middle of the brush rectangle, from its left edge to its right edge.
    const TPt p0 = Checked(Apply(m, b.x, b.y + b.h / 2)), p1 = Checked(Apply(m, b.x + b.w, b.y + b.h / 2));
    // Device coordinates become page points by dividing by the scale and flipping against the page
    // height.
    const double s = page_.Scale(), H = page_.HeightPoints();
    std::vector<std::pair<double, std::uint32_t>> stops = b.stops;
    // The stops are sorted by position, and the alpha used for the whole gradient is the plain
    // average of the stop alphas.
    std::sort(stops.begin(), stops.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string function;
    double alpha = 0;
    for (const auto& st : stops)
        alpha += AlphaOf(st.second) / double(stops.size());
    // Two stops make one linear function. More stops make a stitching function whose bounds are
    // the inner stop positions, each piece running over 0..1.
    if (stops.size() <= 2) {
        function = "<< /FunctionType 2 /Domain [0 1] /C0 [" + RgbText(stops.front().second) + "] /C1 [" +
                   RgbText(stops.back().second) + "] /N 1 >>";
    } else {
        std::string fns, bounds, encode;
        for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
            fns += "<< /FunctionType 2 /Domain [0 1] /C0 [" + RgbText(stops[i].second) + "] /C1 [" +
                   RgbText(stops[i + 1].second) + "] /N 1 >> ";
            if (i > 0)
                bounds += FormatReal(std::clamp(stops[i].first, 0.0, 1.0)) + " ";
            encode += "0 1 ";
        }
        function = "<< /FunctionType 3 /Domain [0 1] /Functions [" + fns + "] /Bounds [" + bounds + "] /Encode [" +
                   encode + "] >>";
    }
    // Extend continues the end colours beyond the two ends of the axis.
    const int n = page_.AddPageObject("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [" + FormatReal(p0.x / s) + " " +
                                      FormatReal(H - p0.y / s) + " " + FormatReal(p1.x / s) + " " +
                                      FormatReal(H - p1.y / s) + "] /Function " + function + " /Extend [true true]");
    const std::string name = page_.UseResource("Shading", n);
    // The shading is painted with the path as its clip, inside a saved state of its own.
    WithAlpha(alpha, 1, [&] {
        page_.SaveState();
        EmitPath(path);
        page_.AppendLine(evenOdd ? "W*" : "W");
        page_.NewPath();
        page_.AppendLine("/" + name + " sh");
        page_.RestoreState();
    });
    ForgetSent();
}

void TEMWParser::PlusStroke(const TEMFPath& path, const TPlusPen& pen)
{
    if (inPath_ || path.Empty())
        return;
    ApplyClip();
    const TEMFXForm m = PlusXF();
    // The scale is the square root of the determinant, the average linear scale; a uniform scale
    // of 2 gives 2.
    const double scale = std::sqrt(std::fabs(m.m11 * m.m22 - m.m12 * m.m21));
    // A pen in world units follows the transform; one in another unit is
    // converted by it, then by the transform too.
    double w = pen.width * (pen.unit <= 1 ? 1 : UnitPixels(pen.unit, plus_->dpiX)) * scale;
    // The width is kept between half a device pixel and 1e5.
    w = std::clamp(w, Pixel() * 0.5, 1e5);
    // A gradient pen strokes in the colour of its first stop.
    const std::uint32_t argb = pen.brush.kind == TPlusBrush::Linear && !pen.brush.stops.empty()
                                   ? pen.brush.stops.front().second
                                   : pen.brush.argb;
    if (AlphaOf(argb) <= 0)
        return;
    // Built-in styles in multiples of the width; style 1 with width 2 gives 6 on and 2 off. Styles
    // above 4, other than 5, use the last entry.
    static const std::vector<double> kStyles[5] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    const std::vector<double>& dashes = pen.style == 5 ? pen.dashes : kStyles[std::min<std::uint32_t>(pen.style, 4)];
    std::string dash = "[] 0";
    double sum = 0;
    for (double v : dashes)
        sum += v;
    // Dashes are used only when their total is positive and not huge against the width; otherwise
    // the line is solid.
    if (!dashes.empty() && sum > 0 && sum * w < 1e6) {
        dash = "[";
        for (std::size_t i = 0; i < dashes.size(); ++i)
            dash += (i ? " " : "") + FormatReal(std::max(0.0, dashes[i]) * w / page_.Scale());
        dash += "] 0";
    }
    WithAlpha(1, AlphaOf(argb), [&] {
        const std::uint32_t c = RgbOf(argb);
        SendStroke(c);
        page_.SetLineWidth(w);
        // The cached width, dash, cap and join are cleared, so the next GDI stroke sets them
        // again.
        lastWidth_ = -1;
        page_.SetDash(dash);
        lastDash_.clear();
        page_.SetLineCap(pen.cap);
        page_.SetLineJoin(pen.join);
        lastCap_ = lastJoin_ = -1;
        EmitPath(path);
        page_.Stroke();
    });
}

void TEMWParser::PlusImage(const TPlusImage& image, double sx, double sy, double sw, double sh,
                           const std::vector<TPt>& corners)
{
    if (inPath_)
        return;
    const TEMFXForm m = PlusXF();
    const TPt p0 = Checked(Apply(m, corners[0].x, corners[0].y));
    const TPt p1 = Checked(Apply(m, corners[1].x, corners[1].y));
    const TPt p2 = Checked(Apply(m, corners[2].x, corners[2].y));
    if (!image.metafile.empty()) {
        // A metafile inside: played with its frame on the parallelogram
        // (turned or sheared ones are placed by their box).
        if (depth_ > 2)
            return;
        // The inner metafile is played only up to nesting depth 2. The clip is closed before the
        // inner parser draws, then marked dirty and applied again afterwards.
        CloseClip();
        TEMWParser inner(page_);
        inner.depth_ = depth_ + 1;
        // The pixel budget is shared: the inner parser starts from this parser's count and hands
        // its total back.
        inner.pixels_ = pixels_;
        inner.SetMetafile(image.metafile.data(), image.metafile.size());
        inner.SetPlacement(std::min(p0.x, p1.x), std::min(p0.y, p2.y), std::fabs(p1.x - p0.x), std::fabs(p2.y - p0.y));
        inner.Translate();
        played_ += inner.played_;
        failed_ += inner.failed_;
        pixels_ = inner.pixels_;
        ForgetSent();
        clipDirty_ = true;
        ApplyClip();
        return;
    }
    if (!image.bitmap)
        throw Error("EMF+ image that cannot be drawn");
    // The source rectangle, in pixels of the image.
    const int x0 = static_cast<int>(std::clamp(std::floor(sx), 0.0, double(image.bitmap->Width())));
    const int y0 = static_cast<int>(std::clamp(std::floor(sy), 0.0, double(image.bitmap->Height())));
    const int x1 = static_cast<int>(std::clamp(std::ceil(sx + sw), 0.0, double(image.bitmap->Width())));
    const int y1 = static_cast<int>(std::clamp(std::ceil(sy + sh), 0.0, double(image.bitmap->Height())));
    if (x1 <= x0 || y1 <= y0)
        return;
    const bool whole = x0 == 0 && y0 == 0 && x1 == image.bitmap->Width() && y1 == image.bitmap->Height();
    // The bitmap is cropped only when the source is not all of it.
    const TBitmap part = whole ? *image.bitmap : CropBitmap(*image.bitmap, x0, y0, x1 - x0, y1 - y0);
    ApplyClip();
    if (!image.alpha.empty()) {
        std::vector<std::uint8_t> alpha;
        alpha.reserve(std::size_t(x1 - x0) * (y1 - y0));
        // The alpha is cut to the same rectangle. When every value is 255 it is dropped, and the
        // image is placed as an opaque one.
        bool opaque = true;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t a = image.alpha[std::size_t(y) * image.bitmap->Width() + x];
                opaque = opaque && a == 255;
                alpha.push_back(a);
            }
        if (!opaque) {
            PlaceXObject(AddAlphaImage(part, alpha), p0, p1, p2);
            return;
        }
    }
    TPDFDocument& doc = page_.Owner();
    // The compression follows the document's setting.
    PlaceImage(doc.AddImage(part, doc.EMFImageAsJpeg() ? icJpeg : icFlate), p0, p1, p2);
}

namespace {
std::u16string ReadUtf16(const Data& d, std::size_t at, std::uint32_t count)
{
    // A count larger than the data throws before any allocation.
    if (count > d.n)
        throw Error("EMF+ string past its record");
    std::u16string s;
    for (std::uint32_t i = 0; i < count; ++i)
        s += static_cast<char16_t>(d.U16(at + 2 * i));
    return s;
}
}  // namespace

void TEMWParser::PlusSelectFont(const TPlusFont& f, double& emDevice)
{
    const TEMFXForm m = PlusXF();
    // The em size scales with the length of the transformed y axis, so text follows vertical
    // scaling.
    const double perY = std::hypot(m.m21, m.m22);
    // The em size is kept between 0.01 and 1e6 device units.
    emDevice = std::clamp(f.em * (f.unit <= 1 ? 1 : UnitPixels(f.unit, plus_->dpiY)) * perY, 0.01, 1e6);
    std::uint8_t style = 0;
    if (f.style & 1)
        style |= fsBold;
    if (f.style & 2)
        style |= fsItalic;
    if (f.style & 4)
        style |= fsUnderline;
    if (f.style & 8)
        style |= fsStrikeOut;
    // The size is given in page points, and another face may be used when the named one is not
    // available.
    page_.SelectFont(f.face, style, emDevice / page_.Scale(), 0, TFaceMatch::Substitute);
    page_.SetHorizontalScaling(100);
    fontChanged_ = true;  // the GDI font is selected again when GDI draws text
}

void TEMWParser::PlusString(std::uint16_t flags, const std::uint8_t* bytes, std::size_t n)
{
    const Data d {bytes, n};
    const auto it = plus_->objects.find(flags & 0xFF);
    if (it == plus_->objects.end() || it->second.kind != TPlusObject::Font)
        throw Error("EMF+ font missing");
    const TPlusBrush brush = PlusBrush(flags, d.U32(0));
    // The format object id is at 4, the character count at 8 and the layout box at 12.
    const std::uint32_t formatId = d.U32(4), length = d.U32(8);
    const RectF box {d.F32(12), d.F32(16), d.F32(20), d.F32(24)};
    std::u16string text = ReadUtf16(d, 28, length);
    // Empty text, or a GDI path being recorded, draws nothing. The font and brush have already
    // been looked up, so a missing one still throws.
    if (text.empty() || inPath_)
        return;
    std::uint32_t align = 0, lineAlign = 0;
    const auto fmt = plus_->objects.find(formatId);
    if (fmt != plus_->objects.end() && fmt->second.kind == TPlusObject::Format)
        align = fmt->second.align, lineAlign = fmt->second.lineAlign;
    ApplyClip();
    double em = 0;
    PlusSelectFont(it->second.font, em);
    const TEMFXForm m = PlusXF();
    // The text angle in degrees comes from the transformed x axis, negated because y grows
    // downward.
    const double angle = std::atan2(-m.m12, m.m11) * 180 / kPi;
    const double width = page_.WideTextWidth(text);
    // The box sides are converted to device units by the lengths of the transformed axes.
    const double boxW = box.w * std::hypot(m.m11, m.m12), boxH = box.h * std::hypot(m.m21, m.m22);
    // Offsets along the box for centred and far alignment, on the page.
    const double along = box.w > 0 ? (align == 1 ? (boxW - width) / 2 : align == 2 ? boxW - width : 0) : 0;
    // Vertical alignment uses a line height of 1.15 em.
    const double down = box.h > 0 ? (lineAlign == 1 ? (boxH - em * 1.15) / 2 : lineAlign == 2 ? boxH - em * 1.15 : 0) : 0;
    const TPt origin = Checked(Apply(m, box.x, box.y));
    const double t = angle * kPi / 180;
    // The offsets turn with the text: along is added in the direction of the baseline and down at
    // right angles to it.
    const double x = origin.x + along * std::cos(t) + down * std::sin(t);
    const double y = origin.y - along * std::sin(t) + down * std::cos(t);
    page_.SetBaselineOrigin(false);
    WithAlpha(AlphaOf(brush.argb), 1, [&] {
        SendFill(RgbOf(brush.argb));
        page_.DrawWideText(x, y, angle, text);
    });
}

void TEMWParser::PlusDriverString(std::uint16_t flags, const std::uint8_t* bytes, std::size_t n)
{
    const Data d {bytes, n};
    const auto it = plus_->objects.find(flags & 0xFF);
    if (it == plus_->objects.end() || it->second.kind != TPlusObject::Font)
        throw Error("EMF+ font missing");
    const TPlusBrush brush = PlusBrush(flags, d.U32(0));
    // The options are at 4 and the glyph count at 12; the text follows, then one position per
    // glyph.
    const std::uint32_t options = d.U32(4), count = d.U32(12);
    std::u16string text = ReadUtf16(d, 16, count);
    // Positions are always read as floats.
    std::vector<TPt> pos = ReadPoints(d, 16 + 2 * std::size_t(count), count, 0);
    if (text.empty() || inPath_)
        return;
    ApplyClip();
    double em = 0;
    PlusSelectFont(it->second.font, em);
    const TEMFXForm m = PlusXF();
    const double angle = std::atan2(-m.m12, m.m11) * 180 / kPi;
    std::vector<TPt> at;
    for (const TPt& p : pos)
        at.push_back(Checked(Apply(m, p.x, p.y)));
    page_.SetBaselineOrigin(true);
    WithAlpha(AlphaOf(brush.argb), 1, [&] {
        SendFill(RgbOf(brush.argb));
        if (!(options & 1)) {  // glyph indices
            std::vector<std::uint16_t> glyphs(text.begin(), text.end());
            std::vector<float> advances;
            // Each advance is the distance between two positions, and the last glyph repeats the
            // previous advance.
            for (std::size_t i = 0; i + 1 < at.size(); ++i)
                advances.push_back(static_cast<float>(std::hypot(at[i + 1].x - at[i].x, at[i + 1].y - at[i].y)));
            if (!advances.empty())
                advances.push_back(advances.back());
            // Option 4 drops the advances, leaving the font's own spacing.
            page_.DrawGlyphs(at[0].x, at[0].y, angle, glyphs, (options & 4) ? std::vector<float>() : advances);
        } else if (options & 4) {  // one position, natural advances
            page_.DrawWideText(at[0].x, at[0].y, angle, text);
        } else {
            std::vector<float> advances;
            for (std::size_t i = 0; i + 1 < at.size(); ++i)
                advances.push_back(static_cast<float>(std::hypot(at[i + 1].x - at[i].x, at[i + 1].y - at[i].y)));
            advances.push_back(advances.empty() ? 0.f : advances.back());
            page_.DrawWideTextSpaced(at[0].x, at[0].y, angle, text, advances);
        }
    });
    page_.SetBaselineOrigin(false);
}

// ---- PNG --------------------------------------------------------------------------------------

namespace {
// Walks the chunks after the 8-byte PNG signature, collecting the header, palette, transparency
// and image data, until IEND or the end of the data.
bool DecodePng(const std::uint8_t* p, std::size_t n, TPlusImage& out)
{
    std::size_t at = 8;
    std::uint32_t w = 0, h = 0;
    int depth = 0, colour = 0;
    std::vector<std::uint8_t> idat;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint8_t> paletteAlpha;
    while (at + 12 <= n) {
        const std::uint32_t len = (std::uint32_t(p[at]) << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
        // A chunk whose data would run past the end makes the decode fail.
        if (len > n - at - 12)
            return false;
        const std::uint8_t* c = p + at + 8;
        const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        if (type == "IHDR" && len >= 13) {
            w = (std::uint32_t(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
            h = (std::uint32_t(c[4]) << 24) | (c[5] << 16) | (c[6] << 8) | c[7];
            depth = c[8], colour = c[9];
            if (c[12] != 0)
                return false;  // interlaced
        } else if (type == "PLTE") {
            for (std::uint32_t i = 0; i + 2 < len; i += 3)
                palette.push_back(std::uint32_t(c[i]) << 16 | c[i + 1] << 8 | c[i + 2]);
        } else if (type == "tRNS") {
            paletteAlpha.assign(c, c + len);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), c, c + len);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + len;
    }
    // Samples per pixel for each PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
    // RGBA 4; 0 marks types that do not exist.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    if (w == 0 || h == 0 || w > 1 << 15 || h > 1 << 15 || std::uint64_t(w) * h > (1u << 24) || colour > 6 ||
        kChannels[colour] == 0)
        return false;
    // Depth 8 is accepted for every type; depths 1, 2 and 4 only for palette and grey images.
    if (depth != 8 && !(colour == 3 && (depth == 1 || depth == 2 || depth == 4)) && !(colour == 0 && depth < 8))
        return false;
    const int channels = kChannels[colour];
    const std::size_t rowBytes = (std::size_t(w) * channels * depth + 7) / 8;
    // Each row starts with a filter byte before its data.
    std::vector<std::uint8_t> raw((rowBytes + 1) * h);
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int rc = inflate(&z, Z_FINISH);
    // The decoded data must fill the buffer exactly.
    const bool complete = z.avail_out == 0 || rc == Z_STREAM_END;
    const bool filled = z.avail_out == 0;
    inflateEnd(&z);
    if (!complete || !filled)
        return false;
    // The filter distance in whole bytes, at least 1 for depths below a byte.
    const int bpp = std::max(1, channels * depth / 8);
    std::vector<std::uint8_t> prev(rowBytes, 0), cur(rowBytes);
    auto bmp = std::make_shared<TBitmap>(static_cast<int>(w), static_cast<int>(h), TPixelFormat::pf24bit);
    const bool alpha = colour == 4 || colour == 6 || !paletteAlpha.empty();
    if (alpha)
        out.alpha.assign(std::size_t(w) * h, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = raw.data() + (rowBytes + 1) * y;
        const int filter = row[0];
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= std::size_t(bpp) ? cur[i - bpp] : 0, b = prev[i],
                      c = i >= std::size_t(bpp) ? prev[i - bpp] : 0;
            int v = row[1 + i];
            // The PNG filters are sub, up, average and Paeth. The result wraps modulo 256 when it
            // is stored in cur.
            switch (filter) {
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: {
                const int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
                v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            cur[i] = static_cast<std::uint8_t>(v);
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t rgb = 0;
            int a = 255;
            if (depth < 8) {
                const int per = 8 / depth;
                const int idx = (cur[x / per] >> ((per - 1 - x % per) * depth)) & ((1 << depth) - 1);
                if (colour == 3) {
                    rgb = std::size_t(idx) < palette.size() ? palette[idx] : 0;
                    a = std::size_t(idx) < paletteAlpha.size() ? paletteAlpha[idx] : 255;
                } else {
                    // Grey below 8 bits is scaled to 0..255; a 2-bit value of 2 gives 170.
                    const int g = idx * 255 / ((1 << depth) - 1);
                    rgb = std::uint32_t(g) * 0x010101;
                }
            } else {
                const std::uint8_t* q = cur.data() + std::size_t(x) * channels;
                switch (colour) {
                case 0: rgb = q[0] * 0x010101u; break;
                case 2: rgb = std::uint32_t(q[0]) << 16 | q[1] << 8 | q[2]; break;
                case 3:
                    rgb = q[0] < palette.size() ? palette[q[0]] : 0;
                    a = q[0] < paletteAlpha.size() ? paletteAlpha[q[0]] : 255;
                    break;
                case 4: rgb = q[0] * 0x010101u, a = q[1]; break;
                case 6: rgb = std::uint32_t(q[0]) << 16 | q[1] << 8 | q[2], a = q[3]; break;
                }
            }
            bmp->SetPixel(static_cast<int>(x), static_cast<int>(y), rgb);
            if (alpha)
                out.alpha[std::size_t(y) * w + x] = static_cast<std::uint8_t>(a);
        }
        // The decoded row becomes prev, the row above, for the next row's filters.
        prev.swap(cur);
    }
    out.bitmap = bmp;
    return true;
}
}  // namespace

}  // namespace pdf::emf
