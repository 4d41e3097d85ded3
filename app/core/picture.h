// The picture conversion: one JPEG picture fitted whole inside the margins
// of an A4, A3 or A2 page, re-encoded as an intermediate JPEG in a private
// working folder, embedded unchanged and drawn centred.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>
#include <string>

#include "pdf/doc/protection.h"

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

// Page orientations as the writer numbers them.
inline constexpr std::uint8_t kPortrait = 0;
inline constexpr std::uint8_t kLandscape = 1;

// Far beyond any camera; a header that claims more is damaged or hostile.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t(1) << 29;

// Throws pdf::Error for a picture of more than kMaxPicturePixels.
void CheckPictureSize(std::int64_t width, std::int64_t height);

// The document settings shared with the presentation conversion; starts
// the document (the output file is created now).
// onePass writes each page as soon as the next one starts (many pictures
// never wait in memory together).
void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output, bool onePass = false,
                   const pdf::TProtection& protection = {});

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

// Asked between the steps of a conversion; true stops it.
using TStopCheck = std::function<bool()>;

// Thrown when a stop check asked for a stop.
struct TConversionStopped : std::runtime_error {
    TConversionStopped() : std::runtime_error("The conversion was stopped") {}
};

// The whole command after the request check: one page a picture, in the
// given order, each page sized and turned for its own picture. On failure
// or a stop the partial output is removed and the error is rethrown.
// original puts JPEG photos in byte for byte (shown upright by the page's
// own turning) instead of as reduced copies at kIntermediateQuality.
void ConvertPictures(const std::vector<std::string>& sources, const std::string& output, int paperIndex,
                     bool openViewer, const TIntermediateObserver& observer = {}, const TStopCheck& stop = {},
                     bool original = false, const pdf::TProtection& protection = {});

// One picture: a one-page PDF at output.
void ConvertPicture(const std::string& source, const std::string& output, int paperIndex, bool openViewer,
                    const TIntermediateObserver& observer = {}, bool original = false);

// Throws pdf::Error unless path names a regular file (or a link to one):
// a pipe or a device is refused before anything is read from it.
void CheckRegularFile(const std::string& path);

// True once the writer can embed pictures in this build.
bool PictureEmbeddingAvailable();

// Whether a source is a metafile (by its .emf/.wmf name or its EMF header);
// metafiles are placed as vector content instead of a picture.
bool IsMetafile(const std::string& path);

// What a source holds, by its first bytes (and a metafile by its name).
enum class TPictureKind { pkJpeg, pkMetafile, pkOther };
TPictureKind SniffPicture(const std::string& path);

// Places a picture of another kind (PNG, BMP, GIF, TIFF, WebP) on the
// current page by the picture rules, through the placer a front end with
// Qt's image readers installed (see qtpictures.h); without one such a
// picture is refused with a clear message.
using TPicturePlacer = TPictureFit (*)(pdf::TPDFDocument& doc, const std::string& source);
void SetReadablePicturePlacer(TPicturePlacer placer);
TPicturePlacer ReadablePicturePlacer();
TPictureFit PlaceReadablePicture(pdf::TPDFDocument& doc, const std::string& source);

// Places an enhanced metafile on the current page by the picture rules
// (orientation, fitting, margins) and returns where it went.
TPictureFit FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source);

}  // namespace zandrel
