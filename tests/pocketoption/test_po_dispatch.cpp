// The Pocket Option dispatcher, fed frame by frame without a socket: the
// header and attachment chain (asset lists, balances, quotes), the payloads
// filed by their shape, the observer, and the send lock free after a
// failure. The frames the dispatcher answers with travel on a socket and
// are tested against the scripted broker.
#include "po_fixture.h"

#include "pocketoption_client/ws/client.h"

#include <vector>

namespace {

using namespace po_test;
namespace ws = ::pocketoption_client::ws;

class PocketOptionDispatch : public PocketOptionFixture {
protected:
    void SetUp() override
    {
        PocketOptionFixture::SetUp();
        api = connection("wss://127.0.0.1:1/socket.io/?EIO=4&transport=websocket");
        client = api->prepare_websocket();
        state = client->state();
    }

    void text(const std::string& frame) { client->on_message(client->wss(), frame, false); }
    void binary(const Json& value) { client->on_message(client->wss(), value.dump(), true); }
    void binary_bytes(const std::string& bytes) { client->on_message(client->wss(), bytes, true); }
    // A binary event: its header, then its one attachment.
    void event(const std::string& name, const Json& value)
    {
        text(R"(451-[")" + name + R"(",{"_placeholder":true,"num":0}])");
        binary(value);
    }

    std::vector<Json> ticks(const std::string& asset)
    {
        return api->realtime_price.read([&](const auto& rings) {
            const auto it = rings.find(asset);
            return it == rings.end() ? std::vector<Json>{}
                                     : std::vector<Json>(it->second.ticks.begin(), it->second.ticks.end());
        });
    }

    static Json quote(const std::string& asset, long long time, double price)
    {
        return Json::array({Json::array({asset, time, price})});
    }

    std::shared_ptr<::pocketoption_client::pocketoption_client> api;
    std::shared_ptr<ws::WebsocketClient> client;
    std::shared_ptr<::pocketoption_client::global_value::ConnectionState> state;
};

TEST_F(PocketOptionDispatch, AssetListsReplaceTheWholeList)
{
    text(ws::kAssetsHeader);
    EXPECT_EQ(api->async_name(), ws::kAssetsHeader);
    binary(Json::parse(R"([[1, "EURUSD"], [2, "GBPUSD"]])"));
    EXPECT_EQ(api->async_name(), "");
    EXPECT_EQ(api->updateAssets_data.get(), Json::parse(R"([[1, "EURUSD"], [2, "GBPUSD"]])"));
    text(ws::kAssetsHeader);
    binary(Json::parse(R"([[3, "BTCUSD"]])"));
    EXPECT_EQ(api->updateAssets_data.get(), Json::parse(R"([[3, "BTCUSD"]])"));
}

TEST_F(PocketOptionDispatch, BalancesByAccount)
{
    struct Case {
        Json payload;
        std::optional<Json> real;
        std::optional<Json> practice;
    };
    const Case cases[] = {
        {{{"isDemo", 1}, {"balance", 100}}, std::nullopt, Json(100)},
        {{{"isDemo", 0}, {"balance", 55.5}}, Json(55.5), Json(100)},
        {{{"isDemo", 2}, {"balance", 7}}, Json(55.5), Json(100)},
        {{{"balance", 9}}, Json(55.5), Json(100)},  // no isDemo: dropped
    };
    for (const auto& c : cases) {
        text(ws::kBalanceHeader);
        binary(c.payload);
        EXPECT_EQ(state->real_balance(), c.real) << c.payload;
        EXPECT_EQ(state->practice_balance(), c.practice) << c.payload;
        EXPECT_EQ(api->async_name(), "");
    }
}

TEST_F(PocketOptionDispatch, QuotesGoToTheRingOfTheirStream)
{
    api->start_ring("BTCUSD", 10);
    for (int i = 0; i < 12; ++i) {
        text(ws::kStreamHeader);
        binary(quote("BTCUSD", 1700000000 + i, 100.5 + i));
    }
    const auto kept = ticks("BTCUSD");
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front(), Json::parse(R"({"time": 1700000002, "price": 102.5})"));
    EXPECT_EQ(kept.back(), Json::parse(R"({"time": 1700000011, "price": 111.5})"));

