// The log viewer window offscreen over a real statistics file: both tabs in
// both account modes, every period across a midnight and a clock change,
// an empty store, a mode change while rows are on their way, reopening, and
// closing while the refresh thread pauses or reads.

// The form lives in the core library's source tree; the relative path lets
// this test's own AUTOUIC step compile the same .ui file.
#include "../../src/ui_Log_Viewer.h"

#include "logview_fixture.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMutex>
#include <QPointer>

using namespace logview_test;
using logview::Log_View_Window;
using test_support::utc;

namespace {

double at(std::chrono::system_clock::time_point t)
{
    return seconds_of(t);
}

class LogViewWindow : public LogViewTest {
protected:
    // Both modes: statistics rows and copied trades of today, told apart by
    // their names.
    void seed_both_modes()
    {
        // The totals carry other names than the trades, so a name in the statistics tab tells both
        // which mode and which table it came from.
        put_statistics("PRACTICE", "demo-total", 1, 2, 3.5, 0);
        put_statistics("REAL", "live-total", 3, 4, 10.5, 1.0);
        const double today = at(utc(2024, 5, 1, 8));
        put("PRACTICE", trade(101, "demo-a", today, 5, 0));
        put("PRACTICE", trade(102, "demo-b", today + 60, -2, 0));
        put("REAL", trade(201, "live-a", today, 7, 0.7));
    }

    // A window whose refresh has ended, for calling its table operations
    // directly.
    std::unique_ptr<Log_View_Window> open_still()
    {
        auto w = open();
        // thread_close is asked again until it reports success, since a single call may come while
        // the refresh is still busy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->thread_close(w->_thread_Period_update_realtime_table.get()); },
                                    20000));
        // Rows the refresh sent before it ended may still be queued. They are delivered now so
        // that they cannot turn up in the middle of a test.
        QCoreApplication::sendPostedEvents();
        // Both tables must be empty here, so callers have to use this before they store any rows
        // of their own.
        EXPECT_EQ(w->ui->tableWidget->rowCount(), 0);
        EXPECT_EQ(w->ui->trade_table->rowCount(), 0);
        return w;
    }

    // Sets leave out row order, which sorting may change. They also hide duplicates, so tests that
    // care about those check rowCount.
    static std::set<std::string> ids(const Log_View_Window& w) { return column_set(w.ui->trade_table, 0); }
    static std::set<std::string> traders(const Log_View_Window& w) { return column_set(w.ui->tableWidget, 0); }
};

}  // namespace

