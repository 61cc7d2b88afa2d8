#pragma once
// The reply containers the Pocket Option client waits on. Each wait is for
// one key of one slot and is woken only by a store under that key, or by the
// end of the link the slots watch.
#include "platform/json.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace pocketoption_client {

// A slot holding the latest value of its kind, or none.
using Slot = platform::ReplySlot<platform::Json>;
using platform::Guarded;
using platform::KeyedSlot;

// A keyed slot that keeps a reply only while someone waits for it. The
// waiter announces its key before it sends (expect) and ends its wait with
// finish, which withdraws the key and takes the reply (or leaves it in
// place) in one step; the dispatcher files a reply only under a key still
// expected. A reply that comes after its wait ended is so dropped on arrival
// and leaves nothing behind.
template <class K>
class AwaitedSlot : public KeyedSlot<K, platform::Json> {
    using Base = KeyedSlot<K, platform::Json>;

public:
    void expect(const K& key)
    {
        std::lock_guard lock(mutex_);
        Base::erase(key);
        awaited_.insert(key);
    }
    // Files the reply when its key is expected, after `also` (run in the
    // same step; nothing is filed when it throws). False, and nothing kept,
    // when nobody expects the key.
    template <class Also>
    bool file(const K& key, platform::Json reply, Also&& also)
    {
        std::lock_guard lock(mutex_);
        if (awaited_.count(key) == 0)
            return false;
        also(reply);
        Base::set(key, std::move(reply));
        return true;
    }
    bool file(const K& key, platform::Json reply)
    {
        return file(key, std::move(reply), [](const platform::Json&) {});
    }
    // Ends the wait for the key: it is no longer expected. The reply when
    // one came, taken out of the slot, or left in it with `keep`.
    std::optional<platform::Json> finish(const K& key, bool keep = false)
    {
        std::lock_guard lock(mutex_);
        awaited_.erase(key);
        return keep ? Base::get(key) : Base::take(key);
    }
    bool expected(const K& key) const
    {
        std::lock_guard lock(mutex_);
        return awaited_.count(key) > 0;
    }
    std::size_t expected_count() const
    {
        std::lock_guard lock(mutex_);
        return awaited_.size();
    }

private:
    mutable std::mutex mutex_;  // orders expect, file and finish
    std::set<K> awaited_;
};

}  // namespace pocketoption_client
