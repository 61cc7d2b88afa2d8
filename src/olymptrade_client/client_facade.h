#pragma once
// The Olymp Trade client: the facade the program holds as its logged-in
// broker while Olymp Trade is chosen. It builds a new connection object on
// every connect (the session id travels as the handshake cookie), reads the
// server time and the two accounts, selects the practice account, places
// options on the selected account and waits for their results, and offers
// asset data, payouts, candles and a live candle stream.
//
// Every wait is a wait on a reply slot with a deadline, and it ends at once
// when the link closes: a lost reply is a value (nullopt, a false flag),
// never a hang. The facade starts no thread and sends no keep-alive.
#include "olymptrade_client/api.h"
#include "olymptrade_client/olymptrade_surface.h"
#include "platform/json.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olymptrade_client {

// The facade's optional constructor arguments.
struct FacadeOptions {
    std::optional<Proxies> proxies;
    std::optional<std::string> set_ssid;  // the broker's "session" cookie
    bool auto_logout = true;
};

// "wss://" + the WebSocket host and path (settings "olymptrade/ws_host" and
// "olymptrade/ws_path", "/otp").
std::string websocket_url();
// How long the facade waits for an answer (setting
// "olymptrade/reply_timeout_seconds").
std::chrono::milliseconds reply_timeout();
// How long the live candle stream's start may take in all (setting
// "olymptrade/stream_timeout_seconds"); the window starts it on the GUI thread.
std::chrono::milliseconds stream_timeout();

class Olymptrade : public OlymptradeSurface {
public:
    static constexpr const char* __version__ = "2.1";

    Olymptrade(std::string email, std::string password, FacadeOptions options = {});
    ~Olymptrade() override;
    Olymptrade(const Olymptrade&) = delete;
    Olymptrade& operator=(const Olymptrade&) = delete;

    const std::string email;
    const std::string password;