TEST_F(LogViewWindow, OpeningShowsTheWindowAndItsFirstCycleFillsBothTabs)
{
    seed_both_modes();
    auto w = open();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(w->currentIndex(), 0);
    EXPECT_EQ(w->windowTitle(), "Log View");
    // These are the id and the two time columns, whose texts are the long ones.
    for (int c : {0, 2, 7})
        EXPECT_EQ(w->ui->trade_table->columnWidth(c), 150) << c;
    EXPECT_EQ(w->ui->accountcomboBox->currentText(), "PRACTICE");
    EXPECT_EQ(w->ui->timecomboBox->currentText(), "Today");

    // The rows come from another thread as queued signals, so the tables can be checked after a
    // full cycle, not straight after opening.
    ASSERT_TRUE(cycles->next_full_cycle());
    // The statistics tab shows today's figures, as its period box says.
    EXPECT_EQ(traders(*w), (std::set<std::string>{"demo-a", "demo-b"}));
    EXPECT_EQ(ids(*w), (std::set<std::string>{"101", "102"}));
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, BothTabsInBothAccountModes)
{
    seed_both_modes();
    auto w = open();
    ASSERT_TRUE(cycles->next_full_cycle());
    struct Step {
        const char* stats_mode;
        const char* period;
        const char* trade_mode;
        std::set<std::string> traders;
        std::set<std::string> ids;
    };
    // The expected rows are those of the state after all three boxes are set. The first step
    // leaves the trade box at PRACTICE, which sends no change signal; its rows are there from the
    // cycle awaited above. The last step returns to the starting choice, so rows of the other mode
    // must also be taken away again.
    const std::vector<Step> steps = {
        {"REAL", "Today", "PRACTICE", {"live-a"}, {"101", "102"}},
        {"REAL", "All Time", "REAL", {"live-total"}, {"201"}},
        {"PRACTICE", "All Time", "REAL", {"demo-total"}, {"201"}},
        {"PRACTICE", "Today", "PRACTICE", {"demo-a", "demo-b"}, {"101", "102"}},
    };
    for (const Step& s : steps) {
        w->ui->accountcomboBox->setCurrentText(s.stats_mode);
        w->ui->timecomboBox->setCurrentText(s.period);
        w->ui->accountcomboBox_trade->setCurrentText(s.trade_mode);
        // The handlers refill at once ...
        EXPECT_EQ(traders(*w), s.traders) << s.stats_mode << " " << s.period;
        EXPECT_EQ(ids(*w), s.ids) << s.trade_mode;
        // The two tabs have separate mode values, and they live outside the window. Each handler
        // has to write its own one, as the second step shows REAL in both and the third changes
        // the first alone.
        EXPECT_EQ(logview::Period_update_realtime_table_mode.get(), s.stats_mode);
        EXPECT_EQ(logview::Period_update_trade_table_mode.get(), s.trade_mode);
        // ... and the refresh keeps showing the same.
        ASSERT_TRUE(cycles->next_full_cycle());
        EXPECT_EQ(traders(*w), s.traders) << s.stats_mode << " " << s.period;
        EXPECT_EQ(ids(*w), s.ids) << s.trade_mode;
    }
    const QTableWidget* stats = w->ui->tableWidget;
    w->ui->accountcomboBox->setCurrentText("REAL");
    w->ui->timecomboBox->setCurrentText("All Time");
    // No cycle is awaited here: the handlers themselves must have replaced the rows, leaving the
    // one REAL total with 3 wins in 4 trades.
    ASSERT_EQ(stats->rowCount(), 1);
    EXPECT_EQ(stats->item(0, 1)->text(), "75.0%");
    // The display value is kept as a number, not as text, which is what lets the column sort by
    // size.
    EXPECT_EQ(stats->item(0, 2)->data(Qt::DisplayRole), QVariant(10.5));
    EXPECT_EQ(stats->item(0, 3)->data(Qt::DisplayRole), QVariant(1.0));
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, EachPeriodAcrossMidnightAndAClockChange)
{
    // Berlin: clocks went forward on 2024-03-31 at 02:00.
    test_support::ScopedTimeZone berlin("Europe/Berlin");
    // The totals row has a name of its own, so All Time can be told from any sum over the five
    // trades.
    put_statistics("PRACTICE", "total", 5, 10, 1, 0);
    put("PRACTICE", trade(1, "old", at(utc(2024, 3, 23, 22, 59, 59)), 1));   // 03-23 23:59:59 local
    put("PRACTICE", trade(2, "week", at(utc(2024, 3, 23, 23)), 1));          // 03-24 00:00:00 local
    put("PRACTICE", trade(3, "y", at(utc(2024, 3, 30, 22, 30)), 1));         // 03-30 23:30 local
    put("PRACTICE", trade(4, "t-early", at(utc(2024, 3, 30, 23, 30)), 1));   // 03-31 00:30 local
    put("PRACTICE", trade(5, "t-late", at(utc(2024, 3, 31, 21, 59)), 1));    // 03-31 23:59 local
    const auto before_midnight = utc(2024, 3, 31, 21, 59, 30);               // 03-31 23:59:30 local
    const auto after_midnight = utc(2024, 3, 31, 22, 0, 30);                 // 04-01 00:00:30 local

    // Holds the traders expected for one period on either side of midnight, with the same stored
    // trades.
    struct Case {
        const char* period;
        std::set<std::string> before, after;
    };
    // On 31 March the seven days start at 24 March 00:00, exactly the time of "week", and "old" is
    // one second too early. Past midnight the start moves to 25 March and "week" drops out. Thirty
    // days reach back to the first days of March both times, so that row does not change.
    const std::vector<Case> cases = {
        {"Today", {"t-early", "t-late"}, {}},
        {"Yesterday", {"y"}, {"t-early", "t-late"}},
        {"Last 7 Day", {"week", "y", "t-early", "t-late"}, {"y", "t-early", "t-late"}},
        {"Last 30 Day", {"old", "week", "y", "t-early", "t-late"}, {"old", "week", "y", "t-early", "t-late"}},
        {"All Time", {"total"}, {"total"}},
    };
    // The clock is set before the window opens, because the refresh starts with it and would
    // otherwise read the fixture's time.
    clock.clock().set(before_midnight);
    auto w = open();
    // "Today" is chosen at first; leave it so the first case's choice is a change.
    w->ui->timecomboBox->setCurrentText("All Time");
    for (const Case& c : cases) {
        // The case before left the clock past midnight, so it is put back before the choice is
        // made.
        clock.clock().set(before_midnight);
        w->ui->timecomboBox->setCurrentText(c.period);
        EXPECT_EQ(traders(*w), c.before) << c.period << " chosen before midnight";
        ASSERT_TRUE(cycles->next_full_cycle());
        EXPECT_EQ(traders(*w), c.before) << c.period << " refreshed before midnight";
        // Nothing in the window is touched at this point. The refresh alone has to work out the
        // new bounds and remove rows that no longer belong, down to an empty table for Today.
        clock.clock().set(after_midnight);
        ASSERT_TRUE(cycles->next_full_cycle());
        EXPECT_EQ(traders(*w), c.after) << c.period << " refreshed after midnight";
    }
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, AnEmptyStoreShowsEmptyTablesForEveryChoice)
{
    auto w = open();
    ASSERT_TRUE(cycles->next_full_cycle());
    for (const char* mode : {"REAL", "PRACTICE"}) {
        w->ui->accountcomboBox->setCurrentText(mode);
        w->ui->accountcomboBox_trade->setCurrentText(mode);
        // Today comes last because it is the initial choice: beginning with Yesterday makes each
        // entry a real change, in the second mode as well.
        for (const char* period : {"Yesterday", "Last 7 Day", "Last 30 Day", "All Time", "Today"}) {
            w->ui->timecomboBox->setCurrentText(period);
            EXPECT_EQ(w->ui->tableWidget->rowCount(), 0) << mode << " " << period;
        }
        ASSERT_TRUE(cycles->next_full_cycle());
        EXPECT_EQ(w->ui->tableWidget->rowCount(), 0) << mode;
        EXPECT_EQ(w->ui->trade_table->rowCount(), 0) << mode;
    }
    // Empty tables would also be seen if the refresh had died, so it is checked to be still
    // running.
    EXPECT_TRUE(w->_thread_Period_update_realtime_table->isRunning());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, ATraderWithoutTradesShowsZeroAndTheRefreshGoesOn)
{
    put_statistics("PRACTICE", "idle", 0, 0, 0, 0);
    auto w = open();
    w->ui->timecomboBox->setCurrentText("All Time");
    // The handler fills the table within the call, so the row is there before any cycle. No trades
    // and no wins must read as a rate of zero.
    ASSERT_EQ(w->ui->tableWidget->rowCount(), 1);
    EXPECT_EQ(w->ui->tableWidget->item(0, 1)->text(), "0.0%");
    ASSERT_TRUE(cycles->next_full_cycle());
    // A second cycle shows that the thread got past the row without trades and came round again.
    ASSERT_TRUE(cycles->next_full_cycle());
    EXPECT_EQ(w->ui->tableWidget->item(0, 1)->text(), "0.0%");
    EXPECT_TRUE(w->_thread_Period_update_realtime_table->isRunning());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, RowsQueuedBeforeAModeChangeNeverLandInTheNewModesTables)
{
    seed_both_modes();
    auto w = open();
    // The first cycle's PRACTICE rows are queued; the event loop has not run.
    ASSERT_TRUE(cycles->block_until(1));
    // Both handlers clear and refill their table at once, while the PRACTICE rows still wait in
    // the event queue. Delivered without a check, those would add 101 and 102 beside 201.
    w->ui->accountcomboBox->setCurrentText("REAL");
    w->ui->accountcomboBox_trade->setCurrentText("REAL");
    EXPECT_EQ(traders(*w), std::set<std::string>{"live-a"});
    EXPECT_EQ(ids(*w), std::set<std::string>{"201"});
    // Delivering what was queued changes nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(traders(*w), std::set<std::string>{"live-a"});
    EXPECT_EQ(ids(*w), std::set<std::string>{"201"});
    // A full cycle after the change shows that the refresh itself has taken up the new modes.
    ASSERT_TRUE(cycles->next_full_cycle());
    EXPECT_EQ(traders(*w), std::set<std::string>{"live-a"});
    EXPECT_EQ(ids(*w), std::set<std::string>{"201"});
}

