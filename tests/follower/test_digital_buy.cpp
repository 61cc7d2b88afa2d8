// The digital trade thread of a "Digital" signal record on IQ Option,
// against the scripted broker: a digital spot option bought, awaited and
// recorded like every trade (record and row); a side other than call or put,
// the broker's refusal and no answer each recorded with their text (an
// option without result takes the course every trade shares), dated when
// the buy returned; another broker trades nothing. The lock is let go on
// every road.
#include "follower/follower_fixture.h"
#include "robot/instrument_convert.h"
#include "robot/iqoption_wrapper.h"
#include "support/pinned_clock.h"

namespace follower_test {
namespace {

using robot::digital::Buy;

// Each test starts logged in on IQ Option against the scripted desk. A test about another broker
// logs in again on top of this.
class DigitalTrade : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        log_in("IQ Option", start_iq());
    }
    // Runs one trade holding the martingale lock the window set for it.
    bool trade(Buy& thread)
    {
        // The ticket is taken before the thread runs, so a lock found free after the run was
        // released by the trade itself.
        thread.hold_martingale_lock(robot::MartingaleTicket::take());
        const bool ended = run(thread);
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the trade kept the martingale lock";
        return ended;
    }
    void desk(const Json& outcome) { iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({outcome})}}); }
};

