// TPDFDocument: one PDF file being generated. It holds the file's settings,
// owns every page and resource made for it, and writes the file in one
// forward pass: the header in StartDocument, everything else in
// FinishDocument (or page by page with OnePass). The one step back: a
// version that rises late (a JPEG 2000 image) is written over the header.
#pragma once

#include "../core/cxx20.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../core/errors.h"
#include "../core/types.h"
#include "../fonts/fonts.h"
#include "../images/flate.h"
#include "../images/images.h"
#include "../security/security.h"
#include "actions.h"
#include "output.h"
#include "staged.h"

namespace pdf {

class TPDFPage;
namespace internal {
struct DocumentAccess;
}

// Values of the document information dictionary.
// The document information. The texts are UTF-8 (or UTF-16BE after the
// byte order mark FE FF) and are written as PDF text strings.
class TPDFDocInfo {
public:
    TPDFDocInfo();

    std::string Author = "Windows 9x/NT/2000/XP User";
    std::string Creator = "Quorvane program";
    std::string Keywords = "Quorvane";
    std::string Subject = "None";
    std::string Title = "No Title";
    std::chrono::system_clock::time_point CreationDate;

    const std::string& Producer() const { return producer_; }

    // Copies everything a caller may set; the Producer stays ours.
    void Assign(const TPDFDocInfo& other);

private:
    friend class TPDFDocument;
    std::string producer_ = "Quorvane 3.x";
    int number_ = 0;
};

// The document's page list; it creates and owns its pages. A page written
// in OnePass mode stays in the list as a small shell: its content, canvas
// and resource lists are released, so memory does not grow with the page
// content of a long document, while a caller's pointer to it stays valid and
// drawing through it is refused instead of reaching freed memory. When a
// generation ends (finished, aborted, failed) its pages are retired the same
// way and live on until the document is destroyed.
class TPDFPages {
public:
    TPDFPage* Add(class TPDFDocument& owner);
    int Count() const { return static_cast<int>(items_.size()); }
    TPDFPage* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    int Number(int index) const;
    // A vertical position in device units on that page, in PDF user space.
    double PdfY(int index, double top) const;
    int IndexOf(const TPDFPage* page) const;
    // Retires the pages of the generation that ended.
    void Clear();

private:
    std::vector<std::unique_ptr<TPDFPage>> items_;
    std::vector<std::unique_ptr<TPDFPage>> retired_;
};

class TPDFDocument {
public:
    TPDFDocument();
    ~TPDFDocument();
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    // ---- settings -------------------------------------------------------
    bool AutoLaunch() const { return autoLaunch_; }
    void SetAutoLaunch(bool v) { autoLaunch_ = v; }

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& v);

    TCompressionType Compression() const { return compression_; }
    void SetCompression(TCompressionType v) { compression_ = v; }

    TPDFDocInfo& DocumentInfo() { return docInfo_; }
    const TPDFDocInfo& DocumentInfo() const { return docInfo_; }
    void SetDocumentInfo(const TPDFDocInfo& v) { docInfo_.Assign(v); }

    TPageLayout PageLayout() const { return pageLayout_; }
    void SetPageLayout(TPageLayout v) { pageLayout_ = v; }

    TPageMode PageMode() const { return pageMode_; }
    void SetPageMode(TPageMode v) { pageMode_ = v; }

    bool ProtectionEnabled() const { return protectionEnabled_; }
    void SetProtectionEnabled(bool v);

    TPDFCtiptoOptions ProtectionOptions() const { return protectionOptions_; }
    void SetProtectionOptions(TPDFCtiptoOptions v);

    // The RC4 key length; kl128 for the AES methods too. Setting it chooses
    // RC4 of that length.
    TPDFKeyLength ProtectionKeyLength() const { return KeyLengthOf(protectionEncryption_); }
    void SetProtectionKeyLength(TPDFKeyLength v);

