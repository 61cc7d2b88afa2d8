// The road of a signal from end to end: an alert published on the trader's
// signal key over a real mosquitto reaches the real main window, becomes a
// trade thread that orders through the IQ Option client on the scripted
// broker, and ends as one trade record, one row and today's figures; with
// martingale, refusals, the stop levels, a news pause, a dropped broker link
// and bad input on the topic.
#include "iqoption_road.h"
#include "road_checks.h"
#include "signal_road_fixture.h"

#include "newsfilter/news_filter.h"
#include "robot/buy_contract.h"
#include "support/peer_process.h"

#include <fstream>
#include <set>
#include <sstream>

using namespace e2e;

using SignalRoadTest = RoadTest<IqOptionRoad>;

namespace {

// Looks the id up in the client's own asset table, so the tests compare the broker's `active_id`
// with the number the client would use, not with a copy kept here. The symbol has to be in that
// table, since `at` throws for a missing key.
long long asset_id(const std::string& symbol)
{
    return diroderorir::ACTIVES()->at(symbol);
}

// ---------------------------------------------------- one trade, two modes ---

struct ModeCase {
    // Becomes the suffix of the generated test name and is what a failure report prints.
    const char* name;
    const char* mode;
    // The mode that must stay empty: a record filed under it would mean the trade was stored for
    // the wrong account.
    const char* other_mode;
    int balance_id;  // the peer's balance of that mode
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

using TradeInMode = RoadInMode<IqOptionRoad, ModeCase>;

// The two rows mirror each other, so each mode is checked once as the active one and once as the
// one that gets nothing.
const ModeCase kModes[] = {
    {"Practice", "PRACTICE", "REAL", 22},
    {"Real", "REAL", "PRACTICE", 11},
};

}  // namespace

// Follows two trades in sequence, a win and then a loss, because the second shows what one trade
// cannot: ordering of records and rows, running totals and a win rate other than 0 or 100.
TEST_P(TradeInMode, BuyAndSellBecomeCallAndPutWithOneRecordOneRowAndTodaysFigures)
{
    const ModeCase& c = GetParam();
    // The outcomes are used up in order, one for each order placed: 8.5 for the EURUSD call, then
    // -10 for the GBPUSD put.
    road->desk_outcomes(Json::array({8.5, -10}));

    signal("EURUSD", "buy");
    const Json call = next_order();
    ASSERT_FALSE(call.is_null());
    EXPECT_EQ(call["direction"], "call");
    EXPECT_EQ(call["active_id"], asset_id("EURUSD"));
    EXPECT_EQ(call["price"], 10);
    EXPECT_EQ(call["option_type_id"], 3);  // one minute: turbo
    // The balance id is what ties the order to an account, so this is the check that the mode
    // reached the broker and not just the storage.
    EXPECT_EQ(call["user_balance_id"], c.balance_id);
    ASSERT_TRUE(trades_done(1));

    auto records = stored(c.mode);
    ASSERT_EQ(records.size(), 1u);
    // The broker's id is a number in the order but text in the record, hence the conversion before
    // comparing. The date can be compared exactly because the test clock is fixed.
    expect_completed(records[0], platform::py::str(call["order_id"]), "EURUSD", "call", now_text(), 8.5);
    EXPECT_TRUE(stored(c.other_mode).empty());
    EXPECT_FALSE(gv().martingale_lock.load());

    EXPECT_EQ(first_caption(), "Today");
    auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pair, "EURUSD");
    EXPECT_EQ(shown[0].signal, "CALL");
    EXPECT_EQ(shown[0].result_text, "+8.5");
    EXPECT_FALSE(shown[0].message_row);
    EXPECT_EQ(label("label_34"), "1");
    EXPECT_EQ(label("label_35"), "1");
    EXPECT_EQ(label("label_36"), "0");
    EXPECT_EQ(label("TotalProfit"), "8.50USD");
    EXPECT_DOUBLE_EQ(win_percentage(), 100);

    signal("GBPUSD", "sell");
    const Json put = next_order();
    ASSERT_FALSE(put.is_null());
    EXPECT_EQ(put["direction"], "put");
    EXPECT_EQ(put["active_id"], asset_id("GBPUSD"));
    // Distinct ids show that the second signal opened a position of its own.
    EXPECT_NE(put["order_id"], call["order_id"]);
    ASSERT_TRUE(trades_done(2));

