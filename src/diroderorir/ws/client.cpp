/*
 * Runs the receive loop of one websocket connection on its own thread and turns incoming text
 * frames into writes to the API object's stores. A frame passes from on_message, which parses and
 * screens it, through dispatch, which picks a handler by the message's name, to that handler,
 * which checks the fields and files them. When a connection drops, on_close takes the send lock
 * and keeps it across the rerun, so that senders wait until on_open has logged in again. The flags
 * rerun_, relogin_failed_ and lock_held_ carry that state between the callbacks and run.
 * attach_state has to come before start, since without a state the callbacks return early and no
 * rerun happens.
 */
#include "diroderorir/ws/client.h"

#include "diroderorir/api.h"
#include "diroderorir/constants.h"
#include "diroderorir/http/resource.h"
#include "diroderorir/numbers.h"
#include "diroderorir/ws/chanels/base.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace diroderorir::ws {

namespace {

constexpr std::string_view kLogger = "diroderorir.ws.client";

// The client whose receive loop runs on this thread, if any.
thread_local const WebsocketClient* t_receive_client = nullptr;

// Ends the handling of a message by throwing. Stores written before the throw keep what they were
// given, so a handler that must not leave half a message behind has to read and check its fields
// first.
[[noreturn]] void fail(const std::string& what)
{
    throw DispatchError(what);
}

// message[key], read the way the broker's messages are read: a missing key
// or a value that is no object ends the handling.
const Json& member(const Json& object, const char* key)
{
    // A find on a value that is no object would merely report the key as missing; the separate
    // test keeps the two errors apart.
    if (!object.is_object())
        fail(std::string("cannot read '") + key + "': not an object");
    auto it = object.find(key);
    if (it == object.end())
        fail(std::string("missing key '") + key + "'");
    // The reference points into the caller's message. Work that may run after the handler has
    // returned needs a copy instead.
    return *it;
}

bool equals(const Json& value, const char* text)
{
    // The type is tested first, so a null or a number compares unequal instead of throwing.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The elements of a value iterated as a list. An empty object or text has
// none; any other value that is no list cannot give the records the
// branches read.
std::vector<const Json*> elements(const Json& value, const char* what)
{
    // The pointers refer to elements inside value and are good only as long as it lives.
    std::vector<const Json*> out;
    if (value.is_array()) {
        for (const Json& e : value)
            out.push_back(&e);
        return out;
    }
    if ((value.is_object() && value.empty()) || (value.is_string() && value.get_ref<const std::string&>().empty()))
        return out;
    fail(std::string(what) + " is not a list");
}

long long integer(const Json& value, const char* what)
{
    // to_integer reports a bad value as RequestError, the error for our own requests. It is turned
    // into DispatchError here, so that handlers raise one kind for a bad message.
    try {
        return chanels::to_integer(value, what);
    } catch (const chanels::RequestError& e) {
        fail(e.what());
    }
}

std::string text_of(const Json& value)
{
    // Several stores use this text as their key for a request id, so their readers must format the
    // id the same way or they miss the entry.
    return platform::py::str(value);
}

// The first name of the asset table, in table order, whose id equals the
// given id; the table is read afresh at every message.
std::string asset_name(const Json& id)
{
    std::optional<long long> key;
    if (id.is_number_integer() || id.is_boolean()) {
        key = integer(id, "asset id");
    } else if (id.is_number_float()) {
        const double d = id.get<double>();
        // A float counts as an id only when it holds a whole number: 76.0 becomes 76, while 76.5
        // leaves key empty. The bound lies just under 2^63, about 9.22e18, beyond which the cast
        // to long long would be undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            key = static_cast<long long>(d);
    }
    if (key) {
        auto table = ACTIVES();
        if (auto name = table->find_name(*key))
            return *name;
    }
    // Reached alike by an id of the wrong type, a fractional number and a whole number the table
    // does not hold.
    fail("unknown asset id " + refused_text(id));
}

// ((100 - ask) * 100) / ask, in this order, never rounded.
double profit_percentage(const Json& ask)
{
    double a = 0;
    try {
        a = chanels::to_float(ask, "ask");
    } catch (const chanels::RequestError& e) {
        fail(e.what());
    }
    if (a == 0)
        fail("ask price 0");
    // An ask of 80 gives (20 * 100) / 80 = 25 percent, an ask of 50 gives 100 percent. An ask
    // above 100 gives a negative result.
    return ((100.0 - a) * 100.0) / a;
}

// The option length in minutes of a spot instrument id: the text after its
// first "T" up to the next "M".
long long spot_minutes(const Json& symbol)
{
    if (!symbol.is_string())
        fail("instrument id is not a text");
    const std::string& s = symbol.get_ref<const std::string&>();
    const auto t = s.find('T');
    if (t == std::string::npos)
        fail("instrument id without 'T'");
    // For a text such as "PT5MCSPT" the part after the first "T" is "5MCSPT"; cut at the next "T"
    // it is "5MCSP", and cut at "M" it is "5". When a letter is not found, find returns npos and
    // substr keeps the whole piece, so to_int decides whether it is a number.
    std::string piece = s.substr(t + 1);
    piece = piece.substr(0, piece.find('T'));
    piece = piece.substr(0, piece.find('M'));
    auto minutes = platform::py::to_int(piece);
    if (!minutes)
        fail("instrument id without minutes");
    return *minutes;
}

// The option length of a spot instrument id in seconds; a length below one
// minute or one whose seconds do not fit in a long long is refused.
long long spot_seconds(const Json& symbol)
{
    const long long minutes = spot_minutes(symbol);
    // 5 minutes give 300 seconds. A length of 0 or less and a product that overflows both leave
    // the optional empty, so one test below covers both.
    const auto seconds = minutes >= 1 ? checked_product(minutes, 60) : std::nullopt;
    if (!seconds)
        fail("option length out of range in instrument id " + refused_text(symbol));
    return *seconds;
}

// An id the broker hands out, read where the message must carry one.
const Json& broker_id(const Json& value, const char* what)
{
    // Callers read the id with get<long long> right after this check, so it has to come first.
    if (!platform::is_positive_id(value))
        fail(std::string(what) + " is no broker id: " + refused_text(value));
    return value;
}

// message["msg"][key] when the message has it and it is not null.
const Json* body_member(const Json& message, const char* key)
{
    // Treats a missing msg, a missing key and a null value alike, for fields whose absence is a
    // valid answer; member would throw for the first two.
    const Json* msg = platform::find_member(message, "msg");
    const Json* value = msg ? platform::find_member(*msg, key) : nullptr;
    return value && !value->is_null() ? value : nullptr;
}

// A JSON object key for a value used as a key by the broker's messages.
std::string key_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : text_of(value);
}

}  // namespace

