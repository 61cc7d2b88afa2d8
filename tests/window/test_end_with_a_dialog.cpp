// SIGTERM and SIGINT end the program whatever dialog or box is open: the
// signal-key dialog right after a login with no key saved (whose own close
// asks the trader for a key and stays open), the box that asks for it, and
// a notice box such as the login error. Each case runs this test program
// again as a child that plays the program, its quit handling as main sets
// it up, with the dialog open in the event loop when the signal comes.
#include "window_fixture.h"

#include "DuraZavuzovi/subscription_window.h"
#include "core.h"
#include "support/role_child.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <functional>
#include <string>

using namespace window_test;
using DuraZavuzovi::MsgBoxDialog;
using DuraZavuzovi::SubscriptionWindow;
using test_support::in_role;
using test_support::tell_parent;

namespace {

// The child's part: the program's quit handling, then `open` from the event
// loop; the dialog it opens tells the parent "ready" once shown. The loop
// runs until the signal quits it.
class EndRole : public WindowTest {
protected:
    void play(const std::function<void()>& open)
    {
        ASSERT_TRUE(core::install_quit_handling());
        QTimer::singleShot(0, window.get(), open);
        const int rc = QApplication::exec();
        tell_parent("loop ended " + std::to_string(rc));
    }
    template <class Dialog>
    static void ready_once_shown()
    {
        dialog_test::on_next<Dialog>([](Dialog*) { tell_parent("ready"); });
    }
};

}  // namespace

// ---- roles ----

TEST_F(EndRole, KeyDialogWithNoKeySaved)
{
    if (!in_role("key dialog"))
        GTEST_SKIP() << "a role for another test";
    ready_once_shown<SubscriptionWindow>();
    play([this] { window->onProSignalBtnClicked(); });
}

TEST_F(EndRole, TheBoxThatAsksForAKey)
{
    if (!in_role("key box"))
        GTEST_SKIP() << "a role for another test";
    // The trader closes the dialog without a key: the box asks for one.
    dialog_test::on_next<SubscriptionWindow>([](SubscriptionWindow* dialog) {
        ready_once_shown<MsgBoxDialog>();
        dialog_test::child<QToolButton>(dialog, "closeBtn")->click();
    });
    play([this] { window->onProSignalBtnClicked(); });
}

TEST_F(EndRole, LoginErrorBox)
{
    if (!in_role("login error box"))
        GTEST_SKIP() << "a role for another test";
    ready_once_shown<MsgBoxDialog>();
    play([this] { window->Login_OK(false, QStringLiteral("Invalid credentials")); });
}

// ---- tests ----

TEST(EndWithADialog, SigtermAndSigintEndTheProgramWhateverDialogIsOpen)
{
    struct Case {
        const char* role;
        const char* test;
    };
    const Case cases[] = {
        {"key dialog", "EndRole.KeyDialogWithNoKeySaved"},
        {"key box", "EndRole.TheBoxThatAsksForAKey"},
        {"login error box", "EndRole.LoginErrorBox"},
    };
    for (const Case& c : cases) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.role) + (sig == SIGTERM ? " SIGTERM" : " SIGINT"));
            test_support::RoleChild child(c.role, c.test);
            ASSERT_TRUE(child.wait_line("ready", 120000)) << child.transcript();
            ASSERT_EQ(::kill(child.pid(), sig), 0);
            // A bound for a hang, not a measure: a dialog that holds the end
            // holds it until someone clicks.
            if (!child.wait_end(60000)) {
                ADD_FAILURE() << "the program did not end\n" << child.transcript();
                continue;
            }
            EXPECT_TRUE(child.ended_normally()) << child.transcript();
            EXPECT_EQ(child.exit_code(), 0) << child.transcript();
            EXPECT_NE(child.transcript().find("loop ended 0"), std::string::npos) << child.transcript();
        }
    }
}
