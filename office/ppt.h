// The presentation conversion: the engine renders each slide as a JPEG
// picture of a fixed size into a private working folder; the pictures are
// then placed 1, 2, 3, 4, 6 or 9 to a landscape A4 page, stamped, with the
// footers of the Word conversion from the second page on.
#pragma once

#include <optional>
#include <string>

#include "office/options.h"

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace office {

class TOfficeEngine;
class TProgressSink;

inline constexpr int SlideLimit = 10;
inline constexpr int PlacedPictureLimit = 20;
// JPEG quality of slide pictures.
inline constexpr int SlidePictureQuality = 90;
// Resolution of slide pictures at the size of their cell, unless another
// is asked for.
inline constexpr int SlidePictureDpi = 150;

// Size of one slide's cell, in pixels for the export and in points on the
// page; nothing for a number of slides per page outside 1, 2, 3, 4, 6, 9.
struct TSlideCell {
    int w = 0;
    int h = 0;
};
std::optional<TSlideCell> SlideCellSize(int perPage);

// Slides per page from the drop-down's text: 1 when it is not a number.
int SlidesPerPage(const std::string& text);

// Where the picture of slot (1-based) goes on a page of pw x ph points:
// the top-left corner, the free space divided evenly in floating point.
// Nothing when perPage has no cell size.
struct TSlidePosition {
    double x = 0;
    double y = 0;
};
std::optional<TSlidePosition> SlidePosition(int perPage, int slot, int pw, int ph);

// Path of slide i's picture in the working folder: 幻灯片<i>.jpg.
std::string SlideFilePath(const std::string& workDir, int slide);

// One presentation opened in the office engine for the length of the
// export. Closing it (or destroying the object) leaves the engine running.
class TmyPowerPoint {
public:
    // Uses the program's shared engine unless another is given; starts it
    // when it is not running.
    explicit TmyPowerPoint(TOfficeEngine* engine = nullptr);
    ~TmyPowerPoint();  // closes the presentation
    TmyPowerPoint(const TmyPowerPoint&) = delete;
    TmyPowerPoint& operator=(const TmyPowerPoint&) = delete;

    // Opens the presentation hidden and read-only; refuses files that are
    // not presentations (plain text, word-processing documents, damaged or
    // password-protected files) with a clear error.
    void Open(const std::string& path, const std::string& password = "");
    // The title the presentation's properties give; empty when none.
    std::string Title();
    void Close();
    bool HasPresentation() const;

    int CountSlides();

    // Writes slide (1-based) as a JPEG of exactly w x h pixels to path (grey
    // for a slide of greys), drawn from the engine's export of the whole
    // presentation, which is made once.
    void ExportSlide(int slide, const std::string& path, int w, int h);

    // The largest size within w x h pixels that keeps the slide's own
    // proportions (a 16:9 slide in a 4:3 cell keeps the cell's width).
    TSlideCell FitSlide(int slide, int w, int h);

    // Opens path, exports the slides of the options' range (the first
    // SlideLimit by default) into workDir within w x h, each in its own
    // proportions, numbered 1, 2, ... in order, and reports one progress
    // step per slide; the progress covers the assembly too (2 x n steps).
    // A stop leaves the loop.
    void ExportSlides(const std::string& path, int w, int h, const std::string& workDir, TProgressSink& progress,
                      const TConversionOptions& options = {});

private:
    struct Impl;
    Impl* impl_;
    TOfficeEngine& engine_;
};

// Draws the picture of image index in the current slot of page and
// advances slot (also when perPage has no cell size and nothing is drawn).
// A picture of pixelW x pixelH keeps its proportions, centred in the cell;
// without a size it fills the cell.
void PlaceSlide(pdf::TPDFPage& page, int index, int perPage, int& slot, int pixelW = 0, int pixelH = 0);

// The largest w x h within the cell that has the proportions of a picture
// of pixelW x pixelH, and where it starts within the cell.
struct TCellFit {
    double dx = 0, dy = 0, w = 0, h = 0;
};
TCellFit FitInCell(const TSlideCell& cell, int pixelW, int pixelH);

// Places the slide pictures found in workDir, perPage to a landscape page,
// writes the PDF at outputPath and deletes each picture once placed; with
// the default range at most PlacedPictureLimit are placed. On any error no
// partial PDF is left; progress ends on every path.
void AssembleSlidePages(const std::string& outputPath, int perPage, const std::string& workDir,
                        TProgressSink& progress, bool autoLaunch = true, const TConversionOptions& options = {});

// The presentation command after the request check: export, assembly, and
// the working folder removed on every path.
void ConvertPresentation(const std::string& presentationPath, const std::string& outputPath, int perPage,
                         TProgressSink& progress, bool autoLaunch = true, TOfficeEngine* engine = nullptr,
                         const TConversionOptions& options = {});

}  // namespace office
