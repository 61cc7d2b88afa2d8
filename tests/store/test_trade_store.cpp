// The trade store: rows per account mode, insert-if-absent, the martingale
// loss counters, and what a second connection sees in the file.
#include "store_fixture.h"

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

using namespace interaction_with_database;
using store_test::Peek;
using store_test::StoreTest;

namespace {

// A time with a fraction, as the store expects of a completed trade. Most tests use these two
// dates where the time itself does not matter.
const std::string kOrderDate = "2024-03-05 10:15:00.123456";
// This form makes a trade count as completed, so an insert with it also moves the loss counters.
// The tests that must not count pass another text instead.
const std::string kExpDate = "2024-03-05 10:16:00.654321";

// The counter is shared by the whole process and by both account modes. insert_trade moves it,
// with step as its limit.
int loss_count()
{
    return global_value::state().loss_count.load();
}
// The second counter moved by the same inserts. Its limit comes from the filled manual slots and
// not from step.
int manual_count()
{
    return global_value::state().martingal_check_Manual_Martingale_loss_count.load();
}

}  // namespace

TEST(TradeModeToTable, OnlyTheTwoAccountModesHaveATable)
{
    struct Case {
        std::string mode;
        std::optional<std::string_view> table;
    };
    // Only the exact text finds a table: lower case, a trailing blank and the empty text all give
    // none.
    for (const Case& c : std::vector<Case>{{"REAL", "trade_real"},
                                           {"PRACTICE", "trade_practice"},
                                           {"Live", std::nullopt},
                                           {"Demo", std::nullopt},
                                           {"real", std::nullopt},
                                           {"", std::nullopt},
                                           {"REAL ", std::nullopt}})
        EXPECT_EQ(trade_mode_to_table(c.mode), c.table) << c.mode;
}

TEST(LossCounterRule, Table)
{
    struct Case {
        int count, limit;
        double result;
        int expected;
    };
    // Below the limit a loss adds one and a draw keeps the count; at or past the limit both give
    // 0. The count therefore runs from 0 up to and including the limit: with limit 3 a loss takes
    // 2 to 3, and the next one takes 3 to 0.
    const std::vector<Case> cases = {
        {0, 3, -10, 1},  {2, 3, -10, 3},  {3, 3, -10, 0},  // a loss at the limit starts again
        {0, 3, 0, 0},    {2, 3, 0, 2},    {3, 3, 0, 0},    // a draw only resets at the limit
        {0, 3, 17, 0},   {2, 3, 0.01, 0},                  // a win always resets
        {0, 0, -5, 0},   {0, 0, 0, 0},                     // step 0: never counts
        {7, 8, -1, 8},   {8, 8, -1, 0},    {5, 2, -1, 0},  // past the limit (limit lowered) resets
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_loss_count(c.count, c.limit, c.result), c.expected)
            << c.count << " / " << c.limit << " / " << c.result;
}

TEST(ManualLimit, SlotsBeforeTheFirstEmptyOne)
{
    using Slots = std::array<std::optional<double>, 8>;
    EXPECT_EQ(manual_limit(Slots{}), 0);
    EXPECT_EQ(manual_limit(Slots{5, 12, 30, 70, 150, 320, 700, 1500}), 8);
    // Counting stops at the gap: the five filled slots after it do not matter, so the limit is 2.
    EXPECT_EQ(manual_limit(Slots{5, 12, std::nullopt, 70, 150, 320, 700, 1500}), 2);
    EXPECT_EQ(manual_limit(Slots{std::nullopt, 12, 30, 70, 150, 320, 700, 1500}), 0);
    // An amount of 0 is a filled slot; only a slot without a value ends the count.
    EXPECT_EQ(manual_limit(Slots{0, 0, 0, 0, 0, 0, 0, 0}), 8);
}

