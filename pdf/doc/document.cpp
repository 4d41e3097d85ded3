/*
 * Drives the writing of one PDF file. Settings are fixed before StartDocument, which computes the
 * file ID and the keys, opens the output (staged beside a regular file and renamed over it on
 * success) and opens the first page. AddPage closes pages as it goes; FinishDocument writes the
 * remaining objects, the cross-reference section and the trailer, then commits the file, or
 * discards it on failure. Every object passes through BeginObject and EndObject, which record its
 * offset by number and, with object streams on, gather plain dictionaries into compressed batches.
 * Reset clears all per-file state so the document can be used again.
 */
#include "pdf/doc/document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/core/misc.h"
#include "pdf/security/aes.h"
#include "pdf/security/md5.h"

namespace pdf {

// ---- TPDFDocInfo -----------------------------------------------------------

TPDFDocInfo::TPDFDocInfo() : CreationDate(std::chrono::system_clock::now()) {}

void TPDFDocInfo::Assign(const TPDFDocInfo& other)
{
    // Only the public fields are copied; producer_ and the object number stay as they were.
    Creator = other.Creator;
    CreationDate = other.CreationDate;
    Author = other.Author;
    Title = other.Title;
    Subject = other.Subject;
    Keywords = other.Keywords;
}

// ---- TPDFPages -------------------------------------------------------------

TPDFPage* TPDFPages::Add(TPDFDocument& owner)
{
    // Pages are held by unique_ptr, so a page's address stays fixed as more are added.
    items_.push_back(std::make_unique<TPDFPage>(owner));
    return items_.back().get();
}

int TPDFPages::Number(int index) const
{
    return items_[static_cast<size_t>(index)]->Number();
}

int TPDFPages::IndexOf(const TPDFPage* page) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == page)
            return static_cast<int>(i);
    return -1;
}

double TPDFPages::PdfY(int index, double top) const
{
    // Read from the page's size alone: it may be written already, and
    // looking up a position must not lock a page still being drawn.
    const TPDFPage& page = *items_[static_cast<size_t>(index)];
    // On a page 842 points high with scale 2, top 200 gives 842 - 100 = 742, measured from the
    // bottom.
    return page.HeightPoints() - top / page.Scale();
}

void TPDFPages::Clear()
{
    // Callers may still hold pointers to these pages: they stay, released
    // to shells that refuse drawing, until the document goes.
    for (auto& page : items_) {
        // Retired pages move to retired_, which keeps them alive; items_ is then emptied of the
        // moved-from pointers.
        page->Retire();
        retired_.push_back(std::move(page));
    }
    items_.clear();
}

// ---- TPDFDocument ----------------------------------------------------------

TPDFDocument::TPDFDocument() = default;

TPDFDocument::~TPDFDocument()
{
    // An unfinished file is useless to anyone: close it and remove it.
    if (inProgress_) {
        // Only an unfinished file is discarded; after FinishDocument or Abort inProgress_ is false
        // and the output is left alone.
        out_.Discard();
        staged_.reset();
    }
}

void TPDFDocument::SetFileName(const std::string& v)
{
    // Settings that shape the keys, the header or the layout of objects are fixed once
    // StartDocument has run.
    if (inProgress_)
        Raise(Msg::InProgress);
    fileName_ = v;
}

void TPDFDocument::SetProtectionEnabled(bool v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    protectionEnabled_ = v;
}

void TPDFDocument::SetProtectionOptions(TPDFCtiptoOptions v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    protectionOptions_ = v;
}

void TPDFDocument::SetProtectionKeyLength(TPDFKeyLength v)
{
    // kl40 selects 40-bit RC4 and any other length 128-bit RC4, so this call never selects AES.
    SetProtectionEncryption(v == TPDFKeyLength::kl40 ? TPDFEncryption::RC4_40 : TPDFEncryption::RC4_128);
}

namespace {

// Every version's header has the same length, so that a rise found late is
// written over the first one.
const char* const kVersionHeaders[] = {"%PDF-1.3", "%PDF-1.4", "%PDF-1.5", "%PDF-1.6", "%PDF-2.0"};

// Objects to an object stream: enough that the dictionaries compress
// together, few enough that one-pass writing holds little.
constexpr int kObjectsPerStream = 100;

// 128-bit RC4 keys need revision 3 of the handler (PDF 1.4), AES-128 needs
// revision 4 (PDF 1.6), AES-256 revision 6 (PDF 2.0).
TPDFVersion VersionFor(TPDFEncryption e)
{
    // Each method maps to the lowest version that carries its handler revision.
    switch (e) {
    case TPDFEncryption::RC4_40: return v13;
    case TPDFEncryption::RC4_128: return v14;
    case TPDFEncryption::AES128: return v16;
    case TPDFEncryption::AES256: return v20;
    }
    return v13;
}

}  // namespace

void TPDFDocument::SetProtectionEncryption(TPDFEncryption v)
{
    // During generation only the method already in use is accepted, since the keys were made for
    // it.
    if (inProgress_ && v != protectionEncryption_)
        throw TPDFException(kCannotChangeValue);
    protectionEncryption_ = v;
}

