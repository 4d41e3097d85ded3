// What the translator knows of what lies underneath: the boxes it has
// painted, against which raster operations over the white page are worked
// out; and the binary raster operations of SETROP2, with the XOR-draw-XOR
// idiom that clips a drawing to a shape.
#include <algorithm>
#include <cstring>

#include "pdf/emf/parser.h"
#include "pdf/errors.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
// Far beyond any page: the box of "everything".
constexpr double kEverywhere = 2e7;
}  // namespace

// ---- what has been painted ---------------------------------------------------------

TRectF TEMWParser::BoxOf(const TEMFPath& path)
{
    TRectF b {1e300, 1e300, -1e300, -1e300};
    for (const TPt& p : path.pts)
        b = {std::min(b.l, p.x), std::min(b.t, p.y), std::max(b.r, p.x), std::max(b.b, p.y)};
    return b;
}

TRectF TEMWParser::BoxOf(TPt p0, TPt p1, TPt p2)
{
    const TPt p3 {p1.x + p2.x - p0.x, p1.y + p2.y - p0.y};
    return {std::min({p0.x, p1.x, p2.x, p3.x}), std::min({p0.y, p1.y, p2.y, p3.y}),
            std::max({p0.x, p1.x, p2.x, p3.x}), std::max({p0.y, p1.y, p2.y, p3.y})};
}

void TEMWParser::Ink(const TRectF& box)
{
    if (!(box.r >= box.l) || !(box.b >= box.t))
        return;
    // A bounded list: beyond it, one box around everything.
    if (inked_.size() >= 256) {
        TRectF all = box;
        for (const TRectF& q : inked_)
            all = {std::min(all.l, q.l), std::min(all.t, q.t), std::max(all.r, q.r), std::max(all.b, q.b)};
        inked_ = {all};
        return;
    }
    inked_.push_back(box);
}

void TEMWParser::Ink(const TEMFPath& path, double margin)
{
    TRectF b = BoxOf(path);
    b.l -= margin, b.t -= margin, b.r += margin, b.b += margin;
    Ink(b);
}

void TEMWParser::InkAll() { inked_ = {{-kEverywhere, -kEverywhere, kEverywhere, kEverywhere}}; }

bool TEMWParser::Blank(const TRectF& box) const
{
    // Anti-aliased edges reach half a pixel further.
    constexpr double e = 0.5;
    for (const TRectF& q : inked_)
        if (q.l < box.r + e && box.l < q.r + e && q.t < box.b + e && box.t < q.b + e)
            return false;
    return true;
}

std::uint32_t TEMWParser::PatternColour() const
{
    return BrushNull() ? 0xFFFFFF : ResolveColor(s_.brush.color);
}

// ---- binary raster operations ------------------------------------------------------

namespace {
std::uint32_t ToColorRef(std::uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }
}  // namespace

void TEMWParser::SetRop2(const TEMFRecord& r)
{
    const std::uint32_t mode = r.U32(8);
    if (mode < 1 || mode > 16) {
        ++failed_;  // no such operation: GDI refuses it and keeps the one it has
        return;
    }
    s_.rop2 = static_cast<int>(mode);
    if (mode == 7 && !inPath_ && XorClipIdiom(r))
        return;
    // Drawn as GDI draws them: over the white page exactly, over what has
    // been painted through a blend mode where one does the same; the rest
    // are drawn as a plain copy, and the record counts as skipped.
    switch (mode) {
    case 1: case 4: case 6: case 7: case 9: case 11: case 13: case 15: case 16:
        break;
    default:
        ++failed_;
        break;
    }
}

