#pragma once
// GET getprofile under the API base URL.
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Getprofile : public Resource {
public:
    static constexpr const char* path = "getprofile";
    using Resource::Resource;
    std::string url() const override { return path; }
    platform::HttpResponse operator()() const { return _get(); }

protected:
    platform::HttpResponse _get() const { return send_http_request("GET"); }
};

}  // namespace diroderorir::http
