/*
 * Holds the state the client shares across the process: connection records found by object id, one
 * observer for all connections, and live candle queues kept by pair and time frame. The balance
 * fields of a record are reached through its read and change calls, while the candle table has a
 * mutex of its own and is not tied to a connection id. A candle queue begins with start, is moved
 * on by quote and is copied out by candles; quotes for a pair that was not started are ignored.
 */
#include "olymptrade_client/global_value.h"

#include "olymptrade_client/numbers.h"
#include "platform/connection_registry.h"
#include "platform/logging.h"
#include "platform/shared_value.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace olymptrade_client::global_value {

namespace {

platform::ConnectionRegistry<ConnectionState>& registry()
{
    // Outlives every connection, also at exit.
    static auto* r = new platform::ConnectionRegistry<ConnectionState>("Olymp Trade connection");
    return *r;
}

platform::SharedValue<Observer>& package_observer()
{
    // Never deleted, so a thread that still delivers a frame during exit finds it alive.
    static auto* value = new platform::SharedValue<Observer>;
    return *value;
}

}  // namespace

// ======================================================== ConnectionState ===

ConnectionState::ConnectionState(std::uint64_t id, std::optional<std::string> ssid)
    : platform::ConnectionState(id, std::move(ssid))
{
}

Json ConnectionState::balance_id() const
{
    return read([&] { return balance_id_; });
}

void ConnectionState::set_balance_id(Json id)
{
    change([&] { balance_id_ = std::move(id); });
}

Json ConnectionState::balance(const std::string& mode, const std::string& field) const
{
    // An unknown mode or field gives JSON null. The lookup uses find, not operator[], so that
    // reading adds no entry.
    return read([&]() -> Json {
        auto m = balance_.find(mode);
        if (m == balance_.end())
            return nullptr;
        auto f = m->second.find(field);
        return f == m->second.end() ? Json() : f->second;
    });
}

void ConnectionState::set_balance(const std::string& mode, const std::string& field, Json value)
{
    change([&] { balance_[mode][field] = std::move(value); });
}

std::map<std::string, std::map<std::string, Json>> ConnectionState::balances() const
{
    return read([&] { return balance_; });
}

std::pair<std::string, Json> ConnectionState::order_account() const
{
    // Both ids are taken within one read call, so that the mode and the id returned belong
    // together.
    return read([&] {
        Json practice_id;
        if (auto m = balance_.find(kPractice); m != balance_.end()) {
            if (auto f = m->second.find("account_id"); f != m->second.end())
                practice_id = f->second;
        }
        // The null test keeps an unset balance id from matching an unknown practice id. With
        // practice id 7, a selected 7 gives ("demo", 7) and a selected 8 gives ("real", 8).
        const bool demo = !practice_id.is_null() && platform::py_equal(balance_id_, practice_id);
        return std::pair<std::string, Json>(demo ? "demo" : "real", balance_id_);
    });
}

// ================================================================ registry ===

std::shared_ptr<ConnectionState> init_global_value(std::uint64_t object_id, std::optional<std::string> ssid)
{
    return registry().create(object_id, std::move(ssid));
}

std::shared_ptr<ConnectionState> find(std::uint64_t object_id)
{
    return registry().find(object_id);
}

bool del_init_global_value(std::uint64_t object_id)
{
    return registry().remove(object_id);
}

std::vector<std::uint64_t> ids()
{
    return registry().ids();
}

std::string get_req_id(std::uint64_t object_id)
{
    return registry().get_req_id(object_id);
}

void set_client_callback(Observer observer)
{
    package_observer().set(std::move(observer));
}

Observer client_callback()
{
    // Returned by value, so the caller's observer stays usable when another one is set meanwhile.
    return package_observer().get();
}

// ============================================================ CandleTable ===