    records = stored(c.mode);
    ASSERT_EQ(records.size(), 2u);
    // Storage keeps the oldest record first while the table shows the newest row first, so the put
    // is `records[1]` here but `shown[0]` below.
    EXPECT_EQ(records[1].order_id, platform::py::str(put["order_id"]));
    EXPECT_EQ(records[1].PAIR, "GBPUSD");
    EXPECT_EQ(records[1].SIGNAL, "put");
    EXPECT_DOUBLE_EQ(records[1].RESULT, -10);
    EXPECT_TRUE(stored(c.other_mode).empty());

    shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].pair, "GBPUSD");  // the newest at the top
    EXPECT_EQ(shown[0].signal, "PUT");
    // A whole amount keeps one decimal in the row, while the total below has two: 8.5 - 10 gives
    // -1.50USD. One win in two trades gives 50 percent.
    EXPECT_EQ(shown[0].result_text, "-10.0");
    EXPECT_EQ(shown[1].pair, "EURUSD");
    EXPECT_EQ(label("label_34"), "2");
    EXPECT_EQ(label("label_35"), "1");
    EXPECT_EQ(label("label_36"), "1");
    EXPECT_EQ(label("TotalProfit"), "-1.50USD");
    EXPECT_DOUBLE_EQ(win_percentage(), 50);
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, TradeInMode, ::testing::ValuesIn(kModes),
                         test_support::ParamName());

// ------------------------------------------------------------- martingale ---

