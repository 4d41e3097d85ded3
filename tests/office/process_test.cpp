// The process guard without an office engine: a plain program stands in.
#include "office/process.h"
#include "pdf/errors.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace {

bool GoneWithin(const std::string& marker, double seconds = 10)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (pdf::FindProcessesWithArgument(marker).empty())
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
    pdf::TGuardedProcess p;
    // A shell as the stand-in parent of a second process in the same group.
    p.Start({"/bin/sh", "-c", "sleep 300 & sleep 300; : " + marker, "sh"}, "");
    ASSERT_TRUE(p.Running());
    EXPECT_EQ(getpgid(p.Pid()), p.Pid());
    p.Stop(0.2);
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(GoneWithin(marker));
    EXPECT_EQ(pdf::FindProcessesWithArgument("sleep 300").size(), 0u);
}

TEST(GuardedProcess, ChildEndingAloneIsNoticed)
{
    pdf::TGuardedProcess p;
    p.Start({"/bin/true"}, "");
    EXPECT_TRUE(p.WaitExit(10));
    p.Stop(0);
}

TEST(GuardedProcess, RelativeProgramIsRefused)
{
    pdf::TGuardedProcess p;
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
    std::string dir = pdf::MakePrivateTempDir("zandrel-proc-test-");
    testsupport::WriteFile(dir + "/file", "x");
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        pdf::TGuardedProcess p;
        p.Start({"/bin/sh", "-c", "sleep 300; exit 0", marker}, dir);
        // Dies without cleaning up.
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(GoneWithin(marker));
    for (int i = 0; i < 100 && std::filesystem::exists(dir); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ProcessScan, FindsOnlyLiveProcessesWithTheMarker)
{
    std::string marker = Marker();
    EXPECT_TRUE(pdf::FindProcessesWithArgument(marker + "-absent").empty());
    pdf::TGuardedProcess p;
    p.Start({"/bin/sh", "-c", "sleep 300; exit 0", marker}, "");
    // The shell's own forks carry the marker for a moment; the shell itself
    // is always among those found.
    auto found = pdf::FindProcessesWithArgument(marker);
    EXPECT_NE(std::find(found.begin(), found.end(), p.Pid()), found.end());
    p.KillGroup();
    EXPECT_TRUE(p.WaitExit(10));
    EXPECT_TRUE(pdf::FindProcessesWithArgument(marker).empty());  // a zombie is not alive
    p.Stop(0);
}
