// An order's result wait across a re-login: the client that placed the
// order is closed, and what the session's next login brings decides where
// the wait goes on, against the real session record and trade store.
#include "robot_fixture.h"

#include "support/test_env.h"

#include <atomic>
#include <future>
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
// no client of its account takes it over.
TEST_F(ReloginWait, WithoutAClientOfTheSameAccountTheTradeEndsAsTheSessionSays)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::function<void(ReloginWait&)> after_close;
        robot::TradeResult::Kind kind;
        bool interrupted;
    };
    const std::vector<Case> cases = {
        {"another account logs in", 1h,
         [](ReloginWait& t) {
             test_support::log_in("IQ Option", "someone@example.com");
             session_client(t.next);
         },
         robot::TradeResult::Kind::Lost, false},
        {"another broker's client logs in under the same names", 1h,
         [](ReloginWait&) { session_client(std::make_shared<OtherClient>()); }, robot::TradeResult::Kind::Lost,
         false},
        {"no login before the deadline", 50ms, [](ReloginWait&) {}, robot::TradeResult::Kind::TimedOut, false},
        {"the program closes", 1h, [](ReloginWait&) { robot::interrupt_trades(); },
         robot::TradeResult::Kind::TimedOut, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_in("IQ Option", placed = std::make_shared<Client>());
        next = std::make_shared<Client>();
        waits.clear();
        const auto result = await(c.timeout, [&] { c.after_close(*this); });
        changes.join();
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(robot::trades_interrupted(), c.interrupted);
        // Only the client of another broker is never asked: it is not one.
        EXPECT_EQ(waits.size(), 1u);
        robot::resume_trades();
    }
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
