// Starting a helper program in a process group of its own that can never
// outlive us: a small guard process watches a lifeline pipe and, when our
// end closes without a word (we crashed or were killed), kills the whole
// group and removes the folder and the files that were given to it.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace office {

class TGuardedProcess {
public:
    TGuardedProcess() = default;
    ~TGuardedProcess();
    TGuardedProcess(const TGuardedProcess&) = delete;
    TGuardedProcess& operator=(const TGuardedProcess&) = delete;

    // Starts argv[0] (an absolute path) with the given argument list, never
    // through a shell, in a new session whose process group id is the
    // child's pid. Standard input and output go to /dev/null. cleanupDir,
    // when not empty, is removed by the guard after a crash of ours. env
    // holds NAME=value entries that replace or add to our environment.
    void Start(const std::vector<std::string>& argv, const std::string& cleanupDir,
               const std::vector<std::string>& env = {});

    // For the next Start: resource limits set in the child before it runs
    // its program (they hold for everything it starts), and whether env is
    // its whole environment rather than changes to ours.
    struct TLimit {
        int resource;
        rlim_t value;
        rlim_t hard = 0;  // 0: the same as value
    };
    void SetLimits(std::vector<TLimit> limits) { limits_ = std::move(limits); }
    void SetEnvironmentOnly(bool only) { envOnly_ = only; }
    // For the next Start: descriptors that become the child's standard
    // input and output instead of /dev/null (-1 keeps /dev/null). They stay
    // ours; close them after Start.
    void SetStdio(int in, int out)
    {
        stdin_ = in;
        stdout_ = out;
    }

    // How the child ended (a wait status), once it has been reaped by
    // Running, WaitExit or Stop; -1 before.
    int ExitStatus() const { return exitStatus_; }

    // A file the child made that outlives it (a socket it bound): removed by
    // Stop once the group is gone, and by the guard after a crash of ours.
    void AddCleanupFile(const std::string& path);

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    pid_t GuardPid() const { return guardPid_; }

    // True while the child has not been reaped.
    bool Running();

    // Kills every process of the child's group; safe from any thread and
    // safe to repeat.
    void KillGroup();

    // Waits up to the given time for the child to end; true when it ended.
    bool WaitExit(double seconds);

    // Ends everything: waits up to graceSeconds for the child, then kills the
    // group, reaps the child, and lets the guard go without killing.
    void Stop(double graceSeconds);

private:
    void ReleaseGuard();

    pid_t pid_ = -1;
    pid_t guardPid_ = -1;
    std::vector<std::string> cleanupFiles_;
    std::vector<TLimit> limits_;
    bool envOnly_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    int exitStatus_ = -1;
    int lifeline_ = -1;
    bool reaped_ = false;
};

// Processes (other than zombies) whose command line contains marker.
std::vector<pid_t> FindProcessesWithArgument(const std::string& marker);

// True while a process with that id exists and is not a zombie.
bool ProcessAlive(pid_t pid);

// Removes a folder and everything in it; never throws. True when it is gone.
bool RemoveTree(const std::string& path);

// Makes a private folder under $TMPDIR (or /tmp) named prefix + random.
std::string MakePrivateTempDir(const std::string& prefix);

// The paths of the Unix sockets that processes of the given group listen on.
std::vector<std::string> ListeningSocketsOfGroup(pid_t group);

// A private folder for everything one program run leaves on disk (engine
// profiles and their temporary files, working folders). A guard process
// removes it when we die without removing it ourselves, whatever killed us;
// it first gives the guards of the folders named waitPrefix... inside (the
// engines', which end their engines first) a few seconds to finish.
class TPrivateRunFolder {
public:
    TPrivateRunFolder(const std::string& prefix, const std::string& waitPrefix);
    ~TPrivateRunFolder();  // removes the folder and lets the guard go
    TPrivateRunFolder(const TPrivateRunFolder&) = delete;
    TPrivateRunFolder& operator=(const TPrivateRunFolder&) = delete;
    const std::string& Path() const { return path_; }
    pid_t GuardPid() const { return guardPid_; }

private:
    std::string path_;
    pid_t guardPid_ = -1;
    int lifeline_ = -1;
};

}  // namespace office
