#pragma once
// The main window's background workers: the connection watch, the balance,
// payout, news and leader-table refreshes, the Telegram relay sender, the
// Binance leverage pass and ticker, the signal-close watch and the presence
// ping to followed leaders. Each is a QThread whose results reach the GUI
// thread as queued Qt signals. A periodic worker outlives a failed round (a
// log line; the values it keeps stay as they were; the next round at its
// period). Every one can be stopped: stop() wakes its wait at once, so it
// ends within about a second (a call it is making to a broker or server
// finishes first). A worker is never destroyed while it runs; use
// replace_worker / retire_worker to let one go.
#include "newsfilter/news_filter.h"
#include "platform/json.h"
#include "robot/thread_close.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QVariantList>

#include <zmq.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace DuraZavuzovi {

using robot::_thread_close;

// ------------------------------------------------------ worker lifetime ---

// Tells a worker to end (its run flag cleared, its waits woken, its event
// loop told to quit); does not wait.
void stop_worker(QThread* worker);
// stop_worker, then waits up to timeout; true when the worker has finished.
bool stop_and_wait(QThread* worker, unsigned long timeout_ms);
// Takes ownership: stops the worker and deletes it once it has finished (at
// once when it does not run, else when its finished signal comes).
void retire_worker(QThread* worker);

// Puts `fresh` into `slot`; the worker that was there is stopped and
// retired, never destroyed while it runs. Returns the new worker.
template <class W>
W* replace_worker(W*& slot, W* fresh)
{
    W* old = slot;
    slot = fresh;
    if (old && old != fresh)
        retire_worker(old);
    return fresh;
}
template <class W>
W* replace_worker(std::unique_ptr<W>& slot, std::unique_ptr<W> fresh)
{
    if (slot && slot.get() != fresh.get())
        retire_worker(slot.release());
    slot = std::move(fresh);
    return slot.get();
}

// -------------------------------------------------------------- workers ---

// Every second: stamps the broker link alive while Binance or Deriv is the
// broker (those clients send no messages to watch), then reports whether
// the broker link and the MQTT link showed life within the last 30 s.
class check_connect_gg : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit check_connect_gg(QObject* parent = nullptr);
    ~check_connect_gg() override;
    static constexpr int kPeriodSeconds = 1;
    static constexpr double kAliveSeconds = 30;
    // Whether a stamp (seconds since the epoch) counts as alive at `now`.
    static bool alive(std::optional<double> stamp, double now);
Q_SIGNALS:
    void update_check_connect(bool broker_alive, bool mqtt_alive);

protected:
    void run() override;
};

// Every 10 s: emits the logged-in client's balance; while trading is started
// it asks the stop check (the window's check_need_stop) and, when that says
// stop, emits Stop_Trade and send_TradingLists_signal with the reason. Its
// balance signal is also left in the shared update_balance_all_range.
class Period_update_balance : public QThread, public _thread_close {
    Q_OBJECT
public:
    // (stop now, reason); none: no stop check.
    using StopCheck = std::function<std::pair<bool, std::optional<std::string>>()>;
    explicit Period_update_balance(StopCheck check_need_stop = {}, QObject* parent = nullptr);
    ~Period_update_balance() override;
    static constexpr int kPeriodSeconds = 10;
Q_SIGNALS:
    void balance(double value);
    void Stop_Trade();
    void send_TradingLists_signal(const QString& reason);

protected:
    void run() override;

private:
    struct Relay;
    StopCheck check_need_stop_;
    std::shared_ptr<Relay> relay_;
};

// At once and then every 60 s: refreshes the payout table of the logged-in
// broker (IQ Option and Quotex: replaced by the client's table; Olymp
// Trade: the user values' ftt_pairs; Pocket Option: the asset list).
class Period_update_winrate : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Period_update_winrate(QObject* parent = nullptr);
    ~Period_update_winrate() override;
    static constexpr int kPeriodSeconds = 60;
    // One refresh for the session's broker; false when its broker has no
    // payout table here or nothing came. Errors of the client throw.
    static bool refresh();

protected:
    void run() override;
};

