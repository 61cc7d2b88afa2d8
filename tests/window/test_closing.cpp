// Closing the main window with trades in flight: trades that end within the
// wait are recorded as usual; the rest, and the follower's copies still
// running, are interrupted (the broker client is closed, which ends their
// waits) and recorded with the interrupted text; trades and copies are
// waited for under one deadline, and once more after the interrupt; no
// trade thread is left running once the window is gone. While the close
// waits, the window handles its events: it is painted, says what it waits
// for, and starts nothing.
#include "window_fixture.h"

#include "robot/follower_thread.h"
#include "robot/thread_close.h"
#include "ui_function.hpp"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

using namespace window_test;

namespace {

const QString kSignal = QStringLiteral(R"({"symbol": "EURUSD", "side": "buy"})");

// Opened once, by any thread; waiters wait for it up to a generous bound
// that only catches a lost test.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [this] { return open_; });
    }
    bool is_open() const
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A broker client whose close() ends every wait on it, as a real link's does.
class ClosingClient : public FakeClient {
public:
    void close() override { closed_.open(); }
    // Waits for a result until the client is closed.
    void wait_until_closed() { closed_.wait(); }
    bool closed() const { return closed_.is_open(); }

private:
    Gate closed_;
};

class ClosingTest : public WindowTest {
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        denv.env.set("trade/exit_wait_seconds", "0");
        gv().login_session->login_broker.set(closing_client);
        robot::set_buy_adapter(kBroker, [this](robot::Buy* thread, const platform::Json&, double,
                                               const std::string& active, const std::string& direction) {
            robot::run_binary_trade(road_trade(
                thread, active, direction,
                [this] {
                    ++placed;
                    return robot::PlacedOrder::accepted(4242);
                },
                [this](const platform::Json&) {
                    awaiting = true;
                    closing_client->wait_until_closed();
                    return robot::TradeResult::timed_out();
                }));
            ended = true;
        });
    }
    void TearDown() override
    {
        closing_client->close();
        robot::resume_trades();
        WindowTest::TearDown();
    }

    // From now on every trade places the order `order` and awaits its
    // result with `result`.
    void trades_place(int order, std::function<robot::TradeResult()> result)
    {
        robot::set_buy_adapter(kBroker, [order, result](robot::Buy* thread, const platform::Json&, double,
                                                        const std::string& active, const std::string& direction) {
            robot::run_binary_trade(road_trade(
                thread, active, direction, [order] { return robot::PlacedOrder::accepted(order); },
                [result](const platform::Json&) { return result(); }));
        });
    }

    std::shared_ptr<ClosingClient> closing_client = std::make_shared<ClosingClient>();
    std::atomic<int> placed{0};
    std::atomic<bool> awaiting{false};
    std::atomic<bool> ended{false};
};

}  // namespace

TEST_F(ClosingTest, ATradeWaitingForItsResultIsRecordedAsInterruptedAndEndsBeforeTheWindowIsGone)
{
    arm(100);
    window->get_signal(kSignal);
    ASSERT_EQ(trades_started(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting.load(); }, 10000));

    window.reset();

    EXPECT_TRUE(ended.load()) << "the trade thread outlived the window";
    EXPECT_TRUE(closing_client->closed());
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].order_id, "4242");
    EXPECT_EQ(rows[0].EXP_DATE, std::string(robot::kInterrupted));
    EXPECT_EQ(rows[0].RESULT, 0);
    EXPECT_EQ(placed.load(), 1);
}

TEST_F(ClosingTest, WithNoTradeInFlightClosingLeavesTheBrokerClientAlone)
{
    arm(100);
    window.reset();
    EXPECT_FALSE(closing_client->closed());
    EXPECT_FALSE(robot::trades_interrupted());
    EXPECT_TRUE(stored().empty());
}

namespace {

// A copy of the follower waiting for its result on the broker client.
class WaitingCopy : public robot::FollowerThread {
public:
    WaitingCopy(ClosingClient& client, std::atomic<bool>& interrupted_at_end)
        : FollowerThread(platform::Json::object(), "WaitingCopy"), client_(client), interrupted_(interrupted_at_end)
    {
    }

protected:
    void body() override
    {
        client_.wait_until_closed();
        interrupted_ = robot::trades_interrupted();
    }

private:
    ClosingClient& client_;
    std::atomic<bool>& interrupted_;
};

}  // namespace

