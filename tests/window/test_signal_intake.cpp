// The signal intake slot: its gates in their order (not started,
// reconnecting, the lock under martingale, the stop levels, the news pause,
// the leverage refusal, dispatch), the martingale lock on every road, and
// bad input that must never cost a box, a trade or the armed state.
#include "window_fixture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QSignalSpy>

using namespace window_test;

namespace {

// The record asks for type Digital, while the accepted case expects the adapter to be called with
// Binary, so this one text also shows that the type field does not steer the dispatch.
const std::string kSignal = R"({"symbol": "EURUSD", "side": "buy", "type": "Digital"})";
const char* kLeverageText = "Leverage Limited: insufficient margin balance";

// Dropped leaves no trace at all: no trade, row, box or changed flag. Stopped disarms and shows
// one box, Refused stores and shows one row but stays armed, and Accepted starts exactly one
// trade.
enum class Outcome { Dropped, Stopped, Refused, Accepted };

struct GateRow {
    const char* name;
    std::function<void(WindowTest&)> setup;
    Outcome outcome;
    // Compared only for Stopped rows; the default lets the other rows leave it out.
    std::string stop_reason = {};
};

// Test names and failure messages show the row by its name.
void PrintTo(const GateRow& row, std::ostream* os)
{
    *os << row.name;
}

class IntakeGate : public WindowTest, public ::testing::WithParamInterface<GateRow> {};

// Armed at 100 with the balance unchanged: no level is crossed.
void armed(WindowTest& t)
{
    t.arm(100.0);
}
// Arming has to come first, so that 100 is the base. The fall to 89.7 is then 10.3%, beyond the
// level of 10. The box text shows 89, because the balance is cut to a whole number and not
// rounded.
void stop_loss_crossed(WindowTest& t)
{
    armed(t);
    gv().stop_loss_and_stop_profit_check = true;
    gv().stop_loss = 10;
    gv().Balance.set(89.7);
}
// From the base of 100 to 106 is a rise of 6%, beyond the level of 5.
void take_profit_crossed(WindowTest& t)
{
    armed(t);
    gv().stop_loss_and_stop_profit_check = true;
    gv().take_profit = 5;
    gv().Balance.set(106.0);
}
// Sets both the filter and the pause, since a pause counts only while the filter is on. It does
// not arm, so a row that wants to reach this gate must arm as well.
void news_pause(WindowTest&)
{
    gv().Period_check_news_click.set(true);
    gv().Period_check_news_pause = true;
}
// The symbol of kSignal stands second in the list, so a check that looked at the first entry alone
// would miss it. This does not arm either, which lets NotStartedBeforeLeverage use it by itself.
void leverage_failed(WindowTest&)
{
    gv().leverage_fail.set({"GBPUSD", "EURUSD"});
}

// A row with two gates set proves their order only because the two would end differently. When
// adding such a row, pick gates with different outcomes, or the test passes whichever one decides.
const GateRow kRows[] = {
    {"NotStarted", [](WindowTest&) {}, Outcome::Dropped},
    {"Reconnecting", [](WindowTest& t) { armed(t); gv().is_doing_reconnect = true; }, Outcome::Dropped},
    {"LockWithAutomaticMartingale",
     [](WindowTest& t) {
         armed(t);
         // Set by hand in place of a trade still under way. With a martingale mode on, this flag
         // alone must hold the signal back.
         gv().martingale_lock = true;
         gv().martingal_check.set(true);
     },
     Outcome::Dropped},
    {"LockWithManualMartingale",
     [](WindowTest& t) {
         armed(t);
         gv().martingale_lock = true;
         gv().martingal_check_Manual_Martingale.set(true);
         gv().Manual_Martingale_aount.set({20.0});
     },
     Outcome::Dropped},
    {"LockWithoutMartingaleHoldsNothing", [](WindowTest& t) { armed(t); gv().martingale_lock = true; },
     Outcome::Accepted},
    {"StopLossCrossed", stop_loss_crossed, Outcome::Stopped, "Robot Stop\nStop Loss:10.0% Balance: 89"},
    {"TakeProfitCrossed", take_profit_crossed, Outcome::Stopped, "Robot Stop\nTake Profit:5.0% Balance: 106"},
    {"LevelsCrossedWithSwitchOff",
     [](WindowTest& t) {
         stop_loss_crossed(t);
         // The balance stays at 89.7, past the level, so only the switch lets this signal through.
         gv().stop_loss_and_stop_profit_check = false;
     },
     Outcome::Accepted},
    {"NewsPause", [](WindowTest& t) { armed(t); news_pause(t); }, Outcome::Dropped},
    {"NewsPauseWithFilterOff",
     [](WindowTest& t) {
         armed(t);
         news_pause(t);
         // Must follow news_pause(), which turns the filter on. The pause flag itself stays set,
         // and the signal is traded all the same.
         gv().Period_check_news_click.set(false);
     },
     Outcome::Accepted},
    {"LeverageRefusal", [](WindowTest& t) { armed(t); leverage_failed(t); }, Outcome::Refused},
    {"Accepted", armed, Outcome::Accepted},
    // Two gates at once: the earlier one decides.
    {"NotStartedBeforeLeverage", leverage_failed, Outcome::Dropped},
    {"ReconnectBeforeStopLevels",
     [](WindowTest& t) {
         // Were the levels tested first, this row would end with a box and a disarmed robot
         // instead of silence.
         stop_loss_crossed(t);
         gv().is_doing_reconnect = true;
     },
     Outcome::Dropped},
    {"LockBeforeStopLevels",
     [](WindowTest& t) {
         stop_loss_crossed(t);
         gv().martingale_lock = true;
         gv().martingal_check.set(true);
     },
     Outcome::Dropped},
    {"StopLevelsBeforeNewsPause",
     [](WindowTest& t) {
         // Were the pause tested first, the signal would be dropped quietly and the robot would
         // stay armed although its stop level is crossed.
         stop_loss_crossed(t);
         news_pause(t);
     },
     Outcome::Stopped, "Robot Stop\nStop Loss:10.0% Balance: 89"},
    {"NewsPauseBeforeLeverage",
     [](WindowTest& t) {
         // Were the leverage list looked at first, a refused row would be stored during the pause.
         armed(t);
         news_pause(t);
         leverage_failed(t);
     },
     Outcome::Dropped},
    {"LeverageBeforeDispatch",
     [](WindowTest& t) {
         armed(t);
         leverage_failed(t);
         gv().martingale_lock = true;  // no martingale: the lock holds nothing back
     },
     Outcome::Refused},
};

}  // namespace

