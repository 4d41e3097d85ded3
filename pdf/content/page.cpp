/*
 * Builds one page's content stream as text, one PDF operator per line ending in CR LF. Callers
 * give coordinates in the document's resolution units with y growing downwards; the conversion
 * helpers divide by scale_ (resolution / 72) and flip y against the page height in points. Between
 * calls the page remembers whether a text object is open, which path and state operators close
 * first. It also remembers the save depth, the last dash pattern written, and whether a path has
 * begun, which Clip needs. The page size may change only until the first coordinate conversion,
 * and checked calls raise once the page is written or its document retired.
 */
#include "pdf/content/page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/document.h"
#include "pdf/emf/emf.h"
#include "pdf/images/flate.h"

namespace pdf {

namespace {

// kKappa is the control-point distance, as a fraction of the radius, that lets one cubic Bézier
// approximate a quarter ellipse.
constexpr double kPi = 3.14159265358979323846;
constexpr double kKappa = 0.5522847498;

struct PaperSize {
    int width;
    int height;
};

// Index = paper number; 0 is "keep the size".
constexpr PaperSize kPapers[20] = {
    {0, 0},      {612, 792}, {595, 842}, {842, 1190}, {612, 1008}, {516, 728}, {459, 649},
    {595, 792},  {728, 1031}, {419, 595}, {612, 936},  {522, 756},  {728, 1031}, {499, 708},
    {323, 459},  {312, 623}, {279, 540}, {279, 639},  {297, 684},  {324, 747},
};

// Nearest integer, halves to the even neighbour (the default rounding mode).
int RoundEven(double v)
{
    // For example, 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

TPDFPage::TPDFPage(TPDFDocument& owner) : owner_(owner)
{
    // scale_ follows the document resolution, so 144 gives 2. The page starts from paper entry 2
    // (595 × 842 pt, then oriented) and opens a save level ahead of any drawing.
    number_ = owner_.NewObjectNumber();
    resolution_ = owner_.Resolution();
    scale_ = resolution_ / 72.0;
    SetPaperSize(2);
    content_ = owner_.TakeContentBuffer();
    AppendLine("q");
}

TPDFPage::~TPDFPage() = default;

// ---- coordinates -----------------------------------------------------------

double TPDFPage::ToPdfX(double x)
{
    CheckWritable();
    // Every conversion marks drawing as started, which locks the page size through CheckLock.
    drawingStarted_ = true;
    return x / scale_;
}

double TPDFPage::ToPdfY(double y)
{
    CheckWritable();
    drawingStarted_ = true;
    // Measures from the bottom: with scale_ 2 on an 842 pt page, y = 200 gives 842 − 100 = 742.
    return height_ - y / scale_;
}

double TPDFPage::FromPdfX(double X)
{
    CheckWritable();
    drawingStarted_ = true;
    return X * scale_;
}

double TPDFPage::FromPdfY(double Y)
{
    CheckWritable();
    drawingStarted_ = true;
    // The inverse of ToPdfY: 742 on the same page gives (842 − 742) × 2 = 200.
    return (height_ - Y) * scale_;
}

void TPDFPage::CheckWritable() const
{
    // A written page (in OnePass mode, or after FinishDocument) is in the
    // file already; a pointer kept from before must not add to it.
    if (written_)
        Raise(Msg::PageWritten);
    // Its document was aborted or failed: it will never be in a file.
    if (retired_)
        Raise(Msg::NotActive);
}

void TPDFPage::AppendLine(std::string_view line)
{
    CheckWritable();
    content_.append(line);
    // ClipCurrentPath relies on this CR LF ending when it looks for q and Q lines.
    content_.append("\r\n");
}

void TPDFPage::Point(std::string& line, double x, double y)
{
    // Appends x and y in points, each followed by a space, ready for an operator letter.
    line += FormatReal(ToPdfX(x));
    line += ' ';
    line += FormatReal(ToPdfY(y));
    line += ' ';
}

// ---- text objects ----------------------------------------------------------

void TPDFPage::BeginText()
{
    CheckWritable();
    // BT and ET are written only on a change of state, so text objects never nest.
    if (!inText_)
        AppendLine("BT");
    inText_ = true;
}

void TPDFPage::EndText()
{
    if (inText_)
        AppendLine("ET");
    inText_ = false;
}

// ---- graphics state --------------------------------------------------------

void TPDFPage::SaveState()
{
    CheckWritable();
    EndText();
    // Closes any open text object first, since q is not allowed inside one.
    ++saveDepth_;
    AppendLine("q");
}

void TPDFPage::RestoreState()
{
    // The outermost level is never popped: at depth 1, no Q is written.
    if (saveDepth_ == 1)
        return;
    EndText();
    AppendLine("Q");
    --saveDepth_;
    // Popping the level in which the font was set loses that font in the PDF state, so the next
    // text must set it again.
    if (saveDepth_ < fontSaveLevel_)
        fontDirty_ = true;
}

void TPDFPage::SetLineWidth(double w)
{
    CheckNumbers("SetLineWidth", {w});
    EndText();
    // Widths come in device units; for example, 4 at scale_ 2 writes 2 w.
    AppendLine(FormatReal(w / scale_) + " w");
}

void TPDFPage::SetLineCap(std::uint8_t c)
{
    EndText();
    AppendLine(std::to_string(c) + " J");
}

void TPDFPage::SetLineJoin(std::uint8_t j)
{
    EndText();
    AppendLine(std::to_string(j) + " j");
}

void TPDFPage::SetDash(const std::vector<double>& dashes, double phase)
{
    std::vector<double> points;
    for (double d : dashes)
        points.push_back(d / scale_);
    DashInPoints("SetDash", points, phase / scale_);
}

void TPDFPage::SetDash(const std::string& pattern)
{
    // Read as numbers and spelt again: text never reaches the content as it is.
    std::vector<double> dashes;
    double phase = 0;
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < pattern.size() && (pattern[i] == ' ' || pattern[i] == '\t'))
            ++i;
    };
    auto number = [&](double& v) {
        skipSpace();
        const size_t start = i;
        // Takes the longest run of digits, points and signs, then requires the whole run to parse:
        // 1.5 is accepted, but 1-2 fails.
        while (i < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[i])) || pattern[i] == '.' ||
                                      pattern[i] == '-' || pattern[i] == '+'))
            ++i;
        if (i == start)
            return false;
        // Locale-free: the PDF spelling has a point, whatever the session's decimal sign.
        std::istringstream in(pattern.substr(start, i - start));
        in.imbue(std::locale::classic());
        return static_cast<bool>(in >> v) && in.peek() == std::char_traits<char>::eof();
    };
    skipSpace();
    // The accepted form is [ numbers ] phase, with optional spaces or tabs and nothing after it.
    // For example, [3 2] 0 gives dashes 3 and 2 with phase 0, and [] 0 gives no dashes. These
    // values are taken as points and are not divided by scale_.
    bool ok = i < pattern.size() && pattern[i] == '[';
    if (ok) {
        ++i;
        for (double v; ok;) {
            skipSpace();
            if (i < pattern.size() && pattern[i] == ']') {
                ++i;
                break;
            }
            ok = number(v);
            dashes.push_back(v);
        }
        ok = ok && number(phase);
        skipSpace();
        ok = ok && i == pattern.size();
    }
    if (!ok)
        throw Error("SetDash: '" + pattern + "' is not a dash pattern of numbers such as [3 2] 0");
    DashInPoints("SetDash", dashes, phase);
}

