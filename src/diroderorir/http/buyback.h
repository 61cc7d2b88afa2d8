#pragma once
// POST billing/buyback under the API base URL with the one form field option_id.
#include "diroderorir/http/billing.h"

#include <string>

namespace diroderorir::http {

class Buyback : public Resource {
public:
    using Resource::Resource;
    std::string url() const override { return std::string(Billing::path) + "/buyback"; }
    platform::HttpResponse operator()(const std::string& option_id) const;

protected:
    platform::HttpResponse _post(const HttpData& data = {}, const platform::Headers& headers = {}) const
    {
        return send_http_request("POST", data, {}, headers);
    }
};

}  // namespace diroderorir::http
