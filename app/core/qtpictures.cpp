#include "app/core/qtpictures.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "app/core/jpegfile.h"
#include "app/core/picture.h"
#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"
#include "pdf/images/bitmap.h"
#include "pdf/images/images.h"
#include "pdf/images/jpeg.h"

namespace zandrel {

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

TPictureFit PlaceWithQtReaders(pdf::TPDFDocument& doc, const std::string& source)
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
        if (size.isValid())
            CheckPictureSize(size.width(), size.height());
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
    const QImage rows = picture.convertToFormat(alphaUsed ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    pdf::TBitmap bitmap(rows.width(), rows.height(), alphaUsed ? pdf::TPixelFormat::pf32bit : pdf::TPixelFormat::pf24bit);
    for (int y = 0; y < rows.height(); ++y)
        std::memcpy(bitmap.Row(y), rows.constScanLine(y), bitmap.RowBytes());
    int index;
    if (alphaUsed)
        index = doc.AddImageWithAlpha(bitmap);
    else if (lossy)  // lossy stays lossy: a photo as JPEG
        index = doc.AddImage(pdf::TJPEGImage::FromBitmap(bitmap, kIntermediateQuality), pdf::icJpeg);
    else
        index = doc.AddImage(bitmap, pdf::icFlate);
    page.DrawImage(index, fit.x, fit.y, fit.width, fit.height, 0);
    return fit;
}

}  // namespace

void InstallQtPictureReaders()
{
    SetReadablePicturePlacer(PlaceWithQtReaders);
}

}  // namespace zandrel
