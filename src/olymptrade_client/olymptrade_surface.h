#pragma once
// What the trade side of the program calls on the Olymp Trade client
// (`Olymptrade`): placing a digital option, waiting for the deal's result and
// the session id the client was built with. The facade implements it; the
// buy adapter, the payout refresh and their tests work against it.
#include "broker_client.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <string>

namespace olymptrade_client {

class OlymptradeSurface : public BrokerClient {
public:
    // Places a digital option on the selected account (symbol, stake, "up" or
    // "down", position, duration in seconds) and waits for the broker's reply
    // to that request: the deal record (with "id") when the order was
    // accepted, else the first error record. nullopt when the order went
    // out and no reply came within `timeout`; throws platform::OrderNotSent
    // when the order surely never left this program.
    virtual std::optional<platform::Json> buy(const std::string& asset, double amount, const std::string& dir,
                                              int pos, int duration, std::chrono::milliseconds timeout) = 0;

    // The closed deal's balance change (negative for a loss), looked for
    // every `polling` seconds; nullopt when the deal was not reported closed
    // within `timeout`.
    virtual std::optional<double> check_win(const platform::Json& id, std::chrono::milliseconds timeout,
                                            double polling = 0.5) = 0;

    // The session id (the broker's "session" cookie) the client was built
    // with. A secret: never print it.
    virtual std::string set_ssid() const = 0;
};

}  // namespace olymptrade_client
