// The translator's core: the walk over the records, the dispatch, the
// mapping from logical units to page units, colours, pens and painting, and
// the handlers of paths, shapes, arcs, clipping, objects and saved states.
// Text and bitmaps are in text.cpp and bitmaps.cpp.
#include "pdf/emf/parser.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <cstring>
#include <limits>

#include "pdf/document.h"
#include "pdf/emf/dib.h"
#include "pdf/errors.h"
#include "pdf/page.h"

namespace pdf::emf {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kNoColor = 0xFFFFFFFFu;
// Identifier of the comment records that carry a metafile played onto a page
// canvas: "ZDRL".
constexpr std::uint32_t kPlayComment = 0x4C52445A;
constexpr std::size_t kMaxSavedStates = 65536;

bool IsText(std::uint32_t t) { return t == 83 || t == 84 || t == 108; }

// Records that keep the page fill colour on the text colour.
bool KeepsTextColor(std::uint32_t t)
{
    switch (t) {
    case 18: case 22: case 24: case 25: case 27: case 33: case 34: case 37: case 38: case 39: case 40:
    case 76: case 82: case 83: case 84: case 108:
        return true;
    default:
        return false;
    }
}
}  // namespace

std::uint32_t ResolveColor(std::uint32_t c)
{
    if (c >= 0x01000000 && c <= 0x01000013)
        return DefaultPaletteColor(c & 0xFF);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// ---- reading metafiles -------------------------------------------------------

std::vector<std::uint8_t> ReadEMFFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw Error("Cannot open " + fileName);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > (std::streamoff(1) << 30))
        throw Error("Cannot read " + fileName);
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw Error("Cannot read " + fileName);
    return bytes;
}

TEMFInfo ReadEMFInfo(const std::uint8_t* data, std::size_t size)
{
    if (size >= 4 && LE32(data) == 0x9AC6CDD7)
        throw Error("Windows metafiles (.wmf) are not supported; only enhanced metafiles (.emf)");
    TEMFInfo info;
    info.header = ReadEMFHeader(data, size);
    info.widthPoints = (double(info.header.frame.right) - info.header.frame.left) * 72 / 2540.0;
    info.heightPoints = (double(info.header.frame.bottom) - info.header.frame.top) * 72 / 2540.0;
    return info;
}

TEMFInfo ReadEMFInfoFromFile(const std::string& fileName)
{
    const std::vector<std::uint8_t> bytes = ReadEMFFile(fileName);
    return ReadEMFInfo(bytes.data(), bytes.size());
}

bool PictureIsEmpty(TPDFPage& page, const std::uint8_t* data, std::size_t size)
{
    TEMWParser parser(page);
    parser.SetMetafile(data, size);
    int w = 0, h = 0;
    parser.GetPictureSize(w, h);
    return w < 1 || h < 1;
}

TEMFStats TranslateMetafile(TPDFPage& page, const std::uint8_t* data, std::size_t size)
{
    TEMWParser parser(page);
    parser.SetMetafile(data, size);
    parser.Translate();
    return parser.Stats();
}

// ---- the translator ------------------------------------------------------------

TEMWParser::TEMWParser(TPDFPage& page) : page_(page)
{
    kx_ = page.Owner().Resolution() / double(page.Owner().HorzPixelsPerInch());
    ky_ = page.Owner().Resolution() / double(page.Owner().VertPixelsPerInch());
}

TEMWParser::~TEMWParser() = default;

void TEMWParser::SetMetafile(const std::uint8_t* data, std::size_t size)
{
    header_ = ReadEMFInfo(data, size).header;
    data_ = data;
    size_ = header_.bytes >= header_.headerSize && header_.bytes < size ? header_.bytes : size;
    // A metafile lands at its true size: its device pixels are scaled by the
    // resolution of the device it was made on.
    const double res = page_.Owner().Resolution();
    kx_ = res / header_.DpiX();
    ky_ = res / header_.DpiY();
    ox_ = oy_ = 0;
    if (placed_)
        SetPlacement(placeX_, placeY_, placeW_, placeH_);
}

void TEMWParser::SetPlacement(double x, double y, double width, double height)
{
    placed_ = true;
    placeX_ = x, placeY_ = y, placeW_ = width, placeH_ = height;
    if (!data_)
        return;
    const double res = page_.Owner().Resolution();
    const double fw = header_.FrameWidthPx(), fh = header_.FrameHeightPx();
    kx_ = fw > 0 ? width / fw : res / header_.DpiX();
    ky_ = fh > 0 ? height / fh : res / header_.DpiY();
    ox_ = x - (fw > 0 ? header_.FrameLeftPx() * kx_ : 0);
    oy_ = y - (fh > 0 ? header_.FrameTopPx() * ky_ : 0);
}

void TEMWParser::GetPictureSize(int& width, int& height) const
{
    width = static_cast<int>(std::lround(header_.bounds.right * kx_)) + 1;
    height = static_cast<int>(std::lround(header_.bounds.bottom * ky_)) + 1;
}

