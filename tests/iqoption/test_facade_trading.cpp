// The IQ Option facade's trading side against the scripted broker: a trade
// from buy to check_win, refusals, cancelled orders, deadlines, a drop in the
// middle of a trade, digital buys and closes, and the position history.
#include "diroderorir/constants.h"
#include "diroderorir/expiration.h"
#include "facade_fixture.h"
#include "support/pinned_clock.h"

#include <QTest>

#include <future>

namespace facade_test {
namespace {

using namespace std::chrono_literals;
using Status = diroderorir::CheckWinResult::Status;

constexpr long long kServerMs = 1700000000000;  // 2023-11-14 22:13:20 UTC

// The status beside the name is the reply's own code, the one in msg is the state of the order. A
// null position_id stands for an order that has no position.
Json order_reply(const Json& position_id, const char* status = "open")
{
    return Json{{"name", "order"}, {"status", 2000}, {"msg", {{"position_id", position_id}, {"status", status}}}};
}

Json history_reply(const Json& positions)
{
    return Json{{"name", "history-positions"}, {"msg", {{"positions", positions}}}};
}

// The seconds are dropped from the id: 1704110759 is 59 seconds after 1704110700 and both give
// 120500. The parts are the asset number, the date after A, the time after D, the minutes between
// T and M, then the side and SPT.
TEST(FacadeIds, DigitalInstrumentIdCarriesTheUtcMinuteOfTheExpiry)
{
    // 2024-01-01 12:05:00 UTC
    EXPECT_EQ(VO_Vavive::digital_instrument_id(1, 1704110700, 5, 'C'), "do1A20240101D120500T5MCSPT");
    EXPECT_EQ(VO_Vavive::digital_instrument_id(76, 1704110759, 1, 'P'), "do76A20240101D120500T1MPSPT");
}

TEST_F(Facade, ATradeFromBuyToItsResult)
{
    peer.set_timesync(100, kServerMs);
    rule("binary-options.open-option", Json::array({Json{{"name", "option"}, {"msg", {{"id", 777}}}}}));
    rule("get-order", Json::array({order_reply(900)}));
    // Entry 899 belongs to another position and -10 is an earlier entry of 900, so a lookup that
    // takes the first entry or ignores external_id fails. 8.456 is rounded to two decimals, 8.46.
    rule("get-history-positions",
         Json::array({history_reply(Json::array({Json{{"external_id", 899}, {"pnl_realized", 1}},
                                                 Json{{"external_id", 900}, {"pnl_realized", -10}},
                                                 Json{{"external_id", 900}, {"pnl_realized", 8.456}}}))}));
    auto facade = connected();
    // The account starts on practice balance 22. After the switch, the 11 in the body proves that
    // the order follows the selection.
    ASSERT_TRUE(facade->change_balance("REAL"));

    const auto answer = facade->buy(25, "EURUSD", "CALL", 1, 10s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, 777);

    const Json sent = frame("binary-options.open-option");
    const Json& body = sent["msg"]["body"];
    // The index returned with the expiry picks the option type: below 5 it is sent as 3, otherwise
    // as 1. The test derives both from the pinned server time, so it holds whichever branch that
    // time falls into.
    const auto [expiry, index] = diroderorir::get_expiration_time(kServerMs / 1000, 1);
    EXPECT_EQ(body["expired"], expiry);  // from the broker's clock, not ours
    EXPECT_EQ(body["option_type_id"], index < 5 ? 3 : 1);
    EXPECT_EQ(body["direction"], "call");
    EXPECT_EQ(body["active_id"], diroderorir::ACTIVES()->at("EURUSD"));
    EXPECT_EQ(body["user_balance_id"], 11);

    const auto result = facade->check_win(answer->second, 20s, 0.05);
    EXPECT_EQ(result.status, Status::Closed);
    EXPECT_DOUBLE_EQ(result.profit, 8.46);  // the last listed entry of the position
    // The ids form a chain: buy gives option 777, get-order turns it into position 900, and the
    // history is asked for 900. No entry in the list above has 777.
    EXPECT_EQ(frame("get-order")["msg"]["body"]["order_id"], 777);
    EXPECT_EQ(frame("get-history-positions")["msg"]["body"]["external_id"], 900);
}

TEST_F(Facade, ARefusedBuyCarriesTheBrokersMessage)
{
    // The reply has a message and no id, which makes it a refusal: the pair is false, with the
    // text in the place of the option id.
    rule("binary-options.open-option",
         Json::array({Json{{"name", "option"}, {"msg", {{"message", "Time for purchasing options is over"}}}}}));
    auto facade = connected();
    const auto answer = facade->buy(1, "EURUSD", "put", 5, 10s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, "Time for purchasing options is over");
    EXPECT_THROW(facade->buy(1, "NOSUCHASSET", "put", 5, 1s), std::out_of_range);
}

TEST_F(Facade, ABuyWithoutAnswerEndsByItsDeadline)
{
    auto facade = connected();
    // buy has three outcomes: nullopt for no answer in time, false with a message, true with the
    // id. After nullopt the order may still have reached the broker, so it must not be taken for a
    // refusal.
    EXPECT_EQ(facade->buy(1, "EURUSD", "call", 1, 300ms), std::nullopt);
}

TEST_F(Facade, ACancelledOrderIsADistinctResult)
{
    // A cancelled order has no position, so the result comes from the order reply alone and the
    // history is not asked. The broker spells the state with one l.
    rule("get-order", Json::array({order_reply(nullptr, "canceled")}));
    auto facade = connected();
    const auto result = facade->check_win(555, 10s, 0.05);
    EXPECT_EQ(result.status, Status::Cancelled);
    EXPECT_FALSE(peer.wait_frame("get-history-positions", {}, 300ms));
}

TEST_F(Facade, AResultThatNeverComesEndsByTheDeadline)
{
    // The order resolves to position 901, but the history has no entry for it. An empty list is an
    // answer, yet it does not end the wait, which runs on until the 1500 ms are over.
    rule("get-order", Json::array({order_reply(901)}));
    rule("get-history-positions", Json::array({history_reply(Json::array())}));
    auto facade = connected();
    const auto result = facade->check_win(556, 1500ms, 0.1);
    EXPECT_EQ(result.status, Status::TimedOut);
}

TEST_F(Facade, ClosingTheClientEndsATradesWaitForItsResultAtOnce)
{
    rule("get-order", Json::array({order_reply(903)}));
    rule("get-history-positions", Json::array({history_reply(Json::array())}));
    auto facade = connected();
    // The wait runs on its own thread with ten minutes to go while this one closes the client.
    // result is declared after facade and so is destroyed first; the destructor of a future from
    // std::async waits for its thread, which keeps facade alive as long as check_win uses it.
    auto result = std::async(std::launch::async, [&] { return facade->check_win(558, 10min, 0.1); });
    // Makes sure that the order lookup is done and check_win has reached the history stage before
    // the close.
    ASSERT_TRUE(peer.wait_frame("get-history-positions"));
    facade->close();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the result wait outlived close()";
    // A close is reported as TimedOut, the same as a deadline, so the status does not tell which
    // of the two ended the wait.
    EXPECT_EQ(result.get().status, Status::TimedOut);
    // A waiting order lookup ends too, and nothing connects the closed client again.
    const auto again = facade->check_win(559, 10min, 0.1);
    EXPECT_EQ(again.status, Status::TimedOut);
}

TEST_F(Facade, ATradeLeavesNoReplyOrEventOfItsOwnBehind)
{
    rule("binary-options.open-option", Json::array({Json{{"name", "option"}, {"msg", {{"id", 780}}}}}));
    rule("get-order", Json::array({order_reply(904)}));
    rule("get-history-positions",
         Json::array({history_reply(Json::array({Json{{"external_id", 904}, {"pnl_realized", 2}}}))}));
    auto facade = connected();
    const auto answer = facade->buy(10, "EURUSD", "call", 1, 10s);
    ASSERT_TRUE(answer && answer->first);
    // The account's events of the option, as the portfolio subscription brings them.
    for (const char* status : {"open", "closed"})
        peer.push(Json{{"name", "position-changed"},
                       {"microserviceName", "portfolio"},
                       {"msg", {{"source", "binary-options"}, {"status", status}, {"external_id", 780}}}});
    // And its outcome in the list of closed options.
    peer.push(Json{{"name", "listInfoData"}, {"msg", Json::array({Json{{"win", "win"}, {"game_state", 1}, {"id", 780}}})}});
    auto a = facade->api();
    // The pushed messages have to be filed before check_win starts. Otherwise the trade could end
    // before they arrive, and the check for leftovers would say nothing about them. Each wait
    // polls for up to 10000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->socket_option_opened.contains(Json(780)); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->listinfodata.size() == 1; }, 10000));

    const auto result = facade->check_win(answer->second, 20s, 0.05);
    ASSERT_EQ(result.status, Status::Closed);
    // The option's events and its outcome came beside the replies, under the option's id. The end
    // of the trade has to clear those as well as what was filed by request.
    expect_no_trade_entries(*a);
}

TEST_F(Facade, AReplyThatComesAfterItsWaitIsDroppedOnArrival)
{
    auto facade = connected();
    auto a = facade->api();
    // Nobody answers the history query in time.
    EXPECT_EQ(facade->get_history_positions(905), std::nullopt);
    // The recorded frame gives the request id of the query that was given up. The late reply has
    // to carry that id to be taken for an answer to it.
    const auto asked = peer.wait_frame("get-history-positions");
    ASSERT_TRUE(asked);
    const Json request_id = Json::parse((*asked)["text"].get<std::string>())["request_id"];
    EXPECT_EQ(a->trade_replies.size(), 0u) << "an unanswered request leaves nothing behind";

    // Its reply comes late, followed by the answer to a later query: once
    // that one is in, the late one has been handled.
    peer.push(Json{{"name", "history-positions"}, {"request_id", request_id}, {"msg", {{"positions", Json::array()}}}});
    rule("get-history-positions", Json::array({history_reply(Json::array())}));
    ASSERT_TRUE(facade->get_history_positions(906));
    // The late reply must not be filed: no caller is left to take it out, so it would stay in the
    // store.
    EXPECT_EQ(a->history_positions.size(), 0u);
    EXPECT_EQ(a->trade_replies.size(), 0u);

    // The same for an order that got no answer in time.
    EXPECT_EQ(facade->buy(1, "EURUSD", "call", 1, 300ms), std::nullopt);
    const auto order = peer.wait_frame("binary-options.open-option");
    ASSERT_TRUE(order);
    peer.push(Json{{"name", "option"},
                   {"request_id", Json::parse((*order)["text"].get<std::string>())["request_id"]},
                   {"msg", {{"id", 781}}}});
    // This query is a marker: its answer comes after the late option reply, so by now that reply
    // has been handled.
    ASSERT_TRUE(facade->get_history_positions(907));
    EXPECT_EQ(a->buy_multi_option.size(), 0u);
    EXPECT_EQ(a->trade_replies.size(), 0u);
}

// Covers the gap between the end of a wait and the moment the request is given up. at_give_up runs
// the callback in that gap with the id of the request, so a case that otherwise depends on timing
// happens on purpose.
TEST_F(Facade, AnAnswerThatComesAsTheWaitEndsIsTheOrdersAnswer)
{
    auto facade = connected();
    auto a = facade->api();
    // The order's wait has run to its end and is not given up yet: the
    // broker answers now, and the answer is filed.
    a->trade_replies.at_give_up([&](const std::string& request_id) {
        ASSERT_TRUE(peer.wait_frame("binary-options.open-option"));
        peer.push(Json{{"name", "option"}, {"request_id", request_id}, {"msg", {{"id", 782}}}});
        // Holds the gap open until the receive side has filed the reply, so that buy cannot look
        // for it too early.
        ASSERT_TRUE(a->buy_multi_option.wait_for(request_id, 20s));
    });
    // With 0 ms the wait is over before the broker can answer, because the answer is pushed from
    // the callback.
    const auto answer = facade->buy(1, "EURUSD", "call", 1, 0ms);
    // The callback refers to locals of this test, so it is taken out before they go.
    a->trade_replies.at_give_up({});
    ASSERT_TRUE(answer) << "the broker answered: the order is no unanswered one";
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, 782);
    // The trade's result wait would follow; its end forgets the option.
    facade->forget_trade_events(answer->second, nullptr);
    expect_no_trade_entries(*a);
}

// A refusal has isSuccessful false and no result block. The entries under data are keyed by the
// option id as text, here 55.
Json betinfo_reply(bool ok)
{
    Json msg = {{"isSuccessful", ok}};
    if (ok)
        msg["result"] = {{"data", {{"55", {{"win", "win"}, {"profit", 18}, {"deposit", 10}}}}}};
    return Json{{"name", "api_game_betinfo_result"}, {"msg", msg}};
}

TEST_F(Facade, BetInformationOfAnOption)
{
    rule("api_game_betinfo", Json::array({betinfo_reply(true)}));
    auto facade = connected();
    const auto info = facade->get_betinfo(55);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, true);
    EXPECT_EQ(info->second, betinfo_reply(true)["msg"]);
    const Json sent = frame("api_game_betinfo");
    // The ids go out as flat keys with an index, even when there is a single one; an array of two
    // gives id[0] and id[1].
    EXPECT_EQ(sent["msg"], (Json{{"currency", "USD"}, {"id[0]", 55}}));

