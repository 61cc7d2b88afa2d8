#include "platform/websocket_app.h"

#include "platform/logging.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view kLogger = "websocket";

std::atomic<std::uint64_t> g_next_id{1};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Headers the WebSocket library writes itself; a second copy would break the
// handshake or advertise what we do not support (compression).
bool library_owned(const std::string& lower_name)
{
    return lower_name == "host" || lower_name == "connection" || lower_name == "upgrade" ||
           lower_name.rfind("sec-websocket-", 0) == 0;
}

int to_ms(double seconds)
{
    return std::max(1, static_cast<int>(std::lround(seconds * 1000.0)));
}

std::string seconds_text(double seconds)
{
    QString s = QString::number(seconds, 'g', 6);
    return s.toStdString() + " s";
}

std::string to_std(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The address without user info and query, which may carry tokens.
std::string safe_address(const QUrl& url)
{
    return to_std(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

// Runs one handler; nothing it throws leaves the receive thread.
template <class F>
void guarded(const char* handler, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        log::error(kLogger, std::string("error from callback ") + handler + ": " + log::mask_secrets(e.what()));
    } catch (...) {
        log::error(kLogger, std::string("error from callback ") + handler + ": unknown exception");
    }
}

std::optional<std::string> find_header(const Headers& headers, const std::string& lower_name)
{
    std::optional<std::string> found;
    for (const auto& [name, value] : headers) {
        if (lower(name) == lower_name)
            found = value;
    }
    return found;
}

// The Origin option wins over an Origin among the extra headers.
QString handshake_origin(const WebSocketApp::Options& options)
{
    if (!options.origin.empty())
        return QString::fromStdString(options.origin);
    return QString::fromStdString(find_header(options.headers, "origin").value_or(std::string()));
}

// The upgrade request: extra headers without the library's own, and the cookie.
QNetworkRequest handshake_request(const QUrl& url, const WebSocketApp::Options& options)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : options.headers) {
        std::string key = lower(name);
        if (library_owned(key)) {
            log::debug(kLogger, "handshake header dropped (the library sends its own): " + name);
            continue;
        }
        if (key == "origin" || key == "cookie")
            continue;  // one of each, below and in the socket's constructor
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    std::string cookie = options.cookie.empty() ? find_header(options.headers, "cookie").value_or(std::string())
                                                : options.cookie;
    if (!cookie.empty())
        request.setRawHeader("Cookie", QByteArray::fromStdString(cookie));
    return request;
}

}  // namespace

// One run: the socket, its event loop and the run's state. Everything but
// close_requested is touched only on the receive thread.
struct WebSocketApp::Loop {
    explicit Loop(const QString& origin) : socket(origin, QWebSocketProtocol::VersionLatest) {}

    QEventLoop event_loop;  // first: it gives an adopted thread its event dispatcher
    QWebSocket socket;
    // Receiver of every connection and queued call of this run; destroyed
    // before the socket, which disconnects them and drops queued frames.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    QTimer handshake_timer, ping_timer, pong_timer;
    const std::thread::id thread = std::this_thread::get_id();

    bool close_requested = false;  // guarded by WebSocketApp::mutex_
    bool opened = false;
    bool closed_by_us = false;     // our close() reached the socket
    bool ended_by_us = false;      // closed or aborted by us (QWebSocket::abort announces a close too)
    bool close_frame = false;      // the peer's close frame arrived
    bool error_reported = false;
    bool finished = false;
    std::string ssl_error;
    // Before the handshake completes, failures come in varying order (over TLS
    // the peer's hang-up may be seen before its refusal that came first); the
    // most telling one is reported once the run is over.
    std::string connect_error;
    int connect_error_rank = -1;
};

WebSocketApp::WebSocketApp(std::string url) : WebSocketApp(std::move(url), Options()) {}

WebSocketApp::WebSocketApp(std::string url, Options options)
    : url_(std::move(url)), options_(std::move(options)), id_(g_next_id.fetch_add(1))
{
}

WebSocketApp::~WebSocketApp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_)
        log::error(kLogger, "WebSocketApp destroyed while its receive loop runs");
}

std::string WebSocketApp::url() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

void WebSocketApp::set_url(std::string url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = std::move(url);
}

bool WebSocketApp::run_forever()
{
    return run_forever(options_);
}

