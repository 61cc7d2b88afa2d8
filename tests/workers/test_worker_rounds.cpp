// Every periodic worker outlives a failed round: its peer fails one round and
// then recovers; the worker writes one log line, keeps its last good value
// through the failed round, and goes on at its period with the recovered one.
#include "DuraZavuzovi/workers.h"

#include "diroderorir/vo_vavive.h"
#include "platform/logging.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"
#include "robot/robot_fixture.h"
#include "support/iqoption_peer.h"
#include "support/test_env.h"

#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace robot_test;
using namespace DuraZavuzovi;

namespace {

// A peer's answers, one per round: a value, or a failure.
template <class T>
class Rounds {
public:
    // Needs at least one answer, because next() always indexes into the list.
    explicit Rounds(std::vector<std::optional<T>> answers) : answers_(std::move(answers)) {}
    // The answer of the next round; the last one repeats. Throws for a failure.
    T next()
    {
        std::lock_guard lock(mutex_);
        // With three answers, rounds 0, 1, 2, 3 and 4 read the entries 0, 1, 2, 2 and 2. The
        // worker may therefore run more rounds than the test looks at without running out of
        // answers.
        const std::optional<T> answer = answers_[std::min(round_, answers_.size() - 1)];
        // Counted before the throw, so a failure is used up and the following call gets the next
        // answer.
        ++round_;
        if (!answer)
            throw std::runtime_error("the peer failed this round");
        return *answer;
    }

private:
    std::mutex mutex_;
    std::vector<std::optional<T>> answers_;
    std::size_t round_ = 0;
};

// An IQ Option client whose answers follow a script. A test fills the pointer that its worker
// reads and may leave the other null, so it must be set before the worker starts.
class FlakyIq : public FakeIq {
public:
    std::optional<double> get_balance() override { return balances->next(); }
    Json get_all_profit_v2() override { return payouts_rounds->next(); }
    std::shared_ptr<Rounds<double>> balances;
    std::shared_ptr<Rounds<Json>> payouts_rounds;
};

class FlakyPocket : public FakePocket {
public:
    // The time limit is ignored: a failed round shows up as an exception from next(), not as a
    // slow answer.
    std::optional<Json> get_raw_asset(std::chrono::milliseconds) override { return rows->next(); }
    std::shared_ptr<Rounds<Json>> rows;
};

class FlakyMqtt : public global_value::MqttClient {
public:
    bool subscribe(const std::string&, int) override { return true; }
    bool unsubscribe(const std::string&) override { return true; }
    bool publish(const std::string& topic, const std::string&, int) override
    {
        // The calls are numbered 0, 1, 2 and so on, and number 1 is refused. The counter moves on
        // even then, so the third call succeeds. A refused message is not added to the published
        // list.
        if (calls++ == 1)
            throw std::runtime_error("the MQTT link refused the message");
        std::lock_guard lock(mutex);
        published.push_back(topic);
        return true;
    }
    void disconnect() override {}
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::string> published;
};

// The last text a worker handed out, read from any thread.
class LastText {
public:
    void set(std::string text)
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::string get() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// One worker under test: the worker, what it keeps as text (read on the
// worker's thread right after each round), its period, and the values that
// must be seen after the good round, the failed round and the recovery.
struct WorkerCase {
    // The same object as close, seen as a QThread. This pointer owns it and is used to start it
    // and wait for it, while close gives access to stop() and the sleep hooks, which come from the
    // other base class.
    std::unique_ptr<QThread> thread;
    robot::_thread_close* close = nullptr;
    // Called on the worker's thread from the sleep observer, so whatever it reads must be atomic,
    // locked or otherwise shared between threads.
    std::function<std::string()> value;
    int period = 0;
    std::string name;
    std::string good, recovered;
    std::shared_ptr<void> keep;  // the peer's state, alive as long as the case
};

// W has to derive from both QThread and robot::_thread_close. The plain pointer is taken before
// the move, because the unique_ptr is empty afterwards.
template <class W>
WorkerCase make_case(std::unique_ptr<W> worker, const char* name, int period)
{
    WorkerCase c;
    c.close = worker.get();
    c.thread = std::move(worker);
    c.name = name;
    c.period = period;
    return c;
}

class WorkerRoundsTest : public RobotTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        // The sink can be called from the worker's thread while the test reads the lines, hence
        // the lock here and in failure_lines().
        platform::log::set_sink([this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
        });
    }
    void TearDown() override
    {
        // The sink captures this fixture, so it is removed before anything else is taken down. The
        // shared state outlives the test, and what build() put there must not reach the next one.
        platform::log::set_sink({});
        auto& st = global_value::state();
        st.Period_check_news_pause = false;
        st.Signal_Trace_Email.set({});
        st.mqtt_client.set(nullptr);
        st.update_balance_all_range.set(nullptr);
        robot::set_default_user_values_query(nullptr);
        RobotTest::TearDown();
    }