    // An id that is no number is refused before anything is sent.
    EXPECT_ANY_THROW(facade->get_betinfo(Json::array({11, "x"})));
}

TEST_F(Facade, BetInformationRefusedOrNeverAnswered)
{
    rule("api_game_betinfo", Json::array({betinfo_reply(false)}), 0);
    auto facade = connected();
    const auto refused = facade->get_betinfo(Json::array({11, 12}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, false);
    EXPECT_TRUE(refused->second.is_null());
    EXPECT_EQ(frame("api_game_betinfo")["msg"], (Json{{"currency", "USD"}, {"id[0]", 11}, {"id[1]", 12}}));

    // With the rules gone the broker stays silent, and that gives nullopt. It stays distinct from
    // a refusal, which is false with a null in place of the msg.
    peer.clear_rules();
    EXPECT_EQ(facade->get_betinfo(55), std::nullopt);
}

TEST_F(Facade, BetInformationThatCannotBeSentConnectsAgainAndAsksOnTheNewConnection)
{
    rule("api_game_betinfo", Json::array({betinfo_reply(true)}));
    auto facade = connected();
    ASSERT_TRUE(peer.wait_http("/api/v2/login"));
    // Kept to compare with the api after the query. A reconnect replaces the object, so code that
    // holds on to an earlier api() is left with the closed connection.
    const auto before = facade->api();
    // The connection object is closed under the facade: its sends fail.
    before->close();
    // The failed send is not passed on to the caller: the facade connects, sends the query again
    // and gives back an ordinary answer.
    const auto info = facade->get_betinfo(55);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, true);
    EXPECT_NE(facade->api(), before) << "the facade connected again";
    EXPECT_TRUE(peer.wait_frame("api_game_betinfo"));
}

