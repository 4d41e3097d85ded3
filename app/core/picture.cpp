#include "app/core/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include <QImage>

#include "app/core/jpegfile.h"
#include "app/core/utils.h"
#include "pdf/document.h"
#include "pdf/errors.h"
#include "pdf/page.h"

#include "pdf/emf/emf.h"
#include "pdf/images.h"
#include "pdf/protection.h"

namespace zandrel {

namespace {
constexpr std::uint8_t kPaperA4 = 2;
constexpr std::uint8_t kPaperA3 = 3;
constexpr std::uint8_t kPortrait = 0;
constexpr std::uint8_t kLandscape = 1;
}  // namespace

void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output)
{
    doc.SetFileName(output);
    doc.SetCompression(pdf::ctNone);
    doc.SetProtectionEnabled(false);
    // Off, as the window leaves it, unless the command line asked for it.
    pdf::ApplyProtection(doc, pdf::ConversionProtection());
    doc.DocumentInfo().Author = "Mornaveth";
    doc.SetPageMode(pdf::pmUseOutlines);
    doc.SetPageLayout(pdf::plSinglePage);
    doc.SetAutoLaunch(true);
    doc.NonEmbeddedFont().push_back("Impact");
    doc.StartDocument();
}

void SetPaper(pdf::TPDFPage& page, int paperIndex)
{
    switch (paperIndex) {
    case 0:
        page.SetPaperSize(kPaperA4);
        break;
    case 1:
        page.SetPaperSize(kPaperA3);
        break;
    default:
        page.SetPageWidth(1190);
        page.SetPageHeight(1684);
        break;
    }
}

TPictureFit ComputePictureFit(double w, double h, int pw, int ph)
{
    const double boxW = pw - 2 * kPictureLeft, boxH = ph - 2 * kPictureTop;
    if (!(w > 0) || !(h > 0) || boxW <= 0 || boxH <= 0)
        throw pdf::Error("The picture has no pixels");
    const double scale = std::min(boxW / w, boxH / h);
    TPictureFit fit;
    fit.width = w * scale;
    fit.height = h * scale;
    fit.x = kPictureLeft + (boxW - fit.width) / 2;
    fit.y = kPictureTop + (boxH - fit.height) / 2;
    // A side thinner than a point still gets a row of pixels; it is drawn
    // at its true size all the same.
    fit.pixelWidth = std::max(1, static_cast<int>(std::lround(fit.width)));
    fit.pixelHeight = std::max(1, static_cast<int>(std::lround(fit.height)));
    return fit;
}

TPictureFit FitPictureToPage(pdf::TPDFDocument& doc, const std::string& source, const std::string& target)
{
    std::vector<std::uint8_t> data = ReadPictureFile(source);
    TJpegSize size = ReadJpegSize(data);
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(size.width >= size.height ? kLandscape : kPortrait);
    const TPictureFit fit = ComputePictureFit(size.width, size.height, page.PageWidth(), page.PageHeight());
    QImage decoded = DecodeJpegScaled(data, fit.pixelWidth, fit.pixelHeight);
    data.clear();
    data.shrink_to_fit();
    QImage stretched = decoded.size() == QSize(fit.pixelWidth, fit.pixelHeight)
                           ? decoded
                           : decoded.scaled(fit.pixelWidth, fit.pixelHeight, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
    decoded = QImage();
    if (stretched.isNull())
        throw pdf::Error("Not enough memory to scale the picture");
    WriteFileBytes(target, EncodeJpeg(stretched, kIntermediateQuality));
    return fit;
}

bool PictureEmbeddingAvailable()
{
    return true;
}

bool IsMetafile(const std::string& path)
{
    // By name, so that a .wmf gets the metafile reader's own clear refusal;
    // by content, for an enhanced metafile under any name.
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".emf") || lower.ends_with(".wmf"))
        return true;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char head[44] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 0 && head[40] == ' ' &&
           head[41] == 'E' && head[42] == 'M' && head[43] == 'F';
}

TPictureFit FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source)
{
    const pdf::emf::TEMFInfo info = pdf::emf::ReadEMFInfoFromFile(source);
    const double width = info.header.FrameWidthPx();
    const double height = info.header.FrameHeightPx();
    if (!(width >= 0.5) || !(height >= 0.5) || !std::isfinite(width) || !std::isfinite(height))
        throw pdf::Error("The metafile \"" + source + "\" has an empty frame");
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(width >= height ? kLandscape : kPortrait);
    const TPictureFit fit = ComputePictureFit(width, height, page.PageWidth(), page.PageHeight());
    // Vector content: the drawing is translated when the page's canvas closes.
    page.PlayEMF(source, fit.x, fit.y, fit.width, fit.height);
    page.CloseCanvas();  // translated now, so that records it had to skip are told
    if (page.metafileRecordsSkipped > 0)
        std::fprintf(stderr, "warning: %llu records of the drawing were damaged or too large and were skipped\n",
                     static_cast<unsigned long long>(page.metafileRecordsSkipped));
    return fit;
}

void ConvertPicture(const std::string& source, const std::string& output, int paperIndex, bool openViewer,
                    const TIntermediateObserver& observer)
{
    pdf::TPDFDocument PdfDocument;
    SetUpDocument(PdfDocument, output);
    try {
        SetPaper(*PdfDocument.CurrentPage(), paperIndex);
        if (IsMetafile(source)) {
            FitMetafileToPage(PdfDocument, source);
            PdfDocument.SetAutoLaunch(openViewer);
            PdfDocument.FinishDocument();
            return;
        }
        // A private folder: the intermediate file can never meet the source.
        TWorkDir work;
        std::string intermediate = work.Path() + ExtractFileName(source);
        const TPictureFit fit = FitPictureToPage(PdfDocument, source, intermediate);
        int index = PdfDocument.AddImageFile(intermediate, pdf::icJpeg, -1, false, -1);
        if (observer)
            observer(intermediate);
        unlink(intermediate.c_str());
        PdfDocument.CurrentPage()->DrawImage(index, fit.x, fit.y, fit.width, fit.height, 0);
        PdfDocument.SetAutoLaunch(openViewer);
        PdfDocument.FinishDocument();
    } catch (...) {
        if (PdfDocument.InProgress())
            PdfDocument.Abort();
        throw;
    }
}

}  // namespace zandrel
