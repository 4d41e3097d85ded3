// The document's lifecycle, settings and file structure.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <regex>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/internal/access.h"
#include "pdf/emf/emf.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// The names in a folder (hidden ones too), with the folder before them.
std::vector<std::string> FilesIn(const std::string& folder)
{
    // Collects full paths, each entry joined to the folder; directory_iterator skips "." and ".."
    // but lists hidden names, and its order is unspecified, so callers only count the entries or
    // look at a single one.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().string());
    return names;
}

// Gives the one entry's path, or an empty string when the folder holds none or several, so a later
// find on the result fails instead of matching one file picked at random.
std::string OnlyFileIn(const std::string& folder)
{
    const auto names = FilesIn(folder);
    return names.size() == 1 ? names[0] : std::string();
}

// Runs a whole generation with just the page that StartDocument creates, then reads the file back
// as bytes for exact comparison.
std::string WriteEmpty(TPDFDocument& doc, const std::string& path)
{
    doc.SetFileName(path);
    doc.StartDocument();
    doc.FinishDocument();
    return ReadFile(path);
}

// The page count poppler reads, or -1.
int PopplerPageCount(const std::string& path)
{
    // pdfinfo prints a "Pages:" line; a nonzero exit or a missing line gives -1, which never
    // equals a real page count.
    auto info = testsupport::Run({"pdfinfo", path});
    std::smatch m;
    if (info.exitCode != 0 || !std::regex_search(info.output, m, std::regex("Pages:\\s+(\\d+)\n")))
        return -1;
    return std::stoi(m[1]);
}

}  // namespace

TEST(Document, EmptyDocumentIsExactlyOnePageAndPassesQpdf)
{
    TempDir dir;
    TPDFDocument doc;
    std::string bytes = WriteEmpty(doc, dir.file("empty.pdf"));

    // Everything but the creation date and the identifier is fixed.
    std::string normal = std::regex_replace(bytes, std::regex("D:\\d{14}"), "D:DATE");
    // Each identifier half is 32 lowercase hex digits that change on every run, so both are masked
    // before the byte comparison.
    normal = std::regex_replace(normal, std::regex("<[0-9a-f]{32}><[0-9a-f]{32}>"), "<ID><ID>");
    // The object numbers follow the writing order: info 3, page tree 1, resources 4, content 5,
    // page 2, catalog 6. The content "q\r\nQ\r\n" is six bytes, matching /Length 6, and the
    // MediaBox is 595 by 842 points.
    const std::string expected =
        "%PDF-1.3\r\n%\xD2\xE5\xD1\xF2\r\n"
        "3 0 obj\r\n<</Creator (Quorvane program)\r\n/CreationDate (D:DATE)\r\n"
        "/Producer (Quorvane 3.x)\r\n/Author (Windows 9x/NT/2000/XP User)\r\n/Title (No Title)\r\n"
        "/Subject (None)\r\n/Keywords (Quorvane)\r\n>>\r\nendobj\r\n"
        "1 0 obj\r\n<</Type /Pages\r\n/Kids [\r\n2 0 R\r\n]\r\n/Count 1\r\n>>\r\nendobj\r\n"
        "4 0 obj\r\n<< /ProcSet [/PDF ]\r\n>>\r\nendobj\r\n"
        "5 0 obj\r\n<</Length 6\r\n>>\r\nstream\r\nq\r\nQ\r\n\r\nendstream\r\nendobj\r\n"
        "2 0 obj\r\n<</Type /Page\r\n/Parent 1 0 R\r\n/Resources 4 0 R\r\n/Contents [5 0 R]\r\n"
        "/MediaBox [0 0 595 842]\r\n>>\r\nendobj\r\n"
        "6 0 obj\r\n<</Type /Catalog\r\n /Pages 1 0 R\r\n/PageLayout /SinglePage\r\n/PageMode /UseNone\r\n"
        ">>\r\nendobj\r\n";
    // Only the prefix is compared, because the cross-reference table and trailer after it hold
    // byte offsets and the identifier; CheckXref verifies those offsets separately.
    ASSERT_EQ(normal.substr(0, expected.size()), expected);
    EXPECT_EQ(testsupport::CheckXref(bytes), "");

    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ID \\[<([0-9a-f]{32})><([0-9a-f]{32})>\\]\r\n")));
    // Both halves of the identifier are equal for a newly made file.
    EXPECT_EQ(m[1], m[2]);
    // /Size 7 counts objects 0 to 6: the free entry plus the six written objects.
    EXPECT_NE(bytes.find("trailer\r\n<<\r\n/Size 7\r\n/Root 6 0 R\r\n/Info 3 0 R\r\n/ID ["), std::string::npos);
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("\r\n%%EOF\r\n"));

    // qpdf's check confirms that the whole file parses, beyond the byte prefix.
    auto verdict = testsupport::QpdfCheck(dir.file("empty.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

TEST(Document, StateRulesAndTheirMessages)
{
    TempDir dir;
    TPDFDocument doc;
    // Outside generation: every generation call refuses, no file is touched.
    EXPECT_EQ(MessageOf([&] { doc.AddPage(); }), "Generation PDF file not activated");
    EXPECT_EQ(MessageOf([&] { doc.FinishDocument(); }), "Generation PDF file not activated");
    EXPECT_EQ(MessageOf([&] { doc.Abort(); }), "Generation PDF file not activated");
    EXPECT_EQ(MessageOf([&] { doc.PageAt(0); }), "Generation PDF file not activated");
    // Outside generation PageCount and CurrentPage answer without raising: no pages and no current
    // page.
    EXPECT_EQ(doc.PageCount(), 0);
    EXPECT_EQ(doc.CurrentPage(), nullptr);

    doc.SetFileName(dir.file("a.pdf"));
    doc.StartDocument();
    // StartDocument creates the first page itself, so the count is 1 before any AddPage.
    EXPECT_EQ(doc.PageCount(), 1);
    EXPECT_EQ(MessageOf([&] { doc.StartDocument(); }), "Generation PDF file in progress");
    // PageAt takes zero-based indices from 0 to PageCount() - 1; with one page, 1 and -1 both fall
    // outside.
    EXPECT_EQ(MessageOf([&] { doc.PageAt(1); }), "Out of range");
    EXPECT_EQ(MessageOf([&] { doc.PageAt(-1); }), "Out of range");
    EXPECT_EQ(doc.PageAt(0), doc.CurrentPage());
    doc.AddPage();
    EXPECT_EQ(doc.PageCount(), 2);
    EXPECT_EQ(doc.PageAt(1), doc.CurrentPage());
    // The first generation is still usable after the refused second start.
    doc.FinishDocument();
    // FinishDocument drops all pages and the current page, returning the document to idle.
    EXPECT_EQ(doc.PageCount(), 0);
    EXPECT_EQ(doc.CurrentPage(), nullptr);
    EXPECT_FALSE(doc.InProgress());
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("a.pdf")).ok);
}

