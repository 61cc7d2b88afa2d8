/*
 * Runs one authorized WebSocket link on a thread of its own and lets other threads make blocking
 * requests over it. The run loop opens the link, the open handler sends the token, and the answer
 * to that moves the shared state to authorized, which releases connect and any waiting call. A
 * call draws an id, registers it, sends, then sleeps until the message handler files the reply
 * under that id or the link closes. Messages that match no waiting call are dropped as stream
 * updates or late replies, or go to the error observer. Ending is final: the first reason recorded
 * stays, and the loop opens no further link.
 */
#include "platform/deriv_api.h"

#include "platform/http_session.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <algorithm>

namespace platform::deriv {

namespace {

constexpr std::string_view kLogger = "deriv_api";
constexpr const char* kClosedText = "The Deriv client is closed";
// How much of a message a log line or an error text carries.
constexpr std::size_t kMaxLoggedText = 2000;
constexpr std::size_t kMaxErrorMessage = 300;

// A message as it may be logged: without the server's echo of the request,
// which repeats whatever the request carried, and clipped.
std::string loggable(const Json& message)
{
    // The copy is made only when there is an echo to remove; other messages are dumped as they
    // are.
    if (!message.contains("echo_req"))
        return log::clip(py::dumps(message), kMaxLoggedText);
    Json copy = message;
    copy.erase("echo_req");
    return log::clip(py::dumps(copy), kMaxLoggedText);
}

// Rounds up to whole seconds and gives at least 1: 1500 ms becomes (1500 + 999) / 1000 = 2, and 0
// ms becomes 1 instead of 0.
std::string seconds_text(std::chrono::milliseconds d)
{
    return std::to_string(std::max<long long>(1, (d.count() + 999) / 1000));
}

}  // namespace

std::string endpoint_url(const std::string& base, const std::string& app_id)
{
    // With app_id "12", a base without a query gets "?app_id=12&l=EN&brand=", while one ending in
    // "?x=1" gets "&app_id=12&l=EN&brand=".
    const char join = base.find('?') == std::string::npos ? '?' : '&';
    return base + join + "app_id=" + quote_plus(app_id) + "&l=EN&brand=";
}

std::string response_error_text(const Json& error)
{
    const Json* message = find_member(error, "message");
    if (message && message->is_string())
        return "ResponseError: " + log::clip(message->get<std::string>(), kMaxErrorMessage);
    // An error without a text message is shown as its whole JSON, so the reader still gets
    // something to go by.
    return "ResponseError: " + log::clip(py::dumps(error), kMaxErrorMessage);
}

// Zero and negative numbers count as no id. This loses no reply, because next_req_id hands out its
// first id as 1.
std::optional<std::int64_t> positive_id(const Json* value)
{
    const std::optional<long long> id = whole_number(value);
    if (!id || *id <= 0)
        return std::nullopt;
    return *id;
}

// The socket is built from the member options_, not the parameter, which has been moved from by
// then; options_ must therefore stay declared before wss_.
DerivAPI::DerivAPI(Options options) : options_(std::move(options)), wss_(options_.url, options_.socket)
{
    replies_.watch(link_);
    wss_.on_open = [this](WebSocketApp& ws) { on_open(ws); };
    // Binary frames are ignored; only text is parsed.
    wss_.on_message = [this](WebSocketApp&, const std::string& data, bool binary) {
        if (!binary)
            on_message(data);
    };
    wss_.on_error = [this](WebSocketApp&, const std::string& error) { on_error(error); };
    wss_.on_close = [this](WebSocketApp&, std::optional<int>, std::optional<std::string>) { on_close(); };
}

// close() has to come before the join, since run() leaves its loop only once the client is closed
// or ended. A client that never connected has no thread to join.
DerivAPI::~DerivAPI()
{
    close();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // let go from its own thread: it ends right after
        else
            thread_.join();
    }
}

std::pair<bool, std::string> DerivAPI::connect(std::chrono::milliseconds timeout)
{
    // Written before the thread starts, so it cannot overwrite a phase that the new thread has
    // already set.
    state_.write([](State& s) { s.phase = Phase::Connecting; });
    thread_ = std::thread([this] { run(); });
    const auto outcome = state_.wait(
        [](const State& s) -> std::optional<std::pair<bool, std::string>> {
            // Success is looked at first: a link that was authorized and ended before this thread
            // woke still counts as connected.
            if (s.authorizations > 0)
                return std::make_pair(true, std::string());
            if (s.phase == Phase::Ended)
                return std::make_pair(false, s.end_reason);
            return std::nullopt;
        },
        timeout);
    if (outcome)
        return *outcome;
    const std::string reason = "No answer from Deriv within " + seconds_text(timeout) + " s";
    // Set before end() closes the socket, so that run() finds the client closed when run_forever
    // returns and does not open the link again.
    closed_ = true;
    end(reason);
    wake_pause();
    return {false, reason};
}

