// The IQ Option facade's session side against the scripted broker: the
// connect sequence, session reuse, balances and modes, profile, payouts,
// trader queries, candles, streams and the reply deadlines.
#include "diroderorir/constants.h"
#include "facade_fixture.h"
#include "platform/logging.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace facade_test {
namespace {

using namespace std::chrono_literals;

// Calling too early is the caller's mistake and shows as an exception, whereas a login refused by
// the broker comes back from connect as a value.
TEST_F(Facade, EveryOperationButCloseNeedsAConnect)
{
    auto facade = make();
    facade->close();  // nothing to close: no effect, no error
    EXPECT_THROW(facade->get_balance(), diroderorir::NotConnected);
    EXPECT_THROW(facade->change_balance("REAL"), diroderorir::NotConnected);
    EXPECT_THROW(facade->get_profile(), diroderorir::NotConnected);
    EXPECT_THROW(facade->check_connect(), diroderorir::NotConnected);
}

// The sequence is checked by the stamps of the recorded frames: 12 position frames (2 balances
// times 6 types), 6 account events, 6 order frames and the options frame, 25 in all, with strictly
// rising t_us. Reordering the subscriptions in connect breaks this test even if the set of frames
// stays the same.
TEST_F(Facade, ConnectSubscribesPerBalanceThenEventsThenOrdersThenAsksForResults)
{
    auto facade = connected();
    // The position subscriptions, six instrument types for each balance in list order.
    const std::vector<std::string> types{"cfd", "forex", "crypto", "digital-option", "turbo-option", "binary-option"};
    long long last_us = 0;
    // Takes the next recorded frame of the key, checks that it came later than the one taken
    // before, and gives its parsed text. A subscription is found under the name of the event it
    // subscribes to, not under subscribeMessage.
    auto next = [&](const std::string& key) {
        auto e = peer.wait_frame(key);
        EXPECT_TRUE(e) << "no frame " << key;
        // ASSERT_TRUE returns without a value and does not compile in a lambda that returns Json,
        // hence the EXPECT and the return by hand.
        if (!e)
            return Json();
        const long long t = (*e)["t_us"].get<long long>();
        EXPECT_GT(t, last_us) << key << " out of order";
        last_us = t;
        return Json::parse((*e)["text"].get<std::string>());
    };
    for (int balance : {11, 22}) {
        for (const auto& type : types) {
            const Json f = next("portfolio.position-changed");
            EXPECT_EQ(f["name"], "subscribeMessage");
            EXPECT_EQ(f["msg"]["version"], "2.0");
            EXPECT_EQ(f["msg"]["params"]["routingFilters"]["instrument_type"], type);
            EXPECT_EQ(f["msg"]["params"]["routingFilters"]["user_balance_id"], balance);
        }
    }
    for (const char* event : {"internal-billing.balance-created", "internal-billing.auth-balance-changed",
                              "internal-billing.balance-changed", "internal-billing.marginal-changed",
                              "tournaments.user-registered-in-tournament",
                              "tournaments.user-tournament-position-changed"}) {
        const Json f = next(event);
        EXPECT_EQ(f["msg"]["params"]["routingFilters"], Json::object());
    }
    for (const auto& type : types) {
        const Json f = next("portfolio.order-changed");
        // The whole filter object is compared: an order subscription names the instrument type
        // alone, and a user_balance_id beside it, as the positions have, would fail here.
        EXPECT_EQ(f["msg"]["params"]["routingFilters"], (Json{{"instrument_type", type}}));
    }
    const Json options = next("setOptions");
    EXPECT_EQ(options["msg"], (Json{{"sendResults", true}}));
    EXPECT_EQ(options["request_id"], "");
}

// connect reports a refused login by its pair, false and a reason, and does not throw. There is no
// session then for which anything could be subscribed.
TEST_F(Facade, AFailedLoginIsAValueAndSubscribesNothing)
{
    peer.login_refuse(401, Json{{"code", "invalid_credentials"}});
    auto facade = make();
    const auto [ok, reason] = facade->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.find("invalid_credentials"), std::string::npos);
    // The long wait gives a connect that wrongly goes on the time to show itself. By the next line
    // that time has passed, so 100 ms are enough there.
    EXPECT_FALSE(peer.wait_frame("setOptions", {}, 1500ms));
    EXPECT_FALSE(peer.wait_frame("portfolio.order-changed", {}, 100ms));
}

