#pragma once
// The password login and the second-factor verification on the auth host.
// Both hand back the reply whatever its status: the caller judges it.
#include "diroderorir/http/resource.h"

#include <optional>
#include <string>

namespace diroderorir::http {

class Login : public Resource {
public:
    using Resource::Resource;
    // POST /api/v2/login with the form identifier, password and token; a
    // token of none is left out of the form.
    platform::HttpResponse operator()(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& token = std::nullopt) const;

protected:
    platform::HttpResponse _post(const HttpData& data = {}, const platform::Headers& headers = {}) const;
};

class _2FA : public Resource {
public:
    using Resource::Resource;
    // POST /api/v2/verify/2fa with the JSON object {"method", "token", "code"}
    // (none written as null) and the header "CONTENT-TYPE: application/json".
    platform::HttpResponse operator()(const std::string& token, const std::optional<std::string>& method = std::nullopt,
                                      const std::optional<std::string>& code = std::nullopt) const;

protected:
    platform::HttpResponse _post(const HttpData& data = {}) const;
};

}  // namespace diroderorir::http