TEST_P(IntakeGate, DecidesAsItsGatesSay)
{
    const GateRow& row = GetParam();
    row.setup(*this);
    // The snapshots are taken after the setup, so the checks below measure only what the signal
    // changed. In the lock rows the flag is already true here and must still be true afterwards.
    const bool start_before = gv().Start.load();
    const bool lock_before = gv().martingale_lock.load();
    const std::size_t boxes_before = boxes.requests.size();

    window->get_signal(QString::fromStdString(kSignal));

    switch (row.outcome) {
    case Outcome::Dropped:
        EXPECT_EQ(trades_started(), 0u);
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(form<QListWidget>("listWidget")->count(), 0);
        EXPECT_EQ(boxes.requests.size(), boxes_before);
        EXPECT_EQ(gv().Start.load(), start_before);
        EXPECT_EQ(gv().martingale_lock.load(), lock_before);
        break;
    case Outcome::Stopped:
        EXPECT_EQ(trades_started(), 0u);
        EXPECT_FALSE(gv().Start.load());
        EXPECT_EQ(form<QPushButton>("startTradingBtn")->text(), "Start Trading");
        // An ASSERT, because back() on an empty list is undefined.
        ASSERT_EQ(boxes.requests.size(), boxes_before + 1);
        EXPECT_EQ(boxes.requests.back().WindowTitle, "Stop Trade");
        EXPECT_EQ(boxes.requests.back().title.toStdString(), row.stop_reason);
        // The stop is decided before dispatch, so the lock is neither taken nor released on this
        // road.
        EXPECT_EQ(gv().martingale_lock.load(), lock_before);
        break;
    case Outcome::Refused: {
        EXPECT_EQ(trades_started(), 0u);
        const auto rows = stored();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].PAIR, "EURUSD");
        EXPECT_EQ(rows[0].SIGNAL, "buy");
        // The refusal text travels in the expiry field, both in the stored record and in the row
        // on screen.
        EXPECT_EQ(rows[0].EXP_DATE, kLeverageText);
        EXPECT_EQ(rows[0].RESULT, 0);
        EXPECT_TRUE(platform::py::parse_datetime_text(rows[0].ORDER_DATE).has_value());
        // The id is the order date itself as long as no other record has taken it;
        // ALeverageRefusalsRowNamesTheRecordItShows covers two refusals with the same date.
        EXPECT_EQ(rows[0].order_id, rows[0].ORDER_DATE);
        // One trade row under its date row.
        ASSERT_EQ(form<QListWidget>("listWidget")->count(), 2);
        auto* trade = qobject_cast<DuraZavuzovi::CustomListWidget*>(
            form<QListWidget>("listWidget")->itemWidget(form<QListWidget>("listWidget")->item(1)));
        // The cast gives null if item 1 holds another kind of widget, for instance if the date row
        // were missing or in the wrong place.
        ASSERT_NE(trade, nullptr);
        EXPECT_EQ(trade->expiryData(), kLeverageText);
        EXPECT_EQ(trade->result_text(), "");
        // LeverageBeforeDispatch comes here with the lock already set, so a refusal that cleared
        // it would be caught.
        EXPECT_EQ(gv().martingale_lock.load(), lock_before);
        EXPECT_EQ(boxes.requests.size(), boxes_before);
        EXPECT_TRUE(gv().Start.load());
        break;
    }
    case Outcome::Accepted: {
        ASSERT_EQ(trades_started(), 1u);
        // The trade runs on its own thread, so its call may not have been made yet when the slot
        // returns.
        ASSERT_TRUE(adapter.wait_calls(1));
        const BuyCall call = adapter.calls()[0];
        EXPECT_EQ(call.symbol, "EURUSD");
        // The side "buy" of the record reaches the adapter as "call".
        EXPECT_EQ(call.direction, "call");
        EXPECT_EQ(call.price, 10);
        EXPECT_EQ(call.type, "Binary");  // whatever the record said
        // The lock is released from the trade's side, so it can be checked only after the trade
        // has finished.
        wait_trades_done();
        EXPECT_FALSE(gv().martingale_lock.load());  // released when the trade ended
        EXPECT_EQ(boxes.requests.size(), boxes_before);
        EXPECT_TRUE(gv().Start.load());
        break;
    }
    }
}

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Gates, IntakeGate, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<GateRow>& info) { return std::string(info.param.name); });

