#include "office/process.h"

#include "pdf/errors.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace pdf {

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

[[noreturn]] void GuardMain(int fd, char* const* rmArgv)
{
    // The guard lives in a session of its own so that a terminal's
    // interrupt, which ends us, does not end the guard before its work.
    setsid();
    NullStdio();
    if (fd != 3) {
        dup2(fd, 3);
        close(fd);
    }
    close_range(4, ~0U, 0);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    char tag = 0;
    pid_t group = 0;
    if (!ReadFull(3, &tag, 1) || tag != 'p' || !ReadFull(3, &group, sizeof group) || group <= 1) {
        // We died before the child started or never started one.
        if (rmArgv)
            execv("/bin/rm", rmArgv);
        _exit(0);
    }
    char c = 0;
    if (ReadFull(3, &c, 1) && c == 'q')
        _exit(0);  // orderly stop: the owner ends the group itself
    kill(-group, SIGKILL);
    for (int i = 0; i < 100 && kill(-group, 0) == 0; ++i)
        SleepMs(20);
    if (rmArgv)
        execv("/bin/rm", rmArgv);
    _exit(0);
}

}  // namespace

TGuardedProcess::~TGuardedProcess()
{
    if (Started())
        Stop(0);
}

void TGuardedProcess::Start(const std::vector<std::string>& argv, const std::string& cleanupDir)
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
    std::vector<std::string> rmStrings {"/bin/rm", "-rf", "--", cleanupDir};
    std::vector<char*> rmArgs;
    for (auto& s : rmStrings)
        rmArgs.push_back(s.data());
    rmArgs.push_back(nullptr);
    char* const* rmArgv = cleanupDir.empty() ? nullptr : rmArgs.data();

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw Error(std::string("cannot create the process lifeline: ") + std::strerror(errno));

    pid_t guard = fork();
    if (guard < 0) {
        int e = errno;
        close(sv[0]);
        close(sv[1]);
        throw Error(std::string("cannot start the process guard: ") + std::strerror(e));
    }
    if (guard == 0) {
        close(sv[0]);
        GuardMain(sv[1], rmArgv);
    }
    close(sv[1]);

    // Closed by a successful exec; carries errno when exec fails, so the
    // child is in its own group and running its program when Start returns.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        int e = errno;
        close(sv[0]);
        waitpid(guard, nullptr, 0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(e));
    }
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(status[0]);
        close(status[1]);
        close(sv[0]);  // the guard sees EOF, cleans up and exits
        waitpid(guard, nullptr, 0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(e));
    }
    if (child == 0) {
        setsid();
        NullStdio();
        if (status[1] != 3) {
            dup2(status[1], 3);  // dup2 clears close-on-exec; set it again
            fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        close_range(4, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        execve(args[0], args.data(), environ);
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
    char msg[1 + sizeof(pid_t)];
    msg[0] = 'p';
    std::memcpy(msg + 1, &child, sizeof child);
    (void)send(sv[0], msg, sizeof msg, MSG_NOSIGNAL);

    pid_ = child;
    guardPid_ = guard;
    lifeline_ = sv[0];
    reaped_ = false;
    if (got > 0) {
        Stop(0);
        throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(execErr));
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
        char q = 'q';
        (void)send(lifeline_, &q, 1, MSG_NOSIGNAL);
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
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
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

}  // namespace pdf
