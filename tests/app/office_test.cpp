// The Word and presentation conversions from the window and the command
// line, over a real engine. Documents are made at test time by the
// program's shared engine, which the window's conversions use too.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSlider>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "app/core/requests.h"

#include "app/gui/mainwindow.h"
#include "app/gui/marksdialog.h"
#include "app/gui/progresswindow.h"
#include "fixtures.h"
#include "office/engine.h"
#include "office/guard.h"
#include "office/options.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/word.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace zandrel;
using apptest::TScriptedDialogs;
using testsupport::TempDir;
namespace ts = testsupport;

namespace {

const std::string kExe = ZANDREL_EXE;

const char* kNs = R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3")";

// A text document of `pages` pages, saved by the engine as .doc.
void MakeDoc(const std::string& path, int pages)
{
    TempDir tmp;
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document") + kNs +
                      " office:mimetype=\"application/vnd.oasis.opendocument.text\">\n<office:automatic-styles>"
                      "<style:style style:name=\"B\" style:family=\"paragraph\"><style:paragraph-properties "
                      "fo:break-before=\"page\"/></style:style></office:automatic-styles>\n"
                      "<office:body><office:text>\n";
    for (int i = 1; i <= pages; ++i)
        xml += std::string("<text:p") + (i > 1 ? " text:style-name=\"B\"" : "") + ">Page " + std::to_string(i) +
               " 桃花源记</text:p>\n";
    xml += "</office:text></office:body></office:document>\n";
    testsupport::WriteFile(tmp.file("d.fodt"), xml);
    office::StoreDocumentAs(office::SharedEngine(), tmp.file("d.fodt"), path, "MS Word 97");
}

// A presentation of `slides` blue slides, saved by the engine as .ppt.
void MakePpt(const std::string& path, int slides)
{
    TempDir tmp;
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document") + kNs +
                      " office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
                      "<office:automatic-styles><style:page-layout style:name=\"PM\"><style:page-layout-properties "
                      "fo:page-width=\"25.4cm\" fo:page-height=\"19.05cm\"/></style:page-layout>"
                      "<style:style style:name=\"f\" style:family=\"graphic\"><style:graphic-properties "
                      "draw:fill=\"solid\" draw:fill-color=\"#2040c0\"/></style:style></office:automatic-styles>\n"
                      "<office:master-styles><style:master-page style:name=\"D\" style:page-layout-name=\"PM\"/>"
                      "</office:master-styles><office:body><office:presentation>\n";
    for (int i = 1; i <= slides; ++i)
        xml += "<draw:page draw:master-page-name=\"D\"><draw:rect draw:style-name=\"f\" svg:x=\"1cm\" svg:y=\"1cm\" "
               "svg:width=\"20cm\" svg:height=\"15cm\"><text:p>Slide " +
               std::to_string(i) + "</text:p></draw:rect></draw:page>\n";
    xml += "</office:presentation></office:body></office:document>\n";
    testsupport::WriteFile(tmp.file("p.fodp"), xml);
    office::StoreDocumentAs(office::SharedEngine(), tmp.file("p.fodp"), path, "MS PowerPoint 97");
}

int PageCount(const std::string& pdf)
{
    auto r = ts::Run({"qpdf", "--show-npages", pdf});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

// Documents shared by the tests; working folders and the command line's
// engines go to a private TMPDIR so that anything left behind shows.
class Office : public ::testing::Test {
protected:
    static void SetUpTestSuite() { docs_ = new TempDir; }
    static void TearDownTestSuite()
    {
        delete docs_;
        docs_ = nullptr;
    }
    void SetUp() override
    {
        if (!ts::HaveTool("qpdf"))
            GTEST_SKIP() << "qpdf missing";
        office::SharedEngine().EnsureRunning();
        tmpdir_.emplace("TMPDIR", tmp_.path());
    }
    void TearDown() override
    {
        // An engine restarted during the test keeps its profile under our
        // private TMPDIR, which goes with the test: stop it first.
        if (office::SharedEngine().ProfileDir().rfind(tmp_.path(), 0) == 0)
            office::SharedEngine().Stop();
        tmpdir_.reset();
    }
    // Working folders, or engines whose profile lies in our TMPDIR.
    void ExpectNothingLeft()
    {
        for (auto& e : std::filesystem::directory_iterator(tmp_.path()))
            EXPECT_NE(e.path().filename().string().rfind("zandrel-", 0), 0u) << e.path();
        EXPECT_TRUE(office::FindProcessesWithArgument(tmp_.path()).empty());
    }
    // Made on first use: each test may run in a process of its own.
    static std::string Doc(const std::string& name)
    {
        std::string path = docs_->file(name);
        if (ts::FileExists(path))
            return path;
        if (name == "two.doc")
            MakeDoc(path, 2);
        else if (name == "five.ppt")
            MakePpt(path, 5);
        else if (name == "ten.ppt")
            MakePpt(path, 10);
        return path;
    }

    static TempDir* docs_;
    TempDir tmp_;
    TempDir out_;
    std::optional<testsupport::ScopedEnv> tmpdir_;
};
TempDir* Office::docs_ = nullptr;

// Kills and reaps a process group started by a test, unless pid was set to 0.
struct ReapGroup {
    pid_t pid;
    ~ReapGroup()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(OfficeCommandLine, UsageAndRequestErrors)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "zandrel ppt IN OUT.pdf [--per-page 1|2|3|4|6|9]"},
        {{"word"}, 2, "word needs IN and OUT.pdf"},
        {{"ppt", "a.ppt"}, 2, "ppt needs IN and OUT.pdf"},
        {{"word", "a.doc", "b.pdf", "--quality", "0"}, 2, "--quality needs a number from 1 to 100, not '0'"},
        {{"word", "a.doc", "b.pdf", "--quality=abc"}, 2, "not 'abc'"},
        {{"word", "a.doc", "b.pdf", "--quality"}, 2, "--quality needs a value"},
        {{"ppt", "a.ppt", "b.pdf", "--per-page", "5"}, 2, "--per-page needs 1, 2, 3, 4, 6 or 9, not '5'"},
        {{"ppt", "a.ppt", "b.pdf", "--paper", "A4"}, 2, "unknown option '--paper'"},
        {{"word", "", "b.pdf"}, 1, "zandrel: The Word document is not given."},
        {{"ppt", "", "b.pdf"}, 1, "zandrel: The PowerPoint file is not given."},
        {{"word", "/no/such.doc", "b.pdf"}, 1, "zandrel: The document /no/such.doc does not exist."},
        {{"ppt", "/no/such.ppt", "b.pdf", "--per-page=9"}, 1, "zandrel: The document /no/such.ppt does not exist."},
    };
    for (const auto& c : cases)
        apptest::ExpectRun(kExe, c.args, c.code, c.says);
}