// Every 10 s: asks the news filter whether trading must pause and keeps the
// answer in Period_check_news_pause (a check that could not read the
// calendar leaves it as it was); with the news filter on and trading
// started, a pause for an event other than the last one recorded is stored
// as one trade record and shown as one row.
class Period_check_news : public QThread, public _thread_close {
    Q_OBJECT
public:
    using NewsCheck =
        std::function<newsfilter::NewsPause(const std::set<std::string>&, long long end_offset, long long start_offset)>;
    explicit Period_check_news(NewsCheck check = newsfilter::check_news_need_pause, QObject* parent = nullptr);
    ~Period_check_news() override;
    static constexpr int kPeriodSeconds = 10;

protected:
    void run() override;

private:
    NewsCheck check_;
    std::optional<platform::Json> last_event_;
};

// One request-reply exchange with the vendor's Telegram relay (settings
// "vendor/relay_address", "vendor/relay_port"): sends the bytes, waits for
// the reply up to "vendor/relay_timeout_seconds", lingers on nothing.
class Send_to_telegram_zmq : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Send_to_telegram_zmq(QByteArray ans, QObject* parent = nullptr);
    ~Send_to_telegram_zmq() override;
    // Also ends a wait for the reply at once.
    void stop() override;
    // The relay's ZeroMQ address from the settings; empty when none is set.
    static std::string relay_endpoint();
    // Whether the relay answered (read after the thread finished).
    bool replied() const { return replied_.load(); }

    const QByteArray ans;

protected:
    void run() override;

private:
    zmq::context_t context_;
    std::atomic<bool> replied_{false};
};

// One pass: empties leverage_fail, then sets the leverage of every futures
// symbol to the expiry minutes; a symbol whose change fails is added to
// leverage_fail. The exchange operations come from the Binance wrapper.
class Binance_doing_change_leverage : public QThread, public _thread_close {
    Q_OBJECT
public:
    struct Ops {
        // The symbols of the exchange information.
        std::function<std::vector<std::string>()> symbols;
        // Throws when the exchange refuses.
        std::function<void(const std::string& symbol, int leverage)> change_leverage;
    };
    explicit Binance_doing_change_leverage(Ops ops = {}, QObject* parent = nullptr);
    ~Binance_doing_change_leverage() override;

protected:
    void run() override;

private:
    Ops ops_;
};

// At once and then every 60 s: emits update_signal, for the window to
// refresh the futures exchange information.
class UPDATE_futures_orderbook_ticker : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit UPDATE_futures_orderbook_ticker(QObject* parent = nullptr);
    ~UPDATE_futures_orderbook_ticker() override;
    static constexpr int kPeriodSeconds = 60;
Q_SIGNALS:
    void update_signal();

protected:
    void run() override;
};

// Every 10 s: fetches the leader table from the vendor's server and emits it
// with the signal mode.
class Period_update_trade_table_info : public QThread, public _thread_close {
    Q_OBJECT
public:
    // The message in, the reply text out (nothing when no answer came).
    using Query = std::function<std::optional<std::string>(platform::Json& message)>;
    explicit Period_update_trade_table_info(Query query = {}, QObject* parent = nullptr);
    ~Period_update_trade_table_info() override;
    static constexpr int kPeriodSeconds = 10;
Q_SIGNALS:
    void table_info(const QVariantList& leaders, const QString& signal_mode);

protected:
    void run() override;

private:
    Query query_;
};

// Every 5 s: emits signal_close with the e-mail of every leader of the
// current account mode whose last signal is more than 60 s old.
class Check_Signal_Close : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Check_Signal_Close(QObject* parent = nullptr);
    ~Check_Signal_Close() override;
    static constexpr int kPeriodSeconds = 5;
    static constexpr double kQuietSeconds = 60;
Q_SIGNALS:
    void signal_close(const QString& email);

protected:
    void run() override;
};

// Every 10 s: publishes a presence record to "<leader e-mail>/leader" for
// every followed leader, through the signal receiver's MQTT client.
class Ping_To_Leader : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Ping_To_Leader(QObject* parent = nullptr);
    ~Ping_To_Leader() override;
    static constexpr int kPeriodSeconds = 10;
    // The presence record as published.
    static std::string presence_text();

protected:
    void run() override;
};

}  // namespace DuraZavuzovi
