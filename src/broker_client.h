#pragma once
// The logged-in broker or exchange client as the rest of the program sees it:
// the operations every broker offers. Trading itself (buy, check_win) takes
// each broker's own arguments, so the buy adapters work on the concrete
// client class they belong to (chosen by the session's broker name).
#include "platform/json.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

class BrokerClient {
public:
    // Called with every incoming message of the broker link, on the client's
    // receiving thread.
    using Observer = std::function<void(const platform::Json& message)>;

    virtual ~BrokerClient() = default;

    // Logs in and readies the client: (true, "") or (false, reason).
    virtual std::pair<bool, std::string> connect() = 0;
    // "REAL" or "PRACTICE": the account whose money the next trades use.
    // Any other word is refused with false and changes nothing.
    virtual bool change_balance(const std::string& mode) = 0;
    // The amount of the selected account; nullopt when the broker gave none.
    virtual std::optional<double> get_balance() = 0;
    virtual void set_call_back_for_client(Observer observer) = 0;
    // Closes the broker link; no effect on clients that have nothing to close.
    virtual void close() {}
    // Whether close() was called (or the link ended for good): nothing more
    // will come on this client. A client that cannot tell says false.
    virtual bool closed() const { return false; }
};
