#include "get_signal.h"

#include "global_value.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/order_gate.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "platform/tcp_no_delay.h"

#include <MQTTClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::py::print;

// Strict UTF-8, as Python's decoder: no overlong forms, no surrogates, at most U+10FFFF.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;                       // continuation bytes
        unsigned char lo = 0x80, hi = 0xBF;      // range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (s.size() - i <= n)
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
                return false;
        }
        i += n + 1;
    }
    return true;
}

QString from_utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

}  // namespace

std::optional<QString> signal_key_problem(std::string_view key)
{
    if (key.empty())
        return QStringLiteral("The signal key is empty; enter the key your alerts publish to.");
    if (key.find_first_of("#+") != std::string_view::npos)
        return QStringLiteral("The signal key must not contain '#' or '+'; it was not subscribed.");
    if (key.find('\0') != std::string_view::npos)
        return QStringLiteral("The signal key holds a character that is not allowed; it was not subscribed.");
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    if (blank(key.front()) || blank(key.back()))
        return QStringLiteral("The signal key must not begin or end with a blank; it was not subscribed.");
    return std::nullopt;
}

// ============================================================ MQTT receiver ===

// Lets the MQTT client reach the receiver that created it for as long as
// that receiver exists.
struct SignalGuard {
    std::mutex mutex;
    Signal* signal = nullptr;

    template <class Fn>
    void with(Fn&& fn)
    {
        std::lock_guard lock(mutex);
        if (signal)
            fn(*signal);
    }
};

// A request of the main window for the MQTT client.
struct MqttCommand {
    enum class Kind { Subscribe, Unsubscribe, Publish };
    Kind kind = Kind::Subscribe;
    std::string topic;
    std::string payload;
    int qos = 0;
};

// What the main window holds in the shared mqtt_client (and calls from the
// GUI thread and from workers): each call is handed over to the receiver's
// thread, so no caller ever waits on the network.
class SignalMqttClient : public global_value::MqttClient {
public:
    explicit SignalMqttClient(std::weak_ptr<SignalGuard> owner) : owner_(std::move(owner)) {}

    bool subscribe(const std::string& topic, int qos) override
    {
        if (auto problem = signal_key_problem(topic)) {
            refuse_key(*problem);
            return false;
        }
        return hand_over({MqttCommand::Kind::Subscribe, topic, {}, qos});
    }
    bool unsubscribe(const std::string& topic) override
    {
        return hand_over({MqttCommand::Kind::Unsubscribe, topic, {}, 0});
    }
    bool publish(const std::string& topic, const std::string& payload, int qos) override
    {
        return hand_over({MqttCommand::Kind::Publish, topic, payload, qos});
    }
    void disconnect() override
    {
        if (auto guard = owner_.lock())
            guard->with([](Signal& s) { s.stop(); });
    }

private:
    bool hand_over(const MqttCommand& command)
    {
        bool handed = false;
        if (auto guard = owner_.lock())
            guard->with([&](Signal& s) { handed = s.hand_over(command); });
        return handed;
    }
    void refuse_key(const QString& why)
    {
        print(why.toStdString());
        if (auto guard = owner_.lock())
            guard->with([&](Signal& s) { Q_EMIT s.get_signal_error(why); });
    }

    std::weak_ptr<SignalGuard> owner_;
};

namespace {

// The signal link as the settings give it.
struct LinkSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string ca_file;  // empty: the system's store
    std::string user;     // empty: no user name and no password
    std::string password;

    std::string uri() const { return (tls ? "ssl://" : "tcp://") + host + ":" + std::to_string(port); }
};

LinkSettings link_settings(std::string host)
{
    namespace settings = platform::settings;
    LinkSettings s;
    s.host = std::move(host);
    s.port = settings::int_value("mqtt/port");
    s.tls = settings::int_value("mqtt/tls") != 0;
    s.ca_file = settings::value("mqtt/ca_bundle").toStdString();
    if (s.ca_file.empty())
        s.ca_file = settings::value("tls/ca_bundle").toStdString();
    s.user = settings::value("mqtt/user").toStdString();
    s.password = settings::value("mqtt/password").toStdString();
    return s;
}

