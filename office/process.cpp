#include "office/process.h"

#include "pdf/core/errors.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <algorithm>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace office {

using namespace pdf;

namespace {

// Only async-signal-safe calls from here on: the caller may have threads.
void NullStdio()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2)
            close(fd);
    }
}

void SleepMs(long ms)
{
    timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool ReadFull(int fd, void* buf, size_t n)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A guard lives in a session of its own so that a terminal's interrupt,
// which ends us, does not end the guard before its work; its lifeline is
// descriptor 3 and nothing else of ours stays open in it.
void BecomeGuard(int fd)
{
    setsid();
    NullStdio();
    if (fd != 3) {
        dup2(fd, 3);
        close(fd);
    }
    fcntl(3, F_SETFD, 0);  // kept across an exec
    close_range(4, ~0U, 0);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

// A process's guard: a shell, so that it holds none of our memory (a fork
// that stayed would keep a copy of every page we change after it, for as
// long as the process runs). Its lifeline is descriptor 3, read a line at a
// time: "p GROUP" the process group to end, "f PATH" a file to remove, "q"
// an orderly stop (the owner ends the group itself). The end of the
// lifeline without "q" means we died: it kills the group, removes the files
// and the folder in ZANDREL_GUARD_DIR.
const char kGuardScript[] = R"(trap '' INT HUP TERM PIPE
group=
files=
while IFS= read -r line <&3; do
  case $line in
    q) exit 0 ;;
    "p "[0-9]*) group=${line#p } ;;
    "f "?*) files="$files${line#f }
" ;;
    *) break ;;
  esac
done
case $group in ''|*[!0-9]*|0|1) group= ;; esac
if [ -n "$group" ]; then
  kill -KILL -"$group" 2>/dev/null
  i=0
  while [ $i -lt 100 ] && kill -0 -"$group" 2>/dev/null; do sleep 0.02; i=$((i + 1)); done
fi
printf '%s' "$files" | while IFS= read -r f; do rm -f -- "$f"; done
if [ -n "$ZANDREL_GUARD_DIR" ]; then exec rm -rf -- "$ZANDREL_GUARD_DIR"; fi
)";

// The guard's command and environment, built before fork.
struct TGuardCommand {
    explicit TGuardCommand(const std::string& dir)
        : strings {"/bin/sh", "-c", kGuardScript, "zandrel-guard"},
          env {"PATH=/usr/bin:/bin", "LC_ALL=C"}
    {
        if (!dir.empty())
            env.push_back("ZANDREL_GUARD_DIR=" + dir);
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    TGuardCommand(const TGuardCommand&) = delete;
    TGuardCommand& operator=(const TGuardCommand&) = delete;
    std::vector<std::string> strings, env;
    std::vector<char*> argv, envp;
};

[[noreturn]] void GuardMain(int fd, const TGuardCommand& command)
{
    BecomeGuard(fd);
    execve(command.argv[0], command.argv.data(), command.envp.data());
    // No shell to run: the process goes unguarded; its owner still ends it.
    _exit(127);
}

// Whether folder holds an entry whose name starts with prefix; read with
// the bare system call, the only safe way after fork.
bool HasEntryStartingWith(const char* folder, const char* prefix)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(8) char buf[8192];
    const size_t plen = strlen(prefix);
    bool found = false;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct Entry {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            auto* e = reinterpret_cast<Entry*>(buf + at);
            if (strncmp(e->name, prefix, plen) == 0)
                found = true;
            at += e->reclen;
        }
    }
    close(fd);
    return found;
}

[[noreturn]] void RunFolderGuardMain(int fd, const char* folder, const char* waitPrefix, char* const* rmArgv)
{
    BecomeGuard(fd);
    char c = 0;
    if (ReadFull(3, &c, 1) && c == 'q')
        _exit(0);
    // The engines' guards kill their engines and remove their folders on
    // the same event; removing the rest before they are done could race
    // with an engine still writing.
    for (int i = 0; i < 250 && HasEntryStartingWith(folder, waitPrefix); ++i)
        SleepMs(20);
    execv("/bin/rm", rmArgv);
    _exit(0);
}

