/*
 * Scripts a local broker peer that serves both the HTTP login and the WebSocket. Each method
 * builds one or two JSON commands; optional values are left out of the command when not given.
 * Methods that push frames, release held work or close connections return the number from the
 * peer's reply. wait_frame works the other way round and waits for what a client sent.
 */
#include "support/iqoption_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

#include <QByteArray>

namespace test_support {

using platform::Json;

std::string IqOptionPeer::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

void IqOptionPeer::apply_settings(TestEnv& env) const
{
    // Login, logout and socket traffic share one port, so the three host settings get the same
    // value, without a scheme.
    const QString h = QString::fromStdString(host());
    env.set("iqoption/host", h);
    env.set("iqoption/auth_host", h);
    env.set("iqoption/events_host", h);
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

void IqOptionPeer::login_accept(const std::optional<std::string>& ssid, bool once, int delay_ms)
{
    Json cmd{{"cmd", "login"}, {"mode", "accept"}, {"once", once}, {"delay_ms", delay_ms}};
    // Tested for presence, not for content: an empty ssid is still sent as given.
    if (ssid)
        cmd["ssid"] = *ssid;
    call(cmd);
}

void IqOptionPeer::login_refuse(int status, const Json& body, bool once)
{
    Json cmd{{"cmd", "login"}, {"mode", "refuse"}, {"status", status}, {"once", once}};
    // A null body stands for "not given", so a refusal with a literal JSON null body cannot be
    // asked for here.
    if (!body.is_null())
        cmd["body"] = body;
    call(cmd);
}

void IqOptionPeer::login_no_cookie(const Json& body, bool once)
{
    Json cmd{{"cmd", "login"}, {"mode", "no_cookie"}, {"once", once}};
    if (!body.is_null())
        cmd["body"] = body;
    call(cmd);
}

void IqOptionPeer::hold_next_login()
{
    // "once" limits the hold to a single login, which then waits for release_logins().
    call(Json{{"cmd", "login"}, {"mode", "accept"}, {"once", true}, {"hold", true}});
}

int IqOptionPeer::release_logins()
{
    return count(Json{{"cmd", "release_logins"}}, "released");
}

void IqOptionPeer::hold_logouts(bool hold)
{
    call(Json{{"cmd", "logout"}, {"hold", hold}});
}

int IqOptionPeer::release_logouts()
{
    return count(Json{{"cmd", "release_logouts"}}, "released");
}

std::vector<Json> IqOptionPeer::logouts()
{
    return list(Json{{"cmd", "logouts"}}, "ssids");
}

void IqOptionPeer::login_twofa(const std::string& code)
{
    // The code is set before the mode changes, so no login can meet the two-factor mode with an
    // earlier code.
    call(Json{{"cmd", "twofa"}, {"code", code}});
    call(Json{{"cmd", "login"}, {"mode", "twofa"}});
}

void IqOptionPeer::set_auth(const std::string& mode)
{
    call(Json{{"cmd", "auth"}, {"mode", mode}});
}

void IqOptionPeer::set_profile(const Json& msg, bool silent)
{
    call(Json{{"cmd", "profile"}, {"msg", msg}, {"silent", silent}});
}

void IqOptionPeer::set_balances(const Json& list, bool silent)
{
    // The parameter hides the inherited list() inside this method.
    call(Json{{"cmd", "balances"}, {"msg", list}, {"silent", silent}});
}

void IqOptionPeer::set_timesync(int interval_ms, const Json& ms)
{
    call(Json{{"cmd", "timesync"}, {"interval_ms", interval_ms}, {"ms", ms}});
}

int IqOptionPeer::push_heartbeat(long long time)
{
    return count(Json{{"cmd", "heartbeat"}, {"time", time}}, "sent");
}

void IqOptionPeer::add_rule(const std::string& when, const Json& frames, int delay_ms,
                            const std::optional<int>& times)
{
    Json cmd{{"cmd", "rule"}, {"when", when}, {"frames", frames}, {"delay_ms", delay_ms}};
    // Without a limit the command carries no "times" at all, which differs from sending 0.
    if (times)
        cmd["times"] = *times;
    call(cmd);
}

void IqOptionPeer::add_leading_rule(const std::string& when, const Json& frames)
{
    // The "pass" flag sets this apart from the rules of add_rule; no delay or limit is sent with
    // it.
    call(Json{{"cmd", "rule"}, {"when", when}, {"frames", frames}, {"pass", true}});
}

void IqOptionPeer::clear_rules()
{
    call(Json{{"cmd", "clear_rules"}});
}

int IqOptionPeer::push(const Json& frame)
{
    // The frame travels as JSON, so this can only push well-formed frames; push_text takes any
    // text, including broken JSON.
    return count(Json{{"cmd", "push"}, {"frame", frame}}, "sent");
}

int IqOptionPeer::push_text(const std::string& text)
{
    return count(Json{{"cmd", "push"}, {"text", text}}, "sent");
}

int IqOptionPeer::push_binary(const std::string& bytes)
{
    // JSON strings hold Unicode text, not arbitrary bytes, hence base64: the bytes 00 ff travel as
    // "AP8=".
    const QByteArray base64 = QByteArray::fromStdString(bytes).toBase64();
    return count(Json{{"cmd", "push_binary"}, {"base64", base64.toStdString()}}, "sent");
}

int IqOptionPeer::close_clients(const std::optional<int>& code, const std::string& reason)
{
    Json cmd{{"cmd", "close"}};
    // A WebSocket close frame can carry a reason only after a status code, so a reason given
    // without a code is dropped.
    if (code) {
        cmd["code"] = *code;
        cmd["reason"] = reason;
    }
    return count(cmd, "closed");
}

int IqOptionPeer::drop_clients()
{
    return count(Json{{"cmd", "drop"}}, "dropped");
}

void IqOptionPeer::refuse_handshakes(int status, int count)
{
    // The parameter count hides the inherited count() here; the reply is not used.
    call(Json{{"cmd", "refuse"}, {"status", status}, {"count", count}});
}

void IqOptionPeer::hold_handshakes()
{
    call(Json{{"cmd", "handshakes"}, {"hold", true}});
}

int IqOptionPeer::release_handshakes()
{
    // The same command as in hold_handshakes() with the flag turned off: it ends the hold and
    // reports how many waiting handshakes went on.
    return count(Json{{"cmd", "handshakes"}, {"hold", false}}, "released");
}

int IqOptionPeer::client_count()
{
    return count(Json{{"cmd", "clients"}}, "count");
}

std::vector<std::string> IqOptionPeer::valid_sessions()
{
    std::vector<std::string> out;
    auto reply = call(Json{{"cmd", "sessions"}});
    // No reply gives an empty list, just as no valid session does.
    if (reply && reply->contains("valid")) {
        for (const Json& s : (*reply)["valid"])
            out.push_back(s.get<std::string>());
    }
    return out;
}

void IqOptionPeer::invalidate(const std::string& ssid)
{
    call(Json{{"cmd", "invalidate"}, {"ssid", ssid}});
}

std::optional<Json> IqOptionPeer::wait_frame(const std::string& key, const std::function<bool(const Json&)>& pred,
                                             std::chrono::milliseconds timeout)
{
    return process().wait_event("ws_frame", timeout, [&](const Json& e) {
        // Each event has to carry both keys, null where there is no value, because reading a const
        // object does not add a missing one.
        const Json& inner = e["inner"];
        const Json& name = e["name"];
        // The inner name wins when there is one: a frame named "outer" with inner "a" matches the
        // key "a" but not "outer". The frame's own name counts only when inner is null.
        const bool match = (inner.is_string() && inner.get<std::string>() == key) ||
                           (inner.is_null() && name.is_string() && name.get<std::string>() == key);
        // An empty pred accepts the first frame with a matching name; otherwise pred sees the
        // whole event, not just the frame's name.
        return match && (!pred || pred(e));
    });
}

}  // namespace test_support