TEST_F(ClosingTest, ACopyOfTheFollowerStillRunningIsInterruptedWhenTheWindowCloses)
{
    std::atomic<bool> interrupted_at_end{false};
    robot::FollowerThreads::instance().start(std::make_unique<WaitingCopy>(*closing_client, interrupted_at_end));

    window->close();

    ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
    EXPECT_TRUE(closing_client->closed());
    EXPECT_TRUE(interrupted_at_end.load()) << "the copy's wait ended before the trades were interrupted";
}

namespace {

// A copy of the follower whose result comes once the window's close has
// begun to wait (the test's `come` is set on its log line); it notes whether
// the trades were interrupted when the result came. One that gets no result
// ends with the client's close.
class CopyWithAResultToCome : public robot::FollowerThread {
public:
    CopyWithAResultToCome(ClosingClient& client, const std::atomic<bool>& come, std::atomic<int>& kept)
        : FollowerThread(platform::Json::object(), "CopyWithAResultToCome"), client_(client), come_(come),
          kept_(kept)
    {
    }

protected:
    void body() override
    {
        while (!come_.load() && !client_.closed())
            QThread::msleep(1);
        if (!client_.closed() && !robot::trades_interrupted())
            ++kept_;
    }

private:
    ClosingClient& client_;
    const std::atomic<bool>& come_;
    std::atomic<int>& kept_;
};

}  // namespace

// A copy gets the exit wait a trade gets: its result coming within it is
// kept, and the client is left open; one whose result never comes is
// interrupted once the wait is over.
TEST_F(ClosingTest, ACopyOfTheFollowerGetsTheExitWaitOfATrade)
{
    struct Case {
        const char* name;
        bool result_comes;
    };
    for (const Case& c : {Case{"its result comes", true}, Case{"no result", false}}) {
        SCOPED_TRACE(c.name);
        robot::resume_trades();
        // A window closes once: each case closes one of its own.
        window = std::make_unique<DuraZavuzovi::DashboardWindow>();
        auto client = std::make_shared<ClosingClient>();
        gv().login_session->login_broker.set(client);
        denv.env.set("trade/exit_wait_seconds", c.result_comes ? "300" : "1");
        std::atomic<bool> come{false};
        std::atomic<int> kept{0};
        platform::log::set_logger_level("DuraZavuzovi.durazavuzovi", platform::log::Level::Info);
        platform::log::set_sink([&](std::string_view line) {
            if (c.result_comes && line.find("closing with trades in flight: waiting up to") != std::string_view::npos)
                come = true;
        });
        robot::FollowerThreads::instance().start(std::make_unique<CopyWithAResultToCome>(*client, come, kept));

        window->close();
        platform::log::set_sink({});
        platform::log::set_logger_level("DuraZavuzovi.durazavuzovi", std::nullopt);

        ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
        EXPECT_EQ(kept.load(), c.result_comes ? 1 : 0);
        EXPECT_EQ(client->closed(), !c.result_comes);
        EXPECT_EQ(robot::trades_interrupted(), !c.result_comes);
    }
}

