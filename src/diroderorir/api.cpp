/*
 * Runs one broker connection, from HTTP login through the WebSocket to the teardown. A direct
 * sender builds a message, send_envelope wraps it with a name and a request id, and doing_send
 * writes it to the current socket; when that fails, the sender's own thread may run a whole
 * reconnect before one second try. A connect logs the old session out, starts a socket,
 * authenticates it, waits for a fresh server time and sends the remembered subscriptions again.
 * The current socket and its state are swapped under ws_mutex_, while connect_mutex_ lets one
 * connect run at a time. A close takes no part in that queue: it moves the count closes_ on, and a
 * connect compares this with the count it began with at its steps and waits.
 */
#include "diroderorir/api.h"

#include "diroderorir/ws/client.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace diroderorir {

namespace {

constexpr std::string_view kLogger = "diroderorir.api";
constexpr const char* kClosedText = "Websocket connection closed.";
constexpr const char* kNotOpenText = "the IQ Option WebSocket is not open";
// The senders' reconnect back-off: from the first to the last, doubling.
constexpr std::chrono::milliseconds kFirstReconnectBackoff{1000};
constexpr std::chrono::milliseconds kLastReconnectBackoff{30000};

// The program's clock in microseconds since the epoch (tests pin it).
long long now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(platform::now().time_since_epoch()).count();
}

// Depth of connect() calls on this thread: a send that fails inside the
// connect sequence is raised, never answered by a nested connect.
thread_local int t_connect_depth = 0;

// The destructor takes the count back on a throw as well, so a failed connect does not leave its
// thread barred from later reconnects. A copy would count down twice for one count up, hence no
// copying. The counter is per thread: a connect on one thread does not stop a sender on another
// from asking for its own.
struct ConnectScope {
    ConnectScope() { ++t_connect_depth; }
    ~ConnectScope() { --t_connect_depth; }
    ConnectScope(const ConnectScope&) = delete;
    ConnectScope& operator=(const ConnectScope&) = delete;
};

// Without a host the port is not even looked at, but the user and password are still copied. The
// port may be a number or text; text that to_int cannot read counts as 0, and a value of another
// JSON type leaves the port of ProxyConfig at its default.
platform::ProxyConfig proxy_config(const std::optional<std::string>& host, const Json& port,
                                   const std::optional<std::pair<std::string, std::string>>& auth)
{
    platform::ProxyConfig proxy;
    if (host) {
        proxy.host = *host;
        std::optional<double> number;
        if (port.is_number())
            number = port.get<double>();
        else if (port.is_string())
            number = static_cast<double>(platform::py::to_int(port.get<std::string>()).value_or(0));
        if (number) {
            // Fractions are cut as int() does; only a port number is taken.
            const double whole = std::trunc(*number);
            // Written as a negation so that NaN, for which both comparisons are false, is refused
            // too. The test works on the cut value: 65535.9 becomes 65535 and passes, 65536
            // throws. It has to come before the cast, since casting a double that does not fit
            // into an int is undefined.
            if (!(whole >= 0 && whole <= 65535))
                throw std::invalid_argument("the proxy port " + platform::py::dumps(port) + " is no port number");
            proxy.port = static_cast<int>(whole);
        }
    }
    if (auth) {
        proxy.user = auth->first;
        proxy.password = auth->second;
    }
    return proxy;
}

// The key under which a subscription is remembered: its stream and filters.
struct StreamKey {
    std::string name;
    Json filters;
};

// Gives nullopt only for a message that is no object. Missing or oddly typed params or
// routingFilters give an empty filter object, which in an unsubscription means every subscription
// of the stream.
std::optional<StreamKey> stream_key(const Json& msg)
{
    if (!msg.is_object())
        return std::nullopt;
    StreamKey key;
    key.name = msg.contains("name") ? platform::py::dumps(msg["name"]) : "";
    key.filters = Json::object();
    if (auto params = msg.find("params"); params != msg.end() && params->is_object()) {
        if (auto filters = params->find("routingFilters"); filters != params->end() && filters->is_object())
            key.filters = *filters;
    }
    return key;
}

// An unsubscription ends every subscription of its stream whose filters hold
// all of its own (a stream ended without its period ends every period).
bool covers(const Json& unsubscribe_filters, const Json& subscribe_filters)
{
    // For example {"a": 1} covers {"a": 1, "b": 60} but not {"a": 2, "b": 60} nor {"b": 60}. Empty
    // filters never enter the loop and so cover everything. The relation is one-way: extra filters
    // on the subscription's side do not matter.
    for (const auto& [name, value] : unsubscribe_filters.items()) {
        auto it = subscribe_filters.find(name);
        if (it == subscribe_filters.end() || !platform::py_equal(*it, value))
            return false;
    }
    return true;
}

// What is left until `deadline`, in whole milliseconds (negative once past).
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline)
{
    // The cast cuts toward zero, so less than a whole millisecond left already reads as 0. Callers
    // must therefore treat 0 like a deadline that has passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Zero and negative settings give the fallback, so a setting can shorten or lengthen a wait but
// cannot turn it into no wait or an endless one.
std::chrono::milliseconds seconds_setting(const char* key, int fallback)
{
    int seconds = platform::settings::int_value(key);
    if (seconds <= 0)
        seconds = fallback;
    return std::chrono::seconds(seconds);
}

}  // namespace