TEST_F(LogViewWindow, AReopenedWindowShowsTheModesItReads)
{
    seed_both_modes();
    {
        // The inner scope destroys the first window before the second opens, so what carries over
        // is the pair of mode values kept outside both.
        auto first = open();
        first->ui->accountcomboBox->setCurrentText("REAL");
        first->ui->accountcomboBox_trade->setCurrentText("REAL");
        first->close();
    }
    auto second = open();
    // A newly built form stands at PRACTICE, so the window has to set its boxes from the stored
    // modes. Otherwise the captions would disagree with the rows below them.
    EXPECT_EQ(second->ui->accountcomboBox->currentText(), "REAL");
    EXPECT_EQ(second->ui->accountcomboBox_trade->currentText(), "REAL");
    ASSERT_TRUE(cycles->next_full_cycle());
    EXPECT_EQ(traders(*second), std::set<std::string>{"live-a"});
    EXPECT_EQ(ids(*second), std::set<std::string>{"201"});
    // Choosing again in the new window works as in the first.
    second->ui->accountcomboBox_trade->setCurrentText("PRACTICE");
    EXPECT_EQ(ids(*second), (std::set<std::string>{"101", "102"}));
    EXPECT_EQ(logview::Period_update_trade_table_mode.get(), "PRACTICE");
}

