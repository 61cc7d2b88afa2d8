#include "diroderorir/ws/chanels/get_available_leverages.h"

namespace diroderorir::ws::chanels {

void Get_available_leverages::operator()(const Json& instrument_type, const Json& actives) const
{
    Json body = Json::object();
    body["instrument_type"] = instrument_type;
    body["actives"] = Json::array();
    body["actives"].push_back(actives);
    Json data = Json::object();
    data["name"] = "get-available-leverages";
    data["version"] = "2.0";
    data["body"] = std::move(body);
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
