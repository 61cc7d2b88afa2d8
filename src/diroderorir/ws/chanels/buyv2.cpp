/*
 * Sends a flat option buy whose expiry and kind come from the local clock, while its "time" field
 * comes from the connection's server time.
 */
#include "diroderorir/ws/chanels/buyv2.h"

#include "diroderorir/ws/chanels/buyv3.h"

namespace diroderorir::ws::chanels {

void Buyv2::operator()(const Json& price, const Json& active, const Json& direction, const Json& duration) const
{
    const auto [expiry, option_type_id] = local_expiry_and_type(duration);
    Json msg = Json::object();
    msg["price"] = price;
    msg["act"] = active;
    msg["exp"] = expiry;
    // local_expiry_and_type returns only 3 or 1, so "binary" here means 1.
    msg["type"] = option_type_id == 3 ? "turbo" : "binary";
    msg["direction"] = lower_direction(direction);
    msg["user_balance_id"] = selected_balance_id(api);
    msg["time"] = api.server_timestamp();
    send_order_request(name, msg);
}

}  // namespace diroderorir::ws::chanels
