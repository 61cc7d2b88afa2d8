#pragma once
// The CLOCK_MONOTONIC of a scripted peer (its "clock" command), for the
// road parts' peer_clock_us.
#include "platform/json.h"
#include "support/peer_process.h"

#include <optional>

namespace e2e {

inline std::optional<long long> peer_mono_us(test_support::PeerProcess& peer)
{
    const auto reply = peer.call(platform::Json{{"cmd", "clock"}});
    const platform::Json* mono = reply ? platform::find_member(*reply, "mono_us") : nullptr;
    if (!mono || !mono->is_number())
        return std::nullopt;
    return mono->get<long long>();
}

}  // namespace e2e
