#pragma once
// The Pocket Option buy adapter, the payout table update from the broker's
// asset list, and the thread that runs that update every minute.
#include "platform/json.h"
#include "robot/thread_close.h"

#include <QThread>

#include <chrono>
#include <string>

namespace robot {

class Buy;
namespace digital {
class Buy_low;
}

// The broker's spelling of a signal's symbol: every "-" becomes "_", then
// every "OTC" becomes "otc" (exact, case-sensitive).
std::string pocketoption_symbol(std::string active);

// The trade-list text of a reply refusing an order.
std::string pocketoption_refusal_text(const platform::Json& reply);

// Not wrapped: its errors reach the trade thread's wrapper. Returns when the
// trade is refused or recorded, having released the martingale lock of
// `thread` (none: no lock to release). `js` is not used.
void pocketoption_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
                      const std::string& direction);

// Copies the leader's digital trade of the follower thread onto the
// logged-in Pocket Option account (see copied_digital_buy): the asset
// spelled by pocketoption_symbol, "call" or "put", the follower's open time
// from the order's openTimestamp (pocketoption_open_time_ms).
void pocketoption_buy_digital(digital::Buy_low& thread, double input_amount);

// The follower's open time in epoch milliseconds of an accepted order's
// reply: its "openTimestamp" (seconds) on the broker's clock, less that
// clock's offset from `now_seconds` rounded to whole quarter hours (the
// broker writes its times in a zone of its own); `now_seconds` when the
// reply has no open time.
double pocketoption_open_time_ms(const platform::Json& reply, double now_seconds);

// For every asset row, in order: an open asset's payout (element 5) is set
// under its symbol (element 1), a closed asset's entry is removed; a row
// without those elements is skipped. Entries of assets missing from the list
// stay. The payout table is replaced whole.
void apply_pocketoption_assets(const platform::Json& rows);

// Refreshes the Pocket Option entries of the payout table from the logged-in
// client's asset list at once and then every 60 s. Stops within about a
// second of stop() (unless it waits for the client's first asset list).
class Period_update_pocketoption_winrate : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Period_update_pocketoption_winrate(QObject* parent = nullptr);
    ~Period_update_pocketoption_winrate() override;

    static constexpr int kPeriodSeconds = 60;

protected:
    void run() override;
};

// One refresh from the logged-in Pocket Option client: waits up to
// `timeout` for its asset list; false when none came.
bool refresh_pocketoption_payouts(std::chrono::milliseconds timeout);

}  // namespace robot
