// The words of every text a trade record holds in place of its expiry date,
// written out here, so that a change of a single word shows; and the rule
// that a record of an order the broker may hold sends the trader to the
// broker instead of saying the trade did not happen.
#include "support/record_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// What the broker may hold when the record is written.
enum class Order {
    None,       // nothing went out, or the broker refused it: the trade did not happen
    MayStand,   // the order went out, or may have, and its end is unknown
    Cancelled,  // the order went out and the broker cancelled it
};

struct Pinned {
    const char* name;
    const char* words;
    Order order;
};

// In the order of test_support::every_record_text().
const Pinned kPinned[] = {
    {"not listed", "EURUSD isn\u2019t Listed on The Broker | Unable to trade", Order::None},
    {"payout below the filter", "Broker\u2019s payout is less than Profit Filter | Unable to trade", Order::None},
    {"under the minimum", "Amount is Under Minimum Limited | Unable to trade", Order::None},
    {"over the maximum", "Amount is Over Maximum Limited | Unable to trade", Order::None},
    {"unknown side", "Signal side is neither buy nor sell | Unable to trade", Order::None},
    {"unknown digital side", "Signal side is neither call nor put | Unable to trade", Order::None},
    {"no answer", "No answer from the broker to the order | Check the trade on the broker", Order::MayStand},
    {"not sent", "The order could not be sent to the broker | Unable to trade", Order::None},
    {"trade failed", "The trade failed in the program | Check the trade on the broker", Order::MayStand},
    {"cancelled", "Order cancelled by the broker | No result", Order::Cancelled},
    {"no result", "No result from the broker in time | Check the trade on the broker", Order::MayStand},
    {"interrupted", "Interrupted: the program was closed during the trade | Check the trade on the broker",
     Order::MayStand},
    {"link lost", "The link to the broker was lost during the trade | Check the trade on the broker", Order::MayStand},
    {"Binance size limited", "Size Limited:Minimum Qty is 20.0USDT", Order::None},
    {"Binance without take-profit",
     "The position is open without its take-profit order | Check the trade on the broker", Order::MayStand},
    {"Binance without stop", "The position is open without its stop order | Check the trade on the broker",
     Order::MayStand},
    {"Binance without either",
     "The position is open without its take-profit and stop orders | Check the trade on the broker",
     Order::MayStand},
    {"Deriv refusal", "Contract's stake amount is more than the maximum purchase price. | Unable to trade",
     Order::None},
    {"copy expired", "Leader's trade has expired | Unable to copy", Order::None},
    {"leader closed first", "Leader closed the trade before the copy | Unable to copy", Order::None},
    {"unmapped direction", "Leader's direction is neither call nor put | Unable to copy", Order::None},
    {"no nick name", "Leader has no nick name | Unable to copy", Order::None},
    {"no minimum payout", "Minimum payout for copied trades is not set | Unable to copy", Order::None},
    {"no follower client", "No follower account of this broker is logged in | Unable to copy", Order::None},
    {"copy not opened", "The broker did not open the copy | Unable to copy", Order::None},
    {"no position", "The broker's answer names no position | Check the trade on the broker", Order::MayStand},
    {"incomplete copy record", "Copied trade record lacks expiration | Unable to copy", Order::None},
    {"unknown asset", "Unknown IQ Option asset id 1861 | Unable to copy", Order::None},
    {"copy not listed", "Error iqoption asset name:EURUSDnot in Olymptrade", Order::None},
    {"copy payout", "Olymptrade EURUSD Winrate is 70% Not Trade", Order::None},
    {"high impact news", "High Impact News | Trading being paused", Order::None},
    {"medium impact news", "Medium Impact News | Trading being paused", Order::None},
    {"low impact news", "Low Impact News | Trading being paused", Order::None},
};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(RecordTexts, EveryTextHasItsWords)
{
    const auto made = test_support::every_record_text();
    ASSERT_EQ(made.size(), std::size(kPinned)) << "a record text is made that this table does not pin";
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(made[i].name, kPinned[i].name) << "at " << i;
        EXPECT_EQ(made[i].text, kPinned[i].words) << made[i].name;
    }
}

TEST(RecordTexts, AnOrderTheBrokerMayHoldSendsTheTraderToTheBroker)
{
    const auto made = test_support::every_record_text();
    ASSERT_EQ(made.size(), std::size(kPinned));
    constexpr std::string_view kCheck = " | Check the trade on the broker";
    for (std::size_t i = 0; i < made.size(); ++i) {
        const std::string& text = made[i].text;
        SCOPED_TRACE(made[i].name + ": " + text);
        switch (kPinned[i].order) {
        case Order::MayStand:
            EXPECT_FALSE(has(text, "Unable to"));
            ASSERT_GE(text.size(), kCheck.size());
            EXPECT_EQ(text.substr(text.size() - kCheck.size()), kCheck);
            break;
        case Order::Cancelled:
            EXPECT_FALSE(has(text, "Unable to"));
            EXPECT_FALSE(has(text, "Check the trade"));
            break;
        case Order::None:
            EXPECT_FALSE(has(text, "Check the trade"));
            break;
        }
    }
}

}  // namespace