bool WebSocketApp::run_forever(const Options& options)
{
    bool opened = false;
    std::optional<std::string> connect_error;
    std::optional<int> code;
    std::optional<std::string> reason;
    {
        if (!QCoreApplication::instance()) {
            log::error(kLogger, "run_forever needs a QCoreApplication");
            guarded("on_error", [&] {
                if (on_error)
                    on_error(*this, "no Qt application object");
            });
            guarded("on_close", [&] {
                if (on_close)
                    on_close(*this, std::nullopt, std::nullopt);
            });
            return false;
        }
        auto loop = std::make_unique<Loop>(handshake_origin(options));
        std::string url;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (loop_) {
                log::error(kLogger, "run_forever called while this object's receive loop runs");
                return false;
            }
            loop_ = loop.get();
            url = url_;
            cancelled = closing_.exchange(false);
            loop->close_requested = cancelled;
        }

        if (!cancelled) {
            open_socket(*loop, url, options);
            // A failure inside open() may already have ended the run; a quit
            // before exec() would be lost, hence the flag and the queued check.
            QMetaObject::invokeMethod(
                loop->context.get(), [this, lp = loop.get()] { finish_if_unconnected(*lp); },
                Qt::QueuedConnection);
            while (!loop->finished)
                loop->event_loop.exec();
        }

        {
            std::lock_guard<std::mutex> lock(mutex_);
            loop_ = nullptr;
            open_ = false;
        }
        loop->handshake_timer.stop();
        loop->ping_timer.stop();
        loop->pong_timer.stop();
        opened = loop->opened;
        if (loop->connect_error_rank >= 0 && !loop->closed_by_us)
            connect_error = loop->connect_error;
        if (loop->close_frame) {
            code = static_cast<int>(loop->socket.closeCode());
            QString text = loop->socket.closeReason();
            if (!text.isEmpty())
                reason = to_std(text);
        }
        loop->context.reset();
        loop.reset();
        // Objects the socket handed to deleteLater() during the run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (connect_error) {
        guarded("on_error", [&] {
            if (on_error)
                on_error(*this, *connect_error);
        });
    }
    guarded("on_close", [&] {
        if (on_close)
            on_close(*this, code, reason);
    });
    return opened;
}