std::optional<Json> DerivAPI::authorization() const
{
    std::lock_guard lock(auth_mutex_);
    return authorization_;
}

void DerivAPI::run()
{
    auto pause = options_.reconnect_pause;
    while (!closed_.load()) {
        // Taken before the link opens; comparing it with the count afterwards tells whether this
        // very link got authorized.
        const int before = state_.read([](const State& s) { return s.authorizations; });
        wss_.run_forever(options_.socket);
        const auto [phase, authorizations] =
            state_.read([](const State& s) { return std::make_pair(s.phase, s.authorizations); });
        if (closed_.load() || phase == Phase::Ended)
            break;
        // Only a client that was authorized at least once reconnects; a failure of the first link
        // is final and becomes the reason connect returns.
        if (authorizations == 0) {
            // The first link never got as far as an authorization.
            const std::string reason = state_.read([](const State& s) { return s.end_reason; });
            end(reason.empty() ? "The Deriv link closed before the authorization was answered" : reason);
            break;
        }
        // With the default options, failed tries pause 2, 4, 8, 16 and then 30 s (32 capped); a
        // link that got authorized sets the pause back to 1 s.
        pause = authorizations > before ? options_.reconnect_pause : std::min(pause * 2, options_.max_reconnect_pause);
        state_.write([](State& s) { s.phase = Phase::Reconnecting; });
        log::warning(kLogger, "the Deriv link dropped; opening it again");
        std::unique_lock lock(pause_mutex_);
        // The predicate lets a close cut the pause short, so closing need not wait out up to
        // max_reconnect_pause.
        pause_cv_.wait_for(lock, pause, [this] { return closed_.load(); });
    }
    log::debug(kLogger, "event loop ended");
}

void DerivAPI::on_open(WebSocketApp& ws)
{
    link_.open();
    // Stored before the send so the answer can be recognised, and drawn anew for each link. The
    // request bypasses call(), which would wait for an authorization that only this thread can
    // process.
    auth_req_id_ = next_req_id();
    Json request = {{"authorize", options_.token}, {"req_id", auth_req_id_}};
    log::debug(kLogger, "link open; authorizing");
    if (!ws.send(request.dump()))
        log::warning(kLogger, "the authorization could not be sent");
}

void DerivAPI::on_message(const std::string& text)
{
    const std::optional<Json> parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) {
        report_error("Unreadable message from Deriv: " + log::clip(text, 200));
        return;
    }
    const Json& message = *parsed;
    {
        MessageObserver observer;
        {
            // The observer is copied under the lock and run outside it, so it may itself replace
            // the observers without deadlock.
            std::lock_guard lock(observers_mutex_);
            observer = message_observer_;
        }
        if (observer)
            observer(message);
    }
    const std::optional<std::int64_t> req_id = positive_id(find_member(message, "req_id"));
    const Json* error = find_member(message, "error");

    // The authorization's answer is handled here and never filed, as no call waits for it.
    if (req_id && *req_id == auth_req_id_) {
        if (error) {
            const std::string reason = response_error_text(*error);
            log::warning(kLogger, "authorization refused: " + reason);
            end(reason);
            return;
        }
        const Json* auth = find_member(message, "authorize");
        {
            // Stored before the state changes, so a thread released by connect already finds it in
            // authorization().
            std::lock_guard lock(auth_mutex_);
            authorization_ = auth ? *auth : Json::object();
        }
        const Json* loginid = auth ? find_member(*auth, "loginid") : nullptr;
        log::info(kLogger, "authorized" + (loginid && loginid->is_string()
                                               ? " as " + log::clip(loginid->get<std::string>(), kMaxErrorMessage)
                                               : std::string()));
        // If the client ended meanwhile, say because connect timed out, a late authorization must
        // not revive it.
        state_.write([](State& s) {
            if (s.phase == Phase::Ended)
                return;
            s.phase = Phase::Authorized;
            s.link_authorized = true;
            ++s.authorizations;
        });
        return;
    }

    if (log::enabled(kLogger, log::Level::Debug))
        log::debug(kLogger, "<- " + loggable(message));
    // Filed only while its call waits, and only the first message of its
    // req_id: a reply that comes too late leaves nothing behind.
    if (req_id && replies_.file_first(*req_id, message))
        return;
    // An update that also carries an error is dropped here too and does not reach the error
    // stream.
    if (find_member(message, "subscription"))
        return;  // a later message of a stream whose first reply was filed
    if (error)
        report_error(response_error_text(*error));
}

void DerivAPI::on_error(const std::string& error)
{
    state_.write([&](State& s) {
        // Before any authorization the first failure is kept, and run() passes it on as the end
        // reason; later failures only go to the error stream.
        if (s.authorizations == 0 && s.end_reason.empty())
            s.end_reason = "The Deriv link failed: " + error;
    });
    report_error("The Deriv link failed: " + error);
}

