#pragma once
// The Quotex client as the program uses it: a facade over two connection
// objects opened with the same session, `api` on the demo account and
// `api_real` on the real account. The account mode only decides which of
// them takes an order; results are looked for on both; assets, payouts,
// quotes, candles and the broker's signals come through `api`. A keep-alive
// thread sends a tick on both links every second and an engine ping every
// 25th round, and closes a link that has been silent for longer than
// "quotex/link_silence_seconds", so that a dead link of either account is
// noticed: the raw-message observer then hears nothing more and the
// connection watch logs in again.
//
// Waits: every wait ends by its deadline (the caller's, or the setting
// "quotex/reply_timeout_seconds"), and at once when the link it depends on
// is closed or a request was dropped because its link was not authorised;
// the failure value is then nullopt (or null for the payout table).
#include "platform/http_session.h"
#include "platform/json.h"
#include "quotex_client/api.h"
#include "quotex_client/quotex_surface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quotex_client {

// An operation that needs the connections was called before connect.
struct NotConnected : std::logic_error {
    NotConnected() : std::logic_error("the Quotex client is not connected") {}
};

// The keep-alive rounds: a tick every round, and the engine ping with every
// 25th round (then counting starts again).
class KeepAliveCount {
public:
    // Counts one round; true when this round also sends the engine ping.
    bool next()
    {
        if (++count_ < 25)
            return false;
        count_ = 0;
        return true;
    }

private:
    int count_ = 0;
};

// The constructor's arguments, by name. `host` must be given.
struct QuotexOptions {
    std::optional<std::string> email;
    std::optional<std::string> password;
    std::optional<std::string> set_ssid;  // the authorization frame of the browser login
    std::optional<std::string> host;      // the broker's web host (host or host:port)
    std::optional<std::string> user_agent;
    std::optional<std::string> weboscket_cookie;
    std::map<std::string, std::string> proxies;
    bool auto_logout = true;
    std::optional<std::string> raw_wss_url;  // the socket address the browser used; none: the default
    SslOptions sslopt;
};

class Quotex : public QuotexSurface {
public:
    static constexpr const char* __version__ = "2.6";
    // The reason of a connect refused for its socket address.
    static constexpr const char* kForeignSocket =
        "The Quotex socket address is not a secure address on the broker domain.";

    // Sets the process-wide web host to `host` and builds the handshake
    // headers; sends nothing. Throws std::invalid_argument without a host.
    explicit Quotex(QuotexOptions options);
    // Closes both links and ends the keep-alive thread.
    ~Quotex() override;
    Quotex(const Quotex&) = delete;
    Quotex& operator=(const Quotex&) = delete;

    // ---- construction and connection ----
    const std::optional<std::string> email;
    const std::optional<std::string> password;
    const std::optional<std::string> weboscket_cookie;
    const std::optional<std::string> raw_wss_url;
    const std::map<std::string, std::string> proxies;
    const bool auto_logout;
    const SslOptions sslopt;

    // The handshake headers of both links: Origin, User-Agent, Pragma,
    // Cache-Control, Accept-Encoding, Accept-Language. The upgrade headers
    // are the WebSocket layer's own; no extension is offered.
    platform::Headers SESSION_HEADER() const;
    std::vector<std::pair<std::string, std::string>> SESSION_COOKIE() const;

    // The socket address the next connect uses: raw_wss_url, else "wss://",
    // the setting "quotex/ws_subdomain" ("ws2") and ".", the web host, and
    // the setting "quotex/ws_path" ("/socket.io/?EIO=3&transport=websocket").
    std::string websocket_address() const;

