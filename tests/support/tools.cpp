/*
 * Implements the shared test helpers: temporary folders that check and then delete the PDFs a test
 * leaves, environment overrides undone on destruction, whole-file reads and writes, and running
 * outside programs without a shell. Both Run overloads and RunWithInput go through RunFrom, which
 * forks, wires the child's output into one pipe, reads it to the end and only then reaps the
 * child. Spawn, WaitFor and ProcessesWith handle long-running children: start one without waiting,
 * poll it against a deadline, and find leftover processes through /proc.
 */
#include "support/tools.h"

#include "support/pdfcheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp needs a template ending in six X's and rewrites them in place, so it gets a writable
    // NUL-terminated copy; an empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zandrel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // Whatever PDF a test leaves behind must pass the same outside checks as
    // the ones it checks itself (qpdf, the sanitizer on its font programs).
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        std::string failures;
        // A destructor must not throw, so an exception from the checks becomes the failure text.
        try {
            failures = CheckPdfsIn(path_);
        } catch (const std::exception& e) {
            failures = e.what();
        }
        if (!failures.empty())
            ADD_FAILURE() << "PDF files left by this test fail the outside checks:\n" << failures;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name)
{
    const char* old = std::getenv(name.c_str());
    // had_ separates an unset variable from one set to "", so the destructor can restore either
    // state exactly.
    had_ = old != nullptr;
    old_ = old ? old : "";
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

namespace {

RunResult RunFrom(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stderrFile)
{
    RunResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        if (stderrFile.empty()) {
            dup2(fds[1], 2);
        } else {
            int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Exit code 126 tells the parent the stderr file could not be opened; output is then
            // empty.
            if (err < 0)
                _exit(126);
            dup2(err, 2);
            close(err);
        }
        close(fds[0]);
        close(fds[1]);
        // When stdinPath cannot be opened, the child keeps the inherited stdin.
        int in = open(stdinPath.c_str(), O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // A failed execvp, such as a program missing from PATH, shows up as exit code 127.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Draining the pipe before waitpid keeps a child that writes more than the pipe holds from
    // blocking forever.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv)
{
    return RunFrom(argv, "/dev/null", "");
}

RunResult Run(const std::vector<std::string>& argv, const std::string& stderrFile)
{
    return RunFrom(argv, "/dev/null", stderrFile);
}

RunResult RunWithInput(const std::vector<std::string>& argv, const std::string& input)
{
    // The folder and its input file outlive the child, because RunFrom returns only after waitpid.
    TempDir dir;
    WriteFile(dir.file("input"), input);
    return RunFrom(argv, dir.file("input"), "");
}

bool HaveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Empty PATH entries are skipped rather than read as the current folder.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

int CountOf(const std::string& s, const std::string& what)
{
    int n = 0;
    // An empty what counts 0 instead of looping; each search resumes after the previous match, so
    // "aa" occurs twice in "aaaa".
    for (size_t p = s.find(what); !what.empty() && p != std::string::npos; p = s.find(what, p + what.size()))
        ++n;
    return n;
}

std::string PythonWithFontTools()
{
    // The system interpreter is tried first, then whichever python3 execvp finds on PATH.
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        if (Run({p, "-c", "import fontTools"}).exitCode == 0)
            return p;
    }
    return "";
}

std::string CorpusDir()
{
#ifdef ZANDREL_CORPUS_DIR
    std::error_code ec;
    // The built-in folder counts only if it exists when the tests run.
    if (std::filesystem::is_directory(ZANDREL_CORPUS_DIR, ec))
        return ZANDREL_CORPUS_DIR;
#endif
    return "";
}

// Starts argv with stdout and stderr into log and extra NAME=value entries in
// its environment; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order: fd 1 opens the log for appending, then fd 2 becomes a copy of it,
    // so both streams land in the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The extra entries come first, and an inherited entry is dropped when an extra one has the
    // same name; matching on name plus '=' keeps PATH from matching PATHX.
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : env)
            replaced |= x.rfind(name + "=", 0) == 0;
        if (!replaced)
            envs.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for pid to end; its exit code, -1 when it did not end in time.
int WaitFor(pid_t pid, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The child is polled every 50 ms; on timeout it is left running and unreaped.
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Processes whose command line holds marker (the test's folder: the
// service's engines live under it).
std::vector<pid_t> ProcessesWith(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit entries in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ifstream st(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        // The state letter sits two bytes after the last ')'; rfind is used because the command
        // name in parentheses may itself contain ')'. Zombies ('Z') are skipped.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            continue;
        // cmdline holds the arguments separated by NUL bytes, and marker is searched across those
        // raw bytes.
        if (cmd.find(marker) != std::string::npos && std::stoi(name) != getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace testsupport
