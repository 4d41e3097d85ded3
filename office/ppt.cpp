/*
 * Converts a presentation into a PDF of slide pictures laid out several to a landscape page.
 * ConvertPresentation checks what it can, makes a private working folder and sizes the cells in
 * pixels. TmyPowerPoint has the office engine export the presentation to PDF once, and poppler
 * draws each selected slide at its fitted size into numbered JPEGs there. AssembleSlidePages then
 * reads them back in order, places them through SlideCellSize, SlidePosition and FitInCell, and
 * stamps the marks into the PDF pages or into one picture per page.
 */
#include "office/ppt.h"
#include "office/inputs.h"

#include "office/assembly.h"
#include "office/engine_uno.h"
#include "office/marks.h"
#include "office/options.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/progress.h"
#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/images.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QPainter>
#include <poppler-qt6.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace office {

using namespace pdf;

using namespace com::sun::star;
using rtl::OUString;

namespace {

// The pictures of the working folder: names ending in ".jpg" in any case,
// hidden entries skipped. Only their number is used.
int CountSlidePictures(const std::string& dir)
{
    // AssembleSlidePages reads pictures 1 to this count by their numbered names, so only the slide
    // pictures may end in ".jpg" here; a folder that cannot be opened throws.
    DIR* d = opendir(dir.c_str());
    if (!d)
        throw Error("The working folder cannot be read: " + dir);
    int n = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.size() < 4)
            continue;
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        n += ext == ".JPG";
    }
    closedir(d);
    return n;
}

constexpr std::uint8_t kLandscape = 1;

}  // namespace

// Cell sizes in points, all 4:3; only 1, 2, 3, 4, 6 and 9 per page have one, and every other
// number, zero and negatives included, gets none.
std::optional<TSlideCell> SlideCellSize(int perPage)
{
    switch (perPage) {
    case 1:
        return TSlideCell {720, 540};
    case 2:
    case 4:
        return TSlideCell {280, 210};
    case 3:
    case 6:
    case 9:
        return TSlideCell {220, 165};
    default:
        return std::nullopt;
    }
}

int SlidesPerPage(const std::string& text)
{
    // The whole text must be a decimal integer; anything else counts as 1.
    if (text.empty() || text.size() > 9)
        return 1;
    // An optional sign is allowed, so "+4" is 4 and "-2" is -2, which SlideCellSize then refuses;
    // "4x", "" and a lone "+" count as 1, and at most nine characters keep std::stoi within int.
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return 1;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            return 1;
    return std::stoi(text);
}

// Top-left corner, in page points, of 1-based slot s, with equal gaps around the cells. Two per
// page on an 842 × 595 page: gap (595 − 420) / 3 ≈ 58.3, slot 1 at y ≈ 58.3, slot 2 at y ≈ 326.7,
// both at x = 281.
std::optional<TSlidePosition> SlidePosition(int perPage, int s, int pw, int ph)
{
    auto cell = SlideCellSize(perPage);
    if (!cell)
        return std::nullopt;
    const double PW = pw, PH = ph, w = cell->w, h = cell->h;
    switch (perPage) {
    case 1:
        return TSlidePosition {(PW - w) / 2, (PH - h) / 2};
    case 2:
        return TSlidePosition {(PW - w) / 2, (PH - 2 * h) / 3 * s + (s - 1) * h};
    case 3:
        // Three per page form one column a quarter of the spare width from the left edge, not
        // centred.
        return TSlidePosition {(PW - w) / 4, (PH - 3 * h) / 4 * s + (s - 1) * h};
    case 4: {
        double x = (s % 2 == 1) ? (PW - 2 * w) / 3 : (PW - 2 * w) / 3 * 2 + w;
        double y = (s <= 2) ? (PH - 2 * h) / 3 : (PH - 2 * h) / 3 * 2 + h;
        return TSlidePosition {x, y};
    }
    case 6: {
        double x = (s % 2 == 1) ? (PW - 2 * w) / 3 : (PW - 2 * w) / 3 * 2 + w;
        int row = (s - 1) / 2;  // 0, 1, 2
        double gap = (PH - 3 * h) / 4;
        double y = row == 0 ? gap : row == 1 ? gap * 2 + h : gap * 3 + 2 * h;
        return TSlidePosition {x, y};
    }
    case 9: {
        // Nine per page fill a 3 × 3 grid row by row: slot 5 is column 1, row 1, the centre.
        int col = (s - 1) % 3, row = (s - 1) / 3;
        double gx = (PW - 3 * w) / 4, gy = (PH - 3 * h) / 4;
        double x = col == 0 ? gx : col == 1 ? gx * 2 + w : gx * 3 + 2 * w;
        double y = row == 0 ? gy : row == 1 ? gy * 2 + h : gy * 3 + 2 * h;
        return TSlidePosition {x, y};
    }
    }
    return std::nullopt;
}

