#pragma once
// One value that several threads share, behind a short lock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform {

// A value that several threads read and write. get() returns a copy; set()
// replaces the value whole; update() runs one change (one insertion, removal
// or replacement in a container) under the lock; read() looks at the value
// under the lock without copying it. Keep the functions given to update() and
// read() short and never call back into the same value from them.
// wait_until() sleeps until the value meets a condition: every change wakes
// every waiter, so wait only on values that change rarely (the session's
// client), whose waiters all need to see each change.
template <class T>
class SharedValue {
public:
    SharedValue() = default;
    explicit SharedValue(T value) : value_(std::move(value)) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;

    T get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Reading and writing by name: `std::string m = gv.Account_Mode;`,
    // `gv.Account_Mode = "REAL";`.
    operator T() const { return get(); }
    SharedValue& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    void set(T value)
    {
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        changed_.notify_all();
        // The old value dies here, outside the lock (it may own a client).
    }
    T exchange(T value)
    {
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        changed_.notify_all();
        return value;
    }
    template <class Fn>
    decltype(auto) update(Fn&& fn)
    {
        struct Wake {
            std::condition_variable& changed;
            ~Wake() { changed.notify_all(); }
        } wake{changed_};
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    // Whether `pred(value)` held before the deadline; `pred` runs under the
    // lock, as read()'s function does.
    template <class Clock, class Duration, class Pred>
    bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline, Pred pred) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return pred(static_cast<const T&>(value_)); });
    }
    // Wakes every waiter, which then looks at its condition again (for a
    // reason of the caller's that the condition looks at too).
    void wake_all()
    {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }
    template <class Fn>
    decltype(auto) read(Fn&& fn) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(static_cast<const T&>(value_));
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    T value_{};
};

}  // namespace platform
