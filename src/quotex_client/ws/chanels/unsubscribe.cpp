/*
 * Wraps the subscription id in a record, as the single item of the data list of numbered event 5,
 * and passes it to the sender.
 */
#include "quotex_client/ws/chanels/unsubscribe.h"

namespace quotex_client::ws::chanels {

std::string Unsubscribe::frame(const Json& sub_uid, const Json& req_id)
{
    return numbered_request(5, req_id, Json::array({Json{{"sub_uid", sub_uid}}}));
}

bool Unsubscribe::operator()(const Json& sub_uid, const Json& req_id) const
{
    return send_websocket_request(frame(sub_uid, req_id));
}

}  // namespace quotex_client::ws::chanels