std::string SlideFilePath(const std::string& workDir, int slide)
{
    // A missing slash is added: "/tmp/w" and slide 3 give "/tmp/w/幻灯片3.jpg"; an empty folder gives
    // a relative name.
    std::string dir = workDir;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "幻灯片" + std::to_string(slide) + ".jpg";
}

TCellFit FitInCell(const TSlideCell& cell, int pixelW, int pixelH)
{
    if (pixelW <= 0 || pixelH <= 0)
        return {0, 0, static_cast<double>(cell.w), static_cast<double>(cell.h)};
    // Compared in integers: a picture of the cell's own proportions fills it
    // exactly.
    const double cw = cell.w, ch = cell.h;
    double w = cw, h = ch;
    // Cross-multiplied in long long so pixel counts times cell points cannot overflow; a wider
    // picture keeps the cell's width. E.g. 1600 × 900 in 280 × 210: 336000 ≥ 252000, so h = 157.5,
    // centred at dy = 26.25.
    if (static_cast<long long>(pixelW) * cell.h >= static_cast<long long>(pixelH) * cell.w)
        h = cw * pixelH / pixelW;
    else
        w = ch * pixelW / pixelH;
    // A picture made for the cell whose sides were rounded to whole pixels
    // fills it too: less than a pixel short is the rounding, not the slide.
    if ((cw - w) * pixelW / w < 1 && (ch - h) * pixelH / h < 1)
        return {0, 0, cw, ch};
    // E.g. 611 × 458 pixels in 220 × 165 gives h ≈ 164.91, about a quarter pixel short, so the
    // rounding test returns the whole cell instead of this centred fit.
    return {(cw - w) / 2, (ch - h) / 2, w, h};
}

void PlaceSlide(TPDFPage& page, int index, int perPage, int& slot, int pixelW, int pixelH)
{
    auto cell = SlideCellSize(perPage);
    auto at = SlidePosition(perPage, slot, page.PageWidth(), page.PageHeight());
    if (cell && at) {
        const TCellFit fit = FitInCell(*cell, pixelW, pixelH);
        page.DrawImage(index, at->x + fit.dx, at->y + fit.dy, fit.w, fit.h, 0);
    }
    // The slot advances even when the layout is unknown and nothing is drawn, so pages still fill
    // and break after perPage pictures.
    ++slot;
}

// ---- the engine side ----------------------------------------------------------------

struct TmyPowerPoint::Impl {
    uno::Reference<lang::XComponent> document;
    uno::Reference<container::XIndexAccess> slides;
    // Every slide drawn by the engine at once, as it exports a PDF: what
    // the slide pictures are made of.
    std::unique_ptr<Poppler::Document> drawn;
};

TmyPowerPoint::TmyPowerPoint(TOfficeEngine* engine) : impl_(new Impl), engine_(engine ? *engine : SharedEngine())
{
    // impl_ is a raw pointer and the destructor does not run when the constructor throws, so it is
    // deleted here before the error goes on.
    try {
        engine_.EnsureRunning();
    } catch (...) {
        delete impl_;
        throw;
    }
}

