#pragma once
// The stoppable-thread base of the worker threads: a run flag RUN, stop()
// clears it, check_exit() ends the calling thread (by throwing
// platform::ThreadClosed, which the error-recording wrapper passes over) when
// it is clear, and _sleep() waits whole seconds, checking before each one.
// stop() wakes a waiting _sleep at once, so a stopped worker ends promptly.
// It is a plain class: a worker derives from QThread first and from this
// second. It lives below the window module because the robot's payout
// refresh threads use it too.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

class QThread;

namespace robot {

// Waits for the threads together until deadline, each for what is left of
// it; true when every one has ended.
bool wait_threads_until(const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point deadline);
// For tests: a function told of every wait_threads_until call, with its
// threads and deadline, before it waits (none by default).
using ThreadWaitObserver =
    std::function<void(const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point deadline)>;
void set_thread_wait_observer(ThreadWaitObserver observer);

class _thread_close {
public:
    _thread_close() = default;
    virtual ~_thread_close() = default;
    _thread_close(const _thread_close&) = delete;
    _thread_close& operator=(const _thread_close&) = delete;

    // Throws platform::ThreadClosed when RUN is clear.
    void check_exit() const;
    // Waits s_time steps of one second (see set_sleep_step), calling
    // check_exit before each; 0 or less returns at once without a check.
    void _sleep(int s_time);
    // Clears RUN and wakes the thread if it waits in _sleep. Workers that
    // block in something else too (a socket) also end that wait.
    virtual void stop();

    // The body of a periodic worker: `round` at once and then every `period`
    // seconds until stop(). A round that throws costs one error line on the
    // logger "workers" naming `worker`, and nothing more: what the round had
    // not yet replaced keeps its last good value, and the next round runs at
    // its period. A stop inside a round (check_exit) ends the loop.
    void run_rounds(std::string_view worker, int period, const std::function<void()>& round);

    // For tests: the length of one _sleep step (1 s by default), and a
    // function told of every _sleep call with its s_time before it waits.
    void set_sleep_step(std::chrono::milliseconds step);
    void set_sleep_observer(std::function<void(int s_time)> observer);

    // True until stop(); the worker's loops test it once a cycle.
    std::atomic<bool> RUN{true};

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::chrono::milliseconds step_{std::chrono::seconds(1)};
    std::function<void(int)> observer_;
};

}  // namespace robot
