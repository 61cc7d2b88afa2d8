#pragma once
// Base of the Olymp Trade HTTP resources: small objects bound to the
// connection object, each standing for one request to the broker's API, sent
// through the connection's HTTP session.
#include "platform/http_session.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olymptrade_client {
class Connection;
}

namespace olymptrade_client::http {

// "https://" and the broker's API host (setting "olymptrade/api_host").
std::string api_base_url();

class Resource {
public:
    explicit Resource(Connection& api) : api(api) {}
    virtual ~Resource() = default;

    // Sends to the API base URL through the connection's session.
    platform::HttpResponse send_http_request(const std::string& method,
                                             const std::optional<std::string>& data = std::nullopt,
                                             const std::vector<std::pair<std::string, std::string>>& params = {},
                                             const platform::Headers& headers = {}) const;

protected:
    Connection& api;  // not owned
};

}  // namespace olymptrade_client::http
