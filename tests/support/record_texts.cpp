/*
 * Gathers sample texts that the robot and newsfilter code can write into a trade record, each
 * paired with a label for test messages. Constants are read and text-making functions are called,
 * so no wording is repeated here and a changed wording reaches the tests by itself. No state is
 * kept: the vector is built anew on each call.
 */
#include "support/record_texts.h"

#include "newsfilter/news_filter.h"
#include "robot/binance_wapper.h"
#include "robot/buy_contract.h"
#include "robot/copy_trade.h"
#include "robot/deriv_wapper.h"
#include "robot/iqoption_wrapper.h"

namespace test_support {

// The list is kept by hand, so a new record text is covered only once it has an entry here.
std::vector<RecordText> every_record_text()
{
    // RecordText holds std::string, and a string_view converts to that only explicitly, hence this
    // helper for the constants.
    const auto text = [](std::string_view t) { return std::string(t); };
    // Going by the labels, the first flag of unprotected_text stands for a missing take-profit and
    // the second for a missing stop. The results of pause_message are dereferenced directly, so
    // the three impact titles must be ones it has a message for.
    return {
        {"not listed", robot::not_listed_text("EURUSD")},
        {"payout below the filter", text(robot::kPayoutBelowFilter)},
        {"under the minimum", text(robot::kUnderMinimum)},
        {"over the maximum", text(robot::kOverMaximum)},
        {"unknown side", text(robot::kUnknownSide)},
        {"unknown digital side", text(robot::kDigitalUnknownSide)},
        {"no answer", text(robot::kNoAnswer)},
        {"not sent", text(robot::kNotSent)},
        {"trade failed", text(robot::kTradeFailed)},
        {"cancelled", text(robot::kCancelled)},
        {"no result", text(robot::kNoResult)},
        {"interrupted", text(robot::kInterrupted)},
        {"link lost", text(robot::kLinkLost)},
        {"Binance size limited", robot::size_limited_text(20.0)},
        {"Binance without take-profit", robot::unprotected_text(true, false)},
        {"Binance without stop", robot::unprotected_text(false, true)},
        {"Binance without either", robot::unprotected_text(true, true)},
        {"Deriv refusal",
         robot::deriv_buy_refusal_text("ResponseError: Contract's stake amount is more than the maximum purchase price.")},
        {"copy expired", text(robot::kCopyExpired)},
        {"leader closed first", text(robot::kLeaderClosedFirst)},
        {"unmapped direction", text(robot::kUnmappedDirection)},
        {"no nick name", text(robot::kNoNickName)},
        {"no minimum payout", text(robot::kNoMinimumPayout)},
        {"no follower client", text(robot::kNoFollowerClient)},
        {"copy not opened", text(robot::kCopyNotOpened)},
        {"no position", text(robot::kNoPosition)},
        {"incomplete copy record", robot::incomplete_record_text("expiration")},
        {"unknown asset", robot::unknown_asset_text(1861)},
        {"copy not listed", robot::copy_not_listed_text("EURUSD")},
        {"copy payout", robot::copy_payout_text("Olymptrade ", "EURUSD", 70)},
        {"high impact news", *newsfilter::pause_message("High Impact Expected")},
        {"medium impact news", *newsfilter::pause_message("Medium Impact Expected")},
        {"low impact news", *newsfilter::pause_message("Low Impact Expected")},
    };
}

}  // namespace test_support