// Does no network work; the first socket is made by a connect. A numeric proxy port outside 0 to
// 65535 makes the construction itself throw std::invalid_argument. The slots are tied to `link`
// here, once, because the same link object serves each later connect: connect_locked opens it and
// close_by closes it.
DIRoderoRIR::DIRoderoRIR(const std::string& host, std::string username_, std::string password_,
                         ConnectOptions options)
    : https_url("https://" + host + "/api"),
      wss_url("wss://" + host + "/echo/websocket"),
      http_proxy_host(std::move(options.http_proxy_host)),
      http_proxy_port(std::move(options.http_proxy_port)),
      http_proxy_auth(std::move(options.http_proxy_auth)),
      username(std::move(username_)),
      password(std::move(password_)),
      _2FA_TOKEN(std::move(options._2FA_TOKEN)),
      set_ssid(std::move(options.set_ssid)),
      auto_logout(options.auto_logout)
{
    // The only proxy is the one given here; the environment's never applies.
    session.set_proxy(proxy_config(http_proxy_host, http_proxy_port, http_proxy_auth));
    api_option_init_all_result.set(Json::array());
    api_option_init_all_result_v2.set(Json::array());
    order_async.watch(link);
    for (auto* slot : {&buy_multi_option, &top_assets_updated_data, &position_history_v2, &history_positions, &result})
        slot->watch(link);
    for (auto* slot : {&socket_option_opened, &digital_opened, &traders_mood, &buy_order_id, &order_data,
                       &sold_options_respond, &digital_option_placed, &get_top_assets_data, &transactions,
                       &active_exposure, &balance})
        slot->watch(link);
}

// The object has to live in a shared_ptr: prepare_websocket and register_exit_hook both call
// weak_from_this. On an object built any other way that pointer is empty, so its sockets would get
// no way back to it and no exit hook would be registered.
std::shared_ptr<DIRoderoRIR> DIRoderoRIR::create(const std::string& host, std::string username,
                                                 std::string password, ConnectOptions options)
{
    return std::make_shared<DIRoderoRIR>(host, std::move(username), std::move(password), std::move(options));
}

DIRoderoRIR::~DIRoderoRIR()
{
    {
        std::lock_guard lock(exit_mutex_);
        if (exit_hook_)
            platform::ExitHooks::instance().remove(*exit_hook_);
    }
    // The list is copied because retire takes ws_mutex_ itself and erases the client from
    // clients_. Calling it under the lock would block on the own thread, and walking clients_
    // directly would break the iteration.
    std::vector<std::shared_ptr<ws::WebsocketClient>> clients;
    {
        std::lock_guard lock(ws_mutex_);
        clients = clients_;
    }
    for (const auto& client : clients)
        retire(client);
}

// ---- HTTP ----

std::string DIRoderoRIR::prepare_http_url(const http::Resource& resource) const
{
    return https_url + "/" + resource.url();
}

// Every HTTP request written out in this class passes here. Only a transport failure becomes an
// exception, NetworkError; a reply with an error status comes back as a normal reply for the
// caller to judge. Data that is neither a form nor text leaves the request's form and body
// untouched.
platform::HttpResponse DIRoderoRIR::http_exchange(const std::string& url, const std::string& method,
                                                  const http::HttpData& data, const http::Params& params,
                                                  const platform::Headers& headers, const http::Cookies& cookies,
                                                  std::optional<std::chrono::steady_clock::time_point> deadline)
{
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.params = params;
    request.headers = headers;
    request.cookies = cookies;
    request.deadline = deadline;
    if (const auto* form = std::get_if<platform::Form>(&data))
        request.form = *form;
    else if (const auto* text = std::get_if<std::string>(&data))
        request.body = *text;
    platform::HttpResponse reply = session.request(request);
    if (reply.transport_failed())
        throw platform::NetworkError(reply.error);
    return reply;
}

// Turns a status from 400 to 599 into an HttpStatusError that carries the reply, with a text such
// as "404 Client Error for url: ...". Other statuses, redirects included, are returned as they
// are.
platform::HttpResponse DIRoderoRIR::send_http_request(const http::Resource& resource, const std::string& method,
                                                      const http::HttpData& data, const http::Params& params,
                                                      const platform::Headers& headers)
{
    const std::string url = prepare_http_url(resource);
    platform::log::debug(kLogger, url);
    platform::HttpResponse reply = http_exchange(url, method, data, params, headers, {}, std::nullopt);
    platform::log::debug(kLogger, std::to_string(reply.status_code));
    if (reply.status_code >= 400 && reply.status_code < 600) {
        const char* kind = reply.status_code < 500 ? "Client" : "Server";
        throw http::HttpStatusError(std::to_string(reply.status_code) + " " + kind + " Error for url: " + url,
                                    std::move(reply));
    }
    return reply;
}

// Takes a complete URL instead of a resource, plus cookies for this request, and hands back
// whatever status came. Unlike send_http_request it does not throw for 4xx or 5xx, so the caller
// has to look at status_code.
platform::HttpResponse DIRoderoRIR::send_http_request_v2(const std::string& url, const std::string& method,
                                                         const http::HttpData& data, const http::Params& params,
                                                         const platform::Headers& headers,
                                                         const http::Cookies& cookies)
{
    platform::log::debug(kLogger, method + ": " + url);
    platform::HttpResponse reply = http_exchange(url, method, data, params, headers, cookies, std::nullopt);
    platform::log::debug(kLogger, std::to_string(reply.status_code));
    return reply;
}

// ---- requests ----

ws::chanels::Buyv2 DIRoderoRIR::buy()
{
    // Cleared before the caller gets the sender object, so that an outcome left by an earlier buy
    // cannot be taken for that of the next one.
    buy_successful.clear();
    return ws::chanels::Buyv2(*this);
}

void DIRoderoRIR::send_websocket_request(const std::string& name, const Json& msg, const std::string& request_id,
                                         bool no_force_send)
{
    send_envelope(name, msg, Json(request_id), no_force_send);
}

