// The engine's life: start, connection, stop, and the watchdog against a
// hung or killed engine. Every test ends with no engine of ours left.
#include "fixtures.h"
#include "office/engine.h"
#include "office/process.h"
#include "office/word.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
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
    office::TOfficeEngine engine;
    engine.EnsureRunning();
    ASSERT_TRUE(engine.Alive());
    EXPECT_GT(engine.LastStartMs(), 0);
    std::string profile = engine.ProfileDir();
    EXPECT_NE(profile.find(office::EngineProfileMarker()), std::string::npos);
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
    office::TOfficeEngine a, b;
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
    office::TOfficeEngine engine;
    engine.EnsureRunning();
    testsupport::TempDir tmp;
    std::string doc = tmp.file("a.odt");
    MakeDocument(doc, "writer8", 2);
    office::TMyWord word(false, &engine);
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
    office::TEngineOptions options;
    options.callTimeout = 2;
    options.loadTimeout = 4;
    office::TOfficeEngine engine(options);
    engine.EnsureRunning();
    testsupport::TempDir tmp;
    std::string doc = tmp.file("a.odt");
    MakeDocument(doc, "writer8", 1);
    office::TMyWord word(false, &engine);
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

namespace {

// Entries of a folder (names only).
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

bool EmptyWithin(const std::string& dir, double seconds = 10)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (Entries(dir).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

// The engine's temporary files live in its private folder and its pipes are
// known: a killed engine leaves neither behind.
TEST(Engine, KilledEngineLeavesNothingInTheTempFolder)
{
    testsupport::TempDir tmp;
    testsupport::ScopedEnv env("TMPDIR", tmp.path());
    office::TOfficeEngine engine;
    engine.EnsureRunning();
    const std::string profile = engine.ProfileDir();
    // Its named pipe and the one every engine opens for itself.
    const auto sockets = engine.SocketFiles();
    ASSERT_GE(sockets.size(), 2u);
    for (const auto& s : sockets)
        EXPECT_TRUE(std::filesystem::is_socket(s)) << s;
    // Only the private folder, whatever the engine has made so far.
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string> {std::filesystem::path(profile).filename().string()});
    bool ownTemp = false;
    for (const auto& name : Entries(profile + "/tmp"))
        ownTemp = ownTemp || name.rfind("lu", 0) == 0;
    EXPECT_TRUE(ownTemp) << "the engine's temporary folder is not in its private folder";

    engine.Kill();
    EXPECT_FALSE(engine.Alive());
    engine.Stop();
    EXPECT_TRUE(GoneWithin(profile));
    EXPECT_TRUE(Entries(tmp.path()).empty());
    for (const auto& s : sockets)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s))) << s;
}

// A client killed outright leaves no engine, no profile, no temporary file
// and no pipe behind.
TEST(Engine, KilledClientTakesItsEngineAlong)
{
    testsupport::TempDir tmp;
    testsupport::ScopedEnv env("TMPDIR", tmp.path());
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
    std::vector<std::string> sockets;
    for (std::string s; in >> s;)
        sockets.push_back(s);
    ASSERT_GT(group, 1) << "client said: " << line;
    ASSERT_FALSE(profile.empty());
    EXPECT_GE(ProcessesWithProfile(profile), 1);
    EXPECT_GE(sockets.size(), 2u) << line;

    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    EXPECT_TRUE(GoneWithin(profile));
    EXPECT_TRUE(EmptyWithin(tmp.path())) << "left in the temporary folder: " << Entries(tmp.path()).size();
    for (const auto& s : sockets)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s))) << s;
}

