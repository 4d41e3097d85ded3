/*
 * Runs the built zandrel program as a child process and checks its exit statuses, messages and
 * output files. The cases cover usage errors, refusal to overwrite, bad and interrupted input,
 * encryption options (checked with qpdf), page sizes (checked with pdfinfo), which shared
 * libraries a photo run loads, and messages in English and Chinese sessions. Most tests start the
 * program through ts::Run, then compare the exit code and search the captured output for a
 * fragment. One test forks and signals the child itself, and one drives TProgress directly with a
 * string stream. Several tests skip themselves when picture embedding, the office commands, env or
 * pdfinfo are missing.
 */
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cli/cli.h"
#include "app/core/jpegfile.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#include "fixtures.h"
#include "pdf/emf_test_writer.h"
#include "support/tools.h"

using testsupport::TempDir;
namespace ts = testsupport;

namespace {
// Path of the program under test, fixed at build time by the ZANDREL_EXE macro.
const std::string kExe = ZANDREL_EXE;
}

TEST(CommandLine, UsageAndExitCodes)
{
    // Status 2 marks a command-line mistake and 1 a failure of the run itself; the cases show that
    // an empty or missing input path is a run failure, not a usage one.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "zandrel picture IN.jpg|IN.emf OUT.pdf"},
        {{"picture", "a.jpg", "b.pdf", "--key-length", "56"}, 2, "--key-length is 40 or 128"},
        {{"picture", "a.jpg", "b.pdf", "--encryption", "aes-192"}, 2, "--encryption is rc4-40, rc4-128, aes-128 or aes-256"},
        {{"picture", "a.jpg", "b.pdf", "--encryption", "aes-128", "--key-length", "128"}, 2,
         "--key-length 128 is RC4, not --encryption aes-128"},
        {{"picture", "a.jpg", "b.pdf", "--allow", "print,fly"}, 2, "unknown permission 'fly'"},
        {{"picture", "a.jpg", "b.pdf", "--user-password-file", "/no/such/file"}, 2, "cannot read the password file"},
        {{"picture", "a.jpg", "b.pdf", "--allow"}, 2, "--allow needs a value"},
        {{"picture"}, 2, "picture needs IN.jpg and OUT.pdf"},
        {{"picture", "a.jpg", "b.jpg", "c.pdf"}, 2, "IN... -o OUT.pdf"},
        {{"picture", "-o", "c.pdf"}, 2, "at least one IN picture"},
        {{"picture", "a.jpg", "-o"}, 2, "-o needs OUT.pdf"},
        {{"picture", "a.jpg"}, 2, "picture needs IN.jpg and OUT.pdf"},
        {{"picture", "a.jpg", "b.pdf", "--paper", "A5"}, 2, "unknown paper size 'A5'"},
        {{"picture", "a.jpg", "b.pdf", "--paper"}, 2, "--paper needs"},
        {{"picture", "a.jpg", "b.pdf", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"picture", "", "b.pdf"}, 1, "zandrel: The picture file is not given."},
        {{"picture", "/no/such.jpg", "b.pdf"}, 1, "zandrel: The picture /no/such.jpg does not exist."},
    };
    for (const auto& c : cases)
        apptest::ExpectRun(kExe, c.args, c.code, c.says);
}

