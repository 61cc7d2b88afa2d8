#include "diroderorir/ws/chanels/change_auto_margin_call.h"

namespace diroderorir::ws::chanels {

void ChangeAutoMarginCall::operator()(const std::string& ID_Name, const Json& ID, const Json& auto_margin_call) const
{
    Json body = Json::object();
    body[ID_Name] = ID;
    body["auto_margin_call"] = truth(auto_margin_call);
    Json data = Json::object();
    data["name"] = "change-auto-margin-call";
    data["version"] = "2.0";
    data["body"] = std::move(body);
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
