/*
 * Turns SIGTERM and SIGINT into a callback on the Qt application's thread. install makes the
 * socket pair, stores the quit action and connects the notifier before it sets a handler, so a
 * signal finds its reader in place. on_signal sends the signal number as one byte; on_readable
 * drains the pair and runs the action once per batch.
 */
#include "platform/quit_signals.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::quit_signals {

namespace {

constexpr const char* kLogger = "platform.quit_signals";
constexpr int kSignals[] = {SIGTERM, SIGINT};

// [0] written by the handler, [1] read on the application's thread. Made once
// and never closed: a handler may still run while the process ends.
int g_pipe[2] = {-1, -1};

extern "C" void on_signal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The socket is non-blocking, so a full buffer drops the byte instead of hanging the handler;
    // the bytes already queued still wake the reader.
    [[maybe_unused]] const ssize_t w = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

struct State {
    std::function<void()> quit;
    QPointer<QSocketNotifier> notifier;
};

State& state()
{
    // Never deleted, so no destructor touches the action or the notifier during static
    // destruction.
    static State* s = new State;
    return *s;
}

void on_readable()
{
    unsigned char bytes[64];
    ssize_t got;
    std::string names;
    // Ends with EAGAIN once the pair is empty; after EINTR got is -1, so the inner loop is skipped
    // and the read retried.
    while ((got = ::read(g_pipe[1], bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i)
            names += bytes[i] == SIGINT ? " SIGINT" : " SIGTERM";
    }
    if (names.empty())
        return;
    log::info(kLogger, "quitting on" + names);
    if (state().quit)
        state().quit();
    else
        QCoreApplication::quit();
}

}  // namespace

bool install(std::function<void()> quit)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        log::error(kLogger, "no socket pair for the quit signals; SIGTERM and SIGINT end the program at once");
        return false;
    }
    State& s = state();
    s.quit = std::move(quit);
    // The application owns the notifier, so this pointer turns null when the application is
    // destroyed, and a later install makes a new notifier on the same pair.
    if (!s.notifier) {
        s.notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
        QObject::connect(s.notifier, &QSocketNotifier::activated, app, [] { on_readable(); });
    }
    for (int number : kSignals) {
        struct sigaction old {};
        if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(number, &action, nullptr);
    }
    return true;
}

}  // namespace platform::quit_signals
