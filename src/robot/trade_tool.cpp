#include "robot/trade_tool.h"

#include "global_value.h"
#include "platform/pytext.h"
#include "robot/G_low_switch_action.h"

#include <list>
#include <stdexcept>
#include <utility>

namespace robot {

using platform::Json;

Get_Signal_ID_low::Get_Signal_ID_low(Json js_) : FollowerThread(std::move(js_), "trade_tool.Get_Signal_ID_low.run") {}

void Get_Signal_ID_low::body()
{
    auto& st = global_value::state();
    const Json key = tmp_key(js);
    const Json* leader_id = platform::find_member(js, "id");
    if (!leader_id)
        throw std::invalid_argument("the leader's id record has no \"id\"");
    using Entries = std::list<global_value::FollowerMap<Json>::Entry>;
    const std::string key_text = global_value::request_key_text(key);
    const auto deadline = std::chrono::steady_clock::now() + pairing_timeout();
    for (;;) {
        // A registration is a follower id; a record under the key is an
        // earlier pairing's and waits for the copy to register anew.
        const auto registered = st.low_tmp_id.wait(
            [&](const Entries& entries) -> std::optional<Json> {
                for (const auto& entry : entries)
                    if (global_value::request_key_text(entry.key) == key_text && !entry.value.is_object())
                        return entry.value;
                return std::nullopt;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            &stop_flag());
        if (!registered) {
            platform::py::print("no copy registered the request " + platform::py::dumps(key) + " in time");
            return;
        }
        // The record takes the follower id's place in one step, then the
        // pairing is entered: a copy that finds the pairing finds the record.
        std::optional<Json> follower;
        st.low_tmp_id.update(key, [&](Json* value) {
            if (value && !value->is_object())
                follower = std::exchange(*value, js);
        });
        if (!follower)
            continue;  // the copy gave up meanwhile
        st.ID_MAPPING.set(*leader_id, *follower);
        return;
    }
}

}  // namespace robot