TEST_F(Facade, ASecondConnectReusesTheSessionWithoutLoggingInAgain)
{
    auto facade = connected();
    const auto first_ssid = facade->get_ssid();
    ASSERT_TRUE(first_ssid);
    // Waiting for an event takes it. The login of the first connect is taken here so that the wait
    // at the end can find nothing but a second one.
    ASSERT_TRUE(peer.wait_event("login"));
    const auto [ok, reason] = facade->connect();
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(facade->get_ssid(), first_ssid);
    // This is the authentication of the first connect, and the predicate accepts any. The next
    // wait returns that of the second connect, whose ssid is the one compared.
    auto auth = peer.wait_event("authenticate", [](const Json&) { return true; });
    ASSERT_TRUE(auth);
    auth = peer.wait_event("authenticate");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["ssid"], *first_ssid);
    EXPECT_FALSE(peer.wait_event("login", {}, 300ms));
}

TEST_F(Facade, BalancesFollowTheModeAndBadModesAreRefusedValues)
{
    auto facade = connected();
    // The broker's first list selects the practice balance.
    EXPECT_EQ(facade->get_balance_id(), 22);
    EXPECT_EQ(facade->get_balance(), 10000.0);
    EXPECT_EQ(facade->get_balance_mode(), "PRACTICE");

    EXPECT_TRUE(facade->change_balance("REAL"));
    EXPECT_EQ(facade->get_balance_id(), 11);
    EXPECT_EQ(facade->get_balance(), 1000.0);
    EXPECT_EQ(facade->get_currency(), "USD");
    EXPECT_EQ(facade->get_balance_mode(), "REAL");

    std::vector<std::string> lines;
    std::mutex m;
    // The sink refers to two locals, so it has to be taken out again before the test ends. The
    // lock is there because a line may be logged from another thread.
    platform::log::set_sink([&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    // Modes are matched by their exact spelling: lower case is refused like an unknown word or an
    // empty one. A refusal logs one error line and leaves balance 11 selected.
    for (const char* word : {"Demo", "real", ""}) {
        EXPECT_FALSE(facade->change_balance(word)) << word;
        EXPECT_EQ(facade->get_balance_id(), 11) << word;
    }
    platform::log::set_sink({});
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("ERROR doesn't have this mode") != std::string::npos; }),
              3);
    EXPECT_TRUE(facade->change_balance("PRACTICE"));
    EXPECT_EQ(facade->get_balance(), 10000.0);
    EXPECT_EQ(facade->get_balance_id_by_mode("REAL"), Json(11));
    EXPECT_EQ(facade->get_balance_id_by_mode("Demo"), std::nullopt);
}

TEST_F(Facade, AnAccountWithoutARealBalanceRefusesRealAndKeepsTheSelection)
{
    // Has to be set before connected(), as the broker's first list decides the selection. Both
    // balances are of the practice type and differ in amount, so that the amount tells which one
    // is in use.
    peer.set_balances(Json::array({Json{{"id", 31}, {"type", 4}, {"amount", 50}, {"currency", "USD"}},
                                   Json{{"id", 32}, {"type", 4}, {"amount", 70}, {"currency", "USD"}}}));
    auto facade = connected();
    EXPECT_EQ(facade->get_balance_id(), 32);  // the last practice balance
    EXPECT_FALSE(facade->change_balance("REAL"));
    EXPECT_EQ(facade->get_balance_id(), 32);
    EXPECT_EQ(facade->get_balance_id_by_mode("REAL"), std::nullopt);
    EXPECT_TRUE(facade->change_balance("PRACTICE"));
    // 70, not 50: asking for practice picks the last such balance of the list again, not the
    // first.
    EXPECT_EQ(facade->get_balance(), 70.0);
}