namespace {

struct MartingaleCase {
    const char* name;
    // Picks the rule under test: true switches on the multiplier, false the manual table. The test
    // sets the other switch to the opposite value, so exactly one rule is active.
    bool automatic;
    // Slots left out of the initializer are empty optionals; the automatic case leaves all eight
    // empty.
    std::array<std::optional<double>, 8> manual_amounts;
    // Stakes of four trades that lose, lose, win, then one more.
    std::vector<double> stakes;
};

void PrintTo(const MartingaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class Martingale : public SignalRoadTest, public ::testing::WithParamInterface<MartingaleCase> {};

// Automatic: losses 1 and 2 give 10*2=20 and 10*2*2=40, and the win brings the stake back to 10.
// Manual: one loss takes the first slot, 15, two losses take the second, 25, and the win returns
// to the base of 10. The third slot, 60, is never reached because the third trade wins.
const MartingaleCase kMartingales[] = {
    // Base 10, multiplier 2, counting up to 3 losses.
    {"Automatic", true, {}, {10, 20, 40, 10}},
    // Base 10 at count 0, then the table's slots in order.
    {"Manual", false, {15.0, 25.0, 60.0}, {10, 15, 25, 10}},
};

}  // namespace

// Both rules run through the same sequence of results, so the cases differ only in the stakes
// expected and in the counter that is read.
TEST_P(Martingale, ALossMovesTheCounterAndTheNextStakeFollowsTheRule)
{
    const MartingaleCase& c = GetParam();
    gv().Manual_Martingale_aount.set(c.manual_amounts);
    gv().martingal_check.set(c.automatic);
    gv().martingal_check_Manual_Martingale.set(!c.automatic);
    // Each rule counts its losses in its own variable, so the check has to read the one that
    // belongs to the active rule.
    auto counter = [&] {
        return c.automatic ? gv().loss_count.load() : gv().martingal_check_Manual_Martingale_loss_count.load();
    };
    // "hold" leaves the first position open until `desk_close` settles it, which gives the test
    // time to send a second signal while the lock is on. The other three orders settle with the
    // listed results.
    road->desk_outcomes(Json::array({"hold", -20, 37.5, 8.2}));

    // The first trade stays open: the lock holds the next signal back.
    signal("EURUSD", "buy");
    Json order = next_order();
    ASSERT_FALSE(order.is_null());
    EXPECT_EQ(order["price"], c.stakes[0]);
    EXPECT_TRUE(gv().martingale_lock.load());
    // Waiting until the window has handled this exact record matters: reading `trades_started`
    // straight after publishing could pass just because the signal had not arrived yet.
    const std::string held_back = signal_record("GBPUSD", "sell");
    ASSERT_TRUE(road->publish(held_back));
    ASSERT_TRUE(handled(held_back));
    EXPECT_EQ(road->trades_started(), 1u);

    // The return value is the number of positions closed; 1 confirms that only the held trade was
    // open.
    EXPECT_EQ(road->desk_close(-10), 1);
    ASSERT_TRUE(trades_done(1));
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_EQ(counter(), 1);

    // Counter values after trades 2, 3 and 4: the loss of 20 raises it from 1 to 2, the win of
    // 37.5 clears it, and the last win leaves it at 0. The loop starts at trade 2, so trade i+1
    // reads entry i-1.
    const std::vector<int> counts_after = {2, 0, 0};
    for (std::size_t i = 1; i < c.stakes.size(); ++i) {
        SCOPED_TRACE("trade " + std::to_string(i + 1));
        signal("EURUSD", "buy");
        order = next_order();
        ASSERT_FALSE(order.is_null());
        EXPECT_EQ(order["price"], c.stakes[i]);
        // The next signal must wait for this, since the lock is released and the counter updated
        // only once the trade has ended; an earlier signal could be held back or get the old
        // stake.
        ASSERT_TRUE(trades_done(static_cast<int>(i) + 1));
        EXPECT_EQ(counter(), counts_after[i - 1]);
        EXPECT_FALSE(gv().martingale_lock.load());
    }
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_DOUBLE_EQ(records[0].RESULT, -10);
    EXPECT_DOUBLE_EQ(records[1].RESULT, -20);
    EXPECT_DOUBLE_EQ(records[2].RESULT, 37.5);
    EXPECT_EQ(road->desk_orders().size(), 4u);  // the held-back signal never ordered
}

INSTANTIATE_TEST_SUITE_P(Rules, Martingale, ::testing::ValuesIn(kMartingales),
                         test_support::ParamName());

// -------------------------------------------------------------- refusals ---

namespace {

struct RefusalCase {
    const char* name;
    const char* symbol;
    const char* side;
    // The exact reason expected in the record. It comes from the robot's own constants and helper,
    // so a change of wording there needs no edit here.
    std::string text;
    // Known sides are stored translated, buy as call and sell as put, while an unknown side is
    // stored just as it was sent.
    const char* recorded_side;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusal : public SignalRoadTest, public ::testing::WithParamInterface<RefusalCase> {};

const RefusalCase kRefusals[] = {
    {"NotListed", "XAUUSD", "buy", robot::not_listed_text("XAUUSD"), "call"},
    // USDJPY pays 70 %, the filter asks 80 %.
    {"PayoutBelowFilter", "USDJPY", "sell", std::string(robot::kPayoutBelowFilter), "put"},
    {"UnknownSide", "EURUSD", "hold", std::string(robot::kUnknownSide), "hold"},
};

}  // namespace

// A refused signal must still leave a trace for the trader, yet must not touch the day's figures,
// the lock or the armed state.
TEST_P(Refusal, GivesOneRecordAndOneRowWithTheExactTextAndNoOrder)
{
    const RefusalCase& c = GetParam();
    signal(c.symbol, c.side);
    ASSERT_TRUE(trades_done(1));

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    // No broker order exists, so there is no broker id to store and the record's time text takes
    // its place.
    EXPECT_EQ(records[0].order_id, now_text());
    EXPECT_EQ(records[0].ORDER_DATE, now_text());
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, c.recorded_side);
    // The refusal reason is kept in the expiry field, which is also where the row shows it after
    // `clean_message` has prepared it for display.
    EXPECT_EQ(records[0].EXP_DATE, c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);

    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].message_row);
    EXPECT_EQ(shown[0].expiry,
              DuraZavuzovi::trade_row::clean_message(QString::fromStdString(c.text)).toStdString());
    EXPECT_EQ(shown[0].result_text, "");
    EXPECT_EQ(label("label_34"), "0");  // a refusal is no trade of the day

    EXPECT_TRUE(road->desk_orders().empty());
    // A second check, on the raw frames: it also catches an order that was sent but that the
    // scripted desk did not register.
    EXPECT_FALSE(any_order_frame());
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(gv().Start.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, Refusal, ::testing::ValuesIn(kRefusals),
                         test_support::ParamName());

// ----------------------------------------------------------- stop levels ---

