// Fills that are more than a colour: hatched and pattern brushes as tiling
// patterns, gradient fills as shadings, and the region records that paint
// with a brush of their own.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdf/document.h"
#include "pdf/emf/parser.h"
#include "pdf/errors.h"
#include "pdf/misc.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
std::string Rgb(std::uint32_t rgb)
{
    return FormatReal(((rgb >> 16) & 0xFF) / 255.0) + " " + FormatReal(((rgb >> 8) & 0xFF) / 255.0) + " " +
           FormatReal((rgb & 0xFF) / 255.0);
}

// The lines of one 8 x 8 hatch cell, y downwards.
const char* HatchLines(std::uint32_t hatch)
{
    switch (hatch) {
    case 0: return "0 3.5 m 8 3.5 l S";
    case 1: return "3.5 0 m 3.5 8 l S";
    case 2: return "-1 -1 m 9 9 l S";
    case 3: return "-1 9 m 9 -1 l S";
    case 4: return "0 3.5 m 8 3.5 l S 3.5 0 m 3.5 8 l S";
    default: return "-1 -1 m 9 9 l S -1 9 m 9 -1 l S";
    }
}
}  // namespace

std::string TEMWParser::PatternMatrix(double orgX, double orgY) const
{
    // Pattern space is the metafile's device pixels, y downwards, from the
    // device origin moved by the brush origin (GDI aligns a brush to device
    // pixels, whatever the mapping and world transform). A cell of 8 pixels
    // of a fine device (a drawing made at 1,200 dpi) would shrink to a tint
    // nobody sees as a hatch: a pixel of a pattern is kept at least 1/8
    // point on the page, an 8-pixel cell at least 1 point.
    const double s = page_.Scale(), H = page_.HeightPoints();
    const double grow = std::max(1.0, s / 8 / std::max(std::min(std::fabs(kx_), std::fabs(ky_)), 1e-12));
    return "/Matrix [" + FormatReal(kx_ * grow / s) + " 0 0 " + FormatReal(-ky_ * grow / s) + " " +
           FormatReal((ox_ + orgX * kx_) / s) + " " + FormatReal(H - (oy_ + orgY * ky_) / s) + "]";
}

