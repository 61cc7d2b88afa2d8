// A copy onto the follower's Pocket Option account whose order cannot leave
// (the link's send lock is not free in time): recorded as not sent, no
// order at the scripted broker, the lock released.
#include "follower/follower_fixture.h"
#include "robot/copy_trade.h"
#include "robot/pocketoption_wapper.h"

namespace follower_test {
namespace {

using robot::digital::Buy_low;

class CopyOnPocketOptionNotSent : public FollowerTest {};

TEST_F(CopyOnPocketOptionNotSent, ACopyWhoseOrderCannotLeaveIsRecordedAsNotSent)
{
    log_in("Pocket Option", start_pocket());
    set_winrate(Json{{"EURUSD_otc", 92}});
    env.set("pocketoption/send_lock_timeout_seconds", "1");

    Buy_low thread(copy_record(instrument(76, "C", 300)));
    Texts texts;
    texts.watch(thread);
    thread.hold_martingale_lock(robot::MartingaleTicket::take());
    {
        std::lock_guard held(pocket->api()->state()->ssl_Mutex);
        ASSERT_TRUE(run(thread));
    }
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_EQ(texts.all(), std::vector<std::string>{std::string(robot::kNotSent)});
    ASSERT_FALSE(trades().empty());
    EXPECT_EQ(trades().back().EXP_DATE, robot::kNotSent);
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(pocket_peer.orders().empty());
}

}  // namespace
}  // namespace follower_test
