/*
 * Checks the duration, derives the expiry from it and sends the strike-list query.
 */
#include "diroderorir/ws/chanels/strike_list.h"

#include <cmath>

namespace diroderorir::ws::chanels {

void Strike_list::operator()(const Json& underlying, const Json& duration) const
{
    // Accepts 5 and 5.0 but not 5.5, a text or null. The isfinite test is needed because infinity
    // equals its own truncation.
    const bool whole = duration.is_number_integer()
        || (duration.is_number_float() && std::isfinite(duration.get<double>())
            && std::trunc(duration.get<double>()) == duration.get<double>());
    if (!whole)
        throw RequestError("duration: a whole number of minutes wanted");
    const long long exp = get_digital_expiration_time(to_integer(duration, "duration"));
    Json body = Json::object();
    body["type"] = "digital-option";
    body["underlying"] = underlying;
    // The factor 1000 turns seconds into milliseconds.
    body["expiration"] = exp * 1000;
    // Minutes to seconds: 5 gives 300.
    body["period"] = times(duration, 60, "duration");
    Json data = Json::object();
    data["name"] = "get-strike-list";
    data["body"] = std::move(body);
    data["version"] = "4.0";
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
