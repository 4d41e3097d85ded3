// The command line of the user's own previews, run as a user runs it: PDF
// inputs (drawn without the office engine), the pages and marks options,
// what --force may replace, --outdir folders made on demand, and photos
// kept as they are.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QImage>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using testsupport::TempDir;
namespace ts = testsupport;

namespace {

const std::string kExe = ZANDREL_EXE;

// A PDF of `pages` pages, each with a big "Page N", written by the writer.
void WriteNumberedPdf(const std::string& path, int pages)
{
    pdf::TPDFDocument doc;
    doc.SetFileName(path);
    doc.StartDocument();
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            doc.AddPage();
        doc.CurrentPage()->SelectFont("Helvetica", 0, 40, 0);
        doc.CurrentPage()->DrawText(100, 100, 0, "Page " + std::to_string(i));
    }
    doc.FinishDocument();
}

int PageCount(const std::string& pdf)
{
    auto r = ts::Run({"qpdf", "--show-npages", pdf});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

// Leftovers of a run in TMPDIR: its private folders.
int RunFolders(const std::string& tmp)
{
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp))
        n += e.path().filename().string().rfind("zandrel-", 0) == 0;
    return n;
}

class PreviewsCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ts::HaveTool("qpdf"))
            GTEST_SKIP() << "qpdf missing";
        in_ = dir_.file("in.pdf");
        WriteNumberedPdf(in_, 12);
        tmpdir_.emplace("TMPDIR", tmp_.path());
    }
    void TearDown() override
    {
        tmpdir_.reset();
        EXPECT_EQ(RunFolders(tmp_.path()), 0);
    }
    ts::RunResult Zandrel(std::vector<std::string> args)
    {
        args.insert(args.begin(), kExe);
        return ts::Run(args);
    }

    TempDir dir_;
    TempDir tmp_;
    std::string in_;
    std::optional<ts::ScopedEnv> tmpdir_;
};

}  // namespace