    // Matches the worker's name together with the fixed text behind it, so other log lines of the
    // same worker are not counted.
    std::vector<std::string> failure_lines(const std::string& worker)
    {
        std::lock_guard lock(log_mutex_);
        std::vector<std::string> found;
        for (const std::string& line : log_)
            if (line.find(worker + ": this round failed") != std::string::npos)
                found.push_back(line);
        return found;
    }

    WorkerCase build(const std::string& which);

    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// Each peer: a good answer, a failure, then a recovered answer.
WorkerCase WorkerRoundsTest::build(const std::string& which)
{
    auto& st = global_value::state();
    if (which == "Balance") {
        auto fake = std::make_shared<FlakyIq>();
        // The empty braces are an empty optional, which next() turns into an exception: 100.5 is
        // the good round, then comes the failure, then 250.0 is the recovery.
        fake->balances = std::make_shared<Rounds<double>>(std::vector<std::optional<double>>{100.5, {}, 250.0});
        log_in("IQ Option", fake);
        auto worker = std::make_unique<Period_update_balance>();
        auto last = std::make_shared<std::atomic<double>>(0);
        // A direct connection runs the lambda inside the emit, on the worker's thread, so the
        // value is stored before the worker goes to sleep and the observer reads it. A queued call
        // would wait for the event loop of the test's thread and could come too late.
        QObject::connect(worker.get(), &Period_update_balance::balance, worker.get(),
                         [last](double v) { *last = v; }, Qt::DirectConnection);
        WorkerCase c = make_case(std::move(worker), "Period_update_balance", Period_update_balance::kPeriodSeconds);
        c.value = [last] { return std::to_string(last->load()); };
        // Both sides go through std::to_string, so the texts agree exactly: 100.5 becomes
        // "100.500000".
        c.good = std::to_string(100.5);
        c.recovered = std::to_string(250.0);
        c.keep = last;
        return c;
    }
    if (which == "Payouts") {
        auto fake = std::make_shared<FlakyIq>();
        const Json first = {{"EURUSD", {{"turbo", 0.87}}}};
        const Json second = {{"EURUSD", {{"turbo", 0.91}}}};
        fake->payouts_rounds = std::make_shared<Rounds<Json>>(std::vector<std::optional<Json>>{first, {}, second});
        log_in("IQ Option", fake);
        WorkerCase c = make_case(std::make_unique<Period_update_winrate>(), "Period_update_winrate",
                                 Period_update_winrate::kPeriodSeconds);
        // This worker writes its result to the shared payout table, so the table itself is read
        // and no signal is needed.
        c.value = [this] { return winrate().dump(); };
        c.good = first.dump();
        c.recovered = second.dump();
        return c;
    }
    if (which == "PocketOptionPayouts") {
        auto fake = std::make_shared<FlakyPocket>();
        fake->rows = std::make_shared<Rounds<Json>>(std::vector<std::optional<Json>>{
            Json::array({asset_row("EURUSD_otc", 92, true)}), {}, Json::array({asset_row("EURUSD_otc", 88, true)})});
        log_in("Pocket Option", fake);
        WorkerCase c = make_case(std::make_unique<robot::Period_update_pocketoption_winrate>(),
                                 "Period_update_pocketoption_winrate",
                                 robot::Period_update_pocketoption_winrate::kPeriodSeconds);
        c.value = [this] { return winrate().dump(); };
        // The value is written as 92.0 because the dumps are compared as text, and a whole number
        // would be written without the decimal point.
        c.good = Json{{"EURUSD_otc", 92.0}}.dump();
        c.recovered = Json{{"EURUSD_otc", 88.0}}.dump();
        return c;
    }
    if (which == "OlympTradeUserValues") {
        log_in("Olymp Trade", std::make_shared<FakeOlymp>());
        auto replies = std::make_shared<Rounds<std::string>>(
            std::vector<std::optional<std::string>>{std::string("first"), {}, std::string("second")});
        // The query function is passed in, so no connection is made. An exception from next()
        // leaves it in the same way as a failed request would.
        auto worker = std::make_unique<robot::Period_update_olymptrade_winrate>(
            [replies](const std::string&) { return replies->next(); });
        auto last = std::make_shared<LastText>();
        QObject::connect(
            worker.get(), &robot::Period_update_olymptrade_winrate::user_data, worker.get(),
            [last](const QString& text) { last->set(text.toStdString()); }, Qt::DirectConnection);
        WorkerCase c = make_case(std::move(worker), "Period_update_olymptrade_winrate",
                                 robot::Period_update_olymptrade_winrate::kPeriodSeconds);
        c.value = [last] { return last->get(); };
        c.good = "first";
        c.recovered = "second";
        c.keep = replies;
        return c;
    }
    if (which == "NewsPause") {
        // A pause in force; the calendar cannot be read for one round; then
        // the pause is over.
        auto answers = std::make_shared<Rounds<newsfilter::NewsPause>>(std::vector<std::optional<newsfilter::NewsPause>>{
            newsfilter::NewsPause{true, "High Impact News | Trading being paused", Json{{"name", "CPI"}}, false, ""},
            newsfilter::NewsPause{false, std::nullopt, std::nullopt, true, "news calendar fetch failed: timeout"},
            newsfilter::NewsPause{}});
        st.news_impactTitle.set({"High Impact Expected"});
        WorkerCase c = make_case(std::make_unique<Period_check_news>(
                                     [answers](const std::set<std::string>&, long long, long long) {
                                         return answers->next();
                                     }),
                                 "Period_check_news", Period_check_news::kPeriodSeconds);
        c.value = [] { return global_value::state().Period_check_news_pause.load() ? "pause" : "trade"; };
        c.good = "pause";
        c.recovered = "trade";
        c.keep = answers;
        return c;
    }
    if (which == "LeaderTable") {
        auto replies = std::make_shared<Rounds<std::string>>(std::vector<std::optional<std::string>>{
            std::string(R"([{"email": "first@x"}])"), {}, std::string(R"([{"email": "second@x"}])")});
        // Replies are JSON text as the server would send it, so the parsing of the worker is part
        // of the round.
        auto worker = std::make_unique<Period_update_trade_table_info>(
            [replies](Json&) -> std::optional<std::string> { return replies->next(); });
        auto last = std::make_shared<LastText>();
        QObject::connect(
            worker.get(), &Period_update_trade_table_info::table_info, worker.get(),
            [last](const QVariantList& leaders, const QString&) {
                // value(0) gives an empty QVariant for an empty list, so a wrong result shows up
                // as an empty text in the comparison instead of an access outside the list.
                last->set(leaders.value(0).toMap().value("email").toString().toStdString());
            },
            Qt::DirectConnection);
        WorkerCase c = make_case(std::move(worker), "Period_update_trade_table_info",
                                 Period_update_trade_table_info::kPeriodSeconds);
        c.value = [last] { return last->get(); };
        c.good = "first@x";
        c.recovered = "second@x";
        c.keep = replies;
        return c;
    }
    // "PresencePing": the MQTT link refuses the second round's message.
    auto mqtt = std::make_shared<FlakyMqtt>();
    st.mqtt_client.set(mqtt);
    st.Signal_Trace_Email.set({"lead@x"});
    WorkerCase c = make_case(std::make_unique<Ping_To_Leader>(), "Ping_To_Leader", Ping_To_Leader::kPeriodSeconds);
    c.value = [mqtt] {
        std::lock_guard lock(mqtt->mutex);
        return std::to_string(mqtt->published.size());
    };
    c.good = "1";
    c.recovered = "2";
    c.keep = mqtt;
    return c;
}

}  // namespace

