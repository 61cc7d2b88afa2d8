#include "robot/copy_trade.h"

#include "diroderorir/vo_vavive.h"
#include "interaction_with_database.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "olymptrade_client/client_facade.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "pocketoption_client/client_facade.h"
#include "robot/G_low_switch_action.h"
#include "robot/digital.h"
#include "robot/follower_thread.h"
#include "robot/instrument_convert.h"

#include <QString>

#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

namespace robot {

using platform::Json;

namespace {
constexpr std::string_view kLogger = "robot.copy_trade";
global_value::SharedValue<std::function<void()>> g_before_leader_close_check;
}  // namespace

std::string incomplete_record_text(std::string_view field)
{
    return "Copied trade record lacks " + std::string(field) + " | Unable to copy";
}

std::string unknown_asset_text(long long asset_id)
{
    return "Unknown IQ Option asset id " + std::to_string(asset_id) + " | Unable to copy";
}

std::string copy_not_listed_text(std::string_view asset)
{
    return "Error iqoption asset name:" + std::string(asset) + "not in Olymptrade";
}

std::string copy_payout_text(std::string_view prefix, std::string_view asset, const Json& payout)
{
    return std::string(prefix) + std::string(asset) + " Winrate is " + platform::py::str(payout) + "% Not Trade";
}

std::chrono::milliseconds report_timeout()
{
    return follower_setting_seconds("follower/report_timeout_seconds");
}

std::chrono::milliseconds copy_vendor_timeout()
{
    return follower_setting_seconds("vendor/copy_timeout_seconds");
}

namespace {

// A copy refused before its order: the text to show and record.
struct Refused {
    std::string text;
};

// What one copy knows, read once at its start.
struct Copy {
    explicit Copy(digital::Buy_low& t) : thread(t) {}
    digital::Buy_low& thread;
    double stake = 0;
    std::string broker;
    std::string mode;        // the account mode in force as the copy started
    SessionAccount account;  // the follower's account as the copy started
    std::string start;       // the order-date text of a refusal record
    std::string instrument_id;
    std::string leader_email;
    std::string letter;     // the instrument's direction letter
    std::string asset;      // as recorded
    std::string direction;  // as recorded
    long long seconds_left = 0;