// What can be checked without the engine is reported before it starts: a
// start takes seconds, these answers come at once.
TEST(OfficeCommandLine, CheapChecksComeBeforeTheEngine)
{
    TempDir dir;
    ts::WriteFile(dir.file("empty.doc"), "");
    std::string noise;
    for (unsigned i = 0, x = 12345; i < 20000; ++i, x = x * 1103515245 + 12345)
        noise += static_cast<char>((x >> 16) & 0xff);
    ts::WriteFile(dir.file("noise.doc"), noise);
    ts::WriteFile(dir.file("noise.ppt"), noise);
    ts::WriteFile(dir.file("text.ppt"), "Just some text, no slides.\n");
    ts::WriteFile(dir.file("ok.doc"), "Plain text saved as a Word document.\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"word", dir.file("empty.doc"), dir.file("a.pdf")}, "The document is empty"},
        {{"word", dir.file("noise.doc"), dir.file("a.pdf")}, "not a word-processing document"},
        {{"ppt", dir.file("noise.ppt"), dir.file("a.pdf")}, "not a presentation"},
        {{"ppt", dir.file("text.ppt"), dir.file("a.pdf")}, "not a presentation"},
        {{"word", dir.file("ok.doc"), dir.file("missing/a.pdf")}, "The output folder does not exist"},
        // A folder is never replaced.
        {{"word", dir.file("ok.doc"), dir.path()}, "is not a regular file and cannot be replaced"},
    };
    // An engine that starts prepares its profile in the cache folder: a
    // fresh one shows whether it did.
    const std::string cache = dir.file("cache");
    for (const auto& c : cases) {
        std::filesystem::remove_all(cache);
        std::filesystem::create_directory(cache);
        std::vector<std::string> argv = {"env", "XDG_CACHE_HOME=" + cache, kExe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, 1) << c.args[1] << " " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_TRUE(std::filesystem::is_empty(cache)) << c.args[1] << ": the engine was started";
    }
    // And it does when the checks pass.
    std::filesystem::remove_all(cache);
    std::filesystem::create_directory(cache);
    auto r = ts::Run({"env", "XDG_CACHE_HOME=" + cache, kExe, "word", dir.file("ok.doc"), dir.file("ok.pdf")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(std::filesystem::is_empty(cache));
}

// Ctrl-C while the engine starts ends the run at once, leaving nothing.
TEST_F(Office, CtrlCDuringTheEngineStartEndsAtOnce)
{
    const std::string in = Doc("two.doc"), out = out_.file("stopped.pdf");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(kExe.c_str(), kExe.c_str(), "word", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait for the engine to be on its way: its profile lies in our TMPDIR.
    bool starting = false;
    for (int i = 0; i < 400 && !starting; ++i) {
        starting = !office::FindProcessesWithArgument(tmp_.path()).empty();
        if (!starting)
            usleep(5000);
    }
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(starting);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(ts::FileExists(out));
    for (int i = 0; i < 100 && !office::FindProcessesWithArgument(tmp_.path()).empty(); ++i)
        usleep(50000);
    ExpectNothingLeft();
}

TEST_F(Office, RequestMessagesInTheErrorBox)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here; the Word guard would ask about it";
    TempDir dir;
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, dir.file("zandrel.set"));
    std::string src = dir.file("in.doc");
    testsupport::WriteFile(src, "x");
    struct Case {
        QPushButton* button;
        QLineEdit* source;
        QLineEdit* output;
        std::string in, out, text;
    } cases[] = {
        {w.btnexp, w.edtdocFilename, w.edtpdffileName, "", "", "word文档文件不能为空."},
        {w.btnexp, w.edtdocFilename, w.edtpdffileName, src, "", "pdf文档文件不能为空."},
        {w.btnexpppt, w.edtpptFilename, w.edtpptpdf, "", "", "ppt文档文件不能为空."},
        {w.btnexpppt, w.edtpptFilename, w.edtpptpdf, "/no/such.ppt", "o.pdf", "/no/such.ppt文档文件不存在."},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        c.source->setText(QString::fromStdString(c.in));
        c.output->setText(QString::fromStdString(c.out));
        c.button->click();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "error");
        EXPECT_EQ(dialogs.shown[0].text, c.text);
        EXPECT_EQ(dialogs.shown[0].caption, "Zandrel");
        EXPECT_TRUE(c.button->isEnabled());
    }
}