TEST_P(WorkerRoundsTest, AFailedRoundIsLoggedTheLastValueKeptAndTheNextRoundRunsAtItsPeriod)
{
    WorkerCase c = build(GetParam());
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> rounds;  // (seconds of the wait, value after the round)
    // Shortens the real waiting while the observer is still told the full period in seconds, so
    // the period can be checked without sitting through it.
    c.close->set_sleep_step(std::chrono::milliseconds(1));
    // Runs on the worker's thread at the start of each sleep, after the work of the round, which
    // makes its calls a count of finished rounds. It refers to local variables of this test, so
    // the thread must have ended before they go out of scope.
    c.close->set_sleep_observer([&](int seconds) {
        // Read before the lock is taken, so the test's mutex is never held together with the locks
        // inside value().
        const std::string value = c.value();
        std::lock_guard lock(mutex);
        rounds.emplace_back(seconds, value);
    });
    c.thread->start();
    // qWaitFor keeps handling events of the test's thread while it polls. A worker that dies in
    // its failed round never reports a third sleep, and the wait then ends at its limit.
    const bool three_rounds = QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return rounds.size() >= 3;
        },
        10000);
    // The worker is stopped and joined before the result of the wait is checked, because a failed
    // ASSERT leaves the function at once and would destroy a running thread.
    c.close->stop();
    ASSERT_TRUE(c.thread->wait(10000));
    ASSERT_TRUE(three_rounds) << c.name << " ended at its failed round";

    std::lock_guard lock(mutex);
    // There may be more than three entries, as the worker goes on until stop() takes effect. The
    // failed round must be followed by the same period as a good one, neither a quick retry nor a
    // longer pause.
    for (const auto& [seconds, value] : rounds)
        EXPECT_EQ(seconds, c.period);
    EXPECT_EQ(rounds[0].second, c.good);
    EXPECT_EQ(rounds[1].second, c.good) << "the failed round must keep the last good value";
    EXPECT_EQ(rounds[2].second, c.recovered);
    const auto lines = failure_lines(c.name);
    // Exactly one line, although further rounds may have run: the answers after the failure repeat
    // the recovered one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("next round in " + std::to_string(c.period) + " s"), std::string::npos) << lines[0];
    EXPECT_EQ(boxes.count(), 0u);
}

