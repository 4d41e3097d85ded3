// Bitmap records of the translator: each device-independent bitmap becomes
// an image resource placed through the full transform; raster operations
// that combine with what lies underneath are drawn with the PDF blend mode
// that does the same to the colours (multiply for AND, lighten for OR,
// difference for XOR), and alpha goes through a soft mask.
#include <algorithm>
#include <cmath>
#include <cstring>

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

// The source bitmap of a record, cropped to its source rectangle.
TBitmap SourceOf(const TEMFRecord& r, std::size_t offBmiAt, std::size_t usageAt, std::int64_t xSrc,
                 std::int64_t ySrc, std::int64_t cx, std::int64_t cy, bool alpha, std::int64_t scans = 0,
                 int* sourceBits = nullptr, bool dibOrigin = false)
{
    const std::uint32_t offBmi = r.U32(offBmiAt), cbBmi = r.U32(offBmiAt + 4);
    const std::uint32_t offBits = r.U32(offBmiAt + 8), cbBits = r.U32(offBmiAt + 12);
    const std::uint8_t* bmi = r.Span(offBmi, cbBmi, 1);
    const std::uint8_t* bits = r.Span(offBits, cbBits, 1);
    TDIB dib = DecodeDIB(bmi, cbBmi, bits, cbBits, r.U32(usageAt), alpha, scans);
    if (sourceBits)
        *sourceBits = dib.sourceBits;
    // The blits take their source rectangle on the source surface, y from
    // the top; the DIB records (dibOrigin) count y from the bottom row of a
    // bottom-up bitmap. The decoded bitmap is top-down.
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
    const std::int64_t top = topDown || !dibOrigin ? ySrc : h - ySrc - cy;
    return CropBitmap(dib.bitmap, xSrc, top, cx, cy);
}

// Pixels the bitmap of a record will decode to, read from its header alone.
std::uint64_t PixelsOf(const TEMFRecord& r, std::size_t offBmiAt)
{
    const std::uint32_t offBmi = r.U32(offBmiAt), cbBmi = r.U32(offBmiAt + 4);
    if (cbBmi < 12)
        return 0;
    const std::uint8_t* bmi = r.Span(offBmi, cbBmi, 1);
    std::int64_t w, h;
    if (LE32(bmi) >= 40 && cbBmi >= 16) {
        w = static_cast<std::int32_t>(LE32(bmi + 4));
        h = static_cast<std::int32_t>(LE32(bmi + 8));
    } else {
        w = LE16(bmi + 4);
        h = LE16(bmi + 6);
    }
    w = std::min<std::int64_t>(std::llabs(w), 1 << 20);
    h = std::min<std::int64_t>(std::llabs(h), 1 << 20);
    return std::uint64_t(w) * std::uint64_t(h);
}

// Where the mask is 0 the destination stays: those pixels take a colour
// found nowhere else in the picture, which becomes its transparent colour.
std::uint32_t MaskOut(TBitmap& bmp, const TBitmap& mask)
{
    bmp = ToRGB24(bmp);
    constexpr std::uint32_t spare = 0xFE01FE;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const bool hole = y < mask.Height() && x < mask.Width() && !MonoBit(mask.Pixel(x, y) & 0xFFFFFF);
            if (hole)
                bmp.SetPixel(x, y, spare);
            else if (bmp.Pixel(x, y) == spare)
                bmp.SetPixel(x, y, 0xFE00FE);
        }
    return spare;
}

bool BlackAndWhite(const TBitmap& b)
{
    const auto& p = b.Palette();
    return p.size() >= 2 && ((p[0] == 0 && p[1] == 0xFFFFFF) || (p[0] == 0xFFFFFF && p[1] == 0));
}
}  // namespace

// Decoded pixels allowed per drawing, so that a small file cannot cost
// minutes and gigabytes.
constexpr std::uint64_t kPixelBudget = std::uint64_t(1) << 24;

bool TEMWParser::ChargePixels(std::uint64_t pixels, TPt p0, TPt p1, TPt p2)
{
    pixels_ += pixels;
    if (pixels_ <= kPixelBudget)
        return true;
    // A grey box holds the place of a picture over the budget.
    if (!inPath_) {
        ApplyClip();
        EnsureFill(0xC0C0C0);
        TEMFPath box;
        box.MoveTo(p0);
        box.LineTo(p1);
        box.LineTo({p1.x + p2.x - p0.x, p1.y + p2.y - p0.y});
        box.LineTo(p2);
        box.Close();
        Ink(box);
        EmitPath(box);
        page_.Fill();
    }
    throw Error("Bitmap over the drawing's pixel budget");
}