    // The cipher and revision of the security handler. With protection on,
    // the version rises to what the method needs: 1.4 for RC4_128, 1.6 for
    // AES128, 2.0 for AES256; without it the method changes nothing.
    TPDFEncryption ProtectionEncryption() const { return protectionEncryption_; }
    void SetProtectionEncryption(TPDFEncryption v);

    const std::string& OwnerPassword() const { return ownerPassword_; }
    void SetOwnerPassword(const std::string& v);

    const std::string& UserPassword() const { return userPassword_; }
    void SetUserPassword(const std::string& v);

    const std::vector<std::string>& NonEmbeddedFont() const { return nonEmbeddedFont_; }
    std::vector<std::string>& NonEmbeddedFont() { return nonEmbeddedFont_; }
    void SetNonEmbeddedFont(const std::vector<std::string>& v) { nonEmbeddedFont_ = v; }

    int JPEGQuality() const { return jpegQuality_; }
    void SetJPEGQuality(int v) { jpegQuality_ = v; }

    int Resolution() const { return resolution_; }
    void SetResolution(int v);

    TViewerPreferences ViewerPreferences() const { return viewerPreferences_; }
    void SetViewerPreferences(TViewerPreferences v) { viewerPreferences_ = v; }

    bool AutoCreateURL() const { return autoCreateURL_; }
    void SetAutoCreateURL(bool v) { autoCreateURL_ = v; }

    bool OnePass() const { return onePass_; }
    void SetOnePass(bool v);

    // The version set, raised to what the protection needs when it is on.
    TPDFVersion Version() const;
    void SetVersion(TPDFVersion v);

    // Small objects (the pages' dictionaries, annotations, actions,
    // outlines, fonts' dictionaries, the page tree, the catalogue, the
    // information) go into compressed object streams, up to 100 to a
    // stream, and a cross-reference stream replaces the table: PDF 1.5 at
    // least. Streams and the encryption dictionary stay outside. Off by
    // default, and off the file is written exactly as without it.
    bool ObjectStreams() const { return objectStreams_; }
    void SetObjectStreams(bool v);

    // A feature in use needs at least this version (a JPEG 2000 image needs
    // 1.5): the file declares it even when it was begun with a lower one.
    void RequireVersion(TPDFVersion v);

    bool EMFImageAsJpeg() const { return emfImageAsJpeg_; }
    void SetEMFImageAsJpeg(bool v) { emfImageAsJpeg_ = v; }

    bool EmulateStandardFont() const { return emulateStandardFont_; }
    void SetEmulateStandardFont(bool v);

    // ---- generation ------------------------------------------------------
    void StartDocument();
    void AddPage();
    // The destination is replaced only here, once the whole file is written
    // beside it; until then, and when anything fails, the file that was there
    // is untouched. Abort, a failure and destroying an unfinished document
    // leave it as it was and remove what was written.
    void FinishDocument();
    void Abort();

    bool InProgress() const { return inProgress_; }
    int PageCount() const { return pages_.Count(); }
    TPDFPage* PageAt(int index);
    TPDFPage* CurrentPage() const { return currentPage_; }

    // ---- actions, outlines, named destinations ----------------------------
    // Creates an action of class T owned by the document, registered at once.
    template <class T>
    T* AddAction()
    {
        if (!inProgress_)
            Raise(Msg::NotActive);
        return static_cast<T*>(RegisterAction(std::make_unique<T>()));
    }
    TPDFAction* RegisterAction(std::unique_ptr<TPDFAction> action);
    // An action that already belongs to this document: gives it a number if
    // it has none.
    void RegisterAction(TPDFAction* action);
    TPDFActions& Actions() { return actions_; }

    // The action run when the file is opened; none by default.
    void SetOpenAction(TPDFAction* action);
    TPDFAction* OpenAction() const { return openAction_; }

    // Outline items; kept until the generation ends.
    TPDFOutlineItem* AddOutline(TPDFOutlineItem* parent, const std::string& title, TPDFAction* action = nullptr);
    void RemoveOutline(TPDFOutlineItem* item);
    TPDFOutlines& Outlines() { return outlines_; }

