#include "pocketoption_client/ws/chanels/buy.h"

#include "platform/pytext.h"
#include "pocketoption_client/api.h"
#include "pocketoption_client/ws/chanels/auth.h"

#include <stdexcept>

namespace pocketoption_client::ws::chanels {

std::string buy_binary::frame(const std::string& session, const std::string& asset, const Json& amount,
                              const std::string& dir, const std::string& req_id, int is_demo, const Json& duration)
{
    Json order = Json::object();
    order["session"] = session;
    order["asset"] = asset;
    order["amount"] = amount;
    order["action"] = dir;
    order["requestId"] = req_id;
    order["isDemo"] = is_demo;
    order["time"] = duration;
    order["optionType"] = 100;
    return event_frame("openOrder", order);
}

bool buy_binary::operator()(const std::string& asset, const Json& amount, const std::string& dir,
                            const Json& duration, const std::string& req_id)
{
    const auto state = api.state();
    if (!state || !state->SSID())
        throw std::out_of_range("the connection has no authorization frame");
    const std::optional<std::string> session = session_of(*state->SSID());
    if (!session)
        throw std::invalid_argument("the authorization frame holds no session");
    return send_order(frame(*session, asset, amount, dir, req_id, state->account_mode_isDemo(), duration));
}

std::string cancelOrder::frame(const Json& ticket)
{
    Json payload = Json::object();
    payload["ticket"] = ticket.is_string() ? ticket.get<std::string>() : platform::py::str(ticket);
    return event_frame("cancelOrder", payload);
}

bool cancelOrder::operator()(const Json& ticket)
{
    return send_websocket_request(frame(ticket));
}

}  // namespace pocketoption_client::ws::chanels