TEST_F(ClosingTest, OnceInterruptedNoOrderGoesOutAndUndecidedTradesAreRecordedAsInterrupted)
{
    struct Road {
        const char* name;
        robot::PlacedOrder order;
        robot::TradeResult result;
        bool interrupt_before;  // else the program closes while the order is out
        int orders;
        std::string expiry;
        // The close has only begun (its wait for the trades in flight) before
        // the order: the trades are not interrupted yet.
        bool close_begun_before = false;
    };
    const std::string interrupted(robot::kInterrupted);
    const Road roads[] = {
        {"before the order", robot::PlacedOrder::accepted(1), robot::TradeResult::closed(3), true, 0, interrupted},
        {"close begun before the order", robot::PlacedOrder::accepted(5), robot::TradeResult::closed(3), false, 0,
         interrupted, true},
        {"no answer", robot::PlacedOrder::no_answer(), robot::TradeResult::timed_out(), false, 1, interrupted},
        {"no result", robot::PlacedOrder::accepted(2), robot::TradeResult::timed_out(), false, 1, interrupted},
        {"completed", robot::PlacedOrder::accepted(3), robot::TradeResult::closed(3), false, 1, ""},
        {"cancelled", robot::PlacedOrder::accepted(4), robot::TradeResult::cancelled(), false, 1,
         std::string(robot::kCancelled)},
        {"refused", robot::PlacedOrder::refused("Asset is suspended"), robot::TradeResult::timed_out(), false, 1,
         "Asset is suspended"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        robot::resume_trades();
        if (road.interrupt_before)
            robot::interrupt_trades();
        if (road.close_begun_before)
            robot::stop_new_orders();
        int orders = 0;
        robot::run_binary_trade(road_trade(
            nullptr, road.name, "call",
            [&] {
                ++orders;
                robot::interrupt_trades();
                return road.order;
            },
            [&](const platform::Json&) { return road.result; }));
        EXPECT_EQ(orders, road.orders);
        const auto rows = stored();
        ASSERT_FALSE(rows.empty());
        const auto& row = rows.back();
        EXPECT_EQ(row.PAIR, road.name);
        if (road.expiry.empty())
            EXPECT_EQ(row.RESULT, 3);  // a completed trade keeps its result
        else
            EXPECT_EQ(row.EXP_DATE, road.expiry);
    }
}

namespace {

// Tells `seen` of every wait for threads while it exists.
class WaitWatch {
public:
    explicit WaitWatch(robot::ThreadWaitObserver seen) { robot::set_thread_wait_observer(std::move(seen)); }
    ~WaitWatch() { robot::set_thread_wait_observer({}); }
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;
};

bool holds(const std::vector<QThread*>& threads, const QThread* thread)
{
    return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

// A copy of the follower that ends once `ends` opens.
class CopyEndingOnCue : public robot::FollowerThread {
public:
    explicit CopyEndingOnCue(Gate& ends) : FollowerThread(platform::Json::object(), "CopyEndingOnCue"), ends_(ends)
    {
    }

protected:
    void body() override { ends_.wait(); }

private:
    Gate& ends_;
};

// A copy whose result the closed client ends, and which then still has its
// own work to do (its record, the report to the vendor's server) until
// `done` opens.
class CopyWithWorkAfterTheInterrupt : public robot::FollowerThread {
public:
    CopyWithWorkAfterTheInterrupt(ClosingClient& client, Gate& done)
        : FollowerThread(platform::Json::object(), "CopyWithWorkAfterTheInterrupt"), client_(client), done_(done)
    {
    }

protected:
    void body() override
    {
        client_.wait_until_closed();
        done_.wait();
    }

private:
    ClosingClient& client_;
    Gate& done_;
};

}  // namespace

// Two trades in flight: the one waited for first gets no result, the other's
// comes while the close waits. The close must not take the end of the last
// one for the end of all: the first is interrupted, the other keeps its
// result.
TEST_F(ClosingTest, ATradeStillRunningIsInterruptedThoughATradeWaitedForAfterItEndedInTheWait)
{
    denv.env.set("trade/exit_wait_seconds", "1");
    Gate result_comes;
    std::atomic<int> awaiting_results{0};
    robot::set_buy_adapter(kBroker, [&](robot::Buy* thread, const platform::Json&, double, const std::string& active,
                                        const std::string& direction) {
        robot::run_binary_trade(road_trade(
            thread, active, direction,
            [order = active == "EURUSD" ? 1 : 2] { return robot::PlacedOrder::accepted(order); },
            [&, active](const platform::Json&) {
                ++awaiting_results;
                if (active == "EURUSD") {
                    closing_client->wait_until_closed();
                    return robot::TradeResult::timed_out();
                }
                result_comes.wait();
                return robot::TradeResult::closed(3);
            }));
    });
    arm(100);
    window->get_signal(kSignal);
    window->get_signal(QStringLiteral(R"({"symbol": "GBPUSD", "side": "sell"})"));
    ASSERT_EQ(trades_started(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting_results.load() == 2; }, 10000));
    QThread* const first = window->_thread_trade_buy[0].get();
    QThread* const second = window->_thread_trade_buy[1].get();
    WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point) {
        if (holds(threads, first) && holds(threads, second))
            result_comes.open();
    });

    window.reset();

    const auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.PAIR);
        if (row.PAIR == "EURUSD") {
            EXPECT_EQ(row.EXP_DATE, std::string(robot::kInterrupted));
        } else {
            EXPECT_EQ(row.PAIR, "GBPUSD");
            EXPECT_EQ(row.RESULT, 3);
        }
    }
    EXPECT_TRUE(robot::trades_interrupted());
}

