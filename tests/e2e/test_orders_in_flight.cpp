// A program killed (SIGKILL) while an order of its waits at the broker: the
// next run that logs in to the same account from the window's start page
// finds the order recorded as interrupted and listed with the other trades,
// while a trade whose result came before the kill keeps that result, once.
// The killed program is this test program run again as a child, on the
// road of one broker with its scripted peer; the next run is the test
// itself, on a new peer of the same broker and the same per-user data.
// Also a program that still runs, on a file system that refuses a rename's
// flags or every lock, while another logs in to the same account.
#include "binance_road.h"
#include "iqoption_road.h"
#include "pocketoption_road.h"
#include "signal_road_fixture.h"
#include "store/store_fixture.h"
#include "support/file_system_refusals.h"
#include "support/role_child.h"
#include "window_login.h"

#include "DuraZavuzovi/custom_list_widget.h"
#include "global_value.h"
#include "platform/paths.h"
#include "platform/program_instance.h"
#include "robot/buy_contract.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace e2e;

namespace {

constexpr const char* kRole = "killed-with-an-order";
constexpr const char* kRoleTest = "OrdersInFlightRole.TradesUntilKilled";
constexpr const char* kCaseVariable = "PEXARON_IN_FLIGHT_CASE";
constexpr const char* kDataVariable = "PEXARON_IN_FLIGHT_DATA";
constexpr const char* kRunningRole = "runs-with-an-order";
constexpr const char* kRunningRoleTest = "OrdersInFlightRole.HoldsAnOrderUntilToldToCloseIt";
// A file whose appearance tells the running program to have its order closed.
constexpr const char* kCloseVariable = "PEXARON_IN_FLIGHT_CLOSE";
constexpr double kProfit = 5;

struct InFlightCase {
    const char* name;
    std::function<std::unique_ptr<BrokerRoad>()> road;
    // What the desk does with each order, in turn: a profit, or "hold" (the
    // result never comes before the kill).
    Json outcomes;
};

void PrintTo(const InFlightCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class Road>
std::function<std::unique_ptr<BrokerRoad>()> make()
{
    return [] { return std::make_unique<Road>(); };
}

const InFlightCase kCases[] = {
    {"IqOptionHeld", make<IqOptionRoad>(), Json::array({8.5, "hold"})},
    {"IqOptionResultBeforeTheKill", make<IqOptionRoad>(), Json::array({8.5})},
    {"PocketOptionHeld", make<PocketOptionRoad>(), Json::array({-10, "hold"})},
    {"PocketOptionResultBeforeTheKill", make<PocketOptionRoad>(), Json::array({-10})},
    {"BinanceHeld", make<BinanceRoad>(), Json::array({8.5, "hold"})},
    {"BinanceResultBeforeTheKill", make<BinanceRoad>(), Json::array({8.5})},
};

const char* const kSymbols[] = {"EURUSD", "GBPUSD"};

const InFlightCase* case_named(const QByteArray& name)
{
    for (const InFlightCase& c : kCases)
        if (name == c.name)
            return &c;
    return nullptr;
}

bool held(const Json& outcome)
{
    return outcome == "hold";
}

class InFlightRoad : public RoadTestBase {
protected:
    // Every deadline of a held trade lies far beyond the test.
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.settings = {{"trade/answer_timeout_seconds", "300"},
                           {"trade/result_grace_seconds", "300"},
                           {"binance/close_wait_seconds", "300"}};
        if (from_the_window)
            config.log_in = login.way();
        return config;
    }
    // Both runs keep the per-user data (histories, locks, keys) in one folder.
    void road_made() override { setenv("XDG_DATA_HOME", data.c_str(), 1); }

    // Orders in flight in the account's history (-1: no such table).
    long long in_flight() const
    {
        return store_test::Peek(global_value::get_db()).count("trade_in_flight");
    }

    std::string data;
    bool from_the_window = false;
    WindowLogin login;
};

class OrdersInFlight : public InFlightRoad, public ::testing::WithParamInterface<InFlightCase> {};

using OrdersInFlightRole = InFlightRoad;

}  // namespace

