/*
 * Holds the mutex-guarded state that the threads of one connection share, and a process-wide table
 * that finds it by id. Setters that a waiter depends on change the value under mutex_ and then
 * notify cv_; the other setters only lock. Getters of changeable fields return copies, so a result
 * may be outdated by the time it is used. create() hands the owning pointer to the caller and
 * keeps only a weak one, and the destructor takes the entry out again.
 */
#include "diroderorir/global_value.h"

#include <charconv>
#include <stdexcept>

namespace diroderorir::global_value {

namespace {

struct Registry {
    std::mutex mutex;
    // Weak, so the table never keeps a connection alive; an entry may already be expired, which
    // find() and ids() check.
    std::map<std::uint64_t, std::weak_ptr<ConnectionState>> states;
};

Registry& registry()
{
    static Registry* r = new Registry;  // outlives every connection, also at exit
    return *r;
}

}  // namespace

bool RequestCounter::issued(const Json& request_id) const
{
    // One snapshot for all comparisons. After three calls of next() it is 4, so 3 passes and 4
    // does not.
    const long long next = next_.load();
    // Compared as unsigned, since a value beyond the long long range would not survive a signed
    // read.
    if (request_id.is_number_unsigned())
        return request_id.get<unsigned long long>() < static_cast<unsigned long long>(next)
            && request_id.get<unsigned long long>() >= 1;
    long long id = 0;
    if (request_id.is_number_integer()) {
        id = request_id.get<long long>();
    } else if (request_id.is_string()) {
        // Our own form only: digits without sign, blanks or leading zeros.
        const std::string& text = request_id.get_ref<const std::string&>();
        // Eighteen digits always fit a long long, so the parse below cannot overflow.
        if (text.empty() || text.size() > 18 || text[0] == '0')
            return false;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        // from_chars stops at the first non-digit without an error, so "12a" is caught only by the
        // end check. "-5" parses and fails the lower bound below.
        if (error != std::errc() || end != text.data() + text.size())
            return false;
    } else {
        return false;
    }
    return id >= 1 && id < next;
}

// A null counter starts a new sequence at "1"; passing an earlier connection's counter continues
// its numbering.
ConnectionState::ConnectionState(std::uint64_t id, Account account, std::optional<std::string> ssid,
                                 std::shared_ptr<RequestCounter> counter, platform::ProxyConfig proxy)
    : id(id),
      ssid_(std::move(ssid)),
      account_(std::move(account)),
      counter_(counter ? std::move(counter) : std::make_shared<RequestCounter>()),
      proxy_(std::move(proxy))
{
}

ConnectionState::~ConnectionState()
{
    // Erases by id alone, which relies on ids never being reused. It takes the registry mutex, so
    // the last owner must not let go while holding that mutex.
    remove(id);
}

std::optional<int> ConnectionState::check_websocket_if_connect() const
{
    std::lock_guard lock(mutex_);
    return connect_flag_;
}

void ConnectionState::set_check_websocket_if_connect(std::optional<int> flag)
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
        // Reason and flag change under one lock, so whoever sees the flag also sees its reason. No
        // method clears the flag again.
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
        cv_.wait_for(lock, timeout, [&] { return error_flag_ || connect_flag_.has_value() || closed_.load(); });
    if (!done)
        return {Start::TimedOut, std::nullopt};
    if (error_flag_)
        return {Start::Error, error_reason_};
    // An empty flag gets here only through mark_closed() and counts as Closed. With the flag at 1
    // the result is Open even after mark_closed().
    if (!connect_flag_ || *connect_flag_ == 0)
        return {Start::Closed, std::nullopt};
    return {Start::Open, std::nullopt};
}

bool ConnectionState::wait_connect_flag(int flag, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // An empty flag equals no int, so waiting for 0 does not succeed before a flag is set. Neither
    // an error nor mark_closed() ends this wait early.
    return cv_.wait_for(lock, timeout, [&] { return connect_flag_ == flag; });
}

std::optional<std::string> ConnectionState::SSID() const
{
    std::lock_guard lock(mutex_);
    return ssid_;
}

void ConnectionState::set_SSID(std::optional<std::string> ssid)
{
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
}

void ConnectionState::set_auto_reconnect(bool on)
{
    {
        std::lock_guard lock(mutex_);  // a waiter between its check and its sleep must not miss this
        auto_reconnect_.store(on);
    }
    cv_.notify_all();
}