// A clock that moves on by one microsecond at every reading.
class TickingClock : public platform::Clock {
public:
    explicit TickingClock(TimePoint start) : us_(start.time_since_epoch() / std::chrono::microseconds(1)) {}
    // The post-increment hands out the old value, so the first reading is the start time itself
    // and no two readings are equal.
    TimePoint now() const override { return TimePoint(std::chrono::microseconds(us_++)); }

private:
    // Mutable because now() is const, and atomic so that readings from several threads still
    // differ.
    mutable std::atomic<long long> us_;
};

TEST_F(WindowTest, ALeverageRefusalsRowNamesTheRecordItShows)
{
    arm(100);
    gv().leverage_fail.set({"EURUSD"});
    QSignalSpy rows(window.get(), &DuraZavuzovi::DashboardWindow::sent_tableWidget_signal);

    // Under this clock a refusal that read the time once for the id and again for the date would
    // get two different texts. The equality of both in the first record shows that one reading
    // serves both.
    platform::Clock::install(std::make_shared<TickingClock>(utc(2024, 5, 1, 12)));
    window->get_signal(QString::fromStdString(kSignal));
    // Two refusals in the same microsecond: two records.
    platform::Clock::install(clock);
    window->get_signal(QString::fromStdString(kSignal));
    window->get_signal(QString::fromStdString(kSignal));

    const auto records = stored();
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(rows.count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The row must carry the id as stored, not the date. For the third record the two cannot
        // both match the second one's, so a row built from the date alone would name the wrong
        // record.
        EXPECT_EQ(rows.at(i).at(0).toString().toStdString(), records[i].order_id);
        EXPECT_EQ(rows.at(i).at(3).toString().toStdString(), records[i].ORDER_DATE);
        EXPECT_EQ(rows.at(i).at(4).toString(), kLeverageText);
    }
    EXPECT_EQ(records[0].order_id, records[0].ORDER_DATE);
    // Both dates are equal under the fixture's clock, so the ids have to be made different by
    // other means than the time.
    EXPECT_EQ(records[1].ORDER_DATE, records[2].ORDER_DATE);
    EXPECT_NE(records[1].order_id, records[2].order_id);
    EXPECT_EQ(trades_started(), 0u);
}

