#pragma once
// The bookkeeping of one detached receive thread: started once, it keeps
// its owner alive until its body returns, and others can ask whether it
// still runs, whether they are on it, and wait (with a limit) for its end.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class ReceiveThread {
public:
    // Runs body() on a new detached thread holding `owner`; false (nothing
    // started) when this object already started one.
    template <class Owner, class Body>
    bool start(std::shared_ptr<Owner> owner, Body body)
    {
        {
            std::lock_guard lock(mutex_);
            if (started_)
                return false;
            started_ = true;
        }
        std::thread([this, owner = std::move(owner), body = std::move(body)]() mutable {
            {
                std::lock_guard lock(mutex_);
                id_ = std::this_thread::get_id();
            }
            body();
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            cv_.notify_all();
            // `owner` (which holds this object) goes last, with the thread.
        }).detach();
        return true;
    }
    // True when the thread has ended (or never started).
    bool wait_finished(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return !started_ || finished_; });
    }
    bool running() const
    {
        std::lock_guard lock(mutex_);
        return started_ && !finished_;
    }
    bool on_this_thread() const
    {
        std::lock_guard lock(mutex_);
        return started_ && id_ == std::this_thread::get_id();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool started_ = false;
    bool finished_ = false;
    std::thread::id id_;
};

}  // namespace platform
