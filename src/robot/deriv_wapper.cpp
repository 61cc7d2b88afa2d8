#include "robot/deriv_wapper.h"

#include "deriv_api_wapper_v2.h"
#include "platform/settings.h"
#include "robot/buy_contract.h"

#include <algorithm>
#include <memory>

namespace robot {

namespace {

constexpr std::string_view kBroker = "Deriv";

using deriv_api_wapper_v2::deriv_wapper;

// Waits for the contract's result on the client that bought it and, after a
// re-login, on the session's new client: Deriv can be asked for any
// contract of the account, so the new client simply asks.
TradeResult await_contract(std::shared_ptr<deriv_wapper> buyer, const platform::Json& contract,
                           std::chrono::milliseconds timeout)
{
    const double polling =
        std::max(1, platform::settings::int_value(QStringLiteral("deriv/contract_poll_seconds")));
    return await_across_relogins<deriv_wapper>(
        std::move(buyer), timeout,
        [&](deriv_wapper& client, std::chrono::milliseconds left, bool) {
            return TradeResult::closed_if(client.check_win(contract, left, polling));
        });
}

}  // namespace

std::string deriv_buy_refusal_text(const std::string& failure)
{
    return deriv_api_wapper_v2::failure_message(failure) + " | Unable to trade";
}

void deriv_buy(Buy* thread, const platform::Json&, double price, const std::string& active,
               const std::string& direction)
{
    std::string contract_type;
    if (direction == "put")
        contract_type = "PUT";
    else if (direction == "call")
        contract_type = "CALL";
    else {
        console("deriv_buy: direction " + direction + " is neither call nor put; nothing traded");
        release_martingale_lock(thread);
        return;
    }
    auto& st = global_value::state();
    const long long duration = static_cast<long long>(st.trade_minute.load()) * 60;
    std::shared_ptr<deriv_wapper> buyer;
    std::string proposal_id;

    BinaryTrade trade;
    trade.thread = thread;
    trade.adapter = "deriv_buy";
    trade.pair = active;
    trade.direction = direction;
    trade.check = [&]() -> std::optional<std::string> {
        buyer = session_client<deriv_wapper>(kBroker);
        const auto proposal =
            buyer->get_proposal_id(price, contract_type, active, static_cast<double>(duration), "s");
        if (!proposal.ok) {
            if (proposal.value.find("Symbol Setting Error") != std::string::npos)
                return not_listed_text(active);
            return proposal.value;
        }
        // Strictly below: a ratio equal to the filter trades.
        if (st.profit_filter_check.load() && proposal.ratio && *proposal.ratio < st.profit_filter.load() / 100.0) {
            buyer->drop_proposal(proposal.value);
            return std::string(kPayoutBelowFilter);
        }
        proposal_id = proposal.value;
        return std::nullopt;
    };
    trade.place = [&] {
        const deriv_api_wapper_v2::BuyResult bought = buyer->buy(proposal_id, price);
        switch (bought.kind) {
        case deriv_api_wapper_v2::BuyResult::Kind::Bought:
            return PlacedOrder::accepted(bought.contract_id);
        case deriv_api_wapper_v2::BuyResult::Kind::Refused:
            return PlacedOrder::refused(deriv_buy_refusal_text(bought.error));
        case deriv_api_wapper_v2::BuyResult::Kind::NotSent:
            console("deriv_buy: the buy was not sent: " + bought.error);
            return PlacedOrder::not_sent();
        case deriv_api_wapper_v2::BuyResult::Kind::NoAnswer:
            break;
        }
        // The buy went out: Deriv may have sold the contract.
        console("deriv_buy: no usable answer to the buy: " + bought.error);
        return PlacedOrder::no_answer();
    };
    trade.await_result = [&](const platform::Json& contract) {
        return await_contract(buyer, contract, result_timeout(duration));
    };
    run_binary_trade(trade);
    // A proposal the trade never bought (trading was interrupted between
    // the checks and the buy) closes its stream too. The buy has already
    // closed the stream of the proposal it used: nothing more goes out then.
    if (buyer && !proposal_id.empty())
        buyer->drop_proposal(proposal_id);
}

}  // namespace robot