namespace {

// Both levels are percentages of the armed balance. Take profit at 5 percent of 10000 is reached
// at 10500, so 10600 is past it; stop loss at 10 percent is reached at 9000, so 8900.5 is below
// it. The message shows that last balance as 8900, without its fraction.
struct StopCase {
    const char* name;
    bool take_profit;
    double level;
    double practice_balance;  // the broker's balance after the trades of the day
    std::string reason;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopLevel : public SignalRoadTest, public ::testing::WithParamInterface<StopCase> {};

// Armed at the practice balance of 10000.
const StopCase kStops[] = {
    {"TakeProfit", true, 5, 10600, "Robot Stop\nTake Profit:5.0% Balance: 10600"},
    {"StopLoss", false, 10, 8900.5, "Robot Stop\nStop Loss:10.0% Balance: 8900"},
};

}  // namespace

// The balance has to be in the window before the signal is sent, because the signal must meet a
// level already reached and end in a stop instead of a trade.
TEST_P(StopLevel, StopsTradingWithTheRobotStopMessage)
{
    const StopCase& c = GetParam();
    auto& st = gv();
    st.stop_loss_and_stop_profit_check = true;
    (c.take_profit ? st.take_profit : st.stop_loss) = c.level;

    // The balance as the balance worker hands it to the window.
    broker().peer.set_balances(Json::array({Json{{"id", 11}, {"type", 1}, {"amount", 1000}, {"currency", "USD"}},
                                         Json{{"id", 22}, {"type", 4}, {"amount", c.practice_balance},
                                              {"currency", "USD"}}}));
    // The client answers with the balance list it holds while asking for a
    // fresh one; the worker's next read has the new amount.
    std::optional<double> balance;
    // Polls until the client reports the new amount. Comparing doubles for equality works here
    // because 10600 and 8900.5 are both exactly representable and are passed on unchanged.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            balance = road->client->get_balance();
            return balance == c.practice_balance;
        },
        10000));
    road->window->get_update_balance(*balance);

    signal("EURUSD", "buy");
    ASSERT_TRUE(boxes.wait_for(1, 20000));
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.WindowTitle, "Stop Trade");
    EXPECT_EQ(shown[0].request.title.toStdString(), c.reason);
    // Both the flag and the button caption are checked, since the flag decides whether signals
    // trade and the caption is what tells the trader that they do not.
    EXPECT_FALSE(st.Start.load());
    auto* button = road->window->findChild<QPushButton*>(QStringLiteral("startTradingBtn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Start Trading");

    // Later signals are dropped without another box until trading is armed again.
    const std::string later = signal_record("GBPUSD", "sell");
    ASSERT_TRUE(road->publish(later));
    ASSERT_TRUE(handled(later));
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(road->trades_started(), 0u);
    EXPECT_TRUE(road->desk_orders().empty());
    EXPECT_FALSE(any_order_frame());
    EXPECT_TRUE(stored("PRACTICE").empty());
}

INSTANTIATE_TEST_SUITE_P(Levels, StopLevel, ::testing::ValuesIn(kStops),
                         test_support::ParamName());

// ------------------------------------------------------------ news pause ---

namespace {

// The calendar page with one high-impact event at the given moment.
std::string calendar_page(const std::string& name, long long dateline)
{
    // The page is a template file with a `{{DAYS}}` marker where the event list goes. If the file
    // cannot be read the page stays empty, the marker is not found and `replace` throws
    // `std::out_of_range`.
    std::ifstream f(std::string(PEXARON_TESTS_DIR) + "/news/calendar_page.html");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string page = ss.str();
    Json event = Json::object();
    event["id"] = 4242;
    event["name"] = name;
    event["currency"] = "USD";
    event["impactClass"] = "icon--ff-impact-red";
    event["impactTitle"] = "High Impact Expected";
    event["dateline"] = dateline;
    event["forecast"] = "200K";
    Json day = Json::object();
    day["date"] = "Wed May 1";
    day["events"] = Json::array({event});
    const Json days = Json::array({day});
    const auto at = page.find("{{DAYS}}");
    // 8 is the length of the marker `{{DAYS}}`, so it is replaced whole by the JSON text; renaming
    // the marker means changing this number too.
    return page.replace(at, 8, days.dump());
}

// A news worker that is stopped and let go at the end of its scope.
struct NewsWorker {
    NewsWorker() : worker(new DuraZavuzovi::Period_check_news()) { worker->start(); }
    // Doing this in the destructor covers the early return of a failed ASSERT as well: the worker
    // is stopped before it is deleted and does not run on into the next test.
    ~NewsWorker()
    {
        DuraZavuzovi::stop_and_wait(worker, 20000);
        delete worker;
    }
    DuraZavuzovi::Period_check_news* worker;
};

}  // namespace

