#include "get_signal.h"

#include "global_value.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <MQTTAsync.h>
#include <mqtt/async_client.h>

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

// The live MQTT client of one receiver; what the main window subscribes,
// unsubscribes and disconnects through the shared mqtt_client.
class SignalMqttClient : public global_value::MqttClient,
                         public std::enable_shared_from_this<SignalMqttClient>,
                         private mqtt::iaction_listener {
public:
    SignalMqttClient(const std::string& uri, std::string id, std::weak_ptr<SignalGuard> owner);
    ~SignalMqttClient() override;

    bool subscribe(const std::string& topic, int qos) override;
    bool unsubscribe(const std::string& topic) override;
    bool publish(const std::string& topic, const std::string& payload, int qos) override;
    void disconnect() override;

    // Installs the handlers and asks for the connection; the answer comes
    // later, through the handlers. False when the request could not be made.
    bool connect(int keep_alive_s);
    bool disconnect_requested() const { return disconnect_requested_.load(); }
    // Runs handler on the owning receiver's thread.
    void post(std::function<bool()> handler);
    void refuse_key(const QString& why);

    // The client library's protocol trace; process-wide.
    static void install_trace();

private:
    void on_failure(const mqtt::token& tok) override;
    void on_success(const mqtt::token& tok) override;
    void end_loop();

    const std::string id_;
    std::weak_ptr<SignalGuard> owner_;
    std::atomic<bool> first_attempt_done_{false};
    std::atomic<bool> disconnect_requested_{false};
    std::atomic<bool> loop_ended_{false};
    std::unique_ptr<mqtt::async_client> client_;  // last: it goes first, with its callbacks
};

namespace {

// The clients alive in this process, for the protocol trace that names them.
struct ClientRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::weak_ptr<SignalMqttClient>>> clients;
};

ClientRegistry& registry()
{
    static auto* r = new ClientRegistry;  // used by library threads up to the process end
    return *r;
}

// A client must never be destroyed on its own callback thread: when a
// callback holds the last reference, it is let go on a thread of its own.
void release_off_callback(std::shared_ptr<SignalMqttClient>&& client)
{
    if (client && client.use_count() == 1)
        std::thread([c = std::move(client)] {}).detach();
    client.reset();
}

// ---- the four handlers; they run on the receiver's thread ----

void on_disconnect()
{
    print("discouuntt");
    global_value::state().PINGRESP.set(0.0);
}

void on_connect(SignalMqttClient& client, int rc)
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
        if (client.disconnect_requested()) {
            // A connection that completed after the disconnect request.
            client.disconnect();
            return;
        }
        // The shared client, which a newer receiver may have replaced; the
        // topic as it stands now, also when it changed while the link was down.
        std::shared_ptr<global_value::MqttClient> shared = global_value::state().mqtt_client.get();
        const std::string topic = global_value::state().signal_key.get();
        (shared ? *shared : static_cast<global_value::MqttClient&>(client)).subscribe(topic, 2);
    });
}

void on_message(const std::string& payload)
{
    // Never an error box for what a publisher sends: bytes that are not text
    // are dropped with a console line and the receiver goes on.
    if (!valid_utf8(payload)) {
        print("signal message dropped: its payload is not UTF-8 text (" + std::to_string(payload.size()) +
              " bytes)");
        return;
    }
    global_value::guarded("on_message", [&payload] {
        if (global_value::TextSignal emit = global_value::state().get_signal.get())
            emit(from_utf8(payload));
    });
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The trace lines look like "<stamp> <socket> <client id> <- PINGRESP" and
// "<stamp> <socket> <client id> <- CONNACK rc: <n>".
void on_log(enum MQTTASYNC_TRACE_LEVELS, char* message)
{
    if (!message)
        return;
    const std::string_view line(message);
    const bool pingresp = ends_with(line, " <- PINGRESP");
    const auto connack = line.rfind(" <- CONNACK rc: ");
    if (!pingresp && connack == std::string_view::npos)
        return;
    std::shared_ptr<SignalMqttClient> client;
    std::size_t rc_at = 0;
    {
        ClientRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [id, weak] : r.clients) {
            if (pingresp) {
                if (ends_with(line, " " + id + " <- PINGRESP"))
                    client = weak.lock();
            } else {
                const std::string tail = " " + id + " <- CONNACK rc: ";
                const auto at = line.find(tail);
                if (at != std::string_view::npos) {
                    client = weak.lock();
                    rc_at = at + tail.size();
                }
            }
            if (client)
                break;
        }
    }
    if (!client)
        return;
    if (pingresp) {
        global_value::state().PINGRESP.set(platform::time_seconds());
    } else if (const std::optional<long long> rc = platform::py::to_int(line.substr(rc_at)); rc && *rc != 0) {
        const int code = static_cast<int>(*rc);
        std::weak_ptr<SignalMqttClient> weak = client;
        client->post([weak, code] {
            if (auto c = weak.lock())
                on_connect(*c, code);
            return true;
        });
    }
    release_off_callback(std::move(client));
}

}  // namespace

