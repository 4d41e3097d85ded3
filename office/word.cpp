/*
 * Presents a document opened in the office engine as a series of page pictures with their page
 * setups, and converts files from one format to another through the engine. OpenDocument accepts
 * text, web and spreadsheet documents; every other method needs it to have succeeded. Text pages
 * are counted and measured through the view controller and page styles. Pictures come from PDF
 * ranges the engine exports, rendered with Poppler and cached in Impl::pages. Spreadsheets are
 * exported whole once, and their PDF gives both the count and the sizes. CopyPagePicture leaves
 * its picture in a per-thread slot and returns the setup.
 */
#include "office/word.h"

#include "office/engine_uno.h"
#include "office/inputs.h"
#include "office/pictures.h"

#include <filesystem>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/XOutputStream.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/XPageCursor.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <cmath>
#include <sys/stat.h>

namespace office {

using namespace pdf;

using namespace com::sun::star;
using rtl::OUString;

// Each thread has its own slot. CopyPagePicture overwrites it on each call, so a caller reads it
// before asking for the next page.
TPagePicture& PagePictureSlot()
{
    thread_local TPagePicture slot;
    return slot;
}

namespace {

// The filters of plain text (see IsPlainTextType).
bool IsPlainTextFilter(const std::string& filter)
{
    return filter == "Text" || filter == "Text (encoded)";
}

double HmmToPoints(sal_Int32 v)
{
    // Converts hundredths of a millimetre to points: 2540 per inch against 72 points per inch.
    // 21000 (210 mm) gives about 595.3 points.
    return v * 72.0 / 2540.0;
}

// Pages first..last of the open document as the engine drew them, in one
// PDF; pictures are made of them here.
struct TDrawnPages {
    // A null pdf means nothing is cached. Otherwise it holds the 1-based pages first..last, and
    // PDF index 0 is page first.
    std::unique_ptr<Poppler::Document> pdf;
    int first = 0, last = 0;
};

}  // namespace

struct TMyWord::Impl {
    uno::Reference<lang::XComponent> document;
    uno::Reference<frame::XModel> model;
    uno::Reference<frame::XController> controller;
    std::string path;
    TDrawnPages pages;
    // A spreadsheet: its pages are those the engine prints, all drawn at
    // once, since a spreadsheet's view has no pages to count.
    bool sheet = false;
    bool smoothText = true;
};

// The member initializer picks the given engine, or else the shared one. The destructor does not
// run when the constructor throws, so impl_ is freed here before the exception goes on.
TMyWord::TMyWord(bool visible, TOfficeEngine* engine) : impl_(new Impl), engine_(engine ? *engine : SharedEngine())
{
    try {
        EnsureConnected(visible);
    } catch (...) {
        delete impl_;
        throw;
    }
}

TMyWord::~TMyWord()
{
    try {
        // Exceptions are swallowed because a destructor must not throw.
        CloseActiveDocument(false);
    } catch (...) {
    }
    delete impl_;
}

void TMyWord::EnsureConnected(bool /*visible*/)
{
    engine_.EnsureRunning();
}

bool TMyWord::HasDocument() const
{
    return impl_->document.is();
}

void TMyWord::OpenDocument(const std::string& path, bool /*readOnly*/, const std::string& password)
{
    // Any previous document is closed first, so at most one is open per object.
    CloseActiveDocument(false);
    bool text = false;
    uno::Reference<lang::XComponent> doc = OpenInput(engine_, path, TOfficeInput::Document,
                                                     "The file is not a word-processing document: ", &text, password);
    impl_->document = doc;
    impl_->path = path;

    // Refuses anything that is not a spreadsheet, text or web document, and a missing controller.
    // A document loaded with a plain-text filter is also refused unless OpenInput set text.
    bool ok = EngineCall(engine_, engine_.Options().callTimeout, "examining the document", [&] {
        uno::Reference<lang::XServiceInfo> info(doc, uno::UNO_QUERY);
        impl_->model.set(doc, uno::UNO_QUERY);
        if (!info.is() || !impl_->model.is())
            return false;
        impl_->sheet = info->supportsService("com.sun.star.sheet.SpreadsheetDocument");
        if (!impl_->sheet && !(info->supportsService("com.sun.star.text.TextDocument") ||
                               info->supportsService("com.sun.star.text.WebDocument")))
            return false;
        filterName_.clear();
        for (const auto& a : impl_->model->getArgs())
            if (a.Name == "FilterName")
                filterName_ = ToUtf8(a.Value.get<OUString>());
        impl_->controller = impl_->model->getCurrentController();
        return impl_->controller.is() && (text || !IsPlainTextFilter(filterName_));
    });
    if (!ok) {
        // Closing on refusal leaves the object with no document rather than a half-examined one.
        CloseActiveDocument(false);
        throw Error("The file is not a word-processing document: " + path);
    }
}

int TMyWord::CountPages()
{
    if (!HasDocument())
        throw Error("No document is open");
    // A spreadsheet is exported whole on the first call, and its PDF page count is the count from
    // then on. Later calls and SheetPageSetup reuse that PDF.
    if (impl_->sheet) {
        if (!impl_->pages.pdf) {
            impl_->pages.pdf = DrawnAsPdf(engine_, impl_->document, "calc_pdf_Export", OUString(), "printing the sheets");
            if (!impl_->pages.pdf)
                throw Error("The engine could not print the spreadsheet");
            impl_->pages.first = 1;
            impl_->pages.last = impl_->pages.pdf->numPages();
        }
        return impl_->pages.last;
    }
    // Text documents ask the controller's PageCount, with the load timeout rather than the call
    // timeout.
    return EngineCall(engine_, engine_.Options().loadTimeout, "counting the pages", [&] {
        uno::Reference<beans::XPropertySet> props(impl_->controller, uno::UNO_QUERY_THROW);
        return static_cast<int>(props->getPropertyValue("PageCount").get<sal_Int32>());
    });
}

namespace {

// Sizes are in hundredths of a millimetre, as the engine gives them.
struct TRawPageSetup {
    sal_Int32 width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
    bool landscape = false;
    // False for a page the view cannot go to: a blank page the engine puts
    // in itself (before a section that starts on a right or left page).
    bool reached = true;
};

}  // namespace

// Moves the view cursor to the page and reads the page style it stands in, so the view's position
// changes as a side effect. A page the cursor cannot reach comes back with reached false and no
// sizes.
static TRawPageSetup ReadPageSetup(TOfficeEngine& engine, uno::Reference<frame::XModel>& model,
                                   uno::Reference<frame::XController>& controller, int page)
{
    return EngineCall(engine, engine.Options().callTimeout, "reading the page setup", [&] {
        uno::Reference<text::XTextViewCursorSupplier> supplier(controller, uno::UNO_QUERY_THROW);
        auto cursor = supplier->getViewCursor();
        uno::Reference<text::XPageCursor> pages(cursor, uno::UNO_QUERY_THROW);
        if (!pages->jumpToPage(static_cast<sal_Int16>(page))) {
            TRawPageSetup none;
            none.reached = false;
            return none;
        }
        uno::Reference<beans::XPropertySet> cursorProps(cursor, uno::UNO_QUERY_THROW);
        OUString styleName = cursorProps->getPropertyValue("PageStyleName").get<OUString>();
        uno::Reference<style::XStyleFamiliesSupplier> families(model, uno::UNO_QUERY_THROW);
        uno::Reference<container::XNameAccess> pageStyles(
            families->getStyleFamilies()->getByName("PageStyles"), uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> style(pageStyles->getByName(styleName), uno::UNO_QUERY_THROW);
        auto get = [&](const char* name) { return style->getPropertyValue(OUString::createFromAscii(name)); };
        TRawPageSetup r;
        r.width = get("Width").get<sal_Int32>();
        r.height = get("Height").get<sal_Int32>();
        r.left = get("LeftMargin").get<sal_Int32>();
        r.right = get("RightMargin").get<sal_Int32>();
        r.top = get("TopMargin").get<sal_Int32>();
        r.bottom = get("BottomMargin").get<sal_Int32>();
        // A word processor counts the header and footer areas as part of the
        // top and bottom margins; the text area is what lies between them.
        if (get("HeaderIsOn").get<bool>())
            r.top += get("HeaderHeight").get<sal_Int32>();
        if (get("FooterIsOn").get<bool>())
            r.bottom += get("FooterHeight").get<sal_Int32>();
        r.landscape = get("IsLandscape").get<bool>();
        return r;
    });
}

static TPageSetupValues ToPoints(const TRawPageSetup& r)
{
    TPageSetupValues v;
    v.PageWidth = static_cast<float>(HmmToPoints(r.width));
    v.PageHeight = static_cast<float>(HmmToPoints(r.height));
    v.LeftMargin = static_cast<float>(HmmToPoints(r.left));
    v.TopMargin = static_cast<float>(HmmToPoints(r.top));
    v.RightMargin = static_cast<float>(HmmToPoints(r.right));
    v.BottomMargin = static_cast<float>(HmmToPoints(r.bottom));
    v.Landscape = r.landscape;
    return v;
}

TPageSetupValues TMyWord::GetPageSetup(int page)
{
    if (!HasDocument())
        throw Error("No document is open");
    // Spreadsheet sizes come from the printed PDF. A text page the view cannot reach is an error
    // here, unlike in CopyPagePicture.
    if (impl_->sheet)
        return SheetPageSetup(page);
    const TRawPageSetup raw = ReadPageSetup(engine_, impl_->model, impl_->controller, page);
    if (!raw.reached)
        throw Error("The engine could not go to page " + std::to_string(page));
    return ToPoints(raw);
}

namespace {

// The engine draws the pages as it prints them, to a PDF of several pages
// at a time, and each page is made a picture here: drawing vector pages
// into pictures in the engine, one call a page, took several times longer.
// size: the page's size in points.
QImage DrawnPage(TOfficeEngine& engine, const uno::Reference<lang::XComponent>& document, TDrawnPages& pages,
                 int page, int count, int dpi, bool smoothText, QSizeF& size)
{
    // As many as a conversion takes by default.
    constexpr int kPagesAtOnce = 10;
    // Redrawing happens when nothing is cached or the page lies outside the cached range. With 25
    // pages and page 12, the engine is asked for "12-21" and must return 10 pages; otherwise it is
    // asked for "12-12", and a mismatch on one page is an error. The cache is dropped first, so a
    // throw leaves none behind.
    if (!pages.pdf || page < pages.first || page > pages.last) {
        pages.pdf.reset();
        int last = std::min(count, page + kPagesAtOnce - 1);
        for (;;) {
            std::unique_ptr<Poppler::Document> doc =
                DrawnAsPdf(engine, document, "writer_pdf_Export", OUString::number(page) + "-" + OUString::number(last),
                              "drawing page " + std::to_string(page));
            if (!doc)
                throw Error("The engine gave no picture of page " + std::to_string(page));
            if (doc->numPages() == last - page + 1) {
                pages.pdf = std::move(doc);
                break;
            }
            // Pages counted otherwise than the engine's page numbers (blank
            // pages it inserts, say): one page at a time then.
            if (last == page)
                throw Error("The engine gave no picture of page " + std::to_string(page));
            last = page;
        }
        pages.first = page;
        pages.last = last;
    }
    // Index 0 is page first, so page 14 in a range from 12 is index 2.
    std::unique_ptr<Poppler::Page> drawn = pages.pdf->page(page - pages.first);
    QImage image;
    if (drawn) {
        size = drawn->pageSizeF();
        // Drawn straight at the size the page picture has, so that no second
        // scaling thins and greys the strokes.
        const QSize at = PagePictureSize(size, dpi);
        if (at.width() > 0 && at.height() > 0 && size.width() > 0 && size.height() > 0) {
            pages.pdf->setRenderHint(Poppler::Document::TextAntialiasing, smoothText);
            // Poppler takes a resolution, so the one that yields exactly at pixels is derived. A
            // 595.3-point page at 1240 pixels is drawn at about 150 dpi.
            image = drawn->renderToImage(at.width() * 72.0 / size.width(), at.height() * 72.0 / size.height());
        }
    }
    if (image.isNull())
        throw Error("The engine gave no picture of page " + std::to_string(page));
    return image;
}

}  // namespace

// CountPages makes sure the PDF exists. The margins are left as TPageSetupValues has them, and a
// square page counts as portrait.
TPageSetupValues TMyWord::SheetPageSetup(int page)
{
    CountPages();
    std::unique_ptr<Poppler::Page> drawn = impl_->pages.pdf->page(page - 1);
    if (!drawn)
        throw Error("The document has no page " + std::to_string(page));
    // The printed page whole; its margins are in the picture.
    const QSizeF size = drawn->pageSizeF();
    TPageSetupValues v;
    v.PageWidth = static_cast<float>(size.width());
    v.PageHeight = static_cast<float>(size.height());
    v.Landscape = size.width() > size.height();
    return v;
}

std::string TMyWord::Title()
{
    if (!HasDocument())
        throw Error("No document is open");
    return InputTitle(engine_, impl_->document);
}

void TMyWord::SetTextSmoothing(bool smooth)
{
    // Takes effect on the next page drawn.
    impl_->smoothText = smooth;
}

TPageSetupValues TMyWord::CopyPagePicture(int page, int dpi)
{
    if (!HasDocument())
        throw Error("No document is open");
    // Validates the page first, so a picture is only asked for when the page number lies within
    // the count.
    int count = CountPages();
    if (page < 1 || page > count)
        throw Error("The document has no page " + std::to_string(page));
    if (impl_->sheet) {
        std::unique_ptr<Poppler::Page> drawn = impl_->pages.pdf->page(page - 1);
        const QSize at = drawn ? PagePictureSize(drawn->pageSizeF(), dpi) : QSize();
        impl_->pages.pdf->setRenderHint(Poppler::Document::TextAntialiasing, impl_->smoothText);
        QImage image = drawn && at.width() > 0 && at.height() > 0
                           ? drawn->renderToImage(at.width() * 72.0 / drawn->pageSizeF().width(),
                                                  at.height() * 72.0 / drawn->pageSizeF().height())
                           : QImage();
        if (image.isNull())
            throw Error("The engine gave no picture of page " + std::to_string(page));
        const TPageSetupValues setup = SheetPageSetup(page);
        TPagePicture& slot = PagePictureSlot();
        slot.image = image.convertToFormat(QImage::Format_RGB32);
        // The reference size is the page in inches times ReferenceDpi: 595.3 points is 8.27
        // inches.
        slot.referenceWidth = static_cast<int>(std::lround(setup.PageWidth / 72.0 * ReferenceDpi));
        slot.referenceHeight = static_cast<int>(std::lround(setup.PageHeight / 72.0 * ReferenceDpi));
        return setup;
    }
    // Drawn at the resolution of the finished page pictures, so that reducing
    // them changes at most a pixel.
    QSizeF drawnSize;
    const QImage image = DrawnPage(engine_, impl_->document, impl_->pages, page, count, dpi, impl_->smoothText, drawnSize);
    // The page setup is read after drawing, so the drawn size is available for a page the view
    // cannot reach.
    TRawPageSetup raw = ReadPageSetup(engine_, impl_->model, impl_->controller, page);
    if (!raw.reached) {
        // A blank page of the engine's own: as large as it was drawn.
        raw.width = static_cast<sal_Int32>(std::lround(drawnSize.width() * 2540.0 / 72.0));
        raw.height = static_cast<sal_Int32>(std::lround(drawnSize.height() * 2540.0 / 72.0));
        raw.landscape = raw.width > raw.height;
    }
    if (raw.width <= 0 || raw.height <= 0)
        throw Error("The page setup of page " + std::to_string(page) + " has no size");

    // The whole page: what a document puts in its margins, headers and
    // footers belongs to it as much as its text does.
    TPagePicture& slot = PagePictureSlot();
    slot.image = image.convertToFormat(QImage::Format_RGB32);
    // 21000 hundredths is 8.27 inches, so the reference width is 8.27 times ReferenceDpi, rounded.
    slot.referenceWidth = static_cast<int>(std::lround(raw.width / 2540.0 * ReferenceDpi));
    slot.referenceHeight = static_cast<int>(std::lround(raw.height / 2540.0 * ReferenceDpi));
    return ToPoints(raw);
}

void TMyWord::CloseActiveDocument(bool /*save*/)
{
    // The document is never saved: it was opened read-only and not changed.
    auto doc = impl_->document;
    impl_->controller.clear();
    impl_->model.clear();
    impl_->document.clear();
    impl_->pages = TDrawnPages();
    filterName_.clear();
    // CloseInput gets the old reference, which is empty when no document was open.
    CloseInput(engine_, doc, "document");
}

void StoreDocumentAs(TOfficeEngine& engine, const std::string& in, const std::string& out, const std::string& filter,
                     const std::string& pageRange, const std::string& password)
{
    // In the sandbox the engine sees only its own folder, so the input is copied in, the output is
    // written inside and copied out at the end.
    engine.EnsureRunning();
    auto& e = engine.impl();
    e.BeginJob();
    // In the sandbox the engine reads a copy and writes into its own
    // folder; the result is copied out.
    const std::string visibleIn = e.VisibleCopy(in);
    const std::string visibleOut = e.VisiblePlace(out);
    // The destructor drops both copies on every exit, including the throws below.
    struct Dropper {
        TOfficeEngine::Impl& e;
        std::string in, out;
        ~Dropper()
        {
            e.DropCopy(in);
            e.DropCopy(out);
        }
    } dropper {e, visibleIn, visibleOut};
    auto doc = EngineCall(engine, engine.Options().loadTimeout, "opening " + in, [&] {
        uno::Reference<frame::XComponentLoader> loader(e.desktop, uno::UNO_QUERY_THROW);
        // Loads hidden, with macros never run and links never updated.
        auto args = Props({Prop("Hidden", uno::Any(true)),
                           Prop("MacroExecutionMode", uno::Any(sal_Int16(0))),  // never run macros
                           Prop("UpdateDocMode", uno::Any(sal_Int16(0)))});     // never update links
        return loader->loadComponentFromURL(FromUtf8(FileUrl(visibleIn)), "_blank", 0, args);
    });
    // An empty result after the memory limit was reached means the engine ran out of memory. It is
    // killed and reported as ended, rather than as a file it could not open.
    if (!doc.is() && e.LimitReached() == TOfficeEngine::Impl::TLimitReached::Memory) {
        engine.Kill();
        ThrowEngineEnded(e, "opening " + in);
    }
    if (!doc.is())
        throw Error("The engine could not open " + in);
    {
    // This scope ends before the copy-out below, so the document is closed and the output is
    // complete before it is copied.
    struct Closer {
        TOfficeEngine& engine;
        uno::Reference<lang::XComponent> doc;
        ~Closer()
        {
            try {
                EngineCall(engine, engine.Options().callTimeout, "closing", [&] {
                    uno::Reference<util::XCloseable> c(doc, uno::UNO_QUERY);
                    if (c.is())
                        c->close(true);
                });
            } catch (...) {
            }
        }
    } closer {engine, doc};
    EngineCall(engine, engine.Options().loadTimeout, "saving " + out, [&] {
        uno::Reference<frame::XStorable> storable(doc, uno::UNO_QUERY_THROW);
        auto args = Props({Prop("FilterName", uno::Any(FromUtf8(filter))),
                                                  Prop("Overwrite", uno::Any(true))});
        // Props is turned into a list so that the optional page range and password can be
        // appended.
        std::vector<beans::PropertyValue> list(args.begin(), args.end());
        if (!pageRange.empty())
            list.push_back(Prop("FilterData", uno::Any(Props({Prop("PageRange", uno::Any(FromUtf8(pageRange)))}))));
        if (!password.empty())
            list.push_back(Prop("Password", uno::Any(FromUtf8(password))));
        args = Props(list);
        storable->storeToURL(FromUtf8(FileUrl(visibleOut)), args);
    });
    }
    // The paths differ only when the engine wrote into its own folder. The result then replaces
    // any existing file at out.
    if (visibleOut != out) {
        std::error_code ec;
        std::filesystem::copy_file(visibleOut, out, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            throw Error("cannot write " + out + ": " + ec.message());
    }
}

}  // namespace office
