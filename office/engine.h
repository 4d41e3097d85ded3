// The office engine: a headless LibreOffice of our own, started in a private
// profile with a private pipe, in its own process group, reached over UNO.
// A fresh profile costs the engine a restart and its first-start work, so a
// prepared one is kept per user (see EngineProfileCacheDir) and copied.
// Every blocking call to it runs under a watchdog that kills the engine's
// process group when the call takes too long: a hung engine would otherwise
// block us forever, and a killed one makes the pending call fail at once.
#pragma once

#include <csignal>
#include "office/sandbox.h"
#include "pdf/core/errors.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace office {

struct TEngineOptions {
    std::string programDir;          // LibreOffice's program folder; "" for the built-in one
    double startTimeout = 60;        // seconds until the engine must answer after start
    double callTimeout = 60;         // seconds a single call may block
    double loadTimeout = 180;        // seconds a document may take to open
    double stopGrace = 5;            // seconds given to an orderly stop
    // Started in the sandbox when SandboxInUse() says it can be; false
    // keeps this engine out of it whatever the switch says.
    bool sandbox = true;
    TEngineLimits limits = DefaultEngineLimits();
};

// A document or presentation that needs a password, when none or a wrong one
// was given (the options' password).
class TPasswordNeeded : public pdf::Error {
public:
    using pdf::Error::Error;
};

// A document that needs more than a limit allows (memory, CPU time) to be
// opened or drawn: the document's fault, named by the limit.
class TLimitExceeded : public pdf::Error {
public:
    using pdf::Error::Error;
};

class TOfficeEngine {
public:
    explicit TOfficeEngine(TEngineOptions options = {});
    ~TOfficeEngine();  // stops the engine
    TOfficeEngine(const TOfficeEngine&) = delete;
    TOfficeEngine& operator=(const TOfficeEngine&) = delete;

    // Starts the engine when it is not running (or has died) and connects.
    void EnsureRunning();

    // True when the engine process runs and the connection is up.
    bool Alive();

    // Ends the engine on every path: asks it to quit, kills its process
    // group when it does not, removes the private profile.
    void Stop();

    // Kills the engine's process group at once (the watchdog's action).
    void Kill();

    pid_t ProcessGroup() const;
    const std::string& ProfileDir() const;
    const std::string& PipeName() const;
    // The socket files of the engine's pipes; they go when it stops.
    const std::vector<std::string>& SocketFiles() const;
    const TEngineOptions& Options() const { return options_; }
    TEngineOptions& Options() { return options_; }

    // True when the running engine was started in the sandbox.
    bool Sandboxed() const;
    // The engine's own process (LibreOffice's soffice.bin), -1 when not
    // known.
    pid_t EnginePid() const;

    // Milliseconds the last EnsureRunning took to start and connect, 0 when
    // the engine was already running.
    double LastStartMs() const { return lastStartMs_; }

    // Everything below is for the office code that talks UNO.
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    // One start; true when the profile came from the prepared one.
    bool StartEngine(const std::string& cache, const std::string& key,
                     std::chrono::steady_clock::time_point started);
    void RecordEngineVersion();
    void ApplySecuritySettings();

    TEngineOptions options_;
    std::unique_ptr<Impl> impl_;
    double lastStartMs_ = 0;
};

// One engine for the whole program run, started on first use and stopped
// by ShutdownSharedEngine (the program calls it at exit; a crash is covered
// by the process guard).
TOfficeEngine& SharedEngine();
void ShutdownSharedEngine();

// A flag a front end sets, from a signal handler too, to stop what the
// engines are doing: a call blocked in an engine (a start, a document
// load) ends within a fraction of a second by ending that engine, with an
// error that says it was stopped.
void SetEngineStopFlag(const volatile std::sig_atomic_t* flag);
bool EngineStopRequested();

// The part of a command line that marks an engine of ours: every engine's
// private profile folder carries it. The user's own LibreOffice never does.
const char* EngineProfileMarker();

// A file in each engine's profile folder that the program running the
// engine keeps locked (flock) for as long as the engine is its own: a free
// lock marks an engine whose program is gone, whoever adopted it since.
const char* EngineOwnerLockName();

// Profile folders of the engines of this program run.
std::vector<std::string> OwnProfileDirs();

// The built-in LibreOffice program folder.
std::string DefaultProgramDir();

// The folder of the prepared engine profile for LibreOffice in programDir,
// under $XDG_CACHE_HOME/zandrel (or ~/.cache/zandrel); "" when there is none
// to use. It holds "profile" and "ready"; it is made whole by one rename, so
// a folder without the right "ready" is damaged and is made again.
std::string EngineProfileCacheDir(const std::string& programDir);

}  // namespace office
