#pragma once
// The Binance buy adapter: one signal becomes one USD-M futures market order
// of the stake in USDT on the logged-in Binance client, with the signal's
// take-profit and stop orders, and ends as one trade record and one trade-list
// row.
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

// Refuses a symbol the exchange does not trade and a stake below its
// smallest market order; places the take-profit ("TP") and stop ("SL")
// orders of the signal, closing only, then the market order ("call" buys,
// "put" sells); a refused market order is recorded with the exchange's
// reason. Waits for the order's own fill (at most "trade/answer_timeout_seconds")
// and its realised profit, or, for an order that opened a position with
// protective orders, the profit of whichever of them closes it (at most
// "binance/close_wait_seconds"). Records the result under the entry/exit text.
// The trade thread's martingale lock is released on every road out, after
// the record and the row. Errors of the exchange other than a refused market
// order reach the caller.
void binance_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
                 const std::string& direction);

}  // namespace robot
