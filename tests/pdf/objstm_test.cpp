// Object streams and the cross-reference stream, in every way the document
// writes and with every encryption it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/doc/staged.h"
#include "pdf/fonts/fontlayer.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::ReadFile;

using testsupport::TempDir;

namespace {

// Selects how WriteDocument produces the file: all at once, page by page in one-pass mode, or
// through a TStagedFile that reaches the destination only on Commit.
enum class Mode { Whole, OnePass, Staged };

// One row of the protection table; method is ignored when on is false.
struct Protection {
    const char* name;
    bool on;
    TPDFEncryption method;
};

// A 24-bit gradient with red rising across and green rising down, so neighbouring pixels differ
// and a broken image shows up in the rendered comparison.
TBitmap Picture(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 0x80));
    return bmp;
}

// Four pages with text in a standard and an embedded font, a link to an
// address and one to a page, an image (JPEG 2000 on the last page),
// outlines in two scripts, a named destination and an opening action.
void WriteDocument(const std::string& dest, Mode mode, const Protection& protection, bool objectStreams)
{
    // Builds the same document for both sides of every comparison. Only objectStreams differs
    // between the test's two calls, so any difference in how the files read comes from the
    // object-stream writer.
    TPDFDocument doc;
    doc.SetObjectStreams(objectStreams);
    doc.SetOnePass(mode == Mode::OnePass);
    doc.SetCompression(ctFlate);
    doc.SetPageMode(pmUseOutlines);
    if (protection.on) {
        doc.SetProtectionEncryption(protection.method);
        doc.SetProtectionEnabled(true);
        doc.SetUserPassword("user");
        doc.SetOwnerPassword("owner");
    }
    doc.DocumentInfo().Title = "Streams of (objects)";
    std::unique_ptr<TStagedFile> staged;
    // In staged mode the document is written to the staged path and reaches dest only through
    // Commit after FinishDocument.
    if (mode == Mode::Staged)
        staged = std::make_unique<TStagedFile>(dest);
    doc.SetFileName(staged ? staged->Path() : dest);
    doc.StartDocument();
    // The embedded-font text is drawn only when Liberation Sans is installed. Both files of a pair
    // get the same answer, so the comparison still holds.
    const bool liberation = !ListTrueTypeFaces("Liberation Sans").empty();
    for (int p = 0; p < 4; ++p) {
        if (p > 0)
            doc.AddPage();
        TPDFPage* page = doc.CurrentPage();
        page->SelectFont("Helvetica", 0, 14, 0);
        page->DrawText(40, 40, 0, "Page " + std::to_string(p + 1) + " says (hello)");
        if (liberation) {
            page->SelectFont("Liberation Sans", 0, 14, 0);
            page->DrawWideText(40, 70, 0, u"Wide \u00C5ngstr\u00F6m " + std::u16string(1, u'1' + p));
        }
        page->AddURLLink(40, 100, 240, 120, "https://example.com/page" + std::to_string(p + 1));
        // Each page makes its own go-to action to page 0, which serves both that page's link and
        // its chapter outline.
        auto* go = doc.AddAction<TPDFGoToPageAction>();
        go->SetDestination(0, 100);
        page->AddLink(40, 130, 240, 150, go);
        TPDFOutlineItem* chapter = doc.AddOutline(nullptr, "Chapter " + std::to_string(p + 1), go);
        doc.AddOutline(chapter, "Section " + std::to_string(p + 1) + ".1");
        // The last page's image uses JPEG 2000 and the others Flate, so both image paths end up
        // inside the compared files.
        page->DrawImage(doc.AddImage(Picture(32, 24), p == 3 ? icJpx : icFlate), 40, 200, 64, 48);
        if (p == 1)
            doc.AddNamedDestination("second", 1, 0);
    }
    TPDFOutlineItem* cn = doc.AddOutline(nullptr, "\xD6\xD0\xCE\xC4");
    cn->Charset = 134;
    auto* open = doc.AddAction<TPDFURLAction>();
    open->SetURL("https://example.com/opened");
    doc.SetOpenAction(open);
    doc.FinishDocument();
    // Without Commit the staged output would never reach dest.
    if (staged)
        staged->Commit();
}

