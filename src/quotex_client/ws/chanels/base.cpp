/*
 * Writes the numbered-event request text and hands the channels' frames to the connection's
 * sender.
 */
#include "quotex_client/ws/chanels/base.h"

#include "platform/numbered_event.h"
#include "platform/pytext.h"
#include "quotex_client/api.h"

namespace quotex_client::ws::chanels {

std::string numbered_request(int e, const Json& uuid, const Json& d)
{
    return platform::py::dumps(platform::numbered_event(e, uuid, d));
}

bool Base::send_websocket_request(const std::string& msg, bool no_force_send) const
{
    return api.send_websocket_request(msg, no_force_send);
}

bool Base::send_order(const std::string& msg) const
{
    // The write kind marks the frame as an order, which is how the sender can tell it from the
    // plain frames of send_websocket_request.
    return api.send_websocket_request(msg, true, platform::WriteKind::Order);
}

}  // namespace quotex_client::ws::chanels
