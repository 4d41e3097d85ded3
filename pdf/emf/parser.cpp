// The translator's core: the walk over the records, the dispatch, the
// mapping from logical units to page units, colours, pens and painting, and
// the handlers of paths, shapes, arcs, clipping, objects and saved states.
// Text and bitmaps are in text.cpp and bitmaps.cpp, paths and regions in
// path.cpp.
#include "pdf/emf/parser.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>

#include "pdf/document.h"
#include "pdf/emf/dib.h"
#include "pdf/errors.h"
#include "pdf/misc.h"
#include "pdf/page.h"
#include "pdf/readfile.h"

namespace pdf::emf {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Identifier of the comment records that carry a metafile played onto a page
// canvas: "ZDRL".
constexpr std::uint32_t kPlayComment = 0x4C52445A;
// Upper bound on the depth of the SaveDC stack; a save beyond it throws, and Translate counts that
// record as failed.
constexpr std::size_t kMaxSavedStates = 65536;

// Page device units beyond which a point is pulled back: far off any page,
// yet small enough that every number written stays a valid PDF number.
constexpr double kMaxCoordinate = 1e7;

// These are the three record types that Dispatch hands to ExtTextOut and SmallTextOut. PlayRecord
// drops them while a path bracket is open.
bool IsText(std::uint32_t t) { return t == 83 || t == 84 || t == 108; }

}  // namespace

// Records that draw, clip, build paths or save the clip: what the GDI
// stand-in of an EMF+ drawing does that the EMF+ records do themselves.
bool DrawsOrClips(std::uint32_t t)
{
    // This is only a membership test over record types. PlayRecord passes over a listed record
    // whenever PlusSkipsGdi also asks for it to be skipped.
    switch (t) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 15: case 26: case 29: case 30: case 33: case 34:
    case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 54: case 55: case 56: case 59: case 60:
    case 61: case 62: case 63: case 64: case 65: case 66: case 67: case 68: case 71: case 72: case 73: case 74:
    case 75: case 76: case 77: case 78: case 79: case 80: case 81: case 83: case 84: case 85: case 86: case 87:
    case 88: case 89: case 90: case 91: case 92: case 99: case 108: case 114: case 116: case 118:
        return true;
    default:
        return false;
    }
}

// Turns a colour value into the 0x00RRGGBB form that SendFill and SendStroke split into channels.
std::uint32_t ResolveColor(std::uint32_t c)
{
    // Values with 0x01 in the top byte and a low byte up to 0x13 name an entry of the default
    // palette. Only the low byte is used as the index.
    if (c >= 0x01000000 && c <= 0x01000013)
        return DefaultPaletteColor(c & 0xFF);
    // Swaps the low and third bytes. For example, 0x000000FF becomes 0xFF0000, so the low byte
    // ends up as the red channel.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// ---- reading metafiles -------------------------------------------------------

std::vector<std::uint8_t> ReadEMFFile(const std::string& fileName)
{
    // The read is capped at 1 << 30 bytes, one GiB.
    return ReadWholeFile(fileName, "metafile", std::size_t(1) << 30);
}

TEMFInfo ReadEMFInfo(const std::uint8_t* data, std::size_t size)
{
    // A buffer that starts with this little-endian signature is refused before any header parse,
    // with a message naming the .wmf format.
    if (size >= 4 && LE32(data) == 0x9AC6CDD7)
        throw Error("Windows metafiles (.wmf) are not supported; only enhanced metafiles (.emf)");
    TEMFInfo info;
    info.header = ReadEMFHeader(data, size);
    // The frame is counted in hundredths of a millimetre, 2540 to the inch. For example, a frame
    // 21000 units wide gives 21000 * 72 / 2540, about 595.3 points.
    info.widthPoints = (double(info.header.frame.right) - info.header.frame.left) * 72 / 2540.0;
    info.heightPoints = (double(info.header.frame.bottom) - info.header.frame.top) * 72 / 2540.0;
    return info;
}

TEMFInfo ReadEMFInfoFromFile(const std::string& fileName)
{
    // The bytes live only for this call. The info that is returned holds copied numbers, not
    // pointers into the buffer.
    const std::vector<std::uint8_t> bytes = ReadEMFFile(fileName);
    return ReadEMFInfo(bytes.data(), bytes.size());
}

// Nothing is drawn here. The size comes from the header bounds and from the kx_ and ky_ factors
// that SetMetafile sets.
bool PictureIsEmpty(TPDFPage& page, const std::uint8_t* data, std::size_t size)
{
    TEMWParser parser(page);
    parser.SetMetafile(data, size);
    int w = 0, h = 0;
    parser.GetPictureSize(w, h);
    // GetPictureSize adds one to the rounded bounds. With kx_ at 1, a bounds right of 0 gives a
    // width of 1 and the picture counts as not empty; a bounds right of -1 gives 0 and it counts
    // as empty.
    return w < 1 || h < 1;
}

// Translate counts failing records instead of stopping, so the stats report how many records were
// played and how many failed.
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
    // These are the factors used before any metafile is set: the owner's resolution over its
    // pixels per inch. SetMetafile replaces them.
    kx_ = page.Owner().Resolution() / double(page.Owner().HorzPixelsPerInch());
    ky_ = page.Owner().Resolution() / double(page.Owner().VertPixelsPerInch());
}

TEMWParser::~TEMWParser() = default;

void TEMWParser::SetMetafile(const std::uint8_t* data, std::size_t size)
{
    header_ = ReadEMFInfo(data, size).header;
    data_ = data;
    // The header's byte count is used when it covers at least the header and lies inside the
    // buffer. Otherwise the walk runs over the whole buffer.
    size_ = header_.bytes >= header_.headerSize && header_.bytes < size ? header_.bytes : size;
    // A metafile lands at its true size: its device pixels are scaled by the
    // resolution of the device it was made on.
    const double res = page_.Owner().Resolution();
    // For example, a resolution of 72 and a recording device of 96 DPI give kx_ = 0.75 page units
    // per device pixel.
    kx_ = res / header_.DpiX();
    ky_ = res / header_.DpiY();
    ox_ = oy_ = 0;
    // A placement made before the metafile was set could not use the header frame then. It is
    // applied again now that the frame is known.
    if (placed_)
        SetPlacement(placeX_, placeY_, placeW_, placeH_);
    // The cached mapping depends on kx_, ky_, ox_ and oy_, so it must be rebuilt.
    xfDirty_ = true;
}

void TEMWParser::SetPlacement(double x, double y, double width, double height)
{
    placed_ = true;
    placeX_ = x, placeY_ = y, placeW_ = width, placeH_ = height;
    if (!data_)
        return;
    const double res = page_.Owner().Resolution();
    const double fw = header_.FrameWidthPx(), fh = header_.FrameHeightPx();
    // The frame is stretched onto the placed box. For example, a frame 1000 pixels wide placed at
    // a width of 500 gives kx_ = 0.5. A frame of zero width falls back to the resolution factor.
    kx_ = fw > 0 ? width / fw : res / header_.DpiX();
    ky_ = fh > 0 ? height / fh : res / header_.DpiY();
    // The frame's left and top edges, once scaled, land on x and y. A frame with left 200 and kx_
    // 0.5 gives ox_ = x - 100.
    ox_ = x - (fw > 0 ? header_.FrameLeftPx() * kx_ : 0);
    oy_ = y - (fh > 0 ? header_.FrameTopPx() * ky_ : 0);
    xfDirty_ = true;
}

void TEMWParser::GetPictureSize(int& width, int& height) const
{
    // The value is clamped before lround so that the result stays within int. The +1 counts the
    // inclusive right and bottom edge.
    width = static_cast<int>(std::lround(std::clamp(header_.bounds.right * kx_, -1e9, 1e9))) + 1;
    height = static_cast<int>(std::lround(std::clamp(header_.bounds.bottom * ky_, -1e9, 1e9))) + 1;
}

// Translate calls this before it walks the records, so that state from an earlier run does not
// carry over.
void TEMWParser::ResetState()
{
    s_ = TEMFSurface();
    saved_.clear();
    xfDirty_ = true;
    posX_ = posY_ = 0;
    // font_ starts equal to the default surface font. fontChanged_ makes the first text send its
    // font anyway.
    font_ = s_.font;
    inPath_ = false;
    bracket_.Clear();
    clip_.clear();
    meta_.clear();
    clipOpen_ = clipDirty_ = false;
    fontChanged_ = true;
    pixels_ = 0;
    plus_.reset();
    // ForgetSent makes the first paint send every colour, width, dash, cap and join.
    ForgetSent();
}

