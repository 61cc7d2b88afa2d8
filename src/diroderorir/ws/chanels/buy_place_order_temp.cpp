/*
 * Builds one margin order and hands it to the order sender together with the request id. Some
 * fields are converted to text, number or boolean, while the order type, prices, stop-loss and
 * take-profit go out as given. Conversions and the balance lookup finish before the send, so one
 * that throws leaves no order sent.
 */
#include "diroderorir/ws/chanels/buy_place_order_temp.h"

namespace diroderorir::ws::chanels {

void Buy_place_order_temp::operator()(const Json& instrument_type, const Json& instrument_id, const Json& side,
                                      const Json& amount, const Json& leverage, const Json& type,
                                      const Json& limit_price, const Json& stop_price, const Json& stop_lose_kind,
                                      const Json& stop_lose_value, const Json& take_profit_kind,
                                      const Json& take_profit_value, const Json& use_trail_stop,
                                      const Json& auto_margin_call, const Json& use_token_for_commission,
                                      const std::string& req_id) const
{
    Json body = Json::object();
    body["instrument_type"] = to_text(instrument_type);
    body["instrument_id"] = to_text(instrument_id);
    body["side"] = to_text(side);
    body["amount"] = to_float(amount, "amount");
    body["leverage"] = to_integer(leverage, "leverage");
    // From here to take_profit_value nothing is converted, so a null limit price stays null in the
    // message.
    body["type"] = type;
    body["limit_price"] = limit_price;
    body["stop_price"] = stop_price;
    // The broker spells the stop-loss keys "stop_lose_*".
    body["stop_lose_kind"] = stop_lose_kind;
    body["stop_lose_value"] = stop_lose_value;
    body["take_profit_kind"] = take_profit_kind;
    body["take_profit_value"] = take_profit_value;
    // truth does not parse words: 0, null and the empty text give false, but the text "false" is
    // not empty and gives true.
    body["use_trail_stop"] = truth(use_trail_stop);
    body["auto_margin_call"] = truth(auto_margin_call);
    body["use_token_for_commission"] = truth(use_token_for_commission);
    body["user_balance_id"] = selected_balance_id(api);
    body["client_platform_id"] = "9";
    send_order_request(name, request_message("place-order-temp", "4.0", std::move(body)), req_id);
}

}  // namespace diroderorir::ws::chanels