void TPDFPage::DashInPoints(const char* call, const std::vector<double>& dashes, double phase)
{
    CheckNumbers(call, {phase});
    // An empty list is allowed and means a solid line; a non-empty list needs at least one length
    // above 0.
    bool any = dashes.empty();
    for (double d : dashes) {
        CheckNumbers(call, {d});
        if (d < 0)
            throw Error(std::string(call) + ": a dash length of " + NumberText(d) + " is negative");
        any = any || d > 0;
    }
    // Readers refuse a pattern of zeros: nothing would ever be drawn.
    if (!any)
        throw Error(std::string(call) + ": every dash length is 0");
    std::string pattern = "[";
    for (size_t k = 0; k < dashes.size(); ++k)
        pattern += (k ? " " : "") + FormatReal(dashes[k]);
    pattern += "] " + FormatReal(phase);
    EndText();
    // The text object is closed either way, but a pattern equal to the last one written (dash_) is
    // not written again.
    if (pattern == dash_)
        return;
    AppendLine(pattern + " d");
    dash_ = pattern;
}

void TPDFPage::SetRGBFillColor(double r, double g, double b)
{
    CheckNumbers("SetRGBFillColor", {r, g, b});
    // Colour components are written as given, without closing a text object, since colour
    // operators are allowed inside BT and ET.
    AppendLine(FormatReal(r) + " " + FormatReal(g) + " " + FormatReal(b) + " rg");
}

