// The drawing state a metafile player keeps: the objects it created, what is
// selected, the mapping, the colours and modes, and the saved copies of all
// of it (the tracking surface, held in our own stack).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/bitmap.h"

namespace pdf::emf {

struct TEMFXForm {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    // this transform followed by other
    TEMFXForm Then(const TEMFXForm& o) const
    {
        return {m11 * o.m11 + m12 * o.m21, m11 * o.m12 + m12 * o.m22, m21 * o.m11 + m22 * o.m21,
                m21 * o.m12 + m22 * o.m22, dx * o.m11 + dy * o.m21 + o.dx, dx * o.m12 + dy * o.m22 + o.dy};
    }
};

struct TEMFPen {
    std::uint32_t style = 0;  // low 4 bits: 0 solid ... 5 null, 6 inside frame, 7 user style
    double width = 0;         // logical units
    std::uint32_t color = 0;
    bool geometric = false;   // widths and dashes in logical units, caps and joins as asked
    bool cosmetic = false;    // an extended pen of one device pixel
    std::uint8_t cap = 1, join = 1;       // PDF's: 0 butt, 1 round, 2 square; 0 miter, 1 round, 2 bevel
    std::vector<double> dashes;           // user style, logical units for geometric pens
};

struct TEMFBrush {
    std::uint32_t style = 0;  // 0 solid, 1 null, 2 hatched, 3 pattern, 5 DIB pattern
    std::uint32_t color = 0xFFFFFF;
    std::uint32_t hatch = 0;  // HS_* for hatched brushes
    std::shared_ptr<const TBitmap> pattern;  // the tile of a pattern brush
    bool monoPattern = false;                // drawn in text and background colours
};

// The fields of a LOGFONT the translator uses; the face in 8-bit form.
struct TEMFFont {
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t escapement = 0;
    std::int32_t orientation = 0;
    std::int32_t weight = 400;
    std::uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 1;
    std::string face = "System";

    // Everything but escapement and orientation.
    bool SameFace(const TEMFFont& o) const
    {
        return face == o.face && weight == o.weight && italic == o.italic && underline == o.underline &&
               strikeOut == o.strikeOut && charSet == o.charSet && height == o.height;
    }
};

// One slot of the object table.
struct TEMFObject {
    enum Kind { None, Pen, Brush, Font, Other } kind = None;
    TEMFPen pen;
    TEMFBrush brush;
    TEMFFont font;
};

// The attributes the tracking surface keeps; SAVEDC pushes a copy.
struct TEMFSurface {
    int mapMode = 1;
    double windowOrgX = 0, windowOrgY = 0, windowExtX = 1, windowExtY = 1;
    double viewportOrgX = 0, viewportOrgY = 0, viewportExtX = 1, viewportExtY = 1;
    int bkMode = 2;  // OPAQUE
    std::uint32_t bkColor = 0xFFFFFF;
    std::uint32_t textColor = 0;
    std::uint32_t textAlign = 0;
    int polyFillMode = 1;  // ALTERNATE
    int arcDirection = 1;  // AD_COUNTERCLOCKWISE
    TEMFPen pen;           // the selected objects, by value
    TEMFBrush brush;
    TEMFFont font;
    TEMFXForm world;
    double brushOrgX = 0, brushOrgY = 0;
    double miterLimit = 10;
    int rop2 = 13;  // R2_COPYPEN
};

// A ternary raster operation (its truth table, the middle byte of the
// operation code: bit P*4 + S*2 + D) over 0xRRGGBB colours, bit by bit.
inline std::uint32_t Rop3(std::uint8_t table, std::uint32_t p, std::uint32_t s, std::uint32_t d)
{
    std::uint32_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (table & (1u << i))
            out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return out & 0xFFFFFF;
}

// A binary raster operation of SETROP2 (R2_BLACK 1 ... R2_WHITE 16: its
// truth table is the code less one, bit P*2 + D) over 0xRRGGBB colours.
inline std::uint32_t Rop2(int code, std::uint32_t p, std::uint32_t d)
{
    const unsigned table = static_cast<unsigned>(code - 1) & 0x0F;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        if (table & (1u << i))
            out |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
    return out & 0xFFFFFF;
}

// Whether the operation reads the destination.
inline bool ReadsDestination(std::uint8_t table) { return (table & 0x55) != ((table >> 1) & 0x55); }

// A colour value of a record (COLORREF, red in the low byte) as 0xRRGGBB;
// palette indices 0x01000000..0x01000013 go through the default palette.
std::uint32_t ResolveColor(std::uint32_t colorref);

}  // namespace pdf::emf
