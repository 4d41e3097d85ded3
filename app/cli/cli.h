// The command-line front end: `zandrel picture|word|ppt IN OUT.pdf [options]`.
#pragma once

#include <iosfwd>

namespace zandrel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// True when the arguments ask for the command line rather than the window
// (a subcommand or --help; Qt's own options go to the window).
bool WantsCommandLine(int argc, char** argv);

// Runs the command; messages go to err. Returns the exit code.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace zandrel