// "/bin/rm -rf -- dir" for a guard to run, built before fork: after it only
// async-signal-safe calls are allowed. Held in place (its argv points into
// its strings).
struct TRemoveCommand {
    explicit TRemoveCommand(const std::string& dir) : strings {"/bin/rm", "-rf", "--", dir}
    {
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    TRemoveCommand(const TRemoveCommand&) = delete;
    TRemoveCommand& operator=(const TRemoveCommand&) = delete;
    std::vector<std::string> strings;
    std::vector<char*> argv;
};

// Forks a guard joined to this process by a socket pair: the child runs
// guardMain with its end and never returns; lifeline gets ours. Throws
// pdf's Error with the message given for each failure and the reason.
template <class GuardMain>
pid_t ForkGuard(int& lifeline, const char* noLifeline, const char* noGuard, GuardMain guardMain)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw Error(std::string(noLifeline) + ": " + std::strerror(errno));
    pid_t guard = fork();
    if (guard < 0) {
        int e = errno;
        close(sv[0]);
        close(sv[1]);
        throw Error(std::string(noGuard) + ": " + std::strerror(e));
    }
    if (guard == 0) {
        close(sv[0]);
        guardMain(sv[1]);
    }
    close(sv[1]);
    lifeline = sv[0];
    return guard;
}

}  // namespace

TGuardedProcess::~TGuardedProcess()
{
    if (Started())
        Stop(0);
}

