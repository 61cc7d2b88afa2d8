#include "robot/follower_thread.h"

#include "global_value.h"
#include "interaction_with_server.h"
#include "platform/exit_hooks.h"
#include "platform/settings.h"
#include "robot/buy_contract.h"
#include "robot/thread_close.h"

#include <algorithm>

namespace robot {

FollowerThread::FollowerThread(platform::Json js_, std::string where)
    : QThread(nullptr), js(std::move(js_)), where_(std::move(where))
{
}

FollowerThread::~FollowerThread()
{
    stop();
    wait();
}

void FollowerThread::stop()
{
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
    }
    cv_.notify_all();
    // Waits on the follower maps look at the flag when woken.
    auto& st = global_value::state();
    st.ID_MAPPING.wake();
    st.low_tmp_id.wake();
}

bool FollowerThread::pause(std::chrono::milliseconds d)
{
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, d, [this] { return stop_.load(); });
}

void FollowerThread::run()
{
    // The lock is let go after everything the body recorded, also when the
    // body failed: the next trade must not wait for a trade that is over.
    struct Release {
        const std::shared_ptr<MartingaleTicket>& ticket;
        ~Release()
        {
            if (ticket)
                ticket->release();
        }
    } release{ticket_};
    global_value::guarded(where_, [this] { body(); });
}

// ------------------------------------------------------------- registry ---

FollowerThreads& FollowerThreads::instance()
{
    // Never destroyed: a thread may still end after static objects are gone.
    static FollowerThreads* threads = new FollowerThreads;
    return *threads;
}

FollowerThreads::FollowerThreads()
{
    platform::ExitHooks::instance().add([] {
        // A thread in a call to the vendor's server that never answers would
        // hold the exit until that call's bound: the calls end first.
        interaction_with_server::stop_retries();
        FollowerThreads::instance().stop_all();
    });
}

void FollowerThreads::reap_locked()
{
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [](const std::shared_ptr<FollowerThread>& t) { return t->isFinished(); }),
                   threads_.end());
}

void FollowerThreads::start(std::unique_ptr<FollowerThread> thread)
{
    std::lock_guard lock(mutex_);
    reap_locked();
    thread->start();
    threads_.push_back(std::move(thread));
}

std::size_t FollowerThreads::running()
{
    std::lock_guard lock(mutex_);
    reap_locked();
    return threads_.size();
}

bool FollowerThreads::wait_all(std::chrono::milliseconds limit)
{
    return wait_until(std::chrono::steady_clock::now() + limit);
}

bool FollowerThreads::wait_until(std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::shared_ptr<FollowerThread>> all;
    {
        std::lock_guard lock(mutex_);
        all = threads_;
    }
    // `all` keeps each thread alive while it is waited for.
    std::vector<QThread*> threads;
    for (const auto& t : all)
        threads.push_back(t.get());
    return wait_threads_until(threads, deadline);
}

bool FollowerThreads::stop_all(std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<FollowerThread>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(threads_);
    }
    for (auto& t : all)
        t->stop();
    bool ended = true;
    std::vector<std::shared_ptr<FollowerThread>> still;
    for (auto& t : all) {
        if (t->wait(static_cast<unsigned long>(limit.count())))
            continue;
        ended = false;
        still.push_back(std::move(t));
    }
    if (!still.empty()) {
        // Kept, never destroyed while running.
        std::lock_guard lock(mutex_);
        for (auto& t : still)
            threads_.push_back(std::move(t));
    }
    return ended;
}

std::chrono::seconds follower_setting_seconds(const char* key)
{
    const int seconds = platform::settings::int_value(QString::fromLatin1(key));
    return std::chrono::seconds(std::max(seconds, 1));
}

}  // namespace robot