// The MQTT client library connects through the proxy named by the
// environment's http_proxy (https_proxy for TLS) at every connection, and
// has no switch to turn that off. The signal link never goes through a
// proxy (environment proxies apply nowhere in this program), so the two
// variables leave the environment before each connection.
void forget_library_proxies()
{
    for (const char* name : {"http_proxy", "https_proxy"})
        if (std::getenv(name))
            ::unsetenv(name);
}

// Held around every connection, disconnection and destruction of a client.
// The library runs one network thread for all clients and ends it when the
// last connected client disconnects; a client that connects while that
// thread is ending would wait for it in vain. In turn, one receiver ends its
// session while the next one connects, as when the trader switches source.
std::mutex& library_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// ---- the four handlers: on_connect and on_disconnect run on the receiver's
// thread, on_message and on_log on the library's network thread ----

void on_disconnect()
{
    print("discouuntt");
    global_value::state().PINGRESP.set(0.0);
}

void on_connect(global_value::MqttClient& client, int rc)
{
    if (rc != 0) {
        global_value::guarded("on_connect", [rc] {
            print("password error");
            throw std::runtime_error("exit status 1: the signal server refused the connection (return code " +
                                     std::to_string(rc) + ")");
        });
        on_disconnect();  // the refused link is closed; the client tries again after its wait
        return;
    }
    global_value::guarded("on_connect", [&client] {
        // The shared client, which a newer receiver may have replaced; the
        // topic as it stands now, also when it changed while the link was down.
        std::shared_ptr<global_value::MqttClient> shared = global_value::state().mqtt_client.get();
        const std::string topic = global_value::state().signal_key.get();
        (shared ? *shared : client).subscribe(topic, 2);
    });
}

// Once the program has begun to close, no order goes out: a signal that
// comes then is dropped here, with a line that says so. Handed on, it could
// wait for a window that no longer delivers it and go without a word.
bool dropped_as_the_program_closes(const QString& text)
{
    if (!platform::orders_stopped())
        return false;
    log_dropped_signal("the program is closing", text);
    return true;
}

void on_message(const std::string& payload, bool retained)
{
    // A retained message is what the broker kept from some time ago and
    // hands to every new subscription (so again after each reconnection):
    // never a fresh signal.
    if (retained) {
        print("signal message dropped: it is a retained message, not a fresh signal (" +
              std::to_string(payload.size()) + " bytes)");
        return;
    }
    // Never an error box for what a publisher sends: bytes that are not text
    // are dropped with a console line and the receiver goes on.
    if (!valid_utf8(payload)) {
        print("signal message dropped: its payload is not UTF-8 text (" + std::to_string(payload.size()) +
              " bytes)");
        return;
    }
    global_value::guarded("on_message", [&payload] {
        const QString text = from_utf8(payload);
        if (dropped_as_the_program_closes(text))
            return;
        if (global_value::TextSignal emit = global_value::state().get_signal.get())
            emit(text);
    });
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The library's protocol trace; a line "<stamp> <socket> <client id> <- PINGRESP"
// is the broker's answer to a keep-alive ping. Only the signal link uses the
// library in this program.
void on_log(enum MQTTCLIENT_TRACE_LEVELS, char* message)
{
    if (message && ends_with(message, " <- PINGRESP"))
        global_value::state().PINGRESP.set(platform::time_seconds());
}

void install_trace()
{
    static std::once_flag once;
    std::call_once(once, [] {
        MQTTClient_setTraceCallback(on_log);
        MQTTClient_setTraceLevel(MQTTCLIENT_TRACE_PROTOCOL);
    });
}

// How long one connection attempt may take (TCP, TLS and the broker's answer).
constexpr int kConnectTimeoutSeconds = 10;
// The wait before the next attempt: from the first to the last, doubling.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLastRetry{60};

}  // namespace