// Passing true makes the write take the send lock, and the kind Order has doing_send ask the order
// gate once the lock is held. An order that waited behind other frames is thus judged at the
// moment it would go out, not when it was asked for.
void DIRoderoRIR::send_order_request(const std::string& name, const Json& msg, const std::string& request_id)
{
    send_envelope(name, msg, Json(request_id), true, platform::WriteKind::Order);
}

void DIRoderoRIR::send_envelope(const std::string& name, const Json& msg, const Json& request_id, bool no_force_send,
                               platform::WriteKind kind)
{
    Json envelope = Json::object();
    envelope["name"] = name;
    envelope["msg"] = msg;
    envelope["request_id"] = request_id;
    const std::string text = platform::py::dumps(envelope);

    // Must be read before the first try. Say two senders fail at generation 5: the first takes the
    // mutex and its connect makes generation 6; the second then sees 6 instead of 5, skips the
    // reconnect and only sends again. Read after the failure, it might already be 6, and the
    // second sender would tear down the new link.
    const std::uint64_t generation = generation_.load();
    if (!doing_send(text, no_force_send, kind)) {
        // Read before the flag: a close after the check below still ends
        // the reconnect.
        const std::uint64_t closes = closes_.load();
        // A reconnect from the receive thread would wait for that very
        // thread, and one inside connect() would nest the sequence. A
        // connection its owner closed stays closed: a late request of an
        // old trade must not bring it back.
        if (ws::on_any_receive_thread() || t_connect_depth > 0 || closed_by_owner_.load())
            throw SendError(kNotOpenText);
        {
            // Senders that failed together share one reconnect, and after a
            // failed one the next waits its back-off.
            std::lock_guard lock(reconnect_mutex_);
            if (generation_.load() == generation && now_us() >= next_reconnect_us_.load()) {
                ++sender_reconnects_;
                bool connected = false;
                // A connect can fail by result or by exception, for instance when the login
                // request gets no connection. Both must start the back-off, or the next sender
                // would hammer the broker at once.
                try {
                    connected = connect_from(closes).first;
                } catch (...) {
                    back_off_reconnects();
                    throw;
                }
                if (!connected)
                    back_off_reconnects();
            }
        }
        // The single retry runs whether this thread reconnected, another one did, or the back-off
        // forbade it. The frame goes through doing_send again, so an order held up by a long
        // reconnect has to pass the order gate once more.
        if (!doing_send(text, no_force_send, kind))
            throw SendError(kNotOpenText);
    }
    // The link carries frames again (whoever brought it back): a later
    // failure may reconnect at once.
    if (next_reconnect_us_.load() != 0) {
        next_reconnect_us_ = 0;
        reconnect_backoff_ms_ = kFirstReconnectBackoff.count();
    }
    // Reached only after a successful write, so a subscription whose sender got an exception is
    // not sent again behind its back on the next socket.
    remember_subscription(name, msg, text);
    if (platform::log::enabled(kLogger, platform::log::Level::Debug))
        platform::log::debug(kLogger, platform::log::mask_secrets(text));
}

// Returns false when the frame did not go out, which send_envelope takes as a reason to reconnect,
// and throws when it must not be sent at all. The client and its state are copied together under
// ws_mutex_; the shared pointers keep both alive during the write even if a connect replaces them
// meanwhile.
bool DIRoderoRIR::doing_send(const std::string& text, bool no_force_send, platform::WriteKind kind)
{
    std::shared_ptr<ws::WebsocketClient> client;
    std::shared_ptr<global_value::ConnectionState> st;
    {
        std::lock_guard lock(ws_mutex_);
        client = websocket_client_;
        st = state_;
    }
    // The unlocked way. It does not wait for other senders, which is what lets a receive thread
    // send while it may hold the send lock.
    if (!no_force_send) {
        platform::check_order_gate(kind);
        return write_frame(client.get(), text);
    }
    if (!st)
        return false;
    // The receive thread may hold this lock itself (while it handles a
    // message): a locked send from there would wait for its own thread.
    if (ws::on_any_receive_thread())
        throw SendError("a locked send from a receive thread");
    std::unique_lock<std::timed_mutex> lock(st->ssl_Mutex, std::defer_lock);
    // The wait is bounded, so a holder that never lets go costs a sender the timeout and not its
    // thread. The false then reads like a dead link to send_envelope, which may answer it with a
    // reconnect.
    if (!lock.try_lock_for(send_lock_timeout())) {
        platform::log::warning(kLogger, "the send lock stayed taken; the request counts as not sent");
        return false;
    }
    // The wait for the lock may have outlasted the start of the close.
    platform::check_order_gate(kind);
    return write_frame(client.get(), text);
}

bool DIRoderoRIR::write_frame(ws::WebsocketClient* client, const std::string& text)
{
    return client && client->wss().send(text);
}

