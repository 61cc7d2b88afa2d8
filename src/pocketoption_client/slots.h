#pragma once
// The reply containers the Pocket Option client waits on.
#include "platform/json.h"
#include "platform/reply_maps.h"
#include "platform/reply_slot.h"

namespace pocketoption_client {

// A slot holding the latest value of its kind, or none.
using Slot = platform::ReplySlot<platform::Json>;
using platform::Guarded;
using platform::KeyedSlot;
using platform::Wakeup;

}  // namespace pocketoption_client
