#pragma once
// The end of the program while it is logged in to one broker, SIGTERM ending
// it: this test program run again as a child plays the program (its quit
// handling as main sets it up, the road logged in and the window's session
// started), and the parent sends the signal and sees the child end.
//
//   TEST(Role, LoggedIn) { if (!in_role("x")) GTEST_SKIP(); e2e::run_logged_in_until_quit(...); }
//   TEST(End, Sigterm) { e2e::expect_sigterm_ends_it("x", "Role.LoggedIn", 8000); }
#include "e2e/signal_road.h"

#include "core.h"
#include "support/role_child.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <utility>

namespace e2e {

// The child's part: logs in on the broker's road, starts the window's
// session, waits until `going` says that session runs, tells the parent
// "ready" and runs the event loop until the signal quits it; then its window
// goes and the session record is the only holder of the client, which the
// process's end lets go of, as the program leaves its session.
inline void run_logged_in_until_quit(std::unique_ptr<BrokerRoad> broker, RoadConfig config,
                                     const std::function<bool(BrokerRoad&)>& going)
{
    ASSERT_TRUE(core::install_quit_handling());
    // Left for the end of the process; the peers end with the process, its
    // folders with the parent's.
    auto* road = new Road(std::move(broker), std::move(config));
    ASSERT_EQ(road->start(), "");
    road->window->Login_OK(true, QStringLiteral("Login OK"));
    ASSERT_TRUE(going(road->broker_road()));
    test_support::tell_parent("ready");
    QCoreApplication::exec();
    road->window.reset();
    road->client.reset();
    road->broker_road().stop();
}

// The parent's part: SIGTERM to the child in `role` (the test named `test`)
// once it is ready, and its normal end within `bound_ms`, a bound for a hang
// rather than a measure.
inline void expect_sigterm_ends_it(const char* role, const char* test, int bound_ms)
{
    QTemporaryDir folders;
    test_support::RoleChild child(role, test, {"TMPDIR=" + folders.path()});
    ASSERT_TRUE(child.wait_line("ready", 120000)) << child.transcript();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(child.wait_end(bound_ms)) << child.transcript();
    EXPECT_TRUE(child.ended_normally()) << child.transcript();
    EXPECT_EQ(child.exit_code(), 0) << child.transcript();
}

}  // namespace e2e