// Keeps the list of frames a new socket needs, in the order they were sent. A repeated
// subscription replaces its older entry instead of adding one, an unsubscription removes the
// entries it covers, and other names leave the list alone.
void DIRoderoRIR::remember_subscription(const std::string& name, const Json& msg, const std::string& text)
{
    const bool subscribe = name == "subscribeMessage";
    const bool unsubscribe = name == "unsubscribeMessage";
    if (!subscribe && !unsubscribe && name != "setOptions")
        return;
    std::lock_guard lock(subscriptions_mutex_);
    // Only the newest setOptions frame is kept. Its key holds no space, so the search for a space
    // further down fails on it and no unsubscription can remove it.
    if (name == "setOptions") {
        auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                               [](const auto& s) { return s.first == "setOptions"; });
        if (it != subscriptions_.end())
            subscriptions_.erase(it);
        subscriptions_.emplace_back("setOptions", text);
        return;
    }
    const auto key = stream_key(msg);
    if (!key)
        return;
    // A key looks like "quotes" {"a": 1}, with the quotes around the name, since dumps writes JSON
    // text. The first space parts the stream from its filters, so this layout and the split below
    // must change together.
    const std::string exact = key->name + " " + platform::py::dumps(key->filters);
    // Each remembered key is "stream filters"; unsubscribing compares the parts.
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const auto& s) {
                                            // An exact match goes in both cases: for an
                                            // unsubscription it is the entry to end, for a
                                            // subscription it is the older copy that the new frame
                                            // replaces at the end of the list.
                                            if (s.first == exact)
                                                return true;
                                            if (!unsubscribe)
                                                return false;
                                            const auto space = s.first.find(' ');
                                            if (space == std::string::npos || s.first.substr(0, space) != key->name)
                                                return false;
                                            // The filters are parsed back because comparing text
                                            // could not tell that a smaller set of filters is
                                            // contained in a larger one. An entry whose filter
                                            // text does not parse stays in the list.
                                            auto filters = platform::parse_json(s.first.substr(space + 1));
                                            return filters && covers(key->filters, *filters);
                                        }),
                         subscriptions_.end());
    if (subscribe)
        subscriptions_.emplace_back(exact, text);
}

std::vector<std::string> DIRoderoRIR::subscription_frames() const
{
    std::lock_guard lock(subscriptions_mutex_);
    std::vector<std::string> frames;
    for (const auto& s : subscriptions_)
        frames.push_back(s.second);
    return frames;
}

// Works on a copy of the frames, so subscriptions_mutex_ is not held while a send waits for the
// send lock. It calls doing_send directly because the frames are already remembered and a failure
// here must not ask for another reconnect. One that fails is logged and the rest still go out; the
// connect counts as successful either way.
void DIRoderoRIR::replay_subscriptions()
{
    for (const std::string& frame : subscription_frames()) {
        try {
            if (!doing_send(frame, true))
                platform::log::warning(kLogger, "a subscription could not be sent again");
        } catch (const std::exception&) {
            platform::log::warning(kLogger, "a subscription could not be sent again");
        }
    }
}

// Null until the first socket exists. Afterwards it is the choice of the current state, which
// prepare_websocket carries from one socket to the next.
Json DIRoderoRIR::balance_id() const
{
    auto st = state();
    return st ? st->balance_id() : Json();
}

double DIRoderoRIR::server_timestamp() const
{
    return timesync.server_timestamp();
}

// ---- direct senders ----

void DIRoderoRIR::get_api_option_init_all()
{
    send_websocket_request("api_option_init_all", "");
}

void DIRoderoRIR::get_api_option_init_all_v2()
{
    Json msg = Json::object();
    msg["name"] = "get-initialization-data";
    msg["version"] = "3.0";
    msg["body"] = Json::object();
    send_websocket_request("sendMessage", msg);
}

void DIRoderoRIR::get_digital_underlying()
{
    Json msg = Json::object();
    msg["name"] = "get-underlying-list";
    msg["version"] = "2.0";
    msg["body"] = Json::object();
    msg["body"]["type"] = "digital-option";
    send_websocket_request("sendMessage", msg);
}

void DIRoderoRIR::reset_training_balance()
{
    Json msg = Json::object();
    msg["name"] = "reset-training-balance";
    msg["version"] = "2.0";
    send_websocket_request("sendMessage", msg);
}

// The frame is remembered once sent, so the last choice of sendResults is also made on each socket
// that a later connect brings up.
void DIRoderoRIR::setOptions(const Json& request_id, const Json& sendResults)
{
    Json msg = Json::object();
    msg["sendResults"] = sendResults;
    send_websocket_request("setOptions", msg, ws::chanels::to_text(request_id));
}

void DIRoderoRIR::set_user_settings(const Json& balanceId, const Json& request_id)
{
    Json msg = Json::object();
    msg["name"] = "set-user-settings";
    msg["version"] = "1.0";
    msg["body"] = Json::object();
    msg["body"]["name"] = "traderoom_gl_common";
    msg["body"]["version"] = 3;
    msg["body"]["config"] = Json::object();
    msg["body"]["config"]["balanceId"] = balanceId;
    send_websocket_request("sendMessage", msg, ws::chanels::to_text(request_id));
}

// The request id goes into the envelope as given, so a null or a number keeps its JSON type; the
// neighbouring senders turn theirs into text first. The empty filters are written out on purpose
// as an object, and the subscription is remembered under them.
void DIRoderoRIR::subscribeMessage_routingFilters_None(const std::string& name, const Json& request_id)
{
    Json msg = Json::object();
    msg["name"] = name;
    msg["version"] = "1.0";
    msg["params"] = Json::object();
    msg["params"]["routingFilters"] = Json::object();
    send_envelope("subscribeMessage", msg, request_id);
}

void DIRoderoRIR::subscribe_position_changed(const std::string& name, const Json& instrument_type,
                                             const Json& request_id)
{
    Json msg = Json::object();
    msg["name"] = name;
    msg["version"] = "1.0";
    msg["params"] = Json::object();
    msg["params"]["routingFilters"] = Json::object();
    msg["params"]["routingFilters"]["instrument_type"] = ws::chanels::to_text(instrument_type);
    send_websocket_request("subscribeMessage", msg, ws::chanels::to_text(request_id));
}