TEST_F(LogViewWindow, ClosingTheWindowEndsItsRefresh)
{
    auto w = open();
    // Waiting for the first cycle makes sure the refresh is really at work when the window closes.
    ASSERT_TRUE(cycles->block_until(1));
    // The thread may be deleted once it has ended, and a plain pointer would then dangle. The
    // QPointer becomes null, which the wait below accepts as ended.
    QPointer<QThread> thread = w->_thread_Period_update_realtime_table.get();
    w->close();
    EXPECT_FALSE(w->isVisible());
    // Stopped in its pause or at its next check; let go only if it were
    // still reading after the bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull() || thread->isFinished(); }, 20000));
    EXPECT_TRUE(boxes.requests.empty());
}

namespace {

// The pinned time, and a word when the refresh thread asks for it (right
// before it reads the store for a period).
class WatchedClock : public platform::Clock {
public:
    explicit WatchedClock(TimePoint t) : t_(t) {}
    TimePoint now() const override
    {
        // The window's own handlers may ask for the time on the main thread. Counting those would
        // report a store read that the refresh has not reached yet.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            // The flag is set under the same mutex the waiter holds while testing it, so the
            // wake-up cannot slip in between its test and its sleep.
            std::lock_guard lock(mutex_);
            asked_ = true;
            cv_.notify_all();
        }
        // The time does not change after construction, so it can be returned without the lock.
        return t_;
    }
    bool wait_asked() const
    {
        std::unique_lock lock(mutex_);
        // The flag is not cleared, so a wait that starts after the question returns at once. The
        // predicate also covers spurious wake-ups; after 20 seconds without a question the result
        // is false.
        return cv_.wait_for(lock, 20s, [&] { return asked_; });
    }

private:
    TimePoint t_;
    // now() is const in the clock's interface, yet it has to record the question, hence the
    // mutable members.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable bool asked_ = false;
};

