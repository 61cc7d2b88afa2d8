// The window's background workers: what each emits or writes, its period,
// and that stop() ends it promptly; and the rules for letting a worker go.
#include "DuraZavuzovi/workers.h"

#include "robot/olym.h"
#include "robot/robot_fixture.h"
#include "support/worker_cycles.h"

#include "platform/errors.h"

#include <QPointer>
#include <QSignalSpy>

#include <future>
#include <thread>

using namespace robot_test;
using test_support::expect_prompt_stop;
using test_support::run_passes;
using namespace DuraZavuzovi;

namespace {

class WorkersTest : public RobotTest {
protected:
    // These values live in a state shared by all tests, so each one that a test here may change is
    // put back. The callbacks and the MQTT client matter most, as they can refer to objects of the
    // finished test. The base class comes last.
    void TearDown() override
    {
        auto& st = global_value::state();
        st.broker_connect_update.set(std::nullopt);
        st.PINGRESP.set(std::nullopt);
        st.Period_check_news_pause = false;
        st.Period_check_news_click.set(std::nullopt);
        st.news_impactTitle.set({});
        st.pause_time = 20;
        st.leverage_fail.set({});
        st.signal_last_timestamp.set({});
        st.Signal_Trace_Email.set({});
        st.mqtt_client.set(nullptr);
        st.update_balance_all_range.set(nullptr);
        robot::set_default_user_values_query(nullptr);
        RobotTest::TearDown();
    }
    double now() const { return platform::time_seconds(); }
};

// ----------------------------------------------------------- stop base ---

class Stoppable : public robot::_thread_close {};

// stop() clears the flag, and from then on both check_exit() and a sleep of one second or more
// throw ThreadClosed. That exception is the way out of a worker's loop.
TEST(ThreadClose, RunFlagCheckExitAndSleep)
{
    Stoppable s;
    EXPECT_TRUE(s.RUN.load());
    EXPECT_NO_THROW(s.check_exit());
    s.stop();
    EXPECT_FALSE(s.RUN.load());
    EXPECT_THROW(s.check_exit(), platform::ThreadClosed);
    // Zero seconds: back at once, without a check.
    EXPECT_NO_THROW(s._sleep(0));
    EXPECT_THROW(s._sleep(1), platform::ThreadClosed);
}

TEST(ThreadClose, StopWakesALongSleepAtOnce)
{
    Stoppable s;
    // With a step of one hour the sleep below would last for hours, so finishing within ten
    // seconds proves that stop() wakes the waiting thread and does not merely set a flag for the
    // next step.
    s.set_sleep_step(std::chrono::hours(1));
    // Returns true just when the sleep ended by the exception; a normal return would mean that the
    // stop was lost. The future is declared after s, and its destructor waits for the task, so s
    // outlives the thread that uses it.
    auto slept = std::async(std::launch::async, [&] {
        try {
            s._sleep(3);
            return false;
        } catch (const platform::ThreadClosed&) {
            return true;
        }
    });
    // Whether it already waits or not, stop() must end it.
    s.stop();
    ASSERT_EQ(slept.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(slept.get());
}

TEST(ThreadClose, SleepTellsTheObserverItsSeconds)
{
    Stoppable s;
    // A step of zero makes the four seconds pass at once. The observer is still called once per
    // sleep, with the full number and also for zero, and the other tests rely on this to check
    // periods.
    s.set_sleep_step(std::chrono::milliseconds(0));
    std::vector<int> seen;
    s.set_sleep_observer([&](int n) { seen.push_back(n); });
    s._sleep(0);
    s._sleep(4);
    EXPECT_EQ(seen, (std::vector<int>{0, 4}));
}

// ------------------------------------------------------ worker lifetime ---

TEST_F(WorkersTest, RetiringARunningWorkerStopsItAndDeletesItOnlyOnceFinished)
{
    // Created with new because retire_worker() takes over the deletion. The QPointer turns null
    // when the object is destroyed, which makes the deletion visible without touching the object.
    auto* worker = new UPDATE_futures_orderbook_ticker;
    QPointer<UPDATE_futures_orderbook_ticker> watch(worker);
    std::atomic<int> waits{0};
    worker->set_sleep_observer([&](int) { ++waits; });
    worker->start();
    // The first sleep shows that the thread is inside its loop, so the worker is retired while
    // running and not before it has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waits.load() >= 1; }, 10000));
    retire_worker(worker);
    // The wait handles events, deferred deletions among them; a plain sleep of this thread would
    // not let them happen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 10000));
}

TEST_F(WorkersTest, ReplacingAWorkerStopsTheOldOne)
{
    // The slot starts out null, so the first call has no old worker to let go and just stores the
    // new one.
    UPDATE_futures_orderbook_ticker* slot = nullptr;
    replace_worker(slot, new UPDATE_futures_orderbook_ticker);
    QPointer<UPDATE_futures_orderbook_ticker> first(slot);
    slot->start();
    auto* second = new UPDATE_futures_orderbook_ticker;
    // The slot holds the new worker as soon as the call returns, while the old one may still be
    // finishing. Its deletion is therefore waited for separately below.
    EXPECT_EQ(replace_worker(slot, second), second);
    EXPECT_EQ(slot, second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));

    // A worker that never ran goes at once; the unique_ptr form too.
    std::unique_ptr<Check_Signal_Close> owned = std::make_unique<Check_Signal_Close>();
    QPointer<Check_Signal_Close> idle(owned.get());
    replace_worker(owned, std::make_unique<Check_Signal_Close>());
    // Checked without an event loop in between: a worker whose thread never ran has nothing to
    // wait for and is destroyed within the call.
    EXPECT_TRUE(idle.isNull());
    EXPECT_TRUE(stop_and_wait(owned.get(), 1000));
    // A plain delete is allowed here because this worker was never started; destroying a QThread
    // that still runs is a fatal error in Qt.
    delete slot;
}

// ------------------------------------------------------- check_connect_gg ---

TEST(CheckConnect, AliveWithinThirtySeconds)
{
    // The limit itself is excluded: 1029.999 - 1000 = 29.999 seconds still counts as alive, 30
    // does not. A link that has never reported is not alive.
    EXPECT_TRUE(check_connect_gg::alive(1000, 1000));
    EXPECT_TRUE(check_connect_gg::alive(1000, 1029.999));
    EXPECT_FALSE(check_connect_gg::alive(1000, 1030));
    EXPECT_FALSE(check_connect_gg::alive(std::nullopt, 1000));
}

TEST_F(WorkersTest, ConnectionWatchReportsBothLinksEverySecond)
{
    auto& st = global_value::state();
    log_in("IQ Option", std::make_shared<FakeIq>());
    // One link is a second inside the limit and the other exactly on it. The two flags must
    // differ, so a signal with its arguments swapped would fail: the broker comes first, the MQTT
    // link second.
    st.broker_connect_update.set(now() - 29);
    st.PINGRESP.set(now() - 30);
    check_connect_gg worker;
    QSignalSpy spy(&worker, &check_connect_gg::update_check_connect);
    const auto waits = run_passes(worker, 2);
    for (int w : waits)
        EXPECT_EQ(w, 1);
    // At least two, because the worker may finish another pass before its stop takes effect. The
    // checks on counts after run_passes() are mostly lower bounds for this reason.
    ASSERT_GE(spy.count(), 2);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(spy.at(0).at(1).toBool());
}

TEST_F(WorkersTest, ConnectionWatchCountsBinanceAndDerivAsAlive)
{
    auto& st = global_value::state();
    for (const char* broker : {"Binance", "Deriv"}) {
        st.login_session->broker_name.set(std::string(broker));
        // Cleared so that a time left from before cannot make the link look alive. For these two
        // brokers the worker writes the current time itself. The comparison with now() below needs
        // a clock that stands still during the test.
        st.broker_connect_update.set(std::nullopt);
        check_connect_gg worker;
        QSignalSpy spy(&worker, &check_connect_gg::update_check_connect);
        run_passes(worker, 1);
        ASSERT_GE(spy.count(), 1) << broker;
        EXPECT_TRUE(spy.at(0).at(0).toBool()) << broker;
        EXPECT_EQ(st.broker_connect_update.get(), now());
    }
}

TEST_F(WorkersTest, ConnectionWatchStopsPromptly)
{
    check_connect_gg worker;
    expect_prompt_stop(worker);
}

// -------------------------------------------------- Period_update_balance ---

TEST_F(WorkersTest, BalanceEveryTenSecondsAndTheStopCheckOnlyWhileTrading)
{
    auto fake = std::make_shared<FakeIq>();
    fake->balance = 1234.5;
    log_in("IQ Option", fake);
    std::atomic<int> checks{0};
    // The injected check always asks for a stop, so whether it is called at all decides the
    // outcome: while Start is off neither the check nor its two signals may occur.
    Period_update_balance worker([&] {
        ++checks;
        return std::make_pair(true, std::optional<std::string>("Robot Stop\nStop Loss:-20%"));
    });
    QSignalSpy balances(&worker, &Period_update_balance::balance);
    QSignalSpy stops(&worker, &Period_update_balance::Stop_Trade);
    QSignalSpy reasons(&worker, &Period_update_balance::send_TradingLists_signal);
    const auto waits = run_passes(worker, 2);
    for (int w : waits)
        EXPECT_EQ(w, 10);
    ASSERT_GE(balances.count(), 2);
    EXPECT_EQ(balances.at(0).at(0).toDouble(), 1234.5);
    EXPECT_EQ(checks.load(), 0);  // trading not started
    EXPECT_EQ(stops.count(), 0);

    global_value::state().Start = true;
    // A new worker is needed because the first has been stopped, and its run flag stays off.
    Period_update_balance trading([&] {
        ++checks;
        return std::make_pair(true, std::optional<std::string>("Robot Stop\nStop Loss:-20%"));
    });
    QSignalSpy stops2(&trading, &Period_update_balance::Stop_Trade);
    QSignalSpy reasons2(&trading, &Period_update_balance::send_TradingLists_signal);
    run_passes(trading, 1);
    EXPECT_GE(checks.load(), 1);
    ASSERT_GE(stops2.count(), 1);
    ASSERT_GE(reasons2.count(), 1);
    EXPECT_EQ(reasons2.at(0).at(0).toString(), "Robot Stop\nStop Loss:-20%");
}

TEST_F(WorkersTest, BalanceSignalIsLeftInTheSharedStateAndOutlivesTheWorkerSafely)
{
    log_in("IQ Option", std::make_shared<FakeIq>());
    // A copy of the callback that outlives the worker on purpose. Inside the block, calling it
    // emits the worker's signal at once, so the count rises by exactly one over the value read
    // just before. After the block it has to notice that its worker no longer exists.
    global_value::BalanceSignal shared;
    {
        Period_update_balance worker;
        QSignalSpy balances(&worker, &Period_update_balance::balance);
        run_passes(worker, 1);
        shared = global_value::state().update_balance_all_range.get();
        ASSERT_TRUE(shared);
        const int before = balances.count();
        shared(42.0);
        ASSERT_EQ(balances.count(), before + 1);
        EXPECT_EQ(balances.at(before).at(0).toDouble(), 42.0);
    }
    shared(43.0);  // the worker is gone: nothing happens
}

TEST_F(WorkersTest, BalanceWithoutABalanceEmitsNothingAndStopsPromptly)
{
    auto fake = std::make_shared<FakeIq>();
    // No value stands for a balance that the broker did not give. It must not be passed on as
    // zero, so no signal is expected at all.
    fake->balance = std::nullopt;
    log_in("IQ Option", fake);
    Period_update_balance worker;
    QSignalSpy balances(&worker, &Period_update_balance::balance);
    expect_prompt_stop(worker);
    EXPECT_EQ(balances.count(), 0);
}

// -------------------------------------------------- Period_update_winrate ---

TEST_F(WorkersTest, PayoutRefreshPerBroker)
{
    // refresh() is called directly, without a thread, so its return value and exceptions can be
    // seen. The steps build on each other: IQ Option and Quotex replace the whole table, while
    // Olymp Trade and Pocket Option add their pairs to what is already there.
    auto& st = global_value::state();

    auto iq = std::make_shared<FakeIq>();
    iq->payouts = {{"EURUSD", {{"turbo", 0.87}, {"binary", Json::object()}}}};
    log_in("IQ Option", iq);
    set_winrate({{"OLD", 1}});
    EXPECT_TRUE(Period_update_winrate::refresh());
    EXPECT_EQ(winrate(), iq->payouts);  // replaced whole

    auto quotex = std::make_shared<FakeQuotex>();
    quotex->payment = {{"EURUSD", {{"open", true}, {"payment", 85}, {"turbo_payment", 80}}}};
    st.login_session->broker_name.set(std::string("Quotex"));
    st.login_session->login_broker.set(quotex);
    EXPECT_TRUE(Period_update_winrate::refresh());
    EXPECT_EQ(winrate(), quotex->payment);

    st.login_session->broker_name.set(std::string("Olymp Trade"));
    st.login_session->login_broker.set(std::make_shared<FakeOlymp>());
    // The entry KEEP appears in no reply, so its survival through the next two refreshes shows
    // that they merge and do not replace.
    set_winrate({{"KEEP", 60}});
    std::string asked;
    // The query receives the session id of the logged-in client. From the reply the id becomes the
    // key and winperc the value, so the table gains EURUSD with 84.
    robot::set_default_user_values_query([&](const std::string& session) {
        asked = session;
        return std::string(R"({"data": {"ftt_pairs": [{"id": "EURUSD", "winperc": 84}]}})");
    });
    EXPECT_TRUE(Period_update_winrate::refresh());
    EXPECT_EQ(asked, "session-id-under-test");
    EXPECT_EQ(winrate(), (Json{{"KEEP", 60}, {"EURUSD", 84}}));

    auto pocket = std::make_shared<FakePocket>();
    Json row = Json::array();
    // Fifteen entries are needed for index 14 to exist. The refresh takes the key from index 1 and
    // the payout from index 5; the remaining entries stay null.
    for (int i = 0; i < 15; ++i)
        row.push_back(nullptr);
    row[1] = "EURUSD_otc";
    row[5] = 92;
    row[14] = true;
    pocket->assets = Json::array({row});
    st.login_session->broker_name.set(std::string("Pocket Option"));
    st.login_session->login_broker.set(pocket);
    EXPECT_TRUE(Period_update_winrate::refresh());
    EXPECT_EQ(winrate(), (Json{{"KEEP", 60}, {"EURUSD", 84}, {"EURUSD_otc", 92}}));

    st.login_session->broker_name.set(std::string("Binance"));
    // This broker has no payouts to fetch: the call reports false and leaves the three entries
    // from before untouched.
    EXPECT_FALSE(Period_update_winrate::refresh());
    EXPECT_EQ(winrate().size(), 3u);

    // A client of another broker is an error, not a silent empty table.
    st.login_session->broker_name.set(std::string("IQ Option"));
    EXPECT_THROW(Period_update_winrate::refresh(), std::runtime_error);
}

TEST_F(WorkersTest, PayoutRefreshRunsAtOnceThenEveryMinuteAndStopsPromptly)
{
    auto iq = std::make_shared<FakeIq>();
    iq->payouts = {{"EURUSD", {{"turbo", 0.9}}}};
    log_in("IQ Option", iq);
    Period_update_winrate worker;
    const auto waits = run_passes(worker, 2);
    // The first table comes before the first sleep, so the observer's numbers are the pauses
    // between refreshes and not a delay before the first.
    for (int w : waits)
        EXPECT_EQ(w, 60);
    EXPECT_EQ(winrate(), iq->payouts);

    Period_update_winrate second;
    expect_prompt_stop(second);
}

// ------------------------------------------------------ Period_check_news ---

struct NewsCalls {
    // Guards calls, which the worker's thread fills while the test may read it. The event is left
    // unchanged once the worker runs.
    std::mutex mutex;
    std::vector<std::tuple<std::set<std::string>, long long, long long>> calls;
    Json event = {{"name", "CPI m/m"}, {"impactTitle", "High Impact Expected"}, {"dateline", 1709633700}};
};

// Builds a check that notes its arguments and reports the same event on each call. The end offset
// comes before the start offset, both in seconds. The shared pointer is captured by value, so the
// record lives as long as the worker's function does.
Period_check_news::NewsCheck scripted_news(std::shared_ptr<NewsCalls> calls)
{
    return [calls](const std::set<std::string>& titles, long long end_offset, long long start_offset) {
        std::lock_guard lock(calls->mutex);
        calls->calls.emplace_back(titles, end_offset, start_offset);
        newsfilter::NewsPause pause;
        pause.need_pause = true;
        pause.message = "High Impact News | Trading being paused";
        pause.event = calls->event;
        return pause;
    };
}

TEST_F(WorkersTest, NewsPauseIsKeptAndEachNewEventRecordedOnce)
{
    auto& st = global_value::state();
    log_in("IQ Option", std::make_shared<FakeIq>());
    st.news_impactTitle.set({"High Impact Expected"});
    // Given in minutes and handed to the check in seconds: 15 * 60 = 900. The start offset
    // expected below is a fixed 30 seconds. A value other than the usual 20 shows that the setting
    // is really read.
    st.pause_time = 15;
    st.Period_check_news_click.set(true);
    st.Start = true;
    // The callback adds rows from the worker's side while the test reads them later, so both take
    // this lock.
    std::mutex rows_mutex;
    std::vector<std::string> rows;
    st.sent_tableWidget_signal.set([&](const QString&, const QString& pair, const QString&, const QString&,
                                       const QString& expiry, double) {
        std::lock_guard lock(rows_mutex);
        rows.push_back(pair.toStdString() + "|" + expiry.toStdString());
    });

    auto calls = std::make_shared<NewsCalls>();
    Period_check_news worker(scripted_news(calls));
    const auto waits = run_passes(worker, 3);
    for (int w : waits)
        EXPECT_EQ(w, 10);
    EXPECT_TRUE(st.Period_check_news_pause.load());
    {
        std::lock_guard lock(calls->mutex);
        ASSERT_GE(calls->calls.size(), 3u);
        EXPECT_EQ(calls->calls[0],
                  std::make_tuple(std::set<std::string>{"High Impact Expected"}, 15LL * 60, 30LL));
    }
    // The same event on every pass: recorded once.
    auto stored_rows = stored("PRACTICE");
    ASSERT_EQ(stored_rows.size(), 1u);
    EXPECT_EQ(stored_rows[0].PAIR, "CPI m/m");
    EXPECT_EQ(stored_rows[0].EXP_DATE, "High Impact News | Trading being paused");
    EXPECT_EQ(stored_rows[0].RESULT, 0);
    {
        std::lock_guard lock(rows_mutex);
        EXPECT_EQ(rows, std::vector<std::string>{"CPI m/m|High Impact News | Trading being paused"});
    }
}

TEST_F(WorkersTest, NewsPauseWithTheFilterOffOrTradingStoppedRecordsNothing)
{
    auto& st = global_value::state();
    log_in("IQ Option", std::make_shared<FakeIq>());
    // Each pair switches off one of the two conditions, the filter and the trading. The pause flag
    // must be set in both cases, since recording depends on the conditions but the flag does not.
    // It is cleared in each turn so that the second cannot pass on the value of the first.
    for (auto [click, start] : std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}) {
        st.Period_check_news_click.set(click);
        st.Start = start;
        st.Period_check_news_pause = false;
        Period_check_news worker(scripted_news(std::make_shared<NewsCalls>()));
        run_passes(worker, 1);
        EXPECT_TRUE(st.Period_check_news_pause.load());
    }
    EXPECT_TRUE(stored("PRACTICE").empty());

