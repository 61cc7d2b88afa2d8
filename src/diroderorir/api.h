#pragma once
// The IQ Option connection object: the HTTP session and login, the current
// WebSocket with its receive thread, every reply slot the dispatcher fills,
// the request sender and one property per request kind.
//
// Own it through a std::shared_ptr (DIRoderoRIR::create): the receive
// threads reach it through a weak reference, and threads that still wait on
// an old connection's slots keep it alive while the facade builds a new one.
//
// Waiting on a reply: put no value into the slot (or remove the request id's
// entry), send, then wait on the slot with a deadline: every store wakes the
// waiters at once.
#include "diroderorir/global_value.h"
#include "diroderorir/http/appinit.h"
#include "diroderorir/http/auth.h"
#include "diroderorir/http/billing.h"
#include "diroderorir/http/buyback.h"
#include "diroderorir/http/changebalance.h"
#include "diroderorir/http/events.h"
#include "diroderorir/http/getprofile.h"
#include "diroderorir/http/login.h"
#include "diroderorir/http/loginv2.h"
#include "diroderorir/http/logout.h"
#include "diroderorir/http/resource.h"
#include "diroderorir/http/token.h"
#include "diroderorir/reply_slots.h"
#include "diroderorir/request_sender.h"
#include "diroderorir/ws/chanels/api_game_betinfo.h"
#include "diroderorir/ws/chanels/api_game_getoptions.h"
#include "diroderorir/ws/chanels/buy_place_order_temp.h"
#include "diroderorir/ws/chanels/buyv2.h"
#include "diroderorir/ws/chanels/buyv3.h"
#include "diroderorir/ws/chanels/cancel_order.h"
#include "diroderorir/ws/chanels/candles.h"
#include "diroderorir/ws/chanels/change_auto_margin_call.h"
#include "diroderorir/ws/chanels/change_tpsl.h"
#include "diroderorir/ws/chanels/close_position.h"
#include "diroderorir/ws/chanels/digital_option.h"
#include "diroderorir/ws/chanels/get_active_exposure.h"
#include "diroderorir/ws/chanels/get_available_leverages.h"
#include "diroderorir/ws/chanels/get_balances.h"
#include "diroderorir/ws/chanels/get_deferred_orders.h"
#include "diroderorir/ws/chanels/get_financial_information.h"
#include "diroderorir/ws/chanels/get_order.h"
#include "diroderorir/ws/chanels/get_overnight_fee.h"
#include "diroderorir/ws/chanels/get_positions.h"
#include "diroderorir/ws/chanels/get_profile.h"
#include "diroderorir/ws/chanels/get_top_assets.h"
#include "diroderorir/ws/chanels/get_transaction.h"
#include "diroderorir/ws/chanels/heartbeat.h"
#include "diroderorir/ws/chanels/instruments.h"
#include "diroderorir/ws/chanels/leaderboard.h"
#include "diroderorir/ws/chanels/sell_option.h"
#include "diroderorir/ws/chanels/setactives.h"
#include "diroderorir/ws/chanels/ssid.h"
#include "diroderorir/ws/chanels/strike_list.h"
#include "diroderorir/ws/chanels/subscribe.h"
#include "diroderorir/ws/chanels/traders_mood.h"
#include "diroderorir/ws/chanels/unsubscribe.h"
#include "diroderorir/ws/chanels/user.h"
#include "diroderorir/ws/objects/betinfo.h"
#include "diroderorir/ws/objects/candles.h"
#include "diroderorir/ws/objects/listinfodata.h"
#include "diroderorir/ws/objects/profile.h"
#include "diroderorir/ws/objects/timesync.h"
#include "platform/exit_hooks.h"
#include "platform/http_session.h"
#include "platform/json.h"
#include "platform/order_gate.h"
#include "platform/websocket_app.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace diroderorir {

namespace ws {
class WebsocketClient;
}