// With version_ v13 and AES-128 protection this reports v16; with protection off it reports
// version_ whatever the method.
TPDFVersion TPDFDocument::Version() const
{
    // The method raises the version only when the file is protected.
    return protectionEnabled_ ? std::max(version_, VersionFor(protectionEncryption_)) : version_;
}

void TPDFDocument::SetOwnerPassword(const std::string& v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    ownerPassword_ = v;
}

void TPDFDocument::SetUserPassword(const std::string& v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    userPassword_ = v;
}

void TPDFDocument::SetOnePass(bool v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    onePass_ = v;
}

void TPDFDocument::SetObjectStreams(bool v)
{
    if (inProgress_)
        Raise(Msg::InProgress);
    objectStreams_ = v;
}

void TPDFDocument::RequireVersion(TPDFVersion v)
{
    // The needed version only rises; FinishDocument compares it with the header's version to
    // decide on rewriting the header.
    neededVersion_ = std::max(neededVersion_, v);
}

void TPDFDocument::SetResolution(int v)
{
    // A page divides every coordinate by Resolution / 72.
    if (v < 1)
        throw Error("Resolution must be a positive number of units per inch");
    resolution_ = v;
}

void TPDFDocument::SetVersion(TPDFVersion v)
{
    // Before generation, v13 with 128-bit RC4 drops the method to 40-bit RC4; during generation
    // the call throws and version_ is left unchanged.
    if (v == v13 && protectionEncryption_ == TPDFEncryption::RC4_128) {
        // The keys of this generation were made for 128 bits; switching now
        // would write a file no reader can decrypt.
        if (inProgress_)
            throw TPDFException(kCannotChangeValue);
        protectionEncryption_ = TPDFEncryption::RC4_40;
    }
    // AES is never weakened to fit an older version: Version() rises to
    // what the method needs while protection is on.
    version_ = v;
}

void TPDFDocument::SetEmulateStandardFont(bool v)
{
    // A mid-file change is refused; repeating the current value is accepted.
    if (inProgress_ && v != emulateStandardFont_)
        throw TPDFException(kCannotChangeValue);
    emulateStandardFont_ = v;
}

// ---- generation ------------------------------------------------------------

void TPDFDocument::Reset()
{
    // Every per-file counter and list returns to empty; the swaps with empty strings and
    // shrink_to_fit also release the memory of large buffers, which clear() alone would keep.
    objectCount_ = 0;
    objectOffsets_.clear();
    objectOffsets_.shrink_to_fit();
    pagesRoot_ = 0;
    catalogNumber_ = 0;
    encryptNumber_ = 0;
    docInfo_.number_ = 0;
    // Pages are retired rather than freed, so pointers kept by callers still reach live objects.
    pages_.Clear();
    currentPage_ = nullptr;
    actions_.Clear();
    fonts_.Clear();
    images_.Clear();
    jbig2_.Clear();
    jbig2GlobalsNumber_ = 0;
    outlines_.Clear();
    namedDests_.clear();
    openAction_ = nullptr;
    namesNumber_ = 0;
    destsNumber_ = 0;
    std::string().swap(spareContent_);
    gathering_ = 0;
    gatheredString_ = false;
    std::string().swap(gathered_);
    batchNumber_ = 0;
    batchCount_ = 0;
    std::string().swap(batchIndex_);
    std::string().swap(batchBody_);
    std::vector<std::int32_t>().swap(containerOf_);
    versionInCatalog_ = false;
}