    Period_check_news worker(scripted_news(std::make_shared<NewsCalls>()));
    expect_prompt_stop(worker);
}

// ------------------------------------------ Binance_doing_change_leverage ---

TEST_F(WorkersTest, LeveragePassListsTheSymbolsThatFailed)
{
    auto& st = global_value::state();
    // The leverage for all symbols is read from trade_minute, so each call below must receive 20.
    st.trade_minute = 20;
    // A name left from an earlier pass, which has to be gone afterwards: the list describes the
    // latest pass and does not grow.
    st.leverage_fail.set({"STALE"});
    std::vector<std::pair<std::string, int>> changed;
    Binance_doing_change_leverage::Ops ops;
    ops.symbols = [] { return std::vector<std::string>{"BTCUSDT", "ETHUSDT", "XRPUSDT"}; };
    // The failure sits in the middle, so the call for XRPUSDT shows that one refused symbol does
    // not end the pass. The vector needs no lock, because it is read after wait() has seen the
    // thread finish.
    ops.change_leverage = [&](const std::string& symbol, int leverage) {
        changed.emplace_back(symbol, leverage);
        if (symbol == "ETHUSDT")
            throw std::runtime_error("insufficient margin");
    };
    Binance_doing_change_leverage worker(ops);
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(changed, (std::vector<std::pair<std::string, int>>{{"BTCUSDT", 20}, {"ETHUSDT", 20}, {"XRPUSDT", 20}}));
    EXPECT_EQ(st.leverage_fail.get(), std::vector<std::string>{"ETHUSDT"});

    // Without an exchange the list is only emptied.
    Binance_doing_change_leverage none;
    none.start();
    ASSERT_TRUE(none.wait(10000));
    EXPECT_TRUE(st.leverage_fail.get().empty());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(WorkersTest, LeveragePassEndsAtStop)
{
    std::atomic<int> calls{0};
    Binance_doing_change_leverage::Ops ops;
    ops.symbols = [] { return std::vector<std::string>(1000, "BTCUSDT"); };
    // Holds the worker inside its first call until stop() has been called. Without this gate a
    // fast thread could run through all 1000 symbols before the stop, and the final check would
    // fail by chance.
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    ops.change_leverage = [&, opened](const std::string&, int) {
        if (calls++ == 0)
            opened.wait();
    };
    Binance_doing_change_leverage worker(ops);
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() >= 1; }, 10000));
    // The stop must come before the gate opens, so the worker finds its flag cleared when it
    // returns from the first call.
    worker.stop();
    gate->set_value();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_LT(calls.load(), 1000);
}