    // A new stream of the asset starts empty, with its own size.
    api->start_ring("BTCUSD", 3);
    EXPECT_TRUE(ticks("BTCUSD").empty());
    for (int i = 0; i < 4; ++i) {
        text(ws::kStreamHeader);
        binary(quote("BTCUSD", i, 1.0));
    }
    EXPECT_EQ(ticks("BTCUSD").size(), 3u);
    EXPECT_EQ(ticks("BTCUSD").front()["time"], 1);
}

TEST_F(PocketOptionDispatch, PendingHeaderRules)
{
    api->start_ring("EURUSD", 5);
    // A quote of an asset without a stream is dropped and creates no ring.
    text(ws::kStreamHeader);
    binary(quote("GBPUSD", 1, 1.0));
    EXPECT_EQ(api->async_name(), "");
    EXPECT_TRUE(ticks("GBPUSD").empty());
    EXPECT_FALSE(api->realtime_price.read([](const auto& rings) { return rings.count("GBPUSD") > 0; }));

    // A ping between a header and its attachment leaves the header pending.
    text(ws::kStreamHeader);
    text("2");
    EXPECT_EQ(api->async_name(), ws::kStreamHeader);
    binary(quote("EURUSD", 2, 1.5));
    EXPECT_EQ(ticks("EURUSD").size(), 1u);

    // Two headers in a row: the second is pending.
    text(ws::kStreamHeader);
    text(ws::kAssetsHeader);
    EXPECT_EQ(api->async_name(), ws::kAssetsHeader);
    binary(Json::array());
    EXPECT_EQ(api->updateAssets_data.get(), Json::array());

    // A header followed by another text frame: cleared, and that frame gets
    // no further handling.
    text(ws::kBalanceHeader);
    text(R"(42["successauth",{}])");
    EXPECT_EQ(api->async_name(), "");
    EXPECT_FALSE(state->check_auth_finish());

    // An attachment that is no JSON: dropped, header cleared, the next frame handled.
    text(ws::kAssetsHeader);
    binary_bytes("\xff\xfe not json");
    EXPECT_EQ(api->async_name(), "");
    text(R"(42["successauth",{}])");
    EXPECT_TRUE(state->check_auth_finish());
    EXPECT_EQ(state->check_websocket_if_connect(), 1);
}

TEST_F(PocketOptionDispatch, AHeaderPendingOnTheLastSocketIsNoHeaderOfTheNext)
{
    // The last socket closed between a header and its attachment.
    text(ws::kBalanceHeader);
    EXPECT_EQ(api->async_name(), ws::kBalanceHeader);
    const auto next = api->prepare_websocket();
    EXPECT_EQ(api->async_name(), "");
    // The new socket's first frames are read as what they are.
    next->on_message(next->wss(), R"(42["successauth",{}])", false);
    EXPECT_TRUE(next->state()->check_auth_finish());
}