TEST(Document, GuardedSettersRefuseDuringGeneration)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("g.pdf"));
    doc.StartDocument();
    // Each case pairs a guarded setter with a check that the value read back is still the one set
    // before StartDocument.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool()> unchanged;
    };
    const Case cases[] = {
        {"FileName", [&] { doc.SetFileName("x.pdf"); }, [&] { return doc.FileName() == dir.file("g.pdf"); }},
        {"OwnerPassword", [&] { doc.SetOwnerPassword("o"); }, [&] { return doc.OwnerPassword().empty(); }},
        {"UserPassword", [&] { doc.SetUserPassword("u"); }, [&] { return doc.UserPassword().empty(); }},
        {"ProtectionEnabled", [&] { doc.SetProtectionEnabled(true); }, [&] { return !doc.ProtectionEnabled(); }},
        {"OnePass", [&] { doc.SetOnePass(true); }, [&] { return !doc.OnePass(); }},
        {"ObjectStreams", [&] { doc.SetObjectStreams(true); }, [&] { return !doc.ObjectStreams(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf(c.set), "Generation PDF file in progress") << c.name;
        EXPECT_TRUE(c.unchanged()) << c.name;
    }
    // EmulateStandardFont raises a different message: true is refused, while setting its current
    // value false raises nothing.
    EXPECT_EQ(MessageOf([&] { doc.SetEmulateStandardFont(true); }), "Cannot change this value");
    EXPECT_FALSE(doc.EmulateStandardFont());
    EXPECT_EQ(MessageOf([&] { doc.SetEmulateStandardFont(false); }), "(nothing raised)");
    // Unguarded settings may change at any time.
    doc.SetCompression(ctFlate);
    doc.SetPageLayout(plOneColumn);
    EXPECT_EQ(doc.Compression(), ctFlate);
    doc.FinishDocument();
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("g.pdf")).ok);
}

TEST(Document, DefaultsOfEveryProperty)
{
    TPDFDocument doc;
    EXPECT_FALSE(doc.AutoLaunch());
    EXPECT_EQ(doc.FileName(), "");
    EXPECT_EQ(doc.Compression(), ctNone);
    EXPECT_EQ(doc.PageLayout(), plSinglePage);
    EXPECT_EQ(doc.PageMode(), pmUseNone);
    EXPECT_FALSE(doc.ProtectionEnabled());
    EXPECT_TRUE(doc.NonEmbeddedFont().empty());
    EXPECT_EQ(doc.JPEGQuality(), 80);
    EXPECT_EQ(doc.Resolution(), 72);
    EXPECT_TRUE(doc.ViewerPreferences().Empty());
    EXPECT_TRUE(doc.AutoCreateURL());
    EXPECT_FALSE(doc.OnePass());
    EXPECT_EQ(doc.Version(), v13);
    EXPECT_FALSE(doc.EMFImageAsJpeg());
    EXPECT_FALSE(doc.EmulateStandardFont());
    EXPECT_EQ(doc.DocumentInfo().Producer(), "Quorvane 3.x");

    // Assigning document information copies all but the Producer.
    TPDFDocInfo other;
    other.Author = "A";
    other.Title = "T";
    other.Subject = "S";
    other.Keywords = "K";
    other.Creator = "C";
    other.CreationDate = std::chrono::system_clock::time_point {};
    doc.SetDocumentInfo(other);
    EXPECT_EQ(doc.DocumentInfo().Author, "A");
    EXPECT_EQ(doc.DocumentInfo().Title, "T");
    EXPECT_EQ(doc.DocumentInfo().Subject, "S");
    EXPECT_EQ(doc.DocumentInfo().Keywords, "K");
    EXPECT_EQ(doc.DocumentInfo().Creator, "C");
    EXPECT_EQ(doc.DocumentInfo().CreationDate, other.CreationDate);
}

