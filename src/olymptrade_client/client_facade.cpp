/*
 * Puts the calls of a trading program (connect, balances, orders, results, candles) on top of one
 * Connection at a time. connect() builds a new Connection, carries the last session id over,
 * checks that the broker answers, reads the balances and selects the practice account. Other calls
 * copy the shared pointer under the mutex and work on the copy unlocked, so a reconnect cannot
 * destroy the connection beneath them. Orders, the time request and subscriptions claim a request
 * id before they send and then wait for the answer under it; asset data and candles wait under
 * fixed event numbers instead.
 */
#include "olymptrade_client/client_facade.h"

#include "olymptrade_client/ws/client.h"
#include "olymptrade_login.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace olymptrade_client {

namespace {

constexpr std::string_view kLogger = "olymptrade_client";

// Never less than one second: a setting of 0 or -5 gives 1000 ms.
std::chrono::milliseconds seconds_setting(const char* key)
{
    return std::chrono::seconds(std::max(1, platform::settings::int_value(QString::fromLatin1(key))));
}

// Only the starting value: each facade copies it into SESSION_HEADER, and set_session() replaces
// that copy as a whole, the User-Agent included.
const platform::Headers& session_header()
{
    static const platform::Headers h = {
        {"User-Agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/66.0.3359.139 Safari/537.36"}};
    return h;
}

std::string describe(const std::exception& e)
{
    return e.what();
}

}  // namespace

std::string websocket_url()
{
    const auto setting = [](const char* key) {
        return platform::settings::value(QString::fromLatin1(key)).trimmed().toStdString();
    };
    return "wss://" + setting("olymptrade/ws_host") + setting("olymptrade/ws_path");
}

std::chrono::milliseconds reply_timeout()
{
    return seconds_setting("olymptrade/reply_timeout_seconds");
}

std::chrono::milliseconds stream_timeout()
{
    return seconds_setting("olymptrade/stream_timeout_seconds");
}

// ssid_ is filled from options_, not from the moved-from parameter, so options_ must stay declared
// before ssid_: members are initialised in the order of their declaration.
Olymptrade::Olymptrade(std::string email, std::string password, FacadeOptions options)
    : email(std::move(email)),
      password(std::move(password)),
      options_(std::move(options)),
      SESSION_HEADER(session_header()),
      ssid_(options_.set_ssid)
{
}

Olymptrade::~Olymptrade()
{
    // Closes the connection even if somebody else still holds a pointer to it, which ends that
    // holder's waits too.
    close();
}

// The copy keeps the connection alive for the caller even when connect() replaces api_ in the
// meantime. Take it once per operation and keep using it, so that the request id, the claim and
// the send belong to the same connection.
std::shared_ptr<Connection> Olymptrade::api() const
{
    std::lock_guard lock(mutex_);
    return api_;
}

// Null before the first connect() and also while the connection has not prepared a socket yet;
// callers have to test it.
std::shared_ptr<global_value::ConnectionState> Olymptrade::state() const
{
    const auto connection = api();
    return connection ? connection->state() : nullptr;
}

// ===================================================== connection, balance ===