std::string TPDFDocument::ComputeFileID() const
{
    // The file name and the moment, to the millisecond; only fed to the hash,
    // so the day names need not follow any locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // The MD5 digest of the file name and the local time is returned as 32 lowercase hex digits,
    // used for both halves of the trailer /ID and in the file key.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm {};
    localtime_r(&t, &tm);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char stamp[64];
    // The weekday goes through % 7 so the table index stays in range.
    std::snprintf(stamp, sizeof stamp, "%s %02d-%02d-%04d %02d:%02d:%02d.%03d", kDays[tm.tm_wday % 7],
                  tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    std::string text = fileName_ + stamp;
    auto digest = MD5Of(text);
    std::string hex;
    static const char kLower[] = "0123456789abcdef";
    // Each byte becomes two digits, high nibble first: 0x3A gives "3a".
    for (std::uint8_t b : digest) {
        hex += kLower[b >> 4];
        hex += kLower[b & 15];
    }
    return hex;
}

void TPDFDocument::StartDocument()
{
    if (inProgress_)
        Raise(Msg::InProgress);
    // Reset runs before the keys are made, so nothing of an earlier file carries into this one.
    Reset();
    fileID_ = ComputeFileID();
    // Permissions depend on the key length, so it is found from the method first; they are
    // computed with protection on or off.
    const TPDFKeyLength keyLength = KeyLengthOf(protectionEncryption_);
    permissions_ = ComputePermissions(protectionOptions_, keyLength);
    security_ = SecurityState {};
    oValue_.clear();
    r6_ = Revision6Entries {};
    if (protectionEnabled_) {
        security_.keyLength = keyLength;
        if (protectionEncryption_ == TPDFEncryption::AES256) {
            // A random file key, wrapped under each password.
            security_.key.resize(32);
            RandomBytes(security_.key.data(), security_.key.size());
            r6_ = ComputeRevision6(PasswordSaslPrep(userPassword_), PasswordSaslPrep(ownerPassword_), security_.key,
                                   permissions_);
            // The O entry is kept here; the U entry stays in r6_ for WriteEncryption.
            oValue_ = r6_.o;
            security_.cipher = TObjectCipher::AESV3;
        } else {
            // Revisions 2 to 4 hash the passwords in PDFDocEncoding.
            const std::string user = PasswordToPdfDocEncoding(userPassword_);
            // The O value comes from both passwords and then feeds the file key with the
            // permissions and the file ID, so fileID_ must be set before this point.
            const PasswordBlock o = ComputeOValue(PasswordToPdfDocEncoding(ownerPassword_), user, keyLength);
            oValue_.assign(o.begin(), o.end());
            security_.key = ComputeFileKey(user, o, permissions_, fileID_, keyLength);
            // The RC4 methods leave the cipher at its default; only AES-128 switches it to AESV2.
            if (protectionEncryption_ == TPDFEncryption::AES128)
                security_.cipher = TObjectCipher::AESV2;
        }
        security_.enabled = true;
    }
    // Object streams came with 1.5; a lower version set stays as it was for
    // files without them.
    headerVersion_ = objectStreams_ ? std::max(Version(), v15) : Version();
    neededVersion_ = headerVersion_;
    // A regular file (or none yet) is written beside and renamed over at the
    // end; a pipe or a device cannot be replaced and is written directly
    // (and anything else is refused by the system as before).
    staged_.reset();
    if (NotARegularFile(fileName_).empty())
        staged_ = std::make_unique<TStagedFile>(fileName_);
    try {
        out_.Open(staged_ ? staged_->Path() : fileName_);
        WriteLine(kVersionHeaders[headerVersion_]);
        WriteLine("%\xD2\xE5\xD1\xF2");
    } catch (...) {
        out_.Discard();
        staged_.reset();
        throw;
    }
    inProgress_ = true;
    // Reset set the count to 0, so the page tree root is always object 1.
    pagesRoot_ = NewObjectNumber();
    currentPage_ = pages_.Add(*this);
    currentPage_->OpenCanvas();
}

void TPDFDocument::AddPage()
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    // The current canvas closes before the next opens; in one-pass mode the page is written at
    // once.
    currentPage_->CloseCanvas();
    if (onePass_)
        currentPage_->WritePage();
    currentPage_ = pages_.Add(*this);
    currentPage_->OpenCanvas();
}

TPDFPage* TPDFDocument::PageAt(int index)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    // In one-pass mode earlier pages are already written, so access by index is refused outright.
    if (onePass_)
        Raise(Msg::OnePassPageAccess);
    if (index < 0 || index >= pages_.Count())
        Raise(Msg::OutOfRange);
    return pages_.Item(index);
}

void TPDFDocument::Abort()
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    // Abort also serves FinishDocument's failure path, where it removes the half-written or staged
    // file.
    Reset();
    out_.Discard();
    staged_.reset();
    inProgress_ = false;
}

void TPDFDocument::FinishDocument()
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    try {
        // Any throw from here (the size limit, an object never written, the output) goes through
        // Abort and is rethrown, so no partial file is committed.
        WriteRest();
        // The header is rewritten only when the version rose after it was written and the
        // catalogue does not carry /Version already; every header has the same length, so the
        // overwrite replaces it byte for byte.
        if (neededVersion_ > headerVersion_ && !versionInCatalog_)
            out_.Overwrite(0, kVersionHeaders[neededVersion_]);
        out_.Close();
        // The staged file is committed only after Close has succeeded.
        if (staged_)
            staged_->Commit();
    } catch (...) {
        Abort();
        throw;
    }
    staged_.reset();
    Reset();
    inProgress_ = false;
    // The viewer starts only for a file that was completed.
    if (autoLaunch_)
        LaunchViewer(fileName_);
}

void TPDFDocument::WriteRest()
{
    // The order matters: actions are numbered before pages are written so the references on pages
    // resolve; the catalogue follows the outlines and named destinations because it reads their
    // numbers; the names object's number is taken inside WriteCatalog, so that object is written
    // right after it.
    currentPage_->CloseCanvas();
    if (onePass_)
        currentPage_->WritePage();
    WriteInfo();
    NumberActions();
    WritePageTree();
    if (!onePass_) {
        for (int i = 0; i < pages_.Count(); ++i)
            pages_.Item(i)->WritePage();
    }
    for (int i = 0; i < actions_.Count(); ++i)
        actions_.Item(i)->Save();
    outlines_.Write(*this);
    WriteNamedDestinations();
    WriteCatalog();
    if (namesNumber_ > 0) {
        BeginObject(namesNumber_);
        WriteLine("/Dests " + std::to_string(destsNumber_) + " 0 R");
        EndDictionary();
        EndObject();
    }
    if (protectionEnabled_)
        WriteEncryption();
    WriteJBIG2Globals();
    for (int i = 0; i < fonts_.Count(); ++i)
        fonts_.Item(i)->WriteFont(*this);
    if (!onePass_)
        for (int i = 0; i < images_.Count(); ++i)
            images_.Item(i)->Write(*this);
    WriteTrailer();
}