// A request that could not be written to an open socket, also after the one
// reconnect that follows a failed send.
struct SendError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The optional constructor arguments, given by name.
struct ConnectOptions {
    std::optional<std::string> http_proxy_host;
    Json http_proxy_port;  // a number, a text of digits, or null
    std::optional<std::pair<std::string, std::string>> http_proxy_auth;  // (user, password)
    std::optional<std::string> set_ssid;  // a session id to reuse
    bool auto_logout = true;              // log out at normal process exit
    std::optional<std::string> _2FA_TOKEN;
};

// (success, reason): (true, none) or (false, a text).
using ConnectResult = std::pair<bool, std::optional<std::string>>;

// The state objects a connect waits on, as the connection holds them: every
// store also wakes `stored`, so that the connect's wait can end on the
// owner's close as well. The dispatcher stores through these members, so
// their setters are the ones it calls.
class ConnectProfile : public ws::objects::Profile {
public:
    void set_msg(Json v)
    {
        Profile::set_msg(std::move(v));
        stored.wake();
    }
    Wakeup stored;
};

class ConnectTimeSync : public ws::objects::TimeSync {
public:
    void set_server_timestamp(Json timestamp)
    {
        TimeSync::set_server_timestamp(std::move(timestamp));
        stored.wake();
    }
    void clear_server_timestamp() { set_server_timestamp(nullptr); }
    Wakeup stored;
};

class DIRoderoRIR : public RequestSender, public std::enable_shared_from_this<DIRoderoRIR> {
public:
    // host: the broker's web host, optionally with ":port", without scheme or
    // path. Sends nothing, opens nothing, starts no thread.
    DIRoderoRIR(const std::string& host, std::string username, std::string password, ConnectOptions options = {});
    static std::shared_ptr<DIRoderoRIR> create(const std::string& host, std::string username, std::string password,
                                               ConnectOptions options = {});
    // Closes every socket of the object and waits (with a limit) for their
    // receive threads.
    ~DIRoderoRIR() override;
    DIRoderoRIR(const DIRoderoRIR&) = delete;
    DIRoderoRIR& operator=(const DIRoderoRIR&) = delete;

    // ---- connection settings and login ----
    const std::string https_url;  // "https://{host}/api"
    const std::string wss_url;    // "wss://{host}/echo/websocket"
    const std::optional<std::string> http_proxy_host;
    const Json http_proxy_port;
    const std::optional<std::pair<std::string, std::string>> http_proxy_auth;
    const std::string username;
    const std::string password;
    const std::optional<std::string> _2FA_TOKEN;
    const std::optional<std::string> set_ssid;
    const bool auto_logout;
    // The persistent HTTP session: cookie jar, default headers, proxy.
    platform::HttpSession session;

    // ---- state objects ----
    ConnectTimeSync timesync;
    ConnectProfile profile;
    ws::objects::Candles candles;
    ws::objects::ListInfoData listinfodata;
    ws::objects::Game_betinfo_data game_betinfo;

    // The link the keyed reply maps and order_async watch: close() closes
    // it, so every wait on them ends at once; a connect opens it again.
    platform::LinkState link;