std::pair<bool, std::string> Olymptrade::connect()
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        if (api_) {
            // The next connection opens with the session of the last one.
            if (const auto st = api_->state(); st && st->SSID())
                ssid_ = st->SSID();
        }
        connection = api_;
    }
    // Done without the mutex: closing can wait seconds for the receive thread, and api() would
    // block every other call for that long.
    if (connection)
        connection->close();

    ConnectOptions options;
    platform::Headers header;
    std::vector<std::pair<std::string, std::string>> cookie;
    {
        // The settings are copied and the new connection is published under one lock, so a
        // set_session() or setting_2FA_TOKEN() from another thread counts either wholly now or at
        // the next connect. As api_ is set before the socket opens, close() can already end this
        // connect.
        std::lock_guard lock(mutex_);
        options.proxies = options_.proxies;
        options.set_ssid = ssid_;
        options.auto_logout = options_.auto_logout;
        options._2FA_TOKEN = _2FA_TOKEN;
        header = SESSION_HEADER;
        cookie = SESSION_COOKIE;
        connection = Connection::create(websocket_url(), email, password, options);
        api_ = connection;
    }
    // Must come before connect(): it drops every session cookie, and so would remove the "session"
    // cookie that a successful connect adds.
    connection->set_session(cookie, header);
    // Failures from here on become a reason text. One while the connection is created, such as a
    // session cache that cannot be opened, reaches the caller as an exception.
    try {
        const auto [ok, reason] = connection->connect();
        if (!ok)
            return {false, reason.value_or(std::string())};
        // An open socket alone is not enough: the connect counts only once the broker has answered
        // a request. A failure here or below returns without closing the socket; close() or the
        // next connect() does that.
        if (!get_server_time())
            return {false, "No answer from Olymp Trade to the server-time request."};
        if (auto [read, why] = _init_get_raw_balance(); !read)
            return {false, why};
        // Needs the balances read just before, since it takes the account id from the state. Each
        // connect selects practice again, whatever was selected earlier.
        change_balance(global_value::kPractice);
        connection->init_ansyc_data();
    } catch (const std::exception& e) {
        return {false, describe(e)};
    }
    return {true, std::string()};
}

std::optional<Json> Olymptrade::get_server_time()
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        return std::nullopt;
    const Json req_id(global_value::get_req_id(*connection->object_id()));
    // Taken before the send, because the dispatcher files only answers that are awaited and would
    // drop a quick one. If the send throws, the hold gives the claim up as it goes.
    auto awaited = connection->requests.hold(req_id);
    connection->get_server_time(req_id.get<std::string>());
    return connection->await_reply(std::move(awaited), connection->server_timestamp, req_id, reply_timeout());
}

std::pair<bool, std::string> Olymptrade::_init_get_raw_balance()
{
    const auto connection = api();
    const auto st = state();
    if (!connection || !st)
        return {false, "Olymp Trade is not connected."};
    std::optional<Json> frame;
    {
        // The fixed text "balance" serves as the request id, and the whole answer frame is filed
        // in raw_e98 under it.
        const Json key("balance");
        auto awaited = connection->requests.hold(key);
        connection->Get_Balance()("balance");
        frame = connection->await_reply(std::move(awaited), connection->raw_e98, key, reply_timeout());
    }
    if (!frame)
        return {false, "No answer from Olymp Trade to the balance request."};

    // The accounts are the list "d" of the first event in the frame: [{"d": [{...}, {...}]}] gives
    // two records. Any other shape leaves a null pointer and ends in the error below.
    const Json* event = frame->is_array() && !frame->empty() ? &frame->front() : nullptr;
    const Json* records = event ? platform::find_member(*event, "d") : nullptr;
    if (!records || !records->is_array())
        return {false, "The Olymp Trade balance answer lists no accounts."};
    bool any = false;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const Json& record = (*records)[i];
        const Json* amount = platform::find_member(record, "amount");
        const Json* account_id = platform::find_member(record, "account_id");
        // One unreadable record fails the whole reading; what earlier records put into the state
        // stays there.
        if (!amount || !account_id)
            return {false, "An Olymp Trade account record without amount or account id."};
        if (!platform::finite_number(amount) || !platform::is_positive_id(*account_id))
            return {false, "An Olymp Trade account record with an amount or account id that cannot be read."};
        // The account's group says which it is; only a record without one is
        // taken by its place, as the broker lists them (real, then demo).
        std::string mode;
        // A group text other than "real" counts as practice. Without a group, record 0 is real,
        // record 1 practice and later ones are skipped.
        if (const Json* group = platform::find_member(record, "group"); group && group->is_string())
            mode = group->get<std::string>() == "real" ? global_value::kReal : global_value::kPractice;
        else if (i < 2)
            mode = i == 0 ? global_value::kReal : global_value::kPractice;
        else
            continue;
        // When two records lead to the same mode, the later one overwrites the earlier.
        st->set_balance(mode, "value", *amount);
        st->set_balance(mode, "account_id", *account_id);
        if (const Json* currency = platform::find_member(record, "currency"); currency && currency->is_string())
            st->set_balance(mode, "currency", *currency);
        any = true;
    }
    // Only an empty list gets here with any still false, since record 0 is either stored or ends
    // the method with an error.
    if (!any)
        return {false, "The Olymp Trade balance answer lists no accounts."};
    return {true, std::string()};
}

