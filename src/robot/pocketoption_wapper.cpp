#include "robot/pocketoption_wapper.h"

#include "platform/clock.h"
#include "platform/pytext.h"
#include "pocketoption_client/pocketoption_surface.h"
#include "robot/buy_contract.h"
#include "robot/copy_trade.h"

#include <cmath>
#include <memory>

namespace robot {

namespace {

constexpr std::string_view kBroker = "Pocket Option";
// How long a refresh waits for the client's first asset list.
constexpr std::chrono::seconds kAssetListWait{30};
// How far the broker's clock may be off ours: its time zone, and a day more.
constexpr double kMaxClockOffsetSeconds = 2 * 24 * 3600;

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string pocketoption_symbol(std::string active)
{
    replace_all(active, "-", "_");
    replace_all(active, "OTC", "otc");
    return active;
}

std::string pocketoption_refusal_text(const platform::Json& reply)
{
    return refusal_from_reply(reply, {{"IncorrectMinAmount", kUnderMinimum}, {"IncorrectMaxAmount", kOverMaximum}});
}

void pocketoption_buy(Buy* thread, const platform::Json&, double price, const std::string& active,
                      const std::string& direction)
{
    auto& st = global_value::state();
    const std::string symbol = pocketoption_symbol(active);
    const int duration = st.trade_minute.load() * 60;
    std::shared_ptr<pocketoption_client::PocketOptionSurface> buyer;
    platform::Json placed;  // the broker's reply to the accepted order

    BinaryTrade trade;
    trade.thread = thread;
    trade.adapter = "pocketoption_buy";
    trade.pair = symbol;
    trade.direction = direction;
    trade.check = [&] {
        PayoutRule rule{
            [&](const global_value::WinrateTable& t) { return t.contains(symbol); },
            [&](const global_value::WinrateTable& t) { return as_number(global_value::winrate_find(t, {symbol})); },
            st.profit_filter.load()};
        return check_listing_and_payout(symbol, rule);
    };
    trade.place = [&] {
        buyer = session_client<pocketoption_client::PocketOptionSurface>(kBroker);
        const auto reply = buyer->buy(symbol, price, direction, duration, answer_timeout());
        if (!reply)
            return PlacedOrder::no_answer();
        console(platform::py::dumps(*reply));
        if (const platform::Json* id = platform::find_member(*reply, "id")) {
            placed = *reply;
            return PlacedOrder::accepted(*id);
        }
        return PlacedOrder::refused(pocketoption_refusal_text(*reply));
    };
    // After a re-login the session's new client takes the wait over: it is
    // told of the order (its stake with it), so that the close the broker
    // sends to the account's new link is kept for the trade. This client has
    // no request that asks the broker for a deal's state.
    trade.await_result = [&](const platform::Json& id) {
        return await_across_relogins<pocketoption_client::PocketOptionSurface>(
            buyer, result_timeout(duration),
            [&](pocketoption_client::PocketOptionSurface& client, std::chrono::milliseconds left, bool taken_over) {
                if (taken_over)
                    client.claim_order(placed);
                return TradeResult::closed_if(client.check_win(id, left));
            });
    };
    run_binary_trade(trade);
}

double pocketoption_open_time_ms(const platform::Json& reply, double now_seconds)
{
    const platform::Json* opened = platform::find_member(reply, "openTimestamp");
    if (!opened || !opened->is_number())
        return now_seconds * 1000;
    const double broker_seconds = opened->get<double>();
    // The broker's zone is a few hours off ours at most; a time further off
    // (or no finite one) tells nothing of when the order opened.
    if (!std::isfinite(broker_seconds) || std::fabs(broker_seconds - now_seconds) > kMaxClockOffsetSeconds)
        return now_seconds * 1000;
    const double offset = std::round((broker_seconds - now_seconds) / 900) * 900;
    return (broker_seconds - offset) * 1000;
}

void pocketoption_buy_digital(digital::Buy_low& thread, double input_amount)
{
    static const CopyBroker broker{
        kBroker,
        "PocketOption ",
        &pocketoption_symbol,
        "call",
        "put",
        [] {
            return std::static_pointer_cast<BrokerClient>(
                std::dynamic_pointer_cast<pocketoption_client::PocketOptionSurface>(
                    global_value::state().login_session->login_broker.get()));
        },
        [](BrokerClient& client, const std::string& asset, double stake, const std::string& direction,
           long long duration) {
            auto& pocket = dynamic_cast<pocketoption_client::PocketOptionSurface&>(client);
            PlacedCopy placed;
            const auto reply = pocket.buy(asset, stake, direction, static_cast<int>(duration), answer_timeout());
            if (!reply) {
                placed.order = PlacedOrder::no_answer();
                return placed;
            }
            console(platform::py::dumps(*reply));
            const platform::Json* id = platform::find_member(*reply, "id");
            if (!id) {
                placed.order = PlacedOrder::refused(pocketoption_refusal_text(*reply));
                return placed;
            }
            placed.order = PlacedOrder::accepted(*id);
            placed.open_time_ms = pocketoption_open_time_ms(*reply, platform::time_seconds());
            return placed;
        },
        [](BrokerClient& client, const platform::Json& id, long long duration) {
            auto& pocket = dynamic_cast<pocketoption_client::PocketOptionSurface&>(client);
            try {
                return TradeResult::from(pocket.check_win(id, result_timeout(duration)));
            } catch (const std::exception& e) {
                console(std::string("no result of the copy: ") + e.what());
                return TradeResult::timed_out();
            }
        },
    };
    copied_digital_buy(thread, input_amount, broker);
}

void apply_pocketoption_assets(const platform::Json& rows)
{
    if (!rows.is_array())
        return;
    global_value::state().winrate.update([&](std::shared_ptr<const global_value::WinrateTable>& table) {
        auto next = std::make_shared<global_value::WinrateTable>(
            table ? *table : global_value::WinrateTable::object());
        for (const platform::Json& row : rows) {
            if (!row.is_array() || row.size() <= 14) {
                console("asset row skipped: " + platform::py::dumps(row));
                continue;
            }
            const platform::Json& name = row[1];
            const std::string symbol = name.is_string() ? name.get<std::string>() : platform::py::str(name);
            if (py_truthy(row[14]))
                (*next)[symbol] = row[5];
            else
                next->erase(symbol);
        }
        table = std::move(next);
    });
}

bool refresh_pocketoption_payouts(std::chrono::milliseconds timeout)
{
    const auto client = session_client<pocketoption_client::PocketOptionSurface>(kBroker);
    const std::optional<platform::Json> rows = client->get_raw_asset(timeout);
    if (!rows) {
        console("no Pocket Option asset list yet; payouts not refreshed");
        return false;
    }
    apply_pocketoption_assets(*rows);
    return true;
}

Period_update_pocketoption_winrate::Period_update_pocketoption_winrate(QObject* parent) : QThread(parent) {}

Period_update_pocketoption_winrate::~Period_update_pocketoption_winrate()
{
    stop();
    wait();
}

void Period_update_pocketoption_winrate::run()
{
    global_value::guarded("Period_update_pocketoption_winrate.run", [this] {
        run_rounds("Period_update_pocketoption_winrate", kPeriodSeconds,
                   [] { refresh_pocketoption_payouts(kAssetListWait); });
    });
}

}  // namespace robot
