#pragma once
// The logout on the auth host; it carries the session's cookies ("ssid" once
// a login set it).
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Logout : public Resource {
public:
    using Resource::Resource;
    // POST /api/v1.0/logout with an empty body; the reply whatever its status.
    platform::HttpResponse operator()() const;

protected:
    platform::HttpResponse _post(const HttpData& data = {}, const platform::Headers& headers = {}) const;
};

}  // namespace diroderorir::http