// Inserts the password right after the program name, among qpdf's options; an empty password
// leaves the command unchanged.
std::vector<std::string> WithPassword(std::vector<std::string> argv, const std::string& password)
{
    if (!password.empty())
        argv.insert(argv.begin() + 1, "--password=" + password);
    return argv;
}

// qpdf's cross-reference entries: object number -> (compressed, stream or
// offset, index).
struct Entry {
    bool compressed = false;
    long where = 0;
    int index = 0;
};
// Parses each line of qpdf --show-xref. A compressed entry keeps the number of its containing
// stream and its index there, while an uncompressed one keeps its byte offset. Group 3 matches
// only on the compressed branch, which tells the two apart.
std::map<int, Entry> XrefEntries(const std::string& path, const std::string& password)
{
    std::map<int, Entry> entries;
    const auto r = testsupport::Run(WithPassword({"qpdf", "--show-xref", path}, password));
    static const std::regex line("(\\d+)/0: (compressed; stream = (\\d+), index = (\\d+)|uncompressed; offset = (\\d+))");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), line); it != std::sregex_iterator(); ++it) {
        Entry e;
        e.compressed = (*it)[3].matched;
        e.where = std::stol(e.compressed ? (*it)[3].str() : (*it)[5].str());
        e.index = e.compressed ? std::stoi((*it)[4]) : 0;
        entries[std::stoi((*it)[1])] = e;
    }
    return entries;
}

// Extracts the text with its layout kept. On failure it returns a marker holding the tool's
// output, which cannot equal real text, so any comparison fails with the reason in view.
std::string Text(const std::string& path, const std::string& password)
{
    std::vector<std::string> argv = {"pdftotext", "-layout"};
    if (!password.empty()) {
        argv.push_back("-upw");
        argv.push_back(password);
    }
    argv.push_back(path);
    argv.push_back("-");
    const auto r = testsupport::Run(argv);
    return r.exitCode == 0 ? r.output : "(pdftotext failed: " + r.output + ")";
}

// All five tools must be present, since the main test calls each of them.
bool ToolsPresent()
{
    for (const char* tool : {"qpdf", "pdftoppm", "pdftotext", "pdfinfo", "mutool"})
        if (!testsupport::HaveTool(tool))
            return false;
    return true;
}

}  // namespace

