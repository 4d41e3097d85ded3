/*
 * Turns an open Word document into a PDF of page pictures. ExportToPdf picks the pages, makes a
 * working folder and calls WriteConversionDocument, which sets up and starts the document through
 * SetUpWordDocument. It then runs a callback that copies each page's picture and hands it to
 * TPagePlacer::Place, adds the footers and finishes the file. Place fits each picture with FitPage
 * and adds the marks. A Cleanup object undoes and closes the Word document, ends the progress
 * display and removes the folder on every exit, and an error aborts the unfinished PDF.
 */
#include "office/assembly.h"
#include "office/inputs.h"

#include "office/layered.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/content/page.h"
#include "pdf/doc/actions.h"
#include "pdf/doc/document.h"
#include "pdf/doc/protection.h"
#include "pdf/images/images.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace office {

using namespace pdf;

namespace {

// The writer keeps information values byte for byte; text beyond ASCII goes
// in as UTF-16BE behind its byte-order mark, which every reader takes.
std::string PdfTextString(const std::string& utf8)
{
    // An all-ASCII string, the empty one included, goes in unchanged: "Report" stays its 6 bytes.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return utf8;
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // After the FE FF mark each UTF-16 unit is written high byte first, so "é" becomes FE FF 00
    // E9. A character outside the BMP is already two surrogate units in the QString and comes out
    // as four bytes.
    std::string out = "\xFE\xFF";
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xFF);
    }
    return out;
}

}  // namespace

void SetUpWordDocument(TPDFDocument& document, const std::string& outputPath, bool autoLaunch,
                       const TConversionOptions& options, bool compact)
{
    document.SetFileName(outputPath);
    document.SetCompression(compact ? ctFlate : ctNone);
    document.SetObjectStreams(compact);
    document.SetProtectionEnabled(false);
    // Off, as the window leaves it, unless the command line asked for it.
    ApplyProtection(document, options.protection);
    document.SetPageMode(pmUseOutlines);
    document.SetPageLayout(plSinglePage);
    document.SetAutoLaunch(autoLaunch);
    document.NonEmbeddedFont().push_back("Impact");
    TPDFDocInfo& info = document.DocumentInfo();
    info.Author = PdfTextString(options.properties.author);
    info.Subject = PdfTextString(options.properties.subject);
    // Left as it was when no title is given; ExportToPdf fills this title through DocumentTitle
    // before it gets here.
    if (!options.properties.title.empty())
        info.Title = PdfTextString(options.properties.title);
    // Started only once every setting above is in place.
    document.StartDocument();
}

