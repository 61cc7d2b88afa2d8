/*
 * Places Olymp Trade orders for the program's own signals and for copied trades, and handles the
 * broker's payouts. Both buy functions supply only the broker's part, as callbacks, and leave the
 * course of the trade to run_binary_trade or copied_digital_buy. Payouts take a separate path: a
 * thread asks for the user values each round and emits the raw reply, and
 * apply_olymptrade_user_values merges such a reply into the shared winrate table.
 */
#include "robot/olym.h"

#include "olymptrade_client/olymptrade_surface.h"
#include "olymptrade_login.h"
#include "platform/clock.h"
#include "platform/pytext.h"
#include "robot/buy_contract.h"
#include "robot/copy_trade.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace robot {

namespace {

constexpr std::string_view kBroker = "Olymp Trade";

}  // namespace

std::string olymptrade_direction_word(std::string_view direction)
{
    // Only the exact text "call" gives "up"; "put" and any other text give "down".
    return direction == "call" ? "up" : "down";
}

void olymptrade_buy(Buy* thread, const platform::Json&, const std::string& active, double price,
                    const std::string& direction)
{
    global_value::guarded("olymptrade_buy", [&] {
        auto& st = global_value::state();
        // Read once, so the order and the wait for its result use the same expiry even if the
        // setting changes meanwhile. A setting of 5 minutes gives 300 seconds.
        const int duration = st.trade_minute.load() * 60;
        // Filled by place and used by await_result, so place has to run first. The callbacks hold
        // it by reference, which works because run_binary_trade is called before this scope ends.
        std::shared_ptr<olymptrade_client::OlymptradeSurface> buyer;

        BinaryTrade trade;
        trade.thread = thread;
        trade.adapter = "olymptrade_buy";
        trade.pair = active;
        trade.direction = direction;
        trade.check = [&] {
            // The filter goes in undivided, unlike in the IQ Option adapter, whose payouts are
            // fractions: here a payout of 82 is compared with a filter of 80 as it stands.
            PayoutRule rule{
                [&](const global_value::WinrateTable& t) { return t.contains(active); },
                [&](const global_value::WinrateTable& t) {
                    return as_number(global_value::winrate_find(t, {active}));
                },
                st.profit_filter.load()};
            return check_listing_and_payout(active, rule);
        };
        trade.place = [&] {
            buyer = session_client<olymptrade_client::OlymptradeSurface>(kBroker);
            const std::string word = olymptrade_direction_word(direction);
            console("buy " + active + " " + platform::py::repr(price) + " " + word + " 0 " +
                    std::to_string(duration));
            const auto reply = buyer->buy(active, price, word, 0, duration, answer_timeout());
            // No reply and a reply without an id are kept apart: the first leaves the order's fate
            // unknown, the second is recorded as a refusal with the broker's reason.
            if (!reply)
                return PlacedOrder::no_answer();
            // The id only: the broker's answer stays out of the console.
            if (const platform::Json* id = platform::find_member(*reply, "id")) {
                console("reply id " + platform::py::str(*id));
                return PlacedOrder::accepted(*id);
            }
            return PlacedOrder::refused(refusal_from_reply(*reply, {{"possible_amount_limit_exceeded", kOverMaximum}}));
        };
        // After a re-login the session's new client takes the wait over:
        // its check_win awaits the deal's close from the call on (this client
        // has no request that asks the broker for a deal's state).
        trade.await_result = [&](const platform::Json& id) {
            // The buyer that placed the order is asked first. Each call gets the time still left,
            // so a change of client does not start the full time-out again.
            return await_across_relogins<olymptrade_client::OlymptradeSurface>(
                buyer, result_timeout(duration),
                [&](olymptrade_client::OlymptradeSurface& client, std::chrono::milliseconds left, bool) {
                    return TradeResult::closed_if(client.check_win(id, left));
                });
        };
        run_binary_trade(trade);
    });
}