void TPDFDocument::WriteInfo()
{
    // A reference, so the number BeginObject takes lands in docInfo_.number_, which the trailer's
    // /Info names.
    int& n = docInfo_.number_;
    BeginObject(n);
    auto literal = [&](const char* key, const std::string& value) {
        // Each value is converted by TextString, encrypted under the info object's number and
        // escaped.
        WriteLine(std::string(key) + " (" + EscapeString(EncryptString(TextString(value), n)) + ")");
    };
    std::time_t t = std::chrono::system_clock::to_time_t(docInfo_.CreationDate);
    std::tm tm {};
    localtime_r(&t, &tm);
    char date[64];
    // Year, month, day, hour, minute and second of the local time, each zero-padded to a fixed
    // width, with no time zone.
    std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    literal("/Creator", docInfo_.Creator);
    literal("/CreationDate", date);
    literal("/Producer", docInfo_.producer_);
    literal("/Author", docInfo_.Author);
    literal("/Title", docInfo_.Title);
    literal("/Subject", docInfo_.Subject);
    literal("/Keywords", docInfo_.Keywords);
    EndDictionary();
    EndObject();
}

void TPDFDocument::WritePageTree()
{
    BeginObject(pagesRoot_);
    WriteLine("/Type /Pages");
    // Every page is a direct kid of the single root, in page order.
    WriteLine("/Kids [");
    for (int i = 0; i < pages_.Count(); ++i)
        WriteLine(std::to_string(pages_.Number(i)) + " 0 R");
    WriteLine("]");
    WriteLine("/Count " + std::to_string(pages_.Count()));
    EndDictionary();
    EndObject();
}

void TPDFDocument::WriteCatalog()
{
    BeginObject(catalogNumber_);
    WriteLine("/Type /Catalog");
    WriteLine(" /Pages " + std::to_string(pagesRoot_) + " 0 R");
    static const char* const kLayouts[] = {"/PageLayout /SinglePage", "/PageLayout /OneColumn",
                                           "/PageLayout /TwoColumnLeft", "/PageLayout /TwoColumnRight"};
    // pageLayout_ and pageMode_ index these tables directly, so their values must stay within the
    // four entries.
    WriteLine(kLayouts[pageLayout_]);
    if (!viewerPreferences_.Empty()) {
        WriteLine("/ViewerPreferences <<");
        if (viewerPreferences_.Has(vpHideToolBar))
            WriteLine("/HideToolbar true");
        if (viewerPreferences_.Has(vpHideMenuBar))
            WriteLine("/HideMenubar true");
        if (viewerPreferences_.Has(vpHideWindowUI))
            WriteLine("/HideWindowUI true");
        if (viewerPreferences_.Has(vpFitWindow))
            WriteLine("/FitWindow true");
        if (viewerPreferences_.Has(vpCenterWindow))
            WriteLine("/CenterWindow true");
        WriteLine(">>");
    }
    static const char* const kModes[] = {"/PageMode /UseNone", "/PageMode /UseOutlines",
                                         "/PageMode /UseThumbs", "/PageMode /FullScreen"};
    WriteLine(kModes[pageMode_]);
    // A version found late goes over the header; where the file cannot go
    // back (a pipe) the catalogue says it.
    if (neededVersion_ > headerVersion_ && !out_.CanOverwrite()) {
        // Skipping five characters of a header such as "%PDF-1.6" leaves "1.6"; once written,
        // versionInCatalog_ keeps FinishDocument from rewriting the header.
        WriteLine(std::string("/Version /") + (kVersionHeaders[neededVersion_] + 5));
        versionInCatalog_ = true;
    }
    if (openAction_)
        WriteLine("/OpenAction " + std::to_string(openAction_->Number()) + " 0 R");
    if (outlines_.Count() > 0)
        WriteLine("/Outlines " + std::to_string(outlines_.RootNumber()) + " 0 R");
    if (!namedDests_.empty()) {
        // The names object's number is taken here; WriteRest writes that object right after the
        // catalogue.
        namesNumber_ = NewObjectNumber();
        WriteLine("/Names " + std::to_string(namesNumber_) + " 0 R");
    }
    EndDictionary();
    EndObject();
}

void TPDFDocument::WriteEncryption()
{
    // For AES-256 the U entry comes from the revision 6 set; the older revisions compute it now
    // from the file key and the file ID.
    std::string u = r6_.u;
    if (protectionEncryption_ != TPDFEncryption::AES256) {
        const PasswordBlock block = ComputeUValue(security_.key, fileID_, KeyLengthOf(protectionEncryption_));
        u.assign(block.begin(), block.end());
    }
    // encryptNumber_ starts at 0, so BeginObject numbers it here; passing this very field is what
    // keeps it out of object streams.
    BeginObject(encryptNumber_);
    for (const std::string& line : EncryptionDictionaryLines(protectionEncryption_, permissions_, oValue_, u, &r6_))
        WriteLine(line);
    EndDictionary();
    EndObject();
}

