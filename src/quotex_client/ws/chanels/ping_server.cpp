/*
 * Sends the two fixed keep-alive texts, each copied from its constant into the string the sender
 * is given.
 */
#include "quotex_client/ws/chanels/ping_server.h"

namespace quotex_client::ws::chanels {

bool Ping_To_Server::operator()() const
{
    return send_websocket_request(std::string(kFrame));
}

bool Ping_To_Server_2::operator()() const
{
    return send_websocket_request(std::string(kFrame));
}

}  // namespace quotex_client::ws::chanels
