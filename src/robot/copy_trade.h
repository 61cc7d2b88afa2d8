#pragma once
// The course of one copied trade, for every follower broker: the checks that
// come before the order (a copy is placed only once everything its record
// needs is known), the order, the pairing with the leader's trade, the
// result, and what a copy leaves behind. A copy with its result: the stored
// copied-trade record (amount: the leader's stake, signal amount: the
// follower's; signal time and delay 0 when the copy was never paired), the
// trade text, the trader statistics and the vendor's reports. A copy without
// result (cancelled, none in time, or its wait ended by the program's close:
// kInterrupted) and a copy refused before its order:
// a trade record of the account with the text as its expiry and 0 as result,
// its row, and the text. The Olymp Trade and Pocket Option copies differ
// only in their CopyBroker; the IQ Option copy buys the leader's own
// instrument.
#include "broker_client.h"
#include "global_value.h"
#include "platform/json.h"
#include "robot/buy_contract.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace robot {

namespace digital {
class Buy_low;
}

// ---------------------------------------------------------------- texts ---
inline constexpr std::string_view kCopyExpired = "Leader's trade has expired | Unable to copy";
inline constexpr std::string_view kLeaderClosedFirst = "Leader closed the trade before the copy | Unable to copy";
inline constexpr std::string_view kUnmappedDirection = "Leader's direction is neither call nor put | Unable to copy";
inline constexpr std::string_view kNoNickName = "Leader has no nick name | Unable to copy";
inline constexpr std::string_view kNoMinimumPayout = "Minimum payout for copied trades is not set | Unable to copy";
inline constexpr std::string_view kNoFollowerClient = "No follower account of this broker is logged in | Unable to copy";
inline constexpr std::string_view kCopyNotOpened = "The broker did not open the copy | Unable to copy";
inline constexpr std::string_view kNoPosition = "The broker's answer names no position | Check the trade on the broker";

// "Copied trade record lacks <field> | Unable to copy".
std::string incomplete_record_text(std::string_view field);
// "Unknown IQ Option asset id <n> | Unable to copy".
std::string unknown_asset_text(long long asset_id);
// The listing refusal: "Error iqoption asset name:" asset "not in Olymptrade".
std::string copy_not_listed_text(std::string_view asset);
// The payout refusal: prefix, asset, " Winrate is ", the payout as Python
// prints it, "% Not Trade".
std::string copy_payout_text(std::string_view prefix, std::string_view asset, const platform::Json& payout);

// ------------------------------------------------------------- brokers ---

// An order of a copy as the broker took it.
struct PlacedCopy {
    PlacedOrder order;
    // Accepted: the follower's open time, epoch milliseconds.
    double open_time_ms = 0;
};

// How one broker takes a copy.
struct CopyBroker {
    std::string_view name;           // the broker's display name
    std::string_view payout_prefix;  // starts the payout refusal text
    // The broker's name of an IQ Option asset.
    std::function<std::string(std::string)> asset_name;
    std::string_view call_word;
    std::string_view put_word;
    // The session's logged-in client of this broker; null when there is none.
    std::function<std::shared_ptr<BrokerClient>()> client;
    // Places the order on that client; the duration fits an int. Throws
    // platform::OrderNotSent for an order that surely never left.
    std::function<PlacedCopy(BrokerClient& client, const std::string& asset, double stake,
                             const std::string& direction, long long duration)>
        place;
    std::function<TradeResult(BrokerClient& client, const platform::Json& id, long long duration)> await_result;
};

// The Olymp Trade and Pocket Option copy: refusals by listing and payout (the
// minimum payout is setting_winrate, strict), the option for the time left
// to the leader's expiry (whole minutes, at least one) in the direction of
// the instrument's letter, the pairing (g_l_mode_action_get_data), the
// result, then statistics, record, text and history report. Never throws
// for what the broker or the record does; errors of the program's own reach
// the caller.
void copied_digital_buy(digital::Buy_low& thread, double input_amount, const CopyBroker& broker);

// The IQ Option copy through the follower's IQ Option client (I_want_money):
// the leader's own instrument, paired by the leader's id that the record
// carries (a leader feed's record), else in the low mode, with the open-copy
// report to the vendor's server while it runs.
void iqoption_copy(digital::Buy_low& thread, double input_amount);

// ------------------------------------------------------------- closing ---

// Closes copied positions, all opened where `at` says: on IQ Option one
// close or one batch close, elsewhere one close each. Each id that the
// broker took is in the result (IQ Option: only when it answered success;
// Olymp Trade and Pocket Option: only when its close was sent).
std::vector<platform::Json> close_copied_positions(const std::vector<platform::Json>& follower_ids,
                                                   const global_value::CopiedPosition& at);

// For tests: runs on a placed copy's thread between its pairing and its
// check for the leader's close.
void set_before_leader_close_check_hook(std::function<void()> hook);

// How long the vendor's server may take to take a report, its attempts
// included: the result watcher's, a copy's open-copy report or its
// withdrawal, the leader's history report (setting
// "follower/report_timeout_seconds"). No record waits for a report, so a
// report may wait for a slow server.
std::chrono::milliseconds report_timeout();
// How long one commission query of a copy to the vendor's server may take,
// its attempts included (setting "vendor/copy_timeout_seconds").
std::chrono::milliseconds copy_vendor_timeout();

}  // namespace robot