// Holds the statistics file locked against every other connection.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        // sqlite3_open expects UTF-8. The bytes are held in a local because constData points into
        // them during the call.
        const QByteArray p = path.toUtf8();
        EXPECT_EQ(sqlite3_open(p.constData(), &db_), SQLITE_OK);
        // The transaction stays open after the constructor, and the lock lasts as long as it does.
        // EXPECT is used because ASSERT returns from its function, which a constructor does not
        // allow.
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~FileLock() { release(); }
    void release()
    {
        // Makes a second call harmless: the test releases the lock itself and the destructor calls
        // this again.
        if (!db_)
            return;
        // Nothing was written, so the transaction is rolled back; this ends the lock before the
        // connection is closed.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(LogViewWindow, ClosingDuringAStoreReadWaitsWithinItsBoundAndTheThreadEndsOnItsOwn)
{
    seed_both_modes();
    // Replaces the fixture's clock, before the window opens, so that the refresh asks this one
    // from its first cycle.
    auto watched = std::make_shared<WatchedClock>(utc(2024, 5, 1, 12));
    platform::Clock::install(watched);
    // The lock must be held before the refresh starts. Taken later, the first read could already
    // be over.
    FileLock lock(interaction_with_database::statistics_db_path());
    auto w = open();
    ASSERT_TRUE(watched->wait_asked());  // it is about to read, and the file is locked
    QPointer<QThread> thread = w->_thread_Period_update_realtime_table.get();

    w->close();  // returns although the read goes on
    EXPECT_FALSE(w->isVisible());
    // The window has given up its pointer to the thread, yet the object lives on. From here the
    // thread is responsible for its own end.
    EXPECT_EQ(w->_thread_Period_update_realtime_table, nullptr);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->isRunning());

    lock.release();
    // qWaitFor runs the event loop while it waits, which a deferred deletion of the thread object
    // needs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 20000));  // ended and deleted itself
    // The window object still exists here although it is closed, so late rows would have had a
    // table to land in.
    EXPECT_EQ(w->ui->tableWidget->rowCount(), 0);  // its late rows did not reach the closed window
    w.reset();
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewWindow, DestroyingAnOpenWindowStopsItsRefresh)
{
    auto w = open();
    ASSERT_TRUE(cycles->block_until(1));
    QPointer<QThread> thread = w->_thread_Period_update_realtime_table.get();
    // No close comes first: the destructor alone has to stop the refresh and let go of the thread.
    w.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 20000));
}

// -------------------------------------------------------- trade history ---

TEST_F(LogViewWindow, ATradeRowShowsItsFieldsReadOnlyWithAnUncheckedBox)
{
    test_support::ScopedTimeZone berlin("Europe/Berlin");
    auto w = open_still();
    QTableWidget* table = w->ui->trade_table;

    // The commission is set to 99, a value no other field has, so it would be noticed if it
    // appeared in a cell.
    CopiedTrade t = trade(555, "Leader", at(utc(2024, 1, 31, 12, 5, 7)) + 0.25, 17.6, 99);
    // An integer amount must show as "20", without the ".0" a float would bring, and it keeps its
    // integer type in the cell.
    t.amount = 20;
    t.signal_time = at(utc(2024, 1, 31, 12, 5, 5));
    t.signal_amount = 10.5;
    t.signal_delay = 2.25;
    w->update_trade_table(t);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_TRUE(table->isSortingEnabled());
    // In January Berlin is one hour ahead of UTC, so 12:05:07 shows as 13:05:07. The quarter
    // second of the trade time is printed with six digits; the signal time has no fraction and
    // ends at the second.
    const std::vector<std::string> expected = {"555",   "Leader", "2024-01-31 13:05:07.250000", "Digital Option",
                                               "EURUSD_OTC", "up", "20", "2024-01-31 13:05:05", "10.5", "2.25",
                                               "17.6"};
    std::vector<std::string> shown;
    for (int c = 0; c < table->columnCount(); ++c)
        shown.push_back(table->item(0, c)->text().toStdString());
    EXPECT_EQ(shown, expected);  // the commission is not shown
    EXPECT_EQ(table->columnCount(), 11);
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Unchecked);
    for (int c = 0; c < table->columnCount(); ++c) {
        // Cells cannot be edited but can still be selected, so a row can be marked without its
        // values being changed.
        EXPECT_FALSE(table->item(0, c)->flags().testFlag(Qt::ItemIsEditable)) << c;
        EXPECT_TRUE(table->item(0, c)->flags().testFlag(Qt::ItemIsSelectable)) << c;
    }
    EXPECT_EQ(table->item(0, 6)->data(Qt::DisplayRole).type(), QVariant::LongLong) << "a number stays a number";
}

