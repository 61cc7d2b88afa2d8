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
#include "platform/json.h"
#include "pocketoption_client/slots.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

class ConnectionState {
public:
    // `ssid`: the authorization frame the connection sends to the broker;
    // `also_wake`: woken with the state's own waiters at every change (the
    // connection object's reply waiters), when given.
    ConnectionState(std::uint64_t id, std::optional<std::string> ssid, std::shared_ptr<const Wakeup> also_wake = {});
    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    const std::uint64_t id;

    // The send lock: held by the receive thread while it handles one frame
    // and by every ordinary send. Senders wait for it with a deadline.
    std::timed_mutex ssl_Mutex;

    // Connected flag: none (started, not yet authorised), 1 (authorised), 0 (closed).
    std::optional<int> check_websocket_if_connect() const;
    void set_check_websocket_if_connect(std::optional<int> flag);
    bool check_websocket_if_error() const;
    std::optional<std::string> websocket_error_reason() const;
    void set_websocket_error_reason(std::optional<std::string> reason);
    // Records a reported error: its text, then the error flag.
    void set_error(std::string reason);

    // The authorization frame: "42" and the compact array ["auth", {session,
    // isDemo, uid, platform}]. Never logged.
    std::optional<std::string> SSID() const;
    void set_SSID(std::optional<std::string> ssid);

    // Set when the broker confirmed the authorization; cleared by an account switch.
    bool check_auth_finish() const;
    void set_check_auth_finish(bool done);
    // The broker's confirmation: the connected flag 1 and check_auth_finish, in one step.
    void set_authorized();
    // Set when the broker refused the authorization frame; cleared with
    // check_auth_finish by an account switch that sends a new one.
    bool auth_refused() const;
    void set_auth_refused(bool refused);
    // 1: the demo account is selected; 0: the real one.
    int account_mode_isDemo() const;
    void set_account_mode_isDemo(int is_demo);
    int balance_id() const;

    // The last balance the broker reported for each account; none until then.
    std::optional<Json> real_balance() const;
    std::optional<Json> practice_balance() const;
    void set_real_balance(Json value);
    void set_practice_balance(Json value);

    // Raw balances by account mode ("REAL", "PRACTICE") and field ("value",
    // "account_id"). A field never written reads as an empty object.
    Json balance(const std::string& mode, const std::string& field) const;
    void set_balance(const std::string& mode, const std::string& field, Json value);

    int auth_send_count() const;
    void raise_auth_send_count();

    // The next request id of this start: "1", "2", ...
    std::string get_req_id();

    // Set when the owner closed the connection: waits on it end at once.
    bool closed() const;
    void mark_closed();

    // Waits until ready() holds or the state is closed; true when ready()
    // held. ready() is checked at the start and after every change.
    template <class Ready, class Rep, class Period>
    bool wait_for(Ready&& ready, std::chrono::duration<Rep, Period> timeout) const
    {
        bool ok = false;
        changed_.wait_for(
            [&] {
                ok = ready();
                return ok || closed();
            },
            timeout);
        return ok;
    }
    // Woken by every change of this state; other sources that a waiter on
    // the state also watches may wake it too.
    const Wakeup& changed() const { return changed_; }

private:
    template <class F>
    void change(F&& f)
    {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        changed_.wake();
        if (also_wake_)
            also_wake_->wake();
    }

    mutable std::mutex mutex_;
    Wakeup changed_;
    const std::shared_ptr<const Wakeup> also_wake_;
    std::optional<int> connect_flag_;
    bool error_flag_ = false;
    std::optional<std::string> error_reason_;
    std::optional<std::string> ssid_;
    bool auth_finish_ = false;
    bool auth_refused_ = false;
    int is_demo_ = 1;
    int balance_id_ = 0;
    std::optional<Json> real_balance_;
    std::optional<Json> practice_balance_;
    Json balance_ = Json::object();
    int auth_send_count_ = 0;
    long long req_id_ = 1;
    std::atomic<bool> closed_{false};
};

// Makes the state of a new connection id and registers it.
std::shared_ptr<ConnectionState> create(std::uint64_t id, std::optional<std::string> ssid,
                                        std::shared_ptr<const Wakeup> also_wake = {});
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
