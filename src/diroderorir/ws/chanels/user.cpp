/*
 * Wraps each trader query in an envelope of name, body and version, then sends it under the
 * class's command name. The outer command and the name inside the envelope are separate things:
 * the inner one selects the query.
 */
#include "diroderorir/ws/chanels/user.h"

namespace diroderorir::ws::chanels {

namespace {

Json name_body_version(const char* request, Json body)
{
    Json data = Json::object();
    data["name"] = request;
    data["body"] = std::move(body);
    data["version"] = "1.0";
    return data;
}

}  // namespace

void Get_user_profile_client::operator()(const Json& user_id) const
{
    Json body = Json::object();
    // Converted before the send, so an id that is no integer throws and nothing goes out.
    body["user_id"] = to_integer(user_id, "user_id");
    send_websocket_request(name, name_body_version("get-user-profile-client", std::move(body)));
}

void Request_leaderboard_userinfo_deals_client::operator()(const Json& user_id, const Json& country_id) const
{
    Json body = Json::object();
    body["country_ids"] = Json::array();
    body["country_ids"].push_back(country_id);
    body["requested_user_id"] = to_integer(user_id, "user_id");
    send_websocket_request(name, name_body_version("request-leaderboard-userinfo-deals-client", std::move(body)));
}

void Get_users_availability::operator()(const Json& user_id) const
{
    Json body = Json::object();
    body["user_ids"] = Json::array();
    // Unlike the other two queries, this one passes the user id on unconverted.
    body["user_ids"].push_back(user_id);
    send_websocket_request(name, name_body_version("get-users-availability", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