TEST_F(Facade, ProfileObserverServerTimeAndConnectionCheck)
{
    // The broker's time is in milliseconds and the facade gives seconds with the fraction kept:
    // 1700000000123 becomes 1700000000.123.
    peer.set_timesync(100, 1700000000123);
    auto facade = connected();
    const auto profile = facade->get_profile();
    ASSERT_TRUE(profile);
    EXPECT_EQ((*profile)["currency"], "USD");
    EXPECT_DOUBLE_EQ(facade->get_server_timestamp(), 1700000000.123);
    EXPECT_TRUE(facade->check_connect());

    // The observer owns what it writes to: the receive thread may be in the
    // middle of a message (the broker's time comes every 100 ms) as the
    // test ends, and then calls it after the facade is gone.
    struct Seen {
        std::mutex m;
        std::vector<std::string> names;
    };
    const auto seen = std::make_shared<Seen>();
    facade->set_call_back_for_client([seen](const Json& message) {
        std::lock_guard lock(seen->m);
        seen->names.push_back(message.value("name", ""));
    });
    peer.push(Json{{"name", "heartbeat"}, {"msg", 5}});
    // The answer shows that the client has handled the heartbeat. The observer must have been
    // called by then, so the check needs no sleep before it.
    ASSERT_TRUE(peer.wait_event("heartbeat_answer"));
    std::lock_guard lock(seen->m);
    EXPECT_NE(std::find(seen->names.begin(), seen->names.end(), "heartbeat"), seen->names.end());
}

// No rule answers these five requests. Each call has to come back by itself with nullopt, which is
// how a caller tells silence from an answer.
TEST_F(Facade, QueriesWithoutAReplyEndByTheirDeadline)
{
    auto facade = connected();
    EXPECT_EQ(facade->get_financial_information(1), std::nullopt);
    EXPECT_EQ(facade->get_user_profile_client(7), std::nullopt);
    EXPECT_EQ(facade->get_top_asset("forex"), std::nullopt);
    EXPECT_EQ(facade->get_leader_board("Worldwide", 1, 10, 0), std::nullopt);
    EXPECT_EQ(facade->get_users_availability(7), std::nullopt);
}

TEST_F(Facade, MalformedInitializationDataGivesNoPayoutTable)
{
    // NODOT has no dot at which a prefix could be split off, as front.EURUSD has. One such name
    // fails the whole table with an exception, although the asset is disabled, instead of being
    // left out in silence.
    rule("get-initialization-data",
         Json::array({Json{{"name", "initialization-data"},
                           {"msg", {{"turbo", {{"actives", {{"1", {{"name", "NODOT"}, {"enabled", false}}}}}}},
                                    {"binary", {{"actives", Json::object()}}}}}}}));
    auto facade = connected();
    EXPECT_THROW(facade->get_all_profit_v2(), std::runtime_error);
}

// The payout is (100 - commission) / 100: 18 gives 0.82, 12.5 gives 0.875, 100 gives 0 and 0 gives
// 1. The asset's name is what follows the first dot, so front.X.Y is listed as X.Y, and being
// suspended does not take its payout away.
TEST_F(Facade, PayoutTableFromTheInitializationData)
{
    const Json actives_turbo = {
        {"1", {{"name", "front.EURUSD"}, {"enabled", true}, {"is_suspended", false},
               {"option", {{"profit", {{"commission", 18}}}}}}},
        {"2", {{"name", "front.GBPUSD"}, {"enabled", false}, {"is_suspended", false}}},
        {"3", {{"name", "front.X.Y"}, {"enabled", true}, {"is_suspended", true},
               {"option", {{"profit", {{"commission", 12.5}}}}}}}};
    const Json actives_binary = {
        {"1", {{"name", "front.EURUSD"}, {"enabled", true}, {"is_suspended", false},
               {"option", {{"profit", {{"commission", 100}}}}}}},
        {"4", {{"name", "front.USDJPY"}, {"enabled", true}, {"is_suspended", false},
               {"option", {{"profit", {{"commission", 0}}}}}}}};
    rule("get-initialization-data",
         Json::array({Json{{"name", "initialization-data"},
                           {"msg", {{"turbo", {{"actives", actives_turbo}}}, {"binary", {{"actives", actives_binary}}}}}}}));
    auto facade = connected();
    const Json table = facade->get_all_profit_v2();
    EXPECT_DOUBLE_EQ(table["EURUSD"]["turbo"].get<double>(), 0.82);
    EXPECT_DOUBLE_EQ(table["EURUSD"]["binary"].get<double>(), 0.0);
    // A disabled asset keeps its place in the table, with an empty object for the payout, and its
    // commission need not be present.
    EXPECT_EQ(table["GBPUSD"]["turbo"], Json::object());
    EXPECT_DOUBLE_EQ(table["X.Y"]["turbo"].get<double>(), 0.875);
    EXPECT_DOUBLE_EQ(table["USDJPY"]["binary"].get<double>(), 1.0);
    // A kind in which the asset is not listed gets no key, unlike a disabled asset. contains is
    // needed for the check, since operator[] on a const Json must not be given an absent key.
    EXPECT_FALSE(table["USDJPY"].contains("turbo"));
}