// Crosses every mode with every protection, twelve cases. Each case writes one file with object
// streams and one without, and the two must read the same in qpdf, poppler and mupdf while storing
// their objects differently.
TEST(ObjectStreams, EveryModeAndEncryptionReadsAsWithoutThem)
{
    if (!ToolsPresent())
        GTEST_SKIP() << "qpdf, poppler-utils or mupdf-tools missing";
    const Protection protections[] = {{"none", false, TPDFEncryption::RC4_40},
                                      {"RC4-128", true, TPDFEncryption::RC4_128},
                                      {"AES-128", true, TPDFEncryption::AES128},
                                      {"AES-256", true, TPDFEncryption::AES256}};
    const std::pair<Mode, const char*> modes[] = {
        {Mode::Whole, "whole"}, {Mode::OnePass, "one-pass"}, {Mode::Staged, "staged"}};
    for (const auto& [mode, modeName] : modes) {
        for (const Protection& protection : protections) {
            TempDir dir;
            const std::string label = std::string(modeName) + ", " + protection.name;
            const std::string on = dir.file("on.pdf");
            const std::string off = dir.file("off.pdf");
            WriteDocument(on, mode, protection, true);
            WriteDocument(off, mode, protection, false);
            // Nothing else left in the folder (the staged files are renamed).
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()),
                      2)
                << label;
            // Protected files open with the user password set in WriteDocument; unprotected ones
            // need none.
            const std::string password = protection.on ? "user" : "";
            const std::string bytes = ReadFile(on);
            const std::string table = ReadFile(off);

            for (const std::string& path : {on, off}) {
                auto verdict = testsupport::QpdfCheck(path, password);
                EXPECT_TRUE(verdict.ok) << label << " " << path << verdict.output;
            }
            // The version: what the encryption needs, and 1.5 at least.
            const std::string offVersion = table.substr(5, 3);
            // Object streams need PDF 1.5, so the header must show the greater of 1.5 and the
            // version the other file has.
            EXPECT_EQ(bytes.substr(0, 8), "%PDF-" + std::max(offVersion, std::string("1.5"))) << label;

            // Small objects in object streams, streams and the encryption
            // dictionary outside; no classic table; the xref stream's own
            // dictionary complete.
            const auto entries = XrefEntries(on, password);
            const auto tableEntries = XrefEntries(off, password);
            int compressed = 0;
            std::set<long> containers;
            for (const auto& [number, e] : entries)
                if (e.compressed) {
                    ++compressed;
                    containers.insert(e.where);
                    // A container must itself be an uncompressed object, since a stream cannot sit
                    // inside an object stream.
                    EXPECT_FALSE(entries.at(static_cast<int>(e.where)).compressed) << label;
                }
            EXPECT_GE(compressed, 40) << label;
            // Each distinct container number must match exactly one /Type /ObjStm in the file,
            // with none left unused.
            EXPECT_EQ(CountOf(bytes, "/Type /ObjStm"), static_cast<int>(containers.size())) << label;
            for (const auto& [number, e] : tableEntries)
                EXPECT_FALSE(e.compressed) << label;
            EXPECT_EQ(bytes.find("\r\nxref\r\n"), std::string::npos) << label;
            EXPECT_EQ(bytes.find("trailer"), std::string::npos) << label;
            std::smatch m;
            // /W [1 4 2] gives each entry a type byte, four bytes of offset or stream number, and
            // two bytes of generation or index. The dictionary must also carry Root, Info, the
            // optional Encrypt and a pair of 32-hex-digit IDs.
            ASSERT_TRUE(std::regex_search(bytes, m,
                                          std::regex("/Type /XRef\r\n/Size (\\d+)\r\n/Index \\[0 (\\d+)\\]\r\n/W \\[1 4 2\\]"
                                                     "\r\n/Root \\d+ 0 R\r\n/Info \\d+ 0 R\r\n(/Encrypt (\\d+) 0 R\r\n)?"
                                                     "/ID \\[<[0-9a-f]{32}><[0-9a-f]{32}>\\]\r\n")))
                << label;
            // /Size equals the count in /Index [0 n], so one section covers every object from 0.
            EXPECT_EQ(m[1], m[2]) << label;
            // qpdf lists objects from 1 on, while Size also counts object 0, so Size is one more.
            EXPECT_EQ(std::stoi(m[1]), static_cast<int>(entries.size()) + 1) << label;
            // There is one cross-reference stream and no /Prev, so the file is not written in
            // incremental sections.
            EXPECT_EQ(bytes.find("/Prev"), std::string::npos) << label;
            EXPECT_EQ(m[3].matched, protection.on) << label;
            if (protection.on) {
                // The encryption dictionary must stay outside the object streams, since a reader
                // needs it before it can decrypt them.
                EXPECT_FALSE(entries.at(std::stoi(m[4])).compressed) << label;
                // The strings are hidden inside the encrypted object streams.
                EXPECT_EQ(bytes.find("example.com"), std::string::npos) << label;
                EXPECT_EQ(bytes.find("Chapter"), std::string::npos) << label;
                // Without the password poppler cannot read it.
                EXPECT_NE(testsupport::Run({"pdftotext", on, "-"}).exitCode, 0) << label;
            }
            // Packing the small objects together must make the file smaller than the one with a
            // classic table.
            EXPECT_LT(bytes.size(), table.size()) << label;

            // Read the same: text, links, outlines, pictures.
            const std::string text = Text(on, password);
            EXPECT_EQ(text, Text(off, password)) << label;
            EXPECT_NE(text.find("Page 4 says (hello)"), std::string::npos) << label << text;
            std::vector<std::string> urls = {"pdfinfo", "-url"};
            if (protection.on)
                urls.insert(urls.end(), {"-upw", password});
            // Each lambda copies the shared argument list and appends its file, so both runs use
            // the same options.
            const auto onUrls = testsupport::Run([&] { auto a = urls; a.push_back(on); return a; }());
            const auto offUrls = testsupport::Run([&] { auto a = urls; a.push_back(off); return a; }());
            EXPECT_EQ(CountOf(onUrls.output, "https://example.com/page"), 4) << label << onUrls.output;
            // The URL listings of the two files must match line for line.
            EXPECT_EQ(onUrls.output, offUrls.output) << label;
            const auto outlines = testsupport::Run(WithPassword({"qpdf", "--json", "--json-key=outlines", on}, password));
            EXPECT_NE(outlines.output.find("\"Section 3.1\""), std::string::npos) << label << outlines.output;
            EXPECT_NE(outlines.output.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos) << label;
            const std::string plainOn = dir.file("plain-on.pdf"), plainOff = dir.file("plain-off.pdf");
            // Both files are decrypted first so the renderer reads them without a password. Pages
            // 1 and 4 at 36 dpi must then match pixel for pixel, with page 4 holding the JPEG 2000
            // image.
            ASSERT_EQ(testsupport::Run(WithPassword({"qpdf", "--decrypt", on, plainOn}, password)).exitCode, 0) << label;
            ASSERT_EQ(testsupport::Run(WithPassword({"qpdf", "--decrypt", off, plainOff}, password)).exitCode, 0) << label;
            for (int page : {1, 4}) {
                const auto a = testsupport::RenderPage(plainOn, page, 36);
                ASSERT_GT(a.width, 0) << label;
                EXPECT_EQ(a.rgb, testsupport::RenderPage(plainOff, page, 36).rgb) << label << " page " << page;
            }
            std::vector<std::string> mu = {"mutool", "draw", "-F", "txt", "-o", "-"};
            if (protection.on)
                mu.insert(mu.end(), {"-p", password});
            mu.push_back(on);
            const auto drawn = testsupport::Run(mu);
            EXPECT_EQ(drawn.exitCode, 0) << label << drawn.output;
            EXPECT_NE(drawn.output.find("Page 2 says (hello)"), std::string::npos) << label << drawn.output;
            // mutool can report errors and still exit with 0, so its output must not contain the
            // word error at all.
            EXPECT_EQ(drawn.output.find("error"), std::string::npos) << label << drawn.output;
        }
    }
}

