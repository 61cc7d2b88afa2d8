#include "diroderorir/ws/chanels/sell_option.h"

namespace diroderorir::ws::chanels {

void Sell_Option::operator()(const Json& options_ids, const std::string& request_id) const
{
    Json ids = options_ids;
    if (!ids.is_array()) {
        ids = Json::array();
        ids.push_back(options_ids);
    }
    Json data = Json::object();
    data["name"] = "sell-options";
    data["version"] = "2.0";
    data["body"] = Json::object();
    data["body"]["options_ids"] = std::move(ids);
    send_websocket_request(name, data, request_id);
}

}  // namespace diroderorir::ws::chanels