    // ---- reply slots, in the order of the dispatch ----
    // asset name -> candle size -> candle start time -> candle record
    Guarded<std::map<AssetName, std::map<long long, std::map<long long, Json>>>> real_time_candles;
    // asset name -> candle size -> candles to keep (set by the facade before it subscribes)
    Guarded<std::map<AssetName, std::map<long long, long long>>> real_time_candles_maxdict_table;
    Guarded<std::map<AssetName, std::map<long long, bool>>> candle_generated_check;
    Slot get_options_v2_data;
    Guarded<std::map<AssetName, bool>> candle_generated_all_size_check;
    // instrument type (as received) -> asset name -> server time in seconds -> commission
    Guarded<std::map<Json, std::map<AssetName, std::map<double, long long>>>> subscribe_commission_changed_data;
    Slot balances_raw;
    WakingSlot authenticated;
    Slot buy_successful;
    Slot buy_id;
    KeyedSlot<std::string> buy_multi_option;  // request id as text -> body
    Slot api_option_init_all_result;          // starts as an empty list
    Slot api_option_init_all_result_v2;       // starts as an empty list
    Slot underlying_list_data;
    Slot instruments;
    Slot financial_information;
    // order or position id -> message name -> message
    Guarded<std::map<long long, std::map<std::string, Json>>> order_async;
    Slot position_changed;
    KeyedSlot<Json> socket_option_opened;  // external id as received -> message
    KeyedSlot<Json> digital_opened;        // external id as received -> message
    KeyedSlot<std::string> top_assets_updated_data;
    Slot strike_list;
    KeyedSlot<Json> traders_mood;  // asset id as received -> value
    KeyedSlot<Json> buy_order_id;  // request id as received -> order id
    KeyedSlot<Json> order_data;    // request id as received -> message
    Slot positions;
    Slot position;
    Slot deferred_orders;
    Slot position_history;
    KeyedSlot<std::string> position_history_v2;  // request id as text -> message
    KeyedSlot<std::string> history_positions;    // request id as text -> message
    Slot available_leverages;
    Slot order_canceled;
    Slot close_position_data;
    Slot overnight_fee;
    Slot api_game_getoptions_result;
    KeyedSlot<Json> sold_options_respond;
    Slot tpsl_changed_respond;
    Slot auto_margin_call_changed_respond;
    KeyedSlot<Json> digital_option_placed;  // request id as received -> message
    KeyedSlot<std::string> result;          // request id as text -> body's "success"
    // asset name -> expiry period in seconds -> value
    Guarded<std::map<AssetName, std::map<Json, Json>>> digital_profit;
    Guarded<std::map<AssetName, std::map<Json, Json>>> instrument_quotes_generated_raw_data;
    Guarded<std::map<AssetName, std::map<Json, Json>>> instrument_quites_generated_data;
    Guarded<std::map<AssetName, std::map<Json, Json>>> instrument_quites_generated_timestamp;
    Slot training_balance_reset_request;
    KeyedSlot<Json> get_top_assets_data;  // request id as received -> body
    // message name -> asset name -> deal type (as received) -> deals, newest first
    Guarded<std::map<std::string, std::map<AssetName, std::map<Json, DealQueue>>>> live_deal_data;
    Slot leaderboard_deals_client;
    Slot user_profile_client;
    Slot leaderboard_userinfo_deals_client;
    Slot users_availability;
    KeyedSlot<Json> transactions;     // request id as received -> message
    KeyedSlot<Json> active_exposure;  // request id as received -> message
    KeyedSlot<Json> balance;          // balance id as received -> amount
    // The requests of the trade replies above (buy_multi_option,
    // order_data, history_positions, digital_option_placed, result) whose
    // replies somebody waits for: only their replies are filed, and they go
    // when the wait ends. A reply that comes after its wait is dropped on
    // arrival, and a request never answered leaves nothing behind.
    AwaitedRequests trade_replies{[this](const std::string& request_id) { drop_trade_replies(request_id); }};
    // The option, order and position ids whose events a trade of this
    // connection awaits: the broker's events of an order or position
    // (order_async, socket_option_opened, digital_opened, listinfodata) are
    // filed only under these. An option's or order's id is awaited from the
    // moment its buy's answer is filed, the position of an awaited order from
    // the first event that names it; the trade forgets them (and what was
    // filed under them) when it is done with them. The broker's services
    // send an order's answer and its events apart, in no order they promise:
    // an event of ids none of which is awaited yet is kept, at most
    // kEarlyEvents of them for kEarlyEventAge each, and filed when its
    // order's answer comes. So an event that comes after its trade, or of an
    // order no trade placed, is filed nowhere and outlives neither bound.
    static constexpr std::size_t kEarlyEvents = 256;
    // As long as a digital placement's answer is waited for by default.
    static constexpr std::chrono::seconds kEarlyEventAge{30};
    platform::AwaitedKeys<long long> trade_ids{[this](const long long& id) { drop_trade_events(id); },
                                               {kEarlyEvents, kEarlyEventAge}};

