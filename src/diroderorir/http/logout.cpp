/*
 * Posts the logout to the auth host through the connection object, by default with no body and no
 * extra headers.
 */
#include "diroderorir/http/logout.h"

#include "diroderorir/api.h"

namespace diroderorir::http {

platform::HttpResponse Logout::operator()() const
{
    return _post();
}

platform::HttpResponse Logout::_post(const HttpData& data, const platform::Headers& headers) const
{
    return api.send_http_request_v2(auth_url("/api/v1.0/logout"), "POST", data, {}, headers);
}

}  // namespace diroderorir::http
