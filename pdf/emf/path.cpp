/*
 * Builds figures as two parallel lists, one of operations and one of points, where each operation
 * uses a fixed number of points: one for a move or line, three for a curve, two corners for a
 * rectangle and none for a close. The figure's start and current point are tracked so that Close,
 * LineTo and appended paths know where the pen is. Elliptic arcs are split into Bézier pieces of
 * at most a quarter turn and passed through a transform. Bounds and flatness are worked out from
 * the point list alone. Rectangle regions are combined cell by cell on a grid of their distinct
 * edges and then merged into taller rectangles, and clip terms made of rectangles carry an equal
 * path beside the list.
 */
#include "pdf/emf/path.h"

#include <algorithm>
#include <cmath>

namespace pdf::emf {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Starts a new figure: both start and current move here, so a later Close returns to this point.
void TEMFPath::MoveTo(TPt p)
{
    ops.push_back(OpMove);
    pts.push_back(p);
    start = current = p;
}

void TEMFPath::LineTo(TPt p)
{
    // A line with no figure open becomes a move, so a path never begins with OpLine and the point
    // counts stay in step with the operations.
    if (ops.empty()) {
        MoveTo(p);
        return;
    }
    ops.push_back(OpLine);
    pts.push_back(p);
    current = p;
}

void TEMFPath::CurveTo(TPt a, TPt b, TPt c)
{
    // With no figure open, the first control point is also used as the start point, and the curve
    // runs from there.
    if (ops.empty())
        MoveTo(a);
    ops.push_back(OpCurve);
    pts.push_back(a);
    pts.push_back(b);
    pts.push_back(c);
    current = c;
}

void TEMFPath::Close()
{
    // Closing an empty path, closing twice, or closing right after a rectangle (already a closed
    // figure of its own) adds nothing.
    if (ops.empty() || ops.back() == OpClose || ops.back() == OpRect)
        return;
    ops.push_back(OpClose);
    // After a close the pen is back at the figure's start.
    current = start;
}

void TEMFPath::AddRect(TPt a, TPt b)
{
    // A rectangle is stored as two opposite corners and counts as a figure of its own; start and
    // current become the first corner.
    ops.push_back(OpRect);
    pts.push_back(a);
    pts.push_back(b);
    start = current = a;
}

void TEMFPath::Append(const TEMFPath& o)
{
    // Operations and points are appended in the same order, so the per-operation point counts
    // still line up. The pen position follows the other path only when that path has operations.
    ops.insert(ops.end(), o.ops.begin(), o.ops.end());
    pts.insert(pts.end(), o.pts.begin(), o.pts.end());
    if (!o.ops.empty()) {
        start = o.start;
        current = o.current;
    }
}

void TEMFPath::Translate(double dx, double dy)
{
    // start and current move along with the points, so a later LineTo or Close stays consistent
    // with the shifted figure.
    for (TPt& p : pts)
        p.x += dx, p.y += dy;
    start.x += dx, start.y += dy;
    current.x += dx, current.y += dy;
}

bool TEMFPath::Bounds(double& l, double& t, double& r, double& b) const
{
    // With no points, l, t, r and b are left untouched and the result is false.
    if (pts.empty())
        return false;
    l = r = pts[0].x;
    t = b = pts[0].y;
    for (const TPt& p : pts) {
        l = std::min(l, p.x), r = std::max(r, p.x);
        t = std::min(t, p.y), b = std::max(b, p.y);
    }
    return true;
}

bool TEMFPath::Flat() const
{
    double l, t, r, b;
    // An empty path counts as flat, so nothing is painted for it.
    if (!Bounds(l, t, r, b))
        return true;
    std::size_t at = 0;
    for (Op op : ops) {
        // A rectangle whose two corners differ in both x and y has area, so the path is not flat
        // whatever its other points are. The at + 1 bound keeps the corner read inside pts.
        if (op == OpRect && at + 1 < pts.size() && pts[at].x != pts[at + 1].x && pts[at].y != pts[at + 1].y)
            return false;
        at += op == OpCurve ? 3 : op == OpRect ? 2 : op == OpClose ? 0 : 1;
    }
    // The tolerance grows with the larger extent and is never below 1e-9; a path 1000 units wide
    // allows an error of 1e-6.
    const double tolerance = 1e-9 * std::max({1.0, r - l, b - t});
    const TPt p0 = pts[0];
    const TPt* far = nullptr;
    double best = 0;
    // The point farthest from the first one sets the direction of the line, which keeps the unit
    // vector as accurate as the data allows.
    for (const TPt& p : pts) {
        const double d = std::hypot(p.x - p0.x, p.y - p0.y);
        if (d > best)
            best = d, far = &p;
    }
    // When every point lies within the tolerance of p0, the path is a single point and covers
    // nothing.
    if (!far || best <= tolerance)
        return true;
    const double ux = (far->x - p0.x) / best, uy = (far->y - p0.y) / best;
    // The cross product with the unit direction is the distance from the line. With p0 (0,0), far
    // (10,0) and p (5,1) it gives |5·0 − 1·1| = 1, which is above the tolerance, so the path is
    // not flat.
    for (const TPt& p : pts)
        if (std::fabs((p.x - p0.x) * uy - (p.y - p0.y) * ux) > tolerance)
            return false;
    return true;
}

// Dividing by the radii maps the ellipse onto a unit circle, where the angle of the ray equals the
// parametric angle. dy is negated because y grows downward. Example: centre (0,0), rx 2, ry 1 and
// point (2,−1) give atan2(1,1) = π/4.
double RayAngle(double cx, double cy, double rx, double ry, double x, double y)
{
    const double dx = x - cx, dy = y - cy;
    // With a radius of zero or less, the plain angle of the ray is returned.
    if (rx <= 0 || ry <= 0)
        return std::atan2(-dy, dx);
    return std::atan2(-dy / ry, dx / rx);
}

void AppendArc(TEMFPath& path, const TEMFXForm& m, double cx, double cy, double rx, double ry, double a0, double sweep,
               bool moveFirst)
{
    // at maps a parametric angle to the transformed device point on the ellipse.
    auto at = [&](double a) { return Apply(m, cx + rx * std::cos(a), cy - ry * std::sin(a)); };
    // An empty path needs a move even when the caller asked to join the arc by a line.
    if (moveFirst || path.Empty())
        path.MoveTo(at(a0));
    else
        path.LineTo(at(a0));
    // The arc is cut into at most a quarter turn per curve: a sweep of 3π/2 gives n = 3. The 1e-9
    // keeps an exact π/2 from rounding up to 2, and a zero sweep still gives one curve.
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / n;
    // k = 4/3·tan(step/4) is the usual handle length for a circular arc of angle step; it is about
    // 0.5523 for a quarter turn. Scaling the derivative by k, with the radii inside the
    // derivative, gives the ellipse.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < n; ++i) {
        const double a = a0 + step * i, b = a + step;
        // Derivative of (cx + rx cos t, cy - ry sin t).
        const double ax = -rx * std::sin(a), ay = -ry * std::cos(a);
        const double bx = -rx * std::sin(b), by = -ry * std::cos(b);
        const double px = cx + rx * std::cos(a), py = cy - ry * std::sin(a);
        const double qx = cx + rx * std::cos(b), qy = cy - ry * std::sin(b);
        // Each handle pushes an end point along its tangent, and the transform is applied
        // afterwards. Because the transform is affine, it maps the curve exactly.
        path.CurveTo(Apply(m, px + k * ax, py + k * ay), Apply(m, qx - k * bx, qy - k * by), Apply(m, qx, qy));
    }
}

