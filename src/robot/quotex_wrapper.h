#pragma once
// The Quotex buy adapter: checks that the asset is listed and open and that
// the payout for the expiry passes the filter, buys through the logged-in
// Quotex client, waits for the result and records the trade.
#include "platform/json.h"

#include <string>

namespace robot {

class Buy;

// The payout field the expiry reads: "payment" from 5 minutes on, else
// "turbo_payment".
std::string quotex_payment_field(int trade_minute);

// Runs inside the error-recording wrapper; returns when the trade is refused
// or recorded, having released the martingale lock of `self` (the trade
// thread; none: no lock to release). `js` is not used.
void quotex_buy(Buy* self, const platform::Json& js, double price, const std::string& active,
                const std::string& direction);

}  // namespace robot
