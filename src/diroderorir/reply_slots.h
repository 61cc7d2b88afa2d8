#pragma once
// The reply slots of the IQ Option connection: the shared slot types, and
// the shapes only this connection files its replies in.
#include "platform/json.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace diroderorir {

using platform::Json;

// A slot holding the latest value of its kind, or none.
using Slot = platform::ReplySlot<Json>;
using WakingSlot = platform::WakingSlot<Json>;
using platform::Guarded;
using platform::KeyedSlot;
using platform::Wakeup;

// A queue of live deals, newest at the front. A queue made on first use has
// no length limit; one with a limit drops its oldest deal when full.
struct DealQueue {
    std::deque<Json> items;
    std::optional<std::size_t> maxlen;

    void push_front(Json deal)
    {
        if (maxlen && *maxlen == 0)
            return;
        if (maxlen && items.size() >= *maxlen)
            items.pop_back();
        items.push_front(std::move(deal));
    }
};

// The request ids of one connection whose waits ended without their reply.
// A reply that comes after its wait is dropped on arrival instead of being
// kept for nobody, so a day of trading does not grow the reply maps. The
// check and the store of a reply, and the giving up of a wait, are each one
// step with respect to the other.
class AbandonedReplies {
public:
    // Runs store() unless nobody waits for this request's reply any more;
    // the request is then forgotten. True when stored.
    template <class Store>
    bool store_unless_abandoned(const std::string& request_id, Store&& store)
    {
        std::lock_guard lock(mutex_);
        if (abandoned_.erase(request_id) > 0)
            return false;
        store();
        return true;
    }
    // Ends a wait: take() removes the reply from its map and returns it;
    // when there is none, a later reply to this request will be dropped.
    template <class Take>
    auto give_up(const std::string& request_id, Take&& take) -> decltype(take())
    {
        std::lock_guard lock(mutex_);
        auto reply = take();
        if (!reply)
            abandoned_.insert(request_id);
        return reply;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return abandoned_.size();
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> abandoned_;
};

// Key shapes of the auto-creating tables. Ids and periods keep the kind the
// broker sent where the table is keyed "as received" (17 and "17" differ).
using AssetName = std::string;

}  // namespace diroderorir