    // ---- HTTP sending ----
    // https_url, "/", the resource's url.
    std::string prepare_http_url(const http::Resource& resource) const;
    // Raises http::HttpStatusError for a status of 400 to 599 and
    // platform::NetworkError when no reply came.
    platform::HttpResponse send_http_request(const http::Resource& resource, const std::string& method,
                                             const http::HttpData& data = {}, const http::Params& params = {},
                                             const platform::Headers& headers = {});
    // Any status is returned; raises platform::NetworkError when no reply came.
    platform::HttpResponse send_http_request_v2(const std::string& url, const std::string& method,
                                                const http::HttpData& data = {}, const http::Params& params = {},
                                                const platform::Headers& headers = {},
                                                const http::Cookies& cookies = {});

    // ---- HTTP resources ----
    http::Login login() { return http::Login(*this); }
    http::_2FA TWO_FA() { return http::_2FA(*this); }
    http::Loginv2 loginv2() { return http::Loginv2(*this); }
    http::Logout logout() { return http::Logout(*this); }
    http::Auth auth() { return http::Auth(*this); }
    http::Token token() { return http::Token(*this); }
    http::Appinit appinit() { return http::Appinit(*this); }
    http::Getprofile getprofile() { return http::Getprofile(*this); }
    http::Changebalance changebalance() { return http::Changebalance(*this); }
    http::Billing billing() { return http::Billing(*this); }
    http::Buyback buyback() { return http::Buyback(*this); }
    http::Events events() { return http::Events(*this); }

