// What the main window hands the follower: the minimum payout of copied
// trades from its profit filter, and the logged-in client as the follower's
// client of that broker, let go with the session.
#include "window/window_fixture.h"

#include "robot/digital.h"

#include <QDoubleSpinBox>

namespace window_test {
namespace {

class WindowFeedsFollower : public WindowTest {};

TEST_F(WindowFeedsFollower, TakesTheMinimumPayoutOfCopiesFromTheProfitFilter)
{
    // A change of the filter, and the stored settings put in force.
    window->profit_filter_new_change(87.6);
    EXPECT_EQ(gv().setting_winrate.get(), 87.0);
    auto* filter = form<QDoubleSpinBox>("probabilityEdit");
    ASSERT_NE(filter, nullptr);
    filter->setValue(70);
    window->_init_all_set_info();
    EXPECT_EQ(gv().setting_winrate.get(), 70.0);
}

TEST_F(WindowFeedsFollower, HandsTheLoggedInClientToTheFollowerUntilTheSessionEnds)
{
    window->Login_OK(true, QStringLiteral("Login OK"));
    EXPECT_EQ(gv().I_want_money.get(), client);  // the session's broker is IQ Option
    EXPECT_EQ(gv().I_want_money_olymptrade.get(), nullptr);

    gv().login_session->broker_name.set("Olymp Trade");
    robot::digital::take_follower_clients_from_session();
    EXPECT_EQ(gv().I_want_money.get(), nullptr);
    EXPECT_EQ(gv().I_want_money_olymptrade.get(), client);

    window->GO_BACK_Login();
    EXPECT_EQ(gv().I_want_money.get(), nullptr);
    EXPECT_EQ(gv().I_want_money_olymptrade.get(), nullptr);
}

}  // namespace
}  // namespace window_test
