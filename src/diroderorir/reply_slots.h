#pragma once
// The reply slots of the IQ Option connection: the shared slot types, and
// the shapes only this connection files its replies in.
#include "platform/json.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace diroderorir {

using platform::Json;

// A slot holding the latest value of its kind, or none.
using Slot = platform::ReplySlot<Json>;
using WakingSlot = platform::WakingSlot<Json>;
using platform::Guarded;
using platform::KeyedSlot;
// Request ids under which somebody waits for a reply.
using AwaitedRequests = platform::AwaitedKeys<std::string>;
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

// Key shapes of the auto-creating tables. Ids and periods keep the kind the
// broker sent where the table is keyed "as received" (17 and "17" differ).
using AssetName = std::string;

}  // namespace diroderorir
