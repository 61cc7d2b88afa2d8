#pragma once
// What a broker client keeps for one start of its WebSocket, shared by the
// connection object, the WebSocket handlers, the request channels and the
// facade: the link flag, the error flag and its reason, the session or
// authorization frame, the send lock, the request counter and whether the
// owner closed the link. Each client's global_value derives its own state
// from it and adds what only that broker has.
//
// Every change wakes the waiters at once (no polling); marking the state
// closed ends every wait on it.
#include "platform/json.h"
#include "platform/reply_maps.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class ConnectionState {
public:
    // ssid: the session or authorization frame the link starts with (none:
    // not known yet); also_wake: woken with the state's own waiters at
    // every change (the connection object's reply waiters), when given.
    ConnectionState(std::uint64_t id, std::optional<std::string> ssid, std::shared_ptr<const Wakeup> also_wake = {});
    virtual ~ConnectionState() = default;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // The connection id: the WebSocketApp's id, never reused.
    const std::uint64_t id;

    // The send lock: every locked send and the handling of each incoming
    // frame hold it. Senders wait for it with a deadline; the receive thread
    // without one.
    std::timed_mutex ssl_Mutex;

    // Link flag: none (started), 1 (open or authorised, as the broker's link
    // counts it), 0 (closed).
    std::optional<int> check_websocket_if_connect() const;
    void set_check_websocket_if_connect(std::optional<int> flag);
    bool check_websocket_if_error() const;
    std::optional<std::string> websocket_error_reason() const;
    void set_websocket_error_reason(std::optional<std::string> reason);
    // Records a reported error: its text, then the error flag. The link flag
    // is left alone.
    void set_error(std::string reason);

    // The session or authorization frame of the link. Never logged.
    std::optional<std::string> SSID() const;
    void set_SSID(std::optional<std::string> ssid);

    // The next request id of this start: "1", "2", ... (the value before
    // the increment).
    std::string get_req_id();

    // Set once the link closed for good or its owner closed it: every wait
    // on the state ends then.
    bool closed() const;
    void mark_closed();

    // How the start of the link ended.
    enum class Start { Open, Closed, Error, TimedOut };
    // Waits until the link flag is set, an error was reported or the state
    // was closed. An error wins over the rest; the link is open only with
    // flag 1 on a state not closed.
    std::pair<Start, std::optional<std::string>> wait_started(std::chrono::milliseconds timeout) const;

    // Waits until ready() holds or the state is closed; true when ready()
    // held. ready() is checked at the start and after every change; it may
    // read the state but must not change it.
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

protected:
    // Runs f() under the state's lock, then wakes every waiter.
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
    // Runs f() under the state's lock and returns what it returns.
    template <class F>
    decltype(auto) read(F&& f) const
    {
        std::lock_guard lock(mutex_);
        return f();
    }
    // The link flag, for a change() that sets it together with other values.
    std::optional<int>& connect_flag_locked() { return connect_flag_; }

private:
    mutable std::mutex mutex_;
    Wakeup changed_;
    const std::shared_ptr<const Wakeup> also_wake_;
    std::optional<int> connect_flag_;
    bool error_flag_ = false;
    std::optional<std::string> error_reason_;
    std::optional<std::string> ssid_;
    long long req_id_ = 1;
    bool closed_ = false;
};

// The state of a socket.io broker link that authorises itself with a frame
// and reports the account's balances on the link: whether the broker took
// the authorization, how many frames were sent for it, the account it trades
// on and the last balances the broker reported.
class AuthorisedConnectionState : public ConnectionState {
public:
    // isDemo: the account the link starts on, 1 demo, 0 real.
    AuthorisedConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid,
                              std::shared_ptr<const Wakeup> also_wake = {});

    // Set when the broker accepted the authorization.
    bool check_auth_finish() const;
    void set_check_auth_finish(bool done);
    // The broker's acceptance: link flag 1 and check_auth_finish, in one step.
    void set_authorized();
    int auth_send_count() const;
    void raise_auth_send_count();

    // The account this link trades on: 1 demo, 0 real.
    int account_mode_isDemo() const;
    void set_account_mode_isDemo(int isDemo);
    // Kept for the client's surface; means nothing to these brokers.
    Json balance_id() const { return 0; }

    // The last balances the broker reported on this link; none until then.
    std::optional<Json> real_balance() const;
    std::optional<Json> practice_balance() const;
    void set_real_balance(Json value);
    void set_practice_balance(Json value);

private:
    bool auth_finish_ = false;
    int auth_send_count_ = 0;
    int is_demo_;
    std::optional<Json> real_balance_;
    std::optional<Json> practice_balance_;
};

}  // namespace platform
