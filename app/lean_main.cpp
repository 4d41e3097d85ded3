// Program entry. The picture command for JPEG pictures and EMF drawings runs
// here, without the GUI libraries (they cost more to load than converting a
// photo takes); the window, the office commands and pictures that need
// Qt's image readers are handed to the full program by exec, arguments
// unchanged.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cli/cli.h"
#include "app/core/picture.h"
#include "app/core/utils.h"

namespace {

// Options of the picture command and the common ones that take a value.
bool TakesValue(const std::string& a)
{
    return a == "--paper" || a == "-o" || a == "--output" || a == "--user-password-file" ||
           a == "--owner-password-file" || a == "--key-length" || a == "--allow";
}

// True when every input of a picture command is a JPEG picture or a
// metafile (or is no readable file at all: the command says why).
bool LeanPicture(int argc, char** argv)
{
    std::vector<std::string> positional;
    bool output = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            for (++i; i < argc; ++i)
                positional.push_back(argv[i]);
            break;
        }
        if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0)
            output = true;
        if (TakesValue(a)) {
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            continue;
        positional.push_back(a);
    }
    if (!output && !positional.empty())
        positional.pop_back();  // OUT.pdf
    for (const std::string& p : positional) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (zandrel::SniffPicture(p) == zandrel::TPictureKind::pkOther)
            return false;
    }
    return true;
}

bool RunsHere(int argc, char** argv)
{
    if (argc < 2)
        return false;
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help" || cmd == "--version")
        return true;
    return cmd == "picture" && LeanPicture(argc, argv);
}

}  // namespace

int main(int argc, char** argv)
{
    if (RunsHere(argc, argv)) {
        // Each photo needs a few buffers of a megabyte or two; kept by the
        // allocator between photos instead of being mapped, zeroed by the
        // kernel and returned each time (a third of the run, otherwise).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return zandrel::RunCommandLine(argc, argv, std::cout, std::cerr);
    }
    const std::string full = zandrel::FullProgramPath();
    execv(full.c_str(), argv);
    std::cerr << "zandrel: cannot start " << full << ": " << std::strerror(errno) << "\n";
    return 1;
}
