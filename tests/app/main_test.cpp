// Test entry: one QApplication on the offscreen platform for all suites.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#if ZANDREL_HAVE_OFFICE
#include "office/engine.h"
#endif

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The programs the tests run speak the session's language: English,
    // whatever this machine's is; a test that wants another sets it.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        unsetenv(name);
    setenv("LANG", "C.UTF-8", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
#if ZANDREL_HAVE_OFFICE
    // Before static destruction: UNO must not be used after it began.
    office::ShutdownSharedEngine();
#endif
    return rc;
}