// One receiver's MQTT session: the library's client, kept for the whole
// life of the receiver so that the state of unfinished QoS 2 deliveries
// survives a reconnection and a redelivered message is not handed on twice.
// Everything but the two callbacks runs on the receiver's thread.
class SignalSession {
public:
    SignalSession(Signal& owner, const std::string& id, LinkSettings settings)
        : owner_(owner), settings_(std::move(settings))
    {
        install_trace();
        if (settings_.user.empty() && !settings_.password.empty())
            print("The signal server password is not sent: MQTT sends a password only with a user name "
                  "(setting mqtt/user).");
        const int rc = MQTTClient_create(&handle_, settings_.uri().c_str(), id.c_str(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        if (rc != MQTTCLIENT_SUCCESS) {
            print(std::string("MQTT client not created: ") + MQTTClient_strerror(rc));
            handle_ = nullptr;
        } else {
            MQTTClient_setCallbacks(handle_, this, &SignalSession::lost, &SignalSession::arrived, nullptr);
        }
    }

    ~SignalSession()
    {
        if (!handle_)
            return;
        disconnect();
        {
            // The library's thread may still be inside a callback of this session.
            std::unique_lock lock(callback_mutex_);
            callback_cv_.wait(lock, [this] { return in_callback_ == 0; });
            closed_ = true;
        }
        std::lock_guard lock(library_mutex());
        MQTTClient_destroy(&handle_);
    }

    SignalSession(const SignalSession&) = delete;
    SignalSession& operator=(const SignalSession&) = delete;

    bool created() const { return handle_ != nullptr; }
    bool up() const { return up_; }

    // One connection attempt; blocks until the broker answered or the
    // attempt failed. 0: accepted; above 0: the broker's refusal code;
    // below 0: the broker was not reached (or its certificate not trusted).
    int connect(int keep_alive_s)
    {
        MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.cleansession = 0;
        options.keepAliveInterval = keep_alive_s;
        options.connectTimeout = kConnectTimeoutSeconds;
        if (!settings_.user.empty()) {
            options.username = settings_.user.c_str();
            if (!settings_.password.empty())
                options.password = settings_.password.c_str();
        }
        MQTTClient_SSLOptions tls = MQTTClient_SSLOptions_initializer;
        if (settings_.tls) {
            tls.enableServerCertAuth = 1;
            tls.verify = 1;  // the certificate must name the host
            if (!settings_.ca_file.empty()) {
                tls.trustStore = settings_.ca_file.c_str();
                tls.disableDefaultTrustStore = 1;
            }
            options.ssl = &tls;
        }
        std::lock_guard lock(library_mutex());
        forget_library_proxies();
        const auto before = platform::tcp_sockets_to(settings_.port);
        const int rc = MQTTClient_connect(handle_, &options);
        up_ = rc == MQTTCLIENT_SUCCESS;
        // The library leaves Nagle's algorithm on: in a burst of signals its
        // acknowledgements would wait for the broker's, and a broker that
        // holds the next signals until they come stalls for its 40 ms timer.
        if (up_)
            platform::no_delay_on_new_sockets_to(settings_.port, before);
        return rc;
    }

    void disconnect()
    {
        if (up_) {
            std::lock_guard lock(library_mutex());
            MQTTClient_disconnect(handle_, 0);
        }
        up_ = false;
    }

    // The link was lost (the lost handler ran on the receiver's thread).
    void mark_lost() { up_ = false; }

    // Carries out a request while the link is up; false when it must wait
    // for the next connection.
    bool execute(const MqttCommand& c)
    {
        if (!up_)
            return false;
        int rc = MQTTCLIENT_SUCCESS;
        const char* what = "";
        switch (c.kind) {
        case MqttCommand::Kind::Subscribe:
            what = "subscribe";
            rc = MQTTClient_subscribe(handle_, c.topic.c_str(), c.qos);
            if (rc == 0x80)  // the broker refused the subscription
                rc = MQTTCLIENT_FAILURE;
            else if (rc > 0)  // the granted QoS
                rc = MQTTCLIENT_SUCCESS;
            break;
        case MqttCommand::Kind::Unsubscribe:
            what = "unsubscribe";
            rc = MQTTClient_unsubscribe(handle_, c.topic.c_str());
            break;
        case MqttCommand::Kind::Publish:
            what = "publish";
            rc = MQTTClient_publish(handle_, c.topic.c_str(), static_cast<int>(c.payload.size()), c.payload.data(),
                                    c.qos, 0, nullptr);
            break;
        }
        if (rc != MQTTCLIENT_SUCCESS)
            print(std::string(what) + " failed: " + MQTTClient_strerror(rc));
        return true;
    }

    // Requests that came while the link was down, in their order.
    std::deque<MqttCommand> parked;

private:
    // Marks a callback of the library's thread as running.
    class InCallback {
    public:
        explicit InCallback(SignalSession& s) : s_(s)
        {
            std::lock_guard lock(s_.callback_mutex_);
            ++s_.in_callback_;
            open_ = !s_.closed_;
        }
        ~InCallback()
        {
            std::lock_guard lock(s_.callback_mutex_);
            if (--s_.in_callback_ == 0)
                s_.callback_cv_.notify_all();
        }
        bool open() const { return open_; }

    private:
        SignalSession& s_;
        bool open_ = false;
    };

    // On the library's network thread, the moment a message is complete (a
    // QoS 2 message once, when the broker released it). It is handed on from
    // here, so a request that waits for the broker on the receiver's thread
    // never holds a signal back; one thread hands every message on, in
    // arrival order.
    static int arrived(void* context, char* topic, int, MQTTClient_message* message)
    {
        auto& self = *static_cast<SignalSession*>(context);
        std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
        const bool retained = message->retained != 0;
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        InCallback mark(self);
        if (mark.open())
            on_message(payload, retained);
        return 1;
    }

    static void lost(void* context, char*)
    {
        auto& self = *static_cast<SignalSession*>(context);
        InCallback mark(self);
        if (mark.open())
            self.owner_.post([&self] {
                self.mark_lost();
                on_disconnect();
            });
    }

    Signal& owner_;
    const LinkSettings settings_;
    MQTTClient handle_ = nullptr;
    bool up_ = false;
    std::mutex callback_mutex_;
    std::condition_variable callback_cv_;
    int in_callback_ = 0;
    bool closed_ = false;
};

// ------------------------------------------------------------------ Signal ---

void log_dropped_signal(const std::string& why, const QString& text)
{
    std::string excerpt = text.left(200).toStdString();
    if (text.size() > 200)
        excerpt += "...";
    platform::log::error("get_signal", "signal dropped: " + why + " (" + std::to_string(text.size()) +
                                           " characters): " + excerpt);
}

QString Signal::default_topic()
{
    return platform::settings::value("mqtt/default_topic");
}

Signal::Signal(QString ip_address, QString key, QObject* parent)
    : QThread(parent), ip(std::move(ip_address)), guard_(std::make_shared<SignalGuard>())
{
    guard_->signal = this;
    global_value::guarded("Signal.__init__", [&] {
        auto& st = global_value::state();
        st.signal_key.set(key.toStdString());
        // Every message of every running client is emitted through the
        // receiver constructed last, for as long as it exists.
        std::weak_ptr<SignalGuard> weak = guard_;
        st.get_signal.set([weak](const QString& text) {
            if (auto guard = weak.lock())
                guard->with([&](Signal& s) { Q_EMIT s.get_signal(text); });
        });
    });
}

Signal::~Signal()
{
    stop();
    wait();
    std::lock_guard lock(guard_->mutex);
    guard_->signal = nullptr;
}

void Signal::stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    cv_.notify_all();
}

std::string Signal::client_id() const
{
    std::lock_guard lock(mutex_);
    return client_id_;
}

bool Signal::post(std::function<void()> handler)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        events_.push_back(std::move(handler));
    }
    cv_.notify_all();
    return true;
}

