#pragma once
// A logged-in account with a fresh trade store in the test's own folder,
// the shared state back at its start values, scripted fakes of the four
// binary-option broker clients, and the trade-list row captured.
#include "diroderorir/vo_vavive_surface.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "olymptrade_client/olymptrade_surface.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "pocketoption_client/pocketoption_surface.h"
#include "quotex_client/quotex_surface.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"
#include "startup/box_recorder.h"
#include "support/test_env.h"
#include "support/time_zone.h"
#include "support/trading_state.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace robot_test {

using platform::Json;

// What a fake client answers, the same for every broker; each fake puts it
// into its own broker's shape.
struct Script {
    bool answered = true;   // false: no answer to the order in time
    bool accepted = true;   // the order was opened
    Json id = 9001;         // accepted: the order id
    Json refusal = nullptr; // refused: IQ Option's message, the others' reply record
    enum class End { Closed, Cancelled, TimedOut } end = End::Closed;
    double profit = 8.5;
    // A failure of the client call itself: the order call throws (after the
    // order was taken) an error of unknown reach or the client's "never
    // sent", or the result wait throws.
    enum class Throws { Nothing, Order, OrderNotSent, Result } throws = Throws::Nothing;
};

// One order as a fake client received it.
struct OrderCall {
    std::string asset;
    double amount = 0;
    std::string dir;
    int duration = 0;  // IQ Option: expiry minutes; the others: seconds
    int pos = -1;      // Olymp Trade only
    std::chrono::milliseconds timeout{0};
};

// The part every fake shares: the script, the calls, and the BrokerClient
// operations the adapters do not use.
template <class Surface>
class FakeBase : public Surface {
public:
    std::pair<bool, std::string> connect() override { return {true, ""}; }
    bool change_balance(const std::string&) override { return true; }
    std::optional<double> get_balance() override { return balance; }
    void set_call_back_for_client(BrokerClient::Observer) override {}

    void set_script(Script s)
    {
        std::lock_guard lock(mutex);
        script = std::move(s);
    }
    std::vector<OrderCall> orders() const
    {
        std::lock_guard lock(mutex);
        return orders_;
    }
    std::vector<Json> result_calls() const
    {
        std::lock_guard lock(mutex);
        return results_;
    }
    std::optional<double> balance = 1000;
    // Run as an order arrives and as a result is asked for (set before use):
    // the moment to move the clock or switch the account mode.
    std::function<void()> on_order;
    std::function<void()> on_result;

protected:
    Script take_order(OrderCall call)
    {
        if (on_order)
            on_order();
        Script s;
        {
            std::lock_guard lock(mutex);
            orders_.push_back(std::move(call));
            s = script;
        }
        if (s.throws == Script::Throws::Order)
            throw std::runtime_error("the client failed while placing the order");
        if (s.throws == Script::Throws::OrderNotSent)
            throw platform::OrderNotSent("the link is closed");
        return s;
    }
    Script take_result(const Json& id)
    {
        if (on_result)
            on_result();
        Script s;
        {
            std::lock_guard lock(mutex);
            results_.push_back(id);
            s = script;
        }
        if (s.throws == Script::Throws::Result)
            throw std::runtime_error("the closed deal's profit is not a number");
        return s;
    }
    static std::optional<double> profit_of(const Script& s)
    {
        return s.end == Script::End::Closed ? std::optional<double>(s.profit) : std::nullopt;
    }
    static Json accepted_record(const Script& s) { return Json{{"id", s.id}, {"status", "open"}}; }

    mutable std::mutex mutex;
    Script script;
    std::vector<OrderCall> orders_;
    std::vector<Json> results_;
};

class FakeIq : public FakeBase<diroderorir::VO_VaviveSurface>, public diroderorir::VO_VavivePayouts {
public:
    std::optional<std::pair<bool, Json>> buy(double price, const std::string& ACTIVES, const std::string& ACTION,
                                             int expirations, std::chrono::milliseconds timeout, double) override
    {
        const Script s = take_order({ACTIVES, price, ACTION, expirations, -1, timeout});
        if (!s.answered)
            return std::nullopt;
        return std::make_pair(s.accepted, s.accepted ? s.id : s.refusal);
    }
    diroderorir::CheckWinResult check_win(const Json& id, std::chrono::milliseconds, double polling_time) override
    {
        const Script s = take_result(id);
        {
            std::lock_guard lock(mutex);
            last_polling = polling_time;
        }
        using Status = diroderorir::CheckWinResult::Status;
        switch (s.end) {
        case Script::End::Closed:
            return {Status::Closed, s.profit};
        case Script::End::Cancelled:
            return {Status::Cancelled, 0};
        case Script::End::TimedOut:
            break;
        }
        return {Status::TimedOut, 0};
    }
    Json get_all_profit_v2() override
    {
        std::lock_guard lock(mutex);
        return payouts;
    }
    Json payouts = Json::object();
    double last_polling = 0;
};

class FakeQuotex : public FakeBase<quotex_client::QuotexSurface> {
public:
    std::optional<std::pair<bool, Json>> buy(const std::string& asset, double amount, const std::string& dir,
                                             int duration, std::chrono::milliseconds timeout) override
    {
        const Script s = take_order({asset, amount, dir, duration, -1, timeout});
        if (!s.answered)
            return std::nullopt;
        // Quotex's flag is true for every reply.
        return std::make_pair(true, s.accepted ? accepted_record(s) : s.refusal);
    }
    std::optional<double> check_win(const Json& ticket, std::chrono::milliseconds, double) override
    {
        return profit_of(take_result(ticket));
    }
    bool claim_order(const Json&) override { return true; }
    Json get_payment(std::chrono::milliseconds) override
    {
        std::lock_guard lock(mutex);
        return payment;
    }
    Json payment = Json::object();
};

