/*
 * Provides the shared fixtures for the office tests: one engine for the whole suite, test
 * documents built from flat ODT XML, and small counters for processes, PDF pages and work folders.
 * Engine() creates the engine on first use and makes sure it is running on every call.
 * StopEngine() must run before static destruction begins. MakeDocument and MakeTextDocument write
 * a .fodt file into a temporary folder and have that engine store it at the target path with the
 * given filter. PrivateTmpTest points TMPDIR at a per-test folder, and on teardown it stops the
 * engine if the engine's profile lives inside that folder.
 */
#include "fixtures.h"

#include "office/process.h"
#include "office/word.h"
#include "support/tools.h"

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace officetest {

namespace {
// Stays null until the first Engine() call; it is owned here and deleted only by StopEngine().
office::TOfficeEngine* suiteEngine = nullptr;
}

office::TOfficeEngine& Engine()
{
    if (!suiteEngine)
        suiteEngine = new office::TOfficeEngine();
    // This runs on every access, so an engine that a test killed or stopped is started again
    // before the caller gets it.
    suiteEngine->EnsureRunning();
    return *suiteEngine;
}

void StopEngine()
{
    // Stopped before static destruction: UNO must not be used after it began.
    delete suiteEngine;
    suiteEngine = nullptr;
}

int ProcessesWithProfile(const std::string& profileDir)
{
    // Counts the processes whose command line carries the profile folder as an argument, so
    // processes of other engines are not counted.
    return static_cast<int>(office::FindProcessesWithArgument(profileDir).size());
}

namespace {

// The head of a flat text document. It defines portrait and landscape page layouts, a page-break
// style, a style that switches to the Landscape master page, a 28pt style and a numbered list
// style.
const char* kHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:styles>
  <text:list-style style:name="Numbers">
   <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1">
    <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
     <style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="1.27cm"
      fo:text-indent="-0.635cm" fo:margin-left="1.27cm"/>
    </style:list-level-properties>
   </text:list-level-style-number>
  </text:list-style>
 </office:styles>
 <office:automatic-styles>
  <style:page-layout style:name="pmPortrait">
   <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" style:print-orientation="portrait"
    fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2.5cm" fo:margin-right="2cm"/>
  </style:page-layout>
  <style:page-layout style:name="pmLandscape">
   <style:page-layout-properties fo:page-width="29.7cm" fo:page-height="21cm" style:print-orientation="landscape"
    fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="3cm" fo:margin-right="3cm"/>
  </style:page-layout>
  <style:style style:name="PBreak" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
  <style:style style:name="PLandscape" style:family="paragraph" style:master-page-name="Landscape">
   <style:paragraph-properties style:page-number="auto"/>
  </style:style>
  <style:style style:name="PBig" style:family="paragraph"><style:text-properties fo:font-size="28pt"/></style:style>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Standard" style:page-layout-name="pmPortrait"/>
  <style:master-page style:name="Landscape" style:page-layout-name="pmLandscape"/>
 </office:master-styles>
 <office:body><office:text>
)";

const char* kTail = "</office:text></office:body></office:document>\n";

// Each page holds a 28pt "Page n" heading, a three-item numbered list and one CJK paragraph.
std::string PageBody(int n)
{
    std::string s = "<text:p text:style-name=\"PBig\">Page " + std::to_string(n) + "</text:p>\n";
    s += "<text:list text:style-name=\"Numbers\">";
    for (const char* item : {"alpha", "beta", "gamma"})
        s += std::string("<text:list-item><text:p>") + item + "</text:p></text:list-item>";
    s += "</text:list>\n";
    s += "<text:p>桃花源记：晋太元中，武陵人捕鱼为业。缘溪行，忘路之远近。</text:p>\n";
    return s;
}

}  // namespace

void MakeDocument(const std::string& path, const std::string& filter, int pages, int landscapePages)
{
    testsupport::TempDir tmp;
    std::string xml = kHead;
    // n numbers the pages across both loops; for example pages=2 and landscapePages=1 give Page 1,
    // Page 2 and Page 3.
    int n = 0;
    for (int i = 0; i < pages; ++i) {
        // Every portrait page except the first gets a page break before it.
        if (i > 0)
            xml += "<text:p text:style-name=\"PBreak\"/>\n";
        xml += PageBody(++n);
    }
    for (int i = 0; i < landscapePages; ++i) {
        // The first landscape page starts with the paragraph that switches to the Landscape master
        // page, which begins a new page by itself; later landscape pages use a plain break.
        xml += std::string("<text:p text:style-name=\"") + (i == 0 ? "PLandscape" : "PBreak") + "\"/>\n";
        xml += PageBody(++n);
    }
    xml += kTail;
    std::string fodt = tmp.file("source.fodt");
    testsupport::WriteFile(fodt, xml);
    // The source .fodt is removed with tmp only after the store has returned.
    office::StoreDocumentAs(Engine(), fodt, path, filter);
}

// The caller supplies raw XML fragments: pageLayout becomes attributes of page-layout-properties,
// styles go into automatic-styles, and masterPages follow the Standard master page. An empty
// footer leaves the Standard page without a footer.
void MakeTextDocument(const std::string& path, const std::string& filter, const std::string& pageLayout,
                      const std::string& footer, const std::string& styles, const std::string& body,
                      const std::string& masterPages)
{
    testsupport::TempDir tmp;
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:page-layout style:name="pm"><style:page-layout-properties )" +
                      pageLayout + R"(/><style:footer-style><style:header-footer-properties fo:min-height="0.5cm"/></style:footer-style></style:page-layout>
)" + styles + R"(
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm">)" +
                      (footer.empty() ? std::string() : "<style:footer>" + footer + "</style:footer>") +
                      "</style:master-page>" + masterPages + R"(</office:master-styles>
 <office:body><office:text>
)" + body + "</office:text></office:body></office:document>\n";
    std::string fodt = tmp.file("source.fodt");
    testsupport::WriteFile(fodt, xml);
    office::StoreDocumentAs(Engine(), fodt, path, filter);
}

std::string ColourPngBase64(int w, int h, unsigned rgb)
{
    // Every pixel gets the one colour; for example 0xff0000 gives a solid red PNG, returned
    // base64-encoded for embedding in XML.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

int PageCount(const std::string& pdf)
{
    auto r = testsupport::Run({"qpdf", "--show-npages", pdf});
    // Returns -1 when qpdf fails, so a failure is not mistaken for a page count; atoi reads the
    // leading number of qpdf's output.
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

void PrivateTmpTest::SetUp()
{
    // Starts the shared engine before TMPDIR changes, so its profile is made outside the test's
    // private folder.
    Engine();
    tmpdir_.emplace("TMPDIR", tmp_.path());
}

void PrivateTmpTest::TearDown()
{
    // An engine restarted during the test keeps its profile under our
    // private TMPDIR, which goes with the test: stop it first.
    if (Engine().ProfileDir().rfind(tmp_.path(), 0) == 0)
        Engine().Stop();
    // Restores the TMPDIR that was set before the test.
    tmpdir_.reset();
}

int PrivateTmpTest::WorkFolders() const
{
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp_.path()))
        n += e.path().filename().string().rfind("zandrel-work-", 0) == 0;
    return n;
}

}  // namespace officetest