void TPDFDocument::WriteTrailer()
{
    if (objectStreams_) {
        // The last open batch is flushed first: the cross-reference rows need every container's
        // number.
        FlushObjectStream();
        WriteXrefStream();
        return;
    }
    std::int64_t xref = out_.Position();
    // Offsets beyond offsetLimit_ are refused before any of the table is written.
    if (xref > offsetLimit_)
        throw Error("The PDF file is larger than its cross-reference table can address (2 GiB)");
    std::string table;
    // Each entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a space,
    // "n" and CR LF.
    table.reserve(static_cast<size_t>(objectCount_) * 20);
    for (int i = 0; i < objectCount_; ++i) {
        // A number taken and never written would point readers at byte 0.
        if (objectOffsets_[static_cast<size_t>(i)] == 0)
            throw Error("Object " + std::to_string(i + 1) + " was numbered but never written");
        table += ZeroPad(objectOffsets_[static_cast<size_t>(i)], 10);
        table += " 00000 n\r\n";
    }
    WriteLine("xref");
    // The table starts at object 0, the head of the free list, so it has objectCount_ + 1 entries.
    WriteLine("0 " + std::to_string(objectCount_ + 1));
    WriteLine(ZeroPad(0, 10) + " 65535 f");
    WriteBytes(table);
    WriteLine("trailer");
    WriteLine("<<");
    WriteLine("/Size " + std::to_string(objectCount_ + 1));
    WriteLine("/Root " + std::to_string(catalogNumber_) + " 0 R");
    WriteLine("/Info " + std::to_string(docInfo_.number_) + " 0 R");
    if (protectionEnabled_)
        WriteLine("/Encrypt " + std::to_string(encryptNumber_) + " 0 R");
    WriteLine("/ID [<" + fileID_ + "><" + fileID_ + ">]");
    WriteLine(">>");
    WriteLine("startxref");
    WriteLine(std::to_string(xref));
    WriteLine("%%EOF");
}

void TPDFDocument::WriteXrefStream()
{
    // The cross-reference stream is an object too, and the last one.
    const int self = NewObjectNumber();
    const std::int64_t xref = out_.Position();
    if (xref > offsetLimit_)
        throw Error("The PDF file is larger than its cross-reference table can address (2 GiB)");
    // Rows of a type byte, four bytes of offset or object stream number,
    // two of generation or index (an object stream holds at most 100).
    const int size = objectCount_ + 1;
    std::string rows;
    rows.reserve(static_cast<size_t>(size) * 7);
    // Each row is seven bytes, big-endian, matching /W [1 4 2]: an object at offset 1234 becomes
    // 01 00 00 04 D2 00 00.
    auto row = [&](int type, std::uint32_t field2, std::uint32_t field3) {
        rows += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += static_cast<char>((field2 >> shift) & 0xFF);
        rows += static_cast<char>((field3 >> 8) & 0xFF);
        rows += static_cast<char>(field3 & 0xFF);
    };
    row(0, 0, 65535);
    for (int i = 0; i < objectCount_; ++i) {
        const size_t at = static_cast<size_t>(i);
        // The stream's own row holds its offset; an object in a batch gets type 2 with its
        // container's number and its index there, which EndObject stored in objectOffsets_.
        if (i + 1 == self)
            row(1, static_cast<std::uint32_t>(xref), 0);
        else if (containerOf_[at] != 0)
            row(2, static_cast<std::uint32_t>(containerOf_[at]), static_cast<std::uint32_t>(objectOffsets_[at]));
        else if (objectOffsets_[at] == 0)
            throw Error("Object " + std::to_string(i + 1) + " was numbered but never written");
        else
            row(1, static_cast<std::uint32_t>(objectOffsets_[at]), 0);
    }
    // Never encrypted: a reader needs it to find the encryption dictionary.
    const std::string stored = FlateCompress(rows);
    // StartObjectHere writes at once rather than through BeginObject, so this object is never
    // gathered.
    StartObjectHere(self);
    WriteLine("<<", false);
    WriteLine("/Type /XRef");
    WriteLine("/Size " + std::to_string(size));
    WriteLine("/Index [0 " + std::to_string(size) + "]");
    WriteLine("/W [1 4 2]");
    WriteLine("/Root " + std::to_string(catalogNumber_) + " 0 R");
    WriteLine("/Info " + std::to_string(docInfo_.number_) + " 0 R");
    if (protectionEnabled_)
        WriteLine("/Encrypt " + std::to_string(encryptNumber_) + " 0 R");
    WriteLine("/ID [<" + fileID_ + "><" + fileID_ + ">]");
    WriteLine("/Filter /FlateDecode");
    WriteLine("/Length " + std::to_string(stored.size()));
    EndDictionary();
    WriteStream(stored);
    WriteLine("endobj");
    WriteLine("startxref");
    WriteLine(std::to_string(xref));
    WriteLine("%%EOF");
}

void TPDFDocument::FlushObjectStream()
{
    if (batchCount_ == 0)
        return;
    // The data is the index of number-offset pairs followed by the bodies; /First is the index's
    // length, where the first body starts.
    const int number = batchNumber_;
    std::string data = std::move(batchIndex_);
    const size_t first = data.size();
    data += batchBody_;
    // The batch is compressed, then encrypted under its own number; this is why the dictionaries
    // inside were left plain.
    const std::string stored = EncryptStream(FlateCompress(data), number);
    // The batch state is cleared before writing, so the next EndObject opens a new batch with a
    // new number.
    batchNumber_ = 0;
    const int count = batchCount_;
    batchCount_ = 0;
    batchIndex_.clear();
    batchBody_.clear();
    StartObjectHere(number);
    WriteLine("<<", false);
    WriteLine("/Type /ObjStm");
    WriteLine("/N " + std::to_string(count));
    WriteLine("/First " + std::to_string(first));
    WriteLine("/Filter /FlateDecode");
    WriteLine("/Length " + std::to_string(stored.size()));
    EndDictionary();
    WriteStream(stored);
    WriteLine("endobj");
}

