#pragma once
// The Olymp Trade connection object: one WebSocket to the broker with its
// receive thread, the reply slots its dispatcher fills, the frame sender, one
// property per request kind, the HTTP session of the broker's API and its
// HTTP resources.
//
// The session id travels as the cookie "session" of the WebSocket handshake;
// there is no login frame and no keep-alive frame. The link is ready as soon
// as the handshake succeeds. Nothing reconnects: a closed link stays closed
// and every wait on its replies ends at once.
//
// Own it through a std::shared_ptr (Connection::create): the receive thread
// reaches it through a weak reference.
#include "olymptrade_client/global_value.h"
#include "olymptrade_client/http/login.h"
#include "olymptrade_client/http/logout.h"
#include "olymptrade_client/ws/chanels/base.h"
#include "olymptrade_client/ws/chanels/buy.h"
#include "olymptrade_client/ws/chanels/get_asset_data.h"
#include "olymptrade_client/ws/chanels/get_balance.h"
#include "olymptrade_client/ws/chanels/subscribe.h"
#include "olymptrade_client/ws/chanels/unsubscribe.h"
#include "platform/current_link.h"
#include "platform/exit_hooks.h"
#include "platform/http_session.h"
#include "platform/json.h"
#include "platform/link_state.h"
#include "platform/order_gate.h"
#include "platform/reply_maps.h"
#include "platform/session_cache.h"
#include "platform/websocket_app.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace olymptrade_client {

namespace ws {
class WebsocketClient;
}

using platform::Json;
using platform::Guarded;
using platform::KeyedSlot;
// Request ids and deal ids under which somebody waits for an answer.
using AwaitedKeys = platform::AwaitedKeys<Json>;

// URL scheme ("http", "https") to proxy address.
using Proxies = std::map<std::string, std::string>;

// A frame that could not be handed to an open socket (or the send lock was
// not free in time). Nothing is queued or retried.
struct SendError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request kind this client does not have; reading its accessor fails with
// it and sends nothing.
struct NotSupported : std::logic_error {
    using std::logic_error::logic_error;
};

// The optional constructor arguments, given by name.
struct ConnectOptions {
    std::optional<Proxies> proxies;
    std::optional<std::string> set_ssid;  // the session id the WebSocket is opened with
    bool auto_logout = true;
    std::optional<std::string> _2FA_TOKEN;
};

// (success, reason): (true, none) or (false, a text).
using ConnectResult = std::pair<bool, std::optional<std::string>>;

// The reason of a link that closed before it opened without an error.
inline constexpr const char* kClosedText = "Websocket connection closed.";

// The proxy of a proxy address: an optional "http...://" prefix, the host
// (the longest run without ":", "/" and blank), at most one more character,
// then the port digits (possibly none). nullopt when the text does not match.
std::optional<std::pair<std::string, std::string>> parse_proxy(const std::string& address);
// The WebSocket's proxy: the "http" entry parsed as above; no proxy without
// a mapping, without that entry or when it does not match. An empty port
// text is port 80.
platform::ProxyConfig websocket_proxy(const std::optional<Proxies>& proxies);

// The events the start-up data request asks for, in order (64 numbers).
const std::vector<int>& init_ansyc_events();
// The start-up data request: event 98 with the fixed request id
// "AVUO2SKENNV69TVDSL1" and init_ansyc_events().
Json init_ansyc_frame();
// The time request: [{"t": 2, "e": 90, "uuid": req_id}].
Json server_time_frame(const std::string& req_id);

