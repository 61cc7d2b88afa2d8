#pragma once
// The HTTP resources of the Pocket Option client: the base Resource, bound to
// one connection object and sending through its HTTP session.
#include "platform/http_session.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pocketoption_client {
class pocketoption_client;
}

namespace pocketoption_client::http {

using Params = std::vector<std::pair<std::string, std::string>>;
using Cookies = std::vector<std::pair<std::string, std::string>>;

class Resource {
public:
    explicit Resource(pocketoption_client& api) : api(api) {}
    virtual ~Resource() = default;

    // The resource's own absolute address; the base has none.
    virtual std::string url() const { return {}; }

    // The connection object's send_http_request to url(), without cookies of
    // its own. Throws std::invalid_argument for a resource without an address.
    platform::HttpResponse send_http_request(const std::string& method, const std::optional<std::string>& data = {},
                                             const Params& params = {}, const platform::Headers& headers = {});

protected:
    pocketoption_client& api;
};

}  // namespace pocketoption_client::http