TEST(Document, InformationValuesAreEscapedTextStrings)
{
    TempDir dir;
    TPDFDocument doc;
    doc.DocumentInfo().Title = "a(b)c\\d\ne\rf";
    doc.DocumentInfo().Author = "\xE4\xB8\xAD\xE6\x96\x87";  // UTF-8: two Chinese characters
    doc.DocumentInfo().Subject = "";
    std::string bytes = WriteEmpty(doc, dir.file("info.pdf"));
    EXPECT_NE(bytes.find("/Title (a\\(b\\)c\\\\d\\ne\\rf)\r\n"), std::string::npos);
    // Non-ASCII text is written as UTF-16BE after the FE FF byte order mark, so the six UTF-8
    // bytes become four, two per character.
    EXPECT_NE(bytes.find("/Author (\xFE\xFF\x4E\x2D\x65\x87)\r\n"), std::string::npos);
    // An empty value still gets an empty literal string rather than being left out.
    EXPECT_NE(bytes.find("/Subject ()\r\n"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("info.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // qpdf reads the title back as written.
    auto r = testsupport::Run({"qpdf", "--json", "--json-key=qpdf", dir.file("info.pdf")});
    // qpdf's JSON marks decoded text strings with "u:" and escapes control characters again, so
    // the raw-string pattern matches the title as first set.
    EXPECT_NE(r.output.find(R"("/Title": "u:a(b)c\\d\ne\rf")"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"/Author\": \"u:\xE4\xB8\xAD\xE6\x96\x87\""), std::string::npos) << r.output;
}

TEST(Document, CatalogFollowsLayoutModeAndViewerPreferences)
{
    // Each case gives the catalog's tail after /Pages, up to its closing >>, for one layout, mode
    // and preference set.
    struct Case {
        TPageLayout layout;
        TPageMode mode;
        TViewerPreferences prefs;
        const char* expected;
    };
    // Preferences come out in a fixed order, HideToolbar, HideMenubar, HideWindowUI, FitWindow,
    // CenterWindow, whatever order the set lists them in; an empty set writes no
    // /ViewerPreferences entry.
    const Case cases[] = {
        {plSinglePage, pmUseNone, {}, "/PageLayout /SinglePage\r\n/PageMode /UseNone\r\n>>"},
        {plOneColumn, pmUseOutlines, {}, "/PageLayout /OneColumn\r\n/PageMode /UseOutlines\r\n>>"},
        {plTwoColumnLeft, pmUseThumbs, {vpFitWindow},
         "/PageLayout /TwoColumnLeft\r\n/ViewerPreferences <<\r\n/FitWindow true\r\n>>\r\n/PageMode /UseThumbs\r\n>>"},
        {plTwoColumnRight, pmFullScreen,
         {vpCenterWindow, vpHideToolBar, vpHideMenuBar, vpHideWindowUI, vpFitWindow},
         "/PageLayout /TwoColumnRight\r\n/ViewerPreferences <<\r\n/HideToolbar true\r\n/HideMenubar true\r\n"
         "/HideWindowUI true\r\n/FitWindow true\r\n/CenterWindow true\r\n>>\r\n/PageMode /FullScreen\r\n>>"},
    };
    TempDir dir;
    // A fresh document per case writes to the same path, so each case overwrites the previous file
    // before its own check.
    for (const auto& c : cases) {
        TPDFDocument doc;
        doc.SetPageLayout(c.layout);
        doc.SetPageMode(c.mode);
        doc.SetViewerPreferences(c.prefs);
        std::string bytes = WriteEmpty(doc, dir.file("cat.pdf"));
        EXPECT_NE(bytes.find(std::string("/Type /Catalog\r\n /Pages 1 0 R\r\n") + c.expected), std::string::npos)
            << c.expected;
        EXPECT_TRUE(testsupport::QpdfCheck(dir.file("cat.pdf")).ok);
    }
}

TEST(Document, VersionHeader)
{
    // Each version picks its own header line; the rest of the file is not compared here.
    const std::pair<TPDFVersion, const char*> cases[] = {
        {v13, "%PDF-1.3\r\n"}, {v14, "%PDF-1.4\r\n"}, {v15, "%PDF-1.5\r\n"}, {v16, "%PDF-1.6\r\n"}};
    TempDir dir;
    for (auto [version, header] : cases) {
        TPDFDocument doc;
        doc.SetVersion(version);
        std::string bytes = WriteEmpty(doc, dir.file("v.pdf"));
        EXPECT_TRUE(bytes.starts_with(header)) << header;
    }
}

TEST(Document, ManyPagesCrossReferenceAndSecondGeneration)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("many.pdf"));
    // Two rounds on one document check that a second StartDocument starts the pages and their
    // numbers again from the beginning.
    for (int round = 0; round < 2; ++round) {
        doc.StartDocument();
        // The first page comes from StartDocument and thirty-nine AddPage calls follow, 40 pages
        // in all, so PageAt(39) is the last and /Count is 40.
        for (int i = 1; i < 40; ++i) {
            doc.CurrentPage()->MoveTo(10 * (i % 7), 20);
            doc.CurrentPage()->LineTo(300, 400);
            doc.CurrentPage()->Stroke();
            doc.AddPage();
        }
        // Pages are numbered from 2 on, again in the second round.
        EXPECT_EQ(doc.PageAt(0)->Number(), 2);
        // Number() rises by one per page from 2, so index 39 gives 2 + 39 = 41.
        EXPECT_EQ(doc.PageAt(39)->Number(), 41);
        doc.FinishDocument();
        std::string bytes = ReadFile(dir.file("many.pdf"));
        EXPECT_EQ(testsupport::CheckXref(bytes), "");
        EXPECT_NE(bytes.find("/Count 40\r\n"), std::string::npos);
        auto verdict = testsupport::QpdfCheck(dir.file("many.pdf"));
        EXPECT_TRUE(verdict.ok) << verdict.output;
    }
}

TEST(Document, OnePassWritesPagesAsItGoes)
{
    TempDir dir;
    TPDFDocument doc;
    // OnePass must be set before StartDocument, because this guarded setter refuses during
    // generation.
    doc.SetOnePass(true);
    doc.SetFileName(dir.file("one.pdf"));
    doc.StartDocument();
    // In OnePass mode PageAt refuses even the current page's index, with its own message.
    EXPECT_EQ(MessageOf([&] { doc.PageAt(0); }), "Pages already written cannot be reached in OnePass mode");
    doc.CurrentPage()->Rectangle(10, 10, 100, 100);
    doc.CurrentPage()->Fill();
    doc.AddPage();
    // The first page is already in the file being written beside the
    // destination; the destination itself comes only with FinishDocument.
    EXPECT_FALSE(testsupport::FileExists(dir.file("one.pdf")));
    // The working file is the folder's only entry, and its name starts with a dot, the destination
    // name and another dot.
    EXPECT_EQ(OnlyFileIn(dir.file("")).find(dir.file(".one.pdf.")), 0u);
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("one.pdf"));
    // The first page's objects come before the information dictionary.
    size_t firstPage = bytes.find("2 0 obj\r\n<</Type /Page");
    size_t info = bytes.find("<</Creator");
    ASSERT_NE(firstPage, std::string::npos);
    EXPECT_LT(firstPage, info);
    // Rectangle(10, 10, 100, 100) takes two corners in top-down coordinates: width and height are
    // 100 - 10 = 90, and the lower-left y is 842 - 100 = 742.
    EXPECT_NE(bytes.find("10 742 90 90 re\r\nf\r\n"), std::string::npos);
    EXPECT_EQ(testsupport::CheckXref(bytes), "");
    auto verdict = testsupport::QpdfCheck(dir.file("one.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

TEST(Document, FlateContentDecodesToTheSameLines)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetCompression(ctFlate);
    doc.SetFileName(dir.file("z.pdf"));
    doc.StartDocument();
    doc.CurrentPage()->LineTo(100, 100);
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("z.pdf"));
    std::smatch m;
    // The content stream is still object 5, now with /FlateDecode; the length is matched as any
    // digits because the compressed size is not fixed.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("5 0 obj\r\n<</Length (\\d+)\r\n/Filter /FlateDecode\r\n>>\r\nstream\r\n")));
    // LineTo(100, 100) with no MoveTo gives "100 742 l", the y flipped as 842 - 100.
    EXPECT_EQ(testsupport::QpdfStreamData(dir.file("z.pdf"), 5), "q\r\n100 742 l\r\nQ\r\n");
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("z.pdf")).ok);
}