    // ---- WebSocket requests: login and account ----
    ws::chanels::Ssid ssid() { return ws::chanels::Ssid(*this); }
    ws::chanels::Heartbeat heartbeat() { return ws::chanels::Heartbeat(*this); }
    ws::chanels::Get_profile get_profile_ws() { return ws::chanels::Get_profile(*this); }
    ws::chanels::Get_Balances get_balances() { return ws::chanels::Get_Balances(*this); }
    ws::chanels::Get_transactions get_transactions() { return ws::chanels::Get_transactions(*this); }
    ws::chanels::Get_user_profile_client Get_User_Profile_Client() { return ws::chanels::Get_user_profile_client(*this); }
    ws::chanels::Get_users_availability Get_Users_Availability() { return ws::chanels::Get_users_availability(*this); }
    ws::chanels::Leader_Board Get_Leader_Board() { return ws::chanels::Leader_Board(*this); }
    ws::chanels::Request_leaderboard_userinfo_deals_client Request_Leaderboard_Userinfo_Deals_Client()
    {
        return ws::chanels::Request_leaderboard_userinfo_deals_client(*this);
    }
    // ---- assets, prices and market data ----
    ws::chanels::SetActives setactives() { return ws::chanels::SetActives(*this); }
    ws::chanels::GetCandles getcandles() { return ws::chanels::GetCandles(*this); }
    ws::chanels::Get_instruments get_instruments() { return ws::chanels::Get_instruments(*this); }
    ws::chanels::GetFinancialInformation get_financial_information()
    {
        return ws::chanels::GetFinancialInformation(*this);
    }
    ws::chanels::Get_Top_Assets get_top_assets() { return ws::chanels::Get_Top_Assets(*this); }
    ws::chanels::Get_options get_options() { return ws::chanels::Get_options(*this); }
    ws::chanels::Get_options_v2 get_options_v2() { return ws::chanels::Get_options_v2(*this); }
    ws::chanels::Game_betinfo get_betinfo() { return ws::chanels::Game_betinfo(*this); }
    ws::chanels::Strike_list get_strike_list() { return ws::chanels::Strike_list(*this); }
    ws::chanels::Get_overnight_fee get_overnight_fee() { return ws::chanels::Get_overnight_fee(*this); }
    ws::chanels::Get_available_leverages get_available_leverages()
    {
        return ws::chanels::Get_available_leverages(*this);
    }
    ws::chanels::Get_Active_Exposure get_active_exposure() { return ws::chanels::Get_Active_Exposure(*this); }
    // ---- stream subscriptions ----
    ws::chanels::Subscribe subscribe() { return ws::chanels::Subscribe(*this); }
    ws::chanels::Unsubscribe unsubscribe() { return ws::chanels::Unsubscribe(*this); }
    ws::chanels::Subscribe_candles subscribe_all_size() { return ws::chanels::Subscribe_candles(*this); }
    ws::chanels::Unsubscribe_candles unsubscribe_all_size() { return ws::chanels::Unsubscribe_candles(*this); }
    ws::chanels::Subscribe_Instrument_Quites_Generated_v2 subscribe_instrument_quites_generated()
    {
        return ws::chanels::Subscribe_Instrument_Quites_Generated_v2(*this);
    }
    ws::chanels::Unsubscribe_Instrument_Quites_Generated_v2 unsubscribe_instrument_quites_generated()
    {
        return ws::chanels::Unsubscribe_Instrument_Quites_Generated_v2(*this);
    }
    ws::chanels::Subscribe_top_assets_updated Subscribe_Top_Assets_Updated()
    {
        return ws::chanels::Subscribe_top_assets_updated(*this);
    }
    ws::chanels::Unsubscribe_top_assets_updated Unsubscribe_Top_Assets_Updated()
    {
        return ws::chanels::Unsubscribe_top_assets_updated(*this);
    }
    ws::chanels::Subscribe_commission_changed Subscribe_Commission_Changed()
    {
        return ws::chanels::Subscribe_commission_changed(*this);
    }
    ws::chanels::Unsubscribe_commission_changed Unsubscribe_Commission_Changed()
    {
        return ws::chanels::Unsubscribe_commission_changed(*this);
    }
    ws::chanels::Traders_mood_subscribe subscribe_Traders_mood() { return ws::chanels::Traders_mood_subscribe(*this); }
    ws::chanels::Traders_mood_unsubscribe unsubscribe_Traders_mood()
    {
        return ws::chanels::Traders_mood_unsubscribe(*this);
    }
    ws::chanels::Subscribe_live_deal Subscribe_Live_Deal() { return ws::chanels::Subscribe_live_deal(*this); }
    ws::chanels::Unscribe_live_deal Unscribe_Live_Deal() { return ws::chanels::Unscribe_live_deal(*this); }
    // ---- binary and turbo options ----
    // Puts no value into buy_successful before it hands out the request.
    ws::chanels::Buyv2 buy();
    ws::chanels::Buyv3 buyv3() { return ws::chanels::Buyv3(*this); }
    ws::chanels::Buyv3_by_raw_expired buyv3_by_raw_expired() { return ws::chanels::Buyv3_by_raw_expired(*this); }
    ws::chanels::Sell_Option sell_option() { return ws::chanels::Sell_Option(*this); }
    // ---- digital options ----
    ws::chanels::Digital_options_place_digital_option place_digital_option()
    {
        return ws::chanels::Digital_options_place_digital_option(*this);
    }
    ws::chanels::Digital_options_place_digital_option_V2 place_digital_option_v2()
    {
        return ws::chanels::Digital_options_place_digital_option_V2(*this);
    }
    ws::chanels::Digital_options_close_position close_digital_option()
    {
        return ws::chanels::Digital_options_close_position(*this);
    }
    ws::chanels::Digital_options_close_position_batch close_digital_option_batch()
    {
        return ws::chanels::Digital_options_close_position_batch(*this);
    }
    ws::chanels::Get_digital_position get_digital_position() { return ws::chanels::Get_digital_position(*this); }
    // ---- margin orders and positions ----
    ws::chanels::Buy_place_order_temp buy_order() { return ws::chanels::Buy_place_order_temp(*this); }
    ws::chanels::Change_Tpsl change_order() { return ws::chanels::Change_Tpsl(*this); }
    ws::chanels::ChangeAutoMarginCall change_auto_margin_call() { return ws::chanels::ChangeAutoMarginCall(*this); }
    ws::chanels::Cancel_order cancel_order() { return ws::chanels::Cancel_order(*this); }
    ws::chanels::Close_position close_position() { return ws::chanels::Close_position(*this); }
    ws::chanels::Get_order get_order() { return ws::chanels::Get_order(*this); }
    ws::chanels::GetDeferredOrders get_pending() { return ws::chanels::GetDeferredOrders(*this); }
    ws::chanels::Get_positions get_positions() { return ws::chanels::Get_positions(*this); }
    ws::chanels::Get_position get_position() { return ws::chanels::Get_position(*this); }
    ws::chanels::Get_position_history get_position_history() { return ws::chanels::Get_position_history(*this); }
    ws::chanels::Get_position_history_v2 get_position_history_v2()
    {
        return ws::chanels::Get_position_history_v2(*this);
    }
    ws::chanels::Get_history_positions get_history_positions() { return ws::chanels::Get_history_positions(*this); }

