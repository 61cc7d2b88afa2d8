/*
 * Points the client's settings at the scripted peer's single port, registers sessions with it and
 * picks received frames out of its event queue by event number.
 */
#include "support/olymptrade_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

std::string OlymptradePeer::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

void OlymptradePeer::apply_settings(TestEnv& env) const
{
    const QString h = QString::fromStdString(host());
    env.set("olymptrade/api_host", h);
    env.set("olymptrade/ws_host", h);
    env.set("olymptrade/login_url", "https://" + h + "/v3/user/login-by-password");
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

std::string OlymptradePeer::add_session(const std::string& session)
{
    // The caller gets back the session it passed in; the peer's reply is not looked at.
    call(Json{{"cmd", "add_session"}, {"session", session}});
    return session;
}

std::optional<Json> OlymptradePeer::wait_frame(int e, const std::function<bool(const Json&)>& pred,
                                               std::chrono::milliseconds timeout)
{
    return process().wait_event("ws_frame", timeout, [&](const Json& f) {
        // One matching number in "e" is enough, so a frame with [23, 98] answers a wait for 98. A
        // frame without "e" never matches.
        for (const Json& n : f.value("e", Json::array()))
            if (n == e)
                return !pred || pred(f);
        return false;
    });
}

}  // namespace test_support
