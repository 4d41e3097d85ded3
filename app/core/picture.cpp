#include "app/core/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "app/core/jpegfile.h"
#include "app/core/utils.h"
#include "pdf/document.h"
#include "pdf/errors.h"
#include "pdf/page.h"

#include "pdf/emf/emf.h"
#include "pdf/images.h"
#include "pdf/jpeg.h"
#include "pdf/protection.h"

namespace zandrel {

namespace {
constexpr std::uint8_t kPaperA4 = 2;
constexpr std::uint8_t kPaperA3 = 3;
constexpr std::uint8_t kPortrait = 0;
constexpr std::uint8_t kLandscape = 1;
// Far beyond any camera; a header that claims more is damaged or hostile.
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t(1) << 29;
}  // namespace

void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output, bool onePass)
{
    doc.SetFileName(output);
    doc.SetOnePass(onePass);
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
    if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > kMaxPicturePixels)
        throw pdf::Error("The picture is too large (" + std::to_string(size.width) + " x " +
                         std::to_string(size.height) + " pixels)");
    // Page and fit follow the picture as a viewer shows it.
    const bool swap = OrientationSwapsSides(size.orientation);
    const int upW = swap ? size.height : size.width, upH = swap ? size.width : size.height;
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(upW >= upH ? kLandscape : kPortrait);
    const TPictureFit fit = ComputePictureFit(upW, upH, page.PageWidth(), page.PageHeight());
    QImage decoded = ApplyOrientation(DecodeJpegScaled(data, swap ? fit.pixelHeight : fit.pixelWidth,
                                                       swap ? fit.pixelWidth : fit.pixelHeight),
                                      size.orientation);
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

TPictureKind SniffPicture(const std::string& path)
{
    if (IsMetafile(path))
        return TPictureKind::pkMetafile;
    unsigned char head[3] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const ssize_t got = read(fd, head, sizeof head);
        close(fd);
        if (got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            return TPictureKind::pkJpeg;
        // Too short for any kind: the JPEG reader says so clearly.
        if (got < 3)
            return TPictureKind::pkJpeg;
    }
    return TPictureKind::pkOther;
}

namespace {

// A WebP file whose picture is lossy (a "VP8 " chunk rather than "VP8L").
bool IsLossyWebP(const std::vector<std::uint8_t>& d)
{
    if (d.size() < 16 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WEBP", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= d.size();) {
        if (std::memcmp(d.data() + at, "VP8 ", 4) == 0)
            return true;
        if (std::memcmp(d.data() + at, "VP8L", 4) == 0)
            return false;
        const std::uint32_t len = d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | std::uint32_t(d[at + 7]) << 24;
        at += 8 + size_t(len) + (len & 1);
    }
    return false;
}

}  // namespace

