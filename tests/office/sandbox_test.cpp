// The engine's sandbox: what a program in it can reach (a probe run by the
// very command the engine is started with), the running engine seen from
// outside, and a job that goes over a limit.
#include "fixtures.h"
#include "office/engine.h"
#include "office/process.h"
#include "office/sandbox.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace officetest;
namespace ts = testsupport;

namespace {

// The sandbox is what these tests are about: where it cannot be made the
// reason is the finding. As root (CI, the container) it must work.
void RequireSandbox()
{
    const auto& support = office::SandboxSupport();
    if (!support.available && geteuid() != 0)
        GTEST_SKIP() << "no sandbox here: " << support.reason;
    ASSERT_TRUE(support.available) << support.reason;
}

// A listening loopback socket; its port.
int Listen(int& fd)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

bool SomeoneConnected(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

std::string EnvironmentOf(pid_t pid)
{
    std::string env = ts::ReadFile("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : env)
        if (c == '\0')
            c = '\n';
    return env;
}

}  // namespace

// The probe runs with the engine's command line and environment: it can
// write its own folder and nothing else, reaches no socket of ours, reads
// no file beside it, and never sees our secrets.
TEST(Sandbox, AProgramInItReachesNothingOfOurs)
{
    RequireSandbox();
    if (!ts::HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ts::TempDir folder, canary;
    mkdir(folder.file("tmp").c_str(), 0700);
    ts::WriteFile(canary.file("canary.txt"), "CANARYTEXT");
    int fd = -1;
    const int port = Listen(fd);
    ASSERT_GT(port, 0);
    ts::ScopedEnv secret("ZANDREL_TEST_SECRET", "hunter2");
    const char* probe = R"(
import os, socket, sys
folder, canary, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
def attempt(name, f):
    try:
        f()
        print(name, "ok")
    except Exception as e:
        print(name, "refused", type(e).__name__)
attempt("connect", lambda: socket.create_connection(("127.0.0.1", port), timeout=2))
attempt("read", lambda: open(canary + "/canary.txt").read())
attempt("home", lambda: os.listdir("/home") or os.listdir("/root"))
attempt("write", lambda: open(folder + "/written", "w").write("x"))
attempt("usr", lambda: open("/usr/bin/outside", "w"))
print("env", " ".join(sorted(os.environ)))
)";
    // The shape of the engine's own command, with the probe for soffice.
    const auto argv = office::SandboxCommand(folder.path(), "",
                                             {"/usr/bin/python3", "-c", probe, folder.path(), canary.path(),
                                              std::to_string(port)});
    std::vector<std::string> run = {"env", "-i"};
    for (const auto& v : office::EngineEnvironment({"HOME=" + folder.path()}))
        run.push_back(v);
    run.insert(run.end(), argv.begin(), argv.end());
    const auto r = ts::Run(run);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("connect refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("read refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("home refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("usr refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("write ok"), std::string::npos) << r.output;
    EXPECT_TRUE(ts::FileExists(folder.file("written")));
    EXPECT_EQ(r.output.find("ZANDREL_TEST_SECRET"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PATH"), std::string::npos) << r.output;
    EXPECT_FALSE(SomeoneConnected(fd));
    close(fd);
}

// The engine itself, seen from outside: its own network namespace, only
// the allowed environment, a file system without our folders, and the
// limits in force; it still converts over its pipe.
TEST(Sandbox, TheEngineRunsInIt)
{
    RequireSandbox();
    ts::TempDir tmp;
    ts::ScopedEnv secret("ZANDREL_TEST_SECRET", "hunter2");
    office::TOfficeEngine engine;
    engine.EnsureRunning();
    ASSERT_TRUE(engine.Sandboxed());
    const pid_t pid = engine.EnginePid();
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_NE(std::filesystem::read_symlink(proc + "/ns/net"), std::filesystem::read_symlink("/proc/self/ns/net"));
    const std::string env = EnvironmentOf(pid);
    EXPECT_EQ(env.find("ZANDREL_TEST_SECRET"), std::string::npos) << env;
    EXPECT_NE(env.find("HOME=" + engine.ProfileDir()), std::string::npos) << env;
    // Its root is not ours: our test folder is not there, its own folder is.
    EXPECT_FALSE(std::filesystem::exists(proc + "/root" + tmp.path()));
    EXPECT_TRUE(std::filesystem::exists(proc + "/root" + engine.ProfileDir()));
    EXPECT_FALSE(std::filesystem::exists(proc + "/root/root"));
    const std::string limits = ts::ReadFile(proc + "/limits");
    EXPECT_NE(limits.find(std::to_string(engine.Options().limits.memoryBytes)), std::string::npos) << limits;

    const std::string doc = tmp.file("a.odt"), pdf = tmp.file("a.pdf");
    MakeDocument(doc, "writer8", 2);
    office::StoreDocumentAs(engine, doc, pdf, "writer_pdf_Export");
    EXPECT_EQ(PageCount(pdf), 2);
    std::remove(pdf.c_str());  // the engine's own PDF: not ours to check
    engine.Stop();
}

// A job that goes over a limit (its CPU time, its memory) ends with that
// limit named; the next job gets a new engine and converts.
TEST(Sandbox, AJobOverALimitEndsWithThatLimitNamed)
{
    ts::TempDir tmp;
    const std::string big = tmp.file("big.fodt");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
                      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                      "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
                      "<office:automatic-styles><style:style style:name=\"B\" style:family=\"paragraph\">"
                      "<style:paragraph-properties fo:break-before=\"page\"/></style:style></office:automatic-styles>"
                      "<office:body><office:text><text:p>first</text:p>";
    for (int i = 2; i <= 10000; ++i)
        xml += "<text:p text:style-name=\"B\">page " + std::to_string(i) + "</text:p>";
    xml += "</office:text></office:body></office:document>\n";
    ts::WriteFile(big, xml);
    const std::string doc = tmp.file("a.odt");
    MakeDocument(doc, "writer8", 1);
    struct Case {
        double cpuSeconds;
        std::uint64_t memoryBytes;
        const char* says;
    } cases[] = {
        {1, 0, "CPU time limit (1 seconds)"},
        {0, 600ull << 20, "memory limit (600 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        office::TEngineOptions options;
        options.limits.cpuSeconds = c.cpuSeconds;
        options.limits.memoryBytes = c.memoryBytes;
        office::TOfficeEngine engine(options);
        const std::string message = ts::MessageOf([&] {
            office::TMyWord word(false, &engine);
            word.OpenDocument(big, true);
            word.CopyPagePicture(9999);
        });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // The engine that reached it is gone; at this memory limit no new
        // one would open a document either.
        EXPECT_FALSE(engine.Alive());
        if (c.memoryBytes > 0)
            continue;

        const std::string pdf = tmp.file("a.pdf");
        office::StoreDocumentAs(engine, doc, pdf, "writer_pdf_Export");
        EXPECT_EQ(PageCount(pdf), 1);
        std::remove(pdf.c_str());  // the engine's own PDF: not ours to check
        engine.Stop();
    }
}