// The program that is killed: it trades the case's signals one after the
// other, each completed trade to its row, the held one until the history
// holds it as in flight, then waits to be killed.
TEST_F(OrdersInFlightRole, TradesUntilKilled)
{
    if (!test_support::in_role(kRole))
        GTEST_SKIP() << "a role for another test";
    const InFlightCase* c = case_named(qgetenv(kCaseVariable));
    ASSERT_NE(c, nullptr);
    data = qEnvironmentVariable(kDataVariable).toStdString();
    ASSERT_EQ(bring_up(c->road()), "");
    ASSERT_TRUE(road->arm());
    road->desk_outcomes(c->outcomes);
    int completed = 0;
    for (std::size_t i = 0; i < c->outcomes.size(); ++i) {
        signal(kSymbols[i], "buy");
        ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
        if (!held(c->outcomes[i])) {
            ASSERT_TRUE(trades_done(++completed));
            continue;
        }
        const bool in_the_history = QTest::qWaitFor([&] { return in_flight() == 1; }, 60000);
        test_support::tell_parent(in_the_history ? "in flight" : "not in flight");
    }
    test_support::tell_parent("ready");
    QCoreApplication::exec();
}

TEST_P(OrdersInFlight, AfterAKillTheNextLoginRecordsTheOrderLeftAtTheBrokerAsInterrupted)
{
    const InFlightCase& c = GetParam();
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    {
        test_support::RoleChild killed(
            kRole, kRoleTest, {QString(kCaseVariable) + "=" + c.name, QString(kDataVariable) + "=" + shared.path()});
        ASSERT_TRUE(killed.wait_line("ready", 300000)) << killed.transcript();
        if (std::any_of(c.outcomes.begin(), c.outcomes.end(), held)) {
            EXPECT_NE(("\n" + killed.transcript()).find("\nin flight\n"), std::string::npos)
                << "the held order never was in flight in the history:\n"
                << killed.transcript();
        }
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        ASSERT_TRUE(killed.wait_end()) << killed.transcript();
        EXPECT_FALSE(killed.ended_normally());
    }

    data = shared.path().toStdString();
    from_the_window = true;
    ASSERT_EQ(bring_up(c.road()), "");
    const int trades = static_cast<int>(c.outcomes.size());
    // The window lists the account's history once the login has chosen the
    // account mode: every trade of the killed run, the held one too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return trade_rows() == trades; }, 30000)) << trade_rows() << " rows";

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), c.outcomes.size());
    const auto shown = rows();
    ASSERT_EQ(shown.size(), c.outcomes.size());
    for (int i = 0; i < trades; ++i) {
        SCOPED_TRACE(kSymbols[i]);
        const auto& record = records[i];
        // Newest first in the list.
        const RowView& row = shown[trades - 1 - i];
        EXPECT_EQ(record.PAIR, kSymbols[i]);
        EXPECT_EQ(record.SIGNAL, "call");
        EXPECT_EQ(record.ORDER_DATE, now_text());
        EXPECT_EQ(row.pair, kSymbols[i]);
        if (held(c.outcomes[i])) {
            EXPECT_FALSE(record.order_id.empty());
            EXPECT_EQ(record.EXP_DATE, std::string(robot::kInterrupted));
            EXPECT_DOUBLE_EQ(record.RESULT, 0);
            EXPECT_TRUE(row.message_row);
            EXPECT_EQ(row.expiry,
                      DuraZavuzovi::trade_row::clean_message(QString::fromStdString(std::string(robot::kInterrupted)))
                          .toStdString());
        } else {
            EXPECT_EQ(record.EXP_DATE, now_text());
            EXPECT_DOUBLE_EQ(record.RESULT, c.outcomes[i].get<double>());
            EXPECT_FALSE(row.message_row);
        }
    }
    EXPECT_EQ(in_flight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Brokers, OrdersInFlight, ::testing::ValuesIn(kCases), test_support::ParamName());

