#pragma once
// What the trade side of the program calls on the IQ Option client
// (`VO_Vavive`): placing a binary or turbo option and waiting for its result.
// The facade implements it; the buy adapter and its tests work against it.
#include "broker_client.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace diroderorir {

// How a placed option ended, as check_win saw it.
struct CheckWinResult {
    enum class Status {
        Closed,     // the position closed; profit holds the realised result
        Cancelled,  // the broker cancelled the order: there is no profit
        TimedOut,   // no result came within the caller's time limit
    };
    Status status = Status::TimedOut;
    double profit = 0;  // Closed only: rounded to 2 places, negative for a loss
};

class VO_VaviveSurface : public BrokerClient {
public:
    // Places a binary or turbo option: stake, asset name (as in the client's
    // asset table; an unknown name throws), "call" or "put", expiry in
    // minutes (the client derives the expiry time and the option kind).
    // Answer: (true, option id) or (false, the broker's message text);
    // nullopt when no answer came within `timeout`. Throws
    // platform::OrderNotSent when the order surely never left (no open link
    // even after a reconnect, no balance selected; platform::OrdersStopped
    // when orders were stopped before it was written). `polling` is the
    // interval, in seconds, at which the client looks for the answer where
    // it has to look instead of being told.
    virtual std::optional<std::pair<bool, platform::Json>> buy(double price, const std::string& ACTIVES,
                                                               const std::string& ACTION, int expirations,
                                                               std::chrono::milliseconds timeout,
                                                               double polling = 0.1) = 0;

    // Waits until the option has a position and that position is listed as
    // closed, asking the broker every `polling_time` seconds, for at most
    // `timeout`. A cancelled order gives Status::Cancelled, never a profit.
    virtual CheckWinResult check_win(const platform::Json& external_id, std::chrono::milliseconds timeout,
                                     double polling_time = 0.5) = 0;
};

// The payout query of the IQ Option client's session side, used by the
// payout refresh thread. Kept apart from the trade surface above; the
// facade implements both.
class VO_VavivePayouts {
public:
    virtual ~VO_VavivePayouts() = default;
    // Per asset name (after the broker's first "."), per kind "turbo" and
    // "binary": the payout as a fraction, or an empty object where the broker
    // has the asset disabled for that kind.
    virtual platform::Json get_all_profit_v2() = 0;
};

}  // namespace diroderorir
