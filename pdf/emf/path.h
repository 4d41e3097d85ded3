// Paths and clip regions as the translator keeps them before they reach the
// page: figures in page device units, arcs as Bézier curves, and the
// rectangle regions GDI combines. Nothing is written to the page until a
// path is painted or a clip applied, so no operator ever lands inside a
// path object.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/emf/state.h"

namespace pdf::emf {

struct TPt {
    double x = 0, y = 0;
};

inline TPt Apply(const TEMFXForm& m, double x, double y)
{
    return {x * m.m11 + y * m.m21 + m.dx, x * m.m12 + y * m.m22 + m.dy};
}

struct TEMFPath {
    enum Op : std::uint8_t { OpMove, OpLine, OpCurve, OpClose, OpRect };
    std::vector<Op> ops;
    std::vector<TPt> pts;  // Move, Line: 1; Curve: 3; Rect: 2 corners; Close: none
    TPt start, current;

    bool Empty() const { return ops.empty(); }
    void Clear() { ops.clear(), pts.clear(); }
    void MoveTo(TPt p);
    void LineTo(TPt p);
    void CurveTo(TPt a, TPt b, TPt c);
    void Close();
    // An axis-aligned rectangle in device units (a figure of its own).
    void AddRect(TPt a, TPt b);
    void Append(const TEMFPath& o);
    void Translate(double dx, double dy);
    // The extent of the points, for pattern and shading placement.
    bool Bounds(double& l, double& t, double& r, double& b) const;
    // Whether every point lies on one straight line: a fill covers nothing.
    bool Flat() const;
};

// An elliptic arc in logical units, turned into curves through the transform:
// centre (cx, cy), radii rx, ry; the angle a runs counter-clockwise on a
// y-down surface, so that a point is (cx + rx cos a, cy - ry sin a).
// moveFirst starts a figure, else the arc joins the current point by a line.
void AppendArc(TEMFPath& path, const TEMFXForm& m, double cx, double cy, double rx, double ry, double a0, double sweep,
               bool moveFirst);
// The parametric angle of the point where the ray from the centre through
// (x, y) meets the ellipse.
double RayAngle(double cx, double cy, double rx, double ry, double x, double y);

// A region made of device-unit rectangles, as GDI keeps them.
struct TRectF {
    double l = 0, t = 0, r = 0, b = 0;
};
enum class RegionOp { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };
// Combines two rectangle lists exactly; false when they are too many to
// work out (the caller approximates).
bool CombineRects(const std::vector<TRectF>& a, const std::vector<TRectF>& b, RegionOp op, std::vector<TRectF>& out);

// One term of a clip: the clip is the intersection of its terms.
struct TClipTerm {
    TEMFPath path;
    bool evenOdd = false;
    bool isRects = false;  // path holds nothing but these rectangles
    std::vector<TRectF> rects;
};

TClipTerm RectsTerm(const std::vector<TRectF>& rects);
// The intersection of terms as one rectangle list; false when a term is a
// path, there are none (no clip), or they are too many to work out.
bool IntersectTerms(const std::vector<TClipTerm>& terms, std::vector<TRectF>& out);

}  // namespace pdf::emf
