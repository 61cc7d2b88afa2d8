#pragma once
// The Olymp Trade buy adapter, the payout table update from the account's
// user values, and the thread that fetches those user values every minute.
#include "platform/json.h"
#include "robot/thread_close.h"

#include <QString>
#include <QThread>

#include <functional>
#include <string>
#include <string_view>

namespace robot {

class Buy;
namespace digital {
class Buy_low;
}

// "up" for "call", "down" for anything else.
std::string olymptrade_direction_word(std::string_view direction);

// Runs inside the error-recording wrapper; returns when the trade is refused
// or recorded, having released the martingale lock of `self` (the trade
// thread; none: no lock to release). Takes the symbol before the stake.
// `js` is not used.
void olymptrade_buy(Buy* self, const platform::Json& js, const std::string& active, double price,
                    const std::string& direction);

// Copies the leader's digital trade of the follower thread onto the
// logged-in Olymp Trade account (see copied_digital_buy): the IQ Option
// asset name with "-" as "_", "up" for a call and "down" for a put, the
// follower's open time from the deal's time_open. Runs inside the
// error-recording wrapper.
void olymptrade_buy_digital(digital::Buy_low& thread, double input_amount);

// The user-values query: the session id in, the reply text out; transport
// failures throw.
using UserValuesQuery = std::function<std::string(const std::string& session)>;
// The query the payout refreshes use: the Olymp Trade login module's unless
// another one was installed (tests install a local one; empty restores).
UserValuesQuery default_user_values_query();
void set_default_user_values_query(UserValuesQuery query);

// For every item of data.ftt_pairs of a user-values reply, sets the payout
// table's entry of the item's id to its winperc, adding or overwriting and
// removing none; the table is replaced whole. False when the reply holds no
// such list, with a console line that never shows the reply (user values
// carry session data).
bool apply_olymptrade_user_values(std::string_view reply);

// Fetches the user values of the logged-in Olymp Trade session at once and
// then every 60 s and hands the reply text out on user_data. Stops within
// about a second of stop().
class Period_update_olymptrade_winrate : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Period_update_olymptrade_winrate(UserValuesQuery query = default_user_values_query(),
                                              QObject* parent = nullptr);
    ~Period_update_olymptrade_winrate() override;

    static constexpr int kPeriodSeconds = 60;

Q_SIGNALS:
    void user_data(const QString& text);

protected:
    void run() override;

private:
    UserValuesQuery query_;
};

}  // namespace robot
