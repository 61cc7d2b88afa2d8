/*
 * Builds the bodies of the password login and the second-factor check and posts them to the auth
 * host over the shared connection object. Login fills an ordered form, while _2FA serialises a
 * JSON object to text. Each call operator hands its body to its own class's _post, which adds the
 * endpoint's URL.
 */
#include "diroderorir/http/login.h"

#include "diroderorir/api.h"
#include "platform/pytext.h"

namespace diroderorir::http {

namespace {

platform::FormValue form_value(const std::optional<std::string>& v)
{
    if (!v)
        return std::monostate{};
    return *v;
}

platform::Json json_value(const std::optional<std::string>& v)
{
    // A default-constructed Json is null, so an absent value keeps its key in the body, whereas
    // form_value's monostate drops the field.
    return v ? platform::Json(*v) : platform::Json();
}

}  // namespace

platform::HttpResponse Login::operator()(const std::string& username, const std::string& password,
                                         const std::optional<std::string>& token) const
{
    platform::Form form;
    form.emplace_back("identifier", username);
    form.emplace_back("password", password);
    form.emplace_back("token", form_value(token));
    return _post(form);
}

platform::HttpResponse Login::_post(const HttpData& data, const platform::Headers& headers) const
{
    return api.send_http_request_v2(auth_url("/api/v2/login"), "POST", data, {}, headers);
}

platform::HttpResponse _2FA::operator()(const std::string& token, const std::optional<std::string>& method,
                                        const std::optional<std::string>& code) const
{
    platform::Json body = platform::Json::object();
    body["method"] = json_value(method);
    body["token"] = token;
    body["code"] = json_value(code);
    // dumps yields a string, so HttpData holds its text alternative and the body is sent as given,
    // not urlencoded.
    return _post(platform::py::dumps(body));
}

platform::HttpResponse _2FA::_post(const HttpData& data) const
{
    return api.send_http_request_v2(auth_url("/api/v2/verify/2fa"), "POST", data, {},
                                    {{"CONTENT-TYPE", "application/json"}});
}

}  // namespace diroderorir::http