void DerivAPI::on_close()
{
    // Cleared before the link closes, so new calls wait for the next authorization while the
    // awaited replies are ended.
    state_.write([](State& s) { s.link_authorized = false; });
    link_.close();
}

void DerivAPI::end(const std::string& reason)
{
    // The state goes first: waiting calls wake with the reason, and run() sees Ended once the
    // socket has closed. A second end keeps the first reason but still closes the socket and link.
    state_.write([&](State& s) {
        if (s.phase == Phase::Ended)
            return;
        s.phase = Phase::Ended;
        s.link_authorized = false;
        s.end_reason = reason;
    });
    wss_.close();
    link_.close();
}

void DerivAPI::report_error(const std::string& error)
{
    log::warning(kLogger, "error stream: " + error);
    ErrorObserver observer;
    {
        std::lock_guard lock(observers_mutex_);
        observer = error_observer_;
    }
    if (observer)
        observer(error);
}

// Authorizations and calls share one atomic counter that is not reset on reconnect, so a late
// reply cannot match a newer request.
std::int64_t DerivAPI::next_req_id()
{
    return ++req_counter_;
}

Reply DerivAPI::call(Json request, std::chrono::milliseconds timeout, WriteKind kind)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    if (closed_.load())
        return Reply{std::nullopt, kClosedText, {}};

    // An empty text means ready and any other text is the failure, which is why an ended client
    // without a reason gets kClosedText.
    const auto ready = state_.wait(
        [](const State& s) -> std::optional<std::string> {
            if (s.phase == Phase::Ended)
                return s.end_reason.empty() ? std::string(kClosedText) : s.end_reason;
            if (s.link_authorized)
                return std::string();
            return std::nullopt;
        },
        timeout);
    if (!ready)
        return Reply{std::nullopt, "The Deriv link was not ready within " + seconds_text(timeout) + " s", {}};
    if (!ready->empty())
        return Reply{std::nullopt, *ready, {}};

    // The wait for the link may have outlasted the start of the close.
    check_order_gate(kind);
    const std::int64_t id = next_req_id();
    request["req_id"] = id;
    const std::string text = request.dump();
    // Registered before the send, because the reply can arrive on the event-loop thread before
    // this one reaches await.
    replies_.expect(id);
    if (!wss_.send(text)) {
        replies_.finish(id);
        return Reply{std::nullopt, "The Deriv link closed before the request was sent", {}};
    }
    log::debug(kLogger, "-> " + text);

    // From here the request may have reached Deriv. The end of the wait
    // takes the reply out, also one filed the moment the wait ended.
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    std::optional<Json> reply = replies_.await(id, left);
    if (!reply) {
        // The causes are tried from the most lasting to the least: closed for good, link dropped,
        // then a plain time-out.
        if (closed_.load())
            return Reply{std::nullopt, kClosedText, {}, true};
        if (link_.closed() || !authorized())
            return Reply{std::nullopt, "The Deriv link closed before the reply came", {}, true};
        return Reply{std::nullopt, "No reply from Deriv within " + seconds_text(timeout) + " s", {}, true};
    }
    if (const Json* error = find_member(*reply, "error")) {
        const Json* code = find_member(*error, "code");
        return Reply{std::nullopt, response_error_text(*error),
                     code && code->is_string() ? log::clip(code->get<std::string>(), kMaxErrorMessage) : std::string(),
                     true};
    }
    return Reply{std::move(reply), {}, {}, true};
}

// An error being reported at this moment may still reach the old observer, since report_error
// works on a copy.
void DerivAPI::set_error_stream(ErrorObserver observer)
{
    std::lock_guard lock(observers_mutex_);
    error_observer_ = std::move(observer);
}

void DerivAPI::set_message_observer(MessageObserver observer)
{
    std::lock_guard lock(observers_mutex_);
    message_observer_ = std::move(observer);
}

void DerivAPI::close()
{
    // Both conditions are needed: a refused token ends the client without setting closed_, and
    // connect sets closed_ shortly before it ends the client. Only when both hold is there nothing
    // left to do.
    if (closed_.exchange(true) && state_.read([](const State& s) { return s.phase == Phase::Ended; }))
        return;
    end(kClosedText);
    wake_pause();
}

void DerivAPI::wake_pause()
{
    // Under the lock: a reconnect pause between its check and its sleep cannot miss it.
    { std::lock_guard lock(pause_mutex_); }
    pause_cv_.notify_all();
}

bool DerivAPI::closed() const
{
    // Either sign is enough, as a refused token or a failed first link leaves closed_ false.
    return closed_.load() || state_.read([](const State& s) { return s.phase == Phase::Ended; });
}

bool DerivAPI::authorized() const
{
    return state_.read([](const State& s) { return s.link_authorized; });
}

int DerivAPI::authorizations() const
{
    // This count never falls, so unlike authorized() it says nothing about whether the link is up
    // now.
    return state_.read([](const State& s) { return s.authorizations; });
}

}  // namespace platform::deriv
