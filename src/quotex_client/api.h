#pragma once
// The Quotex connection object: one socket.io link (engine protocol 3) over a
// secure WebSocket to the broker for one account mode, authorised with the
// trader's session; the result slots the dispatcher fills; the sender every
// request channel writes through; the HTTP side (session cache, web form
// login) and one accessor per request channel.
//
// Own it through a std::shared_ptr (quotex_client::create): the receive
// thread reaches it through a weak reference, and a trade thread waiting on
// its slots keeps it alive while the facade builds a new one.
//
// Waiting on a reply: remove the key (or leave it absent), send, then wait
// with wait_for(): every frame the dispatcher handles, every change of the
// link state and close() wake the waiters, and a wait gives up at once when
// the link is closed. An order reply is awaited through an AwaitedReply,
// which files it only while its order waits; the order's reply, refund and
// closed deal are kept only from that answer until its result wait ends.
#include "platform/current_link.h"
#include "platform/exit_hooks.h"
#include "platform/http_session.h"
#include "platform/json.h"
#include "platform/order_gate.h"
#include "platform/session_cache.h"
#include "platform/websocket_app.h"
#include "quotex_client/global_value.h"
#include "quotex_client/http/login.h"
#include "quotex_client/http/logout.h"
#include "quotex_client/slots.h"
#include "quotex_client/ws/chanels/auth.h"
#include "quotex_client/ws/chanels/buy.h"
#include "quotex_client/ws/chanels/candle.h"
#include "quotex_client/ws/chanels/get_asset_data.h"
#include "quotex_client/ws/chanels/get_balance.h"
#include "quotex_client/ws/chanels/ping_server.h"
#include "quotex_client/ws/chanels/settings.h"
#include "quotex_client/ws/chanels/subscribe.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quotex_client {

using platform::Json;

namespace ws {
class WebsocketClient;
}

// A bounded first-in-first-out queue of quote records ({"time", "price"});
// appending to a full queue drops its oldest record.
struct QuoteQueue {
    explicit QuoteQueue(std::size_t maxlen = 0) : maxlen(maxlen) {}
    std::deque<Json> items;
    std::size_t maxlen;
    void append(Json quote)
    {
        if (maxlen == 0)
            return;
        if (items.size() >= maxlen)
            items.pop_front();
        items.push_back(std::move(quote));
    }
};

// Observer of every raw incoming frame (text, or the bytes of a binary
// frame). Runs on the receive thread, where a locked send on the same link
// is refused: it must not send on it.
using RawObserver = std::function<void(const std::string& frame, bool binary)>;

// TLS options of the link and of the HTTP side: the server's certificate and
// host name are always verified, against this CA bundle (empty: the setting
// "tls/ca_bundle", else the system store).
struct SslOptions {
    std::string ca_bundle;
};

// The optional constructor arguments, given by name.
struct ConnectOptions {
    std::optional<std::string> weboscket_cookie;  // Cookie of the handshake
    std::optional<std::string> email;
    std::optional<std::string> password;
    platform::Headers header;                       // handshake headers, sent as given
    std::map<std::string, std::string> proxies;     // scheme -> proxy address; "http" is the socket's
    std::optional<std::string> set_ssid;            // the authorization frame; none: the web form login
    bool auto_logout = true;
    std::optional<std::string> _2FA_TOKEN;
    // Woken with the connection's own wake-ups (the facade shares one between
    // its two connections so that a wait can watch both); none: its own.
    std::shared_ptr<Wakeup> wakeup;
};

// (success, reason): (true, none) or (false, a text).
using ConnectResult = std::pair<bool, std::optional<std::string>>;

