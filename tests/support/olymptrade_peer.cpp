#include "support/olymptrade_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

OlymptradePeer::OlymptradePeer(std::vector<std::string> args) : peer_("olymptrade_peer.js", std::move(args)) {}

bool OlymptradePeer::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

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

std::optional<Json> OlymptradePeer::call(Json command)
{
    return peer_.call(std::move(command));
}

std::string OlymptradePeer::add_session(const std::string& session)
{
    call(Json{{"cmd", "add_session"}, {"session", session}});
    return session;
}

std::optional<Json> OlymptradePeer::wait_frame(int e, const std::function<bool(const Json&)>& pred,
                                               std::chrono::milliseconds timeout)
{
    return peer_.wait_event("ws_frame", timeout, [&](const Json& f) {
        for (const Json& n : f.value("e", Json::array()))
            if (n == e)
                return !pred || pred(f);
        return false;
    });
}

std::optional<Json> OlymptradePeer::wait_http(const std::string& path, const std::function<bool(const Json&)>& pred,
                                              std::chrono::milliseconds timeout)
{
    return peer_.wait_event("http", timeout,
                            [&](const Json& e) { return e.value("path", "") == path && (!pred || pred(e)); });
}

std::optional<Json> OlymptradePeer::wait_event(const std::string& name, const std::function<bool(const Json&)>& pred,
                                               std::chrono::milliseconds timeout)
{
    return peer_.wait_event(name, timeout, pred);
}

}  // namespace test_support