// The trades and the copies share one deadline: a copy is not given the
// whole exit wait again once the trades' wait is over.
TEST_F(ClosingTest, TheCopiesAreWaitedForUntilTheDeadlineOfTheTrades)
{
    denv.env.set("trade/exit_wait_seconds", "300");
    Gate result_comes;
    Gate copy_ends;
    trades_place(7, [&] {
        awaiting = true;
        result_comes.wait();
        return robot::TradeResult::closed(3);
    });
    arm(100);
    window->get_signal(kSignal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting.load(); }, 10000));
    auto copy = std::make_unique<CopyEndingOnCue>(copy_ends);
    QThread* const copy_thread = copy.get();
    robot::FollowerThreads::instance().start(std::move(copy));
    QThread* const trade = window->_thread_trade_buy[0].get();
    std::optional<std::chrono::steady_clock::time_point> trades_deadline;
    std::optional<std::chrono::steady_clock::time_point> copies_deadline;
    {
        WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point deadline) {
            if (holds(threads, trade) && !trades_deadline) {
                trades_deadline = deadline;
                result_comes.open();
            }
            if (holds(threads, copy_thread) && !copies_deadline) {
                copies_deadline = deadline;
                copy_ends.open();
            }
        });
        window->close();
    }

    ASSERT_TRUE(trades_deadline && copies_deadline);
    EXPECT_EQ(copies_deadline->time_since_epoch().count(), trades_deadline->time_since_epoch().count());
    EXPECT_FALSE(robot::trades_interrupted());
    EXPECT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
}

// Once interrupted, a copy gets the second wait a trade gets: what it still
// does then ends before the close is over, not under the follower's exit
// hook.
TEST_F(ClosingTest, ACopyInterruptedAtTheCloseGetsTheWaitOfAnInterruptedTrade)
{
    denv.env.set("trade/exit_wait_seconds", "1");
    Gate done;
    auto copy = std::make_unique<CopyWithWorkAfterTheInterrupt>(*closing_client, done);
    QThread* const copy_thread = copy.get();
    robot::FollowerThreads::instance().start(std::move(copy));
    {
        WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point) {
            if (robot::trades_interrupted() && holds(threads, copy_thread))
                done.open();
        });
        window->close();
    }
    EXPECT_TRUE(closing_client->closed());
    EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u) << "the close ended before the copy it interrupted";
    done.open();
    EXPECT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
}

namespace {

// Counts the paint events of the window's closing notice, and tells
// `painted` of each with the text painted.
class NoticePaints : public QObject {
public:
    explicit NoticePaints(std::function<void(const QString&)> painted = {}) : painted_(std::move(painted))
    {
        qApp->installEventFilter(this);
    }
    ~NoticePaints() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("closingNotice")) {
            ++count;
            if (painted_)
                painted_(static_cast<QLabel*>(watched)->text());
        }
        return false;
    }
    std::atomic<int> count{0};

private:
    std::function<void(const QString&)> painted_;
};

// A broker client whose close takes a while, as a real one's does (it waits
// for its receive thread and its log-out): it ends once `over` opens, after
// it has had `while_closing` run on the window's thread. Closed on the
// window's thread, where nothing else can run meanwhile, it ends at once and
// notes it.
class SlowlyClosingClient : public ClosingClient {
public:
    void close() override
    {
        if (QThread::currentThread() == qApp->thread()) {
            closed_on_the_window_thread = true;
        } else if (!closed()) {
            QMetaObject::invokeMethod(qApp, [this] { while_closing(); }, Qt::QueuedConnection);
            over.wait();
        }
        ClosingClient::close();
    }

    std::function<void()> while_closing = [] {};
    Gate over;
    std::atomic<bool> closed_on_the_window_thread{false};
};

// What the window did with what reached it while its close waited.
struct SeenInTheWait {
    bool handled = false;
    QString notice;
    bool notice_shown = false;
    bool switch_enabled = true;
    bool still_armed = false;
    QString switch_text;
    bool second_close_accepted = true;
    bool close_by_the_window_system_accepted = true;
    bool shown_after_the_second_closes = false;
};

}  // namespace

