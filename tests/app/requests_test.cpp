#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/core/requests.h"
#include "fixtures.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

using namespace zandrel;
using apptest::TScriptedDialogs;
using testsupport::TempDir;

namespace {

// The message a check throws, or "" when it returns.
std::string Message(TRequestKind kind, const std::string& s, const std::string& o, TScriptedDialogs& d)
{
    try {
        CheckRequest(kind, s, o, 50, d);
    } catch (const pdf::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(RequestCheck, Messages)
{
    TempDir dir;
    std::string src = dir.file("in.doc");
    testsupport::WriteFile(src, "x");
    struct Case {
        TRequestKind kind;
        std::string source, output, message;
    } cases[] = {
        {TRequestKind::rkWord, "", "", "word文档文件不能为空"},
        {TRequestKind::rkPpt, "", "", "ppt文档文件不能为空"},
        {TRequestKind::rkPicture, "", "", "图片文件不能为空"},
        {TRequestKind::rkWord, "   ", "", "   文档文件不存在"},
        {TRequestKind::rkPpt, "/no/such.ppt", "x.pdf", "/no/such.ppt文档文件不存在"},
        {TRequestKind::rkPicture, "/no/such.jpg", "x.pdf", "/no/such.jpg图片文件不存在"},
        {TRequestKind::rkPicture, dir.path(), "x.pdf", dir.path() + "是文件夹,不是文件"},  // a folder is no file
        {TRequestKind::rkWord, src, "", "pdf文档文件不能为空"},
        {TRequestKind::rkPpt, src, "", "pdf文档文件不能为空"},
        {TRequestKind::rkPicture, src, "", "pdf文档文件不能为空"},
    };
    for (const auto& c : cases) {
        TScriptedDialogs d;
        EXPECT_EQ(Message(c.kind, c.source, c.output, d), c.message) << c.source;
        EXPECT_TRUE(d.shown.empty());
    }
}

TEST(RequestCheck, ExistingOutputCancelledKeepsIt)
{
    TempDir dir;
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    testsupport::WriteFile(src, "x");
    testsupport::WriteFile(out, "old");
    TScriptedDialogs d;
    d.answers = {false};
    PictureQuality = 7;
    EXPECT_FALSE(CheckPictureRequest(src, out, 60, d).has_value());
    ASSERT_EQ(d.shown.size(), 1u);
    EXPECT_EQ(d.shown[0].kind, "ask");
    EXPECT_EQ(d.shown[0].text, out + "文件已存在是否删除");
    EXPECT_EQ(d.shown[0].caption, d.shown[0].text);
    EXPECT_EQ(testsupport::ReadFile(out), "old");
    EXPECT_EQ(PictureQuality, 7);  // untouched when declined
}

TEST(RequestCheck, ExistingOutputKeptUntilReplacedOnOk)
{
    TempDir dir;
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    testsupport::WriteFile(src, "x");
    testsupport::WriteFile(out, "old");
    TScriptedDialogs d;
    d.answers = {true};
    auto r = CheckPictureRequest(src, out, 60, d);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->source, src);
    EXPECT_EQ(r->output, out);
    // Replaced only by the finished file: a failed conversion keeps it.
    EXPECT_EQ(testsupport::ReadFile(out), "old");
    // The Word page's slider position, whichever page the check serves.
    EXPECT_EQ(PictureQuality, 60);
}

TEST(RequestCheck, UndeletableOutput)
{
    TempDir dir;
    std::string src = dir.file("in.jpg");
    testsupport::WriteFile(src, "x");
    // A file of a system folder that nobody may delete, not even root.
    const std::string out = "/proc/version";
    TScriptedDialogs d;
    d.answers = {true};
    EXPECT_EQ(Message(TRequestKind::rkPicture, src, out, d), "/proc/version文档文件已存在,无法删除");
}

TEST(RequestCheck, OutputThatIsNoFileIsRefusedBeforeAsking)
{
    TempDir dir;
    std::string src = dir.file("in.jpg");
    testsupport::WriteFile(src, "x");
    const std::string fifo = dir.file("pipe.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.pdf"));
    for (const std::string& out : {fifo, dir.file("folder.pdf"), std::string("/dev/null")}) {
        TScriptedDialogs d;
        d.answers = {true};
        EXPECT_EQ(Message(TRequestKind::rkPicture, src, out, d), out + "不是普通文件,不能替换");
        EXPECT_TRUE(d.shown.empty());
    }
    struct stat st {};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
}

TEST(RequestCheck, OutputSameAsSourceIsRefusedBeforeAsking)
{
    TempDir dir;
    std::string src = dir.file("in.jpg");
    testsupport::WriteFile(src, "picture");
    TScriptedDialogs d;
    d.answers = {true};
    EXPECT_NE(Message(TRequestKind::rkPicture, src, src, d), "");
    EXPECT_TRUE(d.shown.empty());
    EXPECT_EQ(testsupport::ReadFile(src), "picture");
}

TEST(Browse, SourceProposesOutput)
{
    struct Case {
        std::string before;
        std::optional<std::string> chosen;
        std::string source, output;
    } cases[] = {
        {"", std::nullopt, "", ".pdf"},
        {"/docs/plan.doc", std::nullopt, "/docs/plan.doc", "/docs/plan.pdf"},
        {"", "/docs/plan.doc", "/docs/plan.doc", "/docs/plan.pdf"},
        {"", "/pics/x.emf", "/pics/x.emf", "/pics/x.pdf"},
    };
    for (const auto& c : cases) {
        TScriptedDialogs d;
        d.files = {c.chosen};
        std::string source = c.before, output = "old.pdf";
        BrowseSource(source, output, kPictureFilter, d);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(d.proposed.at(0), c.before);
        EXPECT_EQ(d.filters.at(0), kPictureFilter);
    }
}

TEST(Browse, SaveReplacesExtension)
{
    struct Case {
        std::optional<std::string> chosen;
        std::string result;
    } cases[] = {{"/out/report", "/out/report.pdf"}, {"/out/a.txt", "/out/a.pdf"}, {std::nullopt, "keep.pdf"}};
    for (const auto& c : cases) {
        TScriptedDialogs d;
        d.files = {c.chosen};
        std::string field = "keep.pdf";
        BrowseSaveFile(field, kPdfFilter, ".pdf", d);
        EXPECT_EQ(field, c.result);
        EXPECT_EQ(d.filters.at(0), "*.pdf|*.pdf");
    }
}