// Two workers run one after the other around a jump of the clock: the first has to set the pause,
// the second has to lift it.
TEST_F(SignalRoadTest, ANewsPauseDropsSignalsWhileItHolds)
{
    test_support::PeerProcess calendar("http_peer.js");
    ASSERT_TRUE(calendar.start()) << calendar.error();
    // The event time is counted in seconds since the epoch and taken from the fixed test clock,
    // not the real one, so the event lies 60 seconds in the past whenever the test runs.
    const long long now_s = std::chrono::duration_cast<std::chrono::seconds>(fixed_now().time_since_epoch()).count();
    ASSERT_TRUE(calendar.call({{"cmd", "route"}, {"method", "GET"}, {"path", "/calendar"},
                               {"body", calendar_page("Non-Farm Payrolls", now_s - 60)}}));
    // The address and the news settings below must be in place before the worker starts, as its
    // first check relies on them.
    road->env.set("news/calendar_url",
                  QString("https://127.0.0.1:%1/calendar").arg(calendar.port("https_port")));
    auto& st = gv();
    st.news_impactTitle.set({"High Impact Expected"});
    st.pause_time = 20;
    st.Period_check_news_click.set(true);

    {
        NewsWorker news;
        // The worker pauses trading and shows the pause as one row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return st.Period_check_news_pause.load() && trade_rows() == 1; }, 30000));
        auto records = stored("PRACTICE");
        // The pause is stored like a trade, with the event name where the pair would be. It
        // therefore counts as the first entry in the totals further down.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].PAIR, "Non-Farm Payrolls");
        EXPECT_EQ(records[0].SIGNAL, "pause");
        EXPECT_EQ(records[0].EXP_DATE, "High Impact News | Trading being paused");

        for (const char* side : {"buy", "sell"}) {
            const std::string text = signal_record("EURUSD", side);
            ASSERT_TRUE(road->publish(text));
            ASSERT_TRUE(handled(text));
        }
        EXPECT_EQ(road->trades_started(), 0u);
        EXPECT_TRUE(road->desk_orders().empty());
        EXPECT_FALSE(any_order_frame());
        // A pause differs from a stop: signals are dropped, but trading stays armed and needs no
        // new start from the trader.
        EXPECT_TRUE(st.Start.load());
    }

    // Past the event's window the next check lifts the pause and signals trade again.
    clock->advance(std::chrono::minutes(25));
    {
        NewsWorker news;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !st.Period_check_news_pause.load(); }, 30000));
        signal("EURUSD", "buy");
        const Json order = next_order();
        ASSERT_FALSE(order.is_null());
        EXPECT_EQ(order["direction"], "call");
        // 2 and not 1, because the pause entry from the first half is already counted.
        ASSERT_TRUE(trades_done(2));
    }
    EXPECT_EQ(stored("PRACTICE").size(), 2u);
}

// ------------------------------------------------------ dropped broker link ---

namespace {

// An authentication accepted on a socket other than `old_client`.
std::function<bool(const Json&)> accepted_on_new_socket(const Json& old_client)
{
    // The old client value is captured by copy, so the predicate stays valid after this function
    // returns. Excluding that client keeps the login of the dropped socket from being taken for
    // the new one.
    return [old_client](const Json& e) { return e["accepted"] == true && e["client"] != old_client; };
}

}  // namespace