TEST(Document, AbortAndDestructionRemoveTheUnfinishedFile)
{
    TempDir dir;
    {
        TPDFDocument doc;
        doc.SetFileName(dir.file("abort.pdf"));
        doc.StartDocument();
        // Written beside, under a hidden name; nothing at the destination yet.
        EXPECT_FALSE(testsupport::FileExists(dir.file("abort.pdf")));
        // While generation runs, the folder holds exactly one entry, the hidden working file.
        EXPECT_EQ(FilesIn(dir.file("")).size(), 1u);
        doc.Abort();
        EXPECT_FALSE(testsupport::FileExists(dir.file("abort.pdf")));
        // Abort deletes the working file and leaves the folder empty.
        EXPECT_TRUE(FilesIn(dir.file("")).empty());
        EXPECT_FALSE(doc.InProgress());
        EXPECT_EQ(doc.PageCount(), 0);
    }
    {
        TPDFDocument doc;
        doc.SetFileName(dir.file("dropped.pdf"));
        doc.StartDocument();
    }
    // Destroying a document still in generation ends it like Abort: neither the destination nor
    // the working file remains.
    EXPECT_FALSE(testsupport::FileExists(dir.file("dropped.pdf")));
    EXPECT_TRUE(FilesIn(dir.file("")).empty());
}

TEST(Document, UncreatableFileLeavesTheDocumentIdle)
{
    TPDFDocument doc;
    // StartDocument cannot create its file in a missing folder; the message names the requested
    // path.
    doc.SetFileName("/nonexistent-folder/x.pdf");
    std::string msg = MessageOf([&] { doc.StartDocument(); });
    EXPECT_NE(msg.find("/nonexistent-folder/x.pdf"), std::string::npos) << msg;
    EXPECT_FALSE(doc.InProgress());
    EXPECT_EQ(doc.PageCount(), 0);
}

