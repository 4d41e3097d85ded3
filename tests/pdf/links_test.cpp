// Actions, link annotations, outlines and named destinations.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {
}  // namespace

// All five links point at one action object. Each page's annotation refers to it by number, while
// the action itself is written once, so /A n 0 R appears five times and /S /URI once.
TEST(Links, OneActionServesEveryPage)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("l.pdf"));
    doc.StartDocument();
    auto* action = doc.AddAction<TPDFURLAction>();
    action->SetURL("http://example.com/x\\y");
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            doc.AddPage();
        // The corners (200, 842) and (5, 827) are given top-right first. The writer sorts them and
        // flips y against the 842-point page height, so x runs 5..200 and y runs 842-842 = 0 to
        // 842-827 = 15, giving /Rect [5 0 200 15].
        doc.CurrentPage()->AddLink(200, 842, 5, 827, action);  // corners in any order
    }
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("l.pdf"));
    const std::string a = "/A " + std::to_string(action->Number()) + " 0 R";
    EXPECT_EQ(CountOf(bytes, a), 5);
    EXPECT_EQ(CountOf(bytes, "/S /URI"), 1);
    EXPECT_EQ(CountOf(bytes, "/Rect [5 0 200 15]"), 5);
    // The annotation dictionary is pinned key by key with CRLF line ends: no border, flags 0 and
    // the highlight colour [1 1 0 ], all before the rectangle.
    EXPECT_NE(bytes.find("/Type /Annot\r\n/Subtype /Link\r\n/Border []\r\n/F 0\r\n/C [1 1 0 ]\r\n/Rect"),
              std::string::npos);
    // The one backslash in the URL must come out doubled, since a backslash starts an escape
    // inside a PDF literal string.
    EXPECT_NE(bytes.find("/URI (http://example.com/x\\\\y)"), std::string::npos);
    // Checks the offsets in the cross-reference table against the written bytes; an empty string
    // means no mismatch.
    EXPECT_EQ(testsupport::CheckXref(bytes), "");
    auto verdict = testsupport::QpdfCheck(dir.file("l.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // poppler sees one link per page.
    auto info = testsupport::Run({"pdfinfo", "-url", dir.file("l.pdf")});
    // Counting the unescaped form shows that the reader undid the doubled backslash on each of the
    // five links.
    EXPECT_EQ(CountOf(info.output, "http://example.com/x\\y"), 5) << info.output;
}

// Each misuse must throw before it changes anything: an action before StartDocument, an empty URL
// on a loose action, an annotation without an owning page, and links with bad input.
TEST(Links, RulesAndMessages)
{
    TPDFDocument doc;
    EXPECT_EQ(MessageOf([&] { doc.AddAction<TPDFURLAction>(); }), "Generation PDF file not activated");
    TPDFURLAction loose;
    EXPECT_EQ(MessageOf([&] { loose.SetURL(""); }), "URL cannot be empty");
    EXPECT_EQ(MessageOf([&] { TPDFActionAnnotation a(nullptr); }), "Annotation must have TPDFPage as owner");
    TempDir dir;
    doc.SetFileName(dir.file("r.pdf"));
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    // The empty-URL check fires before the annotation is attached, so the page's count stays at 0.
    EXPECT_EQ(MessageOf([&] { page->AddURLLink(0, 0, 10, 10, ""); }), "URL cannot be empty");
    EXPECT_EQ(page->AnnotationCount(), 0);
    // loose was never added to the document, so linking to it must fail. Any message other than
    // the one MessageOf gives when nothing is thrown passes, which leaves the wording free.
    EXPECT_NE(MessageOf([&] { page->AddLink(0, 0, 10, 10, &loose); }), "(nothing raised)");
    // No half-made annotation may be left on the page after the failure.
    EXPECT_EQ(page->AnnotationCount(), 0);
    doc.FinishDocument();
    // The document must still finish as a valid file after the rejected calls.
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("r.pdf")).ok);
}