void WebSocketApp::open_socket(Loop& loop, const std::string& url_text, const Options& options)
{
    QWebSocket* socket = &loop.socket;
    QObject* ctx = loop.context.get();

    const QUrl url(QString::fromStdString(url_text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "ws" && scheme != "wss")) {
        fail(loop, "invalid WebSocket address: " + safe_address(url));
        return;
    }

    if (options.proxy.enabled()) {
        socket->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(options.proxy.host),
                                       static_cast<quint16>(options.proxy.port > 0 ? options.proxy.port : 80),
                                       QString::fromStdString(options.proxy.user),
                                       QString::fromStdString(options.proxy.password)));
    } else {
        // Never the application's or the environment's proxy.
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    std::string bundle = options.ca_bundle;
    if (bundle.empty())
        bundle = settings::value("tls/ca_bundle").toStdString();
    if (!bundle.empty()) {
        const QList<QSslCertificate> cas = QSslCertificate::fromPath(
            QString::fromStdString(bundle), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (cas.isEmpty()) {
            fail(loop, "cannot read the CA bundle " + bundle);
            return;
        }
        tls.setCaCertificates(cas);  // only these: no system store, no on-demand roots
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);

    QObject::connect(socket, &QWebSocket::connected, ctx, [this, socket, &loop, ping_interval = options.ping_interval_s] {
        // A frame leaves the moment it is written. Left to itself the socket
        // holds a small frame back while the one before is unacknowledged
        // (Nagle's algorithm), so the later orders of a burst wait for the
        // peer's delayed acknowledgement (40 ms on Linux). QtWebSockets asks
        // for low delay before its socket exists, where the request is lost;
        // here the socket is connected.
        if (auto* tcp = socket->findChild<QAbstractSocket*>())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        loop.handshake_timer.stop();
        loop.opened = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = !loop.close_requested;
        }
        if (ping_interval > 0)
            loop.ping_timer.start(to_ms(ping_interval));
        guarded("on_open", [&] {
            if (on_open)
                on_open(*this);
        });
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, ctx, [this](const QString& message) {
        const std::string data = to_std(message);
        guarded("on_message", [&] {
            if (on_message)
                on_message(*this, data, false);
        });
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, ctx, [this](const QByteArray& message) {
        const std::string data(message.constData(), static_cast<size_t>(message.size()));
        guarded("on_message", [&] {
            if (on_message)
                on_message(*this, data, true);
        });
    });
    // Emitted when the peer's close frame arrives, and by our own close().
    QObject::connect(socket, &QWebSocket::aboutToClose, ctx, [&loop] {
        if (!loop.ended_by_us)
            loop.close_frame = true;
    });
    QObject::connect(socket, &QWebSocket::pong, ctx, [&loop] { loop.pong_timer.stop(); });
    QObject::connect(socket, &QWebSocket::sslErrors, ctx, [&loop](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors)
            texts << e.errorString();
        loop.ssl_error = "certificate verify failed: " + to_std(texts.join("; "));
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), ctx,
                     [this, &loop, socket](QAbstractSocket::SocketError error) {
                         // The peer ending TCP after a close handshake is no failure,
                         // nor is anything that follows our own close.
                         const bool hang_up = error == QAbstractSocket::RemoteHostClosedError;
                         if (loop.closed_by_us || (hang_up && loop.close_frame))
                             return;
                         std::string text = to_std(socket->errorString());
                         if (error == QAbstractSocket::SslHandshakeFailedError && !loop.ssl_error.empty())
                             text = loop.ssl_error;
                         else if (error == QAbstractSocket::ProxyAuthenticationRequiredError)
                             text = "proxy authentication failed: " + text;
                         fail(loop, text, hang_up ? 0 : 1);
                     });
    QObject::connect(socket, &QWebSocket::disconnected, ctx, [this, &loop] {
        open_ = false;
        loop.finished = true;
        loop.event_loop.quit();
    });

    if (options.connect_timeout_s > 0) {
        loop.handshake_timer.setSingleShot(true);
        QObject::connect(&loop.handshake_timer, &QTimer::timeout, ctx, [this, &loop, limit = options.connect_timeout_s] {
            fail(loop, "handshake timed out after " + seconds_text(limit));
        });
        loop.handshake_timer.start(to_ms(options.connect_timeout_s));
    }
    if (options.ping_interval_s > 0) {
        loop.pong_timer.setSingleShot(true);
        QObject::connect(&loop.ping_timer, &QTimer::timeout, ctx, [socket, &loop, limit = options.ping_timeout_s] {
            if (loop.pong_timer.isActive())
                return;  // the previous ping is still unanswered; its deadline decides
            socket->ping();
            if (limit > 0)
                loop.pong_timer.start(to_ms(limit));
        });
        QObject::connect(&loop.pong_timer, &QTimer::timeout, ctx,
                         [this, &loop] { fail(loop, "ping/pong timed out"); });
    }

    socket->open(handshake_request(url, options));
}

// Reports the run's first failure and drops the socket. Later failures of the
// same run (the consequences of the first) are only logged. Before the
// handshake completed the report waits for the end of the run, where the
// failure of the highest rank wins (rank 0: the peer hung up).
void WebSocketApp::fail(Loop& loop, const std::string& error, int rank)
{
    open_ = false;
    log::debug(kLogger, "error: " + log::mask_secrets(error));
    if (!loop.opened) {
        if (rank > loop.connect_error_rank) {
            loop.connect_error = error;
            loop.connect_error_rank = rank;
        }
        if (rank == 0)
            return;  // the socket is closing by itself; let Qt read what came before
    } else if (!loop.error_reported) {
        loop.error_reported = true;
        guarded("on_error", [&] {
            if (on_error)
                on_error(*this, error);
        });
    }
    // Not from inside the socket's own signal: let it unwind first.
    QMetaObject::invokeMethod(
        loop.context.get(),
        [this, &loop] {
            loop.ended_by_us = true;
            loop.socket.abort();
            finish_if_unconnected(loop);
        },
        Qt::QueuedConnection);
}

void WebSocketApp::finish_if_unconnected(Loop& loop)
{
    if (loop.socket.state() == QAbstractSocket::UnconnectedState) {
        open_ = false;
        loop.finished = true;
        loop.event_loop.quit();
    }
}

bool WebSocketApp::send(const std::string& data, bool binary)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Loop* loop = loop_;
    if (!loop || !open_ || loop->close_requested)
        return false;
    if (std::this_thread::get_id() == loop->thread) {
        // Only this thread ends the run, so the socket outlives the call; the
        // lock is not held while Qt may call back into our handlers.
        lock.unlock();
        if (loop->socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (binary)
            loop->socket.sendBinaryMessage(QByteArray::fromStdString(data));
        else
            loop->socket.sendTextMessage(QString::fromUtf8(data.data(), static_cast<int>(data.size())));
        return true;
    }
    // Posted under the lock: the run cannot end and destroy the context
    // between the check and the post; a frame posted as the run ends is dropped.
    QMetaObject::invokeMethod(
        loop->context.get(),
        [loop, bytes = QByteArray::fromStdString(data), binary] {
            if (loop->socket.state() != QAbstractSocket::ConnectedState)
                return;
            if (binary)
                loop->socket.sendBinaryMessage(bytes);
            else
                loop->socket.sendTextMessage(QString::fromUtf8(bytes));
        },
        Qt::QueuedConnection);
    return true;
}

void WebSocketApp::close(int code, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Loop* loop = loop_;
    if (!loop) {
        closing_ = true;
        return;
    }
    if (loop->close_requested)
        return;
    loop->close_requested = true;
    open_ = false;
    // Always queued, also on the receive thread: closing inside one of the
    // socket's own signals would pull the socket from under Qt's frame reader.
    QMetaObject::invokeMethod(
        loop->context.get(),
        [this, loop, code, text = QString::fromStdString(reason)] {
            loop->closed_by_us = true;
            loop->ended_by_us = true;
            if (loop->socket.state() == QAbstractSocket::ConnectedState)
                loop->socket.close(static_cast<QWebSocketProtocol::CloseCode>(code), text);
            else
                loop->socket.abort();
            finish_if_unconnected(*loop);
        },
        Qt::QueuedConnection);
}

}  // namespace platform
