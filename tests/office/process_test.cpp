// The process guard without an office engine: a plain program stands in.
#include "office/process.h"
#include "pdf/core/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

bool GoneWithin(const std::string& marker, double seconds = 10)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (office::FindProcessesWithArgument(marker).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Marker()
{
    return "zandrel-proc-test-" + std::to_string(getpid()) + "-" + std::to_string(rand());
}

}  // namespace

TEST(GuardedProcess, StopEndsTheWholeGroup)
{
    std::string marker = Marker();
    office::TGuardedProcess p;
    // A shell as the stand-in parent of a second process in the same group.
    p.Start({"/bin/sh", "-c", "sleep 300 & sleep 300; : " + marker, "sh"}, "");
    ASSERT_TRUE(p.Running());
    EXPECT_EQ(getpgid(p.Pid()), p.Pid());
    p.Stop(0.2);
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(GoneWithin(marker));
    EXPECT_EQ(office::FindProcessesWithArgument("sleep 300").size(), 0u);
}

TEST(GuardedProcess, ChildEndingAloneIsNoticed)
{
    office::TGuardedProcess p;
    p.Start({"/bin/true"}, "");
    EXPECT_TRUE(p.WaitExit(10));
    p.Stop(0);
}

TEST(GuardedProcess, RelativeProgramIsRefused)
{
    office::TGuardedProcess p;
    EXPECT_THROW(p.Start({"sleep", "1"}, ""), pdf::Error);
    EXPECT_THROW(p.Start({}, ""), pdf::Error);
    EXPECT_THROW(p.Start({"/nonexistent/program"}, ""), pdf::Error);
    EXPECT_FALSE(p.Started());
}

// The owner dies without a word: the guard kills the group and removes the
// folder it was given.
TEST(GuardedProcess, OwnerCrashKillsGroupAndRemovesFolder)
{
    std::string marker = Marker();
    std::string dir = office::MakePrivateTempDir("zandrel-proc-test-");
    testsupport::WriteFile(dir + "/file", "x");
    // A file the child made elsewhere (as a socket it bound) goes too.
    const std::string outside = dir + "-file";
    testsupport::WriteFile(outside, "x");
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        office::TGuardedProcess p;
        p.Start({"/bin/sh", "-c", "sleep 300; exit 0", marker}, dir);
        p.AddCleanupFile(outside);
        // Dies without cleaning up.
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(GoneWithin(marker));
    for (int i = 0; i < 100 && std::filesystem::exists(dir); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(std::filesystem::exists(outside));
}

// The run's private folder: removed by its owner, or by the guard when the
// owner is killed; it waits for the engines' guards first.
TEST(PrivateRunFolder, RemovedOnEveryPath)
{
    testsupport::TempDir tmp;
    testsupport::ScopedEnv env("TMPDIR", tmp.path());
    {
        office::TPrivateRunFolder run("zandrel-", "zandrel-office-");
        EXPECT_EQ(run.Path().rfind(tmp.path() + "/zandrel-", 0), 0u) << run.Path();
        testsupport::WriteFile(run.Path() + "/f", "x");
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    for (bool withEngineFolder : {false, true}) {
        pid_t owner = fork();
        ASSERT_GE(owner, 0);
        if (owner == 0) {
            office::TPrivateRunFolder run("zandrel-", "zandrel-office-");
            mkdir((run.Path() + "/work").c_str(), 0700);
            testsupport::WriteFile(run.Path() + "/work/f", "x");
            if (withEngineFolder) {
                // An engine's folder whose guard is slow: removed a moment
                // later by a stand-in for that guard.
                const std::string engine = run.Path() + "/zandrel-office-x";
                mkdir(engine.c_str(), 0700);
                if (fork() == 0) {
                    setsid();
                    usleep(300000);
                    office::RemoveTree(engine);
                    _exit(0);
                }
            }
            kill(getpid(), SIGKILL);
            _exit(1);
        }
        waitpid(owner, nullptr, 0);
        bool empty = false;
        for (int i = 0; i < 200 && !empty; ++i) {
            empty = std::filesystem::is_empty(tmp.path());
            if (!empty)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(empty) << withEngineFolder;
    }
}

TEST(ProcessScan, FindsOnlyLiveProcessesWithTheMarker)
{
    std::string marker = Marker();
    EXPECT_TRUE(office::FindProcessesWithArgument(marker + "-absent").empty());
    office::TGuardedProcess p;
    p.Start({"/bin/sh", "-c", "sleep 300; exit 0", marker}, "");
    // The shell's own forks carry the marker for a moment; the shell itself
    // is always among those found.
    auto found = office::FindProcessesWithArgument(marker);
    EXPECT_NE(std::find(found.begin(), found.end(), p.Pid()), found.end());
    p.KillGroup();
    EXPECT_TRUE(p.WaitExit(10));
    EXPECT_TRUE(office::FindProcessesWithArgument(marker).empty());  // a zombie is not alive
    p.Stop(0);
}