std::string TEMWParser::GState(const std::string& entries)
{
    auto it = gstates_.find(entries);
    if (it != gstates_.end())
        return it->second;
    const int n = page_.AddPageObject("/Type /ExtGState " + entries);
    const std::string name = page_.UseResource("ExtGState", n);
    gstates_[entries] = name;
    return name;
}

void TEMWParser::PlaceImage(int index, TPt p0, TPt p1, TPt p2)
{
    Ink(BoxOf(p0, p1, p2));
    if (p1.y == p0.y && p2.x == p0.x && p1.x > p0.x && p2.y > p0.y) {
        page_.DrawImage(index, p0.x, p0.y, p1.x - p0.x, p2.y - p0.y, 0);
        return;
    }
    // The page draws an image into a device rectangle; a matrix first
    // turns that rectangle into the parallelogram.
    const double s = page_.Scale(), H = page_.HeightPoints();
    const double ux = (p1.x - p0.x) / s, uy = -(p1.y - p0.y) / s;
    const double vx = (p0.x - p2.x) / s, vy = -(p0.y - p2.y) / s;
    const double bx = p2.x / s, by = H - p2.y / s;
    if (std::fabs(ux * vy - uy * vx) < 1e-9)
        return;  // a picture without area
    page_.SaveState();
    page_.ConcatMatrix(ux, uy, vx, vy, bx - (H - 1) * vx, by - (H - 1) * vy);
    page_.DrawImage(index, 0, 0, s, s, 0);
    page_.RestoreState();
}

void TEMWParser::PlaceXObject(const std::string& name, TPt p0, TPt p1, TPt p2)
{
    Ink(BoxOf(p0, p1, p2));
    const double s = page_.Scale(), H = page_.HeightPoints();
    const double ux = (p1.x - p0.x) / s, uy = -(p1.y - p0.y) / s;
    const double vx = (p0.x - p2.x) / s, vy = -(p0.y - p2.y) / s;
    if (std::fabs(ux * vy - uy * vx) < 1e-9)
        return;
    page_.SaveState();
    page_.ConcatMatrix(ux, uy, vx, vy, p2.x / s, H - p2.y / s);
    page_.AppendLine("/" + name + " Do");
    page_.RestoreState();
}

