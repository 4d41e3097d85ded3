// Page pictures: the picture in the slot reduced to its page-picture size,
// with the lines of the marks drawn on it, saved as JPEG.
#pragma once

#include <QImage>
#include <QPainter>

#include <string>
#include <utility>

#include "office/options.h"

namespace office {

inline constexpr long double PagePictureScale = 0.155L;

// Resolution of the finished page pictures: the reference resolution times
// the picture scale (about 93 dpi), or the resolution asked for (dpi > 0).
double PagePictureDpi(int dpi = 0);

// The size of the page picture of a page of size points: its size at the
// 600 dpi reference (whole pixels) times the picture scale, truncated; or
// at the resolution asked for (dpi > 0).
QSize PagePictureSize(const QSizeF& size, int dpi);

// The slot's picture reduced to trunc(reported size x 0.155) (or to the
// asked resolution), with the lines of the marks drawn on it.
// lineScale draws the lines that much larger (and further from the corner),
// for a picture drawn finer than the options' resolution.
// With TSlotUse::Take the slot may be left empty, its picture moved into
// the result rather than copied.
enum class TSlotUse { Keep, Take };
QImage PagePictureBitmap(const TConversionOptions& options, double lineScale = 1, TSlotUse use = TSlotUse::Keep);

// PagePictureBitmap saved at path by SavePicture; returns the saved
// picture's (width, height).
std::pair<int, int> SavePagePicture(const std::string& path, const TConversionOptions& options = {});

// Draws the lines of the marks on bitmap (see DrawPageLines) and saves it.
void StampAndSavePicture(QImage& bitmap, const std::string& path, int fontSize, const TConversionOptions& options = {});

// Saves bitmap as BMP when the path ends in ".bmp" (any case), else as
// baseline JPEG at quality; a Grayscale8 bitmap as a grey picture.
void SavePicture(const QImage& bitmap, const std::string& path, int quality);

// Draws text with its top-left reference point at (x, y), the line turned
// by angle degrees (negative: falling to the right).
void DrawAngledText(QPainter& canvas, const std::string& text, int x, int y, double angle);

}  // namespace office