void TEMWParser::ResetState()
{
    s_ = TEMFSurface();
    saved_.clear();
    windowScaled_ = viewportScaled_ = false;
    wxNum_ = wxDen_ = wyNum_ = wyDen_ = vxNum_ = vxDen_ = vyNum_ = vyDen_ = 1;
    m11_ = m22_ = 1;
    dx_ = dy_ = 0;
    posX_ = posY_ = 0;
    penStyle_ = 0;
    penWidth_ = 0;
    penColor_ = 0;
    brushColor_ = 0;
    brushHollow_ = false;
    textColor_ = 0;
    backColor_ = 0xFFFFFF;
    backOpaque_ = true;
    hAlign_ = vAlign_ = 0;
    updateCP_ = false;
    font_ = s_.font;
    alternateFill_ = counterClockwise_ = true;
    inPath_ = textColorMode_ = clipActive_ = clipRectValid_ = false;
    fontChanged_ = true;
    lastFill_ = 0;
}

void TEMWParser::Translate()
{
    if (!data_)
        return;
    objects_.assign(std::max<std::size_t>(header_.handles, 1), TEMFObject());
    ResetState();
    page_.SetHorizontalScaling(100);
    page_.SetCharSpacing(0);
    page_.SetWordSpacing(0);
    page_.SetLineCap(1);
    TEMFRecordWalker walker(data_, size_);
    TEMFRecord r;
    bool first = true;
    while (walker.Next(r)) {
        if (first) {  // the header
            first = false;
            continue;
        }
        ++played_;
        try {
            PlayRecord(r);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // One bad record never stops the page.
            ++failed_;
        }
    }
    // Whatever the metafile left open must not reach the page's own drawing.
    if (inPath_)
        page_.NewPath();
    if (clipActive_)
        CloseClip(false);
    objects_.clear();
    page_.SetBaselineOrigin(false);
    page_.SetHorizontalScaling(100);
    page_.SetCharSpacing(0);
    page_.SetWordSpacing(0);
}

void TEMWParser::PlayRecord(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    if (inPath_ && IsText(t))
        return;
    if (textColorMode_ && !KeepsTextColor(t))
        LeaveTextColorMode();
    if (IsText(t) && !textColorMode_)
        EnterTextColorMode();
    Dispatch(r);
}

void TEMWParser::LeaveTextColorMode()
{
    textColorMode_ = false;
    UseBrushColor(false);
}

// ---- mapping -------------------------------------------------------------------

double TEMWParser::MapX(double x) const
{
    if (windowScaled_)
        x = x * wxDen_ / wxNum_;
    if (s_.mapMode != 1 && s_.windowExtX != 0)
        x = (x - s_.windowOrgX) * s_.viewportExtX / s_.windowExtX + s_.viewportOrgX;
    else
        x = x - s_.windowOrgX + s_.viewportOrgX;
    if (viewportScaled_)
        x = x * vxNum_ / vxDen_;
    return x * m11_ * kx_ + dx_ + ox_;
}

double TEMWParser::MapY(double y) const
{
    if (windowScaled_)
        y = y * wyDen_ / wyNum_;
    if (s_.mapMode != 1 && s_.windowExtY != 0)
        y = (y - s_.windowOrgY) * s_.viewportExtY / s_.windowExtY + s_.viewportOrgY;
    else
        y = y - s_.windowOrgY + s_.viewportOrgY;
    if (viewportScaled_)
        y = y * vyNum_ / vyDen_;
    return y * m22_ * ky_ + dy_ + oy_;
}

double TEMWParser::RatioX() const
{
    if (s_.mapMode == 1 || s_.windowExtX == 0)
        return 1;
    return std::fabs(s_.viewportExtX / s_.windowExtX);
}

double TEMWParser::RatioY() const
{
    if (s_.mapMode == 1 || s_.windowExtY == 0)
        return 1;
    return std::fabs(s_.viewportExtY / s_.windowExtY);
}

void TEMWParser::ReadWorld()
{
    m11_ = s_.world.m11;
    m22_ = s_.world.m22;
    dx_ = kx_ * s_.world.dx;
    dy_ = ky_ * s_.world.dy;
}

// ---- colours and pens ------------------------------------------------------------

