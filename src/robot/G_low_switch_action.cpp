/*
 * Finds which leader trade a copied trade belongs to and notes the leader's id and open time on
 * the copying thread. A record that names its leader trade is mapped to the follower id at once.
 * Otherwise the follower id is filed under a key made of mac, port and request id, and the thread
 * waits until a mapping to that follower id appears. Both ways share the global tables ID_MAPPING
 * and low_tmp_id with other threads.
 */
#include "robot/G_low_switch_action.h"

#include "global_value.h"
#include "platform/pytext.h"
#include "robot/digital.h"
#include "robot/follower_thread.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace robot {

using platform::Json;

namespace {

const Json& member_or_throw(const Json& js, const char* key, const char* what)
{
    const Json* value = platform::find_member(js, key);
    if (!value)
        throw std::invalid_argument(std::string(what) + " has no \"" + key + "\"");
    return *value;
}

// Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12. The bound of 9.2e18 lies just
// under the largest long long, about 9.22e18, so the cast stays defined.
long long whole_number(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw std::invalid_argument("request_id " + platform::py::str(value) + " is no whole number");
        return static_cast<long long>(std::trunc(d));
    }
    if (value.is_string()) {
        if (const auto n = platform::py::to_int(value.get_ref<const std::string&>()))
            return *n;
    }
    throw std::invalid_argument("request_id " + platform::py::dumps(value) + " is no whole number");
}

}  // namespace

// Normalises the parts so that differing spellings meet in one key: port 8080 or "8080" with
// request_id 7, 7.0 or "7" both end in "8080", 7.
Json tmp_key(const Json& js)
{
    const Json& mac = member_or_throw(js, "mac", "the record");
    const Json& port = member_or_throw(js, "port", "the record");
    const Json& request_id = member_or_throw(js, "request_id", "the record");
    return Json::array({platform::py::str(mac), platform::py::str(port), whole_number(request_id)});
}

// A boolean, null, list or record gives nothing rather than a zero.
std::optional<double> number_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return platform::py::to_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::chrono::milliseconds pairing_timeout()
{
    return follower_setting_seconds("follower/pairing_timeout_seconds");
}

// Searches the mapping backwards: its keys are leader ids and its values follower ids, so the
// match is on the value and the key is the result.
std::optional<Json> wait_for_pairing(const Json& follower_id, std::chrono::milliseconds timeout,
                                     const std::atomic<bool>* stop)
{
    using Entries = std::list<global_value::FollowerMap<Json>::Entry>;
    return global_value::state().ID_MAPPING.wait(
        [&](const Entries& entries) -> std::optional<Json> {
            std::optional<Json> found;
            for (const auto& entry : entries)  // the last match wins
                if (platform::py_equal(entry.value, follower_id))
                    found = entry.key;
            return found;
        },
        timeout, stop);
}

// The first member present wins, whatever its value; create_at is looked at only when
// created_millisecond is missing.
std::optional<Json> leader_open_time_of(const Json& record)
{
    if (const Json* t = platform::find_member(record, "created_millisecond"))
        return *t;
    if (const Json* t = platform::find_member(record, "create_at"))
        return *t;
    return std::nullopt;
}

// True once signal_id is set, false when no pairing came in time. The follower id must be known
// beforehand, since both ways file it.
bool g_l_mode_action_get_data(digital::Buy_low& thread)
{
    auto& st = global_value::state();
    const Json& js = thread.js;
    // Cleared first, so a wait that fails leaves no id from an earlier call.
    thread.signal_id = nullptr;
    if (thread.follower_id.is_null())
        throw std::invalid_argument("the copy has no follower id yet");

    // With both ids in the record, "id" and its open_time_millisecond win.
    for (const auto& [id_key, time_key] : {std::pair{"id", "open_time_millisecond"}, {"position_id", "create_at"}}) {
        const Json* id = platform::find_member(js, id_key);
        if (!id)
            continue;
        // Read before anything is stored: a missing time throws with signal_id still null and no
        // mapping made.
        const Json& open_time = member_or_throw(js, time_key, "the copied-trade record");
        thread.signal_id = *id;
        thread.leader_open_time_millisecond = open_time;
        st.ID_MAPPING.set(*id, thread.follower_id);
        return true;
    }

    // The low mode: the id-listener pairs the request with this position.
    const Json key = tmp_key(js);
    // Filed before the wait, as the pairing depends on finding it.
    st.low_tmp_id.set(key, thread.follower_id);
    const std::optional<Json> leader = wait_for_pairing(thread.follower_id, pairing_timeout(), &thread.stop_flag());
    if (!leader) {
        platform::py::print("no leader trade was paired with the copy " + platform::py::str(thread.follower_id) +
                            " in time");
        // Removed only while it still holds this copy's follower id, so a value another thread has
        // put under the key since then survives.
        st.low_tmp_id.erase_if(key, [&](const Json& v) { return platform::py_equal(v, thread.follower_id); });
        return false;
    }
    thread.signal_id = *leader;
    // The id-listener stored the leader's record under the key before the
    // pairing; it is taken out here, its work done.
    const std::optional<Json> record = st.low_tmp_id.erase(key);
    if (!record || !record->is_object())
        throw std::runtime_error("the leader's id record is not under the request key " + platform::py::dumps(key));
    // A record without a time still counts as paired; the thread's open time then stays as it was.
    if (const std::optional<Json> open_time = leader_open_time_of(*record))
        thread.leader_open_time_millisecond = *open_time;
    return true;
}

}  // namespace robot
