/*
 * Runs one accepted signal as one trade on a thread of its own. A shared registry maps broker
 * display names to adapters. The constructor fixes the stake, symbol and side as const members,
 * which run() later reads from the trade thread without a lock. run() looks up the adapter for the
 * session's broker, maps the side and makes one blocking call into the adapter.
 */
#include "robot/binary_option.h"

#include "amount.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/pytext.h"
#include "robot/buy_contract.h"
#include "robot/iqoption_wrapper.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"
#include "robot/quotex_wrapper.h"

#include <map>

namespace robot {

namespace {

using Registry = std::map<std::string, BuyAdapter, std::less<>>;

Registry default_adapters()
{
    using global_value::SharedState;
    Registry r;
    r.emplace(SharedState::broker_name_Olymp_Trade,
              [](Buy* t, const platform::Json& js, double price, const std::string& active,
                 const std::string& direction) { olymptrade_buy(t, js, active, price, direction); });
    r.emplace(SharedState::broker_name_VO_VAVIVE, &iqoption_buy);
    r.emplace(SharedState::broker_name_Quotex, &quotex_buy);
    r.emplace(SharedState::broker_name_Pocket_option, &pocketoption_buy);
    return r;
}

// The map is built on the first call, whoever makes it, so an adapter can be installed before any
// trade has touched the registry.
global_value::SharedValue<Registry>& registry()
{
    static global_value::SharedValue<Registry> adapters(default_adapters());
    return adapters;
}

std::string text_member(const platform::Json& js, const char* key)
{
    const platform::Json& value = js.at(key);
    return value.is_string() ? value.get<std::string>() : platform::py::str(value);
}

std::optional<double> stake_now()
{
    // Two layers of optional are flattened here: the outer one is empty when the stake rule threw,
    // the inner one when the rule itself gave no stake. Either way run() does not trade.
    const auto stake = global_value::guarded("get_amount", [] { return amount::get_amount(); });
    return stake ? *stake : std::nullopt;
}

}  // namespace

BuyAdapter buy_adapter_for(std::string_view broker_name)
{
    // The adapter is copied out, so a trade under way keeps its own even when set_buy_adapter
    // replaces or removes the entry.
    return registry().read([&](const Registry& r) -> BuyAdapter {
        const auto it = r.find(broker_name);
        return it == r.end() ? BuyAdapter{} : it->second;
    });
}

void set_buy_adapter(const std::string& broker_name, BuyAdapter adapter)
{
    registry().update([&](Registry& r) {
        if (adapter)
            r[broker_name] = std::move(adapter);
        else
            r.erase(broker_name);
    });
}

std::optional<std::string> map_side(std::string_view side)
{
    if (side == "buy")
        return "call";
    if (side == "sell")
        return "put";
    if (side == "call" || side == "put")
        return std::string(side);
    return std::nullopt;
}

// Members are initialised in the order the class declares them: js must stay declared before
// active and direction, which read the member and not the moved-from parameter.
Buy::Buy(platform::Json js_, QObject* parent)
    : QThread(parent),
      js(std::move(js_)),
      price(stake_now()),
      active(text_member(js, "symbol")),
      direction(text_member(js, "side"))
{
}

Buy::~Buy()
{
    // Blocks the destroying thread until run() has returned, because run() uses the members that
    // are destroyed next.
    wait();
}

void Buy::print_trade(const platform::Json& delay, const platform::Json& profit)
{
    const std::string line(14, '-');
    const platform::Json stake = price ? platform::Json(*price) : platform::Json(nullptr);
    std::string text = line + "\n";
    text += "Leader Nick Name: " + platform::py::str(js.at("nick_name")) + "\n";
    text += "Leader Amount: " + platform::py::str(js.at("amount")) + "\n";
    text += "Direction: " + platform::py::str(js.at("direction")) + "\n";
    text += "Verivevi Amount: " + platform::py::str(stake) + "\n";
    text += "Verivevi profit: " + platform::py::str(profit) + "\n";
    text += "Trade Delay: " + platform::py::str(delay) + "s\n";
    text += line;
    Q_EMIT send_return_text_to_TradingLists(QString::fromStdString(text));
}

void Buy::run()
{
    global_value::guarded("Buy.run", [this] {
        // Declared before the first return so that its destructor covers each way out. An adapter
        // may release through the same ticket earlier; the second release then does nothing.
        MartingaleLockRelease release_lock(this);
        auto& st = global_value::state();
        console(platform::py::dumps(js));
        if (!price || st.is_doing_reconnect.load())
            return;

        const std::string broker = st.login_session->broker_name.get().value_or("");
        const BuyAdapter adapter = buy_adapter_for(broker);
        if (!adapter) {
            console("no buy adapter for the broker \"" + broker + "\"; the signal is not traded");
            return;
        }
        const std::optional<std::string> mapped = map_side(direction);
        // The side is checked after the adapter lookup, so an unknown side leaves a refusal record
        // only when the broker has an adapter.
        if (!mapped) {
            refuse(now_text(), active, direction, std::string(kUnknownSide));
            return;
        }
        adapter(this, js, *price, active, *mapped);
    });
}

}  // namespace robot