// Main_Name is the envelope's name and decides whether this subscribes, unsubscribes or just asks;
// `name` selects the layout of the message. limit and offset matter only to
// portfolio.get-positions, user_balance_id only to portfolio.position-changed. An unknown name
// throws before anything is sent. To end a subscription, pass the same values again, since its
// filters are what the remembered entry is compared by.
void DIRoderoRIR::portfolio(const std::string& Main_Name, const std::string& name, const Json& instrument_type,
                            const Json& user_balance_id, const Json& limit, const Json& offset,
                            const Json& request_id)
{
    const std::string id = ws::chanels::to_text(request_id);
    Json msg = Json::object();
    if (name == "portfolio.order-changed") {
        msg["name"] = name;
        msg["version"] = "1.0";
        msg["params"] = Json::object();
        msg["params"]["routingFilters"] = Json::object();
        msg["params"]["routingFilters"]["instrument_type"] = ws::chanels::to_text(instrument_type);
    } else if (name == "portfolio.get-positions") {
        msg["name"] = name;
        msg["version"] = "3.0";
        msg["body"] = Json::object();
        msg["body"]["instrument_type"] = ws::chanels::to_text(instrument_type);
        msg["body"]["limit"] = ws::chanels::to_integer(limit, "limit");
        msg["body"]["offset"] = ws::chanels::to_integer(offset, "offset");
    } else if (name == "portfolio.position-changed") {
        msg["name"] = name;
        msg["version"] = "2.0";
        msg["params"] = Json::object();
        msg["params"]["routingFilters"] = Json::object();
        msg["params"]["routingFilters"]["instrument_type"] = ws::chanels::to_text(instrument_type);
        msg["params"]["routingFilters"]["user_balance_id"] = user_balance_id;
    } else {
        throw std::invalid_argument("portfolio: unknown name " + name);
    }
    send_websocket_request(Main_Name, msg, id);
}

// ---- connect and life cycle ----

std::chrono::milliseconds DIRoderoRIR::connect_timeout()
{
    // This bounds one wait, not a whole connect. With the default of 30 s, the socket's start, the
    // authentication, the profile and the server time may take 30 s each, so 120 s plus the HTTP
    // requests, and more when a refused session leads to a second login.
    return seconds_setting("iqoption/connect_timeout_seconds", 30);
}

std::chrono::milliseconds DIRoderoRIR::send_lock_timeout()
{
    return seconds_setting("iqoption/send_lock_timeout_seconds", 60);
}

void DIRoderoRIR::set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                              const platform::Headers& headers)
{
    session.update_default_headers(headers);
    // The session cookies are emptied first, so that afterwards only the given ones remain and
    // none of an earlier login is mixed in.
    session.clear_session_cookies();
    for (const auto& [name, value] : cookies)
        session.set_cookie(name, value);
}

// Stored for the sockets still to come and set on the current state as well, so it works both
// before and after a connect. The state is called after ws_mutex_ is released, which keeps that
// lock out of its code.
void DIRoderoRIR::set_client_callback(global_value::Observer observer)
{
    std::shared_ptr<global_value::ConnectionState> st;
    {
        std::lock_guard lock(ws_mutex_);
        observer_ = observer;
        st = state_;
    }
    if (st)
        st->set_client_callback(std::move(observer));
}

platform::WebSocketApp::Options DIRoderoRIR::websocket_options() const
{
    platform::WebSocketApp::Options options;
    options.proxy = proxy_config(http_proxy_host, http_proxy_port, http_proxy_auth);
    return options;
}

// Asking twice for one id gives the same state. Each new state receives the same counter_ that
// get_req_id draws from, so the request ids go on counting over a reconnect instead of starting
// again.
std::shared_ptr<global_value::ConnectionState> DIRoderoRIR::init_global_value(std::uint64_t id)
{
    std::lock_guard lock(ws_mutex_);
    if (auto it = states_.find(id); it != states_.end())
        return it->second;
    auto st = global_value::create(id, global_value::Account{username, password}, set_ssid, counter_,
                                   proxy_config(http_proxy_host, http_proxy_port, http_proxy_auth));
    states_[id] = st;
    return st;
}

// The state is registered in two places, the own table and the global one, and both have to let go
// of it. True when either held it. The own lock is released before the global call, so the two are
// not nested here.
bool DIRoderoRIR::del_init_global_value(std::uint64_t id)
{
    bool had = false;
    {
        std::lock_guard lock(ws_mutex_);
        had = states_.erase(id) > 0;
    }
    return global_value::remove(id) || had;
}

// Builds the next socket and makes it the current one, but does not start it. The state is filled
// and attached before the client is published, so whoever picks up the new client finds a state
// with the session id already in it.
std::shared_ptr<ws::WebsocketClient> DIRoderoRIR::prepare_websocket()
{
    auto client = std::make_shared<ws::WebsocketClient>(weak_from_this(), wss_url, websocket_options());
    std::shared_ptr<global_value::ConnectionState> previous;
    global_value::Observer observer;
    {
        std::lock_guard lock(ws_mutex_);
        previous = state_;
        observer = observer_;
    }
    auto st = init_global_value(client->id());
    if (previous) {
        // Same connection object, new socket: the session id, the chosen
        // balance and the observer go along; nothing else does.
        if (auto ssid = previous->SSID())
            st->set_SSID(std::move(ssid));
        st->set_balance_id(previous->balance_id());
        st->set_tmp_raw_balance_ids(previous->tmp_raw_balance_ids());
        // An observer set on this object wins; the one on the previous state is only a fallback.
        if (!observer)
            observer = previous->client_callback();
    }
    if (observer)
        st->set_client_callback(std::move(observer));
    client->attach_state(st);
    {
        std::lock_guard lock(ws_mutex_);
        websocket_client_ = client;
        object_id_ = client->id();
        state_ = st;
        clients_.push_back(client);
    }
    // Counted up only after the new client is in place: a sender that sees the new number and
    // skips its own reconnect is then sure to find the new socket, or a later one, in doing_send.
    generation_.fetch_add(1);
    return client;
}

ConnectResult DIRoderoRIR::start_websocket()
{
    return start_websocket(closes_.load());
}

