#include "support/deriv_peer.h"

#include "support/peer_reply.h"
#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

DerivPeer::DerivPeer() : peer_("deriv_peer.js") {}

bool DerivPeer::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

std::string DerivPeer::url() const
{
    return "wss://127.0.0.1:" + std::to_string(port()) + "/websockets/v3";
}

void DerivPeer::apply_settings(TestEnv& env) const
{
    env.set("deriv/ws_url", QString::fromStdString(url()));
    env.set("deriv/connect_timeout_seconds", "10");
    env.set("deriv/reply_timeout_seconds", "5");
    env.set("deriv/contract_poll_seconds", "1");
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

std::optional<Json> DerivPeer::call(Json command)
{
    return peer_.call(std::move(command));
}

int DerivPeer::count(Json command, const char* key)
{
    return reply_count(call(std::move(command)), key);
}

std::vector<Json> DerivPeer::list(Json command, const char* key)
{
    return reply_list(call(std::move(command)), key);
}

void DerivPeer::fail(const std::string& name, const std::string& code, const std::string& message, int times)
{
    call(Json{{"cmd", "fail"}, {"call", name}, {"code", code}, {"message", message}, {"times", times}});
}

void DerivPeer::silent(const std::string& name, int times)
{
    call(Json{{"cmd", "silent"}, {"call", name}, {"times", times}});
}

int DerivPeer::push_error(const std::string& code, const std::string& message)
{
    return count(Json{{"cmd", "push_error"}, {"code", code}, {"message", message}}, "sent");
}

void DerivPeer::outcomes(const Json& list)
{
    call(Json{{"cmd", "desk_outcomes"}, {"outcomes", list}});
}

int DerivPeer::desk_close(double pnl)
{
    return count(Json{{"cmd", "desk_close"}, {"pnl", pnl}}, "closed");
}

int DerivPeer::drop_clients()
{
    return count(Json{{"cmd", "drop"}}, "dropped");
}

int DerivPeer::client_count()
{
    return count(Json{{"cmd", "clients"}}, "count");
}

std::optional<Json> DerivPeer::wait_request(const std::string& msg_type, const std::function<bool(const Json&)>& pred,
                                            std::chrono::milliseconds timeout)
{
    return peer_.wait_event("request", timeout, [&](const Json& e) {
        return e.value("msg_type", "") == msg_type && (!pred || pred(e));
    });
}

std::optional<Json> DerivPeer::wait_event(const std::string& name, const std::function<bool(const Json&)>& pred,
                                          std::chrono::milliseconds timeout)
{
    return peer_.wait_event(name, timeout, pred);
}

}  // namespace test_support
