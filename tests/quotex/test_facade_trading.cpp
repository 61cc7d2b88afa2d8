// The Quotex facade's trading and market-data side against the scripted
// broker: orders won, lost, refunded (wholly or in part) and refused in both
// account modes, a link dropped while a result is awaited and the other link
// closed meanwhile, an order for a link that is gone, a cancel that still goes
// out once the close has begun, answers that come too late, the payout table,
// candles, quotes and the broker's signals.
#include "facade_fixture.h"
#include "platform/errors.h"
#include "platform/pytext.h"
#include "support/held_order.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <QTest>
#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using namespace quotex_test;
using test_support::quotex_asset_row;

TEST_F(QuotexFacade, WonLostAndRefundedOrders)
{
    test_support::ScopedTimeZone tz("UTC");
    test_support::PinnedClock clock(std::chrono::seconds(1700000075));  // 22:14:35 UTC
    peer.desk_outcomes(Json::array({8.5, -10, "refund"}));
    auto q = connected();

    const auto won = q->buy("EURUSD", 10, "call", 300, 20s);
    ASSERT_TRUE(won);
    EXPECT_TRUE(won->first);
    const Json id = won->second["id"];
    // The pre-buy events go out on both links, the demo link first.
    for (int client : {demo_client, real_client}) {
        auto update = emitted("instruments/update", client);
        ASSERT_TRUE(update);
        EXPECT_EQ((*update)["args"][0], Json::parse(R"({"asset": "EURUSD", "period": 60})"));
        EXPECT_TRUE(emitted("chart_notification/get", client));
        EXPECT_TRUE(emitted("depth/unfollow", client));
        EXPECT_TRUE(emitted("depth/follow", client));
    }
    auto order = emitted("orders/open", demo_client);
    ASSERT_TRUE(order);
    // 22:14 plus five minutes, and one more for the second half of the minute.
    EXPECT_EQ((*order)["args"][0], Json::parse(R"({"asset": "EURUSD", "amount": 10, "action": "call",
        "requestId": "1", "isDemo": 1, "time": 1700000400, "optionType": 1})"));
    EXPECT_TRUE(peer.wait_frame([](const Json& e) {
        return e.value("text", "").find(R"("amount": 10.0, "action": "call", "requestId": "1", "isDemo": 1, )"
                                        R"("time": 1700000400.0, "optionType": 1})") != std::string::npos;
    }));
    EXPECT_EQ(q->check_win(id, 20s), 8.5);
    expect_no_order_entries(*q);

    const auto lost = q->buy("EURUSD", 10, "put", 60, 20s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(q->check_win(lost->second["id"], 20s), -10.0);
    auto second = emitted("orders/open", demo_client);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["args"][0]["requestId"], "2");

    const auto refunded = q->buy("EURUSD", 10, "call", 60, 20s);
    ASSERT_TRUE(refunded);
    EXPECT_EQ(q->check_win(refunded->second["id"], 20s), 0.0);
}

struct RefundCase {
    const char* name;
    Json stake;
    Json refunded;
    double result;  // the refund less the stake
};

TEST_F(QuotexFacade, APartialRefundGivesTheRefundLessTheStake)
{
    const RefundCase cases[] = {
        {"whole numbers", 10, 4, -6.0},
        {"fractions", 2.5, 1, -1.5},
        {"nothing back", 7, 0, -7.0},
        {"all back", 10, 10, 0.0},
    };
    auto q = connected();
    for (const auto& c : cases) {
        peer.desk_outcomes(Json::array({Json{{"refund", c.refunded}}}));
        const auto placed = q->buy("EURUSD", c.stake.get<double>(), "call", 60, 20s);
        ASSERT_TRUE(placed) << c.name;
        EXPECT_EQ(q->check_win(placed->second["id"], 20s), c.result) << c.name;
    }
}

TEST_F(QuotexFacade, RealModeOrdersGoOnTheRealLink)
{
    auto q = connected();
    ASSERT_TRUE(q->change_balance("REAL"));
    const auto placed = q->buy("GBPUSD", 3, "put", 60, 20s);
    ASSERT_TRUE(placed);
    auto order = emitted("orders/open", real_client);
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["args"][0]["isDemo"], 0);
    EXPECT_EQ((*order)["args"][0]["requestId"], "1");
    // Results are found on either link.
    EXPECT_EQ(q->check_win(placed->second["id"], 20s), 8.5);
    // The cancel request always goes on the demo link.
    EXPECT_TRUE(q->sell_option(placed->second["id"]));
    auto cancel = emitted("orders/cancel", demo_client);
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["args"][0]["ticket"], placed->second["id"]);
}