TEST(CommandLine, ExistingOutputNeedsForce)
{
    TempDir dir;
    std::string src = dir.file("in.jpg"), out = dir.file("out.pdf");
    // A 64 x 48 picture is wider than tall, so on A3 it gets the landscape box 1190 x 842 checked
    // below.
    apptest::MakeJpeg(src, 64, 48);
    // The old content is read back after the refused run, which proves the file was left
    // untouched.
    testsupport::WriteFile(out, "old");
    auto r = ts::Run({kExe, "picture", src, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The file " + out + " exists. Delete it?"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::ReadFile(out), "old");
    // The skip comes after the refusal check, because that part needs no picture embedding.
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
    // Plain text named .jpg, so the check must go by content rather than by extension, and must
    // fail before the output file is created.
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
    // The two files end their lines differently, and qpdf is later given the bare passwords, so
    // both the LF and the CRLF ending must be dropped when the files are read.
    testsupport::WriteFile(dir.file("user.txt"), "s3cret-user\n");
    testsupport::WriteFile(dir.file("owner.txt"), "s3cret-owner\r\n");
    struct Case {
        std::vector<std::string> method;
        const char* name;
        // The text qpdf --show-encryption prints for the security handler's revision.
        const char* revision;
        const char* header;  // the version the protection needs, no more
    } cases[] = {
        {{"--key-length", "40"}, "rc4-40", "R = 2", "%PDF-1.3"},
        {{"--key-length", "128"}, "rc4-128", "R = 3", "%PDF-1.4"},
        {{"--encryption", "rc4-128"}, "rc4-128e", "R = 3", "%PDF-1.4"},
        {{"--encryption", "aes-128"}, "aes-128", "R = 4", "%PDF-1.6"},
        {{"--encryption", "aes-256"}, "aes-256", "R = 6", "%PDF-2.0"},
        {{}, "default", "R = 6", "%PDF-2.0"},  // AES-256 unless asked otherwise
    };
    for (const auto& c : cases) {
        // Each case has its own output, so no run meets an existing file and needs --force.
        const std::string out = dir.file(std::string("locked-") + c.name + ".pdf");
        std::vector<std::string> args = {kExe, "picture", src, out, "--user-password-file", dir.file("user.txt"),
                                         "--owner-password-file", dir.file("owner.txt"), "--allow", "print,copy"};
        // The default case adds nothing here, leaving the program's own choice of method.
        args.insert(args.end(), c.method.begin(), c.method.end());
        auto r = ts::Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The passwords are never shown.
        EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << r.output;
        // The first eight bytes are the header, such as %PDF-1.4.
        EXPECT_EQ(ts::ReadFile(out).substr(0, 8), c.header) << c.name;
        auto user = ts::Run({"qpdf", "--check", "--password=s3cret-user", out});
        EXPECT_EQ(user.exitCode, 0) << user.output;
        // Opening with no password at all must fail, since a user password is set.
        EXPECT_NE(ts::Run({"qpdf", "--check", out}).exitCode, 0);
        auto owner = ts::Run({"qpdf", "--show-encryption", "--password=s3cret-owner", out});
        EXPECT_NE(owner.output.find(c.revision), std::string::npos) << c.name << "\n" << owner.output;
        EXPECT_NE(owner.output.find("Supplied password is owner password"), std::string::npos) << owner.output;
        // Below revision 6 the owner password recovers the user password.
        if (std::string(c.revision) != "R = 6") {
            EXPECT_NE(owner.output.find("User password = s3cret-user"), std::string::npos) << owner.output;
        }
        // Print and copy were allowed, so low-resolution printing is reported as allowed while
        // modifying stays forbidden.
        EXPECT_NE(owner.output.find("print low resolution: allowed"), std::string::npos) << owner.output;
        EXPECT_NE(owner.output.find("modify anything: not allowed"), std::string::npos) << owner.output;
    }
    // Without protection options the file is not encrypted.
    const std::string plain = dir.file("plain.pdf");
    ASSERT_EQ(ts::Run({kExe, "picture", src, plain}).exitCode, 0);
    EXPECT_EQ(ts::ReadFile(plain).find("/Encrypt"), std::string::npos);
    // ... and says the version its features need, not the one an unused
    // method would.
    EXPECT_EQ(ts::ReadFile(plain).substr(0, 8), "%PDF-1.3");
}

TEST(CommandLine, ProgressIsABarOnlyOnATerminal)
{
    // The expected lines for a file show one line each time the percentage enters a new tenth.
    // With 25 steps each step is 4%, so the first line comes at step 3 with 12%, then 20%, 32% and
    // so on, ten lines in all. With 4 steps, each 25% crosses a tenth, giving four lines.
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
        // The view factory ignores its arguments and always returns the command-line view writing
        // into err, so no window is made, as HasWindow confirms below.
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
        // Outside a terminal there must be no carriage return, so a log holds whole lines only.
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
        // Each variant runs env with its unset and set options, followed by the program with no
        // arguments.
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(kExe);
        // The last entry names the case: WAYLAND_DISPLAY, DISPLAY=:987 or
        // QT_QPA_PLATFORM=no-such-platform.
        SCOPED_TRACE(env.back());
        auto r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, 1) << r.output;  // -1 when it died of a signal
        EXPECT_NE(r.output.find("needs a graphical session"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("zandrel --help"), std::string::npos) << r.output;
        // A crash report in the output would mean the platform failure was not caught by the
        // program.
        EXPECT_EQ(r.output.find("core dumped"), std::string::npos) << r.output;
    }
}

namespace {

// The size of every page, in order, as pdfinfo reports it ("595 x 842").
std::vector<std::string> PageSizes(const std::string& pdf)
{
    std::vector<std::string> sizes;
    // The options -f 1 -l 100 ask pdfinfo for a line per page for pages 1 to 100, so at most 100
    // sizes are returned.
    auto r = ts::Run({"pdfinfo", "-f", "1", "-l", "100", pdf});
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Example: in "Page    1 size:      595 x 842 pts", at points to " size: " and end to "
        // pts"; the spaces after those seven characters are skipped and "595 x 842" is kept.
        const size_t at = line.find(" size: "), end = line.find(" pts");
        // Lines without the page prefix, the size or the pts unit, such as the document's other
        // fields, are skipped.
        if (line.rfind("Page ", 0) != 0 || at == std::string::npos || end == std::string::npos)
            continue;
        const size_t from = line.find_first_not_of(' ', at + 7);
        sizes.push_back(line.substr(from, end - from));
    }
    return sizes;
}


}  // namespace

