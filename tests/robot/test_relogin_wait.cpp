// An order's result wait across a re-login: the client that placed the
// order is closed, and what the session's next login brings decides where
// the wait goes on, against the real session record and trade store.
#include "robot_fixture.h"

#include "support/test_env.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <thread>

using namespace robot_test;
using namespace std::chrono_literals;

namespace {

// A client whose result wait the test scripts: each wait says which client
// it ran on and whether that one took the wait over.
class Stub : public BrokerClient {
public:
    std::pair<bool, std::string> connect() override { return {true, ""}; }
    bool change_balance(const std::string&) override { return true; }
    std::optional<double> get_balance() override { return 0; }
    void set_call_back_for_client(Observer) override {}
    void close() override { closed_ = true; }
    bool closed() const override { return closed_.load(); }

private:
    std::atomic<bool> closed_{false};
};

class Client : public Stub {};
class OtherClient : public Stub {};

struct Wait {
    Client* client = nullptr;
    bool taken_over = false;
};

using interaction_with_database::OrderInFlight;
using interaction_with_database::TradeRow;

// The account a case logs in to in place of the one the order was placed on.
constexpr const char* kOtherEmail = "someone@example.com";

// One account's history: its PRACTICE records and its orders in flight.
struct History {
    std::vector<TradeRow> records;
    std::vector<OrderInFlight> in_flight;

    // What of it belongs to the order `id`.
    History of_order(const Json& id) const
    {
        History of;
        const std::string text = id.dump();
        std::copy_if(records.begin(), records.end(), std::back_inserter(of.records),
                     [&](const TradeRow& r) { return r.order_id == text; });
        std::copy_if(in_flight.begin(), in_flight.end(), std::back_inserter(of.in_flight),
                     [&](const OrderInFlight& o) { return o.order_id == text; });
        return of;
    }
};

// The history of the IQ Option account `email`, read as the session holds
// it; the session's names are put back after.
History history_of(const std::string& email)
{
    auto& session = *global_value::state().login_session;
    const std::optional<std::string> broker = session.broker_name.get();
    const std::optional<std::string> held = session.Email.get();
    test_support::log_in("IQ Option", email);
    History history{interaction_with_database::select_all_trade("PRACTICE"),
                    interaction_with_database::select_in_flight()};
    session.broker_name.set(broker);
    session.Email.set(held);
    return history;
}

class ReloginWait : public RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        log_in("IQ Option", placed);
    }
    void TearDown() override
    {
        if (changes.joinable())
            changes.join();
        robot::resume_trades();
        RobotTest::TearDown();
    }

    // Awaits the result of an order placed on `placed`: its own wait closes
    // it (the re-login's close) and ends without a result; the next client's
    // wait gives `on_next`. `after_close` runs on a thread of its own once
    // the first wait has ended, as the window's re-login would.
    robot::TradeResult await(std::chrono::milliseconds timeout, std::function<void()> after_close,
                             std::optional<robot::TradeResult> on_next = robot::TradeResult::closed(5))
    {
        return robot::await_across_relogins<Client>(
            placed, timeout, [&](Client& client, std::chrono::milliseconds, bool taken_over) {
                waits.push_back({&client, taken_over});
                if (&client == placed.get()) {
                    client.close();
                    changes = std::thread(after_close);
                    return std::optional<robot::TradeResult>();
                }
                return on_next;
            });
    }
    static void session_client(std::shared_ptr<BrokerClient> client)
    {
        global_value::state().login_session->login_broker.set(std::move(client));
    }

public:
    std::shared_ptr<Client> placed = std::make_shared<Client>();
    std::shared_ptr<Client> next = std::make_shared<Client>();
    std::vector<Wait> waits;
    std::thread changes;
};

TEST_F(ReloginWait, TheNextLoginToTheSameAccountTakesTheWaitOverAndItsResultIsKept)
{
    const auto result = await(1h, [this] {
        session_client(nullptr);  // the re-login clears the session first
        session_client(next);
    });
    EXPECT_EQ(result.kind, robot::TradeResult::Kind::Closed);
    EXPECT_DOUBLE_EQ(result.profit, 5);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_FALSE(waits[0].taken_over);
    EXPECT_EQ(waits[1].client, next.get());
    EXPECT_TRUE(waits[1].taken_over);
}

TEST_F(ReloginWait, ANewClientClosedAlreadyIsPassedOverForTheOneAfterIt)
{
    auto closed = std::make_shared<Client>();
    closed->close();
    const auto result = await(1h, [&] {
        session_client(closed);
        session_client(next);
    });
    EXPECT_EQ(result.kind, robot::TradeResult::Kind::Closed);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].client, next.get());
}