TEST_F(QuotexFacade, ARefusedOrderIsTheBrokersAnswer)
{
    peer.desk_outcomes(Json::array({"refuse"}));
    auto q = connected();
    const auto refused = q->buy("EURUSD", 0.1, "call", 60, 20s);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->first);
    EXPECT_FALSE(refused->second.contains("id"));
    EXPECT_NE(platform::py::dumps(refused->second).find("min_amount"), std::string::npos);
    EXPECT_EQ(q->api()->buy_info.size(), 0u);
}

TEST_F(QuotexFacade, ALinkDroppedDuringTheResultWaitEndsIt)
{
    peer.desk_outcomes(Json::array({"hold"}));
    auto q = connected();
    const auto placed = q->buy("EURUSD", 5, "call", 60, 20s);
    ASSERT_TRUE(placed);
    auto result = std::async(std::launch::async, [&] { return q->check_win(placed->second["id"], 600s); });
    ASSERT_EQ(peer.drop_clients(demo_client), 1);
    EXPECT_EQ(result.get(), std::nullopt);
}

struct OtherLinkCase {
    const char* name;
    const char* mode;  // the account the order goes to
    bool close_own;    // whose link closes during the result wait: its own, or the other
};

TEST_F(QuotexFacade, AResultWaitEndsWithItsOwnLinkOnly)
{
    const OtherLinkCase cases[] = {
        {"demo order, real link closed", "PRACTICE", false},
        {"real order, demo link closed", "REAL", false},
        {"demo order, demo link closed", "PRACTICE", true},
    };
    for (const auto& c : cases) {
        peer.desk_outcomes(Json::array({"hold"}));
        auto q = connected();
        ASSERT_TRUE(q->change_balance(c.mode));
        const bool demo_order = std::string(c.mode) == "PRACTICE";
        const auto placed = q->buy("EURUSD", 5, "call", 60, 20s);
        ASSERT_TRUE(placed) << c.name;
        auto result = std::async(std::launch::async, [&] { return q->check_win(placed->second["id"], 600s); });
        const bool close_demo = demo_order == c.close_own;
        const auto closing = close_demo ? q->api() : q->api_real();
        ASSERT_EQ(peer.close_clients(close_demo ? demo_client : real_client), 1) << c.name;
        ASSERT_TRUE(closing->wakeup()->wait_for([&] { return closing->link_closed(); }, 20s)) << c.name;
        if (c.close_own) {
            EXPECT_EQ(result.get(), std::nullopt) << c.name;
        } else {
            // The deal closes on the link that carries it, and the wait hears it.
            ASSERT_EQ(peer.desk_close(-5), 1) << c.name;
            EXPECT_EQ(result.get(), -5.0) << c.name;
        }
        q->close();
    }
}

TEST_F(QuotexFacade, AnOrderForALinkThatIsGoneIsNotSent)
{
    auto q = connected();
    ASSERT_EQ(peer.close_clients(real_client), 1);
    ASSERT_TRUE(q->api_real()->wakeup()->wait_for([&] { return q->api_real()->link_closed(); }, 20s));
    ASSERT_TRUE(q->change_balance("REAL"));
    EXPECT_THROW(q->buy("EURUSD", 5, "call", 60, 600s), platform::OrderNotSent);
    EXPECT_EQ(q->api_real()->request_data.size(), 0u);
    EXPECT_FALSE(peer.wait_emit("orders/open", {}, 500ms));
}

// The order waits for its link's send lock while the program begins to
// close: once it has the lock it does not go out. The next order after the
// close was called off goes out, first on that link.
TEST_F(QuotexFacade, AnOrderWaitingForTheSendLockAsTheCloseBeginsIsNotSent)
{
    env.set("quotex/send_lock_timeout_seconds", "120");
    auto q = connected();
    const auto link = q->api();
    EXPECT_TRUE(test_support::held_order_is_stopped(
        link->state()->ssl_Mutex, [&] { return link->request_data.expected_count(); },
        // Straight to the order: the events before a buy take the lock too.
        [&] { q->buy_raw("EURUSD", 5, "call", 1700000400, 1, 20s); }));
    expect_no_order_entries(*q);

    expect_nothing_left_after_one_more_trade(*q);
    const auto order = emitted("orders/open", demo_client);
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["args"][0]["requestId"], "2");
}

