#pragma once
// The broker's password login: POST https://<setting "pocketoption/api_host">
// /v3/user/login-by-password with the four app headers and the compact body
// {"data":{"email":E,"password":P}}. The reply comes back unread; its
// "session" cookie is the account's session.
#include "pocketoption_client/http/resource.h"

#include <optional>
#include <string>

namespace pocketoption_client::http {

class Login : public Resource {
public:
    using Resource::Resource;

    static constexpr const char* kPath = "/v3/user/login-by-password";
    // The four headers of every login request, in order.
    static platform::Headers login_headers();
    // The compact JSON body.
    static std::string body(const std::string& username, const std::string& password);

    // The login address; throws std::runtime_error naming the setting when it is empty.
    std::string url() const override;

    // `token` is accepted and never sent.
    platform::HttpResponse operator()(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& token = std::nullopt);
    // Sends exactly the four login headers whatever `headers` holds.
    platform::HttpResponse _post(const std::optional<std::string>& data = std::nullopt,
                                 const platform::Headers& headers = {});
};

}  // namespace pocketoption_client::http
