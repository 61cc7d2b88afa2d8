// Orders in flight in an account's history: the record that replaces one is
// one transaction with its removal, no reader of trade records sees one,
// and the next login records those that a program which has ended left
// behind, once, leaving those of a program that still runs alone, and those
// of a program that held no lock (which cannot be told).
#include "store_fixture.h"

#include "platform/program_instance.h"
#include "support/file_system_refusals.h"
#include "support/role_child.h"
#include "support/sql_file.h"

#include <QCoreApplication>

#include <csignal>
#include <string>
#include <vector>

using namespace interaction_with_database;
using platform::Json;
using store_test::Peek;
using store_test::StoreTest;
using test_support::in_role;
using test_support::refusing;
using test_support::RoleChild;
using test_support::run_sql;
using test_support::tell_parent;

namespace {

const std::string kBroker = "IQ Option";
const std::string kEmail = "trader@example.com";
const std::string kOrderDate = "2024-03-05 10:15:00.123456";
const std::string kExpDate = "2024-03-05 10:16:00.654321";
const std::string kInterruptedText = "Interrupted | Check the trade";
// An instance that no program holds: its lock file was never made.
const std::string kEnded = "0123456789abcdef0123456789abcdef";

std::vector<std::string> order_ids(const std::vector<TradeRow>& rows)
{
    std::vector<std::string> ids;
    for (const TradeRow& row : rows)
        ids.push_back(row.order_id);
    return ids;
}

std::vector<std::string> in_flight_ids()
{
    std::vector<std::string> ids;
    for (const OrderInFlight& order : select_in_flight())
        ids.push_back(order.order_id);
    return ids;
}

using Ids = std::vector<std::string>;

class InFlightStore : public StoreTest {
protected:
    std::vector<TradeRow> recover() { return record_orders_left_in_flight(kBroker, kEmail, kInterruptedText); }
};

using InFlightStoreOwnRole = InFlightStore;

}  // namespace

// ---- a program that runs ----

TEST(InFlightStoreRole, ARunningProgram)
{
    if (!in_role("running-program"))
        GTEST_SKIP() << "a role for another test";
    tell_parent("instance " + platform::instance::id());
    QCoreApplication::exec();
}

// ---- the record replaces the order ----