void TGuardedProcess::Start(const std::vector<std::string>& argv, const std::string& cleanupDir,
                            const std::vector<std::string>& env)
{
    if (Started())
        throw Error("process already started");
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        throw Error("a program to start needs an absolute path");

    // Everything the children need is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e && !envOnly_; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (const auto& v : env)
            replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            envStrings.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& v : envStrings)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const TGuardCommand guardCommand(cleanupDir);
    int lifeline = -1;
    const pid_t guard = ForkGuard(lifeline, "cannot create the process lifeline", "cannot start the process guard",
                                  [&](int fd) { GuardMain(fd, guardCommand); });

    // Closed by a successful exec; carries errno when exec fails, so the
    // child is in its own group and running its program when Start returns.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        int e = errno;
        close(lifeline);
        waitpid(guard, nullptr, 0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(e));
    }
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(status[0]);
        close(status[1]);
        close(lifeline);  // the guard sees EOF, cleans up and exits
        waitpid(guard, nullptr, 0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(e));
    }
    if (child == 0) {
        setsid();
        NullStdio();
        if (stdin_ >= 0)
            dup2(stdin_, 0);
        if (stdout_ >= 0)
            dup2(stdout_, 1);
        if (status[1] != 3) {
            dup2(status[1], 3);  // dup2 clears close-on-exec; set it again
            fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        close_range(4, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        for (const auto& l : limits_) {
            const rlimit r {l.value, l.hard > l.value ? l.hard : l.value};
            if (setrlimit(l.resource, &r) != 0) {
                int e = errno;
                (void)!write(3, &e, sizeof e);
                _exit(127);
            }
        }
        execve(args[0], args.data(), envp.data());
        int e = errno;
        (void)!write(3, &e, sizeof e);
        _exit(127);
    }
    close(status[1]);
    int execErr = 0;
    ssize_t got;
    while ((got = read(status[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
    }
    close(status[0]);
    const std::string msg = "p " + std::to_string(child) + "\n";
    (void)send(lifeline, msg.data(), msg.size(), MSG_NOSIGNAL);

    pid_ = child;
    guardPid_ = guard;
    lifeline_ = lifeline;
    reaped_ = false;
    exitStatus_ = -1;
    cleanupFiles_.clear();
    if (got > 0) {
        Stop(0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(execErr));
    }
}

void TGuardedProcess::AddCleanupFile(const std::string& path)
{
    // A line of the guard's each.
    if (!Started() || path.empty() || path.size() >= 4096 || path.find('\n') != std::string::npos)
        return;
    for (const auto& f : cleanupFiles_)
        if (f == path)
            return;
    cleanupFiles_.push_back(path);
    if (lifeline_ >= 0) {
        const std::string msg = "f " + path + "\n";
        (void)send(lifeline_, msg.data(), msg.size(), MSG_NOSIGNAL);
    }
}

bool TGuardedProcess::Running()
{
    if (!Started() || reaped_)
        return false;
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

void TGuardedProcess::KillGroup()
{
    // The leader is not reaped before its group is killed, so the group id
    // cannot have been taken by anyone else.
    if (Started() && !reaped_)
        kill(-pid_, SIGKILL);
}

bool TGuardedProcess::WaitExit(double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        SleepMs(10);
    }
    return true;
}

void TGuardedProcess::ReleaseGuard()
{
    if (lifeline_ >= 0) {
        (void)send(lifeline_, "q\n", 2, MSG_NOSIGNAL);
        close(lifeline_);
        lifeline_ = -1;
    }
    if (guardPid_ > 0) {
        while (waitpid(guardPid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        guardPid_ = -1;
    }
}

void TGuardedProcess::Stop(double graceSeconds)
{
    if (!Started())
        return;
    if (!reaped_) {
        WaitExit(graceSeconds);
        // Stragglers of the group go too, also when the leader ended alone.
        kill(-pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitStatus_ = status;
        reaped_ = true;
    }
    for (const auto& f : cleanupFiles_)
        unlink(f.c_str());
    cleanupFiles_.clear();
    ReleaseGuard();
    pid_ = -1;
}

bool ProcessAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> FindProcessesWithArgument(const std::string& marker)
{
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc");
    if (!dir)
        return found;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        if (!in)
            continue;
        std::string cmd(65536, '\0');
        in.read(cmd.data(), static_cast<std::streamsize>(cmd.size()));
        cmd.resize(static_cast<size_t>(in.gcount()));
        if (!cmd.empty() && cmd.find(marker) != std::string::npos && ProcessAlive(static_cast<pid_t>(pid)))
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return found;
}

bool RemoveTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !std::filesystem::exists(path, ec);
}

std::string MakePrivateTempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw Error("cannot create a private temporary folder in " + std::string(base && *base ? base : "/tmp") + ": " +
                    std::strerror(errno));
    return buf.data();
}

std::vector<std::string> ListeningSocketsOfGroup(pid_t group)
{
    std::vector<std::string> result;
    if (group <= 1)
        return result;
    // Bound sockets by inode; the listening ones carry the accepting flag.
    std::map<std::string, std::string> byInode;
    {
        std::ifstream in("/proc/net/unix");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string num, refs, proto, flags, type, st, inode, path;
            if (fields >> num >> refs >> proto >> flags >> type >> st >> inode >> path && path[0] == '/' &&
                flags == "00010000")
                byInode["socket:[" + inode + "]"] = path;
        }
    }
    DIR* proc = opendir("/proc");
    if (!proc)
        return result;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || getpgid(static_cast<pid_t>(pid)) != group)
            continue;
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (dirent* f = readdir(fds)) {
            char target[128];
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            auto it = byInode.find(target);
            if (it != byInode.end() && std::find(result.begin(), result.end(), it->second) == result.end())
                result.push_back(it->second);
        }
        closedir(fds);
    }
    closedir(proc);
    return result;
}

TPrivateRunFolder::TPrivateRunFolder(const std::string& prefix, const std::string& waitPrefix)
{
    path_ = MakePrivateTempDir(prefix);
    const TRemoveCommand rm(path_);
    try {
        guardPid_ = ForkGuard(lifeline_, "cannot create the folder guard's lifeline", "cannot start the folder guard",
                              [&](int fd) { RunFolderGuardMain(fd, path_.c_str(), waitPrefix.c_str(), rm.argv.data()); });
    } catch (...) {
        RemoveTree(path_);
        throw;
    }
}

TPrivateRunFolder::~TPrivateRunFolder()
{
    RemoveTree(path_);
    char q = 'q';
    (void)send(lifeline_, &q, 1, MSG_NOSIGNAL);
    close(lifeline_);
    while (waitpid(guardPid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace office
