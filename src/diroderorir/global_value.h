#pragma once
// State of one IQ Option WebSocket connection that the connection object, the
// WebSocket client's handlers, the request channels and the facade share:
// session id, connection and error flags, send lock, selected balance, stored
// account for the silent re-login and the raw-message observer.
//
// One ConnectionState per start of a WebSocket, keyed by the connection id
// (the WebSocketApp's id: a process-wide counter, never reused). The
// connection owns its state; the registry below only finds a live state by id
// and forgets it when the connection drops it, so a new connection never
// inherits an old session id, balance or observer.
#include "platform/http_session.h"
#include "platform/json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace diroderorir::global_value {

using platform::Json;

struct Account {
    std::string email;
    std::string password;
};

// Request ids of one connection object: "1", "2", ... Shared by every
// connection id the object moves through, so an id is never handed out twice
// by one object, not even across reconnects.
class RequestCounter {
public:
    std::string next() { return std::to_string(next_.fetch_add(1)); }
    // Whether a reply's request id names one this counter handed out: the
    // decimal text of such an id, or that number. A reply under any other id
    // answers no request of ours.
    bool issued(const Json& request_id) const;

private:
    std::atomic<long long> next_{1};
};

// Observer of every decoded incoming message (the liveness stamp of the
// broker link). Runs on the receive thread while the send lock is held, so it
// must not send on the same connection.
using Observer = std::function<void(const Json&)>;

class ConnectionState {
public:
    ConnectionState(std::uint64_t id, Account account, std::optional<std::string> ssid,
                    std::shared_ptr<RequestCounter> counter, platform::ProxyConfig proxy);
    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    const std::uint64_t id;

    // The send lock. Every ordinary send and the handling of each incoming
    // message hold it; a drop holds it until the new socket is authenticated.
    // Senders wait for it with a deadline; the receive thread without one.
    std::timed_mutex ssl_Mutex;

    // Connection flag: none (not yet known), 1 (open), 0 (closed).
    std::optional<int> check_websocket_if_connect() const;
    void set_check_websocket_if_connect(std::optional<int> flag);
    bool check_websocket_if_error() const;
    std::optional<std::string> websocket_error_reason() const;
    // Records a reported error: its text, then the error flag.
    void set_error(std::string reason);

    // How the start of the socket ended.
    enum class Start { Open, Closed, Error, TimedOut };
    // Waits until the socket opened, closed or reported an error; the error
    // wins when both an error and the closed state are set.
    std::pair<Start, std::optional<std::string>> wait_started(std::chrono::milliseconds timeout) const;
    // Waits until the connection flag equals `flag`; false on time-out.
    bool wait_connect_flag(int flag, std::chrono::milliseconds timeout) const;

    std::optional<std::string> SSID() const;
    void set_SSID(std::optional<std::string> ssid);

    bool auto_reconnect() const { return auto_reconnect_.load(); }
    void set_auto_reconnect(bool on);
    // No entry (none) until the first close.
    std::optional<bool> happen_close() const;
    void set_happen_close(bool on);

    // The balance requests act on: null while none is selected.
    Json balance_id() const;
    void set_balance_id(Json id);
    // Stores id only while the selection is still `expected` (null: none
    // selected yet); true when it stored. The dispatcher's first-balances walk
    // uses it so that a balance the facade chose meanwhile is never replaced.
    bool compare_and_set_balance_id(const Json& expected, Json id);

    // Account mode ("REAL", "PRACTICE") -> that balance's id, filled by the
    // facade's balance switch. null for a mode not known yet.
    Json tmp_raw_balance_id(const std::string& mode) const;
    void set_tmp_raw_balance_id(const std::string& mode, Json id);
    std::map<std::string, Json> tmp_raw_balance_ids() const;
    void set_tmp_raw_balance_ids(std::map<std::string, Json> ids);

    Account account() const;

    // The HTTP session of the last silent re-login, logged out before the next.
    std::shared_ptr<platform::HttpSession> low_level_reconnect_session() const;
    void set_low_level_reconnect_session(std::shared_ptr<platform::HttpSession> session);

    Observer client_callback() const;
    void set_client_callback(Observer observer);

    // The proxy the connection was started with; reruns and re-logins keep it.
    const platform::ProxyConfig& proxy() const { return proxy_; }

    std::string get_req_id() { return counter_->next(); }
    const std::shared_ptr<RequestCounter>& counter() const { return counter_; }

    // Set when the owner closed the connection or dropped it: no rerun, no
    // re-login, no observer call, no dispatch after that.
    bool closed() const { return closed_.load(); }
    void mark_closed();

    // Waits until mark_closed() or the timeout; true when closed. The
    // receive thread's pause between failed reruns.
    bool wait_closed(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<int> connect_flag_;
    bool error_flag_ = false;
    std::optional<std::string> error_reason_;
    std::optional<std::string> ssid_;
    std::atomic<bool> auto_reconnect_{true};
    std::optional<bool> happen_close_;
    Json balance_id_;
    std::map<std::string, Json> tmp_raw_balance_id_;
    const Account account_;
    std::shared_ptr<platform::HttpSession> reconnect_session_;
    Observer observer_;
    const std::shared_ptr<RequestCounter> counter_;
    const platform::ProxyConfig proxy_;
    std::atomic<bool> closed_{false};
};

// Makes the state of a new connection id and registers it.
std::shared_ptr<ConnectionState> create(std::uint64_t id, Account account, std::optional<std::string> ssid,
                                        std::shared_ptr<RequestCounter> counter, platform::ProxyConfig proxy);
// The live state of a connection id; nullptr when there is none (never
// started, or dropped).
std::shared_ptr<ConnectionState> find(std::uint64_t id);
// Forgets a connection id; false when it had no entry.
bool remove(std::uint64_t id);
// The ids with a live entry, ascending.
std::vector<std::uint64_t> ids();

// The next request id of the connection; throws std::out_of_range for an id
// without a live entry.
std::string get_req_id(std::uint64_t object_id);

}  // namespace diroderorir::global_value