TEST_F(StoreTest, StoredTradeReadsBackAndASecondConnectionSeesIt)
{
    // The id goes in as a number and is read back as text, because the store keeps ids in their
    // text form.
    insert_trade(123456789, "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, -10.5);
    auto row = select_trade("PRACTICE", "123456789");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (TradeRow{"123456789", "EURUSD", "call", kOrderDate, kExpDate, -10.5}));
    // The other mode has its own table, so the same id is not found there.
    EXPECT_FALSE(select_trade("REAL", 123456789).has_value());

    Peek peek(db_path());
    ASSERT_TRUE(peek.ok());
    EXPECT_EQ(peek.count("trade_practice"), 1);
    EXPECT_EQ(peek.count("trade_real"), 0);
    // Asks the file itself for the stored types: the id must be text even though it was given as a
    // number, and the result a real.
    EXPECT_EQ(peek.scalar("SELECT typeof(order_id) || ',' || typeof(RESULT) FROM trade_practice"), "text,real");
    EXPECT_EQ(peek.scalar("SELECT PAIR || '|' || SIGNAL || '|' || EXP_DATE FROM trade_practice"),
              "EURUSD|call|" + kExpDate);
}

TEST_F(StoreTest, OrderIdTextFormsNameTheSameRow)
{
    insert_trade(42, "REAL", "EURUSD", "put", kOrderDate, kExpDate, 8.5);
    // The number 42 and the text "42" are one id. The second insert is dropped without an error,
    // so the pair stays EURUSD.
    insert_trade("42", "REAL", "GBPUSD", "call", kOrderDate, kExpDate, -3);  // same id as text: ignored
    auto rows = select_all_trade("REAL");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].PAIR, "EURUSD");
    ASSERT_TRUE(select_trade("REAL", 42).has_value());
    // A float id keeps Python's text form.
    insert_trade(1.5, "REAL", "X", "call", kOrderDate, kExpDate, 0);
    EXPECT_TRUE(select_trade("REAL", "1.5").has_value());
    // Any text is only a value: quotes and SQL in an id change nothing else.
    insert_trade("x'); DROP TABLE trade_real; --", "REAL", "X", "call", kOrderDate, kExpDate, 0);
    // Three rows: 42, 1.5 and the one whose id looks like SQL. The count also shows that the table
    // is still there.
    EXPECT_EQ(select_all_trade("REAL").size(), 3u);
}

