/*
 * Asks for the account profile, tagging the request with the caller's id.
 */
#include "diroderorir/ws/chanels/get_profile.h"

namespace diroderorir::ws::chanels {

void Get_profile::operator()(const std::string& req_id) const
{
    send_websocket_request(name, request_message("get-profile", "1.0", Json::object()), req_id);
}

}  // namespace diroderorir::ws::chanels
