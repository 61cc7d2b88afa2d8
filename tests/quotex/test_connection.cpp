// The Quotex connection object against a real socket.io 2 server: the
// handshake, the authorization with the browser's session frame, ping and
// pong, events both ways with their binary attachments, a server close, an
// abrupt drop, a refused handshake and an authorization that never comes.
#include "connection_fixture.h"
#include "platform/exit_hooks.h"
#include "quotex_client/ws/client.h"

#include <gtest/gtest.h>

namespace {

using namespace quotex_test;

TEST_F(QuotexConnection, AuthorisesWithTheSessionFrameOfItsAccount)
{
    auto demo = connected(1);
    auto auth = peer.wait_event("authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], kSession);
    EXPECT_EQ((*auth)["isDemo"], 1);
    EXPECT_EQ((*auth)["accepted"], true);
    // The given frame goes out with its account flag set anew, in the
    // writing with blanks, members in their order.
    const std::string expected = R"(42["authorization", {"session": "S3ss10n", "isDemo": 1, "tournamentId": 0}])";
    EXPECT_TRUE(peer.wait_frame([&](const Json& e) { return e.value("text", "") == expected; }));
    EXPECT_EQ(demo->state()->SSID(), expected);
    EXPECT_EQ(demo->get_req_id(), "1");
    EXPECT_EQ(demo->get_req_id(), "2");

    auto real = connected(0);
    auth = peer.wait_event("authorization", [](const Json& e) { return e["isDemo"] == 0; });
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], kSession);
    EXPECT_NE(demo->object_id(), real->object_id());
    EXPECT_EQ(real->get_req_id(), "1");
}

TEST_F(QuotexConnection, HandshakeCarriesOurHeadersAndOffersNoExtension)
{
    auto api = connected();
    auto connection = peer.wait_event("connection");
    ASSERT_TRUE(connection);
    const Json& headers = (*connection)["headers"];
    EXPECT_EQ((*connection)["path"], "/socket.io/?EIO=3&transport=websocket");
    EXPECT_EQ(headers.value("origin", ""), "https://" + peer.host());
    EXPECT_EQ(headers.value("user-agent", ""), kUserAgent);
    EXPECT_EQ(headers.value("cookie", ""), kCookie);
    // The server would compress frames for a client that offered it.
    EXPECT_FALSE(headers.contains("sec-websocket-extensions")) << headers.dump();
}

TEST_F(QuotexConnection, EnginePingIsAnsweredWithPong)
{
    auto api = connected();
    EXPECT_TRUE(api->ping_to_server_2()());
    EXPECT_TRUE(peer.wait_frame([](const Json& e) { return e.value("text", "") == "2"; }));
    EXPECT_TRUE(seen.wait("3"));
    EXPECT_TRUE(api->ping_to_server()());
    EXPECT_TRUE(peer.wait_emit("tick"));
}

TEST_F(QuotexConnection, EventsBothWaysWithBinaryAttachments)
{
    auto api = connected();
    // Ours, as socket.io parsed it.
    const std::string id = api->get_req_id();
    const quotex_client::quotex_client::AwaitedReply awaited(*api, id);
    ASSERT_TRUE(api->buy()("EUR\"USD\\x", 2.5, "put", 1700000060.0, id));
    auto order = peer.wait_emit("orders/open");
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["args"][0], Json::parse(R"({"asset": "EUR\"USD\\x", "amount": 2.5, "action": "put",
        "requestId": "1", "isDemo": 1, "time": 1700000060, "optionType": 1})"));
    // The broker's answer arrives as a header and a binary attachment.
    auto reply = awaited.wait_for(20s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains("id"));
    EXPECT_TRUE(seen.wait(R"(451-["s_orders/open",{"_placeholder":true,"num":0}])"));
    const auto frames = seen.frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) {
        return f.second && !f.first.empty() && f.first[0] == '\x04';
    }));

    // A settings list announced by its header.
    peer.emit("settings/list", Json::parse(R"([{"settings": "{\"chartType\": 2}"}])"));
    auto list = api->wait_for(
        [&]() -> std::optional<Json> {
            Json s = api->settings_list.snapshot();
            return s.is_array() ? std::optional<Json>(s) : std::nullopt;
        },
        20s);
    ASSERT_TRUE(list);
    ASSERT_TRUE(api->settings()(true, 5s));
    auto store = peer.wait_emit("settings/store");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)["args"][0], Json::parse(R"({"chartId": "graph", "settings": {"chartType": 2}})"));
}

