// The Word conversion proper: each page of the document becomes a stamped
// picture of the whole page on its own A4 page of the PDF, with footers from
// the second page.
// StampPage and AddFooters serve the presentation conversion too.
#pragma once

#include <functional>
#include <string>

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace office {

class TMyWord;
class TProgressSink;
class TOfficeEngine;

inline constexpr int PageLimit = 10;

// Document settings of a Word conversion; starts the document. autoLaunch
// opens the finished file in the viewer.
void SetUpWordDocument(pdf::TPDFDocument& document, const std::string& outputPath, bool autoLaunch = true);

// Sets up and starts the document at outputPath, has drawPages fill it,
// adds the footers and finishes the file. On any error the unfinished file
// is removed and the error passed on.
void WriteConversionDocument(pdf::TPDFDocument& document, const std::string& outputPath, bool autoLaunch,
                             const std::function<void()>& drawPages);

// Rotated line of text in random fill and stroke colours on the current
// page, turned by page x step degrees.
void StampPage(pdf::TPDFDocument& document, int page, int step, const std::string& text);

// Page number, web link, contact line and rule on every page but the first.
void AddFooters(pdf::TPDFDocument& document);

// Where a page picture goes: the document's page as large as the PDF page
// holds it (an A4 page fills an A4 page, an A3 page is scaled down, a
// Letter page to the A4 width), centred. Sizes in points.
struct TPlacement {
    double x = 0, y = 0, w = 0, h = 0;
};
TPlacement FitPage(double w, double h, double pw, double ph);

// Converts the open document of word into the PDF at outputPath. On any
// error nothing is left behind: no partial PDF, no page picture, no working
// folder; a stop in the progress display finishes the pages done so far.
void ExportToPdf(TMyWord& word, const std::string& outputPath, TProgressSink& progress, bool autoLaunch = true);

// The Word command after the request check: opens documentPath read-only in
// the engine and exports it.
void ConvertWordDocument(const std::string& documentPath, const std::string& outputPath, TProgressSink& progress,
                         bool autoLaunch = true, TOfficeEngine* engine = nullptr);

}  // namespace office
