// The Olymp Trade facade's order side against the scripted broker's trade
// desk: a won, a lost and a refused order on both accounts, an order that is
// never answered, results already in, the link dropped while a result is
// awaited, an order that could not be sent, answers that come too late and
// what many orders leave behind, the sale and the cancel (the sale also once
// the close has begun), and orders from several threads at once.
#include "facade_fixture.h"

#include "olymptrade_client/api.h"
#include "platform/errors.h"
#include "support/held_order.h"

#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace olymptrade_test;

TEST_F(OlymptradeFacade, WonLostAndRefusedOrders)
{
    desk(Json::array({8.5, -10, "refuse"}));
    auto facade = connected();

    const auto won = facade->buy("EURUSD", 10.0, "up", 0, 60, 10s);
    ASSERT_TRUE(won);
    ASSERT_TRUE(won->contains("id"));
    EXPECT_EQ(facade->check_win((*won)["id"], 20s), 8.5);
    EXPECT_EQ(facade->api()->check_win_end.size(), 0u);  // the deal is done with

    facade->change_balance("REAL");
    const auto lost = facade->buy("GBPUSD", 2.5, "down", 0, 300, 10s);
    ASSERT_TRUE(lost && lost->contains("id"));
    EXPECT_EQ(facade->check_win((*lost)["id"], 20s), -10.0);

    const auto refused = facade->buy("EURUSD", 99999.0, "up", 0, 60, 10s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->contains("id"));
    EXPECT_EQ((*refused)["code"], "possible_amount_limit_exceeded");
    EXPECT_EQ(facade->api()->buy_data.size(), 0u);

    const auto orders = peer.call(Json{{"cmd", "desk_orders"}});
    ASSERT_TRUE(orders);
    const Json& list = (*orders)["orders"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["group"], "demo");
    EXPECT_EQ(list[0]["account_id"], 7002);
    EXPECT_EQ(list[0]["amount"], 10.0);
    EXPECT_EQ(list[0]["duration"], 60);
    EXPECT_EQ(list[1]["group"], "real");
    EXPECT_EQ(list[1]["account_id"], 7001);
    EXPECT_EQ(list[1]["dir"], "down");

    const std::string first = frame_text(23);
    EXPECT_EQ(first, R"([{"t": 2, "e": 23, "uuid": "2", "d": [{"amount": 10.0, "dir": "up", "pair": "EURUSD", )"
                     R"("cat": "digital", "pos": 0, "source": "platform", "account_id": 7002, "group": "demo", )"
                     R"("duration": 60}]}])");
}

TEST_F(OlymptradeFacade, ALostAnswerEndsTheOrderWithNoValue)
{
    desk(Json::array({"silent"}));
    auto facade = connected();
    EXPECT_FALSE(facade->buy("EURUSD", 10.0, "up", 0, 60, 300ms));
    EXPECT_EQ(facade->api()->buy_data.size(), 0u);
    EXPECT_FALSE(facade->check_win(424242, 300ms));
}

TEST_F(OlymptradeFacade, AnAnswerThatComesAsTheWaitEndsIsTheOrdersAnswer)
{
    desk(Json::array({"silent"}));
    auto facade = connected();
    const auto api = facade->api();
    constexpr long long kDeal = 9100;
    // The order's wait has run to its end and is not given up yet: the
    // broker answers now, and the answer is filed.
    api->requests.at_give_up([&](const Json& request_id) {
        const auto sent = peer.wait_event("desk_order", [](const Json& o) { return o["outcome"] == "silent"; });
        ASSERT_TRUE(sent);
        ASSERT_EQ((*sent)["uuid"], request_id);
        peer.call(Json{{"cmd", "push"},
                       {"frame", Json::array({Json{{"t", 1}, {"e", 23}, {"uuid", request_id},
                                                   {"d", Json::array({Json{{"id", kDeal}}})}}})}});
        ASSERT_TRUE(api->buy_data.wait_for(request_id, 20s));
    });
    const auto order = facade->buy("EURUSD", 10.0, "up", 0, 60, 0ms);
    api->requests.at_give_up({});
    ASSERT_TRUE(order) << "the broker answered: the order is no unanswered one";
    EXPECT_EQ((*order)["id"], kDeal);

    // So with the deal's close: its wait has run to its end, and the deal
    // closes before it is forgotten.
    api->deals.at_give_up([&](const Json& deal) {
        ASSERT_EQ(deal, kDeal);
        peer.call(Json{{"cmd", "push"},
                       {"frame", Json::array({Json{{"t", 1}, {"e", 26},
                                                   {"d", Json::array({Json{{"id", kDeal}, {"balance_change", 5}}})}}})}});
        ASSERT_TRUE(api->check_win_end.wait_for(deal, 20s));
    });
    const std::optional<double> result = facade->check_win(kDeal, 0ms);
    api->deals.at_give_up({});
    EXPECT_EQ(result, 5.0) << "the deal closed: the trade has its result";
    EXPECT_EQ(left_behind(*api), 0u);
}

