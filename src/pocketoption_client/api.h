#pragma once
// The Pocket Option connection object: one WebSocket to one regional
// endpoint with its receive thread, the HTTP session of the broker's HTTP
// resources, the session cache, every reply slot the dispatcher fills, the
// sender and one property per request kind.
//
// Own it through a std::shared_ptr (pocketoption_client::create): the
// receive thread and the exit hook reach it through weak references.
//
// Waiting on a reply: each wait is for one key of one slot (or for the one
// value of a slot) with a deadline; a store wakes only the waiters of its
// key, and the end of the current link ends every wait at once. Replies to a
// request are kept only while their request is awaited (AwaitedSlot), and
// the records of a deal only while its order is known, from its reply until
// its result wait ends (AwaitedKeys), so a reply that comes after its wait
// leaves nothing behind.
#include "platform/current_link.h"
#include "platform/exit_hooks.h"
#include "platform/http_session.h"
#include "platform/json.h"
#include "platform/link_state.h"
#include "platform/order_gate.h"
#include "platform/session_cache.h"
#include "platform/websocket_app.h"
#include "pocketoption_client/global_value.h"
#include "pocketoption_client/http/login.h"
#include "pocketoption_client/http/logout.h"
#include "pocketoption_client/slots.h"
#include "pocketoption_client/ws/chanels/auth.h"
#include "pocketoption_client/ws/chanels/buy.h"
#include "pocketoption_client/ws/chanels/candle.h"
#include "pocketoption_client/ws/chanels/get_asset_data.h"
#include "pocketoption_client/ws/chanels/get_balance.h"
#include "pocketoption_client/ws/chanels/ping_server.h"
#include "pocketoption_client/ws/chanels/subscribe.h"
#include "pocketoption_client/ws/chanels/unsubscribe.h"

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
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pocketoption_client {

namespace ws {
class WebsocketClient;
}

using platform::Json;

// (success, reason): (true, none) or (false, a text).
using ConnectResult = std::pair<bool, std::optional<std::string>>;

// Proxies by URL scheme ("http", "https"): "[http://][user[:password]@]host[:port]".
// The "http" entry also serves the WebSocket.
using Proxies = std::map<std::string, std::string>;

// A frame that could not be handed to an open socket.
struct SendError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request this client does not have; asking for it sends nothing.
struct NotSupported : std::logic_error {
    using std::logic_error::logic_error;
};

// The reasons a start reports besides a transport error's own text.
inline constexpr const char* kClosedReason = "Websocket connection closed.";
inline constexpr const char* kConnectError = "Connect Error";
// The reason of a session the broker refused; the facade tries no further
// endpoint after it.
inline constexpr const char* kNotAuthorized = "42[\"NotAuthorized\"]";

// The quotes of one asset, oldest first, at most `maxlen` of them.
struct QuoteRing {
    std::deque<Json> ticks;
    std::size_t maxlen = 0;
    void append(Json tick)
    {
        if (maxlen == 0)
            return;
        if (ticks.size() >= maxlen)
            ticks.pop_front();
        ticks.push_back(std::move(tick));
    }
};

// An id from the broker that may serve as a key (a request id, an index, an
// order, ticket or deal id): a text of at most 256 bytes or a whole number.
// Anything else, a float above all (NaN would break the order of a map), is
// no id.
bool readable_id(const Json& id);
// The stake of an order reply: its "amount" when a finite number above 0.
std::optional<double> order_stake(const Json& order);

class pocketoption_client : public std::enable_shared_from_this<pocketoption_client>,
                            public platform::CurrentLink<ws::WebsocketClient, global_value::ConnectionState> {
public:
    // Opens no connection and starts no thread; opens the session cache
    // (platform::SessionCacheError when a file of our own cannot be opened).
    pocketoption_client(std::string wss, platform::Headers header = {}, std::optional<Proxies> proxies = std::nullopt,
                        std::optional<std::string> set_ssid = std::nullopt, bool auto_logout = true,
                        std::optional<std::string> _2FA_TOKEN = std::nullopt);
    static std::shared_ptr<pocketoption_client> create(std::string wss, platform::Headers header = {},
                                                       std::optional<Proxies> proxies = std::nullopt,
                                                       std::optional<std::string> set_ssid = std::nullopt,
                                                       bool auto_logout = true,
                                                       std::optional<std::string> _2FA_TOKEN = std::nullopt);
    // Closes the socket, waits (with a limit) for the receive thread and
    // drops the exit hook.
    ~pocketoption_client();
    pocketoption_client(const pocketoption_client&) = delete;
    pocketoption_client& operator=(const pocketoption_client&) = delete;

    // ---- transport fields ----
    const std::string wss_url;
    const platform::Headers header;  // the WebSocket handshake's extra headers
    const std::optional<Proxies> proxies;
    const std::optional<std::string> set_ssid;  // the authorization frame of each start
    const bool auto_logout;
    const std::optional<std::string> _2FA_TOKEN;
    platform::HttpSession session;
    // Read by get_ssid; set them before using it.
    std::string username;
    std::string password;

    // ---- reply slots (every wait on them ends when the current link closes) ----
    Slot updateAssets_data;  // the broker's whole asset list, none until the first
    Guarded<std::map<std::string, QuoteRing>> realtime_price;  // asset -> its quote ring
    AwaitedSlot<std::string> request_data;  // request id as text -> reply, while awaited
    KeyedSlot<Json> buy_info;               // order id as received -> order reply
    KeyedSlot<Json> check_win_refund_data;  // ticket as received -> refund record
    KeyedSlot<Json> check_win_close_data;   // deal id as received -> closed-deal record
    // Order id as received -> the deal's result, once its final record came:
    // a refund's amount less the stake (a refund wins over a closed deal),
    // else the profit of the closed deal.
    KeyedSlot<Json, double> deal_results;
    AwaitedSlot<Json> getcandle_data;         // index as received -> history reply
    KeyedSlot<std::string> raw_e98;           // filled by nothing of this link
    KeyedSlot<std::string> server_timestamp;  // filled by nothing of this link
    // The header frame whose attachment comes next; empty when none.
    std::string async_name() const;
    void set_async_name(std::string header);

    // ---- what the dispatcher files; each store wakes only its own waiters ----
    void store_assets(Json list);
    // The reply to an awaited request (nothing is kept for a request nobody
    // awaits). A reply that opened an order ("id") also makes that order
    // known in buy_info, in the same step. A reply whose "id" is no order id
    // (not a text or a whole number) is refused. True when filed.
    bool store_request(const std::string& request_id, Json reply);
    // The records of a deal of a known order (those of other orders are
    // dropped). A record whose amount, profit or close price is no
    // readable number for the order's stake is refused; a valid final record
    // sets the deal's result. True when filed.
    bool store_refund(const Json& ticket, Json record);
    bool store_closed_deal(const Json& id, Json record);
    // Makes an order that another connection of the account placed known
    // here, as its reply (with "id") would have: from now on its deal's
    // records are kept, the reply with them in the same step, so a close
    // that comes at once is set against the order's stake. False, changing
    // nothing, for a reply whose id is no order id.
    bool claim_order(const Json& reply);
    // The history reply of an awaited index. True when filed.
    bool store_candles(const Json& index, Json reply);
    // Appends a tick to the asset's ring; false when the asset has none.
    bool append_tick(const std::string& asset, Json tick);
    // Gives the asset a new empty ring of at most `size` ticks.
    void start_ring(const std::string& asset, std::size_t size);
    // No result of this order is awaited any more: the order and its deal's
    // records go, and records that come later are dropped. Takes the deal's
    // result in the same step: also one filed the moment its wait ended.
    std::optional<double> finish_order(const Json& ticket);
    // Runs hook(ticket) as an order is finished, before its result is
    // taken: lets a test file a record exactly as a result wait ends.
    void at_finish_order(std::function<void(const Json&)> hook) { orders_.at_give_up(std::move(hook)); }
    // Runs hook(order id) once an order has become known here (by its reply
    // or a claim), before the call that made it known returns: the first
    // moment at which its deal's records are kept. Lets a test file a record
    // exactly then; for an order known by its reply it runs on the receive
    // thread, which it must then not wait for.
    void at_know_order(std::function<void(const Json&)> hook) { orders_.at_claim(std::move(hook)); }
    // How many orders are known (awaited from their reply until forgotten).
    std::size_t known_orders() const { return orders_.size(); }

    // Whether the current start's link can still deliver replies: started,
    // not closed by either side.
    bool link_up() const;

    // ---- channel properties: each returns a new request object ----
    ws::chanels::changeSymbol subscribe_realtime_candle() { return ws::chanels::changeSymbol(*this); }
    ws::chanels::unsubfor unsubscribe_realtime_candle() { return ws::chanels::unsubfor(*this); }
    ws::chanels::auth_mode Auth_Mode() { return ws::chanels::auth_mode(*this); }
    ws::chanels::Ping_To_Server ping_to_server() { return ws::chanels::Ping_To_Server(*this); }
    ws::chanels::get_balance Get_Balance() { return ws::chanels::get_balance(*this); }
    ws::chanels::get_asset_data Get_Asset_Data() { return ws::chanels::get_asset_data(*this); }
    ws::chanels::loadHistoryPeriod getcandles() { return ws::chanels::loadHistoryPeriod(*this); }
    ws::chanels::buy_binary buy() { return ws::chanels::buy_binary(*this); }
    ws::chanels::cancelOrder sell_option() { return ws::chanels::cancelOrder(*this); }
    http::Login login() { return http::Login(*this); }
    http::Logout logout() { return http::Logout(*this); }

    // The two requests of its own (numbered-event records; see the sender).
    void init_ansyc_data();
    void get_server_time(const std::string& req_id = "");

    // ---- WebSocket ----
    // Opens a new WebSocket under a new connection id and waits until the
    // broker authorised it, the socket closed, an error was reported or
    // wait_connect_sec passed: (true, none), (false, the error's text),
    // (false, "Websocket connection closed.") or (false, "Connect Error").
    // A refused session gives (false, kNotAuthorized) at once. A close()
    // meanwhile ends the wait with "Websocket connection closed.".
    ConnectResult start_websocket();
    // The logout resource, the exit hook (once per object, when auto_logout
    // is set), then start_websocket.
    ConnectResult connect();
    // Sends one text frame while the connection is authorised; otherwise
    // drops it without a word (false). With no_force_send (the default) the
    // send lock is held around the send, waited for with a deadline; without
    // it (the receive thread's own answers) no lock is taken. Throws
    // SendError when the socket was no longer open or the lock could not be
    // had: the frame did not leave then either. An order (kind Order) is
    // held back once orders are stopped, looked at right before the write:
    // platform::OrdersStopped is thrown then.
    bool send_websocket_request(const std::string& data, bool no_force_send = true,
                                platform::WriteKind kind = platform::WriteKind::Request);
    // A request record is no frame of this link: dropped while the
    // connection is not authorised, std::invalid_argument while it is.
    void send_request_record(const Json& record);
    // Closes the current socket for good and waits (with a limit) until its
    // receive thread has ended; waits on the connection end at once, and so
    // do its HTTP requests (the session takes none until connect()). The
    // object may be started again.
    void close();
    // websocket(), websocket_alive(), websocket_client(), object_id() and
    // state() come with the current link.
    // The next request id of the current start.
    std::string get_req_id();
    // The state of a new connection id: every flag afresh, SSID from set_ssid.
    std::shared_ptr<global_value::ConnectionState> init_global_value(std::uint64_t object_id);
    // Forgets the state of the previous start; false when there is none.
    bool del_init_global_value(std::uint64_t object_id);

    // The client of a new socket with its state, without its receive loop;
    // it becomes the current client. start_websocket uses it, and tests feed
    // frames to its on_message.
    std::shared_ptr<ws::WebsocketClient> prepare_websocket();

    // ---- HTTP ----
    // Merges headers into the session's defaults, drops its session
    // cookies, adds the given cookies.
    void set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                     const platform::Headers& headers);
    // The password login with username, password and _2FA_TOKEN; a
    // "session" cookie of the reply goes into the session cache under the
    // user name. Throws std::logic_error when either is not set.
    platform::HttpResponse get_ssid();
    // One request through the session, with the proxy of the URL's scheme.
    // Any status comes back; platform::NetworkError when no reply came.
    platform::HttpResponse send_http_request(const std::string& url, const std::string& method,
                                             const std::optional<std::string>& data = std::nullopt,
                                             const http::Params& params = {}, const platform::Headers& headers = {},
                                             const http::Cookies& cookies = {});

    // ---- session cache ----
    // The file ".pocketoption_client" of the per-user cache folder (see
    // platform::SessionCache: private to the user, sessions sealed, a planted
    // or foreign file left alone and the cache off).
    std::optional<std::string> _get_session(const std::string& email);
    void _input_session(const std::string& email, const std::string& session);
    platform::SessionCache& session_cache() { return *cache_; }

private:
    platform::WebSocketApp::Options websocket_options() const;
    void register_exit_logout();
    void retire(const std::shared_ptr<ws::WebsocketClient>& client);
    // Makes the order known with its reply (its stake), in one step.
    void know_order(const Json& id, const Json& reply);
    // The link of `client` closed: when it is the current one, every wait on
    // the reply slots ends.
    void link_closed(const ws::WebsocketClient& client);

    mutable std::mutex ws_mutex_;  // guards clients_
    std::vector<std::shared_ptr<ws::WebsocketClient>> clients_;  // every client whose thread may run

    // Counts close() calls: a start that began before one gives up.
    std::atomic<std::uint64_t> closes_{0};

    mutable std::mutex async_mutex_;
    std::string async_name_;
    // Closed with the current link; the reply slots watch it.
    platform::LinkState link_;
    // The orders whose deal records are kept: each from its reply until it
    // is forgotten, with its reply, its deal's records and result.
    platform::AwaitedKeys<Json> orders_{[this](const Json& ticket) {
        buy_info.erase(ticket);
        check_win_refund_data.erase(ticket);
        check_win_close_data.erase(ticket);
        deal_results.erase(ticket);
    }};

    platform::OwnedExitHook exit_hook_;

    std::unique_ptr<platform::SessionCache> cache_;

    friend class ws::WebsocketClient;
};

}  // namespace pocketoption_client