bool on_any_receive_thread()
{
    // True on the receive thread of whichever client, whereas on_receive_thread asks about one
    // particular client.
    return t_receive_client != nullptr;
}

// The API object is held weakly, so this client does not keep it alive, and on_message locks it
// for each message. wss_ is built from options_, so options_ must be declared before it in the
// class. The callbacks capture this and not a shared pointer, which would make the client own
// itself through its member.
WebsocketClient::WebsocketClient(std::weak_ptr<DIRoderoRIR> api, const std::string& url,
                                 platform::WebSocketApp::Options options)
    : api_(std::move(api)), options_(std::move(options)), wss_(url, options_)
{
    wss_.on_message = [this](platform::WebSocketApp& app, const std::string& data, bool binary) {
        // The broker speaks in text frames only.
        if (binary)
            fail("a binary frame is no broker message; refused unread");
        on_message(&app, data);
    };
    wss_.on_error = [this](platform::WebSocketApp& app, const std::string& error) { on_error(app, error); };
    wss_.on_open = [this](platform::WebSocketApp& app) { on_open(app); };
    wss_.on_close = [this](platform::WebSocketApp& app, std::optional<int> code, std::optional<std::string> reason) {
        on_close(app, code, std::move(reason));
    };
}

WebsocketClient::~WebsocketClient() = default;

void WebsocketClient::attach_state(std::shared_ptr<global_value::ConnectionState> state)
{
    // Set this before start: the receive thread reads the pointer without a lock.
    state_ = std::move(state);
}

// Needs a client owned by a shared_ptr, because shared_from_this throws otherwise. The flag is
// tested and set under the mutex, so two callers at once still start one thread, and a client that
// has finished is not started again.
void WebsocketClient::start()
{
    {
        std::lock_guard lock(thread_mutex_);
        if (started_)
            return;
        started_ = true;
    }
    // The thread owns a reference: the client lives until its loop is over,
    // whoever drops it meanwhile.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

// Repeats run_forever for as long as on_close asks for a rerun and the connection is not closed.
// The thread-local pointer marks this thread as the client's own for on_receive_thread and is
// cleared before the loop is reported finished.
void WebsocketClient::run()
{
    t_receive_client = this;
    {
        std::lock_guard lock(thread_mutex_);
        thread_id_ = std::this_thread::get_id();
    }
    auto pause = std::chrono::milliseconds(1000);
    while (true) {
        // reauthenticate sets this flag during run_forever, so it is cleared before each attempt
        // to speak for that attempt only.
        relogin_failed_ = false;
        const bool opened = wss_.run_forever(options_);
        if (!rerun_)
            break;
        // Cleared at once, so that the next round goes on only if its own close asks for it.
        rerun_ = false;
        if (!state_ || state_->closed())
            break;
        // An attempt counts as good only if the socket opened and the re-login got a reply. It
        // then resets the pause and reruns without waiting; a socket that opened but could not log
        // in waits like one that never opened.
        if (opened && !relogin_failed_) {
            pause = std::chrono::milliseconds(1000);
            continue;
        }
        // The broker cannot be reached: try again after a pause that grows,
        // unless the connection is closed meanwhile.
        if (state_->wait_closed(pause))
            break;
        // Successive failures wait 1, 2, 4, 8 and 16 seconds and then 30, since the next double,
        // 32000 ms, is cut to the limit.
        pause = std::min(pause * 2, std::chrono::milliseconds(30000));
    }
    // A break after a close that asked for a rerun leaves the send lock held by this thread.
    // Without this release the senders would wait on it for good.
    release_send_lock();
    t_receive_client = nullptr;
    {
        std::lock_guard lock(thread_mutex_);
        // Changed under the mutex that wait_finished holds while it tests the flag, so a waiter
        // cannot miss the change between its test and its sleep.
        finished_ = true;
    }
    thread_cv_.notify_all();
}

// The state is marked closed before the socket is, so that the on_close that follows sees it and
// asks for no rerun. Use wait_finished to learn when the thread is through.
void WebsocketClient::stop()
{
    if (state_)
        state_->mark_closed();
    wss_.close();
}

bool WebsocketClient::wait_finished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(thread_mutex_);
    // A client that was never started gives true at once; false means that the time ran out.
    // Called on the receive thread while its loop runs, it can only time out, because that same
    // thread sets finished_ later.
    return thread_cv_.wait_for(lock, timeout, [&] { return !started_ || finished_; });
}

bool WebsocketClient::running() const
{
    std::lock_guard lock(thread_mutex_);
    // Stays true through the pauses between reruns, so it tells of a live loop and not of an open
    // socket.
    return started_ && !finished_;
}

bool WebsocketClient::on_receive_thread() const
{
    // A wait for one of this client's replies on this thread would block the loop that has to
    // deliver it.
    return t_receive_client == this;
}

// Does nothing when the lock is not held, so callers need not know whether a close came before. It
// must run on the thread that locked in on_close, since a timed mutex may be unlocked only by its
// owner.
void WebsocketClient::release_send_lock()
{
    if (lock_held_ && state_) {
        lock_held_ = false;
        state_->ssl_Mutex.unlock();
    }
}

// Only records the error for readers of the state; whether to reconnect is decided in on_close.
void WebsocketClient::on_error(platform::WebSocketApp&, const std::string& error)
{
    platform::log::error(kLogger, error);
    if (state_)
        state_->set_error(error);
}