    // ---- WebSocket sending ----
    // Writes {"name", "msg", "request_id"} as one text frame under the send
    // lock (without it when no_force_send is false: the heartbeat answer from
    // inside the dispatcher). A failed write runs connect() once and writes
    // again; SendError when that fails too. Senders that fail together share
    // that reconnect; after a failed one the next waits a back-off that
    // doubles from 1 s up to 30 s (reset once a frame goes out or a connect
    // succeeds), and a sender failing meanwhile gets SendError at once:
    // while the broker is down, polling trade threads do not each run a full
    // connect. Never reconnects from the receive thread or from inside
    // connect(): there the failure is raised.
    void send_websocket_request(const std::string& name, const Json& msg, const std::string& request_id = "",
                                bool no_force_send = true) override;
    // The same for an order: held back, with platform::OrdersStopped, once
    // orders are stopped by the time it would be written (also after the
    // wait for the lock or the reconnect).
    void send_order_request(const std::string& name, const Json& msg, const std::string& request_id) override;
    // As above with a request id of any JSON kind (a number stays a number).
    void send_envelope(const std::string& name, const Json& msg, const Json& request_id, bool no_force_send = true,
                       platform::WriteKind kind = platform::WriteKind::Request);
    Json balance_id() const override;
    double server_timestamp() const override;

    // ---- direct senders ----
    void get_api_option_init_all();
    void get_api_option_init_all_v2();
    void get_digital_underlying();
    void reset_training_balance();
    void setOptions(const Json& request_id, const Json& sendResults);
    void set_user_settings(const Json& balanceId, const Json& request_id = "");
    void subscribeMessage_routingFilters_None(const std::string& name, const Json& request_id = "");
    void subscribe_position_changed(const std::string& name, const Json& instrument_type, const Json& request_id);
    // Throws std::invalid_argument (sending nothing) for a name other than
    // "portfolio.order-changed", "portfolio.get-positions" and
    // "portfolio.position-changed", or a limit or offset that is no integer.
    void portfolio(const std::string& Main_Name, const std::string& name, const Json& instrument_type,
                   const Json& user_balance_id = "", const Json& limit = 1, const Json& offset = 0,
                   const Json& request_id = "");

