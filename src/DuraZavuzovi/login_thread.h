#pragma once
// The broker login thread: builds the client of the broker chosen in the
// session record, connects it with the two credential texts and, on success,
// makes it the session's logged-in client. The outcome is reported once on
// login_return: (true, "Login OK", broker name) or (false, reason, "").
//
// A login succeeds only once the account's trade history is open (made when
// absent): one that cannot be kept privately fails the login, naming the
// file and why. Before it reports, each order that a program which has ended
// (killed, crashed, cut off) left in flight in that history becomes a record
// with robot::kInterrupted, so the window lists it with the others.
//
// Shared state it writes: on success login_session.Email (the typed e-mail),
// login_session.login_broker (the connected client), currency,
// return_message "Login OK" and then login_ok 1; on failure login_broker
// cleared, return_message the reason and then login_ok 0. login_ok is set on
// this thread before the queued login_return reaches the GUI thread.
//
// Bounded: every wait of a broker client has its deadline, so an attempt
// that gets no answer ends as a failure. Stoppable: stop() closes the link of
// the client being connected; a stopped login ends without an outcome (no
// login_return, login_ok left alone), closes its client and never installs
// it. Never destroyed while running: the destructor stops and waits; let a
// running one go with replace_worker / retire_worker.
//
// Reasons are plain text, masked of secrets and of the password typed; no
// password or session reaches a log line.
#include "DuraZavuzovi/login_attempt.h"
#include "platform/errors.h"
#include "robot/thread_close.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class BrokerClient;

namespace DuraZavuzovi {

class Login_thread : public QThread, public robot::_thread_close {
    Q_OBJECT
public:
    // The two texts of the login dialog's fields (e-mail and password,
    // application id and token, or API key and secret, by broker).
    Login_thread(const QString& lineEdit_email, const QString& lineEdit_password, QObject* parent = nullptr);
    ~Login_thread() override;

    // Ends the attempt: clears RUN and closes the link of the client being
    // connected, so its waits end. No effect once the outcome is reported.
    void stop() override;

    // Success message, and the texts of failures other code may test for.
    static constexpr const char* kLoginOk = "Login OK";
    static constexpr const char* kLoginError = "Login Error";
    static constexpr const char* kEmptyCredentials = "Please Input Password or Email";
    static constexpr const char* kNoBroker = "No broker was chosen.";
    static constexpr const char* kQuotexSessionFail = "Quotex Get SSID Fail";
    static constexpr const char* kQuotexUserDataFail = "Password or Email Error";
    // What the trader reads when the Binance test network's gateway answers
    // the connectivity check with its error page.
    static constexpr const char* kBinanceTestnetDown =
        "The Binance test network is not answering (502 Bad Gateway). Please try again later.";

    // "Login Error", a line break and the detail: how a failed connect or an
    // unexpected error reads.
    static QString login_error(const QString& detail);
    // The failure of a broker whose client this build does not have.
    static QString not_available(const QString& broker);
    // The details of other failures the login composes itself.
    static QString unknown_broker(const std::string& broker);
    static QString olymptrade_sign_in_off(const std::string& setting);
    static QString captcha_not_solved(const std::string& error);
    // A broker's refusal made readable: a JSON answer's "message" when it has
    // one, else the text itself; secrets masked; at most kMaxReasonLength
    // characters.
    static QString readable_reason(const std::string& reason);
    static constexpr int kMaxReasonLength = 600;

    const QString lineEdit_email;
    const QString lineEdit_password;

Q_SIGNALS:
    // Once per run, unless stopped: the success flag, the message ("Login OK"
    // or the reason to show) and a third text (the broker name on success,
    // empty on failure) that the window does not use.
    void login_return(bool ok, const QString& message, const QString& extra);

protected:
    void run() override;

private:
    // What a broker branch produced. Each broker's branch lives in a file
    // of its own (login_thread_<broker>.cpp); the common road stays here.
    struct Outcome {
        bool ok = false;
        QString message;
        std::shared_ptr<BrokerClient> client;  // connected, on success
        std::optional<std::string> email;       // the session's Email, on success
        std::optional<std::string> currency;    // the shared currency, when known
    };
    Outcome login(const std::string& broker);
    Outcome login_iqoption();
    Outcome login_quotex();
    Outcome login_olymptrade();
    Outcome login_pocketoption();
    Outcome login_binance();
    Outcome login_deriv();
    Outcome failure(const QString& message) const;
    // A connected client: the liveness observer installed on it, and the
    // success that makes it the session's client under that account name.
    Outcome success(std::shared_ptr<BrokerClient> client, std::string email,
                    std::optional<std::string> currency) const;
    // A broker branch's success holds only with the account's trade history
    // opened (made when absent): a history that cannot be kept privately
    // fails the login with its reason, so that no signal is traded whose
    // record could not be stored. The client is closed then.
    Outcome with_history(Outcome outcome, const std::string& broker) const;
    // The failure of a broker whose client this build does not have.
    Outcome unavailable(std::string_view broker) const;
    // Secrets masked and the typed password taken out.
    QString scrub(const QString& text) const;

    // Makes `client` the one stop() interrupts (with `interrupt`, which
    // must only close its link). False when the login was already stopped.
    bool adopt(std::shared_ptr<BrokerClient> client, std::function<void()> interrupt);
    // Makes `client` the one stop() interrupts by closing it, which ends its
    // connect's waits at once; throws platform::ThreadClosed when the login
    // was already stopped.
    template <class Client>
    void adopt_closing(const std::shared_ptr<Client>& client)
    {
        std::weak_ptr<Client> weak = client;
        if (!adopt(client, [weak] {
                if (auto c = weak.lock())
                    c->close();
            }))
            throw platform::ThreadClosed();
    }
    // Ends the attempt as a stop would: the client closed, nothing reported.
    void end_stopped(const std::shared_ptr<BrokerClient>& client);
    // Reports the outcome unless stopped (checked and committed atomically
    // with stop()).
    void report(Outcome outcome);

    std::mutex mutex_;  // guards the three below
    bool reported_ = false;
    std::shared_ptr<BrokerClient> client_;
    std::function<void()> interrupt_;
};

// The login dialog's attempt, run by a Login_thread. finished comes exactly
// once: from login_return, or (false, a stop text) when the thread ended
// without an outcome. close() stops the login; deleting the attempt stops
// it too and lets the thread delete itself once it has finished.
class LoginThreadAttempt : public LoginAttempt {
    Q_OBJECT
public:
    explicit LoginThreadAttempt(QObject* parent = nullptr);
    ~LoginThreadAttempt() override;

    void start(const QString& email, const QString& password) override;
    void close() override;

    // The reason given when the thread ended without an outcome.
    static constexpr const char* kStopped = "The login was stopped.";

    // The running thread, for tests; null before start.
    Login_thread* thread() const { return thread_; }

private:
    void report(bool ok, const QString& reason);

    QPointer<Login_thread> thread_;
    bool reported_ = false;
};

// Installs LoginThreadAttempt as the login dialog's attempt factory, so the
// dialog logs in through the real broker login thread; the main window calls
// it once at start-up. Returns the factory it replaced.
LoginAttemptFactory install_login_thread_attempts();

}  // namespace DuraZavuzovi