std::string TEMWParser::BrushPattern(const TEMFBrush& brush, bool brushOrigin)
{
    std::string key, stream, resources = "<< >>";
    int w = 8, h = 8;
    const std::uint32_t bk = ResolveColor(s_.bkColor);
    const bool opaque = s_.bkMode != 1;
    const double orgX = brushOrigin ? s_.brushOrgX : 0, orgY = brushOrigin ? s_.brushOrgY : 0;
    const std::string org = "@" + FormatReal(orgX) + "," + FormatReal(orgY);
    std::string pixels;
    if (brush.style == 2) {
        const std::uint32_t c = ResolveColor(brush.color);
        key = "h" + std::to_string(brush.hatch % 6) + "/" + std::to_string(c) + "/" +
              (opaque ? std::to_string(bk) : "-") + org;
        if (opaque)
            stream += Rgb(bk) + " rg 0 0 8 8 re f\n";
        stream += Rgb(c) + " RG 1 w 0 J " + HatchLines(brush.hatch) + "\n";
    } else {
        // The pattern's own colours, or for a monochrome brush the text
        // colour for 0 bits and the background colour for 1 bits (the
        // background mode does not matter to a pattern brush). The key is
        // the colours themselves: a brush deleted and another made can share
        // an address, never a picture.
        const TBitmap& tile = *brush.pattern;
        w = tile.Width(), h = tile.Height();
        const std::uint32_t fg = ResolveColor(s_.textColor);
        pixels.reserve(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t c = tile.Pixel(x, y);
                if (brush.monoPattern)
                    c = tile.PixelIndex(x, y) ? bk : fg;
                pixels += static_cast<char>((c >> 16) & 0xFF);
                pixels += static_cast<char>((c >> 8) & 0xFF);
                pixels += static_cast<char>(c & 0xFF);
            }
        key = "p" + std::to_string(w) + "x" + std::to_string(h) + org + "/" + pixels;
    }
    auto it = patterns_.find(key);
    if (it != patterns_.end())
        return it->second;
    if (brush.style != 2) {
        // An image fills the cell to its edges; rectangles of the pixels
        // leave seams between cells in renderers that round the cell.
        const int image = page_.AddPageObject("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                                  " /Height " + std::to_string(h) +
                                                  " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                              std::string(pixels), true);
        resources = "<< /XObject << /I " + std::to_string(image) + " 0 R >> >>";
        stream = std::to_string(w) + " 0 0 -" + std::to_string(h) + " 0 " + std::to_string(h) + " cm /I Do\n";
    }
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    const int n = page_.AddPageObject("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + size +
                                          "] /XStep " + std::to_string(w) + " /YStep " + std::to_string(h) +
                                          " /Resources " + resources + " " + PatternMatrix(orgX, orgY),
                                      std::move(stream), true);
    const std::string name = page_.UseResource("Pattern", n);
    patterns_[key] = name;
    return name;
}

bool TEMWParser::FillWithBrush(const TEMFPath& path, const TEMFBrush& brush, bool evenOdd, bool brushOrigin)
{
    if (brush.style != 2 && !(brush.style == 3 && brush.pattern))
        return false;
    const std::string name = BrushPattern(brush, brushOrigin);
    page_.AppendLine("/Pattern cs /" + name + " scn");
    lastFill_ = kNoColor;
    EmitPath(path);
    evenOdd ? page_.EoFill() : page_.Fill();
    return true;
}

TEMFBrush TEMWParser::BrushAt(std::uint32_t index) const
{
    if (index & 0x80000000u) {
        // The stock brushes as every other record paints them.
        static constexpr std::uint32_t kBrushes[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        const std::uint32_t i = index & 0x7FFFFFFFu;
        TEMFBrush b;
        if (i <= 4)
            b.color = kBrushes[i];
        else
            b.style = 1;
        return b;
    }
    if (index >= objects_.size() || objects_[index].kind != TEMFObject::Brush)
        throw Error("Region record without a brush");
    return objects_[index].brush;
}

void TEMWParser::FillPathWith(const TEMFPath& path, const TEMFBrush& brush, const char* blend)
{
    if (inPath_ || path.Empty() || brush.style == 1)
        return;
    ApplyClip();
    Ink(path);
    if (blend) {
        page_.SaveState();
        page_.AppendLine("/" + GState(std::string("/BM ") + blend) + " gs");
    }
    if (!FillWithBrush(path, brush, false)) {
        EnsureFill(brush.color);
        EmitPath(path);
        page_.Fill();
    }
    if (blend) {
        page_.RestoreState();
        ForgetSent();
    }
}

void TEMWParser::Regions(const TEMFRecord& r)
{
    // These records take their regions in logical units (unlike clip
    // regions, which are in device units): they go through the world
    // transform and the mapping like any figure.
    const std::uint32_t t = r.Type();
    const std::uint32_t size = r.U32(24);
    const std::size_t at = t == 71 ? 32 : t == 72 ? 40 : 28;
    std::vector<TRectF> rects;
    for (const TEMFRect& q : ReadRegion(r, at, size))
        rects.push_back({double(q.left), double(q.top), double(q.right), double(q.bottom)});
    auto figure = [this](const std::vector<TRectF>& rs) {
        TEMFPath path;
        for (const TRectF& q : rs) {
            path.MoveTo(Map(q.l, q.t));
            path.LineTo(Map(q.r, q.t));
            path.LineTo(Map(q.r, q.b));
            path.LineTo(Map(q.l, q.b));
            path.Close();
        }
        return path;
    };
    switch (t) {
    case 71:  // FILLRGN with its own brush
        FillPathWith(figure(rects), BrushAt(r.U32(28)), nullptr);
        break;
    case 72: {  // FRAMERGN: the region less the region shrunk by the frame
        const double fw = std::fabs(double(r.I32(32))), fh = std::fabs(double(r.I32(36)));
        std::vector<TRectF> inner = rects, moved, next;
        for (const auto& [dx, dy] : {std::pair {fw, 0.0}, {-fw, 0.0}, {0.0, fh}, {0.0, -fh}}) {
            moved = rects;
            for (TRectF& q : moved)
                q.l += dx, q.r += dx, q.t += dy, q.b += dy;
            if (!CombineRects(inner, moved, RegionOp::And, next))
                throw Error("Region too complex to frame");
            inner.swap(next);
        }
        std::vector<TRectF> frame;
        if (!CombineRects(rects, inner, RegionOp::Diff, frame))
            throw Error("Region too complex to frame");
        FillPathWith(figure(frame), BrushAt(r.U32(28)), nullptr);
        break;
    }
    case 73: {  // INVERTRGN
        TEMFBrush white;
        white.color = 0xFFFFFF;
        FillPathWith(figure(rects), white, "/Difference");
        break;
    }
    case 74:  // PAINTRGN with the current brush
        FillPathWith(figure(rects), s_.brush, nullptr);
        break;
    }
}

void TEMWParser::GradientFill(const TEMFRecord& r)
{
    const std::uint32_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
    if (mode > 2)
        throw Error("Unknown gradient mode");
    const std::uint8_t* v = r.Span(36, nVer, 16);
    const std::uint8_t* items = r.Span(36 + std::size_t(nVer) * 16, nTri, mode == 2 ? 12 : 8);
    if (inPath_ || nTri == 0)
        return;
    struct Vertex {
        TPt p;
        double lx, ly;
        std::uint8_t c[3];
    };
    std::vector<Vertex> verts(nVer);
    for (std::uint32_t i = 0; i < nVer; ++i) {
        const std::uint8_t* q = v + 16 * std::size_t(i);
        Vertex& x = verts[i];
        x.lx = static_cast<std::int32_t>(LE32(q));
        x.ly = static_cast<std::int32_t>(LE32(q + 4));
        x.p = Map(x.lx, x.ly);
        for (int k = 0; k < 3; ++k)
            x.c[k] = static_cast<std::uint8_t>(LE16(q + 8 + 2 * k) >> 8);
    }
    auto index = [&](const std::uint8_t* p) {
        const std::uint32_t i = LE32(p);
        if (i >= nVer)
            throw Error("Gradient vertex out of range");
        return i;
    };
    const double s = page_.Scale(), H = page_.HeightPoints();
    auto X = [&](const TPt& p) { return FormatReal(p.x / s); };
    auto Y = [&](const TPt& p) { return FormatReal(H - p.y / s); };
    auto colour = [](const Vertex& x) {
        return FormatReal(x.c[0] / 255.0) + " " + FormatReal(x.c[1] / 255.0) + " " + FormatReal(x.c[2] / 255.0);
    };
    ApplyClip();
    if (!verts.empty()) {
        TRectF all {verts[0].p.x, verts[0].p.y, verts[0].p.x, verts[0].p.y};
        for (const Vertex& x : verts)
            all = {std::min(all.l, x.p.x), std::min(all.t, x.p.y), std::max(all.r, x.p.x), std::max(all.b, x.p.y)};
        Ink(all);
    }
    if (mode == 2) {
        // Gouraud triangles, coordinates packed in 32 bits over their extent.
        double l = 0, t = 0, rr = 0, b = 0;
        bool first = true;
        std::vector<std::uint32_t> tri;
        for (std::uint32_t i = 0; i < nTri; ++i)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t vi = index(items + 12 * std::size_t(i) + 4 * k);
                tri.push_back(vi);
                const double px = verts[vi].p.x / s, py = H - verts[vi].p.y / s;
                l = first ? px : std::min(l, px), rr = first ? px : std::max(rr, px);
                t = first ? py : std::min(t, py), b = first ? py : std::max(b, py);
                first = false;
            }
        if (rr - l < 1e-6 || b - t < 1e-6)
            return;
        std::string data;
        auto put32 = [&](double v01) {
            const std::uint32_t u = static_cast<std::uint32_t>(std::clamp(v01, 0.0, 1.0) * 4294967295.0);
            for (int sh = 24; sh >= 0; sh -= 8)
                data += static_cast<char>((u >> sh) & 0xFF);
        };
        for (std::uint32_t vi : tri) {
            const Vertex& x = verts[vi];
            data += '\0';
            put32((x.p.x / s - l) / (rr - l));
            put32((H - x.p.y / s - t) / (b - t));
            data.append(reinterpret_cast<const char*>(x.c), 3);
        }
        const int n = page_.AddPageObject("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 32 "
                                          "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [" +
                                              FormatReal(l) + " " + FormatReal(rr) + " " + FormatReal(t) + " " +
                                              FormatReal(b) + " 0 1 0 1 0 1]",
                                          std::move(data), true);
        page_.AppendLine("/" + page_.UseResource("Shading", n) + " sh");
        return;
    }
    for (std::uint32_t i = 0; i < nTri; ++i) {
        const Vertex& a = verts[index(items + 8 * std::size_t(i))];
        const Vertex& c = verts[index(items + 8 * std::size_t(i) + 4)];
        // The axis runs across the rectangle from the first vertex's side.
        const TPt from = a.p, to = mode == 0 ? Map(c.lx, a.ly) : Map(a.lx, c.ly);
        const int n = page_.AddPageObject("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [" + X(from) + " " +
                                          Y(from) + " " + X(to) + " " + Y(to) +
                                          "] /Function << /FunctionType 2 /Domain [0 1] /C0 [" + colour(a) +
                                          "] /C1 [" + colour(c) + "] /N 1 >> /Extend [false false]");
        TEMFPath box;
        box.MoveTo(a.p);
        box.LineTo(Map(c.lx, a.ly));
        box.LineTo(c.p);
        box.LineTo(Map(a.lx, c.ly));
        box.Close();
        page_.SaveState();
        EmitPath(box);
        page_.AppendLine("W");
        page_.NewPath();
        page_.AppendLine("/" + page_.UseResource("Shading", n) + " sh");
        page_.RestoreState();
    }
    ForgetSent();
}

}  // namespace pdf::emf