class FakeOlymp : public FakeBase<olymptrade_client::OlymptradeSurface> {
public:
    std::optional<Json> buy(const std::string& asset, double amount, const std::string& dir, int pos, int duration,
                            std::chrono::milliseconds timeout) override
    {
        const Script s = take_order({asset, amount, dir, duration, pos, timeout});
        if (!s.answered)
            return std::nullopt;
        return s.accepted ? accepted_record(s) : s.refusal;
    }
    std::optional<double> check_win(const Json& id, std::chrono::milliseconds, double) override
    {
        return profit_of(take_result(id));
    }
    std::string set_ssid() const override { return "session-id-under-test"; }
};

class FakePocket : public FakeBase<pocketoption_client::PocketOptionSurface> {
public:
    std::optional<Json> buy(const std::string& asset, double amount, const std::string& dir, int duration,
                            std::chrono::milliseconds timeout) override
    {
        const Script s = take_order({asset, amount, dir, duration, -1, timeout});
        if (!s.answered)
            return std::nullopt;
        return s.accepted ? accepted_record(s) : s.refusal;
    }
    std::optional<double> check_win(const Json& ticket, std::chrono::milliseconds, double) override
    {
        return profit_of(take_result(ticket));
    }
    bool claim_order(const Json&) override { return true; }
    std::optional<Json> get_raw_asset(std::chrono::milliseconds) override
    {
        std::lock_guard lock(mutex);
        return assets;
    }
    std::optional<Json> assets;
};

// A trade thread as the window hands one over: not started, holding the
// ticket of the martingale lock the window set for it. An adapter called
// with it releases that lock as it does on a running trade thread.
class HeldTrade {
public:
    HeldTrade() : thread_(Json{{"symbol", "EURUSD"}, {"side", "buy"}})
    {
        thread_.hold_martingale_lock(robot::MartingaleTicket::take());
    }
    robot::Buy* get() { return &thread_; }

private:
    robot::Buy thread_;
};

// A Pocket Option asset row: element 1 the symbol, 5 the payout, 14 the open flag.
inline Json asset_row(const std::string& symbol, double payout, const Json& open)
{
    Json row = Json::array();
    for (int i = 0; i < 20; ++i)
        row.push_back(nullptr);
    row[1] = symbol;
    row[5] = payout;
    row[14] = open;
    return row;
}

// One trade-list row as emitted.
struct Row {
    QString order_id, pair, signal, order_date, expiry;
    double result = 0;
};

inline void reset_shared_state()
{
    test_support::reset_money_management();
    auto& st = global_value::state();
    st.trade_minute = 1;
    st.profit_filter = 80;
    st.profit_filter_check = true;
    st.martingale_lock = false;
    st.is_doing_reconnect = false;
    st.Start = false;
    st.winrate.set(std::make_shared<const global_value::WinrateTable>(Json::object()));
    st.sent_tableWidget_signal.set(nullptr);
    test_support::log_out();
    st.login_session->login_broker.set(nullptr);
    robot::set_between_checks_hook(nullptr);
    robot::set_store_retry(3, std::chrono::milliseconds(0));
    robot::forget_session_record_ids();
}

// A fixed local time zone and clock, a logged-in account of `broker` with
// its trade store, and error boxes recorded instead of shown.
class RobotTest : public ::testing::Test {
protected:
    static constexpr const char* kEmail = "trader@example.com";

    void SetUp() override
    {
        clock_ = std::make_shared<platform::FixedClock>(std::chrono::system_clock::time_point(
            std::chrono::seconds(1709633700) + std::chrono::microseconds(123456)));  // 2024-03-05 10:15:00.123456
        platform::Clock::install(clock_);
        reset_shared_state();
    }
    void TearDown() override
    {
        reset_shared_state();
        platform::Clock::install(nullptr);
    }

    void log_in(const std::string& broker, std::shared_ptr<BrokerClient> client)
    {
        test_support::log_in(broker, kEmail);
        global_value::state().login_session->login_broker.set(std::move(client));
        interaction_with_database::create_trade_tables();
    }
    void set_winrate(Json table)
    {
        global_value::state().winrate.set(std::make_shared<const global_value::WinrateTable>(std::move(table)));
    }
    Json winrate() const { return *global_value::state().winrate.get(); }

    std::vector<interaction_with_database::TradeRow> stored(const std::string& mode) const
    {
        return interaction_with_database::select_all_trade(mode);
    }
    // The one record of `mode` that a trade left.
    interaction_with_database::TradeRow only_record(const std::string& mode = "PRACTICE") const
    {
        const auto records = stored(mode);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? interaction_with_database::TradeRow{} : records.back();
    }

    test_support::ScopedTimeZone utc_{"UTC"};
    test_support::TestEnv env;
    startup_test::BoxRecorder boxes;
    std::shared_ptr<platform::FixedClock> clock_;
};

inline const std::string kStart = "2024-03-05 10:15:00.123456";

}  // namespace robot_test
