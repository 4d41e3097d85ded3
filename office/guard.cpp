#include "office/guard.h"

#include "office/engine.h"
#include "office/process.h"
#include "pdf/core/misc.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sys/file.h>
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

const char kProfileArgument[] = "-env:UserInstallation=file://";

// The profile folder an engine's command line names, its URL decoded.
std::string ProfileFolderOf(const std::string& cmd)
{
    const size_t at = cmd.find(kProfileArgument);
    if (at == std::string::npos)
        return "";
    const size_t start = at + sizeof kProfileArgument - 1;
    const std::string url = cmd.substr(start, cmd.find('\0', start) - start);
    std::string path;
    for (size_t k = 0; k < url.size(); ++k) {
        int hi = -1, lo = -1;
        if (url[k] == '%' && k + 2 < url.size() && (hi = HexValue(url[k + 1])) >= 0 &&
            (lo = HexValue(url[k + 2])) >= 0) {
            path += static_cast<char>(hi * 16 + lo);
            k += 2;
        } else {
            path += url[k];
        }
    }
    const std::string suffix = "/profile";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.resize(path.size() - suffix.size());
    return path;
}

// Whether the program that runs the engine still holds the lock in its
// profile folder; nothing when there is no lock to ask (an engine of an
// older version).
std::optional<bool> OwnerHoldsLock(const std::string& cmd)
{
    const std::string dir = ProfileFolderOf(cmd);
    if (dir.empty())
        return std::nullopt;
    const int fd = open((dir + "/" + EngineOwnerLockName()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Shared, so that two programs looking at once do not mistake each other
    // for the owner.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace

std::vector<pid_t> LeftoverEngines()
{
    std::vector<pid_t> result;
    const std::string marker = kProfileArgument;
    for (pid_t pid : FindProcessesWithArgument(EngineProfileMarker())) {
        if (pid == getpid())
            continue;
        // Only the engine itself, not a program that merely names the folder.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd.find(marker) == std::string::npos || OwnedByThisRun(cmd))
            continue;
        // The lock says it wherever the engine was re-parented (a session's
        // service manager adopts orphans before init does); without one the
        // engine counts as left over only when init has it.
        const std::optional<bool> held = OwnerHoldsLock(cmd);
        if (held ? *held : OwnerAlive(pid))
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
