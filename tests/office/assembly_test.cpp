// The Word conversion end to end over a real engine, checked with qpdf.
#include "fixtures.h"
#include "office/assembly.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/errors.h"
#include "pdf/misc.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <algorithm>

using namespace officetest;

namespace {

// Stops at a given step, or kills the engine there.
class TScriptedProgress : public pdf::TProgressSink {
public:
    int stopAt = 0, killAt = 0, steps = 0, total = -1;
    bool ended = false;
    std::string caption;
    void ProgressBegin(int t, const std::string& c, bool) override
    {
        total = t;
        caption = c;
    }
    bool ProgressStep(int) override
    {
        ++steps;
        if (steps == killAt)
            Engine().Kill();
        return steps == stopAt;
    }
    void ProgressEnd(bool) override { ended = true; }
};

// Working folders and page pictures go to a private TMPDIR so that any
// leftover shows.
class AssemblyTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        MakeDocument(dir_->file("twelve.doc"), "MS Word 97", 9, 3);
        MakeDocument(dir_->file("one.doc"), "MS Word 97", 1);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        tmpdir_.emplace("TMPDIR", tmp_.path());
    }
    void TearDown() override
    {
        // An engine restarted during the test keeps its profile under our
        // private TMPDIR, which goes with the test: stop it first.
        if (Engine().ProfileDir().rfind(tmp_.path(), 0) == 0)
            Engine().Stop();
        tmpdir_.reset();
    }
    int WorkFolders() const
    {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(tmp_.path()))
            n += e.path().filename().string().rfind("zandrel-work-", 0) == 0;
        return n;
    }
    static testsupport::TempDir* dir_;
    testsupport::TempDir tmp_;
    testsupport::TempDir out_;
    std::optional<testsupport::ScopedEnv> tmpdir_;
};
testsupport::TempDir* AssemblyTest::dir_ = nullptr;

int PageCount(const std::string& pdf)
{
    auto r = testsupport::Run({"qpdf", "--show-npages", pdf});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

int Count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST_F(AssemblyTest, TwelvePagesGiveTenStampedPagesWithFooters)
{
    if (!testsupport::HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    std::string out = out_.file("out.pdf");
    TScriptedProgress progress;
    pdf::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
    EXPECT_EQ(progress.total, 10);
    EXPECT_EQ(progress.caption, "正在导出Pdf");
    EXPECT_EQ(progress.steps, 10);
    EXPECT_TRUE(progress.ended);
    auto verdict = testsupport::QpdfCheck(out);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    EXPECT_EQ(PageCount(out), 10);
    EXPECT_EQ(WorkFolders(), 0);

    // Pages 1-9 portrait A4, page 10 landscape A4 (the first landscape page).
    auto info = testsupport::Run({"pdfinfo", "-f", "1", "-l", "10", out}).output;
    std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))");
    int seen = 0;
    for (std::sregex_iterator it(info.begin(), info.end(), size), end; it != end; ++it) {
        int page = std::stoi((*it)[1]);
        double w = std::stod((*it)[2]), h = std::stod((*it)[3]);
        SCOPED_TRACE(page);
        ++seen;
        if (page < 10) {
            EXPECT_EQ(w, 595);
            EXPECT_EQ(h, 842);
        } else {
            EXPECT_EQ(w, 842);
            EXPECT_EQ(h, 595);
        }
    }
    EXPECT_EQ(seen, 10);
    // Footers from page 2: the link action, its annotations, the numbers.
    std::string bytes = testsupport::ReadFile(out);
    EXPECT_NE(bytes.find("/URI (http://www.zandrel.example.org)"), std::string::npos);
    EXPECT_GE(Count(bytes, "/Subtype /Link"), 9);
    // One JPEG picture per page.
    EXPECT_EQ(Count(bytes, "/DCTDecode"), 10);
    // Page i carries the stamp at i x 10 degrees (Times-Bold 25 in the text matrix).
    for (int i = 1; i <= 10; ++i) {
        const double a = i * 10 * 3.14159265358979323846 / 180;
        const std::string tm = pdf::FormatReal(25 * std::cos(a)) + " " + pdf::FormatReal(25 * std::sin(a)) + " " +
                               pdf::FormatReal(-25 * std::sin(a)) + " " + pdf::FormatReal(25 * std::cos(a)) + " ";
        EXPECT_NE(bytes.find(tm), std::string::npos) << "stamp of page " << i << ": " << tm;
    }
    // The footers' page numbers, as a reader extracts them, from page 2 on.
    for (int page = 1; page <= 10; ++page) {
        auto text = testsupport::Run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), "-layout",
                                      out, "-"});
        const bool numbered = std::regex_search(text.output, std::regex("(^|\\s)" + std::to_string(page) + "\\s*$"));
        EXPECT_EQ(numbered, page > 1) << "page " << page << ":\n" << text.output;
    }
}

TEST_F(AssemblyTest, OnePageHasNoFooter)
{
    std::string out = out_.file("one.pdf");
    TScriptedProgress progress;
    pdf::ConvertWordDocument(dir_->file("one.doc"), out, progress, false, &Engine());
    EXPECT_EQ(PageCount(out), 1);
    std::string bytes = testsupport::ReadFile(out);
    EXPECT_EQ(bytes.find("/Annots"), std::string::npos);
}

TEST_F(AssemblyTest, StopKeepsThePagesDone)
{
    std::string out = out_.file("stopped.pdf");
    TScriptedProgress progress;
    progress.stopAt = 3;
    pdf::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
    EXPECT_EQ(PageCount(out), 3);
    EXPECT_TRUE(testsupport::QpdfCheck(out).ok);
    EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(AssemblyTest, FailuresLeaveNothingBehind)
{
    {
        SCOPED_TRACE("unwritable output");
        TScriptedProgress progress;
        EXPECT_THROW(pdf::ConvertWordDocument(dir_->file("one.doc"), "/nonexistent-dir/out.pdf", progress, false,
                                              &Engine()),
                     std::exception);
        EXPECT_EQ(WorkFolders(), 0);
    }
    {
        SCOPED_TRACE("engine killed mid-conversion");
        std::string out = out_.file("killed.pdf");
        TScriptedProgress progress;
        progress.killAt = 2;
        try {
            pdf::ConvertWordDocument(dir_->file("twelve.doc"), out, progress, false, &Engine());
            FAIL() << "finished with a dead engine";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("office engine"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(testsupport::FileExists(out));
        EXPECT_EQ(WorkFolders(), 0);
        EXPECT_TRUE(progress.ended);
    }
    {
        SCOPED_TRACE("not a document");
        std::string in = out_.file("random.doc");
        testsupport::WriteFile(in, "plain text, not a document\n");
        std::string out = out_.file("random.pdf");
        TScriptedProgress progress;
        try {
            pdf::ConvertWordDocument(in, out, progress, false, &Engine());
            ADD_FAILURE() << "converted";
        } catch (const pdf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("not a word-processing document"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(testsupport::FileExists(out));
    }
}
