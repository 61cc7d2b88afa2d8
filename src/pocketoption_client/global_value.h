#pragma once
// State of one Pocket Option WebSocket connection that the connection object,
// the WebSocket client's handlers, the request channels and the facade share:
// the authorization frame, the connected, error and authorization flags, the
// send lock, the account mode, the balances the broker reported and the
// request counter; and the three values of the whole package: the raw-frame
// observer, the wait for an authorization and the regional endpoints.
//
// One ConnectionState per start of a WebSocket, keyed by the connection id
// (the WebSocketApp's id: a process-wide counter, never reused). The
// connection object owns the state of its start; the registry only finds a
// live state by id, and forgets it when the state goes, so a connection never
// inherits the flags, balances or session of another.
//
// Every change wakes the waiters at once (no polling), and marking the state
// closed ends every wait on it.
#include "platform/connection_state.h"
#include "platform/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace pocketoption_client::global_value {

using platform::Json;

// Observer of every raw incoming frame of every Pocket Option connection: a
// text frame as a JSON text, a binary frame as JSON binary data. Called on
// the receive thread while the connection's send lock is held, so it must
// not send on that connection.
using Observer = std::function<void(const Json& frame)>;

// The connected flag of ConnectionState: none (started, not yet
// authorised), 1 (authorised), 0 (closed). The account starts on demo.
class ConnectionState : public platform::AuthorisedConnectionState {
public:
    // `ssid`: the authorization frame the connection sends to the broker:
    // "42" and the compact array ["auth", {session, isDemo, uid, platform}].
    ConnectionState(std::uint64_t id, std::optional<std::string> ssid);

    // Set when the broker refused the authorization frame; cleared with
    // check_auth_finish by an account switch that sends a new one.
    bool auth_refused() const;
    void set_auth_refused(bool refused);

    // Raw balances by account mode ("REAL", "PRACTICE") and field ("value",
    // "account_id"). A field never written reads as an empty object.
    Json balance(const std::string& mode, const std::string& field) const;
    void set_balance(const std::string& mode, const std::string& field, Json value);

    // The account's currency as the broker's balance reports name it; none
    // until one did.
    std::optional<std::string> currency() const;
    void set_currency(std::string currency);

private:
    bool auth_refused_ = false;
    std::optional<std::string> currency_;
    Json balance_ = Json::object();
};

// Makes the state of a new connection id and registers it.
std::shared_ptr<ConnectionState> create(std::uint64_t id, std::optional<std::string> ssid);
// The live state of a connection id; nullptr when there is none.
std::shared_ptr<ConnectionState> find(std::uint64_t id);
// The ids with a live entry, ascending.
std::vector<std::uint64_t> ids();
// The next request id of the connection; throws std::out_of_range for an id
// without a live entry.
std::string get_req_id(std::uint64_t object_id);

// ---- values of the whole package ----

// The observer of every connection; an empty function stops observing.
Observer client_callback();
void set_client_callback(Observer observer);

// Seconds a connection start waits for the broker's authorization (2 until a
// facade sets it; the facade built last sets it for every later start).
double wait_connect_sec();
void set_wait_connect_sec(double seconds);

// The regional WebSocket endpoints, in the order they are tried: asia, msk,
// spb, eu, us-south, us-north, each "wss://<host><setting pocketoption/ws_path>"
// with the host from the setting "pocketoption/ws_host_<region>" ("-" written
// "_"). A region whose setting is empty (the default: the broker publishes
// no hosts) is left out.
std::vector<std::string> websocket_url();
// The six region names in order, and the URL of one host.
const std::vector<std::string>& regions();
std::string endpoint_url(const std::string& host);

}  // namespace pocketoption_client::global_value

namespace pocketoption_client {

// The package's logging, set up once per process by the first Pocket Option
// facade or connection object: the package's own loggers
// ("pocketoption_client.api", ".ws.client", ...) keep the program's level,
// the WebSocket library's logger "websocket" writes from the debug level
// up. Later calls change nothing.
void _prepare_logging();

}  // namespace pocketoption_client