using QuotexClosing = test_support::OrdersAllowedAfterEachTest<QuotexFacade>;

// Once the close has begun only orders are held back: the cancel of a deal
// already open still reaches the broker.
TEST_F(QuotexClosing, TheCancelOfAnOpenDealStillGoesOut)
{
    auto q = connected();
    const auto id = place_held_order(*q);
    ASSERT_TRUE(id);
    platform::stop_orders();
    EXPECT_TRUE(q->sell_option(*id));
    const auto cancel = emitted("orders/cancel", demo_client);
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["args"][0]["ticket"], *id);
}

TEST_F(QuotexFacade, AnOrderTheBrokerNeverAnswersEndsByItsDeadline)
{
    peer.set_desk(false);
    auto q = connected();
    EXPECT_EQ(q->buy("EURUSD", 5, "call", 60, 1s), std::nullopt);
    EXPECT_EQ(q->api()->request_data.size(), 0u);
}

TEST_F(QuotexFacade, AnswersThatComeTooLateLeaveNothingBehind)
{
    constexpr int kBurst = 40;
    auto q = connected();
    // One order, then a burst at once, each answered only after its wait ended.
    peer.desk_outcomes(Json(std::vector<Json>(kBurst + 1, "late")));
    EXPECT_EQ(q->buy("EURUSD", 5, "call", 60, 1s), std::nullopt) << "went out, no answer in time";
    std::vector<std::future<std::optional<std::pair<bool, Json>>>> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.push_back(std::async(std::launch::async, [&] { return q->buy("EURUSD", 5, "put", 60, 1s); }));
    for (auto& order : burst)
        EXPECT_EQ(order.get(), std::nullopt);
    ASSERT_EQ(peer.desk_release(), kBurst + 1);
    // Neither the late answers nor the deals they closed stay.
    expect_nothing_left_after_one_more_trade(*q);
}

TEST_F(QuotexFacade, AnAnswerThatComesAsTheWaitEndsIsTheOrdersAnswer)
{
    peer.desk_outcomes(Json::array({"late"}));
    auto q = connected();
    auto& answers = q->api()->request_data;
    // The wait has run to its end and is not finished yet: the broker
    // answers now, and the answer is filed.
    answers.at_give_up([&](const std::string& request_id) {
        ASSERT_TRUE(peer.wait_event("order"));
        ASSERT_EQ(peer.desk_release(), 1);
        ASSERT_TRUE(answers.wait_for(request_id, 20s));
    });
    const auto placed = q->buy("EURUSD", 5, "call", 60, 0ms);
    answers.at_give_up({});
    ASSERT_TRUE(placed) << "the broker answered: the order is no unanswered one";
    EXPECT_EQ(placed->second["requestId"], "1");
    EXPECT_EQ(q->check_win(placed->second["id"], 20s), 8.5);
    expect_no_order_entries(*q);
}

TEST_F(QuotexFacade, ADealThatClosesAfterItsResultWaitLeavesNothing)
{
    auto q = connected();
    const std::optional<Json> held = place_held_order(*q);
    ASSERT_TRUE(held);
    EXPECT_EQ(q->check_win(*held, 300ms), std::nullopt);
    ASSERT_EQ(peer.desk_close(-5), 1);
    expect_nothing_left_after_one_more_trade(*q);
}

TEST_F(QuotexFacade, AResultThatComesAsTheWaitEndsIsTheTradesResult)
{
    auto q = connected();
    const std::optional<Json> held = place_held_order(*q);
    ASSERT_TRUE(held);
    quotex_client::quotex_client& link = *q->api();
    // The wait has run to its end and the order is not forgotten yet: the
    // deal closes now, and its close is filed.
    link.at_forget_order([&](const Json& order) {
        ASSERT_EQ(peer.desk_close(-10), 1);
        ASSERT_TRUE(link.check_win_close_data.wait_for(order, 20s));
    });
    const std::optional<double> result = q->check_win(*held, 0ms);
    link.at_forget_order({});
    EXPECT_EQ(result, -10.0) << "the broker closed the deal: the trade has its result";
    expect_no_order_entries(*q);
}

