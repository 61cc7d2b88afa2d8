/*
 * Sends one leverage query for an instrument type, always with "actives" as a list of one.
 */
#include "diroderorir/ws/chanels/get_available_leverages.h"

namespace diroderorir::ws::chanels {

void Get_available_leverages::operator()(const Json& instrument_type, const Json& actives) const
{
    Json body = Json::object();
    body["instrument_type"] = instrument_type;
    body["actives"] = Json::array();
    // push_back wraps any value: 5 becomes [5], the empty text [""].
    body["actives"].push_back(actives);
    send_websocket_request(name, request_message("get-available-leverages", "2.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
