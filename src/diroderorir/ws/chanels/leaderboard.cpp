/*
 * Sends one leaderboard query whose nine arguments become nine body fields of the same names,
 * unchanged and unchecked. No request id is passed.
 */
#include "diroderorir/ws/chanels/leaderboard.h"

namespace diroderorir::ws::chanels {

void Leader_Board::operator()(const Json& country_id, const Json& user_country_id, const Json& from_position,
                              const Json& to_position, const Json& near_traders_country_count,
                              const Json& near_traders_count, const Json& top_country_count, const Json& top_count,
                              const Json& top_type) const
{
    // Each argument is a Json, so the compiler can't notice two swapped at a call; matching key
    // and parameter names here keep this side easy to check.
    Json body = Json::object();
    body["country_id"] = country_id;
    body["user_country_id"] = user_country_id;
    body["from_position"] = from_position;
    body["to_position"] = to_position;
    body["near_traders_country_count"] = near_traders_country_count;
    body["near_traders_count"] = near_traders_count;
    body["top_country_count"] = top_country_count;
    body["top_count"] = top_count;
    body["top_type"] = top_type;
    send_websocket_request(name, request_message("request-leaderboard-deals-client", "1.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
