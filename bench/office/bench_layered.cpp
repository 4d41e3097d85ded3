// Layered page pictures: encode time and bytes beside one JPEG of the page.
//   bench_layered [PICTURE.png | DOCUMENT.pdf ...]
// A PDF's pages are rendered at 300 dpi by pdftoppm first. Without
// arguments a dense A4 page of 9-point text at 300 dpi is drawn. Each page
// is encoded three times; the fastest time is shown. With BENCH_LAYERED_KEEP
// set to a folder, each page's PDF is kept there to be looked at.
#include "office/layered.h"
#include "pdf/content/page.h"
#include "pdf/doc/document.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "bench/office/timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// 300 dpi is the resolution of both the drawn page and pdftoppm's output. DrawLayeredPicture is
// given it, and JpegBytes scales relative to it.
constexpr double kDpi = 300;

QImage DenseTextPage()
{
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font("Liberation Serif");
    // Nine points at 300 dpi is 9 * 300 / 72 = 37 pixels after integer division.
    font.setPixelSize(9 * 300 / 72);
    p.setFont(font);
    // Lines step 37 * 3 / 2 = 55 pixels, which gives 56 lines from y = 250 up to 3275.
    for (int y = 250; y < 3300; y += font.pixelSize() * 3 / 2)
        p.drawText(200, y, "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.");
    return page;
}

size_t JpegBytes(const QImage& page, double dpi, int quality)
{
    // Scaling by dpi / 300 resamples the page; for example, 93 dpi turns 2480 pixels into 768. The
    // JPEG is measured in memory, with no file written.
    const QImage small = page.scaled(int(page.width() * dpi / kDpi), int(page.height() * dpi / kDpi),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG", quality);
    return size_t(bytes.size());
}

void Measure(const std::string& name, const QImage& page, const std::string& out)
{
    double best = 1e9;
    office::TLayeredResult result;
    // Each run builds a new document on the same output path. Only the DrawLayeredPicture call is
    // timed, and the fastest of the three runs is kept.
    for (int run = 0; run < 3; ++run) {
        pdf::TPDFDocument doc;
        doc.SetFileName(out);
        doc.StartDocument();
        pdf::TPDFPage& p = *doc.CurrentPage();
        const double start = benchoffice::Now();
        result = office::DrawLayeredPicture(doc, p, page, kDpi, 0, 0, p.PageWidth(), p.PageHeight(), 75);
        best = std::min(best, benchoffice::Now() - start);
        doc.FinishDocument();
    }
    // The file size and the mask and background figures all come from the last run, whose document
    // FinishDocument has just written.
    std::printf("%-28s %5dx%-5d %7.3f s %9zu B  masks %d  background %dx%d  |  JPEG 93 dpi q100 %8zu B, "
                "150 dpi q75 %8zu B\n",
                name.c_str(), page.width(), page.height(), best, size_t(std::filesystem::file_size(out)),
                result.masks, result.backgroundWidth, result.backgroundHeight, JpegBytes(page, 93, 100),
                JpegBytes(page, 150, 75));
    // Spaces and slashes become underscores, so a name such as "a.pdf page-1" becomes a single
    // file name inside the folder.
    if (const char* keep = std::getenv("BENCH_LAYERED_KEEP")) {
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '_');
        std::replace(file.begin(), file.end(), '/', '_');
        std::filesystem::copy_file(out, std::string(keep) + "/" + file + ".pdf",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The final argument 0 keeps any platform the user has already set; otherwise Qt runs
    // offscreen, without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::string dir = QDir::tempPath().toStdString() + "/bench_layered_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out.pdf";
    if (argc < 2)
        Measure("dense 9-point A4", DenseTextPage(), out);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (path.size() > 4 && path.substr(path.size() - 4) == ".pdf") {
            const std::string prefix = dir + "/page";
            // pdftoppm writes one PNG per page, with names starting "page", into the working
            // folder. A failure skips only this document.
            if (benchoffice::RunProgram({"/usr/bin/pdftoppm", "-r", "300", "-png", path, prefix}) != 0) {
                std::fprintf(stderr, "pdftoppm failed on %s\n", path.c_str());
                continue;
            }
            std::vector<std::string> pages;
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.path().filename().string().rfind("page", 0) == 0)
                    pages.push_back(e.path().string());
            // Sorting by name measures the pages in order. Each page is deleted after it is
            // measured, so the next document's listing holds only its own pages.
            std::sort(pages.begin(), pages.end());
            for (const auto& page : pages) {
                Measure(std::filesystem::path(path).filename().string() + " " +
                            std::filesystem::path(page).stem().string(),
                        QImage(QString::fromStdString(page)), out);
                std::filesystem::remove(page);
            }
        } else {
            Measure(path, QImage(QString::fromStdString(path)), out);
        }
    }
    // Removing the folder also removes out.pdf and any pages still left in it.
    std::filesystem::remove_all(dir);
    return 0;
}
