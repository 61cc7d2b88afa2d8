// The log viewer's refresh thread outlives a cycle whose store read fails:
// one log line, nothing emitted for that cycle, the next cycle at its period.
#include "logview_fixture.h"

#include "platform/logging.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

using namespace logview_test;

TEST_F(LogViewTest, TheRefreshOutlivesACycleWhoseStoreCannotBeRead)
{
    put("PRACTICE", trade(1, "lead@x", local("2024-05-01 10:00:00"), 8));
    // The path is taken while the file is in place, so the observer can move that file away and
    // put it back later.
    const QString path = interaction_with_database::statistics_db_path();
    const QString aside = path + QStringLiteral(".aside");
    std::optional<test_support::LogCapture> log(std::in_place, test_support::LogCapture::Levels::AsTheyAre);

    auto view = std::make_shared<logview::SharedView>(logview::View{});
    logview::Period_update_realtime_table thread(view);
    // The sleep observer runs while the refresh is at work and the test polls the same vector, so
    // both take this mutex.
    std::mutex cycles_mutex;
    std::vector<int> trades_per_cycle;  // copied trades emitted in each cycle
    std::atomic<int> trades{0};
    // A direct connection runs the counter inside the emit, before the cycle's pause. Queued calls
    // could arrive after the observer had taken the count and be booked on the wrong cycle.
    QObject::connect(
        &thread, &logview::Period_update_realtime_table::send_update_trade, &thread,
        [&](const CopiedTrade&, quint64) { ++trades; }, Qt::DirectConnection);
    thread.set_sleep_observer([&](int seconds) {
        EXPECT_EQ(seconds, logview::Period_update_realtime_table::kPeriodSeconds);
        std::lock_guard lock(cycles_mutex);
        // Reads the count and sets it back to zero in one step, so each entry holds the trades of
        // its own cycle.
        trades_per_cycle.push_back(trades.exchange(0));
        // The store cannot be opened for the second cycle only.
        if (trades_per_cycle.size() == 1) {
            // The file is renamed, not deleted, to keep its rows. A directory then takes its
            // place, because SQLite would create a missing file but cannot open a directory as
            // one.
            EXPECT_TRUE(QFile::rename(path, aside));
            EXPECT_TRUE(QDir().mkpath(path));
        } else if (trades_per_cycle.size() == 2) {
            // The directory has to go first to free the name for the file; the third cycle can
            // then read the trade again.
            EXPECT_TRUE(QDir(path).removeRecursively());
            EXPECT_TRUE(QFile::rename(aside, path));
        }
    });
    auto cycles_done = [&] {
        std::lock_guard lock(cycles_mutex);
        return trades_per_cycle.size();
    };
    thread.start();
    // A thread that ended early also stops the wait, so that failure is reported without using up
    // the 20 seconds.
    const bool waited = QTest::qWaitFor([&] { return thread.isFinished() || cycles_done() >= 3; }, 20000);
    thread.stop();
    // The thread must have ended before the locals its callbacks refer to go away; destroying a
    // running QThread aborts the program.
    ASSERT_TRUE(thread.wait(20000));
    QCoreApplication::sendPostedEvents();
    const std::vector<std::string> lines = log->lines();
    log.reset();

    std::lock_guard lock(cycles_mutex);
    EXPECT_TRUE(waited);
    // At least three, not exactly: another cycle may finish between the poll and the stop.
    ASSERT_GE(trades_per_cycle.size(), 3u) << "the refresh ended at its failed cycle";
    EXPECT_EQ(trades_per_cycle[0], 1);
    EXPECT_EQ(trades_per_cycle[1], 0);
    EXPECT_EQ(trades_per_cycle[2], 1);
    const auto failed = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Period_update_realtime_table: this round failed") != std::string::npos;
    });
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(boxes.requests.empty());
}

}  // namespace
