#pragma once
// Base of the IQ Option HTTP resources: one small class per HTTPS endpoint,
// bound to a connection object, sending one request per call through the
// connection's session and returning the reply.
#include "platform/http_session.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace diroderorir {
class DIRoderoRIR;
}

namespace diroderorir::http {

// A request body: none, a form (sent urlencoded, in order) or a text sent as given.
using HttpData = std::variant<std::monostate, platform::Form, std::string>;
// Query parameters; empty: no query string.
using Params = std::vector<std::pair<std::string, std::string>>;
// Cookies for one request only.
using Cookies = std::vector<std::pair<std::string, std::string>>;

// A reply with status 400 to 599 from a resource under the API base URL.
struct HttpStatusError : std::runtime_error {
    HttpStatusError(const std::string& what, platform::HttpResponse reply)
        : std::runtime_error(what), response(std::move(reply))
    {
    }
    platform::HttpResponse response;
};

class Resource {
public:
    explicit Resource(DIRoderoRIR& api) : api(api) {}
    virtual ~Resource() = default;

    // The path under the API base URL, without a leading "/"; empty for the
    // resources that send to the auth or events host.
    virtual std::string url() const { return {}; }

    // Sends to the connection's API base URL, "/" and url(); raises
    // HttpStatusError for a status of 400 to 599.
    platform::HttpResponse send_http_request(const std::string& method, const HttpData& data = {},
                                             const Params& params = {}, const platform::Headers& headers = {}) const;

protected:
    DIRoderoRIR& api;  // not owned
};

// "https://{auth host}{path}" and "https://{events host}{path}", hosts from
// the settings "iqoption/auth_host" and "iqoption/events_host".
std::string auth_url(const std::string& path);
std::string events_url(const std::string& path);

}  // namespace diroderorir::http