// What the session holds after the close decides how the trade ends when
// no client of its account takes it over. Whatever it holds, the trade's
// record replaces its order in flight in the history of the account the
// order was placed on, and nothing of it goes to another account's history
// or, once the window shows that account, to its trade list.
TEST_F(ReloginWait, WithoutAClientOfTheSameAccountTheTradeEndsAsTheSessionSays)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::function<void(ReloginWait&)> after_close;
        robot::TradeResult::Kind kind;
        std::string_view text;
        bool interrupted;
        bool shown;  // the window still shows the account the order was placed on
    };
    const std::vector<Case> cases = {
        {"another account logs in", 1h,
         [](ReloginWait& t) {
             test_support::log_in("IQ Option", kOtherEmail);
             session_client(t.next);
         },
         robot::TradeResult::Kind::Lost, robot::kLinkLost, false, false},
        {"another broker's client logs in under the same names", 1h,
         [](ReloginWait&) { session_client(std::make_shared<OtherClient>()); }, robot::TradeResult::Kind::Lost,
         robot::kLinkLost, false, true},
        {"no login before the deadline", 50ms, [](ReloginWait&) {}, robot::TradeResult::Kind::TimedOut,
         robot::kNoResult, false, true},
        {"the program closes", 1h, [](ReloginWait&) { robot::interrupt_trades(); },
         robot::TradeResult::Kind::TimedOut, robot::kInterrupted, true, true},
    };
    // The other account's history, made as the window's login makes it.
    interaction_with_database::create_trade_tables("IQ Option", kOtherEmail);
    std::vector<std::string> rows;
    global_value::state().sent_tableWidget_signal.set(
        [&](const QString& id, const QString&, const QString&, const QString&, const QString&, double) {
            rows.push_back(id.toStdString());
        });
    int order_id = 9100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_in("IQ Option", placed = std::make_shared<Client>());
        next = std::make_shared<Client>();
        waits.clear();
        rows.clear();
        std::optional<robot::TradeResult> result;
        const Json id = ++order_id;
        robot::BinaryTrade trade;
        trade.adapter = "test";
        trade.pair = "EURUSD";
        trade.direction = "call";
        trade.check = [] { return std::optional<std::string>(); };
        trade.place = [&] { return robot::PlacedOrder::accepted(id); };
        trade.await_result = [&](const Json&) {
            // The order is held in flight in its account's history while it waits.
            EXPECT_EQ(history_of(kEmail).of_order(id).in_flight.size(), 1u);
            result = await(c.timeout, [&] { c.after_close(*this); });
            changes.join();
            return *result;
        };
        robot::run_binary_trade(trade);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, c.kind);
        EXPECT_EQ(robot::trades_interrupted(), c.interrupted);
        // Only the client of another broker is never asked: it is not one.
        EXPECT_EQ(waits.size(), 1u);

        const History own = history_of(kEmail).of_order(id);
        EXPECT_EQ(own.records, (std::vector<TradeRow>{{id.dump(), "EURUSD", "call", kStart, std::string(c.text), 0}}));
        EXPECT_TRUE(own.in_flight.empty());
        const History other = history_of(kOtherEmail).of_order(id);
        EXPECT_TRUE(other.records.empty());
        EXPECT_TRUE(other.in_flight.empty());
        EXPECT_EQ(rows, c.shown ? std::vector<std::string>{id.dump()} : std::vector<std::string>{});
        robot::resume_trades();
    }
}

// The next login's wait goes on within the deadline the trade began with:
// it is given at most the trade's time less what the first client's wait
// spent, however long anything else took.
TEST_F(ReloginWait, TheWaitTheNextLoginTakesOverKeepsTheTradesDeadline)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds timeout = 1h;
    Clock::duration spent{};
    std::vector<std::chrono::milliseconds> given;
    const auto result = robot::await_across_relogins<Client>(
        placed, timeout, [&](Client& client, std::chrono::milliseconds left, bool) {
            given.push_back(left);
            if (&client != placed.get())
                return std::optional<robot::TradeResult>(robot::TradeResult::closed(5));
            // This wait takes a known part of the time, then its client is
            // replaced by the next login's.
            const auto entered = Clock::now();
            std::this_thread::sleep_for(200ms);
            client.close();
            session_client(next);
            spent = Clock::now() - entered;
            return std::optional<robot::TradeResult>();
        });
    EXPECT_EQ(result.kind, robot::TradeResult::Kind::Closed);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_LE(given[0], timeout);
    EXPECT_LE(given[1], timeout - spent) << "the next login's wait was given the whole time again";
}

// The trade that the new login cannot find is recorded with the lost-link
// text, once.
TEST_F(ReloginWait, AnOrderTheNewLoginCannotFindIsRecordedAsALostLink)
{
    robot::BinaryTrade trade;
    trade.adapter = "test";
    trade.pair = "EURUSD";
    trade.direction = "call";
    trade.check = [] { return std::optional<std::string>(); };
    trade.place = [] { return robot::PlacedOrder::accepted(Json(9001)); };
    trade.await_result = [&](const Json&) {
        return await(1h, [this] { session_client(next); }, robot::TradeResult::lost());
    };
    robot::run_binary_trade(trade);
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, std::string(robot::kLinkLost));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
}

}  // namespace
