/*
 * Keeps the live connection states in one process-wide registry and the package's shared values
 * beside it. A connection start calls create(), and other code then reaches the same state by id
 * through find() or get_req_id(). The state's own fields are read through read() and written
 * through change(), so a write also wakes the threads waiting on that state. The endpoint list is
 * built from the settings on each call, so a changed host counts from the next connect.
 */
#include "pocketoption_client/global_value.h"

#include "platform/connection_registry.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/shared_value.h"

#include <mutex>


namespace pocketoption_client::global_value {

namespace {

platform::ConnectionRegistry<ConnectionState>& registry()
{
    // Outlives every connection, also at exit.
    static auto* r = new platform::ConnectionRegistry<ConnectionState>("Pocket Option connection");
    return *r;
}

// The values of the whole package.
struct Package {
    platform::SharedValue<Observer> observer;
    platform::SharedValue<double> wait_connect_sec{2};
};

Package& package()
{
    // Never freed, so threads still running at exit can go on reading these values.
    static auto* p = new Package;
    return *p;
}

}  // namespace

ConnectionState::ConnectionState(std::uint64_t id, std::optional<std::string> ssid)
    : AuthorisedConnectionState(id, 1, std::move(ssid))
{
}

bool ConnectionState::auth_refused() const
{
    return read([&] { return auth_refused_; });
}

void ConnectionState::set_auth_refused(bool refused)
{
    change([&] { auth_refused_ = refused; });
}

Json ConnectionState::balance(const std::string& mode, const std::string& field) const
{
    // Hands out a copy, so the caller can keep the value while another thread files a new balance.
    return read([&] {
        const Json* by_mode = platform::find_member(balance_, mode);
        const Json* value = by_mode ? platform::find_member(*by_mode, field) : nullptr;
        return value ? *value : Json::object();
    });
}

void ConnectionState::set_balance(const std::string& mode, const std::string& field, Json value)
{
    change([&] {
        // The first write for a mode creates a null member, which becomes an object before the
        // field goes in: "REAL", "value", 12.5 on an empty store gives {"REAL":{"value":12.5}}.
        Json& by_mode = balance_[mode];
        if (!by_mode.is_object())
            by_mode = Json::object();
        by_mode[field] = std::move(value);
    });
}

std::optional<std::string> ConnectionState::currency() const
{
    return read([&] { return currency_; });
}

void ConnectionState::set_currency(std::string currency)
{
    change([&] { currency_ = std::move(currency); });
}

std::shared_ptr<ConnectionState> create(std::uint64_t id, std::optional<std::string> ssid)
{
    return registry().create(id, std::move(ssid));
}

std::shared_ptr<ConnectionState> find(std::uint64_t id)
{
    return registry().find(id);
}

std::vector<std::uint64_t> ids()
{
    return registry().ids();
}

std::string get_req_id(std::uint64_t object_id)
{
    return registry().get_req_id(object_id);
}

Observer client_callback()
{
    return package().observer.get();
}

void set_client_callback(Observer observer)
{
    package().observer.set(std::move(observer));
}

double wait_connect_sec()
{
    return package().wait_connect_sec.get();
}

void set_wait_connect_sec(double seconds)
{
    package().wait_connect_sec.set(seconds);
}

const std::vector<std::string>& regions()
{
    static const std::vector<std::string> names = {"asia", "msk", "spb", "eu", "us-south", "us-north"};
    return names;
}

std::string endpoint_url(const std::string& host)
{
    // Nothing is put between host and path, so the path setting has to bring its own leading
    // slash.
    return "wss://" + host + platform::settings::value("pocketoption/ws_path").trimmed().toStdString();
}

std::vector<std::string> websocket_url()
{
    std::vector<std::string> urls;
    for (const std::string& region : regions()) {
        QString key = QString::fromStdString("pocketoption/ws_host_" + region);
        // Region "us-south" is therefore looked up as "pocketoption/ws_host_us_south".
        key.replace('-', '_');
        const std::string host = platform::settings::value(key).trimmed().toStdString();
        if (!host.empty())
            urls.push_back(endpoint_url(host));
    }
    return urls;
}

}  // namespace pocketoption_client::global_value

namespace pocketoption_client {

void _prepare_logging()
{
    static std::once_flag once;
    // Facades built at the same time on several threads wait here until the first has set the
    // level.
    std::call_once(once, [] { platform::log::set_logger_level("websocket", platform::log::Level::Debug); });
}

}  // namespace pocketoption_client
