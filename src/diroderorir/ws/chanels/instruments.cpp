/*
 * Asks for the instrument list, sending the given type under the key "type".
 */
#include "diroderorir/ws/chanels/instruments.h"

namespace diroderorir::ws::chanels {

void Get_instruments::operator()(const Json& types) const
{
    send_websocket_request(name, request_message("get-instruments", "4.0", {{"type", types}}));
}

}  // namespace diroderorir::ws::chanels
