/*
 * Builds the JSON body of a password login and answers each call with a fixed error reply instead
 * of sending that body.
 */
#include "quotex_client/http/login.h"

#include "platform/json.h"

namespace quotex_client::http {

std::string Login::body(const std::string& username, const std::string& password)
{
    platform::Json data = platform::Json::object();
    data["email"] = username;
    data["password"] = password;
    // The replace handler turns invalid UTF-8 in either text into U+FFFD; the default strict
    // handler would throw.
    return platform::Json{{"data", data}}.dump(-1, ' ', false, platform::Json::error_handler_t::replace);
}

platform::HttpResponse Login::operator()(const std::string& username, const std::string& password,
                                         const std::optional<std::string>&) const
{
    return _post(body(username, password));
}

platform::HttpResponse Login::_post(const std::optional<std::string>&) const
{
    platform::HttpResponse reply;
    reply.error = kNotAvailable;
    return reply;
}

}  // namespace quotex_client::http
