#include "support/pocketoption_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

#include <QByteArray>

namespace test_support {

using platform::Json;

namespace {

const char* const kRegions[] = {"asia", "msk", "spb", "eu", "us-south", "us-north"};

}  // namespace

PocketOptionPeer::PocketOptionPeer(std::vector<std::string> args) : peer_("pocketoption_peer.js", std::move(args)) {}

bool PocketOptionPeer::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

std::string PocketOptionPeer::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

std::string PocketOptionPeer::refusing_host() const
{
    return "127.0.0.1:" + std::to_string(refuse_port());
}

std::string PocketOptionPeer::url() const
{
    return "wss://" + host() + "/socket.io/?EIO=4&transport=websocket";
}

void PocketOptionPeer::apply_settings(TestEnv& env, std::vector<std::string> hosts) const
{
    if (hosts.empty())
        hosts.push_back(host());
    for (std::size_t i = 0; i < std::size(kRegions); ++i)
        env.set(QString("pocketoption/ws_host_%1").arg(kRegions[i]),
                i < hosts.size() ? QString::fromStdString(hosts[i]) : QString());
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

std::optional<Json> PocketOptionPeer::call(Json command)
{
    return peer_.call(std::move(command));
}

int PocketOptionPeer::count_of(const Json& command, const char* key)
{
    const auto reply = call(command);
    if (!reply || !reply->is_object() || !reply->contains(key) || !(*reply)[key].is_number_integer())
        return -1;
    return (*reply)[key].get<int>();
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
    return count_of(Json{{"cmd", "desk_close"}, {"profit", profit}}, "closed");
}

Json PocketOptionPeer::orders()
{
    const auto reply = call(Json{{"cmd", "orders"}});
    return reply && reply->contains("orders") ? (*reply)["orders"] : Json::array();
}

int PocketOptionPeer::quotes(const std::string& asset, int count, long long start_time, double price,
                             bool ping_between)
{
    return count_of(Json{{"cmd", "quotes"},
                         {"asset", asset},
                         {"count", count},
                         {"start_time", start_time},
                         {"price", price},
                         {"ping_between", ping_between}},
                    "sent");
}

int PocketOptionPeer::push_binary(const std::string& name, const Json& value)
{
    return count_of(Json{{"cmd", "push_binary"}, {"name", name}, {"value", value}}, "sent");
}

int PocketOptionPeer::emit(const std::string& name, const Json& args)
{
    return count_of(Json{{"cmd", "emit"}, {"name", name}, {"args", args}}, "sent");
}

int PocketOptionPeer::send_raw(const std::string& text)
{
    return count_of(Json{{"cmd", "send_raw"}, {"text", text}}, "sent");
}

int PocketOptionPeer::send_raw_binary(const std::string& bytes)
{
    const std::string b64 = QByteArray::fromStdString(bytes).toBase64().toStdString();
    return count_of(Json{{"cmd", "send_raw"}, {"base64", b64}}, "sent");
}

int PocketOptionPeer::ping()
{
    return count_of(Json{{"cmd", "ping"}}, "sent");
}

int PocketOptionPeer::close_clients()
{
    return count_of(Json{{"cmd", "close"}}, "closed");
}

int PocketOptionPeer::drop_clients()
{
    return count_of(Json{{"cmd", "drop"}}, "dropped");
}

int PocketOptionPeer::client_count()
{
    return count_of(Json{{"cmd", "clients"}}, "count");
}

int PocketOptionPeer::connections()
{
    return count_of(Json{{"cmd", "counts"}}, "connections");
}

int PocketOptionPeer::auths()
{
    return count_of(Json{{"cmd", "counts"}}, "auths");
}

std::optional<Json> PocketOptionPeer::wait_event(const std::string& name, const std::function<bool(const Json&)>& pred,
                                                 std::chrono::milliseconds timeout)
{
    return peer_.wait_event(name, timeout, pred);
}

std::optional<Json> PocketOptionPeer::wait_frame(const std::function<bool(const std::string&)>& pred,
                                                 std::chrono::milliseconds timeout)
{
    return peer_.wait_event("packet_in", timeout, [&](const Json& e) {
        const Json* text = platform::find_member(e, "text");
        return text && text->is_string() && pred(text->get<std::string>());
    });
}

std::optional<Json> PocketOptionPeer::wait_sio_event(const std::string& name, std::chrono::milliseconds timeout)
{
    return peer_.wait_event("sio_event", timeout, [&](const Json& e) { return e.value("name", "") == name; });
}

}  // namespace test_support
