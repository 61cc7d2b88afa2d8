// The Olymp Trade facade's session side against the scripted broker: the
// handshake with the session cookie, the server time and the two accounts
// (by their group or, without one, by their place) with their currency, the
// account modes, balance updates, refused and failed starts, a second
// connect, the HTTP session, payouts, asset data and the candle stream.
#include "facade_fixture.h"

#include "olymptrade_client/api.h"
#include "olymptrade_client/global_value.h"
#include "platform/logging.h"
#include "support/log_capture.h"

#include <QTest>

#include <optional>
#include <vector>

using namespace olymptrade_test;

TEST_F(OlymptradeFacade, ConnectOpensWithTheSessionCookieThenAsksTimeAndAccounts)
{
    auto facade = connected();
    const auto connection = peer.wait_event("ws_connection");
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)["path"], "/otp");
    EXPECT_EQ((*connection)["headers"]["cookie"], "session=session-under-test;");
    EXPECT_FALSE((*connection)["headers"].contains("origin"));

    // Compared as text, so the blanks after colons and commas are part of what is checked.
    EXPECT_EQ(frame_text(90), R"([{"t": 2, "e": 90, "uuid": "1"}])");
    EXPECT_EQ(frame_text(98), R"([{"t": 2, "e": 98, "uuid": "balance", "d": [54]}])");
    // Frames of one event number are taken in the order they arrived, so this is the second 98
    // frame, the start-up list behind the balance request.
    const Json init = frame(98);
    EXPECT_EQ(init[0]["uuid"], "AVUO2SKENNV69TVDSL1");
    EXPECT_EQ(init[0]["d"].size(), 64u);

    // The practice account is selected: the demo amount.
    EXPECT_EQ(facade->get_balance(), 10000.0);
    EXPECT_EQ(facade->currency("PRACTICE"), "USD");
    EXPECT_EQ(facade->currency("REAL"), "USD");
    EXPECT_EQ(facade->api()->session.cookie("session"), "session-under-test");
    EXPECT_EQ(facade->get_ssid(), "session-under-test");
    EXPECT_TRUE(facade->check_connect());
}

TEST_F(OlymptradeFacade, AccountModesSelectLocallyAndOtherWordsAreRefused)
{
    auto facade = connected();
    // Held in an optional so that the capture can end before the log assertions run; the lines are
    // copied out first, since reset destroys the capture.
    std::optional<test_support::LogCapture> log(std::in_place, test_support::LogCapture::Levels::AsTheyAre);
    EXPECT_TRUE(facade->change_balance("REAL"));
    EXPECT_EQ(facade->get_balance(), 1000.0);
    // The words are matched exactly, so the lower-case "real" is refused as well. A refused word
    // leaves the mode as it was, and the amount stays at the real account's 1000.
    for (const char* word : {"Demo", "real", ""}) {
        EXPECT_FALSE(facade->change_balance(word)) << word;
        EXPECT_EQ(facade->get_balance(), 1000.0) << word;
    }
    EXPECT_TRUE(facade->change_balance("PRACTICE"));
    EXPECT_EQ(facade->get_balance(), 10000.0);
    const std::vector<std::string> root_lines = log->lines();
    log.reset();
    // One line for each refused word; the two accepted changes add none.
    ASSERT_EQ(root_lines.size(), 3u);
    EXPECT_NE(root_lines[0].find("**warning** change_balance() need input \"REAL\"/\"PRACTICE\" "), std::string::npos);
}