// A failure leaves the new socket in place as the current one, stopped by nobody yet.
// connect_locked therefore follows each failure with fail_connect, which retires it.
ConnectResult DIRoderoRIR::start_websocket(std::uint64_t closes)
{
    auto client = prepare_websocket();
    // A close() that came before this socket became the current one could
    // not close it; one after it did (and the wait below sees that).
    if (closed_since(closes))
        return {false, std::string(kClosedText)};
    client->start();
    const auto [how, reason] = client->state()->wait_started(connect_timeout());
    switch (how) {
    case global_value::ConnectionState::Start::Open:
        return {true, std::nullopt};
    case global_value::ConnectionState::Start::Error:
        return {false, reason.value_or(std::string())};
    case global_value::ConnectionState::Start::Closed:
        return {false, std::string(kClosedText)};
    case global_value::ConnectionState::Start::TimedOut:
        break;
    }
    return {false, std::string("Websocket connection timed out.")};
}

// Logs and passes the exception on. connect_locked catches only SendError, so any other failure of
// the login leaves as an exception and reaches connect_from, which retires the socket and throws
// it on.
platform::HttpResponse DIRoderoRIR::get_ssid()
{
    try {
        return login()(username, password, _2FA_TOKEN);
    } catch (const std::exception& e) {
        platform::log::error(kLogger, e.what());
        throw;
    }
}

DIRoderoRIR::Wait DIRoderoRIR::wait_reply(const Wakeup& w, const std::function<bool()>& ready,
                                          std::uint64_t closes) const
{
    bool closed = false;
    const bool ended = w.wait_for(
        [&] {
            // The close is tested before the reply, so when both have happened the close wins and
            // the connect does not go on. ready() may also store the value it found in the
            // caller's variable, which is why it is not asked again after the wait.
            closed = closed_since(closes);
            return closed || ready();
        },
        connect_timeout());
    if (closed)
        return Wait::Closed;
    return ended ? Wait::Ready : Wait::TimedOut;
}

// Two steps, each with its own wait: the verdict on the session id, then the profile. A send that
// fails here throws SendError, as this runs inside a connect, and connect_locked turns it into a
// failed result.
DIRoderoRIR::Auth DIRoderoRIR::authenticate_socket(std::uint64_t closes)
{
    auto st = state();
    if (!st)
        return Auth::Refused;
    if (closed_since(closes))
        return Auth::Closed;
    // The old profile and the old verdict are wiped before the requests go out. Left in place,
    // they would end the waits at once with the answer of the previous socket; wiped after the
    // send, a quick reply could be lost.
    profile.set_msg(nullptr);
    const std::string request_id = get_req_id();
    authenticated.clear();
    const std::optional<std::string> ssid_value = st->SSID();
    ssid()(ssid_value ? Json(*ssid_value) : Json(), request_id);
    std::optional<Json> verdict;
    switch (wait_reply(
        authenticated.stored, [&] { return (verdict = authenticated.get()).has_value(); }, closes)) {
    case Wait::Closed:
        return Auth::Closed;
    case Wait::TimedOut:
        return Auth::NoReply;
    case Wait::Ready:
        break;
    }
    // Only an explicit false is a refusal; any other stored verdict goes on to the profile. The
    // balances are requested alongside it, but only the profile is waited for.
    if (platform::py_equal(*verdict, false))
        return Auth::Refused;
    get_profile_ws()("");
    get_balances()();
    Json profile_msg;
    switch (wait_reply(
        profile.stored, [&] { return !(profile_msg = profile.msg()).is_null(); }, closes)) {
    case Wait::Closed:
        return Auth::Closed;
    case Wait::TimedOut:
        return Auth::NoReply;
    case Wait::Ready:
        break;
    }
    return platform::py_equal(profile_msg, false) ? Auth::Refused : Auth::Accepted;
}

bool DIRoderoRIR::send_ssid()
{
    return authenticate_socket(closes_.load()) == Auth::Accepted;
}

ConnectResult DIRoderoRIR::fail_connect(std::string reason)
{
    retire(websocket_client());
    return {false, std::move(reason)};
}

ConnectResult DIRoderoRIR::connect()
{
    // A close() from here on ends this connect, also one still waiting for
    // another connect to finish.
    return connect_from(closes_.load());
}

// `closes` is the count from before the wait for connect_mutex_, so a close that came while
// another connect was running still ends this one. A result of true can yet turn into a failure
// here, when the close arrived after the last wait.
ConnectResult DIRoderoRIR::connect_from(std::uint64_t closes)
{
    std::lock_guard lock(connect_mutex_);
    ConnectScope scope;
    ConnectResult result;
    try {
        result = connect_locked(closes);
    } catch (...) {
        // No socket stays open behind a failed connect.
        retire(websocket_client());
        throw;
    }
    // Closed by its owner on the way: whatever step noticed it (a send on
    // the closed socket, a login answer, or none before the end), the
    // connect failed because of the close, and says so.
    if (closed_since(closes))
        return fail_connect(kClosedText);
    if (result.first) {
        // The broker is back: a later failure may reconnect at once.
        next_reconnect_us_ = 0;
        reconnect_backoff_ms_ = kFirstReconnectBackoff.count();
    }
    return result;
}

// Runs with reconnect_mutex_ held by send_envelope. Failures in a row push the next try back by 1,
// 2, 4, 8, 16, 30 and then 30 s each time: after 16 s, min(32000, 30000) ms applies. The factor
// 1000 turns the milliseconds into the microseconds of now_us.
void DIRoderoRIR::back_off_reconnects()
{
    const long long backoff = reconnect_backoff_ms_.load();
    next_reconnect_us_ = now_us() + backoff * 1000;
    reconnect_backoff_ms_ = std::min<long long>(backoff * 2, kLastReconnectBackoff.count());
    platform::log::error(kLogger, "the broker cannot be reached; the next reconnect in " +
                                      platform::py::repr(backoff / 1000.0) + " s at the earliest");
}

