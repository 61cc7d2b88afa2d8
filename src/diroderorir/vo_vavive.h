#pragma once
// The IQ Option client as the program uses it: a facade over one connection
// object (DIRoderoRIR) that it builds anew on every connect. The session side
// connects, picks the balance, reads profile, assets, payouts, candles and
// market streams; the trading side buys binary, turbo and digital options
// and waits for their results.
//
// Waits: every reply is awaited on its slot with a deadline, so no call
// blocks for ever. Operations whose reply may never come give nullopt (or
// the failure value of their result) when the deadline passed; the single
// reply deadline is the setting "iqoption/reply_timeout_seconds". Loops that
// reconnect and try again stop after "iqoption/reconnect_attempts" passes.
//
// Every operation but close() throws NotConnected before the first connect.
#include "diroderorir/api.h"
#include "diroderorir/constants.h"
#include "diroderorir/vo_vavive_surface.h"
#include "platform/json.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace diroderorir {

// An operation that needs the connection object was called before connect.
struct NotConnected : std::logic_error {
    NotConnected() : std::logic_error("the IQ Option client is not connected") {}
};

// An auto-creating nested table of `n` levels (a JSON object): nested_at
// creates the missing levels on the way, nested_find never does.
platform::Json nested_dict(int n);
platform::Json& nested_at(platform::Json& table, const std::vector<std::string>& keys);
const platform::Json* nested_find(const platform::Json& table, const std::vector<std::string>& keys);

class VO_Vavive : public VO_VaviveSurface, public VO_VavivePayouts {
public:
    static constexpr const char* __version__ = "8.9";

    VO_Vavive(std::string email, std::string password, ConnectOptions options = {});
    ~VO_Vavive() override;
    VO_Vavive(const VO_Vavive&) = delete;
    VO_Vavive& operator=(const VO_Vavive&) = delete;

    // ---- attributes ----
    // Candle sizes in seconds that the candle operations accept.
    static const std::vector<long long>& size();
    const std::string email;
    const std::string password;
    const double suspend = 0.1;

