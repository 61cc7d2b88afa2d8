#pragma once
// The logout resource: the broker's logout is not a request of this client,
// so calling it sends nothing and yields nothing.
#include "olymptrade_client/http/resource.h"

namespace olymptrade_client::http {

class Logout : public Resource {
public:
    using Resource::Resource;
    static constexpr const char* url = "";

    void operator()() const { _post(); }
    void _post() const {}
};

}  // namespace olymptrade_client::http
