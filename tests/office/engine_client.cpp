// Starts an engine, prints its process group, profile folder and socket
// files, then waits to be killed: the tests check that neither the engine
// nor anything it made outlives it.
#include "office/engine.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    try {
        office::TOfficeEngine engine;
        engine.EnsureRunning();
        std::printf("%d %s", static_cast<int>(engine.ProcessGroup()), engine.ProfileDir().c_str());
        for (const auto& s : engine.SocketFiles())
            std::printf(" %s", s.c_str());
        std::printf("\n");
        std::fflush(stdout);
        for (;;)
            pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
