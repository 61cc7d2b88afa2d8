#pragma once
// The events endpoint on the events host: the caller's method and body.
#include "diroderorir/http/resource.h"

#include <string>

namespace diroderorir::http {

class Events : public Resource {
public:
    using Resource::Resource;
    platform::HttpResponse operator()(const std::string& method, const HttpData& data) const;

protected:
    platform::HttpResponse send_http(const std::string& method, const HttpData& data = {}) const;
};

}  // namespace diroderorir::http
