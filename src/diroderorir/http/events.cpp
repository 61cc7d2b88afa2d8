/*
 * Passes the caller's method and data unchanged to the API object's send_http_request_v2, with the
 * address from events_url(), instead of using the base's send_http_request.
 */
#include "diroderorir/http/events.h"

#include "diroderorir/api.h"

namespace diroderorir::http {

platform::HttpResponse Events::operator()(const std::string& method, const HttpData& data) const
{
    return send_http(method, data);
}

platform::HttpResponse Events::send_http(const std::string& method, const HttpData& data) const
{
    return api.send_http_request_v2(events_url("/api/v1/events"), method, data);
}

}  // namespace diroderorir::http
