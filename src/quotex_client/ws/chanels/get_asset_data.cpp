/*
 * Puts the caller's request id and the fixed list [70, 73, 72] into numbered event 98 and returns
 * the sender's result.
 */
#include "quotex_client/ws/chanels/get_asset_data.h"

namespace quotex_client::ws::chanels {

std::string get_asset_data::frame(const Json& req_id)
{
    return numbered_request(98, req_id, Json::array({70, 73, 72}));
}

bool get_asset_data::operator()(const Json& req_id) const
{
    return send_websocket_request(frame(req_id));
}

}  // namespace quotex_client::ws::chanels