    // ---- connect and life cycle ----
    // Merges headers into the session's defaults, drops the session cookies,
    // adds the given cookies.
    void set_session(const std::vector<std::pair<std::string, std::string>>& cookies, const platform::Headers& headers);
    // Logs in (or reuses set_ssid), starts the WebSocket, authenticates it,
    // asks for profile and balances and waits for the first server time.
    // Every wait ends by the deadline "iqoption/connect_timeout_seconds",
    // and at once when close() is called meanwhile: the connect then fails
    // with "Websocket connection closed.". On failure the new socket is
    // closed. Throws platform::NetworkError when the login request got no
    // reply.
    ConnectResult connect();
    // Starts a new WebSocket under a new connection id and waits until it
    // opened, closed or failed (a close() meanwhile closes it).
    ConnectResult start_websocket();
    // The login reply; throws platform::NetworkError when none came.
    platform::HttpResponse get_ssid();
    // Authenticates the current socket with its SSID and asks for profile
    // and balances; true when the broker accepted the session and sent a
    // profile.
    bool send_ssid();
    // Closes the current socket for good: no rerun, no re-login afterwards,
    // and no request revives it (a send raises SendError) until the owner
    // calls connect() again. A connect in progress gives up at once, and so
    // do the HTTP requests on the session and on the re-logins' sessions
    // (they fail as requests without a reply); the session takes no other
    // until connect() or log_out_after_close(). Waits for the socket's
    // receive thread up to "iqoption/close_wait_seconds".
    // connect() also has it run when the program quits, while the
    // application object still exists (close_for_exit).
    void close();
    // What the program's end does with the connection: close() and, with
    // auto_logout, the log-out, both over by `deadline`. The close waits for
    // the receive thread no longer than that, and the log-out takes what is
    // left of it (up to "iqoption/logout_timeout_seconds"), or is not sent
    // when nothing is or the session was logged out after a close already.
    void close_for_exit(std::chrono::steady_clock::time_point deadline);
    // The log-out after close(), on the session the close let go of: over
    // in "iqoption/logout_timeout_seconds" (4 s) at the most and by `by`, or
    // not sent when no time is left. Sent once per connect: a second call
    // (the exit hook's after the window's close) sends nothing, whether the
    // first got an answer or not. Throws platform::NetworkError when it got
    // no reply.
    void log_out_after_close(std::optional<std::chrono::steady_clock::time_point> by = std::nullopt);
    // The application object of the current client; nullptr before any start.
    platform::WebSocketApp* websocket() const;
    bool websocket_alive() const;
    std::shared_ptr<ws::WebsocketClient> websocket_client() const;
    // The current connection id; none before any start.
    std::optional<std::uint64_t> object_id() const;
    // The state of the current connection id (kept after close, so its flags
    // still read "closed"); nullptr before any start.
    std::shared_ptr<global_value::ConnectionState> state() const;
    // Makes the state of a connection id (SSID from set_ssid); an existing
    // one is kept.
    std::shared_ptr<global_value::ConnectionState> init_global_value(std::uint64_t object_id);
    // Forgets the state of a connection id; false when it had none.
    bool del_init_global_value(std::uint64_t object_id);
    // The next request id of this object ("1", "2", ...), never repeated by it.
    std::string get_req_id();

    // The client of a new socket with its state, without starting its
    // receive loop; it becomes the current client. start_websocket uses it,
    // and tests feed frames to its on_message.
    std::shared_ptr<ws::WebsocketClient> prepare_websocket();

    // The observer of every decoded incoming message, for this socket and
    // every later one of this object (the facade's liveness stamp).
    void set_client_callback(global_value::Observer observer);

    // The frames of the live subscriptions (and the last option switch), in
    // the order they were sent; sent again on every new socket.
    std::vector<std::string> subscription_frames() const;