bool Signal::hand_over(const MqttCommand& command)
{
    return post([this, command] {
        if (session_ && !session_->execute(command))
            session_->parked.push_back(command);
    });
}

Signal::Served Signal::serve(std::optional<std::chrono::steady_clock::time_point> deadline,
                             const std::function<bool()>& until)
{
    for (;;) {
        if (until && until())
            return Served::Done;
        std::function<void()> handler;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return stop_requested_ || !events_.empty(); };
            if (!deadline)
                cv_.wait(lock, ready);
            else if (!cv_.wait_until(lock, *deadline, ready))
                return Served::TimedOut;
            if (stop_requested_)
                return Served::Stop;
            handler = std::move(events_.front());
            events_.pop_front();
        }
        handler();
    }
}

void Signal::run()
{
    global_value::guarded("Signal.run", [this] { run_session(); });
    std::lock_guard lock(mutex_);
    finished_ = true;
    events_.clear();
}

void Signal::run_session()
{
    auto& st = global_value::state();

    // Drawn once per thread: every receiver presents a new client id, and so
    // a new session, to the broker.
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string letters(100, ' ');
    for (char& c : letters)
        c = kLetters[pick(generator)];

    // The client id needs the account's e-mail; the receiver may be started
    // before the login has stored it.
    std::optional<std::string> email;
    {
        std::unique_lock lock(mutex_);
        while (!stop_requested_ && !(email = st.login_session->Email.get()))
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        if (stop_requested_)
            return;
    }
    const std::string id = *email + st.login_session->broker_name.get().value_or("") + letters;

    const std::string host = ip.toStdString();
    if (host.empty()) {
        const QString why = QString::fromLatin1(kNoHost);
        print(why.toStdString());
        Q_EMIT get_signal_error(why);
        return;
    }

    SignalSession session(*this, id, link_settings(host));
    if (!session.created()) {
        Q_EMIT get_signal_error(QString::fromLatin1(kConnectError));
        return;
    }
    auto client = std::make_shared<SignalMqttClient>(guard_);
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_)
            return;
        client_ = client;
        client_id_ = id;
    }
    st.mqtt_client.set(client);
    session_ = &session;
    keep_session(session);
    session_ = nullptr;
}

