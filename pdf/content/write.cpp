// A page written: its objects, resources, content stream and dictionary.
#include "pdf/content/page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/document.h"
#include "pdf/emf/emf.h"
#include "pdf/images/flate.h"

namespace pdf {

// ---- writing ---------------------------------------------------------------

void TPDFPage::WritePage()
{
    // A page is written once; calling this again does nothing.
    if (written_)
        return;
    TPDFDocument& doc = owner_;

    // Pending saves are undone down to depth 1. The depth is then set to 2 so that one last
    // RestoreState runs, even if the depth was already 1 or below.
    while (saveDepth_ > 1)
        RestoreState();
    saveDepth_ = 2;
    RestoreState();

    // Fonts need object numbers now because the /Font resource below refers to them.
    for (TPDFFont* font : fontsUsed_)
        if (font->Number < 1)
            font->Number = doc.NewObjectNumber();
    for (TPDFImage* image : imagesUsed_)
        image->Write(doc);
    for (PageObject& o : pageObjects_) {
        doc.BeginObject(o.number);
        doc.WriteLine(o.dictionary);
        if (o.hasStream) {
            // The stream is compressed first and encrypted afterwards, and /Length gives the size
            // of the encrypted bytes.
            std::string stored = o.compress ? FlateCompress(o.stream) : std::move(o.stream);
            stored = doc.EncryptStream(stored, o.number);
            if (o.compress)
                doc.WriteLine("/Filter /FlateDecode");
            doc.WriteLine("/Length " + std::to_string(stored.size()));
            doc.EndDictionary();
            doc.WriteStream(stored);
        } else {
            doc.EndDictionary();
        }
        doc.EndObject();
    }
    pageObjects_.clear();
    // These numbers are taken after the page objects are written. The annotations are saved before
    // the page dictionary, which lists their numbers.
    resourcesNumber_ = doc.NewObjectNumber();
    contentsNumber_ = doc.NewObjectNumber();
    for (auto& a : annotations_)
        a->Save();

    doc.BeginObject(resourcesNumber_);
    std::string procSet = " /ProcSet [/PDF ";
    if (usesText)
        procSet += "/Text ";
    if (usesGreyImage)
        procSet += "/ImageB ";
    if (usesColourImage)
        procSet += "/ImageC ";
    procSet += "]";
    doc.WriteLine(procSet);
    if (!fontsUsed_.empty()) {
        doc.WriteLine("/Font <<");
        for (TPDFFont* font : fontsUsed_)
            doc.WriteLine("/" + font->ResourceName + " " + std::to_string(font->Number) + " 0 R");
        doc.WriteLine(">>");
    }
    // Each resource of the category is written with its name built from its object number, as
    // /R<n> n 0 R.
    auto extra = [&](const char* category) {
        for (const auto& r : resources_)
            if (r.first == category)
                doc.WriteLine("/R" + std::to_string(r.second) + " " + std::to_string(r.second) + " 0 R");
    };
    const bool anyForms = std::any_of(resources_.begin(), resources_.end(),
                                      [](const auto& r) { return r.first == "XObject"; });
    // Images and resource entries of the XObject category share one /XObject dictionary.
    if (!imagesUsed_.empty() || anyForms) {
        doc.WriteLine(" /XObject <<");
        for (TPDFImage* image : imagesUsed_)
            doc.WriteLine("/" + image->ResourceName() + " " + std::to_string(image->Number()) + " 0 R");
        extra("XObject");
        doc.WriteLine(">>");
    }
    for (const char* category : {"ExtGState", "Pattern", "Shading"})
        if (std::any_of(resources_.begin(), resources_.end(), [&](const auto& r) { return r.first == category; })) {
            doc.WriteLine(std::string("/") + category + " <<");
            extra(category);
            doc.WriteLine(">>");
        }
    doc.EndDictionary();
    doc.EndObject();

    doc.BeginObject(contentsNumber_);
    // Compressed in the document's encoder and encrypted in place there: a
    // page costs no new buffer.
    // AES makes the data longer (an IV and padding): that one takes a buffer.
    std::string_view stored = content_;
    std::string longer;
    const bool flate = doc.Compression() == ctFlate;
    if (flate) {
        FlateEncoder& encoder = doc.ContentEncoder();
        stored = encoder.Compress(content_);
        // Encrypting in place works only when the cipher keeps the length, which is why the longer
        // case below copies into a new buffer.
        if (doc.ProtectionEnabled() && doc.EncryptionKeepsLength())
            doc.EncryptInPlace(encoder.MutableResult(), stored.size(), contentsNumber_);
    } else if (doc.ProtectionEnabled() && doc.EncryptionKeepsLength()) {
        doc.EncryptInPlace(content_.data(), content_.size(), contentsNumber_);
    }
    if (doc.ProtectionEnabled() && !doc.EncryptionKeepsLength()) {
        longer = doc.EncryptStream(stored, contentsNumber_);
        stored = longer;
    }
    // The length written is that of the final bytes, after compression and encryption.
    doc.WriteLine("/Length " + std::to_string(stored.size()));
    if (flate)
        doc.WriteLine("/Filter /FlateDecode");
    doc.EndDictionary();
    doc.WriteStream(stored);
    doc.EndObject();
    // The content buffer goes to the document, and content_ is then given a fresh value, so the
    // moved-from string is not relied on.
    doc.KeepContentBuffer(std::move(content_));
    content_ = std::string();

    doc.BeginObject(number_);
    doc.WriteLine("/Type /Page");
    doc.WriteLine("/Parent " + std::to_string(doc.PagesRootNumber()) + " 0 R");
    doc.WriteLine("/Resources " + std::to_string(resourcesNumber_) + " 0 R");
    doc.WriteLine("/Contents [" + std::to_string(contentsNumber_) + " 0 R]");
    doc.WriteLine("/MediaBox [0 0 " + std::to_string(width_) + " " + std::to_string(height_) + "]");
    if (!annotations_.empty()) {
        doc.WriteLine("/Annots [");
        for (auto& a : annotations_)
            doc.WriteLine(std::to_string(a->Number()) + " 0 R");
        doc.WriteLine("]");
    }
    doc.EndDictionary();
    doc.EndObject();
    written_ = true;
    // After writing, only the size, number and annotations are needed, so everything else is
    // freed.
    Release();
}

void TPDFPage::Retire()
{
    // A retired page is released without being written.
    retired_ = true;
    Release();
}

void TPDFPage::Release()
{
    // What stays of a written or retired page is its size and number; the
    // annotations stay too, as callers may still hold them.
    inText_ = false;
    // Swapping with an empty object frees the capacity, which clear() would keep.
    std::string().swap(content_);
    pathMark_ = std::string::npos;
    std::vector<TPDFFont*>().swap(fontsUsed_);
    std::vector<TPDFImage*>().swap(imagesUsed_);
    std::vector<PageObject>().swap(pageObjects_);
    std::vector<std::pair<std::string, int>>().swap(resources_);
    canvas_.reset();
    currentFont_ = nullptr;
    // The current font is forgotten, so any later text has to emit a Tf again.
    fontDirty_ = true;
}

}  // namespace pdf