// ------------------------------------------------------------ the lock ---

TEST_F(WindowTest, MartingaleHoldsTheSecondSignalUntilTheFirstTradeEnds)
{
    arm(100);
    gv().martingal_check.set(true);
    // Keeps the first trade open inside the adapter, so that the second signal surely arrives
    // while the lock is set.
    adapter.hold();
    window->get_signal(QString::fromStdString(kSignal));
    ASSERT_TRUE(adapter.wait_calls(1));
    EXPECT_TRUE(gv().martingale_lock.load());
    window->get_signal(QString::fromStdString(kSignal));
    // The count can be read at once: the slot itself starts the trade's thread, so a dropped
    // signal shows as an unchanged count.
    EXPECT_EQ(trades_started(), 1u);

    adapter.release();
    wait_trades_done();
    EXPECT_FALSE(gv().martingale_lock.load());
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 2u);
    ASSERT_TRUE(adapter.wait_calls(2));
}

// Trades that run the whole adapter road (record, row, lock release) and
// then stay on their thread until let go: the first one stops right after its
// road, the later ones before it.
class RoadThenHold {
public:
    RoadThenHold()
    {
        // The adapter captures this object, so it has to live until the trade threads have left
        // the adapter.
        robot::set_buy_adapter(WindowTest::kBroker, [this](robot::Buy* thread, const platform::Json&, double,
                                                           const std::string& active, const std::string& direction) {
            // The order of the calls decides the part each trade plays: call 1 runs its road and
            // then waits, while call 2 and later wait first.
            const int n = ++calls_;
            // The placing always succeeds with the call number as order id, and the result closes
            // at once, so nothing but the gates can delay a trade.
            const robot::BinaryTrade trade = road_trade(
                thread, active, direction, [n] { return robot::PlacedOrder::accepted(n); },
                [](const platform::Json&) { return robot::TradeResult::closed(1); });
            if (n == 1) {
                robot::run_binary_trade(trade);
                // Set only after run_binary_trade() has returned, so a test that sees true knows
                // the record, the row and the lock release are behind it.
                first_road_done_ = true;
                wait(first_gate_);
            } else {
                wait(later_gate_);
                robot::run_binary_trade(trade);
            }
        });
    }
    // Lets waiting threads go on at once instead of sitting out the time limit of their gate.
    ~RoadThenHold() { open_all(); }
    bool first_road_done() const { return first_road_done_.load(); }
    void open_first() { open(first_gate_); }
    void open_all()
    {
        open(first_gate_);
        open(later_gate_);
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    static void wait(Gate& g)
    {
        std::unique_lock lock(g.mutex);
        // The condition is tested before sleeping, so a gate opened early is not missed. The limit
        // of 20 seconds keeps a failed test from hanging for good.
        g.cv.wait_for(lock, 20s, [&] { return g.open; });
    }
    static void open(Gate& g)
    {
        {
            // The flag changes under the mutex; otherwise the notification could fall between a
            // waiter's test and its sleep and be lost. A gate is never closed again.
            std::lock_guard lock(g.mutex);
            g.open = true;
        }
        g.cv.notify_all();
    }
    std::atomic<int> calls_{0};
    std::atomic<bool> first_road_done_{false};
    Gate first_gate_;
    Gate later_gate_;
};

TEST_F(WindowTest, ATradeEndingAfterTheNextSignalLeavesThatSignalsLockSet)
{
    arm(100);
    gv().martingal_check.set(true);
    RoadThenHold trades;

    window->get_signal(QString::fromStdString(kSignal));
    ASSERT_EQ(trades_started(), 1u);
    // The first trade has recorded, shown and released; its thread still runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trades.first_road_done(); }, 10000));
    // The lock goes with the end of the road, not with the end of the thread, which is still
    // waiting at its gate.
    EXPECT_FALSE(gv().martingale_lock.load());

    // The next signal comes in right then and is dispatched under its own lock.
    window->get_signal(QString::fromStdString(kSignal));
    ASSERT_EQ(trades_started(), 2u);
    EXPECT_TRUE(gv().martingale_lock.load());

    // Now the first trade's thread ends: the second trade's lock must hold.
    trades.open_first();
    // Waits for the thread itself to finish, so that whatever runs at its end has had its chance
    // to touch the lock.
    ASSERT_TRUE(window->_thread_trade_buy[0]->wait(20000));
    EXPECT_TRUE(gv().martingale_lock.load());
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 2u) << "a third signal traded before the second trade's result";

