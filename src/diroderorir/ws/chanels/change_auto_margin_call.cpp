/*
 * Sends a request that switches the automatic margin call of one order or position.
 */
#include "diroderorir/ws/chanels/change_auto_margin_call.h"

namespace diroderorir::ws::chanels {

void ChangeAutoMarginCall::operator()(const std::string& ID_Name, const Json& ID, const Json& auto_margin_call) const
{
    Json body = Json::object();
    // ID_Name becomes the key itself, so the caller's text decides which id is meant.
    body[ID_Name] = ID;
    body["auto_margin_call"] = truth(auto_margin_call);
    send_websocket_request(name, request_message("change-auto-margin-call", "2.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
