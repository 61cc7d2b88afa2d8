#pragma once
// The session record: which broker the trader chose, the logged-in client of
// that broker and the account's login name. One instance lives in the shared
// state for the whole run; only its fields change, each replaced whole.
#include "global_value.h"

#include <memory>
#include <optional>
#include <string>

class BrokerClient;

namespace login_object {

class login_session {
public:
    explicit login_session(std::optional<std::string> broker_name = std::nullopt,
                           std::shared_ptr<BrokerClient> login_broker = nullptr,
                           std::optional<std::string> Email = std::nullopt);

    // One of the broker name constants of the shared state; null until chosen.
    global_value::SharedValue<std::optional<std::string>> broker_name;
    // Shared ownership: a thread that took the client keeps it alive while it
    // uses it, also after the field is cleared. Clearing does not close it.
    // Watched: a trade whose client was closed waits here for the next login.
    global_value::SharedValue<std::shared_ptr<BrokerClient>> login_broker;
    // The account's login name; names the trade store file.
    global_value::SharedValue<std::optional<std::string>> Email;
};

}  // namespace login_object
