#pragma once
// The Binance buy adapter: one signal becomes one USD-M futures market order
// of the stake in USDT on the logged-in Binance client, with the signal's
// take-profit and stop orders on the position it opens, and ends as one
// trade record and one trade-list row.
#include "platform/json.h"

#include <string>

namespace robot {

class Buy;

// The order id of a filled trade: a JSON object text with "into" ("ENTRY"
// when the realised profit is exactly 0, else "EXIT"), "avgPrice" (the
// filled order's average price, as the exchange wrote it) and "orderId" (the
// exchange's order id, so that no two trades share a record).
std::string entry_exit_text(double profit, const platform::Json& avg_price, long long order_id);

// The refusal of a stake below the exchange's smallest market order:
// "Size Limited:Minimum Qty is 20.0USDT".
std::string size_limited_text(double minimum);

// The record of a position that stays open without a protective order the
// signal asked for (the exchange refused it, or its answer was unreadable):
// "The position is open without its take-profit order | Check the trade on
// the broker", "... without its stop order ...", "... without its
// take-profit and stop orders ...".
std::string unprotected_text(bool take_profit_missing, bool stop_missing);

// Refuses a symbol the exchange does not trade and a stake below its
// smallest market order; reads the signal's take-profit ("TP") and stop
// ("SL") prices (a value that is no price ends the call with an error before
// any order); places the market order ("call" buys, "put" sells); a refused
// one is recorded with the exchange's reason, one without a readable answer
// as unanswered. Waits for the order's own fill (at most
// "trade/answer_timeout_seconds"), then places the take-profit and the stop
// order reduce-only for the filled quantity (both may stand at once), then
// waits for the realised profit: the order's own, or, for an order that
// opened a position, that of whichever protective order closes it (at most
// "binance/close_wait_seconds"). Records the result under the entry/exit
// text; a position still open without a protective order it asked for is
// recorded with unprotected_text. Once the market order was taken, every
// failure still ends in one record that sends the trader to the exchange; a
// wait that the program's close ended (trades interrupted, the client
// closed) is recorded with kInterrupted.
// The trade thread's martingale lock is released on every road out, after
// the record and the row. Errors before the market order reach the caller.
void binance_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
                 const std::string& direction);

}  // namespace robot
