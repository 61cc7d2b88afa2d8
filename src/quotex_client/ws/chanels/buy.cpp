/*
 * Builds the frames that open and cancel an option order and sends them over the connection. An
 * opening goes out marked as an order, a cancel as a plain frame.
 */
#include "quotex_client/ws/chanels/buy.h"

#include "platform/pytext.h"
#include "quotex_client/api.h"

namespace quotex_client::ws::chanels {

std::string buy_binary::frame(const std::string& asset, const Json& amount, const std::string& dir,
                              const std::string& req_id, int isDemo, const Json& duration, int option_type)
{
    Json order = Json::object();
    order["asset"] = asset;
    order["amount"] = amount;
    order["action"] = dir;
    order["requestId"] = req_id;
    order["isDemo"] = isDemo;
    order["time"] = duration;
    order["optionType"] = option_type;
    return event_frame("orders/open", order);
}

bool buy_binary::operator()(const std::string& asset, const Json& amount, const std::string& dir,
                            const Json& duration, const std::string& req_id, int option_type) const
{
    // The demo flag comes from the link's state at the moment of the call, not from the caller.
    const int isDemo = api.state_or_throw()->account_mode_isDemo();
    return send_order(frame(asset, amount, dir, req_id, isDemo, duration, option_type));
}

std::string cancelOrder::frame(const Json& ticket)
{
    // The ticket is written as a JSON string even when it came as a number: 123 gives
    // 42["orders/cancel", {"ticket": "123"}].
    return event_frame("orders/cancel", Json{{"ticket", platform::py::str(ticket)}});
}

bool cancelOrder::operator()(const Json& ticket) const
{
    return send_websocket_request(frame(ticket));
}

}  // namespace quotex_client::ws::chanels