    // Once the second trade ends, the next signal goes through.
    trades.open_all();
    wait_trades_done();
    EXPECT_FALSE(gv().martingale_lock.load());
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 3u);
    // Both gates are already open by now, so the third trade passes without stopping and this call
    // changes nothing.
    trades.open_all();
    wait_trades_done();
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(WindowTest, OnBinanceTheLockNeverHoldsASignalBack)
{
    log_in("Binance");
    arm(100);
    gv().martingal_check.set(true);
    adapter.hold();
    window->get_signal(QString::fromStdString(kSignal));
    ASSERT_TRUE(adapter.wait_calls(1));
    // The first trade is still held in the adapter and martingale is on, the same state in which
    // MartingaleHoldsTheSecondSignalUntilTheFirstTradeEnds expects the signal to be dropped.
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 2u);
    ASSERT_TRUE(adapter.wait_calls(2));
}

TEST_F(WindowTest, OnBinanceEvenAnUnreadableTextClearsTheLock)
{
    log_in("Binance");
    // The robot is not armed here and the text cannot be parsed. The lock must be cleared all the
    // same, so on this broker the clearing cannot depend on either check.
    gv().martingale_lock = true;
    window->get_signal("not json at all");
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(WindowTest, NoStakeMeansNoTradeAndTheLockIsReleased)
{
    arm(100);
    gv().martingal_check.set(std::nullopt);  // no stake rule applies yet
    gv().martingal_check_Manual_Martingale.set(std::nullopt);
    window->get_signal(QString::fromStdString(kSignal));
    // The slot does not look at the stake: a thread is started, finds no stake there, and ends
    // without calling the adapter.
    ASSERT_EQ(trades_started(), 1u);
    wait_trades_done();
    EXPECT_TRUE(adapter.calls().empty());
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(WindowTest, ASecondSignalWithoutMartingaleRunsBesideTheFirst)
{
    arm(100);
    adapter.hold();
    window->get_signal(QString::fromStdString(kSignal));
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 2u);
    // Neither trade has been released, so two calls in the adapter mean that the trades really
    // overlap.
    ASSERT_TRUE(adapter.wait_calls(2));
}

TEST_F(WindowTest, AfterAStopEveryLaterSignalIsDroppedUntilArmedAgain)
{
    arm(100);
    gv().stop_loss_and_stop_profit_check = true;
    gv().stop_loss = 10;
    // A fall of 20% from the base of 100, beyond the level of 10.
    gv().Balance.set(80.0);
    window->get_signal(QString::fromStdString(kSignal));
    ASSERT_FALSE(gv().Start.load());
    // Taken after the stop, so its own box is included and any further one would show.
    const std::size_t shown = boxes.requests.size();
    for (int i = 0; i < 3; ++i)
        window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(boxes.requests.size(), shown);
    EXPECT_EQ(trades_started(), 0u);

    // Arming again takes the balance now as the new base: no stop.
    form<QPushButton>("startTradingBtn")->click();
    ASSERT_TRUE(gv().Start.load());
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 1u);
}

// ----------------------------------------------------------- bad input ---

struct BadInput {
    const char* name;
    std::string text;
};

