#pragma once
// The shared trading state the trade store and the robot read, set for a
// test: the logged-in account and the money management at its start values.
#include "global_value.h"
#include "login_object.h"

#include <optional>
#include <string>

namespace test_support {

// Martingale counters and locks cleared, step 1, base amount 10, multiplier
// 2, no manual martingale amounts, practice account.
inline void reset_money_management()
{
    auto& st = global_value::state();
    st.loss_count = 0;
    st.martingal_check_Manual_Martingale_loss_count = 0;
    st.step = 1;
    st.BaseAmount = 10;
    st.multiplayer = 2;
    st.martingal_check.set(std::nullopt);
    st.martingal_check_Manual_Martingale.set(std::nullopt);
    st.Manual_Martingale_aount.set({});
    st.Account_Mode.set("PRACTICE");
}

// The account whose trade store the calls use.
inline void log_in(const std::string& broker, const std::string& email)
{
    auto& session = *global_value::state().login_session;
    session.broker_name.set(broker);
    session.Email.set(email);
}

inline void log_out()
{
    auto& session = *global_value::state().login_session;
    session.broker_name.set(std::nullopt);
    session.Email.set(std::nullopt);
}

}  // namespace test_support