void TEMWParser::SendFill(std::uint32_t rgb)
{
    lastFill_ = rgb;
    page_.SetRGBFillColor(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void TEMWParser::UseBrushColor(bool force)
{
    const std::uint32_t c = ResolveColor(brushColor_);
    if (!force && c == lastFill_)
        return;
    SendFill(c);
}

void TEMWParser::UseTextColor()
{
    const std::uint32_t c = ResolveColor(textColor_);
    if (c != lastFill_ || fontChanged_)
        SendFill(c);
}

void TEMWParser::UseBackColor()
{
    const std::uint32_t c = ResolveColor(backColor_);
    if (c != lastFill_)
        SendFill(c);
}

void TEMWParser::UsePenColor()
{
    const std::uint32_t c = ResolveColor(penColor_);
    page_.SetRGBStrokeColor(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

namespace {
const char* DashOf(std::uint32_t style)
{
    switch (style) {
    case 1: return "[4 4] 0";
    case 2: return "[1 1] 0";
    case 3: return "[4 1 1 1] 0";
    case 4: return "[4 1 1 1 1 1] 0";
    case 8: return "[1 1] 0";
    default: return "[] 0";
    }
}
}  // namespace

void TEMWParser::TakePen(const TEMFPen& pen)
{
    if (pen.color != penColor_) {
        penColor_ = pen.color;
        UsePenColor();
    }
    std::uint32_t style = pen.style & 0x0F;
    if (pen.width > 1 && style != 5)  // wide pens draw solid; a null pen stays null
        style = 0;
    if (style != penStyle_) {
        penStyle_ = style;
        if (style != 5)
            page_.SetDash(DashOf(style));
    }
    // A pen of width 0 is one pixel wide whatever the mapping.
    const double w = RatioX() * std::fabs(m11_) * (pen.width == 0 ? 1 : pen.width);
    if (w != penWidth_) {
        penWidth_ = w;
        page_.SetLineWidth(kx_ * penWidth_);
    }
}

void TEMWParser::TakeBrush(const TEMFBrush& brush)
{
    brushHollow_ = brush.style == 1;
    if (brush.color != brushColor_) {
        brushColor_ = brush.color;
        if (!textColorMode_)
            UseBrushColor(false);
    }
}

void TEMWParser::TakeFont(const TEMFFont& f)
{
    TEMFFont font = f;
    const std::size_t q = font.face.find('?');
    if (q != std::string::npos && q >= 1)
        font.face = "Arial";  // a face name that did not survive the code page
    if (!font.SameFace(font_)) {
        font_ = font;
        fontChanged_ = true;
    } else if (font.escapement != font_.escapement || font.orientation != font_.orientation) {
        font_ = font;
    }
}

void TEMWParser::SelectStock(std::uint32_t index)
{
    static constexpr std::uint32_t kBrushes[5] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x666666, 0x000000};
    if (index <= 4 || index == 5) {
        TEMFBrush b;
        b.style = index == 5 ? 1 : 0;
        b.color = index == 5 ? 0xFFFFFF : kBrushes[index];  // grey levels read the same either way round
        s_.brush = b;
        brushHollow_ = b.style == 1;
        brushColor_ = b.color;
        if (!textColorMode_)
            UseBrushColor(false);
    } else if (index == 6 || index == 7) {
        TEMFPen p;
        p.color = index == 6 ? 0xFFFFFF : 0;
        s_.pen = p;
        penColor_ = p.color;
        UsePenColor();
        if (penStyle_ != 0) {
            penStyle_ = 0;
            page_.SetSolidLine();
        }
        penWidth_ = RatioX() * std::fabs(m11_);
        page_.SetLineWidth(kx_ * penWidth_);
    } else if (index == 8) {
        s_.pen.style = 5;
        penStyle_ = 5;
    } else if (index >= 10 && index <= 13) {
        s_.font.face = "Arial";
        font_.face = "Arial";
        fontChanged_ = true;
    }
}

// ---- painting --------------------------------------------------------------------

void TEMWParser::PaintOpen()
{
    if (inPath_)
        return;
    if (penStyle_ == 5)
        page_.NewPath();
    else
        page_.Stroke();
}

void TEMWParser::PaintClosed()
{
    if (inPath_)
        return;
    if (brushHollow_)
        PaintOpen();
    else if (penStyle_ == 5)
        alternateFill_ ? page_.EoFill() : page_.Fill();
    else
        alternateFill_ ? page_.EoFillAndStroke() : page_.FillAndStroke();
}

void TEMWParser::PaintBox()
{
    if (inPath_)
        return;
    if (penWidth_ != 0 && penStyle_ != 5)
        brushHollow_ ? page_.Stroke() : page_.FillAndStroke();
    else
        brushHollow_ ? page_.NewPath() : page_.Fill();
}

// ---- clipping --------------------------------------------------------------------

void TEMWParser::PageSave()
{
    memos_.push_back(page_.StateMemo());
    page_.SaveState();
}

void TEMWParser::PageRestore()
{
    page_.RestoreState();
    if (!memos_.empty()) {
        page_.ResumeStateMemo(memos_.back());
        memos_.pop_back();
    }
}

void TEMWParser::CloseClip(bool resend)
{
    if (!clipActive_)
        return;
    PageRestore();
    clipActive_ = false;
    if (penStyle_ != 5)
        page_.SetDash(DashOf(penStyle_));
    if (resend) {
        page_.SetLineWidth(kx_ * penWidth_);
        UsePenColor();
        UseBrushColor(true);
        fontChanged_ = true;
    } else {
        lastFill_ = kNoColor;
    }
}

void TEMWParser::OpenClipRect(double l, double t, double r, double b)
{
    PageSave();
    page_.Rectangle(l, t, r, b);
    page_.Clip();
    page_.NewPath();
    clipActive_ = true;
}

// ---- records ---------------------------------------------------------------------

namespace {
struct Pt {
    double x, y;
};

// Points of a record: count items of 8 (PointL) or 4 (PointS) bytes.
std::vector<Pt> ReadPoints(const TEMFRecord& r, std::size_t offset, std::uint64_t count, bool small)
{
    const std::uint8_t* p = r.Span(offset, count, small ? 4 : 8);
    std::vector<Pt> pts(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (small) {
            pts[i] = {double(static_cast<std::int16_t>(LE16(p + 4 * i))),
                      double(static_cast<std::int16_t>(LE16(p + 4 * i + 2)))};
        } else {
            pts[i] = {double(static_cast<std::int32_t>(LE32(p + 8 * i))),
                      double(static_cast<std::int32_t>(LE32(p + 8 * i + 4)))};
        }
    }
    return pts;
}
}  // namespace

void TEMWParser::Polys(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    const bool small = t >= 85;
    const std::uint32_t kind = small ? t - 83 : t;  // 2..6
    const std::uint32_t count = r.U32(24);
    const std::vector<Pt> p = ReadPoints(r, 28, count, small);
    auto mx = [&](std::size_t i) { return MapX(p[i].x); };
    auto my = [&](std::size_t i) { return MapY(p[i].y); };
    switch (kind) {
    case 2:  // POLYBEZIER
        if (p.size() < 4)
            return;
        page_.MoveTo(mx(0), my(0));
        for (std::size_t i = 1; i + 2 < p.size(); i += 3)
            page_.CurveTo(mx(i), my(i), mx(i + 1), my(i + 1), mx(i + 2), my(i + 2));
        PaintOpen();
        break;
    case 3:  // POLYGON
        if (p.empty())
            return;
        if (!inPath_)
            page_.NewPath();
        page_.MoveTo(mx(0), my(0));
        for (std::size_t i = 1; i < p.size(); ++i)
            page_.LineTo(mx(i), my(i));
        page_.ClosePath();  // a polygon is a closed figure in a path too
        PaintClosed();
        break;
    case 4:  // Polyline
        if (p.empty())
            return;
        if (!inPath_)
            page_.NewPath();
        page_.MoveTo(mx(0), my(0));
        for (std::size_t i = 1; i < p.size(); ++i)
            page_.LineTo(mx(i), my(i));
        PaintOpen();
        break;
    case 5:  // POLYBEZIERTO
        if (p.size() < 3)
            return;
        if (!inPath_)
            page_.MoveTo(MapX(posX_), MapY(posY_));
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            page_.CurveTo(mx(i), my(i), mx(i + 1), my(i + 1), mx(i + 2), my(i + 2));
            posX_ = p[i + 2].x;
            posY_ = p[i + 2].y;
        }
        PaintOpen();
        break;
    case 6:  // PolylineTo
        if (p.empty())
            return;
        if (!inPath_) {
            page_.NewPath();
            page_.MoveTo(MapX(posX_), MapY(posY_));
        }
        for (std::size_t i = 0; i < p.size(); ++i)
            page_.LineTo(mx(i), my(i));
        PaintOpen();
        posX_ = p.back().x;
        posY_ = p.back().y;
        break;
    }
}

void TEMWParser::PolyPolys(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    const bool small = t >= 85;
    const bool polygon = t == 8 || t == 91;
    const std::uint32_t n = r.U32(24);
    const std::uint32_t total = r.U32(28);
    const std::uint8_t* counts = r.Span(32, n, 4);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        sum += LE32(counts + 4 * std::size_t(i));
    if (sum > total)
        throw Error("Poly-poly record counts more points than it holds");
    const std::vector<Pt> p = ReadPoints(r, 32 + 4 * std::size_t(n), total, small);
    if (!inPath_)
        page_.NewPath();
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t c = LE32(counts + 4 * std::size_t(i));
        if (c == 0)
            continue;
        page_.MoveTo(MapX(p[at].x), MapY(p[at].y));
        for (std::size_t k = 1; k < c; ++k)
            page_.LineTo(MapX(p[at + k].x), MapY(p[at + k].y));
        if (polygon)
            page_.LineTo(MapX(p[at].x), MapY(p[at].y));
        at += c;
    }
    polygon ? PaintClosed() : PaintOpen();
}

void TEMWParser::PolyDraw(const TEMFRecord& r)
{
    const bool small = r.Type() == 92;
    const std::uint32_t count = r.U32(24);
    const std::vector<Pt> p = ReadPoints(r, 28, count, small);
    const std::uint8_t* types = r.Span(28 + std::size_t(count) * (small ? 4 : 8), count, 1);
    if (!inPath_)
        page_.NewPath();
    page_.MoveTo(MapX(posX_), MapY(posY_));
    double sx = posX_, sy = posY_;
    if (small) {
        page_.SetLineCap(2);
        page_.SetLineJoin(2);
    }
    bool lastMove = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const std::uint8_t ty = types[i];
        std::size_t used;
        if ((ty & 0x06) == 6) {  // PT_MOVETO
            if (small && lastMove) {
                page_.LineTo(MapX(p[i].x), MapY(p[i].y));
            } else {
                page_.MoveTo(MapX(p[i].x), MapY(p[i].y));
            }
            sx = posX_ = p[i].x;
            sy = posY_ = p[i].y;
            lastMove = true;
            ++i;
            continue;
        }
        lastMove = false;
        if ((ty & 0x06) == 2) {  // PT_LINETO
            page_.LineTo(MapX(p[i].x), MapY(p[i].y));
            used = i;
            ++i;
        } else if ((ty & 0x06) == 4 && i + 2 < p.size()) {  // PT_BEZIERTO
            page_.CurveTo(MapX(p[i].x), MapY(p[i].y), MapX(p[i + 1].x), MapY(p[i + 1].y), MapX(p[i + 2].x),
                          MapY(p[i + 2].y));
            used = i + 2;
            i += 3;
        } else {
            ++i;
            continue;
        }
        posX_ = p[used].x;
        posY_ = p[used].y;
        if (types[used] & 1) {  // PT_CLOSEFIGURE
            page_.LineTo(MapX(sx), MapY(sy));
            posX_ = sx;
            posY_ = sy;
        }
    }
    if (small)
        page_.SetLineCap(1);
    PaintOpen();
}

