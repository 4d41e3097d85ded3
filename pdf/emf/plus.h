// The state of the EMF+ records a metafile carries in its comments (the
// drawing of GDI+): its object table, world and page transforms, and the
// saved states. The records themselves are played in plus.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/bitmap.h"
#include "pdf/emf/path.h"
#include "pdf/emf/state.h"

namespace pdf::emf {

struct TPlusBrush {
    enum Kind { Solid, Hatch, Linear, Texture } kind = Solid;
    std::uint32_t argb = 0xFF000000;  // solid, and the fore colour of a hatch
    std::uint32_t back = 0;           // hatch background
    std::uint32_t hatch = 0;
    // linear gradient: along the x axis of rect, under its transform
    double x = 0, y = 0, w = 1, h = 1;
    TEMFXForm xform;
    std::vector<std::pair<double, std::uint32_t>> stops;  // position 0..1, ARGB
    std::shared_ptr<const TBitmap> texture;
};

struct TPlusPen {
    double width = 1;
    std::uint32_t unit = 0;
    TPlusBrush brush;
    std::uint32_t style = 0;  // 0 solid .. 4, 5 custom
    std::vector<double> dashes;  // in pen widths
    std::uint8_t cap = 0, join = 0;  // PDF's
    double miter = 10;
};

struct TPlusPathData {
    std::vector<TPt> pts;
    std::vector<std::uint8_t> types;
};

// A region as GDI+ keeps it: a tree of combinations over rectangles and
// paths, in world units.
struct TPlusRegion {
    enum Kind { Combine, Rect, Path, Empty, Infinite } kind = Infinite;
    std::uint32_t op = 0;  // for Combine: the GDI+ combine mode
    double x = 0, y = 0, w = 0, h = 0;
    TPlusPathData path;
    std::shared_ptr<TPlusRegion> left, right;
};

struct TPlusImage {
    std::shared_ptr<TBitmap> bitmap;       // colours
    std::vector<std::uint8_t> alpha;       // coverage, empty when opaque
    std::vector<std::uint8_t> metafile;    // an enhanced metafile, when that is what it is
    double width = 0, height = 0;
};

struct TPlusFont {
    double em = 12;
    std::uint32_t unit = 3;
    std::uint32_t style = 0;  // 1 bold, 2 italic, 4 underline, 8 strikeout
    std::string face = "Arial";
};

struct TPlusObject {
    enum Kind { None, Brush, Pen, Path, Region, Image, Font, Format } kind = None;
    TPlusBrush brush;
    TPlusPen pen;
    TPlusPathData path;
    std::shared_ptr<TPlusRegion> region;
    TPlusImage image;
    TPlusFont font;
    std::uint32_t align = 0, lineAlign = 0;  // string format
};

struct TPlusState {
    bool seen = false;    // an EMF+ header was read
    bool getDC = false;   // the GDI records that follow are to be drawn
    bool fallback = false;  // an EMF+ record could not be drawn: its GDI stand-in is
    double dpiX = 96, dpiY = 96;
    TEMFXForm world;
    std::uint32_t pageUnit = 1;
    double pageScale = 1;
    std::map<std::uint32_t, TPlusObject> objects;
    // an object that arrives in several records
    std::vector<std::uint8_t> pending;
    std::uint32_t pendingFlags = 0;
    std::uint64_t pendingTotal = 0;
    struct Saved {
        std::uint32_t index;
        TEMFXForm world;
        std::uint32_t pageUnit;
        double pageScale;
        std::vector<TClipTerm> clip;
    };
    std::vector<Saved> saved;
};

}  // namespace pdf::emf
