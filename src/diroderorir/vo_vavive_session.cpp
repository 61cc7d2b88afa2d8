// The session side of the IQ Option facade: connect, balances, profile,
// asset tables, payouts, trader queries, candles and market streams.
#include "diroderorir/vo_vavive.h"

#include "diroderorir/constants.h"
#include "diroderorir/country_id.h"
#include "diroderorir/numbers.h"
#include "diroderorir/ws/chanels/base.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>
#include <thread>

namespace diroderorir {

using platform::Json;

namespace {

// The facade writes its lines to the program's main log.
void log_error(const std::string& text)
{
    platform::log::error("", text);
}

// Sent as the User-Agent session header from construction on, until set_session replaces the
// header set. The text has to stay a single header value without line breaks.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/66.0.3359.139 Safari/537.36";

// Candles kept per asset and size for a stream whose caller set no maximum
// (a stream started on its own or re-opened after a reconnect).
constexpr long long kDefaultMaxdict = 100;

// Limit for the two candle starts. Their loops send the subscription again after a silent second,
// so a stream that never answers costs about twenty requests before the start gives up.
constexpr auto kCandleStartDeadline = std::chrono::seconds(20);

// Depth of facade connects on this thread: a stream start inside the replay
// of one does not start another.
thread_local int t_facade_connect_depth = 0;

// Events that connect subscribes to without routing filters, once a balance is selected. The list
// is a function-local static, so it is built on the first call and shared by reference afterwards.
const std::vector<std::string>& account_events()
{
    static const std::vector<std::string> events{
        "internal-billing.balance-created",         "internal-billing.auth-balance-changed",
        "internal-billing.balance-changed",         "internal-billing.marginal-changed",
        "tournaments.user-registered-in-tournament", "tournaments.user-tournament-position-changed"};
    return events;
}

// Turns seconds into whole milliseconds. A negative input becomes zero and a fraction of a
// millisecond is cut off: 0.25 gives 250, 0.0015 gives 1, -2 gives 0.
std::chrono::milliseconds to_ms(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

// Gives a reference to the member, not a copy, so the object passed in has to outlive the result.
// A missing key throws, which lets the table builders below chain calls without testing each
// level.
const Json& require(const Json& object, const char* key)
{
    const Json* found = platform::find_member(object, key);
    if (!found)
        throw std::runtime_error(std::string("missing key '") + key + "'");
    return *found;
}

// The asset name after the first "." of an active's name.
std::string rule_a(const Json& name)
{
    const std::string text = name.is_string() ? name.get<std::string>() : platform::py::str(name);
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        throw std::runtime_error("asset name without '.': " + text);
    // Keeps everything behind the first dot, later dots included: "front.EURUSD" gives "EURUSD"
    // and "a.b.c" gives "b.c". The text rule_b returns for that last name is different.
    return text.substr(dot + 1);
}

// The second dot-separated field of an active's name.
std::string rule_b(const Json& name)
{
    const std::string text = name.is_string() ? name.get<std::string>() : platform::py::str(name);
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        throw std::runtime_error("asset name without '.': " + text);
    const std::string rest = text.substr(dot + 1);
    // For "a.b.c" the rest is "b.c" and the result "b". With no second dot, find returns npos and
    // substr then keeps the whole rest, so "front.EURUSD" gives "EURUSD".
    return rest.substr(0, rest.find('.'));
}

bool is_true(const Json& v)
{
    return platform::py_equal(v, true);
}

bool is_false(const Json& v)
{
    return platform::py_equal(v, false);
}

// "all", a listed size, or none for anything else (a text of digits too:
// the public stream operations take numbers).
std::optional<long long> listed_size(const Json& size)
{
    // A floating-point 60.0 fails this test and is refused, although its value is in the list.
    if (!size.is_number_integer())
        return std::nullopt;
    const long long s = size.get<long long>();
    const auto& sizes = VO_Vavive::size();
    if (std::find(sizes.begin(), sizes.end(), s) == sizes.end())
        return std::nullopt;
    return s;
}

bool is_all(const Json& size)
{
    return size.is_string() && size.get<std::string>() == "all";
}

// Reads a size for the single-stream operations. It also has to take text, because
// re_subscribe_stream hands over the part of a record behind the comma, such as "60". Membership
// in size() is not tested here.
long long size_number(const Json& size)
{
    return ws::chanels::to_integer(size, "size");
}

// JSON object keys are text, so a start time such as 1700000000 becomes the key "1700000000".
// Readers of the result have to look candles up by that decimal text.
Json map_to_json(const std::map<long long, Json>& candles)
{
    Json out = Json::object();
    for (const auto& [start, candle] : candles)
        out[std::to_string(start)] = candle;
    return out;
}

// Adds the records of one list of a broker reply to the asset table, each
// named by its name_key member (a non-text name by its Python text), and
// swaps the table in whole.
void merge_into_ACTIVES(const Json& data, const char* list_key, const char* name_key)
{
    // The work is done on a private copy. A missing key or an unreadable id throws before the
    // swap, so the shared table then stays as it was and readers never see a half-merged one.
    IdTable table = *ACTIVES();
    const Json& list = require(data, list_key);
    if (!list.is_array())
        throw std::runtime_error(std::string(list_key) + " is not a list");
    for (const Json& record : list) {
        const Json& name = require(record, name_key);
        table.set(name.is_string() ? name.get<std::string>() : platform::py::str(name),
                  ws::chanels::to_integer(require(record, "active_id"), "active_id"));
    }
    replace_ACTIVES(std::move(table));
}

}  // namespace

// ---- nested tables ----

Json nested_dict(int)
{
    // Starts out empty whatever depth is asked for: nested_at adds the levels when a path is first
    // used.
    return Json::object();
}

// Walks the path and creates what is missing, so the caller can assign straight into the result.
// On an empty table the keys {"binary", "EURUSD"} build {"binary":{"EURUSD":{}}} and return the
// inner object. A number or text met on the way is replaced by an empty object and its old value
// is lost; with no keys the table itself comes back.
Json& nested_at(Json& table, const std::vector<std::string>& keys)
{
    Json* at = &table;
    for (const std::string& key : keys) {
        if (!at->is_object())
            *at = Json::object();
        // Indexing with an unknown key inserts a null, and the test below turns that into an
        // object. A null that was stored before is treated the same way.
        Json& next = (*at)[key];
        if (next.is_null())
            next = Json::object();
        at = &next;
    }
    return *at;
}

// Read-only counterpart of nested_at: it creates nothing and gives a null pointer at the first key
// that is absent. The pointer refers into the table and is good only while the table lives
// unchanged.
const Json* nested_find(const Json& table, const std::vector<std::string>& keys)
{
    const Json* at = &table;
    for (const std::string& key : keys) {
        at = platform::find_member(*at, key);
        if (!at)
            return nullptr;
    }
    return at;
}

// ---- construction and settings ----

VO_Vavive::VO_Vavive(std::string email_, std::string password_, ConnectOptions options)
    : email(std::move(email_)), password(std::move(password_)), options_(std::move(options))
{
    // Held apart from options_, because connect overwrites it with the session id of the
    // connection it replaces, while options_ keeps what the caller passed in.
    set_ssid_ = options_.set_ssid;
    SESSION_HEADER_ = {{"User-Agent", kUserAgent}};
}

VO_Vavive::~VO_Vavive()
{
    {
        // The flag is set under the mutex that pause waits on. Otherwise a thread that had just
        // tested the flags and was about to sleep could miss the notification and sleep out its
        // full time.
        std::lock_guard lock(pause_mutex_);
        destroying_ = true;
    }
    pause_cv_.notify_all();
}

// These sizes are what "all" stands for in start_candles_stream and what listed_size accepts.
// start_candles_all_size_stream also walks them to give each one a candle limit, so a new entry
// here adds one history request to an "all" start.
const std::vector<long long>& VO_Vavive::size()
{
    static const std::vector<long long> sizes{1,    5,    10,   15,    30,    60,    120,    300,    600,    900,
                                              1800, 3600, 7200, 14400, 28800, 43200, 86400, 604800, 2592000};
    return sizes;
}

// The setting is asked for on each call, and a zero or negative value falls back to 30 seconds.
// Methods that wait in several rounds apply this limit either per round or to the whole loop, so
// the total wait differs between them.
std::chrono::milliseconds VO_Vavive::reply_timeout()
{
    const int seconds = platform::settings::int_value("iqoption/reply_timeout_seconds");
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

// The result is at least 1, so the loops bounded by it run at least once; zero or a negative
// setting gives 3.
int VO_Vavive::reconnect_attempts()
{
    const int n = platform::settings::int_value("iqoption/reconnect_attempts");
    return n > 0 ? n : 3;
}

// Hands out a shared pointer copied under the lock. A caller that holds it keeps its connection
// object alive even when connect puts another one in its place meanwhile.
std::shared_ptr<DIRoderoRIR> VO_Vavive::api_or_null() const
{
    std::lock_guard lock(api_mutex_);
    return api_;
}

// Throws NotConnected until connect has stored a first connection. close() leaves the pointer in
// place, so afterwards this still returns the closed connection instead of throwing. Loops that
// may reconnect fetch it anew in each round, since a copy taken earlier would still refer to the
// replaced object.
std::shared_ptr<DIRoderoRIR> VO_Vavive::api() const
{
    auto a = api_or_null();
    if (!a)
        throw NotConnected();
    return a;
}

// An interruptible sleep: it ends after d, or early once the client is closed or being destroyed.
// On a client that is already closed it returns at once, so retry loops run through their
// remaining rounds without sleeping here.
void VO_Vavive::pause(std::chrono::duration<double> d)
{
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, d, [&] { return destroying_ || closed_; });
}

bool VO_Vavive::closed() const
{
    std::lock_guard lock(pause_mutex_);
    return destroying_ || closed_;
}

// Used by the retry loops after a failed send. The depth test breaks a cycle: connect replays the
// streams, a stream start that fails calls this method, and without the test it would enter
// connect again on the same thread. Exceptions end here in the log, so the caller's loop goes on
// and meets the failure again in its next request.
void VO_Vavive::reconnect_quietly()
{
    // A closed client stays closed: only an explicit connect opens it again.
    if (t_facade_connect_depth > 0 || closed())
        return;
    try {
        connect();
    } catch (const std::exception& e) {
        log_error(std::string("**error** reconnect failed: ") + e.what());
    }
}

// An entry already present is not added twice. That matters in a replay, where the start methods
// record their stream again although it came from this very list.
void VO_Vavive::add_record(std::vector<std::string>& list, const std::string& entry)
{
    std::lock_guard lock(records_mutex_);
    if (std::find(list.begin(), list.end(), entry) == list.end())
        list.push_back(entry);
}

// Removes the entry wherever it occurs; an unknown entry changes nothing, so stopping a stream
// that was never started is harmless to the list.
void VO_Vavive::remove_record(std::vector<std::string>& list, const std::string& entry)
{
    std::lock_guard lock(records_mutex_);
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

// Returns a copy, and re_subscribe_stream relies on that: the starts it calls take records_mutex_
// themselves and may change the list while the loop is still walking it.
std::vector<std::string> VO_Vavive::subscribe_candle() const
{
    std::lock_guard lock(records_mutex_);
    return subscribe_candle_;
}

std::vector<std::string> VO_Vavive::subscribe_candle_all_size() const
{
    std::lock_guard lock(records_mutex_);
    return subscribe_candle_all_size_;
}

std::vector<std::string> VO_Vavive::subscribe_mood() const
{
    std::lock_guard lock(records_mutex_);
    return subscribe_mood_;
}

// ---- connect and session ----

std::pair<bool, std::string> VO_Vavive::connect()
{
    // Held through the whole login and replay, so two connects cannot overlap, and set_session or
    // setting_2FA_TOKEN called from another thread takes effect only after this one has finished.
    // Failures come back as false with a reason, or as an exception when a later step throws.
    std::lock_guard lock(connect_mutex_);
    {
        std::lock_guard pause_lock(pause_mutex_);
        // Has to come before the replay: while the client counts as closed, pause returns at once
        // and reconnect_quietly declines to work.
        closed_ = false;
    }
    // Counts per thread, so other threads may still call for a reconnect. The guard object below
    // lowers the count on each way out, early returns and exceptions included; if it stayed
    // raised, reconnect_quietly would refuse on this thread from then on.
    ++t_facade_connect_depth;
    struct Depth {
        ~Depth() { --t_facade_connect_depth; }
    } depth;

    // 1-2: close the previous connection and take over its session id.
    if (auto previous = api_or_null()) {
        // The old link may already be broken, and an error while closing it must not prevent the
        // new login.
        try {
            previous->close();
        } catch (...) {
        }
        // Read after the close, from the state the old connection still holds. The id travels to
        // the new connection through options.set_ssid.
        if (auto st = previous->state())
            set_ssid_ = st->SSID();
    }

    // 3-5: a new connection object, logged in.
    ConnectOptions options = options_;
    // Only the local copy receives the current session id and second-factor token, which leaves
    // options_ unchanged for the next connect.
    options.set_ssid = set_ssid_;
    options._2FA_TOKEN = _2FA_TOKEN_;
    auto fresh = DIRoderoRIR::create(platform::settings::value("iqoption/host").toStdString(), email, password,
                                     options);
    {
        // Published before the login, because the replay and the balance steps below reach the
        // connection through api(). A login that fails therefore still leaves this object as the
        // current one.
        std::lock_guard api_lock(api_mutex_);
        api_ = fresh;
    }
    // Cookies and headers are set before the login so that it can already use them. Note the
    // order: cookie first here, header first in the public set_session.
    fresh->set_session(SESSION_COOKIE_, SESSION_HEADER_);
    ConnectResult result;
    try {
        result = fresh->connect();
    } catch (const platform::NetworkError& e) {
        // No answer to the login at all: a failed login like any other.
        return {false, e.what()};
    }
    if (!result.first)
        return {false, result.second.value_or(std::string())};

    // 7: the recorded streams.
    re_subscribe_stream();

    // 8: the balance the dispatcher chose from the first balance list.
    auto current = api();
    // The predicate ignores the list it is given and asks whether a balance id has been set. The
    // second test after the wait catches an id that was set without a further change to the list
    // waking this thread, so a timeout alone does not count as failure.
    const bool selected = current->balances_raw
                              .wait_until_value([&](const Json&) { return !current->balance_id().is_null(); },
                                                reply_timeout())
                              .has_value()
                          || !current->balance_id().is_null();
    if (!selected)
        return {false, "No balance was selected by the broker."};

    // 9-12: position changes per balance, account events, order changes, results.
    const auto balances = get_balances();
    if (!balances)
        return {false, "No balance list from the broker."};
    const Json& list = require(*balances, "msg");
    // One subscription for each balance in the list, not just the selected one. A record without
    // an id throws out of connect; reconnect_quietly catches that, a direct caller has to do so
    // itself.
    if (list.is_array()) {
        for (const Json& record : list)
            position_change_all("subscribeMessage", require(record, "id"));
    }
    for (const std::string& event : account_events())
        api()->subscribeMessage_routingFilters_None(event);
    order_changed_all("subscribeMessage");
    api()->setOptions("", true);
    return {true, std::string()};
}

// The starts run one after another and each may wait for its first data: up to about 20 seconds
// for a candle stream, up to reply_timeout for a mood stream. Two silent candle streams thus hold
// connect up for about 40 seconds. Their false results are ignored and the records remain, but an
// asset name missing from the table throws and ends the replay.
void VO_Vavive::re_subscribe_stream()
{
    for (const std::string& record : subscribe_candle()) {
        // Records have the form "EURUSD,60". The first comma splits them into the asset and the
        // size, which stays text and is converted inside start_candles_one_stream.
        const auto comma = record.find(',');
        start_candles_one_stream(record.substr(0, comma), Json(record.substr(comma + 1)));
    }
    for (const std::string& asset : subscribe_candle_all_size())
        start_candles_all_size_stream(asset);
    for (const std::string& asset : subscribe_mood())
        start_mood_stream(asset);
}

// Only a flag that is present and equal to 0 means disconnected. With no state object, or no flag
// set yet, the answer is true; before the first connect api() throws instead.
bool VO_Vavive::check_connect()
{
    auto st = api()->state();
    if (!st)
        return true;
    const auto flag = st->check_websocket_if_connect();
    return !(flag && *flag == 0);
}

void VO_Vavive::close()
{
    {
        std::lock_guard lock(pause_mutex_);
        // Set before the link is closed, so that a loop whose request now fails finds the client
        // closed in reconnect_quietly and does not open it again.
        closed_ = true;
    }
    pause_cv_.notify_all();
    try {
        auto a = api_or_null();
        if (!a)
            return;
        // The log-out follows the close of the link and happens only with auto_logout set. If the
        // close throws, the log-out is skipped.
        a->close();
        if (options_.auto_logout)
            a->log_out_after_close();
    } catch (...) {
        // Closing is best effort: a dead link or a failed log-out changes nothing.
    }
}

void VO_Vavive::logout()
{
    // The connection's accessors give back a callable and the second pair of parentheses sends the
    // request. The same form appears in most requests below, with the arguments in the second
    // pair.
    api()->logout()();
}

// Only stores the values: a connection that is already open is not touched, and the next connect
// applies them.
void VO_Vavive::set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie)
{
    std::lock_guard lock(connect_mutex_);
    SESSION_HEADER_ = std::move(header);
    SESSION_COOKIE_ = std::move(cookie);
}

std::optional<std::string> VO_Vavive::get_ssid()
{
    auto st = api()->state();
    return st ? st->SSID() : std::nullopt;
}

// The code is kept until the next connect, which passes it on in its options. After setting it,
// the caller has to connect again for it to be used.
void VO_Vavive::setting_2FA_TOKEN(std::string code)
{
    std::lock_guard lock(connect_mutex_);
    _2FA_TOKEN_ = std::move(code);
}

Json VO_Vavive::TWO_FA(const std::string& token, const std::optional<std::string>& method,
                       const std::optional<std::string>& code)
{
    // Returns whatever JSON the answer holds without looking at its status, so a refusal sent as
    // JSON reaches the caller as a normal result. Only text that does not parse throws.
    const platform::HttpResponse reply = api()->TWO_FA()(token, method, code);
    auto parsed = platform::parse_json(reply.text);
    if (!parsed)
        throw std::runtime_error("the second-factor answer is not JSON");
    return *parsed;
}

double VO_Vavive::get_server_timestamp()
{
    return api()->timesync.server_timestamp();
}

void VO_Vavive::set_call_back_for_client(Observer function)
{
    api()->set_client_callback(std::move(function));
}

// ---- balances ----

std::optional<Json> VO_Vavive::get_balances()
{
    // Sends a request but prefers the list already stored, so the result may be older than the
    // reply now on its way. It waits only when nothing has arrived yet. Callers that need a new
    // list use _get_balances.
    auto a = api();
    a->get_balances()();
    if (auto stored = a->balances_raw.get())
        return stored;
    return a->balances_raw.wait_for(reply_timeout());
}

std::optional<Json> VO_Vavive::_get_balances()
{
    auto a = api();
    // Cleared before the request is sent. In the opposite order a quick reply could be wiped out
    // and the wait would run to its timeout.
    a->balances_raw.clear();
    a->get_balances()();
    return a->balances_raw.wait_for(reply_timeout());
}

// Selects the balance by storing its id in the state. False means an unknown mode, no state, no
// list, or an account without that kind of balance, and in those cases the selection stays as it
// was.
bool VO_Vavive::change_balance(const std::string& Balance_MODE)
{
    if (Balance_MODE != "REAL" && Balance_MODE != "PRACTICE") {
        log_error("ERROR doesn't have this mode");
        return false;
    }
    auto a = api();
    auto st = a->state();
    if (!st)
        return false;
    // The mode-to-id map is read from the broker's list once and then kept in the state, so later
    // switches need no request. Type 1 is entered as REAL and type 4 as PRACTICE; other types are
    // passed over, and of two balances with the same type the later one wins.
    if (st->tmp_raw_balance_ids().empty()) {
        const auto balances = get_balances();
        if (!balances) {
            log_error("**error** change_balance: no balance list from the broker");
            return false;
        }
        std::map<std::string, Json> ids;
        if (const Json* list = platform::find_member(*balances, "msg"); list && list->is_array()) {
            for (const Json& entry : *list) {
                const Json* type = platform::find_member(entry, "type");
                const Json* id = platform::find_member(entry, "id");
                if (!type || !id)
                    continue;
                if (platform::py_equal(*type, 1))
                    ids["REAL"] = *id;
                else if (platform::py_equal(*type, 4))
                    ids["PRACTICE"] = *id;
            }
        }
        if (ids.empty())
            return false;
        st->set_tmp_raw_balance_ids(std::move(ids));
    }
    const Json id = st->tmp_raw_balance_id(Balance_MODE);
    if (id.is_null()) {
        log_error("**error** change_balance: the account has no " + Balance_MODE + " balance");
        return false;
    }
    st->set_balance_id(id);
    return true;
}

// Looks up the selected balance in the list by id. None covers three cases: no list came, no entry
// has the selected id, or its amount is not a number.
std::optional<double> VO_Vavive::get_balance()
{
    auto a = api();
    a->get_balances()();
    const auto balances = get_balances();
    if (!balances)
        return std::nullopt;
    const Json current = a->balance_id();
    const Json* list = platform::find_member(*balances, "msg");
    if (!list || !list->is_array())
        return std::nullopt;
    for (const Json& entry : *list) {
        const Json* id = platform::find_member(entry, "id");
        if (id && platform::py_equal(*id, current)) {
            const Json* amount = platform::find_member(entry, "amount");
            if (amount && amount->is_number())
                return amount->get<double>();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Amounts are stored per balance id, so after change_balance the lookup uses another key and
// cannot return the amount of the previous balance. A stored amount is returned without asking the
// broker.
std::optional<double> VO_Vavive::get_balance_v2()
{
    auto a = api();
    const Json current = a->balance_id();
    if (auto stored = a->balance.get(current))
        return stored->is_number() ? std::optional<double>(stored->get<double>()) : std::nullopt;
    const auto amount = get_balance();
    a->balance.set(current, amount ? Json(*amount) : Json());
    return amount;
}

std::optional<std::string> VO_Vavive::get_currency()
{
    const auto balances = get_balances();
    if (!balances)
        return std::nullopt;
    const Json current = api()->balance_id();
    const Json* list = platform::find_member(*balances, "msg");
    if (!list || !list->is_array())
        return std::nullopt;
    for (const Json& entry : *list) {
        const Json* id = platform::find_member(entry, "id");
        if (id && platform::py_equal(*id, current)) {
            const Json* currency = platform::find_member(entry, "currency");
            if (currency && currency->is_string())
                return currency->get<std::string>();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Derives the mode from the type of the selected entry: 1 gives REAL, 4 gives PRACTICE. A selected
// balance of another type yields none, just like a missing list.
std::optional<std::string> VO_Vavive::get_balance_mode()
{
    const auto balances = get_balances();
    if (!balances)
        return std::nullopt;
    const Json current = api()->balance_id();
    const Json* list = platform::find_member(*balances, "msg");
    if (!list || !list->is_array())
        return std::nullopt;
    for (const Json& entry : *list) {
        const Json* id = platform::find_member(entry, "id");
        const Json* type = platform::find_member(entry, "type");
        if (!id || !type || !platform::py_equal(*id, current))
            continue;
        if (platform::py_equal(*type, 1))
            return std::string("REAL");
        if (platform::py_equal(*type, 4))
            return std::string("PRACTICE");
    }
    return std::nullopt;
}

Json VO_Vavive::get_balance_id()
{
    return api()->balance_id();
}

// Reads the ids from the broker's list and leaves the map that change_balance keeps in the state
// alone. If a type occurs twice the last entry counts; a mode other than REAL or PRACTICE gives
// none.
std::optional<Json> VO_Vavive::get_balance_id_by_mode(const std::string& mode)
{
    const auto balances = get_balances();
    if (!balances)
        return std::nullopt;
    std::optional<Json> real, practice;
    if (const Json* list = platform::find_member(*balances, "msg"); list && list->is_array()) {
        for (const Json& entry : *list) {
            const Json* type = platform::find_member(entry, "type");
            const Json* id = platform::find_member(entry, "id");
            if (!type || !id)
                continue;
            if (platform::py_equal(*type, 1))
                real = *id;
            else if (platform::py_equal(*type, 4))
                practice = *id;
        }
    }
    if (mode == "REAL")
        return real;
    if (mode == "PRACTICE")
        return practice;
    return std::nullopt;
}

// The result has three states: none when no reply came in time, true when the reply equals true,
// and false for any other reply. Callers should test for none before reading the value.
std::optional<bool> VO_Vavive::reset_practice_balance()
{
    auto a = api();
    a->training_balance_reset_request.clear();
    a->reset_training_balance();
    const auto reply = a->training_balance_reset_request.wait_for(reply_timeout());
    if (!reply)
        return std::nullopt;
    return platform::py_equal(*reply, true);
}

// ---- profile ----

std::optional<Json> VO_Vavive::get_profile()
{
    auto a = api();
    a->get_profile_ws()(a->get_req_id());
    return a->profile.wait_msg(reply_timeout());
}

std::optional<Json> VO_Vavive::get_profile_ansyc()
{
    // Sends nothing, unlike get_profile, and depends on a profile message that reaches the
    // connection for another reason.
    return api()->profile.wait_msg(reply_timeout());
}

std::optional<Json> VO_Vavive::get_financial_information(const Json& activeId)
{
    auto a = api();
    // The same slot takes the answers for different assets, so an earlier answer has to go first
    // or it could be returned for the wrong activeId.
    a->financial_information.clear();
    a->get_financial_information()(activeId);
    return a->financial_information.wait_for(reply_timeout());
}

// ---- asset tables and instrument data ----

std::optional<Json> VO_Vavive::get_all_init()
{
    // Retries for three different reasons. A failed send reconnects and pauses five seconds, a
    // silent broker is asked again after 30 seconds, and a reply not marked successful is asked
    // for again at once. With three attempts a silent broker costs 90 seconds before none is
    // returned.
    for (int attempt = 0; attempt < reconnect_attempts(); ++attempt) {
        auto a = api();
        a->api_option_init_all_result.clear();
        try {
            a->get_api_option_init_all();
        } catch (const std::exception&) {
            log_error("**error** get_all_init need reconnect");
            reconnect_quietly();
            pause(std::chrono::seconds(5));
            continue;
        }
        const auto reply = a->api_option_init_all_result.wait_for(std::chrono::seconds(30));
        if (!reply) {
            log_error("**warning** get_all_init late 30 sec");
            continue;
        }
        const Json* ok = platform::find_member(*reply, "isSuccessful");
        if (ok && is_true(*ok))
            return reply;
    }
    return std::nullopt;
}

std::optional<Json> VO_Vavive::wait_init_slot(Slot DIRoderoRIR::*slot, void (DIRoderoRIR::*send)(), double,
                                              const char* late_text)
{
    // Takes the slot and its request as member pointers, so one routine serves both tables. There
    // is a single attempt and no reconnect: a late reply gives none with a log line, while an
    // exception from the send goes to the caller.
    auto a = api();
    ((*a).*slot).clear();
    ((*a).*send)();
    auto reply = ((*a).*slot).wait_for(std::chrono::seconds(30));
    if (!reply)
        log_error(late_text);
    return reply;
}

std::optional<Json> VO_Vavive::get_all_init_v2(double polling)
{
    return wait_init_slot(&DIRoderoRIR::api_option_init_all_result_v2, &DIRoderoRIR::get_api_option_init_all_v2,
                          polling, "**warning** get_all_init_v2 late 30 sec");
}

std::optional<Json> VO_Vavive::get_digital_underlying_list_data(double polling)
{
    return wait_init_slot(&DIRoderoRIR::underlying_list_data, &DIRoderoRIR::get_digital_underlying, polling,
                          "**warning** get_digital_underlying_list_data late 30 sec");
}

std::optional<Json> VO_Vavive::get_instruments(const std::string& type, double polling)
{
    pause(to_ms(suspend));
    // The crypto, forex and cfd lists share this slot, so a list left over from another type must
    // not answer this request. It is cleared once, ahead of the loop, and a reply that comes after
    // the ten-second wait can still serve the next attempt.
    api()->instruments.clear();
    for (int attempt = 0; attempt < reconnect_attempts(); ++attempt) {
        try {
            auto a = api();
            a->get_instruments()(type);
            if (auto reply = a->instruments.wait_for(std::chrono::seconds(10)))
                return reply;
        } catch (const std::exception&) {
            log_error("**error** api.get_instruments need reconnect");
            reconnect_quietly();
        }
        pause(to_ms(polling));
    }
    return std::nullopt;
}

void VO_Vavive::get_ALL_Binary_ACTIVES_OPCODE()
{
    const auto init = get_all_init();
    if (!init)
        throw std::runtime_error("no initialization data from the broker");
    // Both kinds are collected in a copy that is swapped in after the loop; a malformed record
    // throws first and leaves the shared table unchanged.
    IdTable table = *ACTIVES();
    const Json& result = require(*init, "result");
    for (const char* kind : {"binary", "turbo"}) {
        const Json& actives = require(require(result, kind), "actives");
        if (!actives.is_object())
            throw std::runtime_error("actives is not a table");
        for (const auto& [key, record] : actives.items()) {
            // In this reply the ids are the object keys, so they arrive as text: "76" becomes 76.
            // In the digital and instrument lists the id is the member active_id instead.
            const auto id = platform::py::to_int(key);
            if (!id)
                throw std::runtime_error("an asset id is not decimal: " + key);
            table.set(rule_b(require(record, "name")), *id);
        }
    }
    replace_ACTIVES(std::move(table));
}

void VO_Vavive::get_All_Digital_ACTIVES_OPCODE()
{
    const auto data = get_digital_underlying_list_data();
    if (!data)
        throw std::runtime_error("no digital underlying list from the broker");
    merge_into_ACTIVES(*data, "underlying", "name");
}

// Here the table name is the record's "id" member, whereas the digital list uses "name". The
// number comes from active_id in both cases.
void VO_Vavive::instruments_input_to_ACTIVES(const std::string& type)
{
    const auto data = get_instruments(type);
    if (!data)
        throw std::runtime_error("no instrument list from the broker");
    merge_into_ACTIVES(*data, "instruments", "id");
}

// The types go one after another because get_instruments uses one slot for them. If a later type
// fails, the types merged before it stay in the table.
void VO_Vavive::instruments_input_all_in_ACTIVES()
{
    for (const char* type : {"crypto", "forex", "cfd"})
        instruments_input_to_ACTIVES(type);
}

// Each step swaps in its own enlarged table, and sorting comes last so that the order by id covers
// the entries of all steps. A step that throws leaves the earlier additions in place, not yet
// sorted.
void VO_Vavive::update_ACTIVES_OPCODE()
{
    get_ALL_Binary_ACTIVES_OPCODE();
    get_All_Digital_ACTIVES_OPCODE();
    instruments_input_all_in_ACTIVES();
    replace_ACTIVES(ACTIVES()->sorted_by_id());
}

// The caller gets the table as it is now. Updates swap in a new table instead of changing this
// one, so the result stays consistent but does not show later additions.
std::shared_ptr<const IdTable> VO_Vavive::get_all_ACTIVES_OPCODE() const
{
    return ACTIVES();
}

std::string VO_Vavive::opcode_to_name(long long opcode)
{
    return ACTIVES()->name_of(opcode);
}

// Asks the broker instead of searching the asset table, so it also works for an id the table
// lacks, at the cost of a wait of up to reply_timeout. An answer without the expected path gives
// none.
std::optional<std::string> VO_Vavive::get_name_by_activeId(const Json& activeId)
{
    const auto info = get_financial_information(activeId);
    if (!info)
        return std::nullopt;
    const Json* name = nested_find(*info, {"msg", "data", "active", "name"});
    if (!name || !name->is_string())
        return std::nullopt;
    return name->get<std::string>();
}

// ---- payouts and open times ----

Json VO_Vavive::payout_table(const Json& init, bool first_generation)
{
    if (!init.is_object())
        throw std::runtime_error("the initialization data is not a table");
    // The first-generation reply wraps the kinds in "result", while the second has them at the top
    // level. Both branches are references, so the large reply is not copied.
    const Json& root = first_generation ? require(init, "result") : init;
    Json table = Json::object();
    for (const char* kind : {"turbo", "binary"}) {
        const Json& actives = require(require(root, kind), "actives");
        if (!actives.is_object())
            throw std::runtime_error("actives is not a table");
        for (const auto& [id, active] : actives.items()) {
            const std::string name = rule_a(require(active, "name"));
            // Both kinds write into the same entry of an asset, which gives a shape like
            // {"EURUSD":{"turbo":0.87,"binary":0.82}}.
            Json& entry = nested_at(table, {name});
            if (is_false(require(active, "enabled"))) {
                // A disabled asset keeps its kind with an empty object in place of a number, so
                // readers have to check the type before calculating with it.
                entry[kind] = Json::object();
                continue;
            }
            const Json& commission = require(require(require(active, "option"), "profit"), "commission");
            if (!commission.is_number())
                throw std::runtime_error("a commission is not a number");
            // The commission is in percent and the result is a fraction of the stake: a commission
            // of 13 gives (100 - 13) / 100 = 0.87.
            entry[kind] = (100.0 - commission.get<double>()) / 100.0;
        }
    }
    return table;
}

Json VO_Vavive::get_all_profit_v2()
{
    const auto init = get_all_init_v2();
    if (!init)
        throw std::runtime_error("no initialization data from the broker");
    return payout_table(*init, false);
}

Json VO_Vavive::get_all_profit()
{
    const auto init = get_all_init();
    if (!init)
        throw std::runtime_error("no initialization data from the broker");
    return payout_table(*init, true);
}

Json VO_Vavive::get_binary_option_detail()
{
    const auto init = get_all_init();
    if (!init)
        throw std::runtime_error("no initialization data from the broker");
    Json table = Json::object();
    const Json& result = require(*init, "result");
    for (const char* kind : {"turbo", "binary"}) {
        const Json& actives = require(require(result, kind), "actives");
        if (!actives.is_object())
            throw std::runtime_error("actives is not a table");
        // Stores the complete record under name and kind, disabled assets included. The names come
        // from rule_a as in payout_table, so the two tables can be matched by key.
        for (const auto& [id, active] : actives.items())
            nested_at(table, {rule_a(require(active, "name"))})[kind] = active;
    }
    return table;
}

Json VO_Vavive::get_all_open_time(double polling)
{
    // The levels are kind, asset and "open", as in open_time["digital"]["EURUSD"]["open"], so the
    // kind comes first, unlike in the payout table. A failure in any of the lists throws and no
    // partial table is returned.
    Json open_time = Json::object();
    const auto init = get_all_init_v2(polling);
    if (!init || !init->is_object())
        throw std::runtime_error("no initialization data from the broker");
    for (const char* kind : {"binary", "turbo"}) {
        const Json& actives = require(require(*init, kind), "actives");
        if (!actives.is_object())
            throw std::runtime_error("actives is not a table");
        for (const auto& [id, active] : actives.items()) {
            const Json& enabled = require(active, "enabled");
            Json open;
            // An enabled asset is open unless it is suspended, and is_suspended is required only
            // in that case. Otherwise the value of enabled itself is stored, normally false.
            if (is_true(enabled))
                open = !is_true(require(active, "is_suspended"));
            else
                open = enabled;
            nested_at(open_time, {kind, rule_b(require(active, "name"))})["open"] = open;
        }
    }
    // A session holds the moment strictly between its open and close.
    auto scan = [&](const std::string& kind, const Json& list, const char* name_key) {
        if (!list.is_array())
            throw std::runtime_error("the list is not a list");
        for (const Json& entry : list) {
            const Json& name = require(entry, name_key);
            Json& place = nested_at(open_time, {kind, name.is_string() ? name.get<std::string>() : platform::py::str(name)});
            // Starts from closed, so an empty schedule reads as closed and one matching session is
            // enough to open it. If a name occurs twice in a list, the later entry starts over and
            // decides.
            place["open"] = false;
            const Json& schedule = require(entry, "schedule");
            if (!schedule.is_array())
                throw std::runtime_error("schedule is not a list");
            for (const Json& session : schedule) {
                const double start = require(session, "open").get<double>();
                const double end = require(session, "close").get<double>();
                // Taken from the platform clock and not from the connection's timesync. Session
                // times have to be in the same unit, seconds, for the comparison to hold: a
                // session from 100 to 200 is open at 150 but not at 100 or 200.
                const double now = platform::time_seconds();
                if (start < now && now < end)
                    place["open"] = true;
            }
        }
    };
    const auto digital = get_digital_underlying_list_data(polling);
    if (!digital || !digital->is_object())
        throw std::runtime_error("no digital underlying list from the broker");
    // Digital entries carry the asset name in "underlying", the instrument lists below in "name";
    // that is why scan takes the key as an argument.
    scan("digital", require(*digital, "underlying"), "underlying");
    for (const char* type : {"cfd", "forex", "crypto"}) {
        const auto instruments = get_instruments(type, polling);
        if (!instruments)
            throw std::runtime_error(std::string("no instrument list for ") + type);
        scan(type, require(*instruments, "instruments"), "name");
    }
    return open_time;
}

// ---- traders and leader board ----

std::optional<Json> VO_Vavive::get_leader_board(const std::string& country, const Json& from_position,
                                                const Json& to_position, const Json& near_traders_count,
                                                const Json& user_country_id, const Json& near_traders_country_count,
                                                const Json& top_country_count, const Json& top_count,
                                                const Json& top_type)
{
    auto a = api();
    a->leaderboard_deals_client.clear();
    const long long country_id = ID().at(country);
    // The request takes its arguments in another order than this method: both country ids first,
    // then the positions, then the country count ahead of the general one. Most of them are plain
    // Json, so the compiler will not notice a swap.
    a->Get_Leader_Board()(country_id, user_country_id, from_position, to_position, near_traders_country_count,
                          near_traders_count, top_country_count, top_count, top_type);
    return a->leaderboard_deals_client.wait_for(reply_timeout());
}

std::optional<Json> VO_Vavive::get_user_profile_client(const Json& user_id)
{
    auto a = api();
    a->user_profile_client.clear();
    a->Get_User_Profile_Client()(user_id);
    return a->user_profile_client.wait_for(reply_timeout());
}

// Sends the request again every 200 ms until a reply marked successful arrives, and ignores other
// replies. With a limit of 30 seconds that can mean about 150 requests. None is returned when the
// time is up.
std::optional<Json> VO_Vavive::request_leaderboard_userinfo_deals_client(const Json& user_id, const Json& country_id)
{
    auto a = api();
    a->leaderboard_userinfo_deals_client.clear();
    const auto successful = [](const Json& reply) {
        const Json* ok = platform::find_member(reply, "isSuccessful");
        return ok && is_true(*ok);
    };
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout();
    while (std::chrono::steady_clock::now() < deadline) {
        a->Request_Leaderboard_Userinfo_Deals_Client()(user_id, country_id);
        if (auto reply = a->leaderboard_userinfo_deals_client.wait_until_value(successful,
                                                                               std::chrono::milliseconds(200)))
            return reply;
    }
    return std::nullopt;
}

// Repeats its request like the method above, but accepts the first reply whatever it contains.
std::optional<Json> VO_Vavive::get_users_availability(const Json& user_id)
{
    auto a = api();
    a->users_availability.clear();
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout();
    while (std::chrono::steady_clock::now() < deadline) {
        a->Get_Users_Availability()(user_id);
        if (auto reply = a->users_availability.wait_for(std::chrono::milliseconds(200)))
            return reply;
    }
    return std::nullopt;
}

// ---- candles ----

std::optional<Json> VO_Vavive::get_candles(const std::string& ACTIVES, const Json& interval, const Json& count,
                                           const Json& endtime)
{
    // Removes the candles of an earlier request, which may have been for another asset or
    // interval, before the first pass starts waiting.
    api()->candles.set_candles_data(nullptr);
    for (int pass = 0; pass < reconnect_attempts(); ++pass) {
        // The out_of_range handler has to stand before the general one, since it is derived from
        // std::exception; in the other order an unknown asset would cause reconnects. A pass that
        // merely times out is repeated without a reconnect, so three passes of 30 seconds take up
        // to 90.
        try {
            auto a = api();
            a->getcandles()(diroderorir::ACTIVES()->at(ACTIVES), interval, count, endtime);
            if (auto candles = a->candles.wait_candles_data(reply_timeout()))
                return candles;
        } catch (const std::out_of_range&) {
            // An asset the table lacks can never be asked for.
            throw;
        } catch (const std::exception&) {
            log_error("**error** get_candles need reconnect");
            reconnect_quietly();
        }
    }
    return std::nullopt;
}

// Fills the realtime store with history ending at the server's present time, so readers have
// candles before the stream delivers any. When no candles come the store is left alone, and the
// caller is not told.
void VO_Vavive::full_realtime_get_candle(const std::string& ACTIVE, long long size_, long long maxdict)
{
    const auto candles = get_candles(ACTIVE, size_, maxdict, api()->timesync.server_timestamp());
    if (!candles || !candles->is_array())
        return;
    api()->real_time_candles.write([&](auto& store) {
        auto& inner = store[ACTIVE][size_];
        // Keyed by start time, so a candle that is already stored is replaced and not doubled, and
        // the map keeps them in order of time.
        for (const Json& candle : *candles)
            inner[ws::chanels::to_integer(require(candle, "from"), "from")] = candle;
    });
}

long long VO_Vavive::remembered_maxdict(const std::string& asset, long long size_) const
{
    std::lock_guard lock(records_mutex_);
    auto it = maxdict_.find({asset, size_});
    return it == maxdict_.end() ? kDefaultMaxdict : it->second;
}

// Gives the connection a limit only where it has none. A limit already set is kept, while a new
// connection after a reconnect gets the remembered one back.
void VO_Vavive::ensure_maxdict(DIRoderoRIR& a, const std::string& asset, long long size_)
{
    // Looked up before the table is opened for writing, so records_mutex_ is not taken inside that
    // callback.
    const long long keep = remembered_maxdict(asset, size_);
    a.real_time_candles_maxdict_table.write([&](auto& table) {
        auto& inner = table[asset];
        if (!inner.count(size_))
            inner[size_] = keep;
    });
}

void VO_Vavive::start_candles_stream(const std::string& ACTIVE, const Json& size_, long long maxdict)
{
    // Stores the limit twice: in maxdict_, which outlives the connection and feeds ensure_maxdict
    // after a reconnect, and in the table of the current connection.
    const auto record_max = [&](long long s) {
        {
            std::lock_guard lock(records_mutex_);
            maxdict_[{ACTIVE, s}] = maxdict;
        }
        api()->real_time_candles_maxdict_table.write([&](auto& table) { table[ACTIVE][s] = maxdict; });
    };
    if (is_all(size_)) {
        // Requests the history size by size, which can take long with the full list, and then
        // opens one subscription that covers them together. Its record goes into the all-size
        // list, not into the list of single streams.
        for (long long s : size()) {
            full_realtime_get_candle(ACTIVE, s, maxdict);
            record_max(s);
        }
        start_candles_all_size_stream(ACTIVE);
    } else if (auto s = listed_size(size_)) {
        record_max(*s);
        full_realtime_get_candle(ACTIVE, *s, maxdict);
        start_candles_one_stream(ACTIVE, *s);
    } else {
        log_error("**error** start_candles_stream please input right size");
    }
}

void VO_Vavive::stop_candles_stream(const std::string& ACTIVE, const Json& size_)
{
    if (is_all(size_))
        stop_candles_all_size_stream(ACTIVE);
    else if (auto s = listed_size(size_))
        stop_candles_one_stream(ACTIVE, *s);
    else
        log_error("**error** stop_candles_stream please input right size");
}

// Subscribes and waits for the mark that shows candles arriving. The size may be a number or text
// and is not checked against size(). False means no mark came in time, yet the stream stays
// recorded and a later reconnect tries it again.
bool VO_Vavive::start_candles_one_stream(const std::string& ACTIVE, const Json& size_)
{
    const long long s = size_number(size_);
    // Recorded before the first request, so that a reconnect during the wait already includes this
    // stream in its replay.
    add_record(subscribe_candle_, ACTIVE + "," + std::to_string(s));
    const auto deadline = std::chrono::steady_clock::now() + kCandleStartDeadline;
    // A mark left by an earlier stream would otherwise pass for the start of this one.
    api()->candle_generated_check.write([&](auto& check) { check[ACTIVE].erase(s); });
    // An empty result tells the wait to go on. A missing asset, a missing size and a mark stored
    // as false are treated alike.
    const auto marker = [&](const auto& check) -> std::optional<bool> {
        auto a = check.find(ACTIVE);
        if (a == check.end())
            return std::nullopt;
        auto m = a->second.find(s);
        if (m == a->second.end() || !m->second)
            return std::nullopt;
        return true;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        auto a = api();
        if (a->candle_generated_check.read(marker))
            return true;
        try {
            // Repeated in each round, because a reconnect in the round before may have brought a
            // connection with an empty limit table.
            ensure_maxdict(*a, ACTIVE, s);
            a->subscribe()(diroderorir::ACTIVES()->at(ACTIVE), s);
        } catch (const std::out_of_range&) {
            throw;
        } catch (const std::exception&) {
            log_error("**error** start_candles_stream reconnect");
            reconnect_quietly();
        }
        // The connection is fetched again here and not taken from the variable above: after a
        // reconnect the marks arrive at the new one.
        if (api()->candle_generated_check.wait(marker, std::chrono::seconds(1)))
            return true;
    }
    log_error("**error** start_candles_one_stream late for 20 sec");
    return false;
}

bool VO_Vavive::stop_candles_one_stream(const std::string& ACTIVE, const Json& size_)
{
    const long long s = size_number(size_);
    // Removed first, so that a reconnect while stopping does not start the stream again.
    remove_record(subscribe_candle_, ACTIVE + "," + std::to_string(s));
    const auto marked = [&](const auto& check) -> std::optional<bool> {
        auto a = check.find(ACTIVE);
        if (a == check.end())
            return std::nullopt;
        auto m = a->second.find(s);
        if (m == a->second.end() || !m->second)
            return std::nullopt;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout();
    while (std::chrono::steady_clock::now() < deadline) {
        auto a = api();
        // No mark at this point counts as already stopped, and nothing is sent to the broker.
        if (!a->candle_generated_check.read(marked))
            return true;
        // Erasing the mark turns it into a test: if candles still arrive it comes back, and the
        // loop unsubscribes again. The pause is ten times suspend, so 0.5 would give 5 seconds. If
        // marks keep coming until reply_timeout is over, the result is false.
        a->candle_generated_check.write([&](auto& check) { check[ACTIVE].erase(s); });
        a->unsubscribe()(diroderorir::ACTIVES()->at(ACTIVE), s);
        // Quiet for a whole pause: the stream has stopped.
        if (!a->candle_generated_check.wait(marked, to_ms(10 * suspend)))
            return true;
    }
    return false;
}

// Works like the single-size start, but the mark belongs to the asset as a whole, so one mark is
// enough whatever size it came from. The record likewise holds only the asset name.
bool VO_Vavive::start_candles_all_size_stream(const std::string& ACTIVE)
{
    api()->candle_generated_all_size_check.write([&](auto& check) { check.erase(ACTIVE); });
    add_record(subscribe_candle_all_size_, ACTIVE);
    const auto deadline = std::chrono::steady_clock::now() + kCandleStartDeadline;
    const auto marker = [&](const auto& check) -> std::optional<bool> {
        auto m = check.find(ACTIVE);
        if (m == check.end() || !m->second)
            return std::nullopt;
        return true;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        auto a = api();
        if (a->candle_generated_all_size_check.read(marker))
            return true;
        try {
            // The subscription delivers several sizes at once, so a limit for each listed size has
            // to be in place before it is sent.
            for (long long s : size())
                ensure_maxdict(*a, ACTIVE, s);
            a->subscribe_all_size()(diroderorir::ACTIVES()->at(ACTIVE));
        } catch (const std::out_of_range&) {
            throw;
        } catch (const std::exception&) {
            log_error("**error** start_candles_all_size_stream reconnect");
            reconnect_quietly();
        }
        if (api()->candle_generated_all_size_check.wait(marker, std::chrono::seconds(1)))
            return true;
    }
    log_error("**error** start_candles_all_size_stream late for 20 sec: " + ACTIVE);
    return false;
}

// Follows the same scheme as stop_candles_one_stream with the mark of the asset. It does not touch
// streams that were started for a single size, which keep their own records and marks.
bool VO_Vavive::stop_candles_all_size_stream(const std::string& ACTIVE)
{
    remove_record(subscribe_candle_all_size_, ACTIVE);
    const auto marked = [&](const auto& check) -> std::optional<bool> {
        auto m = check.find(ACTIVE);
        if (m == check.end() || !m->second)
            return std::nullopt;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout();
    while (std::chrono::steady_clock::now() < deadline) {
        auto a = api();
        if (!a->candle_generated_all_size_check.read(marked))
            return true;
        a->candle_generated_all_size_check.write([&](auto& check) { check.erase(ACTIVE); });
        a->unsubscribe_all_size()(diroderorir::ACTIVES()->at(ACTIVE));
        if (!a->candle_generated_all_size_check.wait(marked, to_ms(10 * suspend)))
            return true;
    }
    return false;
}

Json VO_Vavive::get_realtime_candles(const std::string& ACTIVE, const Json& size_)
{
    auto a = api();
    if (is_all(size_)) {
        // Opened for writing because indexing an unknown asset inserts an empty entry; the caller
        // then gets an empty object instead of an error. The result is a copy with text keys, by
        // size and then by start time, as in {"60":{"1700000000":{...}}}.
        return a->real_time_candles.write([&](auto& store) {
            Json out = Json::object();
            for (const auto& [s, candles] : store[ACTIVE])
                out[std::to_string(s)] = map_to_json(candles);
            return out;
        });
    }
    if (auto s = listed_size(size_))
        return a->real_time_candles.write([&](auto& store) { return map_to_json(store[ACTIVE][*s]); });
    log_error("**error** get_realtime_candles() please input right \"size\"");
    // A size that is neither listed nor "all" gives a JSON null, which differs from the empty
    // object for a stream without candles.
    return nullptr;
}

std::map<AssetName, std::map<long long, std::map<long long, Json>>> VO_Vavive::get_all_realtime_candles()
{
    // Copies the entire store, so the caller can walk it while streams go on writing. For a single
    // asset get_realtime_candles copies less.
    return api()->real_time_candles.snapshot();
}

// ---- market data streams ----

bool VO_Vavive::start_mood_stream(const std::string& ACTIVES)
{
    // Recorded before the first request and kept when the start fails, so the next connect tries
    // it again. Unlike the candle starts, this method catches nothing and does not reconnect: a
    // failed send goes to the caller.
    add_record(subscribe_mood_, ACTIVES);
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout();
    while (true) {
        auto a = api();
        const long long id = diroderorir::ACTIVES()->at(ACTIVES);
        a->subscribe_Traders_mood()(id);
        const auto remaining = deadline - std::chrono::steady_clock::now();
        // Waits five seconds at most before asking again, or less when the deadline is nearer:
        // with 2 seconds left it waits 2. The max in the next line turns a deadline already passed
        // into a zero wait. The type is spelled out because std::min needs both arguments to have
        // the same one.
        const auto wait = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(5), remaining);
        if (a->traders_mood.wait_for(Json(id), std::max<std::chrono::steady_clock::duration>(wait, {})))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void VO_Vavive::stop_mood_stream(const std::string& ACTIVES)
{
    remove_record(subscribe_mood_, ACTIVES);
    api()->unsubscribe_Traders_mood()(diroderorir::ACTIVES()->at(ACTIVES));
}

std::optional<Json> VO_Vavive::get_traders_mood(const std::string& ACTIVES)
{
    // Moods are stored by the numeric id, so the name is translated first. This neither subscribes
    // nor waits; none means no mood is held for the asset.
    return api()->traders_mood.get(Json(diroderorir::ACTIVES()->at(ACTIVES)));
}

std::map<Json, Json> VO_Vavive::get_all_traders_mood()
{
    return api()->traders_mood.snapshot();
}

void VO_Vavive::subscribe_live_deal(const std::string& name, const std::string& active, const Json& _type,
                                    const Json&)
{
    api()->Subscribe_Live_Deal()(name, diroderorir::ACTIVES()->at(active), _type);
}

void VO_Vavive::unscribe_live_deal(const std::string& name, const std::string& active, const Json& _type)
{
    api()->Unscribe_Live_Deal()(name, diroderorir::ACTIVES()->at(active), _type);
}

std::deque<Json> VO_Vavive::get_live_deal(const std::string& name, const std::string& active, const Json& _type)
{
    // Returns a copy and leaves the queue filled, whereas pop_live_deal removes what it returns.
    // Asking for an unknown combination creates an empty queue.
    return api()->live_deal_data.write([&](auto& deals) { return deals[name][active][_type].items; });
}

std::optional<Json> VO_Vavive::pop_live_deal(const std::string& name, const std::string& active, const Json& _type)
{
    return api()->live_deal_data.write([&](auto& deals) -> std::optional<Json> {
        auto& queue = deals[name][active][_type].items;
        if (queue.empty())
            return std::nullopt;
        // Taken from the back, the end treated here as the oldest. Repeated calls thus go through
        // the deals in order of arrival, provided new ones enter at the front. The empty test
        // above is needed because back() on an empty deque is undefined.
        Json oldest = std::move(queue.back());
        queue.pop_back();
        return oldest;
    });
}

bool VO_Vavive::clear_live_deal(const std::string& name, const std::string& active, const Json& _type,
                                std::optional<long long> buffersize)
{
    // Refused before the conversion below: as an unsigned size, -1 would become the largest
    // possible limit.
    if (buffersize && *buffersize < 0)
        return false;
    api()->live_deal_data.write([&](auto& deals) {
        DealQueue fresh;
        if (buffersize)
            fresh.maxlen = static_cast<std::size_t>(*buffersize);
        // Replaces the whole queue, so the old limit goes with the old deals. Without a buffersize
        // the new queue has the default limit of DealQueue, even if a different one was set
        // before.
        deals[name][active][_type] = std::move(fresh);
    });
    return true;
}

void VO_Vavive::subscribe_top_assets_updated(const Json& instrument_type)
{
    api()->Subscribe_Top_Assets_Updated()(instrument_type);
}

void VO_Vavive::unsubscribe_top_assets_updated(const Json& instrument_type)
{
    api()->Unsubscribe_Top_Assets_Updated()(instrument_type);
}

std::optional<Json> VO_Vavive::get_top_assets_updated(const Json& instrument_type)
{
    // The store is keyed by the Python text of the type, so a type given as text or as another
    // JSON value is converted the same way before the lookup.
    return api()->top_assets_updated_data.get(platform::py::str(instrument_type));
}

void VO_Vavive::subscribe_commission_changed(const Json& instrument_type)
{
    api()->Subscribe_Commission_Changed()(instrument_type);
}

void VO_Vavive::unsubscribe_commission_changed(const Json& instrument_type)
{
    api()->Unsubscribe_Commission_Changed()(instrument_type);
}

std::map<AssetName, std::map<double, long long>> VO_Vavive::get_commission_change(const Json& instrument_type)
{
    // An instrument type without data gets an empty entry and the caller an empty map, so this
    // alone does not show whether a subscription exists.
    return api()->subscribe_commission_changed_data.write([&](auto& data) { return data[instrument_type]; });
}

std::optional<Json> VO_Vavive::get_top_asset(const Json& instrument_type)
{
    auto a = api();
    // A request id of its own lets the reply be matched to this call, so requests for different
    // types can run side by side.
    const std::string request_id = a->get_req_id();
    a->get_top_assets_data.erase(Json(request_id));
    a->get_top_assets()(instrument_type, request_id);
    if (!a->get_top_assets_data.wait_for(Json(request_id), reply_timeout()))
        return std::nullopt;
    // Taken out and not just read, so finished replies do not pile up under ids that nobody will
    // ask for again.
    return a->get_top_assets_data.take(Json(request_id));
}

void VO_Vavive::subscribe_strike_list(const std::string& ACTIVE, const Json& expiration_period)
{
    // Passes the asset by name, not by the numeric id that the candle and mood subscriptions use,
    // so the asset table is not consulted.
    api()->subscribe_instrument_quites_generated()(ACTIVE, expiration_period);
}

void VO_Vavive::unsubscribe_strike_list(const std::string& ACTIVE, const Json& expiration_period)
{
    api()->unsubscribe_instrument_quites_generated()(ACTIVE, expiration_period);
}

namespace {

std::optional<Json> wait_quote_store(Guarded<std::map<AssetName, std::map<Json, Json>>>& store,
                                     const std::string& asset, long long duration, std::chrono::milliseconds timeout)
{
    // The duration may come from an instrument id of the broker's.
    const auto seconds = checked_product(duration, 60);
    if (!seconds)
        return std::nullopt;
    const Json key(*seconds);
    return store.wait(
        [&](const auto& data) -> std::optional<Json> {
            auto a = data.find(asset);
            if (a == data.end())
                return std::nullopt;
            auto it = a->second.find(key);
            // An entry that exists but is still empty counts as not arrived, so the wait goes on
            // until it has content or the timeout ends it.
            if (it == a->second.end() || it->second.empty())
                return std::nullopt;
            return it->second;
        },
        timeout);
}

}  // namespace

std::optional<Json> VO_Vavive::get_instrument_quites_generated_data(const std::string& ACTIVE, long long duration)
{
    // Only waits and sends nothing. subscribe_strike_list has to come first, or the call usually
    // runs to its timeout and returns none.
    return wait_quote_store(api()->instrument_quotes_generated_raw_data, ACTIVE, duration, reply_timeout());
}

std::optional<Json> VO_Vavive::get_realtime_strike_list(const std::string& ACTIVE, long long duration)
{
    // Same wait as above on the other of the two stores, so the limits on duration and the need
    // for a subscription apply here too.
    return wait_quote_store(api()->instrument_quites_generated_data, ACTIVE, duration, reply_timeout());
}

}  // namespace diroderorir
