// What a broken or hostile broker may send, over the real link of the
// scripted broker (a socket.io 4 server): values nested past the parser's
// limit, mebibyte texts, numbers past any range, NaN and Infinity, ids of
// the wrong kind, texts where numbers belong and the reverse, packets with a
// wrong type or attachment count, attachments without their header and
// headers without their attachment. Each row is sent while nothing waits,
// while an order waits for its reply, or while it waits for its result.
// After each one the client still runs, has filed nothing false (the waiting
// order gets the true reply or result sent after the row), and the next
// order trades to its result.
#include "po_fixture.h"

#include "platform/pytext.h"

#include <functional>
#include <future>

namespace {

using namespace po_test;

const std::string kMebibyte(1 << 20, 'm');

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

class PocketOptionHostile : public PocketOptionFixture {
protected:
    void SetUp() override
    {
        PocketOptionFixture::SetUp();
        peer.set_assets(kAssets);
        peer.desk(true, 50);
        client = connected();
        ASSERT_TRUE(client->get_raw_asset(20s));
        ASSERT_EQ(client->get_balance(), 50000.0);
    }
    void TearDown() override
    {
        client->close();
        PocketOptionFixture::TearDown();
    }

    // A true order trades to its true result.
    void trades_on()
    {
        peer.outcomes(Json::array({"win"}));
        const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
        ASSERT_TRUE(reply && reply->contains("id")) << (reply ? reply->dump() : "no reply");
        EXPECT_EQ(client->check_win((*reply)["id"], 20s), 0.92);
    }

