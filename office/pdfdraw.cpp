// zandrel-pdfdraw: draws the pages of one PDF file for a conversion, in a
// process of its own. A stranger's PDF can make poppler loop, crash or grow
// without bound (shared or cyclic object trees, streams that inflate without
// end); here that ends this process, under the limits it was started with,
// and fails only the one job.
//
// The file is standard input (a regular file: poppler seeks in it); the
// conversation is on standard output, a socket, one line a message, binary
// payloads after the line that gives their length:
//   <- open LEN\n PASSWORD         -> ok COUNT TITLELEN\n TITLE | locked\n | damaged\n
//   <- draw NUMBER DPI\n           -> page NUMBER WIDTH HEIGHT PIXELW PIXELH\n PIXELS (RGB32 rows)
//                                  |  fail NUMBER unreadable|nosize|undrawable\n
// A failed allocation says "fail memory\n" and exits with status 3.
#include <poppler-qt6.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace {

constexpr int kChannel = 1;
constexpr int kExitMemory = 3;

bool WriteAll(const void* data, size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(kChannel, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool Say(const std::string& line)
{
    return WriteAll(line.data(), line.size());
}

// One line of at most 200 bytes without its newline; false at the end.
bool ReadLine(std::string& line)
{
    line.clear();
    char c;
    for (;;) {
        const ssize_t r = read(kChannel, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        if (c == '\n')
            return true;
        if (line.size() >= 200)
            return false;
        line += c;
    }
}

bool ReadBytes(std::string& out, size_t n)
{
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(kChannel, out.data() + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

[[noreturn]] void OutOfMemory()
{
    static const char kMessage[] = "fail memory\n";
    (void)!write(kChannel, kMessage, sizeof kMessage - 1);
    _exit(kExitMemory);
}

// Draws one page as it is shown (turned by its rotation), at the resolution
// it gets where it is placed on A4: a poster is not drawn poster-sized.
std::string Draw(Poppler::Document& document, int number, double dpi, QImage& picture)
{
    const std::string tag = " " + std::to_string(number);
    if (number < 1 || number > document.numPages())
        return "fail" + tag + " unreadable\n";
    std::unique_ptr<Poppler::Page> page = document.page(number - 1);
    if (!page)
        return "fail" + tag + " unreadable\n";
    const QSizeF size = page->pageSizeF();
    if (!(size.width() >= 1 && size.height() >= 1))
        return "fail" + tag + " nosize\n";
    const bool landscape = size.width() > size.height();
    const double fit = std::min(landscape ? 842 / size.width() : 595 / size.width(),
                                landscape ? 595 / size.height() : 842 / size.height());
    const double at = std::clamp(dpi * fit, 1.0, 1200.0);
    picture = page->renderToImage(at, at);
    if (picture.isNull())
        return "fail" + tag + " undrawable\n";
    picture = picture.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        OutOfMemory();
    char head[160];
    std::snprintf(head, sizeof head, "page %d %.6f %.6f %d %d\n", number, size.width(), size.height(),
                  picture.width(), picture.height());
    return head;
}

}  // namespace

int main()
{
    std::set_new_handler(OutOfMemory);
    // Its notes on a damaged file would only reach /dev/null.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());

    std::string line;
    std::string password;
    if (!ReadLine(line) || line.compare(0, 5, "open ") != 0)
        return 2;
    const unsigned long length = std::strtoul(line.c_str() + 5, nullptr, 10);
    if (length > 4096 || !ReadBytes(password, length))
        return 2;

    QFile file;
    if (!file.open(0, QIODevice::ReadOnly)) {
        Say("damaged\n");
        return 0;
    }
    const QByteArray pw = QByteArray::fromStdString(password);
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&file, pw, pw);
    if (!document)
        return Say("damaged\n") ? 0 : 1;
    if (document->isLocked())
        return Say("locked\n") ? 0 : 1;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    // Smoothed text even for layers (unlike documents, whose letters are
    // drawn unsmoothed to repeat exactly): a PDF's pages are shrunk onto A4
    // at any scale, and its type can be so small that unsmoothed letters
    // come out heavier than they are.
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    const std::string title = document->info(QStringLiteral("Title")).trimmed().toStdString();
    if (!Say("ok " + std::to_string(document->numPages()) + " " + std::to_string(title.size()) + "\n" + title))
        return 1;

    while (ReadLine(line)) {
        int number = 0;
        double dpi = 0;
        if (std::sscanf(line.c_str(), "draw %d %lf", &number, &dpi) != 2 || !(dpi > 0 && dpi <= 2400))
            return 2;
        QImage picture;
        const std::string head = Draw(*document, number, dpi, picture);
        if (!Say(head))
            return 1;
        if (head.compare(0, 5, "page ") == 0) {
            const size_t row = static_cast<size_t>(picture.width()) * 4;
            for (int y = 0; y < picture.height(); ++y)
                if (!WriteAll(picture.constScanLine(y), row))
                    return 1;
        }
    }
    return 0;
}
