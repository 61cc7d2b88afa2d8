// The PocketOption facade's trading side against the scripted broker: won,
// lost, refused, refunded and partly refunded orders, an order whose answer
// has no readable amount, results that are not final yet, orders of two
// threads at once, replies and results that come after their wait, orders
// that cannot leave, a link dropped during a result wait, the asset list and
// its payouts, candles, quote streams and the cancel frame, which still goes
// out once the close has begun.
#include "po_fixture.h"

#include "platform/errors.h"
#include "platform/pytext.h"
#include "pocketoption_client/ws/client.h"
#include "support/held_order.h"

#include <future>
#include <optional>
#include <stdexcept>

namespace {

using namespace po_test;

class PocketOptionTrading : public PocketOptionFixture {
protected:
    void SetUp() override
    {
        PocketOptionFixture::SetUp();
        peer.desk(true, 100);
        client = connected();
    }
    void TearDown() override
    {
        client->close();
        PocketOptionFixture::TearDown();
    }

    std::unique_ptr<PocketOption> client;
};

TEST_F(PocketOptionTrading, WonLostAndRefundedOrders)
{
    struct Case {
        Json outcome;
        double amount;
        std::optional<double> result;  // none: the result wait refuses the order
    };
    const Case cases[] = {
        {"win", 1, 0.92},
        {"loss", 1, -1},
        {"refund", 2, 0},
        // A partial refund: what came back less the stake.
        {Json{{"refund", 1.5}}, 4, -2.5},
        {Json{{"profit", 1.5}}, 3, 1.5},
        // An answer whose amount is no number: no result can be read for it.
        {Json{{"reply_amount", "ten"}}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        peer.outcomes(Json::array({c.outcome}));
        const auto reply = client->buy("EURUSD", c.amount, "call", 60, 20s);
        ASSERT_TRUE(reply) << c.outcome;
        ASSERT_TRUE(reply->contains("id")) << *reply;
        EXPECT_EQ(client->api()->buy_info.get((*reply)["id"]), *reply);
        if (c.result)
            EXPECT_EQ(client->check_win((*reply)["id"], 20s), *c.result) << c.outcome;
        else
            EXPECT_THROW(client->check_win((*reply)["id"], 20s), std::runtime_error) << c.outcome;
        // Its result given or refused, nothing of the order stays.
        expect_no_order_entries(*client->api());
    }
}

TEST_F(PocketOptionTrading, OrderFrameAndItsReply)
{
    const auto reply = client->buy("EURUSD", Json(1), "call", Json(60), 20s);
    ASSERT_TRUE(reply);
    const auto frame = peer.wait_frame([](const std::string& t) { return t.rfind("42[\"openOrder\"", 0) == 0; });
    ASSERT_TRUE(frame);
    const std::string session = platform::py::dumps(Json(kSession));
    EXPECT_EQ((*frame)["text"], R"(42["openOrder", {"session": )" + session +
                                    R"(, "asset": "EURUSD", "amount": 1, "action": "call", "requestId": "1", "isDemo": 1, "time": 60, "optionType": 100}])");
    EXPECT_EQ((*reply)["requestId"], "1");
    EXPECT_FALSE(client->api()->request_data.contains("1"));

    // On the real account the order says so.
    ASSERT_TRUE(client->change_balance("REAL"));
    ASSERT_TRUE(client->buy("EURUSD", 2.5, "put", 300, 20s));
    const auto order = peer.wait_event("order", [](const Json& e) { return e["action"] == "put"; });
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["isDemo"], 0);
    EXPECT_EQ((*order)["amount"], 2.5);
    EXPECT_EQ((*order)["time"], 300);
}

TEST_F(PocketOptionTrading, RefusedOrderComesBackAsItIs)
{
    const auto reply = client->buy("EURUSD", 0.5, "call", 60, 20s);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("id"));
    EXPECT_EQ((*reply)["error"], "IncorrectMinAmount");
    expect_no_order_entries(*client->api());
}

TEST_F(PocketOptionTrading, UnansweredOrderEndsByItsDeadline)
{
    peer.outcomes(Json::array({"silent"}));
    EXPECT_EQ(client->buy("EURUSD", 1, "call", 60, 1s), std::nullopt);
    expect_no_order_entries(*client->api());
}