// The network loop of this receiver: connects, serves the link while it is
// up, and after a failed or lost link tries again after a wait that doubles
// from one attempt to the next, until a disconnect is requested.
void Signal::keep_session(SignalSession& session)
{
    auto& st = global_value::state();
    SignalMqttClient& client = *client_;
    bool first_attempt = true;
    std::chrono::seconds retry = kFirstRetry;
    for (;;) {
        const int rc = session.connect(st.max_delay.load());
        if (rc == MQTTCLIENT_SUCCESS) {
            retry = kFirstRetry;
            first_attempt = false;
            on_connect(client, 0);
            // What was asked while the link was down follows the subscription.
            for (std::deque<MqttCommand> parked = std::exchange(session.parked, {}); !parked.empty();
                 parked.pop_front())
                hand_over(parked.front());
            if (serve(std::nullopt, [&session] { return !session.up(); }) == Served::Stop) {
                session.disconnect();
                on_disconnect();
                return;
            }
            // Lost: the lost handler has run.
        } else if (rc > 0) {
            first_attempt = false;
            on_connect(client, rc);
        } else if (std::exchange(first_attempt, false)) {
            Q_EMIT get_signal_error(QString::fromLatin1(kConnectError));
        }
        if (serve(std::chrono::steady_clock::now() + retry, {}) == Served::Stop) {
            on_disconnect();
            return;
        }
        retry = std::min(retry * 2, kLastRetry);
    }
}