// ---------------------------------------- UPDATE_futures_orderbook_ticker ---

TEST_F(WorkersTest, TickerAtOnceThenEveryMinute)
{
    UPDATE_futures_orderbook_ticker worker;
    QSignalSpy spy(&worker, &UPDATE_futures_orderbook_ticker::update_signal);
    const auto waits = run_passes(worker, 3);
    for (int w : waits)
        EXPECT_EQ(w, 60);
    // One signal per sleep: each pass emits once and then waits, including the first pass, which
    // runs without a delay.
    EXPECT_EQ(static_cast<std::size_t>(spy.count()), waits.size());

    UPDATE_futures_orderbook_ticker second;
    expect_prompt_stop(second);
}

// ----------------------------------------- Period_update_trade_table_info ---

TEST_F(WorkersTest, LeaderTableEveryTenSeconds)
{
    std::mutex mutex;
    std::vector<Json> asked;
    // Counts the requests, so the passes get in turn a good table, an empty reply, no answer, and
    // from the fourth on a text that is not JSON. Just the first may lead to a signal, and the
    // worker has to outlast the other three.
    std::atomic<int> reply_kind{0};
    Period_update_trade_table_info worker([&](Json& message) -> std::optional<std::string> {
        {
            std::lock_guard lock(mutex);
            asked.push_back(message);
        }
        switch (reply_kind++) {
        case 0:
            return std::string(R"([{"email": "lead@example.com", "win": 3}])");
        case 1:
            return std::string();  // empty reply: nothing emitted
        case 2:
            return std::nullopt;  // no answer
        default:
            return std::string("not json");
        }
    });
    QSignalSpy spy(&worker, &Period_update_trade_table_info::table_info);
    const auto waits = run_passes(worker, 4);
    for (int w : waits)
        EXPECT_EQ(w, 10);
    // An exact count is right here, because any further pass gets an unreadable reply and adds no
    // signal.
    ASSERT_EQ(spy.count(), 1);
    const QVariantList leaders = spy.at(0).at(0).toList();
    ASSERT_EQ(leaders.size(), 1);
    EXPECT_EQ(leaders[0].toMap().value("email").toString(), "lead@example.com");
    // The account mode that was sent with the request is handed on with the table, so the receiver
    // knows which accounts the rows belong to.
    EXPECT_EQ(spy.at(0).at(1).toString(), "DEMO");
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked[0], (Json{{"ACTION", "GET"}, {"EMAIL", "ALL"}, {"Account_Mode", "DEMO"}}));
}

