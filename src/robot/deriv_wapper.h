#pragma once
// The Deriv buy adapter: one signal becomes one "CALL" or "PUT" contract of
// the expiry in force, bought on a proposal of the logged-in Deriv client, and
// ends as one trade record and one trade-list row.
#include "platform/json.h"

#include <string>

namespace robot {

class Buy;

// The trade-list text of a buy Deriv refused: its message and the words the
// other refusals end with.
std::string deriv_buy_refusal_text(const std::string& failure);

// Refuses an unknown symbol (not-listed text), a failed proposal (its error
// text, as the client gives it) and, while the payout filter is on, a payout
// ratio below the filter; a refused buy is recorded with Deriv's reason, a
// buy that went out without a usable answer as unanswered (the contract may
// stand), one that never left as not sent.
// Otherwise waits for the contract's result (polling every
// "deriv/contract_poll_seconds", at most the expiry and the result allowance)
// and records it under the contract id. A direction other than "call" or
// "put" makes nothing. The trade thread's martingale lock is released on every
// road out, and no proposal of the trade keeps its stream open. `js` is not
// used.
void deriv_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
               const std::string& direction);

}  // namespace robot