TEST_F(OlymptradeFacade, AccountsAreTakenByTheirGroupWhateverTheirOrder)
{
    // Scripted before connecting, because the accounts are read during the start. Demo stands
    // first here, so taking the accounts by place would swap them.
    peer.call(Json{{"cmd", "accounts"},
                   {"accounts", Json::parse(R"([{"account_id": 8002, "group": "demo", "amount": 500},
                                                {"account_id": 8001, "group": "real", "amount": 20}])")}});
    auto facade = connected();
    EXPECT_EQ(facade->get_balance(), 500.0);
    facade->change_balance("REAL");
    EXPECT_EQ(facade->get_balance(), 20.0);
    // The account an order would carry follows the selected mode: after the change to REAL it is
    // group "real" with id 8001.
    EXPECT_EQ(facade->api()->order_account(), (olymptrade_client::ws::chanels::OrderAccount{"real", 8001}));
}

// A balance answer whose records carry no group: the broker lists the real
// account first, the demo account second, and so they are taken. Swapped, a
// trade on the demo account would go to the live one.
TEST_F(OlymptradeFacade, AccountsWithoutAGroupAreTakenByTheirPlaceAndDemoOrdersGoToTheDemoAccount)
{
    peer.call(Json{{"cmd", "accounts"},
                   {"accounts", Json::parse(R"([{"account_id": 7001, "amount": 1000, "currency": "EUR"},
                                                {"account_id": 7002, "amount": 10000}])")}});
    desk(Json::array({1, 1}));
    auto facade = connected();
    EXPECT_EQ(facade->get_balance(), 10000.0);  // the practice account is selected
    EXPECT_EQ(facade->currency("REAL"), "EUR");
    // The demo record names no currency. That stays unknown instead of taking EUR from the other
    // account.
    EXPECT_EQ(facade->currency("PRACTICE"), std::nullopt);

    const auto demo = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
    ASSERT_TRUE(demo && demo->contains("id"));
    facade->change_balance("REAL");
    EXPECT_EQ(facade->get_balance(), 1000.0);
    const auto real = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
    ASSERT_TRUE(real && real->contains("id"));

    // The account records carried no group, yet the orders do: it follows from the account's
    // place, the second for demo (7002) and the first for real (7001).
    const auto orders = peer.list(Json{{"cmd", "desk_orders"}}, "orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["group"], "demo");
    EXPECT_EQ(orders[0]["account_id"], 7002);
    EXPECT_EQ(orders[1]["group"], "real");
    EXPECT_EQ(orders[1]["account_id"], 7001);
}

TEST_F(OlymptradeFacade, BalanceEventsMoveTheAmountsByGroup)
{
    auto facade = connected();
    peer.call(Json{{"cmd", "push"},
                   {"text", R"([{"t":1,"e":54,"d":[{"group":"real","amount":1234.5},{"group":"demo","amount":9990}]}])"}});
    // qWaitFor keeps the Qt event loop running while the pushed frame is on its way. Both amounts
    // come in one event with the real one in front, so once 9990 shows, the real amount can be
    // read without another wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return facade->get_balance() == 9990.0; }, 20000));
    facade->change_balance("REAL");
    EXPECT_EQ(facade->get_balance(), 1234.5);
}

TEST_F(OlymptradeFacade, RefusedHandshakeGivesTheErrorAndSendsNothing)
{
    peer.call(Json{{"cmd", "refuse"}, {"status", 403}});
    auto facade = make(session);
    const auto [ok, reason] = facade->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason, olymptrade_client::kClosedText);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(facade->get_balance());
    // A wait of 0 ms looks at what has already arrived, so the check for a missing server-time
    // request costs no time.
    EXPECT_FALSE(peer.wait_frame(90, {}, 0ms));
}

TEST_F(OlymptradeFacade, UnknownOrMissingSessionIsRefused)
{
    // Two ways to fail: an unknown session is sent and turned down by the broker, while a missing
    // one gives a reason that names the session id.
    auto stranger = make(std::string("not-a-session"));
    EXPECT_FALSE(stranger->connect().first);
    const auto refused = peer.wait_event("refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["reason"], "unknown session");

    auto none = make(std::nullopt);
    const auto [ok, reason] = none->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.find("session id"), std::string::npos);
}

TEST_F(OlymptradeFacade, AnUnansweredStartFailsInsteadOfHanging)
{
    // The bound is set before the facade connects. The broker then leaves event 90 unanswered, so
    // connect gives up when the second is over and its reason names the step that failed.
    env.set("olymptrade/reply_timeout_seconds", "1");
    peer.call(Json{{"cmd", "silent"}, {"events", Json::array({90})}});
    auto facade = make(session);
    const auto [ok, reason] = facade->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.find("server-time"), std::string::npos);
}

TEST_F(OlymptradeFacade, ServerTimeAnswersAreTheirOwnAndAreRemoved)
{
    auto facade = connected();
    const auto a = facade->get_server_time();
    const auto b = facade->get_server_time();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->is_number());
    // The calls take their answers out of the store, so repeated calls do not pile up entries.
    EXPECT_EQ(facade->api()->server_timestamp.size(), 0u);
}

TEST_F(OlymptradeFacade, SecondConnectClosesTheFirstAndKeepsItsSession)
{
    auto facade = connected();
    // Kept as an id, because connect replaces the connection object behind api().
    const auto first = facade->api()->object_id();
    const auto [ok, reason] = facade->connect();
    ASSERT_TRUE(ok) << reason;
    EXPECT_NE(facade->api()->object_id(), first);
    EXPECT_TRUE(peer.wait_event("ws_close"));
    const auto second = peer.wait_event("ws_connection", [](const Json& e) { return e["client"] == 2; });
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["session"], "session-under-test");
    EXPECT_EQ(facade->get_balance(), 10000.0);
}

TEST_F(OlymptradeFacade, CloseEndsTheLinkForGood)
{
    auto facade = connected();
    facade->close();
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_FALSE(facade->check_connect());
    EXPECT_FALSE(facade->sell_option(1));  // nothing goes out on a closed link
    EXPECT_FALSE(facade->api()->websocket_alive());
}

TEST_F(OlymptradeFacade, PayoutsComeFromTheUserValues)
{
    // The facade is not connected here: payouts go over HTTP with the session cookie and need no
    // websocket.
    auto facade = make(session);
    const Json payouts = facade->get_payment();
    EXPECT_EQ(payouts, Json::parse(R"({"EURUSD": 82, "GBPUSD": 85, "USDJPY": 70})"));
    const auto request = peer.wait_http("/v1/user/values");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["cookies"], Json::parse(R"({"session": "session-under-test"})"));
    EXPECT_EQ((*request)["headers"]["postman-token"], "0b7e4a2c-6d19-4f3a-8c25-e1a7d94b0f6e");
    EXPECT_EQ((*request)["json"]["list"].size(), 31u);

    // Another shape is handed back whole.
    auto stranger = make(std::string("not-a-session"));
    EXPECT_EQ(stranger->get_payment(), Json::parse(R"({"error": {"code": "unauthorized", "message": "Unauthorized"}})"));
    // A body that is not JSON throws, unlike the JSON error above, which is returned as it came.
    peer.call(Json{{"cmd", "user_values"}, {"body", "<html>down</html>"}});
    EXPECT_THROW(facade->get_payment(), std::runtime_error);
    peer.call(Json{{"cmd", "user_values"},
                   {"body", Json::parse(R"({"data": {"ftt_pairs": [{"id": 5, "winperc": 80}, {"id": 5, "winperc": 85}]}})")}});
    // A repeated id keeps its last value, 85 over 80, and the number 5 becomes the text key "5".
    EXPECT_EQ(facade->get_payment(), Json::parse(R"({"5": 85})"));
}

