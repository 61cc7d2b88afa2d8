/*
 * Runs the threads that trade a digital signal, copy a leader's trade and close copies, and sets
 * the follower's client slots. The opening threads need a stake, then hand over to a broker
 * function chosen from the shared state. The closing threads mark the leader ids closed, take
 * their pairings out of ID_MAPPING and close the copies grouped by where each was opened. Pairings
 * of copies that were not confirmed closed go back into the map, so a later close record can find
 * them again.
 */
#include "robot/digital.h"

#include "amount.h"
#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/pytext.h"
#include "robot/buy_contract.h"
#include "robot/copy_trade.h"
#include "robot/iqoption_wrapper.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace robot::digital {

using platform::Json;

namespace {

// A string comes back without quotes, any other value in its printed form: the number 7 gives "7".
// A missing key throws.
std::string text_member(const Json& js, const char* key)
{
    const Json& value = js.at(key);
    return value.is_string() ? value.get<std::string>() : platform::py::str(value);
}

using global_value::SharedState;

}  // namespace

// ============================================================ trade text ===

std::string TradeTextThread::leader_nick_name() const
{
    return text_member(js, "nick_name");
}

void TradeTextThread::print_trade(const Json& delay, const Json& profit)
{
    // The call is virtual, so a Buy_low shows its own nick_name here once that is set.
    const std::string nick = leader_nick_name();
    const std::string instrument = text_member(js, "instrument_id");
    const std::string line(14, '-');
    std::string text = line + "\n";
    text += "Leader Nick Name: " + nick + "\n";
    text += "Leader Amount: " + platform::py::str(trader_amount) + "\n";
    text += "Direction: " + instrument + "\n";
    text += "Verivevi Amount: " + platform::py::str(input_amount) + "\n";
    text += "Verivevi profit: " + platform::py::str(profit) + "\n";
    text += "Trade Delay: " + platform::py::str(delay) + "s\n";
    text += line;
    // The whole block goes out as one signal, so summaries of two threads cannot mix line by line.
    Q_EMIT send_return_text_to_TradingLists(QString::fromStdString(text));
}

// ==================================================== digital trade thread ===

Buy::Buy(Json js_)
    : TradeTextThread(std::move(js_), "digital.Buy.run"),
      active(text_member(js, "symbol")),
      direction(text_member(js, "side")),
      price(amount::get_amount())
{
    // Reads js, the base class's member, as the initializers do: js_ was already moved from when
    // they ran. Without an "amount" the leader amount stays null.
    if (const Json* amount = platform::find_member(js, "amount"))
        trader_amount = *amount;
    input_amount = price ? Json(*price) : Json();
}

void Buy::body()
{
    console(platform::py::dumps(js));
    const auto& st = global_value::state();
    // The broker name is optional, and an unset one differs from any name: with nobody logged in
    // the thread ends here too, without a message.
    if (st.login_session->broker_name.get() != SharedState::broker_name_VO_VAVIVE)
        return;
    // The stake was fixed in the constructor, so a stake rule changed since then does not affect
    // this trade.
    if (!price) {
        console("no stake for the digital trade; the signal is not traded");
        return;
    }
    iqoption_buy_digital(*this);
}

// ============================================================ copy thread ===

Buy_low::Buy_low(Json js_) : TradeTextThread(std::move(js_), "digital.Buy_low.run") {}

// An empty nick_name counts as not set; the record's "nick_name" is used then, and throws when it
// is missing.
std::string Buy_low::leader_nick_name() const
{
    return nick_name.empty() ? TradeTextThread::leader_nick_name() : nick_name;
}

void Buy_low::body()
{
    console(platform::py::dumps(js));
    // Not wrapped on its own: a failing stake rule ends the copy here.
    const std::optional<double> stake = amount::get_amount();
    if (!stake) {
        console("no stake for the copy; it is not placed");
        return;
    }
    auto& st = global_value::state();
    // This slot is looked at first, so while it is filled it decides the route whatever broker
    // name the session has.
    if (st.I_want_money_olymptrade.get()) {
        olymptrade_buy_digital(*this, *stake);
        return;
    }
    if (st.login_session->broker_name.get() == SharedState::broker_name_Pocket_option) {
        pocketoption_buy_digital(*this, *stake);
        return;
    }
    // Everything else ends up here, a session without a broker name included.
    iqoption_copy(*this, *stake);
}

// ========================================================== close threads ===