    // Where the copy's trade records go.
    TradeHistory history() const { return {account, mode}; }
    void emit(const std::string& text) const
    {
        Q_EMIT thread.send_return_text_to_TradingLists(QString::fromStdString(text));
    }
    // The refusal shown and kept: the text on the thread's signal, a refused
    // trade record and its row.
    void refuse(const std::string& text) const
    {
        emit(text);
        robot::refuse(start, asset.empty() ? instrument_id : asset, direction.empty() ? letter : direction, text,
                      history());
    }
};

std::string text_field(const Json& js, const char* key)
{
    const Json* v = platform::find_member(js, key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
        throw Refused{incomplete_record_text(key)};
    return v->get<std::string>();
}

// The record's own fields and the instrument: throws Refused.
void read_record(Copy& c)
{
    auto& st = global_value::state();
    const Json& js = c.thread.js;
    c.instrument_id = text_field(js, "instrument_id");
    c.leader_email = text_field(js, "email");
    const Json* amount = platform::find_member(js, "amount");
    if (!amount || !number_of(*amount))
        throw Refused{incomplete_record_text("amount")};
    c.thread.trader_amount = *amount;
    c.thread.input_amount = c.stake;

    try {
        c.letter = instrument_direction_letter(c.instrument_id);
        c.seconds_left = instrument_seconds_left(c.instrument_id);
        instrument_asset_id(c.instrument_id);
    } catch (const std::invalid_argument& e) {
        throw Refused{incomplete_record_text("a readable instrument_id (" + std::string(e.what()) + ")")};
    }

    // The nick name the copy is counted under: the leader's known one, else
    // the one the record carries.
    std::optional<std::string> nick = st.email_nickname_pair.read([&](const auto& pairs) -> std::optional<std::string> {
        const auto it = pairs.find(c.leader_email);
        return it == pairs.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    if (!nick) {
        const Json* own = platform::find_member(js, "nick_name");
        if (own && own->is_string() && !own->get_ref<const std::string&>().empty())
            nick = own->get<std::string>();
    }
    if (!nick)
        throw Refused{std::string(kNoNickName)};
    c.thread.nick_name = *nick;
}

// The leader's side of the record: its id with its open time, else the
// request key of the low mode. Throws Refused.
void read_leader(const Copy& c)
{
    const Json& js = c.thread.js;
    for (const auto& [id_key, time_key] : {std::pair{"id", "open_time_millisecond"}, {"position_id", "create_at"}}) {
        const Json* id = platform::find_member(js, id_key);
        if (!id)
            continue;
        const Json* open_time = platform::find_member(js, time_key);
        if (!open_time || !number_of(*open_time))
            throw Refused{incomplete_record_text(time_key)};
        if (global_value::state().leader_closed.contains(*id))
            throw Refused{std::string(kLeaderClosedFirst)};
        return;
    }
    try {
        tmp_key(js);
    } catch (const std::invalid_argument&) {
        throw Refused{incomplete_record_text("the leader's id or request key")};
    }
}

void check_direction_and_expiry(Copy& c, std::string_view call_word, std::string_view put_word)
{
    if (c.letter == "C")
        c.direction = call_word;
    else if (c.letter == "P")
        c.direction = put_word;
    else
        throw Refused{std::string(kUnmappedDirection)};
    if (c.seconds_left <= 0)
        throw Refused{std::string(kCopyExpired)};
}

// Runs the checks that come before the order: false, with the refusal shown
// and recorded, when the copy must not be placed (also once it was asked to
// stop, and once the program has begun to close).
template <class Checks>
bool passes(const Copy& c, Checks&& checks)
{
    try {
        checks();
    } catch (const Refused& r) {
        c.refuse(r.text);
        return false;
    }
    if (orders_stopped()) {
        c.refuse(std::string(kInterrupted));
        return false;
    }
    return !c.thread.stopped();
}

// ------------------------------------------------------------ recording ---

void store_copied_trade(const Copy& c, const interaction_with_database::CopiedTrade& trade)
{
    std::string last_error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            interaction_with_database::insert_copied_trade(c.mode, trade);
            return;
        } catch (const std::exception& e) {
            last_error = e.what();
            console("storing the copied trade " + platform::py::str(trade.id) + " failed (attempt " +
                    std::to_string(attempt) + "): " + last_error);
        }
        // A pause before trying again, not a wait for some state.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const Json values = Json::array({trade.id, trade.trader, trade.trade_time, trade.trade_type, trade.trade_asset,
                                     trade.action, trade.amount, trade.signal_time, trade.signal_amount,
                                     trade.signal_delay, trade.profit, trade.commission});
    const std::string report = "The copied trade could not be stored: " + platform::py::dumps(values) +
                               ", account mode " + c.mode + ". Last error: " + last_error;
    global_value::record_error("store_copied_trade",
                               std::make_exception_ptr(interaction_with_database::StoreError(report)));
}

// The leader's open time in milliseconds as a number, when known.
std::optional<double> leader_open_ms(const digital::Buy_low& thread)
{
    return thread.leader_open_time_millisecond.is_null() ? std::nullopt
                                                         : number_of(thread.leader_open_time_millisecond);
}

// A line for the log: what the vendor's server did not take or give.
void vendor_failed(const std::string& what)
{
    platform::log::error(kLogger, what + ": the vendor's server did not answer in time");
}

// The copy's commission from the vendor's server, into its stored record.
void store_commission(const Copy& c, const TradeResult& result)
{
    const Json& id = c.thread.follower_id;
    const auto asked = global_value::guarded("get_commission", [&] {
        return interaction_with_database::get_commission(c.mode, c.leader_email, result.profit,
                                                         {copy_vendor_timeout()});
    });
    if (asked && !*asked) {
        vendor_failed("no commission for the copy " + platform::py::str(id) + ", stored without one");
        return;
    }
    const double commission = asked ? std::max(0.0, **asked) : 0.0;
    if (commission > 0) {
        global_value::guarded("set_copied_trade_commission", [&] {
            interaction_with_database::set_copied_trade_commission(c.mode, id, commission);
        });
    }
}

// What every placed copy leaves behind, its record first: whatever the
// vendor's server does, the record is stored before the server is asked
// anything about the result. The commission queries are bounded by
// "vendor/copy_timeout_seconds"; the leader's history report, which loses
// nothing stored by waiting, by the longer "follower/report_timeout_seconds",
// so that a slow server still gets it.
// A copy with its result: the copied-trade record, the text, its commission,
// the statistics and the leader's history report, which comes after the
// copy's open report (`open_report`, when one is under way) has ended. A
// copy without result (the broker cancelled it, or no result came in time):
// a trade record of the account with that outcome as its text and 0 as
// result, its row and text; it counts nowhere.
void finish(const Copy& c, double follower_open_ms, bool paired, const TradeResult& result, const std::string& asset,
            const std::string& action, const std::shared_future<bool>& open_report = {})
{
    digital::Buy_low& t = c.thread;
    if (result.kind != TradeResult::Kind::Closed) {
        // A result wait that the program's close ended is no late result.
        const std::string outcome(result.kind == TradeResult::Kind::Cancelled ? kCancelled
                                  : trades_interrupted()                      ? kInterrupted
                                                                              : kNoResult);
        record_and_show(t.follower_id, c.history(), asset, action, c.start, outcome, 0);
        c.emit("Copy " + platform::py::str(t.follower_id) + " of " + t.nick_name + ": " + outcome);
        return;
    }
    std::optional<double> delay;
    // A copy never paired with its leader's trade has no leader time: 0.
    double leader_seconds = 0;
    if (const std::optional<double> leader_ms = paired ? leader_open_ms(t) : std::nullopt) {
        leader_seconds = *leader_ms / 1000;
        delay = (follower_open_ms - *leader_ms) / 1000;
        if (*delay < 0) {
            console("-----------------");
            console(platform::py::repr(follower_open_ms));
            console(platform::py::repr(*leader_ms));
            console("-----------------");
        }
    }

    interaction_with_database::CopiedTrade trade;
    trade.id = t.follower_id;
    trade.trader = t.nick_name;
    trade.trade_time = follower_open_ms / 1000;
    trade.trade_type = "Digital Option";
    trade.trade_asset = asset;
    trade.action = action;
    trade.amount = t.trader_amount;
    trade.signal_time = leader_seconds;
    trade.signal_amount = c.stake;
    trade.signal_delay = delay.value_or(0);
    trade.profit = result.profit;
    trade.commission = 0;  // the vendor's server is asked once the record is safe
    store_copied_trade(c, trade);

    // A delay that is not known shows as the 0 the record keeps.
    t.print_trade(delay ? Json(*delay) : Json(0), Json(result.profit));
    if (c.mode == "REAL" && result.profit > 0)
        store_commission(c, result);
    global_value::guarded("insert_or_update_realtime", [&] {
        interaction_with_database::insert_or_update_realtime(c.mode, t.nick_name, result.profit,
                                                             {copy_vendor_timeout()});
    });
    if (!paired) {
        console("the copy " + platform::py::str(t.follower_id) + " has no leader trade: no history report");
        return;
    }
    if (open_report.valid())
        open_report.wait();
    const bool reported = interaction_with_server::Insert_to_trader_history(
        c.leader_email, c.mode, c.account.email ? Json(*c.account.email) : Json(),
        c.stake, result.profit, trade.trade_time, delay ? Json(*delay) : Json(), t.follower_id, t.signal_id,
        {report_timeout()});
    if (!reported)
        vendor_failed("the history report of the copy " + platform::py::str(t.follower_id) + " was not taken");
}

// The pairing is over: the copy's entries leave the maps (a position with a
// result needs no close any more).
void forget_copy(const digital::Buy_low& t)
{
    auto& st = global_value::state();
    if (!t.signal_id.is_null())
        st.ID_MAPPING.erase_if(t.signal_id, [&](const Json& v) { return platform::py_equal(v, t.follower_id); });
    st.copied_positions.erase(t.follower_id);
}

// A close of the leader's trade that came while the copy was being placed
// closes the copy now. The leader's close thread closes the copies it finds
// paired, and the leader's close may be handled on either side of this
// check: whichever of the two takes the pairing out first closes the copy,
// so it is sold once in either order.
void close_if_leader_closed(const Copy& c, const std::shared_ptr<BrokerClient>& client)
{
    if (const auto hook = g_before_leader_close_check.get())
        hook();
    digital::Buy_low& t = c.thread;
    auto& st = global_value::state();
    if (t.signal_id.is_null() || !st.leader_closed.contains(t.signal_id))
        return;
    if (!st.ID_MAPPING.erase_if(t.signal_id, [&](const Json& v) { return platform::py_equal(v, t.follower_id); }))
        return;  // the leader's close thread took it and closes it
    const global_value::CopiedPosition at{client, c.broker, c.mode};
    bool done = false;
    try {
        done = !close_copied_positions({t.follower_id}, at).empty();
    } catch (const std::exception& e) {
        // A dead link: the copy still waits for its result and is recorded.
        console("the copy " + platform::py::str(t.follower_id) + " was not closed: " + e.what());
    }
    // An unsold copy stays paired, so that the leader's close still finds it.
    if (!done)
        st.ID_MAPPING.set(t.signal_id, t.follower_id);
    c.emit("Leader closed the trade " + platform::py::str(t.signal_id) + ": the copy " +
           platform::py::str(t.follower_id) + (done ? " is closed" : " could not be closed"));
}

double now_ms()
{
    return platform::time_seconds() * 1000;
}

// Pairs the placed copy with its leader's trade (g_l_mode_action_get_data):
// whether the leader's id is known.
bool pair_with_leader(digital::Buy_low& thread)
{
    try {
        return g_l_mode_action_get_data(thread);
    } catch (const std::exception& e) {
        // The record was read before the order, so this is a broken leader
        // record of the id-listener: the copy still runs and is recorded.
        console(std::string("the copy's leader could not be read: ") + e.what());
        return false;
    }
}

// The copy's order through its broker. An order that surely never left is
// NotSent: a duration no option of these brokers' clients can carry, or the
// client's own word that it did not send it.
PlacedCopy place_copy(const CopyBroker& broker, BrokerClient& client, const Copy& c, long long duration)
{
    PlacedCopy placed;
    if (duration > std::numeric_limits<int>::max()) {
        console("the copy's duration of " + std::to_string(duration) + " s cannot be sent to " +
                std::string(broker.name));
        placed.order = PlacedOrder::not_sent();
        return placed;
    }
    try {
        return broker.place(client, c.asset, c.stake, c.direction, duration);
    } catch (const platform::OrderNotSent& e) {
        console(std::string("the copy's order was not sent: ") + e.what());
        placed.order = unsent_order(e);
        return placed;
    }
}

}  // namespace

// ------------------------------------------------ Olymp Trade, Pocket Option ---

void copied_digital_buy(digital::Buy_low& thread, double input_amount, const CopyBroker& broker)
{
    auto& st = global_value::state();
    Copy c(thread);
    c.stake = input_amount;
    c.broker = std::string(broker.name);
    c.mode = st.Account_Mode.get();
    c.account = session_account();
    c.start = now_text();

    std::shared_ptr<BrokerClient> client;
    const auto checks = [&] {
        read_record(c);
        const long long asset_id = instrument_asset_id(c.instrument_id);
        try {
            c.asset = broker.asset_name(inst_to_asset(c.instrument_id));
        } catch (const std::out_of_range&) {
            throw Refused{unknown_asset_text(asset_id)};
        }
        check_direction_and_expiry(c, broker.call_word, broker.put_word);
        read_leader(c);
        const std::shared_ptr<const global_value::WinrateTable> table = st.winrate.get();
        const Json* payout = global_value::winrate_find(*table, {c.asset});
        if (!payout)
            throw Refused{copy_not_listed_text(c.asset)};
        const std::optional<double> minimum = st.setting_winrate.get();
        if (!minimum)
            throw Refused{std::string(kNoMinimumPayout)};
        const std::optional<double> value = as_number(payout);
        if (!value || *value < *minimum)
            throw Refused{copy_payout_text(broker.payout_prefix, c.asset, *payout)};
        client = broker.client();
        if (!client)
            throw Refused{std::string(kNoFollowerClient)};
    };
    if (!passes(c, checks))
        return;

    const long long duration = inst_to_duration(c.instrument_id);
    console(c.asset + " " + platform::py::repr(c.stake) + " " + c.direction + " 0 " + std::to_string(duration));
    const PlacedCopy placed = place_copy(broker, *client, c, duration);
    console(std::string(13, '!'));
    if (placed.order.kind == PlacedOrder::Kind::NoAnswer) {
        c.refuse(placed.order.refusal.empty() ? std::string(kNoAnswer) : placed.order.refusal);
        return;
    }
    if (placed.order.kind == PlacedOrder::Kind::NotSent) {
        c.refuse(placed.order.refusal);
        return;
    }
    if (placed.order.kind == PlacedOrder::Kind::Refused) {
        c.refuse(placed.order.refusal);
        return;
    }

    thread.follower_id = placed.order.id;
    st.copied_positions.set(thread.follower_id, {client, c.broker, c.mode});
    const bool paired = pair_with_leader(thread);
    close_if_leader_closed(c, client);

    const TradeResult result = broker.await_result(*client, thread.follower_id, duration);
    finish(c, placed.open_time_ms, paired, result, c.asset, c.direction);
    forget_copy(thread);
}

// ------------------------------------------------------------ IQ Option ---

void iqoption_copy(digital::Buy_low& thread, double input_amount)
{
    auto& st = global_value::state();
    Copy c(thread);
    c.stake = input_amount;
    c.broker = std::string(global_value::SharedState::broker_name_VO_VAVIVE);
    c.mode = st.Account_Mode.get();
    c.account = session_account();
    c.start = now_text();
    std::shared_ptr<diroderorir::VO_Vavive> client;
    const auto checks = [&] {
        read_record(c);
        check_direction_and_expiry(c, "call", "put");
        c.direction.clear();  // the record names the leader's instrument itself
        read_leader(c);
        client = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(st.I_want_money.get());
        if (!client)
            throw Refused{std::string(kNoFollowerClient)};
    };
    if (!passes(c, checks))
        return;

    diroderorir::VO_Vavive::DigitalOrder placed;
    try {
        placed = client->buy_digital(c.stake, c.instrument_id);
    } catch (const platform::OrdersStopped&) {
        // The program began to close while the order was on its way.
        c.refuse(std::string(kInterrupted));
        return;
    }
    if (placed.order_id.is_null()) {
        // Refused or never answered: the client tells the two apart by nothing.
        c.refuse(std::string(kCopyNotOpened));
        return;
    }
    console(platform::py::dumps(placed.order_changed) + " \n\n");
    const Json* raw = diroderorir::nested_find(placed.order_changed, {"msg", "raw_event"});
    const Json* position = raw ? platform::find_member(*raw, "position_id") : nullptr;
    const Json* order = raw ? platform::find_member(*raw, "id") : nullptr;
    const Json* created = raw ? platform::find_member(*raw, "create_at") : nullptr;
    const Json* underlying = raw ? platform::find_member(*raw, "instrument_underlying") : nullptr;
    // Once the copy is over, whatever its road (its order's change that
    // never came included), the events the broker filed for its order and
    // its position go with it.
    const diroderorir::VO_Vavive::TradeEvents forget_events{*client, placed.order_id, position ? *position : Json()};
    if (!position || position->is_null()) {
        c.refuse(std::string(kNoPosition));
        return;
    }
    const std::string asset = underlying && underlying->is_string() ? underlying->get<std::string>() : std::string();
    const std::optional<double> created_ms = created ? number_of(*created) : std::nullopt;
    const double follower_open_ms = created_ms ? *created_ms : now_ms();
    const std::string follower_email = c.account.email.value_or("");

    thread.follower_id = *position;
    st.copied_positions.set(thread.follower_id, {client, c.broker, c.mode});
    const bool paired = pair_with_leader(thread);
    close_if_leader_closed(c, client);

    // The open copy is reported beside its result wait, not before it: a
    // vendor's server that is slow or down never holds the copy's result or
    // its record. The reports that must come after it wait for it, and so
    // does the end of the copy. The report runs on its own thread, or, when
    // none can be started, at its first wait.
    std::shared_future<bool> reported;
    if (paired) {
        const std::optional<double> leader_ms = leader_open_ms(thread);
        reported = std::async(std::launch::async | std::launch::deferred,
                              [mode = c.mode, follower_email, leader_email = c.leader_email, id = thread.follower_id,
                               signal_id = thread.signal_id, opened = leader_ms ? Json(*leader_ms / 1000) : Json(),
                               bound = report_timeout()] {
                                  const bool taken = interaction_with_server::Insert_follower_active_trade(
                                      mode, follower_email, leader_email, id, signal_id, opened, {bound});
                                  if (!taken)
                                      vendor_failed("the open copy " + platform::py::str(id) + " was not reported");
                                  return taken;
                              })
                       .share();
    }

    const long long duration = std::max(c.seconds_left, 60LL);
    const diroderorir::CheckWinResult r =
        client->check_win(order ? *order : thread.follower_id, result_timeout(duration), 2);
    TradeResult result = TradeResult::timed_out();
    if (r.status == diroderorir::CheckWinResult::Status::Closed)
        result = TradeResult::closed(r.profit);
    else if (r.status == diroderorir::CheckWinResult::Status::Cancelled)
        result = TradeResult::cancelled();
    finish(c, follower_open_ms, paired, result, asset, c.instrument_id, reported);
    if (reported.valid() && reported.get() &&
        !interaction_with_server::Delete_follower_active_trade(c.mode, follower_email, thread.follower_id,
                                                               {report_timeout()}))
        vendor_failed("the report of the open copy " + platform::py::str(thread.follower_id) + " was not withdrawn");
    forget_copy(thread);
}

// ------------------------------------------------------------- closing ---

void set_before_leader_close_check_hook(std::function<void()> hook)
{
    g_before_leader_close_check.set(std::move(hook));
}

std::vector<Json> close_copied_positions(const std::vector<Json>& follower_ids, const global_value::CopiedPosition& at)
{
    std::vector<Json> closed;
    if (follower_ids.empty())
        return closed;
    const std::shared_ptr<BrokerClient> client = at.client.lock();
    if (at.broker == global_value::SharedState::broker_name_VO_VAVIVE) {
        auto iq = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(client);
        if (!iq)
            throw std::runtime_error("no IQ Option client to close the copies on");
        const std::optional<Json> answer = follower_ids.size() > 1
                                               ? iq->close_digital_option_batch(Json(follower_ids))
                                               : iq->close_digital_option(follower_ids.front());
        if (answer && platform::py_equal(*answer, true))
            closed = follower_ids;
        else
            console("IQ Option did not close " + platform::py::dumps(Json(follower_ids)) + ": " +
                    (answer ? platform::py::dumps(*answer) : std::string("no answer")));
    } else if (at.broker == global_value::SharedState::broker_name_Olymp_Trade) {
        auto olymp = std::dynamic_pointer_cast<olymptrade_client::Olymptrade>(client);
        if (!olymp)
            throw std::runtime_error("no Olymp Trade client to close the copies on");
        for (const Json& id : follower_ids)
            if (olymp->sell_option(id, at.account_mode))
                closed.push_back(id);
    } else if (at.broker == global_value::SharedState::broker_name_Pocket_option) {
        auto pocket = std::dynamic_pointer_cast<pocketoption_client::PocketOption>(client);
        if (!pocket)
            throw std::runtime_error("no Pocket Option client to close the copies on");
        for (const Json& id : follower_ids) {
            // A cancel the closed link dropped sold nothing.
            if (pocket->sell_option(id))
                closed.push_back(id);
            else
                console("Pocket Option did not close " + platform::py::dumps(id) + ": its link is not open");
        }
    } else {
        console("no copies can be closed on the broker \"" + at.broker + "\"");
    }
    return closed;
}

}  // namespace robot
