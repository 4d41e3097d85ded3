// A page picture as layers: the text and line art as one-bit masks at the
// picture's own resolution, each painted in its colour, over a small JPEG of
// whatever else is on the page (photos, shading, boxes). It stays a picture:
// nothing on the page can be selected as text.
#pragma once

#include <QImage>

#include "pdf/images/images.h"

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace office {

// What one page became.
struct TLayeredResult {
    int masks = 0;               // one-bit images, one per foreground colour
    int backgroundWidth = 0;     // pixels of the JPEG, 0 when there is none
    int backgroundHeight = 0;
};

// Most foreground colours (masks) a page keeps; text of other colours joins
// a near one, or stays in the background when none is near.
inline constexpr int kMaxForegroundColours = 32;
// Resolution the background is kept at: what lies behind text (paper,
// boxes, highlights, photos) reads as it does at 150 dpi in some half the
// bytes.
inline constexpr double kBackgroundDpi = 100;

// Draws picture (the whole page rendered at dpi, 300 or more) on page into
// the device rectangle (x, y, w, h): first the background JPEG at about
// kBackgroundDpi and backgroundQuality, cropped to the part that is not plain
// white and left out when there is none, then one stencil mask per
// foreground colour, coded as maskCoding says. Areas that look like photos
// stay wholly in the background. The document must be in progress.
TLayeredResult DrawLayeredPicture(pdf::TPDFDocument& document, pdf::TPDFPage& page, const QImage& picture,
                                  double dpi, double x, double y, double w, double h, int backgroundQuality,
                                  pdf::TMaskCoding maskCoding = pdf::TMaskCoding::mcJBIG2);

}  // namespace office