// The close waits for a trade whose result does not come: meanwhile the
// window handles its events (an event posted before the close is handled
// within the first wait), is painted and says what it waits for and how long
// at most; its trading switch, a second close, a box, a login's result and a
// re-login start nothing. Once the waits are over the trade has its
// interrupted record and the window is gone.
TEST_F(ClosingTest, WhileTheCloseWaitsTheWindowIsPaintedSaysWhatItWaitsForAndStartsNothing)
{
    denv.env.set("trade/exit_wait_seconds", "1");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    arm(100);
    window->get_signal(kSignal);
    ASSERT_EQ(trades_started(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting.load(); }, 10000));
    QThread* const trade = window->_thread_trade_buy[0].get();

    // The first wait for the trade begins only once the window has handled
    // the event: a window that handles none never gets to it.
    Gate handled;
    std::atomic<int> waits_for_the_trade{0};
    std::atomic<bool> began_after_the_event{false};
    WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point) {
        if (holds(threads, trade) && ++waits_for_the_trade == 1)
            began_after_the_event = handled.wait();
    });
    NoticePaints paints;
    dialog_test::ShownDialogs<QDialog> dialogs;
    // A dialog that is shown all the same must not hold the test.
    dialog_test::EveryDialog<QDialog> dismissed([](QDialog* dialog) { dialog->reject(); });

    SeenInTheWait seen;
    QTimer::singleShot(0, window.get(), [&] {
        seen.handled = true;
        if (auto* notice = window->findChild<QLabel*>(QStringLiteral("closingNotice"))) {
            seen.notice = notice->text();
            seen.notice_shown = notice->isVisible();
        }
        auto* trading_switch = form<QPushButton>("startTradingBtn");
        seen.switch_enabled = trading_switch->isEnabled();
        QTest::mouseClick(trading_switch, Qt::LeftButton);
        trading_switch->click();
        window->start_b_get();
        seen.still_armed = gv().Start.load();
        seen.switch_text = trading_switch->text();

        QCloseEvent again;
        QCoreApplication::sendEvent(window.get(), &again);
        seen.second_close_accepted = again.isAccepted();
        seen.close_by_the_window_system_accepted = window->windowHandle()->close();
        window->close();
        seen.shown_after_the_second_closes = window->isVisible();

        window->get_signal_error(QStringLiteral("The signal link is down"));
        window->Login_OK(false, QStringLiteral("Login failed"));
        window->update_check_connect(false, true);
        ui_function::message_box(QStringLiteral("Error Message"), QStringLiteral("Please Send TO Engineer"));
        handled.open();
    });

    window->close();

    EXPECT_TRUE(seen.handled) << "the window handled no event while its close waited";
    EXPECT_TRUE(began_after_the_event.load());
    EXPECT_EQ(seen.notice.toStdString(), "Closing: waiting up to 1 s for 1 trade in flight");
    EXPECT_TRUE(seen.notice_shown);
    EXPECT_GT(paints.count.load(), 0) << "the closing notice was never painted";
    EXPECT_FALSE(seen.switch_enabled);
    EXPECT_TRUE(seen.still_armed);
    EXPECT_EQ(seen.switch_text.toStdString(), "Stop Trading");
    EXPECT_FALSE(seen.second_close_accepted);
    EXPECT_FALSE(seen.close_by_the_window_system_accepted);
    EXPECT_TRUE(seen.shown_after_the_second_closes);
    EXPECT_EQ(waits_for_the_trade.load(), 2) << "the close began again, or did not wait after the interrupt";
    EXPECT_EQ(dialogs.count, 0);
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_FALSE(window->relogin_running);
    EXPECT_EQ(window->_Login_thread.get(), nullptr);

    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(closing_client->closed());
    window.reset();
    EXPECT_TRUE(ended.load()) << "the trade thread outlived the window";
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].order_id, "4242");
    EXPECT_EQ(rows[0].EXP_DATE, std::string(robot::kInterrupted));
    EXPECT_EQ(placed.load(), 1);
}

