#pragma once
// The numbered-event request record that several brokers' links use (and
// some keep as a leftover form): a one-element list
// [{"t": 2, "e": e, "uuid": uuid, "d": d}].
#include "platform/json.h"

#include <optional>

namespace platform {

// The record with "d" when one is given (a null included), without it when none.
Json numbered_event(int e, const Json& uuid, std::optional<Json> d = std::nullopt);

}  // namespace platform
