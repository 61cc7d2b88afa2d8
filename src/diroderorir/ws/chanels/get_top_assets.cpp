#include "diroderorir/ws/chanels/get_top_assets.h"

namespace diroderorir::ws::chanels {

void Get_Top_Assets::operator()(const Json& instrument_type, const std::string& req_id) const
{
    Json data = Json::object();
    data["name"] = "get-top-assets";
    data["version"] = "1.2";
    data["body"] = Json::object();
    data["body"]["instrument_type"] = instrument_type;
    send_websocket_request(name, data, req_id);
}

}  // namespace diroderorir::ws::chanels
