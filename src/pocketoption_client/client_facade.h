#pragma once
// PocketOption: the one object through which the program uses a Pocket
// Option account. Its session side (client_facade_session.cpp) connects over
// the broker's regional endpoints, keeps the link alive, switches between the
// real and the demo account and reads the balance; its trading side
// (client_facade_trading.cpp) places orders, awaits their results and reads
// payouts, asset lists, quotes and candles. It holds no network code of its
// own: everything goes through the connection object `api` of its last
// connect.
//
// Every wait has a deadline and ends at once when the link goes down or
// close() is called; close() stops the link, its keep-alive and its receive
// thread, and nothing reconnects after it until connect() is called again.
#include "platform/http_session.h"
#include "platform/json.h"
#include "pocketoption_client/api.h"
#include "pocketoption_client/pocketoption_surface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pocketoption_client {

// The handshake headers every facade starts with, in order: Origin (https
// and the setting "pocketoption/host"), Sec-WebSocket-Version,
// Connection, Accept-Encoding, Sec-WebSocket-Extensions, User-Agent.
platform::Headers default_session_header();

class PocketOption : public PocketOptionSurface {
public:
    static constexpr const char* __version__ = "2.3";

    // `set_ssid`: the authorization frame of the account; `websocket_url`:
    // one fixed endpoint instead of the regional list. Sets the package-wide
    // wait for an authorization to `wait_connect_sec`. Opens nothing.
    explicit PocketOption(std::string set_ssid, std::optional<Proxies> proxies = std::nullopt, bool auto_logout = true,
                          std::optional<std::string> websocket_url = std::nullopt, double wait_connect_sec = 2);
    // Closes the link and ends the keep-alive thread.
    ~PocketOption() override;
    PocketOption(const PocketOption&) = delete;
    PocketOption& operator=(const PocketOption&) = delete;

    // ---- session side ----
    // Tries the endpoints in order until one authorises the session (each
    // failed one is closed before the next is tried; a session the broker
    // refused is not offered to the others), switches the new connection to
    // the demo account and starts the keep-alive. (true, "") or (false,
    // the reason of the last endpoint tried).
    std::pair<bool, std::string> connect() override;
    // Ends the keep-alive, closes the link and ends its receive thread;
    // waits on the link and a connect in progress end at once.
    void close() override;
    // Whether the current link has ended, closed by either side: nothing
    // reopens it, so nothing more comes on this client.
    bool closed() const override;
    // "REAL" or "PRACTICE": authorises the connection again with the demo
    // flag of that account, sending the frame again every 0.5 s until the
    // broker confirms it. False when the broker did not confirm within the
    // setting "pocketoption/auth_timeout_seconds", refused the session, or
    // the link went down; the stored frame and the account mode then stay as
    // they were. Any other word only logs an error.
    bool change_balance(const std::string& mode) override;
    // The balance of the selected account, waiting up to the setting
    // "pocketoption/reply_timeout_seconds" for the broker's first report.
    std::optional<double> get_balance() override;
    // The account's currency as the broker's balance reports name it,
    // waiting up to the reply bound for the first balance report; nullopt
    // when none came or it named no currency.
    std::optional<std::string> get_currency();
    // The observer of every raw frame of every Pocket Option connection.
    void set_call_back_for_client(Observer observer) override;
    // The current connection's authorization frame (as the last account
    // switch left it); nullopt before the first connect.
    std::optional<std::string> get_ssid() const;
    // False once the current link closed (or before any connect).
    bool check_connect() const;
    void set_session(platform::Headers header, std::map<std::string, std::string> cookie);
    void setting_2FA_TOKEN(std::string code);
    // This client has no second-factor request: throws NotSupported and
    // sends nothing.
    [[noreturn]] platform::Json TWO_FA(const std::string& token, const std::optional<std::string>& method = std::nullopt,
                                       const std::optional<std::string>& code = std::nullopt);
    void logout();
    // One keep-alive frame 42["ps"].
    void ping_server_go();
    // The numbered-event balance request (nothing of this link answers it):
    // false when no answer came in time.
    bool _init_get_raw_balance(std::chrono::milliseconds timeout);

