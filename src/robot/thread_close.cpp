/*
 * Gives worker threads a cooperative stop and lets a caller wait for several threads against one
 * deadline. RUN and the condition variable work together: the sleep waits on the variable in
 * steps, and stop() clears the flag under the same mutex before notifying. The periodic loop
 * builds on that sleep, so a stop ends it either by ThreadClosed or by its own test of RUN.
 */
#include "robot/thread_close.h"

#include "platform/errors.h"
#include "platform/logging.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace robot {

namespace {

struct WaitObserver {
    std::mutex mutex;
    ThreadWaitObserver observer;
};

WaitObserver& wait_observer()
{
    // Never destroyed: threads may still be waited for while static
    // objects are torn down.
    static WaitObserver* w = new WaitObserver;
    return *w;
}

}  // namespace

void set_thread_wait_observer(ThreadWaitObserver observer)
{
    WaitObserver& w = wait_observer();
    std::lock_guard lock(w.mutex);
    w.observer = std::move(observer);
}

bool wait_threads_until(const std::vector<QThread*>& threads, std::chrono::steady_clock::time_point deadline)
{
    ThreadWaitObserver observer;
    {
        WaitObserver& w = wait_observer();
        std::lock_guard lock(w.mutex);
        observer = w.observer;
    }
    // Called on a copy with the mutex released, so an observer may itself call
    // set_thread_wait_observer without deadlock.
    if (observer)
        observer(threads, deadline);
    bool ended = true;
    for (QThread* thread : threads) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A passed deadline is clamped to 0, as a negative count would turn into a huge unsigned
        // wait. The wait stands left of && so that later threads are still waited for after one
        // has timed out.
        ended = thread->wait(static_cast<unsigned long>(std::max<long long>(0, left.count()))) && ended;
    }
    return ended;
}

void _thread_close::check_exit() const
{
    if (!RUN.load())
        throw platform::ThreadClosed();
}

void _thread_close::_sleep(int s_time)
{
    std::function<void(int)> observer;
    std::chrono::milliseconds step;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        step = step_;
    }
    if (observer)
        observer(s_time);
    for (int i = 0; i < s_time; ++i) {
        check_exit();
        std::unique_lock lock(mutex_);
        // A stop during the last step returns normally instead of throwing, so callers must test
        // RUN again.
        cv_.wait_for(lock, step, [this] { return !RUN.load(); });
    }
}

void _thread_close::run_rounds(std::string_view worker, int period, const std::function<void()>& round)
{
    while (RUN.load()) {
        std::optional<std::string> failure;
        try {
            round();
        } catch (const platform::ThreadClosed&) {
            // Caught ahead of the general handlers, which would log a stop as a failed round and
            // carry on.
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (failure)
            platform::log::error("workers", std::string(worker) + ": this round failed (" + *failure +
                                                "); the last values stay, next round in " + std::to_string(period) +
                                                " s");
        // The period counts from the round's end: with 1 s steps, a 5 s round and period 60 start
        // rounds about 65 s apart.
        _sleep(period);
    }
}

void _thread_close::stop()
{
    {
        // Taken so a _sleep between its test of RUN and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(mutex_);
        RUN = false;
    }
    cv_.notify_all();
}

void _thread_close::set_sleep_step(std::chrono::milliseconds step)
{
    std::lock_guard lock(mutex_);
    step_ = step;
}

void _thread_close::set_sleep_observer(std::function<void(int)> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace robot