TEST_F(InFlightStore, TheRecordReplacesTheOrderInFlight)
{
    insert_in_flight(123456789, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    insert_in_flight("abc-1", "REAL", "GBPUSD", "put", kOrderDate, kEnded);
    EXPECT_EQ(select_in_flight(),
              (std::vector<OrderInFlight>{{"123456789", "PRACTICE", "EURUSD", "call", kOrderDate, kEnded},
                                          {"abc-1", "REAL", "GBPUSD", "put", kOrderDate, kEnded}}));
    // Held once: a second hold of the order changes nothing.
    insert_in_flight(123456789, "PRACTICE", "USDJPY", "put", kExpDate, kEnded);
    EXPECT_EQ(in_flight_ids(), (Ids{"123456789", "abc-1"}));

    insert_trade(123456789, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, 8.2, Json(123456789));
    EXPECT_EQ(in_flight_ids(), (Ids{"abc-1"}));
    ASSERT_EQ(select_all_trade("PRACTICE").size(), 1u);
    EXPECT_EQ(select_all_trade("PRACTICE")[0],
              (TradeRow{"123456789", "EURUSD", "call", kOrderDate, kExpDate, 8.2}));

    // A record under another id (a refusal named by its date) replaces it too.
    insert_trade(kOrderDate, "REAL", "GBPUSD", "put", kOrderDate, kInterruptedText, 0, Json("abc-1"));
    EXPECT_TRUE(select_in_flight().empty());
    EXPECT_EQ(order_ids(select_all_trade("REAL")), (Ids{kOrderDate}));
}

TEST_F(InFlightStore, AnOrderInAnUnknownAccountModeIsRefused)
{
    for (const std::string mode : {"Live", "", "practice"})
        EXPECT_THROW(insert_in_flight(1, mode, "EURUSD", "call", kOrderDate, kEnded), StoreError) << mode;
    EXPECT_TRUE(select_in_flight().empty());
}

// A failure of either half leaves the order in flight and no record; once
// the file takes both, the same store does both.
TEST_F(InFlightStore, TheRecordAndTheOrdersRemovalAreOneTransaction)
{
    struct Case {
        const char* name;
        const char* failure;
    };
    const Case cases[] = {
        {"the record cannot be stored", "BEFORE INSERT ON trade_practice"},
        {"the order cannot be taken out of flight", "BEFORE DELETE ON trade_in_flight"},
    };
    auto& st = global_value::state();
    st.step = 3;
    int id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string order = std::to_string(++id);
        insert_in_flight(id, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
        run_sql(db_path(), std::string("CREATE TRIGGER fail ") + c.failure + " BEGIN SELECT RAISE(ABORT, 'no'); END");
        EXPECT_THROW(insert_trade(id, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, -10, Json(id)), StoreError);
        EXPECT_EQ(in_flight_ids(), (Ids{order}));
        EXPECT_TRUE(select_all_trade("PRACTICE").empty());
        EXPECT_EQ(st.loss_count.load(), 0);

        run_sql(db_path(), "DROP TRIGGER fail");
        insert_trade(id, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, -10, Json(id));
        EXPECT_TRUE(select_in_flight().empty());
        EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{order}));
        EXPECT_EQ(st.loss_count.load(), 1);
        run_sql(db_path(), "DELETE FROM trade_practice");
        st.loss_count = 0;
    }
}

// ---- no reader of trade records sees an order in flight ----

TEST_F(InFlightStore, OrdersInFlightAreNoTradeRecords)
{
    insert_in_flight(1, "PRACTICE", "EURUSD", "call", "2024-03-05 09:00:00.000000", kEnded);
    insert_in_flight(2, "REAL", "EURUSD", "call", "2024-03-05 09:00:00.000000", kEnded);
    EXPECT_TRUE(select_all_trade("PRACTICE").empty());
    EXPECT_TRUE(select_all_trade("REAL").empty());
    EXPECT_FALSE(select_trade("PRACTICE", 1).has_value());
    EXPECT_TRUE(day_results_before_recent("PRACTICE", "2024-03-05").empty());

    // With more records than the list shows, the day's older results are
    // the records' only.
    insert_trade("old", "PRACTICE", "EURUSD", "call", "2024-03-05 09:30:00.000000", kExpDate, 2.5);
    for (int i = 0; i < kRecentTradeRows; ++i)
        insert_trade(1000 + i, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, 1);
    insert_in_flight(3, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    EXPECT_EQ(day_results_before_recent("PRACTICE", "2024-03-05"), (std::vector<double>{2.5}));
    const auto listed = select_all_trade("PRACTICE");
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kRecentTradeRows));
    for (int i = 0; i < kRecentTradeRows; ++i)
        EXPECT_EQ(listed[i].order_id, std::to_string(1000 + i));

    // The log viewer reads the statistics and the copied trades.
    EXPECT_TRUE(select_all_realtime("PRACTICE").empty());
    EXPECT_TRUE(select_all_copied_trade("PRACTICE").empty());
    EXPECT_TRUE(select_all_copied_trade("REAL").empty());
}

// ---- the next login ----

