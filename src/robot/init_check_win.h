#pragma once
// Waits for the result of a copied IQ Option position in the follower
// account's position history and reports it to the vendor's server: the
// follower's active-trade entry is withdrawn and the leader's history record
// posted. Nothing is stored locally. Queries go through the follower's IQ
// Option client (I_want_money).
#include "platform/json.h"
#include "robot/follower_thread.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace robot {

class Check_Win : public FollowerThread {
public:
    // follower_id and signal_id must be whole numbers or texts of one
    // (std::invalid_argument otherwise); signal_open_time is in seconds.
    Check_Win(platform::Json Trader_email, platform::Json Account_Mode, platform::Json Follower_email,
              const platform::Json& follower_id, const platform::Json& signal_id, platform::Json signal_open_time);

    const platform::Json Trader_email;
    const platform::Json Account_Mode;
    const platform::Json Follower_email;
    const long long follower_id;
    const long long signal_id;
    const platform::Json signal_open_time;

    // How often the history is asked (10 s by default).
    void set_poll_period(std::chrono::milliseconds period) { poll_period_ = period; }

protected:
    // Asks the history every poll period until the position is in it, a stop
    // request or the watch time-out (setting
    // "follower/result_watch_timeout_seconds"), then reports: profit =
    // close_profit_enrolled - invest_enrolled (2 places), amount and open
    // time from the position, delay = open time - signal_open_time.
    void body() override;

private:
    std::chrono::milliseconds poll_period_{std::chrono::seconds(10)};
};

// The last position of the follower's history query whose external_id equals
// the id; nothing when none does or no answer came. Throws when there is no
// IQ Option client in I_want_money or the answer holds no position list.
std::optional<platform::Json> raw_check_win(long long external_id);

// The client's own result of the position (its raw_check_win), asked every
// polling_time seconds until it has one (0 included), the timeout passed or
// `stop` holds (nothing then).
std::optional<double> check_win(const platform::Json& external_id, double polling_time,
                                std::chrono::milliseconds timeout, const std::atomic<bool>* stop = nullptr);

}  // namespace robot
