#pragma once
// One value that several threads share, behind a short lock.
#include <mutex>
#include <utility>

namespace platform {

// A value that several threads read and write. get() returns a copy; set()
// replaces the value whole; update() runs one change (one insertion, removal
// or replacement in a container) under the lock; read() looks at the value
// under the lock without copying it. Keep the functions given to update() and
// read() short and never call back into the same value from them.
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
        // The old value dies here, outside the lock (it may own a client).
    }
    T exchange(T value)
    {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }
    template <class Fn>
    decltype(auto) update(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) read(Fn&& fn) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(static_cast<const T&>(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace platform