// Selects locally and sends nothing: the mode's account id from the last balance answer becomes
// the selected one, which get_balance() compares against. An unknown mode name leaves the
// selection as it was.
bool Olymptrade::change_balance(const std::string& Balance_MODE)
{
    if (Balance_MODE != global_value::kReal && Balance_MODE != global_value::kPractice) {
        platform::log::error("", "**warning** change_balance() need input \"REAL\"/\"PRACTICE\" ");
        return false;
    }
    const auto st = state();
    if (!st)
        return false;
    st->set_balance_id(st->balance(Balance_MODE, "account_id"));
    return true;
}

// Gives the value held in the state and asks the broker nothing.
std::optional<double> Olymptrade::get_balance()
{
    const auto st = state();
    if (!st)
        return std::nullopt;
    const Json selected = st->balance_id();
    const Json practice_id = st->balance(global_value::kPractice, "account_id");
    // With practice id 12, a selected id 12 reads the practice value and any other id the real
    // one. The null test keeps an empty selection from matching a practice account that was never
    // listed.
    const bool practice = !practice_id.is_null() && platform::py_equal(selected, practice_id);
    const Json value = st->balance(practice ? global_value::kPractice : global_value::kReal, "value");
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<std::string> Olymptrade::currency(const std::string& Balance_MODE) const
{
    const auto st = state();
    if (!st)
        return std::nullopt;
    const Json currency = st->balance(Balance_MODE, "currency");
    if (!currency.is_string())
        return std::nullopt;
    return currency.get<std::string>();
}

// The function is handed over without this object or its connection, so it is not tied to one
// facade.
void Olymptrade::set_call_back_for_client(Observer function)
{
    global_value::set_client_callback(std::move(function));
}

// api_ is kept, so state(), closed() and get_ssid() still answer afterwards, and the next
// connect() can take the session id over.
void Olymptrade::close()
{
    if (const auto connection = api())
        connection->close();
}

// False before the first connect too: without a state there is nothing that was closed.
bool Olymptrade::closed() const
{
    const auto st = state();
    return st && st->closed();
}

// Stored for the next connect(); a connection that already exists keeps its headers and cookies.
void Olymptrade::set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie)
{
    std::lock_guard lock(mutex_);
    SESSION_HEADER = std::move(header);
    SESSION_COOKIE = std::move(cookie);
}

void Olymptrade::setting_2FA_TOKEN(std::string code)
{
    std::lock_guard lock(mutex_);
    _2FA_TOKEN = std::move(code);
}

std::optional<std::string> Olymptrade::get_ssid() const
{
    const auto st = state();
    return st ? st->SSID() : std::nullopt;
}

bool Olymptrade::check_connect() const
{
    const auto st = state();
    return !st || st->check_websocket_if_connect() != 0;
}

void Olymptrade::logout()
{
    if (const auto connection = api())
        connection->logout()();
}

Json Olymptrade::TWO_FA(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)
{
    throw NotSupported("Olymp Trade: this client has no second-factor request");
}

// The id the next connect() will use, or an empty text without one; get_ssid() asks the state of
// the current connection instead.
std::string Olymptrade::set_ssid() const
{
    std::lock_guard lock(mutex_);
    return ssid_.value_or(std::string());
}

// ======================================================= assets, payouts ===

