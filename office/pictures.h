// Page pictures: the picture in the slot reduced to its page-picture size,
// stamped with the maker's two contact lines and saved as JPEG.
#pragma once

#include <QImage>
#include <QPainter>

#include <string>
#include <utility>

namespace office {

// JPEG quality 1..100 of page pictures; set from the Word page before each
// Word command and kept between commands.
extern int PictureQuality;

inline constexpr long double PagePictureScale = 0.155L;

// Resolution of the finished page pictures: the reference resolution times
// the picture scale (about 93 dpi), or the resolution the options ask for.
double PagePictureDpi();

// Reduces the slot's picture to trunc(reported size x 0.155) (or to the
// asked resolution), stamps and saves it; returns the saved picture's
// (width, height).
std::pair<int, int> SavePagePicture(const std::string& path);

// Draws the two contact lines in red on bitmap and saves it: as BMP when
// the path ends in ".bmp" (any case), else as baseline JPEG at
// PictureQuality.
void StampAndSavePicture(QImage& bitmap, const std::string& path, int fontSize);

// Draws text with its top-left reference point at (x, y), the line turned
// by angle degrees (negative: falling to the right).
void DrawAngledText(QPainter& canvas, const std::string& text, int x, int y, double angle);

}  // namespace office
