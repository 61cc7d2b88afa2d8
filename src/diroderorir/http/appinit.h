/*
 * Calling the object goes through _get() to the base's send_http_request with empty data and
 * headers, and the response comes back unchanged.
 */
#pragma once
// GET appinit under the API base URL.
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Appinit : public Resource {
public:
    static constexpr const char* path = "appinit";
    using Resource::Resource;
    std::string url() const override { return path; }
    platform::HttpResponse operator()() const { return _get(); }

protected:
    platform::HttpResponse _get(const HttpData& data = {}, const platform::Headers& headers = {}) const
    {
        return send_http_request("GET", data, {}, headers);
    }
};

}  // namespace diroderorir::http
