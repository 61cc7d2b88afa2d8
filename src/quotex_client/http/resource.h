#pragma once
// Base of the Quotex HTTP resources: a small object bound to one connection
// object, handing one request to that connection's HTTP sender per call.
#include "platform/http_session.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quotex_client {
class quotex_client;
}

namespace quotex_client::http {

using Params = std::vector<std::pair<std::string, std::string>>;

class Resource {
public:
    // Keeps the connection object alive as long as the resource lives.
    explicit Resource(std::shared_ptr<quotex_client> api) : api(std::move(api)) {}
    virtual ~Resource() = default;

    // The address the base's request step sends to; no resource of the
    // client has one of its own.
    virtual std::string url() const { return {}; }

    // Hands the request to the connection's HTTP sender and returns its reply
    // unchanged (whatever the status).
    platform::HttpResponse send_http_request(const std::string& method, const std::optional<std::string>& data = {},
                                             const Params& params = {}, const platform::Headers& headers = {}) const;

protected:
    std::shared_ptr<quotex_client> api;
};

}  // namespace quotex_client::http
