// The publisher's marks on converted pages: the rotated stamp, the footer
// (page number, web address with its link, contact line, rule), the lines
// on Word page pictures and the picture mark. Each is written as PDF text
// and graphics over the page, or drawn into the page picture itself; either
// way it is see-through, so that what lies under it stays readable.
#pragma once

#include <QImage>
#include <QRectF>

#include <string>

#include "office/options.h"

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace office {

// How much of the page shows through a stamp: the mark is multiplied onto
// the page at this strength, so dark text under it stays dark.
inline constexpr double kStampStrength = 0.4;
inline constexpr double kPageLineStrength = 0.3;

// A mark text as drawn: line ends, tabs and other control characters become
// spaces, at most kMaxMarkChars characters (a cut text ends in an ellipsis).
std::string TidyMarkText(const std::string& text);

// What can be checked before a conversion starts: the logo is a PNG picture
// that can be read and is not too large, and no more than kMaxPageLines
// lines. Throws pdf::Error saying what is wrong.
void CheckMarks(const TMarks& marks);

// The logo, its opacity applied, premultiplied; a null image without one.
// Throws pdf::Error as CheckMarks does.
QImage LoadLogo(const TMarks& marks);

// Where the logo goes on a page of pw x ph points, in points.
QRectF LogoRect(const QImage& logo, double pw, double ph, TLogoPosition position);

// ---- as PDF text and graphics over the page ---------------------------------

// Rotated line of text in random (or the marks' one) fill and stroke colours
// on the current page, turned by page x step degrees, see-through.
void StampPage(pdf::TPDFDocument& document, int page, int step, const std::string& text,
               const TMarks& marks = TMarks());

// Page number, web link, contact line and rule on every page but the first.
// In picture mode the texts are in the page pictures already and only the
// links are added.
void AddFooters(pdf::TPDFDocument& document, const TMarks& marks = TMarks());

// The logo on the current page; logoIndex from AddLogo.
void DrawLogo(pdf::TPDFDocument& document, int logoIndex, const QImage& logo, const TMarks& marks);
int AddLogo(pdf::TPDFDocument& document, const QImage& logo);

// ---- drawn into pictures ----------------------------------------------------

// The lines of a Word page picture, red, turned -10 degrees, at the fixed
// pixels (50, 200) and (50, 300), see-through.
// scale draws them larger and further, for a picture drawn finer.
void DrawPageLines(QImage& bitmap, const TMarks& marks, int fontSize, double scale = 1);

// The marks of a PDF page drawn into a picture of the whole page (pxPerPt
// pixels a point): the stamps at the given angles, the footer of page
// number pageNumber (1-based; none on the first) and the logo.
void DrawMarksIntoPage(QImage& page, double pxPerPt, const std::vector<double>& stampAngles, int pageNumber,
                       const QImage& logo, const TMarks& marks);

}  // namespace office
