// Closing the program while a trade awaits its result, by SIGTERM, SIGINT and
// the window's close button: the program's quit handling in place as main sets
// it up, the close coming while the event loop runs (the windows close, the
// loop ends, the exit hooks run) and the window going once the loop has
// ended, as main's does. On the road of every broker, with its scripted
// peer: a result the broker holds back is recorded as interrupted, a result
// that comes while the close waits for it is kept, and a signal that arrives
// while the close waits is not traded, which the log says. SIGTERM with
// nothing in flight ends a program logged in to IQ Option once its link is
// closed, and the IQ Option session is logged out once at the end.
#include "binance_road.h"
#include "deriv_road.h"
#include "iqoption_road.h"
#include "olymptrade_road.h"
#include "pocketoption_road.h"
#include "program_end.h"
#include "quotex_road.h"
#include "signal_road_fixture.h"

#include "core.h"
#include "get_signal.h"
#include "platform/logging.h"
#include "robot/binance_wapper.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

using namespace e2e;

namespace {

// What the window logs as it begins to wait for its trades in flight.
constexpr std::string_view kCloseWaitLogger = "DuraZavuzovi.durazavuzovi";
constexpr std::string_view kCloseWaitLine = "closing with trades in flight: waiting up to";

// Runs `step` on a thread of its own once the window's close has begun to
// wait for the trades in flight (its log line), so that what the step makes
// the broker send arrives within that wait and after the close began. Keeps
// the log's lines meanwhile.
class OnCloseWait {
public:
    explicit OnCloseWait(std::function<void(OnCloseWait&)> step) : step_(std::move(step))
    {
        platform::log::set_logger_level(kCloseWaitLogger, platform::log::Level::Info);
        platform::log::set_sink([this](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(line);
                if (line.find(kCloseWaitLine) != std::string_view::npos)
                    seen_ = true;
            }
            cv_.notify_all();
        });
        worker_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return seen_ || over_; });
            if (!seen_)
                return;
            lock.unlock();
            step_(*this);
        });
    }
    ~OnCloseWait()
    {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        cv_.notify_all();
        worker_.join();
        platform::log::set_sink({});
        platform::log::set_logger_level(kCloseWaitLogger, std::nullopt);
    }
    OnCloseWait(const OnCloseWait&) = delete;
    OnCloseWait& operator=(const OnCloseWait&) = delete;

    // Whether a line logged so far holds every one of `parts`.
    bool logged(std::initializer_list<std::string_view> parts)
    {
        std::lock_guard lock(mutex_);
        return logged_locked(parts);
    }
    // Waits until a line logged holds every one of `parts`, or the timeout.
    bool wait_logged(std::initializer_list<std::string_view> parts, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return logged_locked(parts); });
    }

private:
    bool logged_locked(std::initializer_list<std::string_view> parts) const
    {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](std::string_view part) { return line.find(part) != std::string::npos; });
        });
    }

    std::function<void(OnCloseWait&)> step_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool seen_ = false;
    bool over_ = false;
    std::thread worker_;
};