TEST_F(Facade, TheRealtimeStrikeListHoldsTheStrikePricesWithoutTheSpotLevel)
{
    auto facade = connected();
    const long long eurusd = diroderorir::ACTIVES()->at("EURUSD");
    // Builds one entry of the price list. The event has no field for the duration; it stands in
    // the symbols alone, as T5M or T1M, and that is what tells the 5 minute quotes from the 1
    // minute ones.
    auto level = [&](const char* strike, int minutes, double ask) {
        const std::string stem = "do" + std::to_string(eurusd) + "A20240101D120500T" + std::to_string(minutes) + "M";
        return Json{{"strike", strike},
                    {"call", {{"symbol", stem + "C" + strike}, {"ask", ask}}},
                    {"put", {{"symbol", stem + "P" + strike}, {"ask", ask}}}};
    };
    facade->subscribe_strike_list("EURUSD", 5);
    peer.push(Json{{"name", "client-price-generated"},
                   {"msg", {{"asset_id", eurusd}, {"prices", Json::array({level("SPT", 5, 80), level("1.10500", 5, 50)})}}}});
    const auto strikes = facade->get_realtime_strike_list("EURUSD", 5);
    ASSERT_TRUE(strikes);
    EXPECT_FALSE(strikes->contains("SPT"));
    ASSERT_TRUE(strikes->contains("1.10500"));
    // An ask of 50 buys a payout of 100, so the gain is (100 - 50) / 50, that is 100 percent.
    EXPECT_EQ((*strikes)["1.10500"]["call"]["profit"], 100.0);

    // An event with the spot level alone: its quotes are there, its strike
    // list stays empty, so the wait for one ends by its deadline.
    const Json spot_only{{"name", "client-price-generated"},
                         {"msg", {{"asset_id", eurusd}, {"prices", Json::array({level("SPT", 1, 80)})}}}};
    peer.push(spot_only);
    EXPECT_EQ(facade->get_instrument_quites_generated_data("EURUSD", 1), spot_only);
    EXPECT_EQ(facade->get_realtime_strike_list("EURUSD", 1), std::nullopt);
}