// ============================================================ local socket ===

LocalPacket parse_local_packet(std::string_view bytes)
{
    LocalPacket out;
    if (!valid_utf8(bytes)) {
        out.reason = "the packet is not UTF-8 text";
        return out;
    }
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        const auto dash = bytes.find('-', from);
        fields.push_back(bytes.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos)
            break;
        from = dash + 1;
    }
    if (fields.size() < 2) {
        out.reason = "the packet has no direction field";
        return out;
    }
    std::string side;
    if (fields[1] == "1")
        side = "put";
    else if (fields[1] == "0")
        side = "call";
    else {
        out.kind = LocalPacket::Kind::Skip;
        return out;
    }
    if (fields.size() < 3) {
        out.reason = "the packet has no symbol field";
        return out;
    }
    platform::Json record = platform::Json::object();
    record["side"] = side;
    record["symbol"] = std::string(fields[2]);
    out.kind = LocalPacket::Kind::Signal;
    out.record = platform::py::dumps(record);
    return out;
}

namespace {

// A file descriptor closed on every road out.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
};

// Waits until fd is readable (true) or the stop descriptor fires (false).
bool wait_readable(int fd, int wake_fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        if (fds[1].revents)
            return false;
        if (fds[0].revents)
            return true;
    }
}

}  // namespace

Signal_From_Mt5::Signal_From_Mt5(QObject* parent) : QThread(parent)
{
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Signal_From_Mt5::~Signal_From_Mt5()
{
    stop();
    wait();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void Signal_From_Mt5::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

bool Signal_From_Mt5::wait_listening(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return listening_ || ended_; }) && listening_;
}

void Signal_From_Mt5::set_listening(bool on)
{
    {
        std::lock_guard lock(mutex_);
        listening_ = on;
    }
    cv_.notify_all();
}

void Signal_From_Mt5::run()
{
    global_value::guarded("Signal_From_Mt5.run", [this] { serve(); });
    {
        std::lock_guard lock(mutex_);
        listening_ = false;
        ended_ = true;
    }
    cv_.notify_all();
}

void Signal_From_Mt5::serve()
{
    if (wake_fd_ < 0)
        throw std::runtime_error("the local signal receiver could not make its stop descriptor");
    const std::string host = platform::settings::value("local_signal/host").toStdString();
    const int port = platform::settings::int_value("local_signal/port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("the local signal address " + host + ":" + std::to_string(port) + " is not usable");

    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listener.fd < 0)
            throw std::runtime_error(std::string("socket failed: ") + std::strerror(errno));
        const int yes = 1;
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener.fd, SOMAXCONN) != 0)
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                     std::strerror(errno));
        set_listening(true);
        if (!wait_readable(listener.fd, wake_fd_))
            return;
        Fd connection(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.fd < 0)
            continue;  // the sender gave up before it was taken; listen anew

        char buffer[1024];
        for (;;) {
            if (!wait_readable(connection.fd, wake_fd_))
                return;
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // the sender closed (or the link broke): serve the next one
            const LocalPacket packet = parse_local_packet(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (packet.kind == LocalPacket::Kind::Malformed)
                print("local signal packet dropped: " + packet.reason);
            else if (packet.kind == LocalPacket::Kind::Signal && global_value::state().mt5_connect_check.load() &&
                     !dropped_as_the_program_closes(QString::fromStdString(packet.record)))
                Q_EMIT get_signal(QString::fromStdString(packet.record));
            ++packets_seen_;
        }
        // A sender waiting in the queue is dropped with the listening socket,
        // which closes before the served connection does: whoever sees that
        // connection end finds the port closed or listening anew.
        set_listening(false);
        listener.reset();
        connection.reset();
    }
}
