/*
 * Composes the API's base URL from the settings and forwards a resource's request to the
 * connection.
 */
#include "olymptrade_client/http/resource.h"

#include "olymptrade_client/api.h"
#include "platform/settings.h"

namespace olymptrade_client::http {

std::string api_base_url()
{
    // Blanks around the setting are cut, as they would otherwise end up inside the URL.
    return "https://" + platform::settings::value(QStringLiteral("olymptrade/api_host")).trimmed().toStdString();
}

platform::HttpResponse Resource::send_http_request(const std::string& method, const std::optional<std::string>& data,
                                                   const std::vector<std::pair<std::string, std::string>>& params,
                                                   const platform::Headers& headers) const
{
    // No path is added here.
    return api.send_http_request(api_base_url(), method, data, params, headers);
}

}  // namespace olymptrade_client::http