namespace {

// A leader id as a whole number, as int() takes one; throws otherwise.
Json integer_id(const Json& id)
{
    if (id.is_number_integer())
        return id;
    // The limit stays below the largest long long (about 9.223e18), so the cast cannot overflow;
    // NaN and infinity fail isfinite. The fraction is cut towards zero: 12.9 gives 12 and -12.9
    // gives -12.
    if (id.is_number_float() && std::isfinite(id.get<double>()) && std::fabs(id.get<double>()) < 9.2e18)
        return Json(static_cast<long long>(std::trunc(id.get<double>())));
    if (id.is_string())
        if (const auto n = platform::py::to_int(id.get_ref<const std::string&>()))
            return Json(*n);
    // Null, booleans, lists and strings that to_int cannot read end here.
    throw std::invalid_argument("the leader position id " + platform::py::dumps(id) + " is no whole number");
}

// The result refers into js, so it is valid only as long as the record is. A missing key throws
// like a value of the wrong type.
const Json& list_member(const Json& js, const char* key)
{
    const Json& ids = js.at(key);
    if (!ids.is_array())
        throw std::invalid_argument(std::string("the close record's \"") + key + "\" is not a list");
    return ids;
}

// Marks the leader trades closed: a copy of them not placed yet is not
// placed, and one being placed closes itself.
void mark_closed(const std::vector<Json>& leader_ids)
{
    // Taken once, so all ids of one close record carry the same time.
    const double now = platform::time_seconds();
    for (const Json& id : leader_ids)
        global_value::state().leader_closed.set(id, now);
}

// One pairing taken out of ID_MAPPING. The follower id is what gets closed; the leader id is kept
// as the key for putting the pairing back.
struct Mapped {
    Json leader;
    Json follower;
};

// The mapped leader ids, each at its first occurrence, with their copies,
// taken out of the pairings: a copy's own thread, which closes its copy when
// it finds the leader closed, then finds no pairing and leaves the close to
// this thread.
std::vector<Mapped> collect(const std::vector<Json>& leader_ids)
{
    auto& st = global_value::state();
    std::vector<Mapped> out;
    // erase() hands back what it removed, so a repeated id or one without a copy adds nothing: for
    // ids 5, 5, 8 with only 5 paired to 70, the result is the single pair 5 and 70.
    for (const Json& id : leader_ids)
        if (std::optional<Json> follower = st.ID_MAPPING.erase(id))
            out.push_back({id, std::move(*follower)});
    return out;
}

// Where a copy was opened; `fallback` for a copy this process did not open.
global_value::CopiedPosition where_opened(const Json& follower, const global_value::CopiedPosition& fallback)
{
    return global_value::state().copied_positions.find(follower).value_or(fallback);
}

// The brokers on which a close is attempted. Any other name, also the empty one of a session
// without a broker, makes close_and_forget drop the pairings.
bool closes_anywhere(const std::string& broker)
{
    return broker == SharedState::broker_name_VO_VAVIVE || broker == SharedState::broker_name_Olymp_Trade ||
           broker == SharedState::broker_name_Pocket_option;
}

// Closes the copies, grouped by where each was opened, and puts back the
// pairings of the copies the broker did not take. A group that fails does
// not stop the others. `batch`: IQ Option closes go as one batch always.
void close_and_forget(const std::vector<Mapped>& copies, const global_value::CopiedPosition& fallback, bool batch)
{
    auto& st = global_value::state();
    // Groups keep the order of first appearance: copies A, B, C with A and C opened in the same
    // place give the groups A, C and then B.
    std::vector<std::pair<global_value::CopiedPosition, std::vector<Mapped>>> groups;
    for (const Mapped& m : copies) {
        const global_value::CopiedPosition at = where_opened(m.follower, fallback);
        // The clients are weak pointers, compared by ownership in both directions. That needs no
        // lock and still tells two clients apart after they are gone.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            return g.first.broker == at.broker && g.first.account_mode == at.account_mode &&
                   !g.first.client.owner_before(at.client) && !at.client.owner_before(g.first.client);
        });
        if (it == groups.end())
            groups.push_back({at, {m}});
        else
            it->second.push_back(m);
    }
    for (auto& [at, members] : groups) {
        std::vector<Json> ids;
        for (const Mapped& m : members)
            ids.push_back(m.follower);
        // Stays empty when the close throws, so every pairing of the group is put back below.
        std::vector<Json> closed;
        if (!closes_anywhere(at.broker)) {
            // No broker of this session holds copies: nothing to close them on.
            console("no copies can be closed on the broker \"" + at.broker + "\"; their pairings are dropped");
            // Counting them as closed makes the loop below erase their records and restore no
            // pairing.
            closed = ids;
        } else {
            try {
                // A batch record that leaves a single copy in the group calls the batch close
                // directly; all other closes go through close_copied_positions.
                if (batch && at.broker == SharedState::broker_name_VO_VAVIVE && ids.size() == 1) {
                    auto iq = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(at.client.lock());
                    if (!iq)
                        throw std::runtime_error("no IQ Option client to close the copies on");
                    const auto answer = iq->close_digital_option_batch(Json(ids));
                    // Only an answer equal to true counts as closed. No answer, or a different
                    // one, leaves the copy paired.
                    if (answer && platform::py_equal(*answer, true))
                        closed = ids;
                } else {
                    closed = close_copied_positions(ids, at);
                }
            } catch (const std::exception& e) {
                console(std::string("the copies were not closed: ") + e.what());
            }
        }
        for (const Mapped& m : members) {
            const bool done = std::any_of(closed.begin(), closed.end(),
                                          [&](const Json& id) { return platform::py_equal(id, m.follower); });
            // The pairing is already out of the map, so a closed copy loses only its record of
            // where it was opened. A copy still open keeps that record, which the next attempt
            // needs to choose the client.
            if (done)
                st.copied_positions.erase(m.follower);
            else
                st.ID_MAPPING.set(m.leader, m.follower);
        }
    }
}

