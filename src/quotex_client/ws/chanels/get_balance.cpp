/*
 * Puts the caller's request id and the fixed list [52, 50] into numbered event 98 for the sender.
 */
#include "quotex_client/ws/chanels/get_balance.h"

namespace quotex_client::ws::chanels {

std::string get_balance::frame(const Json& req_id)
{
    return numbered_request(98, req_id, Json::array({52, 50}));
}

bool get_balance::operator()(const Json& req_id) const
{
    return send_websocket_request(frame(req_id));
}

}  // namespace quotex_client::ws::chanels
