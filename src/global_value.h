#pragma once
// The process-wide shared state: every module of the program reads and writes
// it by name, from any thread. Each value is replaced whole; scalars are
// atomics, everything else sits in a SharedValue (a short lock around each
// access, the old value destroyed outside the lock). Containers that are read
// often and written rarely (the payout table) are held as shared_ptr<const T>
// and swapped whole, so readers never copy or lock for long.
//
// Also here: the error-recording wrapper (guarded / traceback_record) and the
// small utilities that several modules share (get_db, resource_path, ...).
#include "platform/errors.h"
#include "platform/http_session.h"
#include "platform/json.h"
#include "platform/shared_value.h"

#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class QSettings;
// The logged-in broker or exchange client; the broker client family defines it.
class BrokerClient;
namespace login_object {
class login_session;
}

namespace global_value {

using platform::SharedValue;

// What other modules do with the live MQTT client of the signal receiver
// (the main window subscribes, unsubscribes and disconnects it from the GUI
// thread while the receiver's network loop runs). The receiver implements it.
class MqttClient {
public:
    virtual ~MqttClient() = default;
    virtual bool subscribe(const std::string& topic, int qos) = 0;
    virtual bool unsubscribe(const std::string& topic) = 0;
    virtual bool publish(const std::string& topic, const std::string& payload, int qos) = 0;
    virtual void disconnect() = 0;
};

// The payout table: symbol -> that broker's payout fields (IQ Option: one
// payout per option kind). Always a JSON object; replaced whole.
using WinrateTable = platform::Json;
// A Qt signal held as a callable; emitting from any thread is fine because
// the receiving connection is queued to the receiver's thread. Empty: null.
using TextSignal = std::function<void(const QString&)>;
using BalanceSignal = std::function<void(double)>;
// Trade-list row: order id, pair, signal, order date, expiry date or refusal
// text, result.
using TableRowSignal = std::function<void(const QString&, const QString&, const QString&,
                                          const QString&, const QString&, double)>;
using Text = std::string;
using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;
using OptFlag = std::optional<bool>;

// ====================== the copy-trade follower's maps =====================

// How many entries a follower map keeps at most; past it the oldest entry
// goes, so maps fed by outside records cannot grow without bound.
inline constexpr std::size_t kFollowerMapCapacity = 10000;

// The key form of a leader's trade id: a text as it is, a number as Python
// prints it (17 and "17" give "17"), anything else as its JSON text.
std::string leader_id_text(const platform::Json& id);
// The key form of a request key [mac text, port text, request_id]: its JSON text.
std::string request_key_text(const platform::Json& key);

// A map shared by the follower threads: keys are JSON values compared by a
// key form, entries keep the order in which their keys were first entered
// (writing a key again keeps its place), every single operation is one step
// under the map's lock, and every change wakes the threads that wait on it.
// At most `capacity` entries: a new key past it pushes the oldest out.
template <class V>
class FollowerMap {
public:
    using KeyText = std::string (*)(const platform::Json&);
    struct Entry {
        platform::Json key;
        V value;
    };

    explicit FollowerMap(KeyText key_text, std::size_t capacity = kFollowerMapCapacity)
        : key_text_(key_text), capacity_(capacity)
    {
    }
    FollowerMap(const FollowerMap&) = delete;
    FollowerMap& operator=(const FollowerMap&) = delete;

