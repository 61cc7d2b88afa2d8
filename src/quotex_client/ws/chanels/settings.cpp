/*
 * Waits for the settings list to reach the connection object, takes the settings text out of its
 * first entry and sends it back as a store request. Each check comes before the send, so a
 * malformed list throws with nothing sent.
 */
#include "quotex_client/ws/chanels/settings.h"

#include "quotex_client/api.h"

#include <stdexcept>

namespace quotex_client::ws::chanels {

std::string Settings::frame(const Json& settings)
{
    Json payload = Json::object();
    payload["chartId"] = "graph";
    payload["settings"] = settings;
    return event_frame("settings/store", payload);
}

bool Settings::operator()(bool, std::chrono::milliseconds timeout) const
{
    const std::optional<Json> list = api.wait_for([&]() -> std::optional<Json> {
        Json current = api.settings_list.snapshot();
        // An empty record stands for a list not yet arrived; an empty array ends the wait and is
        // refused below.
        if (current.is_object() && current.empty())
            return std::nullopt;
        return current;
    }, timeout);
    if (!list)
        return false;
    if (!list->is_array() || list->empty() || !(*list)[0].is_object())
        throw std::runtime_error("the settings list has no first entry");
    const Json* text = platform::find_member((*list)[0], "settings");
    if (!text || !text->is_string())
        throw std::runtime_error("the first settings entry carries no settings text");
    // The entry holds JSON inside a text: "{\"a\":1}" has to go out as the record {"a":1}, not as
    // a quoted string.
    const std::optional<Json> parsed = platform::parse_json(text->get<std::string>());
    if (!parsed)
        throw std::runtime_error("the stored chart settings are not JSON");
    return send_websocket_request(frame(*parsed));
}

}  // namespace quotex_client::ws::chanels
