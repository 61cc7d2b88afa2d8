#pragma once
// The reply containers the Pocket Option client waits on. Each wait is for
// one key of one slot and is woken only by a store under that key, or by the
// end of the link the slots watch.
#include "platform/json.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

namespace pocketoption_client {

// A slot holding the latest value of its kind, or none.
using Slot = platform::ReplySlot<platform::Json>;
using platform::Guarded;
using platform::AwaitedSlot;
using platform::KeyedSlot;

}  // namespace pocketoption_client
