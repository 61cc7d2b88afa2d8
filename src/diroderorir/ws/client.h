#pragma once
// Module for IQ option websocket: the WebSocket side of one IQ Option
// connection. The client owns the WebSocket application object and its
// receive thread; its handlers report the socket's state into the connection
// state, re-authenticate by themselves after a drop, and dispatch every
// incoming message by name into the reply slots of the connection object.
#include "diroderorir/global_value.h"
#include "platform/json.h"
#include "platform/websocket_app.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace diroderorir {
class DIRoderoRIR;
}

namespace diroderorir::ws {

using platform::Json;

// An incoming message that could not be handled (not JSON, a missing key, an
// unknown asset id, a value of the wrong kind). The handling of that message
// ends; the connection goes on with the next one.
struct DispatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether the calling thread runs the receive loop of any IQ Option socket.
bool on_any_receive_thread();

// The header of the silent re-login after a drop.
inline constexpr const char* kReloginUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/66.0.3359.139 Safari/537.36";

// Class for work with IQ option websocket.
class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
public:
    // Makes the application object for api's wss_url with the four handlers;
    // connects nothing. `options` (proxy, TLS) serve every run of the socket,
    // reruns after a drop included.
    WebsocketClient(std::weak_ptr<DIRoderoRIR> api, const std::string& url, platform::WebSocketApp::Options options);
    ~WebsocketClient();
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    // The application object; its id() is the connection id.
    platform::WebSocketApp& wss() { return wss_; }
    std::uint64_t id() const { return wss_.id(); }

    // The connection state of this socket, made by the connection object
    // before the receive loop starts.
    void attach_state(std::shared_ptr<global_value::ConnectionState> state);
    std::shared_ptr<global_value::ConnectionState> state() const { return state_; }

    // Starts the receive thread: the socket's loop, run again after every drop
    // while automatic reconnection is on. The thread keeps this object alive
    // until it ends.
    void start();
    // Stops for good: no rerun, no re-login, no dispatch; closes the socket.
    void stop();
    // Waits until the receive thread has ended; true when it has (or never
    // started).
    bool wait_finished(std::chrono::milliseconds timeout) const;
    bool running() const;
    // Whether the calling thread is this client's receive thread.
    bool on_receive_thread() const;

    // Method to process websocket messages. Throws DispatchError (or the
    // error of a state object) when the message could not be handled; the
    // send lock is free again either way.
    void on_message(platform::WebSocketApp* ws, const std::string& message);
    // Method to process websocket errors.
    void on_error(platform::WebSocketApp& wss, const std::string& error);
    // Method to process websocket open.
    void on_open(platform::WebSocketApp& wss);
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg);

