// Test entry point: one QApplication (offscreen unless a platform is named)
// so widget, signal and event-loop tests can run in any test executable.
#include "DuraZavuzovi/durazavuzovi.h"
#include "support/role_child.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    // The program registers its icon bundles while the window module loads,
    // before the application object and any window; every test starts the
    // same way, but for a child that checks that start itself.
    if (!test_support::in_role(test_support::kBareStartRole))
        DuraZavuzovi::module_init::icon_bundles();
    QApplication app(argc, argv);
    QApplication::setApplicationName("pexaron-signal-tests");
    QApplication::setOrganizationName("pexaron-signal-tests");
    return RUN_ALL_TESTS();
}
