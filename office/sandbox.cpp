/*
 * Starts office engines under bubblewrap when it can and builds everything such a start needs. The
 * bubblewrap program is found once and then tested once, by running a trivial shell through the
 * same command SandboxCommand gives the engines; the result is cached for the rest of the run.
 * Whether a sandbox is wanted comes from a switch set in code, or else from the environment.
 * SandboxInUse and WarnWhenUnsandboxed combine the two answers, and the warning is given at most
 * once under a mutex. DefaultEngineLimits reads its limits from the environment, and
 * EngineEnvironment builds the child's environment from a short allow-list.
 */
#include "office/sandbox.h"

#include "office/process.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace office {

namespace {

// -1 until SetSandboxWanted is called, then 1 for wanted or 0 for not. It is atomic because any
// thread may read it while another sets it.
std::atomic<int> wantedSwitch {-1};  // -1: not set, from the environment

// A non-empty ZANDREL_BWRAP decides the answer alone: an entry that cannot be executed gives "",
// which means no bubblewrap, and PATH is not searched. Relative PATH entries are skipped.
std::string FindBwrap()
{
    // The bubblewrap to use may be named (one built elsewhere, or none).
    if (const char* named = std::getenv("ZANDREL_BWRAP"); named && *named)
        return access(named, X_OK) == 0 ? named : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that the part after the last colon is also looked at. For "/a:" the loop
    // visits "/a" and then an empty part at start 3, which is skipped, and it stops at start 4.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/bwrap";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    // Used when PATH holds no bwrap, even if PATH does not list /usr/bin.
    return access("/usr/bin/bwrap", X_OK) == 0 ? "/usr/bin/bwrap" : "";
}

const std::string& Bwrap()
{
    // Found on the first call only. Function-local static initialization is thread-safe, so
    // concurrent first calls search only once.
    static const std::string found = FindBwrap();
    return found;
}

bool IsDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs argv with a clean environment; its exit status and the first
// kilobytes of what it said on stderr.
int RunCapturingErrors(const std::vector<std::string>& argv, std::string& errors)
{
    int fds[2];
    // With O_CLOEXEC neither end leaks into the child by itself. Only the dup2 below hands the
    // write end over, as the child's stderr.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The probe runs with the same filtered environment an engine gets, so it tests the same
    // conditions.
    std::vector<std::string> envStrings = EngineEnvironment({});
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path and not looked up in PATH, so the program must be named by a path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or read below never sees end-of-file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        errors = std::strerror(rc);
        return -1;
    }
    char buf[1024];
    ssize_t n;
    // Reading continues to end-of-file after the cap, so that a talkative child never blocks on a
    // full pipe. Appending stops once 4096 bytes are held, so at most 4096 + 1023 bytes are kept.
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (errors.size() < 4096)
            errors.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as 128 plus the signal number, so signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fails with a reason when bwrap is missing, when the probe folder cannot be made, or when the
// trial run exits non-zero.
TSandboxSupport Probe()
{
    TSandboxSupport s;
    if (Bwrap().empty()) {
        s.reason = "bubblewrap (bwrap) is not installed";
        return s;
    }
    std::string folder;
    try {
        folder = MakePrivateTempDir("zandrel-sandbox-probe-");
    } catch (const std::exception& e) {
        s.reason = e.what();
        return s;
    }
    // SandboxCommand binds folder/tmp onto /tmp, so that folder must exist before bwrap starts.
    mkdir((folder + "/tmp").c_str(), 0700);
    std::string errors;
    const int rc = RunCapturingErrors(SandboxCommand(folder, "", {"/bin/sh", "-c", "exit 0"}), errors);
    RemoveTree(folder);
    if (rc == 0) {
        s.available = true;
        return s;
    }
    // Only the last non-blank line of stderr is kept. For "bwrap: setting up uid map: Permission
    // denied\n", that whole line becomes the reason.
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
        errors.pop_back();
    if (const auto nl = errors.rfind('\n'); nl != std::string::npos)
        errors = errors.substr(nl + 1);
    s.reason = "bubblewrap cannot make one here (" + (errors.empty() ? "exit status " + std::to_string(rc) : errors) +
               "; user namespaces may be turned off)";
    return s;
}

// Accepts only a whole decimal number. Unset, empty, trailing characters or an out-of-range value
// give fallback. "2048" with unit 1<<20 gives 2147483648.
std::uint64_t EnvNumber(const char* name, std::uint64_t fallback, std::uint64_t unit)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (errno != 0 || *end != '\0')
        return fallback;
    return static_cast<std::uint64_t>(n) * unit;
}

}  // namespace

const TSandboxSupport& SandboxSupport()
{
    static std::once_flag once;
    static TSandboxSupport support;
    // call_once runs the probe at most once, even when several threads ask at the same time.
    std::call_once(once, [] { support = Probe(); });
    return support;
}

void SetSandboxWanted(bool wanted)
{
    wantedSwitch = wanted ? 1 : 0;
}

// An explicit setting wins over the environment. ZANDREL_SANDBOX set to "0", "off" or "no" turns
// the sandbox off; any other value, or none, leaves it on.
bool SandboxWanted()
{
    const int s = wantedSwitch;
    if (s >= 0)
        return s == 1;
    const char* v = std::getenv("ZANDREL_SANDBOX");
    return !(v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0 || std::strcmp(v, "no") == 0));
}

