#include "quotex_client/global_value.h"

#include "platform/settings.h"

#include <map>
#include <stdexcept>

namespace quotex_client::global_value {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<ConnectionState>> states;
    std::optional<std::string> netloc;
};

Registry& registry()
{
    static Registry* r = new Registry;  // outlives every connection, also at exit
    return *r;
}

}  // namespace

ConnectionState::ConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid)
    : id(id), ssid_(std::move(ssid)), account_mode_isDemo_(isDemo)
{
}

ConnectionState::~ConnectionState()
{
    remove(id);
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
    changed.wake();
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
    changed.wake();
}

std::optional<std::string> ConnectionState::SSID() const
{
    std::lock_guard lock(mutex_);
    return ssid_;
}

void ConnectionState::set_SSID(std::optional<std::string> frame)
{
    std::lock_guard lock(mutex_);
    ssid_ = std::move(frame);
}

bool ConnectionState::check_auth_finish() const
{
    std::lock_guard lock(mutex_);
    return auth_finish_;
}

void ConnectionState::set_authorised()
{
    {
        std::lock_guard lock(mutex_);
        connect_flag_ = 1;
        auth_finish_ = true;
    }
    changed.wake();
}

int ConnectionState::auth_send_count() const
{
    std::lock_guard lock(mutex_);
    return auth_send_count_;
}

void ConnectionState::count_auth_sent()
{
    std::lock_guard lock(mutex_);
    ++auth_send_count_;
}

std::optional<Json> ConnectionState::real_balance() const
{
    std::lock_guard lock(mutex_);
    return real_balance_;
}

std::optional<Json> ConnectionState::practice_balance() const
{
    std::lock_guard lock(mutex_);
    return practice_balance_;
}

void ConnectionState::set_real_balance(Json value)
{
    {
        std::lock_guard lock(mutex_);
        real_balance_ = std::move(value);
    }
    changed.wake();
}

void ConnectionState::set_practice_balance(Json value)
{
    {
        std::lock_guard lock(mutex_);
        practice_balance_ = std::move(value);
    }
    changed.wake();
}

Json ConnectionState::balance() const
{
    std::lock_guard lock(mutex_);
    return balance_;
}

void ConnectionState::set_balance(const std::string& mode, Json value, Json account_id)
{
    std::lock_guard lock(mutex_);
    Json& entry = balance_[mode];
    entry["value"] = std::move(value);
    entry["account_id"] = std::move(account_id);
}

std::string ConnectionState::get_req_id()
{
    std::lock_guard lock(mutex_);
    return std::to_string(req_id_++);
}

std::pair<ConnectionState::Start, std::optional<std::string>> ConnectionState::wait_started(
    std::chrono::milliseconds timeout) const
{
    Start start = Start::TimedOut;
    std::optional<std::string> reason;
    changed.wait_for(
        [&] {
            std::lock_guard lock(mutex_);
            if (error_flag_) {
                start = Start::Error;
                reason = error_reason_;
            } else if (connect_flag_ == 0) {
                start = Start::Closed;
            } else if (connect_flag_ == 1) {
                start = Start::Authorised;
            } else {
                return false;
            }
            return true;
        },
        timeout);
    return {start, reason};
}

std::shared_ptr<ConnectionState> create(std::uint64_t id, int isDemo, std::optional<std::string> ssid)
{
    auto state = std::make_shared<ConnectionState>(id, isDemo, std::move(ssid));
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
    for (const auto& [id, state] : r.states)
        if (!state.expired())
            out.push_back(id);
    return out;
}

std::string get_req_id(std::uint64_t object_id)
{
    const std::shared_ptr<ConnectionState> state = find(object_id);
    if (!state)
        throw std::out_of_range("no Quotex connection " + std::to_string(object_id));
    return state->get_req_id();
}

std::optional<std::string> quotex_netloc()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.netloc;
}

void set_quotex_netloc(std::optional<std::string> host)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.netloc = std::move(host);
}

std::vector<std::string> websocket_url()
{
    const QString list = platform::settings::value(QStringLiteral("quotex/regional_ws_urls"));
    std::vector<std::string> urls;
    for (const QString& url : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        urls.push_back(url.toStdString());
    return urls;
}

}  // namespace quotex_client::global_value