TEST_F(WorkersTest, LeaderTableStopsPromptly)
{
    Period_update_trade_table_info worker([](Json&) { return std::optional<std::string>("[]"); });
    expect_prompt_stop(worker);
}

// ----------------------------------------------------- Check_Signal_Close ---

TEST_F(WorkersTest, SignalCloseForQuietLeadersOfTheAccountMode)
{
    auto& st = global_value::state();
    const double t = now();
    // The limit is more than sixty seconds of silence: 61 is reported, exactly 60 is not. The
    // entry for REAL is the oldest by far but belongs to the other account mode, so it must be
    // left out.
    st.signal_last_timestamp.set({{{"quiet@x", "PRACTICE"}, t - 61},
                                  {{"edge@x", "PRACTICE"}, t - 60},
                                  {{"fresh@x", "PRACTICE"}, t - 5},
                                  {{"real@x", "REAL"}, t - 600}});
    Check_Signal_Close worker;
    QSignalSpy spy(&worker, &Check_Signal_Close::signal_close);
    const auto waits = run_passes(worker, 2);
    for (int w : waits)
        EXPECT_EQ(w, 5);
    ASSERT_GE(spy.count(), 1);
    // The quiet leader is still in the map on later passes and may be reported again, so the
    // number of signals is open while the name in each is fixed.
    for (const auto& args : spy)
        EXPECT_EQ(args.at(0).toString(), "quiet@x");

    Check_Signal_Close second;
    expect_prompt_stop(second);
}

