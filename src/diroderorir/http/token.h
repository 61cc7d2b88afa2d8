#pragma once
// GET auth/token under the API base URL.
#include "diroderorir/http/auth.h"

#include <string>

namespace diroderorir::http {

class Token : public Resource {
public:
    using Resource::Resource;
    std::string url() const override { return std::string(Auth::path) + "/token"; }
    platform::HttpResponse operator()() const { return _get(); }

protected:
    platform::HttpResponse _get() const { return send_http_request("GET"); }
};

}  // namespace diroderorir::http