std::string TEMWParser::AddAlphaImage(const TBitmap& rgb, const std::vector<std::uint8_t>& alpha)
{
    const int w = rgb.Width(), h = rgb.Height();
    std::string pixels;
    pixels.reserve(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = rgb.Pixel(x, y);
            pixels += static_cast<char>((c >> 16) & 0xFF);
            pixels += static_cast<char>((c >> 8) & 0xFF);
            pixels += static_cast<char>(c & 0xFF);
        }
    const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h);
    // Where every pixel is either shown or not (a mask's holes), a 1-bit
    // mask keeps the edges as sharp as GDI draws them; a soft mask is
    // smoothed when scaled.
    const bool binary = std::all_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a == 0 || a == 255; });
    int mask;
    if (binary) {
        const std::size_t stride = (std::size_t(w) + 7) / 8;
        std::string bits(stride * std::size_t(h), '\0');  // 0 paints, 1 leaves what lies underneath
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (alpha[std::size_t(y) * w + x] == 0)
                    bits[std::size_t(y) * stride + std::size_t(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
        mask = page_.AddPageObject("/Type /XObject /Subtype /Image " + size + " /ImageMask true /BitsPerComponent 1",
                                   std::move(bits), true);
    } else {
        mask = page_.AddPageObject("/Type /XObject /Subtype /Image " + size +
                                       " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                   std::string(alpha.begin(), alpha.end()), true);
    }
    const int image = page_.AddPageObject("/Type /XObject /Subtype /Image " + size +
                                              " /ColorSpace /DeviceRGB /BitsPerComponent 8 " +
                                              (binary ? "/Mask " : "/SMask ") + std::to_string(mask) + " 0 R",
                                          std::move(pixels), true);
    page_.usesColourImage = true;
    return page_.UseResource("XObject", image);
}

namespace {
bool SamePlace(TPt a, TPt b) { return std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6; }
}  // namespace

void TEMWParser::DrawBitmap(TBitmap bmp, std::uint32_t rop, std::int64_t transparent, TPt p0, TPt p1, TPt p2)
{
    if (bmp.Empty() || inPath_)
        return;
    // A mask ORed onto the surface and then a picture ANDed over it, in the
    // same place, is a picture with transparency: where the mask is white
    // the picture shows, where it is black what lies underneath does. Drawn
    // as one picture with a soft mask, it needs nothing underneath to blend
    // with (a page's own backdrop is not white paper to every viewer).
    if (pendingMask_) {
        const TPendingMask& m = *pendingMask_;
        if (rop == SRCAND && transparent < 0 && m.bitmap.Width() == bmp.Width() &&
            m.bitmap.Height() == bmp.Height() && SamePlace(m.p0, p0) && SamePlace(m.p1, p1) && SamePlace(m.p2, p2)) {
            DrawMaskedPair(std::move(bmp));
            return;
        }
        FlushMask();
    }
    if (rop == SRCPAINT && transparent < 0) {
        pendingMask_ = std::make_unique<TPendingMask>(TPendingMask {std::move(bmp), p0, p1, p2});
        return;
    }
    EmitBitmap(std::move(bmp), rop, transparent, p0, p1, p2);
}

void TEMWParser::FlushMask()
{
    if (!pendingMask_)
        return;
    TPendingMask m = std::move(*pendingMask_);
    pendingMask_.reset();
    EmitBitmap(std::move(m.bitmap), SRCPAINT, -1, m.p0, m.p1, m.p2);
}

void TEMWParser::DrawMaskedPair(TBitmap picture)
{
    TPendingMask m = std::move(*pendingMask_);
    pendingMask_.reset();
    const int w = picture.Width(), h = picture.Height();
    TBitmap colours(w, h, TPixelFormat::pf24bit);
    std::vector<std::uint8_t> alpha(std::size_t(w) * h);
    bool whiteOutside = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = picture.Pixel(x, y), k = m.bitmap.Pixel(x, y);
            const int a = static_cast<int>((((k >> 16) & 0xFF) * 77 + ((k >> 8) & 0xFF) * 151 + (k & 0xFF) * 28) >> 8);
            colours.SetPixel(x, y, c);
            alpha[std::size_t(y) * w + x] = static_cast<std::uint8_t>(a);
            whiteOutside = whiteOutside && (a == 255 || (c & 0xFFFFFF) == 0xFFFFFF);
        }
    // Where the mask lets the surface through, the picture still ANDs with
    // it unless it is white there.
    if (!whiteOutside)
        EmitBitmap(picture, SRCAND, -1, m.p0, m.p1, m.p2);
    ApplyClip();
    PlaceXObject(AddAlphaImage(colours, alpha), m.p0, m.p1, m.p2);
}

void TEMWParser::EmitBitmap(TBitmap bmp, std::uint32_t rop, std::int64_t transparent, TPt p0, TPt p1, TPt p2)
{
    if (rop != SRCCOPY && transparent < 0 && Blank(BoxOf(p0, p1, p2))) {
        // Nothing lies underneath but the white page: the operation is
        // worked out against white, pixel by pixel, as GDI does (a lone
        // SRCPAINT leaves the page white).
        const std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
        const std::uint32_t pattern = PatternColour();
        TBitmap out = ToRGB24(bmp);
        bool white = true;
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) {
                const std::uint32_t c = Rop3(table, pattern, out.Pixel(x, y) & 0xFFFFFF, 0xFFFFFF);
                out.SetPixel(x, y, c);
                white = white && c == 0xFFFFFF;
            }
        if (white)
            return;
        bmp = std::move(out);
        rop = SRCCOPY;
    }
    std::string blend;
    switch (rop) {
    case SRCAND: blend = "/Multiply"; break;      // D and S
    case SRCPAINT: blend = "/Lighten"; break;     // D or S
    case SRCINVERT: blend = "/Difference"; break; // D xor S
    case SRCERASE:  // S and not D: drawn as the source
        break;
    case NOTSRCCOPY:
        Invert(bmp);
        break;
    case NOTSRCERASE:  // not (S or D): S lightens, then the area is inverted
        blend = "/Lighten";
        break;
    case MERGEPAINT:  // not S or D
        Invert(bmp);
        blend = "/Lighten";
        break;
    case BLACKNESS:
        bmp.Fill(0);
        break;
    case WHITENESS:
        bmp.Fill(0xFFFFFF);
        break;
    default:
        break;
    }
    TPDFDocument& doc = page_.Owner();
    // A two-colour bitmap keeps its colours unless they are black and white.
    bool mono = bmp.BitsPerPixel() == 1;
    if (mono && !BlackAndWhite(bmp)) {
        bmp = ToRGB24(bmp);
        mono = false;
    }
    if (bmp.BitsPerPixel() == 32 || bmp.BitsPerPixel() == 8)
        bmp = ToRGB24(bmp);
    const TImageCompression comp = mono ? icCCITT42 : doc.EMFImageAsJpeg() ? icJpeg : icFlate;
    int mask = -1;
    if (transparent >= 0)
        mask = doc.AddImage(bmp, icCCITT42, -1, true, static_cast<std::int32_t>(transparent));
    const int index = doc.AddImage(bmp, comp, mask);
    ApplyClip();
    if (!blend.empty()) {
        page_.SaveState();
        page_.AppendLine("/" + GState("/BM " + blend) + " gs");
        PlaceImage(index, p0, p1, p2);
        if (rop == NOTSRCERASE) {
            page_.AppendLine("/" + GState("/BM /Difference") + " gs");
            SendFill(0xFFFFFF);
            TEMFPath area;
            area.MoveTo(p0);
            area.LineTo(p1);
            area.LineTo({p1.x + p2.x - p0.x, p1.y + p2.y - p0.y});
            area.LineTo(p2);
            area.Close();
            EmitPath(area);
            page_.Fill();
        }
        page_.RestoreState();
        ForgetSent();
    } else {
        PlaceImage(index, p0, p1, p2);
    }
}