    // How many reconnects failed sends have run on this object.
    std::uint64_t sender_reconnects() const { return sender_reconnects_.load(); }

protected:
    // Writes one frame on the client's socket; false when it is not open.
    virtual bool write_frame(ws::WebsocketClient* client, const std::string& text);

private:
    enum class Auth { Accepted, Refused, NoReply, Closed };
    // `closes` is the count of close() calls when the connect began: once
    // it moved on, the owner closed the connection and the connect gives up.
    Auth authenticate_socket(std::uint64_t closes);
    ConnectResult connect_from(std::uint64_t closes);
    ConnectResult connect_locked(std::uint64_t closes);
    // A reconnect of the senders failed: the next waits the back-off, which doubles.
    void back_off_reconnects();
    ConnectResult start_websocket(std::uint64_t closes);
    bool closed_since(std::uint64_t closes) const { return closes_.load() != closes; }
    enum class Wait { Ready, Closed, TimedOut };
    // Waits on `w` until ready() holds, close() was called since `closes`
    // (that wins), or the connect deadline passed.
    Wait wait_reply(const Wakeup& w, const std::function<bool()>& ready, std::uint64_t closes) const;
    ConnectResult fail_connect(std::string reason);
    bool doing_send(const std::string& text, bool no_force_send,
                    platform::WriteKind kind = platform::WriteKind::Request);
    void remember_subscription(const std::string& name, const Json& msg, const std::string& text);
    void replay_subscriptions();
    // Stops the client and waits for its receive thread up to
    // "iqoption/close_wait_seconds", and no later than `by` when given.
    void retire(const std::shared_ptr<ws::WebsocketClient>& client,
                std::optional<std::chrono::steady_clock::time_point> by = std::nullopt);
    // close(), its wait no later than `by` when given.
    void close_by(std::optional<std::chrono::steady_clock::time_point> by);
    // At program exit (once per connection object): close_for_exit by the
    // deadline of the exit hook.
    void register_exit_hook();
    platform::WebSocketApp::Options websocket_options() const;
    // Takes out what was filed for a trade request: under its id as text,
    // and as received (text or number) in the maps keyed that way.
    void drop_trade_replies(const std::string& request_id);
    // Takes out what was filed for a trade's option, order or position id.
    void drop_trade_events(long long id);
    platform::HttpResponse http_exchange(const std::string& url, const std::string& method,
                                         const http::HttpData& data, const http::Params& params,
                                         const platform::Headers& headers, const http::Cookies& cookies,
                                         std::optional<std::chrono::steady_clock::time_point> deadline);
    static std::chrono::milliseconds connect_timeout();
    static std::chrono::milliseconds send_lock_timeout();
    static std::chrono::milliseconds logout_timeout();

    const std::shared_ptr<global_value::RequestCounter> counter_ = std::make_shared<global_value::RequestCounter>();

    mutable std::mutex ws_mutex_;  // guards the four below
    std::shared_ptr<ws::WebsocketClient> websocket_client_;
    std::optional<std::uint64_t> object_id_;
    std::shared_ptr<global_value::ConnectionState> state_;
    std::map<std::uint64_t, std::shared_ptr<global_value::ConnectionState>> states_;
    std::vector<std::shared_ptr<ws::WebsocketClient>> clients_;  // every client whose thread may run
    global_value::Observer observer_;

    std::mutex connect_mutex_;    // one connect at a time
    std::mutex reconnect_mutex_;  // failing senders share one reconnect
    std::atomic<std::uint64_t> generation_{0};  // bumped by every new socket
    // The back-off of the senders' reconnect (platform::Clock): none before
    // next_reconnect_us_, microseconds since the epoch.
    std::atomic<long long> next_reconnect_us_{0};
    std::atomic<long long> reconnect_backoff_ms_{1000};
    std::atomic<std::uint64_t> sender_reconnects_{0};
    // close() bumps closes_ and sets closed_by_owner_ together, and a connect
    // clears the flag only while no close came since it began: both under
    // close_mutex_, so a close during a connect is never undone by it.
    std::mutex close_mutex_;
    std::atomic<std::uint64_t> closes_{0};
    std::atomic<bool> closed_by_owner_{false};
    // Whether log_out_after_close() went out since the last connect began.
    std::atomic<bool> logged_out_after_close_{false};

    mutable std::mutex subscriptions_mutex_;
    std::vector<std::pair<std::string, std::string>> subscriptions_;  // key, frame

    std::mutex exit_mutex_;
    std::optional<platform::ExitHooks::Id> exit_hook_;
};

}  // namespace diroderorir