// Here the order is already accepted when the link goes, so the trade must survive and pick up its
// real result over the new connection.
TEST_F(SignalRoadTest, ALinkDroppedDuringTheResultWaitReauthenticatesAndTheTradeEndsWithItsResult)
{
    road->desk_outcomes(Json::array({"hold"}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    // The trade waits for its result.
    ASSERT_TRUE(pump_while([&] { return broker().peer.wait_frame("get-history-positions"); }));
    EXPECT_TRUE(gv().martingale_lock.load());

    EXPECT_GE(broker().peer.drop_clients(), 1);
    ASSERT_TRUE(pump_while(
        [&] { return broker().peer.wait_event("authenticate", accepted_on_new_socket(order["client"]), 30s); }));
    // The position is closed only after the new login, so the result cannot have come over the old
    // socket.
    EXPECT_EQ(road->desk_close(7.25), 1);

    ASSERT_TRUE(trades_done(1));
    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, platform::py::str(order["order_id"]));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 7.25);
    EXPECT_EQ(records[0].EXP_DATE, now_text());
    EXPECT_FALSE(gv().martingale_lock.load());

    // Later signals trade again, on the new socket.
    signal("GBPUSD", "sell");
    const Json later = next_order();
    ASSERT_FALSE(later.is_null());
    EXPECT_NE(later["client"], order["client"]);
    EXPECT_EQ(later["direction"], "put");
    ASSERT_TRUE(trades_done(2));
    records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    // The only scripted outcome was the "hold" of the first order, so this one ends with the
    // desk's default result of 8.5.
    EXPECT_DOUBLE_EQ(records[1].RESULT, 8.5);
    EXPECT_TRUE(gv().Start.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

namespace {

// Shortens the wait for an order's answer to 3 seconds, so the trade gives up soon after the link
// is lost.
class LinkDropBeforeTheAnswer : public SignalRoadTest {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.settings[QStringLiteral("trade/answer_timeout_seconds")] = QStringLiteral("3");
        return config;
    }
};

}  // namespace

// Unlike a drop during the result wait, no order id was ever received, so there is nothing to ask
// the broker about later; the trade has to end as a failure and release the lock.
TEST_F(LinkDropBeforeTheAnswer, GivesAClearFailureRecordAndLaterSignalsTradeAgain)
{
    // The first order's answer is held back until after the link is gone.
    broker().peer.add_rule("binary-options.open-option",
                           Json::array({Json{{"name", "option"}, {"msg", {{"id", 99001}}}}}), 120000, 1);
    signal("EURUSD", "buy");
    // The link may be cut only once the order has left the client. Dropping it earlier would test
    // a failed send instead of a missing answer.
    const auto frame = pump_while([&] { return broker().peer.wait_frame("binary-options.open-option"); });
    ASSERT_TRUE(frame);
    EXPECT_GE(broker().peer.drop_clients(), 1);
    ASSERT_TRUE(pump_while(
        [&] { return broker().peer.wait_event("authenticate", accepted_on_new_socket((*frame)["client"]), 30s); }));

    ASSERT_TRUE(trades_done(1));
    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::kNoAnswer);
    // As with a refusal, the time text stands in for the id that the broker never gave.
    EXPECT_EQ(records[0].order_id, records[0].ORDER_DATE);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_TRUE(rows()[0].message_row);
    EXPECT_FALSE(gv().martingale_lock.load());

    // The held-back answer applies to one order only, so this second order is answered normally
    // and shows that the failure left nothing blocked.
    signal("EURUSD", "sell");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    EXPECT_EQ(order["direction"], "put");
    ASSERT_TRUE(trades_done(2));
    records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_DOUBLE_EQ(records[1].RESULT, 8.5);
    EXPECT_TRUE(gv().Start.load());
}

// ------------------------------------------------------------- bad input ---

namespace {

struct BadPayload {
    const char* name;
    std::string payload;
};

std::vector<BadPayload> bad_payloads()
{
    // The strings with an explicit length need it where a zero byte is inside: built from the bare
    // literal, `NulInside` would end after EURUSD at 18 bytes instead of holding all 36. The list
    // covers broken JSON, valid JSON of the wrong shape or type, invalid UTF-8, and extremes of
    // size and depth.
    return {
        {"NotJson", "EURUSD buy"},
        {"Empty", ""},
        {"TruncatedJson", R"({"symbol": "EURUSD", "side": )"},
        {"JsonList", R"(["EURUSD", "buy"])"},
        {"MissingSymbol", R"({"side": "buy"})"},
        {"MissingSide", R"({"symbol": "EURUSD"})"},
        {"SymbolNumber", R"({"symbol": 1.5, "side": "buy"})"},
        {"SideNull", R"({"symbol": "EURUSD", "side": null})"},
        {"SideList", R"({"symbol": "EURUSD", "side": ["buy"]})"},
        {"SymbolObject", R"({"symbol": {"name": "EURUSD"}, "side": "sell"})"},
        {"InvalidUtf8", "{\"symbol\": \"EUR\xff\xfeUSD\", \"side\": \"buy\"}"},
        {"InvalidUtf8Garbage", std::string("\xc3\x28\xa0\xa1\xe2\x28\xa1", 7)},
        {"NulInside", std::string("{\"symbol\": \"EURUSD\0\", \"side\": \"buy\"}", 36)},
        {"OneMebibyteJson", R"({"symbol": ")" + std::string(1 << 20, 'X') + R"(", "side": "buy"})"},
        {"OneMebibyteGarbage", std::string(1 << 20, '{')},
        {"DeepNesting", std::string(50000, '[') + std::string(50000, ']')},
    };
}

}  // namespace