TmyPowerPoint::~TmyPowerPoint()
{
    Close();
    delete impl_;
}

bool TmyPowerPoint::HasPresentation() const
{
    return impl_->document.is();
}

void TmyPowerPoint::Open(const std::string& path, const std::string& password)
{
    Close();
    uno::Reference<lang::XComponent> doc =
        OpenInput(engine_, path, TOfficeInput::Presentation, "The file is not a presentation: ", nullptr, password);
    // Stored before the check so that the Close below also closes a document that turns out not to
    // be a presentation.
    impl_->document = doc;

    bool ok = EngineCall(engine_, engine_.Options().callTimeout, "examining the presentation", [&] {
        uno::Reference<lang::XServiceInfo> info(doc, uno::UNO_QUERY);
        uno::Reference<drawing::XDrawPagesSupplier> pages(doc, uno::UNO_QUERY);
        if (!info.is() || !pages.is() || !info->supportsService("com.sun.star.presentation.PresentationDocument"))
            return false;
        impl_->slides.set(pages->getDrawPages(), uno::UNO_QUERY);
        return impl_->slides.is();
    });
    if (!ok) {
        Close();
        throw Error("The file is not a presentation: " + path);
    }
}

std::string TmyPowerPoint::Title()
{
    if (!HasPresentation())
        throw Error("No presentation is open");
    return InputTitle(engine_, impl_->document);
}

void TmyPowerPoint::Close()
{
    // The fields are emptied before CloseInput, so the object counts as closed even if closing
    // fails; the local reference keeps the document for that call, and dropping the cached drawing
    // makes a next Open draw its own slides.
    auto doc = impl_->document;
    impl_->drawn.reset();
    impl_->slides.clear();
    impl_->document.clear();
    CloseInput(engine_, doc, "presentation");
}

int TmyPowerPoint::CountSlides()
{
    if (!HasPresentation())
        throw Error("No presentation is open");
    return EngineCall(engine_, engine_.Options().callTimeout, "counting the slides",
                      [&] { return static_cast<int>(impl_->slides->getCount()); });
}

void TmyPowerPoint::ExportSlide(int slide, const std::string& path, int w, int h)
{
    if (!HasPresentation())
        throw Error("No presentation is open");
    if (w < 1 || h < 1)
        throw Error("A slide picture needs a size");
    // The engine is asked for the count on every call; a slide outside 1..count throws before
    // anything is drawn.
    const int count = CountSlides();
    if (slide < 1 || slide > count)
        throw Error("The presentation has no slide " + std::to_string(slide));
    // The whole presentation is drawn once, as the engine exports it, with
    // the shadows and effects of its own export; each slide is then drawn
    // here straight at its picture's size.
    if (!impl_->drawn) {
        // Drawn on the first call only and kept until Close; later slides are rendered from it
        // without the engine.
        impl_->drawn = DrawnAsPdf(engine_, impl_->document, "impress_pdf_Export", OUString(), "drawing the slides");
        if (!impl_->drawn || impl_->drawn->numPages() != count) {
            // Dropped when its page count differs, so a next call tries the export again.
            impl_->drawn.reset();
            throw Error("The office engine could not draw the slides");
        }
    }
    std::unique_ptr<Poppler::Page> page = impl_->drawn->page(slide - 1);
    const QSizeF size = page ? page->pageSizeF() : QSizeF();
    if (size.width() <= 0 || size.height() <= 0)
        throw Error("The office engine could not draw slide " + std::to_string(slide));
    // Resolutions chosen so the page comes out at w × h pixels: a 720-point-wide slide asked at
    // 1833 pixels renders at 1833 × 72 / 720 = 183.3 dpi.
    QImage picture = page->renderToImage(w * 72.0 / size.width(), h * 72.0 / size.height());
    if (picture.isNull())
        throw Error("The office engine could not draw slide " + std::to_string(slide));
    // Rounding may leave a pixel more or less: cut or padded, never scaled.
    if (picture.width() != w || picture.height() != h) {
        // Drawn at the top-left corner of a white picture of the exact size, so an extra pixel is
        // cut and a missing one stays white.
        QImage exact(w, h, QImage::Format_RGB32);
        exact.fill(Qt::white);
        QPainter painter(&exact);
        painter.drawImage(0, 0, picture);
        painter.end();
        picture = exact;
    }
    picture = picture.convertToFormat(QImage::Format_RGB32);
    // A slide of greys alone is a grey picture (the drawing's smoothing may
    // tint an edge by a step or two).
    bool grey = true;
    for (int y = 0; y < picture.height() && grey; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width() && grey; ++x) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            // Channels within 3 of each other count as grey: (120, 122, 123) is grey, (120, 125,
            // 120) is not; the first coloured pixel ends the scan.
            grey = std::max({r, g, b}) - std::min({r, g, b}) <= 3;
        }
    }
    SavePicture(grey ? picture.convertToFormat(QImage::Format_Grayscale8) : picture, path, SlidePictureQuality);
}

