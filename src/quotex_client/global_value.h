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
#include "platform/json.h"
#include "quotex_client/slots.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quotex_client::global_value {

using platform::Json;

class ConnectionState {
public:
    // isDemo: 1 for the demo account, 0 for the real one. ssid: the
    // authorization frame the link starts with (none: not known yet).
    ConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid);
    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    const std::uint64_t id;

    // The send lock: every locked send and the handling of each incoming
    // frame hold it. Senders wait for it with a deadline; the receive thread
    // without one.
    std::timed_mutex ssl_Mutex;

    // Link state: none (started, neither authorised nor closed yet), 1
    // (authorised), 0 (closed).
    std::optional<int> check_websocket_if_connect() const;
    void set_check_websocket_if_connect(int flag);
    bool check_websocket_if_error() const;
    std::optional<std::string> websocket_error_reason() const;
    // Records a reported error: its text first, then the error flag.
    void set_error(std::string reason);

    // The complete authorization frame of the link.
    std::optional<std::string> SSID() const;
    void set_SSID(std::optional<std::string> frame);

    // The account this link trades on: 1 demo, 0 real.
    int account_mode_isDemo() const { return account_mode_isDemo_; }
    // Kept for the client's surface; means nothing to this broker.
    Json balance_id() const { return 0; }

    // Whether the broker accepted the authorization (set together with link state 1).
    bool check_auth_finish() const;
    // Marks the link authorised: state 1 and check_auth_finish.
    void set_authorised();
    int auth_send_count() const;
    void count_auth_sent();

    // The last balances the broker reported on this link.
    std::optional<Json> real_balance() const;
    std::optional<Json> practice_balance() const;
    void set_real_balance(Json value);
    void set_practice_balance(Json value);
    // Account mode -> {"value", "account_id"}; filled only by the facade's
    // raw balance query.
    Json balance() const;
    void set_balance(const std::string& mode, Json value, Json account_id);

    // The next request number of this link: "1", "2", ...
    std::string get_req_id();

    // Woken after every change above: waiters on the link's state re-check.
    Wakeup changed;

    // How the start of the link ended.
    enum class Start { Authorised, Closed, Error, TimedOut };
    // Waits until the link is authorised, closed or failed; an error wins
    // over a close, as the start reads the error flag first.
    std::pair<Start, std::optional<std::string>> wait_started(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    std::optional<int> connect_flag_;
    bool error_flag_ = false;
    std::optional<std::string> error_reason_;
    std::optional<std::string> ssid_;
    const int account_mode_isDemo_;
    bool auth_finish_ = false;
    int auth_send_count_ = 0;
    std::optional<Json> real_balance_;
    std::optional<Json> practice_balance_;
    Json balance_ = Json::object();
    long long req_id_ = 1;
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
