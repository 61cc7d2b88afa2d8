#include "robot/quotex_wrapper.h"

#include "platform/pytext.h"
#include "quotex_client/quotex_surface.h"
#include "robot/buy_contract.h"

namespace robot {

namespace {

constexpr std::string_view kBroker = "Quotex";

}  // namespace

std::string quotex_payment_field(int trade_minute)
{
    return trade_minute >= 5 ? "payment" : "turbo_payment";
}

void quotex_buy(Buy* thread, const platform::Json&, double price, const std::string& active,
                const std::string& direction)
{
    global_value::guarded("quotex_buy", [&] {
        auto& st = global_value::state();
        const int minutes = st.trade_minute.load();
        const std::string payment = quotex_payment_field(minutes);
        const int duration = minutes * 60;
        std::shared_ptr<quotex_client::QuotexSurface> buyer;
        platform::Json placed;  // the broker's reply to the accepted order

        BinaryTrade trade;
        trade.thread = thread;
        trade.adapter = "quotex_buy";
        trade.pair = active;
        trade.direction = direction;
        trade.check = [&] {
            // Listed means present and not closed; a closed asset is refused
            // even with the payout filter off.
            PayoutRule rule{
                [&](const global_value::WinrateTable& t) {
                    const platform::Json* open = global_value::winrate_find(t, {active, "open"});
                    return open && !platform::py_equal(*open, false);
                },
                [&](const global_value::WinrateTable& t) {
                    return as_number(global_value::winrate_find(t, {active, payment}));
                },
                st.profit_filter.load()};
            return check_listing_and_payout(active, rule);
        };
        trade.place = [&] {
            buyer = session_client<quotex_client::QuotexSurface>(kBroker);
            console("buy " + active + " " + platform::py::repr(price) + " " + direction + " " +
                    std::to_string(duration));
            const auto answer = buyer->buy(active, price, direction, duration, answer_timeout());
            if (!answer)
                return PlacedOrder::no_answer();
            // The client's flag is true for every reply; the reply decides.
            const platform::Json& reply = answer->second;
            console("reply " + platform::py::dumps(reply));
            if (const platform::Json* id = platform::find_member(reply, "id")) {
                placed = reply;
                return PlacedOrder::accepted(*id);
            }
            return PlacedOrder::refused(
                refusal_from_reply(reply, {{"min_amount", kUnderMinimum}, {"max_amount", kOverMaximum}}));
        };
        // The broker sends a deal's close to the account's links once, and
        // has no request for a deal's state: after a re-login the new
        // client is told of the order (its stake with it) on both of its
        // links, so that the close or the refund that comes there is kept
        // for this trade, a refund set against the stake.
        trade.await_result = [&](const platform::Json& id) {
            return await_across_relogins<quotex_client::QuotexSurface>(
                buyer, result_timeout(duration),
                [&](quotex_client::QuotexSurface& client, std::chrono::milliseconds left, bool taken_over) {
                    if (taken_over)
                        client.claim_order(placed);
                    return TradeResult::closed_if(client.check_win(id, left));
                });
        };
        run_binary_trade(trade);
    });
}

}  // namespace robot
