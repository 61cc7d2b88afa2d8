// The stake rule, alone and together with the trade store's counters.
#include "amount.h"
#include "store_fixture.h"

#include <cmath>

using amount::get_amount;
using interaction_with_database::insert_trade;
using store_test::StoreTest;

namespace {

using Slots = std::array<std::optional<double>, 8>;
// Slot i holds the stake for a manual counter of i + 1, so counter 1 stakes 5 and counter 8 stakes
// 1500. Counter 0 uses the base amount instead.
const Slots kManual{5, 12, 30, 70, 150, 320, 700, 1500};

// The cases fill this by position, so the order of the members matters: swapping the two switches
// would still compile. A case that leaves out the slots gets kManual.
struct State {
    std::optional<bool> automatic, manual;
    double base = 10, multiplier = 2;
    int loss_count = 0, manual_count = 0;
    Slots slots = kManual;
};

// Writes each input the cases vary into the shared state, including the empty optionals, so
// nothing carries over from the case before.
void apply(const State& s)
{
    auto& st = global_value::state();
    st.martingal_check.set(s.automatic);
    st.martingal_check_Manual_Martingale.set(s.manual);
    st.BaseAmount = s.base;
    st.multiplayer = s.multiplier;
    st.loss_count = s.loss_count;
    st.martingal_check_Manual_Martingale_loss_count = s.manual_count;
    st.Manual_Martingale_aount.set(s.slots);
}

class StakeRule : public ::testing::Test {
protected:
    // The state is global to the process, so values left by apply would otherwise reach the next
    // test.
    void TearDown() override { store_test::reset_money_management(); }
};

}  // namespace

TEST_F(StakeRule, Table)
{
    struct Case {
        const char* name;
        State state;
        std::optional<double> stake;
    };
    // Automatic stakes are base * multiplier ^ loss_count, as in 10 * 2.5 ^ 2 = 62.5. The first
    // row has both counters above zero to show that they are ignored while both switches are off.
    // An empty switch is not the same as false: with no switch true and at least one empty, there
    // is no stake at all.
    const std::vector<Case> cases = {
        {"both off", {false, false, 10, 2, 3, 4}, 10},
        {"both off, fractional base", {false, false, 7.35, 2, 0, 0}, 7.35},
        {"automatic, no loss", {true, false, 10, 2, 0, 0}, 10},
        {"automatic, three losses", {true, false, 10, 2, 3, 0}, 80},
        {"automatic, multiplier 1", {true, false, 10, 1, 5, 0}, 10},
        {"automatic, fractional multiplier", {true, false, 10, 2.5, 2, 0}, 62.5},
        {"both on: automatic wins", {true, true, 10, 2, 1, 5}, 20},
        {"automatic without value, manual on", {std::nullopt, true, 10, 2, 3, 2}, 12},
        {"manual, counter 0", {false, true, 10, 2, 0, 0}, 10},
        {"manual, counter 1", {false, true, 10, 2, 0, 1}, 5},
        {"manual, counter 8", {false, true, 10, 2, 0, 8}, 1500},
        {"automatic off, manual without value", {false, std::nullopt, 10, 2, 0, 0}, std::nullopt},
        {"neither set yet", {std::nullopt, std::nullopt, 10, 2, 0, 0}, std::nullopt},
        {"automatic without value, manual off", {std::nullopt, false, 10, 2, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        apply(c.state);
        EXPECT_EQ(get_amount(), c.stake) << c.name;
    }
}

TEST_F(StakeRule, ManualSlotWithoutAnAmountIsAnErrorForTheCaller)
{
    State s{false, true, 10, 2, 0, 3};
    // Only the first two slots are filled, so counter 3 lands on an empty one.
    s.slots = Slots{5, 12};
    apply(s);
    EXPECT_THROW(get_amount(), std::logic_error);
    s.manual_count = 9;  // beyond the table
    // With all slots filled again, the counter alone can cause the throw.
    s.slots = kManual;
    apply(s);
    EXPECT_THROW(get_amount(), std::logic_error);
}

TEST_F(StakeRule, AmountFixGivesTheAmountBack)
{
    EXPECT_EQ(amount::amount_fix(12.34), 12.34);
    EXPECT_EQ(amount::amount_fix(0), 0);
}

// The worked examples, with the counters moved by storing results.
class StakeWithStore : public StoreTest {};

TEST_F(StakeWithStore, AutomaticMartingaleOverARunOfLosses)
{
    auto& st = global_value::state();
    st.martingal_check.set(true);
    st.martingal_check_Manual_Martingale.set(false);
    // The counter climbs to 3, and the fourth loss takes it back to 0: 10, 20, 40, 80, then 10
    // again.
    st.step = 3;
    std::vector<double> stakes;
    for (int i = 0; i < 5; ++i) {
        // Read before the insert, because storing the loss moves the counter that sets the next
        // stake.
        stakes.push_back(get_amount().value_or(-1));
        insert_trade("a" + std::to_string(i), "PRACTICE", "EURUSD", "call", "2024-01-01 00:00:00.000001",
                     "2024-01-01 00:01:00.000001", -stakes.back());
    }
    EXPECT_EQ(stakes, (std::vector<double>{10, 20, 40, 80, 10}));
    insert_trade("win", "PRACTICE", "EURUSD", "call", "2024-01-01 00:00:00.000001", "2024-01-01 00:01:00.000001",
                 17);
    // The fifth loss had left the counter at 1, for a stake of 20, so 10 shows that the win
    // cleared it.
    EXPECT_EQ(get_amount(), 10);
}

TEST_F(StakeWithStore, ManualMartingaleOverARunOfLosses)
{
    auto& st = global_value::state();
    st.martingal_check.set(false);
    st.martingal_check_Manual_Martingale.set(true);
    st.Manual_Martingale_aount.set(kManual);
    std::vector<double> stakes;
    // Ten rounds cover the base, all eight slots and the return to the base after the ninth loss.
    for (int i = 0; i < 10; ++i) {
        stakes.push_back(get_amount().value_or(-1));
        insert_trade("m" + std::to_string(i), "REAL", "EURUSD", "put", "2024-01-01 00:00:00.000001",
                     "2024-01-01 00:01:00.000001", -1);
    }
    EXPECT_EQ(stakes, (std::vector<double>{10, 5, 12, 30, 70, 150, 320, 700, 1500, 10}));
}