TEST_F(InFlightStore, TheOrdersOfAnEndedProgramBecomeInterruptedRecordsThatMoveNoCounter)
{
    auto& st = global_value::state();
    // At the limit, any counted result would start the counters again.
    st.step = 3;
    st.loss_count = 3;
    st.Manual_Martingale_aount.set({5, 12, 30});
    st.martingal_check_Manual_Martingale_loss_count = 3;
    insert_trade("before", "PRACTICE", "EURUSD", "call", kOrderDate, "refused", 0);
    insert_in_flight(501, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    insert_in_flight("R-7", "REAL", "GBPUSD", "put", kExpDate, kEnded);
    // A text that names no instance at all.
    insert_in_flight(503, "PRACTICE", "USDJPY", "put", kOrderDate, "../../elsewhere");

    const auto recorded = recover();
    EXPECT_EQ(recorded, (std::vector<TradeRow>{{"501", "EURUSD", "call", kOrderDate, kInterruptedText, 0},
                                              {"R-7", "GBPUSD", "put", kExpDate, kInterruptedText, 0},
                                              {"503", "USDJPY", "put", kOrderDate, kInterruptedText, 0}}));
    EXPECT_TRUE(select_in_flight().empty());
    EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{"before", "501", "503"}));
    EXPECT_EQ(select_all_trade("REAL"), std::vector<TradeRow>{recorded[1]});
    EXPECT_EQ(st.loss_count.load(), 3);
    EXPECT_EQ(st.martingal_check_Manual_Martingale_loss_count.load(), 3);
}

TEST_F(InFlightStore, TheNextLoginRecordsTheOrdersOfAnAccountItIsNotLoggedInTo)
{
    // The login reads the history before the session holds the account.
    insert_in_flight(9, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    store_test::log_out();
    EXPECT_EQ(order_ids(recover()), (Ids{"9"}));
    store_test::log_in(kBroker, kEmail);
    EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{"9"}));
}

TEST_F(InFlightStore, RecordingTheOrdersLeftIsDoneOnce)
{
    insert_in_flight(601, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    EXPECT_EQ(order_ids(recover()), (Ids{"601"}));
    EXPECT_TRUE(recover().empty());
    EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{"601"}));

    // An order whose record is there already gets no second one.
    insert_trade(602, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, 4);
    run_sql(db_path(), "INSERT INTO trade_in_flight (order_id, ACCOUNT_MODE, PAIR, SIGNAL, ORDER_DATE, INSTANCE) "
                        "VALUES ('602', 'PRACTICE', 'EURUSD', 'call', '" + kOrderDate + "', '" + kEnded + "')");
    EXPECT_TRUE(recover().empty());
    EXPECT_TRUE(select_in_flight().empty());
    const auto records = select_all_trade("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (TradeRow{"602", "EURUSD", "call", kOrderDate, kExpDate, 4}));
}

TEST_F(InFlightStore, AnOrderInFlightWithoutAnAccountModeIsLeftAsItIs)
{
    run_sql(db_path(), "INSERT INTO trade_in_flight (order_id, ACCOUNT_MODE, PAIR, SIGNAL, ORDER_DATE, INSTANCE) "
                        "VALUES ('700', 'Live', 'EURUSD', 'call', '" + kOrderDate + "', '" + kEnded + "')");
    insert_in_flight(701, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    EXPECT_EQ(order_ids(recover()), (Ids{"701"}));
    EXPECT_EQ(in_flight_ids(), (Ids{"700"}));
}

TEST_F(InFlightStore, TheOrdersOfThisProgramAreLeftAlone)
{
    const std::string own = platform::instance::id();
    ASSERT_FALSE(own.empty());
    insert_in_flight(801, "PRACTICE", "EURUSD", "call", kOrderDate, own);
    insert_in_flight(802, "PRACTICE", "EURUSD", "call", kOrderDate, kEnded);
    EXPECT_EQ(order_ids(recover()), (Ids{"802"}));
    EXPECT_EQ(in_flight_ids(), (Ids{"801"}));
    EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{"802"}));
}

