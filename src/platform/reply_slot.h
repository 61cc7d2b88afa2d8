#pragma once
// A reply slot: a value that one thread stores and others wait for. Waiters
// wake the moment a value is stored; there is no polling interval. A slot
// that watches its connection's link also ends its waits when the link
// closes.
#include "platform/link_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <class T>
class ReplySlot {
public:
    void set(T value)
    {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
        }
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        value_.reset();
        ++version_;
    }
    std::optional<T> get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool has_value() const
    {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }
    // Takes the value out, leaving the slot empty.
    std::optional<T> take()
    {
        std::lock_guard lock(mutex_);
        std::optional<T> v = std::move(value_);
        value_.reset();
        return v;
    }
    // Waits until the slot holds a value; nullopt when the deadline passed
    // or the watched link closed first.
    template <class Rep, class Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_until_value([](const T&) { return true; }, timeout);
    }
    // Waits until pred(value) holds for a stored value; nullopt on deadline
    // or when the watched link closed first.
    template <class Pred, class Rep, class Period>
    std::optional<T> wait_until_value(Pred pred, std::chrono::duration<Rep, Period> timeout) const
    {
        const std::uint64_t mark = link_.mark();
        std::unique_lock lock(mutex_);
        bool ready = false;
        cv_.wait_for(lock, timeout, [&] {
            ready = value_.has_value() && pred(*value_);
            return ready || link_.ended(mark);
        });
        if (!ready)
            return std::nullopt;
        return value_;
    }
    // Ends every wait at once when `link` closes (see LinkState). Set up
    // before the first wait.
    void watch(const LinkState& link)
    {
        link_.watch(link, [this] {
            { std::lock_guard lock(mutex_); }
            cv_.notify_all();
        });
    }
    // Wakes every waiter (for example when the connection is closed) so that
    // waits with a predicate on outside state can re-check it.
    void notify_all() const { cv_.notify_all(); }
    std::uint64_t version() const
    {
        std::lock_guard lock(mutex_);
        return version_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<T> value_;
    std::uint64_t version_ = 0;
    LinkWatch link_;  // last: let go first, before the lock it wakes under
};

}  // namespace platform
