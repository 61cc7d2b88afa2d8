/*
 * Turns a leader client's position messages into threads that copy or close trades. A message
 * comes in through the observer set by follow or directly through on_message, and handle reduces
 * it to a copy record or a close record. It then checks the position id against those already
 * handled and gives a new thread to FollowerThreads. The switch, the leader and both id maps live
 * in a shared State, so a message being handled can outlast the feed object.
 */
#include "robot/leader_feed.h"

#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "robot/buy_contract.h"
#include "robot/digital.h"
#include "robot/follower_thread.h"

#include <atomic>

namespace robot {

using platform::Json;

namespace {

constexpr std::string_view kLogger = "robot.leader_feed";

// The first of the members that is there.
const Json* first_of(const Json* object, std::initializer_list<const char*> keys)
{
    // A missing parent object counts as a missing member, so lookups can be chained without a test
    // at each step.
    if (!object)
        return nullptr;
    for (const char* key : keys)
        if (const Json* v = platform::find_member(*object, key); v && !v->is_null())
            return v;
    return nullptr;
}

// The pointers lead into the message that was parsed and are valid only as long as it lives; raw
// stays null when the message has no raw_event.
struct Position {
    std::string status;
    const Json* msg = nullptr;
    const Json* raw = nullptr;
    const Json* id = nullptr;
};

// A leader's digital position message, or nothing.
std::optional<Position> digital_position(const Json& message)
{
    const Json* name = platform::find_member(message, "name");
    if (!name || *name != "position-changed")
        return std::nullopt;
    Position p;
    p.msg = platform::find_member(message, "msg");
    const Json* source = first_of(p.msg, {"source"});
    const Json* status = first_of(p.msg, {"status"});
    if (!source || *source != "digital-options" || !status || !status->is_string())
        return std::nullopt;
    p.status = status->get<std::string>();
    p.raw = first_of(p.msg, {"raw_event"});
    // The raw event's position_id comes first, then the message's own id, then external_id. The id
    // is the key for repeated messages, so changing this order changes which messages count as the
    // same position.
    p.id = first_of(p.raw, {"position_id"});
    if (!p.id)
        p.id = first_of(p.msg, {"id", "external_id"});
    if (!p.id)
        return std::nullopt;
    return p;
}

}  // namespace

struct LeaderPositionFeed::State {
    Leader leader;
    TextSink sink;
    // Atomic, so that stop can be called on another thread than the one bringing messages.
    std::atomic<bool> on{true};
    // Positions already handed on, so a repeated message starts nothing.
    global_value::FollowerMap<bool> opened{&global_value::leader_id_text};
    global_value::FollowerMap<bool> closed{&global_value::leader_id_text};

    void start(std::unique_ptr<FollowerThread> thread)
    {
        FollowerThreads::instance().start(std::move(thread));
    }
};

LeaderPositionFeed::LeaderPositionFeed(Leader leader, TextSink sink) : state_(std::make_shared<State>())
{
    state_->leader = std::move(leader);
    state_->sink = std::move(sink);
    // Reads the name from state_ because the parameter has been moved from by now. The entry
    // replaces an earlier one for the same e-mail and is not removed with the feed.
    global_value::state().email_nickname_pair.update(
        [&](auto& pairs) { pairs[state_->leader.email] = state_->leader.nick_name; });
}

LeaderPositionFeed::~LeaderPositionFeed()
{
    stop();
}

void LeaderPositionFeed::stop()
{
    // The observer stays installed on the client and merely ignores what comes later; a message
    // already past the test is still handled to its end.
    state_->on = false;
}

void LeaderPositionFeed::follow(const std::shared_ptr<diroderorir::VO_Vavive>& leader_client)
{
    // A weak pointer keeps the client's callback from holding the state alive; lock then holds it
    // for the length of one message.
    std::weak_ptr<State> weak = state_;
    // Installed before the subscription is sent, so that the first position change already finds
    // its observer.
    leader_client->set_call_back_for_client([weak](const Json& message) {
        if (const auto state = weak.lock(); state && state->on) {
            global_value::guarded("LeaderPositionFeed.on_message", [&] {
                // The feed object may be gone; its state is what the message needs.
                LeaderPositionFeed::handle(*state, message);
            });
        }
    });
    global_value::guarded("LeaderPositionFeed.follow", [&] {
        leader_client->position_change_all("subscribeMessage", leader_client->get_balance_id());
    });
}

void LeaderPositionFeed::on_message(const Json& message)
{
    if (state_->on)
        handle(*state_, message);
}

void LeaderPositionFeed::handle(State& state, const Json& message)
{
    if (auto record = copy_record(message, state.leader)) {
        const Json id = (*record)["position_id"];
        if (state.opened.contains(id))
            return;
        // Once the program has begun to close, no copy is placed any more.
        if (orders_stopped()) {
            platform::log::error(kLogger, "the program is closing: the leader's position " + platform::py::str(id) +
                                              " is not copied");
            return;
        }
        // Marked before the thread is made: if making or starting it throws, a repeated message
        // does not try the same position again. The refusal above leaves the position unmarked.
        state.opened.set(id, true);
        auto thread = std::make_unique<digital::Buy_low>(std::move(*record));
        if (state.sink) {
            // Connected before the start, so no early text is lost. Without a receiver object the
            // lambda runs directly on the emitting thread, and its own copy of the sink does not
            // depend on the feed.
            QObject::connect(thread.get(), &digital::TradeTextThread::send_return_text_to_TradingLists,
                             [sink = state.sink](const QString& text) { sink(text); });
        }
        state.start(std::move(thread));
        return;
    }
    // Reached only when the message is not an opening. The position need not be in opened, so the
    // close of one this feed never copied starts a thread as well.
    if (auto record = close_record(message, global_value::state().Account_Mode.get())) {
        const Json id = (*record)["id"];
        if (state.closed.contains(id))
            return;
        state.closed.set(id, true);
        state.start(std::make_unique<digital::Buy_Back>(std::move(*record)));
    }
}

std::optional<Json> LeaderPositionFeed::copy_record(const Json& message, const Leader& leader)
{
    const std::optional<Position> p = digital_position(message);
    if (!p || p->status != "open")
        return std::nullopt;
    // For each value the raw event is asked first and the outer message second, so a message
    // without raw_event can still fill the record from instrument_id, invest and open_time.
    const Json* instrument = first_of(p->raw, {"instrument_id"});
    if (!instrument)
        instrument = first_of(p->msg, {"instrument_id"});
    const Json* amount = first_of(p->raw, {"buy_amount", "amount"});
    if (!amount)
        amount = first_of(p->msg, {"invest"});
    const Json* opened = first_of(p->raw, {"create_at", "open_time_millisecond"});
    if (!opened)
        opened = first_of(p->msg, {"open_time"});
    Json record = Json::object();
    record["position_id"] = *p->id;
    // A value found nowhere is entered as null, so the record has the same keys whatever the
    // message held. Amounts and times are taken over without converting units.
    record["create_at"] = opened ? *opened : Json();
    record["instrument_id"] = instrument ? *instrument : Json();
    record["amount"] = amount ? *amount : Json();
    record["email"] = leader.email;
    record["nick_name"] = leader.nick_name;
    return record;
}

std::optional<Json> LeaderPositionFeed::close_record(const Json& message, const std::string& account_mode)
{
    const std::optional<Position> p = digital_position(message);
    if (!p || p->status != "closed")
        return std::nullopt;
    // The same leader position id goes in under both keys; handle reads "id" to detect repeats.
    return Json{{"id", *p->id}, {"position_id", *p->id}, {"Account_Mode", account_mode}};
}

}  // namespace robot
