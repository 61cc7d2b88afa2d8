/*
 * Passes a resource's request on to its connection object, taking the address from the virtual
 * url() so that a derived class can supply its own.
 */
#include "quotex_client/http/resource.h"

#include "quotex_client/api.h"

namespace quotex_client::http {

platform::HttpResponse Resource::send_http_request(const std::string& method, const std::optional<std::string>& data,
                                                   const Params& params, const platform::Headers& headers) const
{
    return api->send_http_request(url(), method, data, params, headers);
}

}  // namespace quotex_client::http