TEST_F(StoreTest, DuplicateOrderIdChangesNeitherTableNorCounters)
{
    // A limit of 5 leaves room above the first loss, so a duplicate that was counted would show as
    // 2 instead of disappearing in a reset.
    global_value::state().step = 5;
    insert_trade("A1", "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, -10);
    EXPECT_EQ(loss_count(), 1);
    // Differs in pair, direction and result, so an overwritten row would be noticed in the checks
    // below.
    insert_trade("A1", "PRACTICE", "GBPUSD", "put", kOrderDate, kExpDate, -20);
    EXPECT_EQ(loss_count(), 1);
    auto row = select_trade("PRACTICE", "A1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->PAIR, "EURUSD");
    EXPECT_EQ(row->RESULT, -10);

    // The same id once per account mode is fine, and counts.
    insert_trade("A1", "REAL", "GBPUSD", "put", kOrderDate, kExpDate, -20);
    // A different table, so this is a new row, but the same counter: it goes on from 1 to 2.
    EXPECT_EQ(loss_count(), 2);
    Peek peek(db_path());
    EXPECT_EQ(peek.count("trade_practice"), 1);
    EXPECT_EQ(peek.count("trade_real"), 1);
}

TEST_F(StoreTest, CountersFollowResultSequences)
{
    using Slots = std::array<std::optional<double>, 8>;
    // One run of results with the state of both counters after each. step limits the automatic
    // counter and the slots limit the manual one, so one result can reset one counter and raise
    // the other.
    struct Case {
        const char* name;
        int step;
        Slots slots;
        std::vector<double> results;
        std::vector<int> automatic;  // loss_count after each result
        std::vector<int> manual;     // manual counter after each result
    };
    const Slots eight{5, 12, 30, 70, 150, 320, 700, 1500};
    const Slots three{5, 12, 30, std::nullopt, 150, 320, 700, 1500};
    // In the case with eight slots and step 1, the automatic counter flips between 1 and 0, while
    // the manual one climbs to 8, drops to 0 on the ninth loss and shows 1 on the tenth. In the
    // last case the closing draw keeps the automatic counter at 3, below its limit of 9, but
    // resets the manual one, which is at its limit of 3.
    const std::vector<Case> cases = {
        {"worked example, step 3", 3, Slots{}, {-10, -20, -40, -80, 0, 17}, {1, 2, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"win in the middle", 3, Slots{}, {-10, -20, 17, -10}, {1, 2, 0, 1}, {0, 0, 0, 0}},
        {"step 0 never counts", 0, Slots{}, {-1, -1, -1}, {0, 0, 0}, {0, 0, 0}},
        {"draw at the limit resets", 1, Slots{}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 0}},
        {"eight manual slots",
         1,
         eight,
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 1}},
        {"manual limit at the first empty slot", 9, three, {-1, -1, -1, -1, 2}, {1, 2, 3, 4, 0}, {1, 2, 3, 0, 0}},
        {"manual draw below and at the limit", 9, three, {-1, 0, -1, -1, 0}, {1, 1, 2, 3, 3}, {1, 1, 2, 3, 0}},
    };
    // Runs on over all cases, because they share one file: a repeated id would be ignored and
    // would leave the counters still.
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& st = global_value::state();
        // Both counters start from 0 in each case. The rows of earlier cases stay in the table and
        // have no effect on the counts.
        st.loss_count = 0;
        st.martingal_check_Manual_Martingale_loss_count = 0;
        st.step = c.step;
        st.Manual_Martingale_aount.set(c.slots);
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            insert_trade("seq" + std::to_string(++id), "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate,
                         c.results[i]);
            // Checked after every insert and not just at the end, as a wrong step in the middle
            // can be hidden by a later reset.
            EXPECT_EQ(loss_count(), c.automatic[i]) << "after result " << i;
            EXPECT_EQ(manual_count(), c.manual[i]) << "after result " << i;
        }
    }
}

TEST_F(StoreTest, TradesWithoutACompletionDateAreStoredButLeaveTheCounters)
{
    global_value::state().step = 5;
    // Starts at 2 with a limit of 5, so that both a counted loss (3) and a reset (0) would differ
    // from the expected 2.
    global_value::state().loss_count = 2;
    // Each text misses the accepted form in one way. That form is a real calendar date, a blank,
    // the time, a point and one to six digits, with nothing before or after.
    const std::vector<std::string> not_dates = {
        "Asset Not Open",                  // a refusal text
        "2024-03-05 10:16:00",            // no point and fraction
        "2024-03-05 10:16:00.",           // a point without digits
        "2024-03-05 10:16:00.1234567",    // seven fraction digits
        "2024-02-30 10:16:00.000001",     // no such day
        "2024-03-05T10:16:00.000001",     // another separator
        " 2024-03-05 10:16:00.000001",    // not the whole text
        "",
    };
    int n = 0;
    for (const std::string& exp : not_dates) {
        insert_trade("refused" + std::to_string(++n), "PRACTICE", "EURUSD", "call", kOrderDate, exp, -10);
        EXPECT_EQ(loss_count(), 2) << exp;
        auto row = select_trade("PRACTICE", "refused" + std::to_string(n));
        ASSERT_TRUE(row) << exp;
        // The text is stored as it came, so the reason for a refusal can still be read from the
        // row.
        EXPECT_EQ(row->EXP_DATE, exp);
    }
    // One to six fraction digits all count.
    insert_trade("done1", "PRACTICE", "EURUSD", "call", kOrderDate, "2024-03-05 10:16:00.5", -10);
    EXPECT_EQ(loss_count(), 3);
    insert_trade("done2", "PRACTICE", "EURUSD", "call", kOrderDate, "2024-03-05 10:16:00.000000", -10);
    // A fraction of zeros only is still a fraction: the digits must be there, their value does not
    // matter.
    EXPECT_EQ(loss_count(), 4);
}

