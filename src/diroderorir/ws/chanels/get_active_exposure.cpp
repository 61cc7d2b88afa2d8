/*
 * Works out an expiry from the server time and a duration in minutes, then asks for the exposure
 * of one asset at that expiry.
 */
#include "diroderorir/ws/chanels/get_active_exposure.h"

#include "diroderorir/expiration.h"

#include <cmath>

namespace diroderorir::ws::chanels {

void Get_Active_Exposure::operator()(const Json& instrument_type, const Json& active_id, const Json& duration,
                                     const std::string& request_id, const Json& currency) const
{
    const double seconds = std::trunc(api.server_timestamp());
    const double minutes = to_number(duration, "duration");
    // Both branches must yield a Json: the digital one from to_json(), the other from the first
    // half of the pair. An instrument type that isn't a text compares unequal and takes the second
    // branch.
    Json time = instrument_type == "digital-option" ? get_digital_exp(seconds, minutes).to_json()
                                                    : Json(get_expiration_time(seconds, minutes).first);
    Json body = Json::object();
    body["instrument_type"] = instrument_type;
    body["active_id"] = active_id;
    body["time"] = std::move(time);
    body["currency"] = currency;
    send_websocket_request(name, request_message("get-active-exposure", "1.0", std::move(body)), request_id);
}

}  // namespace diroderorir::ws::chanels
