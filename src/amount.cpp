/*
 * Works out the stake of the next trade from the shared money-management state. get_amount copies
 * the settings and counters into locals under one lock, releases it, and then decides and prints
 * from those copies alone. Each branch that yields a stake passes it through amount_fix, which
 * turns a failure caught by the guarded wrapper into an empty result.
 */
#include "amount.h"

#include "global_value.h"
#include "platform/pytext.h"

#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace amount {

namespace {

std::string flag_text(const std::optional<bool>& flag)
{
    return flag ? (*flag ? "True" : "False") : "None";
}

using platform::py::print;

}  // namespace

std::optional<double> amount_fix(double user_buy_amount)
{
    auto fixed = global_value::guarded("amount_fix", [&] { return user_buy_amount; });
    return fixed ? std::optional<double>(*fixed) : std::nullopt;
}

std::optional<double> get_amount()
{
    auto& st = global_value::state();
    double base = 0, multiplier = 0;
    int loss_count = 0, manual_count = 0;
    std::optional<bool> automatic, manual;
    std::array<std::optional<double>, 8> slots{};
    {
        // One consistent picture of the counters and the settings.
        std::lock_guard lock(st.martingale_counters_mutex);
        base = st.BaseAmount.load();
        multiplier = st.multiplayer.load();
        loss_count = st.loss_count.load();
        manual_count = st.martingal_check_Manual_Martingale_loss_count.load();
        automatic = st.martingal_check.get();
        manual = st.martingal_check_Manual_Martingale.get();
        slots = st.Manual_Martingale_aount.get();
    }
    print("BaseAmount: " + platform::py::repr(base) + " multiplayer: " + platform::py::repr(multiplier) +
          " loss_count: " + std::to_string(loss_count) + " martingal_check: " + flag_text(automatic));

    // A switch without a value is neither on nor off.
    if (automatic == false && manual == false) {
        print("amount: base amount " + platform::py::repr(base));
        return amount_fix(base);
    }
    // Decides before the manual switch is looked at, so automatic wins when both are on. Base 10,
    // multiplier 2 and 3 losses give 10 * 2^3 = 80; with 0 losses the power is 1 and the base
    // remains.
    if (automatic == true) {
        print("amount: automatic martingale");
        return amount_fix(base * std::pow(multiplier, loss_count));
    }
    if (manual == true) {
        // Count 1 uses slot 0 and count 8 uses slot 7. Count 0 gives p = -1 and falls back to the
        // base, while count 9 gives p = 8, past the table, and throws.
        const int p = manual_count - 1;
        print("amount: manual martingale p=" + std::to_string(p));
        if (p <= -1)
            return amount_fix(base);
        if (p >= static_cast<int>(slots.size()) || !slots[static_cast<std::size_t>(p)])
            throw std::logic_error("the manual martingale has no amount for step " + std::to_string(p + 1));
        return amount_fix(*slots[static_cast<std::size_t>(p)]);
    }
    // Reached when neither switch is on and at least one has no value.
    return std::nullopt;
}

}  // namespace amount