TEST_F(Facade, AnOrderTheBrokerDoesNotKnowIsLookedUpByItsOwnId)
{
    // The status is 4000 instead of 2000 and msg is plain text, so there is no position_id to
    // read. check_win then asks the history for the order's own id, which is why the entry below
    // has external_id 557.
    rule("get-order", Json::array({Json{{"name", "order"}, {"status", 4000}, {"msg", "not found"}}}));
    rule("get-history-positions", Json::array({history_reply(Json::array({Json{{"external_id", 557}, {"pnl_realized", 3}}}))}));
    auto facade = connected();
    const auto result = facade->check_win(557, 10s, 0.05);
    EXPECT_EQ(result.status, Status::Closed);
    EXPECT_DOUBLE_EQ(result.profit, 3.0);
}

TEST_F(Facade, ADropInTheMiddleOfATradeIsResolvedAfterReauthentication)
{
    rule("binary-options.open-option", Json::array({Json{{"name", "option"}, {"msg", {{"id", 778}}}}}));
    rule("get-order", Json::array({order_reply(902)}));
    auto facade = connected();
    // Takes the login of the first connect; the wait after the drop would otherwise return this
    // one and prove nothing.
    ASSERT_TRUE(peer.wait_event("login"));
    const auto answer = facade->buy(10, "EURUSD", "call", 1, 10s);
    ASSERT_TRUE(answer && answer->first);

    auto result = std::async(std::launch::async, [&] { return facade->check_win(answer->second, 60s, 0.1); });
    // The first history query goes unanswered; then the link drops.
    ASSERT_TRUE(peer.wait_frame("get-history-positions"));
    peer.drop_clients();
    // The client logs in again by itself and authenticates the new socket.
    ASSERT_TRUE(peer.wait_event("login"));
    ASSERT_TRUE(peer.wait_event("authenticate", [](const Json& e) { return e["accepted"] == true; }));
    // The history gets its answer after the drop, so the result can have come by the new
    // connection alone. check_win has to ask again by itself, as the earlier query went out on the
    // socket that was dropped.
    rule("get-history-positions",
         Json::array({history_reply(Json::array({Json{{"external_id", 902}, {"pnl_realized", 8.7}}}))}));

    // 30 s is well inside the 60 s given to check_win, so a wait that hangs until its deadline
    // fails here.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const auto r = result.get();
    EXPECT_EQ(r.status, Status::Closed);
    EXPECT_DOUBLE_EQ(r.profit, 8.7);
}

