#include "app/core/picture.h"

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

TScaledSize ComputeScaledSize(int w, int h, int pw, int ph)
{
    if (w < 1 || h < 1 || pw < 1 || ph < 1)
        throw pdf::Error("The picture has no pixels");
    const long double lw = w, lh = h;
    const double r = (w < h) ? static_cast<double>(lh / static_cast<long double>(ph))
                             : static_cast<double>(lw / static_cast<long double>(pw));
    const long double W = lw / static_cast<long double>(r);
    const long double H = lh / static_cast<long double>(r);
    // The longer side lands on the page side; the other is at most w*pw, far
    // inside an int for any picture libjpeg accepts.
    return {static_cast<int>(std::trunc(W)), static_cast<int>(std::trunc(H))};
}

TScaledSize FitPictureToPage(pdf::TPDFDocument& doc, const std::string& source, const std::string& target)
{
    std::vector<std::uint8_t> data = ReadPictureFile(source);
    TJpegSize size = ReadJpegSize(data);
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(size.width >= size.height ? kLandscape : kPortrait);
    TScaledSize scaled = ComputeScaledSize(size.width, size.height, page.PageWidth(), page.PageHeight());
    // Drawn with the margins taken off, a side of zero or less would flip or
    // vanish; refuse it rather than write a useless page.
    if (scaled.width - 2 * kPictureLeft <= 0 || scaled.height - 2 * kPictureTop <= 0)
        throw pdf::Error("The picture (" + std::to_string(size.width) + " x " + std::to_string(size.height) +
                         ") is too elongated for the page: it scales to " + std::to_string(scaled.width) + " x " +
                         std::to_string(scaled.height) + " points");
    QImage decoded = DecodeJpegScaled(data, scaled.width, scaled.height);
    data.clear();
    data.shrink_to_fit();
    QImage stretched = decoded.size() == QSize(scaled.width, scaled.height)
                           ? decoded
                           : decoded.scaled(scaled.width, scaled.height, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
    decoded = QImage();
    if (stretched.isNull())
        throw pdf::Error("Not enough memory to scale the picture");
    WriteFileBytes(target, EncodeJpeg(stretched, kIntermediateQuality));
    return scaled;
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

TScaledSize FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source)
{
    const pdf::emf::TEMFInfo info = pdf::emf::ReadEMFInfoFromFile(source);
    const int width = static_cast<int>(std::lround(info.header.FrameWidthPx()));
    const int height = static_cast<int>(std::lround(info.header.FrameHeightPx()));
    if (width <= 0 || height <= 0)
        throw pdf::Error("The metafile \"" + source + "\" has an empty frame");
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(width >= height ? kLandscape : kPortrait);
    TScaledSize scaled = ComputeScaledSize(width, height, page.PageWidth(), page.PageHeight());
    if (scaled.width - 2 * kPictureLeft <= 0 || scaled.height - 2 * kPictureTop <= 0)
        throw pdf::Error("The drawing (" + std::to_string(width) + " x " + std::to_string(height) +
                         ") is too elongated for the page");
    // Vector content: the drawing is translated when the page's canvas closes.
    page.PlayEMF(source, kPictureLeft, kPictureTop, scaled.width - 2 * kPictureLeft, scaled.height - 2 * kPictureTop);
    page.CloseCanvas();  // translated now, so that records it had to skip are told
    if (page.metafileRecordsSkipped > 0)
        std::fprintf(stderr, "warning: %llu records of the drawing were damaged or too large and were skipped\n",
                     static_cast<unsigned long long>(page.metafileRecordsSkipped));
    return scaled;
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
        TScaledSize scaled = FitPictureToPage(PdfDocument, source, intermediate);
        int index = PdfDocument.AddImageFile(intermediate, pdf::icJpeg, -1, false, -1);
        if (observer)
            observer(intermediate);
        unlink(intermediate.c_str());
        PdfDocument.CurrentPage()->DrawImage(index, kPictureLeft, kPictureTop, scaled.width - 2 * kPictureLeft,
                                             scaled.height - 2 * kPictureTop, 0);
        PdfDocument.SetAutoLaunch(openViewer);
        PdfDocument.FinishDocument();
    } catch (...) {
        if (PdfDocument.InProgress())
            PdfDocument.Abort();
        throw;
    }
}

}  // namespace zandrel
