#include "robot/iqoption_wrapper.h"

#include "diroderorir/vo_vavive.h"
#include "diroderorir/vo_vavive_surface.h"
#include "robot/digital.h"
#include "platform/pytext.h"
#include "robot/buy_contract.h"

namespace robot {

namespace {

constexpr std::string_view kBroker = "IQ Option";
// The adapter looks for the result every 2 s rather than the client's 0.5 s.
constexpr double kResultPolling = 2;

// An option's result, binary or digital, on the client that placed it and,
// after a re-login, on the session's new client: check_win asks the broker
// for the order and its position's history, which the broker answers on any
// link of the account, so the new client simply asks in its turn. The broker
// has no answer that tells an unknown order from one still open: an order
// the new login cannot find waits for its deadline.
TradeResult await_option(std::shared_ptr<diroderorir::VO_VaviveSurface> buyer, const platform::Json& id,
                         int minutes)
{
    return await_across_relogins<diroderorir::VO_VaviveSurface>(
        std::move(buyer), result_timeout(static_cast<long long>(minutes) * 60),
        [&](diroderorir::VO_VaviveSurface& client, std::chrono::milliseconds left,
            bool) -> std::optional<TradeResult> {
            const diroderorir::CheckWinResult r = client.check_win(id, left, kResultPolling);
            switch (r.status) {
            case diroderorir::CheckWinResult::Status::Closed:
                return TradeResult::closed(r.profit);
            case diroderorir::CheckWinResult::Status::Cancelled:
                return TradeResult::cancelled();
            case diroderorir::CheckWinResult::Status::TimedOut:
                break;
            }
            return std::nullopt;
        });
}

}  // namespace

std::string iqoption_option_kind(int trade_minute)
{
    return trade_minute <= 5 ? "turbo" : "binary";
}

std::string iqoption_refusal_text(const platform::Json& message)
{
    const std::string text = message.is_string() ? message.get<std::string>() : platform::py::str(message);
    if (text.find("your investment amount is smaller than the allowed minimum") != std::string::npos)
        return std::string(kUnderMinimum);
    if (text.find("your investment amount is higher than what is currently allowed") != std::string::npos)
        return std::string(kOverMaximum);
    return text;
}

void iqoption_buy(Buy* thread, const platform::Json&, double price, const std::string& active,
                  const std::string& direction)
{
    global_value::guarded("iqoption_buy", [&] {
        auto& st = global_value::state();
        const int expired = st.trade_minute.load();
        const std::string mode = iqoption_option_kind(expired);
        std::shared_ptr<diroderorir::VO_VaviveSurface> buyer;

        BinaryTrade trade;
        trade.thread = thread;
        trade.adapter = "iqoption_buy";
        trade.pair = active;
        trade.direction = direction;
        trade.check = [&] {
            // Payouts are fractions here (0.87); the filter is in percent.
            auto payout = [&](const global_value::WinrateTable& t) {
                return as_number(global_value::winrate_find(t, {active, mode}));
            };
            PayoutRule rule{[&](const global_value::WinrateTable& t) { return payout(t).has_value(); }, payout,
                            st.profit_filter.load() / 100};
            return check_listing_and_payout(active, rule);
        };
        trade.place = [&] {
            buyer = session_client<diroderorir::VO_VaviveSurface>(kBroker);
            console("buy " + platform::py::repr(price) + " " + active + " " + direction + " " +
                    std::to_string(expired));
            const auto answer = buyer->buy(price, active, direction, expired, answer_timeout());
            if (!answer)
                return PlacedOrder::no_answer();
            console("answer " + platform::py::str(answer->first) + " " + platform::py::str(answer->second));
            if (answer->first)
                return PlacedOrder::accepted(answer->second);
            return PlacedOrder::refused(iqoption_refusal_text(answer->second));
        };
        trade.await_result = [&](const platform::Json& id) { return await_option(buyer, id, expired); };
        run_binary_trade(trade);
    });
}

void iqoption_buy_digital(digital::Buy& thread)
{
    global_value::guarded("iqoption_buy_digital", [&] {
        const int duration = global_value::state().trade_minute.load();
        const std::string side = thread.direction;
        std::shared_ptr<diroderorir::VO_Vavive> buyer;

        BinaryTrade trade;
        trade.adapter = "iqoption_buy_digital";
        trade.pair = thread.active;
        trade.direction = side;
        trade.dated_after_order = true;
        trade.check = [&]() -> std::optional<std::string> {
            if (side != "call" && side != "put")
                return std::string(kDigitalUnknownSide);
            return std::nullopt;
        };
        trade.place = [&] {
            buyer = session_client<diroderorir::VO_Vavive>(kBroker);
            const auto [ok, answer] = buyer->buy_digital_spot(thread.active, thread.price.value_or(0), side, duration);
            if (ok)
                return PlacedOrder::accepted(answer);
            if (answer.is_null())
                return PlacedOrder::no_answer();
            // The broker's own words when its answer carries them.
            const platform::Json* message = diroderorir::nested_find(answer, {"msg", "message"});
            return PlacedOrder::refused(iqoption_refusal_text(message ? *message : answer));
        };
        trade.await_result = [&](const platform::Json& id) { return await_option(buyer, id, duration); };
        run_binary_trade(trade);
    });
}

}  // namespace robot