TEST_F(Facade, LeaderBoardSendsTheCountryIdAndUnknownCountriesSendNothing)
{
    rule("request-leaderboard-deals-client",
         Json::array({Json{{"name", "leaderboard-deals-client"}, {"msg", {{"result", {{"positions", 3}}}}}}}));
    auto facade = connected();
    EXPECT_THROW(facade->get_leader_board("Atlantis", 1, 10, 0), std::out_of_range);
    const auto board = facade->get_leader_board("Worldwide", 1, 10, 0);
    ASSERT_TRUE(board);
    EXPECT_EQ((*board)["result"]["positions"], 3);
    const Json f = frame("request-leaderboard-deals-client");
    // Worldwide stands for country id 0. The body is compared whole, so a field added, dropped or
    // renamed in the request fails here.
    EXPECT_EQ(f["msg"]["body"], (Json{{"country_id", 0}, {"user_country_id", 0}, {"from_position", 1},
                                      {"to_position", 10}, {"near_traders_country_count", 0},
                                      {"near_traders_count", 0}, {"top_country_count", 0}, {"top_count", 0},
                                      {"top_type", 2}}));
}

TEST_F(Facade, TopAssetIsMatchedByItsRequestIdAndRemoved)
{
    rule("get-top-assets", Json::array({Json{{"name", "top-assets"}, {"msg", {{"data", {1, 2}}}}}}));
    auto facade = connected();
    const auto top = facade->get_top_asset("forex");
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)["data"], Json::array({1, 2}));
    EXPECT_EQ(facade->api()->get_top_assets_data.size(), 0u);
}

TEST_F(Facade, CandleHistoryAndAStreamThatTheNextConnectOpensAgain)
{
    const long long eurusd = diroderorir::ACTIVES()->at("EURUSD");
    rule("get-candles", Json::array({Json{{"name", "candles"},
                                          {"msg", {{"candles", Json::array({Json{{"from", 100}}, Json{{"from", 160}}})}}}}}));
    rule("candle-generated",
         Json::array({Json{{"name", "candle-generated"}, {"msg", {{"active_id", eurusd}, {"size", 60}, {"from", 220}}}}}));
    auto facade = connected();
    // The fraction of the end time is cut off, not rounded: 1700000000.7 is sent as 1700000000,
    // where rounding would send 1700000001.
    const auto candles = facade->get_candles("EURUSD", 60, 2, 1700000000.7);
    ASSERT_TRUE(candles);
    EXPECT_EQ(candles->size(), 2u);
    const Json asked = frame("get-candles");
    EXPECT_EQ(asked["msg"]["body"]["to"], 1700000000);

    EXPECT_TRUE(facade->start_candles_one_stream("EURUSD", 60));
    EXPECT_EQ(facade->subscribe_candle(), std::vector<std::string>{"EURUSD,60"});
    const Json live = facade->get_realtime_candles("EURUSD", 60);
    // Live candles are keyed by their from time as text. A size without a stream gives null rather
    // than an empty object.
    EXPECT_TRUE(live.contains("220"));
    EXPECT_TRUE(facade->get_realtime_candles("EURUSD", 45).is_null());

    // Takes the first connection's subscription, so that the frame read after the second connect
    // is the one sent by the replay.
    ASSERT_TRUE(peer.wait_frame("candle-generated"));
    const auto [ok, reason] = facade->connect();
    ASSERT_TRUE(ok) << reason;
    // The replay subscribed again on the new connection.
    const Json again = frame("candle-generated");
    EXPECT_EQ(again["name"], "subscribeMessage");
    EXPECT_EQ(facade->subscribe_candle(), std::vector<std::string>{"EURUSD,60"});
}

TEST_F(Facade, CandleHistoryWithoutReplyGivesUpAfterItsAttempts)
{
    // With two attempts exactly two requests go out, and the third wait below finds none.
    env.set("iqoption/reconnect_attempts", "2");
    auto facade = connected();
    EXPECT_EQ(facade->get_candles("EURUSD", 60, 10, 1700000000), std::nullopt);
    ASSERT_TRUE(peer.wait_frame("get-candles"));
    ASSERT_TRUE(peer.wait_frame("get-candles"));
    EXPECT_FALSE(peer.wait_frame("get-candles", {}, 300ms));
    EXPECT_THROW(facade->get_candles("NOSUCHASSET", 60, 10, 1700000000), std::out_of_range);
}