    // ---- session ----
    // Builds a new connection object, logs in (reusing the previous
    // connection's session id), re-opens the recorded streams, waits for the
    // selected balance and subscribes the account's events:
    // (true, "") or (false, reason).
    std::pair<bool, std::string> connect() override;
    void re_subscribe_stream();
    // False once the link is known closed.
    bool check_connect();
    // Closes the socket and, with auto_logout, logs the session out (in
    // "iqoption/logout_timeout_seconds", 4 s, at the most, and once: the
    // exit hook then sends no second log-out); every wait of the facade (a
    // trade's result included) and every HTTP request of the connection
    // ends at once, until the next connect. Never throws.
    void close() override;
    // Whether close() ran since the last connect (or the facade is going):
    // its waits, a trade's result wait included, have ended and nothing more
    // is asked on it until a connect.
    bool closed() const override;
    void logout();
    // Headers and cookies for the next connect.
    void set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie);
    std::optional<std::string> get_ssid();
    void setting_2FA_TOKEN(std::string code);
    // The broker's answer body parsed as JSON; throws when it is not JSON.
    platform::Json TWO_FA(const std::string& token, const std::optional<std::string>& method = std::nullopt,
                          const std::optional<std::string>& code = std::nullopt);
    // Seconds, fraction kept; throws while the connection holds no time.
    double get_server_timestamp();
    void set_call_back_for_client(Observer function) override;
    // The current connection object; throws NotConnected before connect.
    std::shared_ptr<DIRoderoRIR> api() const;

    // ---- balances and account modes ----
    // "REAL" or "PRACTICE". Another word, an account without a balance of
    // that type or no balance list in time: false, nothing changed.
    bool change_balance(const std::string& Balance_MODE) override;
    // The stored balances message (sends a fresh request first); nullopt
    // when none came in time.
    std::optional<platform::Json> get_balances();
    // The first balances message after this call emptied the slot.
    std::optional<platform::Json> _get_balances();
    std::optional<double> get_balance() override;
    std::optional<double> get_balance_v2();
    std::optional<std::string> get_currency();
    std::optional<std::string> get_balance_mode();
    platform::Json get_balance_id();
    // The id of the last balance of that mode; nullopt for another word or
    // an account without that type.
    std::optional<platform::Json> get_balance_id_by_mode(const std::string& mode);
    std::optional<bool> reset_practice_balance();

    // ---- profile ----
    std::optional<platform::Json> get_profile();
    std::optional<platform::Json> get_profile_ansyc();
    std::optional<platform::Json> get_financial_information(const platform::Json& activeId);

    // ---- asset tables and instrument data ----
    std::optional<platform::Json> get_all_init();
    std::optional<platform::Json> get_all_init_v2(double polling = 0);
    std::optional<platform::Json> get_digital_underlying_list_data(double polling = 0);
    std::optional<platform::Json> get_instruments(const std::string& type, double polling = 0);
    // The merges replace the shared asset table as a whole; they throw (and
    // change nothing) when their data did not come or is malformed.
    void get_ALL_Binary_ACTIVES_OPCODE();
    void get_All_Digital_ACTIVES_OPCODE();
    void instruments_input_to_ACTIVES(const std::string& type);
    void instruments_input_all_in_ACTIVES();
    void update_ACTIVES_OPCODE();
    std::shared_ptr<const IdTable> get_all_ACTIVES_OPCODE() const;
    // Throws std::out_of_range for an id the table lacks.
    static std::string opcode_to_name(long long opcode);
    std::optional<std::string> get_name_by_activeId(const platform::Json& activeId);

    // ---- payouts and open times ----
    // asset -> "turbo"/"binary" -> payout fraction, or {} where disabled.
    // Throws when the init data did not come or is malformed.
    platform::Json get_all_profit_v2() override;
    platform::Json get_all_profit();
    platform::Json get_binary_option_detail();
    platform::Json get_all_open_time(double polling);

    // ---- traders and leader board ----
    // Throws std::out_of_range for a country the table lacks (nothing sent).
    std::optional<platform::Json> get_leader_board(const std::string& country, const platform::Json& from_position,
                                                   const platform::Json& to_position,
                                                   const platform::Json& near_traders_count,
                                                   const platform::Json& user_country_id = 0,
                                                   const platform::Json& near_traders_country_count = 0,
                                                   const platform::Json& top_country_count = 0,
                                                   const platform::Json& top_count = 0,
                                                   const platform::Json& top_type = 2);
    std::optional<platform::Json> get_user_profile_client(const platform::Json& user_id);
    std::optional<platform::Json> request_leaderboard_userinfo_deals_client(const platform::Json& user_id,
                                                                            const platform::Json& country_id);
    std::optional<platform::Json> get_users_availability(const platform::Json& user_id);

    // ---- candles ----
    // The candle list of the history reply; nullopt when none came within
    // the reconnect attempts.
    std::optional<platform::Json> get_candles(const std::string& ACTIVES, const platform::Json& interval,
                                              const platform::Json& count, const platform::Json& endtime);
    void full_realtime_get_candle(const std::string& ACTIVE, long long size, long long maxdict);
    // size: "all" or one of size(); anything else is logged and ignored.
    void start_candles_stream(const std::string& ACTIVE, const platform::Json& size, long long maxdict);
    void stop_candles_stream(const std::string& ACTIVE, const platform::Json& size);
    bool start_candles_one_stream(const std::string& ACTIVE, const platform::Json& size);
    bool stop_candles_one_stream(const std::string& ACTIVE, const platform::Json& size);
    bool start_candles_all_size_stream(const std::string& ACTIVE);
    bool stop_candles_all_size_stream(const std::string& ACTIVE);
    // "all": {size: {start: candle}}; a listed size: {start: candle} (keys as
    // decimal texts); another size: null. A copy of the live store.
    platform::Json get_realtime_candles(const std::string& ACTIVE, const platform::Json& size);
    std::map<AssetName, std::map<long long, std::map<long long, platform::Json>>> get_all_realtime_candles();

    // ---- market data streams ----
    // True once the first mood value arrived; false after the deadline.
    bool start_mood_stream(const std::string& ACTIVES);
    void stop_mood_stream(const std::string& ACTIVES);
    std::optional<platform::Json> get_traders_mood(const std::string& ACTIVES);
    std::map<platform::Json, platform::Json> get_all_traders_mood();
    void subscribe_live_deal(const std::string& name, const std::string& active, const platform::Json& _type,
                             const platform::Json& buffersize);
    void unscribe_live_deal(const std::string& name, const std::string& active, const platform::Json& _type);
    std::deque<platform::Json> get_live_deal(const std::string& name, const std::string& active,
                                             const platform::Json& _type);
    // The oldest deal; nullopt when the queue is empty.
    std::optional<platform::Json> pop_live_deal(const std::string& name, const std::string& active,
                                                const platform::Json& _type);
    // False (old queue kept) for a negative size.
    bool clear_live_deal(const std::string& name, const std::string& active, const platform::Json& _type,
                         std::optional<long long> buffersize);
    void subscribe_top_assets_updated(const platform::Json& instrument_type);
    void unsubscribe_top_assets_updated(const platform::Json& instrument_type);
    std::optional<platform::Json> get_top_assets_updated(const platform::Json& instrument_type);
    void subscribe_commission_changed(const platform::Json& instrument_type);
    void unsubscribe_commission_changed(const platform::Json& instrument_type);
    std::map<AssetName, std::map<double, long long>> get_commission_change(const platform::Json& instrument_type);
    std::optional<platform::Json> get_top_asset(const platform::Json& instrument_type);
    void subscribe_strike_list(const std::string& ACTIVE, const platform::Json& expiration_period);
    void unsubscribe_strike_list(const std::string& ACTIVE, const platform::Json& expiration_period);
    std::optional<platform::Json> get_instrument_quites_generated_data(const std::string& ACTIVE, long long duration);
    std::optional<platform::Json> get_realtime_strike_list(const std::string& ACTIVE, long long duration);

    // ---- trading ----
    // Binary or turbo option; expiry from the server's time. (true, option
    // id), (false, broker message), nullopt when no answer within timeout;
    // platform::OrderNotSent when the order surely never left.
    std::optional<std::pair<bool, platform::Json>> buy(double price, const std::string& ACTIVES,
                                                       const std::string& ACTION, int expirations,
                                                       std::chrono::milliseconds timeout,
                                                       double polling = 0.1) override;
    // Order -> position -> closed position in the history. Ends by `timeout`
    // whatever the broker does; a dropped link is asked again after it is
    // back.
    CheckWinResult check_win(const platform::Json& external_id, std::chrono::milliseconds timeout,
                             double polling_time = 0.5) override;
    void position_change_all(const std::string& Main_Name, const platform::Json& user_balance_id);
    void order_changed_all(const std::string& Main_Name);
    void sell_option(const platform::Json& options_ids);
    // The bet information of an option id (or a list of them): (true, the
    // reply's "msg") when the broker says it succeeded, else (its
    // "isSuccessful", null); nullopt when no reply came in time. A request
    // that cannot be sent connects the facade again and is sent once more,
    // up to the reconnect attempts. An id that is no number throws before
    // anything is sent.
    std::optional<std::pair<platform::Json, platform::Json>> get_betinfo(const platform::Json& id_number);
    // The "msg" of the strike-list reply; nullopt when none came.
    std::optional<platform::Json> get_strike_list(const std::string& ACTIVES, const platform::Json& duration);
    // What selling the open digital position now would bring, minus its
    // stake; nullopt when the position or its quotes are unknown.
    std::optional<double> get_digital_spot_profit_after_sale(const platform::Json& position_id);
    // (true, position id) or (false, reason): the placement reply without
    // an order id, null when a wait ended, or the text
    // "buy_digital_spot active error" for an action other than call/put.
    // Throws platform::OrderNotSent when the order surely never left.
    std::pair<bool, platform::Json> buy_digital_spot(const std::string& active, const platform::Json& amount,
                                                     const std::string& action, int duration);
    // A digital option by its instrument id: the order id of its placement
    // answer, null when none came with one (refused, unanswered, not sent),
    // and the order's "order-changed" message, null when none came in time.
    // The events of the order stay filed until forget_trade_events. Throws
    // platform::OrdersStopped when orders were stopped before it was written.
    struct DigitalOrder {
        platform::Json order_id;
        platform::Json order_changed;
    };
    DigitalOrder buy_digital(const platform::Json& amount, const platform::Json& instrument_id);
    // Drops the events filed for a trade under its option (or order) id and
    // its position id once its result wait has ended: its opening, order
    // and position changes, its closed-option record; also those of the
    // position that the events of the order name, for a trade that never
    // learnt its position. The ids are no longer awaited afterwards: an
    // event of them that comes later is filed nowhere (see
    // DIRoderoRIR::trade_ids). A null id drops nothing.
    void forget_trade_events(const platform::Json& option_id, const platform::Json& position_id);
    // Forgets a trade's events (forget_trade_events) when it goes: made as
    // the trade's ids are known, every road out of the trade forgets them.
    class TradeEvents {
    public:
        TradeEvents(VO_Vavive& facade, platform::Json option_id, platform::Json position_id)
            : facade_(facade), option_id_(std::move(option_id)), position_id_(std::move(position_id))
        {
        }
        ~TradeEvents() { facade_.forget_trade_events(option_id_, position_id_); }
        TradeEvents(const TradeEvents&) = delete;
        TradeEvents& operator=(const TradeEvents&) = delete;

    private:
        VO_Vavive& facade_;
        const platform::Json option_id_;
        const platform::Json position_id_;
    };
    // The broker's "success" value; nullopt when no answer came.
    std::optional<platform::Json> close_digital_option(const platform::Json& external_id);
    std::optional<platform::Json> close_digital_option_batch(const platform::Json& external_id);
    // The whole "history-positions" reply; nullopt when none came.
    std::optional<platform::Json> get_history_positions(const platform::Json& external_id, double polling_time = 0.5);
    // pnl_realized of the last position with that id, rounded to 2 places.
    std::optional<double> raw_check_win(const platform::Json& external_id);

    // The digital instrument id "do{asset}A{YYYYMMDD}D{HHMM}00T{minutes}M{C|P}SPT"
    // for an expiry in epoch seconds (UTC fields).
    static std::string digital_instrument_id(long long asset_id, long long expiry, int duration, char side);

    // Stream records (copies).
    std::vector<std::string> subscribe_candle() const;
    std::vector<std::string> subscribe_candle_all_size() const;
    std::vector<std::string> subscribe_mood() const;

    // The single-reply deadline and the bound on reconnecting retries.
    static std::chrono::milliseconds reply_timeout();
    static int reconnect_attempts();

