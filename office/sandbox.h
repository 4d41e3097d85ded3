// The office engine's sandbox: each engine runs under bubblewrap in
// namespaces of its own, with no network, a read-only view of the system
// files it needs, its own folder as the only writable (and the only
// private) place, an environment made of a short allow-list, and limits on
// memory, CPU time, file size and processes. Documents of strangers are
// drawn by a program with a large attack surface: this is what stops one
// that gets past the engine's own settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace office {

// Whether engines can be started in a sandbox on this machine, and when
// not, why (in a sentence for the user). Found once per program run by
// starting bubblewrap for real with the options the engines get.
struct TSandboxSupport {
    bool available = false;
    std::string reason;  // empty when available
};
const TSandboxSupport& SandboxSupport();

// Whether engines started from now on are sandboxed when they can be: on
// unless turned off here (a --no-sandbox option) or by ZANDREL_SANDBOX=0
// in the environment.
void SetSandboxWanted(bool wanted);
bool SandboxWanted();

// True when engines started now run in the sandbox: wanted and available.
bool SandboxInUse();

// Told, once per program run, the reason when an engine that was to be
// sandboxed starts without (a front end says it to the user). nullptr
// stops telling.
void SetSandboxWarning(std::function<void(const std::string& reason)> warn);
// The engine's start calls it: tells the warning when it is due.
void WarnWhenUnsandboxed();

// The limits each engine runs under; 0 means none.
struct TEngineLimits {
    std::uint64_t memoryBytes = 4ull << 30;     // address space of each engine process
    double cpuSeconds = 600;                      // CPU time of one job (a document opened and drawn)
    std::uint64_t fileBytes = 1ull << 30;         // size of any one file the engine writes
    unsigned processes = 512;                     // processes and threads of the engine's user
};

// The limits from the environment (ZANDREL_ENGINE_MEMORY_MB,
// ZANDREL_ENGINE_CPU_SECONDS, ZANDREL_ENGINE_FILE_MB,
// ZANDREL_ENGINE_PROCESSES), the defaults above otherwise.
TEngineLimits DefaultEngineLimits();

// The command that runs argv in the sandbox with folder as its only
// writable place, bound at the same path, its "tmp" folder as the
// sandbox's /tmp (where the engine's pipes appear). programDir's
// installation is made visible when it lies outside /usr. Empty without
// bubblewrap.
std::vector<std::string> SandboxCommand(const std::string& folder, const std::string& programDir,
                                        const std::vector<std::string>& argv);

// The engine's environment: the few variables it needs from ours (the
// locale, the time zone, PATH) and those given; nothing else of ours (no
// token, no server address, no password) reaches it.
std::vector<std::string> EngineEnvironment(const std::vector<std::string>& own);

}  // namespace office