TEST(ObjectStreams, OffWritesTheSameBytesAsBefore)
{
    // The default, the option set off, and the option turned on and off
    // again write the same file (the identifier, made of the moment, aside);
    // its classic table checks out.
    TempDir dir;
    // A fixed creation date keeps the dates equal in every file, which leaves only the ID to mask.
    const auto created = std::chrono::system_clock::now();
    // how 0 leaves the default, 1 sets object streams off, and 2 turns them on and then off again.
    // All three must give the same bytes.
    auto write = [&](const std::string& name, int how, bool onePass) {
        TPDFDocument doc;
        if (how >= 1)
            doc.SetObjectStreams(false);
        if (how == 2) {
            doc.SetObjectStreams(true);
            doc.SetObjectStreams(false);
        }
        doc.SetOnePass(onePass);
        doc.DocumentInfo().CreationDate = created;
        doc.SetFileName(dir.file(name));
        doc.StartDocument();
        doc.CurrentPage()->SelectFont("Helvetica", 0, 12, 0);
        doc.CurrentPage()->DrawText(10, 10, 0, "one");
        doc.CurrentPage()->AddURLLink(10, 10, 50, 20, "https://example.com/");
        doc.AddOutline(nullptr, "Outline");
        doc.AddPage();
        doc.FinishDocument();
        // Each 32-hex-digit ID is replaced by <id>, since the ID is made from the moment the file
        // is written.
        return std::regex_replace(ReadFile(dir.file(name)), std::regex("<[0-9a-f]{32}>"), "<id>");
    };
    for (bool onePass : {false, true}) {
        const std::string byDefault = write("default.pdf", 0, onePass);
        // With object streams off, the header stays at 1.3 instead of rising to the 1.5 they need.
        EXPECT_EQ(byDefault.compare(0, 8, "%PDF-1.3"), 0);
        // The xref check reads the unmasked file, because shortening the IDs to <id> would shift
        // every offset after them.
        EXPECT_EQ(testsupport::CheckXref(ReadFile(dir.file("default.pdf"))), "");
        EXPECT_EQ(write("off.pdf", 1, onePass), byDefault);
        EXPECT_EQ(write("toggled.pdf", 2, onePass), byDefault);
    }
}