TEST_F(Facade, DigitalSpotBuyOpensAPositionFromTheServerClock)
{
    peer.set_timesync(100, kServerMs);
    // One order brings two messages: the placement gives order 5001, and the position event names
    // position 6001 with 5001 in its order_ids. buy_digital_spot needs both, since it returns the
    // position and not the order.
    rule("digital-options.place-digital-option",
         Json::array({Json{{"name", "digital-option-placed"}, {"msg", {{"id", 5001}}}},
                      Json{{"name", "position-changed"},
                           {"microserviceName", "portfolio"},
                           {"msg",
                            {{"source", "digital-options"},
                             {"status", "open"},
                             {"external_id", 6001},
                             {"raw_event", {{"order_ids", {5001}}}}}}}}));
    auto facade = connected();
    // The direction here has to be call or put. Another word gives false with a fixed text, not an
    // exception.
    const auto bad = facade->buy_digital_spot("EURUSD", 10, "buy", 1);
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(bad.second, "buy_digital_spot active error");

    const auto [ok, position] = facade->buy_digital_spot("EURUSD", 10, "call", 5);
    ASSERT_TRUE(ok) << position;
    EXPECT_EQ(position, 6001);
    const Json sent = frame("digital-options.place-digital-option");
    // The expiry inside the instrument id is derived from the broker's time; the machine's own
    // clock would give an instrument of another date.
    const auto expiry = diroderorir::get_digital_exp(kServerMs / 1000, 5);
    EXPECT_EQ(sent["msg"]["body"]["instrument_id"],
              VO_Vavive::digital_instrument_id(diroderorir::ACTIVES()->at("EURUSD"), expiry.seconds, 5, 'C'));
    EXPECT_EQ(sent["msg"]["version"], "2.0");
}

