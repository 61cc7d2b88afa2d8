#pragma once
// Signal intake: the MQTT signal receiver `Signal` and the local socket
// receiver `Signal_From_Mt5`. Both hand every signal to the main window as
// text through their Qt signal get_signal(QString); parsing and every
// decision happen there, on the GUI thread.
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class SignalMqttClient;
class SignalSession;
struct SignalGuard;
struct MqttCommand;

// Logs that the text of a signal is not traded and why, quoting only the
// start of a long text. A dropped signal costs this one line, never a box:
// whatever a publisher sends, trading goes on.
void log_dropped_signal(const std::string& why, const QString& text);

// A signal key (MQTT topic) the receiver may subscribe: not empty, no
// wildcard ('#' or '+'), no blank at either end, no NUL. nullopt when it is
// fine, else the message to show.
std::optional<QString> signal_key_problem(std::string_view key);

// The MQTT signal receiver. Constructing it (GUI thread) makes it the one
// whose get_signal carries every received message and stores the topic in
// the shared signal_key; start() runs the MQTT session on its own thread:
// client id = e-mail + broker name + 100 random letters, clean session off,
// keep-alive max_delay, QoS 2 subscription of signal_key at every accepted
// connection, reconnection after a failed or lost link with a wait that
// doubles from 1 s up to 60 s. The live client is left in the shared
// mqtt_client; its disconnect() ends the receiver's thread.
//
// The link is plain TCP unless the settings ask for TLS ("mqtt/tls"), which
// is verified against "mqtt/ca_bundle", else "tls/ca_bundle", else the
// system's store, host name included; "mqtt/user" and "mqtt/password" are
// sent when set. It never goes through a proxy. A retained message is never
// a fresh signal: it is dropped with a console line. A QoS 2 message is
// handed on once, however often the link drops while it is delivered.
//
// The receiver's thread connects, subscribes and carries out the main
// window's requests; the MQTT library's network thread blocks on the socket,
// reads each frame the moment it arrives and emits each complete message
// itself (one thread, so in arrival order), so a request that waits for the
// broker never holds a signal back. A lost link is handed to the receiver's
// thread, which connects again.
class Signal : public QThread {
    Q_OBJECT
public:
    // ip: the MQTT broker's host (setting "mqtt/host"); key: the topic,
    // default the setting "mqtt/default_topic". Port: setting "mqtt/port".
    explicit Signal(QString ip, QString key = default_topic(), QObject* parent = nullptr);
    // Ends the session (if this receiver still runs) and waits for the thread.
    ~Signal() override;

    static QString default_topic();

    // Two of the texts of get_signal_error.
    static constexpr const char* kConnectError = "Connect Server Error";
    static constexpr const char* kNoHost = "The signal server address is not set (setting mqtt/host).";

    // Asks this receiver to end its session, which ends run(); does not wait.
    void stop();
    // The client id this receiver presented (empty until it was built).
    std::string client_id() const;

    const QString ip;

Q_SIGNALS:
    // The text of one received message, unchanged.
    void get_signal(const QString& text);
    // "Connect Server Error" when the first connection attempt fails, or why
    // a signal key was refused, or that no server address is set.
    void get_signal_error(const QString& text);

protected:
    void run() override;

private:
    friend class SignalMqttClient;
    friend class SignalSession;
    enum class Served { Done, TimedOut, Stop };

    // Runs handler on this receiver's thread, in the order handed over;
    // false when the receiver has ended.
    bool post(std::function<void()> handler);
    // A request of the main window: carried out on this receiver's thread
    // while the link is up, else after the next accepted connection.
    bool hand_over(const MqttCommand& command);
    void run_session();
    void keep_session(SignalSession& session);
    // Runs what was handed over until `until` holds (Done), the deadline
    // passes (TimedOut) or the receiver is to end (Stop).
    Served serve(std::optional<std::chrono::steady_clock::time_point> deadline, const std::function<bool()>& until);

    std::shared_ptr<SignalGuard> guard_;
    std::shared_ptr<SignalMqttClient> client_;
    SignalSession* session_ = nullptr;  // used on the receiver's thread only
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> events_;
    bool finished_ = false;
    bool stop_requested_ = false;
    std::string client_id_;
};

// What one receive of the local socket receiver makes of its bytes.
struct LocalPacket {
    enum class Kind { Signal, Skip, Malformed };
    Kind kind = Kind::Malformed;
    std::string record;  // Signal: {"side": "put"|"call", "symbol": ...} as JSON text
    std::string reason;  // Malformed: why it was dropped
};
// The packet is split at every "-": the second field "1" gives side "put",
// "0" side "call" (anything else: Skip), the third field is the symbol as it
// is. Bytes that are not UTF-8 or lack those fields are Malformed.
LocalPacket parse_local_packet(std::string_view bytes);

// The local socket receiver: listens on the loopback address (settings
// "local_signal/host" and "local_signal/port", default 127.0.0.1:2222),
// serves one sender at a time and emits each accepted packet as a signal
// record while the shared mt5_connect_check holds. A malformed packet is
// dropped with a console line and the connection stays open.
class Signal_From_Mt5 : public QThread {
    Q_OBJECT
public:
    explicit Signal_From_Mt5(QObject* parent = nullptr);
    // Stops listening and waits for the thread.
    ~Signal_From_Mt5() override;

    void stop();
    // Waits until the socket listens (true) or the thread ended / the time passed (false).
    bool wait_listening(std::chrono::milliseconds timeout);
    // Receives handled so far (accepted, skipped or dropped alike).
    std::uint64_t packets_seen() const { return packets_seen_.load(); }

Q_SIGNALS:
    void get_signal(const QString& record);
    // Declared for symmetry with Signal; never emitted.
    void get_signal_error(const QString& text);

protected:
    void run() override;

private:
    void serve();
    void set_listening(bool on);

    int wake_fd_ = -1;
    std::atomic<std::uint64_t> packets_seen_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool listening_ = false;
    bool stopping_ = false;
    bool ended_ = false;
};