TSlideCell TmyPowerPoint::FitSlide(int slide, int w, int h)
{
    if (!HasPresentation())
        throw Error("No presentation is open");
    // Only the ratio of the draw page's Width and Height is used, so their unit does not matter.
    auto size = EngineCall(engine_, engine_.Options().callTimeout, "measuring slide " + std::to_string(slide), [&] {
        if (slide < 1 || slide > impl_->slides->getCount())
            throw Error("The presentation has no slide " + std::to_string(slide));
        uno::Reference<beans::XPropertySet> page(impl_->slides->getByIndex(slide - 1), uno::UNO_QUERY_THROW);
        return std::make_pair(page->getPropertyValue("Width").get<sal_Int32>(),
                              page->getPropertyValue("Height").get<sal_Int32>());
    });
    // E.g. a 611 × 458 cell and a 28000 × 15750 slide: 28000 × 458 ≥ 15750 × 611, so the height is
    // 611 × 15750 / 28000 ≈ 343.7, returned as 611 × 344; no side drops below 1.
    const TCellFit fit = FitInCell({w, h}, size.first, size.second);
    return {std::max(1, static_cast<int>(std::lround(fit.w))), std::max(1, static_cast<int>(std::lround(fit.h)))};
}

void TmyPowerPoint::ExportSlides(const std::string& path, int w, int h, const std::string& workDir,
                                 TProgressSink& progress, const TConversionOptions& options)
{
    // Open closes whatever was open before; the presentation stays open afterwards so Title can
    // still read it.
    Open(path, options.password);
    const int count = CountSlides();
    if (count < 1)
        throw Error("The presentation has no slides: " + path);
    // Picture k is named by its place k in this list, not by its slide number, so slides 3 and 5
    // become 幻灯片1 and 幻灯片2.
    const std::vector<int> slides = SelectPages(options.pages, count, SlideLimit);
    const int n = static_cast<int>(slides.size());
    // Twice the slide count: these steps cover the export, and AssembleSlidePages steps once per
    // picture for the other half.
    progress.ProgressBegin(2 * n, "正在扫描", true);
    for (int k = 1; k <= n; ++k) {
        const int slide = slides[static_cast<size_t>(k - 1)];
        const TSlideCell size = FitSlide(slide, w, h);
        ExportSlide(slide, SlideFilePath(workDir, k), size.w, size.h);
        // A stop keeps the pictures made so far, and the assembly places only those.
        if (progress.ProgressStep(1))
            break;
    }
}

// ---- the assembly -------------------------------------------------------------------

