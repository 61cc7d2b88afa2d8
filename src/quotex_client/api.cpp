/*
 * Runs one broker connection from sign-in to close. A start makes a new client with its own state,
 * obtains or rewrites the authorization frame, starts the receive thread and waits for the
 * outcome; later sends go out only while that state reads connected. Order replies are filed by
 * request id and then carried by order id, so that later deal records can be set against them.
 * Closing ends a running login, the socket and the exit hook, and closes the link state that the
 * reply slots watch. The web form login is used only when no authorization frame is stored.
 */
#include "quotex_client/api.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/numbered_event.h"
#include "platform/proxy_url.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "platform/socketio.h"
#include "quotex_client/ws/client.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quotex_client {

namespace {

constexpr std::string_view kLogger = "quotex_client.api";
constexpr const char* kClosedText = "Websocket connection closed.";
// How long close() waits for the receive thread before it lets it go.
constexpr std::chrono::seconds kCloseWait{5};

// The two header sets of the web form login. Header names in lower case, as
// the broker's own page sends them.
platform::Headers page_headers()
{
    return {
        {"sec-ch-ua", R"(" Not;A Brand";v="99", "Google Chrome";v="91", "Chromium";v="91")"},
        {"sec-ch-ua-mobile", "?0"},
        {"upgrade-insecure-requests", "1"},
        {"user-agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.77 Safari/537.36"},
        {"accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
         "application/signed-exchange;v=b3;q=0.9"},
        {"cache-control", "no-cache"},
    };
}

platform::Headers form_headers()
{
    platform::Headers h = page_headers();
    // Index 3 puts the content type between "upgrade-insecure-requests" and "user-agent". It
    // relies on page_headers() having at least three entries, so a change to that list has to be
    // matched here.
    h.insert(h.begin() + 3, {"content-type", "application/x-www-form-urlencoded"});
    return h;
}

std::vector<std::pair<std::string, std::string>> cookie_list(const std::map<std::string, std::string>& cookies)
{
    return {cookies.begin(), cookies.end()};
}

// The sign-in address on the broker's web site of the settings: the form
// login never talks to another host.
std::string web_url(const std::string& path)
{
    // The path is appended as it is and must begin with a slash.
    return "https://" + platform::settings::value(QStringLiteral("quotex/host")).toStdString() + path;
}

}  // namespace

std::chrono::milliseconds seconds_setting(const char* key)
{
    // A setting of zero or less counts as one second, so no wait built on this can be given a zero
    // or negative limit.
    return std::chrono::seconds(std::max(1, platform::settings::int_value(QString::fromLatin1(key))));
}