TEST_F(OlymptradeFacade, AssetDataJoinsEvents74And1054)
{
    auto facade = connected();
    const auto items = facade->get_asset_data();
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, Json::parse(R"([{"id": "EURUSD"}, {"id": "GBPUSD"}, {"id": "USDJPY"}, {"id": "extra"}])"));
    // Nothing of the joined answer stays behind under its two event numbers.
    EXPECT_FALSE(facade->api()->raw_e98.contains(74));
    EXPECT_FALSE(facade->api()->raw_e98.contains(1054));
    EXPECT_EQ(frame(98)[0]["d"], Json::parse("[54]"));  // start-up frames first
    // Steps over the long start-up list, so that the next 98 frame is the asset request.
    frame(98);
    EXPECT_EQ(frame(98)[0]["d"], Json::parse("[70, 73, 72, 74, 1054]"));
}

TEST_F(OlymptradeFacade, CandleStreamFollowsTheQuotes)
{
    // Quotes come every 50 ms at one fixed price, so a close of 1.75 in the newest candle shows
    // that a quote reached the stream.
    peer.call(Json{{"cmd", "quotes"}, {"interval_ms", 50}, {"price", 1.75}});
    auto facade = connected();
    const auto answer = facade->start_candles_stream("Bitcoin", 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0]["e"], 4);
    EXPECT_EQ((*answer)[0]["d"][0]["p"], "Bitcoin");

    const Json candles = frame(10);
    EXPECT_EQ(candles[0]["d"][0]["pair"], "Bitcoin");
    EXPECT_EQ(candles[0]["d"][0]["size"], 1);
    EXPECT_TRUE(candles[0]["d"][0]["to"].is_number_integer());
    EXPECT_EQ(frame(8)[0]["d"], Json::parse(R"([{"pair": "Bitcoin"}])"));

    // The two candles of the answer, then quotes push new ones in front.
    EXPECT_EQ(facade->get_realtime_candles("Bitcoin", 1).size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = facade->get_realtime_candles("Bitcoin", 1);
            return !now.empty() && now.front()["close"] == 1.75;
        },
        20000));
    // Live candles are kept by pair and time frame; asking for a stream that was not started gives
    // an empty list.
    EXPECT_TRUE(facade->get_realtime_candles("EURUSD", 1).empty());
    EXPECT_TRUE(facade->stop_candles_stream("sub-1"));
    EXPECT_EQ(frame_text(5), R"([{"t": 2, "e": 5, "uuid": "", "d": [{"sub_uid": "sub-1"}]}])");
}

