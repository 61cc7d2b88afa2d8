/*
 * Drives the scripted Quotex broker: each helper builds a JSON command, and those that return a
 * number read it from a named member of the reply. Commands that can target one connection pass
 * through with_client(), which adds the client id when there is one. The wait functions filter the
 * events the peer reports, and the addresses depend on the port from its ready line, so start the
 * peer first.
 */
#include "support/quotex_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

#include <QByteArray>

namespace test_support {

using platform::Json;

namespace {

Json with_client(Json cmd, std::optional<int> client)
{
    // Tests whether an id was given, not its value, so client 0 is still addressed. Without an id
    // the member is left out, which stands for every client.
    if (client)
        cmd["client"] = *client;
    return cmd;
}

}  // namespace

std::string QuotexPeer::host() const
{
    return "localhost:" + std::to_string(port());
}

std::string QuotexPeer::url() const
{
    // EIO=3 is the Engine.IO revision of socket.io 2; the Pocket Option peer uses 4.
    return "wss://" + host() + "/socket.io/?EIO=3&transport=websocket";
}

void QuotexPeer::apply_settings(TestEnv& env) const
{
    env.set("quotex/host", QString::fromStdString(host()));
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

void QuotexPeer::set_auth(const std::string& mode, const std::optional<std::vector<std::string>>& sessions,
                          const std::optional<std::vector<int>>& accounts)
{
    // Both lists start as null, meaning no restriction. An empty vector is sent as [], which is a
    // different thing: a list that admits nothing.
    Json cmd{{"cmd", "auth"}, {"mode", mode}, {"sessions", nullptr}, {"accounts", nullptr}};
    if (sessions)
        cmd["sessions"] = *sessions;
    if (accounts)
        cmd["accounts"] = *accounts;
    call(cmd);
}

void QuotexPeer::chatter(int client, int interval_ms)
{
    call(Json{{"cmd", "chatter"}, {"client", client}, {"interval_ms", interval_ms}});
}

int QuotexPeer::set_balances(const Json& live, const Json& demo, bool push)
{
    return count(Json{{"cmd", "balances"}, {"live", live}, {"demo", demo}, {"push", push}}, "sent");
}

int QuotexPeer::set_assets(const Json& rows, bool push)
{
    return count(Json{{"cmd", "assets"}, {"rows", rows}, {"push", push}}, "sent");
}

int QuotexPeer::emit(const std::string& event, const Json& payload, bool binary, std::optional<int> client)
{
    return count(with_client(Json{{"cmd", "emit"}, {"event", event}, {"payload", payload}, {"binary", binary}}, client),
                 "sent");
}

int QuotexPeer::raw_text(const std::string& text, std::optional<int> client)
{
    return count(with_client(Json{{"cmd", "raw"}, {"text", text}}, client), "sent");
}

int QuotexPeer::raw_binary(const std::string& bytes, std::optional<int> client)
{
    // The length is passed explicitly, so zero bytes inside the data are kept. Base64 is needed
    // because a JSON string cannot hold arbitrary bytes.
    const std::string b64 = QByteArray(bytes.data(), int(bytes.size())).toBase64().toStdString();
    return count(with_client(Json{{"cmd", "raw"}, {"base64", b64}}, client), "sent");
}

void QuotexPeer::set_desk(bool on, const Json& profit, int close_delay_ms)
{
    call(Json{{"cmd", "desk"}, {"on", on}, {"profit", profit}, {"close_delay_ms", close_delay_ms}});
}

void QuotexPeer::desk_outcomes(const Json& outcomes)
{
    call(Json{{"cmd", "desk_outcomes"}, {"outcomes", outcomes}});
}

int QuotexPeer::desk_close(const Json& profit)
{
    return count(Json{{"cmd", "desk_close"}, {"profit", profit}}, "closed");
}

int QuotexPeer::desk_refund(const Json& amount)
{
    return count(Json{{"cmd", "desk_refund"}, {"amount", amount}}, "refunded");
}

int QuotexPeer::desk_release()
{
    return count(Json{{"cmd", "desk_release"}}, "released");
}

void QuotexPeer::on_event(const std::string& event, const std::string& answer, const Json& payload,
                          const std::vector<std::string>& echo)
{
    call(Json{{"cmd", "on_event"}, {"event", event}, {"answer", answer}, {"payload", payload}, {"echo", echo}});
}

int QuotexPeer::close_clients(std::optional<int> client)
{
    // Each command has its own reply member: "closed" here, "dropped" for drop_clients(). A new
    // helper has to name the member its command answers with.
    return count(with_client(Json{{"cmd", "close"}}, client), "closed");
}

int QuotexPeer::drop_clients(std::optional<int> client)
{
    return count(with_client(Json{{"cmd", "drop"}}, client), "dropped");
}

void QuotexPeer::refuse_handshakes(int status, int count)
{
    call(Json{{"cmd", "refuse"}, {"status", status}, {"count", count}});
}

int QuotexPeer::client_count()
{
    return count(Json{{"cmd", "clients"}}, "count");
}

std::optional<Json> QuotexPeer::wait_emit(const std::string& name, const std::function<bool(const Json&)>& pred,
                                          std::chrono::milliseconds timeout)
{
    // The name is compared first, so pred sees just the events of that name; it gets the whole
    // event object, not the args alone.
    return process().wait_event("emit", timeout, [&](const Json& e) {
        return e.value("name", std::string()) == name && (!pred || pred(e));
    });
}

std::optional<Json> QuotexPeer::wait_frame(const std::function<bool(const Json&)>& pred,
                                           std::chrono::milliseconds timeout)
{
    // pred receives the event object, unlike the Pocket Option version, which hands over the text.
    // An empty pred accepts the next frame.
    return process().wait_event("frame", timeout, pred);
}

Json quotex_asset_row(const std::string& name, bool open, const Json& turbo_payment, const Json& payment,
                      const Json& times)
{
    Json row = Json::array();
    // Fills indexes 0 to 26 up front, so the fields not set below are 0 and the row has its full
    // length. Assigning by index into a shorter array would leave nulls in the gaps.
    for (int i = 0; i < 27; ++i)
        row.push_back(0);
    row[0] = 1;
    row[1] = name;
    // The name goes into fields 1 and 2 alike, so a test cannot tell from the value which of them
    // was read.
    row[2] = name;
    row[14] = open;
    // Stored as JSON true or false, not as 1 or 0.
    row[15] = times;
    row[18] = turbo_payment;
    row[19] = payment;
    return row;
}

}  // namespace test_support