std::optional<Json> Olymptrade::get_asset_data(std::chrono::milliseconds timeout)
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        throw std::logic_error("Olymp Trade is not connected");
    const std::string req_id = global_value::get_req_id(*connection->object_id());
    const Json first(74), second(1054);
    // Frames left from an earlier call would satisfy the wait below at once, so they go before the
    // request is sent.
    connection->raw_e98.erase(first);
    connection->raw_e98.erase(second);
    connection->Get_Asset_Data()(req_id);
    // The two events come as separate entries in either order, so the wait ends only when both are
    // there. They are copied out together; if one is missing at the timeout, the result is
    // nullopt.
    const auto both = connection->raw_e98.wait(
        [&](const std::map<Json, Json>& m) -> std::optional<std::pair<Json, Json>> {
            auto a = m.find(first), b = m.find(second);
            if (a == m.end() || b == m.end())
                return std::nullopt;
            return std::make_pair(a->second, b->second);
        },
        timeout);
    if (!both)
        return std::nullopt;
    Json items = both->first.at("d");
    if (!items.is_array())
        throw std::invalid_argument("event 74 holds no list");
    // Entries of event 1054 follow those of event 74: lists of 3 and 2 give 5. A missing "d" in
    // either event makes at() throw.
    for (const Json& item : both->second.at("d"))
        items.push_back(item);
    connection->raw_e98.erase(first);
    connection->raw_e98.erase(second);
    return items;
}

// Works over HTTP with the stored session id and needs no open WebSocket. The result has two
// shapes: a map from pair id to "winperc", or the whole reply when the pairs are missing or one
// lacks a field.
Json Olymptrade::get_payment()
{
    const std::string text = olymptrade_login::user_values_query(
        set_ssid(), {{"postman-token", "0b7e4a2c-6d19-4f3a-8c25-e1a7d94b0f6e"}});
    const std::optional<Json> reply = platform::parse_json(text);
    if (!reply)
        throw std::runtime_error("the Olymp Trade user values are not JSON");
    const Json* data = platform::find_member(*reply, "data");
    const Json* pairs = data ? platform::find_member(*data, "ftt_pairs") : nullptr;
    if (!pairs || !pairs->is_array())
        return *reply;
    Json payouts = Json::object();
    for (const Json& pair : *pairs) {
        const Json* id = platform::find_member(pair, "id");
        const Json* winperc = platform::find_member(pair, "winperc");
        if (!id || !winperc)
            return *reply;
        // JSON object keys are texts, so a numeric id is converted: id 7 with winperc 82 gives
        // {"7": 82}. A repeated id keeps its last value.
        payouts[id->is_string() ? id->get<std::string>() : platform::py::str(*id)] = *winperc;
    }
    return payouts;
}

// ======================================================= orders, results ===

template <class Send>
std::optional<Json> Olymptrade::place(Send&& send, std::chrono::milliseconds timeout)
{
    // All order kinds pass through here; send builds and writes the frame with the id it is given.
    // OrderNotSent means the order did not go out. A nullopt means it did but no answer came in
    // time, so the broker may still have accepted it and a plain retry could place it twice.
    const auto connection = api();
    if (!connection || !connection->object_id())
        throw platform::OrderNotSent("Olymp Trade is not connected");
    std::string req_id;
    // Optional because the claim is made inside the try and used after it. If the send throws, its
    // destructor gives the claim up.
    std::optional<AwaitedKeys::Hold> awaited;
    try {
        req_id = global_value::get_req_id(*connection->object_id());
        awaited.emplace(connection->requests, Json(req_id));
        send(*connection, req_id);
    } catch (const platform::OrdersStopped&) {
        // Passed on unchanged so that callers can tell it apart; this handler has to stand before
        // the general one, which would turn it into OrderNotSent.
        throw;
    } catch (const std::exception& e) {
        // Everything up to the hand-over to the socket failed: the frame
        // never left.
        platform::log::error(kLogger, "the Olymp Trade order was not sent: " + describe(e));
        throw platform::OrderNotSent("the Olymp Trade order was not sent: " + describe(e));
    }
    // The answer, also one filed the moment the wait ended, is taken as the
    // claim goes, and its entry with it; one that comes later is dropped on
    // arrival.
    return connection->await_reply(std::move(*awaited), connection->buy_data, Json(req_id), timeout);
}

