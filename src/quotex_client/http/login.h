#pragma once
// The password login resource. Its only known endpoint is another broker's
// API host, with a built-in guest cookie: sending a Quotex trader's e-mail
// and password there would hand them to a third party. So the call builds
// its body and sends nothing; the reply says the login is not available.
// Nothing in the program calls it (the Quotex session comes from the
// browser login).
#include "quotex_client/http/resource.h"

#include <optional>
#include <string>

namespace quotex_client::http {

class Login : public Resource {
public:
    using Resource::Resource;
    // The reply carries status 0 and `kNotAvailable` as its error; no request
    // leaves the program. The token changes nothing.
    platform::HttpResponse operator()(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& token = std::nullopt) const;
    // {"data":{"email":...,"password":...}} without blanks, texts escaped as
    // JSON requires.
    static std::string body(const std::string& username, const std::string& password);

    static constexpr const char* kNotAvailable = "the password login of the Quotex client is not available";

protected:
    platform::HttpResponse _post(const std::optional<std::string>& data = {}) const;
};

}  // namespace quotex_client::http
