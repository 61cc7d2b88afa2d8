/*
 * Turns C++ calls into JSON commands for two Node peers: the broker's socket.io server and an
 * HTTPS server that plays the web sign-in and the captcha service. Setters send a command and drop
 * the reply, while the counting helpers return one integer member of it. Addresses are built from
 * ports in the peer's ready line, so start() has to succeed before apply_settings(), host() or
 * base() is used.
 */
#include "support/pocketoption_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QUrl>

namespace test_support {

using platform::Json;

namespace {

// The order matters: apply_settings() pairs these names with its hosts by index.
const char* const kRegions[] = {"asia", "msk", "spb", "eu", "us_south", "us_north"};

}  // namespace

std::string PocketOptionPeer::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

std::string PocketOptionPeer::refusing_host() const
{
    return "127.0.0.1:" + std::to_string(refuse_port());
}

// EIO=4 is the Engine.IO revision that socket.io 4 speaks, and transport=websocket opens the
// WebSocket directly, without HTTP polling first.
std::string PocketOptionPeer::url() const
{
    return "wss://" + host() + "/socket.io/?EIO=4&transport=websocket";
}

void PocketOptionPeer::apply_settings(TestEnv& env, std::vector<std::string> hosts) const
{
    if (hosts.empty())
        hosts.push_back(host());
    // All six settings are written, so values from an earlier call do not linger. With two hosts,
    // asia and msk get them and the other four become empty; hosts beyond the sixth are ignored.
    for (std::size_t i = 0; i < std::size(kRegions); ++i)
        env.set(QString("pocketoption/ws_host_%1").arg(kRegions[i]),
                i < hosts.size() ? QString::fromStdString(hosts[i]) : QString());
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

void PocketOptionPeer::set_auth(const std::string& mode)
{
    call(Json{{"cmd", "auth"}, {"mode", mode}});
}

void PocketOptionPeer::add_session(const std::string& session)
{
    call(Json{{"cmd", "add_session"}, {"session", session}});
}

void PocketOptionPeer::set_balances(const Json& demo, const Json& real, bool silent)
{
    call(Json{{"cmd", "balances"}, {"demo", demo}, {"real", real}, {"silent", silent}});
}

void PocketOptionPeer::set_assets(const Json& list, bool push)
{
    call(Json{{"cmd", "assets"}, {"list", list}, {"push", push}});
}

void PocketOptionPeer::desk(bool on, int close_ms, const Json& extra)
{
    Json cmd{{"cmd", "desk"}, {"on", on}, {"close_ms", close_ms}};
    // Copied last, so a member of extra replaces the one set above: {"close_ms": 50} wins over the
    // close_ms argument.
    for (const auto& [key, value] : extra.items())
        cmd[key] = value;
    call(cmd);
}

void PocketOptionPeer::outcomes(const Json& list)
{
    call(Json{{"cmd", "outcomes"}, {"outcomes", list}});
}

int PocketOptionPeer::desk_close(const Json& profit)
{
    // The default profit of nullptr travels as JSON null, so the member is present in the command
    // either way.
    return count(Json{{"cmd", "desk_close"}, {"profit", profit}}, "closed");
}

Json PocketOptionPeer::orders()
{
    const auto reply = call(Json{{"cmd", "orders"}});
    // Falls back to an empty array, so a caller can take the size or iterate without testing for a
    // missing reply.
    return reply && reply->contains("orders") ? (*reply)["orders"] : Json::array();
}

int PocketOptionPeer::quotes(const std::string& asset, int count, long long start_time, double price,
                             bool ping_between)
{
    // Qualified because the parameter named count hides the inherited count() in this scope.
    return ScriptedPeer::count(Json{{"cmd", "quotes"},
                                    {"asset", asset},
                                    {"count", count},
                                    {"start_time", start_time},
                                    {"price", price},
                                    {"ping_between", ping_between}},
                               "sent");
}

int PocketOptionPeer::push_binary(const std::string& name, const Json& value)
{
    return count(Json{{"cmd", "push_binary"}, {"name", name}, {"value", value}}, "sent");
}

int PocketOptionPeer::emit(const std::string& name, const Json& args)
{
    return count(Json{{"cmd", "emit"}, {"name", name}, {"args", args}}, "sent");
}

int PocketOptionPeer::send_raw(const std::string& text)
{
    return count(Json{{"cmd", "send_raw"}, {"text", text}}, "sent");
}

int PocketOptionPeer::send_raw_binary(const std::string& bytes)
{
    // Arbitrary bytes need not be valid UTF-8 and so cannot go into a JSON string as they are. The
    // two bytes 00 ff, for instance, travel as "AP8=".
    const std::string b64 = QByteArray::fromStdString(bytes).toBase64().toStdString();
    return count(Json{{"cmd", "send_raw"}, {"base64", b64}}, "sent");
}

int PocketOptionPeer::ping()
{
    return count(Json{{"cmd", "ping"}}, "sent");
}

int PocketOptionPeer::close_clients()
{
    return count(Json{{"cmd", "close"}}, "closed");
}

int PocketOptionPeer::drop_clients()
{
    return count(Json{{"cmd", "drop"}}, "dropped");
}

int PocketOptionPeer::client_count()
{
    return count(Json{{"cmd", "clients"}}, "count");
}

int PocketOptionPeer::connections()
{
    // The "counts" reply carries both totals; auths() sends the same command and reads the other
    // member. Two calls are therefore two separate snapshots.
    return count(Json{{"cmd", "counts"}}, "connections");
}

int PocketOptionPeer::auths()
{
    return count(Json{{"cmd", "counts"}}, "auths");
}

std::optional<Json> PocketOptionPeer::wait_frame(const std::function<bool(const std::string&)>& pred,
                                                 std::chrono::milliseconds timeout)
{
    // Events without a string "text" are skipped, so pred is handed nothing but real frame text.
    // Capturing by reference is fine, since the wait ends before this function returns.
    return process().wait_event("packet_in", timeout, [&](const Json& e) {
        const Json* text = platform::find_member(e, "text");
        return text && text->is_string() && pred(text->get<std::string>());
    });
}

std::optional<Json> PocketOptionPeer::wait_sio_event(const std::string& name, std::chrono::milliseconds timeout)
{
    return process().wait_event("sio_event", timeout, [&](const Json& e) { return e.value("name", "") == name; });
}

// ---------------------------------------------------------- web sign-in ---

PocketOptionSignIn::PocketOptionSignIn() : peer_("http_peer.js") {}

bool PocketOptionSignIn::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

std::string PocketOptionSignIn::base() const
{
    return "https://127.0.0.1:" + std::to_string(peer_.port("https_port"));
}

// Call it after start(), because the port is copied into each address here. The check field
// "signed-in" and the id field "uid" have to agree with the pages that script() serves, and the
// paths with its routes.
void PocketOptionSignIn::apply_settings(TestEnv& env) const
{
    const QString b = QString::fromStdString(base());
    env.set("captcha/url", b + "/captcha");
    env.set("captcha/key", "captcha-account-key");
    // A one-second poll keeps tests short, while the 60-second limit leaves room for a test that
    // ends the wait by other means.
    env.set("captcha/poll_seconds", "1");
    env.set("captcha/timeout_seconds", "60");
    env.set("pocketoption/signin_url", b + "/en/login/");
    env.set("captcha/pocketoption_page_url", b + "/en/login/");
    env.set("captcha/pocketoption_site_key", kSiteKey);
    env.set("pocketoption/captcha_action", "login");
    env.set("pocketoption/session_check_url", b + "/en/cabinet/check");
    env.set("pocketoption/session_check_field", "signed-in");
    env.set("pocketoption/user_id_url", b + "/en/cabinet/");
    env.set("pocketoption/user_id_field", "uid");
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

// Takes the route by value, so adding "cmd" does not touch the caller's object.
void PocketOptionSignIn::route(Json r)
{
    r["cmd"] = "route";
    peer_.call(r);
}

void PocketOptionSignIn::script(const std::string& session, long long uid)
{
    // Old routes go first, which also drops what refuse_signin() or captcha_never_ready() set up.
    // Call those two after script().
    peer_.call(Json{{"cmd", "clear_routes"}});
    route({{"method", "POST"}, {"path", "/captcha/createTask"}, {"json", {{"errorId", 0}, {"taskId", 501}}}});
    route({{"method", "POST"},
           {"path", "/captcha/getTaskResult"},
           {"json", {{"errorId", 0}, {"status", "ready"}, {"solution", {{"gRecaptchaResponse", kCaptchaToken}}}}}});
    // A raw session could hold characters that end or break a cookie, such as a semicolon: "a;b"
    // is sent as "a%3Bb". The client has to decode it to get the session back.
    const std::string cookie = QUrl::toPercentEncoding(QString::fromStdString(session)).toStdString();
    // The sign-in sets the session and sends the browser on to the cabinet.
    route({{"method", "POST"},
           {"path", "/en/login/"},
           {"status", 302},
           {"redirect", "/en/cabinet/"},
           {"set_cookies", Json::array({"ci_session=" + cookie + "; Path=/; HttpOnly", "lang=en; Path=/"})}});
    // The id sits in inline script as a bare number, not a string: for uid 42 the page holds
    // "uid":42 between lang and isDemo.
    route({{"method", "GET"},
           {"path", "/en/cabinet/"},
           {"headers", {{"Content-Type", "text/html"}}},
           {"body", "<script>window.settings = {\"lang\":\"en\",\"uid\":" + std::to_string(uid) +
                        ",\"isDemo\":1};</script>"}});
    // The body is the very text that apply_settings() stores as the session check field, so change
    // both together.
    route({{"method", "GET"}, {"path", "/en/cabinet/check"}, {"body", "signed-in"}});
}

void PocketOptionSignIn::refuse_signin()
{
    // Status 200 with no redirect and no cookies, so a client has to notice the missing session
    // and cannot go by the status code.
    route({{"method", "POST"}, {"path", "/en/login/"}, {"status", 200}, {"body", "Wrong e-mail or password"}});
}

void PocketOptionSignIn::captcha_never_ready()
{
    // errorId stays 0, so the answer reads as work in progress and not as a failure. With notify
    // set, wait_request() can tell that polling has begun.
    route({{"method", "POST"},
           {"path", "/captcha/getTaskResult"},
           {"json", {{"errorId", 0}, {"status", "processing"}}},
           {"notify", true}});
}

std::optional<Json> PocketOptionSignIn::wait_request(const std::string& path, std::chrono::milliseconds timeout)
{
    // Of the routes scripted here, the one from captcha_never_ready() is the only one that sets
    // notify; for the others, use requests().
    return peer_.wait_event("request", timeout, [&](const Json& e) { return e.value("path", "") == path; });
}

Json PocketOptionSignIn::requests(const std::string& path)
{
    // Asks for the peer's record of past requests and does not wait for new ones; a missing reply
    // gives an empty array.
    const auto reply = peer_.call(Json{{"cmd", "requests"}, {"path", path}});
    return reply && reply->contains("requests") ? (*reply)["requests"] : Json::array();
}

}  // namespace test_support