TEST_F(LogViewWindow, ATradeIdAlreadyShownKeepsItsRow)
{
    auto w = open_still();
    QTableWidget* table = w->ui->trade_table;

    w->update_trade_table(trade(7, "first", 1000, 5));
    // The refresh sends the same trades again in later cycles, so adding a known id has to be
    // harmless.
    w->update_trade_table(trade(7, "first", 1000, 5));
    // The first values win: trader and profit stay "first" and 5. A statistics row behaves
    // differently and takes the new figures.
    w->update_trade_table(trade(7, "changed", 2000, -5));  // the same id with other values
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "first");
    EXPECT_EQ(table->item(0, 10)->text(), "5");
    // The lookup compares the text of the id, so the number 7 and the string "7" find the same
    // row. The result is the row's index, or -1 if there is none.
    EXPECT_EQ(w->get_raw_by_user_id_on_trade_table(7), 0);
    EXPECT_EQ(w->get_raw_by_user_id_on_trade_table("7"), 0);

    // The id's text in another column is no match.
    w->update_trade_table(trade(8, "9", 1000, 1));
    // Trader "9" stands in column 1 of trade 8. Taking it for an id would also keep the real trade
    // 9, added next, out of the table.
    EXPECT_EQ(w->get_raw_by_user_id_on_trade_table(9), -1);
    w->update_trade_table(trade(9, "n", 1000, 1));
    EXPECT_EQ(table->rowCount(), 3);

    // A record without a local time text changes nothing and leaves the lock free.
    CopiedTrade bad = trade(10, "bad", std::numeric_limits<double>::infinity(), 1);
    // The infinite trade time makes the time text throw. The row count then shows that no
    // half-filled row was left behind.
    EXPECT_THROW(w->update_trade_table(bad), std::out_of_range);
    EXPECT_EQ(table->rowCount(), 3);
    // If the exception had left the mutex locked, tryLock would fail here, whereas a plain lock
    // would hang the test. It is unlocked straight away because the next updates need it.
    ASSERT_TRUE(global_value::state().Log_View_Trade_mutex.tryLock());
    global_value::state().Log_View_Trade_mutex.unlock();

    // Numbers sort as numbers.
    w->update_trade_table(trade(11, "n", 1000, 10));
    w->update_trade_table(trade(12, "n", 1000, 9));
    table->sortByColumn(10, Qt::AscendingOrder);
    const std::vector<std::string> profits = column(table, 10);
    EXPECT_EQ(profits, (std::vector<std::string>{"1", "1", "5", "9", "10"}));
}

// --------------------------------------------------------- statistics ---

TEST_F(LogViewWindow, AStatisticsRowIsUpdatedInPlaceAndKeepsItsTick)
{
    auto w = open_still();
    QTableWidget* table = w->ui->tableWidget;

    w->update_realtime_table("K", 0.5, 12.5, 1.25);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(column(table, 0), std::vector<std::string>{"K"});
    EXPECT_EQ(table->item(0, 1)->text(), "50.0%");
    EXPECT_EQ(table->item(0, 2)->data(Qt::DisplayRole), QVariant(12.5));
    EXPECT_EQ(table->item(0, 3)->data(Qt::DisplayRole), QVariant(1.25));
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Unchecked);
    for (int c = 0; c < 4; ++c)
        EXPECT_FALSE(table->item(0, c)->flags().testFlag(Qt::ItemIsEditable)) << c;
    EXPECT_TRUE(table->isSortingEnabled());

    // The tick belongs to the user, not to the store. An update that replaced the item in column 0
    // would lose it.
    table->item(0, 0)->setCheckState(Qt::Checked);
    // One third of 100 is printed with all the digits of its double, in the same form that
    // winrate_text gives.
    w->update_realtime_table("K", 1.0 / 3, 9.5, 0);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "33.33333333333333%");
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Checked);

    w->update_realtime_table("k", 0, 1, 0);       // letter case counts
    w->update_realtime_table("50.0%", 1, 1, 0);  // a win-rate text is no key
    // The three rows are "K", "k" and a trader whose name happens to look like a rate.
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(w->get_raw_by_user_id("nobody"), -1);
    EXPECT_NE(w->get_raw_by_user_id("50.0%"), -1);
    // The cache lookup is separate from the table lookup: it finds nothing for "K" although the
    // table shows that row.
    EXPECT_EQ(w->get_raw_by_user_id_cache("K"), -1);

    // Both traders with a profit of 1 come before 9.5 and are expected in the order in which they
    // were added.
    table->sortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(column(table, 0), (std::vector<std::string>{"k", "50.0%", "K"}));  // 1, 1, 9.5 by value
}
