#pragma once
// The logout resource. The broker defines no logout request, so it sends
// nothing; the connection object calls it before each connect and, when
// built with auto_logout, once at process exit.
#include "pocketoption_client/http/resource.h"

#include <optional>

namespace pocketoption_client::http {

class Logout : public Resource {
public:
    using Resource::Resource;
    std::optional<platform::HttpResponse> operator()() { return _post(); }
    std::optional<platform::HttpResponse> _post(const std::optional<std::string>& = std::nullopt,
                                                const platform::Headers& = {})
    {
        return std::nullopt;
    }
};

}  // namespace pocketoption_client::http