TEST_F(DigitalTrade, RecordsEveryRoadOfATrade)
{
    // An empty expiry picks the checks for a trade with a result. Any other text is the exact
    // reason expected in the record, and the result then stays at its default of 0.
    struct Road {
        std::string name;
        std::string side;
        Json outcome;            // null: no order
        std::string expiry;      // "": a date-time text
        double result = 0;
    };
    const std::vector<Road> roads = {
        {"a call closes with a win", "call", 8.5, "", 8.5},
        {"a put closes with a loss", "put", -10, "", -10},
        {"a side that is neither call nor put", "buy", nullptr, std::string(robot::kDigitalUnknownSide)},
        {"the broker refuses the option", "call", "refuse", "not enough money"},
        {"the broker does not answer", "call", "silent", std::string(robot::kNoAnswer)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // A side that is neither call nor put sends no order, so an outcome queued for it would be
        // left over for the next road's order.
        if (!road.outcome.is_null())
            desk(road.outcome);
        // Records pile up over the roads of this one test, so each road is measured by what it
        // adds: exactly one record.
        const std::size_t before = trades().size();
        Buy thread(Json{{"symbol", "EURUSD"}, {"side", road.side}, {"type", "Digital"}});
        // The signal record names no stake, yet the price is already set once the thread is
        // constructed, before it runs.
        EXPECT_EQ(thread.price, 10.0);
        ASSERT_TRUE(trade(thread));

        const auto stored = trades();
        ASSERT_EQ(stored.size(), before + 1);
        const auto& t = stored.back();
        EXPECT_EQ(t.PAIR, "EURUSD");
        EXPECT_EQ(t.SIGNAL, road.side);
        EXPECT_EQ(t.RESULT, road.result);
        const Row row = rows().back();
        // The row and the stored record are two outputs of one trade, so they must agree on the
        // order id and the result.
        EXPECT_EQ(row.order_id, t.order_id);
        EXPECT_EQ(row.result, road.result);
        if (road.expiry.empty()) {
            // A trade with a result is stored under the broker's position id written as text. The
            // side is read back from the instrument id the broker received: "call" must have
            // become C and "put" P.
            const auto order = iq_peer.wait_event("desk_order");
            ASSERT_TRUE(order);
            EXPECT_EQ(t.order_id, platform::py::str((*order)["position_id"]));
            EXPECT_EQ(platform::py::parse_datetime_text(t.EXP_DATE).has_value(), true);
            EXPECT_EQ(robot::instrument_direction_letter((*order)["instrument_id"].get<std::string>()),
                      road.side == "call" ? "C" : "P");
        } else {
            EXPECT_EQ(t.EXP_DATE, road.expiry);
            // Without a result there is no position id to store, so the order date serves as the
            // order id too.
            EXPECT_EQ(t.order_id, t.ORDER_DATE);
            // The refused and the unanswered option did reach the broker. Only the unknown side
            // stops before an order.
            if (!road.outcome.is_null()) {
                EXPECT_TRUE(iq_peer.wait_event("desk_order"));
            }
        }
    }
    // The two trades with a result moved the loss counter: a win, then a loss.
    EXPECT_EQ(global_value::state().loss_count.load(), 1);
    // A refusal or a missing answer ends in the record alone and brings up no box.
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(DigitalTrade, TakesTheOrderDateWhenTheBuyHasReturned)
{
    // The pinned clock stands at 10:00:00 until the test advances it, so the stored date can be
    // compared exactly.
    const platform::Clock::TimePoint begun = test_support::utc(2024, 3, 4, 10, 0, 0);
    test_support::PinnedClock pinned(begun.time_since_epoch());
    // The broker takes the order and holds its answer back until told.
    iq_peer.add_rule("digital-options.place-digital-option", Json::array());
    // Order 5001 and position 6001 differ on purpose: the record must carry the position's id, not
    // the order's.
    const Json opened{{"id", 5001}, {"position_id", 6001}, {"status", "open"}};
    iq_peer.add_rule("get-order", Json::array({Json{{"name", "order"}, {"status", 2000}, {"msg", opened}}}));
    // The closed position is matched by its external id 6001, and its realized profit of 8.5
    // becomes the trade's result.
    iq_peer.add_rule("get-history-positions",
                     Json::array({Json{{"name", "history-positions"},
                                       {"msg", {{"positions", Json::array({Json{{"external_id", 6001},
                                                                                {"pnl_realized", 8.5}}})}}}}}));

    Buy thread(Json{{"symbol", "EURUSD"}, {"side", "call"}, {"type", "Digital"}});
    thread.hold_martingale_lock(robot::MartingaleTicket::take());
    thread.start();
    // Seeing the frame proves the buy began at 10:00:00. If the clock moved before that, the start
    // and the return of the buy would share one time and the test could not tell them apart.
    const auto order = iq_peer.wait_frame("digital-options.place-digital-option");
    ASSERT_TRUE(order);
    // The buy takes 3 s.
    pinned.clock().advance(3s);
    // The answer repeats the request id of the captured frame, which ties it to this buy.
    iq_peer.push(
        Json{{"name", "digital-option-placed"}, {"request_id", (*order)["request_id"]}, {"msg", {{"id", 5001}}}});
    // This event links order 5001 to position 6001.
    iq_peer.push(Json{{"name", "position-changed"},
                      {"microserviceName", "portfolio"},
                      {"msg",
                       {{"source", "digital-options"},
                        {"status", "open"},
                        {"external_id", 6001},
                        {"raw_event", {{"order_ids", Json::array({5001})}, {"position_id", 6001}}}}}});
    ASSERT_TRUE(thread.wait(60000));

    const auto stored = trades();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].order_id, "6001");
    // The expected date is 10:00:03, the start plus the 3 s the buy took. A date taken before the
    // buy would read 10:00:00.
    EXPECT_EQ(stored[0].ORDER_DATE, platform::py::datetime_text(begun + 3s));
    EXPECT_EQ(stored[0].RESULT, 8.5);
    EXPECT_EQ(rows().back().order_date, stored[0].ORDER_DATE);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

TEST_F(DigitalTrade, TradesNothingOnAnotherBroker)
{
    test_support::log_in("Quotex", kFollower);
    // The new login gets its trade tables, so the empty lists below mean that nothing was
    // recorded.
    interaction_with_database::create_trade_tables();
    Buy thread(Json{{"symbol", "EURUSD"}, {"side", "call"}});
    Texts texts;
    texts.watch(thread);
    ASSERT_TRUE(trade(thread));
    EXPECT_TRUE(trades().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(texts.all().empty());
    // The thread has already ended, so there is no order left to wait for and the timeout can be
    // zero.
    EXPECT_FALSE(iq_peer.wait_event("desk_order", {}, 0s));
}

TEST_F(DigitalTrade, WritesTheCopiedTradesSummary)
{
    Buy thread(Json{{"symbol", "EURUSD"}, {"side", "call"}, {"nick_name", "trader1"}, {"amount", 10},
                    {"instrument_id", "do1A20240105D101500T1MCSPT"}});
    // The follower's stake of 5 is kept apart from the leader's amount of 10, so the text shows
    // whether the two were swapped.
    thread.input_amount = 5;
    Texts texts;
    texts.watch(thread);
    // The first argument is the delay in seconds and the second the profit. Whole floating values
    // keep their decimal, as in -5.0, while the integer stake prints as 5.
    thread.print_trade(1.5, 4.25);
    thread.print_trade(0.25, -5.0);
    EXPECT_EQ(texts.all(), (std::vector<std::string>{
                               "--------------\nLeader Nick Name: trader1\nLeader Amount: 10\nDirection: "
                               "do1A20240105D101500T1MCSPT\nVerivevi Amount: 5\nVerivevi profit: 4.25\nTrade Delay: "
                               "1.5s\n--------------",
                               "--------------\nLeader Nick Name: trader1\nLeader Amount: 10\nDirection: "
                               "do1A20240105D101500T1MCSPT\nVerivevi Amount: 5\nVerivevi profit: -5.0\nTrade Delay: "
                               "0.25s\n--------------"}));
    // This record lacks the nick name, amount and instrument id the summary needs. Construction
    // accepts that and only the summary throws, whereas a missing symbol already fails in the
    // constructor.
    Buy bare(Json{{"symbol", "EURUSD"}, {"side", "call"}});
    EXPECT_THROW(bare.print_trade(1, 1), std::exception);
    EXPECT_THROW(Buy(Json{{"side", "call"}}), std::exception);
}

}  // namespace
}  // namespace follower_test