    // Closes the links of an earlier connect, then opens the demo link and
    // the real link, one after the other, each waiting for the broker's
    // acceptance (bounded). A raw_wss_url that is not a "wss" address on the
    // broker domain of the setting "quotex/host" is refused with
    // kForeignSocket, opening nothing. Both accepted: (true, "NoneNone"), the
    // keep-alive thread runs and the signal feed is subscribed on the demo
    // link. Otherwise (false, the two reasons one after the other, "None"
    // for an accepted link) and both links are closed. A close() meanwhile
    // ends it at once.
    std::pair<bool, std::string> connect() override;
    // Closes both links and ends the keep-alive thread. Never throws.
    void close() override;
    // Whether close() was called or either link has closed since the last
    // connect: a link never opens again by itself, and a dead one silences
    // the observer, so only a new login (a new client) goes on trading.
    bool closed() const override;
    // Asks the demo link to log out (the broker has no logout: nothing is sent).
    void logout();
    // False once either link is closed.
    bool check_connect() const;
    // The demo link's authorization frame; none before connect.
    std::optional<std::string> get_ssid() const;
    void set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie);
    void set_call_back_for_client(Observer function) override;
    void setting_2FA_TOKEN(std::string code);
    // Stores the chart settings back on both links (each waits for its
    // settings list, bounded); true when both frames went out.
    bool settings(bool bol, std::chrono::milliseconds timeout);
    void ping_server_go();
    void ping_to_server_go_2();

    // ---- balances and account mode ----
    // "REAL" or "PRACTICE": which link takes the next orders and whose
    // balance get_balance reads. Any other word logs a warning and changes
    // nothing (false). Sends nothing.
    bool change_balance(const std::string& Balance_MODE) override;
    int account_mode_isDemo() const { return account_mode_isDemo_.load(); }
    // The selected account's balance once the broker reported it (bounded
    // by "quotex/reply_timeout_seconds"): the broker reports both accounts'
    // balances on the demo link, so both are read there.
    std::optional<double> get_balance() override;
    std::optional<platform::Json> get_balance(std::chrono::milliseconds timeout);
    // Requests in another broker's form, which this link does not carry:
    // nothing is sent and each gives nullopt (false) at once.
    std::optional<platform::Json> get_server_time(std::chrono::milliseconds timeout);
    bool _init_get_raw_balance(std::chrono::milliseconds timeout);

    // ---- orders ----
    // The pre-buy events on both links, then the order on the selected
    // account's link, and its reply: (true, reply). The reply carries "id"
    // when the order was opened; that link then carries the order (keeps
    // its reply, refund and closed deal) until check_win. Throws
    // platform::OrderNotSent when the link did not take the order frame (not
    // authorised, closed, or its send lock not free in time): it surely never
    // left. nullopt when it went out and no usable
    // reply came: the link closed first, no reply came within `timeout`, or
    // the reply's id is no order id. A reply filed as the wait ends is still
    // taken; one that comes after it is dropped on arrival.
    std::optional<std::pair<bool, platform::Json>> buy(const std::string& asset, double amount,
                                                       const std::string& dir, int duration,
                                                       std::chrono::milliseconds timeout) override;
    std::optional<std::pair<bool, platform::Json>> buy_raw(const std::string& asset, const platform::Json& amount,
                                                           const std::string& dir, const platform::Json& exp_time,
                                                           int option_type, std::chrono::milliseconds timeout);
    // The result of an order, looked for on the demo link and then on the
    // real one; it comes the moment either link files it. nullopt when it
    // did not come within `timeout`, or the link that carries the order
    // closed first (for an order this facade did not place: both links,
    // which keep its deal records from its claim, or else from the start of
    // the wait, on). Once it returns, nothing of the order stays on either
    // link: a trade asks for its result once; a result filed as the wait
    // ends is still taken.
    // `polling` is accepted for callers written for a polling client;
    // nothing waits on it.
    std::optional<double> check_win(const platform::Json& ticket, std::chrono::milliseconds timeout,
                                    double polling = 1) override;
    // On both links, in one step each (see quotex_client::claim_order).
    // Throws NotConnected before connect.
    bool claim_order(const platform::Json& order) override;
    // The result one link knows: a refund's amount less the stake, or the
    // closed deal's profit; none while it knows none.
    std::optional<platform::Json> check_win_raw(const platform::Json& ticket, quotex_client& c_function) const;
    // The cancel request, on the demo link whatever the account mode.
    bool sell_option(const platform::Json& id);
    // Asset name -> the "time" values of its field 15 (each once); a later
    // row of the same name replaces an earlier one.
    std::optional<platform::Json> get_accept_buy_time(std::chrono::milliseconds timeout);

    // ---- assets and payouts ----
    // The demo link's latest asset list (a copy).
    std::optional<platform::Json> get_raw_asset(std::chrono::milliseconds timeout);
    // Asset name -> {"turbo_payment", "payment", "open"} from fields 18, 19
    // and 14 of every row; a later row of the same name overwrites. null
    // when no asset list came in time.
    platform::Json get_payment(std::chrono::milliseconds timeout) override;
    std::optional<std::vector<std::string>> get_all_asset_name(std::chrono::milliseconds timeout);
    // Of the first row named `asset`: whether any field is true (1 counts);
    // null when no row has that name; nullopt when no list came in time.
    std::optional<platform::Json> check_asset_open(const std::string& asset, std::chrono::milliseconds timeout);
    // As get_server_time: nullopt at once.
    std::optional<platform::Json> get_asset_data(std::chrono::milliseconds timeout);
    // The account's settings object from the settings page, with the session
    // cookie of the demo link's own form login; none when the page's
    // settings are not JSON. Throws std::runtime_error without that cookie,
    // platform::NetworkError when the page got no reply.
    std::optional<platform::Json> check_user_data();

    // ---- candles, quotes and the broker's signals (demo link) ----
    std::optional<platform::Json> get_candle(const std::string& asset, const platform::Json& time,
                                             const platform::Json& offset, const platform::Json& period,
                                             std::chrono::milliseconds timeout);
    std::optional<platform::Json> get_candle_v2(const std::string& asset, const platform::Json& period,
                                                std::chrono::milliseconds timeout);
    // A copy of the asset's quote queue once it holds a quote.
    std::optional<std::deque<platform::Json>> get_realtime_candles(const std::string& asset,
                                                                   std::chrono::milliseconds timeout);
    bool start_candles_stream(const std::string& asset, std::size_t size);
    bool stop_candles_stream(const std::string& asset);
    // A copy of the signals filed so far (asset -> entry key -> {"dir", "duration"}).
    platform::Json get_signal_data() const;

    // ---- the two connections ----
    // Throw NotConnected before connect.
    std::shared_ptr<quotex_client> api() const;
    std::shared_ptr<quotex_client> api_real() const;
    // Whether the keep-alive thread runs.
    bool keep_alive_running() const;

    // "quotex/reply_timeout_seconds".
    static std::chrono::milliseconds reply_timeout();
    // "quotex/link_silence_seconds".
    static std::chrono::milliseconds link_silence();

