#include "pocketoption_client/global_value.h"

#include "platform/settings.h"

#include <map>
#include <stdexcept>

namespace pocketoption_client::global_value {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<ConnectionState>> states;
    Observer observer;
    double wait_connect_sec = 2;
};

Registry& registry()
{
    static Registry* r = new Registry;  // outlives every connection, also at exit
    return *r;
}

void forget(std::uint64_t id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(id);
    if (it != r.states.end() && it->second.expired())
        r.states.erase(it);
}

}  // namespace

ConnectionState::ConnectionState(std::uint64_t id, std::optional<std::string> ssid,
                                 std::shared_ptr<const Wakeup> also_wake)
    : id(id), also_wake_(std::move(also_wake)), ssid_(std::move(ssid))
{
}

ConnectionState::~ConnectionState()
{
    forget(id);
}

std::optional<int> ConnectionState::check_websocket_if_connect() const
{
    std::lock_guard lock(mutex_);
    return connect_flag_;
}

void ConnectionState::set_check_websocket_if_connect(std::optional<int> flag)
{
    change([&] { connect_flag_ = flag; });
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

void ConnectionState::set_websocket_error_reason(std::optional<std::string> reason)
{
    change([&] { error_reason_ = std::move(reason); });
}

void ConnectionState::set_error(std::string reason)
{
    change([&] {
        error_reason_ = std::move(reason);
        error_flag_ = true;
    });
}

std::optional<std::string> ConnectionState::SSID() const
{
    std::lock_guard lock(mutex_);
    return ssid_;
}

void ConnectionState::set_SSID(std::optional<std::string> ssid)
{
    change([&] { ssid_ = std::move(ssid); });
}

bool ConnectionState::check_auth_finish() const
{
    std::lock_guard lock(mutex_);
    return auth_finish_;
}

void ConnectionState::set_check_auth_finish(bool done)
{
    change([&] { auth_finish_ = done; });
}

void ConnectionState::set_authorized()
{
    change([&] {
        connect_flag_ = 1;
        auth_finish_ = true;
    });
}

bool ConnectionState::auth_refused() const
{
    std::lock_guard lock(mutex_);
    return auth_refused_;
}

void ConnectionState::set_auth_refused(bool refused)
{
    change([&] { auth_refused_ = refused; });
}

int ConnectionState::account_mode_isDemo() const
{
    std::lock_guard lock(mutex_);
    return is_demo_;
}

void ConnectionState::set_account_mode_isDemo(int is_demo)
{
    change([&] { is_demo_ = is_demo; });
}

int ConnectionState::balance_id() const
{
    std::lock_guard lock(mutex_);
    return balance_id_;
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
    change([&] { real_balance_ = std::move(value); });
}

void ConnectionState::set_practice_balance(Json value)
{
    change([&] { practice_balance_ = std::move(value); });
}

Json ConnectionState::balance(const std::string& mode, const std::string& field) const
{
    std::lock_guard lock(mutex_);
    const Json* by_mode = platform::find_member(balance_, mode);
    const Json* value = by_mode ? platform::find_member(*by_mode, field) : nullptr;
    return value ? *value : Json::object();
}

void ConnectionState::set_balance(const std::string& mode, const std::string& field, Json value)
{
    change([&] {
        Json& by_mode = balance_[mode];
        if (!by_mode.is_object())
            by_mode = Json::object();
        by_mode[field] = std::move(value);
    });
}

int ConnectionState::auth_send_count() const
{
    std::lock_guard lock(mutex_);
    return auth_send_count_;
}

void ConnectionState::raise_auth_send_count()
{
    change([&] { ++auth_send_count_; });
}

std::string ConnectionState::get_req_id()
{
    std::lock_guard lock(mutex_);
    return std::to_string(req_id_++);
}

bool ConnectionState::closed() const
{
    return closed_.load();
}

void ConnectionState::mark_closed()
{
    change([&] { closed_ = true; });
}

std::shared_ptr<ConnectionState> create(std::uint64_t id, std::optional<std::string> ssid,
                                        std::shared_ptr<const Wakeup> also_wake)
{
    auto state = std::make_shared<ConnectionState>(id, std::move(ssid), std::move(also_wake));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.states[id] = state;
    return state;
}

std::shared_ptr<ConnectionState> find(std::uint64_t id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(id);
    return it == r.states.end() ? nullptr : it->second.lock();
}

std::vector<std::uint64_t> ids()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::uint64_t> out;
    for (const auto& [id, weak] : r.states)
        if (!weak.expired())
            out.push_back(id);
    return out;
}

std::string get_req_id(std::uint64_t object_id)
{
    const auto state = find(object_id);
    if (!state)
        throw std::out_of_range("no connection with the id " + std::to_string(object_id));
    return state->get_req_id();
}

Observer client_callback()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.observer;
}

void set_client_callback(Observer observer)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.observer = std::move(observer);
}

double wait_connect_sec()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.wait_connect_sec;
}

void set_wait_connect_sec(double seconds)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.wait_connect_sec = seconds;
}

const std::vector<std::string>& regions()
{
    static const std::vector<std::string> names = {"asia", "msk", "spb", "eu", "us-south", "us-north"};
    return names;
}

std::string endpoint_url(const std::string& host)
{
    return "wss://" + host + platform::settings::value("pocketoption/ws_path").trimmed().toStdString();
}

std::vector<std::string> websocket_url()
{
    std::vector<std::string> urls;
    for (const std::string& region : regions()) {
        QString key = QString::fromStdString("pocketoption/ws_host_" + region);
        key.replace('-', '_');
        const std::string host = platform::settings::value(key).trimmed().toStdString();
        if (!host.empty())
            urls.push_back(endpoint_url(host));
    }
    return urls;
}

}  // namespace pocketoption_client::global_value