ConnectResult DIRoderoRIR::connect_locked(std::uint64_t closes)
{
    static const std::string kRefused = "Authentication refused by the broker.";
    static const std::string kNoAuthReply = "No reply from the broker to the authentication.";
    const auto auth_failure = [&](Auth verdict) {
        return fail_connect(verdict == Auth::Refused  ? kRefused
                            : verdict == Auth::Closed ? std::string(kClosedText)
                                                      : kNoAuthReply);
    };

    bool closed = false;
    {
        // The test and the reopening form one step against close_by, which takes the same mutex. A
        // close that came first is seen, and nothing is reopened; one that comes later shuts the
        // link and the session again. Without the lock, a close between the two would be undone by
        // the reopening.
        std::lock_guard lock(close_mutex_);
        closed = closed_since(closes);
        if (!closed) {
            closed_by_owner_ = false;
            logged_out_after_close_ = false;
            link.open();
            session.reopen();
        }
    }
    try {
        logout()();
    } catch (const std::exception&) {
        // Logging the old session out is best effort.
    }
    register_exit_hook();
    if (closed)
        return fail_connect(kClosedText);
    // The old socket ends before the new one starts. retire takes its state out of the tables but
    // leaves state_ pointing at it, and that is where prepare_websocket finds the session id and
    // balance to carry over.
    retire(websocket_client());

    ConnectResult started = start_websocket(closes);
    if (!started.first)
        return fail_connect(started.second.value_or(std::string()));

    try {
        auto st = state();
        const auto login_reply_failure = [&](const platform::HttpResponse& reply) -> std::optional<ConnectResult> {
            if (reply.status_code != 200)
                return fail_connect(reply.text);
            return std::nullopt;
        };
        // A known session id is tried first, which saves a login with the password. Only a clear
        // refusal leads to that login; silence or a close ends the connect, since a new session
        // would not help there.
        if (st->SSID()) {
            Auth verdict = authenticate_socket(closes);
            if (verdict == Auth::NoReply || verdict == Auth::Closed)
                return auth_failure(verdict);
            if (verdict == Auth::Refused) {
                const platform::HttpResponse reply = get_ssid();
                if (auto failed = login_reply_failure(reply))
                    return *failed;
                // A fresh socket for the fresh session; the refused one is closed.
                auto refused = websocket_client();
                ConnectResult again = start_websocket(closes);
                retire(refused);
                if (!again.first)
                    return fail_connect(again.second.value_or(std::string()));
                // start_websocket made a new state together with the new socket. The old pointer
                // still names the refused one, and an id stored there would not reach the
                // authentication below.
                st = state();
                auto cookie = reply.cookies.find("ssid");
                // A login can answer 200 and still give no session; the missing ssid cookie shows
                // it. The reply's text then becomes the reason of the failed connect.
                if (cookie == reply.cookies.end()) {
                    st->set_auto_reconnect(false);
                    return fail_connect(reply.text);
                }
                st->set_SSID(cookie->second);
                verdict = authenticate_socket(closes);
                if (verdict != Auth::Accepted)
                    return auth_failure(verdict);
            }
        } else {
            const platform::HttpResponse reply = get_ssid();
            if (auto failed = login_reply_failure(reply))
                return *failed;
            auto cookie = reply.cookies.find("ssid");
            if (cookie == reply.cookies.end()) {
                st->set_auto_reconnect(false);
                return fail_connect(reply.text);
            }
            st->set_SSID(cookie->second);
            const Auth verdict = authenticate_socket(closes);
            if (verdict != Auth::Accepted)
                return auth_failure(verdict);
        }
        // The id that was accepted on the socket goes into the HTTP session too, so later HTTP
        // requests belong to the same login.
        session.set_cookie("ssid", st->SSID().value_or(std::string()));
    } catch (const SendError& e) {
        return fail_connect(e.what());
    }

    // The time from the previous socket is dropped, so the wait ends only when a new one has
    // arrived after this point. That also shows that the new link delivers messages before the
    // connect reports success.
    timesync.clear_server_timestamp();
    switch (wait_reply(
        timesync.stored, [&] { return timesync.try_server_timestamp().has_value(); }, closes)) {
    case Wait::Closed:
        return fail_connect(kClosedText);
    case Wait::TimedOut:
        return fail_connect("No server time from the broker.");
    case Wait::Ready:
        break;
    }
    replay_subscriptions();
    return {true, std::nullopt};
}

