#pragma once
// The copy-trade follower's trade threads, one record each:
//   Buy                 trades a "Digital" signal record as an IQ Option digital spot option;
//   Buy_low             copies a leader's IQ Option digital trade onto the follower's account;
//   Buy_Back            closes the follower's copies of closed leader trades (one id or a list);
//   Buy_Back_low        closes the copy of one closed leader position on the follower's IQ Option account;
//   Buy_Back_low_batch  the same for a list of leader positions.
// Buy and Buy_low report on send_return_text_to_TradingLists; the close
// threads report nothing but the closes they send.
#include "platform/json.h"
#include "robot/follower_thread.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace robot::digital {

// A follower thread with a trade text for the trading log.
class TradeTextThread : public FollowerThread {
    Q_OBJECT
public:
    using FollowerThread::FollowerThread;

    // Emits the eight-line summary of a copied trade: the leader's nick
    // name, the leader's amount (trader_amount), the record's instrument_id,
    // the follower's stake (input_amount), the profit and the delay with "s".
    // Values as Python prints them. A missing nick name or instrument_id
    // throws before anything is emitted.
    void print_trade(const platform::Json& delay, const platform::Json& profit);

    // The leader's stake and the follower's stake of the copied trade.
    platform::Json trader_amount;
    platform::Json input_amount;

Q_SIGNALS:
    void send_return_text_to_TradingLists(const QString& text);

protected:
    // The leader's nick name the summary shows.
    virtual std::string leader_nick_name() const;
};

class Buy : public TradeTextThread {
    Q_OBJECT
public:
    // Reads "symbol" and "side" (a missing one throws) and takes the stake
    // now from the stake rule (a failing rule reaches the caller). The
    // summary's leader amount is the record's "amount" when it has one.
    explicit Buy(platform::Json js);

    const std::string active;
    // The side as the record gives it: "call" or "put" is traded, another
    // side is refused with a record.
    const std::string direction;
    const std::optional<double> price;

protected:
    // Trades through iqoption_buy_digital while IQ Option is the logged-in
    // broker; for any other broker it ends without a trade.
    void body() override;
};

class Buy_low : public TradeTextThread {
    Q_OBJECT
public:
    // The copied-trade record: instrument_id, amount, email, and the
    // leader's id (id, or position_id) or the request key (mac, port,
    // request_id).
    explicit Buy_low(platform::Json js);

    // Set by the copy: the follower's position id, the leader's trade id and
    // the leader's open time in milliseconds (null while unknown).
    platform::Json follower_id;
    platform::Json signal_id;
    platform::Json leader_open_time_millisecond;
    // The leader's nick name the copy is counted under.
    std::string nick_name;

    // Waits on the follower maps end on stop(); exposed for the copy steps.
    using FollowerThread::pause;
    using FollowerThread::stop_flag;

protected:
    // Takes the stake, then copies: on Olymp Trade while the follower's
    // Olymp Trade client is set, on Pocket Option while Pocket Option is the
    // logged-in broker, else on the follower's IQ Option account.
    void body() override;
    std::string leader_nick_name() const override;
};

// Close records: {"position_id": the leader's position id (msg -> raw_event ->
// position_id of the leader's position message), "Account_Mode": "REAL" or
// "PRACTICE"}; the threads read "id" (one id; Buy_Back also "ids", a list).
class Buy_Back : public FollowerThread {
public:
    explicit Buy_Back(platform::Json js);

protected:
    void body() override;
};

class Buy_Back_low : public FollowerThread {
public:
    explicit Buy_Back_low(platform::Json js);

protected:
    void body() override;
};

class Buy_Back_low_batch : public FollowerThread {
public:
    explicit Buy_Back_low_batch(platform::Json js);

protected:
    void body() override;
};

// Points the follower's client slots at the session's logged-in client:
// I_want_money while IQ Option is logged in, I_want_money_olymptrade while
// Olymp Trade is, each null otherwise. Called after every login.
void take_follower_clients_from_session();
// Empties both slots (before a new login closes the old client).
void clear_follower_clients();

}  // namespace robot::digital
