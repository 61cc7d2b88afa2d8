#pragma once
// POST profile/changebalance under the API base URL with the form field balance_id.
#include "diroderorir/http/profile.h"

#include <string>

namespace diroderorir::http {

class Changebalance : public Resource {
public:
    using Resource::Resource;
    std::string url() const override { return std::string(Profile::path) + "/changebalance"; }
    platform::HttpResponse operator()(const std::string& balance_id) const;

protected:
    platform::HttpResponse _post(const HttpData& data = {}, const platform::Headers& headers = {}) const
    {
        return send_http_request("POST", data, {}, headers);
    }
};

}  // namespace diroderorir::http
