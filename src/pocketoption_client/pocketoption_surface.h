#pragma once
// What the trade side of the program calls on the Pocket Option client
// (`PocketOption`): placing an option, waiting for the deal's result and the
// broker's asset list. The facade implements it; the buy adapter, the payout
// refresh and their tests work against it.
#include "broker_client.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <string>

namespace pocketoption_client {

class PocketOptionSurface : public BrokerClient {
public:
    // Sends one open-order request (asset, stake, "call" or "put", duration in
    // seconds) and waits for the broker's reply carrying its request id; the
    // reply is returned as received: with "id" for an accepted order, else
    // the broker's refusal. nullopt when the order went out and no reply came
    // within `timeout`; platform::OrderNotSent when it surely never left.
    virtual std::optional<platform::Json> buy(const std::string& asset, double amount, const std::string& dir,
                                              int duration, std::chrono::milliseconds timeout) = 0;

    // The deal's result once finished: a refund's amount less the stake,
    // else the closing record's profit. nullopt when the deal did not finish
    // within `timeout`. `polling` is kept for callers: the wait ends the
    // moment the result is there.
    virtual std::optional<double> check_win(const platform::Json& ticket, std::chrono::milliseconds timeout,
                                            double polling = 1) = 0;

    // Makes an order that another client of the account placed known here,
    // from its reply (as buy() gave it) on: the broker sends the deal's close
    // to every link of the account, and this client keeps it from now on for
    // check_win. A new login takes a trade's result wait over so. False when
    // the reply names no order id.
    virtual bool claim_order(const platform::Json& order) = 0;

    // The latest asset list of the broker (waiting up to `timeout` for the
    // first one): rows read by position, element 1 the symbol, element 5 the
    // payout in percent, element 14 the open flag. nullopt when none came.
    virtual std::optional<platform::Json> get_raw_asset(std::chrono::milliseconds timeout) = 0;
};

}  // namespace pocketoption_client