void olymptrade_buy_digital(digital::Buy_low& thread, double input_amount)
{
    // Built once, on the first call, and shared by later copies; its callbacks capture nothing, so
    // no trade's data can stay behind in it.
    static const CopyBroker broker{
        kBroker,
        "Olymptrade ",
        [](std::string asset) {
            // The separator differs between the two brokers' asset names: "EURUSD-OTC" becomes
            // "EURUSD_OTC".
            std::replace(asset.begin(), asset.end(), '-', '_');
            return asset;
        },
        "up",
        "down",
        [] {
            // When the session's client belongs to another broker the dynamic cast gives an empty
            // pointer, and the static cast passes it on empty.
            return std::static_pointer_cast<BrokerClient>(std::dynamic_pointer_cast<olymptrade_client::OlymptradeSurface>(
                global_value::state().login_session->login_broker.get()));
        },
        [](BrokerClient& client, const std::string& asset, double stake, const std::string& direction,
           long long duration) {
            // A reference cast throws std::bad_cast for a client of another type, so the client
            // has to come from the callback above.
            auto& olymp = dynamic_cast<olymptrade_client::OlymptradeSurface&>(client);
            PlacedCopy placed;
            const auto reply = olymp.buy(asset, stake, direction, 0, static_cast<int>(duration), answer_timeout());
            if (!reply) {
                placed.order = PlacedOrder::no_answer();
                return placed;
            }
            const platform::Json* id = platform::find_member(*reply, "id");
            if (!id) {
                placed.order = PlacedOrder::refused(
                    refusal_from_reply(*reply, {{"possible_amount_limit_exceeded", kOverMaximum}}));
                return placed;
            }
            console("reply id " + platform::py::str(*id));
            placed.order = PlacedOrder::accepted(*id);
            const platform::Json* opened = platform::find_member(*reply, "time_open");
            const std::optional<double> open_seconds = platform::finite_number(opened);
            // The reply counts in seconds and the copy record in milliseconds: 1705329000 becomes
            // 1705329000000. Without a finite time_open the program's clock stands in, read after
            // the reply came.
            placed.open_time_ms = open_seconds ? *open_seconds * 1000 : platform::time_seconds() * 1000;
            return placed;
        },
        [](BrokerClient& client, const platform::Json& id, long long duration) {
            auto& olymp = dynamic_cast<olymptrade_client::OlymptradeSurface&>(client);
            // Waits on the one client it is given; the hand-over to a new client that
            // olymptrade_buy uses is not part of this callback.
            return TradeResult::from(olymp.check_win(id, result_timeout(duration)));
        },
    };
    global_value::guarded("olymptrade_buy_digital", [&] { copied_digital_buy(thread, input_amount, broker); });
}

namespace {

global_value::SharedValue<UserValuesQuery>& installed_query()
{
    // A local static is constructed on first use, so the query can be installed during start-up
    // whatever the order in which globals are initialized.
    static global_value::SharedValue<UserValuesQuery> query;
    return query;
}

}  // namespace

UserValuesQuery default_user_values_query()
{
    // An installed query takes precedence; installing an empty one brings the built-in query back.
    if (UserValuesQuery installed = installed_query().get())
        return installed;
    return &olymptrade_login::OLYM_check_user_data;
}

void set_default_user_values_query(UserValuesQuery query)
{
    installed_query().set(std::move(query));
}

bool apply_olymptrade_user_values(std::string_view reply)
{
    const std::optional<platform::Json> parsed = platform::parse_json(reply);
    const platform::Json* data = parsed ? platform::find_member(*parsed, "data") : nullptr;
    const platform::Json* pairs = data ? platform::find_member(*data, "ftt_pairs") : nullptr;
    // Returning here leaves the winrate table as it was, so a bad reply does not wipe the payouts
    // already known.
    if (!pairs || !pairs->is_array()) {
        // Not the reply itself: user values carry session data.
        console("the Olymp Trade user values hold no data.ftt_pairs (" + std::to_string(reply.size()) +
                " characters)");
        return false;
    }
    // The new table is built on a copy and then swapped in, so a reader still holding the old
    // pointer keeps a complete, unchanged table.
    global_value::state().winrate.update([&](std::shared_ptr<const global_value::WinrateTable>& table) {
        auto next = std::make_shared<global_value::WinrateTable>(
            table ? *table : global_value::WinrateTable::object());
        // Pairs absent from the reply keep their earlier payout, and the last of several items
        // with one id wins. With {"id": "EURUSD", "winperc": 82} and {"id": "GBPUSD"}, EURUSD
        // becomes 82 and GBPUSD stays as it was. An id that is not text is stored under its text
        // form.
        for (const platform::Json& item : *pairs) {
            const platform::Json* id = platform::find_member(item, "id");
            const platform::Json* winperc = platform::find_member(item, "winperc");
            // A payout that is no finite number (NaN) would pass every filter.
            if (!id || !winperc || (winperc->is_number() && !platform::finite_number(winperc)))
                continue;
            (*next)[id->is_string() ? id->get<std::string>() : platform::py::str(*id)] = *winperc;
        }
        table = std::move(next);
    });
    // True means that the list was there, even if it was empty or its items were passed over.
    return true;
}

Period_update_olymptrade_winrate::Period_update_olymptrade_winrate(UserValuesQuery query, QObject* parent)
    : QThread(parent), query_(std::move(query))
{
}

Period_update_olymptrade_winrate::~Period_update_olymptrade_winrate()
{
    // Both calls belong in this destructor: run uses query_, which is destroyed right after it,
    // and a QThread must not be destroyed while it is running. The wait can last as long as a
    // query in progress.
    stop();
    wait();
}

void Period_update_olymptrade_winrate::run()
{
    global_value::guarded("Period_update_olymptrade_winrate.run", [this] {
        run_rounds("Period_update_olymptrade_winrate", kPeriodSeconds, [this] {
            // Fetched anew each round, so a re-login between rounds is picked up.
            const auto client = session_client<olymptrade_client::OlymptradeSurface>(kBroker);
            if (!query_)
                throw std::runtime_error("no Olymp Trade user-values query is available");
            // Emits the reply unparsed and leaves the winrate table alone; the payouts change only
            // when a receiver applies the text.
            Q_EMIT user_data(QString::fromStdString(query_(client->set_ssid())));
        });
    });
}

}  // namespace robot