// In one-pass mode the page and its link go out before FinishDocument writes the actions. The link
// dictionary therefore appears earlier in the file than the /S /URI of the action it references,
// and that forward reference must still resolve.
TEST(Links, OnePassWritesAnnotationsBeforeTheirAction)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetOnePass(true);
    doc.SetFileName(dir.file("o.pdf"));
    doc.StartDocument();
    auto* action = doc.AddAction<TPDFURLAction>();
    action->SetURL("http://example.com");
    auto* next = doc.AddAction<TPDFURLAction>();
    next->SetURL("http://example.org");
    // Chaining a second action through SetNext makes the first action's dictionary refer to it as
    // /Next n 0 R.
    action->SetNext(next);
    doc.CurrentPage()->AddLink(10, 10, 100, 30, action);
    doc.AddPage();
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("o.pdf"));
    EXPECT_LT(bytes.find("/Subtype /Link"), bytes.find("/S /URI"));
    EXPECT_NE(bytes.find("/Next " + std::to_string(next->Number()) + " 0 R"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("o.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

// The same outline tree is written for PDF 1.3 and 1.4. Only the 1.4 output may carry colour and
// style, which the checks below compare against the version.
TEST(Links, OutlinesAreWrittenWhenPresent)
{
    TempDir dir;
    for (TPDFVersion version : {v13, v14}) {
        TPDFDocument doc;
        doc.SetVersion(version);
        doc.SetPageMode(pmUseOutlines);
        doc.SetFileName(dir.file("b.pdf"));
        doc.StartDocument();
        doc.AddPage();
        auto* go = doc.AddAction<TPDFGoToPageAction>();
        // Page index 1 is the second page, which qpdf later reports as destpageposfrom1 2.
        go->SetDestination(1, 100);
        TPDFOutlineItem* chapter = doc.AddOutline(nullptr, "Chapter (1)", go);
        // 0xFF0000 is written as /C [1 0 0 ] and Bold as /F 2, but only in the 1.4 file.
        chapter->Color = 0xFF0000;
        chapter->Bold = true;
        // Expanded makes the chapter's children count as open, so their number enters the
        // top-level /Count.
        chapter->Expanded = true;
        doc.AddOutline(chapter, "Section 1.1");
        TPDFOutlineItem* gone = doc.AddOutline(chapter, "Dropped");
        doc.AddOutline(gone, "Dropped child");
        doc.AddOutline(chapter, "Section 1.2");
        TPDFOutlineItem* cn = doc.AddOutline(nullptr, "\xD6\xD0\xCE\xC4");
        cn->Charset = 134;
        // Removing an item takes its subtree with it. Six items were added and the dropped one and
        // its child go, so Count() is 4 and neither title may reach the file.
        doc.RemoveOutline(gone);
        EXPECT_EQ(doc.Outlines().Count(), 4);
        doc.FinishDocument();

        std::string bytes = ReadFile(dir.file("b.pdf"));
        // The top-level /Count is 4 here: the open chapter, its two remaining sections and the
        // second root item.
        EXPECT_NE(bytes.find("/Type /Outlines\r\n/Count 4\r\n"), std::string::npos);
        // The title with Charset 134 goes through code page 936 into a UTF-16 hex string led by
        // the FEFF byte order mark.
        EXPECT_NE(bytes.find("/Title <FEFF4E2D6587>"), std::string::npos);
        // Parentheses in a title are escaped with backslashes inside the literal string.
        EXPECT_NE(bytes.find("/Title (Chapter \\(1\\))"), std::string::npos);
        // The expanded chapter carries a positive /Count 2 for its two children, directly before
        // its /First entry.
        EXPECT_NE(bytes.find("/Count 2\r\n/First"), std::string::npos);
        EXPECT_EQ(bytes.find("Dropped"), std::string::npos);
        EXPECT_EQ(bytes.find("/C [1 0 0 ]") != std::string::npos, version == v14);
        EXPECT_EQ(bytes.find("/F 2\r\n") != std::string::npos, version == v14);
        EXPECT_NE(bytes.find("/S /GoTo /D ["), std::string::npos);
        EXPECT_EQ(testsupport::CheckXref(bytes), "");
        auto verdict = testsupport::QpdfCheck(dir.file("b.pdf"));
        EXPECT_TRUE(verdict.ok) << verdict.output;
        // qpdf walks the tree: titles in order, the first leading to page 2.
        auto json = testsupport::Run({"qpdf", "--json", "--json-key=outlines", dir.file("b.pdf")});
        size_t c = json.output.find("\"title\": \"Chapter (1)\"");
        size_t s1 = json.output.find("\"title\": \"Section 1.1\"");
        size_t s2 = json.output.find("\"title\": \"Section 1.2\"");
        ASSERT_NE(c, std::string::npos) << json.output;
        ASSERT_NE(s1, std::string::npos);
        EXPECT_LT(s1, s2);
        EXPECT_NE(json.output.find("\"destpageposfrom1\": 2"), std::string::npos) << json.output;
        // qpdf turns the UTF-16 title back into UTF-8, so finding these bytes shows the code-page
        // conversion ran end to end.
        EXPECT_NE(json.output.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);  // 中文 as UTF-8
    }
}

// With pmUseOutlines but no outline items, the catalog keeps /PageMode /UseOutlines and leaves
// /Outlines out entirely rather than pointing at an empty tree.
TEST(Links, NoOutlinesNoOutlinesEntry)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetPageMode(pmUseOutlines);
    doc.SetFileName(dir.file("n.pdf"));
    doc.StartDocument();
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("n.pdf"));
    EXPECT_NE(bytes.find("/PageMode /UseOutlines"), std::string::npos);
    EXPECT_EQ(bytes.find("/Outlines"), std::string::npos);
}

// The names are added out of order and the writer sorts them into one name-tree leaf. alpha,
// mid(dle) and zeta then follow each other, and /Limits holds the first and last.
TEST(Links, NamedDestinationsAreSortedAndResolvable)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("d.pdf"));
    doc.StartDocument();
    doc.AddPage();
    doc.AddNamedDestination("zeta", 1, 42);
    doc.AddNamedDestination("alpha", 0, 0);
    doc.AddNamedDestination("mid(dle)", 1, 400);
    // Page index 5 lies beyond the two pages, so the call throws and nothing is added.
    EXPECT_EQ(MessageOf([&] { doc.AddNamedDestination("bad", 5, 0); }), "Out of range");
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("d.pdf"));
    EXPECT_NE(bytes.find("/Limits [ (alpha) \r\n (zeta) \r\n]"), std::string::npos) << bytes;
    // Each name is followed by a reference to its destination object, and the parentheses in
    // mid(dle) stay escaped inside the array.
    std::regex names(R"(/Names \[ \(alpha\) \d+ 0 R \(mid\\\(dle\\\)\) \d+ 0 R \(zeta\) \d+ 0 R\]\r\n)");
    EXPECT_TRUE(std::regex_search(bytes, names));
    // zeta sits 42 units from the top of the 842-point page, which lands at 842 - 42 = 800 in
    // /FitH.
    EXPECT_NE(bytes.find("/FitH 800]"), std::string::npos);
    EXPECT_NE(bytes.find("/Dests "), std::string::npos);
    EXPECT_EQ(testsupport::CheckXref(bytes), "");
    auto verdict = testsupport::QpdfCheck(dir.file("d.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

// With 128-bit protection, the link URL, both outline titles (including the hex UTF-16 one) and
// the destination name must not appear as plain bytes. qpdf and pdfinfo, which decrypt, must still
// read all of them back.
TEST(Links, ProtectedLinksAndTitlesAreEncrypted)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetProtectionEnabled(true);
    doc.SetProtectionKeyLength(TPDFKeyLength::kl128);
    doc.SetFileName(dir.file("e.pdf"));
    doc.StartDocument();
    doc.CurrentPage()->AddURLLink(10, 10, 100, 20, "http://secret.example");
    doc.AddOutline(nullptr, "Hidden title");
    TPDFOutlineItem* cn = doc.AddOutline(nullptr, "\xD6\xD0\xCE\xC4");
    cn->Charset = 134;
    doc.AddNamedDestination("hidden-name", 0, 0);
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("e.pdf"));
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    EXPECT_EQ(bytes.find("Hidden"), std::string::npos);
    EXPECT_EQ(bytes.find("hidden-name"), std::string::npos);
    // Hex strings are encrypted too: the hex form that an unprotected file carries for this title
    // must be absent.
    EXPECT_EQ(bytes.find("FEFF4E2D6587"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("e.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto json = testsupport::Run({"qpdf", "--json", "--json-key=outlines", dir.file("e.pdf")});
    EXPECT_NE(json.output.find("Hidden title"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);
    auto urls = testsupport::Run({"pdfinfo", "-url", dir.file("e.pdf")});
    EXPECT_NE(urls.output.find("http://secret.example"), std::string::npos) << urls.output;
}

// One-pass writes and releases each page as soon as the next one starts. The outline's action and
// the named destination, made after both pages are out, must still refer to those pages by their
// object numbers.
TEST(Links, DestinationsReachPagesAlreadyWrittenInOnePass)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetOnePass(true);
    // At 144 units per inch, destination positions are halved to points before they are written.
    doc.SetResolution(144);
    doc.SetFileName(dir.file("p.pdf"));
    doc.StartDocument();
    doc.AddPage();
    doc.AddPage();  // pages 1 and 2 are written and released now
    auto* go = doc.AddAction<TPDFGoToPageAction>();
    go->SetDestination(0, 200);  // 200 units at 144 per inch: 100 points down
    doc.AddOutline(nullptr, "First page", go);
    doc.AddNamedDestination("second", 1, 0);
    doc.FinishDocument();
    std::string bytes = ReadFile(dir.file("p.pdf"));
    // 200 units become 100 points, and 842 - 100 = 742 on the first page, whose object is 2 0 R.
    EXPECT_NE(bytes.find("/S /GoTo /D [2 0 R /FitH 742]"), std::string::npos);
    // The named destination at 0 sits at the very top of its page: 842 - 0 = 842.
    EXPECT_NE(bytes.find(" 0 R /FitH 842]"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("p.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

TEST(Links, AnnotationFlagsAreWrittenAsTheyStand)
{
    // Each flag bit is the PDF flag of that value (Invisible 1, Hidden 2,
    // Print 4 ... ReadOnly 64); a bit above the seven is left out.
    const std::pair<std::uint8_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {0x44, 68}, {0x7F, 127}, {0x80, 0}};
    TempDir dir;
    const std::string path = dir.file("flags.pdf");
    TPDFDocument doc;
    doc.SetFileName(path);
    doc.StartDocument();
    auto* action = doc.AddAction<TPDFURLAction>();
    action->SetURL("http://example.com/");
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (i > 0)
            doc.AddPage();
        // Every page shares the one action; only the annotation's Flags byte differs.
        doc.CurrentPage()->AddLink(10, 10, 100, 100, action)->Flags = cases[i].first;
    }
    doc.FinishDocument();
    auto verdict = testsupport::QpdfCheck(path);
    ASSERT_TRUE(verdict.ok) << verdict.output;
    // qpdf reads the flags of each annotation back, in object order.
    auto json = testsupport::Run({"qpdf", "--json", "--json-key=qpdf", path});
    std::regex flags("\"/F\": (\\d+)");
    size_t i = 0;
    // The JSON is cut at each "obj: key, so each piece holds one object. The last piece runs to
    // the end of the output, because substr with npos takes the rest.
    for (size_t at = json.output.find("\"obj:"); at != std::string::npos;) {
        const size_t next = json.output.find("\"obj:", at + 1);
        const std::string object = json.output.substr(at, next == std::string::npos ? next : next - at);
        at = next;
        std::smatch m;
        // Objects that are not links, and links without a /F entry, are skipped, so only link
        // annotations are matched against the table.
        if (object.find("\"/Subtype\": \"/Link\"") == std::string::npos || !std::regex_search(object, m, flags))
            continue;
        // More link objects than cases would index past the table, so this stops the test first.
        ASSERT_LT(i, std::size(cases));
        EXPECT_EQ(std::stoi(m[1]), cases[i].second) << "flags " << int(cases[i].first);
        ++i;
    }
    // Every case must have been matched, with none missing.
    EXPECT_EQ(i, std::size(cases)) << json.output;
}