TEST(Document, FailedWriteIsRaisedAndLeavesNoFile)
{
    // A full disk: writes to /dev/full fail. The device itself must survive.
    {
        TPDFDocument doc;
        // /dev/full opens normally but every write to it fails with "No space left on device", so
        // the failure appears only when FinishDocument writes.
        doc.SetFileName("/dev/full");
        doc.StartDocument();
        std::string msg = MessageOf([&] { doc.FinishDocument(); });
        EXPECT_NE(msg.find("No space left"), std::string::npos) << msg;
        EXPECT_FALSE(doc.InProgress());
        struct stat st {};
        // The failed generation must leave /dev/full in place as a character device, not removed
        // or replaced by a regular file.
        EXPECT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A file-size limit: the regular file is cut short, so it is removed.
    TempDir dir;
    std::string path = dir.file("limited.pdf");
    // The file-size limit is set in a forked child so the test runner keeps its own limits; only
    // the child runs this block.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Each of the 2000 lines is at least nine bytes, as "0 842 l\r\n", so the content alone
        // passes 18000 bytes, well over the 4096-byte limit.
        struct rlimit lim {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        TPDFDocument doc;
        doc.SetFileName(path);
        doc.StartDocument();
        for (int i = 0; i < 2000; ++i)
            doc.CurrentPage()->LineTo(i, i);
        bool raised = false;
        try {
            doc.FinishDocument();
        } catch (const pdf::Error&) {
            raised = true;
        }
        // Usable again afterwards.
        bool idle = !doc.InProgress() && doc.PageCount() == 0;
        // _exit ends the child at once, without gtest's or static teardown, and reports only
        // through the status: 0 when FinishDocument raised and the document went back to idle.
        _exit(raised && idle ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The regular file that was cut short is removed, so the destination does not exist.
    EXPECT_FALSE(testsupport::FileExists(path));
}

TEST(Document, OffsetsBeyondTheTableRaiseAndLeaveNoFile)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("big.pdf"));
    // DocumentAccess lowers the largest file offset the document accepts to 2000, so an ordinary
    // page crosses it without writing a large file.
    pdf::internal::DocumentAccess::SetOffsetLimit(doc, 2000);
    doc.StartDocument();
    // 200 lines of at least nine bytes each make at least 1800 bytes of content, pushing later
    // objects past offset 2000.
    for (int i = 0; i < 200; ++i)
        doc.CurrentPage()->LineTo(i, i);
    std::string msg = MessageOf([&] { doc.FinishDocument(); });
    // The message names the cross-reference limit, and the destination is never created.
    EXPECT_NE(msg.find("cross-reference"), std::string::npos) << msg;
    EXPECT_FALSE(testsupport::FileExists(dir.file("big.pdf")));
    EXPECT_FALSE(doc.InProgress());
}

TEST(Document, AutoLaunchOpensTheFileAndIgnoresFailures)
{
    TempDir dir;
    // A stand-in opener records what it was asked to open.
    std::string opener = dir.file("xdg-open");
    std::string record = dir.file("opened.txt");
    // The script writes its first argument verbatim into the record file, so the record shows
    // exactly what the document passed.
    testsupport::WriteFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
    chmod(opener.c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    std::string saved = oldPath ? oldPath : "";
    // The name holds a space, a semicolon and a command substitution; if any shell parsed the
    // command, touch would create a file named x.
    std::string weird = dir.file("a b;$(touch x).pdf");

    // The test folder goes first on PATH, so the script named xdg-open is found before any system
    // opener.
    setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
    {
        TPDFDocument doc;
        doc.SetAutoLaunch(true);
        WriteEmpty(doc, weird);
    }
    // The opener runs in the background, so the test polls up to 100 times 20 ms, two seconds in
    // all, then waits 50 ms more for the write to finish.
    for (int i = 0; i < 100 && !testsupport::FileExists(record); ++i)
        usleep(20000);
    usleep(50000);
    ASSERT_TRUE(testsupport::FileExists(record));
    EXPECT_EQ(ReadFile(record), weird);  // one argument, untouched by any shell
    EXPECT_FALSE(testsupport::FileExists(dir.file("x")));

    // A relative name that looks like an option reaches the viewer as an
    // absolute path.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Working in the test folder makes "-dash.pdf" land there and lets the expected absolute path
    // be built with dir.file.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::remove(record.c_str());
    {
        TPDFDocument doc;
        doc.SetAutoLaunch(true);
        WriteEmpty(doc, "-dash.pdf");
    }
    for (int i = 0; i < 100 && !testsupport::FileExists(record); ++i)
        usleep(20000);
    usleep(50000);
    // The old working folder is restored before the asserts, so a failing assert does not leave
    // the process inside the temporary folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(testsupport::FileExists(record));
    EXPECT_EQ(ReadFile(record), dir.file("-dash.pdf"));

    // No opener at all: the document still finishes.
    setenv("PATH", dir.file("nothing-here").c_str(), 1);
    {
        TPDFDocument doc;
        doc.SetAutoLaunch(true);
        // With no opener on PATH the launch fails, and finishing still raises nothing.
        EXPECT_NO_THROW(WriteEmpty(doc, dir.file("quiet.pdf")));
    }
    // PATH is put back for the tests that follow.
    setenv("PATH", saved.c_str(), 1);
}

TEST(Document, ResolutionMustBePositive)
{
    TPDFDocument doc;
    // Zero is refused, and the resolution stays at its default of 72.
    EXPECT_THROW(doc.SetResolution(0), pdf::Error);
    EXPECT_EQ(doc.Resolution(), 72);
    doc.SetResolution(144);
    EXPECT_EQ(doc.Resolution(), 144);
}

TEST(Document, VersionAndKeyLengthFollowEachOther)
{
    TPDFDocument doc;
    doc.SetProtectionEnabled(true);
    // Choosing 128-bit keys raises the version from 1.3 to 1.4.
    doc.SetProtectionKeyLength(TPDFKeyLength::kl128);
    EXPECT_EQ(doc.Version(), v14);
    // Going back to 1.3 lowers the key length to 40 bits, so version and key length stay
    // consistent.
    doc.SetVersion(v13);
    EXPECT_EQ(doc.ProtectionKeyLength(), TPDFKeyLength::kl40);
    doc.SetVersion(v15);
    doc.SetProtectionKeyLength(TPDFKeyLength::kl128);
    EXPECT_EQ(doc.Version(), v15);  // already new enough

    TempDir dir;
    doc.SetFileName(dir.file("k.pdf"));
    doc.StartDocument();
    // During generation, setting the key length to its current value raises nothing; only a real
    // change is refused.
    EXPECT_EQ(MessageOf([&] { doc.SetProtectionKeyLength(TPDFKeyLength::kl128); }), "(nothing raised)");
    EXPECT_EQ(MessageOf([&] { doc.SetProtectionKeyLength(TPDFKeyLength::kl40); }), "Cannot change this value");
    // Going back to 1.3 would silently change the key length of this generation.
    EXPECT_EQ(MessageOf([&] { doc.SetVersion(v13); }), "Cannot change this value");
    EXPECT_EQ(doc.ProtectionKeyLength(), TPDFKeyLength::kl128);
    // Protection options are guarded like the other settings, with the in-progress message.
    EXPECT_EQ(MessageOf([&] { doc.SetProtectionOptions({TPDFCriptoOption::coPrint}); }),
              "Generation PDF file in progress");
    // Abort ends the generation and deletes the working file.
    doc.Abort();
}

TEST(Document, ProtectedFilesOpenWithTheirPasswordsOnly)
{
    TempDir dir;
    // Four files in all: each key length, with and without Flate.
    for (auto keyLength : {TPDFKeyLength::kl40, TPDFKeyLength::kl128}) {
        for (auto compression : {ctNone, ctFlate}) {
            std::string path = dir.file("locked.pdf");
            TPDFDocument doc;
            doc.SetProtectionKeyLength(keyLength);
            doc.SetProtectionEnabled(true);
            doc.SetUserPassword("user");
            doc.SetOwnerPassword("owner");
            doc.SetProtectionOptions({TPDFCriptoOption::coPrint, TPDFCriptoOption::coCopyInformation});
            doc.SetCompression(compression);
            doc.DocumentInfo().Title = "Secret (title)";
            doc.SetFileName(path);
            doc.StartDocument();
            doc.CurrentPage()->LineTo(100, 100);
            doc.FinishDocument();
            std::string bytes = ReadFile(path);
            // Neither the title nor the content line may appear as plain text, so both strings and
            // streams are encrypted.
            EXPECT_EQ(bytes.find("Secret"), std::string::npos);
            EXPECT_EQ(bytes.find("100 742 l"), std::string::npos);
            // The encryption dictionary is object 7, the next number after the six objects of a
            // plain document.
            EXPECT_NE(bytes.find("/Encrypt 7 0 R"), std::string::npos);
            EXPECT_EQ(testsupport::CheckXref(bytes), "");

            auto check = testsupport::Run({"qpdf", "--check", "--password=user", path});
            EXPECT_EQ(check.exitCode, 0) << check.output;
            EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
            auto wrong = testsupport::Run({"qpdf", "--check", "--password=nope", path});
            // A wrong password must fail to open the file.
            EXPECT_NE(wrong.exitCode, 0);
            auto owner = testsupport::Run({"qpdf", "--show-encryption", "--password=owner", path});
            // With the owner password, qpdf recovers and shows the user password.
            EXPECT_NE(owner.output.find("User password = user"), std::string::npos) << owner.output;
            // Copying brings extraction for accessibility (bit 10) at 128 bits.
            std::string p = keyLength == TPDFKeyLength::kl40 ? "P = -44" : "P = -3372";
            EXPECT_NE(owner.output.find(p), std::string::npos) << owner.output;

            std::string plain = dir.file("plain.pdf");
            auto dec = testsupport::Run({"qpdf", "--decrypt", "--password=user", path, plain});
            ASSERT_EQ(dec.exitCode, 0) << dec.output;
            // After decryption, the content stream reads as the plain lines.
            EXPECT_EQ(testsupport::QpdfStreamData(plain, 5), "q\r\n100 742 l\r\nQ\r\n");
            auto json = testsupport::Run({"qpdf", "--json", "--json-key=qpdf", plain});
            EXPECT_NE(json.output.find("\"/Title\": \"u:Secret (title)\""), std::string::npos);
        }
    }
}

TEST(Document, EmptyUserPasswordOpensWithoutAsking)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetProtectionEnabled(true);
    doc.SetOwnerPassword("owner");
    std::string bytes = WriteEmpty(doc, dir.file("open.pdf"));
    // With no user password set, pdftoppm below renders the file without any password argument.
    EXPECT_NE(bytes.find("/P -64\r\n"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("open.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto r = testsupport::Run({"pdftoppm", "-r", "10", "-singlefile", dir.file("open.pdf"), dir.file("x")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(Document, PasswordsWithoutProtectionChangeNothing)
{
    TempDir dir;
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
        TPDFDocument doc;
        // The second file sets passwords and a 128-bit key but leaves protection off.
        if (i == 1) {
            doc.SetUserPassword("user");
            doc.SetOwnerPassword("owner");
            doc.SetProtectionKeyLength(TPDFKeyLength::kl128);
            doc.SetVersion(v13);  // back to 40-bit keys and PDF 1.3, as the first file
        }
        doc.DocumentInfo().Title = "Plain";
        // A fixed creation date makes the two files comparable byte for byte; only the identifiers
        // differ, and they are masked below.
        doc.DocumentInfo().CreationDate = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        doc.SetFileName(dir.file("plain.pdf"));
        doc.StartDocument();
        doc.CurrentPage()->SelectFont("Helvetica", 0, 12, 0);
        doc.CurrentPage()->DrawText(10, 10, 0, "visible http://example.com");
        doc.FinishDocument();
        files[i] = std::regex_replace(ReadFile(dir.file("plain.pdf")), std::regex("<[0-9a-f]{32}>"), "<ID>");
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0].find("/Encrypt"), std::string::npos);
    EXPECT_NE(files[0].find("/Title (Plain)"), std::string::npos);
    EXPECT_NE(files[0].find("(visible http://example.com) Tj"), std::string::npos);
}

TEST(Document, EarlierFilesSurviveEveryWayTheNextGenerationGoes)
{
    // One document makes a file, then a second generation runs each way it
    // can go; the finished first file must stay byte for byte as it was, and
    // the document must go on making good files afterwards.
    TempDir dir;
    // Each case is one way a second generation on the same document can end.
    struct Case {
        const char* name;
        std::function<void(TPDFDocument&)> next;
    };
    const Case cases[] = {
        {"finished under another name",
         [&](TPDFDocument& d) {
             d.SetFileName(dir.file("other.pdf"));
             d.StartDocument();
             d.FinishDocument();
         }},
        {"start refused: no such folder",
         [&](TPDFDocument& d) {
             d.SetFileName(dir.file("no-such-folder/x.pdf"));
             EXPECT_THROW(d.StartDocument(), pdf::Error);
         }},
        {"start refused: a folder",
         [&](TPDFDocument& d) {
             // Naming the folder itself as the file makes StartDocument fail.
             d.SetFileName(dir.path());
             EXPECT_THROW(d.StartDocument(), pdf::Error);
         }},
        {"aborted",
         [&](TPDFDocument& d) {
             d.SetFileName(dir.file("aborted.pdf"));
             d.StartDocument();
             d.Abort();
         }},
        {"failed while finishing",
         [&](TPDFDocument& d) {
             d.SetFileName("/dev/full");
             d.StartDocument();
             EXPECT_THROW(d.FinishDocument(), pdf::Error);
         }},
        {"dropped unfinished",
         [&](TPDFDocument& d) {
             d.SetFileName(dir.file("dropped.pdf"));
             d.StartDocument();
         }},
    };
    for (const auto& c : cases) {
        const std::string first = dir.file("first.pdf");
        const std::string third = dir.file("third.pdf");
        std::string kept;
        {
            TPDFDocument doc;
            doc.SetFileName(first);
            doc.StartDocument();
            doc.CurrentPage()->LineTo(100, 100);
            doc.FinishDocument();
            kept = ReadFile(first);
            // The case runs on the same document that just wrote the first file.
            c.next(doc);
            EXPECT_EQ(ReadFile(first), kept) << c.name;
            // A case that leaves the document in generation skips the rest; continue leaves the
            // block, so the destructor ends the generation.
            if (doc.InProgress())
                continue;  // the dropped case: the destructor ends it below
            // A third generation checks that the document still makes good files after the case.
            doc.SetFileName(third);
            doc.StartDocument();
            doc.CurrentPage()->LineTo(200, 200);
            doc.FinishDocument();
        }
        EXPECT_EQ(ReadFile(first), kept) << c.name;
        EXPECT_TRUE(testsupport::QpdfCheck(first).ok) << c.name;
        // Neither an aborted nor a dropped generation leaves its destination behind.
        EXPECT_FALSE(testsupport::FileExists(dir.file("aborted.pdf"))) << c.name;
        EXPECT_FALSE(testsupport::FileExists(dir.file("dropped.pdf"))) << c.name;
        // The third file exists only when the third generation ran; it is removed so the next case
        // starts without it.
        if (testsupport::FileExists(third)) {
            EXPECT_TRUE(testsupport::QpdfCheck(third).ok) << c.name;
            // LineTo(200, 200) gives y 842 - 200 = 642.
            EXPECT_EQ(testsupport::QpdfStreamData(third, 5), "q\r\n200 642 l\r\nQ\r\n") << c.name;
            std::remove(third.c_str());
        }
    }
}

TEST(Document, SeveralFilesOneAfterAnother)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetCompression(ctFlate);
    for (int i = 0; i < 4; ++i) {
        // Odd rounds use OnePass, so normal and OnePass generations alternate on one document; the
        // setter is allowed between generations.
        doc.SetOnePass(i % 2 == 1);
        doc.SetFileName(dir.file("f" + std::to_string(i) + ".pdf"));
        doc.StartDocument();
        // File i gets i + 1 pages: the first from StartDocument, then i AddPage calls.
        for (int p = 0; p <= i; ++p) {
            if (p > 0)
                doc.AddPage();
            doc.CurrentPage()->LineTo(10 * (i + 1), 10 * (p + 1));
        }
        doc.FinishDocument();
    }
    for (int i = 0; i < 4; ++i) {
        const std::string path = dir.file("f" + std::to_string(i) + ".pdf");
        auto verdict = testsupport::QpdfCheck(path);
        EXPECT_TRUE(verdict.ok) << path << verdict.output;
        // poppler must read the same page count that was written.
        EXPECT_EQ(PopplerPageCount(path), i + 1) << path;
    }
}

TEST(Document, ContentStreamsDecodeInEveryMode)
{
    // Pages of different lengths through one reused compressor, in both
    // modes, plain and encrypted: each stream decodes to its own lines.
    TempDir dir;
    for (bool onePass : {false, true}) {
        for (bool protect : {false, true}) {
            for (auto compression : {ctNone, ctFlate}) {
                const std::string path = dir.file("modes.pdf");
                TPDFDocument doc;
                doc.SetOnePass(onePass);
                doc.SetCompression(compression);
                doc.SetProtectionEnabled(protect);
                doc.SetOwnerPassword("owner");
                doc.SetFileName(path);
                doc.StartDocument();
                std::vector<std::string> expected;
                // Page p gets 1 + p * p * 300 lines, giving 1, 301, 1201 and 2701, so the streams
                // differ greatly in length.
                for (int p = 0; p < 4; ++p) {
                    if (p > 0)
                        doc.AddPage();
                    std::string lines = "q\r\n";
                    for (int k = 0; k < 1 + p * p * 300; ++k) {
                        doc.CurrentPage()->LineTo(k % 500, p + 1);
                        // Each expected y is 842 - (p + 1), the flipped value of the y passed to
                        // LineTo.
                        lines += std::to_string(k % 500) + " " + std::to_string(842 - (p + 1)) + " l\r\n";
                    }
                    expected.push_back(lines + "Q\r\n");
                }
                doc.FinishDocument();
                const std::string label = std::string(onePass ? "onepass" : "normal") + (protect ? " protected" : "") +
                                          (compression == ctFlate ? " flate" : "");
                auto verdict = testsupport::QpdfCheck(path);
                ASSERT_TRUE(verdict.ok) << label << verdict.output;
                std::string plain = path;
                if (protect) {
                    plain = dir.file("plain.pdf");
                    // Decrypting needs no password here because only an owner password is set.
                    auto r = testsupport::Run({"qpdf", "--decrypt", path, plain});
                    ASSERT_EQ(r.exitCode, 0) << r.output;
                }
                auto json = testsupport::Run({"qpdf", "--json", "--json-key=pages", plain});
                // The pattern takes the first object of each page's contents array, in page order.
                std::regex contents("\"contents\": \\[\\s*\"(\\d+) 0 R\"");
                int p = 0;
                for (auto it = std::sregex_iterator(json.output.begin(), json.output.end(), contents);
                     it != std::sregex_iterator(); ++it, ++p) {
                    // More than four matches would index past the expected list.
                    ASSERT_LT(p, 4) << label;
                    EXPECT_EQ(testsupport::QpdfStreamData(plain, std::stoi((*it)[1])), expected[p])
                        << label << " page " << p + 1;
                }
                EXPECT_EQ(p, 4) << label << json.output;
            }
        }
    }
}

TEST(Document, WrittenOnePassPageRefusesEveryChange)
{
    // A pointer to a page kept across AddPage in OnePass mode: the page is
    // in the file already, so every drawing call through it is refused with
    // the writer's message and the file is not changed by it.
    TempDir dir;
    TPDFDocument doc;
    doc.SetOnePass(true);
    doc.SetFileName(dir.file("kept.pdf"));
    doc.StartDocument();
    // The first page's pointer is kept past AddPage to reach a page already written.
    TPDFPage* kept = doc.CurrentPage();
    kept->Rectangle(10, 10, 100, 100);
    kept->Fill();
    // The action belongs to the document, so its count stays 1 after the refused AddLink below.
    TPDFURLAction* action = doc.AddAction<TPDFURLAction>();
    action->SetURL("http://example.com/");
    TPDFActionAnnotation* link = kept->AddLink(10, 10, 100, 100, action);
    // The image is registered but never drawn on a page, so no image object is expected in the
    // file.
    const int image = doc.AddImage(TBitmap(2, 2, TPixelFormat::pf24bit), icFlate);
    doc.AddPage();
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"MoveTo", [&] { kept->MoveTo(1, 1); }},
        {"LineTo", [&] { kept->LineTo(1, 1); }},
        {"CurveTo", [&] { kept->CurveTo(1, 1, 2, 2, 3, 3); }},
        {"Rectangle", [&] { kept->Rectangle(1, 1, 2, 2); }},
        {"Ellipse", [&] { kept->Ellipse(1, 1, 20, 20); }},
        {"ArcByAngles", [&] { kept->ArcByAngles(1, 1, 20, 20, 0, 90); }},
        {"RoundRect", [&] { kept->RoundRect(1, 1, 20, 20, 4, 4); }},
        {"Fill", [&] { kept->Fill(); }},
        {"Stroke", [&] { kept->Stroke(); }},
        {"ClosePath", [&] { kept->ClosePath(); }},
        {"SaveState", [&] { kept->SaveState(); }},
        {"SetLineWidth", [&] { kept->SetLineWidth(2); }},
        {"SetRGBColor", [&] { kept->SetRGBColor(1, 0, 0); }},
        {"SetDash", [&] { kept->SetDash("[2 2] 0"); }},
        {"ConcatMatrix", [&] { kept->ConcatMatrix(1, 0, 0, 1, 5, 5); }},
        {"DrawText", [&] { kept->SelectFont("Helvetica", 0, 12, 0); kept->DrawText(10, 10, 0, "late"); }},
        {"SetTextRenderMode", [&] { kept->SetTextRenderMode(1); }},
        {"DrawImage", [&] { kept->DrawImage(image, 0, 0, 50, 50); }},
        {"AddLink", [&] { kept->AddLink(1, 1, 2, 2, action); }},
        {"AddURLLink", [&] { kept->AddURLLink(1, 1, 2, 2, "http://example.org/"); }},
        {"SetPaperSize", [&] { kept->SetPaperSize(1); }},
        {"SetPageWidth", [&] { kept->SetPageWidth(300); }},
        {"OpenCanvas", [&] { kept->OpenCanvas(); }},
        {"PlayEMF", [&] { kept->PlayEMF(dir.file("any.emf"), 0, 0, 10, 10); }},
        {"link SetRect", [&] { link->SetRect(1, 1, 2, 2); }},
    };
    // Each call raises the same message, including those that would change only state or geometry.
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.call), "The page is in the file already and cannot change") << c.name;
    // The refused AddLink and AddURLLink leave just the one link made before AddPage.
    EXPECT_EQ(kept->AnnotationCount(), 1);
    EXPECT_EQ(doc.Actions().Count(), 1);
    // Measuring changes nothing and stays allowed.
    EXPECT_EQ(kept->PageWidth(), 595);
    doc.CurrentPage()->LineTo(100, 100);
    doc.FinishDocument();
    const std::string path = dir.file("kept.pdf");
    auto verdict = testsupport::QpdfCheck(path);
    ASSERT_TRUE(verdict.ok) << verdict.output;
    std::string bytes = ReadFile(path);
    // Only the link made before AddPage reaches the file.
    EXPECT_EQ(CountOf(bytes, "/Subtype /Link"), 1);
    EXPECT_EQ(CountOf(bytes, "/Subtype /Image"), 0);  // the refused DrawImage wrote nothing
    // The SelectFont in the refused DrawText case left no font in the file.
    EXPECT_EQ(bytes.find("/Font"), std::string::npos);
    EXPECT_EQ(PopplerPageCount(path), 2);
    // The first page still shows only its rectangle.
    auto picture = testsupport::RenderPage(path, 1, 72);
    ASSERT_EQ(picture.width, 595);
    // (50, 50) lies inside the filled rectangle from 10 to 100; (5, 5) and (300, 300) fall outside
    // it.
    EXPECT_EQ(picture.At(50, 50), 0x000000u);
    EXPECT_EQ(picture.At(5, 5), 0xFFFFFFu);
    EXPECT_EQ(picture.At(300, 300), 0xFFFFFFu);
}

