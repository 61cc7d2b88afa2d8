// The trading switch and the take-profit / stop-loss test: arming takes the
// base, the levels compare like with like, a missing or zero base never
// becomes an error, and a base of the other account mode is never compared.
#include "window_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>

using namespace window_test;
using DuraZavuzovi::check_need_stop;

namespace {

struct StopRow {
    const char* name;
    // Base and balance are optional because either may not have been read yet; an empty one must
    // lead to no stop.
    std::optional<double> base;
    std::optional<double> balance;
    double stop_loss;
    double take_profit;
    bool levels_on;
    bool stop;
    std::string reason = {};
};

// Test names and failure messages show the row by its name.
void PrintTo(const StopRow& row, std::ostream* os)
{
    *os << row.name;
}

const StopRow kStopRows[] = {
    {"Unchanged", 100, 100, 10, 10, true, false},
    {"LossBeyondLevel", 100, 89.7, 10, 10, true, true, "Robot Stop\nStop Loss:10.0% Balance: 89"},
    {"LossOfExactlyTheLevel", 100, 75, 25, 25, true, false},
    {"GainBeyondLevel", 100, 110.5, 10, 10, true, true, "Robot Stop\nTake Profit:10.0% Balance: 110"},
    {"GainOfExactlyTheLevel", 100, 125, 25, 25, true, false},
    {"FractionalLevelText", 200, 194, 2.5, 10, true, true, "Robot Stop\nStop Loss:2.5% Balance: 194"},
    {"SwitchOff", 100, 10, 10, 10, false, false},
    {"ZeroLevelsAnyFall", 100, 99.99, 0, 0, true, true, "Robot Stop\nStop Loss:0.0% Balance: 99"},
    {"ZeroLevelsAnyRise", 100, 100.01, 0, 0, true, true, "Robot Stop\nTake Profit:0.0% Balance: 100"},
    // Both balances as read: armed at 100.5 with the balance unchanged is no
    // change at all, however small the level.
    {"FractionalBaseUnchanged", 100.5, 100.5, 0.1, 10, true, false},
    {"FractionalBaseSmallFall", 100.5, 100.4, 0.05, 10, true, true, "Robot Stop\nStop Loss:0.05% Balance: 100"},
    {"NoBalanceYet", 100, std::nullopt, 10, 10, true, false},
    {"ArmedBeforeTheFirstBalance", std::nullopt, 50, 10, 10, true, false},
    {"ZeroBase", 0, 50, 10, 10, true, false},
    // A balance past what a long long holds is written whole, as int() does.
    {"HugeBalance", 100, 1e20, 10, 10, true, true, "Robot Stop\nTake Profit:10.0% Balance: 100000000000000000000"},
    {"FallToLessThanOne", 100, 0.5, 10, 10, true, true, "Robot Stop\nStop Loss:10.0% Balance: 0"},
};

class StopLevels : public WindowTest, public ::testing::WithParamInterface<StopRow> {};

}  // namespace

TEST_P(StopLevels, Table)
{
    const StopRow& row = GetParam();
    // The base as arming takes it, on the account mode in force.
    gv().Balance.set(row.base);
    // Takes whatever balance is set at this moment, so the base has to be in place before the call
    // and the row's balance must be set after it.
    DuraZavuzovi::window_detail::take_stop_base();
    gv().Balance.set(row.balance);
    gv().stop_loss = row.stop_loss;
    gv().take_profit = row.take_profit;
    gv().stop_loss_and_stop_profit_check = row.levels_on;
    // The second part is empty unless a level is crossed, which is why the rows without a stop
    // compare it with nullopt.
    const auto [stop, reason] = check_need_stop();
    EXPECT_EQ(stop, row.stop);
    if (row.stop)
        EXPECT_EQ(reason, row.reason);
    else
        EXPECT_EQ(reason, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Levels, StopLevels, ::testing::ValuesIn(kStopRows),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ClickWithoutLoginShowsTheLoginNoticeAndDoesNotArm)
{
    gv().login_session->login_broker.set(nullptr);
    QString title, text;
    // Registered before the click that opens the box. The texts are copied while the box is up,
    // and it has to be closed from here as no user will do it.
    dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* box) {
        title = dialog_test::child<QLabel>(box, "titleText")->text();
        text = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
        box->onCloseBtn();
    });
    form<QPushButton>("startTradingBtn")->click();
    EXPECT_EQ(title, "Login");
    EXPECT_EQ(text, "Please Login First");
    EXPECT_FALSE(gv().Start.load());
    // The window still holds its notice after the box has been closed.
    EXPECT_NE(window->msgbox, nullptr);
}

TEST_F(WindowTest, ArmingTakesANewBaseEachTimeAndDisarmingKeepsIt)
{
    gv().Balance.set(100.0);
    form<QPushButton>("startTradingBtn")->click();
    EXPECT_TRUE(gv().Start.load());
    EXPECT_EQ(gv().start_balance_value.get(), 100.0);
    EXPECT_EQ(form<QPushButton>("startTradingBtn")->text(), "Stop Trading");

    // The balance moves before disarming, so a base wrongly taken on the way out would show as 120
    // instead of 100.
    gv().Balance.set(120.0);
    form<QPushButton>("startTradingBtn")->click();
    EXPECT_FALSE(gv().Start.load());
    EXPECT_EQ(gv().start_balance_value.get(), 100.0);
    EXPECT_EQ(form<QPushButton>("startTradingBtn")->text(), "Start Trading");

    form<QPushButton>("startTradingBtn")->click();
    EXPECT_EQ(gv().start_balance_value.get(), 120.0);
}

