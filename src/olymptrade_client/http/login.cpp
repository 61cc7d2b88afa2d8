/*
 * Turns the credentials into JSON text and posts it through the connection's HTTP session, with
 * the URL and headers supplied by static helpers that need no connection.
 */
#include "olymptrade_client/http/login.h"

#include "olymptrade_client/api.h"
#include "platform/json.h"

namespace olymptrade_client::http {

const platform::Headers& Login::headers()
{
    // Built once, on the first call; later logins share the same object by reference.
    static const platform::Headers h = {
        {"X-App-Name", "app_ios"},
        {"X-Request-Type", "Api-Request"},
        {"X-Request-Project", "bo"},
        {"Cookie", "guest_id=5353535353535353535353535353535353535353535353535353535353535353"},
    };
    return h;
}

std::string Login::body(const std::string& username, const std::string& password)
{
    platform::Json data = platform::Json::object();
    // The serializer does the quoting, so a password a"b goes out as a\"b and cannot break the
    // JSON.
    data["email"] = username;
    data["password"] = password;
    platform::Json body = platform::Json::object();
    body["data"] = std::move(data);
    // Compact, non-ASCII escaped; a text that is not UTF-8 is written with
    // replacement characters rather than failing the login.
    return body.dump(-1, ' ', true, platform::Json::error_handler_t::replace);
}

std::string Login::url()
{
    return api_base_url() + "/v3/user/login-by-password";
}

platform::HttpResponse Login::operator()(const std::string& username, const std::string& password,
                                         const std::optional<std::string>&) const
{
    return _post(body(username, password));
}

platform::HttpResponse Login::_post(const std::optional<std::string>& data, const platform::Headers&) const
{
    // Calls the connection directly, because Resource::send_http_request would post to the bare
    // base URL without the login path.
    return api.send_http_request(url(), "POST", data, {}, headers());
}

}  // namespace olymptrade_client::http