TEST_F(Facade, DigitalPlacementWithoutOrderIdIsRefused)
{
    // A placement reply without an id is a refusal. The whole reply is handed back, name and msg
    // included, unlike buy, which gives the message alone.
    rule("digital-options.place-digital-option",
         Json::array({Json{{"name", "digital-option-placed"}, {"msg", {{"message", "no money"}}}}}));
    auto facade = connected();
    const auto [ok, reply] = facade->buy_digital_spot("EURUSD", 10, "put", 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply["msg"]["message"], "no money");
    // buy_digital shows the same refusal by a null order_id. order_changed is null too, since no
    // change can be matched to an order without an id.
    const auto refused = facade->buy_digital(10, "do1A20240101D120500T5MCSPT");
    EXPECT_TRUE(refused.order_id.is_null());
    EXPECT_TRUE(refused.order_changed.is_null());
}

TEST_F(Facade, DigitalBuyByInstrumentWaitsForTheOrderChange)
{
    // The program's clock stands still: however long the link takes, a
    // change that came before its placement is still young when it comes.
    const test_support::PinnedClock pinned(std::chrono::system_clock::now().time_since_epoch());
    const Json placement{{"name", "digital-option-placed"}, {"msg", {{"id", 5002}}}};
    // The id in raw_event is that of the placement, 5002, and this match joins the two messages.
    // position_id names the position of the order.
    const auto change = [](const char* status) {
        return Json{{"name", "order-changed"},
                    {"microserviceName", "portfolio"},
                    {"msg",
                     {{"source", "digital-options"},
                      {"raw_event", {{"id", 5002}, {"position_id", 6002}, {"status", status}}}}}};
    };
    const Json pending = change("pending");
    const Json filled = change("filled");
    auto facade = connected();
    // The broker's services send the answer and the order's changes apart,
    // in any order; the copy goes by the latest change.
    const struct {
        const char* name;
        Json frames;
    } cases[] = {
        {"the answer first", Json::array({placement, filled})},
        {"the change first", Json::array({filled, placement})},
        {"two changes before the answer", Json::array({pending, filled, placement})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rule of the case before, so that the frames of this case alone answer the
        // order.
        peer.clear_rules();
        rule("digital-options.place-digital-option", c.frames);
        const auto placed = facade->buy_digital(10, "do1A20240101D120500T5MCSPT");
        EXPECT_EQ(placed.order_id, 5002);
        // nested_find gives null when the path is absent, which the next line turns into a
        // readable failure. event points into placed and is valid no longer than that.
        const Json* event = diroderorir::nested_find(placed.order_changed, {"msg", "raw_event"});
        ASSERT_TRUE(event) << "no change of the order came: " << placed.order_changed;
        // In the last case pending arrives first and must give way to filled, although both came
        // before the order's id was known.
        EXPECT_EQ(*event, filled["msg"]["raw_event"]);
        // The copy's end forgets the order and the position its change named.
        facade->forget_trade_events(placed.order_id, 6002);
        // The cases share order 5002 and position 6002. An entry left by one could satisfy the
        // wait of the next and hide a failure.
        expect_no_trade_entries(*facade->api());
    }
}

TEST_F(Facade, ClosingDigitalPositionsGivesTheBrokersSuccess)
{
    rule("digital-options.close-position", Json::array({Json{{"name", "result"}, {"msg", {{"success", true}}}}}));
    rule("digital-options.close-position-batch",
         Json::array({Json{{"name", "result"}, {"msg", {{"success", false}}}}}));
    auto facade = connected();
    // The id is given as text and sent as a number. The return value is the broker's success field
    // itself, so the false of the batch below is an answer and not an error.
    EXPECT_EQ(facade->close_digital_option("6001"), Json(true));
    EXPECT_EQ(frame("digital-options.close-position")["msg"]["body"]["position_id"], 6001);
    EXPECT_EQ(facade->close_digital_option_batch(Json::array({1, 2})), Json(false));
    EXPECT_ANY_THROW(facade->close_digital_option("six"));
}

TEST_F(Facade, HistoryPositionsAndTheRawResult)
{
    rule("get-history-positions",
         Json::array({history_reply(Json::array({Json{{"external_id", 42}, {"pnl_realized", -5.004}}}))}));
    auto facade = connected();
    const auto reply = facade->get_history_positions(42);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["msg"]["positions"].size(), 1u);
    EXPECT_EQ(facade->raw_check_win(42), -5.0);
    // The broker sends the same list for 43, but its entry belongs to 42. Entries are matched by
    // external_id, so there is no result. For 42 the -5.004 was rounded to two decimals, -5.0.
    EXPECT_EQ(facade->raw_check_win(43), std::nullopt);
}

