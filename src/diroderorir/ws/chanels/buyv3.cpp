/*
 * Builds and sends option buys. One path derives the expiry and option type from a duration and
 * the local clock, the other takes both from the caller. Both meet in open_option_message and then
 * go to the order sender, with the request id turned into text. The message is complete before the
 * send, so a field that fails its conversion throws with no order sent.
 */
#include "diroderorir/ws/chanels/buyv3.h"

#include "diroderorir/expiration.h"
#include "platform/clock.h"

#include <cctype>
#include <chrono>

namespace diroderorir::ws::chanels {

std::string lower_direction(const Json& direction)
{
    if (!direction.is_string())
        throw RequestError("direction: a text wanted");
    std::string text = direction.get<std::string>();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes outside ASCII give where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::pair<long long, long long> local_expiry_and_type(const Json& duration)
{
    using namespace std::chrono;
    const long long now = duration_cast<seconds>(platform::now().time_since_epoch()).count();
    // to_number refuses texts, so a duration of 5 works while "5" throws.
    const auto [expiry, index] = get_expiration_time(static_cast<double>(now), to_number(duration, "duration"));
    // The index of the chosen expiry mark decides the type: 4 still gives type 3, and 5 gives type
    // 1.
    return {expiry, index < 5 ? 3 : 1};
}

Json open_option_message(const Json& price, const Json& active, long long expired, const Json& direction,
                         long long option_type_id, long long user_balance_id)
{
    Json body = Json::object();
    body["price"] = price;
    body["active_id"] = active;
    body["expired"] = expired;
    body["direction"] = lower_direction(direction);
    body["option_type_id"] = option_type_id;
    body["user_balance_id"] = user_balance_id;
    Json msg = Json::object();
    msg["body"] = std::move(body);
    msg["name"] = "binary-options.open-option";
    msg["version"] = "1.0";
    return msg;
}

void Buyv3::operator()(const Json& price, const Json& active, const Json& direction, const Json& duration,
                       const Json& request_id) const
{
    const auto [expiry, option_type_id] = local_expiry_and_type(duration);
    const Json msg = open_option_message(price, active, expiry, direction, option_type_id, selected_balance_id(api));
    send_order_request(name, msg, to_text(request_id));
}

void Buyv3_by_raw_expired::operator()(const Json& price, const Json& active, const Json& direction,
                                      const Json& option, const Json& expired, const Json& request_id) const
{
    // The two texts must match exactly, so "Turbo" throws. An integer id that fits a long long
    // goes out as it is, while the float 3.0 and the text "3" are refused.
    long long option_type_id = 0;
    if (option.is_string() && option.get<std::string>() == "turbo")
        option_type_id = 3;
    else if (option.is_string() && option.get<std::string>() == "binary")
        option_type_id = 1;
    else if (option.is_number_integer())
        option_type_id = to_integer(option, "option");
    else
        throw RequestError("option: \"turbo\", \"binary\" or an option type id wanted");
    const Json msg = open_option_message(price, active, to_integer(expired, "expired"), direction, option_type_id,
                                         selected_balance_id(api));
    send_order_request(name, msg, to_text(request_id));
}

}  // namespace diroderorir::ws::chanels
