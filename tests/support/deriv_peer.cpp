/*
 * Scripts a local WebSocket peer through JSON commands. Those that shape later replies return
 * nothing; those that act on connected clients or held requests return the number the peer
 * reports. The address contains the port, so apply_settings belongs after start().
 */
#include "support/deriv_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

std::string DerivPeer::url() const
{
    return "wss://127.0.0.1:" + std::to_string(port()) + "/websockets/v3";
}

void DerivPeer::apply_settings(TestEnv& env) const
{
    // The timeouts are in seconds and short, so that tests of missing replies end soon.
    env.set("deriv/ws_url", QString::fromStdString(url()));
    env.set("deriv/connect_timeout_seconds", "10");
    env.set("deriv/reply_timeout_seconds", "5");
    env.set("deriv/contract_poll_seconds", "1");
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

void DerivPeer::fail(const std::string& name, const std::string& code, const std::string& message, int times)
{
    // "cmd" names the command itself, so the kind of request it applies to travels under "call".
    call(Json{{"cmd", "fail"}, {"call", name}, {"code", code}, {"message", message}, {"times", times}});
}

void DerivPeer::silent(const std::string& name, int times)
{
    call(Json{{"cmd", "silent"}, {"call", name}, {"times", times}});
}

void DerivPeer::tamper(const std::string& name, const std::string& field, const std::string& raw)
{
    Json command{{"cmd", "tamper"}, {"call", name}, {"raw", raw}};
    // An absent "field" means that the raw text replaces the whole frame, so an empty one is not
    // sent.
    if (!field.empty())
        command["field"] = field;
    call(std::move(command));
}

int DerivPeer::send_raw(const std::string& text)
{
    // The second argument names the reply field that holds the number.
    return count(Json{{"cmd", "send"}, {"text", text}}, "sent");
}

int DerivPeer::push_error(const std::string& code, const std::string& message)
{
    return count(Json{{"cmd", "push_error"}, {"code", code}, {"message", message}}, "sent");
}

void DerivPeer::hold(const std::string& name, int times)
{
    call(Json{{"cmd", "hold"}, {"call", name}, {"times", times}});
}

int DerivPeer::release(const std::string& name)
{
    // Answers what hold() kept back for the same kind of request.
    return count(Json{{"cmd", "release"}, {"call", name}}, "released");
}

int DerivPeer::drop_clients()
{
    return count(Json{{"cmd", "drop"}}, "dropped");
}

int DerivPeer::client_count()
{
    return count(Json{{"cmd", "clients"}}, "count");
}

}  // namespace test_support