    // Inserts at the end, or replaces the value of a key already there.
    void set(const platform::Json& key, V value)
    {
        change([&] {
            const std::string text = key_text_(key);
            if (auto it = index_.find(text); it != index_.end()) {
                it->second->value = std::move(value);
                return;
            }
            entries_.push_back(Entry{key, std::move(value)});
            index_.emplace(text, std::prev(entries_.end()));
            while (entries_.size() > capacity_) {
                index_.erase(key_text_(entries_.front().key));
                entries_.pop_front();
            }
        });
    }
    std::optional<V> find(const platform::Json& key) const
    {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(key_text_(key));
        return it == index_.end() ? std::nullopt : std::optional<V>(it->second->value);
    }
    bool contains(const platform::Json& key) const { return find(key).has_value(); }
    // Removes the entry; its value, or nothing when there was none.
    std::optional<V> erase(const platform::Json& key)
    {
        return erase_if(key, [](const V&) { return true; });
    }
    // Removes the entry only while keep_out(value) holds for its value.
    template <class Pred>
    std::optional<V> erase_if(const platform::Json& key, Pred keep_out)
    {
        std::optional<V> removed;
        change([&] {
            const auto it = index_.find(key_text_(key));
            if (it == index_.end() || !keep_out(it->second->value))
                return;
            removed = std::move(it->second->value);
            entries_.erase(it->second);
            index_.erase(it);
        });
        return removed;
    }
    // Runs fn(V*) in one step with the value of the key (nullptr when it is
    // absent; fn may change the value, not the map), then wakes the waiters.
    template <class Fn>
    void update(const platform::Json& key, Fn&& fn)
    {
        change([&] {
            const auto it = index_.find(key_text_(key));
            fn(it == index_.end() ? static_cast<V*>(nullptr) : &it->second->value);
        });
    }
    // A copy of every entry, in order.
    std::vector<Entry> get() const
    {
        std::lock_guard lock(mutex_);
        return {entries_.begin(), entries_.end()};
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    void clear()
    {
        change([&] {
            entries_.clear();
            index_.clear();
        });
    }
    // Waits until look(entries), run under the lock at the start and after
    // every change, gives a value, or until `stop` holds (checked at each
    // wake; wake() after setting it), or until the timeout passed.
    template <class Look, class Rep, class Period>
    auto wait(Look&& look, std::chrono::duration<Rep, Period> timeout, const std::atomic<bool>* stop = nullptr) const
        -> decltype(look(std::declval<const std::list<Entry>&>()))
    {
        std::unique_lock lock(mutex_);
        decltype(look(std::declval<const std::list<Entry>&>())) found;
        cv_.wait_for(lock, timeout, [&] {
            found = look(static_cast<const std::list<Entry>&>(entries_));
            return found.has_value() || (stop && stop->load());
        });
        return found;
    }
    // Wakes every waiter so that it looks at its stop flag again.
    void wake() const
    {
        { std::lock_guard lock(mutex_); }
        cv_.notify_all();
    }

private:
    template <class Fn>
    void change(Fn&& fn)
    {
        {
            std::lock_guard lock(mutex_);
            fn();
        }
        cv_.notify_all();
    }

    const KeyText key_text_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::list<Entry> entries_;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

// Where a copied position was opened: the client (not kept alive by this),
// its broker's display name and the account mode in force then.
struct CopiedPosition {
    std::weak_ptr<BrokerClient> client;
    std::string broker;
    std::string account_mode;
};

struct SharedState {
    // Reads the settings that give start values (vendor base, envelope key,
    // default signal topic, Quotex host). Touches no network.
    SharedState();
    ~SharedState();
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // ---- program and vendor server ----
    const Text version = "5.1";
    SharedValue<Text> base;             // setting "vendor/base", no trailing "/"
    const Text follower_version_check;  // computed once from base (or "vendor/version_url")
    SharedValue<std::optional<platform::ProxyConfig>> proxies;  // null: no proxy of our own
    const Text key;                     // setting "vendor/envelope_key"; a secret, never printed

    // ---- session, account and login ----
    // The one session record of the process; never replaced, only its fields change.
    const std::shared_ptr<login_object::login_session> login_session;
    SharedValue<Text> Account_Mode{"PRACTICE"};
    SharedValue<Text> currency;
    SharedValue<OptNumber> Balance;
    SharedValue<OptNumber> start_balance_value;
    SharedValue<Text> global_email;
    SharedValue<Text> global_password;  // in memory only; never printed
    std::atomic<int> login_ok{-1};
    SharedValue<Text> return_message;
    std::atomic<bool> check_connect_ok{false};
    std::atomic<bool> is_doing_reconnect{false};
    std::atomic<bool> testnet{false};
    std::atomic<bool> kill_thread{false};
    SharedValue<OptText> token;                   // secret
    SharedValue<OptText> quotex_larvael_session;  // secret
    SharedValue<Text> quotex_host;                // setting "quotex/host"
    SharedValue<std::map<std::string, std::string>> quotex_cookies_dict;  // secret values
    SharedValue<OptText> quotex_recaptcha;
    SharedValue<OptText> raw_Quotex_check_user_data;
    SharedValue<std::shared_ptr<QSettings>> olymptrade_QSet;
    SharedValue<std::shared_ptr<QSettings>> quotex_QSet;
    SharedValue<std::shared_ptr<QSettings>> pocketoption_QSet;
    SharedValue<OptText> Deriv_option_loginid;
    SharedValue<Text> broker_icon;
    SharedValue<OptText> chrome_path;  // written by the driver lookup at start-up
    SharedValue<std::shared_ptr<QSettings>> QSet;

    // ---- broker names (constants) ----
    static constexpr std::string_view broker_name_VO_VAVIVE = "IQ Option";
    static constexpr std::string_view broker_name_Olymp_Trade = "Olymp Trade";
    static constexpr std::string_view broker_name_Pocket_option = "Pocket Option";
    static constexpr std::string_view broker_name_Quotex = "Quotex";
    static constexpr std::string_view broker_name_Binance = "Binance";
    static constexpr std::string_view broker_name_Deriv_option = "Deriv";

    // ---- trading settings ----
    std::atomic<double> BaseAmount{10};
    std::atomic<double> multiplayer{2};
    std::atomic<int> step{1};
    SharedValue<OptFlag> martingal_check;
    SharedValue<OptFlag> martingal_check_Manual_Martingale;
    SharedValue<std::array<OptNumber, 8>> Manual_Martingale_aount;  // eight nulls at start
    std::atomic<int> trade_minute{1};
    std::atomic<double> profit_filter{80};
    std::atomic<bool> profit_filter_check{true};
    std::atomic<bool> stop_loss_and_stop_profit_check{false};
    std::atomic<double> stop_loss{0};
    std::atomic<double> take_profit{0};
    SharedValue<OptFlag> Period_check_news_click;
    SharedValue<std::set<std::string>> news_impactTitle;
    std::atomic<int> pause_time{20};
    SharedValue<std::optional<long long>> chat_id;

    // ---- martingale counters and the dispatch lock ----
    std::atomic<int> loss_count{0};
    std::atomic<int> martingal_check_Manual_Martingale_loss_count{0};
    // Held by a step that reads or moves both counters as one (storing a
    // trade, the stake rule), so no other trade sees them half moved.
    std::mutex martingale_counters_mutex;
    std::atomic<bool> martingale_lock{false};

    // ---- trading state ----
    std::atomic<bool> Start{false};
    std::atomic<bool> Period_check_news_pause{false};
    SharedValue<std::vector<std::string>> leverage_fail;
    // Never null; readers use winrate_find, which never inserts.
    SharedValue<std::shared_ptr<const WinrateTable>> winrate;
    SharedValue<OptNumber> setting_winrate;

    // ---- signs of life (seconds since the epoch with fraction) ----
    SharedValue<OptNumber> broker_connect_update;
    SharedValue<OptNumber> PINGRESP;
    std::atomic<int> max_delay{3};

    // ---- signal source and signal intake ----
    SharedValue<Text> signal_key;  // setting "mqtt/default_topic"
    std::atomic<bool> proSignal_selected{false};
    std::atomic<bool> tradingView_selected{true};
    SharedValue<Text> privateSignal_text;
    SharedValue<std::shared_ptr<MqttClient>> mqtt_client;
    SharedValue<TextSignal> get_signal;
    std::atomic<bool> mt5_connect_check{true};
    SharedValue<TableRowSignal> sent_tableWidget_signal;
    SharedValue<BalanceSignal> update_balance_all_range;

    // ---- followed leaders and copied trades ----
    const Text Signal_Mode = "DEMO";
    SharedValue<std::vector<std::string>> Signal_Trace_Email;
    // (leader e-mail, account-mode text) -> that leader's last signal, in
    // seconds since the epoch.
    SharedValue<std::map<std::pair<std::string, std::string>, double>> signal_last_timestamp;
    // The copy-trade follower's maps (see FollowerMap). A leader's trade id
    // (the text form of the id, so 17 and "17" are one key) -> the follower's
    // copied position id.
    FollowerMap<platform::Json> ID_MAPPING{&leader_id_text};
    // The request key [mac text, port text, request_id whole number] -> first
    // the follower's position id, then the leader's id record.
    FollowerMap<platform::Json> low_tmp_id{&request_key_text};
    // A leader's e-mail -> that leader's nick name.
    SharedValue<std::map<std::string, std::string>> email_nickname_pair;
    // The follower's IQ Option and Olymp Trade clients: the logged-in client
    // of that broker while one is logged in, else null.
    SharedValue<std::shared_ptr<BrokerClient>> I_want_money;
    SharedValue<std::shared_ptr<BrokerClient>> I_want_money_olymptrade;
    // The follower's copied position id -> where it was opened, so that it
    // is closed on that client and account.
    FollowerMap<CopiedPosition> copied_positions{&leader_id_text};
    // Leader trade ids whose close arrived -> the time of the close (epoch
    // seconds): a copy not yet placed is not placed, one just placed is
    // closed at once.
    FollowerMap<double> leader_closed{&leader_id_text};

    // ---- threads, log viewer and statistics file ----
    const Text close_thread_raise = "Close Thread";
    QMutex Log_View_TableWidget_mutex;
    QMutex Log_View_Trade_mutex;
    const Text db_name;
};

// The shared state of the process, set up on first use.
SharedState& state();

// Looks a path of keys up in a payout table without inserting anything;
// nullptr when some key is missing or a level is not an object.
const platform::Json* winrate_find(const WinrateTable& table, std::initializer_list<std::string_view> keys);

// ======================= error-recording wrapper =========================

// What became of a guarded call.
enum class Outcome {
    Returned,      // the operation returned normally
    Silent,        // network failure or a thread told to close: printed only
    UpdateChrome,  // browser and driver do not match: the Chrome box
    Reported,      // anything else: the "Please Send TO Engineer" box
};

// The text that describes the error in flight (call this inside a catch):
// where it happened, the kind and message of the error and of every error it
// was raised from (std::nested_exception), outermost last, as Python prints.
std::string error_report(std::string_view where, const std::exception_ptr& error);
// Prints, decides and shows the box for a caught error; never throws. The
// report is printed and shown with secrets masked.
Outcome record_error(std::string_view where, const std::exception_ptr& error);
// The decision alone, for an error and its report (first match wins).
Outcome classify(const std::exception_ptr& error, const std::string& report);

template <class R>
using GuardResult = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, std::remove_cvref_t<R>>>;

// Runs fn(); its result on success. On any error the report is printed between
// two "------" lines and, by its kind and text, passed over, answered with the
// Chrome box or with the engineer box; the result is then nullopt, except that
// the Chrome case returns `chrome_fallback` when one is given (the browser
// login's six nulls). Nothing escapes. Calling fn directly instead is the way
// to let its errors reach the caller.
template <class Fn, class R = std::invoke_result_t<Fn&>>
GuardResult<R> guarded(std::string_view where, Fn&& fn, GuardResult<R> chrome_fallback = std::nullopt)
{
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return std::monostate{};
        } else {
            return GuardResult<R>(fn());
        }
    } catch (...) {
        if (record_error(where, std::current_exception()) == Outcome::UpdateChrome)
            return chrome_fallback;
        return std::nullopt;
    }
}

namespace detail {
template <class Fn, class Tuple, std::size_t... I>
constexpr bool invocable_with(std::index_sequence<I...>)
{
    return std::is_invocable_v<Fn&, std::tuple_element_t<I, Tuple>...>;
}
// The longest prefix of the arguments that fn accepts; npos when none.
template <std::size_t K, class Fn, class Tuple>
constexpr std::size_t longest_prefix()
{
    if constexpr (invocable_with<Fn, Tuple>(std::make_index_sequence<K>{}))
        return K;
    else if constexpr (K == 0)
        return static_cast<std::size_t>(-1);
    else
        return longest_prefix<K - 1, Fn, Tuple>();
}
template <class Fn, class Tuple, std::size_t... I>
decltype(auto) call_with(Fn& fn, Tuple&& args, std::index_sequence<I...>)
{
    return fn(std::get<I>(std::forward<Tuple>(args))...);
}
}  // namespace detail

// Wraps fn once, where it is defined: the result accepts any arguments, passes
// on only the leading ones fn takes (a slot declared without a signal's extra
// arguments still works) and runs the call through guarded().
template <class Fn>
auto traceback_record(std::string where, Fn fn)
{
    return [where = std::move(where), fn = std::move(fn)](auto&&... args) mutable {
        using Tuple = std::tuple<decltype(args)...>;
        constexpr std::size_t k = detail::longest_prefix<sizeof...(args), Fn, Tuple>();
        static_assert(k != static_cast<std::size_t>(-1), "the wrapped operation takes none of these arguments");
        auto call = [&]() -> decltype(auto) {
            return detail::call_with(fn, std::forward_as_tuple(std::forward<decltype(args)>(args)...),
                                     std::make_index_sequence<k>{});
        };
        return guarded(where, call);
    };
}

// ============================ utilities ==================================

// Full path of the logged-in account's trade store: the per-user data folder,
// the platform's separator, and a name escaped one to one from
// "<broker>_<email>" (platform::paths::escaped_file_path) plus ".db". Throws
// when the session's broker name or e-mail is null.
QString get_db();
// The same for the account `email` at `broker`, whatever the session holds.
QString get_db(const std::string& broker, const std::string& email);
// The base folder joined with relative_path (the working folder: the program
// does not run from a self-unpacking bundle).
QString _resource_path(const QString& relative_path);
// relative_path in the working folder when it exists there, else under "image/".
QString resource_path(const QString& relative_path);
// Raw-message observer of every broker client: refreshes the broker link's
// sign of life. The message is not looked at.
void call_back_update_broker_connect(const platform::Json& message = {});
// Parses "window.settings = {...};" out of raw_Quotex_check_user_data.
// nullopt when the marker or the ";" is missing or the text is no JSON object.
// Throws when no page text is stored. The page is printed with secrets masked.
std::optional<platform::Json> Quotex_check_user_data();
// Local date and time of the epoch seconds: "YYYY-MM-DD  HH:MM:SS".
std::string epoch_to_datetime(long long epoch_timestamp);
// The absolute path of the working folder.
QString get_local_path();
// Posts the text to the vendor's log script; an empty vendor base skips it
// with a console line. A failed connection throws platform::NetworkError.
void send_log_to_server(const std::string& logtext);

}  // namespace global_value
