// The command-line front end: `zandrel picture|word|ppt IN OUT.pdf [options]`.
#pragma once

#include <iosfwd>
#include <memory>

namespace zandrel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// True when the arguments ask for the command line rather than the window
// (a subcommand or --help; Qt's own options go to the window).
bool WantsCommandLine(int argc, char** argv);

class TProgressView;

// The command line's progress view on err: a bar drawn in place on a
// terminal, a plain line at each tenth otherwise.
std::unique_ptr<TProgressView> MakeCommandLineProgressView(std::ostream& err, bool terminal);

// True when the command needs neither the window nor Qt's picture readers:
// --help, --version, and the picture command when each of its inputs that
// is a file is a JPEG picture or a metafile. A program built without Qt
// runs these and hands the others to one built with it.
bool RunsWithoutQt(int argc, char** argv);

// Runs the command; messages go to err. Returns the exit code.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace zandrel