    static inline const Json kAssets = Json::parse(R"([[1, "EURUSD", 0, 0, 0, 92, 0, 0, 0, 0, 0, 0, 0, 0, true]])");
    std::unique_ptr<PocketOption> client;
};

// Where a row is sent, and what it is given: nothing, the request id of the
// order waiting for its reply, or the id of the order waiting for its result.
enum class At { Idle, Reply, Result };

using Peer = test_support::PocketOptionPeer;

struct Row {
    std::string name;
    At at;
    std::function<void(Peer&, const std::string& key)> send;
};

// One event whose payload is the attachment `payload`, sent as written.
void binary_event(Peer& peer, const std::string& name, const std::string& payload)
{
    ASSERT_EQ(peer.send_raw(R"(451-[")" + name + R"(",{"_placeholder":true,"num":0}])"), 1);
    ASSERT_EQ(peer.send_raw_binary(payload), 1);
}

std::string text_of(const std::string& key)
{
    return platform::py::dumps(Json(key));
}

std::vector<Row> rows()
{
    std::vector<Row> r;
    auto raw = [](std::string frame) {
        return [frame](Peer& peer, const std::string&) { ASSERT_EQ(peer.send_raw(frame), 1); };
    };
    auto event = [](std::string name, std::function<std::string(const std::string&)> payload) {
        return [name, payload](Peer& peer, const std::string& key) { binary_event(peer, name, payload(key)); };
    };
    // A reply to the waiting request: {"requestId": <its id>, <members>}.
    auto reply = [&](std::string members) {
        return event("successopenOrder",
                     [members](const std::string& key) { return R"({"requestId": )" + text_of(key) + ", " + members + "}"; });
    };
    // A closed deal of the waiting order: [{"id": <its id>, <members>}].
    auto closed = [&](std::string members) {
        return event("updateClosedDeals",
                     [members](const std::string& key) { return R"([{"id": )" + text_of(key) + ", " + members + "}]"; });
    };
    // A refund of the waiting order: {"ticket": <its id>, <members>}.
    auto refund = [&](std::string members) {
        return event("successrefund",
                     [members](const std::string& key) { return R"({"ticket": )" + text_of(key) + ", " + members + "}"; });
    };
    auto fixed = [](std::string payload) { return [payload](const std::string&) { return payload; }; };
    const std::string deep = nested(100000);

    // Nesting past the limit.
    r.push_back({"an asset list nested past the limit", At::Idle, event("updateAssets", fixed(deep))});
    r.push_back({"a reply nested past the limit", At::Reply, reply(R"("id": "po-x", "amount": )" + deep)});
    r.push_back({"a text frame nested past the limit", At::Idle, raw("42" + deep)});
    // Mebibyte texts where the client scans or files text.
    r.push_back({"a mebibyte text frame", At::Idle, raw(R"(42["x", ")" + kMebibyte + R"("])")});
    r.push_back({"a quote of a mebibyte asset", At::Idle, event("updateStream", fixed(R"([[")" + kMebibyte + R"(", 1, 2]])"))});
    r.push_back({"a mebibyte order id", At::Reply, reply(R"("id": ")" + kMebibyte + R"(", "amount": 1)")});
    r.push_back({"a mebibyte request id", At::Idle, event("successopenOrder", fixed(R"({"requestId": ")" + kMebibyte + R"(", "id": 1})"))});
    // Numbers past any range, NaN and Infinity; negative and huge ids.
    for (const char* number : {"1e300", "-1e300", "NaN", "Infinity", "-Infinity"}) {
        const std::string n = number;
        r.push_back({"a profit of " + n, At::Result, closed(R"("profit": )" + n + R"(, "closePrice": 1.2)")});
        r.push_back({"a refund of " + n, At::Result, refund(R"("amount": )" + n)});
        r.push_back({"a balance of " + n, At::Idle,
                     event("successupdateBalance", fixed(R"({"isDemo": 1, "balance": )" + n + "}"))});
        r.push_back({"an order id of " + n, At::Reply, reply(R"("id": )" + n + R"(, "amount": 1)")});
        r.push_back({"a quote time of " + n, At::Idle, event("updateStream", fixed(R"([["EURUSD", )" + n + ", 2]]"))});
        r.push_back({"an open time of " + n, At::Idle,
                     event("successopenOrder", fixed(R"({"requestId": "0", "id": "po-x", "openTimestamp": )" + n + "}"))});
    }
    for (const char* number : {"1e300", "-1e300", "NaN", "Infinity", "-Infinity", "-1", "-9223372036854775808",
                               "18446744073709551615", "99999999999999999999999"}) {
        const std::string n = number;
        r.push_back({"a request id of " + n, At::Idle,
                     event("successopenOrder", fixed(R"({"requestId": )" + n + R"(, "id": "po-x", "amount": 1})"))});
        r.push_back({"a ticket of " + n, At::Idle, event("successrefund", fixed(R"({"ticket": )" + n + R"(, "amount": 1})"))});
        r.push_back({"a deal id of " + n, At::Idle,
                     event("updateClosedDeals", fixed(R"([{"id": )" + n + R"(, "profit": 1, "closePrice": 1.2}])"))});
        r.push_back({"an index of " + n, At::Idle, event("loadHistoryPeriod", fixed(R"({"index": )" + n + "}"))});
    }
    for (const char* number : {"NaN", "Infinity"})
        r.push_back({std::string("a close price of ") + number, At::Result,
                     closed(R"("profit": 0.5, "closePrice": )" + std::string(number))});
    // A loss beyond the stake, a win beyond any payout, a refund beyond the stake.
    r.push_back({"a loss beyond the stake", At::Result, closed(R"("profit": -1.5, "closePrice": 1.2)")});
    r.push_back({"a win of a thousand stakes", At::Result, closed(R"("profit": 1000, "closePrice": 1.2)")});
    r.push_back({"a refund beyond the stake", At::Result, refund(R"("amount": 2)")});
    r.push_back({"a negative refund", At::Result, refund(R"("amount": -1)")});
    // Texts where numbers are read, and the reverse.
    r.push_back({"a profit as a text", At::Result, closed(R"("profit": "0.92", "closePrice": 1.2)")});
    r.push_back({"a refund as a text", At::Result, refund(R"("amount": "1")")});
    r.push_back({"a close price as a text", At::Result, closed(R"("profit": 0.5, "closePrice": "1.2")")});
    r.push_back({"a balance as a text", At::Idle, event("successupdateBalance", fixed(R"({"isDemo": 1, "balance": "7"})"))});
    r.push_back({"an account flag as a text", At::Idle, event("successupdateBalance", fixed(R"({"isDemo": "1", "balance": 7})"))});
    r.push_back({"an order id as a record", At::Reply, reply(R"("id": {"id": 1}, "amount": 1)")});
    r.push_back({"an order id as a truth", At::Reply, reply(R"("id": true, "amount": 1)")});
    r.push_back({"an order id as a fraction", At::Reply, reply(R"("id": 1001.5, "amount": 1)")});
    r.push_back({"a quote whose asset is a number", At::Idle, event("updateStream", fixed("[[7, 1, 2]]"))});
    r.push_back({"a quote that is a text", At::Idle, event("updateStream", fixed(R"("EURUSD")"))});
    // Packets with a wrong type digit or attachment count: not read.
    const auto good_reply = [](const std::string& key) {
        return R"({"requestId": )" + text_of(key) + R"(, "id": "po-false", "amount": 1})";
    };
    auto after_header = [good_reply](std::string header) {
        return [header, good_reply](Peer& peer, const std::string& key) {
            ASSERT_EQ(peer.send_raw(header), 1);
            ASSERT_EQ(peer.send_raw_binary(good_reply(key)), 1);
        };
    };
    r.push_back({"a binary acknowledgement", At::Reply, after_header(R"(461-["successopenOrder",{"_placeholder":true,"num":0}])")});
    r.push_back({"an event announcing two attachments", At::Reply,
                 after_header(R"(452-["successopenOrder",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])")});
    r.push_back({"an event announcing none", At::Reply, after_header(R"(450-["successopenOrder",{}])")});
    r.push_back({"an unknown packet type", At::Reply, after_header(R"(471-["successopenOrder",{"_placeholder":true,"num":0}])")});
    r.push_back({"a count that is no number", At::Reply, after_header(R"(45x-["successopenOrder",{"_placeholder":true,"num":0}])")});
    r.push_back({"an engine packet of no type", At::Idle, raw("9")});
    r.push_back({"an empty text frame", At::Idle, raw("")});
    // Attachments without their header, headers without their attachment.
    r.push_back({"an attachment without its header", At::Reply, [good_reply](Peer& peer, const std::string& key) {
                     ASSERT_EQ(peer.send_raw_binary(good_reply(key)), 1);
                 }});
    r.push_back({"a header without its attachment", At::Reply,
                 raw(R"(451-["successopenOrder",{"_placeholder":true,"num":0}])")});
    r.push_back({"an asset list header without its attachment", At::Reply,
                 raw(R"(451-["updateAssets",{"_placeholder":true,"num":0}])")});
    r.push_back({"an attachment in the old protocol's form", At::Reply, [good_reply](Peer& peer, const std::string& key) {
                     binary_event(peer, "successopenOrder", "\x04" + good_reply(key));
                 }});
    return r;
}

TEST_F(PocketOptionHostile, TheClientFilesNothingFalseAndTradesOn)
{
    auto api = client->api();
    int good = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const int orders_before = static_cast<int>(peer.orders().size());
        switch (row.at) {
        case At::Idle:
            row.send(peer, "");
            ASSERT_TRUE(handled_so_far());
            break;
        case At::Reply: {
            peer.outcomes(Json::array({"silent"}));
            auto waiting = std::async(std::launch::async, [&] { return client->buy("EURUSD", 1, "call", 60, 20s); });
            const auto order = peer.wait_event("order", [](const Json& e) { return e["order_id"].is_null(); });
            ASSERT_TRUE(order);
            const std::string request_id = (*order)["requestId"].get<std::string>();
            row.send(peer, request_id);
            ASSERT_TRUE(handled_so_far());
            // The true reply, after the row: the order gets it, not the row's.
            const std::string id = "po-good-" + std::to_string(++good);
            peer.push_binary("successopenOrder", Json{{"requestId", request_id}, {"id", id}, {"amount", 1}});
            const auto reply = waiting.get();
            ASSERT_TRUE(reply);
            EXPECT_EQ((*reply)["id"], id);
            peer.push_binary("updateClosedDeals", Json::array({{{"id", id}, {"profit", -1}, {"closePrice", 1.3}}}));
            EXPECT_EQ(client->check_win(id, 20s), -1.0);
            break;
        }
        case At::Result: {
            peer.outcomes(Json::array({"hold"}));
            const auto reply = client->buy("EURUSD", 1, "call", 60, 20s);
            ASSERT_TRUE(reply && reply->contains("id"));
            const Json id = (*reply)["id"];
            auto result = std::async(std::launch::async, [&] { return client->check_win(id, 20s); });
            row.send(peer, id.get<std::string>());
            ASSERT_TRUE(handled_so_far());
            // The true result, after the row: the wait gets it, not the row's.
            ASSERT_EQ(peer.desk_close(), 1);
            EXPECT_EQ(result.get(), 0.92);
            break;
        }
        }
        // Still running, nothing false kept, no order but the test's own.
        EXPECT_TRUE(client->check_connect());
        EXPECT_EQ(api->request_data.size(), 0u);
        EXPECT_EQ(api->request_data.expected_count(), 0u);
        EXPECT_FALSE(api->buy_info.contains("po-x"));
        EXPECT_FALSE(api->buy_info.contains("po-false"));
        EXPECT_EQ(client->get_raw_asset(0ms), kAssets);
        EXPECT_EQ(client->get_balance(), 50000.0);
        EXPECT_EQ(static_cast<int>(peer.orders().size()), orders_before + (row.at == At::Result ? 1 : 0));
        trades_on();
    }
}

}  // namespace
