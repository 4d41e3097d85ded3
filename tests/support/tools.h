// Helpers shared by the test suites: private temporary folders, file access
// and running the outside checkers (qpdf, pdftoppm, fontTools) without a shell.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A private folder made for one test and removed with everything in it. The
// PDF files a test leaves in it are checked first (CheckPdfsIn): a file that
// fails is a failure of that test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for its lifetime, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

struct RunResult {
    int exitCode = -1;   // -1 when the program could not be started
    std::string output;  // stdout and stderr together
};

// Runs a program from an argument list (never through a shell).
RunResult Run(const std::vector<std::string>& argv);
// The same with stderr going to a file, as in a log (output holds stdout).
RunResult Run(const std::vector<std::string>& argv, const std::string& stderrFile);
// The same with input on its standard input.
RunResult RunWithInput(const std::vector<std::string>& argv, const std::string& input);

// Starts argv (an absolute path) with stdout and stderr into log and extra
// NAME=value entries in its environment, without waiting; its pid, -1 when
// it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env);

// Waits for a spawned pid to end: its exit code (128 + the signal when
// killed), -1 when it did not end within limit.
int WaitFor(pid_t pid, std::chrono::seconds limit);

// Live processes (not zombies, not this one) whose command line holds marker.
std::vector<pid_t> ProcessesWith(const std::string& marker);

// True when the program can be found on PATH.
bool HaveTool(const std::string& name);

// The message of whatever f throws, or "(nothing raised)".
std::string MessageOf(const std::function<void()>& f);

// Occurrences of what in s, not overlapping.
int CountOf(const std::string& s, const std::string& what);

// A Python interpreter that can import fontTools, or "".
std::string PythonWithFontTools();

// Folder of the shared corpus of real input files, or "" when absent.
std::string CorpusDir();

}  // namespace testsupport