TEST_F(PocketOptionTrading, RecordWithoutAClosePriceIsNotFinal)
{
    peer.desk(true, 100, Json{{"zero_close_first", true}});
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    EXPECT_EQ(client->check_win((*reply)["id"], 20s), 0.92);
}

TEST_F(PocketOptionTrading, RefundWinsOverAClosedDeal)
{
    peer.outcomes(Json::array({"hold"}));
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    const Json id = (*reply)["id"];
    peer.push_binary("updateClosedDeals", Json::array({{{"id", id}, {"profit", 0.92}, {"closePrice", 1.2}}}));
    peer.push_binary("successrefund", Json{{"ticket", id}, {"amount", 1}});
    auto api = client->api();
    ASSERT_TRUE(api->check_win_refund_data.wait_for(id, 20s));
    EXPECT_EQ(client->check_win(id, 20s), 0.0);
    expect_no_order_entries(*api);
    // A refund of an order this connection did not place is not kept, and
    // such an order has no result.
    peer.push_binary("successrefund", Json{{"ticket", "po-other"}, {"amount", 1}});
    ASSERT_TRUE(handled_so_far());
    EXPECT_FALSE(api->check_win_refund_data.contains("po-other"));
    EXPECT_THROW(client->check_win("po-other", 20s), std::runtime_error);
}

TEST_F(PocketOptionTrading, TwoThreadsGetTheirOwnReplies)
{
    peer.outcomes(Json::array({"win", "loss"}));
    auto first = std::async(std::launch::async, [&] { return client->buy("EURUSD", 1, "call", 60, 20s); });
    auto second = std::async(std::launch::async, [&] { return client->buy("GBPUSD", 2, "put", 60, 20s); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["asset"], "EURUSD");
    EXPECT_EQ((*b)["asset"], "GBPUSD");
    EXPECT_NE((*a)["requestId"], (*b)["requestId"]);
}

TEST_F(PocketOptionTrading, LinkDroppedDuringAResultWait)
{
    peer.outcomes(Json::array({"hold"}));
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    auto result = std::async(std::launch::async, [&] { return client->check_win((*reply)["id"], 600s); });
    ASSERT_TRUE(peer.wait_event("order"));
    peer.drop_clients();
    EXPECT_EQ(result.get(), std::nullopt);
    // Later waits on the dead link end at once too, and an order can no
    // longer leave.
    EXPECT_EQ(client->get_candle("USDCAD", 1625138122, 1000, 5, 600s), std::nullopt);
    EXPECT_THROW(client->buy("EURUSD", 1, "call", 60, 600s), platform::OrderNotSent);
}

TEST_F(PocketOptionTrading, AssetListAndPayouts)
{
    auto row = [](const std::string& name, int payout, const Json& open, const Json& elsewhere = false) {
        Json r = Json::array();
        for (int i = 0; i < 15; ++i)
            r.push_back(0);
        r[1] = name;
        r[5] = payout;
        r[14] = open;
        r[3] = elsewhere;
        return r;
    };
    const Json rows = Json::array({row("EURUSD", 80, false), row("EURUSD", 92, true), row("GBPUSD", 85, false, 1),
                                   row("USDJPY", 70, false), row("BTCUSD", 90, 1.0)});
    auto waiting = std::async(std::launch::async, [&] { return client->get_raw_asset(20s); });
    peer.set_assets(rows, true);
    EXPECT_EQ(waiting.get(), rows);
    EXPECT_EQ(client->get_raw_asset(0ms), rows);

    const auto payment = client->get_payment(1s);
    ASSERT_TRUE(payment);
    EXPECT_EQ((*payment)["EURUSD"], (Json{{"payment", 92}, {"open", true}}));
    EXPECT_EQ((*payment)["GBPUSD"], (Json{{"payment", 85}, {"open", false}}));
    EXPECT_EQ(payment->size(), 4u);

    EXPECT_EQ(client->check_asset_open("EURUSD", 1s), false);  // the first row of the name counts
    EXPECT_EQ(client->check_asset_open("GBPUSD", 1s), true);   // a 1 anywhere in the row
    EXPECT_EQ(client->check_asset_open("BTCUSD", 1s), true);
    EXPECT_EQ(client->check_asset_open("USDJPY", 1s), false);
    EXPECT_EQ(client->check_asset_open("AUDCAD", 1s), std::nullopt);

    const auto names = client->get_all_asset_name(1s);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<Json>{"EURUSD", "EURUSD", "GBPUSD", "USDJPY", "BTCUSD"}));

    peer.set_assets(Json::array({Json::array({0, "EURUSD"})}), true);
    auto api = client->api();
    ASSERT_TRUE(api->updateAssets_data.wait_until_value([](const Json& list) { return list.size() == 1; }, 20s));
    EXPECT_THROW(client->get_payment(1s), std::out_of_range);
}