void TPDFPage::SetRGBStrokeColor(double r, double g, double b)
{
    CheckNumbers("SetRGBStrokeColor", {r, g, b});
    AppendLine(FormatReal(r) + " " + FormatReal(g) + " " + FormatReal(b) + " RG");
}

void TPDFPage::SetRGBColor(double r, double g, double b)
{
    SetRGBFillColor(r, g, b);
    SetRGBStrokeColor(r, g, b);
}

void TPDFPage::ConcatMatrix(double a, double b, double c, double d, double e, double f)
{
    CheckNumbers("ConcatMatrix", {a, b, c, d, e, f});
    // "cm" is not allowed inside a text object.
    EndText();
    AppendLine(FormatReal(a) + " " + FormatReal(b) + " " + FormatReal(c) + " " + FormatReal(d) + " " +
               FormatReal(e) + " " + FormatReal(f) + " cm");
}

// ---- path construction -----------------------------------------------------

void TPDFPage::MoveTo(double x, double y)
{
    CheckNumbers("MoveTo", {x, y});
    EndText();
    std::string line;
    Point(line, x, y);
    line += 'm';
    AppendLine(line);
    // Records that a path is under construction, so a later Clip writes W.
    pathBegun_ = true;
}

void TPDFPage::LineTo(double x, double y)
{
    CheckNumbers("LineTo", {x, y});
    EndText();
    std::string line;
    Point(line, x, y);
    line += 'l';
    AppendLine(line);
    pathBegun_ = true;
}

void TPDFPage::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    CheckNumbers("CurveTo", {x1, y1, x2, y2, x3, y3});
    EndText();
    std::string line;
    Point(line, x1, y1);
    Point(line, x2, y2);
    Point(line, x3, y3);
    line += 'c';
    AppendLine(line);
    pathBegun_ = true;
}

void TPDFPage::ClosePath()
{
    EndText();
    AppendLine("h");
}

void TPDFPage::Rectangle(double x1, double y1, double x2, double y2)
{
    CheckNumbers("Rectangle", {x1, y1, x2, y2});
    EndText();
    // Sorting the corners makes Y2 the lower PDF edge after the flip, so re gets a positive size.
    // For example, y1 = 100 and y2 = 300 on an 842 pt page at scale_ 1 give Y2 = 542 and height
    // 200.
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    double X1 = ToPdfX(x1), X2 = ToPdfX(x2);
    double Y1 = ToPdfY(y1), Y2 = ToPdfY(y2);
    AppendLine(FormatReal(X1) + " " + FormatReal(Y2) + " " + FormatReal(X2 - X1) + " " + FormatReal(Y1 - Y2) +
               " re");
    pathBegun_ = true;
}

void TPDFPage::RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // The corner sizes are full ellipse sizes, so the radii are half of them; MoveTo, LineTo and
    // CurveTo do the conversion and the number checks.
    const double a = cornerWidth / 2.0;
    const double b = cornerHeight / 2.0;
    const double k = kKappa;
    MoveTo(x1 + a, y1);
    LineTo(x2 - a, y1);
    CurveTo(x2 - a + k * a, y1, x2, y1 + b - k * b, x2, y1 + b);
    LineTo(x2, y2 - b);
    CurveTo(x2, y2 - b + k * b, x2 - a + k * a, y2, x2 - a, y2);
    LineTo(x1 + a, y2);
    CurveTo(x1 + a - k * a, y2, x1, y2 - b + k * b, x1, y2 - b);
    LineTo(x1, y1 + b);
    CurveTo(x1, y1 + b - k * b, x1 + a - k * a, y1, x1 + a, y1);
    ClosePath();
}

void TPDFPage::Ellipse(double x1, double y1, double x2, double y2)
{
    CheckNumbers("Ellipse", {x1, y1, x2, y2});
    EndText();
    const double X1 = ToPdfX(x1), Y1 = ToPdfY(y1), X2 = ToPdfX(x2), Y2 = ToPdfY(y2);
    // Works in PDF coordinates: starts at the point at cx + rx and draws four kappa curves around
    // the centre.
    const double rx = (X2 - X1) / 2, ry = (Y2 - Y1) / 2;
    const double cx = X1 + rx, cy = Y1 + ry;
    const double k = kKappa;
    auto pt = [](double x, double y) { return FormatReal(x) + " " + FormatReal(y) + " "; };
    AppendLine(pt(cx + rx, cy) + "m");
    AppendLine(pt(cx + rx, cy + k * ry) + pt(cx + k * rx, cy + ry) + pt(cx, cy + ry) + "c");
    AppendLine(pt(cx - k * rx, cy + ry) + pt(cx - rx, cy + k * ry) + pt(cx - rx, cy) + "c");
    AppendLine(pt(cx - rx, cy - k * ry) + pt(cx - k * rx, cy - ry) + pt(cx, cy - ry) + "c");
    AppendLine(pt(cx + k * rx, cy - ry) + pt(cx + rx, cy - k * ry) + pt(cx + rx, cy) + "c");
    pathBegun_ = true;
}