private:
    void ping_server();  // the keep-alive thread's body
    void stop_keep_alive();
    std::shared_ptr<quotex_client> build_connection(const std::string& url, const std::optional<std::string>& ssid);
    std::optional<std::pair<bool, platform::Json>> place(quotex_client& c, const std::string& asset,
                                                         const platform::Json& amount, const std::string& dir,
                                                         const platform::Json& exp_time, int option_type,
                                                         std::chrono::milliseconds timeout);
    // Looks at the demo link's asset list (bounded).
    template <class F>
    auto with_assets(std::chrono::milliseconds timeout, F&& f) -> std::optional<decltype(f(platform::Json()))>;

    std::optional<std::string> set_ssid_;
    std::atomic<int> account_mode_isDemo_{1};
    const std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();

    mutable std::mutex mutex_;  // guards the members below
    platform::Headers session_header_;
    std::vector<std::pair<std::string, std::string>> session_cookie_;
    std::optional<std::string> two_fa_token_;
    Observer client_callback_;
    std::shared_ptr<quotex_client> api_;
    std::shared_ptr<quotex_client> api_real_;
    std::uint64_t closes_ = 0;  // close() calls so far: a connect gives up when it moves

    // Steady-clock time of each link's last frame (0 demo, 1 real), in ms;
    // shared with the links' observers, which may outlive the facade.
    struct LinkClock {
        std::atomic<long long> last[2]{0, 0};
    };
    std::shared_ptr<LinkClock> link_clock_;

    // The keep-alive thread.
    std::thread keep_alive_;
    std::mutex keep_alive_mutex_;
    std::condition_variable keep_alive_cv_;
    bool keep_alive_stop_ = false;
    std::atomic<bool> keep_alive_running_{false};
};

}  // namespace quotex_client