// Each bad record is paired with a valid one, so a failure is pinned to the payload named in the
// trace.
TEST_F(SignalRoadTest, BadInputOnTheTopicGivesNoOrderLosesNoValidTradeAndTradingStaysArmed)
{
    const auto bad = bad_payloads();
    int valid = 0;
    for (const BadPayload& b : bad) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(road->publish(b.payload));
        // A valid alert right after it: MQTT keeps their order, so the next
        // order at the broker is this one's only when the bad one gave none.
        const bool buy = valid % 2 == 0;
        const std::string symbol = buy ? "EURUSD" : "GBPUSD";
        signal(symbol, buy ? "buy" : "sell");
        const Json order = next_order();
        ASSERT_FALSE(order.is_null());
        EXPECT_EQ(order["direction"], buy ? "call" : "put");
        EXPECT_EQ(order["active_id"], asset_id(symbol));
        ++valid;
        ASSERT_TRUE(trades_done(valid));
        EXPECT_TRUE(gv().Start.load());
    }

    // One order per round, so the total equals the number of bad payloads; any extra order would
    // come from a bad one.
    EXPECT_EQ(road->desk_orders().size(), bad.size());
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), bad.size());
    std::set<std::string> ids;
    for (const auto& r : records) {
        ids.insert(r.order_id);
        EXPECT_EQ(r.EXP_DATE, now_text());
        EXPECT_DOUBLE_EQ(r.RESULT, 8.5);
    }
    // A set drops duplicates, so an equal size proves that no two records share an order id.
    EXPECT_EQ(ids.size(), bad.size());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(gv().Start.load());
}

TEST_F(SignalRoadTest, ABurstOfAThousandRecordsTradesEveryValidOneAndNothingElse)
{
    // Every hundredth record is a valid alert; the rest are the bad payloads
    // (all but the mebibyte ones) in turn.
    std::vector<BadPayload> bad;
    // The size limit leaves out the two payloads of a mebibyte and also the nested one of 100000
    // bytes. The remaining 13 are moved out of the temporary list.
    for (BadPayload& b : bad_payloads())
        if (b.payload.size() < 4096)
            bad.push_back(std::move(b));
    std::vector<std::string> burst;
    int valid = 0;
    for (int i = 0; i < 1000; ++i) {
        // True for 50, 150 and so on up to 950, so the burst holds ten valid alerts, beginning
        // with a EURUSD buy and then alternating with a GBPUSD sell.
        if (i % 100 == 50) {
            const bool buy = valid++ % 2 == 0;
            burst.push_back(signal_record(buy ? "EURUSD" : "GBPUSD", buy ? "buy" : "sell"));
        } else {
            // The position picks the payload, for example 51 % 13 = 12 takes `NulInside`, so every
            // kind of bad input turns up many times between the valid alerts.
            burst.push_back(bad[static_cast<std::size_t>(i) % bad.size()].payload);
        }
    }
    // The last record of the burst is valid text, so its arrival at the
    // window tells that the whole burst went through.
    const std::string last = R"({"symbol": "EURUSD"})";
    burst.push_back(last);

    std::vector<mqtt::delivery_token_ptr> tokens;
    // Sending only collects the delivery tokens; they are waited for in a second loop, so the
    // records go out back to back instead of one round trip at a time.
    for (const std::string& payload : burst)
        tokens.push_back(road->alerts.send(road->config().signal_key, payload));
    for (auto& token : tokens)
        ASSERT_TRUE(token->wait_for(std::chrono::seconds(30)));
    ASSERT_TRUE(handled(last));

    ASSERT_TRUE(trades_done(valid));
    EXPECT_EQ(road->desk_orders().size(), static_cast<std::size_t>(valid));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), static_cast<std::size_t>(valid));
    std::set<std::string> ids;
    for (const auto& r : records) {
        ids.insert(r.order_id);
        EXPECT_DOUBLE_EQ(r.RESULT, 8.5);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(valid));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(gv().Start.load());

    // Trading is still armed: the next alert trades.
    for (int i = 0; i < valid; ++i)
        ASSERT_FALSE(next_order().is_null());  // the burst's own orders
    signal("GBPUSD", "sell");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    EXPECT_EQ(order["direction"], "put");
    ASSERT_TRUE(trades_done(valid + 1));
}