// A trade whose client a new login replaced asks the new client for its
// result: both of its links keep the order's deal records while it waits.
TEST_F(QuotexFacade, AnOrderPlacedThroughAnotherClientStillGetsItsResult)
{
    auto q = connected();
    const Json foreign = "F-1";
    auto result = std::async(std::launch::async, [&] { return q->check_win(foreign, 20s); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return q->api()->carries_order(foreign) && q->api_real()->carries_order(foreign); }, 20000));
    const Json deals = {{"deals", Json::array({Json{{"id", foreign}, {"profit", -4}, {"closePrice", 1.2}}})}};
    ASSERT_EQ(peer.emit("s_orders/close", deals, true, real_client), 1);
    EXPECT_EQ(result.get(), -4.0);
    expect_no_order_entries(*q);
}

struct RoadCase {
    const char* name;
    const char* mode;
    Json outcome;                         // the desk's outcome; null: the desk does not answer
    bool opened;                          // the answer carries an order id
    std::optional<double> result;         // what check_win gives an opened order
    std::chrono::milliseconds result_wait;
};

TEST_F(QuotexFacade, NoEntryOfAnOrderStaysOnceItsTradeIsDone)
{
    const RoadCase cases[] = {
        {"won on the demo account", "PRACTICE", 8.5, true, 8.5, 20s},
        {"lost on the real account", "REAL", -10, true, -10.0, 20s},
        {"refunded", "PRACTICE", "refund", true, 0.0, 20s},
        {"partly refunded on the real account", "REAL", Json{{"refund", 4}}, true, -6.0, 20s},
        {"refused", "REAL", "refuse", false, std::nullopt, 0ms},
        {"no result in time", "PRACTICE", "hold", true, std::nullopt, 300ms},
        {"not answered", "REAL", nullptr, false, std::nullopt, 0ms},
    };
    auto q = connected();
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(q->change_balance(c.mode));
        peer.set_desk(!c.outcome.is_null());
        if (!c.outcome.is_null())
            peer.desk_outcomes(Json::array({c.outcome}));
        const auto placed = q->buy("EURUSD", 10, "call", 60, c.outcome.is_null() ? 300ms : 20s);
        ASSERT_EQ(placed.has_value(), !c.outcome.is_null());
        if (c.opened) {
            ASSERT_TRUE(placed->second.contains("id"));
            EXPECT_EQ(q->check_win(placed->second["id"], c.result_wait), c.result);
        }
        expect_no_order_entries(*q);
    }
}

TEST_F(QuotexFacade, PayoutTableFromTheAssetList)
{
    auto q = connected();
    EXPECT_TRUE(q->get_payment(500ms).is_null()) << "no asset list yet";
    const Json rows = Json::array({quotex_asset_row("EURUSD", true, 80, 85, Json::parse(R"([{"time": 60}, {"time": 60}, {"time": 300}])")),
                                   quotex_asset_row("GBPUSD", false, 70, 75),
                                   quotex_asset_row("EURUSD", true, 81, 86, Json::parse(R"([{"time": 120}])"))});
    ASSERT_EQ(peer.set_assets(rows, true), 2);
    ASSERT_TRUE(q->get_raw_asset(20s));
    EXPECT_EQ(q->get_payment(1s), Json::parse(R"({"EURUSD": {"turbo_payment": 81, "payment": 86, "open": true},
        "GBPUSD": {"turbo_payment": 70, "payment": 75, "open": false}})"));
    EXPECT_EQ(q->get_all_asset_name(1s), (std::vector<std::string>{"EURUSD", "GBPUSD", "EURUSD"}));
    EXPECT_EQ(q->check_asset_open("EURUSD", 1s), Json(true));
    EXPECT_EQ(q->check_asset_open("GBPUSD", 1s), Json(true)) << "field 0 holds 1, which counts as true";
    EXPECT_EQ(q->check_asset_open("USDJPY", 1s), Json(nullptr));
    EXPECT_EQ(q->get_accept_buy_time(1s), Json::parse(R"({"EURUSD": [120], "GBPUSD": []})"));
}