TEST_F(Office, CommandLineConvertsDocumentsAndPresentations)
{
    struct Case {
        std::vector<std::string> args;
        int pages;
    } cases[] = {
        {{"word", Doc("two.doc"), out_.file("w.pdf"), "--quality", "40"}, 2},
        {{"ppt", Doc("five.ppt"), out_.file("p.pdf"), "--per-page", "4"}, 2},
        {{"ppt", Doc("five.ppt"), out_.file("p9.pdf"), "--per-page=9"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> argv = {kExe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = ts::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string& out = c.args[2];
        EXPECT_EQ(PageCount(out), c.pages);
        auto verdict = testsupport::QpdfCheck(out);
        EXPECT_TRUE(verdict.ok) << verdict.output;
        // An existing output needs --force.
        r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find(" exists. Delete it? (--force replaces it)"), std::string::npos) << r.output;
        ExpectNothingLeft();
    }
    // A document that is not a presentation: a clear message, no output.
    std::string out = out_.file("refused.pdf");
    auto r = ts::Run({kExe, "ppt", Doc("two.doc"), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("not a presentation"), std::string::npos) << r.output;
    EXPECT_FALSE(ts::FileExists(out));
    ExpectNothingLeft();
}

TEST_F(Office, CommandLineProgressInALogIsPlainLines)
{
    // Five slides: five pictures made, five placed, a line at each tenth.
    const std::string out = out_.file("log.pdf"), log = out_.file("log.txt");
    ASSERT_EQ(ts::Run({kExe, "ppt", Doc("five.ppt"), out}, log).exitCode, 0) << ts::ReadFile(log);
    const std::string text = ts::ReadFile(log);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    std::string progress;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find('%') != std::string::npos)
            progress += line + "|";
        start = end + 1;
    }
    EXPECT_EQ(progress, "Scanning 10%|Scanning 20%|Scanning 30%|Scanning 40%|Scanning 50%|Scanning 60%|Scanning 70%|"
                        "Scanning 80%|Scanning 90%|Scanning 100%|")
        << text;
    EXPECT_EQ(PageCount(out), 5);
    ExpectNothingLeft();
}

TEST_F(Office, WindowConvertsDocumentsAndPresentations)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here; the Word guard would ask about it";
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);

    w.edtdocFilename->setText(QString::fromStdString(Doc("two.doc")));
    w.edtpdffileName->setText(QString::fromStdString(out_.file("word.pdf")));
    w.TrackBar1->setValue(30);
    w.btnexp->click();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_EQ(PageCount(out_.file("word.pdf")), 2);
    EXPECT_EQ(zandrel::PictureQuality, 30);  // the slider reached the request check
    EXPECT_TRUE(w.btnexp->isEnabled());

    w.edtpptFilename->setText(QString::fromStdString(Doc("five.ppt")));
    w.edtpptpdf->setText(QString::fromStdString(out_.file("ppt.pdf")));
    w.cbpptnum->setCurrentIndex(2);  // "3"
    w.btnexpppt->click();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_EQ(PageCount(out_.file("ppt.pdf")), 2);
    EXPECT_TRUE(testsupport::QpdfCheck(out_.file("ppt.pdf")).ok);
    EXPECT_TRUE(w.btnexpppt->isEnabled());
    EXPECT_FALSE(w.Busy());

    // An error ends in the error box, with the button usable again.
    w.edtpptFilename->setText(QString::fromStdString(Doc("two.doc")));
    w.edtpptpdf->setText(QString::fromStdString(out_.file("bad.pdf")));
    w.btnexpppt->click();
    ASSERT_EQ(dialogs.Errors().size(), 1u);
    EXPECT_NE(dialogs.Errors()[0].find("not a presentation"), std::string::npos);
    EXPECT_EQ(dialogs.shown.back().caption, "Zandrel");
    EXPECT_FALSE(ts::FileExists(out_.file("bad.pdf")));
    EXPECT_TRUE(w.btnexpppt->isEnabled());
    ExpectNothingLeft();
}

