#include "office/guard.h"

#include "office/engine.h"
#include "office/process.h"

#include <cstdio>
#include <fstream>
#include <signal.h>
#include <unistd.h>

namespace office {

using namespace pdf;

namespace {

// The engines of this program run carry the marker too, with their own
// profile folders.
bool OwnedByThisRun(const std::string& cmd)
{
    for (const auto& dir : OwnProfileDirs())
        if (cmd.find(dir) != std::string::npos)
            return true;
    return false;
}

pid_t ParentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2)
        return 0;
    return static_cast<pid_t>(ppid);
}

std::string CommandLineOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An engine whose owning program still runs belongs to another live Zandrel
// (or test) and must never be touched; only one whose owner is gone, and
// which was therefore handed to init, is left over.
bool OwnerAlive(pid_t pid)
{
    pid_t p = ParentOf(pid);
    for (int depth = 0; p > 1 && depth < 64; ++depth) {
        if (CommandLineOf(p).find(EngineProfileMarker()) == std::string::npos)
            return true;
        p = ParentOf(p);
    }
    return false;
}

}  // namespace

std::vector<pid_t> LeftoverEngines()
{
    std::vector<pid_t> result;
    std::string marker = std::string("-env:UserInstallation=file://");
    for (pid_t pid : FindProcessesWithArgument(EngineProfileMarker())) {
        if (pid == getpid())
            continue;
        // Only the engine itself, not a program that merely names the folder.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd.find(marker) == std::string::npos || OwnedByThisRun(cmd) || OwnerAlive(pid))
            continue;
        result.push_back(pid);
    }
    return result;
}

bool IsLeftoverEngineRunning()
{
    return !LeftoverEngines().empty();
}

bool KillLeftoverEngines()
{
    bool any = false;
    for (pid_t pid : LeftoverEngines()) {
        pid_t group = getpgid(pid);
        if (group > 1 && group != getpgid(0))
            any = (kill(-group, SIGKILL) == 0) || any;
        any = (kill(pid, SIGKILL) == 0) || any;
    }
    return any;
}

bool RunWordGuard(TGuardDialogs& dialogs, const std::string& appTitle)
{
    if (!IsLeftoverEngineRunning())
        return true;
    dialogs.ShowInformation("word已运行,请自己保存文件，关闭word", appTitle);
    if (!IsLeftoverEngineRunning())
        return true;
    const std::string question = "word已运行,是否需要程序管理关闭word";
    if (!dialogs.AskOkCancel(question, question))
        return false;
    KillLeftoverEngines();
    return true;
}

}  // namespace office
