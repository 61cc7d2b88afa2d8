#pragma once
// The least client of the Deriv WebSocket API that the Deriv wrapper needs:
// one secure WebSocket run by a thread of its own (the event-loop thread),
// requests matched with their replies by "req_id", the later messages of a
// subscription (a stream) told apart from replies, and errors tied to no
// request handed to an error stream.
//
// The link authorizes itself with the token whenever it opens; a request
// waits (within its deadline) until the link is authorized. A link that drops
// after a successful authorization is opened again and authorized anew; a
// refused token ends the client. Every wait has a deadline, a drop ends the
// replies awaited on that link at once, and close() ends everything for good.
//
// The token is sent in the authorization request only and never written to a
// log line: the authorization request is not logged, and messages are logged
// without their echo of the request.
//
// What Deriv sends is read as a broken peer could send it: a message that is
// no JSON record (or nests deeper than the parser allows) goes to the error
// stream as unreadable, a req_id that is no positive whole number a long long
// holds matches no request, and a log line or error text carries at most the
// first part of an outside text.
#include "platform/json.h"
#include "platform/link_state.h"
#include "platform/order_gate.h"
#include "platform/reply_maps.h"
#include "platform/websocket_app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace platform::deriv {

// "wss://host/websockets/v3" with the query keys app_id, l ("EN") and brand
// (empty) added; an address that already has a query gets them appended.
std::string endpoint_url(const std::string& base, const std::string& app_id);

// What one request came to: the reply, or the failure that took its place.
struct Reply {
    std::optional<Json> message;  // the whole reply, when it came without an error
    std::string error;            // else why not: "ResponseError: <message>" for an error reply
    std::string code;             // the error reply's code ("InvalidToken", ...), else empty
    // Whether the request was handed to an open link: it may have reached
    // Deriv even when no reply came. False only when it surely never left.
    bool sent = false;

    bool ok() const { return message.has_value(); }
};

// The text of an error reply's error object: "ResponseError: " and its
// message (its first 300 bytes).
std::string response_error_text(const Json& error);

// A Deriv id (req_id, contract_id): a positive whole number that a long long
// holds; nothing for anything else.
std::optional<std::int64_t> positive_id(const Json* value);

class DerivAPI {
public:
    struct Options {
        std::string url;    // endpoint_url(...)
        std::string token;  // the API token
        WebSocketApp::Options socket;
        // Pause before opening a dropped link again; it doubles up to
        // max_reconnect_pause while tries fail.
        std::chrono::milliseconds reconnect_pause{1000};
        std::chrono::milliseconds max_reconnect_pause{30000};
    };

    explicit DerivAPI(Options options);
    // Closes the link and waits for the event-loop thread to end.
    ~DerivAPI();
    DerivAPI(const DerivAPI&) = delete;
    DerivAPI& operator=(const DerivAPI&) = delete;

    // Starts the event-loop thread and waits until the first authorization
    // has been answered: (true, "") once authorized, else (false, reason):
    // the API's refusal ("ResponseError: The token is invalid."), the link's
    // failure, or no answer within the timeout. A failed connect leaves the
    // client closed. Called once.
    std::pair<bool, std::string> connect(std::chrono::milliseconds timeout);

    // The "authorize" member of the last successful authorization.
    std::optional<Json> authorization() const;

    // Sends the request (a fresh req_id added) once the link is authorized
    // and waits for its reply; the wait for the link counts against the
    // timeout. Any thread may call it, several at once; each gets its own
    // reply or error. A request that opens a contract (kind Order) is held
    // back once orders are stopped, looked at after the wait for the link,
    // right before the send: platform::OrdersStopped is thrown then.
    Reply call(Json request, std::chrono::milliseconds timeout, WriteKind kind = WriteKind::Request);

    // Errors tied to no awaited request (an error message without a known
    // req_id, a failure of the link); runs on the event-loop thread.
    using ErrorObserver = std::function<void(const std::string& error)>;
    void set_error_stream(ErrorObserver observer);
    // Every incoming message, on the event-loop thread (a sign of life).
    using MessageObserver = std::function<void(const Json& message)>;
    void set_message_observer(MessageObserver observer);

    // Closes the link for good; pending and later requests fail at once.
    void close();
    bool closed() const;
    // Whether the link is open and authorized now.
    bool authorized() const;
    // How often the link has been authorized (1 after connect; more after reconnects).
    int authorizations() const;

    // The replies of the calls in flight, by req_id: a reply is kept only
    // while its call waits, the first message of a req_id is the one kept
    // (a stream's later updates share it), and the call's end takes it out.
    // Tests watch it, and file a reply exactly as a wait ends (at_give_up).
    AwaitedSlot<std::int64_t, Json>& replies() { return replies_; }

private:
    enum class Phase { Idle, Connecting, Authorized, Reconnecting, Ended };
    struct State {
        Phase phase = Phase::Idle;
        std::string end_reason;  // why the client ended
        bool link_authorized = false;
        int authorizations = 0;
    };

    void run();
    void on_open(WebSocketApp& ws);
    void on_message(const std::string& text);
    void on_error(const std::string& error);
    void on_close();
    void end(const std::string& reason);
    void report_error(const std::string& error);
    void wake_pause();
    std::int64_t next_req_id();

    const Options options_;
    WebSocketApp wss_;
    LinkState link_;
    AwaitedSlot<std::int64_t, Json> replies_;
    Guarded<State> state_;

    std::int64_t auth_req_id_ = 0;  // event-loop thread only

    std::atomic<std::int64_t> req_counter_{0};
    std::atomic<bool> closed_{false};
    std::mutex observers_mutex_;
    ErrorObserver error_observer_;
    MessageObserver message_observer_;

    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;

    mutable std::mutex auth_mutex_;
    std::optional<Json> authorization_;

    std::thread thread_;
};

}  // namespace platform::deriv
