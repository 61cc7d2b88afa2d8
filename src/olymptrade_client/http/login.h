#pragma once
// The password login: a POST of {"data":{"email":..,"password":..}} (written
// without blanks) to "/v3/user/login-by-password" on the broker's API host
// with four fixed headers. The reply's cookie "session" is the session id.
#include "olymptrade_client/http/resource.h"

#include <optional>
#include <string>

namespace olymptrade_client::http {

class Login : public Resource {
public:
    using Resource::Resource;

    // The four fixed headers, in order.
    static const platform::Headers& headers();
    // The request body for these credentials.
    static std::string body(const std::string& username, const std::string& password);
    // "https://<api host>/v3/user/login-by-password".
    static std::string url();

    // `token` changes nothing in the request.
    platform::HttpResponse operator()(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& token = std::nullopt) const;
    // Sends `data` with the four fixed headers; a `headers` argument changes nothing.
    platform::HttpResponse _post(const std::optional<std::string>& data = std::nullopt,
                                 const platform::Headers& headers = {}) const;
};

}  // namespace olymptrade_client::http
