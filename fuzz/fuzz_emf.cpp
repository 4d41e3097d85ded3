// Enhanced metafiles: the record reader and the whole translation onto a
// page, including the bitmaps and fonts they name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"
#include "pdf/emf/emf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        pdf::TPDFDocument doc;
        doc.SetFileName("/dev/null");
        doc.SetCompression(pdf::ctNone);
        doc.StartDocument();
        pdf::TPDFPage* page = doc.CurrentPage();
        page->PlayEMF(data, size, 10, 10, 500, 700);
        page->CloseCanvas();
        // The translated page must still be written whole.
        doc.FinishDocument();
    } catch (const pdf::Error&) {
    } catch (const pdf::TPDFException&) {
    }
    return 0;
}