// The pages boxes and the marks dialog reach the engine's conversions.
TEST_F(Office, WindowRangesAndMarksOfDocumentsAndPresentations)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here; the Word guard would ask about it";
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    w.frmmarks->edtstamp->setText("Checked by Lin Wei");
    w.frmmarks->edtlinktext->setText("Lin's notes");
    w.frmmarks->edtlinkurl->setText("https://lin.example.net/notes");
    w.frmmarks->edtfooter->setText("");
    struct Case {
        QLineEdit *source, *output, *pages;
        QPushButton* button;
        std::string in, range, out;
        int count;
    } cases[] = {
        {w.edtdocFilename, w.edtpdffileName, w.edtpages, w.btnexp, Doc("two.doc"), "2", "doc.pdf", 1},
        {w.edtpptFilename, w.edtpptpdf, w.edtpptpages, w.btnexpppt, Doc("five.ppt"), "2-4", "ppt.pdf", 3},
    };
    for (const auto& c : cases) {
        const std::string out = out_.file(c.out);
        c.source->setText(QString::fromStdString(c.in));
        c.output->setText(QString::fromStdString(out));
        c.pages->setText(QString::fromStdString(c.range));
        c.button->click();
        ASSERT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
        EXPECT_EQ(PageCount(out), c.count) << c.in;
        const std::string text = ts::Run({"pdftotext", "-raw", out, "-"}).output;
        EXPECT_NE(text.find("Checked by Lin Wei"), std::string::npos) << text;
        EXPECT_EQ(text.find("zandrel.example.org"), std::string::npos) << text;
        if (c.count > 1) {
            const std::string urls = ts::Run({"pdfinfo", "-url", out}).output;
            EXPECT_NE(urls.find("https://lin.example.net/notes"), std::string::npos) << urls;
        }
    }
    ExpectNothingLeft();
}

TEST_F(Office, StopInTheProgressWindowEndsBothLoops)
{
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    w.edtpptFilename->setText(QString::fromStdString(Doc("ten.ppt")));
    w.edtpptpdf->setText(QString::fromStdString(out_.file("stopped.pdf")));
    w.cbpptnum->setCurrentIndex(0);  // "1"
    // The user presses "取消" as soon as the progress window shows, and
    // confirms: the export stops at its next step, the assembly at its first.
    dialogs.answers = {true};
    bool clicked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* p = w.findChild<TMyProgress*>();
        if (!clicked && p && p->isVisible() && p->CancelButton()) {
            clicked = true;
            p->CancelButton()->click();
        }
    });
    timer.start(0);
    w.btnexpppt->click();
    timer.stop();
    ASSERT_TRUE(clicked);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "你确定终止吗");
    // Slides 1 and 2 were exported; the assembly placed the first and stopped.
    EXPECT_EQ(PageCount(out_.file("stopped.pdf")), 1);
    EXPECT_TRUE(testsupport::QpdfCheck(out_.file("stopped.pdf")).ok);
    EXPECT_EQ(w.findChild<TMyProgress*>(), nullptr);
    ExpectNothingLeft();
}

TEST_F(Office, ClosingTheWindowStopsTheConversionFirst)
{
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    w.show();
    w.edtpptFilename->setText(QString::fromStdString(Doc("ten.ppt")));
    w.edtpptpdf->setText(QString::fromStdString(out_.file("closed.pdf")));
    w.cbpptnum->setCurrentIndex(0);  // "1"
    // The user closes the window as soon as the progress shows and agrees
    // to stop: the conversion ends at its next step, then the window closes.
    dialogs.answers = {true};
    bool closed = false, openDuring = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* p = w.findChild<TMyProgress*>();
        if (!closed && p && p->isVisible()) {
            closed = true;
            w.close();
            openDuring = w.isVisible();
        }
    });
    timer.start(0);
    w.btnexpppt->click();
    timer.stop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(openDuring);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "ask");
    // Stopped like the progress window's stop: one slide placed, not ten.
    EXPECT_EQ(PageCount(out_.file("closed.pdf")), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(ts::FileExists(out_.file("zandrel.set")));
    ExpectNothingLeft();
}