class quotex_client : public std::enable_shared_from_this<quotex_client>,
                      public platform::CurrentLink<ws::WebsocketClient, global_value::ConnectionState> {
public:
    // Sends nothing, opens nothing, starts no thread.
    quotex_client(std::string wss, SslOptions sslopt, ConnectOptions options = {});
    static std::shared_ptr<quotex_client> create(std::string wss, SslOptions sslopt, ConnectOptions options = {});
    // Closes the link and waits (with a limit) for its receive thread.
    ~quotex_client();
    quotex_client(const quotex_client&) = delete;
    quotex_client& operator=(const quotex_client&) = delete;

    // ---- construction arguments ----
    const SslOptions sslopt;
    const std::string wss_url;
    const std::optional<std::string> weboscket_cookie;
    const std::optional<std::string> email;
    const std::optional<std::string> password;
    const platform::Headers header;
    const std::map<std::string, std::string> proxies;
    const std::optional<std::string> set_ssid;
    const bool auto_logout;
    const std::optional<std::string> _2FA_TOKEN;

    // Closed when the link closes: every wait on the slots below ends then.
    LinkState link_state;

    // ---- result slots ----
    KeyedSlot<std::string> server_timestamp;  // request number -> reply (nothing fills it on this link)
    KeyedSlot<std::string> raw_e98;           // reply kind -> reply (nothing fills it on this link)
    AwaitedSlot<std::string> request_data;    // request number as text -> order reply, while awaited
    KeyedSlot<std::string> candle_v2_data;    // asset -> candle list ("history")
    // The three below hold orders this link carries only (see note_order).
    KeyedSlot<Json> check_win_refund_data;    // ticket as received -> cancel reply
    KeyedSlot<Json> check_win_close_data;     // deal id as received -> closed deal
    KeyedSlot<Json> buy_info;                 // order id as received -> order reply
    KeyedSlot<Json> getcandle_data;           // history index as received -> history reply
    Guarded<Json> settings_list{Json::object()};  // the empty table until the broker's list arrives
    Guarded<Json> signal_data{Json::object()};    // asset -> entry key -> {"dir", "duration"}
    Slot updateAssets_data;                        // the last asset list; none until one arrives
    Guarded<std::map<std::string, QuoteQueue>> realtime_price;  // asset -> quote queue

    // The persistent HTTP session of the connection (default headers,
    // cookie jar, verified TLS; no proxy from the environment).
    platform::HttpSession session;

    // ---- link ----
    // Logs out (the broker has no logout: nothing is sent), registers the
    // exit-time logout with auto_logout (one entry while this connection
    // lives, removed by close()), then starts the link and waits until the
    // broker authorised it, the link closed or failed, or the deadline
    // "quotex/connect_timeout_seconds" passed. A failed start closes the
    // socket it opened. A close() meanwhile ends the wait at once with
    // "Websocket connection closed.". Throws platform::NetworkError when the
    // web form login (no session given) got no reply.
    ConnectResult connect(int isDemo);
    ConnectResult start_websocket(int isDemo);
    // Sends one text frame while the link is authorised, under the send lock
    // unless no_force_send is false; true when the frame went to the open
    // socket. A frame for a link not (or no longer) authorised is dropped
    // without an error, and so is one whose send lock could not be had in
    // "quotex/send_lock_timeout_seconds" (logged). A text that is no frame of
    // this link (it does not start with an engine packet type, as the
    // numbered requests of the leftover channels) is not sent either: the
    // server would drop the link for it (logged). Frames of the event
    // "authorization" are never logged; others at debug level, masked. An
    // order (kind Order) is held back once orders are stopped, looked at
    // right before the write: platform::OrdersStopped is thrown then.
    bool send_websocket_request(const std::string& data, bool no_force_send = true,
                                platform::WriteKind kind = platform::WriteKind::Request);
    // Closes the link for good: the socket is closed, the receive thread has
    // ended (or is abandoned after a short limit), waiters wake and give up,
    // the HTTP requests of the connection (a login's included) end at once,
    // the exit-time logout is withdrawn. Never throws.
    void close();
    // websocket_alive(), websocket(), websocket_client(), object_id() and
    // state() come with the current link; the state stays readable after
    // close (SSID, balances).
    // As state(), throwing std::logic_error before the start.
    std::shared_ptr<global_value::ConnectionState> state_or_throw() const;
    // Makes the state of a connection id (SSID from set_ssid).
    std::shared_ptr<global_value::ConnectionState> init_global_value(std::uint64_t object_id, int isDemo);
    // Forgets the state of a connection id; false when it had none.
    bool del_init_global_value(std::uint64_t object_id);
    // The next request number of the current link; throws std::logic_error
    // before the start.
    std::string get_req_id();
    // Whether the link is authorised now (state 1).
    bool authorised() const;
    // Whether the link was closed (state 0, or close() called).
    bool link_closed() const;

    // The client of a new link with its state, without starting its receive
    // loop; it becomes the current client. start_websocket uses it, and tests
    // feed frames to its on_message.
    std::shared_ptr<ws::WebsocketClient> prepare_websocket(int isDemo);

    // ---- order replies ----
    // A reply awaited for one request number: while it lives the dispatcher
    // files the reply to that number in request_data; its wait (or its end,
    // when it never waited) takes out whatever came, and a reply that comes
    // later is dropped on arrival, so late answers never pile up. Made
    // before the request is sent; it must not outlive its connection.
    class AwaitedReply {
    public:
        AwaitedReply(quotex_client& connection, std::string request_id);
        ~AwaitedReply();
        AwaitedReply(const AwaitedReply&) = delete;
        AwaitedReply& operator=(const AwaitedReply&) = delete;
        // Waits for the reply (bounded; ends at once when the link closes)
        // and ends the wait: the reply, also one filed the moment the wait
        // ended. Once.
        std::optional<Json> wait_for(std::chrono::milliseconds timeout) const;

    private:
        quotex_client& connection_;
        const std::string request_id_;
        mutable bool finished_ = false;
    };
    // Files a reply under its request number when that number is awaited;
    // false when nobody waits for it (the reply is dropped). A reply that
    // opened an order (a usable order id) also notes the order and keeps
    // the reply in buy_info, in the same step: the order's close may come
    // right behind its answer, before the waiter has even woken.
    bool file_reply(const std::string& request_id, Json reply);

    // The orders this link carries, by the order id of their reply: those
    // that went out on it, from their answer on, and those whose result is
    // awaited on it without having been placed through it. A result wait
    // for an order that went out here ends with this link.
    void note_order(const Json& order_id);
    // Makes an order that another client of the account placed carried
    // here, from its reply (as an order's answer gives it, with "id" and
    // its stake "amount") on: its refund and closed deal are kept, and the
    // reply with them in the same step, so that a refund is set against
    // the order's stake however soon it comes. False, changing nothing, for
    // a reply whose id is no order id.
    bool claim_order(const Json& reply);
    bool carries_order(const Json& order_id) const;
    // How many orders this link carries now.
    std::size_t carried_orders() const;
    // Files a refund or a closed deal (`records` is check_win_refund_data or
    // check_win_close_data) of an order this link carries; false, keeping
    // nothing, for any other order: one whose answer came too late, whose
    // result wait has ended, or that was never placed here.
    bool file_deal_record(KeyedSlot<Json>& records, const Json& order_id, Json record);
    // No result of this order is awaited any more: it and what this link
    // filed of it (its reply, its refund, its closed deal) go, and records
    // that come later are dropped.
    void forget_order(const Json& order_id);
    // As forget_order, running take() first in the same step (what came as
    // the wait ended is still seen); returns what it returns. take() must
    // not come back into this link's orders.
    template <class Take>
    auto forget_order(const Json& order_id, Take&& take) -> decltype(take())
    {
        return orders_.forget(order_id, std::forward<Take>(take));
    }
    // Runs hook(order id) as an order is forgotten, before what came is
    // taken: lets a test file a record exactly as a result wait ends.
    void at_forget_order(std::function<void(const Json&)> hook) { orders_.at_give_up(std::move(hook)); }

    // The observer of every raw incoming frame.
    void set_client_callback(RawObserver observer);
    RawObserver client_callback() const;

    // The frame the dispatcher is holding as the header of the next
    // attachment ("" when none).
    std::string _temp_status() const;
    void set_temp_status(std::string header);

    // Waits until look() gives a value, the link closes (a last look is
    // made) or the timeout passes; nullopt unless look() gave one. look()
    // runs under the wake-up's lock: it must not wait or wake itself.
    template <class Look>
    auto wait_for(Look look, std::chrono::milliseconds timeout) const -> decltype(look())
    {
        decltype(look()) found;
        wakeup_->wait_for(
            [&] {
                found = look();
                return found.has_value() || link_closed();
            },
            timeout);
        return found;
    }
    // Wakes every waiter on this connection (and on the shared wake-up).
    void wake() const { wakeup_->wake(); }
    // The link closed (by either side, or dropped): its waits end now.
    void link_lost();
    const std::shared_ptr<Wakeup>& wakeup() const { return wakeup_; }

    // ---- requests sent directly ----
    // "instruments/update" {asset, period 60}, "chart_notification/get",
    // "depth/unfollow" asset, "depth/follow" asset; true when all four went out.
    bool prepare_doing_buy(const std::string& asset);
    // The candle-list header, sent as a frame of its own.
    bool get_candle_v2();
    // The server-time and initial-data requests in the numbered-event form;
    // no such text is sent on this link (see send_websocket_request), so they
    // give false.
    bool get_server_time(const std::string& req_id);
    bool init_ansyc_data();

    // ---- HTTP side ----
    // The session cache (the file ".quotex_client" of the per-user cache
    // folder, opened when the object is built): the cached session of an
    // account e-mail (exact match); none when none is cached, the value cannot
    // be read back by this user, or the cache is off (a planted or foreign
    // file). Throws platform::SessionCacheError when the query fails.
    std::optional<std::string> _get_session(const std::string& email);
    void _input_session(const std::string& email, const std::string& session_value);
    // One request through the connection's session (its default headers and
    // cookies, its proxy map's "https" or "http" entry); the reply whatever
    // its status. Only the method, the address and the status are logged.
    platform::HttpResponse send_http_request(const std::string& url, const std::string& method,
                                             const std::optional<std::string>& data = {},
                                             const http::Params& params = {}, const platform::Headers& headers = {},
                                             const std::vector<std::pair<std::string, std::string>>& cookies = {});
    // Merges headers into the session's defaults, drops the session cookies,
    // adds the given cookies for every host.
    void set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                     const platform::Headers& headers);
    // The password login (which sends nothing, see http::Login); a "session"
    // cookie of its reply would be cached under the e-mail.
    platform::HttpResponse get_ssid();
    // The web form login on the broker's web site (the host of the setting
    // "quotex/host"): sign-in page, form post, trade page; the trade page's
    // "window.settings" object. None when the form post got no reply, the
    // page has no form token or no settings object that parses. Throws
    // platform::NetworkError when the sign-in page got no reply.
    std::optional<Json> get_websocket_data(const std::string& email, const std::string& password);
    // The cookies the sign-in form's reply set; none before a form login.
    std::optional<std::map<std::string, std::string>> response_cookies() const;

    // ---- HTTP resources ----
    http::Login login() { return http::Login(shared_from_this()); }
    http::Logout logout() { return http::Logout(shared_from_this()); }

    // ---- request channels (a new channel at every access) ----
    ws::chanels::changeSymbol subscribe_realtime_candle() { return ws::chanels::changeSymbol(*this); }
    ws::chanels::unsubfor unsubscribe_realtime_candle() { return ws::chanels::unsubfor(*this); }
    ws::chanels::auth_mode Auth_Mode() { return ws::chanels::auth_mode(*this); }
    ws::chanels::Settings settings() { return ws::chanels::Settings(*this); }
    ws::chanels::Ping_To_Server ping_to_server() { return ws::chanels::Ping_To_Server(*this); }
    ws::chanels::Ping_To_Server_2 ping_to_server_2() { return ws::chanels::Ping_To_Server_2(*this); }
    ws::chanels::get_balance Get_Balance() { return ws::chanels::get_balance(*this); }
    ws::chanels::get_asset_data Get_Asset_Data() { return ws::chanels::get_asset_data(*this); }
    ws::chanels::loadHistoryPeriod getcandles() { return ws::chanels::loadHistoryPeriod(*this); }
    ws::chanels::buy_binary buy() { return ws::chanels::buy_binary(*this); }
    ws::chanels::Subscribe_Signal subscribe_signal() { return ws::chanels::Subscribe_Signal(*this); }
    ws::chanels::cancelOrder sell_option() { return ws::chanels::cancelOrder(*this); }

    // The settings the waits read.
    static std::chrono::milliseconds connect_timeout();
    static std::chrono::milliseconds send_lock_timeout();