bool SandboxInUse()
{
    return SandboxWanted() && SandboxSupport().available;
}

namespace {
std::mutex warnMutex;
std::function<void(const std::string&)> warning;
bool warned = false;
}  // namespace

void SetSandboxWarning(std::function<void(const std::string& reason)> warn)
{
    std::lock_guard<std::mutex> lock(warnMutex);
    warning = std::move(warn);
}

void WarnWhenUnsandboxed()
{
    // These checks happen before the lock, so the common case takes no mutex.
    if (!SandboxWanted() || SandboxSupport().available)
        return;
    std::lock_guard<std::mutex> lock(warnMutex);
    // If no callback is set yet, warned stays false, so a callback set later still gets the one
    // warning.
    if (warned || !warning)
        return;
    warned = true;
    // The callback runs with warnMutex held, so it must not call SetSandboxWarning.
    warning(SandboxSupport().reason);
}

TEngineLimits DefaultEngineLimits()
{
    TEngineLimits l;
    l.memoryBytes = EnvNumber("ZANDREL_ENGINE_MEMORY_MB", l.memoryBytes, 1ull << 20);
    // The fallback truncates the default to whole seconds, and the environment can only give whole
    // seconds.
    l.cpuSeconds = static_cast<double>(
        EnvNumber("ZANDREL_ENGINE_CPU_SECONDS", static_cast<std::uint64_t>(l.cpuSeconds), 1));
    l.fileBytes = EnvNumber("ZANDREL_ENGINE_FILE_MB", l.fileBytes, 1ull << 20);
    l.processes = static_cast<unsigned>(EnvNumber("ZANDREL_ENGINE_PROCESSES", l.processes, 1));
    return l;
}

std::vector<std::string> SandboxCommand(const std::string& folder, const std::string& programDir,
                                        const std::vector<std::string>& argv)
{
    if (Bwrap().empty())
        return {};
    std::vector<std::string> c {
        Bwrap(),
        // Namespaces of its own: no network but its own loopback, no view
        // of our processes, nothing shared but the files bound below.
        "--unshare-all",
        "--die-with-parent",
        "--cap-drop", "ALL",
        "--ro-bind", "/usr", "/usr",
    };
    // The top-level program folders, links into /usr on most systems now.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        char target[4096];
        // A top-level folder that is a link, such as /bin pointing to usr/bin, is recreated as the
        // same link inside the sandbox. A real folder is bound read-only instead, and a missing
        // one is left out.
        const ssize_t n = readlink(top, target, sizeof target - 1);
        if (n > 0)
            c.insert(c.end(), {"--symlink", std::string(target, static_cast<size_t>(n)), top});
        else if (IsDir(top))
            c.insert(c.end(), {"--ro-bind", top, top});
    }
    // A LibreOffice installed outside /usr (in /opt, say) is seen whole.
    if (!programDir.empty() && programDir.compare(0, 5, "/usr/") != 0) {
        // The folder above the program folder is bound: "/opt/libreoffice/program" gives
        // "/opt/libreoffice".
        const std::string root = programDir.substr(0, programDir.rfind('/'));
        if (!root.empty() && IsDir(root))
            c.insert(c.end(), {"--ro-bind", root, root});
    }
    // The system's settings the engine reads: its own (Debian keeps its
    // registry there), fonts and their caches, the paper size, the time
    // zone, the library cache. Not the users, not the rest of /etc.
    for (const char* path : {"/etc/libreoffice", "/etc/fonts", "/var/cache/fontconfig", "/etc/papersize",
                             "/etc/localtime", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                             "/etc/alternatives"})
        c.insert(c.end(), {"--ro-bind-try", path, path});
    // The fresh /proc and /dev and the binds come last, then "--" separates bwrap's options from
    // the command that follows.
    c.insert(c.end(), {
        "--proc", "/proc",
        "--dev", "/dev",
        // Its own folder, writable, at the same path (the pipe's socket
        // and the profile are found where we put them); its tmp folder is
        // its /tmp, so that what it leaves there goes with the folder.
        "--bind", folder + "/tmp", "/tmp",
        "--bind", folder, folder,
        "--chdir", folder,
        "--",
    });
    c.insert(c.end(), argv.begin(), argv.end());
    return c;
}

// Entries in own come first. A variable named in own is never copied from ours, so own overrides
// ours. From our environment, only the names in allowed and the LC_* names are kept.
std::vector<std::string> EngineEnvironment(const std::vector<std::string>& own)
{
    static const char* const allowed[] = {"PATH", "LANG", "LANGUAGE", "TZ", "SAL_USE_VCLPLUGIN"};
    std::vector<std::string> env = own;
    auto given = [&](const std::string& name) {
        for (const auto& v : own)
            if (v.compare(0, name.size() + 1, name + "=") == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        const std::string name(*e, static_cast<size_t>(eq - *e));
        bool ok = name.compare(0, 3, "LC_") == 0;
        for (const char* a : allowed)
            ok = ok || name == a;
        if (ok && !given(name))
            env.push_back(*e);
    }
    // A default PATH is added only when neither own nor our environment has one.
    if (!given("PATH") && !std::getenv("PATH"))
        env.push_back("PATH=/usr/bin:/bin");
    return env;
}

}  // namespace office
