// The engine's life: start, connection, stop, and the watchdog against a
// hung or killed engine. Every test ends with no engine of ours left.
#include "fixtures.h"
#include "office/engine.h"
#include "office/process.h"
#include "office/word.h"
#include "pdf/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace officetest;

namespace {

// Waits up to about 10 s for every process with the profile to go.
bool GoneWithin(const std::string& profile, double seconds = 10)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (ProcessesWithProfile(profile) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(Engine, StartsPrivatelyAndStopsWithoutLeftovers)
{
    pdf::TOfficeEngine engine;
    engine.EnsureRunning();
    ASSERT_TRUE(engine.Alive());
    EXPECT_GT(engine.LastStartMs(), 0);
    std::string profile = engine.ProfileDir();
    EXPECT_NE(profile.find(pdf::EngineProfileMarker()), std::string::npos);
    EXPECT_GE(ProcessesWithProfile(profile), 1);
    // Its own process group, not ours.
    EXPECT_EQ(getpgid(engine.ProcessGroup()), engine.ProcessGroup());
    EXPECT_NE(engine.ProcessGroup(), getpgid(0));

    engine.EnsureRunning();  // already running: nothing started
    EXPECT_EQ(engine.LastStartMs(), 0);

    engine.Stop();
    EXPECT_TRUE(GoneWithin(profile));
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Engine, TwoEnginesNeverMeet)
{
    pdf::TOfficeEngine a, b;
    a.EnsureRunning();
    b.EnsureRunning();
    EXPECT_NE(a.PipeName(), b.PipeName());
    EXPECT_NE(a.ProfileDir(), b.ProfileDir());
    EXPECT_NE(a.ProcessGroup(), b.ProcessGroup());
    std::string pa = a.ProfileDir();
    a.Stop();
    EXPECT_TRUE(b.Alive());
    EXPECT_TRUE(GoneWithin(pa));
}

TEST(Engine, KilledEngineFailsTheCallAndIsRestarted)
{
    pdf::TOfficeEngine engine;
    engine.EnsureRunning();
    testsupport::TempDir tmp;
    std::string doc = tmp.file("a.odt");
    MakeDocument(doc, "writer8", 2);
    pdf::TMyWord word(false, &engine);
    word.OpenDocument(doc, true);
    std::string profile = engine.ProfileDir();
    engine.Kill();
    try {
        word.CountPages();
        FAIL() << "a call to a killed engine must fail";
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("ended unexpectedly"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(engine.Alive());
    // The next command starts a fresh engine.
    word.EnsureConnected(false);
    EXPECT_TRUE(engine.Alive());
    EXPECT_NE(engine.ProfileDir(), profile);
    word.OpenDocument(doc, true);
    EXPECT_EQ(word.CountPages(), 2);
    EXPECT_TRUE(GoneWithin(profile));
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Engine, HungEngineIsKilledByTheWatchdog)
{
    pdf::TEngineOptions options;
    options.callTimeout = 2;
    options.loadTimeout = 4;
    pdf::TOfficeEngine engine(options);
    engine.EnsureRunning();
    testsupport::TempDir tmp;
    std::string doc = tmp.file("a.odt");
    MakeDocument(doc, "writer8", 1);
    pdf::TMyWord word(false, &engine);
    word.OpenDocument(doc, true);
    std::string profile = engine.ProfileDir();
    // Stop the whole engine as a hang would.
    ASSERT_EQ(kill(-engine.ProcessGroup(), SIGSTOP), 0);
    try {
        word.CopyPagePicture(1);
        FAIL() << "a call to a stopped engine must fail";
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
    }
    word.CloseActiveDocument(false);
    engine.Stop();
    EXPECT_TRUE(GoneWithin(profile));
    EXPECT_FALSE(std::filesystem::exists(profile));
}

// A client killed outright leaves no engine and no profile behind.
TEST(Engine, KilledClientTakesItsEngineAlong)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(ZANDREL_ENGINE_CLIENT, ZANDREL_ENGINE_CLIENT, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    std::istringstream in(line);
    int group = 0;
    std::string profile;
    in >> group >> profile;
    ASSERT_GT(group, 1) << "client said: " << line;
    ASSERT_FALSE(profile.empty());
    EXPECT_GE(ProcessesWithProfile(profile), 1);

    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    EXPECT_TRUE(GoneWithin(profile));
    for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Engine, MissingProgramIsAClearError)
{
    pdf::TEngineOptions options;
    options.programDir = "/nonexistent/libreoffice/program";
    pdf::TOfficeEngine engine(options);
    try {
        engine.EnsureRunning();
        FAIL();
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be started"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(engine.ProfileDir().empty());
}
