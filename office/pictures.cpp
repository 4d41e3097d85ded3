#include "office/pictures.h"

#include "office/maker.h"
#include "office/options.h"
#include "office/word.h"
#include "pdf/errors.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>

#include <cmath>

namespace office {

using namespace pdf;

int PictureQuality = 80;

namespace {

void RequireFonts()
{
    // Text needs the font database, which only a GUI application has (the
    // command line runs one on the offscreen platform).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw Error("Page pictures need a running QGuiApplication");
}

bool EndsWithBmp(const std::string& path)
{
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
    canvas.drawText(QPointF(0, metrics.ascent()), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    canvas.restore();
}

void StampAndSavePicture(QImage& bitmap, const std::string& path, int fontSize)
{
    RequireFonts();
    if (bitmap.isNull() || bitmap.width() < 1 || bitmap.height() < 1)
        throw Error("The page picture is empty");
    {
        QPainter canvas(&bitmap);
        QFont font(QString::fromUtf8("宋体"));
        // Point sizes count at the 96 dpi of a screen.
        font.setPixelSize(static_cast<int>(std::lround(fontSize * 96.0 / 72.0)));
        canvas.setFont(font);
        canvas.setPen(QColor(255, 0, 0));
        canvas.setRenderHint(QPainter::TextAntialiasing, true);
        DrawAngledText(canvas, std::string(AdvertText) + ContactEmail, 50, 200, -10);
        DrawAngledText(canvas, ChatIdText, 50, 300, -10);
    }
    QString file = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    QImageWriter writer(file, EndsWithBmp(path) ? "bmp" : "jpeg");
    if (!EndsWithBmp(path)) {
        writer.setQuality(std::clamp(PictureQuality, 1, 100));
        writer.setProgressiveScanWrite(false);
        writer.setOptimizedWrite(false);
    }
    if (!writer.write(bitmap.convertToFormat(QImage::Format_RGB888)))
        throw Error("Cannot save the page picture " + path + ": " + writer.errorString().toStdString());
}

double PagePictureDpi()
{
    const int asked = OfficeOptions().dpi;
    return asked > 0 ? asked : static_cast<double>(ReferenceDpi * PagePictureScale);
}

std::pair<int, int> SavePagePicture(const std::string& path)
{
    const TPagePicture& slot = PagePictureSlot();
    if (slot.Empty())
        throw Error("There is no page picture to save");
    const int asked = OfficeOptions().dpi;
    const long double scale = asked > 0 ? static_cast<long double>(asked) / ReferenceDpi : PagePictureScale;
    const int w = static_cast<int>(static_cast<long double>(slot.referenceWidth) * scale);
    const int h = static_cast<int>(static_cast<long double>(slot.referenceHeight) * scale);
    if (w < 1 || h < 1)
        throw Error("The page picture is too small to be saved");
    QImage bitmap(w, h, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    {
        QPainter canvas(&bitmap);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.drawImage(QRect(0, 0, w, h), slot.image);
    }
    StampAndSavePicture(bitmap, path, 10);
    return {bitmap.width(), bitmap.height()};
}

}  // namespace office