void WebsocketClient::on_open(platform::WebSocketApp& wss)
{
    platform::log::debug(kLogger, "Websocket client connected.");
    auto st = state_;
    if (!st)
        return;
    st->set_check_websocket_if_connect(1);
    bool keep_lock = false;
    // happen_close is set in on_close, so a first opening skips the re-login and just goes on to
    // release a lock that may be held.
    if (!st->closed() && st->auto_reconnect() && st->happen_close() == true) {
        try {
            keep_lock = reauthenticate(wss);
        } catch (...) {
            // Without this an exception from the re-login would leave the senders waiting behind a
            // lock that nobody is about to free.
            release_send_lock();
            throw;
        }
    }
    // A true result means the re-login got no reply and another attempt follows, so the lock is
    // carried over to it.
    if (!keep_lock)
        release_send_lock();
}

// Logs in again over HTTP and authenticates the reopened socket, in a fixed order: old session
// out, new session in, authentication, then subscriptions. It runs with the send lock still held
// from the close, so waiting senders cannot get ahead of the authentication. The result tells
// on_open whether to keep holding that lock.
bool WebsocketClient::reauthenticate(platform::WebSocketApp& wss)
{
    auto st = state_;
    const platform::Headers headers{{"User-Agent", kReloginUserAgent}};

    // The session of the previous silent re-login is logged out first.
    if (auto previous = st->low_level_reconnect_session()) {
        platform::HttpRequest logout;
        logout.method = "POST";
        logout.url = http::auth_url("/api/v1.0/logout");
        logout.headers = headers;
        previous->request(logout);  // its outcome does not matter
    }

    // A fresh session, through the proxy the connection was started with,
    // that ends with the connection's own: its close ends this login too.
    std::shared_ptr<platform::HttpCloser> closer;
    if (const auto api = api_.lock())
        closer = api->session.closer();
    auto session = std::make_shared<platform::HttpSession>(std::move(closer));
    session->set_proxy(st->proxy());
    // Stored before the login is tried, so the next re-login finds this session and logs it out
    // whatever comes of this attempt.
    st->set_low_level_reconnect_session(session);

    const global_value::Account account = st->account();
    platform::HttpRequest login;
    login.method = "POST";
    login.url = http::auth_url("/api/v2/login");
    login.headers = headers;
    login.form = platform::Form{{"identifier", account.email}, {"password", account.password}};
    const platform::HttpResponse reply = session->request(login);
    if (reply.transport_failed()) {
        // No reply at all: the socket is dropped so that the rerun tries
        // again; the senders keep waiting meanwhile.
        platform::log::error(kLogger, "re-login failed: " + reply.error);
        // The close leads to on_close, which finds the lock already held and asks for a rerun;
        // this flag then makes run pause before it tries again.
        relogin_failed_ = true;
        wss.close();
        return true;
    }

    // The cookie alone decides whether the login succeeded. The reply's status is not looked at.
    auto cookie = reply.cookies.find("ssid");
    if (cookie == reply.cookies.end()) {
        // Refused: the socket stays open without a session, and the next
        // close ends the connection.
        st->set_auto_reconnect(false);
        return false;
    }
    st->set_SSID(cookie->second);

    Json auth = Json::object();
    auth["name"] = "authenticate";
    auth["msg"] = Json::object();
    auth["msg"]["ssid"] = cookie->second;
    auth["msg"]["protocol"] = 3;
    // On a failed send the throw makes on_open free the lock. happen_close is still set at that
    // point, so a later reopening logs in again.
    if (!wss.send(platform::py::dumps(auth)))
        throw DispatchError("the authentication after a re-login could not be sent");
    st->set_happen_close(false);

    // The new socket carries the subscriptions of the old one.
    if (auto api = api_.lock()) {
        // Sent after the authentication, which the session needs first, and before on_open lets
        // the waiting senders go.
        for (const std::string& frame : api->subscription_frames())
            wss.send(frame);
    }
    return false;
}

void WebsocketClient::on_close(platform::WebSocketApp&, std::optional<int>, std::optional<std::string> close_msg)
{
    auto st = state_;
    // A rerun that never opened closes again while this thread still holds
    // the lock of the first close: it is not taken twice.
    if (st && !lock_held_) {
        // From here on senders wait. Only this thread may unlock again, which it does in on_open,
        // further down in this method or at the end of run.
        st->ssl_Mutex.lock();
        lock_held_ = true;
    }
    platform::log::debug(kLogger, "Websocket connection closed." + close_msg.value_or("None"));
    if (!st)
        return;
    st->set_check_websocket_if_connect(0);
    if (!st->closed() && st->auto_reconnect()) {
        // The lock stays held until the rerun is authenticated.
        st->set_happen_close(true);
        rerun_ = true;
        return;
    }
    // No rerun follows, because the owner closed the connection or automatic reconnection is off,
    // so the waiting senders are let go.
    release_send_lock();
}

void WebsocketClient::on_message(platform::WebSocketApp*, const std::string& message)
{
    // The shared pointer keeps the API object alive until the message is dealt with, even if its
    // owner drops it meanwhile.
    auto api = api_.lock();
    auto st = state_;
    if (!api || !st)
        return;
    // A connection its owner closed or dropped neither dispatches nor calls
    // the observer any more.
    if (st->closed())
        return;
    std::unique_lock<std::timed_mutex> lock(st->ssl_Mutex, std::defer_lock);
    // During a re-login this thread already owns the mutex, and a timed mutex is not recursive, so
    // a second lock would never return. Otherwise the lock is taken here and held until the
    // handler is done.
    if (!lock_held_)
        lock.lock();

    // The level is tested first, so that masking the whole message costs nothing while debug
    // logging is off.
    if (platform::log::enabled(kLogger, platform::log::Level::Debug))
        platform::log::debug(kLogger, platform::log::mask_secrets(message));
    std::optional<Json> decoded = platform::parse_json(message);
    if (!decoded)
        fail("incoming message is not JSON");
    // No field of the broker's messages holds NaN or an infinity: such a
    // number would poison the tables keyed by it and every sum made of it.
    if (!all_finite(*decoded))
        fail("incoming message carries a number that is not finite");
    // The observer sees the message before the stores do and while the lock is held. If it throws,
    // the message is not dispatched.
    if (auto observer = st->client_callback())
        observer(*decoded);
    dispatch(*api, *decoded);
}

// Makes sure a reply belongs to a request this connection's counter has issued, so that a foreign
// id cannot fill a reply store. It reads state_ without a test, relying on on_message having
// returned early when there is none.
const Json& WebsocketClient::our_request_id(const Json& message) const
{
    const Json& request_id = member(message, "request_id");
    if (!state_->counter()->issued(request_id))
        fail("a reply to no request of ours, request_id " + refused_text(request_id));
    return request_id;
}