TEST_F(StoreTest, SelectAllGivesTheLast200InInsertionOrder)
{
    EXPECT_TRUE(select_all_trade("REAL").empty());
    // Ids whose text order differs from the insertion order.
    for (int i = 1; i <= 250; ++i)
        insert_trade("id" + std::to_string(1000 - i), "REAL", "P" + std::to_string(i), "call", kOrderDate,
                     "refused", 0);
    // The ids run from id999 down to id750, so sorting by id would turn the order round. The
    // expected rows follow the order of the inserts, oldest first.
    auto rows = select_all_trade("REAL");
    ASSERT_EQ(rows.size(), 200u);
    // Of 250 rows the last 200 are given, which leaves out P1 to P50.
    EXPECT_EQ(rows.front().PAIR, "P51");
    EXPECT_EQ(rows.back().PAIR, "P250");
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].PAIR, "P" + std::to_string(51 + i));

    // Without a mode: the account mode in force.
    global_value::state().Account_Mode.set("REAL");
    // The mode is looked up at each call, so changing it in the shared state is enough to switch
    // tables.
    EXPECT_EQ(select_all_trade().size(), 200u);
    global_value::state().Account_Mode.set("PRACTICE");
    EXPECT_TRUE(select_all_trade().empty());
}

TEST_F(StoreTest, DayResultsBeforeTheRecentRowsAreThoseOfThatDayOnly)
{
    EXPECT_TRUE(day_results_before_recent("REAL", "2024-03-05").empty());
    // Older rows: the day itself, a day that only starts with the same text,
    // another day, and a date without a time.
    insert_trade("a", "REAL", "EURUSD", "call", "2024-03-05 09:00:00.000000", kExpDate, 2.5);
    // Begins with the wanted day but has one more digit, so comparing only the first ten
    // characters would wrongly take it in.
    insert_trade("b", "REAL", "EURUSD", "call", "2024-03-050 09:00:00.000000", kExpDate, 7);
    insert_trade("c", "REAL", "EURUSD", "call", "2024-03-04 09:00:00.000000", kExpDate, 9);
    // A bare date with no time after it still belongs to the day.
    insert_trade("d", "REAL", "EURUSD", "call", "2024-03-05", kExpDate, -1);
    // Fewer rows than the recent ones: nothing is left out.
    EXPECT_TRUE(day_results_before_recent("REAL", "2024-03-05").empty());
    // As many newer rows as the recent ones hold, which pushes the four rows above out of that
    // range. These rows are of the same day too, yet must not be returned.
    for (int i = 0; i < kRecentTradeRows; ++i)
        insert_trade("r" + std::to_string(i), "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1);
    // Of the four older rows only the first and the last belong to the day, and their results come
    // in the order of the inserts.
    EXPECT_EQ(day_results_before_recent("REAL", "2024-03-05"), (std::vector<double>{2.5, -1}));
    EXPECT_TRUE(day_results_before_recent("PRACTICE", "2024-03-05").empty());
    EXPECT_THROW(day_results_before_recent("Live", "2024-03-05"), StoreError);
}

TEST_F(StoreTest, UnknownAccountModeFailsWithoutTouchingTheFile)
{
    // Gives the file one known row, so the checks at the end can tell an untouched file from an
    // empty one.
    insert_trade("keep", "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, 1);
    for (const std::string mode : {"Live", "Demo", "", "practice"}) {
        EXPECT_THROW(insert_trade("x", mode, "EURUSD", "call", kOrderDate, kExpDate, -1), StoreError) << mode;
        EXPECT_THROW(select_trade(mode, "keep"), StoreError) << mode;
        EXPECT_THROW(select_all_trade(mode), StoreError) << mode;
    }
    // The mode taken from the shared state is checked like one passed in: an unknown one is an
    // error, not an empty list.
    global_value::state().Account_Mode.set("Live");
    EXPECT_THROW(select_all_trade(), StoreError);
    // The refused inserts were losses with a completion date, so the mode has to be checked before
    // any counting.
    EXPECT_EQ(loss_count(), 0);
    Peek peek(db_path());
    EXPECT_EQ(peek.count("trade_practice"), 1);
    EXPECT_EQ(peek.count("trade_real"), 0);
}

TEST_F(StoreTest, NotANumberResultIsRefused)
{
    // SQLite would store a NaN as NULL, and a NaN is neither above, below nor equal to 0, so it is
    // no win, loss or draw either.
    EXPECT_THROW(insert_trade("nan", "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, std::nan("")), StoreError);
    EXPECT_FALSE(select_trade("PRACTICE", "nan"));
}

TEST_F(StoreTest, MissingTablesOrFileAreErrors)
{
    // Another account: its file does not exist yet.
    store_test::log_in("Quotex", "other@example.com");
    const QString path = db_path();
    EXPECT_THROW(insert_trade("1", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1), StoreError);
    EXPECT_THROW(select_all_trade("REAL"), StoreError);
    EXPECT_FALSE(QFile::exists(path)) << "the store must not create the file";

    // A file without the tables (before the login's table set-up).
    {
        sqlite3* db = nullptr;
        // Plain sqlite3_open makes a missing file, here one without any table. It is closed again
        // before the store uses it.
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_THROW(insert_trade("1", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1), StoreError);
    EXPECT_THROW(select_trade("REAL", "1"), StoreError);
    EXPECT_EQ(loss_count(), 0);

    // Nobody logged in: no file at all.
    store_test::log_out();
    // Any exception will do here: the test does not settle which type is thrown when no account is
    // logged in.
    EXPECT_ANY_THROW(insert_trade("1", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1));
}

TEST_F(StoreTest, EachAccountHasItsOwnFile)
{
    insert_trade("7", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1);
    store_test::log_in("Pocket Option", "second@example.com");
    // The new account needs its tables first. Without them the lookup below would throw instead of
    // finding nothing.
    create_trade_tables();
    EXPECT_FALSE(select_trade("REAL", "7").has_value());
    store_test::log_in("IQ Option", "trader@example.com");
    // Back in the first account the row is still there, and no table set-up is needed, as its file
    // was never touched.
    EXPECT_TRUE(select_trade("REAL", "7").has_value());
}

TEST_F(StoreTest, ConcurrentStoresOfOneOrderIdNeverFailAndCountOnce)
{
    // Well above the 20 rows that get stored, so the counter cannot reach its limit and start
    // again at 0.
    global_value::state().step = 100;
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All threads insert the same 20 ids in the same order, so they keep meeting on the same
        // row: 160 attempts for 20 rows.
        threads.emplace_back([&] {
            try {
                for (int i = 0; i < 20; ++i)
                    insert_trade("same" + std::to_string(i), "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate,
                                 -1);
            } catch (const std::exception&) {
                // Caught inside the thread, since an exception that leaves a thread function ends
                // the whole process. The counter is atomic because several threads may raise it.
                ++failures;
            }
        });
    }
    // The checks below need every insert finished, and the joins ensure that.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(loss_count(), 20);  // one count per stored row, not per attempt
    EXPECT_EQ(Peek(db_path()).count("trade_practice"), 20);
}

TEST_F(StoreTest, ConcurrentLossesOfDifferentTradesAllCount)
{
    auto& st = global_value::state();
    // Above the 150 losses to come, so the automatic counter shows their plain number.
    st.step = 1000;
    // All eight slots are filled, which gives the manual counter a limit of 8.
    st.Manual_Martingale_aount.set({1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value, because the loop goes on changing it while the
        // threads run. It makes the ids differ, so that no insert is dropped as a duplicate.
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                insert_trade("t" + std::to_string(t) + "-" + std::to_string(i), "REAL", "EURUSD", "put", kOrderDate,
                             kExpDate, -2);
        });
    }
    for (auto& t : threads)
        t.join();
    // Six threads with 25 losses each. If two threads read the same old count before writing, the
    // total would fall short.
    EXPECT_EQ(loss_count(), 150);
    // The manual counter ran 0..8 and wrapped: 150 losses with limit 8 -> 150 mod 9.
    EXPECT_EQ(manual_count(), 150 % 9);
}