TEST(Engine, MissingProgramIsAClearError)
{
    office::TEngineOptions options;
    options.programDir = "/nonexistent/libreoffice/program";
    office::TOfficeEngine engine(options);
    try {
        engine.EnsureRunning();
        FAIL();
    } catch (const pdf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be started"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(engine.ProfileDir().empty());
}

// A stop request (Ctrl-C on the command line) ends a document load that is
// under way within a second, without waiting for the load to finish.
TEST(Engine, StopRequestEndsALoadAtOnce)
{
    testsupport::TempDir tmp;
    // Long enough to load that the request surely comes during the load.
    std::string body;
    for (int i = 0; i < 40000; ++i)
        body += "<text:p>Paragraph " + std::to_string(i) + " of a long document 桃花源记 桃花源记 桃花源记</text:p>\n";
    const std::string doc = tmp.file("long.fodt");
    testsupport::WriteFile(doc, R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>
)" + body + "</office:text></office:body></office:document>\n");

    office::TOfficeEngine engine;
    office::TMyWord word(false, &engine);
    static volatile std::sig_atomic_t flag = 0;
    flag = 0;
    office::SetEngineStopFlag(&flag);
    struct Reset {
        ~Reset() { office::SetEngineStopFlag(nullptr); }
    } reset;
    std::atomic<bool> opened {false};
    std::chrono::steady_clock::time_point askedAt;
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        askedAt = std::chrono::steady_clock::now();
        flag = 1;
    });
    std::string message;
    try {
        word.OpenDocument(doc, true);
        opened = true;
    } catch (const pdf::Error& e) {
        message = e.what();
    }
    const auto endedAt = std::chrono::steady_clock::now();
    asker.join();
    ASSERT_FALSE(opened) << "the load ended before the request; the test needs a longer document";
    EXPECT_NE(message.find("Stopped while opening"), std::string::npos) << message;
    EXPECT_LT(std::chrono::duration<double>(endedAt - askedAt).count(), 1.0);
    flag = 0;
    word.CloseActiveDocument(false);
    const std::string profile = engine.ProfileDir();
    engine.Stop();
    EXPECT_TRUE(GoneWithin(profile));
}

// The prepared profile: made by the first start, copied by the next, and made
// again when it is damaged (a "ready" that does not match, or a folder left
// half made).
TEST(Engine, PreparedProfileIsReusedAndRebuiltWhenDamaged)
{
    namespace fs = std::filesystem;
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    const std::string root = office::MakePrivateTempDir("zandrel-cache-test-");
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    struct Restore {
        bool had;
        std::string value, root;
        ~Restore()
        {
            if (had)
                setenv("XDG_CACHE_HOME", value.c_str(), 1);
            else
                unsetenv("XDG_CACHE_HOME");
            office::RemoveTree(root);
        }
    } restore {old != nullptr, saved, root};

    const std::string cache = office::EngineProfileCacheDir("");
    ASSERT_EQ(cache.rfind(root + "/zandrel/engine-profile-", 0), 0u) << cache;
    auto readReady = [&] {
        std::ifstream in(cache + "/ready");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };

    office::TOfficeEngine engine;
    engine.EnsureRunning();
    ASSERT_TRUE(engine.Alive());
    engine.Stop();
    ASSERT_TRUE(fs::is_directory(cache + "/profile/user"));
    const std::string ready = readReady();
    ASSERT_FALSE(ready.empty());
    EXPECT_FALSE(fs::exists(cache + "/profile/user/.lock"));

    // The engine's version is recorded in it, as a first run would, so that
    // the engine skips the self-tests of a new version's first start.
    const std::string settings = cache + "/profile/user/registrymodifications.xcu";
    auto recordsVersion = [&] {
        std::ifstream in(settings);
        std::stringstream s;
        s << in.rdbuf();
        return s.str().find("\"ooSetupLastVersion\"") != std::string::npos;
    };
    EXPECT_TRUE(recordsVersion());
    fs::remove(cache + "/profile/user/GraphicsRenderTests.log");

    // A sound prepared profile is what the engine starts from.
    { std::ofstream(cache + "/profile/user/sentinel") << "x"; }
    engine.EnsureRunning();
    ASSERT_TRUE(engine.Alive());
    EXPECT_TRUE(fs::exists(engine.ProfileDir() + "/profile/user/sentinel"));
    EXPECT_FALSE(fs::exists(engine.ProfileDir() + "/profile/user/GraphicsRenderTests.log"));
    engine.Stop();

    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Damage> damages {
        {"wrong ready", [&] { std::ofstream(cache + "/ready") << "another build\n"; }},
        {"no ready", [&] { fs::remove(cache + "/ready"); }},
        {"garbage settings, no ready", [&] {
             fs::remove(cache + "/ready");
             std::ofstream(cache + "/profile/user/registrymodifications.xcu") << "\x01garbage<<";
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        { std::ofstream(cache + "/profile/user/sentinel") << "x"; }
        d.apply();
        engine.EnsureRunning();
        ASSERT_TRUE(engine.Alive());
        EXPECT_FALSE(fs::exists(engine.ProfileDir() + "/profile/user/sentinel"));
        engine.Stop();
        EXPECT_EQ(readReady(), ready);
        EXPECT_FALSE(fs::exists(cache + "/profile/user/sentinel"));
        // Nothing half made or moved aside is left.
        for (const auto& e : fs::directory_iterator(root + "/zandrel"))
            EXPECT_EQ(e.path().string(), cache);
        EXPECT_TRUE(recordsVersion());
    }
}