void TEMWParser::Translate()
{
    if (!data_)
        return;
    // The object table has as many slots as the header declares, with at least one. Any run of
    // Translate starts with empty slots.
    objects_.assign(std::max<std::size_t>(header_.handles, 1), TEMFObject());
    ResetState();
    // The rectangle is normalised with min and max, so a negative width or height still gives a
    // valid term. It goes into meta_, which ApplyClip always adds to the clip and which SetClip
    // does not replace.
    if (placed_) {
        // A placed drawing is the picture of its frame: what the records
        // draw beyond the frame stays off the page around it.
        meta_ = {RectsTerm({{std::min(placeX_, placeX_ + placeW_), std::min(placeY_, placeY_ + placeH_),
                             std::max(placeX_, placeX_ + placeW_), std::max(placeY_, placeY_ + placeH_)}})};
        // The clip is only marked here. ApplyClip writes it with the first paint.
        clipDirty_ = true;
    }
    // The page's text parameters are set to neutral values both before and after the walk, so that
    // the metafile neither inherits them nor leaves them changed.
    page_.SetHorizontalScaling(100);
    page_.SetCharSpacing(0);
    page_.SetWordSpacing(0);
    TEMFRecordWalker walker(data_, size_);
    TEMFRecord r;
    bool first = true;
    // The first record the walker returns is the header, which was already read by SetMetafile.
    while (walker.Next(r)) {
        if (first) {  // the header
            first = false;
            continue;
        }
        // played_ counts each record after the header, including records that are skipped or that
        // fail.
        ++played_;
        // While skipUntil_ is set, records whose data starts before it are passed over. The first
        // record at or beyond it clears it.
        if (skipUntil_ && r.Data() < skipUntil_)
            continue;
        skipUntil_ = nullptr;
        try {
            PlayRecord(r);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // One bad record never stops the page.
            ++failed_;
        }
    }
    // A walk that ends on a broken record adds one more failure.
    if (walker.Broken())
        ++failed_;
    // Any pending mask is flushed while the metafile's clip is still open.
    FlushMask();
    // Whatever the metafile left open must not reach the page's own drawing.
    CloseClip();
    objects_.clear();
    page_.SetBaselineOrigin(false);
    page_.SetHorizontalScaling(100);
    page_.SetCharSpacing(0);
    page_.SetWordSpacing(0);
}

void TEMWParser::PlayRecord(const TEMFRecord& r)
{
    // Inside a path bracket, text records are dropped entirely.
    if (inPath_ && IsText(r.Type()))
        return;
    // A pending mask waits only across record types 76, 77 and 81. Any other record flushes it
    // before it plays.
    if (pendingMask_ && r.Type() != 76 && r.Type() != 77 && r.Type() != 81)
        FlushMask();
    // A listed drawing or clipping record is skipped whenever PlusSkipsGdi asks for it.
    if (PlusSkipsGdi(r.Type()) && DrawsOrClips(r.Type()))
        return;
    Dispatch(r);
}

// ---- mapping -------------------------------------------------------------------

const TEMFXForm& TEMWParser::XF()
{
    // The composed mapping is cached until a record marks it dirty by changing the window,
    // viewport, world transform, metafile or placement.
    if (!xfDirty_)
        return xf_;
    double sx = 1, sy = 1;
    // The window-to-viewport scale applies only when map mode is not 1 and both window extents are
    // non-zero. For example, a window extent of 1000 with a viewport extent of 500 gives sx = 0.5.
    if (s_.mapMode != 1 && s_.windowExtX != 0 && s_.windowExtY != 0) {
        sx = s_.viewportExtX / s_.windowExtX;
        sy = s_.viewportExtY / s_.windowExtY;
        // For example, sx = 0.5 and sy = -0.25 become 0.25 and -0.25: the smaller magnitude is
        // used on both axes, and each axis keeps its own sign.
        if (s_.mapMode == 7) {  // isotropic: the smaller scale on both axes
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
    }
    // The translation moves the window origin onto the viewport origin. A window origin of 100, a
    // viewport origin of 0 and sx = 0.5 give dx = -50.
    const TEMFXForm page {sx, 0, 0, sy, s_.viewportOrgX - s_.windowOrgX * sx, s_.viewportOrgY - s_.windowOrgY * sy};
    const TEMFXForm device {kx_, 0, 0, ky_, ox_, oy_};
    // The world transform works in logical units, before the window and
    // viewport: its translation is in logical units too.
    const TEMFXForm m = s_.world.Then(page).Then(device);
    // A mapping that is out of range throws. WorldTransform relies on this to undo a world
    // transform that cannot be mapped.
    for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy})
        if (!std::isfinite(v) || std::fabs(v) > 1e12)
            throw Error("Metafile transform out of range");
    xf_ = m;
    xfDirty_ = false;
    return xf_;
}

TPt TEMWParser::Checked(TPt p) const
{
    // A coordinate that is not finite throws, which fails the current record. A finite coordinate
    // that is far off is only pulled back to ±1e7.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw Error("Metafile point out of range");
    p.x = std::clamp(p.x, -kMaxCoordinate, kMaxCoordinate);
    p.y = std::clamp(p.y, -kMaxCoordinate, kMaxCoordinate);
    return p;
}

// This is the page length of one logical unit along x: the length of the first row of the matrix.
double TEMWParser::LengthX()
{
    const TEMFXForm& m = XF();
    return std::hypot(m.m11, m.m12);
}

double TEMWParser::LengthY()
{
    const TEMFXForm& m = XF();
    return std::hypot(m.m21, m.m22);
}

double TEMWParser::LengthScale()
{
    const TEMFXForm& m = XF();
    // This is the square root of the absolute determinant, the mean scale of areas. Scales of 2 on
    // x and 0.5 on y give 1.
    return std::sqrt(std::fabs(m.m11 * m.m22 - m.m12 * m.m21));
}

double TEMWParser::BaselineAngle()
{
    // XF is called only for its range check. A mapping that is out of range throws before any
    // angle is worked out.
    XF();
    // The direction of the world's x axis through a mapping that keeps its
    // y sense but not an x mirror.
    const TEMFXForm& w = s_.world;
    double px = 1, py = 1;
    if (s_.mapMode != 1 && s_.windowExtX != 0 && s_.windowExtY != 0) {
        // The x factor is taken as an absolute value, so an x mirror does not flip the angle. The
        // y factor keeps its sign.
        px = std::fabs(s_.viewportExtX / s_.windowExtX);
        py = s_.viewportExtY / s_.windowExtY;
        if (s_.mapMode == 7) {
            const double m = std::min(px, std::fabs(py));
            px = m;
            py = std::copysign(m, py);
        }
    }
    const double dx = w.m11 * px * kx_, dy = w.m12 * py * ky_;
    if (dx == 0 && dy == 0)
        return 0;
    // The sign of dy is flipped so that the angle is counted the other way round in y. For
    // example, a world x axis of (0.866, 0.5) with unit factors gives atan2(-0.5, 0.866), which is
    // -30 degrees.
    return std::atan2(-dy, dx) * 180 / kPi;
}

bool TEMWParser::AxisAligned()
{
    const TEMFXForm& m = XF();
    // The test uses exact zeros, so even a tiny rotation makes the mapping count as not aligned.
    return m.m12 == 0 && m.m21 == 0;
}

// ---- colours and pens ------------------------------------------------------------

void TEMWParser::ForgetSent()
{
    // These markers never equal a real value, so the next EnsureFill and EnsurePen send everything
    // again. This is needed whenever the page state may have been restored or changed without this
    // parser.
    lastFill_ = lastStroke_ = kNoColor;
    lastWidth_ = -1;
    lastDash_.clear();
    lastCap_ = lastJoin_ = -1;
    fontChanged_ = true;
}

