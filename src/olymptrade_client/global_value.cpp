#include "olymptrade_client/global_value.h"

#include "platform/logging.h"

#include <cmath>
#include <stdexcept>

namespace olymptrade_client::global_value {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<ConnectionState>> states;
    Observer observer;
};

Registry& registry()
{
    static Registry* r = new Registry;  // outlives every connection, also at exit
    return *r;
}

}  // namespace

// ======================================================== ConnectionState ===

ConnectionState::ConnectionState(std::uint64_t id, std::optional<std::string> ssid) : id(id), ssid_(std::move(ssid))
{
}

ConnectionState::~ConnectionState()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(id);
    if (it != r.states.end() && it->second.expired())
        r.states.erase(it);
}

std::optional<int> ConnectionState::check_websocket_if_connect() const
{
    std::lock_guard lock(mutex_);
    return connect_flag_;
}

void ConnectionState::set_check_websocket_if_connect(int flag)
{
    {
        std::lock_guard lock(mutex_);
        connect_flag_ = flag;
    }
    cv_.notify_all();
}

bool ConnectionState::check_websocket_if_error() const
{
    std::lock_guard lock(mutex_);
    return error_flag_;
}

std::optional<std::string> ConnectionState::websocket_error_reason() const
{
    std::lock_guard lock(mutex_);
    return error_reason_;
}

void ConnectionState::set_error(std::string reason)
{
    {
        std::lock_guard lock(mutex_);
        error_reason_ = std::move(reason);
        error_flag_ = true;
    }
    cv_.notify_all();
}

std::pair<ConnectionState::Start, std::optional<std::string>> ConnectionState::wait_started(
    std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    const bool done =
        cv_.wait_for(lock, timeout, [&] { return error_flag_ || connect_flag_.has_value() || link_closed_; });
    if (!done)
        return {Start::TimedOut, std::nullopt};
    if (error_flag_)
        return {Start::Error, error_reason_};
    if (connect_flag_ == 1 && !link_closed_)
        return {Start::Open, std::nullopt};
    return {Start::Closed, std::nullopt};
}

std::optional<std::string> ConnectionState::SSID() const
{
    return ssid_;
}

Json ConnectionState::balance_id() const
{
    std::lock_guard lock(mutex_);
    return balance_id_;
}

void ConnectionState::set_balance_id(Json id)
{
    std::lock_guard lock(mutex_);
    balance_id_ = std::move(id);
}

Json ConnectionState::balance(const std::string& mode, const std::string& field) const
{
    std::lock_guard lock(mutex_);
    auto m = balance_.find(mode);
    if (m == balance_.end())
        return nullptr;
    auto f = m->second.find(field);
    return f == m->second.end() ? Json() : f->second;
}

void ConnectionState::set_balance(const std::string& mode, const std::string& field, Json value)
{
    std::lock_guard lock(mutex_);
    balance_[mode][field] = std::move(value);
}

std::map<std::string, std::map<std::string, Json>> ConnectionState::balances() const
{
    std::lock_guard lock(mutex_);
    return balance_;
}

std::pair<std::string, Json> ConnectionState::order_account() const
{
    std::lock_guard lock(mutex_);
    Json practice_id;
    if (auto m = balance_.find(kPractice); m != balance_.end()) {
        if (auto f = m->second.find("account_id"); f != m->second.end())
            practice_id = f->second;
    }
    const bool demo = !practice_id.is_null() && platform::py_equal(balance_id_, practice_id);
    return {demo ? "demo" : "real", balance_id_};
}

std::string ConnectionState::get_req_id()
{
    std::lock_guard lock(mutex_);
    return std::to_string(req_id_++);
}

bool ConnectionState::link_closed() const
{
    std::lock_guard lock(mutex_);
    return link_closed_;
}

void ConnectionState::mark_link_closed()
{
    {
        std::lock_guard lock(mutex_);
        link_closed_ = true;
    }
    cv_.notify_all();
}

// ================================================================ registry ===

std::shared_ptr<ConnectionState> init_global_value(std::uint64_t object_id, std::optional<std::string> ssid)
{
    auto state = std::make_shared<ConnectionState>(object_id, std::move(ssid));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.states[object_id] = state;
    return state;
}

std::shared_ptr<ConnectionState> find(std::uint64_t object_id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(object_id);
    return it == r.states.end() ? nullptr : it->second.lock();
}

bool del_init_global_value(std::uint64_t object_id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.states.erase(object_id) > 0;
}

std::vector<std::uint64_t> ids()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::uint64_t> out;
    for (const auto& [id, weak] : r.states)
        if (!weak.expired())
            out.push_back(id);
    return out;
}

std::string get_req_id(std::uint64_t object_id)
{
    auto state = find(object_id);
    if (!state)
        throw std::out_of_range("no Olymp Trade connection with id " + std::to_string(object_id));
    return state->get_req_id();
}

void set_client_callback(Observer observer)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.observer = std::move(observer);
}

Observer client_callback()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.observer;
}

// ============================================================ CandleTable ===

namespace {

double number(const Json& value, const char* what)
{
    if (!value.is_number())
        throw std::invalid_argument(std::string(what) + " is not a number");
    return value.get<double>();
}

}  // namespace

void CandleTable::start(const std::string& pair, const Json& timeframe, std::vector<Json> candles)
{
    CandleQueue queue;
    queue.max_length = candles.size();
    queue.candles.assign(std::make_move_iterator(candles.begin()), std::make_move_iterator(candles.end()));
    std::lock_guard lock(mutex_);
    auto& frames = table_[pair];
    for (auto& [tf, q] : frames) {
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
    for (const auto& [tf, q] : it->second)
        if (platform::py_equal(tf, timeframe))
            return {q.candles.begin(), q.candles.end()};
    return {};
}

void CandleTable::quote(const std::string& pair, const Json& price, const Json& time)
{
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
        if (t - current_t >= frame) {
            // The next candle starts one time frame after the current one,
            // however long the quotes paused.
            const auto whole = static_cast<long long>(std::trunc(current_t));
            Json next_t = tf.is_number_integer() ? Json(whole + tf.get<long long>()) : Json(double(whole) + frame);
            Json candle = Json::object();
            candle["t"] = std::move(next_t);
            candle["open"] = price;
            candle["low"] = price;
            candle["high"] = price;
            candle["close"] = price;
            queue.candles.push_front(std::move(candle));
            while (queue.candles.size() > queue.max_length)
                queue.candles.pop_back();
        } else {
            current["close"] = price;
            if (q > number(current.at("high"), "candle high"))
                current["high"] = price;
            if (number(current.at("low"), "candle low") > q)
                current["low"] = price;
        }
    }
}

void CandleTable::clear()
{
    std::lock_guard lock(mutex_);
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
    std::call_once(once, [] { platform::log::set_logger_level("websocket", platform::log::Level::Debug); });
}

}  // namespace olymptrade_client::global_value