void AssembleSlidePages(const std::string& outputPath, int perPage, const std::string& workDir,
                        TProgressSink& progress, bool autoLaunch, const TConversionOptions& options)
{
    // Ends the progress display on every way out of the function, normal or thrown.
    struct Cleanup {
        TProgressSink& progress;
        ~Cleanup() { progress.ProgressEnd(false); }
    } cleanup {progress};

    // The pictures actually written, fewer than the selection when the export was stopped.
    const int count = CountSlidePictures(workDir);
    // With a range asked for, every slide of it is placed.
    const int placeable = options.pages.Default() ? PlacedPictureLimit : count;
    const TMarks& marks = options.marks;
    const bool intoPictures = marks.mode == TMarkMode::mmPicture;
    const QImage logo = LoadLogo(marks);
    int logoIndex = -1;
    TPDFDocument document;
    WriteConversionDocument(
        document, outputPath, autoLaunch,
        [&] {
            int slot = 1;
            int pageNumber = 1;
            // A full page followed by more pictures is stamped at once; the
            // next page begins (stamped with the same number) only when its
            // first picture comes, so that a stop never leaves an empty
            // last page.
            int nextPageStamp = 0;
            // In picture mode the page is drawn whole, the marks into it,
            // at the slides' resolution.
            const double px = (options.dpi > 0 ? options.dpi : SlidePictureDpi) / 72.0;
            QImage canvas;
            std::vector<double> stampAngles;
            // In picture mode only the angle number × 5 is collected, 15 for 3, and drawn into the
            // canvas when the page is finished; otherwise the stamp goes on the PDF page at once.
            auto stamp = [&](int number) {
                if (intoPictures)
                    stampAngles.push_back(static_cast<double>(number) * 5);
                else
                    StampPage(document, number, 5, marks.stamp, marks);
            };
            // In picture mode the canvas gets the marks and is saved, added, removed and drawn
            // over the whole page, so the one name page.jpg serves each page; otherwise only the
            // logo is drawn.
            auto finishPage = [&] {
                TPDFPage* page = document.CurrentPage();
                if (intoPictures && !canvas.isNull()) {
                    DrawMarksIntoPage(canvas, px, stampAngles, pageNumber, logo, marks);
                    const std::string path = workDir + "/page.jpg";
                    SavePicture(canvas, path, SlidePictureQuality);
                    const int index = document.AddImageFile(path, icJpeg);
                    std::remove(path.c_str());
                    page->DrawImage(index, 0, 0, page->PageWidth(), page->PageHeight(), 0);
                } else if (!intoPictures && !logo.isNull()) {
                    if (logoIndex < 0)
                        logoIndex = AddLogo(document, logo);
                    DrawLogo(document, logoIndex, logo, marks);
                }
                canvas = QImage();
                stampAngles.clear();
            };
            auto startCanvas = [&] {
                if (!intoPictures)
                    return;
                TPDFPage* page = document.CurrentPage();
                canvas = QImage(static_cast<int>(std::lround(page->PageWidth() * px)),
                                static_cast<int>(std::lround(page->PageHeight() * px)), QImage::Format_RGB32);
                canvas.fill(Qt::white);
            };
            // Set before startCanvas, which sizes the canvas from the page.
            document.CurrentPage()->SetOrientation(kLandscape);
            startCanvas();
            for (int i = 1; i <= count; ++i) {
                const std::string path = SlideFilePath(workDir, i);
                if (i <= placeable) {
                    // Four per page and ten pictures: after picture 4 page 1 is stamped 4; picture
                    // 5 opens page 2, stamped 4 again and, after picture 8, also 8; picture 9
                    // opens page 3, stamped 8.
                    if (nextPageStamp > 0) {
                        finishPage();
                        document.AddPage();
                        ++pageNumber;
                        document.CurrentPage()->SetOrientation(kLandscape);
                        startCanvas();
                        stamp(nextPageStamp);
                        slot = 1;
                        nextPageStamp = 0;
                    }
                    if (intoPictures) {
                        QImage slide(QString::fromUtf8(path.c_str()));
                        if (slide.isNull())
                            throw Error("Cannot read the picture of slide " + std::to_string(i));
                        auto cell = SlideCellSize(perPage);
                        auto at = SlidePosition(perPage, slot, document.CurrentPage()->PageWidth(),
                                                document.CurrentPage()->PageHeight());
                        if (cell && at) {
                            const TCellFit fit = FitInCell(*cell, slide.width(), slide.height());
                            QPainter painter(&canvas);
                            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                            painter.drawImage(QRectF((at->x + fit.dx) * px, (at->y + fit.dy) * px, fit.w * px,
                                                     fit.h * px),
                                              slide);
                        }
                        ++slot;
                    } else {
                        int index = document.AddImageFile(path, icJpeg);
                        const TPDFImage* picture = document.Images().Item(index);
                        PlaceSlide(*document.CurrentPage(), index, perPage, slot, picture->Width(),
                                   picture->Height());
                    }
                    // Not on the last picture nor on the last placeable one, so no page is opened
                    // for pictures that never come.
                    if (i < count && i < placeable && slot > perPage) {
                        stamp(i);
                        nextPageStamp = i;
                    }
                }
                // Every picture is removed once read, placed or not, and each is one progress
                // step; a stop ends the loop.
                std::remove(path.c_str());
                if (progress.ProgressStep(1))
                    break;
            }
            // A result of one page was never stamped: the built-in stamp
            // keeps that rule, the user's own goes on every page.
            if (pageNumber == 1 && !marks.BuiltInStamp())
                stamp(1);
            // The last page is finished here, as no later picture would finish it.
            finishPage();
        },
        options);
}