class Connection : public ws::chanels::FrameSender,
                   public std::enable_shared_from_this<Connection>,
                   public platform::CurrentLink<ws::WebsocketClient, global_value::ConnectionState> {
public:
    // wss: the broker's WebSocket URL. Opens the session cache; sends
    // nothing, opens no socket. Throws platform::SessionCacheError when the
    // cache file of our own cannot be opened.
    static std::shared_ptr<Connection> create(std::string wss, std::string username, std::string password,
                                              ConnectOptions options = {});
    Connection(std::string wss, std::string username, std::string password, ConnectOptions options);
    // Closes the socket and waits (with a limit) for its receive thread.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // ---- reply slots, filled by the dispatcher; every wait on them ends
    // at once when the link closes ----
    KeyedSlot<Json> server_timestamp;  // request id -> the broker's time stamp
    // asset -> (time frame -> the latest candles of a subscription, at most
    // 600, newest first; and under 1 the last record of event 2)
    Guarded<std::map<Json, std::map<Json, Json>>> real_time_canlde;
    KeyedSlot<Json> real_time_quote;  // asset -> its latest quote
    // request id (text), "balance", "e_70" or an event number (integer) -> a
    // whole frame or one event object; a text never matches a number
    KeyedSlot<Json> raw_e98;
    KeyedSlot<Json> buy_data;       // request id -> the order answer record
    KeyedSlot<Json> check_win_end;  // deal id as received -> the closed deal
    KeyedSlot<Json> sub_uid;        // request id -> the subscription id

    // The request ids whose answers somebody waits for: only their answers
    // are filed (under the id in raw_e98, server_timestamp, buy_data and
    // sub_uid), and they go when the wait ends. A waiter holds its id from
    // before the request is sent until it has taken the answer or given up.
    AwaitedKeys requests{[this](const Json& id) {
        for (KeyedSlot<Json>* slot : {&raw_e98, &server_timestamp, &buy_data, &sub_uid})
            slot->erase(id);
    }};
    // The deals whose close somebody waits for: an accepted order's deal from
    // its answer on, and any deal while check_win waits for it. Only their
    // closes are filed in check_win_end, and each goes with its wait.
    AwaitedKeys deals{[this](const Json& id) { check_win_end.erase(id); }};

    // ---- connection settings ----
    const std::string wss_url;
    const std::string username;
    const std::string password;  // kept in memory only
    const std::optional<Proxies> proxies;
    const std::optional<std::string> _2FA_TOKEN;
    const std::optional<std::string> set_ssid;
    const bool auto_logout;
    // The HTTP session of the broker's API: cookie jar and default headers.
    platform::HttpSession session;

    // ---- HTTP ----
    // Merges headers into the session's defaults (same name replaced,
    // regardless of case), drops every session cookie, adds the cookies as
    // session cookies for every host.
    void set_session(const std::vector<std::pair<std::string, std::string>>& cookies, const platform::Headers& headers);
    // One request over the session with the connection's proxy; any status
    // is returned. Only the method, URL and status reach the log.
    platform::HttpResponse send_http_request(const std::string& url, const std::string& method,
                                             const std::optional<std::string>& data = std::nullopt,
                                             const std::vector<std::pair<std::string, std::string>>& params = {},
                                             const platform::Headers& headers = {},
                                             const std::vector<std::pair<std::string, std::string>>& cookies = {});
    http::Login login() { return http::Login(*this); }
    http::Logout logout() { return http::Logout(*this); }

    // ---- the session cache (platform::SessionCache ".olymptrade_client") ----
    // The session cached for the e-mail, unsealed; nullopt when none.
    std::optional<std::string> _get_session(const std::string& email);
    // Caches the session for the e-mail, replacing an earlier one.
    void _input_session(const std::string& email, const std::string& session);
    // The password login (login resource) with the stored e-mail, password
    // and second-factor token; a reply cookie "session" is cached for the
    // e-mail. The reply whatever its status.
    platform::HttpResponse get_ssid();

    // ---- WebSocket requests ----
    ws::chanels::Subscribe subscribe_realtime_candle() { return ws::chanels::Subscribe(*this); }
    ws::chanels::Unsubscribe unsubscribe_realtime_candle() { return ws::chanels::Unsubscribe(*this); }
    ws::chanels::get_balance Get_Balance() { return ws::chanels::get_balance(*this); }
    ws::chanels::get_asset_data Get_Asset_Data() { return ws::chanels::get_asset_data(*this); }
    ws::chanels::GetCandles getcandles() { return ws::chanels::GetCandles(*this); }
    ws::chanels::buy_digital buy() { return ws::chanels::buy_digital(*this); }
    ws::chanels::buy_by_price buy_price() { return ws::chanels::buy_by_price(*this); }
    ws::chanels::buy_by_time buy_time() { return ws::chanels::buy_by_time(*this); }
    ws::chanels::Sell_Option sell_option() { return ws::chanels::Sell_Option(*this); }
    ws::chanels::Cancel_Order cancel_order() { return ws::chanels::Cancel_Order(*this); }
    // Request kinds this client does not have: each throws NotSupported.
    [[noreturn]] void TWO_FA() const;
    [[noreturn]] void ssid() const;
    [[noreturn]] void Get_User_Profile_Client() const;
    [[noreturn]] void Request_Leaderboard_Userinfo_Deals_Client() const;
    [[noreturn]] void Get_Users_Availability() const;

    // Writes the frame (platform::py::dumps) on the current socket under its
    // send lock, then logs it at debug level. Throws SendError when there is
    // no open socket or the lock was not free within
    // "olymptrade/send_lock_timeout_seconds".
    void send_websocket_request(const Json& frame) override;
    void send_order(const Json& frame) override;
    // The selected account and its group; throws std::out_of_range before
    // the first start.
    ws::chanels::OrderAccount order_account() const override;
    void init_ansyc_data();
    void get_server_time(const std::string& req_id = "");

    // ---- life cycle ----
    // Starts the WebSocket with set_ssid as the handshake cookie and waits
    // until it opened, closed or failed; on success the session's cookie jar
    // gets the cookie "session". Throws std::invalid_argument (starting
    // nothing) without a session id.
    ConnectResult connect();
    // Starts a new socket under a new connection id (the previous id's state
    // is dropped) and waits, until "olymptrade/connect_timeout_seconds" at
    // the most, for its outcome; a close() meanwhile ends the wait.
    ConnectResult start_websocket(const std::optional<std::string>& session);
    // Closes the socket for good and waits (with a limit, once per socket)
    // for its receive thread; every wait on this connection's replies ends
    // at once, and so do its HTTP requests (the session takes none until
    // connect()). connect() also has it run when the program quits, while
    // the application object still exists.
    void close();
    // websocket_alive(), websocket(), websocket_client(), object_id() and
    // state() come with the current link.

    // The client of a new socket with its state, without starting its
    // receive loop; it becomes the current client. start_websocket uses it,
    // and tests feed frames to its on_message.
    std::shared_ptr<ws::WebsocketClient> prepare_websocket(const std::string& cookie);

    // ---- waiting on the reply slots ----
    // Waits until `slot` holds `key`, the link closes or `timeout` passes;
    // the value when it came.
    std::optional<Json> wait_reply(const KeyedSlot<Json>& slot, const Json& key,
                                   std::chrono::milliseconds timeout) const
    {
        return slot.wait_for(key, timeout);
    }
    // As wait_reply for the answer to a request whose claim `awaited` holds
    // (taken before the request went out), then gives the claim up, taking
    // in the same step what came: also an answer filed the moment the wait
    // ended.
    std::optional<Json> await_reply(AwaitedKeys::Hold awaited, const KeyedSlot<Json>& slot, const Json& key,
                                    std::chrono::milliseconds timeout) const
    {
        slot.wait_for(key, timeout);
        return awaited.finish([&](bool) { return slot.get(key); });
    }
    // Ends every wait on the reply slots at once; the client calls it when
    // the link closes.
    void close_link() { link_.close(); }

private:
    // At program exit (once per connection): the log-out when auto_logout
    // is set, then close().
    void register_exit_hook();
    platform::WebSocketApp::Options websocket_options(const std::string& cookie) const;
    static std::chrono::milliseconds connect_timeout();
    static std::chrono::milliseconds send_lock_timeout();
    void send_frame(const Json& frame, platform::WriteKind kind);

    platform::SessionCache cache_;
    platform::LinkState link_;  // the reply slots watch it
    std::atomic<std::uint64_t> closes_{0};  // close() calls; a start that sees it move gives up
    std::atomic<std::uint64_t> waited_for_{0};  // the link whose receive thread a close last waited for
    platform::OwnedExitHook exit_hook_;
};

}  // namespace olymptrade_client
