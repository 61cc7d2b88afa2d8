/*
 * Switches a link between the demo and the real account by rewriting the flag in its stored
 * authorization frame and sending the result.
 */
#include "quotex_client/ws/chanels/auth.h"

#include "quotex_client/api.h"

namespace quotex_client::ws::chanels {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement is not scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string auth_mode::switched(std::string frame, const std::string& account_mode)
{
    if (account_mode == "REAL")
        replace_all(frame, "\"isDemo\":1", "\"isDemo\":0");
    else if (account_mode == "PRACTICE")
        replace_all(frame, "\"isDemo\":0", "\"isDemo\":1");
    return frame;
}

bool auth_mode::operator()(const std::string& account_mode) const
{
    const auto state = api.state_or_throw();
    std::optional<std::string> frame = state->SSID();
    if (!frame)
        return false;
    frame = switched(*frame, account_mode);
    // Stored before the send, so the switched frame stays in the link's state even when the send
    // returns false.
    state->set_SSID(frame);
    return send_websocket_request(*frame);
}

}  // namespace quotex_client::ws::chanels
