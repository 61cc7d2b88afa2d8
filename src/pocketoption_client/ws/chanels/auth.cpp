#include "pocketoption_client/ws/chanels/auth.h"

#include "pocketoption_client/api.h"

#include <stdexcept>

namespace pocketoption_client::ws::chanels {

namespace {

// The array of an authorization frame, when it is one: "42", then the JSON
// array of the event name "auth" and an object.
std::optional<Json> auth_array(const std::string& frame)
{
    if (frame.size() < 2 || frame.compare(0, 2, "42") != 0)
        return std::nullopt;
    std::optional<Json> array = platform::parse_json(std::string_view(frame).substr(2));
    if (!array || !array->is_array() || array->size() != 2 || (*array)[0] != "auth" || !(*array)[1].is_object())
        return std::nullopt;
    return array;
}

}  // namespace

std::string authorization_frame(const std::string& session, int is_demo, const Json& uid)
{
    Json body = Json::object();
    body["session"] = session;
    body["isDemo"] = is_demo;
    body["uid"] = uid;
    body["platform"] = 2;
    return platform::socketio::compact_event_frame("auth", body);
}

std::string with_account_mode(const std::string& frame, const std::string& account_mode)
{
    int is_demo = 0;
    if (account_mode == "REAL")
        is_demo = 0;
    else if (account_mode == "PRACTICE")
        is_demo = 1;
    else
        return frame;
    std::optional<Json> array = auth_array(frame);
    if (!array || !(*array)[1].contains("isDemo"))
        return frame;
    (*array)[1]["isDemo"] = is_demo;
    return platform::socketio::compact_event_frame("auth", (*array)[1]);
}

std::optional<std::string> session_of(const std::string& frame)
{
    const std::optional<Json> array = auth_array(frame);
    if (!array)
        return std::nullopt;
    const Json* session = platform::find_member((*array)[1], "session");
    if (!session || !session->is_string())
        return std::nullopt;
    return session->get<std::string>();
}

void auth_mode::operator()(const std::string& account_mode)
{
    const auto state = api.state();
    if (!state || !state->SSID())
        throw std::out_of_range("the connection has no authorization frame");
    if (account_mode == "REAL" || account_mode == "PRACTICE")
        state->set_SSID(with_account_mode(*state->SSID(), account_mode));
    send_websocket_request(*state->SSID());
}

}  // namespace pocketoption_client::ws::chanels