// Only a fallback for copies without a record of their own. An unset broker name becomes "".
global_value::CopiedPosition session_position()
{
    const auto& st = global_value::state();
    return {st.login_session->login_broker.get(), st.login_session->broker_name.get().value_or(""),
            st.Account_Mode.get()};
}

// Uses the follower's IQ Option slot, not the session's login. The broker name is fixed, so these
// copies are always tried, even when the slot is empty.
global_value::CopiedPosition follower_iq_position()
{
    const auto& st = global_value::state();
    return {st.I_want_money.get(), std::string(SharedState::broker_name_VO_VAVIVE), st.Account_Mode.get()};
}

}  // namespace

Buy_Back::Buy_Back(Json js_) : FollowerThread(std::move(js_), "digital.Buy_Back.run") {}

void Buy_Back::body()
{
    std::vector<Json> leader_ids;
    // "id" wins when both keys are present; with neither, nothing is marked or closed. The ids are
    // used as they come, without the conversion Buy_Back_low makes.
    if (const Json* id = platform::find_member(js, "id"))
        leader_ids.push_back(*id);
    else if (platform::find_member(js, "ids"))
        for (const Json& id : list_member(js, "ids"))
            leader_ids.push_back(id);
    else
        return;
    // The mark must come before collect(): a copy that gets its pairing only after collect() has
    // looked can still find its leader closed.
    mark_closed(leader_ids);
    close_and_forget(collect(leader_ids), session_position(), false);
}

Buy_Back_low::Buy_Back_low(Json js_) : FollowerThread(std::move(js_), "digital.Buy_Back_low.run") {}

void Buy_Back_low::body()
{
    // Makes "12" and 12 the same key for the mark and the pairing. A bad id throws before anything
    // is marked.
    const Json id = integer_id(js.at("id"));
    mark_closed({id});
    close_and_forget(collect({id}), follower_iq_position(), false);
}

Buy_Back_low_batch::Buy_Back_low_batch(Json js_) : FollowerThread(std::move(js_), "digital.Buy_Back_low_batch.run") {}

void Buy_Back_low_batch::body()
{
    std::vector<Json> leader_ids;
    for (const Json& id : list_member(js, "id"))
        leader_ids.push_back(id);
    mark_closed(leader_ids);
    const std::vector<Mapped> copies = collect(leader_ids);
    if (!copies.empty()) {
        close_and_forget(copies, follower_iq_position(), true);
        return;
    }
    // Nothing of these is copied: the broker is still told, with an empty list.
    if (auto iq = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(global_value::state().I_want_money.get()))
        iq->close_digital_option_batch(Json::array());
}

// ======================================================= follower clients ===

void take_follower_clients_from_session()
{
    auto& st = global_value::state();
    const std::optional<std::string> broker = st.login_session->broker_name.get();
    const std::shared_ptr<BrokerClient> client = st.login_session->login_broker.get();
    // An unset broker name equals neither constant, so both slots become null. Each login
    // overwrites both, so no client of an earlier login stays behind.
    st.I_want_money.set(broker == SharedState::broker_name_VO_VAVIVE ? client : nullptr);
    st.I_want_money_olymptrade.set(broker == SharedState::broker_name_Olymp_Trade ? client : nullptr);
}

// Only the slots are emptied: a thread that already took a client holds its own shared pointer to
// it.
void clear_follower_clients()
{
    auto& st = global_value::state();
    st.I_want_money.set(nullptr);
    st.I_want_money_olymptrade.set(nullptr);
}

}  // namespace robot::digital