private:
    std::shared_ptr<DIRoderoRIR> api_or_null() const;
    // Runs the facade's connect unless this thread is already inside one
    // (a stream start during the replay) or the facade was closed; the
    // result is dropped.
    void reconnect_quietly();
    // Sleeps up to `d` unless the facade is closed or being destroyed.
    void pause(std::chrono::duration<double> d);
    void add_record(std::vector<std::string>& list, const std::string& entry);
    void remove_record(std::vector<std::string>& list, const std::string& entry);
    long long remembered_maxdict(const std::string& asset, long long size) const;
    void ensure_maxdict(DIRoderoRIR& api, const std::string& asset, long long size);
    platform::Json payout_table(const platform::Json& init, bool first_generation);
    std::optional<platform::Json> wait_init_slot(Slot DIRoderoRIR::*slot, void (DIRoderoRIR::*send)(),
                                                 double polling, const char* late_text);
    std::pair<CheckWinResult::Status, platform::Json> await_position_id(const platform::Json& order_id,
                                                                       std::chrono::steady_clock::time_point deadline,
                                                                       double polling_time);

    ConnectOptions options_;
    std::optional<std::string> set_ssid_;
    std::optional<std::string> _2FA_TOKEN_;
    platform::Headers SESSION_HEADER_;
    std::vector<std::pair<std::string, std::string>> SESSION_COOKIE_;

    mutable std::mutex api_mutex_;
    std::shared_ptr<DIRoderoRIR> api_;
    std::recursive_mutex connect_mutex_;

    mutable std::mutex records_mutex_;
    std::vector<std::string> subscribe_candle_;
    std::vector<std::string> subscribe_candle_all_size_;
    std::vector<std::string> subscribe_mood_;
    std::map<std::pair<std::string, long long>, long long> maxdict_;

    std::mutex profit_mutex_;
    platform::Json get_digital_spot_profit_after_sale_data_ = platform::Json::object();

    mutable std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
    bool destroying_ = false;
    bool closed_ = false;
};

}  // namespace diroderorir