// --------------------------------------------------------- Ping_To_Leader ---

class RecordingMqtt : public global_value::MqttClient {
public:
    bool subscribe(const std::string&, int) override { return true; }
    bool unsubscribe(const std::string&) override { return true; }
    bool publish(const std::string& topic, const std::string& payload, int qos) override
    {
        std::lock_guard lock(mutex);
        published.emplace_back(topic, payload, qos);
        return true;
    }
    void disconnect() override {}
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, int>> published;
};

TEST_F(WorkersTest, PresencePingToEveryFollowedLeader)
{
    auto& st = global_value::state();
    st.login_session->Email.set(std::string("me@example.com"));
    st.Account_Mode.set("REAL");
    // Two leaders over two passes give at least four messages, and within a pass they are sent in
    // this order.
    st.Signal_Trace_Email.set({"a@x", "b@x"});
    auto mqtt = std::make_shared<RecordingMqtt>();
    st.mqtt_client.set(mqtt);
    Ping_To_Leader worker;
    const auto waits = run_passes(worker, 2);
    for (int w : waits)
        EXPECT_EQ(w, 10);
    std::lock_guard lock(mqtt->mutex);
    ASSERT_GE(mqtt->published.size(), 4u);
    // Compared as text, so the order of the keys, the blanks after colons and commas, and the six
    // decimals of the time all belong to the expected format. The topic is the leader's address
    // followed by "/leader", sent with quality of service 0.
    const std::string presence =
        "{\"email\": \"me@example.com\", \"timestamp\": 1709633700.123456, \"Account_Mode\": \"REAL\"}";
    EXPECT_EQ(mqtt->published[0], std::make_tuple(std::string("a@x/leader"), presence, 0));
    EXPECT_EQ(mqtt->published[1], std::make_tuple(std::string("b@x/leader"), presence, 0));
}

TEST_F(WorkersTest, PresencePingWithoutAnMqttClientStopsPromptly)
{
    // There is a leader to ping but no client to send with. The pass must skip the sending, keep
    // its loop going until the stop, and show no message box.
    global_value::state().Signal_Trace_Email.set({"a@x"});
    Ping_To_Leader worker;
    expect_prompt_stop(worker);
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