void TEMWParser::MaskBlt(const TBitmap& source, const TBitmap& mask, std::uint8_t fore, std::uint8_t back, TPt p0,
                         TPt p1, TPt p2)
{
    FlushMask();
    if (inPath_ || source.Empty())
        return;
    // Each pixel takes the operation its mask bit chooses. One that leaves
    // the destination (0xAA) lets what lies underneath through; the others
    // are worked out against the white page, which is exact where nothing
    // has been painted and for every operation that ignores the destination.
    const TBitmap src = ToRGB24(source);
    const int w = src.Width(), h = src.Height();
    const std::uint32_t pattern = PatternColour();
    TBitmap colours(w, h, TPixelFormat::pf24bit);
    std::vector<std::uint8_t> alpha(std::size_t(w) * h, 255);
    bool holes = false, solid = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool on = true;
            if (x < mask.Width() && y < mask.Height())
                on = MonoBit(mask.Pixel(x, y) & 0xFFFFFF);
            const std::uint8_t table = on ? fore : back;
            if (table == 0xAA) {
                colours.SetPixel(x, y, 0xFFFFFF);
                alpha[std::size_t(y) * w + x] = 0;
                holes = true;
                continue;
            }
            solid = true;
            colours.SetPixel(x, y, Rop3(table, pattern, src.Pixel(x, y) & 0xFFFFFF, 0xFFFFFF));
        }
    if (!solid)
        return;
    if (!holes) {
        EmitBitmap(std::move(colours), SRCCOPY, -1, p0, p1, p2);
        return;
    }
    ApplyClip();
    PlaceXObject(AddAlphaImage(colours, alpha), p0, p1, p2);
}

void TEMWParser::FillDestination(double x, double y, double w, double h, std::uint32_t rop)
{
    FlushMask();
    const TEMFPath f = LogicalRectTerm(x, y, x + w, y + h).path;
    if (inPath_)
        return;
    const std::uint8_t table = static_cast<std::uint8_t>(rop >> 16);
    const bool readsPattern = ((table >> 4) & 0x0F) != (table & 0x0F);
    if (rop != PATCOPY && (!readsPattern || (!BrushNull() && s_.brush.style == 0)) && Blank(BoxOf(f))) {
        // Over the white page: one colour, worked out against white.
        const std::uint32_t c = Rop3(table, PatternColour(), 0, 0xFFFFFF);
        if (c == 0xFFFFFF)
            return;
        ApplyClip();
        Ink(f);
        if (c != lastFill_)
            SendFill(c);
        EmitPath(f);
        page_.Fill();
        return;
    }
    if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT) {
        ApplyClip();
        Ink(f);
        const bool invert = rop == DSTINVERT;
        if (invert) {
            page_.SaveState();
            page_.AppendLine("/" + GState("/BM /Difference") + " gs");
        }
        EnsureFill(rop == BLACKNESS ? 0 : 0xFFFFFF);
        EmitPath(f);
        page_.Fill();
        if (invert) {
            page_.RestoreState();
            ForgetSent();
        }
        return;
    }
    if (BrushNull())
        return;
    const TEMFPen pen = s_.pen;
    s_.pen.style = 5;
    const int mode = s_.polyFillMode;
    s_.polyFillMode = 2;
    if (rop == PATINVERT) {
        ApplyClip();
        page_.SaveState();
        page_.AppendLine("/" + GState("/BM /Difference") + " gs");
        ForgetSent();
        Paint(f, true, false);
        page_.RestoreState();
        ForgetSent();
    } else {
        Paint(f, true, false);
    }
    s_.pen = pen;
    s_.polyFillMode = mode;
}

