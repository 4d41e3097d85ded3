#include "office/engine_uno.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/io/XOutputStream.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <poppler-qt6.h>

#include <vector>

namespace office {

using namespace com::sun::star;
using rtl::OUString;

namespace {

// Collects what the engine writes, so its drawings never touch the disk.
class TMemoryOutput : public cppu::WeakImplHelper1<io::XOutputStream> {
public:
    void SAL_CALL writeBytes(const uno::Sequence<sal_Int8>& data) override
    {
        if (bytes.size() + static_cast<size_t>(data.getLength()) > kLimit)
            throw io::IOException("the drawing of the pages is too large");
        bytes.append(reinterpret_cast<const char*>(data.getConstArray()), static_cast<size_t>(data.getLength()));
    }
    void SAL_CALL flush() override {}
    void SAL_CALL closeOutput() override {}

    std::string bytes;
    static constexpr size_t kLimit = 512u << 20;
};

}  // namespace

std::unique_ptr<Poppler::Document> DrawnAsPdf(TOfficeEngine& engine, const uno::Reference<lang::XComponent>& document,
                                              const char* filter, const OUString& range, const std::string& what)
{
    rtl::Reference<TMemoryOutput> out(new TMemoryOutput);
    // Several pages in one call: given the time a document may take to open.
    EngineCall(engine, engine.Options().loadTimeout, what, [&] {
        uno::Reference<frame::XStorable> storable(document, uno::UNO_QUERY_THROW);
        std::vector<beans::PropertyValue> data = {
            // Form fields drawn as the page shows them, not as fields of
            // the PDF; nothing the pictures do not need.
            Prop("ExportFormFields", uno::Any(false)),
            // Blank pages the engine inserts are pages too, and hidden
            // slides slides: kept, so that the PDF's pages are numbered as
            // the engine counts its pages and slides.
            Prop("IsSkipEmptyPages", uno::Any(false)),
            Prop("ExportHiddenSlides", uno::Any(true)),
            Prop("ExportNotes", uno::Any(false)),
            Prop("ExportNotesPages", uno::Any(false)),
            Prop("ExportBookmarks", uno::Any(false)),
            Prop("UseTaggedPDF", uno::Any(false)),
            Prop("ReduceImageResolution", uno::Any(false)),
        };
        if (!range.isEmpty())
            data.push_back(Prop("PageRange", uno::Any(range)));
        auto args = Props({
            Prop("FilterName", uno::Any(OUString::createFromAscii(filter))),
            Prop("FilterData", uno::Any(Props(data))),
            Prop("OutputStream", uno::Any(uno::Reference<io::XOutputStream>(out.get()))),
        });
        storable->storeToURL("private:stream", args);
    });
    std::unique_ptr<Poppler::Document> doc =
        Poppler::Document::loadFromData(QByteArray(out->bytes.data(), static_cast<qsizetype>(out->bytes.size())));
    if (!doc || doc->isLocked())
        return nullptr;
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return doc;
}

}  // namespace office
