#pragma once
// A road's login as the trader logs in (RoadConfig::log_in): the broker's
// Connect button on the window's start page, the login dialog with the
// broker's two texts and the real broker login thread, the session's start,
// the signal-source dialog closed. The money management is the window's own.
// While it exists, every box of the program's own (MsgBoxDialog) is kept,
// title and text, and closed.
//
//   WindowLogin login;                         // outlives the road
//   RoadConfig config; config.log_in = login.way();
#include "dialogs/dialog_test_support.h"
#include "e2e/signal_road.h"

#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/login_thread.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/subscription_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

class WindowLogin {
public:
    struct Box {
        QString title;
        QString text;
    };

    WindowLogin() : previous_(DuraZavuzovi::install_login_thread_attempts()) {}
    ~WindowLogin() { DuraZavuzovi::LoginDialogue::set_attempt_factory(previous_); }
    WindowLogin(const WindowLogin&) = delete;
    WindowLogin& operator=(const WindowLogin&) = delete;

    std::function<std::string(Road&)> way()
    {
        return [this](Road& road) { return log_in(road); };
    }

    // Logs in once more from the start page of the road's window, as the
    // trader does after a login that failed; "" when the session started.
    std::string log_in_again(Road& road) { return connect_and_log_in(road); }

    // The boxes shown so far, oldest first.
    std::vector<Box> boxes;

private:
    std::string log_in(Road& road)
    {
        road.window = std::make_unique<DuraZavuzovi::DashboardWindow>();
        road.window->show();
        return connect_and_log_in(road);
    }

    std::string connect_and_log_in(Road& road)
    {
        const auto [first, second] = road.broker_road().credentials(road.config());
        dialog_test::on_next<DuraZavuzovi::LoginDialogue>(
            [first = first, second = second](DuraZavuzovi::LoginDialogue* d) {
                dialog_test::child<QLineEdit>(d, "lineEdit")->setText(first);
                dialog_test::child<QLineEdit>(d, "lineEdit_2")->setText(second);
                dialog_test::child<QPushButton>(d, "loginBtn")->click();
            });
        // Modal: returns once the login dialog (and, after a login, the
        // signal-source dialog) has closed.
        road.window->StartButtonClick(road.broker_road().number());

        const std::string name(road.broker_road().name());
        auto& st = gv();
        if (st.login_ok.load() != 1)
            return "the " + name + " login failed: " +
                   (boxes.empty() ? std::string("(no box)") : boxes.back().text.toStdString());
        road.client = st.login_session->login_broker.get();
        if (!road.client)
            return "the login left no " + name + " client in the session record";
        if (std::string why = road.broker_road().logged_in(road.client); !why.empty())
            return why;
        // The session has started once the balance is shown and its workers
        // run; a broker with a payout table has it filled.
        const bool started = QTest::qWaitFor(
            [&] { return st.Balance.get().has_value() && road.window->_thread_Period_update_winrate; }, 30000);
        if (!started)
            return "the " + name + " session did not start";
        if (road.broker_road().has_payout_table() &&
            !QTest::qWaitFor([&] { return !st.winrate.get()->empty(); }, 30000))
            return "no payout table from the " + name + " client";
        return {};
    }

    DuraZavuzovi::LoginAttemptFactory previous_;
    dialog_test::EveryDialog<DuraZavuzovi::MsgBoxDialog> box_closer_{[this](DuraZavuzovi::MsgBoxDialog* d) {
        boxes.push_back({dialog_test::child<QLabel>(d, "titleText")->text(),
                         dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText()});
        d->reject();
    }};
    dialog_test::EveryDialog<DuraZavuzovi::SubscriptionWindow> source_closer_{
        [](DuraZavuzovi::SubscriptionWindow* d) { d->done(QDialog::Rejected); }};
};

}  // namespace e2e
