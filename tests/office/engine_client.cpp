// Starts an engine, prints its process group and profile folder, then waits
// to be killed: the tests check that the engine does not outlive it.
#include "office/engine.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    try {
        pdf::TOfficeEngine engine;
        engine.EnsureRunning();
        std::printf("%d %s\n", static_cast<int>(engine.ProcessGroup()), engine.ProfileDir().c_str());
        std::fflush(stdout);
        for (;;)
            pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
