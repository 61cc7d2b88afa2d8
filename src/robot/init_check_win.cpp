/*
 * Waits for a copied position to appear in the follower's IQ Option history and reports its result
 * to the server. Check_Win asks raw_check_win repeatedly until the position is found, the time is
 * up or a stop is requested, then works out profit, amount and delay and sends two reports. The
 * free check_win polls in a similar way but only returns the profit. Both fetch the client from
 * the shared slot for each question, so a client replaced meanwhile is used from the next question
 * on.
 */
#include "robot/init_check_win.h"

#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "interaction_with_server.h"
#include "platform/pytext.h"
#include "robot/G_low_switch_action.h"
#include "robot/copy_trade.h"

#include <cmath>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace robot {

using platform::Json;

namespace {

// Accepts whole numbers and strings that hold one: "12" gives 12, while 12.0 throws. Check_Win
// calls it while being constructed, so a bad id reaches the creator and no thread starts.
long long whole_id(const Json& id, const char* what)
{
    if (id.is_number_integer())
        return id.get<long long>();
    if (id.is_string())
        if (const auto n = platform::py::to_int(id.get_ref<const std::string&>()))
            return *n;
    throw std::invalid_argument(std::string(what) + " " + platform::py::dumps(id) + " is no whole number");
}

std::shared_ptr<diroderorir::VO_Vavive> follower_client()
{
    auto client = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(global_value::state().I_want_money.get());
    // Reached for an empty slot and for a client of another broker. In Check_Win the exception
    // ends the watch without a report.
    if (!client)
        throw std::runtime_error("no follower IQ Option client (I_want_money) to ask for the position");
    return client;
}

// The result refers into `object`, which must outlive it.
const Json& member(const Json& object, const char* key)
{
    const Json* value = platform::find_member(object, key);
    if (!value)
        throw std::invalid_argument(std::string("the position has no \"") + key + "\"");
    return *value;
}

double number(const Json& value, const char* what)
{
    const std::optional<double> n = number_of(value);
    if (!n)
        throw std::invalid_argument(std::string(what) + " " + platform::py::dumps(value) + " is not a number");
    return *n;
}

// close_profit_enrolled - invest_enrolled to 2 places; whole numbers stay whole.
Json profit_of(const Json& position)
{
    const Json& closed = member(position, "close_profit_enrolled");
    const Json& invested = member(position, "invest_enrolled");
    // Whole amounts are subtracted exactly: 185 closed on 100 invested gives 85, and 0 on 100
    // gives -100. If either has a fraction the result is rounded: 18.456 on 10 gives 8.46.
    if (closed.is_number_integer() && invested.is_number_integer())
        return Json(closed.get<long long>() - invested.get<long long>());
    return Json(platform::py::round(number(closed, "close_profit_enrolled") - number(invested, "invest_enrolled"), 2));
}

}  // namespace

Check_Win::Check_Win(Json Trader_email_, Json Account_Mode_, Json Follower_email_, const Json& follower_id_,
                     const Json& signal_id_, Json signal_open_time_)
    : FollowerThread(Json::object(), "init_check_win.Check_Win.run"),
      Trader_email(std::move(Trader_email_)),
      Account_Mode(std::move(Account_Mode_)),
      Follower_email(std::move(Follower_email_)),
      follower_id(whole_id(follower_id_, "follower_id")),
      signal_id(whole_id(signal_id_, "signal_id")),
      signal_open_time(std::move(signal_open_time_))
{
}

void Check_Win::body()
{
    // Set once for the whole watch, so slow answers use up the same time as the pauses.
    const auto deadline =
        std::chrono::steady_clock::now() + follower_setting_seconds("follower/result_watch_timeout_seconds");
    std::optional<Json> position;
    for (;;) {
        position = raw_check_win(follower_id);
        if (position)
            break;
        // Checked only after a question, so the history is asked at least once.
        if (std::chrono::steady_clock::now() >= deadline) {
            platform::py::print("the copied position " + std::to_string(follower_id) +
                                " did not reach the history in time; nothing is reported");
            return;
        }
        // A stop request ends the pause at once, and the thread leaves without reporting.
        if (!pause(poll_period_))
            return;
    }
    // From here to the delay every value is read before the first report goes out: a missing field
    // throws and nothing is sent.
    const Json profit = profit_of(*position);
    Json amount;
    double open_time = 0;
    const Json& source = member(*position, "source");
    // Digital options carry the stake and open time on the position itself; other sources have
    // them inside "raw_event". Both times are in milliseconds and become seconds: 1700000000500
    // gives 1700000000.5.
    if (source.is_string() && source.get<std::string>() == "digital-options") {
        amount = member(*position, "invest");
        open_time = number(member(*position, "open_time"), "open_time") / 1000;
    } else {
        const Json& raw = member(*position, "raw_event");
        amount = member(raw, "amount");
        open_time = number(member(raw, "open_time_millisecond"), "open_time_millisecond") / 1000;
    }
    // signal_open_time has to be in seconds as well: a copy opened at 1700000002.5 for a signal of
    // 1700000000 has a delay of 2.5.
    const double delay = open_time - number(signal_open_time, "signal_open_time");
    const interaction_with_server::Retry retry{report_timeout()};
    // The active trade is removed first, then the history row is added; both calls use the same
    // retry limit.
    interaction_with_server::Delete_follower_active_trade(Account_Mode, Follower_email, follower_id, retry);
    interaction_with_server::Insert_to_trader_history(Trader_email, Account_Mode, Follower_email, amount, profit,
                                                      open_time, delay, follower_id, signal_id, retry);
}

// An empty result means "not there yet", for no reply as well as for a list without the id, and
// the caller asks again. A malformed answer throws instead, which ends the watch.
std::optional<Json> raw_check_win(long long external_id)
{
    const std::optional<Json> reply = follower_client()->get_history_positions(Json(external_id));
    if (!reply)
        return std::nullopt;
    const Json* positions = diroderorir::nested_find(*reply, {"msg", "positions"});
    if (!positions || !positions->is_array())
        throw std::invalid_argument("the history answer holds no position list");
    std::optional<Json> found;
    for (const Json& position : *positions)  // the last match wins
        if (platform::py_equal(member(position, "external_id"), Json(external_id)))
            found = position;
    return found;
}

// Empty when time ran out or a stop was seen. At least one question is asked, even with a zero
// timeout; `stop` may be null.
std::optional<double> check_win(const Json& external_id, double polling_time, std::chrono::milliseconds timeout,
                                const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::optional<double> profit = follower_client()->raw_check_win(external_id))
            return profit;
        // The flag is read only here, so a stop set during the sleep takes effect after one more
        // question.
        if (std::chrono::steady_clock::now() >= deadline || (stop && stop->load()))
            return std::nullopt;
        // The pause between two questions to the broker, not a wait for a
        // state of ours; never past the deadline.
        const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, polling_time)));
        // With 5 seconds between questions and 2 left, it sleeps 2, asks a last time and gives up.
        // A negative polling time counts as zero, so questions follow without a pause.
        std::this_thread::sleep_for(std::min(pause, deadline - std::chrono::steady_clock::now()));
    }
}

}  // namespace robot
