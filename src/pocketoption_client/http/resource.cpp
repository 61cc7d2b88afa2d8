#include "pocketoption_client/http/resource.h"

#include "pocketoption_client/api.h"

#include <stdexcept>

namespace pocketoption_client::http {

platform::HttpResponse Resource::send_http_request(const std::string& method, const std::optional<std::string>& data,
                                                   const Params& params, const platform::Headers& headers)
{
    const std::string address = url();
    if (address.empty())
        throw std::invalid_argument("this resource has no address of its own");
    return api.send_http_request(address, method, data, params, headers);
}

}  // namespace pocketoption_client::http