    // A named destination: the page (0-based) and a top in its device units.
    void AddNamedDestination(const std::string& name, int pageIndex, double top);
    const std::vector<TNamedDestRecord>& NamedDestinations() const { return namedDests_; }

    TPDFFonts& Fonts() { return fonts_; }

    // ---- images ------------------------------------------------------------
    // A picture file (a "BM" bitmap or a JPEG) read whole now; the caller may
    // delete it right after. Returns the image index pages draw by.
    int AddImageFile(const std::string& fileName, TImageCompression compression, int maskIndex = -1,
                     bool isMask = false, std::int32_t transparentColor = -1);
    int AddImage(const TBitmap& bitmap, TImageCompression compression, int maskIndex = -1, bool isMask = false,
                 std::int32_t transparentColor = -1);
    int AddImage(const TJPEGImage& jpeg, TImageCompression compression, int maskIndex = -1, bool isMask = false);
    // A JPEG 2000 picture (coded beforehand, perhaps on another thread);
    // the file becomes PDF 1.5 at least.
    int AddImage(TJPXImage jpx, int maskIndex = -1);
    // A 1-bit bitmap whose set bits paint in the current fill colour.
    int AddStencilMask(const TBitmap& oneBit);
    // The same, coded already (its size weighed first). A JBIG2 mask must
    // have been coded for this document and not rolled back; the document
    // then writes its symbols' globals stream when it finishes and declares
    // PDF 1.4 at least (in the catalog when the header said less).
    int AddStencilMask(TCodedMask mask);
    // The symbols this document's JBIG2 masks share (see TCodedMask).
    TJBIG2Store& JBIG2Symbols() { return jbig2_; }
    TJBIG2Store::TMark MarkJBIG2Symbols() const { return jbig2_.Mark(); }
    // Drops the symbols coded since the mark; throws pdf::Error when a mask
    // added since then uses them.
    void RollbackJBIG2Symbols(const TJBIG2Store::TMark& mark) { jbig2_.Rollback(mark); }
    // A 32-bit bitmap with opacities in its fourth bytes: Flate colours and
    // a soft mask (the page shows through where the picture is clear).
    int AddImageWithAlpha(const TBitmap& rgba);
    TPDFImages& Images() { return images_; }

    // Page object number and a PDF-space height on a page, by index; also
    // for pages already written in OnePass mode.
    int PageNumberAt(int index) const;
    double PagePdfY(int index, double top) const;

    // Pixels per inch of the reference screen the page canvases are sized by.
    int HorzPixelsPerInch() const { return 96; }
    int VertPixelsPerInch() const { return 96; }

    // ---- serialisation primitives, used by every object writer -----------
    void WriteLine(std::string_view text, bool newLine = true);
    void WriteBytes(std::string_view bytes);
    int NewObjectNumber();
    void BeginObject(int& number);
    void EndDictionary() { WriteLine(">>"); }
    void EndObject();
    void BeginStream();
    void EndStream() { WriteLine("endstream"); }

    int ObjectCount() const { return objectCount_; }
    int PagesRootNumber() const { return pagesRoot_; }
    const std::string& FileID() const { return fileID_; }

    // The permission value /P of the current generation.
    std::int32_t Permissions() const { return permissions_; }

    // Encryption hooks: the input unchanged while protection is off. With
    // object streams, strings go unencrypted into the object being written
    // (its object stream is encrypted whole).
    std::string EncryptString(std::string_view s, int objectNumber) const;
    std::string EncryptHexString(std::string_view hex, int objectNumber) const;
    std::string EncryptStream(std::string_view s, int objectNumber) const;
    // Only where EncryptionKeepsLength (RC4, or no encryption).
    void EncryptInPlace(void* data, size_t size, int objectNumber) const;
    bool EncryptionKeepsLength() const;

    // Writes "stream", the stored bytes, CR LF (unless left out, as image
    // objects do) and "endstream".
    void WriteStream(std::string_view stored, bool lineEndBeforeEnd = true);

    // The compressor of page content streams, kept for the whole life of
    // the document so that pages reuse one deflate state and buffer.
    FlateEncoder& ContentEncoder() { return contentEncoder_; }

