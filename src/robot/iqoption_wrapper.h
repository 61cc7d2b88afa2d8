#pragma once
// The IQ Option buy adapter: checks the symbol's payout for the option kind
// that the expiry selects, buys a binary or turbo option through the
// logged-in IQ Option client, waits for its result and records the trade.
#include "platform/json.h"

#include <string>
#include <string_view>

namespace robot {

class Buy;
namespace digital {
class Buy;
}

// The refusal of a digital signal whose side is not "call" or "put".
inline constexpr std::string_view kDigitalUnknownSide = "Signal side is neither call nor put | Unable to trade";

// "turbo" for expiries of at most 5 minutes, else "binary".
std::string iqoption_option_kind(int trade_minute);
// The trade-list text of a broker message refusing an order.
std::string iqoption_refusal_text(const platform::Json& message);

// Runs inside the error-recording wrapper; returns when the trade is refused
// or recorded, having released the martingale lock of `self` (the trade
// thread; none: no lock to release). `js` is not used.
void iqoption_buy(Buy* self, const platform::Json& js, double price, const std::string& active,
                  const std::string& direction);

// Trades the digital trade thread's signal as an IQ Option digital spot
// option of the thread's asset, stake and side for the expiry setting in
// force, waits for its result and records it (record and row) like every
// trade; a side other than "call" or "put" is refused with a record, a
// cancelled or unanswered option is recorded with result 0 and its text.
// Runs inside the error-recording wrapper; the martingale lock is the
// thread's to release.
void iqoption_buy_digital(digital::Buy& thread);

}  // namespace robot
