// A small enhanced-metafile writer for tests and examples: records are laid
// out as the format describes them, so that the translator can be driven
// with exactly the records a case needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace emftest {

// Records are appended to out_ in call order, each already carrying its 8-byte type-and-size
// header. Finish puts the 108-byte file header in front and a 20-byte closing record behind,
// because only then are the total size and the record count known. Every integer goes through Put,
// so the bytes are little-endian on any host.
class EmfWriter {
public:
    // A picture of width x height pixels of a 96 pixels-per-inch device.
    EmfWriter(int width, int height, int handles = 16) : width_(width), height_(height), handles_(handles) {}

    // A record of 32-bit fields.
    void Rec(std::uint32_t type, std::initializer_list<std::int64_t> fields)
    {
        // The fields are taken as 64-bit integers so that both int arguments and uint32 colour
        // values fit the braced list without a narrowing conversion. Each is then cut to its low
        // 32 bits, so -1 is written as 0xFFFFFFFF.
        std::vector<std::uint8_t> body;
        for (std::int64_t f : fields)
            Put(body, static_cast<std::uint32_t>(f));
        Raw(type, body);
    }
    // A record with a body given whole (padded to 4 bytes here).
    void Raw(std::uint32_t type, std::vector<std::uint8_t> body)
    {
        // The body is padded with zero bytes to a multiple of four, and the size counts the
        // padding: a 5-byte body becomes 8 bytes and the record size is 16.
        while (body.size() % 4)
            body.push_back(0);
        Put(out_, type);
        // The size covers the 8 header bytes plus the padded body, so Rec(17, {m}) yields a
        // 12-byte record.
        Put(out_, static_cast<std::uint32_t>(8 + body.size()));
        out_.insert(out_.end(), body.begin(), body.end());
        // records_ feeds the record count in the header that Finish writes.
        ++records_;
    }

