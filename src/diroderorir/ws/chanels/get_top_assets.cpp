/*
 * Asks for the top assets of one instrument type under the caller's request id, as version "1.2".
 */
#include "diroderorir/ws/chanels/get_top_assets.h"

namespace diroderorir::ws::chanels {

void Get_Top_Assets::operator()(const Json& instrument_type, const std::string& req_id) const
{
    const Json body = {{"instrument_type", instrument_type}};
    send_websocket_request(name, request_message("get-top-assets", "1.2", body), req_id);
}

}  // namespace diroderorir::ws::chanels