std::optional<Json> Olymptrade::buy(const std::string& asset, double amount, const std::string& dir, int pos,
                                    int duration, std::chrono::milliseconds timeout)
{
    return buy_digital(asset, amount, dir, pos, duration, timeout);
}

std::optional<Json> Olymptrade::buy_digital(const Json& asset, const Json& amount, const Json& dir, const Json& pos,
                                            const Json& duration, std::chrono::milliseconds timeout)
{
    // Capturing by reference is fine: place() runs the lambda before it returns and does not keep
    // it.
    return place([&](Connection& c, const std::string& req) { c.buy()(asset, amount, dir, pos, duration, req); },
                 timeout);
}

std::optional<Json> Olymptrade::buy_by_price(const Json& asset, const Json& amount, const Json& dir,
                                             const Json& duration, const Json& course_target, const Json& winperc,
                                             std::chrono::milliseconds timeout)
{
    return place(
        [&](Connection& c, const std::string& req) {
            c.buy_price()(asset, amount, dir, duration, course_target, winperc, req);
        },
        timeout);
}

std::optional<Json> Olymptrade::buy_by_time(const Json& asset, const Json& amount, const Json& dir,
                                            const Json& duration, const Json& time_open, const Json& winperc,
                                            std::chrono::milliseconds timeout)
{
    return place(
        [&](Connection& c, const std::string& req) {
            c.buy_time()(asset, amount, dir, duration, time_open, winperc, req);
        },
        timeout);
}

bool Olymptrade::sell_option(const Json& id)
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        return false;
    // An id that is no whole number fails here, before a request id is taken.
    ws::chanels::Sell_Option::frame(id, "", {"", 0});
    // Only a SendError becomes false; an exception for a bad id reaches the caller. True means
    // that the frame was written, not that the broker carried it out, as no answer is awaited.
    try {
        connection->sell_option()(id, global_value::get_req_id(*connection->object_id()));
    } catch (const SendError& e) {
        platform::log::error(kLogger, describe(e));
        return false;
    }
    return true;
}

// Names the account by mode instead of using the selected one, and leaves the selection untouched.
// False also when the mode is unknown or its account id has not been read.
bool Olymptrade::sell_option(const Json& id, const std::string& account_mode)
{
    const auto connection = api();
    const auto st = state();
    if (!connection || !connection->object_id() || !st)
        return false;
    if (account_mode != global_value::kReal && account_mode != global_value::kPractice)
        return false;
    const Json account_id = st->balance(account_mode, "account_id");
    if (account_id.is_null())
        return false;
    // Frames call the practice account "demo", so the mode name cannot be passed on as it is.
    const ws::chanels::OrderAccount account{account_mode == global_value::kPractice ? "demo" : "real", account_id};
    // An id that is no whole number fails here, before a request id is taken.
    ws::chanels::Sell_Option::frame(id, "", account);
    try {
        connection->send_websocket_request(
            ws::chanels::Sell_Option::frame(id, global_value::get_req_id(*connection->object_id()), account));
    } catch (const SendError& e) {
        platform::log::error(kLogger, describe(e));
        return false;
    }
    return true;
}

// As with selling, true says only that the request was written.
bool Olymptrade::cancel_order(const Json& id)
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        return false;
    try {
        connection->cancel_order()(id, global_value::get_req_id(*connection->object_id()));
    } catch (const SendError& e) {
        platform::log::error(kLogger, describe(e));
        return false;
    }
    return true;
}