    // ---- trading side ----
    // Places one option and waits for the broker's reply to its request id:
    // the reply as received ("id" when the order was opened), kept in
    // buy_info under its id. nullopt when the order went out and no reply
    // came in time or the link went down (a later reply is dropped).
    // Throws platform::OrderNotSent when the order surely did not leave: the
    // link not authorised, the frame not handed to the socket, the send lock
    // not free in time; platform::OrdersStopped once orders are stopped.
    std::optional<platform::Json> buy(const std::string& asset, double amount, const std::string& dir, int duration,
                                      std::chrono::milliseconds timeout) override;
    std::optional<platform::Json> buy(const std::string& asset, const platform::Json& amount, const std::string& dir,
                                      const platform::Json& duration, std::chrono::milliseconds timeout);
    // The deal's result: for a refund the refunded amount less the order's
    // stake, else the profit of its closing record (a record with a
    // closePrice of 0 is not final). A record whose amount or profit is no
    // number the stake allows (a loss beyond the stake, a refund beyond it)
    // is refused on arrival and gives no result. Waits on the deal's own
    // result, not on a period; nullopt when no result came in time or the
    // link went down. Either way the order is then forgotten: a trade asks
    // for its result once, and nothing of it stays. Throws
    // std::runtime_error for an order this connection did not place or
    // whose reply has no readable amount. `polling` is kept for callers.
    std::optional<double> check_win(const platform::Json& ticket, std::chrono::milliseconds timeout,
                                    double polling = 1) override;
    // On the current connection (see the surface). Throws std::logic_error
    // before the first connect.
    bool claim_order(const platform::Json& order) override;
    // Asks the broker to cancel an order; false when the cancel was not
    // sent (the link not authorised, or closed). Throws SendError when the
    // link fails as it is sent.
    bool sell_option(const platform::Json& id);
    // The latest asset list (waiting for the first); nullopt when none came in time.
    std::optional<platform::Json> get_raw_asset(std::chrono::milliseconds timeout) override;
    // Asset name -> {"payment": row[5], "open": row[14]}, the later row of a
    // name winning. Throws std::out_of_range for a row of fewer than 15 positions.
    std::optional<platform::Json> get_payment(std::chrono::milliseconds timeout);
    // Whether the first row of the asset holds a member that is true or
    // equal to 1; nullopt when no row carries the name (or no list came).
    std::optional<bool> check_asset_open(const std::string& asset, std::chrono::milliseconds timeout);
    std::optional<std::vector<platform::Json>> get_all_asset_name(std::chrono::milliseconds timeout);
    // A new empty quote ring of `size` ticks for the asset, then "changeSymbol".
    void start_candles_stream(const std::string& asset, std::size_t size);
    void stop_candles_stream(const std::string& asset);
    // The asset's ticks, oldest first, once it holds one.
    std::optional<platform::Json> get_realtime_candles(const std::string& asset, std::chrono::milliseconds timeout);
    // The history reply under the request id sent as its index (it stays in
    // getcandle_data).
    std::optional<platform::Json> get_candle(const platform::Json& asset, const platform::Json& time,
                                             const platform::Json& offset, const platform::Json& period,
                                             std::chrono::milliseconds timeout);
    // Requests nothing of this link answers: nullopt after the timeout
    // (std::invalid_argument at once on a live link, whose sender refuses
    // a request record).
    std::optional<platform::Json> get_server_time(std::chrono::milliseconds timeout);
    std::optional<platform::Json> get_asset_data(std::chrono::milliseconds timeout);

    // The connection object of the last connect; nullptr before the first.
    std::shared_ptr<pocketoption_client> api() const;

    // Fields of the facade.
    platform::Headers SESSION_HEADER;
    std::map<std::string, std::string> SESSION_COOKIE;  // kept for callers, never sent
    const std::optional<Proxies> proxies;
    const bool auto_logout;
    const std::optional<std::string> websocket_url;

private:
    std::shared_ptr<pocketoption_client> require_api() const;
    void start_keep_alive();
    void stop_keep_alive();
    void ping_server();

    mutable std::mutex mutex_;  // guards api_, set_ssid_, _2FA_TOKEN_
    std::shared_ptr<pocketoption_client> api_;
    std::string set_ssid_;
    std::optional<std::string> two_fa_token_;

    std::mutex connect_mutex_;  // one connect at a time
    std::atomic<std::uint64_t> closes_{0};

    std::mutex keep_alive_mutex_;
    std::condition_variable keep_alive_cv_;
    bool do_run_ = false;
    std::thread thread_ping_server_;
};

}  // namespace pocketoption_client