// One Bézier piece of an elliptic arc, in PDF coordinates. Angles run
// clockwise on the page: a point at t is (cx + rx cos t, cy - ry sin t).
void TPDFPage::ArcSegment(double cx, double cy, double rx, double ry, double theta, double phi,
                          bool moveFirst)
{
    auto pt = [](double x, double y) { return FormatReal(x) + " " + FormatReal(y) + " "; };
    // A zero sweep draws no curve, only a line to the start point, preceded by a move when it
    // begins the path.
    if (phi == 0) {
        const double X = cx + rx * std::cos(theta), Y = cy - ry * std::sin(theta);
        if (moveFirst)
            AppendLine(pt(X, Y) + "m");
        AppendLine(pt(X, Y) + "l");
        return;
    }
    // Builds the piece on the unit circle, symmetric about the x axis, with k = 4(1 − cos h)/3 as
    // the tangent length (about 0.39 for h = π/4). It is then rotated to the middle angle m and
    // scaled by rx and ry; the sine is negated for clockwise angles.
    const double h = phi / 2, s = std::sin(h), c = std::cos(h);
    const double k = 4 * (1 - c) / 3;
    const double u = s - k * c / s;
    const double px[4] = {c, c + k, c + k, c};
    const double py[4] = {s, u, -u, -s};
    const double m = theta + h, cm = std::cos(m), sm = std::sin(m);
    double X[4], Y[4];
    for (int i = 0; i < 4; ++i) {
        X[i] = cx + rx * (px[i] * cm + py[i] * sm) - 0.0001;
        Y[i] = cy + ry * (-px[i] * sm + py[i] * cm) - 0.0001;
    }
    if (moveFirst)
        AppendLine(pt(X[0], Y[0]) + "m");
    AppendLine(pt(X[1], Y[1]) + pt(X[2], Y[2]) + pt(X[3], Y[3]) + "c");
}

TPoint TPDFPage::ArcOfBox(double X1, double Y1, double X2, double Y2, double theta, double sweep)
{
    const double cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
    // The radii are half the box less half a point and never negative; for example, a 101 pt wide
    // box gives rx = 50.
    const double rx = std::max(0.0, (std::fabs(X1 - X2) - 1) / 2);
    const double ry = std::max(0.0, (std::fabs(Y1 - Y2) - 1) / 2);
    const TPoint first {cx + rx * std::cos(theta), cy - ry * std::sin(theta)};
    bool moveFirst = true;
    double start = theta, remaining = sweep;
    // Cuts the sweep into quarter turns with the remainder last, so 200° gives 90°, 90° and 20°.
    // Only the first piece moves to its start.
    while (remaining > kPi / 2) {
        ArcSegment(cx, cy, rx, ry, start, kPi / 2, moveFirst);
        moveFirst = false;
        start += kPi / 2;
        remaining -= kPi / 2;
    }
    if (remaining >= 0)
        ArcSegment(cx, cy, rx, ry, start, remaining, moveFirst);
    return first;
}

TPoint TPDFPage::ArcByAngles(double x1, double y1, double x2, double y2, double startAngle,
                             double endAngle)
{
    CheckNumbers("ArcByAngles", {x1, y1, x2, y2, startAngle, endAngle});
    EndText();
    const double X1 = ToPdfX(x1), Y1 = ToPdfY(y1), X2 = ToPdfX(x2), Y2 = ToPdfY(y2);
    // Angles are degrees counterclockwise; negated, they become the clockwise angles, so the arc
    // runs from endAngle back to startAngle. For example, start 0 and end 90 give theta −π/2, the
    // top of the box, with sweep π/2. Equal angles give sweep 0.
    const double theta = -endAngle * kPi / 180;
    const double thetaEnd = -startAngle * kPi / 180;
    double sweep = thetaEnd - theta;
    if (sweep < 0)
        sweep += 2 * kPi;
    TPoint p = ArcOfBox(X1, Y1, X2, Y2, theta, sweep);
    pathBegun_ = true;
    return {FromPdfX(p.x), FromPdfY(p.y)};
}

