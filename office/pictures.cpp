/*
 * Turns the page picture held in the slot into a finished bitmap and saves it. PagePictureSize and
 * PagePictureBitmap both go through ScaledReferenceSize, so the size predicted for a page and the
 * size produced agree. That size is the reference size times PagePictureScale, or times dpi /
 * ReferenceDpi when a resolution is asked for. A picture within two pixels of it is trimmed or
 * padded white, any other is redrawn smoothly, and after the marks' lines are drawn SavePicture
 * writes BMP or baseline JPEG.
 */
#include "office/pictures.h"

#include "office/marks.h"
#include "office/word.h"
#include "pdf/core/errors.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdlib>

namespace office {

using namespace pdf;

namespace {

bool EndsWithBmp(const std::string& path)
{
    // Shorter names cannot carry the extension; the last four characters are upper-cased, so
    // "a.Bmp" matches.
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".BMP";
}

}  // namespace

void DrawAngledText(QPainter& canvas, const std::string& text, int x, int y, double angle)
{
    canvas.save();
    canvas.setBrush(Qt::NoBrush);  // no background behind the letters
    canvas.setBackgroundMode(Qt::TransparentMode);
    canvas.translate(x, y);
    // Counter-clockwise degrees on screen; the painter turns clockwise.
    canvas.rotate(-angle);
    QFontMetrics metrics(canvas.font());
    // Drawing at the font's ascent below the origin puts the top of the letters, not their
    // baseline, at (x, y).
    canvas.drawText(QPointF(0, metrics.ascent()), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    canvas.restore();
}

void SavePicture(const QImage& bitmap, const std::string& path, int quality)
{
    QString file = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    QImageWriter writer(file, EndsWithBmp(path) ? "bmp" : "jpeg");
    if (!EndsWithBmp(path)) {
        // A quality outside 1..100 is clamped, so 0 saves at 1; progressive and optimized writing
        // stay off for a baseline file.
        writer.setQuality(std::clamp(quality, 1, 100));
        writer.setProgressiveScanWrite(false);
        writer.setOptimizedWrite(false);
    }
    // A grey picture stays one component; anything else is RGB.
    const bool grey = bitmap.format() == QImage::Format_Grayscale8;
    // The RGB888 copy drops the fourth byte of 32-bit formats; a failed write throws with the
    // writer's own message.
    if (!writer.write(grey ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888)))
        throw Error("Cannot save the page picture " + path + ": " + writer.errorString().toStdString());
}

void StampAndSavePicture(QImage& bitmap, const std::string& path, int fontSize, const TConversionOptions& options)
{
    // Checked before the marks are drawn, so nothing is written for a null or zero-sized bitmap.
    if (bitmap.isNull() || bitmap.width() < 1 || bitmap.height() < 1)
        throw Error("The page picture is empty");
    DrawPageLines(bitmap, options.marks, fontSize);
    SavePicture(bitmap, path, options.quality);
}

double PagePictureDpi(int dpi)
{
    return dpi > 0 ? dpi : static_cast<double>(ReferenceDpi * PagePictureScale);
}

namespace {

QSize ScaledReferenceSize(int referenceWidth, int referenceHeight, int dpi)
{
    // The product is truncated, not rounded: a reference width of 5100 pixels at PagePictureScale
    // gives trunc(790.5) = 790.
    const long double scale = dpi > 0 ? static_cast<long double>(dpi) / ReferenceDpi : PagePictureScale;
    return {static_cast<int>(static_cast<long double>(referenceWidth) * scale),
            static_cast<int>(static_cast<long double>(referenceHeight) * scale)};
}

}  // namespace

QSize PagePictureSize(const QSizeF& size, int dpi)
{
    // Points become whole reference pixels first, rounded, so the scaling starts from integers as
    // the slot's reference sizes do.
    return ScaledReferenceSize(static_cast<int>(std::lround(size.width() / 72.0 * ReferenceDpi)),
                               static_cast<int>(std::lround(size.height() / 72.0 * ReferenceDpi)), dpi);
}

QImage PagePictureBitmap(const TConversionOptions& options, double lineScale, TSlotUse use)
{
    TPagePicture& slot = PagePictureSlot();
    if (slot.Empty())
        throw Error("There is no page picture to save");
    // Sized from the slot's reported reference size, not from the pixels it holds, which may
    // differ from it by rounding.
    const QSize size = ScaledReferenceSize(slot.referenceWidth, slot.referenceHeight, options.dpi);
    const int w = size.width(), h = size.height();
    if (w < 1 || h < 1)
        throw Error("The page picture is too small to be saved");
    QImage bitmap;
    const int iw = slot.image.width(), ih = slot.image.height();
    if (std::abs(iw - w) <= 2 && std::abs(ih - h) <= 2) {
        // Drawn at its size already: a pixel or two of rounding is cut off or
        // padded white, never scaled; at its very size, the same pixels
        // (shared until something is drawn on them).
        if (slot.image.format() != QImage::Format_RGB32)
            slot.image = slot.image.convertToFormat(QImage::Format_RGB32);
        if (iw == w && ih == h && use == TSlotUse::Take)
            bitmap = std::move(slot.image);  // drawn on without a copy; the slot is empty after
        else
            bitmap = iw == w && ih == h ? slot.image : slot.image.copy(0, 0, w, h);
        // QImage::copy fills the area beyond the source with zeros, so the strips right of and
        // below the original pixels are painted white; a 788-wide picture for 790 leaves columns
        // 788 and 789 to fill.
        if (iw < w || ih < h) {
            QPainter canvas(&bitmap);
            canvas.fillRect(QRect(std::min(iw, w), 0, w, h), Qt::white);
            canvas.fillRect(QRect(0, std::min(ih, h), w, h), Qt::white);
        }
    } else {
        bitmap = QImage(w, h, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
        QPainter canvas(&bitmap);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.drawImage(QRect(0, 0, w, h), slot.image);
    }
    DrawPageLines(bitmap, options.marks, 10, lineScale);
    return bitmap;
}

std::pair<int, int> SavePagePicture(const std::string& path, const TConversionOptions& options)
{
    const QImage bitmap = PagePictureBitmap(options);
    SavePicture(bitmap, path, options.quality);
    return {bitmap.width(), bitmap.height()};
}

}  // namespace office
