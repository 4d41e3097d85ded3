// Documents of strangers through the command line, in every format the
// office commands take: links, fields and macros that reach outside the
// input, and bombs. The documents are made at test time by
// make_hostile.py (the binary formats by the engine from the flat ones); a
// canary picture and text lie in another folder and a listener waits on
// loopback: nothing of either may reach a PDF, nobody may call the
// listener, and every document converts or is refused with a clear error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "office/engine.h"
#include "office/word.h"
#include "support/hostile.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using testsupport::TempDir;
namespace ts = testsupport;

namespace {

const std::string kExe = ZANDREL_EXE;
const std::string kMaker = std::string(ZANDREL_SOURCE_DIR) + "/tests/app/make_hostile.py";

// The first page's words as tesseract reads them: the page's text is
// drawn, not kept as text.
std::string FirstPageWords(const std::string& pdf)
{
    const std::string prefix = pdf.substr(0, pdf.size() - 4) + "-ocr";
    ts::Run({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, prefix});
    const std::string words = ts::Run({"tesseract", prefix + ".png", "-"}).output;
    std::remove((prefix + ".png").c_str());
    return words;
}

int PageCount(const std::string& pdf)
{
    auto r = ts::Run({"qpdf", "--show-npages", pdf});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

struct THostileSet {
    TempDir dir;
    std::string in = dir.file("in"), canary = dir.file("canary");
    testsupport::TLoopbackListener listener;

    THostileSet()
    {
        ts::Run({"mkdir", "-p", in, canary});
        const auto made = ts::Run({"python3", kMaker, in, canary, std::to_string(listener.Port())});
        if (made.exitCode != 0)
            throw std::runtime_error("make_hostile.py failed: " + made.output);
    }
    std::string In(const std::string& name) const { return in + "/" + name; }
};

}  // namespace

// Links by path and by address, included files and pictures, linked
// sections and sheets, web-service formulas and external references,
// macros on opening: in each format, with the sandbox and without it (the
// engine's own settings hold alone), the document converts with its own
// text, and nothing from outside shows or is fetched.
TEST(HostileDocuments, NothingOutsideTheInputIsReadOrFetched)
{
    for (const char* tool : {"qpdf", "tesseract", "pdftoppm", "python3"})
        if (!ts::HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    THostileSet set;
    // The other formats, saved by the engine from the flat ones.
    const struct {
        const char* from;
        const char* to;
        const char* filter;
    } saved[] = {
        {"odt-links.fodt", "odt-package.odt", "writer8"},       {"odt-links.fodt", "doc-binary.doc", "MS Word 97"},
        {"ods-links.fods", "ods-package.ods", "calc8"},         {"ods-links.fods", "xls-binary.xls", "MS Excel 97"},
        {"odp-links.fodp", "odp-package.odp", "impress8"},      {"odp-links.fodp", "ppt-binary.ppt", "MS PowerPoint 97"},
    };
    for (const auto& s : saved)
        office::StoreDocumentAs(office::SharedEngine(), set.In(s.from), set.In(s.to), s.filter);
    office::ShutdownSharedEngine();

    const std::vector<std::string> allDocuments = {
        "odt-links.fodt", "odt-package.odt", "doc-binary.doc",  "docx-links.docx", "rtf-links.rtf",
        "html-links.doc", "ods-links.fods",  "ods-package.ods", "xls-binary.xls",  "xlsx-links.xlsx"};
    const std::vector<std::string> presentations = {"odp-links.fodp", "odp-package.odp", "ppt-binary.ppt",
                                                    "pptx-links.pptx"};
    for (const bool sandbox : {true, false}) {
        SCOPED_TRACE(sandbox ? "in the sandbox" : "without the sandbox");
        // Without the sandbox the RTF import still reads a picture an
        // INCLUDEPICTURE field names by path itself: only the sandbox's
        // file system keeps it out (the address it names is not fetched).
        std::vector<std::string> documents = allDocuments;
        if (!sandbox)
            documents.erase(std::find(documents.begin(), documents.end(), "rtf-links.rtf"));
        const std::string outdir = set.dir.file(sandbox ? "sandboxed" : "plain");
        for (const bool ppt : {false, true}) {
            std::vector<std::string> argv = {"env", sandbox ? "ZANDREL_SANDBOX=1" : "ZANDREL_SANDBOX=0", kExe,
                                             ppt ? "ppt" : "word"};
            for (const auto& name : ppt ? presentations : documents)
                argv.push_back(set.In(name));
            argv.insert(argv.end(), {"--outdir", outdir, "--no-marks"});
            const auto r = ts::Run(argv);
            EXPECT_EQ(r.exitCode, 0) << r.output;
            for (const auto& name : ppt ? presentations : documents) {
                SCOPED_TRACE(name);
                const std::string pdf = outdir + "/" + name.substr(0, name.rfind('.')) + ".pdf";
                ASSERT_TRUE(ts::FileExists(pdf)) << r.output;
                const int pages = PageCount(pdf);
                ASSERT_GE(pages, 1);
                EXPECT_EQ(testsupport::MagentaPixels(pdf, std::min(pages, 3)), 0);
                if (ppt)
                    continue;  // slides are pictures: no text to read
                const std::string text = FirstPageWords(pdf);
                EXPECT_NE(text.find("Visible"), std::string::npos) << text;
                EXPECT_EQ(text.find("CANARYTEXT"), std::string::npos) << text;
                EXPECT_EQ(text.find("MACRORAN"), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(set.listener.Hits(), 0);
}

// Bombs: deflated runs, deep nesting and many parts in a package, entity
// bombs in flat and packaged XML, ten thousand pages, a picture that
// declares 100,000 x 100,000 pixels. Each ends with a PDF or with a clear
// error of its own, never a crash, within the engine's limits (lowered
// here so that the run stays short).
TEST(HostileDocuments, BombsConvertOrFailClearly)
{
    if (!ts::HaveTool("python3") || !ts::HaveTool("qpdf"))
        GTEST_SKIP() << "python3 or qpdf is not installed";
    THostileSet set;
    const std::vector<std::string> bombs = {"zip-run.docx",     "zip-deep.docx",   "zip-many.docx",
                                            "xml-laughs-flat.fodt", "xml-laughs.docx", "pages-10000.fodt",
                                            "picture-huge.fodt"};
    const std::string outdir = set.dir.file("out");
    std::vector<std::string> argv = {"env", "ZANDREL_ENGINE_CPU_SECONDS=60", "ZANDREL_ENGINE_MEMORY_MB=3072", kExe,
                                     "word"};
    for (const auto& name : bombs)
        argv.push_back(set.In(name));
    argv.insert(argv.end(), {"--outdir", outdir, "--no-marks", "--pages", "1"});
    const auto r = ts::Run(argv);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
    EXPECT_EQ(r.output.find("core dumped"), std::string::npos) << r.output;
    for (const auto& name : bombs) {
        SCOPED_TRACE(name);
        const std::string pdf = outdir + "/" + name.substr(0, name.rfind('.')) + ".pdf";
        const std::string failed = set.In(name) + ": failed: ";
        const auto at = r.output.find(failed);
        if (at == std::string::npos) {
            ASSERT_TRUE(ts::FileExists(pdf)) << r.output;
            EXPECT_TRUE(testsupport::QpdfCheck(pdf).ok);
        } else {
            // A sentence of its own after "failed: ".
            const std::string why = r.output.substr(at + failed.size(), r.output.find('\n', at) - at - failed.size());
            EXPECT_GT(why.size(), 10u) << r.output;
            EXPECT_FALSE(ts::FileExists(pdf));
        }
    }
    EXPECT_EQ(set.listener.Hits(), 0);
}