// ---- images -----------------------------------------------------------------------

int TPDFDocument::AddImageFile(const std::string& fileName, TImageCompression compression, int maskIndex,
                               bool isMask, std::int32_t transparentColor)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddFile(*this, fileName, compression, maskIndex, isMask, transparentColor);
}

int TPDFDocument::AddImage(const TBitmap& bitmap, TImageCompression compression, int maskIndex, bool isMask,
                           std::int32_t transparentColor)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddBitmap(*this, bitmap, compression, maskIndex, isMask, transparentColor);
}

int TPDFDocument::AddStencilMask(const TBitmap& oneBit)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddStencilMask(oneBit);
}

int TPDFDocument::AddStencilMask(TCodedMask mask)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    // Only JBIG2 masks need the document's coder state; the others go straight to the image list.
    if (mask.coding_ != TMaskCoding::mcJBIG2)
        return images_.AddStencilMask(std::move(mask));
    // A JBIG2 mask carries the store it was coded against; one from another store is refused.
    if (mask.store_ != &jbig2_)
        throw Error("This JBIG2 mask was coded for another document");
    jbig2_.Commit(mask.serial_, mask.endSegment_);
    // The globals object is numbered with the first mask that uses it, so masks written earlier in
    // one pass can already refer to it.
    if (mask.usesGlobals_ && jbig2GlobalsNumber_ == 0)
        jbig2GlobalsNumber_ = NewObjectNumber();
    RequireVersion(v14);
    const int globals = mask.usesGlobals_ ? jbig2GlobalsNumber_ : 0;
    return images_.AddStencilMask(std::move(mask), globals);
}

void TPDFDocument::WriteJBIG2Globals()
{
    // Written last, when every mask has added its symbols; masks written
    // earlier (one pass) refer to it by the number taken with the first.
    if (jbig2GlobalsNumber_ == 0)
        return;
    std::vector<std::uint8_t> data = jbig2_.Globals();
    std::string_view plain(reinterpret_cast<const char*>(data.data()), data.size());
    std::string stored;
    // When encryption keeps the length the bytes are encrypted in their own buffer, sparing a
    // copy; otherwise EncryptStream returns a new string.
    if (!EncryptionKeepsLength()) {
        stored = EncryptStream(plain, jbig2GlobalsNumber_);
    } else {
        EncryptInPlace(data.data(), data.size(), jbig2GlobalsNumber_);
        stored.assign(plain);
    }
    BeginObject(jbig2GlobalsNumber_);
    WriteLine("/Length " + std::to_string(stored.size()));
    EndDictionary();
    // No line end is added before endstream for this stream.
    WriteStream(stored, false);
    EndObject();
}

int TPDFDocument::AddImageWithAlpha(const TBitmap& rgba)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddBitmapWithAlpha(*this, rgba);
}

int TPDFDocument::AddImage(const TJPEGImage& jpeg, TImageCompression compression, int maskIndex, bool isMask)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddJPEG(*this, jpeg, compression, maskIndex, isMask);
}

int TPDFDocument::AddImage(TJPXImage jpx, int maskIndex)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    return images_.AddJPX(*this, std::move(jpx), maskIndex);
}

// ---- actions, outlines, destinations ------------------------------------------

TPDFAction* TPDFDocument::RegisterAction(std::unique_ptr<TPDFAction> action)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    TPDFAction* a = actions_.Add(std::move(action), *this);
    // The action is numbered at once, so references to it can be written before it is saved.
    a->number_ = NewObjectNumber();
    return a;
}

void TPDFDocument::RegisterAction(TPDFAction* action)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    // Only actions held by this document's list are accepted; an action that already has a number
    // keeps it.
    if (!action || actions_.IndexOf(action) < 0)
        throw Error("The action does not belong to this document");
    if (action->number_ < 1)
        action->number_ = NewObjectNumber();
}

void TPDFDocument::NumberActions()
{
    // Numbers each action still without one and checks its /Next target, which throws if this
    // document does not hold it.
    for (int i = 0; i < actions_.Count(); ++i) {
        TPDFAction* a = actions_.Item(i);
        if (a->number_ < 1)
            a->number_ = NewObjectNumber();
        if (a->next_)
            RegisterAction(a->next_);
    }
}

void TPDFDocument::SetOpenAction(TPDFAction* action)
{
    // Registering first numbers the action and checks ownership; a null action clears the open
    // action.
    if (action)
        RegisterAction(action);
    openAction_ = action;
}

TPDFOutlineItem* TPDFDocument::AddOutline(TPDFOutlineItem* parent, const std::string& title, TPDFAction* action)
{
    if (!inProgress_)
        Raise(Msg::NotActive);
    if (action)
        RegisterAction(action);
    // The action was checked and numbered above, so a foreign action leaves the outline unchanged.
    TPDFOutlineItem* item = outlines_.Add(parent, title);
    item->Action = action;
    return item;
}