std::optional<bool> ConnectionState::happen_close() const
{
    std::lock_guard lock(mutex_);
    return happen_close_;
}

void ConnectionState::set_happen_close(bool on)
{
    std::lock_guard lock(mutex_);
    happen_close_ = on;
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

bool ConnectionState::compare_and_set_balance_id(const Json& expected, Json id)
{
    // Check and store share one lock; with separate calls another thread could select a balance in
    // between. If null is expected and 7 is already selected, 7 stays.
    std::lock_guard lock(mutex_);
    if (balance_id_ != expected)
        return false;
    balance_id_ = std::move(id);
    return true;
}

Json ConnectionState::tmp_raw_balance_id(const std::string& mode) const
{
    std::lock_guard lock(mutex_);
    auto it = tmp_raw_balance_id_.find(mode);
    // find() rather than operator[], which would add an entry for an unknown mode.
    return it == tmp_raw_balance_id_.end() ? Json() : it->second;
}

void ConnectionState::set_tmp_raw_balance_id(const std::string& mode, Json id)
{
    std::lock_guard lock(mutex_);
    tmp_raw_balance_id_[mode] = std::move(id);
}

std::map<std::string, Json> ConnectionState::tmp_raw_balance_ids() const
{
    std::lock_guard lock(mutex_);
    return tmp_raw_balance_id_;
}

void ConnectionState::set_tmp_raw_balance_ids(std::map<std::string, Json> ids)
{
    std::lock_guard lock(mutex_);
    // Replaces the whole map: modes missing from ids are forgotten.
    tmp_raw_balance_id_ = std::move(ids);
}

Account ConnectionState::account() const
{
    // No lock needed, as account_ is const from construction on.
    return account_;
}

std::shared_ptr<platform::HttpSession> ConnectionState::low_level_reconnect_session() const
{
    std::lock_guard lock(mutex_);
    return reconnect_session_;
}

void ConnectionState::set_low_level_reconnect_session(std::shared_ptr<platform::HttpSession> session)
{
    std::lock_guard lock(mutex_);
    reconnect_session_ = std::move(session);
}

Observer ConnectionState::client_callback() const
{
    std::lock_guard lock(mutex_);
    // The copy lets the caller run the observer without mutex_ held; one replaced meanwhile may
    // still be called.
    return observer_;
}

void ConnectionState::set_client_callback(Observer observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void ConnectionState::mark_closed()
{
    {
        std::lock_guard lock(mutex_);
        // closed_ is final, as no method resets it. The connection flag stays as it was.
        closed_.store(true);
        auto_reconnect_.store(false);
    }
    cv_.notify_all();
}

bool ConnectionState::wait_closed(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Turning auto-reconnect off also ends the wait with true, so true alone does not prove
    // closed().
    return cv_.wait_for(lock, timeout, [&] { return closed_.load() || !auto_reconnect_.load(); });
}

std::shared_ptr<ConnectionState> create(std::uint64_t id, Account account, std::optional<std::string> ssid,
                                        std::shared_ptr<RequestCounter> counter, platform::ProxyConfig proxy)
{
    // Declared before the lock: if the insertion throws, the lock is released first and the
    // destructor's remove() can take the mutex.
    auto state = std::make_shared<ConnectionState>(id, std::move(account), std::move(ssid), std::move(counter),
                                                   std::move(proxy));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.states[id] = state;
    return state;
}

std::shared_ptr<ConnectionState> find(std::uint64_t id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(id);
    // lock() gives null for a state whose last owner is gone but whose destructor has not yet
    // erased the entry.
    return it == r.states.end() ? nullptr : it->second.lock();
}

bool remove(std::uint64_t id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.states.erase(id) > 0;
}

std::vector<std::uint64_t> ids()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::uint64_t> out;
    for (const auto& [id, weak] : r.states) {
        // expired() rather than lock(): a temporary owner could become the last one, and its
        // destructor would wait for the mutex held here.
        if (!weak.expired())
            out.push_back(id);
    }
    return out;
}

std::string get_req_id(std::uint64_t object_id)
{
    // The shared pointer keeps the state alive until the id is drawn.
    auto state = find(object_id);
    if (!state)
        throw std::out_of_range("no connection with id " + std::to_string(object_id));
    return state->get_req_id();
}

}  // namespace diroderorir::global_value