// The arc of the box from the ray through (x3, y3) to the ray through
// (x4, y4), clockwise on the page; returns its first point and the box's
// centre, both in PDF coordinates.
TPoint TPDFPage::ArcOfRays(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                           TPoint& centre)
{
    const double X1 = ToPdfX(x1), Y1 = ToPdfY(y1), X2 = ToPdfX(x2), Y2 = ToPdfY(y2);
    const double X3 = ToPdfX(x3), Y3 = ToPdfY(y3), X4 = ToPdfX(x4), Y4 = ToPdfY(y4);
    const double cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
    const double rx = std::max(0.0, (std::fabs(X1 - X2) - 1) / 2);
    const double ry = std::max(0.0, (std::fabs(Y1 - Y2) - 1) / 2);
    // Weighting each offset by the other radius turns the ray's direction into the ellipse
    // parameter of the point where the ray meets the ellipse; the y offset is negated for
    // clockwise angles.
    const double t0 = std::atan2((cy - Y3) * rx, (X3 - cx) * ry);
    const double t1 = std::atan2((cy - Y4) * rx, (X4 - cx) * ry);
    double sweep = t1 - t0;
    // Unlike ArcByAngles, equal rays give a full turn of 2π rather than nothing.
    if (sweep <= 0)
        sweep += 2 * kPi;
    centre = {cx, cy};
    return ArcOfBox(X1, Y1, X2, Y2, t0, sweep);
}

TPoint TPDFPage::ArcByPoints(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                             double y4)
{
    CheckNumbers("ArcByPoints", {x1, y1, x2, y2, x3, y3, x4, y4});
    EndText();
    TPoint centre;
    const TPoint p = ArcOfRays(x1, y1, x2, y2, x3, y3, x4, y4, centre);
    pathBegun_ = true;
    return {FromPdfX(p.x), FromPdfY(p.y)};
}

void TPDFPage::PieByPoints(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                           double y4)
{
    CheckNumbers("PieByPoints", {x1, y1, x2, y2, x3, y3, x4, y4});
    EndText();
    TPoint centre;
    const TPoint first = ArcOfRays(x1, y1, x2, y2, x3, y3, x4, y4, centre);
    const std::string toCentre = FormatReal(centre.x) + " " + FormatReal(centre.y) + " l";
    AppendLine(toCentre);
    AppendLine(FormatReal(first.x) + " " + FormatReal(first.y) + " m");
    AppendLine(toCentre);
}

// ---- pictures ----------------------------------------------------------------