// The result is the deal's "balance_change": a record with -10 gives -10.0. A nullopt stands for
// no connection, an id that is not a positive one, a timeout or a closed link. The last parameter
// is ignored.
std::optional<double> Olymptrade::check_win(const Json& id, std::chrono::milliseconds timeout, double)
{
    const auto connection = api();
    // The dispatcher files the close of no other deal.
    if (!connection || !platform::is_positive_id(id))
        return std::nullopt;
    // Claims the deal before waiting, as closes of unclaimed deals are not filed. The forget()
    // below ends every claim on the id, also one that the order's answer had set up.
    connection->deals.expect(id);
    connection->wait_reply(connection->check_win_end, id, timeout);
    // The deal is done with: its close, also one filed as the wait ended, is
    // taken and nothing of it stays.
    const std::optional<Json> deal =
        connection->deals.forget(id, [&] { return connection->check_win_end.get(id); });
    if (!deal)
        return std::nullopt;
    // The dispatcher files only closes whose balance change is a finite number.
    const Json* change = platform::find_member(*deal, "balance_change");
    return platform::finite_number(change);
}

// ======================================================== candles, quotes ===

std::optional<Json> Olymptrade::get_candle(const Json& pair, const Json& size, long long to,
                                           std::chrono::milliseconds timeout)
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        return std::nullopt;
    // The answer is filed under the event number 10, not under the request id, so the wait cannot
    // tell one candle request from another; run one at a time per connection. The old frame is
    // erased first, or it would be returned as the new answer.
    const Json key(10);
    connection->raw_e98.erase(key);
    connection->getcandles()(pair, size, to, global_value::get_req_id(*connection->object_id()));
    return connection->wait_reply(connection->raw_e98, key, timeout);
}

std::optional<Json> Olymptrade::start_candles_stream(const std::string& asset, const Json& timeframe,
                                                     std::chrono::milliseconds timeout)
{
    const auto connection = api();
    if (!connection || !connection->object_id())
        return std::nullopt;
    // One deadline covers both waits: of a 10 s timeout, candles that took 4 s leave 6 s for the
    // subscription. left() stops at 0 and never turns negative.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    // The requested end lies 100 s past the present: at 1700000000 it is 1700000100.
    const long long to =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count() + 100;
    const std::optional<Json> answer = get_candle(asset, timeframe, to, left());
    if (!answer)
        return std::nullopt;
    const Json* d = platform::find_member(*answer, "d");
    const Json* first = d && d->is_array() && !d->empty() ? &d->front() : nullptr;
    const Json* candles = first ? platform::find_member(*first, "candles") : nullptr;
    if (!candles || !candles->is_array())
        throw std::invalid_argument("the Olymp Trade candle answer holds no candle list");
    // The history is stored before the subscription is sent, so live data finds the series already
    // begun. It stays stored if the subscription then gets no answer.
    global_value::real_time_candle_update().start(asset, timeframe, std::vector<Json>(candles->begin(), candles->end()));

    const Json req_id(global_value::get_req_id(*connection->object_id()));
    auto awaited = connection->requests.hold(req_id);
    connection->subscribe_realtime_candle()(asset, req_id.get<std::string>());
    // Reads raw_e98 and so returns the whole answer, not just the subscription id that sub_uid
    // holds. A nullopt may mean that the candles or that this answer did not come in time.
    return connection->await_reply(std::move(awaited), connection->raw_e98, req_id, left());
}

// Ends the subscription by the id the broker gave it; no request id is needed, and the method does
// not touch the stored candles itself.
bool Olymptrade::stop_candles_stream(const Json& sub_uid)
{
    const auto connection = api();
    if (!connection)
        return false;
    try {
        connection->unsubscribe_realtime_candle()(sub_uid);
    } catch (const SendError& e) {
        platform::log::error(kLogger, describe(e));
        return false;
    }
    return true;
}

// Reads the global candle store without asking the broker, so it also works after a close. The
// asset and time frame should be those given to start_candles_stream().
std::vector<Json> Olymptrade::get_realtime_candles(const std::string& asset, const Json& timeframe) const
{
    return global_value::real_time_candle_update().candles(asset, timeframe);
}

}  // namespace olymptrade_client