TEST_F(PocketOptionTrading, CandleHistory)
{
    const auto reply = client->get_candle("USDCAD", 1625138122, 1000, 5, 20s);
    ASSERT_TRUE(reply);
    const Json index = (*reply)["index"];
    EXPECT_TRUE(index.is_string());
    EXPECT_EQ((*reply)["asset"], "USDCAD");
    // The reply stays under its index.
    EXPECT_TRUE(client->api()->getcandle_data.contains(index));
}

TEST_F(PocketOptionTrading, QuoteStream)
{
    client->start_candles_stream("BTCUSD", 10);
    ASSERT_TRUE(peer.wait_frame([](const std::string& t) {
        return t == R"(42["changeSymbol", {"asset": "BTCUSD", "prevAsset": "BTCUSD", "reason": 2, "otherData": {}, "period": 0}])";
    }));
    auto first = std::async(std::launch::async, [&] { return client->get_realtime_candles("BTCUSD", 20s); });
    peer.quotes("BTCUSD", 12, 1700000000, 100.5, true);
    const auto ticks = first.get();
    ASSERT_TRUE(ticks);
    EXPECT_GE(ticks->size(), 1u);

    auto api = client->api();
    const auto last_ten = api->realtime_price.wait(
        [](const auto& rings) {
            const auto& ring = rings.at("BTCUSD").ticks;
            return ring.size() == 10 && ring.back()["time"] == 1700000011 ? std::optional<Json>(Json(ring))
                                                                          : std::nullopt;
        },
        20s);
    ASSERT_TRUE(last_ten);
    EXPECT_EQ((*last_ten)[0], Json::parse(R"({"time": 1700000002, "price": 102.5})"));
    // Every ping between a header and its quote was answered.
    EXPECT_TRUE(peer.wait_frame([](const std::string& t) { return t == "3"; }));

    client->stop_candles_stream("BTCUSD");
    EXPECT_TRUE(peer.wait_frame([](const std::string& t) { return t == R"(42["subfor", "BTCUSD"])"; }));
    EXPECT_EQ(client->get_realtime_candles("BTCUSD", 1s)->size(), 10u);
}

TEST_F(PocketOptionTrading, CancelAndUnansweredRequests)
{
    EXPECT_TRUE(client->sell_option(12345));
    EXPECT_TRUE(peer.wait_frame([](const std::string& t) { return t == R"(42["cancelOrder", {"ticket": "12345"}])"; }));
    // Requests in the numbered-event form are no frames of this link.
    EXPECT_THROW(client->get_server_time(1s), std::invalid_argument);
    EXPECT_THROW(client->get_asset_data(1s), std::invalid_argument);
    EXPECT_THROW(client->_init_get_raw_balance(1s), std::invalid_argument);
    // A closed link sends no cancel, and says so.
    client->close();
    EXPECT_FALSE(client->sell_option(678));
    EXPECT_FALSE(peer.wait_frame([](const std::string& t) { return t.find("678") != std::string::npos; }, 0s));
}

TEST_F(PocketOptionTrading, AReplyThatComesAfterItsWaitLeavesNothingBehind)
{
    auto api = client->api();
    // An order answered after its wait ended.
    peer.outcomes(Json::array({"silent"}));
    EXPECT_EQ(client->buy("EURUSD", 1, "call", 60, 200ms), std::nullopt);
    const auto order = peer.wait_event("order");
    ASSERT_TRUE(order);
    peer.push_binary("successopenOrder", Json{{"id", "po-late"}, {"requestId", (*order)["requestId"]}, {"amount", 1}});
    ASSERT_TRUE(handled_so_far());
    EXPECT_EQ(api->request_data.size(), 0u);
    EXPECT_EQ(api->request_data.expected_count(), 0u);
    EXPECT_FALSE(api->buy_info.contains("po-late"));

    // A deal that closes after its result wait ended.
    peer.outcomes(Json::array({"hold"}));
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    const Json id = (*reply)["id"];
    EXPECT_EQ(client->check_win(id, 200ms), std::nullopt);
    ASSERT_EQ(peer.desk_close(), 1);
    ASSERT_TRUE(handled_so_far());
    EXPECT_FALSE(api->buy_info.contains(id));
    EXPECT_FALSE(api->check_win_close_data.contains(id));
    EXPECT_FALSE(api->deal_results.contains(id));
    EXPECT_THROW(client->check_win(id, 20s), std::runtime_error);

    // The client goes on trading.
    peer.outcomes(Json::array({"win"}));
    const auto next = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(next && next->contains("id"));
    EXPECT_EQ(client->check_win((*next)["id"], 20s), 0.92);
}