// The program that runs on: logged in from the window, it places an order
// that the desk holds, says its instance and the boxes it showed, and has
// the order closed with a profit once the file named by kCloseVariable is
// there.
TEST_F(OrdersInFlightRole, HoldsAnOrderUntilToldToCloseIt)
{
    if (!test_support::in_role(kRunningRole))
        GTEST_SKIP() << "a role for another test";
    data = qEnvironmentVariable(kDataVariable).toStdString();
    from_the_window = true;
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    ASSERT_TRUE(road->arm());
    road->desk_outcomes(Json::array({"hold"}));
    signal(kSymbols[0], "buy");
    ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return in_flight() == 1; }, 60000));
    test_support::tell_parent("instance [" + platform::instance::id() + "]");
    for (const auto& box : boxes.boxes())
        test_support::tell_parent("box " + box.request.WindowTitle.toStdString() + ": " +
                                  box.request.title.toStdString());
    test_support::tell_parent("ready");

    const QString close = qEnvironmentVariable(kCloseVariable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(close); }, 300000));
    ASSERT_EQ(road->broker_road().desk_close(kProfit), 1);
    ASSERT_TRUE(trades_done(1));
    test_support::tell_parent("closed " + rows().at(0).result_text);
    QCoreApplication::exec();
}

namespace {

// What the file system of the running program refuses.
class OrdersOfARunningProgram : public InFlightRoad, public ::testing::WithParamInterface<const char*> {};

}  // namespace

// Another login to the same account leaves the order of a program that
// runs in flight, whether that program holds its lock (where every rename
// with a flag is refused) or could take none at all (then it says so once,
// naming the folder and why, and whether it runs cannot be told); the
// order's result, when it comes, is its record.
TEST_P(OrdersOfARunningProgram, AnotherLoginLeavesItsOrderInFlightAndItsResultIsRecorded)
{
    const bool no_lock = std::string(GetParam()) == "locks";
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QString close = shared.path() + "/close";
    QStringList env = test_support::refusing(GetParam());
    env << QString(kDataVariable) + "=" + shared.path() << QString(kCloseVariable) + "=" + close;
    test_support::RoleChild first(kRunningRole, kRunningRoleTest, env);
    ASSERT_TRUE(first.wait_line("ready", 300000)) << first.transcript();
    const std::string said = "\n" + first.transcript();
    const auto instance_at = said.find("\ninstance [");
    ASSERT_NE(instance_at, std::string::npos) << said;
    const std::string instance = said.substr(instance_at + 11, said.find(']', instance_at) - instance_at - 11);
    const std::string box = "\nbox Orders in Flight: This program could not lock a file of its own in ";

    data = shared.path().toStdString();
    from_the_window = true;
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    if (no_lock) {
        EXPECT_EQ(instance, "");
        const QString folder = QDir(platform::paths::app_data_dir()).filePath("instances");
        EXPECT_NE(said.find(box + folder.toStdString() + ": its file system takes no lock: " +
                            std::strerror(ENOLCK) + ". "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("that order cannot then be recovered"), std::string::npos) << said;
    } else {
        EXPECT_EQ(instance.size(), 32u) << said;
        EXPECT_EQ(said.find(box), std::string::npos) << said;
    }
    EXPECT_TRUE(platform::instance::running(instance));
    // This program holds its lock: it shows no such box.
    for (const auto& shown : boxes.boxes())
        EXPECT_NE(shown.request.WindowTitle, QStringLiteral("Orders in Flight"));

    // The login has read the history: the order is still in flight.
    EXPECT_EQ(in_flight(), 1);
    EXPECT_TRUE(stored("PRACTICE").empty());
    EXPECT_EQ(trade_rows(), 0);

    {
        QFile told(close);
        ASSERT_TRUE(told.open(QIODevice::WriteOnly));
    }
    const std::optional<std::string> shown = first.wait_line("closed ", 120000);
    ASSERT_TRUE(shown) << first.transcript();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PAIR, kSymbols[0]);
    EXPECT_EQ(records[0].EXP_DATE, now_text());
    EXPECT_DOUBLE_EQ(records[0].RESULT, kProfit);
    EXPECT_EQ(in_flight(), 0);
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_TRUE(first.wait_end()) << first.transcript();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OrdersOfARunningProgram, ::testing::Values("rename-flags", "locks"),
                         [](const auto& info) {
                             return std::string(info.param) == "locks" ? "NoLock" : "RenameFlagsRefused";
                         });