TEST_F(Facade, AStreamOfAnUnlistedSizeIsRefusedWithoutSending)
{
    auto facade = connected();
    // Size 45 is not among the accepted sizes, and 60 given as text is refused although the number
    // 60 is accepted elsewhere: the type counts too. A refused stream is not recorded either.
    facade->start_candles_stream("EURUSD", 45, 10);
    facade->start_candles_stream("EURUSD", "60", 10);
    EXPECT_TRUE(facade->subscribe_candle().empty());
    EXPECT_FALSE(peer.wait_frame("get-candles", {}, 300ms));
    EXPECT_FALSE(peer.wait_frame("candle-generated", {}, 100ms));
}

TEST_F(Facade, AStreamThatNeverDeliversGivesUpButStaysRecorded)
{
    auto facade = connected();
    // No candle arrives, so start gives up and returns false. The record stays all the same, and
    // here it takes a stop to remove it.
    EXPECT_FALSE(facade->start_candles_all_size_stream("EURUSD"));
    EXPECT_EQ(facade->subscribe_candle_all_size(), std::vector<std::string>{"EURUSD"});
    // A stop while nothing flows ends at once and sends nothing.
    EXPECT_TRUE(facade->stop_candles_all_size_stream("EURUSD"));
    EXPECT_TRUE(facade->subscribe_candle_all_size().empty());
}

TEST_F(Facade, MoodStreamWaitsForItsFirstValue)
{
    const long long eurusd = diroderorir::ACTIVES()->at("EURUSD");
    rule("traders-mood-changed",
         Json::array({Json{{"name", "traders-mood-changed"}, {"msg", {{"asset_id", eurusd}, {"value", 0.61}}}}}));
    auto facade = connected();
    EXPECT_TRUE(facade->start_mood_stream("EURUSD"));
    // Starting a running stream again succeeds as well and adds no second entry to the list.
    EXPECT_TRUE(facade->start_mood_stream("EURUSD"));
    EXPECT_EQ(facade->subscribe_mood(), std::vector<std::string>{"EURUSD"});
    EXPECT_EQ(facade->get_traders_mood("EURUSD"), Json(0.61));
    facade->stop_mood_stream("EURUSD");
    EXPECT_TRUE(facade->subscribe_mood().empty());
    EXPECT_EQ(frame("traders-mood-changed")["name"], "subscribeMessage");
}

TEST_F(Facade, LiveDealQueuesKeepTheirBound)
{
    const long long eurusd = diroderorir::ACTIVES()->at("EURUSD");
    auto facade = connected();
    EXPECT_TRUE(facade->get_live_deal("live-deal", "EURUSD", "turbo").empty());
    // This call also sets the bound of the queue. The negative bound on the next line is refused
    // and leaves the 3 in force, as the size below shows.
    ASSERT_TRUE(facade->clear_live_deal("live-deal", "EURUSD", "turbo", 3));
    EXPECT_FALSE(facade->clear_live_deal("live-deal", "EURUSD", "turbo", -1));
    // The newest deal goes to the front and the oldest falls off the back: after 1 to 5 with a
    // bound of 3 the queue holds 5, 4, 3.
    for (int i = 1; i <= 5; ++i)
        peer.push(Json{{"name", "live-deal"},
                       {"msg", {{"instrument_active_id", eurusd}, {"instrument_type", "turbo"}, {"n", i}}}});
    // Messages are handled in the order they come, so the answer to this heartbeat means that the
    // five deals are in the queue.
    peer.push(Json{{"name", "heartbeat"}, {"msg", 1}});
    ASSERT_TRUE(peer.wait_event("heartbeat_answer"));
    const auto deals = facade->get_live_deal("live-deal", "EURUSD", "turbo");
    ASSERT_EQ(deals.size(), 3u);
    EXPECT_EQ(deals.front()["n"], 5);
    // Popping takes the oldest deal, from the back. It is still there because get_live_deal did
    // not remove what it returned.
    EXPECT_EQ(facade->pop_live_deal("live-deal", "EURUSD", "turbo").value()["n"], 3);
    facade->clear_live_deal("live-deal", "EURUSD", "turbo", std::nullopt);
    EXPECT_EQ(facade->pop_live_deal("live-deal", "EURUSD", "turbo"), std::nullopt);
}

}  // namespace
}  // namespace facade_test
