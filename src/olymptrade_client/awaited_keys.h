#pragma once
// The keys (request ids, deal ids) under which somebody waits for an answer.
// The dispatcher files an answer only under a key that is awaited at that
// moment; once the last waiter of a key has given it up, whatever was filed
// under it is removed. So an answer that comes after its wait ended is
// dropped on arrival, and answers taken or given up leave nothing behind:
// the reply slots hold only what a waiter still wants, however many
// requests a connection sends.
//
// Filing and giving up are one step each with respect to the other (both
// under this registry's lock), so a late answer can never slip in between a
// waiter's end and the removal of its key.
#include "platform/json.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace olymptrade_client {

using platform::Json;

class AwaitedKeys {
public:
    // remove(key) takes out what was filed under the key; it runs under this
    // registry's lock, so it must not come back into the registry.
    explicit AwaitedKeys(std::function<void(const Json&)> remove) : remove_(std::move(remove)) {}
    AwaitedKeys(const AwaitedKeys&) = delete;
    AwaitedKeys& operator=(const AwaitedKeys&) = delete;

    // One waiter's claim on a key, given up when the hold goes.
    class Hold {
    public:
        Hold(AwaitedKeys& keys, Json key) : keys_(&keys), key_(std::move(key)) { keys_->expect(key_); }
        ~Hold()
        {
            if (keys_)
                keys_->give_up(key_);
        }
        Hold(Hold&& other) noexcept : keys_(std::exchange(other.keys_, nullptr)), key_(std::move(other.key_)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;

    private:
        AwaitedKeys* keys_;
        Json key_;
    };
    // Waits for answers under the key from now until the hold goes.
    [[nodiscard]] Hold hold(Json key) { return Hold(*this, std::move(key)); }

    // One more claim on the key.
    void expect(const Json& key)
    {
        std::lock_guard lock(mutex_);
        ++awaited_[key];
    }
    // Gives up one claim; with the last one, what was filed goes.
    void give_up(const Json& key)
    {
        std::lock_guard lock(mutex_);
        auto it = awaited_.find(key);
        if (it == awaited_.end())
            return;
        if (--it->second == 0) {
            awaited_.erase(it);
            remove_(key);
        }
    }
    // Ends every claim on the key and takes out what was filed under it.
    void forget(const Json& key)
    {
        std::lock_guard lock(mutex_);
        awaited_.erase(key);
        remove_(key);
    }

    // Runs file() when the key is awaited, under the registry's lock; false,
    // running nothing, when nobody waits for it.
    template <class File>
    bool file(const Json& key, File&& file)
    {
        std::lock_guard lock(mutex_);
        if (awaited_.count(key) == 0)
            return false;
        file();
        return true;
    }

    // How many keys are awaited.
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return awaited_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<Json, std::size_t> awaited_;
    const std::function<void(const Json&)> remove_;
};

}  // namespace olymptrade_client