void TEMWParser::SendFill(std::uint32_t rgb)
{
    lastFill_ = rgb;
    // The value is in 0x00RRGGBB form. Each channel is scaled to the range 0..1.
    page_.SetRGBFillColor(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void TEMWParser::SendStroke(std::uint32_t rgb)
{
    lastStroke_ = rgb;
    page_.SetRGBStrokeColor(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void TEMWParser::EnsureFill(std::uint32_t colorref)
{
    // The fill is sent only when the resolved colour differs from the last fill sent.
    const std::uint32_t c = ResolveColor(colorref);
    if (c != lastFill_)
        SendFill(c);
}

namespace {
// Dashes of cosmetic pens, in device pixels: what the screen draws.
std::vector<double> CosmeticDash(std::uint32_t style)
{
    switch (style) {
    // These lengths are multiplied by one device pixel in DashText; the caller divides that unit
    // by the page's scale.
    case 1: return {18, 6};
    case 2: return {3, 3};
    case 3: return {9, 6, 3, 6};
    case 4: return {9, 3, 3, 3, 3, 3};
    default: return {};
    }
}

// Dashes of geometric pens, in pen widths.
std::vector<double> GeometricDash(std::uint32_t style)
{
    switch (style) {
    case 1: return {3, 1};
    case 2: return {1, 1};
    case 3: return {3, 1, 1, 1};
    case 4: return {3, 1, 1, 1, 1, 1};
    default: return {};
    }
}

// Builds a PDF dash array with phase 0. For example, lengths {3, 1} with a unit of 2 give "[6 2]
// 0".
std::string DashText(const std::vector<double>& lengths, double unit)
{
    double sum = 0;
    for (double v : lengths)
        sum += v;
    // An empty pattern, a zero total, or a total that is not finite or exceeds 1e6 page units
    // falls back to a solid line.
    if (lengths.empty() || !(sum > 0) || !std::isfinite(sum * unit) || sum * unit > 1e6)
        return "[] 0";
    std::string out = "[";
    for (std::size_t i = 0; i < lengths.size(); ++i)
        out += (i ? " " : "") + FormatReal(std::max(0.0, lengths[i]) * unit);
    return out + "] 0";
}
}  // namespace

// This is the geometric mean of the two device factors. kx_ = 0.75 and ky_ = 0.75 give a pixel of
// 0.75.
double TEMWParser::Pixel() const { return std::sqrt(kx_ * ky_); }

double TEMWParser::PenWidth()
{
    // Played on a printer a pen thinner than a pixel of the screen it was
    // recorded on prints thin, so no pixel floor is put under a pen's own
    // width.
    const TEMFPen& p = s_.pen;
    // A cosmetic pen, or one of zero or negative width, is one pixel wide. Otherwise the logical
    // width is scaled by LengthScale: a width of 10 at scale 0.5 gives 5. Either way the result is
    // capped at 1e5.
    return std::min(p.cosmetic || p.width <= 0 ? Pixel() : p.width * LengthScale(), 1e5);
}

void TEMWParser::EnsurePen()
{
    const TEMFPen& p = s_.pen;
    const std::uint32_t c = ResolveColor(p.color);
    if (c != lastStroke_)
        SendStroke(c);
    const double pixel = Pixel();
    const double w = PenWidth();
    if (w != lastWidth_) {
        lastWidth_ = w;
        page_.SetLineWidth(w);
    }
    // Only the low four bits select the dash style.
    const std::uint32_t style = p.style & 0x0F;
    std::string dash;
    // Style 7 uses the pen's own dash list. For a geometric pen its entries are logical units
    // scaled by LengthScale; for a cosmetic pen they are device pixels.
    if (style == 7 && !p.dashes.empty())
        dash = DashText(p.dashes, (p.geometric ? LengthScale() : pixel) / page_.Scale());
    else if (p.geometric)
        dash = DashText(GeometricDash(style), w / page_.Scale());
    else if (w < pixel * 1.5)
        // dashed while it rounds to one pixel; a wider pen draws solid
        dash = DashText(CosmeticDash(style), pixel / page_.Scale());
    else
        dash = "[] 0";
    if (dash != lastDash_) {
        lastDash_ = dash;
        page_.SetDash(dash);
    }
    // Cap and join are PDF codes. Cosmetic pens always use code 1, the round cap and join.
    const int cap = p.geometric ? p.cap : 1, join = p.geometric ? p.join : 1;
    if (cap != lastCap_) {
        lastCap_ = cap;
        page_.SetLineCap(static_cast<std::uint8_t>(cap));
    }
    if (join != lastJoin_) {
        lastJoin_ = join;
        page_.SetLineJoin(static_cast<std::uint8_t>(join));
    }
}

void TEMWParser::TakeFont(const TEMFFont& f)
{
    TEMFFont font = f;
    const std::size_t q = font.face.find('?');
    // A face with a '?' after its first character is taken as a name that was lost. A name that
    // starts with '?' is kept as it is.
    if (q != std::string::npos && q >= 1)
        font.face = "Arial";  // a face name that did not survive the code page
    // Only a change of face, as SameFace judges it, sets fontChanged_. A change of escapement or
    // orientation only updates font_.
    if (!font.SameFace(font_)) {
        font_ = font;
        fontChanged_ = true;
    } else if (font.escapement != font_.escapement || font.orientation != font_.orientation) {
        font_ = font;
    }
}

void TEMWParser::SelectStock(std::uint32_t index)
{
    static constexpr std::uint32_t kBrushes[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Indices 0 to 4 take a grey from the table, index 5 gets style 1, and index 18 gets white
    // with style 0.
    if (index <= 5 || index == 18) {
        TEMFBrush b;
        b.style = index == 5 ? 1 : 0;
        b.color = index <= 4 ? kBrushes[index] : 0xFFFFFF;  // grey levels read the same either way round
        s_.brush = b;
    } else if (index == 6 || index == 7 || index == 19) {
        TEMFPen p;
        p.color = index == 6 ? 0xFFFFFF : 0;
        s_.pen = p;
    } else if (index == 8) {
        s_.pen = TEMFPen();
        s_.pen.style = 5;
    } else if ((index >= 10 && index <= 14) || index == 16 || index == 17) {
        TEMFFont f = s_.font;
        f.face = "Arial";
        s_.font = f;
        TakeFont(f);
    }
}

// ---- painting --------------------------------------------------------------------

TEMFPath& TEMWParser::NewFigure()
{
    // Inside a path bracket every figure goes on growing bracket_. Outside one, each call clears
    // and reuses the one scratch path, so a caller must paint the figure before asking for the
    // next.
    if (inPath_)
        return bracket_;
    scratch_.Clear();
    return scratch_;
}

void TEMWParser::EmitPath(const TEMFPath& path)
{
    // at indexes path.pts. A move or line takes 1 point, a curve 3, a rectangle 2 and a close
    // none.
    std::size_t at = 0;
    for (TEMFPath::Op op : path.ops) {
        const TPt* p = path.pts.data() + at;
        switch (op) {
        case TEMFPath::OpMove: page_.MoveTo(p[0].x, p[0].y); at += 1; break;
        case TEMFPath::OpLine: page_.LineTo(p[0].x, p[0].y); at += 1; break;
        case TEMFPath::OpCurve: page_.CurveTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); at += 3; break;
        case TEMFPath::OpRect: page_.Rectangle(p[0].x, p[0].y, p[1].x, p[1].y); at += 2; break;
        case TEMFPath::OpClose: page_.ClosePath(); break;
        }
    }
}

void TEMWParser::Paint(const TEMFPath& path, bool fill, bool stroke)
{
    // Inside a bracket nothing reaches the page: the figure was already added to bracket_, which
    // the path-painting records paint later.
    if (inPath_ || path.Empty())
        return;
    // A mix mode other than 13 is first offered to PaintRop2, except while inRop2_ is set. If
    // PaintRop2 handles the path, nothing more is done here.
    if (s_.rop2 != 13 && !inRop2_ && PaintRop2(path, fill, stroke))
        return;
    // GDI fills no area where a figure has none; a PDF viewer may draw a
    // hairline for it.
    fill = fill && !BrushNull() && !path.Flat();
    stroke = stroke && !PenNull();
    if (!fill && !stroke)
        return;
    ApplyClip();
    // Ink gets the stroke width, or 0 when the path is only filled.
    Ink(path, stroke ? PenWidth() : 0);
    const bool evenOdd = s_.polyFillMode == 1;
    // A true result means FillWithBrush has painted the brush fill itself, so only the stroke is
    // left to do here.
    if (fill && FillWithBrush(path, s_.brush, evenOdd)) {
        fill = false;
        if (!stroke)
            return;
    }
    // The colours and pen come first and the path next. One painting operator then ends the path.
    if (fill)
        EnsureFill(s_.brush.color);
    if (stroke)
        EnsurePen();
    EmitPath(path);
    if (fill && stroke)
        evenOdd ? page_.EoFillAndStroke() : page_.FillAndStroke();
    else if (fill)
        evenOdd ? page_.EoFill() : page_.Fill();
    else
        page_.Stroke();
}

void TEMWParser::PaintWidened(const TEMFPath& path, bool outline)
{
    // The pen's own stroke is the widened area; it is filled with the brush,
    // and outlined with the pen: half a pen width beyond it on each side.
    if (inPath_ || path.Empty() || BrushNull())
        return;
    ApplyClip();
    const std::uint32_t c = ResolveColor(s_.brush.color);
    EnsurePen();
    // After EnsurePen, lastWidth_ holds PenWidth, the pen's width on the page.
    const double w = lastWidth_;
    Ink(path, w * (outline ? 1 : 0.5));
    // The outline is stroked first, in the pen colour at twice the width. The brush colour at the
    // pen width then covers its middle. For w = 4, the strip is 8 wide and 2 of pen colour show on
    // each side.
    if (outline) {
        page_.SetLineWidth(w * 2);
        EmitPath(path);
        page_.Stroke();
    }
    // The brush colour goes out as the stroke colour. lastStroke_ now holds it, so the next
    // EnsurePen sends the pen colour again.
    SendStroke(c);
    page_.SetLineWidth(w);
    EmitPath(path);
    page_.Stroke();
}

void TEMWParser::PaintOpen(const TEMFPath& path) { Paint(path, false, true); }

void TEMWParser::PaintClosed(const TEMFPath& path) { Paint(path, true, true); }

void TEMWParser::PaintBox(const TEMFPath& path)
{
    // Box shapes fill by the winding rule whatever the poly-fill mode.
    const int mode = s_.polyFillMode;
    // Only the local fill mode is changed, and it is restored after the paint.
    s_.polyFillMode = 2;
    Paint(path, true, true);
    s_.polyFillMode = mode;
}

// ---- clipping --------------------------------------------------------------------

void TEMWParser::PageSave()
{
    // Each memo is pushed together with a page save, so PageRestore can pop them in pairs.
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

void TEMWParser::CloseClip()
{
    // Only a clip that this parser opened with PageSave is closed.
    if (!clipOpen_)
        return;
    // Restoring the page state also resets the colours and widths set since then, which is why
    // ForgetSent follows.
    PageRestore();
    clipOpen_ = false;
    ForgetSent();
}

void TEMWParser::ApplyClip()
{
    // Inside a path bracket the figure is not yet on the page either, but
    // the clip waits until the bracket ends so that the two never mix.
    if (!clipDirty_ || inPath_)
        return;
    clipDirty_ = false;
    // The old clip is always popped before a new one is pushed, so clip saves never nest.
    CloseClip();
    // With no terms at all, the clip simply stays closed, so the whole page is visible.
    if (clip_.empty() && meta_.empty())
        return;
    PageSave();
    clipOpen_ = true;
    // meta_ terms go first, then clip_. Each term clips on top of the ones before, so the visible
    // area is the intersection of all of them.
    for (const auto* list : {&meta_, &clip_})
        for (const TClipTerm& t : *list) {
            if (t.path.Empty())
                page_.Rectangle(0, 0, 0, 0);  // nothing at all is visible
            else
                EmitPath(t.path);
            // W or W* is followed by n, so the path clips and is never painted.
            page_.AppendLine(t.evenOdd ? "W*" : "W");
            page_.NewPath();
        }
}

void TEMWParser::SetClip(std::vector<TClipTerm> clip)
{
    // A change of the clip reaches the page at once, unless a bracket is open.
    clip_ = std::move(clip);
    clipDirty_ = true;
    ApplyClip();
}

void TEMWParser::CombineClip(TClipTerm term, RegionOp op)
{
    // The combination works on a copy. clip_ changes only through SetClip at the end.
    std::vector<TClipTerm> clip = clip_;
    // The complement is a rectangle spanning ±kMaxCoordinate with the term's path inside it,
    // filled by the even-odd rule. It covers everything in that square except the term.
    auto complement = [](const TClipTerm& t) {
        TClipTerm c;
        c.path.AddRect({-kMaxCoordinate, -kMaxCoordinate}, {kMaxCoordinate, kMaxCoordinate});
        c.path.Append(t.path);
        c.evenOdd = true;
        return c;
    };
    // This is true only when the whole current clip reduces to rectangles.
    auto asRects = [&](std::vector<TRectF>& out) { return IntersectTerms(clip, out); };
    switch (op) {
    case RegionOp::Copy:
        clip = {std::move(term)};
        break;
    case RegionOp::And:
        // Terms intersect one another, so an And only appends the new term.
        clip.push_back(std::move(term));
        break;
    case RegionOp::Diff:
        // An empty clip stands for the whole surface, so the difference is the term's complement.
        if (clip.empty())
            clip.push_back(complement(term));
        else {
            std::vector<TRectF> cur, out;
            if (term.isRects && asRects(cur) && CombineRects(cur, term.rects, op, out))
                clip = {RectsTerm(out)};
            else
                clip.push_back(complement(term));
        }
        break;
    case RegionOp::Or:
    case RegionOp::Xor: {
        // An empty clip is the whole surface. Or leaves it unchanged, and Xor leaves the
        // complement of the term.
        if (clip.empty()) {
            // Everything or'ed is everything; everything xor'ed loses the term.
            if (op == RegionOp::Xor)
                clip.push_back(complement(term));
            break;
        }
        std::vector<TRectF> cur, out;
        if (term.isRects && asRects(cur) && CombineRects(cur, term.rects, op, out)) {
            clip = {RectsTerm(out)};
            break;
        }
        // Paths: both figures together, by the rule that gives the union
        // (winding) or the symmetric difference (even-odd); exact for the
        // simple figures clips are made of.
        TClipTerm joined = clip.back();
        joined.path.Append(term.path);
        joined.isRects = false;
        joined.evenOdd = op == RegionOp::Xor;
        clip.back() = std::move(joined);
        break;
    }
    }
    // SetClip also writes the clip to the page, unless a bracket is open.
    SetClip(std::move(clip));
}

TClipTerm TEMWParser::LogicalRectTerm(double l, double t, double r, double b)
{
    // When the mapping is axis-aligned, the corners are normalised into one page rectangle.
    // Otherwise the four mapped corners form a closed path.
    if (AxisAligned()) {
        const TPt a = Map(l, t), c = Map(r, b);
        return RectsTerm({{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}});
    }
    TClipTerm term;
    term.path.MoveTo(Map(l, t));
    term.path.LineTo(Map(r, t));
    term.path.LineTo(Map(r, b));
    term.path.LineTo(Map(l, b));
    term.path.Close();
    return term;
}

void TEMWParser::PushTextClip(const TClipTerm& term)
{
    // The clip saved here is what PopTextClip restores. A second push overwrites it.
    textClipSaved_ = clip_;
    std::vector<TClipTerm> clip = clip_;
    clip.push_back(term);
    SetClip(std::move(clip));
}

void TEMWParser::PopTextClip()
{
    SetClip(std::move(textClipSaved_));
    textClipSaved_.clear();
}

// ---- records ---------------------------------------------------------------------

namespace {
// Points of a record: count items of 8 (PointL) or 4 (PointS) bytes.
std::vector<TPt> ReadPoints(const TEMFRecord& r, std::size_t offset, std::uint64_t count, bool small)
{
    // Span gives count items of 4 or 8 bytes starting at offset.
    const std::uint8_t* p = r.Span(offset, count, small ? 4 : 8);
    std::vector<TPt> pts(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (small) {
            // The coordinates are signed and little-endian, so 0xFFFF reads as -1.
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
    // Types 85 and up are the variants with 16-bit points.
    const bool small = t >= 85;
    // For example, type 87 gives kind 4, a polyline, the same kind as type 4.
    const std::uint32_t kind = small ? t - 83 : t;  // 2..6
    const std::uint32_t count = r.U32(24);
    const std::vector<TPt> p = ReadPoints(r, 28, count, small);
    auto m = [&](std::size_t i) { return Map(p[i].x, p[i].y); };
    // Kinds 5 and 6 start at the current position instead of at their first point.
    const bool to = kind == 5 || kind == 6;
    // A bezier needs a start point and one triple, so at least 4 points. A bezier-to needs one
    // triple, so at least 3. Fewer draw nothing.
    if (p.empty() || (kind == 2 && p.size() < 4) || (kind == 5 && p.size() < 3))
        return;
    TEMFPath& f = NewFigure();
    // Inside a bracket the figure goes on from where it stopped. A moveto is added only when the
    // bracket is still empty.
    if (to) {
        // From the current position; in a bracket the figure goes on.
        if (!inPath_ || f.Empty())
            f.MoveTo(Map(posX_, posY_));
    } else {
        f.MoveTo(m(0));
    }
    switch (kind) {
    case 2:  // POLYBEZIER
        // Points left over after the last full triple are ignored.
        for (std::size_t i = 1; i + 2 < p.size(); i += 3)
            f.CurveTo(m(i), m(i + 1), m(i + 2));
        PaintOpen(f);
        break;
    case 3:  // POLYGON
        for (std::size_t i = 1; i < p.size(); ++i)
            f.LineTo(m(i));
        f.Close();
        PaintClosed(f);
        break;
    case 4:  // Polyline
        for (std::size_t i = 1; i < p.size(); ++i)
            f.LineTo(m(i));
        PaintOpen(f);
        break;
    case 5:  // POLYBEZIERTO
        // Here the triples start at index 0, since the start point is the current position. The
        // position moves to the end of each triple.
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            f.CurveTo(m(i), m(i + 1), m(i + 2));
            posX_ = p[i + 2].x;
            posY_ = p[i + 2].y;
        }
        PaintOpen(f);
        break;
    case 6:  // PolylineTo
        // The current position ends at the last point.
        for (std::size_t i = 0; i < p.size(); ++i)
            f.LineTo(m(i));
        posX_ = p.back().x;
        posY_ = p.back().y;
        PaintOpen(f);
        break;
    }
}

void TEMWParser::PolyPolys(const TEMFRecord& r)
{
    const std::uint32_t t = r.Type();
    const bool small = t >= 85;
    // Types 8 and 91 close each figure. The others stay open.
    const bool polygon = t == 8 || t == 91;
    const std::uint32_t n = r.U32(24);
    const std::uint32_t total = r.U32(28);
    // The n point counts follow the two totals, and the points follow the counts.
    const std::uint8_t* counts = r.Span(32, n, 4);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        sum += LE32(counts + 4 * std::size_t(i));
    // The counts may not add up to more than total, so every index below stays inside the points
    // read.
    if (sum > total)
        throw Error("Poly-poly record counts more points than it holds");
    const std::vector<TPt> p = ReadPoints(r, 32 + 4 * std::size_t(n), total, small);
    TEMFPath& f = NewFigure();
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t c = LE32(counts + 4 * std::size_t(i));
        // A figure of zero points is skipped.
        if (c == 0)
            continue;
        f.MoveTo(Map(p[at].x, p[at].y));
        for (std::size_t k = 1; k < c; ++k)
            f.LineTo(Map(p[at + k].x, p[at + k].y));
        if (polygon)
            f.Close();
        at += c;
    }
    // All figures go into one path and are painted at once.
    polygon ? PaintClosed(f) : PaintOpen(f);
}

void TEMWParser::PolyDraw(const TEMFRecord& r)
{
    const bool small = r.Type() == 92;
    const std::uint32_t count = r.U32(24);
    const std::vector<TPt> p = ReadPoints(r, 28, count, small);
    // One type byte for each point follows the points.
    const std::uint8_t* types = r.Span(28 + std::size_t(count) * (small ? 4 : 8), count, 1);
    TEMFPath& f = NewFigure();
    if (!inPath_ || f.Empty())
        f.MoveTo(Map(posX_, posY_));
    // sx and sy hold the last moveto, the point that a close-figure flag draws back to.
    double sx = posX_, sy = posY_;
    bool lastMove = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const std::uint8_t ty = types[i];
        std::size_t used;
        // Bits 0x06 select the point type, and bit 1 asks to close the figure.
        if ((ty & 0x06) == 6) {  // PT_MOVETO
            // In the 16-bit variant, a moveto that directly follows another moveto draws a line to
            // its point instead of starting a new figure.
            if (small && lastMove)
                f.LineTo(Map(p[i].x, p[i].y));
            else
                f.MoveTo(Map(p[i].x, p[i].y));
            sx = posX_ = p[i].x;
            sy = posY_ = p[i].y;
            lastMove = true;
            ++i;
            continue;
        }
        lastMove = false;
        if ((ty & 0x06) == 2) {  // PT_LINETO
            f.LineTo(Map(p[i].x, p[i].y));
            used = i;
            ++i;
        } else if ((ty & 0x06) == 4 && i + 2 < p.size()) {  // PT_BEZIERTO
            f.CurveTo(Map(p[i].x, p[i].y), Map(p[i + 1].x, p[i + 1].y), Map(p[i + 2].x, p[i + 2].y));
            used = i + 2;
            i += 3;
        } else {
            ++i;
            continue;
        }
        posX_ = p[used].x;
        posY_ = p[used].y;
        // The close flag is read on the last point used. It draws a line back to sx, sy and moves
        // the current position there.
        if (types[used] & 1) {  // PT_CLOSEFIGURE
            f.LineTo(Map(sx, sy));
            posX_ = sx;
            posY_ = sy;
        }
    }
    PaintOpen(f);
}

void TEMWParser::Arcs(const TEMFRecord& r)
{
    const TEMFRect box = r.Rect(8);
    // These are the radial points that give the start and end angles.
    const double px = r.I32(24), py = r.I32(28), qx = r.I32(32), qy = r.I32(36);
    const double l = std::min(box.left, box.right), rr = std::max(box.left, box.right);
    const double t = std::min(box.top, box.bottom), b = std::max(box.top, box.bottom);
    // The centre and radii come from the normalised box, so a box given in reverse draws the same
    // ellipse.
    const double cx = (l + rr) / 2, cy = (t + b) / 2, rx = (rr - l) / 2, ry = (b - t) / 2;
    const double a0 = RayAngle(cx, cy, rx, ry, px, py), a1 = RayAngle(cx, cy, rx, ry, qx, qy);
    const bool ccw = s_.arcDirection == 1;
    // The sweep from start to end in the arc direction; the same point
    // twice is the whole ellipse.
    double sweep = ccw ? a1 - a0 : a0 - a1;
    while (sweep <= 1e-12)
        sweep += 2 * kPi;
    while (sweep > 2 * kPi + 1e-12)
        sweep -= 2 * kPi;
    if (!ccw)
        sweep = -sweep;
    const std::uint32_t type = r.Type();
    const TEMFXForm& m = XF();
    TEMFPath& f = NewFigure();
    switch (type) {
    case 45:  // ARC
        AppendArc(f, m, cx, cy, rx, ry, a0, sweep, true);
        PaintOpen(f);
        break;
    case 46: {  // CHORD
        AppendArc(f, m, cx, cy, rx, ry, a0, sweep, true);
        // The chord goes back to the arc's start point. y is subtracted because the angles count
        // with y going up.
        f.LineTo(Map(cx + rx * std::cos(a0), cy - ry * std::sin(a0)));
        PaintClosed(f);
        break;
    }
    case 47:  // PIE
        // A pie starts at the centre, runs along the arc, and is closed back to the centre.
        f.MoveTo(Map(cx, cy));
        AppendArc(f, m, cx, cy, rx, ry, a0, sweep, false);
        f.Close();
        PaintClosed(f);
        break;
    case 55: {  // ARCTO
        if (!inPath_ || f.Empty())
            f.MoveTo(Map(posX_, posY_));
        AppendArc(f, m, cx, cy, rx, ry, a0, sweep, false);
        const double e = a0 + sweep;
        // The current position is rounded to whole logical units at the arc's end.
        posX_ = std::round(cx + rx * std::cos(e));
        posY_ = std::round(cy - ry * std::sin(e));
        PaintOpen(f);
        break;
    }
    }
}

void TEMWParser::AngleArc(const TEMFRecord& r)
{
    const double cx = r.I32(8), cy = r.I32(12);
    // The radius is read as unsigned, so it is never negative.
    const double radius = r.U32(16);
    const double a = r.F32(20), s = r.F32(24);
    if (!std::isfinite(a) || !std::isfinite(s))
        throw Error("Angle arc with an angle that is not a number");
    // The sweep is limited to one full turn each way, so 450 degrees becomes 360.
    const double ar = a * kPi / 180, sr = std::clamp(s, -360.0, 360.0) * kPi / 180;
    TEMFPath& f = NewFigure();
    // The figure starts at the current position. The arc joins it without a moveto, so a line
    // leads to the arc's start.
    if (!inPath_ || f.Empty())
        f.MoveTo(Map(posX_, posY_));
    AppendArc(f, XF(), cx, cy, radius, radius, ar, sr, false);
    // The new position is the arc's end, rounded.
    posX_ = std::round(cx + radius * std::cos(ar + sr));
    posY_ = std::round(cy - radius * std::sin(ar + sr));
    PaintOpen(f);
}

void TEMWParser::Box(const TEMFRecord& r)
{
    const TEMFRect q = r.Rect(8);
    // The rectangle is normalised, so a box given in reverse draws the same shape.
    const double l = std::min(q.left, q.right), rr = std::max(q.left, q.right);
    const double t = std::min(q.top, q.bottom), b = std::max(q.top, q.bottom);
    TEMFPath& f = NewFigure();
    switch (r.Type()) {
    case 42:  // ELLIPSE
        AppendArc(f, XF(), (l + rr) / 2, (t + b) / 2, (rr - l) / 2, (b - t) / 2, 0, 2 * kPi, true);
        f.Close();
        break;
    case 43:  // RECTANGLE
        // A rectangle of zero width or height is not drawn.
        if (l == rr || t == b)
            return;
        if (AxisAligned()) {
            f.AddRect(Map(l, t), Map(rr, b));
        } else {
            f.MoveTo(Map(l, t));
            f.LineTo(Map(rr, t));
            f.LineTo(Map(rr, b));
            f.LineTo(Map(l, b));
            f.Close();
        }
        break;
    case 44: {  // ROUNDRECT: the corners are quarters of an ellipse of the given size
        // The corner radii are half the given ellipse size and at most half the box. A box 100
        // wide with a corner width of 40 gives rx = 20.
        const double rx = std::min(std::fabs(double(r.I32(24))) / 2, (rr - l) / 2);
        const double ry = std::min(std::fabs(double(r.I32(28))) / 2, (b - t) / 2);
        const TEMFXForm& m = XF();
        f.MoveTo(Map(l + rx, t));
        // Each corner is a quarter turn with a negative sweep, going round the box through the
        // right, bottom, left and top corners.
        AppendArc(f, m, rr - rx, t + ry, rx, ry, kPi / 2, -kPi / 2, false);
        AppendArc(f, m, rr - rx, b - ry, rx, ry, 0, -kPi / 2, false);
        AppendArc(f, m, l + rx, b - ry, rx, ry, -kPi / 2, -kPi / 2, false);
        AppendArc(f, m, l + rx, t + ry, rx, ry, kPi, -kPi / 2, false);
        f.Close();
        break;
    }
    }
    PaintBox(f);
}

void TEMWParser::SetPixel(const TEMFRecord& r)
{
    // The point is mapped before the bracket test, so an unmappable point fails the record even
    // inside a bracket.
    const TPt p = Map(r.I32(8), r.I32(12));
    if (inPath_)
        return;
    ApplyClip();
    // One device pixel of the colour.
    const double w = kx_, h = ky_;
    EnsureFill(r.U32(16));
    Ink({p.x, p.y, p.x + w, p.y + h});
    page_.Rectangle(p.x, p.y, p.x + w, p.y + h);
    page_.Fill();
}

// ---- objects ---------------------------------------------------------------------

namespace {
TEMFFont ReadLogFontW(const TEMFRecord& r, std::size_t at)
{
    TEMFFont f;
    // The fields are read from fixed offsets after at. The face starts 28 bytes in.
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
    // At most 32 UTF-16 units are read, stopping at the first zero.
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t c = r.U16(at + 28 + 2 * i);
        if (c == 0)
            break;
        face += c;
    }
    // The page's text operations take face names in 8-bit form; names
    // outside Latin-1 become "?" and are replaced on selection.
    f.face.clear();
    // Each unit is written as one to three bytes. For example, U+00E9 becomes 0xC3 0xA9.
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

std::uint8_t PdfCap(std::uint32_t style)
{
    // Bits 0xF00 of the style select the cap. They map to PDF codes 2 (square), 0 (flat) and 1
    // (round by default).
    switch (style & 0xF00) {
    case 0x100: return 2;  // square
    case 0x200: return 0;  // flat
    default: return 1;
    }
}

std::uint8_t PdfJoin(std::uint32_t style)
{
    // Bits 0xF000 of the style select the join. They map to PDF codes 2 (bevel), 0 (miter) and 1
    // (round by default).
    switch (style & 0xF000) {
    case 0x1000: return 2;  // bevel
    case 0x2000: return 0;  // miter
    default: return 1;
    }
}
}  // namespace

void TEMWParser::CreateObject(const TEMFRecord& r)
{
    const std::uint32_t index = r.U32(8);
    // A slot beyond the table throws, which fails only this record.
    if (index >= objects_.size())
        throw Error("Object slot beyond the table");
    TEMFObject o;
    switch (r.Type()) {
    case 38:  // CREATEPEN
        o.kind = TEMFObject::Pen;
        o.pen.style = r.U32(12) & 0x0F;
        o.pen.width = r.I32(16);
        o.pen.color = r.U32(24);
        break;
    case 95: {  // EXTCREATEPEN
        o.kind = TEMFObject::Pen;
        const std::uint32_t style = r.U32(28);
        o.pen.style = style & 0x0F;
        // The pen counts as geometric only when the bits 0x000F0000 of the style equal 0x00010000.
        // Every other pen is cosmetic.
        o.pen.geometric = (style & 0x000F0000) == 0x00010000;
        o.pen.cap = PdfCap(style);
        o.pen.join = PdfJoin(style);
        o.pen.cosmetic = !o.pen.geometric;
        // Only a geometric pen takes its width from the record. A cosmetic pen is one unit wide.
        o.pen.width = o.pen.geometric ? double(r.U32(32)) : 1;
        o.pen.color = r.U32(40);
        if (r.U32(36) == 1)  // a pen with a null brush draws nothing
            o.pen.style = 5;
        if (o.pen.style == 7) {
            // At most 64 dash entries are read.
            const std::uint32_t n = std::min<std::uint32_t>(r.U32(48), 64);
            const std::uint8_t* p = r.Span(52, n, 4);
            for (std::uint32_t i = 0; i < n; ++i)
                o.pen.dashes.push_back(LE32(p + 4 * std::size_t(i)));
        }
        break;
    }
    case 39:  // CREATEBRUSHINDIRECT
        o.kind = TEMFObject::Brush;
        o.brush.style = r.U32(12);
        o.brush.color = r.U32(16);
        o.brush.hatch = r.U32(20);
        // Brush styles other than 0, 1 and 2 become style 0.
        if (o.brush.style != 0 && o.brush.style != 1 && o.brush.style != 2)
            o.brush.style = 0;
        break;
    case 93: case 94: {  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
        o.kind = TEMFObject::Brush;
        const std::uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
        const std::uint8_t* bmi = r.Span(offBmi, cbBmi, 1);
        const std::uint8_t* bits = r.Span(offBits, cbBits, 1);
        TDIB dib = DecodeDIB(bmi, cbBmi, bits, cbBits, r.U32(12), false);
        // A pattern larger than 65536 pixels throws before anything is stored in the slot.
        if (std::uint64_t(dib.bitmap.Width()) * dib.bitmap.Height() > 256 * 256)
            throw Error("Pattern brush too large");
        o.brush.style = 3;
        // A monochrome brush is a device bitmap of one bit: GDI paints its 0
        // bits in the text colour and its 1 bits in the background colour.
        // It comes as a DIB without a colour table (usage 2) or with black
        // and white; any other table gives a colour bitmap drawn in its own
        // colours, as does every DIB pattern brush.
        const std::vector<std::uint32_t>& table = dib.bitmap.Palette();
        o.brush.monoPattern = r.Type() == 93 && dib.sourceBits == 1 &&
                              (r.U32(12) == 2 || (table.size() >= 2 && table[0] == 0 && table[1] == 0xFFFFFF));
        o.brush.pattern = std::make_shared<const TBitmap>(std::move(dib.bitmap));
        // A colour to stand for the pattern where one colour is needed.
        std::uint64_t sum[3] = {0, 0, 0};
        const TBitmap& b = *o.brush.pattern;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const std::uint32_t c = b.Pixel(x, y);
                sum[0] += (c >> 16) & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[2] += c & 0xFF;
            }
        const std::uint64_t n = std::uint64_t(b.Width()) * b.Height();
        if (n > 0)
            o.brush.color = std::uint32_t(sum[0] / n) | std::uint32_t(sum[1] / n) << 8 | std::uint32_t(sum[2] / n) << 16;
        break;
    }
    case 82:  // EXTCREATEFONTINDIRECTW
        o.kind = TEMFObject::Font;
        o.font = ReadLogFontW(r, 12);
        break;
    default:
        o.kind = TEMFObject::Other;
        break;
    }
    // The pen width is capped at 1e6, whatever record made the pen.
    if (o.kind == TEMFObject::Pen && std::fabs(o.pen.width) > 1e6)
        o.pen.width = 1e6;
    // A new object replaces whatever the slot held.
    objects_[index] = o;
}

void TEMWParser::SelectObject(const TEMFRecord& r)
{
    const std::uint32_t index = r.U32(8);
    // A set high bit names a stock object rather than a slot.
    if (index & 0x80000000u) {
        SelectStock(index & 0x7FFFFFFFu);
        return;
    }
    if (index >= objects_.size())
        throw Error("Object slot beyond the table");
    // A slot that is empty, deleted or of the Other kind selects nothing.
    const TEMFObject& o = objects_[index];
    switch (o.kind) {
    case TEMFObject::Pen:
        s_.pen = o.pen;
        break;
    case TEMFObject::Brush:
        s_.brush = o.brush;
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
    // Each save holds the surface, the clip and meta_, so a restore brings back all three.
    saved_.push_back({s_, clip_, meta_});
}

void TEMWParser::RestoreDC(std::int32_t n)
{
    std::int64_t index;
    const std::int64_t depth = static_cast<std::int64_t>(saved_.size());
    // A negative n counts back from the top of the stack, and a positive n counts from the bottom
    // starting at 1. With depth 3, n = -1 gives index 2, and n = 1 gives index 0.
    if (n < 0)
        index = depth + n;
    else
        index = std::int64_t(n) - 1;
    if (n == 0 || index < 0 || index >= depth)
        return;  // the surface refuses it; nothing changes
    Saved back = std::move(saved_[static_cast<std::size_t>(index)]);
    // The restored entry and every entry above it are dropped.
    saved_.resize(static_cast<std::size_t>(index));
    s_ = std::move(back.s);
    xfDirty_ = true;
    // TakeFont brings font_ back in line with the restored surface font.
    TakeFont(s_.font);
    meta_ = std::move(back.meta);
    // meta_ is restored first, so the clip that SetClip writes includes it.
    SetClip(std::move(back.clip));
}

void TEMWParser::WorldTransform(const TEMFRecord& r)
{
    // The six matrix values are read as floats from offset 8 on.
    TEMFXForm x {r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
    for (double v : {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy})
        if (!std::isfinite(v) || std::fabs(v) > 1e12)
            throw Error("World transform out of range");
    TEMFXForm w = s_.world;
    if (r.Type() == 35) {
        w = x;
    } else {
        switch (r.U32(32)) {
        case 1: w = TEMFXForm(); break;
        // The record's matrix comes first, so its transform applies before the current one.
        case 2: w = x.Then(w); break;   // left multiply: the record's first
        case 3: w = w.Then(x); break;   // right multiply
        case 4: w = x; break;
        default: throw Error("Unknown world transform mode");
        }
    }
    // If the new world cannot be mapped, XF throws. The old world is then put back, so the surface
    // stays as it was before the record.
    const TEMFXForm before = s_.world;
    s_.world = w;
    xfDirty_ = true;
    try {
        XF();
    } catch (const Error&) {
        s_.world = before;
        xfDirty_ = true;
        throw;
    }
}

// ---- regions ---------------------------------------------------------------------------


void TEMWParser::ClipRegion(const TEMFRecord& r)
{
    const std::uint32_t size = r.U32(8);
    const std::uint32_t mode = r.U32(12);
    if (mode < 1 || mode > 5)
        throw Error("Unknown region mode");
    // A region of size 0 is only accepted with mode 5, where it removes the clip. Any other mode
    // without a region throws.
    if (size == 0) {
        // Only a copy may go without region: it removes the clip.
        if (mode != 5)
            throw Error("Region combination without a region");
        SetClip({});
        return;
    }
    std::vector<TRectF> rects;
    // The region's rectangles are scaled with ScaleX and ScaleY into page units before they are
    // combined.
    for (const TEMFRect& q : ReadRegion(r, 16, size))
        rects.push_back({ScaleX(q.left), ScaleY(q.top), ScaleX(q.right), ScaleY(q.bottom)});
    CombineClip(RectsTerm(rects), static_cast<RegionOp>(mode));
}

// ---- metafiles played onto a canvas ------------------------------------------------------

void TEMWParser::Comment(const TEMFRecord& r)
{
    // A comment that PlusComment handles is not looked at further.
    if (PlusComment(r))
        return;
    const std::uint32_t size = r.U32(8);
    // The comment needs the identifier and 32 bytes of placement. A parser that is itself playing
    // a nested metafile ignores such comments, so only one level is played.
    if (size < 4 + 32 || !r.Has(12, size) || r.U32(12) != kPlayComment || depth_ > 0)
        return;
    double place[4];
    for (int i = 0; i < 4; ++i) {
        // Each placement value is a double built from two 32-bit halves, the low half first. A
        // value that is not finite drops the whole comment.
        std::uint64_t bits = std::uint64_t(r.U32(16 + 8 * i)) | (std::uint64_t(r.U32(20 + 8 * i)) << 32);
        std::memcpy(&place[i], &bits, 8);
        if (!std::isfinite(place[i]))
            return;
    }
    // The outer clip is closed first, so the inner parser starts from the page's own state.
    CloseClip();
    TEMWParser inner(page_);
    inner.depth_ = depth_ + 1;
    // The embedded metafile follows the identifier and the placement: 12 + 4 + 32 gives offset 48,
    // and size - 36 is its length.
    inner.SetMetafile(r.Data() + 48, size - 36);
    // The placement is logical on x and y, scaled like region coordinates. Its width and height
    // are device pixels, scaled by kx_ and ky_.
    inner.SetPlacement(ScaleX(place[0]), ScaleY(place[1]), place[2] * kx_, place[3] * ky_);
    // inked_ is passed to the inner parser and taken back afterwards, so it carries on across the
    // nested play.
    inner.inked_ = inked_;
    try {
        inner.Translate();
    } catch (...) {
        played_ += inner.played_;
        failed_ += inner.failed_;
        InkAll();
        throw;
    }
    played_ += inner.played_;
    failed_ += inner.failed_;
    inked_ = std::move(inner.inked_);
    // The played metafile left the page's colours and widths as it pleased.
    ForgetSent();
    clipDirty_ = true;
    ApplyClip();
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
    case 9: case 11: {  // SETWINDOWEXTEX, SETVIEWPORTEXTEX
        const double cx = r.I32(8), cy = r.I32(12);
        // A zero extent is ignored and leaves the mapping unchanged.
        if (cx == 0 || cy == 0)
            return;  // refused, as the surface refuses it
        // In map modes 2 to 6, SETMAPMODE fixes the extents, and these records change nothing.
        if (s_.mapMode >= 2 && s_.mapMode <= 6)
            return;  // the metric modes keep their own extents
        (t == 9 ? s_.windowExtX : s_.viewportExtX) = cx;
        (t == 9 ? s_.windowExtY : s_.viewportExtY) = cy;
        xfDirty_ = true;
        break;
    }
    case 10:
        s_.windowOrgX = r.I32(8);
        s_.windowOrgY = r.I32(12);
        xfDirty_ = true;
        break;
    case 12:
        s_.viewportOrgX = r.I32(8);
        s_.viewportOrgY = r.I32(12);
        xfDirty_ = true;
        break;
    case 13:  // SETBRUSHORGEX
        s_.brushOrgX = r.I32(8);
        s_.brushOrgY = r.I32(12);
        break;
    case 15:
        SetPixel(r);
        break;
    case 17: {  // SETMAPMODE
        const std::uint32_t mode = r.U32(8);
        if (mode < 1 || mode > 8)
            return;
        // Any mode outside 1 to 8 is ignored.
        s_.mapMode = static_cast<int>(mode);
        // The metric modes fix both extents from the reference device.
        static constexpr double kUnitsPerMm[9] = {0, 0, 10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4, 0, 0};
        // The window covers the reference device's physical size in the mode's units, and the
        // viewport covers its pixels. For example, 320 mm in a mode of 10 units per mm gives a
        // window extent of 3200. The micrometre sizes are used when they are present.
        if (mode >= 2 && mode <= 6 && header_.millimetersCx > 0 && header_.millimetersCy > 0 &&
            header_.deviceCx > 0 && header_.deviceCy > 0) {
            const double umx = header_.micrometersCx > 0 ? header_.micrometersCx / 1000.0 : header_.millimetersCx;
            const double umy = header_.micrometersCy > 0 ? header_.micrometersCy / 1000.0 : header_.millimetersCy;
            s_.windowExtX = umx * kUnitsPerMm[mode];
            s_.windowExtY = umy * kUnitsPerMm[mode];
            s_.viewportExtX = header_.deviceCx;
            // The negative viewport height makes logical y grow upwards on the page.
            s_.viewportExtY = -header_.deviceCy;
        } else if (mode == 1) {
            s_.windowExtX = s_.windowExtY = s_.viewportExtX = s_.viewportExtY = 1;
        }
        xfDirty_ = true;
        // A change of mode changes how font sizes map, so the font is sent again.
        fontChanged_ = true;
        break;
    }
    case 18:
        s_.bkMode = static_cast<int>(r.U32(8));
        break;
    case 19:
        s_.polyFillMode = static_cast<int>(r.U32(8));
        break;
    case 20:
        SetRop2(r);
        break;
    case 22:
        s_.textAlign = r.U32(8);
        break;
    case 24:
        s_.textColor = r.U32(8);
        break;
    case 25:
        s_.bkColor = r.U32(8);
        break;
    case 27:  // MOVETOEX
        posX_ = r.I32(8);
        posY_ = r.I32(12);
        // Inside a bracket, a move starts a new figure at the new position.
        if (inPath_)
            bracket_.MoveTo(Map(posX_, posY_));
        break;
    case 29: case 30: {  // EXCLUDECLIPRECT, INTERSECTCLIPRECT
        const TEMFRect q = r.Rect(8);
        // The rectangle is mapped to page units now, so a later change of the mapping leaves the
        // clip where it is.
        CombineClip(LogicalRectTerm(q.left, q.top, q.right, q.bottom), t == 30 ? RegionOp::And : RegionOp::Diff);
        break;
    }
    case 26: {  // OFFSETCLIPRGN: logical offset, moved on the page
        // The offset is the difference of two mapped points, so only the linear part of the
        // mapping applies to it, not the translation.
        const TPt a = Map(0, 0), b = Map(r.I32(8), r.I32(12));
        std::vector<TClipTerm> clip = clip_;
        for (TClipTerm& term : clip) {
            term.path.Translate(b.x - a.x, b.y - a.y);
            for (TRectF& q : term.rects)
                q.l += b.x - a.x, q.r += b.x - a.x, q.t += b.y - a.y, q.b += b.y - a.y;
        }
        SetClip(std::move(clip));
        break;
    }
    case 43: case 42: case 44:
        Box(r);
        break;
    case 31: case 32: {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
        const double xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        // A zero numerator or denominator ignores the record.
        if (xn == 0 || xd == 0 || yn == 0 || yd == 0)
            return;
        // Scaling the extents happens only in map modes 7 and 8.
        if (s_.mapMode != 7 && s_.mapMode != 8)
            return;  // extents mean nothing in the other modes
        if (t == 31) {
            s_.viewportExtX = s_.viewportExtX * xn / xd;
            s_.viewportExtY = s_.viewportExtY * yn / yd;
        } else {
            s_.windowExtX = s_.windowExtX * xn / xd;
            s_.windowExtY = s_.windowExtY * yn / yd;
        }
        xfDirty_ = true;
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
    case 38: case 39: case 82: case 93: case 94: case 95:
        CreateObject(r);
        break;
    case 40: {  // DELETEOBJECT
        const std::uint32_t index = r.U32(8);
        // A deleted slot becomes empty. Selecting it afterwards does nothing.
        if (index < objects_.size())
            objects_[index] = TEMFObject();
        break;
    }
    case 41:
        AngleArc(r);
        break;
    case 45: case 46: case 47: case 55:
        Arcs(r);
        break;
    case 54: {  // LINETO
        const double x = r.I32(8), y = r.I32(12);
        TEMFPath& f = NewFigure();
        // The line starts at the current position, unless it continues a figure in an open
        // bracket.
        if (!inPath_ || f.Empty())
            f.MoveTo(Map(posX_, posY_));
        f.LineTo(Map(x, y));
        posX_ = x;
        posY_ = y;
        PaintOpen(f);
        break;
    }
    case 56: case 92:
        PolyDraw(r);
        break;
    case 57:
        s_.arcDirection = static_cast<int>(r.U32(8));
        break;
    case 58: {  // SETMITERLIMIT
        const double v = r.F32(8);
        // A limit below 1 or not finite is ignored. A larger one is capped at 1000.
        if (std::isfinite(v) && v >= 1)
            s_.miterLimit = std::min(v, 1000.0);
        break;
    }
    case 59:  // BEGINPATH
        // A new bracket drops any earlier figure and any earlier widening.
        inPath_ = true;
        widened_ = false;
        bracket_.Clear();
        break;
    case 60:  // ENDPATH
        // Ending the bracket keeps bracket_ for a later fill, stroke or clip record.
        inPath_ = false;
        break;
    case 61:  // CLOSEFIGURE
        if (inPath_)
            bracket_.Close();
        break;
    case 62: case 63: case 64: {  // FILLPATH, STROKEANDFILLPATH, STROKEPATH
        inPath_ = false;
        // The path is moved out of bracket_ and then bracket_ is cleared, so the next bracket
        // starts empty.
        const TEMFPath path = std::move(bracket_);
        bracket_.Clear();
        // A widened path is painted by PaintWidened unless the record only strokes it. A stroke of
        // a widened path goes through Paint like any other.
        if (widened_ && t != 64)
            PaintWidened(path, t == 63);
        else
            Paint(path, t != 64, t != 62);
        widened_ = false;
        break;
    }
    case 65:  // FLATTENPATH: curves stay curves, as fine as any flattening
        break;
    case 66: {  // WIDENPATH
        // Only a geometric pen or one wider than a pixel widens a path.
        const bool wide = s_.pen.geometric || PenWidth() >= Pixel() * 1.5;
        // The widening counts only once the bracket has ended with a figure and the pen draws.
        if (!inPath_ && !bracket_.Empty() && !PenNull() && wide)
            widened_ = true;
        break;
    }
    case 67: {  // SELECTCLIPPATH
        inPath_ = false;
        widened_ = false;
        const std::uint32_t mode = r.U32(8);
        if (mode < 1 || mode > 5)
            throw Error("Unknown region mode");
        TClipTerm term;
        term.path = std::move(bracket_);
        // The fill mode at the time of the record decides how the clip path is filled.
        term.evenOdd = s_.polyFillMode == 1;
        bracket_.Clear();
        CombineClip(std::move(term), static_cast<RegionOp>(mode));
        break;
    }
    case 68:  // ABORTPATH
        inPath_ = false;
        widened_ = false;
        bracket_.Clear();
        break;
    case EMR_GDICOMMENT:
        Comment(r);
        break;
    case 71: case 72: case 73: case 74:  // FILLRGN, FRAMERGN, INVERTRGN, PAINTRGN
        Regions(r);
        break;
    case 75:
        ClipRegion(r);
        break;
    case 99: {  // SETMETARGN: the clip so far becomes a fixed part of it
        // The clip so far moves into meta_, where SetClip does not replace it, and the working
        // clip starts empty again.
        meta_.insert(meta_.end(), clip_.begin(), clip_.end());
        SetClip({});
        break;
    }
    case 76: case 77: case 78: case 79: case 80: case 81: case 114: case 116:
        Bitmap(r);
        break;
    case 83: case 84:
        ExtTextOut(r);
        break;
    case 108:
        SmallTextOut(r);
        break;
    case 118:
        GradientFill(r);
        break;
    default:
        // Any other record type leaves the state and the page unchanged.
        break;  // every record not listed changes nothing here
    }
}

}  // namespace pdf::emf