void TEMWParser::Arcs(const TEMFRecord& r)
{
    const TEMFRect box = r.Rect(8);
    double px = r.I32(24), py = r.I32(28), qx = r.I32(32), qy = r.I32(36);
    const double x1 = MapX(box.left), y1 = MapY(box.top), x2 = MapX(box.right), y2 = MapY(box.bottom);
    const std::uint32_t t = r.Type();
    const double sx0 = px, sy0 = py, ex0 = qx, ey0 = qy;  // as recorded
    // The page sweeps clockwise from its first point to its second; a
    // counter-clockwise arc is that sweep from its end back to its start.
    if (counterClockwise_) {
        std::swap(px, qx);
        std::swap(py, qy);
    }
    if (t == 47) {  // PIE
        page_.PieByPoints(x1, y1, x2, y2, MapX(px), MapY(py), MapX(qx), MapY(qy));
        PaintClosed();
        return;
    }
    if (t == 55) {  // ARCTO
        const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        const double rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
        auto onEllipse = [&](double x, double y) {
            const double dX = x - cx, dY = y - cy;
            const double a = std::atan2(-rx * dY, ry * dX);
            return Pt {cx + rx * std::cos(a), cy - ry * std::sin(a)};
        };
        if (!inPath_)
            page_.MoveTo(MapX(posX_), MapY(posY_));
        const Pt s = onEllipse(MapX(sx0), MapY(sy0));
        page_.LineTo(s.x, s.y);
        page_.ArcByPoints(x1, y1, x2, y2, MapX(px), MapY(py), MapX(qx), MapY(qy));
        // The current position is the logical point on the ray through Q.
        const double lcx = (double(box.left) + box.right) / 2, lcy = (double(box.top) + box.bottom) / 2;
        const double lrx = std::fabs(double(box.right) - box.left) / 2, lry = std::fabs(double(box.bottom) - box.top) / 2;
        const double a = std::atan2(-lrx * (ey0 - lcy), lry * (ex0 - lcx));
        posX_ = std::round(lcx + lrx * std::cos(a));
        posY_ = std::round(lcy - lry * std::sin(a));
        PaintOpen();
        return;
    }
    const TPoint first = page_.ArcByPoints(x1, y1, x2, y2, MapX(px), MapY(py), MapX(qx), MapY(qy));
    if (t == 46) {  // CHORD
        page_.LineTo(first.x, first.y);
        PaintClosed();
    } else {
        PaintOpen();
    }
}

