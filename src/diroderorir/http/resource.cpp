/*
 * Links the endpoint classes to their connection object and builds full URLs for the two hosts
 * that come from the settings.
 */
#include "diroderorir/http/resource.h"

#include "diroderorir/api.h"
#include "platform/settings.h"

namespace diroderorir::http {

platform::HttpResponse Resource::send_http_request(const std::string& method, const HttpData& data,
                                                   const Params& params, const platform::Headers& headers) const
{
    return api.send_http_request(*this, method, data, params, headers);
}

std::string auth_url(const std::string& path)
{
    // The host is looked up on each call; path must start with "/", since none is added here.
    return "https://" + platform::settings::value("iqoption/auth_host").toStdString() + path;
}

std::string events_url(const std::string& path)
{
    return "https://" + platform::settings::value("iqoption/events_host").toStdString() + path;
}

}  // namespace diroderorir::http