TEST_F(OlymptradeFacade, CandleStreamWithoutAnswerEndsAtItsBound)
{
    // The candle request (10) stays unanswered, so the start ends with an empty result once this
    // bound of one second is over.
    env.set("olymptrade/stream_timeout_seconds", "1");
    peer.call(Json{{"cmd", "silent"}, {"events", Json::array({10})}});
    auto facade = connected();
    EXPECT_FALSE(facade->start_candles_stream("Bitcoin", 1));
    EXPECT_FALSE(peer.wait_frame(8, {}, 0ms));  // no subscription without candles
}

TEST_F(OlymptradeFacade, HttpSessionKeepsHeadersAndDropsSessionCookies)
{
    auto api = olymptrade_client::Connection::create("wss://127.0.0.1:9/otp", kEmail, kPassword, {});
    platform::Cookie kept;
    kept.name = "kept";
    kept.value = "1";
    kept.expires = 4102444800;  // 2100
    api->session.set_cookie(kept);
    // Set without an expiry, this is a session cookie, which set_session drops; the one above has
    // an expiry date and stays.
    api->session.set_cookie("old", "x");
    api->set_session({}, {{"user-agent", "Test/1.0"}});
    EXPECT_EQ(api->session.cookie("kept"), "1");
    EXPECT_EQ(api->session.cookie("old"), std::nullopt);

    // The login resource: four fixed headers, a body written without blanks.
    const auto reply = api->login()(kEmail, "p\"w\\d");
    EXPECT_EQ(reply.status_code, 200);
    const auto request = peer.wait_http("/v3/user/login-by-password");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["body"], R"({"data":{"email":"trader@example.test","password":"p\"w\\d"}})");
    EXPECT_EQ((*request)["headers"]["x-app-name"], "app_ios");
    EXPECT_EQ((*request)["headers"]["x-request-project"], "bo");
    EXPECT_EQ((*request)["headers"]["user-agent"], "Test/1.0");
    // The request carries this one cookie; neither "kept" nor "old" goes with it.
    EXPECT_EQ((*request)["cookies"],
              Json::parse(R"({"guest_id": "5353535353535353535353535353535353535353535353535353535353535353"})"));
    EXPECT_THROW(api->TWO_FA(), olymptrade_client::NotSupported);
}