    // ---- common records ----------------------------------------------------------
    void MapMode(int m) { Rec(17, {m}); }
    // Each setter from here to FillPath is one Rec call: the number is the record type, and the
    // body is the listed values in order, one 32-bit field each.
    void WindowExt(int x, int y) { Rec(9, {x, y}); }
    void WindowOrg(int x, int y) { Rec(10, {x, y}); }
    void ViewportExt(int x, int y) { Rec(11, {x, y}); }
    void ViewportOrg(int x, int y) { Rec(12, {x, y}); }
    // The width is written as an x, y pair whose y is 0, and the colour follows.
    void Pen(int ih, int style, int width, std::uint32_t colorref) { Rec(38, {ih, style, width, 0, colorref}); }
    void Brush(int ih, int style, std::uint32_t colorref, int hatch = 0) { Rec(39, {ih, style, colorref, hatch}); }
    // The index is unsigned so that values with the top bit set pass unchanged.
    void Select(std::uint32_t ih) { Rec(37, {ih}); }
    void Delete(int ih) { Rec(40, {ih}); }
    void Rectangle(int l, int t, int r, int b) { Rec(43, {l, t, r, b}); }
    void Ellipse(int l, int t, int r, int b) { Rec(42, {l, t, r, b}); }
    void MoveTo(int x, int y) { Rec(27, {x, y}); }
    void LineTo(int x, int y) { Rec(54, {x, y}); }
    void PolyFillMode(int m) { Rec(19, {m}); }
    void TextColor(std::uint32_t c) { Rec(24, {c}); }
    void BkColor(std::uint32_t c) { Rec(25, {c}); }
    void BkMode(int m) { Rec(18, {m}); }
    void TextAlign(int a) { Rec(22, {a}); }
    // With no fields, the record is just its 8-byte header.
    void SaveDC() { Rec(33, {}); }
    void RestoreDC(int n) { Rec(34, {n}); }
    void IntersectClip(int l, int t, int r, int b) { Rec(30, {l, t, r, b}); }
    void BeginPath() { Rec(59, {}); }
    void EndPath() { Rec(60, {}); }
    // The four fields are bounds given as 0, 0, -1, -1 rather than the picture rectangle that
    // Bounds writes.
    void FillPath() { Rec(62, {0, 0, -1, -1}); }
    // type 2..8 with 32-bit points
    void Poly(std::uint32_t type, const std::vector<std::pair<int, int>>& pts)
    {
        // The body is the picture-wide bounds (16 bytes), the point count, then x and y for each
        // point. Three points give 16 + 4 + 24 = 44 bytes and a 52-byte record. The type only
        // picks the record kind; the layout is the same for all of them.
        std::vector<std::uint8_t> b;
        Bounds(b);
        Put(b, static_cast<std::uint32_t>(pts.size()));
        for (auto& p : pts) {
            Put(b, static_cast<std::uint32_t>(p.first));
            Put(b, static_cast<std::uint32_t>(p.second));
        }
        Raw(type, b);
    }
    // POLYDRAW (56)
    void PolyDraw(const std::vector<std::pair<int, int>>& pts, const std::vector<std::uint8_t>& types)
    {
        // The layout matches Poly, then one type byte per point is appended as given. Raw pads the
        // total, so three points and three bytes give 47 bytes, padded to 48, in a 56-byte record.
        // The point count comes from pts alone.
        std::vector<std::uint8_t> b;
        Bounds(b);
        Put(b, static_cast<std::uint32_t>(pts.size()));
        for (auto& p : pts) {
            Put(b, static_cast<std::uint32_t>(p.first));
            Put(b, static_cast<std::uint32_t>(p.second));
        }
        b.insert(b.end(), types.begin(), types.end());
        Raw(56, b);
    }
    // ARC 45, CHORD 46, PIE 47, ARCTO 55
    void Arc(std::uint32_t type, int l, int t, int r, int b, int x1, int y1, int x2, int y2)
    {
        // The bounding rectangle comes first, then the start and end points, eight fields in all.
        Rec(type, {l, t, r, b, x1, y1, x2, y2});
    }
    // EXTCREATEFONTINDIRECTW with a LOGFONTW
    void Font(int ih, int height, int escapement, int weight, const std::u16string& face, int charset = 0,
              bool italic = false)
    {
        // The body is the object index, then a 92-byte logical font: height, a zero width, the
        // escapement written twice (the second time as orientation), weight, four single bytes,
        // four zero bytes, then 32 UTF-16 units of face name. That gives 96 bytes and a 104-byte
        // record.
        std::vector<std::uint8_t> b;
        Put(b, static_cast<std::uint32_t>(ih));
        Put(b, static_cast<std::uint32_t>(height));
        Put(b, 0);
        Put(b, static_cast<std::uint32_t>(escapement));
        Put(b, static_cast<std::uint32_t>(escapement));
        Put(b, static_cast<std::uint32_t>(weight));
        // The four bytes are italic, two zeros, then the character set cut to 8 bits.
        b.push_back(italic ? 1 : 0);
        b.push_back(0);
        b.push_back(0);
        b.push_back(static_cast<std::uint8_t>(charset));
        Put(b, 0);  // precision, quality, pitch
        // The face name is cut at 32 units and zero-filled after its end. u"Arial" gives 5 units
        // and 27 zeros; a name of 32 units or more leaves no terminating zero.
        for (int i = 0; i < 32; ++i) {
            const char16_t c = i < static_cast<int>(face.size()) ? face[static_cast<size_t>(i)] : 0;
            // The low byte goes first, matching Put's little-endian order.
            b.push_back(static_cast<std::uint8_t>(c & 0xFF));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        Raw(82, b);
    }
    // EXTTEXTOUTW; dx empty means no advances.
    void TextW(int x, int y, const std::u16string& text, std::uint32_t options = 0,
               std::vector<int> rect = {0, 0, -1, -1}, const std::vector<int>& dx = {})
    {
        // Offsets count from the start of the record: the 8-byte header plus 68 bytes of fixed
        // fields end at 76, where the string begins. This holds only when rect has exactly four
        // values.
        std::vector<std::uint8_t> b;
        Bounds(b);
        Put(b, 1);        // graphics mode
        // These are two float scale factors, both 1.
        PutF(b, 1), PutF(b, 1);
        Put(b, static_cast<std::uint32_t>(x));
        Put(b, static_cast<std::uint32_t>(y));
        Put(b, static_cast<std::uint32_t>(text.size()));
        const std::uint32_t offString = 76;
        // This is the string's size rounded up to four bytes: three characters take 6 bytes, and
        // (6 + 3) & ~3 = 8.
        const std::uint32_t strBytes = static_cast<std::uint32_t>((text.size() * 2 + 3) & ~size_t(3));
        Put(b, offString);
        Put(b, options);
        for (int v : rect)
            Put(b, static_cast<std::uint32_t>(v));
        // With advances, their offset follows the padded string, for example 76 + 8 = 84 for three
        // characters. With none, the field is 0 and no advances follow.
        Put(b, dx.empty() ? 0 : offString + strBytes);
        for (char16_t c : text) {
            b.push_back(static_cast<std::uint8_t>(c & 0xFF));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        // This pads the string so the advances start at offString + strBytes as written above; for
        // three characters the body grows from 74 to 76 bytes.
        while (b.size() % 4)
            b.push_back(0);
        // One 32-bit advance is written per value, and nothing here ties their number to the text
        // length.
        for (int d : dx)
            Put(b, static_cast<std::uint32_t>(d));
        Raw(84, b);
    }
    // A bottom-up BI_RGB DIB: header, colour table and bits.
    static std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> Dib(
        int w, int h, int bits, const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& rowsBottomUp)
    {
        // This builds the 40-byte info header: its own size, the width, and the height (positive,
        // hence bottom-up rows). One plane and the bit depth follow as 16-bit fields, then six
        // 32-bit fields.
        std::vector<std::uint8_t> bmi;
        Put(bmi, 40);
        Put(bmi, static_cast<std::uint32_t>(w));
        Put(bmi, static_cast<std::uint32_t>(h));
        bmi.push_back(1), bmi.push_back(0);
        bmi.push_back(static_cast<std::uint8_t>(bits)), bmi.push_back(0);
        // Index 4 of the six is the colours-used field, set to the palette length; the rest,
        // compression included, stay 0.
        for (int i = 0; i < 6; ++i)
            Put(bmi, i == 4 ? static_cast<std::uint32_t>(palette.size()) : 0);
        // Written little-endian, 0xRRGGBB comes out as the bytes blue, green, red, zero for each
        // entry.
        for (std::uint32_t c : palette)  // 0xRRGGBB
            Put(bmi, c);
        // The rows pass through untouched, so the caller supplies them in final form, bottom row
        // first.
        return {bmi, rowsBottomUp};
    }
    // BITBLT (76); an empty bmi means no source bitmap.
    void BitBlt(int x, int y, int cx, int cy, std::uint32_t rop, const std::vector<std::uint8_t>& bmi,
                const std::vector<std::uint8_t>& bits, std::vector<int> bounds = {})
    {
        // The layout is bounds, destination x, y, cx, cy, the raster operation, source origin 0,
        // 0, an identity transform, background colour, usage, then the offset and size of the
        // header and of the bits. These fixed fields take 92 bytes, so with the 8-byte record
        // header the info header starts at 100 and the bits follow it.
        std::vector<std::uint8_t> b;
        // Default bounds are inclusive: x = 10 with cx = 20 gives a right edge of 29.
        if (bounds.empty())
            bounds = {x, y, x + cx - 1, y + cy - 1};
        for (int v : bounds)
            Put(b, static_cast<std::uint32_t>(v));
        for (std::int64_t v : {std::int64_t(x), std::int64_t(y), std::int64_t(cx), std::int64_t(cy), std::int64_t(rop),
                               std::int64_t(0), std::int64_t(0)})
            Put(b, static_cast<std::uint32_t>(v));
        for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
            PutF(b, f);
        Put(b, 0);  // background colour
        Put(b, 0);  // usage
        // The value 100 holds only when bounds has four values. With no header both offsets are 0,
        // but the size of the bits is still written and any bits are still appended.
        const std::uint32_t offBmi = bmi.empty() ? 0 : 100;
        Put(b, offBmi);
        Put(b, static_cast<std::uint32_t>(bmi.size()));
        Put(b, bmi.empty() ? 0 : static_cast<std::uint32_t>(100 + bmi.size()));
        Put(b, static_cast<std::uint32_t>(bits.size()));
        b.insert(b.end(), bmi.begin(), bmi.end());
        b.insert(b.end(), bits.begin(), bits.end());
        Raw(76, b);
    }

    // ---- transforms, pens, regions, fills -----------------------------------------
    void SetWorld(float m11, float m12, float m21, float m22, float dx, float dy)
    {
        // Six floats are written: the four matrix elements and the two translations, each stored
        // as its raw bit pattern.
        std::vector<std::uint8_t> b;
        for (float f : {m11, m12, m21, m22, dx, dy})
            PutF(b, f);
        Raw(35, b);
    }
    // The same six floats are written, followed by the mode as a 32-bit field.
    void ModifyWorld(float m11, float m12, float m21, float m22, float dx, float dy, int mode)
    {
        std::vector<std::uint8_t> b;
        for (float f : {m11, m12, m21, m22, dx, dy})
            PutF(b, f);
        Put(b, static_cast<std::uint32_t>(mode));
        Raw(36, b);
    }
    // EXTCREATEPEN with a solid brush; dashes for PS_USERSTYLE.
    void ExtPen(int ih, std::uint32_t style, int width, std::uint32_t colorref, const std::vector<std::uint32_t>& dashes = {})
    {
        // The fields are the index, four zeros for the brush bitmap offsets and sizes, style,
        // width, a zero brush style, colour, a zero hatch and the dash count. Each dash length
        // follows.
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {static_cast<std::uint32_t>(ih), 0u, 0u, 0u, 0u, style, static_cast<std::uint32_t>(width), 0u,
                                colorref, 0u, static_cast<std::uint32_t>(dashes.size())})
            Put(b, v);
        for (std::uint32_t d : dashes)
            Put(b, d);
        Raw(95, b);
    }
    using Rects = std::vector<std::vector<int>>;  // {left, top, right, bottom} each
    // Region data is a 32-byte header (its size 32, kind 1, the rectangle count, 16 bytes per
    // rectangle, then four zero bounds fields), followed by each rectangle's values. Two
    // rectangles give 32 + 32 = 64 bytes. Every inner vector must hold four values, because the
    // sizes assume 16 bytes each.
    static std::vector<std::uint8_t> Region(const Rects& rects)
    {
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {32u, 1u, static_cast<std::uint32_t>(rects.size()), static_cast<std::uint32_t>(16 * rects.size()),
                                0u, 0u, 0u, 0u})
            Put(b, v);
        for (const auto& r : rects)
            for (int v : r)
                Put(b, static_cast<std::uint32_t>(v));
        return b;
    }
    // EXTSELECTCLIPRGN; no rectangles means no region data.
    void ClipRegion(int mode, const Rects& rects)
    {
        // The region size comes first, then the mode, then the data. With no rectangles the size
        // is 0 and nothing follows.
        std::vector<std::uint8_t> b, rgn = rects.empty() ? std::vector<std::uint8_t>() : Region(rects);
        Put(b, static_cast<std::uint32_t>(rgn.size()));
        Put(b, static_cast<std::uint32_t>(mode));
        b.insert(b.end(), rgn.begin(), rgn.end());
        Raw(75, b);
    }
    // FILLRGN 71 (brush), FRAMERGN 72 (brush, width, height), INVERTRGN 73, PAINTRGN 74
    void RegionRecord(std::uint32_t type, const Rects& rects, int ih = 0, int w = 0, int h = 0)
    {
        // The layout is picture bounds, region size, the brush index for types 71 and 72, the
        // frame width and height for 72 only, then the region. For 73 and 74, ih, w and h are not
        // written.
        std::vector<std::uint8_t> b, rgn = Region(rects);
        Bounds(b);
        Put(b, static_cast<std::uint32_t>(rgn.size()));
        if (type == 71 || type == 72)
            Put(b, static_cast<std::uint32_t>(ih));
        if (type == 72)
            Put(b, static_cast<std::uint32_t>(w)), Put(b, static_cast<std::uint32_t>(h));
        b.insert(b.end(), rgn.begin(), rgn.end());
        Raw(type, b);
    }
    struct Vertex {
        int x, y;
        std::uint32_t rgb;  // 0xRRGGBB
    };
    // GRADIENTFILL: mode 0 horizontal, 1 vertical rectangles, 2 triangles.
    void Gradient(const std::vector<Vertex>& v, const std::vector<std::vector<std::uint32_t>>& items, int mode)
    {
        // The layout is bounds, vertex count, item count, mode, then 16 bytes per vertex and the
        // indices of the items.
        std::vector<std::uint8_t> b;
        Bounds(b);
        Put(b, static_cast<std::uint32_t>(v.size()));
        Put(b, static_cast<std::uint32_t>(items.size()));
        Put(b, static_cast<std::uint32_t>(mode));
        for (const Vertex& x : v) {
            Put(b, static_cast<std::uint32_t>(x.x));
            Put(b, static_cast<std::uint32_t>(x.y));
            // Each colour byte becomes a 16-bit value with the byte in its high half: a red of
            // 0x33 is written as 0x3300, bytes 00 33. A zero 16-bit field closes the vertex.
            for (int sh : {16, 8, 0}) {
                const std::uint32_t c = ((x.rgb >> sh) & 0xFF) << 8;
                b.push_back(static_cast<std::uint8_t>(c & 0xFF));
                b.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            b.push_back(0), b.push_back(0);
        }
        // Items are written flat, index after index, and only their count is recorded, so every
        // item must hold the number of indices the mode reads.
        for (const auto& item : items)
            for (std::uint32_t i : item)
                Put(b, i);
        Raw(118, b);
    }
    // CREATEDIBPATTERNBRUSHPT (94) or CREATEMONOBRUSH (93)
    void PatternBrush(int ih, const std::vector<std::uint8_t>& bmi, const std::vector<std::uint8_t>& bits, bool mono = false)
    {
        // The six fields are the index, usage 0, header offset 32 (the 8-byte record header plus
        // these 24 bytes), header size, the bits offset right after the header, and the bits size.
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {static_cast<std::uint32_t>(ih), 0u, 32u, static_cast<std::uint32_t>(bmi.size()),
                                static_cast<std::uint32_t>(32 + bmi.size()), static_cast<std::uint32_t>(bits.size())})
            Put(b, v);
        b.insert(b.end(), bmi.begin(), bmi.end());
        b.insert(b.end(), bits.begin(), bits.end());
        // The same body serves both record types; only the type differs.
        Raw(mono ? 93 : 94, b);
    }
    // STRETCHDIBITS (81) of the whole source.
    void StretchDIBits(int x, int y, int cx, int cy, std::uint32_t rop, const std::vector<std::uint8_t>& bmi,
                       const std::vector<std::uint8_t>& bits, int srcW, int srcH)
    {
        // Fourteen fields follow the bounds: destination origin, source origin 0, 0, source size,
        // header offset and size, bits offset and size, usage 0, raster operation and destination
        // size. 8 + 16 + 56 = 80, the header offset written here.
        std::vector<std::uint8_t> b;
        Bounds(b);
        for (std::int64_t v : {std::int64_t(x), std::int64_t(y), std::int64_t(0), std::int64_t(0), std::int64_t(srcW),
                               std::int64_t(srcH), std::int64_t(80), std::int64_t(bmi.size()),
                               std::int64_t(80 + bmi.size()), std::int64_t(bits.size()), std::int64_t(0),
                               std::int64_t(rop), std::int64_t(cx), std::int64_t(cy)})
            Put(b, static_cast<std::uint32_t>(v));
        b.insert(b.end(), bmi.begin(), bmi.end());
        b.insert(b.end(), bits.begin(), bits.end());
        Raw(81, b);
    }
    // ALPHABLEND (114): constant alpha, and per-pixel alpha when perPixel.
    void AlphaBlend(int x, int y, int cx, int cy, std::uint8_t constant, bool perPixel,
                    const std::vector<std::uint8_t>& bmi, const std::vector<std::uint8_t>& bits, int srcW, int srcH)
    {
        // Bounds come from the destination, inclusive as in BitBlt, not from the whole picture.
        // The fixed fields total 100 bytes, so with the record header the info header sits at 108.
        std::vector<std::uint8_t> b;
        for (int v : {x, y, x + cx - 1, y + cy - 1})
            Put(b, static_cast<std::uint32_t>(v));
        for (int v : {x, y, cx, cy})
            Put(b, static_cast<std::uint32_t>(v));
        // The four bytes are two zeros, the constant alpha, and 1 when perPixel is set, else 0.
        b.push_back(0), b.push_back(0), b.push_back(constant), b.push_back(perPixel ? 1 : 0);
        Put(b, 0), Put(b, 0);  // source origin
        for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
            PutF(b, f);
        Put(b, 0), Put(b, 0);  // background colour, usage
        Put(b, 108);
        Put(b, static_cast<std::uint32_t>(bmi.size()));
        Put(b, static_cast<std::uint32_t>(108 + bmi.size()));
        Put(b, static_cast<std::uint32_t>(bits.size()));
        Put(b, static_cast<std::uint32_t>(srcW));
        Put(b, static_cast<std::uint32_t>(srcH));
        b.insert(b.end(), bmi.begin(), bmi.end());
        b.insert(b.end(), bits.begin(), bits.end());
        Raw(114, b);
    }