void TPDFPage::DrawImage(int index, double x, double y, double width, double height, double angle)
{
    CheckNumbers("DrawImage", {x, y, width, height, angle});
    // A zero width or height draws nothing and does not mark the image as used.
    if (width == 0 || height == 0)
        return;
    const double X = x / scale_;
    const double Yt = ToPdfY(y);
    const double w = width / scale_, h = height / scale_;
    // The image's unit square is placed by its lower-left corner, so Y is the top edge in points
    // less the height.
    const double Y = Yt - h;
    TPDFImages& images = owner_.Images();
    if (index < 0 || index >= images.Count())
        Raise(Msg::OutOfRange);
    TPDFImage* image = images.Item(index);
    if (image->BitsPerComponent() == 1 || image->Gray())
        usesGreyImage = true;
    else
        usesColourImage = true;
    // Moves the origin to the lower-left corner, turns by angle degrees when it exceeds 0.001,
    // then scales the unit square to w by h. The save level keeps these matrices from reaching
    // later drawing.
    SaveState();
    ConcatMatrix(1, 0, 0, 1, X, Y);
    if (std::fabs(angle) > 0.001) {
        const double a = angle * kPi / 180;
        ConcatMatrix(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
    }
    ConcatMatrix(w, 0, 0, h, 0, 0);
    AppendLine("/" + image->ResourceName() + " Do");
    RestoreState();
    // Each image is listed only once per page, however often it is drawn.
    for (TPDFImage* used : imagesUsed_)
        if (used == image)
            return;
    imagesUsed_.push_back(image);
}

// ---- links -------------------------------------------------------------------

TPDFActionAnnotation* TPDFPage::NewAnnotation()
{
    // The page keeps ownership of the annotation; callers get a raw pointer.
    annotations_.push_back(std::make_unique<TPDFActionAnnotation>(this));
    return annotations_.back().get();
}

TPDFActionAnnotation* TPDFPage::AddLink(int left, int top, int right, int bottom, TPDFAction* action)
{
    CheckWritable();
    owner_.RegisterAction(action);  // refuses outside generation or a foreign action
    TPDFActionAnnotation* a = NewAnnotation();
    a->SetRect(left, top, right, bottom);
    a->SetAction(action);
    a->Border = "[]";
    return a;
}

TPDFActionAnnotation* TPDFPage::AddURLLink(int left, int top, int right, int bottom, const std::string& url)
{
    CheckWritable();
    // A URL link needs the document still generating and a non-empty URL; the new action is handed
    // to the document, and the annotation refers to the registered action.
    if (!owner_.InProgress())
        Raise(Msg::NotActive);
    if (url.empty())
        Raise(Msg::EmptyURL);
    TPDFActionAnnotation* a = NewAnnotation();
    a->SetRect(left, top, right, bottom);
    auto action = std::make_unique<TPDFURLAction>();
    action->SetURL(url);
    a->SetAction(owner_.RegisterAction(std::move(action)));
    a->Border = "[]";
    return a;
}

// ---- painting --------------------------------------------------------------

void TPDFPage::SetPaint(const char* op)
{
    EndText();
    AppendLine(op);
    // Painting ends the path, so a Clip after it writes no W.
    pathBegun_ = false;
}

void TPDFPage::NewPath()
{
    EndText();
    AppendLine("n");
}

void TPDFPage::Stroke() { SetPaint("S"); }
void TPDFPage::Fill() { SetPaint("f"); }
void TPDFPage::EoFill() { SetPaint("f*"); }
void TPDFPage::FillAndStroke() { SetPaint("B"); }
void TPDFPage::EoFillAndStroke() { SetPaint("B*"); }

void TPDFPage::Clip()
{
    EndText();
    // W is written only while a path is being built; otherwise nothing is written.
    if (pathBegun_)
        AppendLine("W");
}

// ---- page size -------------------------------------------------------------

void TPDFPage::CheckLock() const
{
    CheckWritable();
    // Size changes are refused once any coordinate has been converted, because every converted y
    // already depends on height_.
    if (drawingStarted_)
        Raise(Msg::PageInProgress);
}

std::pair<int, int> PaperPoints(std::uint8_t paper)
{
    // Entries 1 to 19 give width and height in points; 0 and anything above 19 give {0, 0}.
    if (paper >= 1 && paper <= 19)
        return {kPapers[paper].width, kPapers[paper].height};
    return {0, 0};
}

void TPDFPage::SetPaperSize(std::uint8_t paper)
{
    CheckLock();
    // Paper 0 and numbers above 19 keep the current size; orientation is still reapplied and the
    // canvas resized.
    if (paper >= 1 && paper <= 19) {
        width_ = kPapers[paper].width;
        height_ = kPapers[paper].height;
    }
    SetOrientation(orientation_);
    ResizeCanvas(true, true);
}

namespace {

// A side of a page in points, as the PDF reference's limits have it: 3 to
// 14,400 units.
int PageSide(const char* call, double v, double scale)
{
    // For example, v = 1190 at scale_ 2 is 595 pt; 2 pt or 14401 pt raises, and the negated test
    // also refuses NaN.
    CheckNumbers(call, {v});
    const double points = v / scale;
    if (!(points >= 3 && points <= 14400))
        throw Error(std::string(call) + ": a page side of " + NumberText(points) + " pt is outside 3 to 14400 pt");
    return RoundEven(points);
}

}  // namespace

void TPDFPage::SetPageWidth(double v)
{
    CheckLock();
    width_ = PageSide("SetPageWidth", v, scale_);
    ResizeCanvas(true, false);
}

void TPDFPage::SetPageHeight(double v)
{
    CheckLock();
    height_ = PageSide("SetPageHeight", v, scale_);
    ResizeCanvas(false, true);
}

void TPDFPage::SetOrientation(std::uint8_t o)
{
    CheckLock();
    orientation_ = o;
    // 0 asks for portrait and 1 for landscape, and the sides swap only when they disagree; any
    // other value is stored and changes nothing.
    if ((o == 0 && height_ < width_) || (o == 1 && width_ < height_))
        std::swap(width_, height_);
}

int TPDFPage::PageWidth() const
{
    // Converts back to device units: 595 pt at scale_ 2 gives 1190.
    return RoundEven(width_ * scale_);
}

int TPDFPage::PageHeight() const
{
    return RoundEven(height_ * scale_);
}

}  // namespace pdf
