// Test entry point: one QApplication (offscreen unless a platform is named)
// so widget, signal and event-loop tests can run in any test executable.
#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("pexaron-signal-tests");
    QApplication::setOrganizationName("pexaron-signal-tests");
    return RUN_ALL_TESTS();
}