TEST_F(QuotexFacade, CandlesByIndexAndAfterAQuoteSubscription)
{
    peer.on_event("history/load", "history/load", Json{{"data", Json::array({1, 2})}}, {"index", "asset"});
    peer.on_event("instruments/update", "history/list/v2", Json{{"history", Json::array({Json::array({1, 1.5})})}},
                  {"asset", "period"});
    auto q = connected();
    const auto first = q->get_candle("USDCAD", 1625138122.445, 1000, 5, 20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["index"], "1");
    const auto second = q->get_candle("USDCAD", 1625138122, 1000, 5, 20s);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["index"], "2");

    const auto history = q->get_candle_v2("EURUSD", 60, 20s);
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, Json::parse("[[1, 1.5]]"));
    auto subfor = emitted("subfor", demo_client);
    ASSERT_TRUE(subfor);
    EXPECT_EQ((*subfor)["args"][0], "EURUSD");
}

TEST_F(QuotexFacade, QuoteStreamKeepsTheNewestTicks)
{
    auto q = connected();
    ASSERT_TRUE(q->start_candles_stream("EURUSD", 3));
    auto update = emitted("instruments/update", demo_client);
    ASSERT_TRUE(update);
    EXPECT_EQ((*update)["args"][0], Json::parse(R"({"asset": "EURUSD", "period": 0})"));
    for (int i = 1; i <= 5; ++i)
        peer.emit("quotes/stream", Json::array({Json::array({"EURUSD", 1700000000 + i, 1.0 + i / 10.0, 0})}), true,
                  demo_client);
    const auto fifth = q->api()->realtime_price.wait(
        [&](const std::map<std::string, quotex_client::QuoteQueue>& table) -> std::optional<bool> {
            auto it = table.find("EURUSD");
            if (it != table.end() && !it->second.items.empty() && it->second.items.back()["time"] == 1700000005)
                return true;
            return std::nullopt;
        },
        20s);
    ASSERT_TRUE(fifth);
    const auto last = q->get_realtime_candles("EURUSD", 1s);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 3u);
    EXPECT_EQ(last->front()["time"], 1700000003);
    EXPECT_EQ(q->get_realtime_candles("GBPUSD", 200ms), std::nullopt) << "never subscribed";
    EXPECT_TRUE(q->stop_candles_stream("EURUSD"));
    EXPECT_TRUE(emitted("subfor", demo_client));
}

TEST_F(QuotexFacade, BrokerSignalsAreFiled)
{
    auto q = connected();
    EXPECT_EQ(q->get_signal_data(), Json::object());
    peer.emit("signals/list", Json::parse(R"({"signals": [["EURUSD", [{"signal": "call", "timeFrame": 60}], 1]]})"),
              true, demo_client);
    ASSERT_TRUE(q->api()->wait_for(
        [&]() -> std::optional<Json> {
            Json s = q->get_signal_data();
            return s.empty() ? std::nullopt : std::optional<Json>(s);
        },
        20s));
    EXPECT_EQ(q->get_signal_data(), Json::parse(R"({"EURUSD": {"1": {"dir": "call", "duration": 60}}})"));
}

TEST_F(QuotexFacade, RequestsOfAnotherBrokersFormAreNotSent)
{
    auto q = connected();
    EXPECT_EQ(q->get_server_time(60s), std::nullopt);
    EXPECT_EQ(q->get_asset_data(60s), std::nullopt);
    EXPECT_FALSE(q->_init_get_raw_balance(60s));
    EXPECT_FALSE(q->api()->init_ansyc_data());
    // A socket.io server drops a link for such a text; this one still works.
    q->ping_to_server_go_2();
    EXPECT_TRUE(peer.wait_frame([&](const Json& e) { return e["client"] == demo_client && e.value("text", "") == "2"; }));
    EXPECT_TRUE(q->check_connect());
    EXPECT_FALSE(peer.wait_event("disconnect", {}, 500ms));
}

TEST_F(QuotexFacade, ChartSettingsAreStoredBackOnBothLinks)
{
    auto q = connected();
    peer.emit("settings/list", Json::parse(R"([{"settings": "{\"chartType\": 3}"}])"));
    EXPECT_TRUE(q->settings(true, 20s));
    EXPECT_TRUE(emitted("settings/store", demo_client));
    EXPECT_TRUE(emitted("settings/store", real_client));
}

}  // namespace