    // ---- EMF+ records, carried in comments ------------------------------------------
    // One EMF+ record; the data is given as 32-bit fields and floats (F()).
    struct PlusRecord {
        // data holds the payload only; PlusComment adds the 12-byte header of type, flags and
        // sizes.
        std::uint16_t type, flags;
        std::vector<std::uint8_t> data;
    };
    // This returns the float's bit pattern so it can sit among Plus's 32-bit fields; F(1.0f) is
    // 0x3F800000.
    static std::uint32_t F(float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return v;
    }
    static PlusRecord Plus(std::uint16_t type, std::uint16_t flags, std::initializer_list<std::uint32_t> fields,
                           const std::vector<std::uint8_t>& tail = {})
    {
        // Fields go first, then the tail bytes, then zero padding to a multiple of four.
        PlusRecord r {type, flags, {}};
        for (std::uint32_t v : fields)
            Put(r.data, v);
        r.data.insert(r.data.end(), tail.begin(), tail.end());
        while (r.data.size() % 4)
            r.data.push_back(0);
        return r;
    }
    // The flags word is 1 when dual is set and 0 otherwise; the four fields are written as given.
    static PlusRecord PlusHeader(bool dual) { return Plus(0x4001, dual ? 1 : 0, {0xDBC01002u, 1, 96, 96}); }
    void PlusComment(const std::vector<PlusRecord>& records)
    {
        // Each record is written as a 16-bit type, 16-bit flags, the total size (12 plus the
        // data), the data size, then the data. One record with 16 data bytes takes 28 bytes.
        std::vector<std::uint8_t> b, body;
        for (const PlusRecord& r : records) {
            body.push_back(static_cast<std::uint8_t>(r.type)), body.push_back(static_cast<std::uint8_t>(r.type >> 8));
            body.push_back(static_cast<std::uint8_t>(r.flags)), body.push_back(static_cast<std::uint8_t>(r.flags >> 8));
            Put(body, static_cast<std::uint32_t>(12 + r.data.size()));
            Put(body, static_cast<std::uint32_t>(r.data.size()));
            body.insert(body.end(), r.data.begin(), r.data.end());
        }
        // The leading size counts the 4-byte identifier and the records, not itself. For one such
        // record it is 4 + 28 = 32, and Raw then makes a 44-byte record.
        Put(b, static_cast<std::uint32_t>(4 + body.size()));
        Put(b, 0x2B464D45);  // "EMF+"
        b.insert(b.end(), body.begin(), body.end());
        Raw(70, b);
    }

