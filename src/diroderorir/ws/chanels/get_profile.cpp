#include "diroderorir/ws/chanels/get_profile.h"

namespace diroderorir::ws::chanels {

void Get_profile::operator()(const std::string& req_id) const
{
    Json data = Json::object();
    data["name"] = "get-profile";
    data["version"] = "1.0";
    data["body"] = Json::object();
    send_websocket_request(name, data, req_id);
}

}  // namespace diroderorir::ws::chanels
