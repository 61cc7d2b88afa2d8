// A program killed (SIGKILL) while an order of its waits at the broker: the
// next run that logs in to the same account from the window's start page
// finds the order recorded as interrupted and listed with the other trades,
// while a trade whose result came before the kill keeps that result, once.
// The killed program is this test program run again as a child, on the
// road of one broker with its scripted peer; the next run is the test
// itself, on a new peer of the same broker and the same per-user data.
// Also the same where the file system locks only what is open for writing
// (NFS), both runs as children; a program that still runs, on a file system
// that refuses a rename's flags or every lock, while another logs in to the
// same account; and the box that says, once a run, why orders may stay in
// flight.
#include "binance_road.h"
#include "iqoption_road.h"
#include "pocketoption_road.h"
#include "signal_road_fixture.h"
#include "store/store_fixture.h"
#include "support/file_system_refusals.h"
#include "support/role_child.h"
#include "support/scoped_env.h"
#include "window_login.h"

#include "DuraZavuzovi/custom_list_widget.h"
#include "global_value.h"
#include "interaction_with_database.h"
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
constexpr const char* kNextLoginRole = "logs-in-after-a-kill";
constexpr const char* kNextLoginRoleTest = "OrdersInFlightRole.LogsInAfterAKill";
// The instance id of the program that was killed.
constexpr const char* kEndedVariable = "PEXARON_IN_FLIGHT_ENDED";
constexpr const char* kLoginsRole = "logs-in-three-times";
constexpr const char* kLoginsRoleTest = "OrdersInFlightRole.LogsInThreeTimes";
// Set: after the first login, an order of another program is put in flight
// (with that program's lock file, which nobody holds).
constexpr const char* kUntoldVariable = "PEXARON_IN_FLIGHT_UNTOLD";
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

    // The next login, from the window, to the account that the killed run
    // of case c traded on: every trade of it is listed and recorded once,
    // the held one as interrupted, and nothing is left in flight.
    void expect_the_killed_runs_trades_recorded(const InFlightCase& c)
    {
        from_the_window = true;
        ASSERT_EQ(bring_up(c.road()), "");
        const int trades = static_cast<int>(c.outcomes.size());
        // The window lists the account's history once the login has chosen
        // the account mode: every trade of the killed run, the held one too.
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
                EXPECT_EQ(row.expiry, DuraZavuzovi::trade_row::clean_message(
                                          QString::fromStdString(std::string(robot::kInterrupted)))
                                          .toStdString());
            } else {
                EXPECT_EQ(record.EXP_DATE, now_text());
                EXPECT_DOUBLE_EQ(record.RESULT, c.outcomes[i].get<double>());
                EXPECT_FALSE(row.message_row);
            }
        }
        EXPECT_EQ(in_flight(), 0);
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
    test_support::tell_parent("instance [" + platform::instance::id() + "]");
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
    expect_the_killed_runs_trades_recorded(c);
}

INSTANTIATE_TEST_SUITE_P(Brokers, OrdersInFlight, ::testing::ValuesIn(kCases), test_support::ParamName());

// The next run after a kill, as a child: it logs in from the window, finds
// the killed run's trades recorded, and has removed that run's lock file.
TEST_F(OrdersInFlightRole, LogsInAfterAKill)
{
    if (!test_support::in_role(kNextLoginRole))
        GTEST_SKIP() << "a role for another test";
    const InFlightCase* c = case_named(qgetenv(kCaseVariable));
    ASSERT_NE(c, nullptr);
    data = qEnvironmentVariable(kDataVariable).toStdString();
    expect_the_killed_runs_trades_recorded(*c);
    EXPECT_TRUE(platform::instance::lock_failure() == std::nullopt);
    const std::string ended = qEnvironmentVariable(kEndedVariable).toStdString();
    ASSERT_EQ(ended.size(), 32u);
    EXPECT_FALSE(platform::instance::running(ended));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(platform::instance::lock_file(ended))));
    test_support::tell_parent("checked");
}

// Where the file system locks only what is open for writing (NFS), the
// killed run's order is recorded at the next login, once, as on a local one,
// and its lock file goes.
TEST(OrdersInFlightOnNfs, AfterAKillTheNextLoginRecordsTheOrderLeftAtTheBrokerAndRemovesTheKilledRunsFile)
{
    const InFlightCase& c = kCases[0];
    ASSERT_TRUE(std::any_of(c.outcomes.begin(), c.outcomes.end(), held));
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QStringList env = test_support::refusing("locks-need-writing");
    env << QString(kCaseVariable) + "=" + c.name << QString(kDataVariable) + "=" + shared.path();
    std::string ended;
    {
        test_support::RoleChild killed(kRole, kRoleTest, env);
        ASSERT_TRUE(killed.wait_line("ready", 300000)) << killed.transcript();
        const std::string said = "\n" + killed.transcript();
        EXPECT_NE(said.find("\nin flight\n"), std::string::npos) << said;
        const auto at = said.find("\ninstance [");
        ASSERT_NE(at, std::string::npos) << said;
        ended = said.substr(at + 11, said.find(']', at) - at - 11);
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        ASSERT_TRUE(killed.wait_end()) << killed.transcript();
    }
    ASSERT_EQ(ended.size(), 32u);
    test_support::RoleChild next(kNextLoginRole, kNextLoginRoleTest,
                                 env << QString(kEndedVariable) + "=" + QString::fromStdString(ended));
    ASSERT_TRUE(next.wait_line("checked", 300000)) << next.transcript();
    ASSERT_TRUE(next.wait_end()) << next.transcript();
    EXPECT_EQ(next.exit_code(), 0) << next.transcript();
}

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