    std::vector<std::uint8_t> Finish() const
    {
        // The header starts with type 1 and size 108, then the bounds in pixels (inclusive), then
        // the frame in hundredths of a millimetre.
        std::vector<std::uint8_t> h;
        Put(h, 1);
        Put(h, 108);
        for (int v : {0, 0, width_ - 1, height_ - 1})
            Put(h, static_cast<std::uint32_t>(v));
        // width × 2540 / 96 turns 96-per-inch pixels into 0.01 mm: a width of 96 gives 2540, and
        // integer division truncates a width of 100 to 2645.
        for (int v : {0, 0, width_ * 2540 / 96, height_ * 2540 / 96})
            Put(h, static_cast<std::uint32_t>(v));
        Put(h, 0x464D4520);
        Put(h, 0x10000);
        // The total file size covers this header, every record and the 20-byte closing record.
        Put(h, static_cast<std::uint32_t>(108 + out_.size() + 20));
        // The header and the closing record are added to the counted records.
        Put(h, records_ + 2);
        Put(h, static_cast<std::uint32_t>(handles_));
        Put(h, 0), Put(h, 0), Put(h, 0);
        Put(h, 1920), Put(h, 1080);  // a 96 pixels-per-inch screen
        // This is the device size in millimetres: 1920 / 96 × 25.4 = 508, and 1080 / 96 × 25.4 =
        // 285.75, written as 286.
        Put(h, 508), Put(h, 286);
        Put(h, 0), Put(h, 0), Put(h, 0);
        // The same size in micrometres is exact: 508000 and 285750.
        Put(h, 508000), Put(h, 285750);
        h.insert(h.end(), out_.begin(), out_.end());
        // The closing record has five fields, the second being its 20-byte size, which the total
        // above already counts.
        for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u})
            Put(h, v);
        // out_ is left as it is, so a second call returns the same bytes unless records were added
        // in between.
        return h;
    }

    // The lowest byte goes first whatever the host order: 0x11223344 gives 44 33 22 11.
    static void Put(std::vector<std::uint8_t>& b, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The float's bits are copied and then written like any other 32-bit field.
    static void PutF(std::vector<std::uint8_t>& b, float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        Put(b, v);
    }

private:
    // Every record that calls this gets the whole picture's rectangle as its bounds, not the
    // extent of what it draws.
    void Bounds(std::vector<std::uint8_t>& b) const
    {
        for (int v : {0, 0, width_ - 1, height_ - 1})
            Put(b, static_cast<std::uint32_t>(v));
    }
    // handles_ reaches only the header; it is not checked against the indices the records use.
    int width_, height_, handles_;
    // This holds the records only, without the header, in the order they were added.
    std::vector<std::uint8_t> out_;
    std::uint32_t records_ = 0;
};

}  // namespace emftest
