// The guard before a Word command. Our engine never takes over the user's
// own office program (it runs in a private profile), so the only process
// worth guarding against is a leftover engine of ours from an earlier run:
// one whose command line carries our private profile marker and that no
// engine of this program run owns.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace office {

class TGuardDialogs {
public:
    virtual ~TGuardDialogs() = default;
    virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
    virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
};

std::vector<pid_t> LeftoverEngines();
bool IsLeftoverEngineRunning();
// Kills every leftover engine with its process group; false when none was
// killed.
bool KillLeftoverEngines();

// The guard's flow: tell the user, ask again if it still runs, kill on OK.
// Returns false when the user declined (the command ends there).
bool RunWordGuard(TGuardDialogs& dialogs, const std::string& appTitle);

}  // namespace office
