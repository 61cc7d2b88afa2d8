#pragma once
// The reply containers of the Quotex connection: the shared slot types of the
// platform layer, which the receive thread fills and other threads read,
// remove from and wait on.
#include "platform/json.h"
#include "platform/link_state.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

namespace quotex_client {

using Slot = platform::ReplySlot<platform::Json>;
using platform::AwaitedSlot;
using platform::Guarded;
using platform::KeyedSlot;
using platform::LinkState;
using platform::Wakeup;

}  // namespace quotex_client