TEST_F(OlymptradeFacade, AnAnswerAmongOtherEventsAndAMalformedOneStillReachesItsOrder)
{
    desk(Json::array({"crowded"}));
    auto facade = connected();
    const auto order = facade->buy("EURUSD", 10.0, "up", 0, 60, 10s);
    ASSERT_TRUE(order);
    EXPECT_TRUE(order->contains("id"));
    const auto api = facade->api();
    EXPECT_EQ(api->real_time_quote.get("EURUSD"), Json(1.2345));
    EXPECT_TRUE(api->raw_e98.contains(4));  // filed before its handling failed
    EXPECT_TRUE(api->real_time_canlde.read([](const auto& m) { return m.count(Json("EURUSD")) == 1; }));
    EXPECT_EQ(api->raw_e98.get(54).value_or(Json())["e"], 54);  // the event after the answer too
}

TEST_F(OlymptradeFacade, AnAnswerThatCameFirstIsStillTaken)
{
    desk(Json::array({5}));
    auto facade = connected();
    const auto order = facade->buy("EURUSD", 10.0, "up", 0, 60, 10s);
    ASSERT_TRUE(order);
    // The deal closed before anyone asked.
    ASSERT_TRUE(peer.wait_event("desk_order"));
    EXPECT_EQ(facade->check_win((*order)["id"], 20s), 5.0);
}

TEST_F(OlymptradeFacade, ALinkDroppedDuringAResultWaitEndsItAtOnce)
{
    desk(Json::array({"hold"}));
    auto facade = connected();
    const auto order = facade->buy("EURUSD", 10.0, "up", 0, 60, 10s);
    ASSERT_TRUE(order && order->contains("id"));
    auto result = std::async(std::launch::async, [&] { return facade->check_win((*order)["id"], 600s); });
    peer.call(Json{{"cmd", "drop"}});
    // Far below the wait's own deadline: the drop ends it.
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(facade->check_connect());
    // An order on the dead link never leaves: it says so at once.
    EXPECT_THROW(facade->buy("EURUSD", 10.0, "up", 0, 60, 600s), platform::OrderNotSent);
}

// The order waits for the send lock while the program begins to close:
// once it has the lock it does not go out. The next order after the close
// was called off is the first the broker gets.
TEST_F(OlymptradeFacade, AnOrderWaitingForTheSendLockAsTheCloseBeginsIsNotSent)
{
    env.set("olymptrade/send_lock_timeout_seconds", "120");
    desk(Json::array({8.5}));
    auto facade = connected();
    const auto link = facade->api();
    EXPECT_TRUE(test_support::held_order_is_stopped(
        link->state()->ssl_Mutex, [&] { return link->requests.size(); },
        [&] { facade->buy("EURUSD", 10.0, "up", 0, 60, 10s); }));
    EXPECT_EQ(link->requests.size(), 0u);

    const auto next = facade->buy("EURUSD", 11.0, "up", 0, 60, 10s);
    ASSERT_TRUE(next && next->contains("id"));
    const auto orders = peer.call(Json{{"cmd", "desk_orders"}});
    ASSERT_TRUE(orders);
    ASSERT_EQ((*orders)["orders"].size(), 1u);
    EXPECT_EQ((*orders)["orders"][0]["amount"], 11.0);
}

using OlymptradeClosing = test_support::OrdersAllowedAfterEachTest<OlymptradeFacade>;

// Once the close has begun only orders are held back: the sale of a deal
// already open still reaches the broker.
TEST_F(OlymptradeClosing, TheSaleOfAnOpenDealStillGoesOut)
{
    desk(Json::array({"hold"}));
    auto facade = connected();
    const auto order = facade->buy("EURUSD", 10.0, "up", 0, 60, 10s);
    ASSERT_TRUE(order && order->contains("id"));
    platform::stop_orders();
    EXPECT_TRUE(facade->sell_option((*order)["id"]));
    const Json sale = frame(27);
    ASSERT_FALSE(sale.is_null());
    EXPECT_EQ(sale[0]["d"][0]["id"], (*order)["id"]);
}

TEST_F(OlymptradeFacade, OrdersFromSeveralThreadsEachGetTheirOwnAnswer)
{
    peer.call(Json{{"cmd", "desk"}, {"on", true}, {"pnl", 1}});
    auto facade = connected();
    constexpr int kOrders = 8;
    std::vector<std::future<std::optional<Json>>> orders;
    for (int i = 0; i < kOrders; ++i)
        orders.push_back(std::async(std::launch::async, [&, i] {
            return facade->buy("PAIR" + std::to_string(i), 1.0 + i, "up", 0, 60, 20s);
        }));
    std::set<long long> ids;
    for (int i = 0; i < kOrders; ++i) {
        const auto answer = orders[i].get();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["pair"], "PAIR" + std::to_string(i));
        ids.insert((*answer)["id"].get<long long>());
    }
    EXPECT_EQ(ids.size(), std::size_t(kOrders));
}

