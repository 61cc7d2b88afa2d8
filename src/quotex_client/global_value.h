#pragma once
// What the Quotex transport shares between threads for each live link: the
// link state (authorised, closed, failed), the authorization frame, the send
// lock, the balances the broker reported and the request counter; and, for
// the whole process, the broker's current web host.
//
// One ConnectionState per start of a link, keyed by the connection id (the
// WebSocketApp's id: a process-wide counter, never reused). The connection
// object owns the state of its link; the registry only finds a live state by
// id and forgets it when its owner drops it, so no entry outlives its link's
// owner and a new link never inherits an old one's frame or balances.
#include "platform/connection_state.h"
#include "platform/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quotex_client::global_value {

using platform::Json;

// The link state of ConnectionState: none (started, neither authorised nor
// closed yet), 1 (authorised), 0 (closed).
class ConnectionState : public platform::AuthorisedConnectionState {
public:
    // isDemo: 1 for the demo account, 0 for the real one. ssid: the
    // authorization frame the link starts with (none: not known yet).
    ConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid);

    // Account mode -> {"value", "account_id"}; filled only by the facade's
    // raw balance query.
    Json balance() const;
    void set_balance(const std::string& mode, Json value, Json account_id);

private:
    Json balance_ = Json::object();
};

// Makes the state of a new link and registers it.
std::shared_ptr<ConnectionState> create(std::uint64_t id, int isDemo, std::optional<std::string> ssid);
// The live state of a connection id; nullptr when there is none.
std::shared_ptr<ConnectionState> find(std::uint64_t id);
// Forgets a connection id; false when it had no entry.
bool remove(std::uint64_t id);
// The ids with a live entry, ascending.
std::vector<std::uint64_t> ids();

// The next request number of a link; throws std::out_of_range for an id
// without a live entry (nothing changes then).
std::string get_req_id(std::uint64_t object_id);

// The broker's current web host (host, or host:port) for the whole process:
// the last facade built sets it; none until then.
std::optional<std::string> quotex_netloc();
void set_quotex_netloc(std::optional<std::string> host);

// The broker's regional socket addresses: the setting
// "quotex/regional_ws_urls", blank-separated. Nothing in the client connects
// to them. (The lookup of the current web host lives with the browser login:
// robot::get_quotex_net.)
std::vector<std::string> websocket_url();

}  // namespace quotex_client::global_value