TEST_F(PocketOptionTrading, AResultThatComesAsTheWaitEndsIsTheTradesResult)
{
    peer.outcomes(Json::array({"hold"}));
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    auto api = client->api();
    // The wait has run to its end and the order is not finished yet: the
    // deal closes now, and its result is filed.
    api->at_finish_order([&](const Json& ticket) {
        ASSERT_EQ(peer.desk_close(-1), 1);
        ASSERT_TRUE(api->deal_results.wait_for(ticket, 20s));
    });
    const std::optional<double> result = client->check_win((*reply)["id"], 0ms);
    api->at_finish_order({});
    EXPECT_EQ(result, -1.0) << "the broker closed the deal: the trade has its result";
    expect_no_order_entries(*api);
}

TEST_F(PocketOptionTrading, AnOrderThatCannotLeaveIsNotSent)
{
    env.set("pocketoption/send_lock_timeout_seconds", "1");
    auto api = client->api();
    {
        // The send lock is not free in time.
        std::lock_guard held(api->state()->ssl_Mutex);
        EXPECT_THROW(client->buy("EURUSD", 1, "call", 60, 20s), platform::OrderNotSent);
    }
    {
        // The socket closes while the order waits for the lock.
        std::unique_lock held(api->state()->ssl_Mutex);
        auto order = std::async(std::launch::async, [&] { return client->buy("EURUSD", 1, "call", 60, 20s); });
        api->websocket_client()->stop();
        held.unlock();
        EXPECT_THROW(order.get(), platform::OrderNotSent);
    }
    EXPECT_EQ(api->request_data.expected_count(), 0u);
    EXPECT_TRUE(peer.orders().empty());
    EXPECT_FALSE(peer.wait_frame([](const std::string& t) { return t.rfind("42[\"openOrder\"", 0) == 0; }, 0ms));
}

// The order waits for the send lock while the program begins to close:
// once it has the lock it does not go out. The next order after the close
// was called off is the first the broker gets.
TEST_F(PocketOptionTrading, AnOrderWaitingForTheSendLockAsTheCloseBeginsIsNotSent)
{
    env.set("pocketoption/send_lock_timeout_seconds", "120");
    auto api = client->api();
    EXPECT_TRUE(test_support::held_order_is_stopped(
        api->state()->ssl_Mutex, [&] { return api->request_data.expected_count(); },
        [&] { client->buy("EURUSD", 1, "call", 60, 20s); }));
    EXPECT_EQ(api->request_data.expected_count(), 0u);

    peer.outcomes(Json::array({"win"}));
    const auto next = client->buy("EURUSD", 2, "call", 60, 20s);
    ASSERT_TRUE(next && next->contains("id"));
    const auto orders = peer.orders();
    ASSERT_EQ(orders.size(), 1u);
    const auto frame = peer.wait_frame([](const std::string& t) { return t.rfind("42[\"openOrder\"", 0) == 0; }, 0ms);
    ASSERT_TRUE(frame);
    EXPECT_NE((*frame)["text"].get<std::string>().find(R"("requestId": "2")"), std::string::npos) << (*frame)["text"];
}

using PocketOptionClosing = test_support::OrdersAllowedAfterEachTest<PocketOptionTrading>;

// Once the close has begun only orders are held back: the cancel of a deal
// already open still reaches the broker, which closes the deal.
TEST_F(PocketOptionClosing, TheCancelOfAnOpenDealStillGoesOut)
{
    peer.outcomes(Json::array({"hold"}));
    const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
    ASSERT_TRUE(reply && reply->contains("id"));
    platform::stop_orders();
    client->sell_option((*reply)["id"]);
    const auto cancel = peer.wait_event("desk_cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["ticket"], (*reply)["id"]);
    EXPECT_TRUE((*cancel)["closed"].get<bool>());
}

}  // namespace
