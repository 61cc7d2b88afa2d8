#pragma once
// What the trade side of the program calls on the Quotex client (`Quotex`):
// placing an option, waiting for its result and reading the payout table.
// The facade implements it; the buy adapter and its tests work against it.
#include "broker_client.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace quotex_client {

class QuotexSurface : public BrokerClient {
public:
    // Sends the order (asset, stake, "call" or "put", duration in seconds) on
    // the demo or the real connection by the account mode selected now, and
    // waits for the broker's reply to it. Answer: (true, reply object); the
    // reply carries "id" when the order was opened, else the broker's
    // refusal. nullopt when the order went out and no reply came within
    // `timeout`; throws platform::OrderNotSent when it surely never left.
    virtual std::optional<std::pair<bool, platform::Json>> buy(const std::string& asset, double amount,
                                                               const std::string& dir, int duration,
                                                               std::chrono::milliseconds timeout) = 0;

    // The result of the order `ticket`, looked for every `polling` seconds on
    // the demo connection and then the real one: the profit of a closed order
    // (negative for a loss), or the refunded amount less the stake. nullopt
    // when no result came within `timeout` or the order's link closed.
    virtual std::optional<double> check_win(const platform::Json& ticket, std::chrono::milliseconds timeout,
                                            double polling = 1) = 0;

    // Makes an order that another client of the account placed known here,
    // from its reply (the second of what buy() gave) on: the broker sends
    // the deal's close and refund to the account's links, and this client
    // keeps them from now on for check_win, a refund set against the
    // reply's stake. A new login takes a trade's result wait over so. False
    // when the reply names no order id.
    virtual bool claim_order(const platform::Json& order) = 0;

    // The payout table: per asset name an object with "open", "payment" and
    // "turbo_payment" (payouts in percent). null when the broker's asset list
    // did not come within `timeout`.
    virtual platform::Json get_payment(std::chrono::milliseconds timeout) = 0;
};

}  // namespace quotex_client
