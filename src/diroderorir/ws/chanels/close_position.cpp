#include "diroderorir/ws/chanels/close_position.h"

namespace diroderorir::ws::chanels {

void Close_position::operator()(const Json& position_id) const
{
    Json data = Json::object();
    data["name"] = "close-position";
    data["version"] = "1.0";
    data["body"] = Json::object();
    data["body"]["position_id"] = position_id;
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