// Test names and failure messages show the row by its name.
void PrintTo(const BadInput& row, std::ostream* os)
{
    *os << row.name;
}

class BadSignal : public WindowTest, public ::testing::WithParamInterface<BadInput> {};

// The rows go from text that is no JSON, through JSON of the wrong shape or type, to symbols that
// are blank or too long, and then to sheer size and depth. DeepNestingWithinSize has a good symbol
// and side, so only its 20000 nested lists can make it fail.
const BadInput kBadInputs[] = {
    {"NotJson", "EURUSD buy"},
    {"Empty", ""},
    {"TruncatedJson", R"({"symbol": "EURUSD", "side": )"},
    {"JsonList", R"(["EURUSD", "buy"])"},
    {"JsonText", R"("EURUSD")"},
    {"JsonNull", "null"},
    {"MissingSymbol", R"({"side": "buy"})"},
    {"MissingSide", R"({"symbol": "EURUSD"})"},
    {"EmptyObject", "{}"},
    {"SymbolNumber", R"({"symbol": 1.5, "side": "buy"})"},
    {"SymbolNull", R"({"symbol": null, "side": "buy"})"},
    {"SideList", R"({"symbol": "EURUSD", "side": ["buy"]})"},
    {"SideObject", R"({"symbol": "EURUSD", "side": {"a": 1}})"},
    {"SymbolEmpty", R"({"symbol": "", "side": "buy"})"},
    {"SymbolBlank", R"({"symbol": "   ", "side": "buy"})"},
    {"SymbolTooLong", R"({"symbol": ")" + std::string(500, 'X') + R"(", "side": "buy"})"},
    {"OneMebibyteJson", R"({"symbol": ")" + std::string(1 << 20, 'X') + R"(", "side": "buy"})"},
    {"OneMebibyteGarbage", std::string(1 << 20, '{')},
    {"DeepNesting", std::string(100000, '[') + std::string(100000, ']')},
    {"DeepNestingWithinSize",
     R"({"symbol": "EURUSD", "side": "buy", "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}"},
};

TEST_P(BadSignal, CostsALogLineNeverABoxATradeOrTheArmedState)
{
    arm(100);
    gv().leverage_fail.set({"EURUSD"});  // a usable record here would be refused with a row
    // Created after arming, so that the count of lines below covers the bad signal alone.
    LogCapture log;
    window->get_signal(QString::fromStdString(GetParam().text));

    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(trades_started(), 0u);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(form<QListWidget>("listWidget")->count(), 0);
    // A lock left behind here would have no trade to release it, and under martingale later
    // signals would be held back.
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(gv().Start.load());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("signal dropped"), std::string::npos) << lines[0];
    // Some inputs are a mebibyte long, so logging them whole would break this limit by far.
    EXPECT_LT(lines[0].size(), 600u);  // an excerpt, never the whole text

    // Trading goes on: the next good signal is traded.
    gv().leverage_fail.set({});
    window->get_signal(QString::fromStdString(kSignal));
    EXPECT_EQ(trades_started(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadSignal, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AnUnknownSideIsRefusedByTheTradeThreadNotTraded)
{
    arm(100);
    window->get_signal(R"({"symbol": "EURUSD", "side": "hold"})");
    // The slot checks only that the side is usable text. The trade's thread finds "hold" unknown,
    // stores a row with the reason and releases the lock without reaching the adapter.
    ASSERT_EQ(trades_started(), 1u);
    wait_trades_done();
    EXPECT_TRUE(adapter.calls().empty());
    EXPECT_FALSE(gv().martingale_lock.load());
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].EXP_DATE, std::string(robot::kUnknownSide));
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(WindowTest, ManyBadSignalsInARowShowNoBoxAndKeepTradingArmed)
{
    arm(100);
    // Odd rounds send text that is no JSON, even rounds send valid JSON whose symbol is a number,
    // so both kinds of failure come 100 times each.
    for (int i = 0; i < 200; ++i)
        window->get_signal(i % 2 ? QStringLiteral("garbage") : QStringLiteral(R"({"symbol": 7})"));
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_TRUE(gv().Start.load());
    EXPECT_EQ(trades_started(), 0u);
}