void TPDFDocument::RemoveOutline(TPDFOutlineItem* item)
{
    if (item)
        outlines_.Remove(item);
}

void TPDFDocument::AddNamedDestination(const std::string& name, int pageIndex, double top)
{
    CheckNumbers("AddNamedDestination", {top});
    if (!inProgress_)
        Raise(Msg::NotActive);
    // The page must exist when the destination is added; its object number and PDF height are
    // found only at write time.
    if (pageIndex < 0 || pageIndex >= pages_.Count())
        Raise(Msg::OutOfRange);
    namedDests_.push_back({name, pageIndex, top, 0});
}

int TPDFDocument::PageNumberAt(int index) const
{
    if (index < 0 || index >= pages_.Count())
        Raise(Msg::OutOfRange);
    return pages_.Number(index);
}

double TPDFDocument::PagePdfY(int index, double top) const
{
    if (index < 0 || index >= pages_.Count())
        Raise(Msg::OutOfRange);
    return pages_.PdfY(index, top);
}

void TPDFDocument::WriteNamedDestinations()
{
    if (namedDests_.empty())
        return;
    // Readers look names up by binary search, so the keys go in byte order.
    std::stable_sort(namedDests_.begin(), namedDests_.end(),
                     [](const TNamedDestRecord& a, const TNamedDestRecord& b) { return a.Name < b.Name; });
    // destsNumber_ starts at 0 and is numbered here; the names object written after the catalogue
    // refers to it.
    BeginObject(destsNumber_);
    // Names are encrypted under the dests object's number, the object being gathered, as object
    // streams require.
    auto name = [&](const std::string& n) { return "(" + EscapeString(EncryptString(n, destsNumber_)) + ")"; };
    // /Limits holds the smallest and the largest key, the two ends of the sorted list.
    WriteLine("/Limits [", false);
    WriteLine(" " + name(namedDests_.front().Name) + " ");
    WriteLine(" " + name(namedDests_.back().Name) + " ");
    WriteLine("]");
    WriteLine("/Names [", false);
    for (auto& rec : namedDests_) {
        // Numbers are taken while the array is written; the destination objects follow once the
        // dests object has ended, since objects cannot nest.
        rec.Number = NewObjectNumber();
        WriteLine(" " + name(rec.Name) + " " + std::to_string(rec.Number) + " 0 R", false);
    }
    WriteLine("]");
    EndDictionary();
    EndObject();
    for (auto& rec : namedDests_) {
        BeginObject(rec.Number);
        // Top 200 on an 842-point page at scale 2 gives /FitH 742.
        WriteLine("/D [" + std::to_string(pages_.Number(rec.PageIndex)) + " 0 R /FitH " +
                  std::to_string(static_cast<int>(std::nearbyint(pages_.PdfY(rec.PageIndex, rec.Top)))) + "]");
        EndDictionary();
        EndObject();
    }
}

// ---- primitives ------------------------------------------------------------

void TPDFDocument::WriteLine(std::string_view text, bool newLine)
{
    // While an object is gathered every line goes to its buffer instead of the file; lines end in
    // CR LF.
    if (gathering_ != 0) {
        gathered_ += text;
        if (newLine)
            gathered_ += "\r\n";
        return;
    }
    out_.Write(text);
    if (newLine)
        out_.Write("\r\n");
}

void TPDFDocument::WriteBytes(std::string_view bytes)
{
    if (gathering_ != 0)
        gathered_ += bytes;
    else
        out_.Write(bytes);
}

int TPDFDocument::NewObjectNumber()
{
    // Numbers start at 1; a zero offset marks an object not yet written, and containerOf_ grows in
    // step only with object streams on.
    ++objectCount_;
    objectOffsets_.push_back(0);
    if (objectStreams_)
        containerOf_.push_back(0);
    return objectCount_;
}

void TPDFDocument::StartObjectHere(int number)
{
    std::int64_t pos = out_.Position();
    if (pos > offsetLimit_)
        throw Error("The PDF file is larger than its cross-reference table can address (2 GiB)");
    // Offsets are stored in 32 bits; the limit check above keeps them in range.
    objectOffsets_[static_cast<size_t>(number - 1)] = static_cast<std::int32_t>(pos);
    WriteLine(std::to_string(number) + " 0 obj");
}

void TPDFDocument::BeginObject(int& number)
{
    // Objects cannot nest: starting one while another is gathered throws.
    if (gathering_ != 0)
        throw Error("Object " + std::to_string(gathering_) + " was not finished before the next began");
    // A zero number means the caller's field has none yet, so one is taken and written back
    // through the reference.
    if (number < 1)
        number = NewObjectNumber();
    if (number > objectCount_)
        Raise(Msg::OutOfRange);
    // The object is gathered until it ends: a dictionary alone goes into an
    // object stream, one that turns out to have a stream is written in
    // place. The encryption dictionary never goes in: readers need it to
    // decrypt the object streams. (Its number is given here, as `number`.)
    if (objectStreams_ && &number != &encryptNumber_) {
        gathering_ = number;
        gatheredString_ = false;
        gathered_.clear();
    } else {
        StartObjectHere(number);
    }
    WriteLine("<<", false);
}

