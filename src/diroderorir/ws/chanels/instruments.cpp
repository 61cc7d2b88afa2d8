#include "diroderorir/ws/chanels/instruments.h"

namespace diroderorir::ws::chanels {

void Get_instruments::operator()(const Json& types) const
{
    Json data = Json::object();
    data["name"] = "get-instruments";
    data["version"] = "4.0";
    data["body"] = Json::object();
    data["body"]["type"] = types;
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