TEST_F(PocketOptionDispatch, PayloadsFiledByShapeWhileAwaited)
{
    for (const char* id : {"7", "8", "9", "11", "12"})
        api->request_data.expect(id);
    api->getcandle_data.expect(Json(5));

    event("successopenOrder", Json::parse(R"({"requestId": 7, "id": "a", "amount": 2})"));
    EXPECT_EQ(api->request_data.get("7"), Json::parse(R"({"requestId": 7, "id": "a", "amount": 2})"));
    // The order it opened is known from then on.
    EXPECT_EQ(api->buy_info.get("a"), api->request_data.get("7"));
    event("failopenOrder", Json::parse(R"({"requestId": "8"})"));
    EXPECT_TRUE(api->request_data.contains("8"));

    event("loadHistoryPeriod", Json::parse(R"({"index": 5, "requestId": "9", "data": []})"));
    EXPECT_TRUE(api->getcandle_data.contains(Json(5)));
    EXPECT_FALSE(api->getcandle_data.contains(Json("5")));
    EXPECT_TRUE(api->request_data.contains("9"));

    // Nobody awaits these: nothing is kept.
    event("successopenOrder", Json::parse(R"({"requestId": "10", "id": "b", "amount": 1})"));
    event("loadHistoryPeriod", Json::parse(R"({"index": 6})"));
    EXPECT_FALSE(api->request_data.contains("10"));
    EXPECT_FALSE(api->buy_info.contains("b"));
    EXPECT_FALSE(api->getcandle_data.contains(Json(6)));

    // The records of a deal, for an order that is known.
    event("updateClosedDeals", Json::parse(R"([{"id": "a", "profit": 1.8, "closePrice": 1.2}, {"id": "d2"}, 5])"));
    EXPECT_TRUE(api->check_win_close_data.contains(Json("a")));
    EXPECT_FALSE(api->check_win_close_data.contains(Json("d2")));
    EXPECT_EQ(api->deal_results.get(Json("a")), 1.8);
    // A later record replaces the earlier one under the same key.
    event("updateClosedDeals", Json::parse(R"([{"id": "a", "profit": -2, "closePrice": 1.3}])"));
    EXPECT_EQ((*api->check_win_close_data.get(Json("a")))["profit"], -2);
    EXPECT_EQ(api->deal_results.get(Json("a")), -2.0);
    // A refund wins over a closed deal; one without an amount is none.
    event("successrefund", Json::parse(R"({"ticket": "a"})"));
    EXPECT_FALSE(api->check_win_refund_data.contains(Json("a")));
    event("successrefund", Json::parse(R"({"ticket": "a", "amount": 0.5})"));
    EXPECT_TRUE(api->check_win_refund_data.contains(Json("a")));
    EXPECT_EQ(api->deal_results.get(Json("a")), -1.5);
    event("updateClosedDeals", Json::parse(R"([{"id": "a", "profit": 1.8, "closePrice": 1.4}])"));
    EXPECT_EQ(api->deal_results.get(Json("a")), -1.5);
    // Records of an order this connection did not open are not kept.
    event("successrefund", Json::parse(R"({"ticket": "po-2", "amount": 1})"));
    event("updateClosedDeals", Json::parse(R"([{"id": "po-2", "profit": 1, "closePrice": 1.2}])"));
    EXPECT_FALSE(api->check_win_refund_data.contains(Json("po-2")));
    EXPECT_FALSE(api->check_win_close_data.contains(Json("po-2")));

    // Text frames are not filed, whatever they carry.
    text(R"(42["successopenOrder", {"requestId": "11"}])");
    EXPECT_FALSE(api->request_data.contains("11"));
    // Nor is a binary frame that no event announced, or one of an event
    // announcing two attachments.
    binary(Json::parse(R"({"requestId": "11"})"));
    EXPECT_FALSE(api->request_data.contains("11"));
    text(R"(452-["successopenOrder",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])");
    binary(Json::parse(R"({"requestId": "11"})"));
    binary(Json::parse(R"({"requestId": "12"})"));
    EXPECT_FALSE(api->request_data.contains("11"));
    EXPECT_FALSE(api->request_data.contains("12"));
    // Bytes that are no JSON fill nothing.
    text(R"(451-["successopenOrder",{"_placeholder":true,"num":0}])");
    binary_bytes("{not json");
    EXPECT_EQ(api->request_data.size(), 3u);
    // The next event is read as usual.
    event("successopenOrder", Json::parse(R"({"requestId": "12"})"));
    EXPECT_TRUE(api->request_data.contains("12"));
}

TEST_F(PocketOptionDispatch, ObserverSeesEveryFrameFirst)
{
    std::vector<Json> seen;
    ::pocketoption_client::global_value::set_client_callback([&](const Json& frame) { seen.push_back(frame); });
    text("2");
    text(ws::kAssetsHeader);
    binary(Json::array({1}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "2");
    EXPECT_EQ(seen[1], ws::kAssetsHeader);
    EXPECT_TRUE(seen[2].is_binary());
    ::pocketoption_client::global_value::set_client_callback({});
    text("2");
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(PocketOptionDispatch, SendLockIsFreeAfterEveryFrame)
{
    // A failing observer ends the handling of its frame; the lock is free
    // again and the next frame is handled.
    ::pocketoption_client::global_value::set_client_callback([](const Json&) { throw std::runtime_error("boom"); });
    text(R"(42["successauth",{}])");
    EXPECT_FALSE(state->check_auth_finish());
    ASSERT_TRUE(state->ssl_Mutex.try_lock());
    state->ssl_Mutex.unlock();
    ::pocketoption_client::global_value::set_client_callback({});
    text(R"(42["successauth",{}])");
    EXPECT_TRUE(state->check_auth_finish());
    EXPECT_FALSE(log_lines_with("boom").empty());
}

}  // namespace
