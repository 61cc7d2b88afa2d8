#pragma once
// The stake rule: the amount of the next trade from the money management in
// force (fixed base amount, automatic martingale or the manual table of eight
// amounts). Reads the shared state only; keeps nothing of its own.
#include <optional>

namespace amount {

// The stake of the next trade, or nothing while the martingale switches have
// not been set yet. First branch that applies:
//   both switches off          -> BaseAmount
//   automatic switch on        -> BaseAmount * multiplayer ^ loss_count
//   manual switch on           -> BaseAmount at manual count 0, else slot (count - 1)
// The counters are read under the shared counters' mutex, so a trade being
// stored on another thread is seen wholly or not at all. Throws
// std::logic_error when the manual slot to use holds no amount.
std::optional<double> get_amount();

// Gives the amount back unchanged (the place where a stake would be adjusted
// to a broker's limits); runs under the error-recording wrapper.
std::optional<double> amount_fix(double user_buy_amount);

}  // namespace amount