bool TEMWParser::XorClipIdiom(const TEMFRecord& r)
{
    // What follows must be: drawing A; SETROP2(R2_BLACK); a shape B;
    // SETROP2(R2_XORPEN); drawing A again. Outside B, A XOR A leaves the
    // destination; inside, black XOR A is A: A clipped to B.
    const std::size_t at = static_cast<std::size_t>(r.Data() - data_) + r.Size();
    if (at >= size_)
        return false;
    TEMFRecordWalker walk(data_ + at, size_ - at);
    TEMFRecord x;
    std::vector<TEMFRecord> a, b;
    int phase = 0;  // 0: A, 1: B
    bool closed = false;
    while (walk.Next(x)) {
        if (x.Type() == 14)
            return false;
        if (x.Type() == 20) {
            const std::uint32_t m = x.U32(8);
            if (phase == 0 && m == 1) {
                phase = 1;
                continue;
            }
            if (phase == 1 && m == 7) {
                closed = true;
                break;
            }
            return false;
        }
        (phase == 0 ? a : b).push_back(x);
    }
    if (!closed)
        return false;
    // The drawing records of A, again, byte for byte (the objects they use
    // may sit in other slots).
    std::vector<TEMFRecord> drawn;
    for (const TEMFRecord& q : a)
        if (DrawsOrClips(q.Type()))
            drawn.push_back(q);
    bool shape = false;
    for (const TEMFRecord& q : b)
        shape = shape || DrawsOrClips(q.Type());
    if (drawn.empty() || !shape)
        return false;
    std::vector<TEMFRecord> c;
    std::size_t matched = 0;
    while (matched < drawn.size() && walk.Next(x)) {
        if (x.Type() == 20 || x.Type() == 14)
            return false;
        c.push_back(x);
        if (!DrawsOrClips(x.Type()))
            continue;
        const TEMFRecord& want = drawn[matched];
        if (x.Size() != want.Size() || std::memcmp(x.Data(), want.Data(), x.Size()) != 0)
            return false;
        ++matched;
    }
    if (matched < drawn.size())
        return false;

    // B as a path: its figures make the clip; the state it selected goes.
    const TEMFSurface before = s_;
    inPath_ = true;
    bracket_.Clear();
    for (const TEMFRecord& q : b)
        Dispatch(q);
    inPath_ = false;
    TClipTerm term;
    term.path = std::move(bracket_);
    term.evenOdd = s_.polyFillMode == 1;
    bracket_.Clear();
    s_ = before;
    s_.rop2 = 13;
    xfDirty_ = true;
    const std::vector<TClipTerm> outer = clip_;
    CombineClip(std::move(term), RegionOp::And);
    for (const TEMFRecord& q : a)
        Dispatch(q);
    SetClip(outer);
    // The second pass draws nothing more; its other records still count.
    for (const TEMFRecord& q : c)
        if (!DrawsOrClips(q.Type()))
            Dispatch(q);
    s_.rop2 = 7;
    skipUntil_ = c.back().Data() + c.back().Size();
    return true;
}

bool TEMWParser::PaintRop2(const TEMFPath& path, bool fill, bool stroke)
{
    const int mode = s_.rop2;
    if (mode == 11)  // R2_NOP
        return true;
    TRectF box = BoxOf(path);
    const double margin = stroke && !PenNull() ? PenWidth() : 0;
    box.l -= margin, box.t -= margin, box.r += margin, box.b += margin;
    const bool blank = Blank(box);
    const bool readsDest = mode != 1 && mode != 4 && mode != 13 && mode != 16;
    const char* blend = nullptr;
    if (readsDest && !blank) {
        switch (mode) {
        case 6: case 7: blend = "/Difference"; break;  // R2_NOT, R2_XORPEN
        case 9: blend = "/Multiply"; break;            // R2_MASKPEN
        case 15: blend = "/Lighten"; break;            // R2_MERGEPEN
        default: return false;                         // a plain copy
        }
    }
    // The colours the operation gives over white (exact over the empty
    // page, and for the operations that ignore the destination), or the
    // ones to blend with.
    const TEMFPen pen = s_.pen;
    const TEMFBrush brush = s_.brush;
    auto over = [&](std::uint32_t colorref) {
        const std::uint32_t p = ResolveColor(colorref);
        if (blend)
            return ToColorRef(mode == 6 ? 0xFFFFFF : p);
        return ToColorRef(Rop2(mode, p, 0xFFFFFF));
    };
    s_.pen.color = over(pen.color);
    s_.brush.color = over(brush.color);
    if (s_.brush.style != 0 && s_.brush.style != 1) {
        s_.brush.style = 0;  // a hatch or pattern under an operation: its colour
    }
    inRop2_ = true;
    try {
        if (blend) {
            ApplyClip();
            page_.SaveState();
            page_.AppendLine("/" + GState(std::string("/BM ") + blend) + " gs");
            ForgetSent();
            Paint(path, fill, stroke);
            page_.RestoreState();
            ForgetSent();
        } else if (!(blank && s_.brush.color == 0xFFFFFF && (PenNull() || !stroke || s_.pen.color == 0xFFFFFF) &&
                     readsDest)) {
            Paint(path, fill, stroke);
        }
    } catch (...) {
        inRop2_ = false;
        s_.pen = pen;
        s_.brush = brush;
        throw;
    }
    inRop2_ = false;
    s_.pen = pen;
    s_.brush = brush;
    return true;
}

}  // namespace pdf::emf
