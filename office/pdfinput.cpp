#include "office/pdfinput.h"

#include "office/assembly.h"
#include "office/engine.h"
#include "office/inputs.h"
#include "office/marks.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/progress.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace office {

using namespace pdf;

namespace {

// Readers accept the header anywhere in the first kilobyte.
bool BeginsAsPdf(int fd)
{
    char head[1024];
    const ssize_t n = read(fd, head, sizeof head);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

// Poppler's own notes on a damaged file would go to the terminal in English
// beside the message that says so in the user's language.
void SilencePopplerNotes()
{
    static const bool silenced = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)silenced;
}

}  // namespace

bool IsPdfFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool pdf = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && BeginsAsPdf(fd);
    close(fd);
    return pdf;
}

void CheckPdfInput(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw Error("The PDF file " + path + " does not exist");
    if (S_ISDIR(st.st_mode))
        throw Error(path + " is a folder, not a PDF file");
    if (!S_ISREG(st.st_mode))
        throw Error(path + " is not a regular file");
    if (st.st_size == 0)
        throw Error("The PDF file " + path + " is empty");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("The PDF file " + path + " cannot be read: " + std::strerror(errno));
    const bool pdf = BeginsAsPdf(fd);
    close(fd);
    if (!pdf)
        throw Error("The file is not a PDF file: " + path);
}

void ConvertPdfDocument(const std::string& inputPath, const std::string& outputPath, TProgressSink& progress,
                        bool autoLaunch, const TConversionOptions& options)
{
    CheckPdfInput(inputPath);
    CheckOutputWritable(outputPath);
    CheckMarks(options.marks);
    const QByteArray password = QByteArray::fromStdString(options.password);
    SilencePopplerNotes();
    std::unique_ptr<Poppler::Document> input =
        Poppler::Document::load(QString::fromStdString(inputPath), password, password);
    if (!input)
        throw Error("The PDF file is damaged and cannot be read: " + inputPath);
    if (input->isLocked())
        throw TPasswordNeeded(options.password.empty() ? "The PDF file is protected by a password: " + inputPath
                                                       : "The password does not open the PDF file: " + inputPath);
    const int count = input->numPages();
    if (count < 1)
        throw Error("The PDF file has no pages: " + inputPath);
    const std::vector<int> pages = SelectPages(options.pages, count, PageLimit);
    input->setRenderHint(Poppler::Document::Antialiasing, true);
    // Smoothed even for layers (unlike documents, see
    // TMyWord::SetTextSmoothing): a PDF's pages are shrunk onto A4 at any
    // scale, and its type can be so small that unsmoothed letters come out
    // heavier than they are.
    input->setRenderHint(Poppler::Document::TextAntialiasing, true);

    const std::string workDir = MakePrivateTempDir("zandrel-work-");
    struct Cleanup {
        TProgressSink& progress;
        std::string dir;
        ~Cleanup()
        {
            progress.ProgressEnd(false);
            RemoveTree(dir);
        }
    } cleanup {progress, workDir};

    TConversionOptions settings = options;
    settings.properties.title = DocumentTitle(options, input->info(QStringLiteral("Title")).trimmed().toStdString(),
                                              inputPath);
    const double dpi = PagePictureDpi(TPagePlacer::PictureDpi(options));
    const double lineScale = TPagePlacer::LineScale(options);
    const int n = static_cast<int>(pages.size());
    TPDFDocument document;
    progress.ProgressBegin(n, "正在导出Pdf", true);
    WriteConversionDocument(
        document, outputPath, autoLaunch,
        [&] {
            TPagePlacer placer(document, settings, workDir);
            // The next page is drawn on another thread while this one is
            // encoded and placed: the document is only ever used by one
            // thread at a time, the one drawing.
            struct TDrawn {
                QImage picture;
                QSizeF size;
            };
            auto draw = [&](int number) {
                std::unique_ptr<Poppler::Page> page = input->page(number - 1);
                if (!page)
                    throw Error("Page " + std::to_string(number) + " of the PDF file cannot be read");
                // As the page is shown: turned by its rotation.
                TDrawn drawn;
                drawn.size = page->pageSizeF();
                if (drawn.size.width() < 1 || drawn.size.height() < 1)
                    throw Error("Page " + std::to_string(number) + " of the PDF file has no size");
                const bool landscape = drawn.size.width() > drawn.size.height();
                // Drawn at the resolution it has where it is placed: a
                // poster shrunk onto A4 is not drawn poster-sized first.
                const double fit = std::min(landscape ? 842 / drawn.size.width() : 595 / drawn.size.width(),
                                            landscape ? 595 / drawn.size.height() : 842 / drawn.size.height());
                const double at = std::clamp(dpi * fit, 1.0, 1200.0);
                drawn.picture = page->renderToImage(at, at);
                if (drawn.picture.isNull())
                    throw Error("Page " + std::to_string(number) + " of the PDF file cannot be drawn");
                drawn.picture = drawn.picture.convertToFormat(QImage::Format_RGB32);
                return drawn;
            };
            std::future<TDrawn> next = std::async(std::launch::async, draw, pages[0]);
            for (int k = 0; k < n; ++k) {
                TDrawn drawn = next.get();
                if (k + 1 < n)
                    next = std::async(std::launch::async, draw, pages[static_cast<size_t>(k + 1)]);
                const bool landscape = drawn.size.width() > drawn.size.height();
                DrawPageLines(drawn.picture, settings.marks, 10, lineScale);
                placer.Place(drawn.picture, drawn.size.width(), drawn.size.height(), landscape, k + 1);
                if (progress.ProgressStep(1))
                    break;
            }
        },
        settings, CompactFile(settings));
}

}  // namespace office
