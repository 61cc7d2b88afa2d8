/*
 * Holds one state object per live link in a process-wide registry and, beside it, a single web
 * host value for the whole process. The free functions forward to these two function-local
 * statics: a link's state is created under its id, found by that id and dropped by it. Balances
 * live inside the state and go through its read and change helpers.
 */
#include "quotex_client/global_value.h"

#include "platform/connection_registry.h"
#include "platform/settings.h"
#include "platform/shared_value.h"

namespace quotex_client::global_value {

namespace {

platform::ConnectionRegistry<ConnectionState>& registry()
{
    // Outlives every connection, also at exit.
    static auto* r = new platform::ConnectionRegistry<ConnectionState>("Quotex connection");
    return *r;
}

platform::SharedValue<std::optional<std::string>>& netloc()
{
    // Allocated once and never deleted, so code still running at exit can use the host value.
    static auto* host = new platform::SharedValue<std::optional<std::string>>;
    return *host;
}

}  // namespace

ConnectionState::ConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid)
    : AuthorisedConnectionState(id, isDemo, std::move(ssid))
{
}

Json ConnectionState::balance() const
{
    return read([&] { return balance_; });
}

void ConnectionState::set_balance(const std::string& mode, Json value, Json account_id)
{
    change([&] {
        // Indexing adds an entry for a mode not seen before; a later report for the same mode
        // overwrites both fields.
        Json& entry = balance_[mode];
        entry["value"] = std::move(value);
        entry["account_id"] = std::move(account_id);
    });
}

std::shared_ptr<ConnectionState> create(std::uint64_t id, int isDemo, std::optional<std::string> ssid)
{
    return registry().create(id, isDemo, std::move(ssid));
}

std::shared_ptr<ConnectionState> find(std::uint64_t id)
{
    return registry().find(id);
}

bool remove(std::uint64_t id)
{
    return registry().remove(id);
}

std::vector<std::uint64_t> ids()
{
    return registry().ids();
}

std::string get_req_id(std::uint64_t object_id)
{
    return registry().get_req_id(object_id);
}

std::optional<std::string> quotex_netloc()
{
    return netloc().get();
}

void set_quotex_netloc(std::optional<std::string> host)
{
    netloc().set(std::move(host));
}

std::vector<std::string> websocket_url()
{
    const QString list = platform::settings::value(QStringLiteral("quotex/regional_ws_urls"));
    std::vector<std::string> urls;
    // Skipping empty parts means doubled blanks yield no empty address, and an empty setting gives
    // an empty list.
    for (const QString& url : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        urls.push_back(url.toStdString());
    return urls;
}

}  // namespace quotex_client::global_value