private:
    using Branch = void (WebsocketClient::*)(DIRoderoRIR& api, const Json& message);
    static const Branch* find_branch(const std::string& name);
    void dispatch(DIRoderoRIR& api, const Json& message);
    // The silent re-login after a drop; true when it dropped the socket
    // again for another try (the send lock then stays held).
    bool reauthenticate(platform::WebSocketApp& wss);
    // Puts a candle under real_time_candles[asset][size][start], keeping at
    // most the limit the facade set for that stream: a start time already
    // held is replaced, otherwise the oldest candles make room. Throws when
    // no limit (or one below 1) was set for a new start time.
    void dict_queue_add(DIRoderoRIR& api, const std::string& asset, long long size, long long start, Json candle);
    void release_send_lock();
    void run();
    // The request id of a reply, refused unless it names a request this
    // connection object sent: a reply to none of ours is filed nowhere.
    const Json& our_request_id(const Json& message) const;

    // Branches of the dispatch, one per incoming name.
    void on_time_sync(DIRoderoRIR& api, const Json& m);
    void on_candle_generated(DIRoderoRIR& api, const Json& m);
    void on_options(DIRoderoRIR& api, const Json& m);
    void on_candles_generated(DIRoderoRIR& api, const Json& m);
    void on_commission_changed(DIRoderoRIR& api, const Json& m);
    void on_heartbeat(DIRoderoRIR& api, const Json& m);
    void on_balances(DIRoderoRIR& api, const Json& m);
    void on_profile(DIRoderoRIR& api, const Json& m);
    void on_authenticated(DIRoderoRIR& api, const Json& m);
    void on_candles(DIRoderoRIR& api, const Json& m);
    void on_buy_complete(DIRoderoRIR& api, const Json& m);
    void on_buy_v2_result(DIRoderoRIR& api, const Json& m);
    void on_option(DIRoderoRIR& api, const Json& m);
    void on_list_info_data(DIRoderoRIR& api, const Json& m);
    void on_init_all_result(DIRoderoRIR& api, const Json& m);
    void on_initialization_data(DIRoderoRIR& api, const Json& m);
    void on_underlying_list(DIRoderoRIR& api, const Json& m);
    void on_instruments(DIRoderoRIR& api, const Json& m);
    void on_financial_information(DIRoderoRIR& api, const Json& m);
    void on_order_changed(DIRoderoRIR& api, const Json& m);
    void on_position_changed(DIRoderoRIR& api, const Json& m);
    void on_option_event(DIRoderoRIR& api, const Json& m);
    void on_top_assets_updated(DIRoderoRIR& api, const Json& m);
    void on_strike_list(DIRoderoRIR& api, const Json& m);
    void on_betinfo_result(DIRoderoRIR& api, const Json& m);
    void on_traders_mood_changed(DIRoderoRIR& api, const Json& m);
    void on_order_placed_temp(DIRoderoRIR& api, const Json& m);
    void on_order(DIRoderoRIR& api, const Json& m);
    void on_positions(DIRoderoRIR& api, const Json& m);
    void on_position(DIRoderoRIR& api, const Json& m);
    void on_deferred_orders(DIRoderoRIR& api, const Json& m);
    void on_position_history(DIRoderoRIR& api, const Json& m);
    void on_history(DIRoderoRIR& api, const Json& m);
    void on_history_positions(DIRoderoRIR& api, const Json& m);
    void on_available_leverages(DIRoderoRIR& api, const Json& m);
    void on_order_canceled(DIRoderoRIR& api, const Json& m);
    void on_position_closed(DIRoderoRIR& api, const Json& m);
    void on_overnight_fee(DIRoderoRIR& api, const Json& m);
    void on_game_getoptions_result(DIRoderoRIR& api, const Json& m);
    void on_sold_options(DIRoderoRIR& api, const Json& m);
    void on_tpsl_changed(DIRoderoRIR& api, const Json& m);
    void on_auto_margin_call_changed(DIRoderoRIR& api, const Json& m);
    void on_digital_option_placed(DIRoderoRIR& api, const Json& m);
    void on_result(DIRoderoRIR& api, const Json& m);
    void on_client_price_generated(DIRoderoRIR& api, const Json& m);
    void on_instrument_quotes_generated(DIRoderoRIR& api, const Json& m);
    void on_training_balance_reset(DIRoderoRIR& api, const Json& m);
    void on_top_assets(DIRoderoRIR& api, const Json& m);
    void on_live_deal(DIRoderoRIR& api, const Json& m);
    void on_leaderboard_deals_client(DIRoderoRIR& api, const Json& m);
    void on_user_profile_client(DIRoderoRIR& api, const Json& m);
    void on_leaderboard_userinfo_deals_client(DIRoderoRIR& api, const Json& m);
    void on_users_availability(DIRoderoRIR& api, const Json& m);
    void on_transactions(DIRoderoRIR& api, const Json& m);
    void on_active_exposure(DIRoderoRIR& api, const Json& m);
    void on_balance_changed(DIRoderoRIR& api, const Json& m);

    const std::weak_ptr<DIRoderoRIR> api_;
    const platform::WebSocketApp::Options options_;
    platform::WebSocketApp wss_;
    std::shared_ptr<global_value::ConnectionState> state_;

    // Receive-thread only: whether this thread holds the send lock taken at a
    // close, which the open handler of the rerun (or the thread's end) frees.
    bool lock_held_ = false;
    bool rerun_ = false;
    bool relogin_failed_ = false;  // the last run opened but its re-login got no reply

    mutable std::mutex thread_mutex_;
    mutable std::condition_variable thread_cv_;
    bool started_ = false;
    bool finished_ = false;
    std::thread::id thread_id_;
};

}  // namespace diroderorir::ws