TEST_F(OlymptradeFacade, SaleAndCancelFollowTheSelectedAccount)
{
    auto facade = connected();
    EXPECT_TRUE(facade->sell_option("123"));
    EXPECT_EQ(frame(27)[0]["d"], Json::parse(R"([{"id": 123, "group": "demo", "account_id": 7002}])"));
    facade->change_balance("REAL");
    EXPECT_TRUE(facade->sell_option(124));
    EXPECT_EQ(frame(27)[0]["d"], Json::parse(R"([{"id": 124, "group": "real", "account_id": 7001}])"));
    EXPECT_THROW(facade->sell_option("x1"), std::invalid_argument);
    EXPECT_TRUE(facade->cancel_order("125"));
    EXPECT_EQ(frame(41)[0]["d"], Json::parse(R"([{"id": "125", "group": "real", "account_id": 7001}])"));
}

TEST_F(OlymptradeFacade, OrdersAtAPriceAndAtATimeGoAsEvent40)
{
    peer.call(Json{{"cmd", "rule"},
                   {"when", 40},
                   {"frames", Json::array({Json::parse(R"([{"t":1,"e":40,"d":[{"id":9001}]}])")})}});
    auto facade = connected();
    const auto by_price = facade->buy_by_price("EURUSD", 10, "up", 60, 1.0845, 82);
    ASSERT_TRUE(by_price);
    EXPECT_EQ((*by_price)["id"], 9001);
    const Json price = frame(40);
    EXPECT_FALSE(price[0]["d"][0].contains("cat"));
    EXPECT_EQ(price[0]["d"][0]["course_target"], 1.0845);
    const auto by_time = facade->buy_by_time("EURUSD", 10, "up", 60, 1714564860, 82);
    ASSERT_TRUE(by_time);
    const Json time = frame(40);
    EXPECT_FALSE(time[0]["d"][0].contains("source"));
    EXPECT_EQ(time[0]["d"][0]["time_open"], 1714564860);
}

TEST_F(OlymptradeFacade, LateAnswersAndFinishedTradesLeaveNothingBehind)
{
    peer.call(Json{{"cmd", "desk"}, {"on", true}, {"first_id", 6001}});
    auto facade = connected();
    const auto api = facade->api();
    // The frames of the start-up have been handled once the time answer is in.
    ASSERT_TRUE(facade->get_server_time());
    EXPECT_EQ(left_behind(*api), 0u);

    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        switch (round % 4) {
        case 0: {  // won: the answer and the close are taken
            peer.outcomes(Json::array({2.5}));
            const auto order = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
            ASSERT_TRUE(order && order->contains("id"));
            EXPECT_EQ(facade->check_win((*order)["id"], 20s), 2.5);
            break;
        }
        case 1: {  // refused
            peer.outcomes(Json::array({"refuse"}));
            const auto order = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
            ASSERT_TRUE(order);
            EXPECT_FALSE(order->contains("id"));
            break;
        }
        case 2: {  // the answer and the close come after the order's wait ended
            peer.outcomes(Json::array({"silent"}));
            EXPECT_FALSE(facade->buy("EURUSD", 1.0, "up", 0, 60, 200ms));
            const auto sent = peer.wait_event("desk_order", [](const Json& o) { return o["outcome"] == "silent"; });
            ASSERT_TRUE(sent);
            const Json uuid = (*sent)["uuid"];
            const long long deal = 9000 + round;
            peer.call(Json{{"cmd", "push"},
                           {"frame", Json::array({Json{{"t", 1}, {"e", 23}, {"uuid", uuid},
                                                       {"d", Json::array({Json{{"id", deal}}})}}})}});
            peer.call(Json{{"cmd", "push"},
                           {"frame", Json::array({Json{{"t", 1}, {"e", 26},
                                                       {"d", Json::array({Json{{"id", deal}, {"balance_change", 5}}})}}})}});
            break;
        }
        case 3: {  // accepted; its result comes after the result wait ended
            peer.outcomes(Json::array({"hold"}));
            const auto order = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
            ASSERT_TRUE(order && order->contains("id"));
            EXPECT_FALSE(facade->check_win((*order)["id"], 200ms));
            EXPECT_EQ(peer.desk_close(-1), 1);
            break;
        }
        }
        // Frames of one link come in order: whatever the broker sent for
        // this round has been handled once this answer is in.
        ASSERT_TRUE(facade->get_server_time());
        EXPECT_EQ(left_behind(*api), 0u);
    }
    EXPECT_EQ(left_behind(*api), 0u);
    EXPECT_TRUE(facade->check_connect());
}
