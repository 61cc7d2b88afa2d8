#pragma once
// The authorization frame and the account-mode switch. The frame is the
// session of the whole connection: "42" and the compact array
// ["auth", {"session": S, "isDemo": 0|1, "uid": U, "platform": 2}]. The
// account mode lives in its "isDemo" member, so every later authorization of
// the connection uses the last selected mode. It is never logged.
#include "pocketoption_client/ws/chanels/base.h"

#include <optional>
#include <string>

namespace pocketoption_client::ws::chanels {

// The authorization frame for a broker session text and the account's user id.
std::string authorization_frame(const std::string& session, int is_demo, const Json& uid);

// The frame with its "isDemo" member set to 0 for "REAL" and 1 for
// "PRACTICE", rewritten by the JSON writer in its compact form; any other
// mode, or a frame that is not an authorization frame, comes back unchanged.
std::string with_account_mode(const std::string& frame, const std::string& account_mode);

// The broker session text inside an authorization frame; nullopt when the
// frame is not of that form.
std::optional<std::string> session_of(const std::string& frame);

class auth_mode : public Base {
public:
    using Base::Base;
    // Rewrites the connection's stored frame for the mode (before anything
    // is sent) and sends it whole as a fresh authorization. Throws
    // std::out_of_range when the connection has no stored frame.
    void operator()(const std::string& account_mode);
};

}  // namespace pocketoption_client::ws::chanels