    // A written page hands its content buffer back and the next page starts
    // with it, so that page after page grows no new buffer (OnePass).
    std::string TakeContentBuffer();
    void KeepContentBuffer(std::string&& buffer);

private:
    // The library's own reach into the document (pdf/internal/, never
    // installed).
    friend struct internal::DocumentAccess;

    void Reset();
    void WriteRest();
    void WriteInfo();
    void WritePageTree();
    void WriteCatalog();
    void WriteEncryption();
    void WriteJBIG2Globals();
    void NumberActions();
    void WriteNamedDestinations();
    void WriteTrailer();
    void WriteXrefStream();
    std::string ComputeFileID() const;
    // "N 0 obj" here, its offset noted.
    void StartObjectHere(int number);
    // The object being gathered turned out to hold a stream: written in place.
    void WriteGatheredInPlace();
    // The gathered objects as one object stream.
    void FlushObjectStream();

    // settings
    bool autoLaunch_ = false;
    std::string fileName_;
    TCompressionType compression_ = ctNone;
    TPDFDocInfo docInfo_;
    TPageLayout pageLayout_ = plSinglePage;
    TPageMode pageMode_ = pmUseNone;
    bool protectionEnabled_ = false;
    TPDFCtiptoOptions protectionOptions_;
    TPDFEncryption protectionEncryption_ = TPDFEncryption::RC4_40;
    std::string ownerPassword_;
    std::string userPassword_;
    std::vector<std::string> nonEmbeddedFont_;
    int jpegQuality_ = 80;
    int resolution_ = 72;
    TViewerPreferences viewerPreferences_;
    bool autoCreateURL_ = true;
    bool onePass_ = false;
    TPDFVersion version_ = v13;
    bool emfImageAsJpeg_ = false;
    bool emulateStandardFont_ = false;
    bool objectStreams_ = false;

    // generation state
    TPDFVersion headerVersion_ = v13;  // as written in the header
    TPDFVersion neededVersion_ = v13;  // what the features in use need
    bool versionInCatalog_ = false;
    bool inProgress_ = false;
    int objectCount_ = 0;
    std::vector<std::int32_t> objectOffsets_;
    int pagesRoot_ = 0;
    int catalogNumber_ = 0;
    int encryptNumber_ = 0;
    std::string fileID_;
    std::int32_t permissions_ = 0;
    std::string oValue_;      // /O: 32 bytes, 48 for AES256
    Revision6Entries r6_;     // AES256 only
    SecurityState security_;
    OutputFile out_;
    // The file being written beside the destination (none for a pipe or a
    // device, which are written directly).
    std::unique_ptr<TStagedFile> staged_;
    TPDFPages pages_;
    TPDFActions actions_;
    TPDFFonts fonts_;
    TPDFImages images_;
    TJBIG2Store jbig2_;
    int jbig2GlobalsNumber_ = 0;
    TPDFOutlines outlines_;
    std::vector<TNamedDestRecord> namedDests_;
    TPDFAction* openAction_ = nullptr;
    int namesNumber_ = 0;
    int destsNumber_ = 0;
    TPDFPage* currentPage_ = nullptr;
    std::int64_t offsetLimit_ = INT32_MAX;
    FlateEncoder contentEncoder_;
    std::string spareContent_;

    // Object streams: the object being gathered (0 when none) and whether an
    // unencrypted string went into it; the stream being filled, its number,
    // its pairs of numbers and offsets, its objects; for every object the
    // object stream holding it (0 when none; its index there is then kept
    // in objectOffsets_).
    int gathering_ = 0;
    mutable bool gatheredString_ = false;
    std::string gathered_;
    int batchNumber_ = 0;
    int batchCount_ = 0;
    std::string batchIndex_;
    std::string batchBody_;
    std::vector<std::int32_t> containerOf_;
};

// Opens a finished file in the user's PDF viewer; failures are ignored.
void LaunchViewer(const std::string& path);

}  // namespace pdf