TEST(ObjectStreams, ComeInBoundedBatches)
{
    if (!testsupport::HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    // 150 pages written one by one: the small objects go out a hundred at a
    // time, never more in one stream, and every one is found.
    TempDir dir;
    const std::string path = dir.file("long.pdf");
    TPDFDocument doc;
    doc.SetObjectStreams(true);
    doc.SetOnePass(true);
    doc.SetFileName(path);
    doc.StartDocument();
    for (int p = 0; p < 150; ++p) {
        if (p > 0)
            doc.AddPage();
        doc.CurrentPage()->AddURLLink(10, 10, 50, 20, "https://example.com/" + std::to_string(p));
    }
    doc.FinishDocument();
    auto verdict = testsupport::QpdfCheck(path);
    ASSERT_TRUE(verdict.ok) << verdict.output;
    // Counts the compressed objects in each container; an index of 100 or more would mean a stream
    // held more than 100.
    std::map<long, int> perStream;
    for (const auto& [number, e] : XrefEntries(path, "")) {
        if (!e.compressed)
            continue;
        ++perStream[e.where];
        EXPECT_LT(e.index, 100);
    }
    ASSERT_GE(perStream.size(), 6u);  // page, resources, link, action: 600 small objects
    int full = 0;
    for (const auto& [stream, count] : perStream) {
        EXPECT_LE(count, 100);
        full += count == 100;
    }
    // At least five streams must be filled to the limit of 100, so batches are cut at 100 and not
    // kept smaller.
    EXPECT_GE(full, 5);
    // qpdf must still count all 150 pages.
    EXPECT_EQ(testsupport::Run({"qpdf", "--show-npages", path}).output, "150\n");
}

TEST(ObjectStreams, WritersThatWouldBreakTheFileAreStopped)
{
    // A string for an object not being written, or strings in a stream's
    // dictionary, would be left unencrypted where a reader decrypts: the
    // writer refuses instead, and the unfinished file goes.
    TempDir dir;
    TPDFDocument doc;
    doc.SetObjectStreams(true);
    doc.SetProtectionEnabled(true);
    doc.SetFileName(dir.file("broken.pdf"));
    doc.StartDocument();
    // Object 1 is not the object being written, so a string encrypted for it cannot go through the
    // object-stream path, and the call must throw with this message.
    EXPECT_EQ(testsupport::MessageOf([&] { doc.EncryptString("late", 1); }),
              "A string of object 1 was made outside it: it cannot be written with object streams");
    int number = 0;
    // BeginObject sets number to the object it opens, and encrypting a string for that number is
    // allowed.
    doc.BeginObject(number);
    doc.WriteLine("/Title (" + doc.EncryptString("mine", number) + ")");
    doc.EndDictionary();
    // This object already holds an encrypted string in its dictionary, so adding a stream to it
    // must fail.
    EXPECT_EQ(testsupport::MessageOf([&] { doc.WriteStream("data"); }),
              "Object " + std::to_string(number) + " has strings and a stream: it cannot be written with object streams");
    doc.Abort();
    // Abort must delete the partly written file.
    EXPECT_FALSE(testsupport::FileExists(dir.file("broken.pdf")));
}
