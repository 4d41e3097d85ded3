#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/cli/cli.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#include "fixtures.h"
#include "support/tools.h"

using testsupport::TempDir;
namespace ts = testsupport;

namespace {
const std::string kExe = ZANDREL_EXE;
}

TEST(CommandLine, UsageAndExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "zandrel picture IN.jpg|IN.emf OUT.pdf"},
        {{"picture", "a.jpg", "b.pdf", "--key-length", "56"}, 2, "--key-length is 40 or 128"},
        {{"picture", "a.jpg", "b.pdf", "--allow", "print,fly"}, 2, "unknown permission 'fly'"},
        {{"picture", "a.jpg", "b.pdf", "--user-password-file", "/no/such/file"}, 2, "cannot read the password file"},
        {{"picture", "a.jpg", "b.pdf", "--allow"}, 2, "--allow needs a value"},
        {{"picture"}, 2, "picture needs IN.jpg and OUT.pdf"},
        {{"picture", "a.jpg"}, 2, "picture needs IN.jpg and OUT.pdf"},
        {{"picture", "a.jpg", "b.pdf", "--paper", "A5"}, 2, "unknown paper size 'A5'"},
        {{"picture", "a.jpg", "b.pdf", "--paper"}, 2, "--paper needs"},
        {{"picture", "a.jpg", "b.pdf", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"picture", "", "b.pdf"}, 1, "图片文件不能为空."},
        {{"picture", "/no/such.jpg", "b.pdf"}, 1, "/no/such.jpg图片文件不存在."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kExe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

TEST(CommandLine, ExistingOutputNeedsForce)
{
    TempDir dir;
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    apptest::MakeJpeg(src, 64, 48);
    testsupport::WriteFile(out, "old");
    auto r = ts::Run({kExe, "picture", src, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(out + "文件已存在是否删除"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::ReadFile(out), "old");
    if (!zandrel::PictureEmbeddingAvailable())
        GTEST_SKIP() << "the writer cannot embed pictures in this build";
    r = ts::Run({kExe, "picture", src, out, "--force", "--paper", "A3"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(testsupport::ReadFile(out).find("/MediaBox [0 0 1190 842]"), std::string::npos);
}

TEST(CommandLine, BadPictureFailsWithoutOutput)
{
    TempDir dir;
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    testsupport::WriteFile(src, "plain text");
    auto r = ts::Run({kExe, "picture", src, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("JPEG"), std::string::npos) << r.output;
    EXPECT_FALSE(testsupport::FileExists(out));
}

TEST(CommandLine, ProtectionFromPasswordFiles)
{
    TempDir dir;
    std::string src = dir.file("in.jpg");
    apptest::MakeJpeg(src, 64, 48);
    testsupport::WriteFile(dir.file("user.txt"), "s3cret-user\n");
    testsupport::WriteFile(dir.file("owner.txt"), "s3cret-owner\r\n");
    struct Case {
        const char* bits;
        const char* revision;
    } cases[] = {{"40", "R = 2"}, {"128", "R = 3"}};
    for (const auto& c : cases) {
        const std::string out = dir.file(std::string("locked") + c.bits + ".pdf");
        auto r = ts::Run({kExe, "picture", src, out, "--user-password-file", dir.file("user.txt"),
                          "--owner-password-file", dir.file("owner.txt"), "--key-length", c.bits, "--allow",
                          "print,copy"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The passwords are never shown.
        EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << r.output;
        auto user = ts::Run({"qpdf", "--check", "--password=s3cret-user", out});
        EXPECT_EQ(user.exitCode, 0) << user.output;
        EXPECT_NE(ts::Run({"qpdf", "--check", out}).exitCode, 0);
        auto owner = ts::Run({"qpdf", "--show-encryption", "--password=s3cret-owner", out});
        EXPECT_NE(owner.output.find(c.revision), std::string::npos) << owner.output;
        EXPECT_NE(owner.output.find("User password = s3cret-user"), std::string::npos) << owner.output;
        EXPECT_NE(owner.output.find("print low resolution: allowed"), std::string::npos) << owner.output;
        EXPECT_NE(owner.output.find("modify anything: not allowed"), std::string::npos) << owner.output;
    }
    // Without protection options the file is not encrypted.
    const std::string plain = dir.file("plain.pdf");
    ASSERT_EQ(ts::Run({kExe, "picture", src, plain}).exitCode, 0);
    EXPECT_EQ(ts::ReadFile(plain).find("/Encrypt"), std::string::npos);
}

TEST(CommandLine, ProgressIsABarOnlyOnATerminal)
{
    struct Case {
        int total;
        bool terminal;
        std::vector<std::string> lines;  // for a file or a pipe
    } cases[] = {
        {4, false, {"导出 25%", "导出 50%", "导出 75%", "导出 100%"}},
        {25, false, {"导出 12%", "导出 20%", "导出 32%", "导出 40%", "导出 52%", "导出 60%", "导出 72%", "导出 80%",
                     "导出 92%", "导出 100%"}},
        {1000, false, {"导出 10%", "导出 20%", "导出 30%", "导出 40%", "导出 50%", "导出 60%", "导出 70%",
                       "导出 80%", "导出 90%", "导出 100%"}},
        {4, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + (c.terminal ? " on a terminal" : " to a file"));
        std::ostringstream err;
        apptest::TScriptedDialogs dialogs;
        zandrel::TProgress progress(
            [&](zandrel::TProgress&, bool) { return zandrel::MakeCommandLineProgressView(err, c.terminal); },
            dialogs);
        progress.Begin(c.total, "导出", true);
        for (int i = 0; i < c.total; ++i)
            EXPECT_FALSE(progress.Step(1));
        EXPECT_FALSE(progress.HasWindow());
        const std::string text = err.str();
        if (c.terminal) {
            // Frames drawn over each other, one line ended when the bar goes.
            EXPECT_EQ(ts::CountOf(text, "\r"), 4) << text;
            EXPECT_EQ(ts::CountOf(text, "\n"), 1) << text;
            EXPECT_NE(text.find("\r导出 [##############################] 100%\n"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
        std::string expected;
        for (const auto& line : c.lines)
            expected += line + "\n";
        EXPECT_EQ(text, expected);
    }
}

TEST(CommandLine, WindowWithoutADisplaySaysSoPlainly)
{
    if (!ts::HaveTool("env"))
        GTEST_SKIP() << "env is not installed";
    // No platform named and no display at all; a display that does not
    // exist; a platform that does not exist.
    const std::vector<std::vector<std::string>> environments = {
        {"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
        {"-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb", "DISPLAY=:987"},
        {"QT_QPA_PLATFORM=no-such-platform"},
    };
    for (const auto& env : environments) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(kExe);
        SCOPED_TRACE(env.back());
        auto r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, 1) << r.output;  // -1 when it died of a signal
        EXPECT_NE(r.output.find("needs a graphical session"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("zandrel --help"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("core dumped"), std::string::npos) << r.output;
    }
}