TEST_F(WindowTest, BalanceSlotShowsTheBalanceAndStoresIt)
{
    // A whole amount is still shown with one decimal, 1000 as 1000.0, and the currency follows
    // without a space. With an empty currency the number stands alone.
    window->get_update_balance(1000);
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), "1000.0USD");
    EXPECT_EQ(gv().Balance.get(), 1000.0);
    window->get_update_balance(1234.56);
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), "1234.56USD");
    gv().currency.set("");
    window->get_update_balance(1000);
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), "1000.0");
}

TEST_F(WindowTest, ArmedBeforeAnyBalanceTakesTheFirstBalanceAsBase)
{
    form<QPushButton>("startTradingBtn")->click();
    ASSERT_TRUE(gv().Start.load());
    // Arming does not wait for a balance: the base stays empty, and the first balance that comes
    // through the slot fills it.
    EXPECT_EQ(gv().start_balance_value.get(), std::nullopt);
    gv().stop_loss_and_stop_profit_check = true;
    gv().stop_loss = 1;
    // A signal before any balance: traded, no box.
    window->get_signal(R"({"symbol": "EURUSD", "side": "sell"})");
    EXPECT_EQ(trades_started(), 1u);
    EXPECT_TRUE(boxes.requests.empty());

    window->get_update_balance(500);
    EXPECT_EQ(gv().start_balance_value.get(), 500.0);
    // Only an empty base is filled, so this second balance leaves it at 500. The fall to 480 is
    // 4%, beyond the level of 1.
    window->get_update_balance(480);
    EXPECT_EQ(gv().start_balance_value.get(), 500.0);
    const auto [stop, reason] = check_need_stop();
    EXPECT_TRUE(stop);
    EXPECT_EQ(reason, "Robot Stop\nStop Loss:1.0% Balance: 480");
}

TEST_F(WindowTest, AZeroBaseIsTakenAnewFromTheNextBalance)
{
    // A percentage of zero cannot be formed, so the levels must stay silent. The three signals are
    // traded without a box, and the next balance, 200, becomes the base.
    arm(0);
    gv().stop_loss_and_stop_profit_check = true;
    gv().stop_loss = 5;
    for (int i = 0; i < 3; ++i)
        window->get_signal(R"({"symbol": "EURUSD", "side": "buy"})");
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(trades_started(), 3u);
    window->get_update_balance(200);
    EXPECT_EQ(gv().start_balance_value.get(), 200.0);
}

TEST_F(WindowTest, SwitchingTheAccountModeWhileArmedRebasesTheLevels)
{
    arm(10000);  // the demo account
    gv().stop_loss_and_stop_profit_check = true;
    gv().stop_loss = 10;
    gv().take_profit = 10;

    // The switch: another mode, the other account's balance.
    gv().Account_Mode.set("REAL");
    // Measured against the old base of 10000 this would be a fall of 99.5% and an instant stop.
    // The base remembers its account mode, so the levels stay quiet until it is taken anew.
    gv().Balance.set(50.0);
    EXPECT_FALSE(check_need_stop().first);  // never compared across accounts
    window->get_signal(R"({"symbol": "EURUSD", "side": "buy"})");
    EXPECT_TRUE(gv().Start.load());
    EXPECT_EQ(trades_started(), 1u);

    DuraZavuzovi::rebase_stop_levels();
    EXPECT_EQ(gv().start_balance_value.get(), 50.0);
    // The new base is 50, so 44 is a fall of 12%, beyond the level of 10.
    gv().Balance.set(44.0);
    const auto [stop, reason] = check_need_stop();
    EXPECT_TRUE(stop);
    EXPECT_EQ(reason, "Robot Stop\nStop Loss:10.0% Balance: 44");
}

TEST_F(WindowTest, TheBalanceSlotRebasesWhenTheModeChangedUnderneath)
{
    arm(10000);
    gv().Account_Mode.set("REAL");
    // Nobody calls rebase_stop_levels() here: the slot itself has to notice that the base belongs
    // to the other mode and replace it with 75.
    window->get_update_balance(75);
    EXPECT_EQ(gv().start_balance_value.get(), 75.0);
    gv().stop_loss_and_stop_profit_check = true;
    gv().take_profit = 1;
    // From 75 to 80 is a rise of about 6.7%, beyond the level of 1. Against the old base of 10000
    // it could not be a gain at all.
    gv().Balance.set(80.0);
    EXPECT_TRUE(check_need_stop().first);
}

TEST_F(WindowTest, RebaseDoesNothingWhileDisarmed)
{
    gv().start_balance_value.set(100.0);
    // Differs from the stored base on purpose, so that a rebase while disarmed would show as 5.
    gv().Balance.set(5.0);
    DuraZavuzovi::rebase_stop_levels();
    EXPECT_EQ(gv().start_balance_value.get(), 100.0);
}