TEST(Document, EveryFileErrorIsAWriterErrorNamingThePath)
{
    TempDir dir;
    // A folder named like a JPEG and a FIFO named like a bitmap make the errors come from the file
    // type, not the extension.
    const std::string folder = dir.file("a folder.jpg");
    mkdir(folder.c_str(), 0700);
    const std::string fifo = dir.file("pipe.bmp");
    mkfifo(fifo.c_str(), 0600);
    const std::string missing = dir.file("missing.emf");
    const std::string unreadable = dir.file("locked.jpg");
    testsupport::WriteFile(unreadable, "x");
    // Mode 0 removes all permissions, so opening fails for any user but root.
    chmod(unreadable.c_str(), 0);
    const bool root = geteuid() == 0;  // root reads any file

    TPDFDocument doc;
    doc.SetFileName(dir.file("e.pdf"));
    doc.StartDocument();
    struct Case {
        std::string path;
        std::function<void(const std::string&)> call;
        const char* reason;
    };
    // Each case gives the path, the call that reads it and the system reason expected in the
    // message; a null reason skips the case.
    const Case cases[] = {
        {folder, [&](const std::string& p) { doc.AddImageFile(p, icJpeg); }, "Is a directory"},
        {fifo, [&](const std::string& p) { doc.AddImageFile(p, icFlate); }, "not a regular file"},
        {missing, [&](const std::string& p) { doc.AddImageFile(p, icJpeg); }, "No such file"},
        {unreadable, [&](const std::string& p) { doc.AddImageFile(p, icJpeg); }, root ? nullptr : "Permission denied"},
        {folder, [&](const std::string& p) { LoadBitmapFromFile(p); }, "Is a directory"},
        {folder, [&](const std::string& p) { TJPEGImage::FromFile(p); }, "Is a directory"},
        {folder, [&](const std::string& p) { doc.CurrentPage()->PlayEMF(p, 0, 0, 10, 10); }, "Is a directory"},
        {missing, [&](const std::string& p) { emf::ReadEMFInfoFromFile(p); }, "No such file"},
        {folder, [&](const std::string& p) { TPDFDocument other; other.SetFileName(p); other.StartDocument(); },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        if (!c.reason)
            continue;
        std::string message = "(nothing raised)";
        try {
            c.call(c.path);
        } catch (const pdf::Error& e) {
            message = e.what();
        } catch (const std::exception& e) {
            // Any other exception becomes a message that fails both checks and shows its text.
            message = std::string("not a pdf::Error: ") + e.what();
        }
        // The message must hold the path in double quotes.
        EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // None of the failing AddImageFile calls added an image.
    EXPECT_EQ(doc.Images().Count(), 0);
    // The generation still finishes, and the file passes qpdf after all the failures.
    doc.FinishDocument();
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("e.pdf")).ok);
}
