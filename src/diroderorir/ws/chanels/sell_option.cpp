/*
 * Sells one or several options in a single request under the caller's request id.
 */
#include "diroderorir/ws/chanels/sell_option.h"

namespace diroderorir::ws::chanels {

void Sell_Option::operator()(const Json& options_ids, const std::string& request_id) const
{
    Json ids = options_ids;
    // Anything but an array is wrapped: 7 becomes [7].
    if (!ids.is_array()) {
        ids = Json::array();
        ids.push_back(options_ids);
    }
    const Json body = {{"options_ids", std::move(ids)}};
    send_websocket_request(name, request_message("sell-options", "2.0", body), request_id);
}

}  // namespace diroderorir::ws::chanels
