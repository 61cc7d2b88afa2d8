/*
 * Sends the fixed signal subscription text and returns the sender's result.
 */
#include "quotex_client/ws/chanels/subscribe.h"

namespace quotex_client::ws::chanels {

bool Subscribe_Signal::operator()() const
{
    return send_websocket_request(std::string(kFrame));
}

}  // namespace quotex_client::ws::chanels
