#include "diroderorir/ws/chanels/get_overnight_fee.h"

namespace diroderorir::ws::chanels {

void Get_overnight_fee::operator()(const Json& instrument_type, const Json& active_id) const
{
    Json body = Json::object();
    body["user_group_id"] = 1;
    body["instrument_type"] = instrument_type;
    body["active_id"] = active_id;
    Json data = Json::object();
    data["name"] = "get-overnight-fee";
    data["version"] = "1.0";
    data["body"] = std::move(body);
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
