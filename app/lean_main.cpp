// Program entry. The picture command for JPEG pictures and EMF drawings runs
// here, without the GUI libraries (they cost more to load than converting a
// photo takes); the window, the office commands and pictures that need
// Qt's image readers are handed to the full program by exec, arguments
// unchanged.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include "app/cli/cli.h"
#include "app/core/catalogue.h"
#include "app/core/utils.h"

int main(int argc, char** argv)
{
    if (zandrel::RunsWithoutQt(argc, argv)) {
        // Each photo needs a few buffers of a megabyte or two; kept by the
        // allocator between photos instead of being mapped, zeroed by the
        // kernel and returned each time (a third of the run, otherwise).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return zandrel::RunCommandLine(argc, argv, std::cout, std::cerr);
    }
    const std::string full = zandrel::FullProgramPath();
    execv(full.c_str(), argv);
    zandrel::Say(std::cerr, "cannot start " + full + ": " + std::strerror(errno));
    return 1;
}
