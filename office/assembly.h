// The Word conversion proper: each page of the document becomes a stamped
// picture of the whole page on its own A4 page of the PDF, with footers from
// the second page.
// StampPage and AddFooters serve the presentation conversion too.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include "office/marks.h"
#include "office/options.h"

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace office {

class TMyWord;
class TProgressSink;
class TOfficeEngine;

inline constexpr int PageLimit = 10;

// Document settings of a Word conversion (with the options' protection and
// properties); starts the document. autoLaunch opens the finished file in
// the viewer. compact: the page contents compressed and the small
// dictionaries in object streams (PDF 1.5), for documents of layered pages,
// whose many small objects are much of their bytes.
void SetUpWordDocument(pdf::TPDFDocument& document, const std::string& outputPath, bool autoLaunch = true,
                       const TConversionOptions& options = {}, bool compact = false);

// The PDF's title: the one asked for, else the document's own, else the
// input's file name without its folder and extension.
std::string DocumentTitle(const TConversionOptions& options, const std::string& ownTitle, const std::string& inputPath);

// Whether a conversion's file is written compact (see SetUpWordDocument):
// layered pages with JBIG2 masks, which need PDF 1.4 readers anyway; Group 4
// masks are asked for by readers older still, and get the plain file.
bool CompactFile(const TConversionOptions& options);

// Sets up and starts the document at outputPath, has drawPages fill it,
// adds the footers of the options' marks and finishes the file. The file is
// written beside outputPath under another name and renamed over it only
// when complete; on any error the unfinished file is removed and the error
// passed on. compact as for SetUpWordDocument.
void WriteConversionDocument(pdf::TPDFDocument& document, const std::string& outputPath, bool autoLaunch,
                             const std::function<void()>& drawPages, const TConversionOptions& options = {},
                             bool compact = false);

// Places whole-page pictures on the pages of a conversion's document, one
// a PDF page, with the marks of the options: over the picture as PDF text
// and graphics, or drawn into a picture of the whole PDF page.
class TPagePlacer {
public:
    TPagePlacer(pdf::TPDFDocument& document, const TConversionOptions& options, const std::string& workDir);
    // picture shows a page of pageW x pageH points; number is its place in
    // the PDF (1-based), which turns its stamp by number x 10 degrees.
    void Place(const QImage& picture, double pageW, double pageH, bool landscape, int number);

    // The resolution pictures for Place are drawn at: the layered
    // encoding's, or the page pictures' of the options. LineScale: how much
    // larger than on a page picture of the options' resolution the page
    // lines are drawn, so that they look the same whatever the encoding.
    static int PictureDpi(const TConversionOptions& options);
    static double LineScale(const TConversionOptions& options);

private:
    pdf::TPDFDocument& document_;
    const TConversionOptions& options_;
    std::string workDir_;
    QImage logo_;
    int logoIndex_ = -1;
    bool first_ = true;
};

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
// inputPath names the document for its title when it has none of its own.
void ExportToPdf(TMyWord& word, const std::string& outputPath, TProgressSink& progress, bool autoLaunch = true,
                 const TConversionOptions& options = {}, const std::string& inputPath = "");

// The Word command after the request check: opens documentPath read-only in
// the engine and exports it.
void ConvertWordDocument(const std::string& documentPath, const std::string& outputPath, TProgressSink& progress,
                         bool autoLaunch = true, TOfficeEngine* engine = nullptr,
                         const TConversionOptions& options = {});

}  // namespace office