namespace {

double number(const Json& value, const char* what)
{
    const std::optional<double> d = platform::finite_number(&value);
    if (!d)
        throw std::invalid_argument(std::string(what) + " is no finite number");
    return *d;
}

// The start of the candle after one that starts at `start`, `timeframe` on:
// the start's whole seconds plus the time frame, an integer when the time
// frame is one. Throws std::invalid_argument when the sum does not fit.
Json next_candle_start(double start, const Json& timeframe, double frame)
{
    // The fraction of the start is dropped first: 100.7 with an integer frame of 60 gives the
    // integer 160, and with a frame of 0.5 the double 100.5.
    const std::optional<long long> whole = whole_number(Json(std::trunc(start)));
    if (!whole)
        throw std::invalid_argument("candle time out of range");
    if (timeframe.is_number_integer()) {
        const std::optional<long long> step = whole_number(timeframe);
        long long next = 0;
        // The builtin reports an overflow, where a plain signed addition would be undefined
        // behaviour.
        if (!step || __builtin_add_overflow(*whole, *step, &next))
            throw std::invalid_argument("candle time out of range");
        return next;
    }
    return double(*whole) + frame;
}

}  // namespace

void CandleTable::start(const std::string& pair, const Json& timeframe, std::vector<Json> candles)
{
    CandleQueue queue;
    // The starting length is also the cap: a queue started with three candles never holds more
    // than three.
    queue.max_length = candles.size();
    queue.candles.assign(std::make_move_iterator(candles.begin()), std::make_move_iterator(candles.end()));
    std::lock_guard lock(mutex_);
    auto& frames = table_[pair];
    for (auto& [tf, q] : frames) {
        // Starting the same pair and time frame again replaces its queue, so quote does not move
        // two queues for one frame.
        if (platform::py_equal(tf, timeframe)) {
            q = std::move(queue);
            return;
        }
    }
    frames.emplace_back(timeframe, std::move(queue));
}

std::vector<Json> CandleTable::candles(const std::string& pair, const Json& timeframe) const
{
    std::lock_guard lock(mutex_);
    auto it = table_.find(pair);
    if (it == table_.end())
        return {};
    // The copy is made under the lock, so a caller can walk it while quotes keep coming.
    for (const auto& [tf, q] : it->second)
        if (platform::py_equal(tf, timeframe))
            return {q.candles.begin(), q.candles.end()};
    return {};
}

void CandleTable::quote(const std::string& pair, const Json& price, const Json& time)
{
    // Both values are checked before the lookup, so a malformed quote throws even for a pair that
    // has no queue.
    const double q = number(price, "quote");
    const double t = number(time, "quote time");
    std::lock_guard lock(mutex_);
    auto it = table_.find(pair);
    if (it == table_.end())
        return;
    for (auto& [tf, queue] : it->second) {
        if (queue.candles.empty())
            continue;  // a stream started from an empty candle list never moves
        Json& current = queue.candles.front();
        const double frame = number(tf, "time frame");
        const Json& start = current.at("t");
        const double current_t = number(start, "candle time");
        // With a frame of 60 and a current start of 1000, a quote at 1059 updates the candle, and
        // one at 1060 or 1500 opens the candle of 1060. After that pause each further quote opens
        // one more, 1120 next, until the starts catch up. A quote older than the current start
        // also updates the current candle.
        if (t - current_t >= frame) {
            // The next candle starts one time frame after the current one,
            // however long the quotes paused.
            Json candle = Json::object();
            // Computed before the push, so a throw here leaves the queue as it was.
            candle["t"] = next_candle_start(current_t, tf, frame);
            candle["open"] = price;
            candle["low"] = price;
            candle["high"] = price;
            candle["close"] = price;
            queue.candles.push_front(std::move(candle));
            // The newest candle is at the front, so the oldest ones go. A queue that gets here was
            // started with at least one candle, so the new one stays.
            while (queue.candles.size() > queue.max_length)
                queue.candles.pop_back();
        } else {
            // Both read before anything changes: a candle that cannot be
            // read stays as it is.
            const double high = number(current.at("high"), "candle high");
            const double low = number(current.at("low"), "candle low");
            // The price is stored as the JSON value received; q serves only for the comparisons.
            current["close"] = price;
            if (q > high)
                current["high"] = price;
            if (low > q)
                current["low"] = price;
        }
    }
}

void CandleTable::clear()
{
    std::lock_guard lock(mutex_);
    // Quotes are ignored after this until start is called again for their pair.
    table_.clear();
}

CandleTable& real_time_candle_update()
{
    static CandleTable* table = new CandleTable;
    return *table;
}

void _prepare_logging()
{
    static std::once_flag once;
    // Runs once per process, so a later call does not undo a level set in between.
    std::call_once(once, [] { platform::log::set_logger_level("websocket", platform::log::Level::Debug); });
}

}  // namespace olymptrade_client::global_value