void ConvertPresentation(const std::string& presentationPath, const std::string& outputPath, int perPage,
                         TProgressSink& progress, bool autoLaunch, TOfficeEngine* engine,
                         const TConversionOptions& options)
{
    // What can be checked without the engine is, before it starts.
    CheckOfficeInput(presentationPath, TOfficeInput::Presentation);
    CheckOutputWritable(outputPath);
    CheckMarks(options.marks);
    TConversionOptions settings = options;
    // A private working folder per conversion, removed on every path.
    struct WorkDir {
        // Declared before endProgress, so it is destroyed after it: the progress display ends
        // before the folder is removed.
        std::string path = MakePrivateTempDir("zandrel-work-");
        ~WorkDir() { RemoveTree(path); }
    } work;
    // The export may fail with the progress display open; it ends here then.
    struct EndProgress {
        TProgressSink& progress;
        bool armed = true;
        ~EndProgress()
        {
            if (armed)
                progress.ProgressEnd(false);
        }
    } endProgress {progress};

    // A number the drop-down does not offer exports at the full-page size
    // and places nothing.
    TSlideCell cell = SlideCellSize(perPage).value_or(TSlideCell {720, 540});
    // Drawn at SlidePictureDpi for the size of their cell (small text of a
    // nine-up page stays legible), or at the resolution asked for; the
    // pictures are placed in the same cells either way.
    const int dpi = options.dpi > 0 ? options.dpi : SlidePictureDpi;
    // The cell in pixels: 220 × 165 points at 300 dpi become lround(916.7) × lround(687.5) = 917 ×
    // 688.
    cell = {static_cast<int>(std::lround(cell.w * dpi / 72.0)), static_cast<int>(std::lround(cell.h * dpi / 72.0))};
    {
        // Scoped so the presentation is closed before the assembly; its title is read while it is
        // still open.
        TmyPowerPoint ppt(engine);
        ppt.ExportSlides(presentationPath, cell.w, cell.h, work.path, progress, options);
        settings.properties.title = DocumentTitle(options, ppt.Title(), presentationPath);
    }
    // Disarmed because AssembleSlidePages ends the progress display itself on every way out.
    endProgress.armed = false;
    AssembleSlidePages(outputPath, perPage, work.path, progress, autoLaunch, settings);
}

}  // namespace office
