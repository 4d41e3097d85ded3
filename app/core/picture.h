// The picture conversion: one JPEG picture fitted whole inside the margins
// of an A4, A3 or A2 page, re-encoded as an intermediate JPEG in a private
// working folder, embedded unchanged and drawn centred.
#pragma once

#include <functional>
#include <string>

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace zandrel {

// Where a picture goes on its page, in points from the top-left corner, and
// the pixel size of the intermediate picture (one pixel a point).
struct TPictureFit {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

// The margins of the box the picture is fitted into: left and right, top
// and bottom.
inline constexpr int kPictureLeft = 30;
inline constexpr int kPictureTop = 20;
inline constexpr int kIntermediateQuality = 90;

// The document settings shared with the presentation conversion; starts
// the document (the output file is created now).
void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output);

// 0 = A4, 1 = A3, anything else A2 (set as a custom portrait size).
void SetPaper(pdf::TPDFPage& page, int paperIndex);

// A w x h picture on a pw x ph page: as large as fits whole inside the
// margin box, proportions kept, centred in the box.
TPictureFit ComputePictureFit(double w, double h, int pw, int ph);

// Decodes source, turns the current page landscape when w >= h, scales the
// picture to fit the page and writes it to target as a JPEG at quality 90.
TPictureFit FitPictureToPage(pdf::TPDFDocument& doc, const std::string& source, const std::string& target);

// Called with the intermediate file once the writer has read it, before it
// is deleted (tests keep a copy).
using TIntermediateObserver = std::function<void(const std::string& path)>;

// The whole command after the request check: a one-page PDF at output.
// On failure the partial output is removed and the error is rethrown.
void ConvertPicture(const std::string& source, const std::string& output, int paperIndex, bool openViewer,
                    const TIntermediateObserver& observer = {});

// True once the writer can embed pictures in this build.
bool PictureEmbeddingAvailable();

// Whether a source is a metafile (by its .emf/.wmf name or its EMF header);
// metafiles are placed as vector content instead of a picture.
bool IsMetafile(const std::string& path);

// Places an enhanced metafile on the current page by the picture rules
// (orientation, fitting, margins) and returns where it went.
TPictureFit FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source);

}  // namespace zandrel
