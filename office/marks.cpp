#include "office/marks.h"

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"
#include "pdf/doc/actions.h"
#include "pdf/doc/document.h"
#include "pdf/images/bitmap.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <tuple>

namespace office {

using namespace pdf;

namespace {

// A logo larger than this on a side is refused: it would only be scaled
// down, after costing its decoding.
constexpr int kMaxLogoSide = 10000;
// Logos are kept at most this wide and high: ample for a mark of a few
// centimetres, and the PDF stays small.
constexpr int kLogoPixels = 1200;
// The stamp's face when its text fits the standard fonts, and the face for
// every other script (the writer falls back per character from it).
constexpr const char* kStampFace = "Times";
constexpr const char* kWideFace = "宋体";

QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The text in the writer's 8-bit Western set, when every character is in it.
bool ToWinAnsi(const QString& s, std::string& out)
{
    out.clear();
    for (QChar c : s) {
        if (!IsWinAnsiChar(c.unicode()))
            return false;
        out += static_cast<char>(UnicodeToWinAnsi(c.unicode()));
    }
    return true;
}

// Selects face (or the wide face for text beyond the Western set) and
// returns the text's width; draw says whether to draw it at (x, y). Text
// beyond the Western set is shaped and put in reading order (right-to-left
// scripts included), each character from a face that has it.
double MarkText(TPDFPage& p, const char* face, std::uint8_t style, double size, const QString& text, double x,
                double y, double angle, bool draw)
{
    std::string ansi;
    if (ToWinAnsi(text, ansi)) {
        p.SelectFont(face, style, size, 0, TFaceMatch::Substitute);
        if (draw)
            p.DrawText(x, y, angle, ansi);
        return p.TextWidth(ansi);
    }
    p.SelectFont(kWideFace, style, size, 0, TFaceMatch::Substitute);
    const QByteArray utf8 = text.toUtf8();
    const std::string_view line(utf8.constData(), static_cast<size_t>(utf8.size()));
    const double w = p.Utf8TextWidth(line);
    if (draw)
        p.DrawUtf8Text(x, y, angle, line);
    return w;
}

// The text cut with an ellipsis to fit width, as measured by widthOf.
QString Fit(const QString& text, double width, const std::function<double(const QString&)>& widthOf)
{
    if (width <= 0)
        return {};
    if (widthOf(text) <= width)
        return text;
    qsizetype lo = 0, hi = text.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (widthOf(text.left(mid) + QChar(0x2026)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo == 0 ? QString() : text.left(lo) + QChar(0x2026);
}

// The longest stamp line that stays inside a page of pw x ph points, with a
// margin, when it starts at (x, y) (its top left, y down the page) and runs
// at angle degrees (counterclockwise) in lines lineHeight tall.
double StampRoom(double pw, double ph, double x, double y, double angle, double lineHeight)
{
    constexpr double margin = 5;
    const double a = angle * 3.14159265358979323846 / 180;
    // Along the line, and down across it, as the page's y runs down.
    const double ux = std::cos(a), uy = -std::sin(a), vx = std::sin(a), vy = std::cos(a);
    double room = std::hypot(pw, ph);
    for (double t : {0.0, lineHeight}) {
        const double cx = x + t * vx, cy = y + t * vy;
        // cx + w * ux and cy + w * uy stay within [margin, size - margin].
        for (auto [c, u, size] : {std::tuple{cx, ux, pw}, std::tuple{cy, uy, ph}}) {
            if (c < margin || c > size - margin)
                return 0;
            if (u > 1e-9)
                room = std::min(room, (size - margin - c) / u);
            else if (u < -1e-9)
                room = std::min(room, (margin - c) / u);
        }
    }
    return room;
}

// The graphics state that multiplies what follows onto the page at the
// given strength: a mark tints the page and dark content under it stays dark.
void SeeThrough(TPDFPage& p, double strength)
{
    const std::string a = FormatReal(strength);
    const int n = p.AddPageObject("/Type /ExtGState /ca " + a + " /CA " + a + " /BM /Multiply");
    p.AppendLine("/" + p.UseResource("ExtGState", n) + " gs");
}

struct TRgb {
    double r, g, b;
};

// Two colours of the stamp: random ones (fill, then stroke) as always, or
// the marks' one for both.
std::pair<TRgb, TRgb> StampColours(const TMarks& marks)
{
    if (!marks.stampRandomColours) {
        const TRgb c {((marks.stampColour >> 16) & 0xFF) / 255.0, ((marks.stampColour >> 8) & 0xFF) / 255.0,
                      (marks.stampColour & 0xFF) / 255.0};
        return {c, c};
    }
    TRgb fill, stroke;
    int r = std::rand() % 256, g = std::rand() % 256, b = std::rand() % 256;
    fill = {r / 256.0, g / 256.0, b / 256.0};
    r = std::rand() % 256;
    g = std::rand() % 256;
    b = std::rand() % 256;
    stroke = {r / 256.0, g / 256.0, b / 256.0};
    return {fill, stroke};
}

QColor ToQColor(const TRgb& c)
{
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b));
}

const QString& EmptyIfBlank(const QString& s)
{
    static const QString empty;
    return s.trimmed().isEmpty() ? empty : s;
}

void RequireFonts()
{
    // Text in pictures needs the font database, which only a GUI
    // application has (the command line runs one on the offscreen platform).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw Error("Marks in pictures need a running QGuiApplication");
}

QFont PixelFont(const QString& family, double pixels, bool bold, bool italic)
{
    QFont font(family);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace

std::string TidyMarkText(const std::string& text)
{
    QString s = Q(text);
    QString out;
    out.reserve(s.size());
    bool space = false;
    for (QChar c : s) {
        const bool blank = c.isSpace() || c.category() == QChar::Other_Control;
        if (blank) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += QChar(' ');
        space = false;
        out += c;
    }
    // Counted in characters, a surrogate pair as one.
    const std::u32string chars = out.toStdU32String();
    if (chars.size() > kMaxMarkChars)
        out = QString::fromStdU32String(chars.substr(0, kMaxMarkChars - 1)) + QChar(0x2026);
    return out.toStdString();
}

QImage LoadLogo(const TMarks& marks)
{
    if (marks.logo.empty())
        return {};
    const std::string& path = marks.logo;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw Error("The logo " + path + " does not exist");
    if (S_ISDIR(st.st_mode))
        throw Error("The logo " + path + " is a folder, not a PNG picture");
    if (!S_ISREG(st.st_mode))
        throw Error("The logo " + path + " is not a regular file");
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error("The logo " + path + " cannot be read");
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    if (file.peek(8) != QByteArray(kPng, 8))
        throw Error("The logo " + path + " is not a PNG picture");
    QImageReader reader(&file, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw Error("The logo " + path + " is a damaged PNG picture");
    if (size.width() > kMaxLogoSide || size.height() > kMaxLogoSide)
        throw Error("The logo " + path + " is too large (" + std::to_string(size.width()) + " x " +
                    std::to_string(size.height()) + " pixels; at most " + std::to_string(kMaxLogoSide) +
                    " on a side)");
    reader.setAllocationLimit(512);
    QImage logo = reader.read();
    if (logo.isNull())
        throw Error("The logo " + path + " is a damaged PNG picture: " + reader.errorString().toStdString());
    logo = logo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (logo.width() > kLogoPixels || logo.height() > kLogoPixels)
        logo = logo.scaled(kLogoPixels, kLogoPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const double opacity = std::clamp(marks.logoOpacity, 0, 100) / 100.0;
    if (opacity < 1) {
        QImage faded(logo.size(), QImage::Format_ARGB32_Premultiplied);
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(opacity);
        painter.drawImage(0, 0, logo);
        painter.end();
        logo = faded;
    }
    return logo;
}

void CheckMarks(const TMarks& marks)
{
    if (marks.pageLines.size() > static_cast<size_t>(kMaxPageLines))
        throw Error("at most " + std::to_string(kMaxPageLines) + " page lines can be drawn");
    if (marks.logoOpacity < 0 || marks.logoOpacity > 100)
        throw Error("the logo's opacity is a percentage, 0 to 100");
    LoadLogo(marks);
}

QRectF LogoRect(const QImage& logo, double pw, double ph, TLogoPosition position)
{
    if (logo.isNull())
        return {};
    // Its own size on a screen, at most a quarter of the page's width and a
    // sixth of its height.
    double w = logo.width() * 72.0 / 96.0, h = logo.height() * 72.0 / 96.0;
    const double scale = std::min({1.0, pw / 4 / w, ph / 6 / h});
    w *= scale;
    h *= scale;
    constexpr double margin = 20;
    // Above the footer's rule, 15 points from the bottom.
    const double bottom = ph - 25;
    switch (position) {
    case TLogoPosition::lpTopLeft:
        return {margin, margin, w, h};
    case TLogoPosition::lpTopRight:
        return {pw - margin - w, margin, w, h};
    case TLogoPosition::lpBottomLeft:
        return {margin, bottom - h, w, h};
    case TLogoPosition::lpBottomRight:
        return {pw - margin - w, bottom - h, w, h};
    case TLogoPosition::lpCentre:
        return {(pw - w) / 2, (ph - h) / 2, w, h};
    }
    return {};
}

// The height of a stamp line of 25 points, ascent to descent, with room.
constexpr double kStampLineHeight = 25 * 1.2;

void StampPage(TPDFDocument& document, int page, int step, const std::string& text, const TMarks& marks)
{
    const QString s = EmptyIfBlank(Q(TidyMarkText(text)));
    if (s.isEmpty())
        return;
    TPDFPage* p = document.CurrentPage();
    const auto [fill, stroke] = StampColours(marks);
    p->SaveState();
    SeeThrough(*p, kStampStrength);
    p->SetTextRenderMode(2);
    p->SetRGBFillColor(fill.r, fill.g, fill.b);
    p->SetRGBStrokeColor(stroke.r, stroke.g, stroke.b);
    // The line stays on the page at its angle: a longer one is cut.
    const double room = StampRoom(p->PageWidth(), p->PageHeight(), p->PageWidth() / 2.0, 550,
                                  static_cast<double>(page) * step, kStampLineHeight);
    const QString fitted =
        Fit(s, room, [&](const QString& t) { return MarkText(*p, kStampFace, 1, 25, t, 0, 0, 0, false); });
    MarkText(*p, kStampFace, 1, 25, fitted, p->PageWidth() / 2.0, 550, static_cast<double>(page) * step, true);
    p->RestoreState();
    p->SetTextRenderMode(0);
}

void AddFooters(TPDFDocument& document, const TMarks& marks)
{
    const QString link = EmptyIfBlank(Q(TidyMarkText(marks.linkText)));
    const QString contact = EmptyIfBlank(Q(TidyMarkText(marks.footer)));
    const bool intoPictures = marks.mode == TMarkMode::mmPicture;
    if (link.isEmpty() && contact.isEmpty() && !marks.pageNumbers)
        return;
    TPDFURLAction* action = nullptr;
    if (!link.isEmpty()) {
        action = document.AddAction<TPDFURLAction>();
        action->SetURL(marks.linkUrl.empty() ? link.toStdString() : marks.linkUrl);
    }
    // Our own link annotation stands for the address: the page must not
    // find it in the footer's text and add a second one.
    const bool autoLinks = document.AutoCreateURL();
    document.SetAutoCreateURL(false);
    struct TRestore {
        TPDFDocument& document;
        bool value;
        ~TRestore() { document.SetAutoCreateURL(value); }
    } restore {document, autoLinks};
    for (int k = marks.BuiltInFooter() ? 1 : 0; k < document.PageCount(); ++k) {
        TPDFPage* p = document.PageAt(k);
        const double pw = p->PageWidth(), ph = p->PageHeight();
        double linkWidth = 0;
        if (!intoPictures) {
            p->SetLineWidth(2);
            p->SetRGBColor(0.5, 0.5, 0.5);
            p->SetTextRenderMode(0);
        }
        double numberLeft = pw - 5;
        if (marks.pageNumbers) {
            const QString number = QString::number(k + 1);
            const double w = MarkText(*p, kWideFace, 1, 12, number, 0, 0, 0, false);
            numberLeft = pw - 5 - w;
            if (!intoPictures)
                MarkText(*p, kWideFace, 1, 12, number, numberLeft, ph - 17, 0, true);
        }
        // The contact line starts at 200 points; a longer address ends before it.
        const double linkRoom = contact.isEmpty() ? numberLeft - 15 : 190;
        if (!link.isEmpty()) {
            const QString shown =
                Fit(link, linkRoom, [&](const QString& t) { return MarkText(*p, kWideFace, 1 | 2, 10, t, 0, 0, 0, false); });
            linkWidth = MarkText(*p, kWideFace, 1 | 2, 10, shown, 5, ph - 15, 0, !intoPictures);
            // Halves round to even, as the default rounding mode does.
            const int right = static_cast<int>(std::nearbyint(linkWidth)) + 5;
            p->AddLink(5, static_cast<int>(ph) - 15, right, static_cast<int>(ph), action);
        }
        if (!contact.isEmpty() && !intoPictures) {
            const QString shown = Fit(contact, numberLeft - 10 - 200, [&](const QString& t) {
                return MarkText(*p, kWideFace, 1 | 2, 10, t, 0, 0, 0, false);
            });
            MarkText(*p, kWideFace, 1 | 2, 10, shown, 200, ph - 15, 0, true);
        }
        if (!intoPictures) {
            p->NewPath();
            p->MoveTo(5, ph - 15);
            p->LineTo(pw - 5, ph - 15);
            p->Stroke();
        }
    }
}

int AddLogo(TPDFDocument& document, const QImage& logo)
{
    const QImage rows = logo.convertToFormat(QImage::Format_RGBA8888);
    TBitmap bitmap(rows.width(), rows.height(), TPixelFormat::pf32bit);
    for (int y = 0; y < rows.height(); ++y)
        std::memcpy(bitmap.Row(y), rows.constScanLine(y), bitmap.RowBytes());
    return document.AddImageWithAlpha(bitmap);
}

void DrawLogo(TPDFDocument& document, int logoIndex, const QImage& logo, const TMarks& marks)
{
    TPDFPage* p = document.CurrentPage();
    const QRectF at = LogoRect(logo, p->PageWidth(), p->PageHeight(), marks.logoPosition);
    if (at.isEmpty())
        return;
    p->DrawImage(logoIndex, at.x(), at.y(), at.width(), at.height(), 0);
}

void DrawPageLines(QImage& bitmap, const TMarks& marks, int fontSize, double scale)
{
    // Without lines the picture is left as it is (not even copied, when
    // its pixels are shared).
    if (std::none_of(marks.pageLines.begin(), marks.pageLines.end(),
                     [](const std::string& line) { return !EmptyIfBlank(Q(TidyMarkText(line))).isEmpty(); }))
        return;
    RequireFonts();
    QPainter canvas(&bitmap);
    canvas.scale(scale, scale);
    QFont font(QString::fromUtf8(kWideFace));
    // Point sizes count at the 96 dpi of a screen.
    font.setPixelSize(static_cast<int>(std::lround(fontSize * 96.0 / 72.0)));
    canvas.setFont(font);
    canvas.setRenderHint(QPainter::TextAntialiasing, true);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // Multiplied onto the page: red where the page is white, the page's own
    // dark text unchanged under it.
    canvas.setCompositionMode(QPainter::CompositionMode_Multiply);
    canvas.setOpacity(kPageLineStrength);
    canvas.setPen(QColor(255, 0, 0));
    canvas.setBrush(Qt::NoBrush);
    int y = 200;
    for (const std::string& line : marks.pageLines) {
        const QString text = EmptyIfBlank(Q(TidyMarkText(line)));
        if (!text.isEmpty()) {
            canvas.save();
            canvas.translate(50, y);
            canvas.rotate(10);  // -10 degrees counter-clockwise: falling to the right
            canvas.drawText(QPointF(0, QFontMetricsF(font).ascent()), text);
            canvas.restore();
        }
        y += 100;
    }
}

void DrawMarksIntoPage(QImage& page, double pxPerPt, const std::vector<double>& stampAngles, int pageNumber,
                       const QImage& logo, const TMarks& marks)
{
    RequireFonts();
    const double pw = page.width() / pxPerPt, ph = page.height() / pxPerPt;
    QPainter canvas(&page);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setRenderHint(QPainter::TextAntialiasing, true);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.scale(pxPerPt, pxPerPt);  // points from here on

    if (!logo.isNull()) {
        const QRectF at = LogoRect(logo, pw, ph, marks.logoPosition);
        canvas.drawImage(at, logo);
    }

    const QString stamp = EmptyIfBlank(Q(TidyMarkText(marks.stamp)));
    if (!stamp.isEmpty()) {
        const QFont font = PixelFont("Liberation Serif", 25, true, false);
        const QFontMetricsF metrics(font);
        for (double angle : stampAngles) {
            const QString fitted = Fit(stamp, StampRoom(pw, ph, pw / 2, 550, angle, metrics.height()),
                                       [&](const QString& t) { return metrics.horizontalAdvance(t); });
            const auto [fill, stroke] = StampColours(marks);
            QPainterPath path;
            path.addText(QPointF(0, metrics.ascent()), font, fitted);
            canvas.save();
            canvas.setCompositionMode(QPainter::CompositionMode_Multiply);
            canvas.setOpacity(kStampStrength);
            canvas.translate(pw / 2, 550);
            canvas.rotate(-angle);
            canvas.setPen(QPen(ToQColor(stroke), 1));
            canvas.setBrush(ToQColor(fill));
            canvas.drawPath(path);
            canvas.restore();
        }
    }

    if (pageNumber < 2 && marks.BuiltInFooter())
        return;
    const QString link = EmptyIfBlank(Q(TidyMarkText(marks.linkText)));
    const QString contact = EmptyIfBlank(Q(TidyMarkText(marks.footer)));
    if (link.isEmpty() && contact.isEmpty() && !marks.pageNumbers)
        return;
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    canvas.setPen(QPen(grey, 2));
    double numberLeft = pw - 5;
    if (marks.pageNumbers) {
        const QFont font = PixelFont(QString::fromUtf8(kWideFace), 12, true, false);
        const QString number = QString::number(pageNumber);
        numberLeft = pw - 5 - QFontMetricsF(font).horizontalAdvance(number);
        canvas.setFont(font);
        canvas.drawText(QPointF(numberLeft, ph - 17 + QFontMetricsF(font).ascent()), number);
    }
    const QFont small = PixelFont(QString::fromUtf8(kWideFace), 10, true, true);
    const QFontMetricsF metrics(small);
    auto widthOf = [&](const QString& t) { return metrics.horizontalAdvance(t); };
    canvas.setFont(small);
    if (!link.isEmpty())
        canvas.drawText(QPointF(5, ph - 15 + metrics.ascent()), Fit(link, contact.isEmpty() ? numberLeft - 15 : 190, widthOf));
    if (!contact.isEmpty())
        canvas.drawText(QPointF(200, ph - 15 + metrics.ascent()), Fit(contact, numberLeft - 10 - 200, widthOf));
    canvas.drawLine(QPointF(5, ph - 15), QPointF(pw - 5, ph - 15));
}

}  // namespace office
