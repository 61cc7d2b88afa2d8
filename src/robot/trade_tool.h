#pragma once
// The id-listener of the copy-trade follower's low mode: given a leader's id
// record, it waits until the follower's copy of that request has registered
// its position id under the request key, then leaves the leader's record
// under the key and pairs the leader's id with the follower's position.
#include "platform/json.h"
#include "robot/follower_thread.h"

namespace robot {

class Get_Signal_ID_low : public FollowerThread {
public:
    // The leader's id record: id, mac, port, request_id and the leader's
    // open time (created_millisecond or create_at).
    explicit Get_Signal_ID_low(platform::Json js);

protected:
    // A record without "id" or without a usable request key fails before
    // either map changes. The wait ends on a registration, a stop request or
    // after the pairing time-out (setting "follower/pairing_timeout_seconds").
    void body() override;
};

}  // namespace robot