SignalMqttClient::SignalMqttClient(const std::string& uri, std::string id, std::weak_ptr<SignalGuard> owner)
    : id_(std::move(id)), owner_(std::move(owner)), client_(std::make_unique<mqtt::async_client>(uri, id_))
{
}

SignalMqttClient::~SignalMqttClient()
{
    ClientRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    // This client's own entry has expired by now; others that expired go too.
    std::erase_if(r.clients, [](const auto& entry) { return entry.second.expired(); });
}

void SignalMqttClient::install_trace()
{
    static std::once_flag once;
    std::call_once(once, [] {
        MQTTAsync_setTraceCallback(on_log);
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_PROTOCOL);
    });
}

void SignalMqttClient::post(std::function<bool()> handler)
{
    if (auto guard = owner_.lock())
        guard->with([&](Signal& s) { s.post(std::move(handler)); });
}

void SignalMqttClient::refuse_key(const QString& why)
{
    print(why.toStdString());
    if (auto guard = owner_.lock())
        guard->with([&](Signal& s) { Q_EMIT s.get_signal_error(why); });
}

bool SignalMqttClient::connect(int keep_alive_s)
{
    install_trace();
    std::weak_ptr<SignalMqttClient> weak = weak_from_this();
    {
        // Registered before the first packet, so that its trace lines find it.
        ClientRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        r.clients.emplace_back(id_, weak);
    }
    client_->set_connected_handler([weak](const std::string&) {
        std::shared_ptr<SignalMqttClient> self = weak.lock();
        if (!self)
            return;
        if (self->disconnect_requested()) {
            // A connection that completed after its receiver was told to end.
            self->disconnect();
        } else {
            self->post([weak] {
                if (auto c = weak.lock())
                    on_connect(*c, 0);
                return true;
            });
        }
        release_off_callback(std::move(self));
    });
    client_->set_connection_lost_handler([weak](const std::string&) {
        std::shared_ptr<SignalMqttClient> self = weak.lock();
        if (!self)
            return;
        self->post([] {
            on_disconnect();
            return true;
        });
        release_off_callback(std::move(self));
    });
    client_->set_message_callback([weak](mqtt::const_message_ptr msg) {
        std::shared_ptr<SignalMqttClient> self = weak.lock();
        if (!self || !msg)
            return;
        self->post([payload = msg->get_payload_str()] {
            on_message(payload);
            return true;
        });
        release_off_callback(std::move(self));
    });
    auto options = mqtt::connect_options_builder()
                       .mqtt_version(MQTTVERSION_3_1_1)
                       .clean_session(false)
                       .keep_alive_interval(std::chrono::seconds(keep_alive_s))
                       .automatic_reconnect(true)
                       .finalize();
    try {
        client_->connect(options, nullptr, *this);
        return true;
    } catch (const mqtt::exception& e) {
        print(std::string("MQTT connect failed: ") + e.what());
        return false;
    }
}