TEST_F(PreviewsCli, PdfInputWithTheUsersMarksAndPages)
{
    const std::string out = dir_.file("out.pdf");
    auto r = Zandrel({"pdf", in_, out, "--pages", "2-3", "--stamp", "Mine", "--link", "https://example.com/mine",
                      "--footer", "By me", "--title", "Quarterly", "--author", "Me"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out), 2);
    const std::string text = ts::Run({"pdftotext", out, "-"}).output;
    EXPECT_NE(text.find("By me"), std::string::npos) << text;
    EXPECT_NE(text.find("https://example.com/mine"), std::string::npos) << text;
    EXPECT_EQ(text.find("zandrel.example"), std::string::npos) << text;
    EXPECT_NE(ts::Run({"pdfinfo", "-url", out}).output.find("https://example.com/mine"), std::string::npos);
    const std::string info = ts::Run({"pdfinfo", out}).output;
    EXPECT_NE(info.find("Title:           Quarterly\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Me\n"), std::string::npos) << info;

    // Without marks: pictures only, and every page when asked.
    r = Zandrel({"pdf", in_, out, "--force", "--no-marks", "--pages", "all"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out), 12);
    const std::string none = ts::Run({"pdftotext", out, "-"}).output;
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        << none;
    // The default: the first ten.
    r = Zandrel({"pdf", in_, out, "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out), 10);
}

TEST_F(PreviewsCli, BadOptionValuesAreRefusedAndNothingIsWritten)
{
    const std::string out = dir_.file("out.pdf");
    ts::WriteFile(dir_.file("empty-password"), "");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--pages", "0"}, 2, "counted from 1"},
        {{"--pages", "7-3"}, 2, "ends before it begins"},
        {{"--pages", "x"}, 2, "not a page range"},
        {{"--pages", "1-99999"}, 1, "12 pages"},
        {{"--pages", "13-"}, 1, "12 pages"},
        {{"--stamp-color", "red"}, 2, "not a colour"},
        {{"--logo-position", "middle"}, 2, "--logo-position is"},
        {{"--logo-opacity", "101"}, 2, "--logo-opacity needs a percentage"},
        {{"--mark-mode", "ink"}, 2, "--mark-mode is pdf or picture"},
        {{"--page-line", "a", "--page-line", "b", "--page-line", "c"}, 2, "at most 2 times"},
        {{"--password-file", dir_.file("empty-password")}, 2, "is empty"},
        {{"--user-password-file", dir_.file("empty-password")}, 2, "is empty"},
        {{"--marks", dir_.file("no-such.set")}, 2, "no-such.set"},
        {{"--logo", in_}, 1, "not a PNG picture"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pdf", in_, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = Zandrel(args);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(ts::FileExists(out)) << c.args[0];
    }
}

// Only a file is replaced, and only once the new one is complete.
TEST_F(PreviewsCli, ForceReplacesFilesAndNothingElse)
{
    const std::string fifo = dir_.file("pipe.pdf"), folder = dir_.file("folder.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    for (const std::string& out : {fifo, folder, std::string("/dev/null")}) {
        auto r = Zandrel({"pdf", in_, out, "--force"});
        EXPECT_EQ(r.exitCode, 1) << out << " " << r.output;
        EXPECT_NE(r.output.find(out), std::string::npos) << r.output;
    }
    struct stat st {};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));

    // A link to a file: the file is replaced, the link stays a link.
    const std::string target = dir_.file("target.pdf"), link = dir_.file("link.pdf");
    ts::WriteFile(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    auto r = Zandrel({"pdf", in_, link, "--force", "--pages", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(PageCount(target), 1);

    // A failed conversion keeps the file it would have replaced.
    const std::string kept = dir_.file("kept.pdf");
    ts::WriteFile(kept, "precious");
    r = Zandrel({"pdf", in_, kept, "--force", "--pages", "99"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(ts::ReadFile(kept), "precious");
    // Nothing half-written beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
        entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

TEST_F(PreviewsCli, OutdirIsMadeWhenMissing)
{
    WriteNumberedPdf(dir_.file("b.pdf"), 2);
    const std::string outdir = dir_.file("new/deeper");
    auto r = Zandrel({"pdf", in_, dir_.file("b.pdf"), "--outdir", outdir, "--no-marks"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(outdir + "/in.pdf"), 10);
    EXPECT_EQ(PageCount(outdir + "/b.pdf"), 2);
}

TEST_F(PreviewsCli, EncryptedPdfOpensWithItsPassword)
{
    const std::string locked = dir_.file("locked.pdf");
    ASSERT_EQ(ts::Run({"qpdf", "--encrypt", "s3cret", "owner", "256", "--", in_, locked}).exitCode, 0);
    const std::string out = dir_.file("out.pdf");
    auto r = Zandrel({"pdf", locked, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("protected by a password"), std::string::npos) << r.output;
    EXPECT_FALSE(ts::FileExists(out));
    ts::WriteFile(dir_.file("pw"), "s3cret\n");
    r = Zandrel({"pdf", locked, out, "--password-file", dir_.file("pw")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out), 10);
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
}

// --original puts the photo's own bytes in, shown upright as its EXIF
// orientation says, where the reduced copy is.
TEST_F(PreviewsCli, OriginalPhotosAreTheirOwnBytesUpright)
{
    const std::string corpus = ts::CorpusDir() + "/jpeg";
    if (!ts::FileExists(corpus + "/imaging_orientation_6.jpg"))
        GTEST_SKIP() << "no corpus";
    struct Case {
        const char* name;
        bool sameColours;  // CMYK turns to RGB by two different formulas
    } cases[] = {{"imaging_orientation_1.jpg", true},
                 {"imaging_orientation_3.jpg", true},
                 {"imaging_orientation_6.jpg", true},
                 {"imaging_orientation_8.jpg", true},
                 {"go_video-001.cmyk.jpeg", false}};
    for (const auto& [name, sameColours] : cases) {
        SCOPED_TRACE(name);
        const std::string photo = corpus + "/" + name;
        const std::string original = dir_.file("original.pdf"), reduced = dir_.file("reduced.pdf");
        ASSERT_EQ(Zandrel({"picture", photo, original, "--original", "--force"}).exitCode, 0);
        ASSERT_EQ(Zandrel({"picture", photo, reduced, "--force"}).exitCode, 0);
        // The stream is the file, byte for byte.
        const std::string bytes = ts::ReadFile(photo), pdf = ts::ReadFile(original);
        EXPECT_NE(pdf.find(bytes), std::string::npos);
        auto verdict = ts::QpdfCheck(original);
        EXPECT_TRUE(verdict.ok) << verdict.output;
        // Shown as the reduced copy is: same page, same place, same picture.
        const ts::Picture a = ts::RenderPage(original, 1, 20), b = ts::RenderPage(reduced, 1, 20);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        long diff = 0;
        for (size_t i = 0; i < a.rgb.size(); ++i)
            diff += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
        EXPECT_LT(static_cast<double>(diff) / static_cast<double>(a.rgb.size()), sameColours ? 6.0 : 20.0);
    }
}
