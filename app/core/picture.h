// The picture conversion: one JPEG picture scaled to an A4, A3 or A2 page,
// re-encoded as an intermediate JPEG in a private working folder, embedded
// unchanged and drawn with fixed margins.
#pragma once

#include <functional>
#include <string>

namespace pdf {
class TPDFDocument;
class TPDFPage;
}  // namespace pdf

namespace zandrel {

struct TScaledSize {
    int width = 0;
    int height = 0;
};

// Margins taken off the scaled size when drawing.
inline constexpr int kPictureLeft = 30;
inline constexpr int kPictureTop = 20;
inline constexpr int kIntermediateQuality = 90;

// The document settings shared with the presentation conversion; starts
// the document (the output file is created now).
void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output);

// 0 = A4, 1 = A3, anything else A2 (set as a custom portrait size).
void SetPaper(pdf::TPDFPage& page, int paperIndex);

// The fitting arithmetic: the longer picture side against the page's
// longer side; r divided in extended precision and kept as a double, the
// sides divided by r in extended precision and truncated toward zero.
TScaledSize ComputeScaledSize(int w, int h, int pw, int ph);

// Decodes source, turns the current page landscape when w >= h, scales the
// picture to the page and writes it to target as a JPEG at quality 90.
TScaledSize FitPictureToPage(pdf::TPDFDocument& doc, const std::string& source, const std::string& target);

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
// (orientation, fitting, margins) and returns the fitted size.
TScaledSize FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source);

}  // namespace zandrel