// Stops a socket, waits for its end and takes its state out of the tables. A null client is
// ignored. The client stays in websocket_client_ until the next one replaces it, so retiring the
// same one twice can happen and finds nothing more to erase.
void DIRoderoRIR::retire(const std::shared_ptr<ws::WebsocketClient>& client,
                         std::optional<std::chrono::steady_clock::time_point> by)
{
    if (!client)
        return;
    client->stop();
    // On the client's own receive thread the wait is left out, because that thread would be
    // waiting for itself.
    if (!client->on_receive_thread()) {
        std::chrono::milliseconds wait = seconds_setting("iqoption/close_wait_seconds", 5);
        if (by)
            wait = std::clamp(time_left(*by), std::chrono::milliseconds(0), wait);
        // With the default of 5 s, a deadline 12 s away gives a wait of 5 s, one 3 s away gives 3
        // s, and one already past gives 0 s.
        client->wait_finished(wait);
    }
    if (auto st = client->state())
        del_init_global_value(st->id);
    std::lock_guard lock(ws_mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void DIRoderoRIR::close()
{
    close_by(std::nullopt);
}

// Both steps share one deadline, so the log-out gets only what the close has left of it.
void DIRoderoRIR::close_for_exit(std::chrono::steady_clock::time_point deadline)
{
    close_by(deadline);
    if (auto_logout)
        log_out_after_close(deadline);
}

std::chrono::milliseconds DIRoderoRIR::logout_timeout()
{
    return seconds_setting("iqoption/logout_timeout_seconds", 4);
}

void DIRoderoRIR::log_out_after_close(std::optional<std::chrono::steady_clock::time_point> by)
{
    // The earlier of the two limits counts: with the default of 4 s and an exit deadline 2 s away,
    // the request has 2 s. Without a given deadline the maximum time point makes the own timeout
    // decide.
    const auto deadline = std::min(std::chrono::steady_clock::now() + logout_timeout(),
                                   by.value_or(std::chrono::steady_clock::time_point::max()));
    if (time_left(deadline).count() <= 0)
        return;
    // The session is logged out once: the window's close of the client and
    // the exit hook both come here, and a broker that did not answer the
    // first would only hold the program's end a second time.
    if (logged_out_after_close_.exchange(true))
        return;
    // The close ended what ran on the session; the log-out is the one
    // request it takes afterwards. A request that a connect racing the
    // close still makes on it holds the log-out no longer than the deadline.
    session.reopen();
    // A transport failure leaves here as NetworkError. The flag is already set by then, so a
    // second call does not try again until a connect resets it.
    http_exchange(http::auth_url("/api/v1.0/logout"), "POST", {}, {}, {}, {}, deadline);
}

// Does not take connect_mutex_: a connect in progress holds it, and waiting for it would mean
// waiting for the very thing this call has to end.
void DIRoderoRIR::close_by(std::optional<std::chrono::steady_clock::time_point> by)
{
    {
        std::lock_guard lock(close_mutex_);
        // A count and not just a flag, because a later connect sets closed_by_owner_ back to
        // false. An older connect still under way would then miss the close, whereas its count no
        // longer matches. It has to move before the wake calls below, or a woken waiter would find
        // nothing changed and sleep on.
        closes_.fetch_add(1);
        closed_by_owner_ = true;
        link.close();
        // A login or a log-out in flight (a reconnect's, on this session or
        // on a re-login's own) ends now, not when the broker answers.
        session.close();
    }
    // A connect in progress waits on one of these (or on the socket's
    // start, which the retire below ends); it re-checks and gives up.
    authenticated.stored.wake();
    profile.stored.wake();
    timesync.stored.wake();
    // Read after the count moved on: a connect either finds the close when
    // it makes its next socket, or that socket is the one closed here.
    retire(websocket_client(), by);
}

// The pointer belongs to the client, which this object holds until a later connect puts another in
// its place. It should be used at once and not kept.
platform::WebSocketApp* DIRoderoRIR::websocket() const
{
    auto client = websocket_client();
    return client ? &client->wss() : nullptr;
}

bool DIRoderoRIR::websocket_alive() const
{
    auto client = websocket_client();
    return client && client->running();
}

// After a close this still gives the retired client, so a non-null result does not mean an open
// link; websocket_alive asks the client itself.
std::shared_ptr<ws::WebsocketClient> DIRoderoRIR::websocket_client() const
{
    std::lock_guard lock(ws_mutex_);
    return websocket_client_;
}

std::optional<std::uint64_t> DIRoderoRIR::object_id() const
{
    std::lock_guard lock(ws_mutex_);
    return object_id_;
}

std::shared_ptr<global_value::ConnectionState> DIRoderoRIR::state() const
{
    std::lock_guard lock(ws_mutex_);
    return state_;
}

std::string DIRoderoRIR::get_req_id()
{
    return counter_->next();
}

void DIRoderoRIR::drop_trade_replies(const std::string& request_id)
{
    for (KeyedSlot<std::string>* slot : {&buy_multi_option, &history_positions, &result})
        slot->erase(request_id);
    // Ours are whole numbers written in digits, which the broker may send back as a number.
    long long number = 0;
    // The number counts only when the whole text was read. "12" erases both "12" and 12 from the
    // slots below; "12a", an empty text or a number too large for long long erases the text form
    // only.
    const auto [end, error] = std::from_chars(request_id.data(), request_id.data() + request_id.size(), number);
    for (KeyedSlot<Json>* slot : {&order_data, &digital_option_placed}) {
        slot->erase(Json(request_id));
        if (error == std::errc() && end == request_id.data() + request_id.size())
            slot->erase(Json(number));
    }
}

// Forgets what arrived for one trade, by its id as a number. Only call it when nobody still waits
// for these entries, since a waiter would no longer find them.
void DIRoderoRIR::drop_trade_events(long long id)
{
    order_async.write([&](auto& orders) { orders.erase(id); });
    socket_option_opened.erase(Json(id));
    digital_opened.erase(Json(id));
    listinfodata.forget(Json(id));
}

// Registers at most once, however many connects follow. The hook holds only a weak pointer, so it
// does not keep the object alive, and one that runs after the object's end does nothing.
void DIRoderoRIR::register_exit_hook()
{
    std::lock_guard lock(exit_mutex_);
    if (exit_hook_)
        return;
    std::weak_ptr<DIRoderoRIR> weak = weak_from_this();
    if (weak.expired())
        return;  // not owned by a shared_ptr: nothing could keep it for the hook
    // The link's receive loop has to end while the application object
    // lives: once that is gone, nothing stops the loop any more, and the
    // close of the connection's destructor (the session record lets go of
    // it as the process ends) would wait for it in vain.
    exit_hook_ = platform::ExitHooks::instance().add(weak, [weak](platform::ExitHooks::Deadline deadline) {
        if (auto self = weak.lock())
            self->close_for_exit(deadline);
    });
}

}  // namespace diroderorir