    // ---- connection, balances, account mode ----
    // Closes the previous connection (keeping its session id), builds and
    // connects a new one, reads the server time and the accounts, selects
    // the practice account and sends the start-up data request. (true, "")
    // or (false, the reason).
    std::pair<bool, std::string> connect() override;
    // The broker's time as it sent it; nullopt when no answer came in time.
    std::optional<Json> get_server_time();
    // Reads the two accounts: each record of the balance answer goes to the
    // mode of its group ("real": REAL, any other: PRACTICE); a record
    // without a group is taken by its place (first REAL, second PRACTICE).
    // Its amount must be a finite number and its account id a positive
    // integer; its currency is kept when it names one. (true, "") or
    // (false, why).
    std::pair<bool, std::string> _init_get_raw_balance();
    // "REAL" or "PRACTICE" selects that account locally; any other word logs
    // a warning and changes nothing (false).
    bool change_balance(const std::string& Balance_MODE) override;
    // The amount of the selected account; nullopt before the accounts are known.
    std::optional<double> get_balance() override;
    // The currency the balance answer named for the account of a mode
    // ("REAL" or "PRACTICE"), as the broker wrote it; nullopt when it named
    // none.
    std::optional<std::string> currency(const std::string& Balance_MODE) const;
    // The observer of every decoded frame of every Olymp Trade connection.
    void set_call_back_for_client(Observer function) override;
    // Closes the link for good: no reconnect; waits on it end at once.
    void close() override;
    // Whether the current link has ended, closed by either side: nothing
    // reopens it, so nothing more comes on this client.
    bool closed() const override;
    void set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie);
    void setting_2FA_TOKEN(std::string code);
    // The session id of the current connection; nullopt without one.
    std::optional<std::string> get_ssid() const;
    // False once the link closed; true while open or not yet known.
    bool check_connect() const;
    void logout();
    // Not a request of this client: throws NotSupported.
    [[noreturn]] Json TWO_FA(const std::string& token, const std::optional<std::string>& method = std::nullopt,
                             const std::optional<std::string>& code = std::nullopt);

    // ---- assets and payouts ----
    // Event 74's items followed by event 1054's; nullopt when both did not
    // come in time. Calls must not overlap on one connection.
    std::optional<Json> get_asset_data(std::chrono::milliseconds timeout = reply_timeout());
    // Pair id (as text) to payout percentage from the account's user values;
    // the whole reply when it holds no readable data.ftt_pairs. Throws
    // platform::NetworkError when no reply came and std::runtime_error when
    // the reply is not JSON.
    Json get_payment();

    // ---- orders and results ----
    // The order answer; nullopt when the order went out and no answer came
    // within `timeout` (or the link closed first). Throws
    // platform::OrderNotSent when the order surely never left: no
    // connection, no open link, the send lock not free in time;
    // platform::OrdersStopped once orders are stopped. An answer that comes
    // after the wait ended is dropped.
    std::optional<Json> buy(const std::string& asset, double amount, const std::string& dir, int pos, int duration,
                            std::chrono::milliseconds timeout) override;
    // As buy(), any JSON value for the stake and the duration (their kind is
    // kept on the wire).
    std::optional<Json> buy_digital(const Json& asset, const Json& amount, const Json& dir, const Json& pos,
                                    const Json& duration, std::chrono::milliseconds timeout);
    std::optional<Json> buy_by_price(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                                     const Json& course_target, const Json& winperc,
                                     std::chrono::milliseconds timeout = reply_timeout());
    std::optional<Json> buy_by_time(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                                    const Json& time_open, const Json& winperc,
                                    std::chrono::milliseconds timeout = reply_timeout());
    // Sends and waits for nothing; false when the frame could not be sent
    // (throws std::invalid_argument for an id that is no whole number).
    bool sell_option(const Json& id);
    // The same on the account of that mode ("REAL" or "PRACTICE") instead
    // of the selected one, so a position closes on the account it was opened
    // on. False also for another word or an account not known yet.
    bool sell_option(const Json& id, const std::string& account_mode);
    bool cancel_order(const Json& id);
    // The closed deal's balance_change; nullopt when it was not reported
    // within `timeout` or the link closed first. `polling` is kept for
    // callers; the wait wakes the moment the deal is stored. The deal is
    // awaited from the call on, also when this client did not place it (a
    // new login of the account takes a trade's wait over), and done with
    // afterwards: its close is removed, and one that comes later is
    // dropped. An id that is no positive integer gives nullopt at once.
    std::optional<double> check_win(const Json& id, std::chrono::milliseconds timeout, double polling = 0.5) override;
    std::string set_ssid() const override;

    // ---- candles and quotes ----
    // The latest candle answer (event 10); nullopt when none came in time.
    std::optional<Json> get_candle(const Json& pair, const Json& size, long long to,
                                   std::chrono::milliseconds timeout = reply_timeout());
    // Reads the candles up to now + 100 s, makes them the live queue of the
    // pair and time frame, subscribes to the pair's quotes and returns the
    // subscription answer; nullopt when an answer did not come within
    // `timeout` (for both together). Throws std::invalid_argument, before
    // subscribing, when the candle answer holds no candle list.
    std::optional<Json> start_candles_stream(const std::string& asset, const Json& timeframe,
                                             std::chrono::milliseconds timeout = stream_timeout());
    bool stop_candles_stream(const Json& sub_uid);
    // A copy of the live queue, the current candle first; empty when that
    // pair and time frame never streamed.
    std::vector<Json> get_realtime_candles(const std::string& asset, const Json& timeframe = 1) const;

    // The current connection object; nullptr before the first connect.
    std::shared_ptr<Connection> api() const;

private:
    // Sends an order through `send` under a new request id and waits for its answer.
    template <class Send>
    std::optional<Json> place(Send&& send, std::chrono::milliseconds timeout);
    std::shared_ptr<global_value::ConnectionState> state() const;

    const FacadeOptions options_;
    mutable std::mutex mutex_;  // guards the fields below
    platform::Headers SESSION_HEADER;
    std::vector<std::pair<std::string, std::string>> SESSION_COOKIE;
    std::optional<std::string> ssid_;
    std::optional<std::string> _2FA_TOKEN;
    std::shared_ptr<Connection> api_;
};

}  // namespace olymptrade_client
