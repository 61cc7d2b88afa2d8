/*
 * Scripts a local exchange peer by sending it JSON commands, each named by its "cmd" key. Commands
 * that prepare an answer, such as a refusal or a hold, drop the peer's reply; trigger and release
 * turn it into their result. apply_settings writes the peer's current port into the settings, so
 * it belongs after start().
 */
#include "support/binance_peer.h"

#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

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

bool BinancePeer::trigger(long long order_id, double pnl)
{
    const auto reply = call(Json{{"cmd", "trigger"}, {"orderId", order_id}, {"pnl", pnl}});
    // No reply, or a reply without "ok", counts as not triggered.
    return reply && reply->value("ok", false);
}

void BinancePeer::refuse(const std::string& path, long long code, const std::string& msg, int status,
                         const std::string& order_type)
{
    Json command{{"cmd", "refuse"}, {"path", path}, {"code", code}, {"msg", msg}, {"status", status}};
    // Without an order type the key is left out, so the refusal goes by path alone.
    if (!order_type.empty())
        command["type"] = order_type;
    call(std::move(command));
}

void BinancePeer::hold(const std::string& path, int times)
{
    call(Json{{"cmd", "hold"}, {"path", path}, {"times", times}});
}

int BinancePeer::release(const std::string& path)
{
    return count(Json{{"cmd", "release"}, {"path", path}}, "released");
}

void BinancePeer::tamper(const std::string& path, const std::string& field, const std::string& raw)
{
    Json command{{"cmd", "tamper"}, {"path", path}, {"raw", raw}};
    if (!field.empty())
        command["field"] = field;
    call(std::move(command));
}

}  // namespace test_support
