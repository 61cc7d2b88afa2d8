#pragma once
// The trade thread: one per accepted signal. Built on the GUI thread, where
// it fixes the stake; run() maps the signal's side to "call" or "put" and
// hands the trade to the buy adapter of the logged-in broker, which blocks
// until the trade is refused or its result is stored.
#include "platform/json.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace robot {

class Buy;
class MartingaleTicket;

// The uniform call form of the buy adapters: the trade thread, the signal
// record, the stake, the symbol and the direction. (The Olymp Trade adapter
// itself takes the symbol before the stake; its entry reorders.)
using BuyAdapter = std::function<void(Buy* thread, const platform::Json& js, double price,
                                      const std::string& active, const std::string& direction)>;

// The adapter of a broker display name; empty when there is none.
BuyAdapter buy_adapter_for(std::string_view broker_name);
// Installs, replaces or (with an empty adapter) removes the adapter of a
// broker. The four binary-option brokers are installed from the start; the
// exchange adapters install themselves; tests put fakes in.
void set_buy_adapter(const std::string& broker_name, BuyAdapter adapter);

// "buy" -> "call", "sell" -> "put"; "call" and "put" stay as they are. Exact
// and case-sensitive; any other side gives nothing.
std::optional<std::string> map_side(std::string_view side);

class Buy : public QThread {
    Q_OBJECT
public:
    // Reads the record's "symbol" and "side" (a missing one throws
    // nlohmann's out_of_range) and takes the stake now from the stake rule;
    // a failing stake rule is recorded and gives no stake.
    explicit Buy(platform::Json js, QObject* parent = nullptr);
    // A trade thread is never destroyed while it runs: this waits for it.
    ~Buy() override;

    // The ticket of the martingale lock the window set for this trade; given
    // before start(). The trade releases the lock through it once, on every
    // road out (after its record and row); without a ticket it releases none.
    void hold_martingale_lock(std::shared_ptr<MartingaleTicket> ticket) { ticket_ = std::move(ticket); }
    std::shared_ptr<MartingaleTicket> martingale_ticket() const { return ticket_; }

    // Emits a summary of a copied trade: the record's nick_name, amount and
    // direction (a missing one throws), the stake, profit and delay.
    void print_trade(const platform::Json& delay, const platform::Json& profit);

    const platform::Json js;
    const std::optional<double> price;
    const std::string active;
    // The side as the signal gave it; run() hands the mapped direction on.
    const std::string direction;

Q_SIGNALS:
    void send_return_text_to_TradingLists(const QString& text);

protected:
    // Returns without trading when there is no stake or a reconnect runs, or
    // when no adapter serves the session's broker; refuses an unknown side
    // with a record and a row. The trade's martingale lock is released on
    // every road out, errors included (they go to the error-recording wrapper).
    void run() override;

private:
    std::shared_ptr<MartingaleTicket> ticket_;
};

}  // namespace robot
