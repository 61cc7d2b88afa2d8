// The exit-hook registry: newest first, failures contained, weak owners,
// a hook that never returns does not hold up the exit, a hook that waits is
// handed the end of its waits, aboutToQuit wiring.
#include "platform/exit_hooks.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using platform::ExitHooks;
using namespace std::chrono_literals;

namespace {

class ExitHooksTest : public ::testing::Test {
protected:
    void SetUp() override { ExitHooks::instance().run_all(); }  // start empty
    void TearDown() override { ExitHooks::instance().run_all(); }

    void record(const std::string& s)
    {
        std::lock_guard lock(mutex_);
        order_.push_back(s);
    }
    std::vector<std::string> order()
    {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> order_;
};

// A gate a hook waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool finished = false;

    void wait_open()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void mark_finished()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
    }
    bool wait_finished(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return finished; });
    }
};

}  // namespace

TEST_F(ExitHooksTest, RunsNewestFirstOnceAndEmptiesTheRegistry)
{
    auto& hooks = ExitHooks::instance();
    hooks.add([this] { record("first"); });
    hooks.add([this] { record("second"); });
    hooks.add([this] { record("third"); });
    EXPECT_EQ(hooks.size(), 3u);
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(hooks.size(), 0u);
    hooks.run_all();
    EXPECT_EQ(order().size(), 3u);
}

TEST_F(ExitHooksTest, RemovedHooksDoNotRun)
{
    auto& hooks = ExitHooks::instance();
    hooks.add([this] { record("kept"); });
    const auto id = hooks.add([this] { record("removed"); });
    hooks.remove(id);
    hooks.remove(id);  // twice is harmless
    EXPECT_EQ(hooks.size(), 1u);
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"kept"}));
}

TEST_F(ExitHooksTest, AFailingHookDoesNotStopTheOthers)
{
    auto& hooks = ExitHooks::instance();
    hooks.add([this] { record("oldest"); });
    hooks.add([] { throw std::runtime_error("boom"); });
    hooks.add([] { throw 42; });
    hooks.add(std::function<void()>{});  // an empty function is skipped
    hooks.add([this] { record("newest"); });
    EXPECT_NO_THROW(hooks.run_all());
    EXPECT_EQ(order(), (std::vector<std::string>{"newest", "oldest"}));
}

TEST_F(ExitHooksTest, HooksOfAGoneOwnerAreSkipped)
{
    auto& hooks = ExitHooks::instance();
    auto alive = std::make_shared<int>(1);
    auto gone = std::make_shared<int>(2);
    hooks.add(alive, [this] { record("alive"); });
    hooks.add(gone, [this] { record("gone"); });
    gone.reset();
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"alive"}));
}

TEST_F(ExitHooksTest, TheOwnerStaysAliveWhileItsHookRuns)
{
    auto& hooks = ExitHooks::instance();
    auto owner = std::make_shared<std::string>("socket");
    std::weak_ptr<std::string> watch = owner;
    hooks.add(owner, [this, watch] {
        auto held = watch.lock();
        record(held ? *held : "lost");
    });
    hooks.add([&owner] { owner.reset(); });  // newer: runs first and drops the test's reference
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{}));  // dropped before its turn: skipped

    auto second = std::make_shared<std::string>("socket2");
    std::weak_ptr<std::string> watch2 = second;
    hooks.add(second, [this, watch2, &second] {
        second.reset();  // the registry's own hold keeps it alive
        auto held = watch2.lock();
        record(held ? *held : "lost");
    });
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"socket2"}));
    EXPECT_TRUE(watch2.expired());
}

TEST_F(ExitHooksTest, AHangingHookIsLeftBehindAtItsDeadline)
{
    auto& hooks = ExitHooks::instance();
    auto gate = std::make_shared<Gate>();
    hooks.add([this] { record("older"); });
    hooks.add([gate] {
        gate->wait_open();
        gate->mark_finished();
    });
    hooks.add([this] { record("newer"); });
    hooks.run_all(100ms);  // returns although the middle hook waits for ever
    EXPECT_EQ(order(), (std::vector<std::string>{"newer", "older"}));
    gate->release();
    EXPECT_TRUE(gate->wait_finished(30s));
}

// A hook that waits is handed the moment its waits must be over: within its
// own time, with a tenth of it left to return before it would be abandoned.
TEST_F(ExitHooksTest, AHookThatWaitsIsHandedTheEndOfItsWaitsWithinItsTime)
{
    auto& hooks = ExitHooks::instance();
    auto owner = std::make_shared<int>(0);
    std::vector<ExitHooks::Deadline> handed;
    hooks.add(owner, [&handed](ExitHooks::Deadline deadline) { handed.push_back(deadline); });
    const auto before = std::chrono::steady_clock::now();
    hooks.run_all(10s);
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_GE(handed[0], before + 9s);
    EXPECT_LE(handed[0], after + 9s);
}

TEST_F(ExitHooksTest, HooksAddedWhileRunningWaitForTheNextRun)
{
    auto& hooks = ExitHooks::instance();
    hooks.add([this, &hooks] {
        record("first run");
        hooks.add([this] { record("second run"); });
    });
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"first run"}));
    EXPECT_EQ(hooks.size(), 1u);
    hooks.run_all();
    EXPECT_EQ(order(), (std::vector<std::string>{"first run", "second run"}));
}

TEST_F(ExitHooksTest, AboutToQuitRunsTheHooksOncePerQuit)
{
    auto& hooks = ExitHooks::instance();
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(hooks.install_on_about_to_quit());
    EXPECT_TRUE(hooks.install_on_about_to_quit());  // no second connection

    std::atomic<int> runs{0};
    hooks.add([&] {
        ++runs;
        hooks.add([&] { ++runs; });  // a doubled connection would run this one at once
    });
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(hooks.size(), 1u);
    hooks.remove(0);  // unknown ids are ignored
    EXPECT_EQ(hooks.size(), 1u);
    hooks.run_all();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(hooks.size(), 0u);
}