void TEMWParser::Bitmap(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    // The corners of a logical destination rectangle on the page: the
    // transform mirrors, turns and shears the picture as it does the rest.
    auto corners = [&](double x, double y, double w, double h, TPt& p0, TPt& p1, TPt& p2) {
        p0 = Map(x, y);
        p1 = Map(x + w, y);
        p2 = Map(x, y + h);
    };
    TPt p0, p1, p2;
    switch (t) {
    case 76: case 78: case 116: {  // BITBLT, MASKBLT, TRANSPARENTBLT
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        std::uint32_t rop = r.U32(40);
        // MASKBLT's operation is two: the foreground one (low three bytes)
        // where the mask has 1 bits, the background one (its truth table in
        // the high byte) where it has 0 bits.
        const bool masked = t == 78 && r.U32(116) != 0 && r.U32(124) != 0;
        const std::uint8_t back = static_cast<std::uint8_t>(rop >> 24);
        if (t == 78)
            rop &= 0x00FFFFFF;
        if (t == 116)
            rop = SRCCOPY;
        if ((!masked && !KnownRop(rop)) || cxd == 0 || cyd == 0)
            return;
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        if (!hasSource || !(UsesSource(rop) || (masked && UsesSource(std::uint32_t(back) << 16)))) {
            if (KnownRop(rop))
                FillDestination(xd, yd, cxd, cyd, rop);
            return;
        }
        const std::int64_t cxs = t == 116 ? r.I32(100) : static_cast<std::int64_t>(cxd);
        const std::int64_t cys = t == 116 ? r.I32(104) : static_cast<std::int64_t>(cyd);
        corners(xd, yd, cxd, cyd, p0, p1, p2);
        ChargePixels(PixelsOf(r, 84), p0, p1, p2);
        TBitmap bmp = SourceOf(r, 84, 80, r.I32(44), r.I32(48), cxs, cys, false);
        const std::int64_t key = t == 116 ? static_cast<std::int64_t>(ResolveColor(r.U32(40))) : -1;
        if (masked) {
            ChargePixels(PixelsOf(r, 112), p0, p1, p2);
            const TBitmap mask = SourceOf(r, 112, 108, r.I32(100), r.I32(104), cxs, cys, false);
            MaskBlt(bmp, mask, static_cast<std::uint8_t>(rop >> 16), back, p0, p1, p2);
            break;
        }
        DrawBitmap(std::move(bmp), rop, key, p0, p1, p2);
        break;
    }
    case 77: {  // STRETCHBLT
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        const std::uint32_t rop = r.U32(40);
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        if (!hasSource || !UsesSource(rop)) {
            if (cxd != 0 && cyd != 0)
                FillDestination(xd, yd, cxd, cyd, rop);
            return;
        }
        corners(xd, yd, cxd, cyd, p0, p1, p2);
        ChargePixels(PixelsOf(r, 84), p0, p1, p2);
        TBitmap bmp = SourceOf(r, 84, 80, r.I32(44), r.I32(48), r.I32(100), r.I32(104), false);
        DrawBitmap(std::move(bmp), KnownRop(rop) ? rop : SRCCOPY, -1, p0, p1, p2);
        break;
    }
    case 79: {  // PLGBLT: the destination is a parallelogram of three points
        p0 = Map(r.I32(24), r.I32(28));
        p1 = Map(r.I32(32), r.I32(36));
        p2 = Map(r.I32(40), r.I32(44));
        ChargePixels(PixelsOf(r, 96), p0, p1, p2);
        const std::int64_t cxs = r.I32(56), cys = r.I32(60);
        TBitmap bmp = SourceOf(r, 96, 92, r.I32(48), r.I32(52), cxs, cys, false);
        std::int64_t key = -1;
        if (r.U32(128) != 0 && r.U32(136) != 0) {
            ChargePixels(PixelsOf(r, 124), p0, p1, p2);
            const TBitmap mask = SourceOf(r, 124, 120, r.I32(112), r.I32(116), cxs, cys, false);
            key = MaskOut(bmp, mask);
        }
        DrawBitmap(std::move(bmp), SRCCOPY, key, p0, p1, p2);
        break;
    }
    case 80: {  // SETDIBITSTODEVICE
        const std::int64_t cxs = r.I32(40), cys = r.I32(44);
        const std::int64_t scans = r.U32(72);
        p0 = Map(r.I32(24), r.I32(28));
        ChargePixels(PixelsOf(r, 48), p0, p0, p0);
        TBitmap bmp = SourceOf(r, 48, 64, r.I32(32), r.I32(36), cxs, cys, false, scans, nullptr, true);
        // Device pixels, one for one, from the mapped destination point.
        p1 = {p0.x + double(bmp.Width()) * kx_, p0.y};
        p2 = {p0.x, p0.y + double(bmp.Height()) * ky_};
        DrawBitmap(std::move(bmp), SRCCOPY, -1, p0, p1, p2);
        break;
    }
    case 81: {  // STRETCHDIBITS
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(72), cyd = r.I32(76);
        std::uint32_t rop = r.U32(68);
        if (rop == 0xB8074A)
            rop = SRCCOPY;
        corners(xd, yd, cxd, cyd, p0, p1, p2);
        if (!UsesSource(rop)) {
            FillDestination(xd, yd, cxd, cyd, rop);
            return;
        }
        ChargePixels(PixelsOf(r, 48), p0, p1, p2);
        TBitmap bmp = SourceOf(r, 48, 64, r.I32(32), r.I32(36), r.I32(40), r.I32(44), false, 0, nullptr, true);
        DrawBitmap(std::move(bmp), KnownRop(rop) ? rop : SRCCOPY, -1, p0, p1, p2);
        break;
    }
    case 114: {  // ALPHABLEND
        const double xd = r.I32(24), yd = r.I32(28), cxd = r.I32(32), cyd = r.I32(36);
        const std::int64_t cxs = r.I32(100), cys = r.I32(104);
        const bool hasSource = r.U32(88) != 0 && r.U32(96) != 0;
        if (cxs < 1 || cys < 1 || !hasSource) {
            if (cxd != 0 && cyd != 0)
                FillDestination(xd, yd, cxd, cyd, PATCOPY);
            return;
        }
        const std::uint8_t constant = r.U8(42);
        const bool perPixel = (r.U8(43) & 1) != 0;
        corners(xd, yd, cxd, cyd, p0, p1, p2);
        ChargePixels(PixelsOf(r, 84), p0, p1, p2);
        const TBitmap src = SourceOf(r, 84, 80, r.I32(44), r.I32(48), cxs, cys, true);
        // Straight colours and their coverage, blended by the viewer over
        // whatever lies underneath.
        TBitmap colours(src.Width(), src.Height(), TPixelFormat::pf24bit);
        std::vector<std::uint8_t> alpha(std::size_t(src.Width()) * src.Height());
        for (int y = 0; y < src.Height(); ++y) {
            for (int x = 0; x < src.Width(); ++x) {
                const std::uint32_t c = src.Pixel(x, y);
                int a = 255;
                if (perPixel && src.BitsPerPixel() == 32)
                    a = src.Row(y)[4 * x + 3];
                std::uint32_t out = c;
                if (perPixel && src.BitsPerPixel() == 32 && a > 0 && a < 255) {
                    // Per-pixel sources are premultiplied.
                    auto un = [&](int v) { return std::min(255, v * 255 / a); };
                    out = RGBColor(static_cast<std::uint8_t>(un((c >> 16) & 0xFF)),
                                   static_cast<std::uint8_t>(un((c >> 8) & 0xFF)),
                                   static_cast<std::uint8_t>(un(c & 0xFF)));
                }
                colours.SetPixel(x, y, out);
                alpha[std::size_t(y) * src.Width() + x] = static_cast<std::uint8_t>(a * constant / 255);
            }
        }
        if (inPath_)
            return;
        ApplyClip();
        PlaceXObject(AddAlphaImage(colours, alpha), p0, p1, p2);
        break;
    }
    default:
        break;
    }
}

}  // namespace pdf::emf
