// PDF files of strangers through the command line: object trees that are
// shared or cyclic, drawings that draw each other a trillion times, a stream
// that inflates to a gigabyte. Poppler meets them in a process of its own
// under limits: each file converts or fails with a sentence that names the
// limit, and a termination ends the drawing at once. The files are made at
// test time by make_hostile_pdf.py.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "office/sandbox.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using testsupport::TempDir;
namespace ts = testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kExe = ZANDREL_EXE;
const std::string kMaker = std::string(ZANDREL_SOURCE_DIR) + "/tests/app/make_hostile_pdf.py";

std::string ReadProc(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The drawing processes whose environment holds marker (their home lies in
// the working folder of a conversion under our TMPDIR).
std::vector<pid_t> Drawers(const std::string& marker)
{
    std::vector<pid_t> found;
    for (pid_t pid : ts::ProcessesWith("zandrel-pdfdraw")) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == "zandrel-pdfdraw" &&
            ReadProc("/proc/" + std::to_string(pid) + "/environ").find(marker) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

class HostilePdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ts::HaveTool("python3") || !ts::HaveTool("qpdf"))
            GTEST_SKIP() << "python3 or qpdf is not installed";
        std::filesystem::create_directories(tmp);
        const auto made = ts::Run({"python3", kMaker, in});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // The inputs are broken on purpose: not among the files the folder's
    // end checks (one of them would keep a checker busy for minutes).
    void TearDown() override { std::filesystem::remove_all(in); }
    TempDir dir;
    std::string in = dir.file("in"), tmp = dir.file("tmp"), out = dir.file("out");
};

// Each file converts or fails alone with its reason; the bombs name the
// limit that ended them; no drawing process outlives the run.
TEST_F(HostilePdf, SharedCyclicAndEndlessFilesConvertOrFailByTheirLimit)
{
    struct TCase {
        const char* name;
        bool converts;
        const char* because;  // for a failure: words of the message
    };
    const std::vector<TCase> cases = {
        {"plain.pdf", true, ""},
        {"outlines-cycle.pdf", true, ""},
        {"pages-cycle.pdf", false, "cannot be read"},
        {"form-laughs.pdf", false, "limit ("},
        {"draw-laughs.pdf", false, "CPU time limit (8 seconds)"},
        {"endless-stream.pdf", false, "CPU time limit (8 seconds)"},
    };
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "ZANDREL_ENGINE_CPU_SECONDS=8",
                                     "ZANDREL_ENGINE_MEMORY_MB=1024", kExe, "pdf"};
    for (const auto& c : cases)
        argv.push_back(in + "/" + c.name);
    argv.insert(argv.end(), {"--outdir", out, "--no-marks"});
    const auto r = ts::Run(argv);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string pdf = out + "/" + name;
        const std::string failed = in + "/" + name + ": failed: ";
        const auto at = r.output.find(failed);
        if (c.converts) {
            EXPECT_EQ(at, std::string::npos) << r.output;
            ASSERT_TRUE(ts::FileExists(pdf)) << r.output;
            EXPECT_TRUE(testsupport::QpdfCheck(pdf).ok);
            EXPECT_EQ(ts::Run({"qpdf", "--show-npages", pdf}).output, "1\n");
        } else {
            ASSERT_NE(at, std::string::npos) << r.output;
            const std::string why = r.output.substr(at + failed.size(), r.output.find('\n', at) - at - failed.size());
            EXPECT_NE(why.find(c.because), std::string::npos) << why;
            EXPECT_FALSE(ts::FileExists(pdf));
        }
    }
    EXPECT_TRUE(Drawers(tmp).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// SIGTERM during a drawing that would go on for minutes ends the run at
// once, with no drawing process and no result left. The drawer runs in the
// sandbox where one can be made: no network of ours, none of our
// environment.
TEST_F(HostilePdf, ATerminationEndsTheDrawingAtOnce)
{
    const pid_t pid = ts::Spawn({kExe, "pdf", in + "/draw-laughs.pdf", dir.file("x.pdf")}, dir.file("log"),
                                {"TMPDIR=" + tmp, "ZANDREL_TEST_SECRET=hush-7f3a", "ZANDREL_ENGINE_CPU_SECONDS=600"});
    ASSERT_GT(pid, 0);
    std::vector<pid_t> drawers;
    int early = -1;
    for (int i = 0; i < 600 && drawers.empty() && early == -1; ++i) {
        std::this_thread::sleep_for(100ms);
        drawers = Drawers(tmp);
        early = ts::WaitFor(pid, 0s);
    }
    ASSERT_FALSE(drawers.empty()) << ts::ReadFile(dir.file("log"));
    const std::string drawer = "/proc/" + std::to_string(drawers.front());
    EXPECT_EQ(ReadProc(drawer + "/environ").find("hush-7f3a"), std::string::npos);
    if (office::SandboxSupport().available) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(drawer + "/ns/net", ec), std::filesystem::read_symlink("/proc/self/ns/net"));
        EXPECT_FALSE(ec) << ec.message();
    }
    std::this_thread::sleep_for(1s);  // deep in the drawing now
    kill(pid, SIGTERM);
    const int rc = ts::WaitFor(pid, 15s);
    if (rc == -1)
        kill(pid, SIGKILL);
    ASSERT_NE(rc, -1) << "still drawing 15 s after SIGTERM";
    EXPECT_NE(rc, 0);
    for (int i = 0; i < 50 && !Drawers(tmp).empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Drawers(tmp).empty());
    EXPECT_FALSE(ts::FileExists(dir.file("x.pdf")));
}

}  // namespace
