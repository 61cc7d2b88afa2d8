// The copy thread on the follower's Pocket Option account, against the
// scripted Pocket Option broker: the roads of a copy (copied, refused by the
// payout table, refused by the broker, no answer, refunded), each checked by
// the stored record, the emitted text, the order the broker saw and the
// lock; and the follower's open time taken off the broker's own clock.
#include "follower/follower_fixture.h"
#include "robot/copy_trade.h"
#include "robot/pocketoption_wapper.h"

namespace follower_test {
namespace {

using robot::digital::Buy_low;

TEST(PocketOptionOpenTime, TakesTheBrokersClockOffsetInWholeQuarterHours)
{
    const double now = 1704461400.25;
    struct Case {
        Json reply;
        double ms;
    };
    const Case cases[] = {
        {{{"openTimestamp", 1704461400 + 7200}}, 1704461400000.0},         // two hours ahead
        {{{"openTimestamp", 1704461401 + 7200}}, 1704461401000.0},         // a second after now
        {{{"openTimestamp", 1704461399 - 3600}}, 1704461399000.0},         // an hour behind
        {{{"openTimestamp", 1704461400 + 19800}}, 1704461400000.0},        // five and a half hours
        {{{"openTimestamp", 1704461402}}, 1704461402000.0},                // UTC already
        {{{"id", "po-1"}}, now * 1000},                                    // no open time: now
        {{{"openTimestamp", "1704461400"}}, now * 1000},                   // not a number: now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        EXPECT_DOUBLE_EQ(robot::pocketoption_open_time_ms(c.reply, now), c.ms);
    }
}

class CopyOnPocketOption : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        log_in("Pocket Option", start_pocket());
        // The broker writes its open times two hours ahead of UTC.
        pocket_peer.desk(true, 200, Json{{"open_shift_s", 7200}});
        set_winrate(Json{{"EURUSD_otc", 92}, {"EURUSD", 79}});
    }
    std::vector<std::string> copy(const Json& record)
    {
        Buy_low thread(record);
        Texts texts;
        texts.watch(thread);
        thread.hold_martingale_lock(robot::MartingaleTicket::take());
        EXPECT_TRUE(run(thread));
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the copy kept the martingale lock";
        return texts.all();
    }
    std::size_t order_count() { return pocket_peer.orders().size(); }
};

TEST_F(CopyOnPocketOption, FollowsEveryRoadOfACopy)
{
    struct Road {
        std::string name;
        std::string instrument;
        Json outcome;  // null: no order
        std::optional<std::string> refusal = {};
        std::string action = "call";
        double profit = 0;
    };
    const std::string call76 = instrument(76, "C", 300);
    const std::vector<Road> roads = {
        {"a call is copied", call76, "win", std::nullopt, "call", 9.2},
        {"a put is copied", instrument(76, "P", 300), "loss", std::nullopt, "put", -10},
        {"a refunded order closes with nothing won", call76, "refund", std::nullopt, "call", 0},
        {"an asset the broker does not list", instrument(6, "C", 300), nullptr,
         "Error iqoption asset name:USDJPYnot in Olymptrade"},
        {"a payout below the minimum", instrument(1, "C", 300), nullptr, "PocketOption EURUSD Winrate is 79% Not Trade"},
        {"the broker refuses the stake", call76, "refuse:IncorrectMinAmount", std::string(robot::kUnderMinimum)},
        {"the broker does not answer", call76, "silent", std::string(robot::kNoAnswer)},
        {"a direction that is neither call nor put", instrument(76, "Z", 300), nullptr,
         std::string(robot::kUnmappedDirection)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        env.set("trade/answer_timeout_seconds", road.outcome == "silent" ? "1" : "10");
        if (!road.outcome.is_null())
            pocket_peer.outcomes(Json::array({road.outcome}));
        const std::size_t orders_before = order_count();
        const std::size_t copies_before = copies().size();
        const std::size_t trades_before = trades().size();
        const double started = platform::time_seconds();

        const std::vector<std::string> texts = copy(copy_record(road.instrument));

        // Every order the broker got, however it answered, is one "order" event.
        const std::optional<Json> order = pocket_peer.wait_event("order", {}, road.outcome.is_null() ? 0s : 20s);
        EXPECT_EQ(order.has_value(), !road.outcome.is_null());
        if (order) {
            EXPECT_EQ((*order)["asset"], "EURUSD_otc");
            EXPECT_EQ((*order)["action"], road.action);
            EXPECT_EQ((*order)["amount"], 10.0);
        }
        if (road.refusal) {
            EXPECT_EQ(texts, std::vector<std::string>{*road.refusal});
            ASSERT_EQ(trades().size(), trades_before + 1);
            EXPECT_EQ(trades().back().EXP_DATE, *road.refusal);
            EXPECT_EQ(copies().size(), copies_before);
            continue;
        }
        ASSERT_EQ(order_count(), orders_before + 1);
        const auto stored = copies();
        ASSERT_EQ(stored.size(), copies_before + 1);
        const auto& c = stored.back();
        EXPECT_EQ(c.id, (*order)["order_id"]);
        EXPECT_EQ(c.trade_asset, "EURUSD_otc");
        EXPECT_EQ(c.action, road.action);
        EXPECT_DOUBLE_EQ(c.profit, road.profit);
        // The open time is on UTC, not two hours ahead of it.
        EXPECT_GE(c.trade_time, std::floor(started) - 1);
        EXPECT_LE(c.trade_time, platform::time_seconds() + 1);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("Verivevi profit: " + platform::py::repr(road.profit) + "\n"), std::string::npos);
        EXPECT_EQ(trades().size(), trades_before);
    }
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
}  // namespace follower_test