void TPDFDocument::WriteGatheredInPlace()
{
    // Its strings were left plain for the object stream; a stream object's
    // must be encrypted with it, and they are already written.
    if (gatheredString_)
        throw Error("Object " + std::to_string(gathering_) +
                    " has strings and a stream: it cannot be written with object streams");
    // The object leaves gathering and is written at its own offset with what it had so far, then
    // the stream follows.
    const int number = gathering_;
    gathering_ = 0;
    StartObjectHere(number);
    out_.Write(gathered_);
    gathered_.clear();
}

void TPDFDocument::BeginStream()
{
    if (gathering_ != 0)
        WriteGatheredInPlace();
    WriteLine("stream");
}

void TPDFDocument::EndObject()
{
    // An object written in place just closes; a gathered one joins the current batch.
    if (gathering_ == 0) {
        WriteLine("endobj");
        return;
    }
    const int number = gathering_;
    gathering_ = 0;
    // The batch's number is taken with its first member, so it is higher than that member's.
    if (batchNumber_ == 0)
        batchNumber_ = NewObjectNumber();
    const size_t at = static_cast<size_t>(number - 1);
    containerOf_[at] = batchNumber_;
    objectOffsets_[at] = batchCount_;  // its index in the stream
    // With objects 7 and 8 and a first body of 40 bytes, the index reads "7 0 8 40 ".
    batchIndex_ += std::to_string(number) + " " + std::to_string(batchBody_.size()) + " ";
    batchBody_ += gathered_;
    gathered_.clear();
    // A batch that reaches kObjectsPerStream members is flushed at once, bounding what is held in
    // memory.
    if (++batchCount_ == kObjectsPerStream)
        FlushObjectStream();
}

void TPDFDocument::WriteStream(std::string_view stored, bool lineEndBeforeEnd)
{
    BeginStream();
    WriteBytes(stored);
    if (lineEndBeforeEnd)
        WriteLine("");
    EndStream();
}

std::string TPDFDocument::TakeContentBuffer()
{
    // Hands over the spare buffer, leaving spareContent_ empty until a page gives one back.
    return std::move(spareContent_);
}

void TPDFDocument::KeepContentBuffer(std::string&& buffer)
{
    // Only a buffer larger than the one kept replaces it, so the biggest allocation is reused by
    // the next page.
    if (buffer.capacity() > spareContent_.capacity()) {
        buffer.clear();
        spareContent_ = std::move(buffer);
    }
}

std::string TPDFDocument::EncryptString(std::string_view s, int objectNumber) const
{
    // With object streams strings stay plain, because the whole batch is encrypted later; this
    // holds only for the object being gathered, and gatheredString_ lets WriteGatheredInPlace
    // refuse an object that also has a stream.
    if (objectStreams_) {
        if (objectNumber != gathering_)
            throw Error("A string of object " + std::to_string(objectNumber) +
                        " was made outside it: it cannot be written with object streams");
        gatheredString_ = true;
        return std::string(s);
    }
    return pdf::EncryptString(security_, s, static_cast<std::uint32_t>(objectNumber));
}

std::string TPDFDocument::EncryptHexString(std::string_view hex, int objectNumber) const
{
    if (objectStreams_) {
        if (objectNumber != gathering_)
            throw Error("A string of object " + std::to_string(objectNumber) +
                        " was made outside it: it cannot be written with object streams");
        gatheredString_ = true;
        return std::string(hex);
    }
    return pdf::EncryptHexString(security_, hex, static_cast<std::uint32_t>(objectNumber));
}

void TPDFDocument::EncryptInPlace(void* data, size_t size, int objectNumber) const
{
    pdf::EncryptStream(security_, data, size, static_cast<std::uint32_t>(objectNumber));
}

std::string TPDFDocument::EncryptStream(std::string_view s, int objectNumber) const
{
    // Both ciphers treat a stream exactly like a string.
    return pdf::EncryptString(security_, s, static_cast<std::uint32_t>(objectNumber));
}

bool TPDFDocument::EncryptionKeepsLength() const
{
    return KeepsLength(security_);
}

// ---- viewer ----------------------------------------------------------------

void LaunchViewer(const std::string& path)
{
    // An absolute path: a relative one that begins with "-" would be taken
    // for an option, and the viewer does not share our working folder.
    std::error_code ec;
    // If absolute() fails, a path that begins with "-" gets "./" in front, so it still cannot be
    // read as an option.
    std::string target = std::filesystem::absolute(path, ec).string();
    if (ec || target.empty())
        target = path.empty() || path[0] != '-' ? path : "./" + path;
    // Started from an argument list, never a shell; the intermediate child
    // exits at once so the viewer is not ours to reap.
    pid_t child = fork();
    // If fork fails the viewer is skipped; the file is already committed.
    if (child < 0)
        return;
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // The viewer's standard streams go to /dev/null, so it cannot write into this
            // program's terminal or pipes.
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("xdg-open", "xdg-open", target.c_str(), static_cast<char*>(nullptr));
            // If xdg-open cannot be started the grandchild leaves with 127 through _exit, which
            // skips atexit handlers and does not flush stdio buffers copied by fork.
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace pdf