bool SignalMqttClient::subscribe(const std::string& topic, int qos)
{
    if (auto problem = signal_key_problem(topic)) {
        refuse_key(*problem);
        return false;
    }
    try {
        client_->subscribe(topic, qos);
        return true;
    } catch (const mqtt::exception& e) {
        print(std::string("subscribe failed: ") + e.what());
        return false;
    }
}

bool SignalMqttClient::unsubscribe(const std::string& topic)
{
    try {
        client_->unsubscribe(topic);
        return true;
    } catch (const mqtt::exception& e) {
        print(std::string("unsubscribe failed: ") + e.what());
        return false;
    }
}

bool SignalMqttClient::publish(const std::string& topic, const std::string& payload, int qos)
{
    try {
        client_->publish(topic, payload.data(), payload.size(), qos, false);
        return true;
    } catch (const mqtt::exception& e) {
        print(std::string("publish failed: ") + e.what());
        return false;
    }
}

void SignalMqttClient::end_loop()
{
    if (loop_ended_.exchange(true))
        return;
    post([] {
        on_disconnect();
        return false;
    });
}

void SignalMqttClient::disconnect()
{
    disconnect_requested_ = true;
    try {
        // Also stops the automatic reconnection of a link that is down.
        client_->disconnect(std::chrono::milliseconds(1000), nullptr, *this);
        return;  // on_success / on_failure end the loop
    } catch (const mqtt::exception&) {
        // Not connected: nothing to close.
    }
    end_loop();
}

void SignalMqttClient::on_success(const mqtt::token& tok)
{
    if (tok.get_type() == mqtt::token::Type::DISCONNECT)
        end_loop();
    else if (tok.get_type() == mqtt::token::Type::CONNECT)
        first_attempt_done_ = true;
}

void SignalMqttClient::on_failure(const mqtt::token& tok)
{
    if (tok.get_type() == mqtt::token::Type::DISCONNECT) {
        end_loop();
        return;
    }
    if (tok.get_type() != mqtt::token::Type::CONNECT || first_attempt_done_.exchange(true))
        return;
    // Only a failure to reach the server counts here; a refusal by the
    // server comes with its return code through the protocol trace.
    if (tok.get_return_code() < 0) {
        if (auto guard = owner_.lock())
            guard->with([](Signal& s) { Q_EMIT s.get_signal_error(QStringLiteral("Connect Server Error")); });
    }
}

// ------------------------------------------------------------------ Signal ---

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
    std::shared_ptr<SignalMqttClient> client;
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        client = client_;
    }
    cv_.notify_all();
    if (client)
        client->disconnect();
}

std::string Signal::client_id() const
{
    std::lock_guard lock(mutex_);
    return client_id_;
}

void Signal::post(std::function<bool()> handler)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        events_.push_back(std::move(handler));
    }
    cv_.notify_all();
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
        const QString why = QStringLiteral("The signal server address is not set (setting mqtt/host).");
        print(why.toStdString());
        Q_EMIT get_signal_error(why);
        return;
    }
    const std::string uri = "tcp://" + host + ":" + std::to_string(platform::settings::int_value("mqtt/port"));

    std::shared_ptr<SignalMqttClient> client;
    try {
        client = std::make_shared<SignalMqttClient>(uri, id, guard_);
    } catch (const mqtt::exception& e) {
        print(std::string("MQTT client not created: ") + e.what());
        Q_EMIT get_signal_error(QStringLiteral("Connect Server Error"));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_)
            return;
        client_ = client;
        client_id_ = id;
    }
    st.mqtt_client.set(client);
    if (!client->connect(st.max_delay.load())) {
        Q_EMIT get_signal_error(QStringLiteral("Connect Server Error"));
        return;
    }

    // The network loop of this receiver: the client's callbacks hand their
    // work here, so every handler runs on this thread, in arrival order,
    // until a requested disconnect has completed.
    for (;;) {
        std::function<bool()> handler;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !events_.empty(); });
            handler = std::move(events_.front());
            events_.pop_front();
        }
        if (!handler())
            break;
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
            else if (packet.kind == LocalPacket::Kind::Signal && global_value::state().mt5_connect_check.load())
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
