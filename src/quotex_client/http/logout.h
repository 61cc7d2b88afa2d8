#pragma once
// The logout resource: the broker has no logout request, so a call sends
// nothing and returns nothing. The connection calls it before it opens its
// link and, with auto_logout, once more at process exit.
#include "quotex_client/http/resource.h"

namespace quotex_client::http {

class Logout : public Resource {
public:
    using Resource::Resource;
    void operator()() const { _post(); }

protected:
    void _post() const {}
};

}  // namespace quotex_client::http