// The program that placed an order without a lock of its own names no
// instance ("" is what it names itself): whether it still runs cannot be
// told, so its order is left in flight, at every login.
TEST_F(InFlightStore, AnOrderWhoseProgramCannotBeToldIsLeftInFlight)
{
    insert_in_flight(502, "PRACTICE", "USDJPY", "put", kOrderDate, "");
    insert_in_flight(504, "PRACTICE", "USDJPY", "put", kOrderDate, kEnded);
    EXPECT_EQ(order_ids(recover()), (Ids{"504"}));
    EXPECT_TRUE(recover().empty());
    EXPECT_EQ(in_flight_ids(), (Ids{"502"}));
    EXPECT_EQ(order_ids(select_all_trade("PRACTICE")), (Ids{"504"}));

    // Its record still replaces it when its result comes.
    insert_trade(502, "PRACTICE", "USDJPY", "put", kOrderDate, kExpDate, 5, Json(502));
    EXPECT_TRUE(select_in_flight().empty());
    EXPECT_EQ(select_trade("PRACTICE", 502), (TradeRow{"502", "USDJPY", "put", kOrderDate, kExpDate, 5}));
}

namespace {

// Another program, on a file system that refuses what `refused` names
// ("" nothing), holds an order: left alone while it runs.
void another_programs_order_is_left_alone_while_it_runs(const QStringList& extra_env, const std::string& order_id)
{
    RoleChild child("running-program", "InFlightStoreRole.ARunningProgram", extra_env);
    const std::optional<std::string> other = child.wait_line("instance ", 60000);
    ASSERT_TRUE(other && other->size() == 32) << child.transcript();
    insert_in_flight(Json(order_id), "PRACTICE", "EURUSD", "call", kOrderDate, *other);

    EXPECT_TRUE(record_orders_left_in_flight(kBroker, kEmail, kInterruptedText).empty());
    EXPECT_EQ(in_flight_ids(), (Ids{order_id}));
    EXPECT_TRUE(select_all_trade("PRACTICE").empty());

    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_EQ(order_ids(record_orders_left_in_flight(kBroker, kEmail, kInterruptedText)), (Ids{order_id}));
    EXPECT_TRUE(select_in_flight().empty());
}

}  // namespace

TEST_F(InFlightStore, TheOrdersOfAnotherRunningProgramAreLeftAloneUntilItIsKilled)
{
    another_programs_order_is_left_alone_while_it_runs({}, "901");
}

// As on eCryptfs, NFS, 9p and CephFS: the other program holds its lock all
// the same.
TEST_F(InFlightStore, TheOrdersOfAProgramWhoseRenameRefusesItsFlagAreLeftAloneUntilItIsKilled)
{
    another_programs_order_is_left_alone_while_it_runs(refusing("rename-flags"), "902");
}

// This program's own orders are never taken for those of one that has
// ended, whatever the file system refuses: run in a program of its own.
TEST_F(InFlightStore, TheOrdersOfThisProgramAreLeftAloneWhereRenameFlagsOrLocksAreRefused)
{
    for (const char* refused : {"rename-flags", "locks"}) {
        SCOPED_TRACE(refused);
        RoleChild child("own orders", "InFlightStoreOwnRole.HoldsAnOrder", refusing(refused));
        ASSERT_TRUE(child.wait_end()) << child.transcript();
        EXPECT_TRUE(child.ended_normally() && child.exit_code() == 0) << child.transcript();
        EXPECT_NE(child.transcript().find("left alone\n"), std::string::npos) << child.transcript();
    }
}

// The program that holds an order of its own while it logs in again.
TEST_F(InFlightStoreOwnRole, HoldsAnOrder)
{
    if (!in_role("own orders"))
        GTEST_SKIP() << "a role for another test";
    insert_in_flight(811, "PRACTICE", "EURUSD", "call", kOrderDate, platform::instance::id());
    EXPECT_TRUE(recover().empty());
    EXPECT_EQ(in_flight_ids(), (Ids{"811"}));
    EXPECT_TRUE(select_all_trade("PRACTICE").empty());
    if (!HasFailure())
        tell_parent("left alone");
}