TEST(CommandLine, SeveralPicturesOnePageEach)
{
    if (!zandrel::PictureEmbeddingAvailable() || !ts::HaveTool("pdfinfo"))
        GTEST_SKIP() << "needs the writer's pictures and pdfinfo";
    TempDir dir;
    apptest::MakeJpeg(dir.file("tall.jpg"), 120, 160);
    apptest::MakeJpeg(dir.file("wide.jpg"), 160, 120);
    apptest::MakeJpeg(dir.file("square.jpg"), 100, 100);
    const std::string out = dir.file("all.pdf");
    auto r = ts::Run({kExe, "picture", dir.file("tall.jpg"), dir.file("wide.jpg"), dir.file("square.jpg"),
                      dir.file("tall.jpg"), "-o", out, "--paper", "A3"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(ts::Run({"qpdf", "--check", out}).exitCode == 0);
    // On A3 the tall picture gets a portrait page and the wide one a landscape page, and the
    // square one is expected in landscape too. The fourth page repeats the first file, so an input
    // may be given twice.
    const std::vector<std::string> want = {"842 x 1190", "1190 x 842", "1190 x 842", "842 x 1190"};
    EXPECT_EQ(PageSizes(out), want);
    // The output is checked like the one-picture form's; a missing picture
    // anywhere stops the run before anything is written.
    r = ts::Run({kExe, "picture", dir.file("wide.jpg"), dir.file("gone.jpg"), "--output=" + out, "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The picture " + dir.file("gone.jpg") + " does not exist"), std::string::npos) << r.output;
    EXPECT_TRUE(ts::FileExists(out));
    // The output path is also the second input, so replacing it would destroy that input; the run
    // must refuse even with --force.
    r = ts::Run({kExe, "picture", dir.file("wide.jpg"), out, "-o", out, "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("cannot be replaced"), std::string::npos) << r.output;
}

// Ctrl-C or a termination request in the middle of a run leaves neither
// the unfinished file nor the working folder, and says so by its status.
TEST(CommandLine, InterruptedPictureRunLeavesNothing)
{
    if (!zandrel::PictureEmbeddingAvailable())
        GTEST_SKIP() << "the writer cannot embed pictures in this build";
    TempDir dir;
    // TMPDIR is pointed at this folder in the child, so any working folder the program makes shows
    // up here and can be counted.
    const std::string tmp = dir.file("tmp");
    mkdir(tmp.c_str(), 0700);
    // One large photo given 400 times keeps the run busy long enough for the signal to arrive
    // mid-conversion.
    apptest::MakeJpeg(dir.file("p.jpg"), 1600, 1200);
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string out = dir.file("out.pdf");
        std::vector<std::string> args = {kExe, "picture"};
        for (int i = 0; i < 400; ++i)
            args.push_back(dir.file("p.jpg"));
        args.push_back("-o");
        args.push_back(out);
        // execv needs mutable char pointers; these point into args, which stays alive until execv
        // replaces the child.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child only calls setenv, open, dup2 and execv. Its stderr goes to /dev/null so
            // its messages do not mix into the test's output.
            setenv("TMPDIR", tmp.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execv(argv[0], argv.data());
            // _exit skips the parent's exit handlers and stream flushes in the child; a failed
            // execv shows as status 127, not the expected 130.
            _exit(127);
        }
        // Sent once the conversion is under way: its working folder exists.
        bool started = false;
        // Polls at most 5000 times, 2 ms apart (about ten seconds), for the first entry in tmp.
        for (int i = 0; i < 5000 && !started; ++i) {
            started = apptest::EntryCount(tmp) > 0;
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(started);
        // The signal is sent even when the start was not seen, so the child is still stopped and
        // reaped.
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program must catch the signal and exit normally; being killed by the signal itself
        // fails this check.
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        // 130 is expected for SIGTERM as well as for SIGINT.
        EXPECT_EQ(WEXITSTATUS(status), 130) << sig;
        EXPECT_FALSE(ts::FileExists(out)) << sig;
        // The working folder must have been removed on the way out.
        EXPECT_EQ(apptest::EntryCount(tmp), 0) << sig;
    }
}

// Input that cannot make a picture: a clear message, status 1, no output
// file and nothing left in the temporary folder.
TEST(CommandLine, BadPicturesFailCleanly)
{
    TempDir dir;
    const std::string tmp = dir.file("tmp");
    mkdir(tmp.c_str(), 0700);
    apptest::MakeJpeg(dir.file("good.jpg"), 300, 200);
    // The good file's bytes are the base for the cut and huge variants.
    const std::string good = ts::ReadFile(dir.file("good.jpg"));
    ts::WriteFile(dir.file("text.jpg"), "plain text, no picture");
    ts::WriteFile(dir.file("zero.jpg"), "");
    // Only the first half: a valid start, but a truncated stream.
    ts::WriteFile(dir.file("cut.jpg"), good.substr(0, good.size() / 2));
    // The frame header claims 65500 x 65500 pixels.
    std::string huge = good;
    // This finds the baseline start-of-frame marker. In the JPEG layout, the big-endian height
    // sits at offset 5 and the width at offset 7 after the marker, and both are overwritten below.
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 7] = char(0xFF);
    huge[sof + 6] = huge[sof + 8] = char(0xDC);
    ts::WriteFile(dir.file("huge.jpg"), huge);
    mkdir(dir.file("folder.jpg").c_str(), 0700);
    // A named pipe: opening it for reading waits for a writer, so the program has to reject it by
    // its type.
    ASSERT_EQ(mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    ts::WriteFile(dir.file("locked.jpg"), good);
    // Mode 0 removes every permission, so reading fails for any user but root.
    chmod(dir.file("locked.jpg").c_str(), 0);
    // A folder sits where the output file should go.
    mkdir(dir.file("out-folder.pdf").c_str(), 0700);
    struct Case {
        std::string in, out;
        const char* says;
    } cases[] = {
        {"text.jpg", "a.pdf", "JPEG"},
        {"zero.jpg", "a.pdf", "empty"},
        {"cut.jpg", "a.pdf", "JPEG"},
        {"huge.jpg", "a.pdf", "too large"},
        {"folder.jpg", "a.pdf", "folder.jpg is a folder, not a file"},  // a folder is reported as one
        {"pipe.jpg", "a.pdf", "is not a regular file"},
        {"locked.jpg", "a.pdf", "Permission denied"},
        {"good.jpg", "out-folder.pdf", "out-folder.pdf"},
    };
    for (const auto& c : cases) {
        if (c.in == "locked.jpg" && geteuid() == 0)
            continue;  // root reads it all the same
        const std::string out = dir.file(c.out);
        // TMPDIR is set through env so the count below sees any working folder the run leaves.
        auto r = ts::Run({"env", "TMPDIR=" + tmp, kExe, "picture", dir.file(c.in), out});
        EXPECT_EQ(r.exitCode, 1) << c.in << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.in << ": " << r.output;
        // The output folder exists both before and after the run, so the existence check is
        // skipped for it; the message only has to name it.
        if (c.out != "out-folder.pdf") {
            EXPECT_FALSE(ts::FileExists(out)) << c.in;
        }
        EXPECT_EQ(apptest::EntryCount(tmp), 0) << c.in;
    }
}

// The picture command for a JPEG photo never loads Qt's GUI libraries or
// the office engine; a picture that needs Qt's readers is handed to the
// full program, with the same result as there.
TEST(CommandLine, PhotosConvertWithoutTheGuiLibraries)
{
    TempDir dir;
    apptest::MakeJpeg(dir.file("p.jpg"), 400, 300);
    // LD_DEBUG=libs makes the glibc dynamic loader report each library it searches for and loads;
    // the checks below search that report in the captured output.
    auto r = ts::Run({"env", "LD_DEBUG=libs", kExe, "picture", dir.file("p.jpg"), dir.file("p.pdf")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("libjpeg"), std::string::npos);  // the loader's report was seen
    EXPECT_EQ(r.output.find("libQt6"), std::string::npos);
    EXPECT_EQ(r.output.find("libuno"), std::string::npos);
    // Nor the fonts library: it is loaded when a drawing's text needs a font.
    EXPECT_EQ(r.output.find("libfontconfig"), std::string::npos);
    EXPECT_TRUE(ts::FileExists(dir.file("p.pdf")));
    // Its messages come in the session's language all the same.
    r = ts::Run({"env", "LD_DEBUG=libs", "LANG=zh_CN.UTF-8", kExe, "picture", dir.file("p.jpg"), dir.file("p.pdf")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("zandrel: " + dir.file("p.pdf") + "文件已存在是否删除"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libjpeg"), std::string::npos);
    EXPECT_EQ(r.output.find("libQt6"), std::string::npos);

    // An 800 x 300 metafile with one line of text in a named font. Converting it needs the fonts
    // library, and the font must end up in the PDF with its text extractable.
    emftest::EmfWriter emf(800, 300);
    emf.Font(1, -60, 0, 400, u"Liberation Sans");
    emf.Select(1);
    emf.TextW(20, 100, u"Lean");
    zandrel::WriteFileBytes(dir.file("t.emf"), emf.Finish());
    r = ts::Run({"env", "LD_DEBUG=libs", kExe, "picture", dir.file("t.emf"), dir.file("t.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("libfontconfig"), std::string::npos);
    const auto fonts = ts::Run({"pdffonts", dir.file("t.pdf")});
    EXPECT_NE(fonts.output.find("Liberation Sans"), std::string::npos) << fonts.output;
    EXPECT_NE(ts::Run({"pdftotext", dir.file("t.pdf"), "-"}).output.find("Lean"), std::string::npos);

    // A half-transparent PNG given with the JPEG in one run. The output must keep the JPEG as DCT
    // data and give the PNG a soft mask for its alpha.
    QImage png(40, 30, QImage::Format_ARGB32);
    png.fill(qRgba(200, 20, 20, 128));
    ASSERT_TRUE(png.save(QString::fromStdString(dir.file("p.png")), "PNG"));
    r = ts::Run({kExe, "picture", dir.file("p.jpg"), dir.file("p.png"), "-o", dir.file("both.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string pdf = ts::ReadFile(dir.file("both.pdf"));
    EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
    EXPECT_NE(pdf.find("/SMask"), std::string::npos);
}

// ---- the session's language -----------------------------------------------------------

namespace {

// The program run in a session whose locale variables are these alone.
ts::RunResult RunInSession(const std::vector<std::string>& locale, const std::vector<std::string>& args,
                           const std::string& stderrFile = "")
{
    // Unsetting the four variables first keeps the test's own environment from leaking into the
    // session; the given assignments are added after them.
    std::vector<std::string> argv = {"env", "-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG"};
    argv.insert(argv.end(), locale.begin(), locale.end());
    argv.push_back(kExe);
    argv.insert(argv.end(), args.begin(), args.end());
    // With a file name given, the overload taking it is used; the progress test reads its log back
    // from that file.
    return stderrFile.empty() ? ts::Run(argv) : ts::Run(argv, stderrFile);
}

bool HasCjk(const std::string& text)
{
    // The text is read as UTF-8, and any UTF-16 unit at or above U+2E80, where the CJK blocks
    // begin, counts as Chinese.
    for (QChar c : QString::fromStdString(text))
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

// Three English words in a row: a sentence left in English.
bool HasEnglishWords(const std::string& line)
{
    // Words must be separated by single spaces, so paths, options and quoted values in a Chinese
    // message do not match, while a left-over English sentence does.
    static const std::regex words("[A-Za-z]+ [A-Za-z]+ [A-Za-z]+");
    return std::regex_search(line, words);
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& words)
{
    // Joins words with single spaces for trace labels; an empty list gives an empty string.
    std::string r;
    for (const auto& w : words)
        r += (r.empty() ? "" : " ") + w;
    return r;
}

// Sessions whose language is English (the C locale turns LANGUAGE off, as
// for gettext), and sessions whose language is Chinese.
const std::vector<std::vector<std::string>> kEnglishSessions = {
    {"LANG=C"}, {"LC_ALL=C", "LANG=zh_CN.UTF-8"}, {"LANG=en_US.UTF-8"}, {"LANGUAGE=zh_CN", "LANG=C"}};
// LANGUAGE lists languages in order of preference, and LC_MESSAGES overrides LANG for messages, so
// each of these sessions picks Chinese.
const std::vector<std::vector<std::string>> kChineseSessions = {
    {"LANG=zh_CN.UTF-8"}, {"LANGUAGE=zh_CN:en", "LANG=en_US.UTF-8"}, {"LC_MESSAGES=zh_CN.UTF-8", "LANG=C"}};

}  // namespace

// The failures of every command, each said in the session's language: in
// an English session no Chinese character at all; in a Chinese one no
// English sentence in what is translated. Every line of a message begins
// with "zandrel: " (the lines of a many-file run have their own form); a
// usage problem is followed by one line that says where the help is.
TEST(CliLanguage, FailuresInTheSessionsLanguage)
{
    TempDir dir;
    apptest::MakeJpeg(dir.file("in.jpg"), 64, 48);
    ts::WriteFile(dir.file("in.doc"), "Plain text saved as a Word document.\n");
    ts::WriteFile(dir.file("old.pdf"), "old");
    ts::WriteFile(dir.file("damaged.pdf"), "%PDF-1.4\nno objects, no cross-reference table\n");
    mkdir(dir.file("folder").c_str(), 0700);
    const std::string jpg = dir.file("in.jpg"), doc = dir.file("in.doc"), old = dir.file("old.pdf");
    const std::string out = dir.file("out.pdf"), folder = dir.file("folder"), damaged = dir.file("damaged.pdf");
    // The help is checked only to contain Usage:, so that the absence of Usage: in a usage error,
    // checked later, means something.
    const std::string usage = ts::Run({kExe, "--help"}).output;
    ASSERT_NE(usage.find("Usage:"), std::string::npos) << usage;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string english, chinese;
        bool office;  // said by the office commands, which this build may lack
    };
    // Cases marked office are skipped in a build without those commands, by the #if in the loop
    // below.
    std::vector<Case> cases = {
        {{"pdf", damaged, out}, 1, "The PDF file is damaged and cannot be read: " + damaged + ".",
         "PDF文件已损坏,无法读取: " + damaged + ".", true},
        {{"word", "/no/such.doc", "--outdir", dir.file("outs")}, 1,
         "[1/1] /no/such.doc: failed: The document /no/such.doc does not exist.",
         "[1/1] /no/such.doc: 失败: /no/such.doc文档文件不存在.", true},
        {{"word", doc, out, "--stamp-color", "bluish"}, 2, "'bluish' is not a colour", "'bluish'不是颜色", true},
        // The footer's link is for web pages and mail only.
        {{"word", doc, out, "--link", "javascript:alert(1)"}, 2,
         "--link takes http, https and mailto addresses only, not 'javascript:alert(1)'",
         "--link 只接受 http、https 和 mailto 地址,而不是'javascript:alert(1)'", true},
        {{"ppt", doc, out, "--link", "file:///etc/passwd"}, 2,
         "--link takes http, https and mailto addresses only, not 'file:///etc/passwd'",
         "--link 只接受 http、https 和 mailto 地址,而不是'file:///etc/passwd'", true},
        {{"word", doc, out, "--link", "https://"}, 2, "--link takes http, https and mailto addresses only, not 'https://'",
         "--link 只接受 http、https 和 mailto 地址,而不是'https://'", true},
        {{"word", doc, out, "--quality", "0"}, 2, "--quality needs a number from 1 to 100, not '0'",
         "--quality 需要 1 到 100 之间的数字,而不是'0'", false},
        {{"ppt", doc, out, "--per-page", "5"}, 2, "--per-page needs 1, 2, 3, 4, 6 or 9, not '5'",
         "--per-page 需要 1、2、3、4、6 或 9,而不是'5'", false},
        {{"picture", jpg, out, "--paper", "A5"}, 2, "unknown paper size 'A5' (A4, A3 or A2)", "未知的纸张大小'A5'",
         false},
        {{"picture", jpg, out, "--key-length", "56"}, 2, "--key-length is 40 or 128, not '56'",
         "--key-length 应为 40 或 128,而不是'56'", false},
        {{"picture"}, 2, "picture needs IN.jpg and OUT.pdf", "picture 命令需要 IN.jpg 和 OUT.pdf", false},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'", "未知命令'frobnicate'", false},
    };
    // What every command refuses alike.
    for (const std::string command : {"picture", "word", "pdf", "ppt"}) {
        // Word, pdf and ppt read documents while picture reads pictures, so the missing-file
        // message differs.
        const bool office = command != "picture";
        // Example: for picture, in ends in .jpg, so missing is /nonexistent/x.jpg; the extension
        // is kept from the real input.
        const std::string in = office ? doc : jpg, missing = "/nonexistent/x" + in.substr(in.rfind('.'));
        cases.push_back({{command, missing, out}, 1,
                         (office ? "The document " : "The picture ") + missing + " does not exist.",
                         missing + (office ? "文档文件不存在." : "图片文件不存在."), office});
        cases.push_back({{command, folder, out}, 1, folder + " is a folder, not a file.", folder + "是文件夹,不是文件.",
                         office});
        // old.pdf exists, so without --force each command refuses it with the hint about --force.
        cases.push_back({{command, in, old}, 1, "The file " + old + " exists. Delete it? (--force replaces it)",
                         old + "文件已存在是否删除(--force 会替换它)", office});
        // Every command rejects an unknown option, so this case is not marked office and runs in
        // any build.
        cases.push_back({{command, in, out, "--bogus"}, 2, "unknown option '--bogus'", "未知选项'--bogus'", false});
        if (!office)
            continue;
        cases.push_back({{command, in, out, "--pages", "x"}, 2, "'x' is not a page range", "'x'不是页码范围", true});
        // Unlike --pages, the --dpi range check is not marked office, so it runs even in a build
        // without the office engine.
        cases.push_back({{command, in, out, "--dpi", "20"}, 2, "--dpi needs a number from 50 to 600, not '20'",
                         "--dpi 需要 50 到 600 之间的数字,而不是'20'", false});
    }
    for (const auto& c : cases) {
#if !ZANDREL_HAVE_OFFICE
        if (c.office)
            continue;
#endif
        // Each case runs in every English and every Chinese session listed above.
        for (bool chinese : {false, true}) {
            for (const auto& session : chinese ? kChineseSessions : kEnglishSessions) {
                SCOPED_TRACE(Joined(session) + " zandrel " + Joined(c.args));
                const auto r = RunInSession(session, c.args);
                EXPECT_EQ(r.exitCode, c.code) << r.output;
                EXPECT_NE(r.output.find(chinese ? c.chinese : c.english), std::string::npos) << r.output;
                if (!chinese) {
                    // English sessions must show no CJK character anywhere in the output.
                    EXPECT_FALSE(HasCjk(r.output)) << r.output;
                }
                std::vector<std::string> lines = LinesOf(r.output);
                ASSERT_FALSE(lines.empty());
                if (c.code == 2) {
                    // One line of problem and where the help is, not the
                    // help itself that would scroll the problem away.
                    ASSERT_EQ(lines.size(), 2u) << r.output;
                    EXPECT_EQ(lines[1], chinese ? "zandrel: 参见 zandrel --help" : "zandrel: see zandrel --help");
                    EXPECT_EQ(r.output.find("Usage:"), std::string::npos) << r.output;
                    // The help line was compared exactly above, so only the problem line goes
                    // through the checks below.
                    lines.resize(1);
                }
                for (const std::string& line : lines) {
                    // Lines of a many-file run begin with [n/total] instead, as in the word case
                    // with a missing document.
                    EXPECT_TRUE(line.starts_with("zandrel: ") || line.starts_with("[")) << line;
                    if (chinese) {
                        EXPECT_FALSE(HasEnglishWords(line)) << line;
                    }
                }
            }
        }
    }
    std::remove(damaged.c_str());  // not a PDF file for the folder's checks
}

// The progress of a conversion in a log: its label in the session's
// language. The PDF converted is made by the picture command.
TEST(CliLanguage, ProgressLabelsInTheSessionsLanguage)
{
#if !ZANDREL_HAVE_OFFICE
    GTEST_SKIP() << "built without the office commands";
#endif
    TempDir dir;
    apptest::MakeJpeg(dir.file("in.jpg"), 64, 48);
    // The PDF to convert is made first by the picture command.
    ASSERT_EQ(ts::Run({kExe, "picture", dir.file("in.jpg"), dir.file("in.pdf")}).exitCode, 0);
    struct Case {
        std::vector<std::string> session;
        const char* label;
    } cases[] = {
        {{"LANG=C"}, "Exporting the PDF"},
        {{"LC_ALL=C", "LANG=zh_CN.UTF-8"}, "Exporting the PDF"},
        {{"LANG=en_US.UTF-8"}, "Exporting the PDF"},
        {{"LANG=zh_CN.UTF-8"}, "正在导出Pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.session));
        const std::string out = dir.file("out.pdf"), log = dir.file("log.txt");
        // The previous session's output is removed; otherwise this run would refuse the existing
        // file.
        std::remove(out.c_str());
        const auto r = RunInSession(c.session, {"pdf", dir.file("in.pdf"), out}, log);
        const std::string text = ts::ReadFile(log);
        ASSERT_EQ(r.exitCode, 0) << text;
        EXPECT_TRUE(ts::FileExists(out));
        const std::vector<std::string> lines = LinesOf(text);
        ASSERT_FALSE(lines.empty()) << text;
        // Every log line must be the label, a space and a percentage, nothing else, so no other
        // message may reach the log.
        const std::regex progress(std::string(c.label) + " [0-9]+%");
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, progress)) << text;
        EXPECT_EQ(lines.back(), std::string(c.label) + " 100%") << text;
        if (std::string(c.label).starts_with("Exporting")) {
            EXPECT_FALSE(HasCjk(text)) << text;
        }
    }
}