// Cuts out the text between a marker and the first `until` after it. With page "a=12};b", marker
// "a=" and until "};", the text begins at 2 and the end is found at 4, which gives "12", or "12}"
// with keep_first. A missing marker or end gives nullopt, while an empty stretch between them
// gives an empty text (with keep_first, the one kept character).
std::optional<std::string> text_after(std::string_view page, std::string_view marker, std::string_view until,
                                      bool keep_first)
{
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = at + marker.size();
    // The search starts behind the marker, so an `until` earlier in the page does not count.
    const std::size_t end = page.find(until, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(page.substr(begin, end - begin + (keep_first ? 1 : 0)));
}

std::optional<platform::ProxyConfig> socket_proxy(const std::string& address)
{
    const auto found = platform::socket_proxy_host_port(address);
    if (!found)
        return std::nullopt;
    platform::ProxyConfig proxy;
    proxy.host = found->first;
    const std::optional<long long> port = platform::py::to_int(found->second);
    // A port that is unreadable or outside 1 to 65535 becomes 0 while the host is kept: "8080"
    // gives 8080, "70000" gives 0. The proxy is then still returned, not dropped.
    proxy.port = port && *port > 0 && *port < 65536 ? static_cast<int>(*port) : 0;
    return proxy;
}

bool usable_order_id(const Json& id)
{
    // Text passes even when empty, and so does any integer; null, booleans, arrays and objects do
    // not. A float must be finite, since a NaN is unequal even to itself and could not serve as a
    // key.
    return id.is_string() || id.is_number_integer() || (id.is_number_float() && std::isfinite(id.get<double>()));
}

quotex_client::quotex_client(std::string wss, SslOptions ssl, ConnectOptions options)
    : sslopt(std::move(ssl)),
      wss_url(std::move(wss)),
      weboscket_cookie(std::move(options.weboscket_cookie)),
      email(std::move(options.email)),
      password(std::move(options.password)),
      header(std::move(options.header)),
      proxies(std::move(options.proxies)),
      set_ssid(std::move(options.set_ssid)),
      auto_logout(options.auto_logout),
      _2FA_TOKEN(std::move(options._2FA_TOKEN)),
      wakeup_(options.wakeup ? std::move(options.wakeup) : std::make_shared<Wakeup>())
{
    if (!sslopt.ca_bundle.empty())
        session.set_ca_bundle(sslopt.ca_bundle);
    // The slots share link_state, the one object that link_lost() closes. A new slot whose waiters
    // must learn of the link's end has to be tied to it here as well.
    for (auto* slot : {&server_timestamp, &raw_e98, &candle_v2_data})
        slot->watch(link_state);
    request_data.watch(link_state);
    for (auto* slot : {&check_win_refund_data, &check_win_close_data, &buy_info, &getcandle_data})
        slot->watch(link_state);
    settings_list.watch(link_state);
    signal_data.watch(link_state);
    realtime_price.watch(link_state);
    try {
        cache_ = std::make_unique<platform::SessionCache>(platform::SessionCache::kQuotex);
    } catch (const std::exception& e) {
        // The link works without it; the cache stays off.
        platform::log::error(kLogger, std::string("the session cache is off: ") + e.what());
    }
}

void quotex_client::link_lost()
{
    // The state is closed before the wake-up, so a woken thread that looks at it finds the link
    // gone. In the other order it could look too early and go back to waiting.
    link_state.close();
    wake();
}

std::shared_ptr<quotex_client> quotex_client::create(std::string wss, SslOptions sslopt, ConnectOptions options)
{
    // The object has to be owned by a shared_ptr: prepare_websocket() and register_exit_logout()
    // pass on weak_from_this(), which is empty for an object held in any other way.
    return std::make_shared<quotex_client>(std::move(wss), std::move(sslopt), std::move(options));
}

quotex_client::~quotex_client()
{
    // Runs even when the owner has closed the connection already, so the steps of close() must
    // bear being repeated. The last shared owner is gone by now, and weak references to this
    // object no longer lock.
    close();
}

std::chrono::milliseconds quotex_client::connect_timeout()
{
    return seconds_setting("quotex/connect_timeout_seconds");
}

std::chrono::milliseconds quotex_client::send_lock_timeout()
{
    return seconds_setting("quotex/send_lock_timeout_seconds");
}

// ---- link ----

platform::WebSocketApp::Options quotex_client::websocket_options() const
{
    platform::WebSocketApp::Options o;
    // Sent as given; the WebSocket layer keeps the upgrade headers to itself,
    // so no extension (per-message deflate) is ever offered.
    o.headers = header;
    // An absent cookie is passed on as an empty text.
    o.cookie = weboscket_cookie.value_or(std::string());
    // The socket looks only at the "http" entry, whatever the scheme of wss_url. An entry that
    // socket_proxy() cannot read leaves the default proxy options in place.
    if (auto it = proxies.find("http"); it != proxies.end())
        if (const auto proxy = socket_proxy(it->second))
            o.proxy = *proxy;
    o.ca_bundle = sslopt.ca_bundle;
    o.ping_interval_s = 0;  // the keep-alive frames are the facade's
    o.connect_timeout_s = static_cast<double>(connect_timeout().count()) / 1000.0;
    return o;
}

// Replaces the current link with a fresh, unstarted one. The client comes first because its id is
// the key under which the new state is registered.
std::shared_ptr<ws::WebsocketClient> quotex_client::prepare_websocket(int isDemo)
{
    auto client = std::make_shared<ws::WebsocketClient>(weak_from_this(), wss_url, websocket_options());
    // The previous link's state is taken out of the registry before the new one goes in, so
    // repeated starts do not pile up entries.
    if (const auto id = object_id())
        del_init_global_value(*id);
    auto state = init_global_value(client->id(), isDemo);
    // The client gets its state before replace_link() makes it the current link. The local pointer
    // is moved from in the next step and must not be used after that.
    client->attach_state(state);
    replace_link(client, std::move(state));
    return client;
}

std::shared_ptr<global_value::ConnectionState> quotex_client::init_global_value(std::uint64_t id, int isDemo)
{
    return global_value::create(id, isDemo, set_ssid);
}

bool quotex_client::del_init_global_value(std::uint64_t id)
{
    return global_value::remove(id);
}

// Yields either a frame or a reason, never both and never neither; start_websocket() relies on
// this when it reports the reason. A NetworkError from the login passes through to the caller.
std::pair<std::optional<std::string>, std::optional<std::string>> quotex_client::authorization_frame(
    const std::optional<std::string>& stored, int isDemo)
{
    if (!stored) {
        if (!email || !password)
            return {std::nullopt, "Login Error"};
        const std::optional<Json> data = get_websocket_data(*email, *password);
        // Login data without a token, or with a token that is not text, ends as the same "Login
        // Error" as a login that gave nothing.
        const Json* token = data ? platform::find_member(*data, "token") : nullptr;
        if (!token || !token->is_string())
            return {std::nullopt, "Login Error"};
        // The compact form, the token written as a JSON text.
        Json record = Json::object();
        record["session"] = *token;
        record["isDemo"] = isDemo;
        return {platform::socketio::compact_event_frame("authorization", record), std::nullopt};
    }
    // A frame given by the caller: its account flag set anew.
    if (stored->size() < 2)
        return {std::nullopt, "ssid error"};
    // The two leading characters are the packet prefix and are skipped. For
    // 42["authorization",{"session":"S","isDemo":1}] and isDemo 0, the array is parsed from the
    // bracket on, its second element gets isDemo 0, and the text is put together again behind
    // "42". The other fields of that element are kept.
    std::optional<Json> array = platform::parse_json(std::string_view(*stored).substr(2));
    if (!array || !array->is_array() || array->size() < 2 || !(*array)[1].is_object())
        return {std::nullopt, "ssid error"};
    (*array)[1]["isDemo"] = isDemo;
    return {"42" + platform::py::dumps(*array), std::nullopt};
}

ConnectResult quotex_client::connect(int isDemo)
{
    try {
        logout()();
    } catch (...) {
        // The logout sends nothing; whatever it did is of no concern here.
    }
    // Registered before the start, so the entry exists while the link comes up; when the start
    // fails, close() withdraws it again.
    register_exit_logout();
    return start_websocket(isDemo);
}

// Blocks the calling thread through a possible web login and then for up to connect_timeout().
// Apart from the first check and an owner's close during the wait, each failure closes the
// connection before it is reported.
ConnectResult quotex_client::start_websocket(int isDemo)
{
    // Checked before anything is built, so a closed connection gets no new client and no new
    // registry entry.
    if (closed_by_owner())
        return {false, std::string(kClosedText)};
    const auto client = prepare_websocket(isDemo);
    const auto state = client->state();

    std::optional<std::string> frame, reason;
    try {
        std::tie(frame, reason) = authorization_frame(state->SSID(), isDemo);
    } catch (...) {
        // The link is already registered as the current one when the login throws, so it is closed
        // before the exception goes on to the caller.
        close();
        throw;
    }
    if (!frame) {
        close();
        return {false, reason};
    }
    // Stored before the client starts: the receive thread may need the finished frame at any time
    // from then on.
    state->set_SSID(frame);

    client->start();
    const auto [start, error] = state->wait_started(connect_timeout());
    switch (start) {
    case global_value::ConnectionState::Start::Open:
        // The owner may have called close() on another thread during the wait, so an opened link
        // is checked once more before it is reported as usable.
        if (!closed_by_owner())
            return {true, std::nullopt};
        return {false, std::string(kClosedText)};
    case global_value::ConnectionState::Start::Error:
        close();
        // A missing error becomes an empty text, so a failed result still carries a reason.
        return {false, error.value_or(std::string())};
    case global_value::ConnectionState::Start::Closed:
        close();
        return {false, std::string(kClosedText)};
    case global_value::ConnectionState::Start::TimedOut:
        // Leaves the switch for the shared ending below.
        break;
    }
    // Without this a link that was authorised late would come up after the caller had been told
    // that the start failed.
    close();
    return {false, std::string("The broker did not authorise the link in time.")};
}

// True means that the frame was handed to the socket, not that the broker answered. With
// no_force_send the write takes the client's send lock; without it the frame goes straight to the
// socket.
bool quotex_client::send_websocket_request(const std::string& data, bool no_force_send, platform::WriteKind kind)
{
    // Both are held as shared pointers for the whole call, so a link replaced on another thread
    // stays alive until this send is done.
    const auto state = this->state();
    const auto client = websocket_client();
    // Only the state value 1 counts as connected; a link still starting up is refused like a
    // closed one.
    if (!state || !client || closed_by_owner() || state->check_websocket_if_connect() != 1)
        return false;
    // Every frame of this link starts with its engine packet type. The
    // numbered requests of another broker's link do not: a socket.io server
    // takes such a text for a broken packet and drops the link.
    if (data.empty() || data[0] < '0' || data[0] > '9') {
        // 42["depth/follow","X"] begins with a digit and passes, while [{"t":2}] begins with a
        // bracket and ends here. Only the first character is looked at, and the text itself is not
        // logged.
        platform::log::error(kLogger, "a request outside the link's frame format was not sent");
        return false;
    }
    bool sent = false;
    if (no_force_send) {
        using Sent = ws::WebsocketClient::Sent;
        switch (client->send_locked(data, send_lock_timeout(), kind)) {
        case Sent::Yes:
            sent = true;
            break;
        // Goes on to the debug log below and then returns false, unlike the two cases after it,
        // which return at once.
        case Sent::NotOpen:
            break;
        case Sent::OnReceiveThread:
            // The link refuses a locked send from its receive thread, which
            // writes its own answers directly.
            platform::log::error(kLogger, "a locked send from the link's own receive thread was dropped");
            return false;
        case Sent::LockBusy:
            platform::log::error(kLogger, "the link's send lock was not free in time; a frame was dropped");
            return false;
        }
    } else {
        // This path does not go through send_locked(), so the order gate is asked here, before the
        // frame is written.
        platform::check_order_gate(kind);
        sent = client->wss().send(data);
    }
    // The authorization frame carries the session: never logged.
    if (data.rfind(R"(42["authorization")", 0) != 0 && platform::log::enabled(kLogger, platform::log::Level::Debug))
        platform::log::debug(kLogger, platform::log::mask_secrets(data));
    return sent;
}

// Can be called from any thread, the link's receive thread included, and before any start. The
// order of the steps matters: the flag first, then whatever may block, and the waiters last.
void quotex_client::close()
{
    // Set before anything is torn down, so that a start or send running at the same moment can see
    // that the connection is ending.
    closed_.store(true);
    // A login in flight (a reconnect's) ends now, not when the broker answers.
    session.close();
    const std::shared_ptr<ws::WebsocketClient> client = websocket_client();
    const std::shared_ptr<global_value::ConnectionState> state = this->state();
    if (client) {
        client->wss().close();
        // The receive thread must not wait for its own end, which could not come while it waits.
        // Other threads wait for at most kCloseWait and then go on.
        if (!client->on_receive_thread() && !client->wait_finished(kCloseWait))
            platform::log::error(kLogger, "the link's receive thread did not end in time; it is left to end by itself");
    }
    // Marks the state as closed even when the link never reported its own end, so that later sends
    // are refused. A state already at 0 is not written again.
    if (state && state->check_websocket_if_connect() != 0)
        state->set_check_websocket_if_connect(0);
    exit_hook_.withdraw();
    // Comes last, so that threads released from a wait find the state already marked as closed.
    link_lost();
}

std::shared_ptr<global_value::ConnectionState> quotex_client::state_or_throw() const
{
    auto s = state();
    // There is no state before the first start, and so no request id can be drawn then.
    if (!s)
        throw std::logic_error("the Quotex connection has not been started");
    return s;
}

std::string quotex_client::get_req_id()
{
    return state_or_throw()->get_req_id();
}

bool quotex_client::authorised() const
{
    const auto s = state();
    return s && !closed_by_owner() && s->check_websocket_if_connect() == 1;
}

bool quotex_client::link_closed() const
{
    if (closed_by_owner())
        return true;
    const auto s = state();
    // A connection that was never started is not closed, although authorised() is false for it
    // too; the two are not opposites.
    return s && s->check_websocket_if_connect() == 0;
}

// ---- order replies ----

quotex_client::AwaitedReply::AwaitedReply(quotex_client& connection, std::string request_id)
    : connection_(connection), request_id_(std::move(request_id))
{
    // The request id is expected from construction on, so the object has to be made before the
    // request is sent. An answer that arrives while nothing expects it is dropped by file_reply().
    connection_.request_data.expect(request_id_);
}

quotex_client::AwaitedReply::~AwaitedReply()
{
    // Covers the paths on which the wait never happens, such as a failed send; the id would
    // otherwise stay expected.
    if (!finished_)
        connection_.request_data.finish(request_id_);
}

std::optional<Json> quotex_client::AwaitedReply::wait_for(std::chrono::milliseconds timeout) const
{
    // Set before the wait begins, so the destructor leaves the id alone from here on. One object
    // therefore serves one wait.
    finished_ = true;
    return connection_.request_data.await(request_id_, timeout);
}

bool quotex_client::file_reply(const std::string& request_id, Json reply)
{
    // An answer that names a usable order id is carried as part of the filing, not later by
    // whoever waits for it. An answer without such an id is still filed, only no order is carried.
    const bool filed = request_data.file(request_id, std::move(reply), [&](const Json& answer) {
        const Json* order_id = platform::find_member(answer, "id");
        if (order_id && usable_order_id(*order_id))
            carry_order(*order_id, answer);
    });
    if (filed)
        return true;
    // The number is the broker's text: named only when it is one of ours.
    const bool ours = !request_id.empty() && request_id.size() <= 20 &&
                      std::all_of(request_id.begin(), request_id.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Request "17" is named in the log; "x17", an empty id or one of more than 20 digits shows as
    // "?".
    platform::log::warning(kLogger, "an answer to request " + (ours ? request_id : std::string("?")) +
                                        " came when nothing waited for it any more; it was dropped");
    return false;
}

void quotex_client::note_order(const Json& order_id)
{
    // Announces the order without any reply, so buy_info gets nothing here, unlike in
    // carry_order().
    orders_.expect(order_id);
}

bool quotex_client::claim_order(const Json& reply)
{
    const Json* order_id = platform::find_member(reply, "id");
    // A reply without a usable id changes nothing, and the caller learns it from the false result.
    if (!order_id || !usable_order_id(*order_id))
        return false;
    carry_order(*order_id, reply);
    return true;
}

void quotex_client::carry_order(const Json& order_id, const Json& reply)
{
    // One step: a refund filed the moment the order is carried finds the
    // stake to set it against. The first note clears the key's entries, so
    // the reply goes in after that.
    orders_.expect(order_id, [&] { buy_info.set(order_id, reply); });
}

bool quotex_client::carries_order(const Json& order_id) const
{
    return orders_.expected(order_id);
}

std::size_t quotex_client::carried_orders() const
{
    return orders_.size();
}

bool quotex_client::file_deal_record(KeyedSlot<Json>& records, const Json& order_id, Json record)
{
    // The write is handed to orders_ and not made directly on the slot, so it stays tied to the
    // order's entry. The result is what orders_ reports.
    return orders_.file(order_id, [&] { records.set(order_id, std::move(record)); });
}

void quotex_client::forget_order(const Json& order_id)
{
    orders_.forget(order_id);
}

void quotex_client::set_client_callback(RawObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

RawObserver quotex_client::client_callback() const
{
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, and the caller runs it after the lock is released. An
    // observer may therefore replace itself without blocking on this mutex.
    return observer_;
}

std::string quotex_client::_temp_status() const
{
    std::lock_guard lock(mutex_);
    return temp_status_;
}

void quotex_client::set_temp_status(std::string header)
{
    std::lock_guard lock(mutex_);
    temp_status_ = std::move(header);
}

void quotex_client::register_exit_logout()
{
    // One entry per live connection.
    if (auto_logout)
        exit_hook_.add_once(weak_from_this(), [](quotex_client& self) { self.logout()(); });
}

// ---- requests sent directly ----

bool quotex_client::prepare_doing_buy(const std::string& asset)
{
    using ws::chanels::event_frame;
    Json update = Json::object();
    update["asset"] = asset;
    update["period"] = 60;
    bool all = send_websocket_request(event_frame("instruments/update", update));
    // The send stands left of "&& all" so that it runs even after an earlier failure. If only the
    // first frame fails, the other three are still sent and the result is false.
    all = send_websocket_request(event_frame("chart_notification/get")) && all;
    // The unfollow goes out before the follow; the other way round the last word to the broker
    // would be to stop.
    all = send_websocket_request(event_frame("depth/unfollow", asset)) && all;
    all = send_websocket_request(event_frame("depth/follow", asset)) && all;
    return all;
}

bool quotex_client::get_candle_v2()
{
    // The header alone: the broker's own candle-list announcement, with no
    // attachment after it.
    const auto frames = platform::socketio::binary_event_frames("history/list/v2", platform::socketio::placeholder(0),
                                                                {std::string()}, platform::socketio::Version::Eio3);
    return send_websocket_request(frames.header);
}

bool quotex_client::get_server_time(const std::string& req_id)
{
    return send_websocket_request(platform::py::dumps(platform::numbered_event(90, req_id)));
}

bool quotex_client::init_ansyc_data()
{
    return send_websocket_request(ws::chanels::numbered_request(98, "QXINITDATA000000001", Json::array({22, 20, 21, 26})));
}

// ---- HTTP side ----

platform::HttpResponse quotex_client::send_http_request(const std::string& url, const std::string& method,
                                                        const std::optional<std::string>& data,
                                                        const http::Params& params, const platform::Headers& headers,
                                                        const std::vector<std::pair<std::string, std::string>>& cookies)
{
    // Only the method and the address are logged; parameters, headers, cookies and the body stay
    // out of the log.
    platform::log::debug(kLogger, method + ": " + url);
    const platform::HttpRequest request{.method = method, .url = url, .params = params, .headers = headers,
                                        .body = data, .cookies = cookies, .follow_redirects = true};
    // Any address that does not begin with a lower-case "https:" is looked up under "http".
    const char* scheme = url.rfind("https:", 0) == 0 ? "https" : "http";
    platform::ProxyConfig proxy;
    if (auto it = proxies.find(scheme); it != proxies.end())
        if (auto p = platform::parse_proxy_url(it->second))
            proxy = *p;
    // Set for each request, also when no proxy was found. Otherwise an https request with a proxy
    // would leave it in place for a following http request that has none.
    session.set_proxy(proxy);
    platform::HttpResponse reply = session.request(request);
    platform::log::debug(kLogger, std::to_string(reply.status_code));
    return reply;
}

void quotex_client::set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                                const platform::Headers& headers)
{
    session.replace_session(cookies, headers);
}

platform::HttpResponse quotex_client::get_ssid()
{
    // Missing credentials are passed to the login as empty texts.
    platform::HttpResponse reply = login()(email.value_or(std::string()), password.value_or(std::string()), _2FA_TOKEN);
    // The session is cached only when the reply sets that cookie and an account name is there to
    // file it under. The reply goes back to the caller either way.
    if (auto it = reply.cookies.find("session"); it != reply.cookies.end() && email)
        _input_session(*email, it->second);
    return reply;
}

// Signs in with three requests: the form page for its hidden token, the form itself, and the trade
// page whose settings object is the result. A transport failure of the first throws NetworkError;
// later failures give nullopt, which authorization_frame() reports as "Login Error".
std::optional<Json> quotex_client::get_websocket_data(const std::string& user, const std::string& pass)
{
    const std::string sign_in = web_url("/en/sign-in");
    // Each request stands alone: its own empty cookie jar, no proxy of the
    // connection, redirects followed, the certificate verified. It ends with
    // the connection's close.
    auto one_off = [&](platform::HttpRequest request) {
        request.follow_redirects = true;
        // Sharing the session's closer is what lets close() end a login that is still waiting for
        // the broker.
        platform::HttpSession alone(session.closer());
        if (!sslopt.ca_bundle.empty())
            alone.set_ca_bundle(sslopt.ca_bundle);
        return alone.request(request);
    };

    platform::HttpRequest page;
    page.url = sign_in;
    page.headers = page_headers();
    const platform::HttpResponse first = one_off(page);
    if (first.transport_failed())
        throw platform::NetworkError(first.error);
    const std::optional<std::string> form_token =
        text_after(first.text, R"(<input type="hidden" name="_token" value=")", "\">", false);
    if (!form_token)
        return std::nullopt;

    platform::HttpRequest post;
    post.method = "POST";
    post.url = sign_in;
    post.headers = form_headers();
    post.form = platform::Form{{"_token", *form_token}, {"email", user}, {"password", pass}};
    // As each request has its own cookie jar, the cookies of the form page are handed over
    // explicitly.
    post.cookies = cookie_list(first.cookies);
    const platform::HttpResponse signed_in = one_off(post);
    if (signed_in.transport_failed())
        return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // The lock covers only this assignment, not the requests around it, so readers never wait
        // for the network. The cookies stay stored even when the trade page then fails.
        response_cookies_ = signed_in.cookies;
    }

    platform::HttpRequest trade;
    trade.url = web_url("/en/trade");
    trade.headers = form_headers();
    // Only the cookies of the sign-in reply go along; those of the form page are not merged in.
    trade.cookies = cookie_list(signed_in.cookies);
    const platform::HttpResponse trade_page = one_off(trade);
    if (trade_page.transport_failed())
        return std::nullopt;
    // The settings object ends at the first "}" that a ";" follows.
    const std::optional<std::string> text = text_after(trade_page.text, "window.settings = ", "};", true);
    // For window.settings = {"token":"T"}; the cut ends before "};" and keep_first adds the brace
    // again, which leaves {"token":"T"} to parse.
    std::optional<Json> settings = text ? platform::parse_json(*text) : std::nullopt;
    if (!settings || !settings->is_object())
        return std::nullopt;
    return settings;
}

std::optional<std::string> quotex_client::_get_session(const std::string& account)
{
    // With the cache off, each lookup reads like an account that has no stored session.
    return cache_ ? cache_->get_session(account) : std::nullopt;
}

void quotex_client::_input_session(const std::string& account, const std::string& session_value)
{
    if (cache_)
        cache_->input_session(account, session_value);
}

std::optional<std::map<std::string, std::string>> quotex_client::response_cookies() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so a login on another thread cannot change it while the
    // caller reads.
    return response_cookies_;
}

}  // namespace quotex_client