private:
    platform::WebSocketApp::Options websocket_options() const;
    void register_exit_logout();
    bool closed_by_owner() const { return closed_.load(); }
    // The authorization frame of a start: built from the form login's token
    // or rewritten from set_ssid with the account flag; a reason on failure.
    std::pair<std::optional<std::string>, std::optional<std::string>> authorization_frame(
        const std::optional<std::string>& stored, int isDemo);

    // Carries the order with its reply, in one step.
    void carry_order(const Json& order_id, const Json& reply);

    const std::shared_ptr<Wakeup> wakeup_;

    // The orders this link carries (see note_order), with what it filed of
    // each; forgetting one takes those out.
    platform::AwaitedKeys<Json> orders_{[this](const Json& order_id) {
        for (KeyedSlot<Json>* slot : {&buy_info, &check_win_refund_data, &check_win_close_data})
            slot->erase(order_id);
    }};

    mutable std::mutex mutex_;  // guards the members below
    RawObserver observer_;
    std::string temp_status_;
    std::optional<std::map<std::string, std::string>> response_cookies_;
    std::atomic<bool> closed_{false};
    platform::OwnedExitHook exit_hook_;  // the exit-time logout, while this connection lives

    std::unique_ptr<platform::SessionCache> cache_;  // null when it could not be opened
};

// A setting of whole seconds (at least 1).
std::chrono::milliseconds seconds_setting(const char* key);

// The text of a page after the first `marker`, up to the first `until`
// after it (with the first character of `until` when keep_first); none when
// either is missing.
std::optional<std::string> text_after(std::string_view page, std::string_view marker, std::string_view until,
                                      bool keep_first);

// The socket's HTTP proxy from a proxy address of the "http" entry: the host
// and port that "(?:http.*://)?(?P<host>[^:/ ]+).?(?P<port>[0-9]*).*" finds
// first; none when it finds nothing. An empty port reads 0 (the proxy's
// default port 80).
std::optional<platform::ProxyConfig> socket_proxy(const std::string& address);

// Whether an order id of a reply can stand for its order: a text or a
// finite number (an id that equals nothing, or a list, could never be
// matched to its result).
bool usable_order_id(const Json& id);

}  // namespace quotex_client