// Each text selects a branch in build() and also becomes the end of the test's name, so it may
// contain nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Workers, WorkerRoundsTest,
                         ::testing::Values("Balance", "Payouts", "PocketOptionPayouts", "OlympTradeUserValues",
                                           "NewsPause", "LeaderTable", "PresencePing"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The payout worker with the IQ Option client against the scripted broker,
// which answers one round's initialization request with data the client
// cannot read.
TEST(WorkerRoundsWithTheBroker, PayoutRefreshOutlivesAnUnreadableInitializationReply)
{
    test_support::TestEnv env;
    test_support::IqOptionPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.apply_settings(env);
    env.set("iqoption/connect_timeout_seconds", "15");
    env.set("iqoption/reply_timeout_seconds", "2");
    // The broker reports a commission in percent, and the payout is what remains of one: 13 gives
    // (100 - 13) / 100 = 0.87 and 9 gives 0.91. The table uses the name without "front.", and the
    // empty binary list adds no entry.
    auto init_reply = [](double commission) {
        const Json active = {{"name", "front.EURUSD"},
                             {"enabled", true},
                             {"is_suspended", false},
                             {"option", {{"profit", {{"commission", commission}}}}}};
        return Json::array({Json{{"name", "initialization-data"},
                                 {"msg", {{"turbo", {{"actives", {{"1", active}}}}},
                                          {"binary", {{"actives", Json::object()}}}}}}});
    };
    // The message has the expected name but holds the number 1 where an object with actives
    // belongs, so a reply does arrive and the failure comes from reading it.
    const Json unreadable = Json::array({Json{{"name", "initialization-data"}, {"msg", {{"turbo", 1}}}}});
    // Round by round: a good answer, the unreadable one, a good one again.
    const std::vector<Json> answers = {init_reply(13), unreadable, init_reply(9)};
    // The first answer must be in place before the worker starts, since its first round runs at
    // once. The later answers are put in by the sleep observer.
    peer.add_rule("get-initialization-data", answers[0]);

    diroderorir::ConnectOptions options;
    options.auto_logout = false;
    auto client = std::make_shared<diroderorir::VO_Vavive>("trader@example.test", "S3cret-pw", options);
    const auto [ok, reason] = client->connect();
    ASSERT_TRUE(ok) << reason;
    auto& st = global_value::state();
    st.login_session->broker_name.set(std::string("IQ Option"));
    st.login_session->login_broker.set(client);
    // Starts from an empty table, so what is seen after the first round can have come from that
    // round alone.
    st.winrate.set(std::make_shared<const global_value::WinrateTable>(Json::object()));

    Period_update_winrate worker;
    std::mutex mutex;
    std::vector<std::string> tables;
    worker.set_sleep_step(std::chrono::milliseconds(1));
    // Called between two rounds on the worker's thread, which makes it the place to change the
    // peer's reply: no request of this worker is under way. After round 1 the size is 1 and
    // answers[1], the unreadable one, is set; after round 2 answers[2] follows; from round 3 on
    // the reply stays.
    worker.set_sleep_observer([&](int) {
        std::size_t round = 0;
        {
            // The lock covers just the list. The calls to the peer below can take time, and the
            // test's thread needs the mutex for its polling.
            std::lock_guard lock(mutex);
            tables.push_back(st.winrate.get()->dump());
            round = tables.size();
        }
        if (round < answers.size()) {
            // The old rule is removed first, so the next request cannot still be answered by it.
            peer.clear_rules();
            peer.add_rule("get-initialization-data", answers[round]);
        }
    });
    worker.start();
    const bool three_rounds = QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return tables.size() >= 3;
        },
        30000);
    worker.stop();
    ASSERT_TRUE(worker.wait(30000));
    // The worker has ended by now, so nothing uses the client any more. The shared state lives on
    // after this test and must not keep it. All of this comes before the ASSERT below, which could
    // otherwise leave the function with the client still logged in.
    st.login_session->login_broker.set(nullptr);
    st.login_session->broker_name.set(std::nullopt);
    client->close();
    ASSERT_TRUE(three_rounds) << "the payout worker ended at its failed round";

    std::lock_guard lock(mutex);
    const std::string first = Json{{"EURUSD", {{"turbo", 0.87}}}}.dump();
    EXPECT_EQ(tables[0], first);
    EXPECT_EQ(tables[1], first) << "the failed round must keep the last good table";
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro's arguments at the comma.
    EXPECT_EQ(tables[2], (Json{{"EURUSD", {{"turbo", 0.91}}}}.dump()));
}
