#pragma once
// Running a worker for a number of its cycles without waiting out its real
// period, and checking that stop() ends it promptly.
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace test_support {

// Lets a worker go round `passes` cycles with one-millisecond seconds, then
// stops it; returns the seconds of each wait it asked for (its period).
template <class W>
std::vector<int> run_passes(W& worker, int passes)
{
    auto seen = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    worker.set_sleep_step(std::chrono::milliseconds(1));
    worker.set_sleep_observer([=](int s) {
        std::lock_guard lock(*mutex);
        seen->push_back(s);
    });
    worker.start();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(*mutex);
            return static_cast<int>(seen->size()) >= passes;
        },
        10000));
    worker.stop();
    EXPECT_TRUE(worker.wait(10000));
    std::lock_guard lock(*mutex);
    return *seen;
}

// With its real one-second steps: once the worker waits for its next cycle,
// stop() must end it well within the deadline.
template <class W>
void expect_prompt_stop(W& worker)
{
    auto waits = std::make_shared<std::atomic<int>>(0);
    worker.set_sleep_observer([waits](int) { ++*waits; });
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waits->load() >= 1; }, 10000));
    worker.stop();
    EXPECT_TRUE(worker.wait(5000));
}

}  // namespace test_support
