#include "support/binance_peer.h"

#include "support/peer_reply.h"
#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

BinancePeer::BinancePeer() : peer_("binance_peer.js") {}

bool BinancePeer::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

std::string BinancePeer::url() const
{
    return "https://127.0.0.1:" + std::to_string(port());
}

void BinancePeer::apply_settings(TestEnv& env) const
{
    const QString address = QString::fromStdString(url());
    for (const char* key :
         {"binance/live_url", "binance/testnet_url", "binance/live_ping_url", "binance/testnet_ping_url"})
        env.set(QString::fromLatin1(key), address);
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

std::optional<Json> BinancePeer::call(Json command)
{
    return peer_.call(std::move(command));
}

std::vector<Json> BinancePeer::list(Json command, const char* key)
{
    return reply_list(call(std::move(command)), key);
}

void BinancePeer::outcomes(const Json& list)
{
    call(Json{{"cmd", "desk_outcomes"}, {"outcomes", list}});
}

int BinancePeer::desk_close(double pnl)
{
    return reply_count(call(Json{{"cmd", "desk_close"}, {"pnl", pnl}}), "closed");
}

bool BinancePeer::trigger(long long order_id, double pnl)
{
    const auto reply = call(Json{{"cmd", "trigger"}, {"orderId", order_id}, {"pnl", pnl}});
    return reply && reply->value("ok", false);
}

void BinancePeer::refuse(const std::string& path, long long code, const std::string& msg, int status)
{
    call(Json{{"cmd", "refuse"}, {"path", path}, {"code", code}, {"msg", msg}, {"status", status}});
}

std::vector<Json> BinancePeer::orders()
{
    return list(Json{{"cmd", "orders"}}, "orders");
}

std::optional<Json> BinancePeer::wait_request(const std::string& path, const std::function<bool(const Json&)>& pred,
                                              std::chrono::milliseconds timeout)
{
    return peer_.wait_event("request", timeout, [&](const Json& e) {
        return e.value("path", "") == path && (!pred || pred(e));
    });
}

std::optional<Json> BinancePeer::wait_event(const std::string& name, const std::function<bool(const Json&)>& pred,
                                            std::chrono::milliseconds timeout)
{
    return peer_.wait_event(name, timeout, pred);
}

}  // namespace test_support