void WebsocketClient::dispatch(DIRoderoRIR& api, const Json& message)
{
    // A missing name is an error, whereas a name that is no text or that no handler is listed for
    // is passed over in silence.
    const Json& name = member(message, "name");
    if (!name.is_string())
        return;
    if (const Branch* branch = find_branch(name.get_ref<const std::string&>()))
        (this->**branch)(api, message);
}

// Gives null for an unknown name. The pointer stays good after the call because the table is
// static and does not change. Some names share a handler, which then reads the name from the
// message again; a new message type needs an entry here to be handled at all.
const WebsocketClient::Branch* WebsocketClient::find_branch(const std::string& name)
{
    static const std::unordered_map<std::string, Branch> table{
        {"timeSync", &WebsocketClient::on_time_sync},
        {"candle-generated", &WebsocketClient::on_candle_generated},
        {"options", &WebsocketClient::on_options},
        {"candles-generated", &WebsocketClient::on_candles_generated},
        {"commission-changed", &WebsocketClient::on_commission_changed},
        {"heartbeat", &WebsocketClient::on_heartbeat},
        {"balances", &WebsocketClient::on_balances},
        {"profile", &WebsocketClient::on_profile},
        {"authenticated", &WebsocketClient::on_authenticated},
        {"candles", &WebsocketClient::on_candles},
        {"buyComplete", &WebsocketClient::on_buy_complete},
        {"buyV2_result", &WebsocketClient::on_buy_v2_result},
        {"option", &WebsocketClient::on_option},
        {"listInfoData", &WebsocketClient::on_list_info_data},
        {"api_option_init_all_result", &WebsocketClient::on_init_all_result},
        {"initialization-data", &WebsocketClient::on_initialization_data},
        {"underlying-list", &WebsocketClient::on_underlying_list},
        {"instruments", &WebsocketClient::on_instruments},
        {"financial-information", &WebsocketClient::on_financial_information},
        {"order-changed", &WebsocketClient::on_order_changed},
        {"position-changed", &WebsocketClient::on_position_changed},
        {"option-opened", &WebsocketClient::on_option_event},
        {"option-closed", &WebsocketClient::on_option_event},
        {"top-assets-updated", &WebsocketClient::on_top_assets_updated},
        {"strike-list", &WebsocketClient::on_strike_list},
        {"api_game_betinfo_result", &WebsocketClient::on_betinfo_result},
        {"traders-mood-changed", &WebsocketClient::on_traders_mood_changed},
        {"order-placed-temp", &WebsocketClient::on_order_placed_temp},
        {"order", &WebsocketClient::on_order},
        {"positions", &WebsocketClient::on_positions},
        {"position", &WebsocketClient::on_position},
        {"deferred-orders", &WebsocketClient::on_deferred_orders},
        {"position-history", &WebsocketClient::on_position_history},
        {"history", &WebsocketClient::on_history},
        {"history-positions", &WebsocketClient::on_history_positions},
        {"available-leverages", &WebsocketClient::on_available_leverages},
        {"order-canceled", &WebsocketClient::on_order_canceled},
        {"position-closed", &WebsocketClient::on_position_closed},
        {"overnight-fee", &WebsocketClient::on_overnight_fee},
        {"api_game_getoptions_result", &WebsocketClient::on_game_getoptions_result},
        {"sold-options", &WebsocketClient::on_sold_options},
        {"tpsl-changed", &WebsocketClient::on_tpsl_changed},
        {"auto-margin-call-changed", &WebsocketClient::on_auto_margin_call_changed},
        {"digital-option-placed", &WebsocketClient::on_digital_option_placed},
        {"result", &WebsocketClient::on_result},
        {"client-price-generated", &WebsocketClient::on_client_price_generated},
        {"instrument-quotes-generated", &WebsocketClient::on_instrument_quotes_generated},
        {"training-balance-reset", &WebsocketClient::on_training_balance_reset},
        {"top-assets", &WebsocketClient::on_top_assets},
        {"live-deal-binary-option-placed", &WebsocketClient::on_live_deal},
        {"live-deal-digital-option", &WebsocketClient::on_live_deal},
        {"leaderboard-deals-client", &WebsocketClient::on_leaderboard_deals_client},
        {"live-deal", &WebsocketClient::on_live_deal},
        {"user-profile-client", &WebsocketClient::on_user_profile_client},
        {"leaderboard-userinfo-deals-client", &WebsocketClient::on_leaderboard_userinfo_deals_client},
        {"users-availability", &WebsocketClient::on_users_availability},
        {"transactions", &WebsocketClient::on_transactions},
        {"active-exposure", &WebsocketClient::on_active_exposure},
        {"balance-changed", &WebsocketClient::on_balance_changed},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// ---- time, heartbeat, balances, commission and candle streams ----

void WebsocketClient::on_time_sync(DIRoderoRIR& api, const Json& m)
{
    const Json& ms = member(m, "msg");
    // Checked before it replaces the last clock value, which also serves as the time key in
    // on_commission_changed.
    if (!objects::TimeSync::is_broker_clock(ms))
        fail("timeSync is no broker clock: " + refused_text(ms));
    api.timesync.set_server_timestamp(ms);
}

void WebsocketClient::on_candle_generated(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const std::string name = asset_name(member(msg, "active_id"));
    const long long size = integer(member(msg, "size"), "size");
    const long long start = integer(member(msg, "from"), "from");
    // Filed before the flag is set, so a candle that is refused, for example because no limit is
    // set for its size, does not mark the size as arrived.
    dict_queue_add(api, name, size, start, msg);
    api.candle_generated_check.write([&](auto& check) { check[name][size] = true; });
}

void WebsocketClient::on_options(DIRoderoRIR& api, const Json& m)
{
    // Keeps the whole message, so its readers have to step into msg themselves.
    api.get_options_v2_data.set(m);
}

void WebsocketClient::on_candles_generated(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const std::string name = asset_name(member(msg, "active_id"));
    const Json& candles = member(msg, "candles");
    if (!candles.is_object())
        fail("candles is not a map");
    for (const auto& [key, value] : candles.items()) {
        if (!value.is_object())
            fail("a candle is not a map");
        // A copy, because the message is const and the fields shared by all sizes are added to
        // each candle.
        Json candle = value;
        candle["active_id"] = member(msg, "active_id");
        candle["at"] = member(msg, "at");
        candle["ask"] = member(msg, "ask");
        candle["bid"] = member(msg, "bid");
        // The message's current value overwrites a close the candle may already carry.
        candle["close"] = member(msg, "value");
        // The map's keys are candle sizes written as text: the key "60" gives the number 60.
        candle["size"] = integer(Json(key), "candle size");
        const long long size = integer(candle["size"], "size");
        const long long start = integer(member(candle, "from"), "from");
        dict_queue_add(api, name, size, start, std::move(candle));
    }
    // Set after the loop, so one bad candle leaves the flag as it was, although the sizes handled
    // before it are already stored. An empty map sets it too.
    api.candle_generated_all_size_check.write([&](auto& check) { check[name] = true; });
}

void WebsocketClient::dict_queue_add(DIRoderoRIR& api, const std::string& asset, long long size, long long start,
                                     Json candle)
{
    // The limit is copied out before the candle store is opened for writing, so the two stores are
    // not held at once. An empty result means that no limit was set for this asset and size, which
    // matters only if the candle's start time is new.
    const std::optional<long long> maxdict = api.real_time_candles_maxdict_table.read(
        [&](const auto& table) -> std::optional<long long> {
            auto a = table.find(asset);
            if (a == table.end())
                return std::nullopt;
            auto s = a->second.find(size);
            if (s == a->second.end())
                return std::nullopt;
            return s->second;
        });
    api.real_time_candles.write([&](auto& store) {
        auto& inner = store[asset][size];
        // A start time already held is replaced whatever the limit.
        if (auto it = inner.find(start); it != inner.end()) {
            it->second = std::move(candle);
            return;
        }
        if (!maxdict)
            fail("no candle limit set for " + asset + " size " + std::to_string(size));
        if (*maxdict < 1)
            fail("candle limit below 1 for " + asset);
        // The helper in objects does the bounded insert. It is reached only with a limit of at
        // least 1 and a start time not yet held.
        objects::dict_queue_add(inner, *maxdict, start, std::move(candle));
    });
}

void WebsocketClient::on_commission_changed(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const Json& instrument_type = member(msg, "instrument_type");
    const std::string name = asset_name(member(msg, "active_id"));
    const Json& commission = member(member(msg, "commission"), "value");
    // The time key comes from the last timeSync and not from this message, so two changes between
    // two clock updates can share a key, and the later then replaces the earlier.
    const double at = api.timesync.server_timestamp();
    const long long value = integer(commission, "commission");
    api.subscribe_commission_changed_data.write([&](auto& data) { data[instrument_type][name][at] = value; });
}

void WebsocketClient::on_heartbeat(DIRoderoRIR& api, const Json& m)
{
    // The answer is best effort: a heartbeat that cannot be answered is let go.
    try {
        // The catch also covers a heartbeat without msg, which therefore passes unreported.
        api.heartbeat()(member(m, "msg"));
    } catch (...) {
    }
}

void WebsocketClient::on_balances(DIRoderoRIR& api, const Json& m)
{
    if (state_->balance_id().is_null()) {
        // Only the first balance list of a connection chooses the balance:
        // the last practice balance (type 4). A balance chosen meanwhile by
        // the facade is never replaced.
        Json chosen;
        for (const Json* entry : elements(member(m, "msg"), "balances")) {
            const Json& type = member(*entry, "type");
            if (platform::py_equal(type, 4)) {
                const Json& id = broker_id(member(*entry, "id"), "balance id");
                // Starts from null and then expects the id this loop has set itself. With practice
                // balances 11 and 12 the steps are null to 11 and 11 to 12. If the facade sets 99
                // in between, the second step finds 99 instead of 11 and the loop stops.
                if (!state_->compare_and_set_balance_id(chosen, id))
                    break;
                chosen = id;
            }
        }
    }
    // Stored last, so that a reader who finds this list also finds the balance already chosen.
    api.balances_raw.set(m);
}

// ---- profile, authentication, buy results and instrument data ----

void WebsocketClient::on_profile(DIRoderoRIR& api, const Json& m)
{
    api.profile.set_msg(member(m, "msg"));
}

void WebsocketClient::on_authenticated(DIRoderoRIR& api, const Json& m)
{
    // A message without msg is let go and leaves the earlier value in place, where member would
    // have thrown.
    if (auto it = m.find("msg"); m.is_object() && it != m.end())
        api.authenticated.set(*it);
}

void WebsocketClient::on_candles(DIRoderoRIR& api, const Json& m)
{
    // A reply without candles is dropped without an error, and the candles stored before stay as
    // they are.
    try {
        api.candles.set_candles_data(member(member(m, "msg"), "candles"));
    } catch (const DispatchError&) {
    }
}

void WebsocketClient::on_buy_complete(DIRoderoRIR& api, const Json& m)
{
    try {
        const Json& msg = member(m, "msg");
        // Stored before the id is looked for, so a reply that has no result id still delivers its
        // success flag; the failed lookup is then swallowed.
        api.buy_successful.set(member(msg, "isSuccessful"));
        api.buy_id.set(member(member(msg, "result"), "id"));
    } catch (const DispatchError&) {
    }
}

void WebsocketClient::on_buy_v2_result(DIRoderoRIR& api, const Json& m)
{
    // Delivers the flag alone, and here a missing field is an error, unlike in on_buy_complete.
    api.buy_successful.set(member(member(m, "msg"), "isSuccessful"));
}

void WebsocketClient::on_option(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const std::string request_id = text_of(our_request_id(m));
    // The answer to an order that opened carries the option's id, which the
    // trade is then known by; a refusal carries the broker's message instead.
    const Json* option = nullptr;
    if (const Json* id = body_member(m, "id"); id && !msg.contains("message"))
        option = &broker_id(*id, "option id");
    // This step captures locals by reference, so it has to run before the handler returns. The
    // steps given to file_or_keep may run later and therefore copy what they need.
    api.trade_replies.file(request_id, [&] {
        // Its events are awaited from the answer on: they follow it.
        if (option)
            api.trade_ids.expect(option->get<long long>());
        // Set after expect, so whoever picks up the reply finds the option's id already awaited.
        api.buy_multi_option.set(request_id, msg);
    });
}

void WebsocketClient::on_list_info_data(DIRoderoRIR& api, const Json& m)
{
    for (const Json* entry : elements(member(m, "msg"), "listInfoData")) {
        const Json& win = member(*entry, "win");
        const Json& game_state = member(*entry, "game_state");
        const Json& id = broker_id(member(*entry, "id"), "option id");
        // The three values are captured as copies because the step may be kept until the id is
        // claimed, when this message is gone.
        api.trade_ids.file_or_keep({id.get<long long>()},
                                   [&api, win, game_state, id](auto&) { api.listinfodata.set(win, game_state, id); });
    }
}

void WebsocketClient::on_init_all_result(DIRoderoRIR& api, const Json& m)
{
    api.api_option_init_all_result.set(member(m, "msg"));
}

void WebsocketClient::on_initialization_data(DIRoderoRIR& api, const Json& m)
{
    api.api_option_init_all_result_v2.set(member(m, "msg"));
}

void WebsocketClient::on_underlying_list(DIRoderoRIR& api, const Json& m)
{
    api.underlying_list_data.set(member(m, "msg"));
}

void WebsocketClient::on_instruments(DIRoderoRIR& api, const Json& m)
{
    api.instruments.set(member(m, "msg"));
}

void WebsocketClient::on_financial_information(DIRoderoRIR& api, const Json& m)
{
    api.financial_information.set(m);
}

// ---- order and position changes ----

namespace {

// Orders and positions share one registry and one event store, so both kinds of id take this form.
long long event_key(const Json& id)
{
    return broker_id(id, "order or position id").get<long long>();
}

// Files an order's or a position's event, in one step of the registry of
// awaited ids: the position an awaited order's event names is awaited from
// then on, and the event goes under each of the two ids that is awaited.
// An event that comes while neither is awaited is filed by the first claim
// of either (AwaitedKeys::file_or_keep).
void file_order(DIRoderoRIR& api, platform::AwaitedKeys<long long>::Step& ids, std::optional<long long> order,
                std::optional<long long> position, const char* event, const Json& message)
{
    // With order 7 awaited and position 9 not, 9 is registered here and the event goes under both.
    // A later event that names only position 9 is then recognised too.
    if (order && position && ids.awaited(*order) && !ids.awaited(*position))
        ids.expect(*position);
    // A later event of the same name replaces the earlier one for that id, while events of
    // different names stand side by side.
    api.order_async.write([&](auto& orders) {
        for (const std::optional<long long>& key : {position, order})
            if (key && ids.awaited(*key))
                orders[*key][event] = message;
    });
}

}  // namespace

void WebsocketClient::on_order_changed(DIRoderoRIR& api, const Json& m)
{
    // Events of other services, and of other sources below, are ignored without an error; only a
    // missing field is one.
    if (!equals(member(m, "microserviceName"), "portfolio"))
        return;
    const Json& msg = member(m, "msg");
    if (!equals(member(msg, "source"), "digital-options"))
        return;
    const Json& raw = member(msg, "raw_event");
    const long long position = event_key(member(raw, "position_id"));
    const long long order = event_key(member(raw, "id"));
    api.trade_ids.file_or_keep({order, position}, [&api, order, position, m](auto& ids) {
        file_order(api, ids, order, position, "order-changed", m);
    });
}

void WebsocketClient::on_position_changed(DIRoderoRIR& api, const Json& m)
{
    // Stored before the checks below, so this slot takes the message even if its ids are refused
    // afterwards.
    api.position_changed.set(m);
    const bool portfolio = equals(member(m, "microserviceName"), "portfolio");
    const Json& msg = member(m, "msg");
    std::optional<long long> order;
    std::optional<long long> position;
    // The portfolio service is required for the "digital-options" source only; "trading" counts
    // from whichever service it comes.
    if ((portfolio && equals(member(msg, "source"), "digital-options")) || equals(member(msg, "source"), "trading")) {
        const Json& order_ids = member(member(msg, "raw_event"), "order_ids");
        if (!order_ids.is_array() || order_ids.empty())
            fail("order_ids has no first element");
        // Only the first order id is followed; further ones in the list are not filed.
        order = event_key(order_ids[0]);
        position = event_key(member(msg, "external_id"));
    } else if (portfolio && equals(member(msg, "source"), "binary-options")) {
        position = event_key(member(msg, "external_id"));
    }
    // An opening is kept under the external id, as received.
    KeyedSlot<Json>* opened = nullptr;
    // Looks at source and status alone, not at the service, so an opening can be recorded even
    // when no order or position was taken from the message above.
    if (equals(member(msg, "source"), "binary-options") && equals(member(msg, "status"), "open"))
        opened = &api.socket_option_opened;
    else if (equals(member(msg, "source"), "digital-options") && equals(member(msg, "status"), "open"))
        opened = &api.digital_opened;
    const Json external = opened ? broker_id(member(msg, "external_id"), "external_id") : Json();
    std::vector<long long> keys;
    for (const std::optional<long long>& key : {order, position})
        if (key)
            keys.push_back(*key);
    // For an opening that matched neither case above this is the only key the event can be claimed
    // by.
    if (opened)
        keys.push_back(external.get<long long>());
    api.trade_ids.file_or_keep(std::move(keys), [&api, order, position, opened, external, m](auto& ids) {
        file_order(api, ids, order, position, "position-changed", m);
        // The step may run because of the order id alone, so the external id is tested for itself.
        // opened points to a member of the API object and stays good as long as that object does.
        if (opened && ids.awaited(external.get<long long>()))
            opened->set(external, m);
    });
}

// ---- option events and trading replies ----

void WebsocketClient::on_option_event(DIRoderoRIR& api, const Json& m)
{
    // dispatch has already matched the name as text, so the conversion cannot fail. The name
    // becomes the inner key, which keeps an option's opening and closing apart under one id.
    const std::string name = member(m, "name").get<std::string>();
    const long long id = broker_id(member(member(m, "msg"), "option_id"), "option_id").get<long long>();
    api.trade_ids.file_or_keep({id}, [&api, id, name, m](auto&) {
        api.order_async.write([&](auto& orders) { orders[id][name] = m; });
    });
}

void WebsocketClient::on_top_assets_updated(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const Json& data = member(msg, "data");
    // The text of the instrument type is the key, so a new list replaces the last one of its own
    // type and leaves the others alone.
    api.top_assets_updated_data.set(text_of(member(msg, "instrument_type")), data);
}

void WebsocketClient::on_strike_list(DIRoderoRIR& api, const Json& m)
{
    api.strike_list.set(m);
}

void WebsocketClient::on_betinfo_result(DIRoderoRIR& api, const Json& m)
{
    try {
        const Json& msg = member(m, "msg");
        api.game_betinfo.store_reply(member(msg, "isSuccessful"), msg);
    } catch (const DispatchError&) {
    }
}

void WebsocketClient::on_traders_mood_changed(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const Json& value = member(msg, "value");
    // Keyed by the asset id as received and not by a name, unlike the candle and commission
    // stores.
    api.traders_mood.set(member(msg, "asset_id"), value);
}

void WebsocketClient::on_order_placed_temp(DIRoderoRIR& api, const Json& m)
{
    const Json& id = broker_id(member(member(m, "msg"), "id"), "order id");
    // Both ids are checked while the arguments are built, so a reply that fails either test stores
    // nothing.
    api.buy_order_id.set(our_request_id(m), id);
}

void WebsocketClient::on_order(DIRoderoRIR& api, const Json& m)
{
    const Json& request_id = our_request_id(m);
    // A trade's result is looked up by its order's position.
    if (const Json* position = body_member(m, "position_id"))
        broker_id(*position, "position_id");
    // The position id was checked above because the whole message is stored and its reader will
    // take the id from it unseen.
    api.trade_replies.file(text_of(request_id), [&] { api.order_data.set(request_id, m); });
}

void WebsocketClient::on_positions(DIRoderoRIR& api, const Json& m)
{
    // Stored without a request id, so this slot holds whichever reply came last. The single
    // position, the deferred orders and the position history work the same way.
    api.positions.set(m);
}

void WebsocketClient::on_position(DIRoderoRIR& api, const Json& m)
{
    api.position.set(m);
}

void WebsocketClient::on_deferred_orders(DIRoderoRIR& api, const Json& m)
{
    api.deferred_orders.set(m);
}

void WebsocketClient::on_position_history(DIRoderoRIR& api, const Json& m)
{
    api.position_history.set(m);
}

void WebsocketClient::on_history(DIRoderoRIR& api, const Json& m)
{
    api.position_history_v2.set(text_of(our_request_id(m)), m);
}

void WebsocketClient::on_history_positions(DIRoderoRIR& api, const Json& m)
{
    const std::string request_id = text_of(our_request_id(m));
    // A trade's result is read from the listed position of its id.
    if (const Json* positions = body_member(m, "positions"); positions && positions->is_array()) {
        // The list is checked in full before anything is filed, so one bad entry refuses the whole
        // reply. An absent external id passes, as does a profit that is absent or null; a profit
        // given as text does not.
        for (const Json& position : *positions) {
            if (const Json* id = platform::find_member(position, "external_id"))
                broker_id(*id, "external_id");
            const Json* pnl = platform::find_member(position, "pnl_realized");
            if (pnl && !pnl->is_null() && !pnl->is_number())
                fail("pnl_realized is no number: " + refused_text(*pnl));
        }
    }
    api.trade_replies.file(request_id, [&] { api.history_positions.set(request_id, m); });
}

void WebsocketClient::on_available_leverages(DIRoderoRIR& api, const Json& m)
{
    api.available_leverages.set(m);
}

void WebsocketClient::on_order_canceled(DIRoderoRIR& api, const Json& m)
{
    api.order_canceled.set(m);
}

void WebsocketClient::on_position_closed(DIRoderoRIR& api, const Json& m)
{
    api.close_position_data.set(m);
}

void WebsocketClient::on_overnight_fee(DIRoderoRIR& api, const Json& m)
{
    api.overnight_fee.set(m);
}

void WebsocketClient::on_game_getoptions_result(DIRoderoRIR& api, const Json& m)
{
    api.api_game_getoptions_result.set(m);
}

void WebsocketClient::on_sold_options(DIRoderoRIR& api, const Json& m)
{
    // The key is the request id itself, whereas on_history and on_history_positions use its text,
    // so a reader has to follow the store's own form.
    api.sold_options_respond.set(our_request_id(m), m);
}

void WebsocketClient::on_tpsl_changed(DIRoderoRIR& api, const Json& m)
{
    api.tpsl_changed_respond.set(m);
}

void WebsocketClient::on_auto_margin_call_changed(DIRoderoRIR& api, const Json& m)
{
    api.auto_margin_call_changed_respond.set(m);
}

void WebsocketClient::on_digital_option_placed(DIRoderoRIR& api, const Json& m)
{
    // A placement without a request id answers nobody and is let go.
    if (!platform::find_member(m, "request_id"))
        return;
    const Json& request_id = our_request_id(m);
    // A placement that opened carries the order's id, the key of its
    // events, which are awaited from the placement on: they follow it.
    const Json* order = body_member(m, "id");
    // Without an id, or with a null one, there are no events to await, yet the reply is still
    // filed so that the caller gets its answer.
    if (order)
        broker_id(*order, "order id");
    api.trade_replies.file(text_of(request_id), [&] {
        if (order)
            api.trade_ids.expect(order->get<long long>());
        api.digital_option_placed.set(request_id, m);
    });
}

void WebsocketClient::on_result(DIRoderoRIR& api, const Json& m)
{
    if (equals(member(m, "request_id"), ""))
        return;
    const Json& request_id = our_request_id(m);
    const Json& success = member(member(m, "msg"), "success");
    api.trade_replies.file(text_of(request_id), [&] { api.result.set(text_of(request_id), success); });
}

// ---- digital option prices ----

void WebsocketClient::on_client_price_generated(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const std::string name = asset_name(member(msg, "asset_id"));
    Json strikes = Json::object();
    // Learned from the spot entry, which may stand anywhere in the list. The strikes are therefore
    // gathered first and filed under the period after the loop.
    std::optional<long long> period;
    for (const Json* entry : elements(member(msg, "prices"), "prices")) {
        const Json& call = member(*entry, "call");
        const Json& put = member(*entry, "put");
        if (!call.is_object() || !put.is_object())
            fail("a price side is not a map");
        // A side without an ask gets a null profit, so readers must be ready for null next to
        // numbers.
        const Json call_profit = call.contains("ask") ? Json(profit_percentage(call.at("ask"))) : Json();
        const Json put_profit = put.contains("ask") ? Json(profit_percentage(put.at("ask"))) : Json();
        const Json& strike = member(*entry, "strike");
        if (equals(strike, "SPT")) {
            const long long seconds = spot_seconds(member(call, "symbol"));
            // Written inside the loop, so the spot payout and the raw message stay stored even if
            // a later entry makes the handler fail. A symbol of 5 minutes files them under 300.
            api.digital_profit.write([&](auto& d) { d[name][Json(seconds)] = call_profit; });
            api.instrument_quotes_generated_raw_data.write([&](auto& d) { d[name][Json(seconds)] = m; });
            period = seconds;
            // The spot level has its payout and its event filed above; the
            // strike map lists the strike prices only.
            continue;
        }
        Json& row = strikes[key_text(strike)];
        row["call"]["id"] = member(call, "symbol");
        row["call"]["profit"] = call_profit;
        row["put"]["id"] = member(put, "symbol");
        row["put"]["profit"] = put_profit;
    }
    // Without a spot entry the strikes have no period to be filed under, so the message is refused
    // and the last strike map stays.
    if (!period)
        fail("no spot strike in the prices of " + name);
    api.instrument_quites_generated_data.write([&](auto& d) { d[name][Json(*period)] = std::move(strikes); });
}

// ---- quotes and live deals ----

void WebsocketClient::on_instrument_quotes_generated(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const std::string name = asset_name(member(msg, "active"));
    const Json& expiration = member(msg, "expiration");
    // Used as a key just as received, while on_client_price_generated uses the seconds it works
    // out from the symbol. Both handlers write to the same stores.
    const Json& period = member(expiration, "period");
    Json table = Json::object();
    for (const Json* quote : elements(member(msg, "quotes"), "quotes")) {
        const Json& ask = member(member(*quote, "price"), "ask");
        // One quote sets one profit for all its symbols; a null ask gives them null instead of a
        // failure.
        const Json profit = ask.is_null() ? Json() : Json(profit_percentage(ask));
        for (const Json* symbol : elements(member(*quote, "symbols"), "symbols")) {
            // A symbol that cannot be a key is passed over.
            if (symbol->is_string() || symbol->is_number() || symbol->is_boolean() || symbol->is_null())
                table[key_text(*symbol)] = profit;
        }
    }
    const Json& timestamp = member(expiration, "timestamp");
    // The three stores are written one after another and not in a single step, so a reader in
    // between can find the new timestamp beside the older table.
    api.instrument_quites_generated_timestamp.write([&](auto& d) { d[name][period] = timestamp; });
    // This table maps a symbol straight to its profit, while on_client_price_generated puts a map
    // of strikes with call and put sides in the same store.
    api.instrument_quites_generated_data.write([&](auto& d) { d[name][period] = std::move(table); });
    api.instrument_quotes_generated_raw_data.write([&](auto& d) { d[name][period] = m; });
}

void WebsocketClient::on_live_deal(DIRoderoRIR& api, const Json& m)
{
    const std::string stream = member(m, "name").get<std::string>();
    const Json& msg = member(m, "msg");
    // The three streams name their fields differently: the binary stream has its own asset field,
    // and the type field differs in each. A stream added to the dispatch table needs its case
    // here, or it is read like "live-deal".
    const char* asset_key = stream == "live-deal-binary-option-placed" ? "active_id" : "instrument_active_id";
    const char* type_key = stream == "live-deal-binary-option-placed" ? "option_type"
                           : stream == "live-deal-digital-option"     ? "expiration_type"
                                                                      : "instrument_type";
    const std::string name = asset_name(member(msg, asset_key));
    const Json& type = member(msg, type_key);
    try {
        // New deals go in at the front, so the latest comes first. A deal the store cannot take is
        // dropped, while a missing field or an unknown asset above is still an error.
        api.live_deal_data.write([&](auto& deals) { deals[stream][name][type].push_front(msg); });
    } catch (...) {
    }
}

// ---- account, leaderboard and user data ----

void WebsocketClient::on_training_balance_reset(DIRoderoRIR& api, const Json& m)
{
    api.training_balance_reset_request.set(member(member(m, "msg"), "isSuccessful"));
}

void WebsocketClient::on_top_assets(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    // Filed under the request id, so answers to different requests do not overwrite each other.
    api.get_top_assets_data.set(our_request_id(m), msg);
}

void WebsocketClient::on_leaderboard_deals_client(DIRoderoRIR& api, const Json& m)
{
    api.leaderboard_deals_client.set(member(m, "msg"));
}

void WebsocketClient::on_user_profile_client(DIRoderoRIR& api, const Json& m)
{
    // The slot carries no user id, so a reply about another trader replaces this one. The same
    // holds for the leaderboard information and the availability below.
    api.user_profile_client.set(member(m, "msg"));
}

void WebsocketClient::on_leaderboard_userinfo_deals_client(DIRoderoRIR& api, const Json& m)
{
    api.leaderboard_userinfo_deals_client.set(member(m, "msg"));
}

void WebsocketClient::on_users_availability(DIRoderoRIR& api, const Json& m)
{
    api.users_availability.set(member(m, "msg"));
}

void WebsocketClient::on_transactions(DIRoderoRIR& api, const Json& m)
{
    // Keeps the whole message, whereas on_top_assets keeps only its msg.
    api.transactions.set(our_request_id(m), m);
}

void WebsocketClient::on_active_exposure(DIRoderoRIR& api, const Json& m)
{
    api.active_exposure.set(our_request_id(m), m);
}

void WebsocketClient::on_balance_changed(DIRoderoRIR& api, const Json& m)
{
    const Json& msg = member(m, "msg");
    const Json& amount = member(member(msg, "current_balance"), "amount");
    // Checked before the store is touched, so a bad id leaves the known balances unchanged.
    const Json& id = broker_id(member(member(msg, "current_balance"), "id"), "balance id");
    api.balance.set(id, amount);
}

}  // namespace diroderorir::ws
