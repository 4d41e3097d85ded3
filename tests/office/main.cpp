// The office tests draw text into pictures, which needs a GUI application;
// it runs on the offscreen platform so no display is needed.
#include "fixtures.h"
#include "office/engine.h"

#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    officetest::StopEngine();
    office::ShutdownSharedEngine();
    return rc;
}