struct CloseCase {
    const char* name;
    std::function<std::unique_ptr<BrokerRoad>()> road;
    // The result the broker sends once the close waits for it; none: it
    // holds the result back for ever.
    std::optional<double> kept;
    // Binance: the signal asks for take-profit and stop orders, the market
    // order fills at once, and the result awaited is the position's close.
    bool protective = false;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class Road>
std::function<std::unique_ptr<BrokerRoad>()> make()
{
    return [] { return std::make_unique<Road>(); };
}

const CloseCase kCases[] = {
    {"IqOptionInterrupted", make<IqOptionRoad>(), std::nullopt},
    {"QuotexInterrupted", make<QuotexRoad>(), std::nullopt},
    {"OlymptradeInterrupted", make<OlymptradeRoad>(), std::nullopt},
    {"PocketOptionInterrupted", make<PocketOptionRoad>(), std::nullopt},
    {"DerivInterrupted", make<DerivRoad>(), std::nullopt},
    {"BinanceFillInterrupted", make<BinanceRoad>(), std::nullopt},
    {"BinancePositionInterrupted", make<BinanceRoad>(), std::nullopt, true},
    {"IqOptionKept", make<IqOptionRoad>(), 7.25},
    {"QuotexKept", make<QuotexRoad>(), 7.25},
    {"OlymptradeKept", make<OlymptradeRoad>(), 7.25},
    {"PocketOptionKept", make<PocketOptionRoad>(), -10},
    {"DerivKept", make<DerivRoad>(), 7.25},
    {"BinanceKept", make<BinanceRoad>(), 7.25},
};

// The program's close as main sets it up, on a road brought up by the test.
class ClosingRoadTest : public RoadTestBase {
protected:
    // Every deadline of the trade lies far beyond the test: only the close
    // ends a held result. The close waits `exit_wait_seconds` for it.
    static RoadConfig closing_config(const char* exit_wait_seconds)
    {
        RoadConfig config;
        config.settings = {{"trade/exit_wait_seconds", exit_wait_seconds},
                           {"trade/answer_timeout_seconds", "300"},
                           {"trade/result_grace_seconds", "300"},
                           {"binance/close_wait_seconds", "300"}};
        return config;
    }
    void TearDown() override
    {
        RoadTestBase::TearDown();
        robot::resume_trades();
    }