// A run that logs in from the window three times, as a child: after the
// first login, with kUntoldVariable set, an order of another program is put
// in flight. It says each box it was shown, in one line, then "ready".
TEST_F(OrdersInFlightRole, LogsInThreeTimes)
{
    if (!test_support::in_role(kLoginsRole))
        GTEST_SKIP() << "a role for another test";
    data = qEnvironmentVariable(kDataVariable).toStdString();
    from_the_window = true;
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    if (qEnvironmentVariableIsSet(kUntoldVariable)) {
        const std::string other = "0123456789abcdef0123456789abcdef";
        {
            QFile file(QString::fromStdString(platform::instance::lock_file(other)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        interaction_with_database::insert_in_flight(Json("untold-order"), "PRACTICE", kSymbols[0], "call", now_text(),
                                                    other);
        ASSERT_EQ(in_flight(), 1);
    }
    for (int again = 0; again < 2; ++again) {
        road->window->switchBrokerClicked();
        ASSERT_EQ(login.log_in_again(*road), "");
    }
    // Where whether its program runs cannot be told, it stays in flight.
    if (qEnvironmentVariableIsSet(kUntoldVariable)) {
        EXPECT_EQ(in_flight(), 1);
    }
    for (const auto& box : boxes.boxes())
        test_support::tell_parent("box " + box.request.WindowTitle.toStdString() + ": " +
                                  box.request.title.simplified().toStdString());
    test_support::tell_parent("ready");
    QCoreApplication::exec();
}

namespace {

// Why a run's orders may stay in flight: the boxes it shows, each once, after
// its logins.
struct OnceBoxCase {
    const char* name;
    bool untold;  // kUntoldVariable set
};

void PrintTo(const OnceBoxCase& c, std::ostream* os)
{
    *os << c.name;
}

const OnceBoxCase kOnceBoxCases[] = {
    {"NoLockOfItsOwn", false},
    {"NoLockOfItsOwnNorOfAnother", true},
};

class OrdersInFlightBox : public ::testing::TestWithParam<OnceBoxCase> {};

}  // namespace

// On a file system that takes no lock, a box says once a run that this
// program's orders may stay in flight, at its first login, and another, at
// the login after an order of another program is found in flight, that
// whether that program runs cannot be told; each names the folder and the
// reason. More logins show no more.
TEST_P(OrdersInFlightBox, EachCauseIsShownOnceARunNamingTheFolderAndTheReason)
{
    const OnceBoxCase& c = GetParam();
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QStringList env = test_support::refusing("locks");
    env << QString(kDataVariable) + "=" + shared.path();
    if (c.untold)
        env << QString(kUntoldVariable) + "=1";
    test_support::RoleChild child(kLoginsRole, kLoginsRoleTest, env);
    ASSERT_TRUE(child.wait_line("ready", 300000)) << child.transcript();
    const std::string said = child.transcript();
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    EXPECT_TRUE(child.wait_end());

    std::string folder;
    {
        test_support::ScopedEnv data;
        data.set("XDG_DATA_HOME", shared.path().toStdString());
        folder = QDir(platform::paths::app_data_dir()).filePath("instances").toStdString();
    }
    const std::string no_lock = std::string(": its file system takes no lock: ") + std::strerror(ENOLCK) + ". ";
    std::vector<std::string> wanted = {"This program could not lock a file of its own in " + folder + no_lock};
    if (c.untold)
        wanted.push_back("Whether another program that placed orders on this account still runs cannot be told: "
                         "its file in " + folder + " cannot be locked: " + std::strerror(ENOLCK) +
                         ". Its orders that wait for their results are left as they are");
    const QString title = QStringLiteral("box Orders in Flight: ");
    std::vector<std::string> shown;
    for (const QString& line : QString::fromStdString(said).split('\n'))
        if (line.startsWith(title))
            shown.push_back(line.mid(title.size()).toStdString());
    ASSERT_EQ(shown.size(), wanted.size()) << said;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_EQ(shown[i].rfind(wanted[i], 0), 0u) << shown[i] << "\ndoes not start with\n" << wanted[i];
}

INSTANTIATE_TEST_SUITE_P(Causes, OrdersInFlightBox, ::testing::ValuesIn(kOnceBoxCases), test_support::ParamName());