TEST_F(QuotexConnection, PreBuyBurstGoesOutInOrder)
{
    auto api = connected();
    EXPECT_TRUE(api->prepare_doing_buy("EURUSD_otc"));
    for (const char* name : {"instruments/update", "chart_notification/get", "depth/unfollow", "depth/follow"})
        EXPECT_TRUE(peer.wait_emit(name)) << name;
    EXPECT_TRUE(peer.wait_frame([](const Json& e) {
        return e.value("text", "") == R"(42["instruments/update", {"asset": "EURUSD_otc", "period": 60}])";
    }));
    EXPECT_TRUE(peer.wait_frame([](const Json& e) { return e.value("text", "") == R"(42["depth/follow", "EURUSD_otc"])"; }));
}

TEST_F(QuotexConnection, ServerCloseEndsTheLinkAndItsWaits)
{
    auto api = connected();
    ASSERT_EQ(peer.close_clients(), 1);
    // A wait for a reply that can no longer come ends with the link.
    auto never = api->wait_for([&] { return api->request_data.get("99"); }, 60s);
    EXPECT_FALSE(never);
    EXPECT_TRUE(api->link_closed());
    EXPECT_EQ(api->state()->check_websocket_if_connect(), 0);
    EXPECT_FALSE(api->send_websocket_request(R"(42["tick"])"));
    // What the link learnt stays readable.
    EXPECT_TRUE(api->state()->SSID());
    EXPECT_EQ(api->state()->practice_balance(), Json(10000));
}

TEST_F(QuotexConnection, AbruptDropIsNoticed)
{
    auto api = connected();
    ASSERT_EQ(peer.drop_clients(), 1);
    auto never = api->wait_for([&] { return api->request_data.get("99"); }, 60s);
    EXPECT_FALSE(never);
    EXPECT_TRUE(api->link_closed());
}

TEST_F(QuotexConnection, RefusedHandshakeGivesTheErrorText)
{
    peer.refuse_handshakes(403);
    auto api = make(options());
    const auto [ok, reason] = api->connect(1);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->empty());
    EXPECT_FALSE(api->websocket_alive());
}

TEST_F(QuotexConnection, BrokerClosingBeforeAuthorisationIsAClosedLink)
{
    peer.set_auth("refuse");
    auto api = make(options());
    EXPECT_EQ(api->connect(1), (quotex_client::ConnectResult{false, "Websocket connection closed."}));
}

// The deadline that runs out here also bounds the TLS and WebSocket handshake
// before it, which a loaded machine stretched past a short one (and the
// broker then never saw the link it must see closed): the fixture's is kept.
TEST_F(QuotexConnection, AuthorisationThatNeverComesEndsByTheDeadlineAndClosesTheSocket)
{
    peer.set_auth("silent");
    auto api = make(options());
    EXPECT_EQ(api->connect(1),
              (quotex_client::ConnectResult{false, "The broker did not authorise the link in time."}));
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_FALSE(api->websocket_alive());
}

TEST_F(QuotexConnection, SessionFramesThatCannotBeReadOpenNothing)
{
    for (const char* frame : {"42", "4", "42not json", R"(42["authorization"])", R"(42["authorization", 5])"}) {
        auto api = make(options(std::string(frame)));
        EXPECT_EQ(api->connect(1), (quotex_client::ConnectResult{false, "ssid error"})) << frame;
        EXPECT_FALSE(api->websocket_alive()) << frame;
    }
    EXPECT_EQ(peer.client_count(), 0);
}

TEST_F(QuotexConnection, FramesForALinkNotAuthorisedAreDropped)
{
    auto api = make(options());
    EXPECT_FALSE(api->send_websocket_request(R"(42["tick"])"));
    EXPECT_FALSE(api->prepare_doing_buy("EURUSD"));
    peer.set_auth("silent");
    env.set("quotex/connect_timeout_seconds", "2");
    EXPECT_FALSE(api->connect(1).first);
    EXPECT_FALSE(api->ping_to_server()());
}

TEST_F(QuotexConnection, CloseEndsTheThreadAndWithdrawsTheExitLogout)
{
    auto& hooks = platform::ExitHooks::instance();
    const std::size_t before = hooks.size();
    auto o = options();
    o.auto_logout = true;
    auto first = make(o);
    ASSERT_TRUE(first->connect(1).first);
    auto second = make(o);
    ASSERT_TRUE(second->connect(0).first);
    EXPECT_EQ(hooks.size(), before + 2);
    first->close();
    EXPECT_FALSE(first->websocket_alive());
    EXPECT_EQ(hooks.size(), before + 1);
    EXPECT_TRUE(peer.wait_event("disconnect"));
    second.reset();
    EXPECT_EQ(hooks.size(), before);
}

TEST_F(QuotexConnection, CloseDuringTheStartEndsItAtOnce)
{
    peer.set_auth("silent");
    auto api = make(options());
    std::thread closer([&] {
        peer.wait_event("authorization");
        api->close();
    });
    EXPECT_EQ(api->connect(1), (quotex_client::ConnectResult{false, "Websocket connection closed."}));
    closer.join();
}

}  // namespace