    // SIGTERM or SIGINT to this process while the event loop runs, the
    // program's handlers installed; the window goes once the loop has ended,
    // as main's does.
    void close_by_signal(int signal)
    {
        ASSERT_TRUE(core::install_quit_handling());
        QTimer::singleShot(0, [signal] { ::kill(::getpid(), signal); });
        EXPECT_EQ(QApplication::exec(), 0);
        road->window.reset();
    }
    // The window's close button, and the quit its closing posts (as the last
    // window closed): what was queued for the window before that quit is
    // handled before the loop ends.
    void close_by_button()
    {
        ASSERT_TRUE(core::install_quit_handling());
        QTimer::singleShot(0, [this] {
            road->window->close();
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        EXPECT_EQ(QApplication::exec(), 0);
        road->window.reset();
    }

};

class ClosingRoad : public ClosingRoadTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // The close waits briefly for a result held back, and as long as it
    // takes for one that is coming.
    RoadConfig road_config() override { return closing_config(GetParam().kept ? "300" : "1"); }
    void SetUp() override { start_road(GetParam().road()); }

    // Publishes a signal for another symbol during the close and returns
    // whether the log said, within a bound that only catches a hang, that it
    // is not traded: the receiver took it and dropped it.
    bool publish_and_see_it_dropped(OnCloseWait& wait, const std::string& symbol)
    {
        return road->publish(signal_record(symbol, "sell")) &&
               wait.wait_logged({"signal dropped: the program is closing", symbol}, 60s);
    }
    // A signal the receiver handed on just before the close began: queued
    // for the window, which takes it only once the close's wait is over.
    void hand_on_to_the_window(const std::string& symbol)
    {
        Q_EMIT road->window->_thread_Signal->get_signal(QString::fromStdString(signal_record(symbol, "sell")));
    }

    // The trade awaits its result while the close begins; during the close's
    // wait a second signal arrives, and the result comes or is held back.
    // One true record is all there is, and the second signal placed nothing:
    // the log says it was not traded.
    void close_while_the_result_is_awaited(const std::function<void()>& close)
    {
        const CloseCase& c = GetParam();
        road->desk_outcomes(Json::array({c.protective ? Json(0) : Json("hold")}));
        ASSERT_TRUE(road->publish(c.protective ? platform::py::dumps(Json{{"symbol", "EURUSD"}, {"side", "buy"},
                                                                          {"TP", 105.5}, {"SL", "95"}})
                                               : signal_record("EURUSD", "buy")));
        const Json order = next_order();
        ASSERT_FALSE(order.is_null()) << road->broker_road().transcript();
        if (c.protective)
            await_the_close_of_the_position();
        EXPECT_EQ(trade_rows(), 0);
        const std::size_t orders_before = road->desk_orders().size();

        std::atomic<bool> said_not_traded{false};
        bool queued_said_not_traded = false;
        {
            OnCloseWait during_the_wait([&](OnCloseWait& wait) {
                hand_on_to_the_window("AUDUSD");
                said_not_traded = publish_and_see_it_dropped(wait, "GBPUSD");
                if (c.kept)
                    road->desk_close(*c.kept);
            });
            close();
            queued_said_not_traded = during_the_wait.logged({"signal dropped: the program is closing", "AUDUSD"});
        }
        EXPECT_TRUE(said_not_traded.load()) << "the log does not say the signal that came in the close was not traded";
        EXPECT_TRUE(queued_said_not_traded) << "the log does not say the signal queued for the window was not traded";

        const auto records = stored("PRACTICE");
        ASSERT_EQ(records.size(), 1u) << road->broker_road().transcript();
        EXPECT_EQ(records[0].PAIR, "EURUSD");
        EXPECT_EQ(records[0].ORDER_DATE, now_text());
        if (c.kept) {
            EXPECT_EQ(records[0].EXP_DATE, now_text());
            EXPECT_DOUBLE_EQ(records[0].RESULT, *c.kept);
        } else {
            EXPECT_EQ(records[0].EXP_DATE, std::string(robot::kInterrupted));
            EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
        }
        EXPECT_EQ(road->desk_orders().size(), orders_before) << road->broker_road().transcript();
        EXPECT_FALSE(gv().martingale_lock.load());
    }

    // Binance: the trade waits for its protective orders to close the position.
    void await_the_close_of_the_position()
    {
        auto& peer = dynamic_cast<BinanceRoad&>(road->broker_road()).peer;
        ASSERT_TRUE(pump_while([&] {
            return peer.wait_event("order", [](const Json& e) { return e["order"]["type"] == "STOP_MARKET"; });
        }));
        const std::vector<Json> orders = peer.orders();
        ASSERT_EQ(orders.size(), 3u);
        const std::string take_profit = std::to_string(orders[1]["orderId"].get<long long>());
        ASSERT_TRUE(pump_while([&] {
            return peer.wait_request("/fapi/v1/allOrders",
                                     [&](const Json& r) { return r["query"][1][1] == take_profit; });
        }));
    }
};

}  // namespace

TEST_P(ClosingRoad, SigtermWhileTheResultIsAwaitedKeepsAResultThatComesInTheWaitElseRecordsTheInterruption)
{
    close_while_the_result_is_awaited([this] { close_by_signal(SIGTERM); });
}

TEST_P(ClosingRoad, SigintWhileTheResultIsAwaitedKeepsAResultThatComesInTheWaitElseRecordsTheInterruption)
{
    close_while_the_result_is_awaited([this] { close_by_signal(SIGINT); });
}

TEST_P(ClosingRoad, TheCloseButtonWhileTheResultIsAwaitedKeepsAResultThatComesInTheWaitElseRecordsTheInterruption)
{
    close_while_the_result_is_awaited([this] { close_by_button(); });
}

INSTANTIATE_TEST_SUITE_P(Brokers, ClosingRoad, ::testing::ValuesIn(kCases), test_support::ParamName());

// IQ Option: the broker drops the link while the trade awaits its result
// and never answers the re-login that follows, whose wait holds the link's
// send lock and with it the trade's next query. The close ends that login
// at once, so the trade records its interruption within the close's short
// wait and the one after the interrupt: the log names the request the close
// ended, and never says that the close had to wait on for the trade beyond
// them. The held login is never let go.
class IqOptionReloginHeld : public ClosingRoadTest {
protected:
    RoadConfig road_config() override { return closing_config("2"); }
    void SetUp() override { start_road(std::make_unique<IqOptionRoad>()); }
};

TEST_F(IqOptionReloginHeld, SigtermEndsTheReloginInFlightAndTheTradeIsRecordedAsInterruptedWithinTheWaits)
{
    auto& peer = dynamic_cast<IqOptionRoad&>(road->broker_road()).peer;
    road->desk_outcomes(Json::array({"hold"}));
    ASSERT_TRUE(road->publish(signal_record("EURUSD", "buy")));
    ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
    peer.hold_next_login();
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(pump_while([&] { return peer.wait_event("login_held", {}, 60s); })) << road->broker_road().transcript();

    {
        OnCloseWait log([](OnCloseWait&) {});
        close_by_signal(SIGTERM);
        EXPECT_TRUE(log.logged({"the close ended an HTTP request in flight: POST https://127.0.0.1/api/v2/login"}));
        EXPECT_FALSE(log.logged({"waiting for trade threads to end before closing"}))
            << "the trade outlived the close's waits";
    }
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u) << road->broker_road().transcript();
    EXPECT_EQ(records[0].PAIR, "EURUSD");
    EXPECT_EQ(records[0].EXP_DATE, std::string(robot::kInterrupted));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

// IQ Option: the program's end logs the session out once, whether the
// window's close of the client does (it interrupts a trade in flight) or
// the exit hook does (nothing in flight), and whether the broker answers
// the log-out or never does: after the window's, the exit hook sends no
// second one, so it neither waits for it nor holds the end once more. Each
// log-out the broker leaves unanswered ends by its bound, 1 s here.
namespace {

struct LogOutCase {
    const char* name;
    bool trade_in_flight;
    bool broker_answers;
};

void PrintTo(const LogOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class IqOptionLogOut : public ClosingRoadTest, public ::testing::WithParamInterface<LogOutCase> {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config = closing_config("1");
        config.settings[QStringLiteral("iqoption/logout_timeout_seconds")] = QStringLiteral("1");
        return config;
    }
    void SetUp() override { start_road(std::make_unique<IqOptionRoad>()); }
};

}  // namespace

TEST_P(IqOptionLogOut, SigtermLogsTheSessionOutOnce)
{
    const LogOutCase& c = GetParam();
    auto& iq = dynamic_cast<IqOptionRoad&>(road->broker_road());
    const std::optional<std::string> ssid = iq.client->get_ssid();
    ASSERT_TRUE(ssid);
    if (c.trade_in_flight) {
        road->desk_outcomes(Json::array({"hold"}));
        ASSERT_TRUE(road->publish(signal_record("EURUSD", "buy")));
        ASSERT_FALSE(next_order().is_null()) << iq.transcript();
    }
    if (!c.broker_answers)
        iq.peer.hold_logouts();

    close_by_signal(SIGTERM);

    // Every log-out is over once the program's close is: the broker has the
    // first, and the list it gives after that holds all it got.
    const auto of_the_session = [&](const Json& ssid_of_logout) { return ssid_of_logout == *ssid; };
    EXPECT_TRUE(iq.peer.wait_event("logout", [&](const Json& e) { return of_the_session(e["ssid"]); }))
        << iq.transcript();
    const std::vector<Json> logouts = iq.peer.logouts();
    EXPECT_EQ(std::count_if(logouts.begin(), logouts.end(), of_the_session), 1) << iq.transcript();
}

INSTANTIATE_TEST_SUITE_P(Ends, IqOptionLogOut,
                         ::testing::Values(LogOutCase{"InterruptedTradeAnswered", true, true},
                                           LogOutCase{"InterruptedTradeUnanswered", true, false},
                                           LogOutCase{"NothingInFlightUnanswered", false, false}),
                         test_support::ParamName());

// The program as it runs logged in to IQ Option until SIGTERM quits it. The
// connection's close waits an hour for the receive thread of its link (its
// exit hook's close no longer than the hook's time, the close of its end as
// the process ends the whole hour): it ends because that thread ended, or
// the program stays for that hour.
TEST(IqOptionProgramEndRole, LoggedInWithNothingInFlight)
{
    if (!test_support::in_role("iqoption-logged-in"))
        GTEST_SKIP() << "a role for another test";
    RoadConfig config;
    config.settings = {{"iqoption/close_wait_seconds", "3600"}};
    run_logged_in_until_quit(std::make_unique<IqOptionRoad>(), config, [](BrokerRoad&) { return true; });
}

TEST(IqOptionProgramEnd, SigtermEndsItOnceItsLinkIsClosed)
{
    expect_sigterm_ends_it("iqoption-logged-in", "IqOptionProgramEndRole.LoggedInWithNothingInFlight", 120000);
}