std::string DocumentTitle(const TConversionOptions& options, const std::string& ownTitle, const std::string& inputPath)
{
    if (!options.properties.title.empty())
        return options.properties.title;
    if (!ownTitle.empty())
        return ownTitle;
    // "/home/a/report.v2.docx" gives "report.v2.docx", and the cut at the last dot below gives
    // "report.v2"; an empty path gives "".
    std::string name = inputPath.substr(inputPath.rfind('/') == std::string::npos ? 0 : inputPath.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // dot > 0 keeps a name like ".profile" whole instead of leaving it empty.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

bool CompactFile(const TConversionOptions& options)
{
    return options.encoding == TPageEncoding::peLayered && options.maskCoding == pdf::TMaskCoding::mcJBIG2;
}

void WriteConversionDocument(TPDFDocument& document, const std::string& outputPath, bool autoLaunch,
                             const std::function<void()>& drawPages, const TConversionOptions& options, bool compact)
{
    // The document writes beside the output and renames over it once
    // complete; the viewer is shown the finished file.
    SetUpWordDocument(document, outputPath, false, options, compact);
    try {
        drawPages();
        AddFooters(document, options.marks);
    } catch (...) {
        // The Abort is skipped when the document is no longer in progress, and its own error is
        // swallowed so that the first error is the one rethrown.
        if (document.InProgress()) {
            try {
                document.Abort();
            } catch (...) {
            }
        }
        throw;
    }
    // Outside the try: a failure here gets no Abort from this function.
    document.FinishDocument();  // leaves the old file when it fails
    if (autoLaunch)
        LaunchViewer(outputPath);
}

int TPagePlacer::PictureDpi(const TConversionOptions& options)
{
    if (options.encoding == TPageEncoding::peLayered)
        return std::max(kLayeredDpi, options.dpi);
    return options.dpi;
}

double TPagePlacer::LineScale(const TConversionOptions& options)
{
    // For non-layered options PictureDpi returns options.dpi, so the ratio is exactly 1, and
    // likewise for layered options whose dpi is already at least kLayeredDpi.
    return PagePictureDpi(PictureDpi(options)) / PagePictureDpi(options.dpi);
}

TPagePlacer::TPagePlacer(TPDFDocument& document, const TConversionOptions& options, const std::string& workDir)
    : document_(document), options_(options), workDir_(workDir), logo_(LoadLogo(options.marks))
{
}

void TPagePlacer::Place(const QImage& picture, double pageW, double pageH, bool landscape, int number)
{
    // The first call draws on the page the started document already has; each later call adds one.
    if (!first_)
        document_.AddPage();
    first_ = false;
    TPDFPage* page = document_.CurrentPage();
    // Turned before FitPage reads the page's width and height, so the fit uses the turned sizes.
    page->SetOrientation(landscape ? 1 : 0);
    const TPlacement at = FitPage(pageW, pageH, page->PageWidth(), page->PageHeight());
    // One file name serves every page; Remove deletes the file whenever Place returns or throws.
    const std::string path = workDir_ + "/p.jpg";
    struct Remove {
        const std::string& path;
        ~Remove() { std::remove(path.c_str()); }
    } remove {path};
    const TMarks& marks = options_.marks;
    const bool layered = options_.encoding == TPageEncoding::peLayered;
    // The background of layered pictures: the quality asked for, less three
    // tenths (100 gives 70), since a background holds no text to keep sharp.
    const int backgroundQuality = std::clamp(options_.quality * 7 / 10, 1, 100);
    if (marks.mode == TMarkMode::mmPicture) {
        // One picture of the whole PDF page, the marks drawn into it.
        const double px = at.w > 0 ? picture.width() / at.w : 1;
        // At least 1 x 1 pixels, whatever the page size or scale.
        QImage whole(std::max(1, static_cast<int>(std::lround(page->PageWidth() * px))),
                     std::max(1, static_cast<int>(std::lround(page->PageHeight() * px))), QImage::Format_RGB32);
        whole.fill(Qt::white);
        {
            // At its own size, on whole pixels: the page picture is not
            // drawn a second time.
            QPainter canvas(&whole);
            canvas.drawImage(QPoint(static_cast<int>(std::lround(at.x * px)), static_cast<int>(std::lround(at.y * px))),
                             picture);
        }
        // The stamp angle is number x 10 degrees, so 30 for the third page.
        DrawMarksIntoPage(whole, px, {static_cast<double>(number) * 10}, number, logo_, marks);
        if (layered) {
            // px * 72 turns pixels per point into pixels per inch: 2.78 gives about 200.
            DrawLayeredPicture(document_, *page, whole, px * 72, 0, 0, page->PageWidth(), page->PageHeight(),
                               backgroundQuality, options_.maskCoding);
            return;
        }
        SavePicture(whole, path, options_.quality);
        page->DrawImage(document_.AddImageFile(path, icJpeg), 0, 0, page->PageWidth(), page->PageHeight(), 0);
        return;
    }
    if (layered) {
        // The resolution comes from the picture's width over its placed width, and falls back to
        // kLayeredDpi when that width is zero.
        DrawLayeredPicture(document_, *page, picture, at.w > 0 ? picture.width() / at.w * 72 : kLayeredDpi, at.x, at.y,
                           at.w, at.h, backgroundQuality, options_.maskCoding);
    } else {
        SavePicture(picture, path, options_.quality);
        page->DrawImage(document_.AddImageFile(path, icJpeg), at.x, at.y, at.w, at.h, 0);
    }
    // Only this path adds the marks as PDF content over the picture; the mmPicture path returned
    // above with them already drawn in.
    StampPage(document_, number, 10, marks.stamp, marks);
    if (!logo_.isNull()) {
        // The logo goes into the document once, on its first page, and later pages reuse its
        // index.
        if (logoIndex_ < 0)
            logoIndex_ = AddLogo(document_, logo_);
        DrawLogo(document_, logoIndex_, logo_, marks);
    }
}

TPlacement FitPage(double w, double h, double pw, double ph)
{
    // A page size of zero or less fills the whole PDF page.
    if (w <= 0 || h <= 0)
        return {0, 0, pw, ph};
    // An A3 page (842 x 1191) on A4 (595 x 842) takes the scale min(0.7066, 0.7070) = 0.7066,
    // giving 595 x 841.6 at y = 0.2.
    const double scale = std::min(pw / w, ph / h);
    return {(pw - w * scale) / 2, (ph - h * scale) / 2, w * scale, h * scale};
}

void ExportToPdf(TMyWord& word, const std::string& outputPath, TProgressSink& progress, bool autoLaunch,
                 const TConversionOptions& options, const std::string& inputPath)
{
    word.ConvertListNumbers();
    word.SelectDocumentEnd();
    const int count = word.CountPages();
    // Thrown before any working folder exists.
    if (count < 1)
        throw Error("The document has no pages");
    // At most PageLimit (10) of the document's pages are taken.
    const std::vector<int> pages = SelectPages(options.pages, count, PageLimit);
    const int n = static_cast<int>(pages.size());

    // A private working folder per conversion, removed on every path.
    const std::string workDir = MakePrivateTempDir("zandrel-work-");
    // Runs on return and on throw alike. The document is undone and closed without saving, with
    // close errors ignored, and then the progress is ended and the folder removed.
    struct Cleanup {
        TMyWord& word;
        TProgressSink& progress;
        std::string dir;
        ~Cleanup()
        {
            word.Undo();
            try {
                word.CloseActiveDocument(false);
            } catch (...) {
            }
            progress.ProgressEnd(false);
            RemoveTree(dir);
        }
    } cleanup {word, progress, workDir};

    // A copy, so that the title can be filled in without changing the caller's options.
    TConversionOptions settings = options;
    settings.properties.title = DocumentTitle(options, word.Title(), inputPath);
    TPDFDocument document;
    word.SetTextSmoothing(settings.encoding != TPageEncoding::peLayered);
    progress.ProgressBegin(n, "正在导出Pdf", true);
    WriteConversionDocument(
        document, outputPath, autoLaunch,
        [&] {
            // Made inside the callback, once the document has been started.
            TPagePlacer placer(document, settings, workDir);
            // The pictures at the encoding's resolution; the page lines as on
            // a page picture of the resolution asked for.
            TConversionOptions drawing = settings;
            drawing.dpi = TPagePlacer::PictureDpi(settings);
            const double lineScale = TPagePlacer::LineScale(settings);
            for (int k = 0; k < n; ++k) {
                // Copied at the encoding's resolution; PagePictureBitmap then takes that picture.
                TPageSetupValues s = word.CopyPagePicture(pages[static_cast<size_t>(k)], drawing.dpi);
                placer.Place(PagePictureBitmap(drawing, lineScale, TSlotUse::Take), s.PageWidth, s.PageHeight, s.Landscape, k + 1);
                // A stop ends the loop: the pages placed so far are kept and the file is finished
                // normally.
                if (progress.ProgressStep(1))
                    break;
                word.MoveDown();
            }
        },
        settings, CompactFile(settings));
}

void ConvertWordDocument(const std::string& documentPath, const std::string& outputPath, TProgressSink& progress,
                         bool autoLaunch, TOfficeEngine* engine, const TConversionOptions& options)
{
    // What can be checked without the engine is, before it starts.
    CheckOfficeInput(documentPath, TOfficeInput::Document);
    // These checks fail the conversion before the engine opens anything.
    CheckOutputWritable(outputPath);
    CheckMarks(options.marks);
    TMyWord word(false, engine);
    word.OpenDocument(documentPath, true, options.password);
    ExportToPdf(word, outputPath, progress, autoLaunch, options, documentPath);
}

}  // namespace office
