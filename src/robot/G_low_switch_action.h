#pragma once
// Finds the leader's trade id and open time for one copied trade. A record
// that carries the leader's id (`id` with `open_time_millisecond`, or
// `position_id` with `create_at`) gives both at once; a record of the low
// mode names the leader's request only (`mac`, `port`, `request_id`), and the
// copy waits until the id-listener (trade_tool) has paired that request with
// the follower's position.
#include "platform/json.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace robot {

namespace digital {
class Buy_low;
}

// The request key [text of mac, text of port, request_id as a whole number].
// Text form: a text unchanged, a number as Python prints it; whole number: a
// number truncated toward zero, or a text holding a decimal whole number.
// Throws std::invalid_argument for a missing part or a request_id of another
// kind (null, object, list, flag, a text that is no whole number).
platform::Json tmp_key(const platform::Json& js);

// A JSON number, or a text holding one, as a double; nothing otherwise.
std::optional<double> number_of(const platform::Json& value);

// How long a copy waits for its pairing in the low mode, and the id-listener
// for the copy's registration (setting "follower/pairing_timeout_seconds").
std::chrono::milliseconds pairing_timeout();

// The leader's id that ID_MAPPING pairs with the follower id: the key of the
// last entry (in insertion order) whose value equals it (a number never
// equals a text). Waits until one is there, the timeout passed or `stop`
// holds; nothing in the last two cases.
std::optional<platform::Json> wait_for_pairing(const platform::Json& follower_id, std::chrono::milliseconds timeout,
                                               const std::atomic<bool>* stop);

// The leader's open time in milliseconds of a leader's id record:
// `created_millisecond`, else `create_at`; nothing when it has neither.
std::optional<platform::Json> leader_open_time_of(const platform::Json& record);

// Sets the thread's signal_id and leader_open_time_millisecond from its
// record and stores the pairing: in the id and position id cases at once
// (ID_MAPPING[leader id] = follower_id); in the low mode it registers
// follower_id under the request key, waits for the pairing (see
// pairing_timeout) and reads the leader's open time from the leader's record
// the id-listener left under the key. True when the leader's id is known;
// false when the low mode's wait ended without a pairing (signal_id then
// stays null). A record without the fields its case needs throws before
// anything is stored.
bool g_l_mode_action_get_data(digital::Buy_low& thread);

}  // namespace robot