TPictureFit PlaceReadablePicture(pdf::TPDFDocument& doc, const std::string& source)
{
    std::vector<std::uint8_t> data = ReadPictureFile(source);
    const bool lossy = IsLossyWebP(data);
    QImage picture;
    {
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                                   static_cast<qsizetype>(data.size()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);  // a TIFF's or WebP's own orientation
        const QSize size = reader.size();
        if (size.isValid() &&
            static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kMaxPicturePixels)
            throw pdf::Error("The picture is too large (" + std::to_string(size.width()) + " x " +
                             std::to_string(size.height()) + " pixels)");
        // The first frame of an animation, the first page of a document.
        picture = reader.read();
        if (picture.isNull()) {
            const std::string why = reader.error() == QImageReader::UnsupportedFormatError
                                        ? "not a picture this program reads (JPEG, PNG, BMP, GIF, TIFF, WebP, EMF)"
                                        : reader.errorString().toStdString();
            throw pdf::Error("Cannot read the picture \"" + source + "\": " + why);
        }
    }
    data.clear();
    data.shrink_to_fit();
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(picture.width() >= picture.height() ? kLandscape : kPortrait);
    const TPictureFit fit = ComputePictureFit(picture.width(), picture.height(), page.PageWidth(), page.PageHeight());
    const bool alpha = picture.hasAlphaChannel();
    // Scaled with premultiplied colours, so that clear pixels lend no colour
    // to their neighbours.
    picture = picture.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
                  .scaled(fit.pixelWidth, fit.pixelHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull())
        throw pdf::Error("Not enough memory to scale the picture");
    // A channel that is solid everywhere (a 16-bit PNG often has one) needs
    // no mask.
    bool seeThrough = false;
    for (int y = 0; alpha && y < picture.height() && !seeThrough; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(row[x]) != 255) {
                seeThrough = true;
                break;
            }
    }
    const bool alphaUsed = alpha && seeThrough;
    int index;
    if (lossy && !alphaUsed) {
        index = doc.AddImage(pdf::TJPEGImage::FromBytes(EncodeJpeg(picture, kIntermediateQuality)), pdf::icJpeg);
    } else {
        const QImage rows = picture.convertToFormat(alphaUsed ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        pdf::TBitmap bitmap(rows.width(), rows.height(),
                            alphaUsed ? pdf::TPixelFormat::pf32bit : pdf::TPixelFormat::pf24bit);
        for (int y = 0; y < rows.height(); ++y)
            std::memcpy(bitmap.Row(y), rows.constScanLine(y), bitmap.RowBytes());
        index = alphaUsed ? doc.AddImageWithAlpha(bitmap) : doc.AddImage(bitmap, pdf::icFlate);
    }
    page.DrawImage(index, fit.x, fit.y, fit.width, fit.height, 0);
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
    // Non-blocking: a pipe is refused later, never waited for here.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char head[44] = {};
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    return got == ssize_t(sizeof head) && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 0 && head[40] == ' ' &&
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

void CheckRegularFile(const std::string& path)
{
    // Opened without waiting (a pipe with no writer would block) and
    // looked at before a byte is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        throw pdf::Error("\"" + path + "\" is not a regular file");
}

void ConvertPictures(const std::vector<std::string>& sources, const std::string& output, int paperIndex,
                     bool openViewer, const TIntermediateObserver& observer, const TStopCheck& stop)
{
    if (sources.empty())
        throw pdf::Error("No picture to convert");
    for (const std::string& source : sources)
        CheckRegularFile(source);
    auto checkStop = [&] {
        if (stop && stop())
            throw TConversionStopped();
    };
    pdf::TPDFDocument PdfDocument;
    // Soft masks (transparency) came with PDF 1.4.
    for (const std::string& source : sources)
        if (SniffPicture(source) == TPictureKind::pkOther)
            PdfDocument.SetVersion(pdf::v14);
    SetUpDocument(PdfDocument, output, sources.size() > 1);
    try {
        // A private folder: an intermediate file can never meet a source.
        std::unique_ptr<TWorkDir> work;
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string& source = sources[i];
            checkStop();
            if (i > 0)
                PdfDocument.AddPage();
            SetPaper(*PdfDocument.CurrentPage(), paperIndex);
            const TPictureKind kind = SniffPicture(source);
            if (kind == TPictureKind::pkMetafile) {
                FitMetafileToPage(PdfDocument, source);
                continue;
            }
            if (kind == TPictureKind::pkOther) {
                PlaceReadablePicture(PdfDocument, source);
                continue;
            }
            if (!work)
                work = std::make_unique<TWorkDir>();
            std::string intermediate = work->Path() + ExtractFileName(source);
            const TPictureFit fit = FitPictureToPage(PdfDocument, source, intermediate);
            int index = PdfDocument.AddImageFile(intermediate, pdf::icJpeg, -1, false, -1);
            if (observer)
                observer(intermediate);
            unlink(intermediate.c_str());
            PdfDocument.CurrentPage()->DrawImage(index, fit.x, fit.y, fit.width, fit.height, 0);
        }
        checkStop();
        PdfDocument.SetAutoLaunch(openViewer);
        PdfDocument.FinishDocument();
    } catch (...) {
        if (PdfDocument.InProgress())
            PdfDocument.Abort();
        throw;
    }
}

void ConvertPicture(const std::string& source, const std::string& output, int paperIndex, bool openViewer,
                    const TIntermediateObserver& observer)
{
    ConvertPictures({source}, output, paperIndex, openViewer, observer);
}

}  // namespace zandrel
