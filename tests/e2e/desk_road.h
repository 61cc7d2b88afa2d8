#pragma once
// The part of a broker's road whose scripted peer (a test_support::ScriptedPeer)
// keeps the common trade desk: outcomes, closing the held orders with a
// profit, the answered orders and their "desk_order" events, the peer's
// clock and its transcript. A broker's road derives from it and adds the
// rest of BrokerRoad.
#include "e2e/broker_road.h"
#include "e2e/peer_clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

template <class Peer>
class DeskRoad : public BrokerRoad {
public:
    void desk_outcomes(const Json& outcomes) override { peer.outcomes(outcomes); }
    int desk_close(double pnl) override { return peer.desk_close(pnl); }
    std::vector<Json> desk_orders() override { return peer.list(Json{{"cmd", "desk_orders"}}, "orders"); }
    std::optional<Json> next_order(std::chrono::milliseconds timeout) override
    {
        return peer.wait_event("desk_order", {}, timeout);
    }
    std::optional<long long> peer_clock_us() override { return peer_mono_us(peer.process()); }
    std::string transcript() const override { return peer.error(); }

    Peer peer;
};

}  // namespace e2e