TEST(WordGuard, TheOwnersLockTellsWhereverTheEngineWasAdopted)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here";
    // A stand-in engine whose parent is a live program that is not its owner,
    // as when a session's service manager adopts an orphan: only the lock in
    // its profile folder can tell. The folder's name needs URL decoding.
    TempDir dir;
    const std::string folder = dir.path() + "/" + office::EngineProfileMarker() + "a b";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int lock = open((folder + "/" + office::EngineOwnerLockName()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string profile = "-env:UserInstallation=file://" + dir.path() + "/" + office::EngineProfileMarker() +
                                "a%20b/profile";
    pid_t engine = fork();
    if (engine == 0) {
        // Waits on a pipe it holds open itself, in a shell builtin: no
        // child process that would carry the same command line.
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[0], 0) < 0)
            _exit(126);
        setsid();
        execl("/bin/sh", "sh", "-c", "read x", profile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(engine, 0);
    ReapGroup reap {engine};
    for (int i = 0; i < 100 && ts::ReadFile("/proc/" + std::to_string(engine) + "/cmdline").find(profile) ==
                                   std::string::npos;
         ++i)
        usleep(10000);
    EXPECT_FALSE(office::IsLeftoverEngineRunning());  // its owner holds the lock
    close(lock);                                   // the owner is gone
    EXPECT_EQ(office::LeftoverEngines(), std::vector<pid_t> {engine});
    EXPECT_TRUE(office::KillLeftoverEngines());
    int status = 0;
    ASSERT_EQ(waitpid(engine, &status, 0), engine);
    EXPECT_TRUE(WIFSIGNALED(status));
    reap.pid = 0;
}

TEST_F(Office, WordGuardAsksAboutALeftoverEngine)
{
    // Answering OK kills every leftover engine: never those of others.
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here";
    // An engine of another program that still runs (its owner is this test
    // process) is not left over and is never offered for killing.
    std::string liveProfile =
        "-env:UserInstallation=file://" + tmp_.path() + "/" + office::EngineProfileMarker() + "live";
    pid_t live = fork();
    if (live == 0) {
        setsid();
        execl("/bin/sh", "sh", "-c", "sleep 60", liveProfile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(live, 0);
    ReapGroup reapLive {live};
    usleep(100000);
    EXPECT_FALSE(office::IsLeftoverEngineRunning());

    // A stand-in for an engine left by a run that died: its command line
    // carries our private profile, and its owner is gone (it was handed to
    // init), as after a crash.
    std::string profile = "-env:UserInstallation=file://" + tmp_.path() + "/" + office::EngineProfileMarker() + "x";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t middle = fork();
    if (middle == 0) {
        pid_t orphan = fork();
        if (orphan == 0) {
            setsid();
            close(pipefd[0]);
            close(pipefd[1]);
            execl("/bin/sh", "sh", "-c", "sleep 60", profile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        (void)!write(pipefd[1], &orphan, sizeof orphan);
        _exit(0);
    }
    close(pipefd[1]);
    pid_t pid = -1;
    ASSERT_EQ(read(pipefd[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(pipefd[0]);
    waitpid(middle, nullptr, 0);
    ASSERT_GT(pid, 0);
    struct Kill {
        pid_t pid;
        ~Kill()
        {
            if (pid > 0)
                kill(-pid, SIGKILL);
        }
    } reap {pid};
    for (int i = 0; i < 100 && !office::IsLeftoverEngineRunning(); ++i)
        usleep(10000);

    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    w.edtdocFilename->setText(QString::fromStdString(Doc("two.doc")));
    w.edtpdffileName->setText(QString::fromStdString(out_.file("guarded.pdf")));
    struct Case {
        bool answer;
        bool converted;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        dialogs.shown.clear();
        dialogs.answers = {c.answer};
        w.btnexp->click();
        ASSERT_GE(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].kind, "info");
        EXPECT_EQ(dialogs.shown[0].text, "word已运行,请自己保存文件，关闭word");
        EXPECT_EQ(dialogs.shown[1].kind, "ask");
        EXPECT_EQ(dialogs.shown[1].text, "word已运行,是否需要程序管理关闭word");
        EXPECT_EQ(ts::FileExists(out_.file("guarded.pdf")), c.converted);
    }
    // Killed by the guard (dead, or a zombie until init reaps it); the live
    // one is untouched.
    auto dead = [](pid_t p) {
        if (kill(p, 0) != 0)
            return true;
        std::string stat = ts::ReadFile("/proc/" + std::to_string(p) + "/stat");
        return stat.find(") Z") != std::string::npos;
    };
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = dead(pid);
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
    reap.pid = -1;
    EXPECT_EQ(kill(live, 0), 0);
    kill(-live, SIGKILL);  // its own session: the shell and its sleep
    waitpid(live, nullptr, 0);
    reapLive.pid = -1;
    ExpectNothingLeft();
}

namespace {

struct TSignalled {
    pid_t pid = -1;
    bool sent = false;
    int status = 0;
    std::string seen;  // what the program wrote to stderr
};

// Runs the program with its stderr read here, sends it sig as soon as its
// progress shows, and reads on until it has ended.
TSignalled SignalAtProgress(const std::vector<std::string>& argv, int sig)
{
    TSignalled r;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    r.pid = fork();
    if (r.pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
        r.seen.append(buf, static_cast<size_t>(n));
        if (!r.sent && r.seen.find('%') != std::string::npos) {
            kill(r.pid, sig);
            r.sent = true;
        }
    }
    close(pipefd[0]);
    waitpid(r.pid, &r.status, 0);
    return r;
}

}  // namespace

TEST_F(Office, InterruptedCommandLineLeavesNothing)
{
    // Ctrl-C once the export has started: the conversion stops at its next
    // step, and neither the file nor the engine nor a working folder stays.
    const std::string in = Doc("ten.ppt"), out = out_.file("interrupted.pdf");
    auto r = SignalAtProgress({kExe, "ppt", in, out, "--per-page", "1"}, SIGINT);
    ASSERT_TRUE(r.sent) << r.seen;
    ASSERT_TRUE(WIFEXITED(r.status)) << r.seen;
    EXPECT_EQ(WEXITSTATUS(r.status), 130) << r.seen;
    EXPECT_NE(r.seen.find("interrupted"), std::string::npos) << r.seen;
    EXPECT_FALSE(ts::FileExists(out));
    ExpectNothingLeft();
}

TEST_F(Office, KilledCommandLineLeavesNothing)
{
    // SIGKILL in the middle of a conversion: no handler runs, yet the guards
    // end the engine and remove the run's private folder and the engine's
    // pipes.
    const std::string in = Doc("ten.ppt"), out = out_.file("killed.pdf");
    auto r = SignalAtProgress({kExe, "ppt", in, out}, SIGKILL);
    ASSERT_TRUE(r.sent) << r.seen;
    const pid_t pid = r.pid;
    const std::string pipePrefix = "OSL_PIPE_" + std::to_string(getuid()) + "_zandrel_" + std::to_string(pid) + "_";
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (auto& e : std::filesystem::directory_iterator(tmp_.path()))
            found.push_back(e.path().string());
        for (auto& e : std::filesystem::directory_iterator("/tmp"))
            if (e.path().filename().string().rfind(pipePrefix, 0) == 0)
                found.push_back(e.path().string());
        return found;
    };
    for (int i = 0; i < 200 && !leftovers().empty(); ++i)
        usleep(50000);
    EXPECT_EQ(leftovers(), std::vector<std::string> {});
    EXPECT_TRUE(office::FindProcessesWithArgument(tmp_.path()).empty());
}

namespace {

// Widths of the pictures in a PDF, by pdfimages.
std::vector<int> PictureWidths(const std::string& pdf)
{
    auto r = ts::Run({"pdfimages", "-list", pdf});
    std::vector<int> widths;
    std::istringstream lines(r.output);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2)
            continue;  // the heading and its rule
        std::istringstream f(line);
        int page = 0, num = 0, width = 0;
        std::string type;
        if (f >> page >> num >> type >> width)
            widths.push_back(width);
    }
    return widths;
}

}  // namespace

// Many files in one run: each output named after its input, a bad file
// reported while the others are converted, exit 1, a summary; an existing
// output is kept without --force.
TEST_F(Office, ManyFilesInOneRun)
{
    // Inputs beside the outputs: a TempDir now would lie in the TMPDIR that
    // must end empty.
    std::filesystem::create_directory(out_.file("in"));
    auto inFile = [&](const std::string& name) { return out_.file("in/" + name); };
    ts::WriteFile(inFile("again.doc"), ts::ReadFile(Doc("two.doc")));
    ts::WriteFile(inFile("first.doc"), ts::ReadFile(Doc("two.doc")));
    std::string noise;
    for (unsigned i = 0, x = 7; i < 20000; ++i, x = x * 1103515245 + 12345)
        noise += static_cast<char>((x >> 16) & 0xff);
    ts::WriteFile(inFile("bad.doc"), noise);
    const std::vector<std::string> files = {inFile("first.doc"), inFile("bad.doc"), inFile("again.doc")};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {kExe, "word"};
        argv.insert(argv.end(), files.begin(), files.end());
        argv.insert(argv.end(), {"--outdir", out_.path(), "--jobs", "2"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return ts::Run(argv);
    };
    auto r = run({});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(PageCount(out_.file("first.pdf")), 2) << r.output;
    EXPECT_EQ(PageCount(out_.file("again.pdf")), 2) << r.output;
    EXPECT_FALSE(ts::FileExists(out_.file("bad.pdf")));
    EXPECT_NE(r.output.find("bad.doc: failed: The file is not a word-processing document"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[3/3] "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 3 files converted, 1 failed"), std::string::npos) << r.output;

    // Existing outputs stay without --force and are replaced with it.
    std::filesystem::remove(inFile("bad.doc"));
    const std::vector<std::string> good = {inFile("first.doc"), inFile("again.doc")};
    std::vector<std::string> argv = {kExe, "word", good[0], good[1], "--outdir", out_.path()};
    r = ts::Run(argv);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("0 of 2 files converted, 2 failed"), std::string::npos) << r.output;
    argv.push_back("--force");
    r = ts::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("2 of 2 files converted"), std::string::npos) << r.output;
    EXPECT_EQ(PageCount(out_.file("again.pdf")), 2);
    ExpectNothingLeft();
}

TEST(OfficeCommandLine, ManyFileUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"word", "a.doc", "b.doc", "c.pdf"}, 2, "word needs IN and OUT.pdf (or IN... --outdir DIR)"},
        {{"word", "--outdir", "/tmp"}, 2, "word needs at least one IN with --outdir"},
        {{"ppt", "a.ppt", "--outdir", "/tmp", "--open"}, 2, "--open opens one file"},
        {{"ppt", "a.ppt", "b.pdf", "--jobs", "2"}, 2, "--jobs goes with --outdir"},
        {{"ppt", "a.ppt", "--outdir", "/tmp", "--jobs", "0"}, 2, "--jobs needs a number from 1 to 16, not '0'"},
        {{"word", "a.doc", "b.pdf", "--dpi", "20"}, 2, "--dpi needs a number from 50 to 600, not '20'"},
        {{"word", "a.doc", "b.pdf", "--password-file", "/no/such/file"}, 2, "cannot read the password file"},
        // A missing folder is made; one under a file cannot be.
        {{"word", "a.doc", "--outdir", "/proc/version/sub"}, 1, "the output folder cannot be made: /proc/version/sub"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kExe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = ts::Run(argv);
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// Protected documents and presentations open with the password from a file
// or from standard input; the password never shows in the output.
TEST_F(Office, PasswordFileOpensProtectedFiles)
{
    // Inputs beside the outputs: a TempDir now would lie in the TMPDIR that
    // must end empty.
    std::filesystem::create_directory(out_.file("in"));
    auto inFile = [&](const std::string& name) { return out_.file("in/" + name); };
    const std::string doc = inFile("locked.odt"), ppt = inFile("locked.odp");
    office::StoreDocumentAs(office::SharedEngine(), Doc("two.doc"), doc, "writer8", "", "s3cret-word");
    office::StoreDocumentAs(office::SharedEngine(), Doc("five.ppt"), ppt, "impress8", "", "s3cret-word");
    ts::WriteFile(inFile("right.txt"), "s3cret-word\n");
    ts::WriteFile(inFile("wrong.txt"), "guess\n");

    auto r = ts::Run({kExe, "word", doc, out_.file("none.pdf")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("password"), std::string::npos) << r.output;
    r = ts::Run({kExe, "word", doc, out_.file("wrong.pdf"), "--password-file", inFile("wrong.txt")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_FALSE(ts::FileExists(out_.file("wrong.pdf")));

    r = ts::Run({kExe, "word", doc, out_.file("doc.pdf"), "--password-file", inFile("right.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out_.file("doc.pdf")), 2);
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << r.output;

    r = ts::RunWithInput({kExe, "ppt", ppt, out_.file("ppt.pdf"), "--per-page", "9", "--password-file", "-"},
                         "s3cret-word\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(PageCount(out_.file("ppt.pdf")), 1);
    ExpectNothingLeft();
}

// A protected presentation is reported as protected, as documents are,
// not as damaged: one the engine asks a password for (made here), and a
// protected PowerPoint file, which the engine cannot open at all (from the
// corpus).
TEST_F(Office, ProtectedPresentationsAreReportedAsProtected)
{
    std::filesystem::create_directory(out_.file("in"));
    std::vector<std::string> locked = {out_.file("in/locked.odp")};
    office::StoreDocumentAs(office::SharedEngine(), Doc("five.ppt"), locked[0], "impress8", "", "s3cret-ppt");
    if (const std::string corpus = ts::CorpusDir(); !corpus.empty())
        locked.push_back(corpus + "/ppt/poi_Password_Protected-hello.ppt");
    for (const auto& ppt : locked) {
        SCOPED_TRACE(ppt);
        const std::string pdf = out_.file(ppt.substr(ppt.rfind('/') + 1) + ".pdf");
        const auto r = ts::Run({kExe, "ppt", ppt, pdf});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_FALSE(ts::FileExists(pdf));
        EXPECT_NE(r.output.find("The presentation is protected by a password: " + ppt), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("damaged"), std::string::npos) << r.output;
    }
    ExpectNothingLeft();
}

// --dpi draws the JPEG page pictures finer; without it they stay as they
// were.
TEST_F(Office, DpiOptionSetsThePictureResolution)
{
    auto r = ts::Run({kExe, "word", Doc("two.doc"), out_.file("default.pdf"), "--encoding", "jpeg"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = ts::Run({kExe, "word", Doc("two.doc"), out_.file("fine.pdf"), "--dpi", "150", "--encoding", "jpeg"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto normal = PictureWidths(out_.file("default.pdf")), fine = PictureWidths(out_.file("fine.pdf"));
    ASSERT_EQ(normal.size(), 2u);
    ASSERT_EQ(fine.size(), 2u);
    // An A4 page: 8.27 in at 600 x 0.155 dpi, and at 150 dpi.
    EXPECT_EQ(normal[0], static_cast<int>(4960 * 0.155L));
    EXPECT_NEAR(fine[0], 1240, 2);
}

// The window asks for the password of a protected document, again after a
// wrong one; cancelling ends the command without a message or a file.
TEST_F(Office, WindowAsksForThePasswordOfAProtectedDocument)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here; the Word guard would ask about it";
    // Inputs beside the outputs: a TempDir now would lie in the TMPDIR that
    // must end empty.
    std::filesystem::create_directory(out_.file("in"));
    auto inFile = [&](const std::string& name) { return out_.file("in/" + name); };
    const std::string doc = inFile("locked.odt");
    office::StoreDocumentAs(office::SharedEngine(), Doc("two.doc"), doc, "writer8", "", "s3cret-window");
    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    w.edtdocFilename->setText(QString::fromStdString(doc));
    w.edtpdffileName->setText(QString::fromStdString(out_.file("locked.pdf")));

    w.btnexp->click();  // asked once, cancelled
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "password");
    EXPECT_FALSE(ts::FileExists(out_.file("locked.pdf")));

    dialogs.shown.clear();
    dialogs.passwords = {std::string("wrong"), std::string("s3cret-window")};
    w.btnexp->click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "password");
    EXPECT_EQ(PageCount(out_.file("locked.pdf")), 2);
    ExpectNothingLeft();
}

// Several files chosen together on the Word and presentation pages: the
// PDFs go beside the inputs, or into a folder chosen with the output
// button; a file that fails is listed in one error box at the end.
TEST_F(Office, WindowConvertsSeveralFilesChosenTogether)
{
    if (office::IsLeftoverEngineRunning())
        GTEST_SKIP() << "another program's engine runs here; the Word guard would ask about it";
    std::filesystem::create_directory(out_.file("in"));
    std::filesystem::create_directory(out_.file("pdfs"));
    auto inFile = [&](const std::string& name) { return out_.file("in/" + name); };
    ts::WriteFile(inFile("a.doc"), ts::ReadFile(Doc("two.doc")));
    ts::WriteFile(inFile("b.doc"), ts::ReadFile(Doc("two.doc")));
    ts::WriteFile(inFile("bad.doc"), std::string(3000, '\x01'));
    ts::WriteFile(inFile("p.ppt"), ts::ReadFile(Doc("five.ppt")));
    ts::WriteFile(inFile("q.ppt"), ts::ReadFile(Doc("five.ppt")));

    TScriptedDialogs dialogs;
    TFrmwordtopdf w(dialogs, out_.file("zandrel.set"));
    w.SetOpenViewer(false);
    dialogs.fileLists.push_back({inFile("a.doc"), inFile("bad.doc"), inFile("b.doc")});
    w.btnselword->click();
    EXPECT_EQ(w.edtpdffileName->text().toStdString(), out_.file("in/"));
    w.cbdpi->setCurrentIndex(1);       // 150 dpi page pictures
    w.cbencoding->setCurrentIndex(1);  // of one JPEG each
    w.btnexp->click();
    EXPECT_EQ(PageCount(inFile("a.pdf")), 2);
    ASSERT_FALSE(PictureWidths(inFile("a.pdf")).empty());
    EXPECT_NEAR(PictureWidths(inFile("a.pdf"))[0], 1240, 2);
    EXPECT_EQ(PageCount(inFile("b.pdf")), 2);
    EXPECT_FALSE(ts::FileExists(inFile("bad.pdf")));
    ASSERT_EQ(dialogs.Errors().size(), 1u);
    EXPECT_NE(dialogs.Errors()[0].find("bad.doc: The file is not a word-processing document"), std::string::npos)
        << dialogs.Errors()[0];
    EXPECT_EQ(dialogs.Errors()[0].find("a.doc"), std::string::npos) << dialogs.Errors()[0];

    // Into a chosen folder.
    dialogs.fileLists.push_back({inFile("p.ppt"), inFile("q.ppt")});
    w.Button8->click();
    dialogs.folders.push_back(out_.file("pdfs"));
    w.Button9->click();
    EXPECT_EQ(w.edtpptpdf->text().toStdString(), out_.file("pdfs/"));
    w.cbpptnum->setCurrentIndex(5);  // "9"
    w.btnexpppt->click();
    EXPECT_EQ(PageCount(out_.file("pdfs/p.pdf")), 1);
    EXPECT_EQ(PageCount(out_.file("pdfs/q.pdf")), 1);
    EXPECT_EQ(dialogs.Errors().size(), 1u);

    // A typed name is one file again.
    w.edtpptFilename->setText(QString::fromStdString(inFile("p.ppt")));
    w.edtpptpdf->setText(QString::fromStdString(out_.file("one.pdf")));
    w.btnexpppt->click();
    EXPECT_EQ(PageCount(out_.file("one.pdf")), 1);
    ExpectNothingLeft();
}
