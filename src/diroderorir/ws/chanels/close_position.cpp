/*
 * Sends a request to close one margin position, with its id passed on unconverted.
 */
#include "diroderorir/ws/chanels/close_position.h"

namespace diroderorir::ws::chanels {

void Close_position::operator()(const Json& position_id) const
{
    send_websocket_request(name, request_message("close-position", "1.0", {{"position_id", position_id}}));
}

}  // namespace diroderorir::ws::chanels