void TEMWParser::AngleArc(const TEMFRecord& r)
{
    const double cx = r.I32(8), cy = r.I32(12);
    const double radius = r.U32(16);
    const double a = r.F32(20), s = r.F32(24);
    if (!std::isfinite(a) || !std::isfinite(s))
        throw Error("Angle arc with an angle that is not a number");
    const double ar = a * kPi / 180, er = (a + s) * kPi / 180;
    if (!inPath_)
        page_.MoveTo(MapX(posX_), MapY(posY_));
    page_.LineTo(MapX(cx + radius * std::cos(ar)), MapY(cy - radius * std::sin(ar)));
    const double l = MapX(cx - radius), t = MapY(cy - radius), rr = MapX(cx + radius), b = MapY(cy + radius);
    if (std::fabs(s) >= 360)
        page_.Ellipse(l, t, rr, b);
    else
        page_.ArcByAngles(l, t, rr, b, a, a + s);
    posX_ = std::round(cx + radius * std::cos(er));
    posY_ = std::round(cy - radius * std::sin(er));
    PaintOpen();
}

void TEMWParser::SetPixel(const TEMFRecord& r)
{
    const double x = MapX(r.I32(8)), y = MapY(r.I32(12));
    const std::uint32_t color = r.U32(16);
    page_.NewPath();
    const bool recolor = color != penColor_;
    if (recolor) {
        const std::uint32_t c = ResolveColor(color);
        page_.SetRGBStrokeColor(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    }
    const bool rewidth = penWidth_ != 1;
    if (rewidth)
        page_.SetLineWidth(1);
    page_.MoveTo(x, y);
    page_.LineTo(x + 0.01, y + 0.01);
    if (penStyle_ == 5)
        page_.NewPath();
    else
        page_.Stroke();
    if (rewidth)
        page_.SetLineWidth(kx_ * penWidth_);
    if (recolor)
        UsePenColor();
}

// ---- objects ---------------------------------------------------------------------

namespace {
TEMFFont ReadLogFontW(const TEMFRecord& r, std::size_t at)
{
    TEMFFont f;
    f.height = r.I32(at);
    f.width = r.I32(at + 4);
    f.escapement = r.I32(at + 8);
    f.orientation = r.I32(at + 12);
    f.weight = r.I32(at + 16);
    f.italic = r.U8(at + 20);
    f.underline = r.U8(at + 21);
    f.strikeOut = r.U8(at + 22);
    f.charSet = r.U8(at + 23);
    std::u16string face;
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t c = r.U16(at + 28 + 2 * i);
        if (c == 0)
            break;
        face += c;
    }
    // The page's text operations take face names in 8-bit form; names
    // outside Latin-1 become "?" and are replaced on selection.
    f.face.clear();
    for (char16_t c : face) {
        if (c < 0x80)
            f.face += static_cast<char>(c);
        else if (c < 0x800) {
            f.face += static_cast<char>(0xC0 | (c >> 6));
            f.face += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            f.face += static_cast<char>(0xE0 | (c >> 12));
            f.face += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            f.face += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return f;
}
}  // namespace

void TEMWParser::CreateObject(const TEMFRecord& r)
{
    const std::uint32_t index = r.U32(8);
    if (index >= objects_.size())
        return;
    TEMFObject o;
    switch (r.Type()) {
    case 38:  // CREATEPEN
        o.kind = TEMFObject::Pen;
        o.pen.style = r.U32(12);
        o.pen.width = r.I32(16);
        o.pen.color = r.U32(24);
        break;
    case 95:  // EXTCREATEPEN
        o.kind = TEMFObject::Pen;
        o.pen.style = r.U32(28) & 0x0F;
        o.pen.width = r.U32(32);
        o.pen.color = r.U32(40);
        if (r.U32(36) == 1)  // a pen with a null brush draws nothing
            o.pen.style = 5;
        break;
    case 39:  // CREATEBRUSHINDIRECT
        o.kind = TEMFObject::Brush;
        o.brush.style = r.U32(12);
        o.brush.color = r.U32(16);
        break;
    case 82:  // EXTCREATEFONTINDIRECTW
        o.kind = TEMFObject::Font;
        o.font = ReadLogFontW(r, 12);
        break;
    default:
        o.kind = TEMFObject::Other;
        break;
    }
    if (o.kind == TEMFObject::Pen && std::fabs(o.pen.width) > 1e6)
        o.pen.width = 1e6;
    objects_[index] = o;
}

void TEMWParser::SelectObject(const TEMFRecord& r)
{
    const std::uint32_t index = r.U32(8);
    if (index & 0x80000000u) {
        SelectStock(index & 0x7FFFFFFFu);
        return;
    }
    if (index >= objects_.size())
        return;
    const TEMFObject& o = objects_[index];
    switch (o.kind) {
    case TEMFObject::Pen:
        s_.pen = o.pen;
        TakePen(o.pen);
        break;
    case TEMFObject::Brush:
        s_.brush = o.brush;
        TakeBrush(o.brush);
        break;
    case TEMFObject::Font:
        s_.font = o.font;
        TakeFont(o.font);
        break;
    default:
        break;
    }
}

// ---- saved states and transforms ----------------------------------------------------

void TEMWParser::SaveDC()
{
    if (saved_.size() >= kMaxSavedStates)
        throw Error("Too many saved states in metafile");
    saved_.push_back(s_);
}

void TEMWParser::RestoreDC(std::int32_t n)
{
    std::int64_t index;
    const std::int64_t depth = static_cast<std::int64_t>(saved_.size());
    if (n < 0)
        index = depth + n;
    else
        index = std::int64_t(n) - 1;
    if (n == 0 || index < 0 || index >= depth)
        return;  // the surface refuses it; nothing changes
    s_ = saved_[static_cast<std::size_t>(index)];
    saved_.resize(static_cast<std::size_t>(index));
    if (clipActive_) {
        if (textColorMode_)
            LeaveTextColorMode();
        CloseClip(true);
    }
    ReadWorld();
    backOpaque_ = s_.bkMode != 1;
    if (s_.textColor != textColor_) {
        textColor_ = s_.textColor;
        if (textColorMode_)
            UseTextColor();
    }
    backColor_ = s_.bkColor;
    alternateFill_ = s_.polyFillMode == 1;
    TakePen(s_.pen);
    brushHollow_ = s_.brush.style == 1;
    if (s_.brush.color != brushColor_) {
        brushColor_ = s_.brush.color;
        if (!textColorMode_)
            UseBrushColor(false);
    }
    TakeFont(s_.font);
    const std::uint32_t align = s_.textAlign;
    hAlign_ = (align & 6) == 6 ? 1 : (align & 6) == 2 ? 2 : 0;
    vAlign_ = (align & 24) == 24 ? 1 : (align & 24) == 8 ? 2 : 0;
    updateCP_ = align & 1;
    counterClockwise_ = s_.arcDirection == 1;
}

void TEMWParser::WorldTransform(const TEMFRecord& r)
{
    TEMFXForm x {r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
    for (double v : {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy})
        if (!std::isfinite(v))
            throw Error("World transform that is not a number");
    if (r.Type() == 35) {
        s_.world = x;
    } else {
        switch (r.U32(32)) {
        case 1: s_.world = TEMFXForm(); break;
        case 2: s_.world = x.Then(s_.world); break;
        case 3: s_.world = s_.world.Then(x); break;
        case 4: s_.world = x; break;
        default: return;
        }
    }
    ReadWorld();
}

// ---- regions ---------------------------------------------------------------------------

namespace {
// Rectangles of a RegionData structure (device pixels).
std::vector<TEMFRect> ReadRegion(const TEMFRecord& r, std::size_t at, std::uint32_t size)
{
    if (!r.Has(at, size) || size < 32)
        throw Error("Region data outside its record");
    const std::uint32_t count = r.U32(at + 8);
    const std::uint32_t headerSize = r.U32(at);
    if (headerSize < 32 || headerSize > size)
        throw Error("Region header size");
    const std::uint8_t* p = r.Span(at + headerSize, count, 16);
    if (std::uint64_t(headerSize) + std::uint64_t(count) * 16 > size)
        throw Error("Region rectangles outside their data");
    std::vector<TEMFRect> rects(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* q = p + 16 * std::size_t(i);
        rects[i] = {static_cast<std::int32_t>(LE32(q)), static_cast<std::int32_t>(LE32(q + 4)),
                    static_cast<std::int32_t>(LE32(q + 8)), static_cast<std::int32_t>(LE32(q + 12))};
    }
    return rects;
}
}  // namespace

void TEMWParser::ClipRegion(const TEMFRecord& r)
{
    if (windowScaled_ || viewportScaled_)
        return;
    const std::uint32_t size = r.U32(8);
    std::vector<TEMFRect> rects;
    if (size > 0)
        rects = ReadRegion(r, 16, size);
    CloseClip(true);
    if (size == 0)
        return;
    PageSave();
    for (const TEMFRect& q : rects)
        page_.Rectangle(ScaleX(q.left), ScaleY(q.top), ScaleX(q.right), ScaleY(q.bottom));
    page_.Clip();
    page_.NewPath();
    clipActive_ = true;
    clipRectValid_ = false;
}

void TEMWParser::FillRegion(const TEMFRecord& r)
{
    const std::uint32_t size = r.U32(24);
    const std::vector<TEMFRect> rects = ReadRegion(r, 32, size);
    page_.NewPath();
    for (const TEMFRect& q : rects)
        page_.Rectangle(ScaleX(q.left), ScaleY(q.top), ScaleX(q.right), ScaleY(q.bottom));
    if (!brushHollow_)
        page_.Fill();
    page_.NewPath();
}

// ---- metafiles played onto a canvas ------------------------------------------------------

void TEMWParser::Comment(const TEMFRecord& r)
{
    const std::uint32_t size = r.U32(8);
    if (size < 4 + 32 || !r.Has(12, size) || r.U32(12) != kPlayComment || depth_ > 0)
        return;
    double place[4];
    for (int i = 0; i < 4; ++i) {
        std::uint64_t bits = std::uint64_t(r.U32(16 + 8 * i)) | (std::uint64_t(r.U32(20 + 8 * i)) << 32);
        std::memcpy(&place[i], &bits, 8);
        if (!std::isfinite(place[i]))
            return;
    }
    TEMWParser inner(page_);
    inner.depth_ = depth_ + 1;
    inner.SetMetafile(r.Data() + 48, size - 36);
    inner.SetPlacement(ScaleX(place[0]), ScaleY(place[1]), place[2] * kx_, place[3] * ky_);
    try {
        inner.Translate();
    } catch (...) {
        played_ += inner.played_;
        failed_ += inner.failed_;
        throw;
    }
    played_ += inner.played_;
    failed_ += inner.failed_;
    // The played metafile left the page's colours and widths as it pleased.
    lastFill_ = kNoColor;
    fontChanged_ = true;
}

// ---- dispatch ----------------------------------------------------------------------------

void TEMWParser::Dispatch(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    switch (t) {
    case 2: case 3: case 4: case 5: case 6:
    case 85: case 86: case 87: case 88: case 89:
        Polys(r);
        break;
    case 7: case 8: case 90: case 91:
        PolyPolys(r);
        break;
    case 9: {  // SETWINDOWEXTEX
        const double cx = r.I32(8), cy = r.I32(12);
        if (cx == 0 || cy == 0)
            return;
        s_.windowExtX = cx;
        s_.windowExtY = cy;
        break;
    }
    case 10:
        s_.windowOrgX = r.I32(8);
        s_.windowOrgY = r.I32(12);
        break;
    case 11: {
        const double cx = r.I32(8), cy = r.I32(12);
        if (cx == 0 || cy == 0)
            return;
        s_.viewportExtX = cx;
        s_.viewportExtY = cy;
        break;
    }
    case 12:
        s_.viewportOrgX = r.I32(8);
        s_.viewportOrgY = r.I32(12);
        break;
    case 15:
        SetPixel(r);
        break;
    case 17: {  // SETMAPMODE
        const std::uint32_t mode = r.U32(8);
        if (mode < 1 || mode > 8)
            return;
        s_.mapMode = static_cast<int>(mode);
        // The metric modes fix both extents from the reference device.
        static constexpr double kUnitsPerMm[9] = {0, 0, 10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4, 0, 0};
        if (mode >= 2 && mode <= 6 && header_.millimetersCx > 0 && header_.millimetersCy > 0 &&
            header_.deviceCx > 0 && header_.deviceCy > 0) {
            const double umx = header_.micrometersCx > 0 ? header_.micrometersCx / 1000.0 : header_.millimetersCx;
            const double umy = header_.micrometersCy > 0 ? header_.micrometersCy / 1000.0 : header_.millimetersCy;
            s_.windowExtX = umx * kUnitsPerMm[mode];
            s_.windowExtY = umy * kUnitsPerMm[mode];
            s_.viewportExtX = header_.deviceCx;
            s_.viewportExtY = -header_.deviceCy;
        } else if (mode == 1) {
            s_.windowExtX = s_.windowExtY = s_.viewportExtX = s_.viewportExtY = 1;
        }
        fontChanged_ = true;
        break;
    }
    case 18:
        s_.bkMode = static_cast<int>(r.U32(8));
        backOpaque_ = s_.bkMode != 1;
        break;
    case 19:
        s_.polyFillMode = static_cast<int>(r.U32(8));
        alternateFill_ = s_.polyFillMode == 1;
        break;
    case 22: {  // SETTEXTALIGN
        const std::uint32_t a = r.U32(8);
        s_.textAlign = a;
        const std::uint32_t h = a & 6, v = a & 24;
        if (h == 0 || h == 2 || h == 6)
            hAlign_ = h == 6 ? 1 : h == 2 ? 2 : 0;
        if (v == 0 || v == 8 || v == 24)
            vAlign_ = v == 24 ? 1 : v == 8 ? 2 : 0;
        updateCP_ = a & 1;
        break;
    }
    case 24:
        s_.textColor = textColor_ = r.U32(8);
        if (textColorMode_)
            UseTextColor();
        break;
    case 25:
        s_.bkColor = backColor_ = r.U32(8);
        break;
    case 27:  // MOVETOEX
        posX_ = r.I32(8);
        posY_ = r.I32(12);
        if (inPath_) {
            if (textColorMode_)
                LeaveTextColorMode();
            page_.MoveTo(MapX(posX_), MapY(posY_));
        }
        break;
    case 30: {  // INTERSECTCLIPRECT
        const TEMFRect q = r.Rect(8);
        CloseClip(true);
        clipL_ = MapX(q.left), clipT_ = MapY(q.top), clipR_ = MapX(q.right), clipB_ = MapY(q.bottom);
        OpenClipRect(clipL_, clipT_, clipR_, clipB_);
        clipRectValid_ = true;
        break;
    }
    case 31: case 32: {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
        const double xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        if (xn == 0 || xd == 0 || yn == 0 || yd == 0)
            return;
        if (t == 31) {
            viewportScaled_ = true;
            vxNum_ = xn, vxDen_ = xd, vyNum_ = yn, vyDen_ = yd;
        } else {
            windowScaled_ = true;
            wxNum_ = xn, wxDen_ = xd, wyNum_ = yn, wyDen_ = yd;
        }
        break;
    }
    case 33:
        SaveDC();
        break;
    case 34:
        RestoreDC(r.I32(8));
        break;
    case 35: case 36:
        WorldTransform(r);
        break;
    case 37:
        SelectObject(r);
        break;
    case 38: case 39: case 82: case 95:
        CreateObject(r);
        break;
    case 93: case 94:  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT: a slot the table does not draw with
        CreateObject(r);
        break;
    case 40: {  // DELETEOBJECT
        const std::uint32_t index = r.U32(8);
        if (index < objects_.size())
            objects_[index] = TEMFObject();
        break;
    }
    case 41:
        AngleArc(r);
        break;
    case 42: {  // ELLIPSE
        const TEMFRect b = r.Rect(8);
        page_.Ellipse(MapX(b.left), MapY(b.top), MapX(b.right), MapY(b.bottom));
        PaintBox();
        break;
    }
    case 43: {  // RECTANGLE
        const TEMFRect b = r.Rect(8);
        if (b.left == b.right || b.top == b.bottom) {
            page_.NewPath();
            return;
        }
        page_.Rectangle(MapX(b.left), MapY(b.top), MapX(b.right), MapY(b.bottom));
        PaintBox();
        break;
    }
    case 44: {  // ROUNDRECT
        const TEMFRect b = r.Rect(8);
        const double cw = r.I32(24), ch = r.I32(28);
        const double w = std::fabs(MapX(b.left + cw) - MapX(b.left));
        const double h = std::fabs(MapY(b.top + ch) - MapY(b.top));
        auto rnd = [](double v) {
            return static_cast<int>(std::clamp(std::round(v), -2.0e9, 2.0e9));
        };
        page_.RoundRect(rnd(MapX(b.left)), rnd(MapY(b.top)), rnd(MapX(b.right)), rnd(MapY(b.bottom)), rnd(w), rnd(h));
        PaintBox();
        break;
    }
    case 45: case 46: case 47: case 55:
        Arcs(r);
        break;
    case 54: {  // LINETO
        const double x = r.I32(8), y = r.I32(12);
        if (!inPath_)
            page_.MoveTo(MapX(posX_), MapY(posY_));
        page_.LineTo(MapX(x), MapY(y));
        posX_ = x;
        posY_ = y;
        PaintOpen();
        break;
    }
    case 56: case 92:
        PolyDraw(r);
        break;
    case 57:
        s_.arcDirection = static_cast<int>(r.U32(8));
        counterClockwise_ = s_.arcDirection == 1;
        break;
    case 59:  // BEGINPATH
        inPath_ = true;
        page_.NewPath();
        page_.MarkPathStart();
        page_.MoveTo(MapX(posX_), MapY(posY_));
        break;
    case 60:
        inPath_ = false;
        break;
    case 61:
        page_.ClosePath();
        break;
    case 62:  // FILLPATH
        inPath_ = false;
        if (!brushHollow_)
            alternateFill_ ? page_.EoFill() : page_.Fill();
        page_.NewPath();
        break;
    case 63:
        inPath_ = false;
        PaintClosed();
        page_.NewPath();
        break;
    case 64:
        inPath_ = false;
        PaintOpen();
        page_.NewPath();
        break;
    case 67:  // SELECTCLIPPATH
        CloseClip(true);
        memos_.push_back(page_.StateMemo());
        page_.ClipCurrentPath();
        clipActive_ = true;
        clipRectValid_ = false;
        inPath_ = false;
        break;
    case 68:
        page_.NewPath();
        inPath_ = false;
        break;
    case EMR_GDICOMMENT:
        Comment(r);
        break;
    case 71:
        FillRegion(r);
        break;
    case 75:
        ClipRegion(r);
        break;
    case 76: case 77: case 78: case 80: case 81: case 114: case 116:
        Bitmap(r);
        break;
    case 83: case 84:
        ExtTextOut(r);
        break;
    case 108:
        SmallTextOut(r);
        break;
    default:
        break;  // 21, 29, 58, 120 and every record not listed change nothing here
    }
}

}  // namespace pdf::emf