bool CombineRects(const std::vector<TRectF>& a, const std::vector<TRectF>& b, RegionOp op, std::vector<TRectF>& out)
{
    // out is cleared first, so it is empty on the false return.
    out.clear();
    // Copy returns b unchanged, without splitting or merging.
    if (op == RegionOp::Copy) {
        out = b;
        return true;
    }
    // Every distinct edge of either list becomes a grid line. Inside each grid cell, membership in
    // a and in b does not change, so testing the cell centre decides the whole cell.
    std::vector<double> xs, ys;
    for (const auto* list : {&a, &b})
        for (const TRectF& r : *list) {
            xs.push_back(r.l), xs.push_back(r.r);
            ys.push_back(r.t), ys.push_back(r.b);
        }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Fewer than two distinct lines on an axis means no cell has area, so out stays empty.
    if (xs.size() < 2 || ys.size() < 2)
        return true;
    // More than 250000 cells are refused, and the caller is left to approximate.
    if ((xs.size() - 1) * (ys.size() - 1) > 250000)
        return false;
    // Taking min and max accepts corners given in either order. The strict comparisons are exact
    // here because a cell centre never lies on an edge.
    auto inside = [](const std::vector<TRectF>& list, double x, double y) {
        for (const TRectF& r : list)
            if (x > std::min(r.l, r.r) && x < std::max(r.l, r.r) && y > std::min(r.t, r.b) && y < std::max(r.t, r.b))
                return true;
        return false;
    };
    // Each row between neighbouring y lines is scanned from left to right, and every run of cells
    // inside the result becomes one rectangle.
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        const double y = (ys[j] + ys[j + 1]) / 2;
        bool open = false;
        double from = 0;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            const double x = (xs[i] + xs[i + 1]) / 2;
            const bool ia = inside(a, x, y), ib = inside(b, x, y);
            bool in = false;
            switch (op) {
            case RegionOp::And: in = ia && ib; break;
            case RegionOp::Or: in = ia || ib; break;
            case RegionOp::Xor: in = ia != ib; break;
            case RegionOp::Diff: in = ia && !ib; break;
            case RegionOp::Copy: in = ib; break;
            }
            // A run opens at the left edge of its first inside cell and ends at the left edge of
            // the first cell outside it. Example: xs 0, 1, 2, 3 with cells in, in, out gives a
            // rectangle from 0 to 2.
            if (in && !open) {
                open = true;
                from = xs[i];
            } else if (!in && open) {
                open = false;
                out.push_back({from, ys[j], xs[i], ys[j + 1]});
            }
        }
        // A run that reaches the last cell ends at the rightmost grid line.
        if (open)
            out.push_back({from, ys[j], xs.back(), ys[j + 1]});
    }
    // Rows with the same runs become one rectangle.
    if (out.size() > 4096)
        return true;
    // Above 4096 rectangles the rows are returned unmerged, because this search is quadratic.
    // Otherwise a rectangle joins an earlier one with the same left and right edges whose bottom
    // is its top. Rows come out in increasing y, so a stack of identical runs grows into one
    // rectangle.
    std::vector<TRectF> merged;
    for (const TRectF& r : out) {
        bool joined = false;
        for (TRectF& m : merged)
            if (m.l == r.l && m.r == r.r && m.b == r.t) {
                m.b = r.b;
                joined = true;
                break;
            }
        if (!joined)
            merged.push_back(r);
    }
    out.swap(merged);
    return true;
}

bool IntersectTerms(const std::vector<TClipTerm>& terms, std::vector<TRectF>& out)
{
    // No terms means no clip, which a rectangle list cannot express.
    if (terms.empty())
        return false;
    // The result starts as the first term's rectangles and is intersected with each later one. A
    // path term anywhere, the first included, makes the whole call fail.
    out = terms[0].rects;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (!terms[i].isRects)
            return false;
        if (i > 0) {
            std::vector<TRectF> next;
            if (!CombineRects(out, terms[i].rects, RegionOp::And, next))
                return false;
            out.swap(next);
        }
    }
    return true;
}

TClipTerm RectsTerm(const std::vector<TRectF>& rects)
{
    // The path repeats the rectangle list, so the term can also be used wherever a path is needed;
    // an empty list gives an empty path.
    TClipTerm t;
    t.isRects = true;
    t.rects = rects;
    for (const TRectF& r : rects)
        t.path.AddRect({r.l, r.t}, {r.r, r.b});
    return t;
}

}  // namespace pdf::emf
