#include "pocketoption_client/http/login.h"

#include "platform/settings.h"
#include "pocketoption_client/api.h"
#include "platform/pytext.h"

#include <stdexcept>

namespace pocketoption_client::http {

namespace {

// The guest id the broker's app sends before it has signed in.
constexpr const char* kGuestId = "5353535353535353535353535353535353535353535353535353535353535353";

}  // namespace

platform::Headers Login::login_headers()
{
    return {{"X-App-Name", "app_ios"},
            {"X-Request-Type", "Api-Request"},
            {"X-Request-Project", "bo"},
            {"Cookie", std::string("guest_id=") + kGuestId}};
}

std::string Login::body(const std::string& username, const std::string& password)
{
    platform::Json data = platform::Json::object();
    data["email"] = username;
    data["password"] = password;
    platform::Json body = platform::Json::object();
    body["data"] = data;
    return platform::py::dumps_compact(body);
}

std::string Login::url() const
{
    const std::string host = platform::settings::value("pocketoption/api_host").trimmed().toStdString();
    if (host.empty())
        throw std::runtime_error("The Pocket Option password login has no address: the setting "
                                 "\"pocketoption/api_host\" is empty.");
    return "https://" + host + kPath;
}

platform::HttpResponse Login::operator()(const std::string& username, const std::string& password,
                                         const std::optional<std::string>&)
{
    return _post(body(username, password));
}

platform::HttpResponse Login::_post(const std::optional<std::string>& data, const platform::Headers&)
{
    return api.send_http_request(url(), "POST", data, {}, login_headers());
}

}  // namespace pocketoption_client::http
