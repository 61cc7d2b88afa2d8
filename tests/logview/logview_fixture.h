#pragma once
// The log viewer on an isolated data folder: a real statistics file holding
// copied trades and per-trader totals, a pinned clock and time zone, boxes
// recorded instead of shown, and waits for the refresh thread's cycles.
#include "dialogs/dialog_test_support.h"
#include "support/pinned_clock.h"
#include "support/test_env.h"
#include "support/time_zone.h"

#include "interaction_with_database.h"
#include "logview.h"
#include "platform/pytext.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace logview_test {

using interaction_with_database::CopiedTrade;
using platform::Json;
using namespace std::chrono_literals;

// Seconds since the epoch of a local wall time in the zone in force
// ("YYYY-MM-DD HH:MM:SS", a reading that occurs once).
inline double local(const char* text)
{
    std::tm t{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &t), nullptr) << text;
    t.tm_isdst = -1;
    return static_cast<double>(mktime(&t));
}

inline double seconds_of(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A copied trade with the fields the statistics read; the others plausible.
inline CopiedTrade trade(Json id, const std::string& trader, double trade_time, double profit, double commission = 0)
{
    CopiedTrade t;
    t.id = std::move(id);
    t.trader = trader;
    t.trade_time = trade_time;
    t.trade_type = "Digital Option";
    t.trade_asset = "EURUSD_OTC";
    t.action = "up";
    t.amount = 20;
    t.signal_time = trade_time - 1.5;
    t.signal_amount = 10;
    t.signal_delay = 1.5;
    t.profit = profit;
    t.commission = commission;
    return t;
}

// A per-trader totals row written as it stands (insert_or_update_realtime
// only ever adds one trade).
inline void put_statistics(const std::string& mode, const std::string& email, long long win, long long all,
                           double profit, double commission)
{
    (void)interaction_with_database::select_all_realtime(mode);  // makes the file and its tables
    const QByteArray path = interaction_with_database::statistics_db_path().toUtf8();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    const std::string table = mode == "REAL" ? "realtime_real" : "realtime_practice";
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 ("INSERT INTO " + table +
                                  " (email, win, all_trade, profit, commission) VALUES (?, ?, ?, ?, ?)")
                                     .c_str(),
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, email.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, win);
    sqlite3_bind_int64(st, 3, all);
    sqlite3_bind_double(st, 4, profit);
    sqlite3_bind_double(st, 5, commission);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

inline void put(const std::string& mode, const CopiedTrade& t)
{
    ASSERT_TRUE(interaction_with_database::insert_copied_trade(mode, t)) << platform::py::str(t.id);
}

// The texts of one column, top to bottom.
inline std::vector<std::string> column(const QTableWidget* table, int c)
{
    std::vector<std::string> out;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, c);
        out.push_back(item ? item->text().toStdString() : std::string("<none>"));
    }
    return out;
}

inline std::set<std::string> column_set(const QTableWidget* table, int c)
{
    const std::vector<std::string> v = column(table, c);
    return {v.begin(), v.end()};
}

// Counts the pauses of one refresh thread (each comes after a whole cycle
// went out) and lets the GUI thread wait for them, with or without running
// its event loop.
class CycleCounter {
public:
    explicit CycleCounter(logview::Period_update_realtime_table& thread) : state_(std::make_shared<State>())
    {
        thread.set_sleep_observer([s = state_](int) {
            {
                std::lock_guard lock(s->mutex);
                ++s->count;
            }
            s->cv.notify_all();
        });
    }
    int count() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    // Waits, without running the event loop, until `n` pauses were counted
    // in all: their rows are then queued for the window, not yet delivered.
    bool block_until(int n)
    {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, 20s, [&] { return state_->count >= n; });
    }
    // Runs the event loop until a cycle that began after this call has gone
    // out, then delivers everything queued: the window shows that cycle.
    bool next_full_cycle()
    {
        const int target = count() + 2;
        const bool ok = QTest::qWaitFor([&] { return count() >= target; }, 20000);
        QCoreApplication::sendPostedEvents();
        return ok;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int count = 0;
    };
    std::shared_ptr<State> state_;
};

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logview::Period_update_realtime_table_mode = "PRACTICE";
        logview::Period_update_trade_table_mode = "PRACTICE";
        logview::Period_update_realtime_table::set_default_sleep_step(5ms);
    }
    void TearDown() override
    {
        logview::Period_update_realtime_table::set_default_sleep_step(1000ms);
        logview::Period_update_realtime_table_mode = "PRACTICE";
        logview::Period_update_trade_table_mode = "PRACTICE";
    }

    // A new window with a counter on its refresh thread.
    std::unique_ptr<logview::Log_View_Window> open()
    {
        auto window = std::make_unique<logview::Log_View_Window>();
        cycles = std::make_unique<CycleCounter>(*window->_thread_Period_update_realtime_table);
        return window;
    }

    dialog_test::DialogEnv denv;
    dialog_test::BoxRecorder boxes;
    test_support::ScopedTimeZone tz{"UTC"};
    test_support::PinnedClock clock{std::chrono::seconds(1714564800)};  // 2024-05-01 12:00:00 UTC
    std::unique_ptr<CycleCounter> cycles;
};

}  // namespace logview_test