// After the interrupt, the copies are waited for until the trades' second
// deadline, not for a wait of their own once the interrupted trades have
// ended, however long these take to record themselves.
TEST_F(ClosingTest, AfterTheInterruptTheCopiesAreWaitedForUntilTheSecondDeadlineOfTheTrades)
{
    denv.env.set("trade/exit_wait_seconds", "1");
    Gate recording_goes;
    trades_place(8, [&] {
        awaiting = true;
        closing_client->wait_until_closed();
        // Interrupted; it records itself once the close waits for it.
        recording_goes.wait();
        return robot::TradeResult::timed_out();
    });
    arm(100);
    window->get_signal(kSignal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaiting.load(); }, 10000));
    Gate copy_done;
    auto copy = std::make_unique<CopyWithWorkAfterTheInterrupt>(*closing_client, copy_done);
    QThread* const copy_thread = copy.get();
    robot::FollowerThreads::instance().start(std::move(copy));
    QThread* const trade = window->_thread_trade_buy[0].get();

    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> trades_deadlines;
    std::vector<std::chrono::steady_clock::time_point> copies_deadlines;
    {
        WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point deadline) {
            std::lock_guard lock(mutex);
            if (holds(threads, trade)) {
                trades_deadlines.push_back(deadline);
                if (robot::trades_interrupted())
                    recording_goes.open();
            }
            if (holds(threads, copy_thread)) {
                copies_deadlines.push_back(deadline);
                if (robot::trades_interrupted())
                    copy_done.open();
            }
        });
        window->close();
    }

    std::lock_guard lock(mutex);
    ASSERT_EQ(trades_deadlines.size(), 2u);
    ASSERT_EQ(copies_deadlines.size(), 2u);
    EXPECT_LT(trades_deadlines[0].time_since_epoch().count(), trades_deadlines[1].time_since_epoch().count());
    EXPECT_EQ(copies_deadlines[0].time_since_epoch().count(), trades_deadlines[0].time_since_epoch().count());
    EXPECT_EQ(copies_deadlines[1].time_since_epoch().count(), trades_deadlines[1].time_since_epoch().count())
        << "the copies got a deadline of their own after the interrupted trades had ended";
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].EXP_DATE, std::string(robot::kInterrupted));
    EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u);
}

// A copy the close left running (it is the follower's exit hook's to end)
// is not waited for once more when the window is then destroyed: the close
// has had its two waits, and the destructor does not begin another close.
TEST_F(ClosingTest, ACopyTheCloseLeftRunningIsNotWaitedForAgainWhenTheWindowIsDestroyed)
{
    Gate copy_ends;
    auto copy = std::make_unique<CopyEndingOnCue>(copy_ends);
    QThread* const copy_thread = copy.get();
    robot::FollowerThreads::instance().start(std::move(copy));

    std::atomic<int> copy_waits{0};
    std::atomic<int> waits_after_the_close{-1};
    {
        WaitWatch watch([&](const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point) {
            if (holds(threads, copy_thread))
                ++copy_waits;
        });
        window->close();
        ASSERT_EQ(copy_waits.load(), 2) << "the close waits for the copy once before and once after the interrupt";
        ASSERT_TRUE(closing_client->closed());
        window.reset();
        waits_after_the_close = copy_waits.load() - 2;
    }
    EXPECT_EQ(waits_after_the_close.load(), 0) << "destroying the window began the close once more";

    copy_ends.open();
    EXPECT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
}

// The broker client's close takes a while: meanwhile the window handles its
// events, is painted and says that it waits for the broker link to close.
TEST_F(ClosingTest, WhileTheBrokerClientClosesTheWindowIsPaintedAndSaysSo)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto client = std::make_shared<SlowlyClosingClient>();
    gv().login_session->login_broker.set(client);
    std::atomic<bool> interrupted_at_end{false};
    robot::FollowerThreads::instance().start(std::make_unique<WaitingCopy>(*client, interrupted_at_end));

    const QString awaited = QStringLiteral("Closing: waiting for the broker link to close");
    // Both on the window's thread: the close ends at a paint that comes
    // after the notice was read within the close.
    QString notice_in_the_close;
    bool looked = false;
    client->while_closing = [&] {
        if (auto* notice = window->findChild<QLabel*>(QStringLiteral("closingNotice"))) {
            notice_in_the_close = notice->text();
            looked = true;
            notice->update();
        }
    };
    NoticePaints paints([&](const QString& text) {
        if (looked && text == awaited)
            client->over.open();
    });

    window->close();

    EXPECT_FALSE(client->closed_on_the_window_thread.load()) << "the window stopped for the client's close";
    EXPECT_EQ(notice_in_the_close.toStdString(), awaited.toStdString());
    EXPECT_TRUE(client->over.is_open()) << "the notice was not painted while the client closed";
    EXPECT_TRUE(client->closed());
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
    EXPECT_TRUE(interrupted_at_end.load());
}
