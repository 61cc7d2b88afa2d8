/*
 * Runs one broker connection: the HTTP session, the cached login session and a WebSocket client
 * that each start replaces. A connect logs out, stops the old socket, prepares a new client with
 * its own state, starts it and waits for the outcome. Requests and orders share one send path,
 * which writes the JSON text under the client's send lock; answers come back through the keyed
 * slots, whose waits all hang on one link object. A close raises a counter before it looks up the
 * current client, so that a start running on another thread notices it and gives up.
 */
#include "olymptrade_client/api.h"

#include "olymptrade_client/ws/client.h"
#include "platform/logging.h"
#include "platform/proxy_url.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>

namespace olymptrade_client {

namespace {

constexpr std::string_view kLogger = "olymptrade_client.api";
// How long a close waits for the receive thread to end.
constexpr auto kCloseWait = std::chrono::seconds(10);

// Whole seconds from the settings, raised to the floor: with a floor of 1, a setting of 0 or -5
// still gives 1000 ms, so no wait is cut to nothing.
std::chrono::milliseconds seconds_setting(const char* key, int floor)
{
    return std::chrono::seconds(std::max(floor, platform::settings::int_value(QString::fromLatin1(key))));
}

// Without a mapping, without an entry for the scheme or with an address that does not match, the
// default config comes back. A port too large for an int makes std::stoi throw; both callers catch
// that and go on without a proxy.
platform::ProxyConfig proxy_config(const std::optional<Proxies>& proxies, const std::string& scheme)
{
    platform::ProxyConfig config;
    if (!proxies)
        return config;
    auto it = proxies->find(scheme);
    if (it == proxies->end())
        return config;
    const auto parsed = parse_proxy(it->second);
    if (!parsed)
        return config;
    config.host = parsed->first;
    // An empty port text becomes 0 instead of reaching std::stoi, which throws on an empty string.
    config.port = parsed->second.empty() ? 0 : std::stoi(parsed->second);
    return config;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_proxy(const std::string& address)
{
    return platform::socket_proxy_host_port(address);
}

// Uses the "http" entry, while the HTTP session takes "https": a mapping with only "https" leaves
// the WebSocket without a proxy.
platform::ProxyConfig websocket_proxy(const std::optional<Proxies>& proxies)
{
    try {
        return proxy_config(proxies, "http");
    } catch (const std::exception&) {
        return {};  // a port past the number range: no proxy
    }
}

const std::vector<int>& init_ansyc_events()
{
    // Built once, on the first call, even when several threads get here together; the returned
    // reference stays valid while the program runs.
    static const std::vector<int> events = {
        22,  26,  42,  54,  60,  61,  72,  73,  74,  75,  80,  101,  110,  111,  125,  127,
        128, 140, 141, 142, 150, 151, 152, 230, 231, 241, 252, 253,  254,  260,  270,  271,
        272, 277, 278, 279, 295, 296, 297, 301, 310, 311, 312, 313,  401,  402,  403,  411,
        415, 421, 601, 1003, 1037, 1038, 1039, 1051, 1054, 1055, 1064, 1097, 1301, 2222, 2223, 2301};
    return events;
}

Json init_ansyc_frame()
{
    return ws::chanels::event_frame(98, "AVUO2SKENNV69TVDSL1", Json(init_ansyc_events()));
}

Json server_time_frame(const std::string& req_id)
{
    return ws::chanels::event_frame(90, req_id);
}

// ============================================================= Connection ===

std::shared_ptr<Connection> Connection::create(std::string wss, std::string username, std::string password,
                                               ConnectOptions options)
{
    // A Connection has to be owned by a shared_ptr: otherwise weak_from_this() is empty, and
    // neither the exit hook nor the WebSocket client could reach it.
    return std::make_shared<Connection>(std::move(wss), std::move(username), std::move(password), std::move(options));
}

// In the body, username and password name the parameters, which are moved from by then; proxies is
// the member and can be used there.
Connection::Connection(std::string wss, std::string username, std::string password, ConnectOptions options)
    : wss_url(std::move(wss)),
      username(std::move(username)),
      password(std::move(password)),
      proxies(std::move(options.proxies)),
      _2FA_TOKEN(std::move(options._2FA_TOKEN)),
      set_ssid(std::move(options.set_ssid)),
      auto_logout(options.auto_logout),
      cache_(platform::SessionCache::kOlympTrade)
{
    global_value::_prepare_logging();
    // Ties the slots to link_, so that link_.close() ends their waits. A new keyed slot belongs in
    // this list too, or a wait on it would run to its timeout after a close.
    for (KeyedSlot<Json>* slot : {&server_timestamp, &real_time_quote, &raw_e98, &buy_data, &check_win_end, &sub_uid})
        slot->watch(link_);
    try {
        session.set_proxy(proxy_config(proxies, "https"));
    } catch (const std::exception&) {
        // A port past the number range: no proxy.
    }
}

Connection::~Connection()
{
    close();
}

// ------------------------------------------------------------------- HTTP ---

void Connection::set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                             const platform::Headers& headers)
{
    session.replace_session(cookies, headers);
}

// A transport failure is returned as a reply as well, so callers must test transport_failed()
// before they rely on the status code.
platform::HttpResponse Connection::send_http_request(const std::string& url, const std::string& method,
                                                     const std::optional<std::string>& data,
                                                     const std::vector<std::pair<std::string, std::string>>& params,
                                                     const platform::Headers& headers,
                                                     const std::vector<std::pair<std::string, std::string>>& cookies)
{
    platform::log::debug(kLogger, method + ": " + url);
    platform::HttpResponse reply = session.request(
        {.method = method, .url = url, .params = params, .headers = headers, .body = data, .cookies = cookies});
    // The status only: bodies and cookies carry sessions.
    if (reply.transport_failed())
        platform::log::debug(kLogger, "no reply: " + reply.error);
    else
        platform::log::debug(kLogger, "<Response [" + std::to_string(reply.status_code) + "]>");
    return reply;
}

std::optional<std::string> Connection::_get_session(const std::string& email)
{
    return cache_.get_session(email);
}

void Connection::_input_session(const std::string& email, const std::string& session)
{
    cache_.input_session(email, session);
}

// The new session goes into the cache only. set_ssid is const, so connect() on this object still
// opens with the id given at construction; using the new one takes a new Connection.
platform::HttpResponse Connection::get_ssid()
{
    platform::HttpResponse reply = login()(username, password, _2FA_TOKEN);
    if (auto it = reply.cookies.find("session"); it != reply.cookies.end())
        _input_session(username, it->second);
    return reply;
}

// ------------------------------------------------------- unknown requests ---

void Connection::TWO_FA() const
{
    throw NotSupported("Olymp Trade: no second-factor request in this client");
}

void Connection::ssid() const
{
    throw NotSupported("Olymp Trade: no session request in this client");
}

void Connection::Get_User_Profile_Client() const
{
    throw NotSupported("Olymp Trade: no user profile request in this client");
}

void Connection::Request_Leaderboard_Userinfo_Deals_Client() const
{
    throw NotSupported("Olymp Trade: no leaderboard request in this client");
}

void Connection::Get_Users_Availability() const
{
    throw NotSupported("Olymp Trade: no availability request in this client");
}

// -------------------------------------------------------------- sending ---

std::chrono::milliseconds Connection::send_lock_timeout()
{
    return seconds_setting("olymptrade/send_lock_timeout_seconds", 1);
}

std::chrono::milliseconds Connection::connect_timeout()
{
    return seconds_setting("olymptrade/connect_timeout_seconds", 1);
}

void Connection::send_websocket_request(const Json& frame)
{
    send_frame(frame, platform::WriteKind::Request);
}

void Connection::send_order(const Json& frame)
{
    send_frame(frame, platform::WriteKind::Order);
}

// The text is made before the lock is asked for, so the lock is not held while serialising. The
// local shared_ptr keeps the client alive even if another thread replaces the link during the
// write.
void Connection::send_frame(const Json& frame, platform::WriteKind kind)
{
    const std::string text = platform::py::dumps(frame);
    const auto client = websocket_client();
    if (!client || !client->state())
        throw SendError(kClosedText);
    using Sent = ws::WebsocketClient::Sent;
    switch (client->send_locked(text, send_lock_timeout(), kind)) {
    case Sent::Yes:
        break;
    case Sent::NotOpen:
        throw SendError(kClosedText);
    case Sent::LockBusy:
    case Sent::OnReceiveThread:
        throw SendError("the Olymp Trade send lock was not free in time");
    }
    // Reached only after the client reported the write as done, so a frame in the debug log was
    // handed to the socket.
    platform::log::debug(kLogger, text);
}

ws::chanels::OrderAccount Connection::order_account() const
{
    const auto st = state();
    if (!st)
        throw std::out_of_range("the Olymp Trade connection was never started");
    return st->order_account();
}

void Connection::init_ansyc_data()
{
    send_websocket_request(init_ansyc_frame());
}

// Only sends. Whoever wants the answer must hold a claim on req_id before the call, or the answer
// is dropped on arrival.
void Connection::get_server_time(const std::string& req_id)
{
    send_websocket_request(server_time_frame(req_id));
}

// ------------------------------------------------------------ life cycle ---

platform::WebSocketApp::Options Connection::websocket_options(const std::string& cookie) const
{
    platform::WebSocketApp::Options options;
    options.cookie = cookie;
    options.proxy = websocket_proxy(proxies);
    options.connect_timeout_s = static_cast<double>(connect_timeout().count()) / 1000.0;
    return options;
}

std::shared_ptr<ws::WebsocketClient> Connection::prepare_websocket(const std::string& cookie)
{
    auto client = std::make_shared<ws::WebsocketClient>(weak_from_this(), wss_url, websocket_options(cookie));
    // The state is registered under the client's id and attached before the client becomes
    // current, so nobody who gets the client from the link finds it without a state.
    auto state = global_value::init_global_value(client->id(), set_ssid);
    client->attach_state(state);
    // The previous socket's state goes; its waits have ended with its link.
    if (const auto previous = replace_link(client, std::move(state)))
        global_value::del_init_global_value(previous->id());
    // Slots can be waited on again from here; an earlier close() had closed the link.
    link_.open();
    return client;
}

ConnectResult Connection::start_websocket(const std::optional<std::string>& session)
{
    if (!session)
        throw std::invalid_argument("no Olymp Trade session id to open the WebSocket with");
    // Read before the new link exists. A close() between here and the check below may have met
    // only the previous socket, and link_.open() would have undone its link_.close(). A changed
    // count, say 3 here and 4 there, ends the start.
    const std::uint64_t closes = closes_.load();
    const auto client = prepare_websocket("session=" + *session + ";");
    const auto st = client->state();
    if (closes_.load() != closes) {
        st->mark_closed();
        return {false, kClosedText};
    }
    client->start();
    // Waits on this client's own state rather than on state(), which may belong to another start
    // by now.
    const auto [how, reason] = st->wait_started(connect_timeout());
    switch (how) {
    case global_value::ConnectionState::Start::Open:
        return {true, std::nullopt};
    case global_value::ConnectionState::Start::Error:
        return {false, reason.value_or(std::string())};
    case global_value::ConnectionState::Start::Closed:
        return {false, kClosedText};
    case global_value::ConnectionState::Start::TimedOut:
        break;
    }
    // Only a timeout gets here. The client may still be connecting, and without the stop it could
    // open after the caller was told of the failure.
    client->stop();
    return {false, "No answer from the Olymp Trade WebSocket within " +
                       std::to_string(connect_timeout().count() / 1000) + " s."};
}

void Connection::register_exit_hook()
{
    // The link's receive loop has to end while the application object
    // lives: once it is gone, nothing can stop that loop any more, and a
    // close then would only wait for it in vain.
    exit_hook_.add_once(weak_from_this(), [](Connection& self) {
        // The log-out has to come first: close() shuts the HTTP session, which then takes no
        // request.
        if (self.auto_logout)
            self.logout()();
        self.close();
    });
}

ConnectResult Connection::connect()
{
    // A connect after a close lets the session's requests run again.
    session.reopen();
    // Has to follow reopen(), since a closed session takes no requests. The result is not looked
    // at, so a refused log-out does not end the connect.
    logout()();
    register_exit_hook();
    // A socket of an earlier connect goes first.
    if (auto previous = websocket_client()) {
        previous->stop();
        previous->wait_finished(kCloseWait);
    }
    ConnectResult started = start_websocket(set_ssid);
    if (!started.first)
        return started;
    // From here on HTTP requests carry the same session as the socket.
    if (const auto st = state(); st && st->SSID())
        session.set_cookie("session", *st->SSID());
    return {true, std::nullopt};
}

void Connection::close()
{
    // Raised before the client is looked up, so that a start which swaps the link in at this
    // moment still sees the close.
    closes_.fetch_add(1);
    session.close();
    const auto client = websocket_client();
    // The state is marked before link_.close() wakes the waiters, so a woken waiter that asks it
    // already finds the connection closed.
    if (const auto st = state())
        st->mark_closed();
    link_.close();
    if (client) {
        client->stop();
        // One wait per link: a loop that did not end within it will not end
        // for a second one (the destructor closes again).
        if (waited_for_.exchange(client->id()) != client->id())
            client->wait_finished(kCloseWait);
    }
}

}  // namespace olymptrade_client