TEST_F(Facade, StrikeListSaleAndSubscriptionsOfTheTradingSide)
{
    rule("get-strike-list", Json::array({Json{{"name", "strike-list"}, {"msg", {{"strike", Json::array({1, 2})}}}}}));
    auto facade = connected();
    const auto strikes = facade->get_strike_list("EURUSD", 1);
    ASSERT_TRUE(strikes);
    EXPECT_EQ((*strikes)["strike"], Json::array({1, 2}));

    facade->sell_option(Json::array({11, 12}));
    EXPECT_EQ(frame("sell-options")["msg"]["body"]["options_ids"], Json::array({11, 12}));

    // An open digital position of an order a trade awaits, and the quotes
    // of its instrument.
    facade->api()->trade_ids.expect(7000);
    const long long eurusd = diroderorir::ACTIVES()->at("EURUSD");
    // The position's instrument_id and the quote's symbol are the same text, which ties the quote
    // to the position. The put side has another symbol and must not be used.
    const std::string symbol = "do" + std::to_string(eurusd) + "A20240101D120500T5MCSPT";
    peer.push(Json{{"name", "position-changed"},
                   {"microserviceName", "portfolio"},
                   {"msg",
                    {{"source", "digital-options"},
                     {"status", "open"},
                     {"external_id", 7001},
                     {"raw_event",
                      {{"order_ids", {7000}},
                       {"instrument_id", symbol},
                       {"instrument_underlying", "EURUSD"},
                       {"count", 2},
                       {"buy_amount", 100}}}}}});
    peer.push(Json{{"name", "client-price-generated"},
                   {"msg",
                    {{"asset_id", eurusd},
                     {"prices",
                      Json::array({Json{{"strike", "SPT"},
                                        {"call", {{"symbol", symbol}, {"ask", 52}, {"bid", 60}}},
                                        {"put", {{"symbol", "other"}, {"ask", 50}, {"bid", 40}}}}})}}}});
    // Both pushes are handled before the answer to this heartbeat.
    peer.push(Json{{"name", "heartbeat"}, {"msg", 1}});
    ASSERT_TRUE(peer.wait_event("heartbeat_answer"));
    // The profit is count times bid, less the amount paid: 2 * 60 - 100 = 20. The ask of 52 would
    // give 4, and the put's bid of 40 would give -20.
    const auto profit = facade->get_digital_spot_profit_after_sale(7001);
    ASSERT_TRUE(profit);
    EXPECT_DOUBLE_EQ(*profit, 20.0);
    // No event named position 7002, so there is nothing to price and the result is nullopt, not 0.
    EXPECT_EQ(facade->get_digital_spot_profit_after_sale(7002), std::nullopt);
}

}  // namespace
}  // namespace facade_test
