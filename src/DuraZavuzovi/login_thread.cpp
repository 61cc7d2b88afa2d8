#include "DuraZavuzovi/login_thread.h"

#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/workers.h"
#include "broker_client.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/logging.h"
#include "platform/program_instance.h"
#include "robot/buy_contract.h"

#include <exception>
#include <string_view>
#include <utility>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.login_thread";

using State = global_value::SharedState;

QString error_text(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

// ============================================================ Login_thread ===

Login_thread::Login_thread(const QString& email, const QString& password, QObject* parent)
    : QThread(parent), lineEdit_email(email), lineEdit_password(password)
{
}

Login_thread::~Login_thread()
{
    // Never destroy a running thread: its waits are bounded, and stop()
    // has closed the link they wait on.
    stop();
    quit();
    wait();
}

QString Login_thread::login_error(const QString& detail)
{
    return QString::fromLatin1(kLoginError) + QLatin1Char('\n') + detail;
}

QString Login_thread::not_available(const QString& broker)
{
    return QStringLiteral("%1 login is not available in this build.").arg(broker);
}

QString Login_thread::unknown_broker(const std::string& broker)
{
    return QStringLiteral("Unknown broker \"%1\".").arg(QString::fromStdString(broker));
}

QString Login_thread::olymptrade_sign_in_off(const std::string& setting)
{
    return QStringLiteral("The Olymp Trade sign-in is off: the setting %1 is empty.")
        .arg(QString::fromStdString(setting));
}

QString Login_thread::captcha_not_solved(const std::string& error)
{
    return QStringLiteral("The captcha of the sign-in was not solved: %1").arg(QString::fromStdString(error));
}

QString Login_thread::readable_reason(const std::string& reason)
{
    QString text;
    if (const auto parsed = platform::parse_json(reason); parsed && parsed->is_object()) {
        const platform::Json* message = platform::find_member(*parsed, "message");
        const platform::Json* code = platform::find_member(*parsed, "code");
        if (message && message->is_string() && !message->get<std::string>().empty())
            text = QString::fromStdString(message->get<std::string>());
        else if (code && code->is_string() && code->get<std::string>() == "verify")
            text = QStringLiteral("The broker asks for a two-step verification code, which this program cannot "
                                  "enter. Turn two-step verification off for this account and try again.");
    }
    if (text.isEmpty())
        text = QString::fromStdString(platform::log::mask_secrets(reason)).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("The broker gave no reason.");
    if (text.size() > kMaxReasonLength)
        text = text.left(kMaxReasonLength - 1) + QChar(0x2026);
    return text;
}

void Login_thread::stop()
{
    std::function<void()> interrupt;
    {
        std::lock_guard lock(mutex_);
        if (reported_)
            return;
        _thread_close::stop();
        interrupt = interrupt_;
    }
    if (interrupt)
        interrupt();
}

bool Login_thread::adopt(std::shared_ptr<BrokerClient> client, std::function<void()> interrupt)
{
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
    interrupt_ = std::move(interrupt);
    return RUN.load();
}

QString Login_thread::scrub(const QString& text) const
{
    QString out = QString::fromStdString(platform::log::mask_secrets(text.toStdString()));
    // The typed password never travels in a reason or a log line, whatever
    // echoed it (too short a password would mangle ordinary words).
    if (lineEdit_password.size() >= 4)
        out.replace(lineEdit_password, QStringLiteral("***"));
    return out;
}

Login_thread::Outcome Login_thread::failure(const QString& message) const
{
    Outcome outcome;
    outcome.ok = false;
    outcome.message = scrub(message);
    return outcome;
}

Login_thread::Outcome Login_thread::success(std::shared_ptr<BrokerClient> client, std::string email,
                                            std::optional<std::string> currency) const
{
    client->set_call_back_for_client(
        [](const platform::Json& message) { global_value::call_back_update_broker_connect(message); });
    Outcome outcome;
    outcome.ok = true;
    outcome.message = QString::fromLatin1(kLoginOk);
    outcome.client = std::move(client);
    outcome.email = std::move(email);
    outcome.currency = std::move(currency);
    return outcome;
}

Login_thread::Outcome Login_thread::with_history(Outcome outcome, const std::string& broker) const
{
    try {
        const std::string email = outcome.email.value_or(std::string());
        interaction_with_database::create_trade_tables(broker, email);
        // This program's own lock is taken before any order of the session.
        platform::instance::id();
        // An order that a program which has ended left in flight gets its
        // record before the window lists the history.
        using interaction_with_database::record_orders_left_in_flight;
        for (const auto& record : record_orders_left_in_flight(broker, email, robot::kInterrupted))
            platform::log::warning(kLogger, "the order " + record.order_id + " (" + record.PAIR + " " + record.SIGNAL +
                                                ", ordered " + record.ORDER_DATE +
                                                ") was in flight when its program ended: recorded as interrupted");
        return outcome;
    } catch (const std::exception& e) {
        // The connected client goes with the login it was made for.
        if (outcome.client)
            outcome.client->close();
        return failure(login_error(QString::fromStdString(e.what())));
    }
}

Login_thread::Outcome Login_thread::unavailable(std::string_view broker) const
{
    return failure(not_available(QString::fromUtf8(broker.data(), int(broker.size()))));
}

void Login_thread::run()
{
    global_value::guarded("Login_thread.run", [this] {
        const std::string broker = global_value::state().login_session->broker_name.get().value_or(std::string());
        platform::log::info(kLogger, "login to " + (broker.empty() ? std::string("no broker") : broker) + " started");
        Outcome outcome;
        try {
            check_exit();  // stopped before it began
            outcome = login(broker);
            if (outcome.ok)
                outcome = with_history(std::move(outcome), broker);
        } catch (const platform::ThreadClosed&) {
            std::shared_ptr<BrokerClient> client;
            {
                std::lock_guard lock(mutex_);
                client = client_;
            }
            end_stopped(client);
            return;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            platform::log::error(
                kLogger, scrub(QString::fromStdString(global_value::error_report("Login_thread.run", error)))
                             .toStdString());
            outcome = failure(login_error(error_text(error)));
        }
        report(std::move(outcome));
    });
}

Login_thread::Outcome Login_thread::login(const std::string& broker)
{
    if (broker == State::broker_name_VO_VAVIVE)
        return login_iqoption();
    if (broker == State::broker_name_Quotex)
        return login_quotex();
    if (broker == State::broker_name_Olymp_Trade)
        return login_olymptrade();
    if (broker == State::broker_name_Pocket_option)
        return login_pocketoption();
    if (broker == State::broker_name_Binance)
        return login_binance();
    if (broker == State::broker_name_Deriv_option)
        return login_deriv();
    if (broker.empty())
        return failure(login_error(QString::fromLatin1(kNoBroker)));
    return failure(login_error(unknown_broker(broker)));
}

void Login_thread::end_stopped(const std::shared_ptr<BrokerClient>& client)
{
    if (client)
        client->close();
    {
        std::lock_guard lock(mutex_);
        client_.reset();
        interrupt_ = nullptr;
    }
    platform::log::info(kLogger, "login stopped");
}

void Login_thread::report(Outcome outcome)
{
    std::shared_ptr<BrokerClient> adopted;
    std::function<void()> interrupt;
    bool stopped = false;
    {
        // Checked and committed in one step with stop(): once reported, a
        // stop changes nothing; a stop before installs nothing.
        std::lock_guard lock(mutex_);
        stopped = !RUN.load();
        reported_ = !stopped;
        adopted = client_;
        interrupt = interrupt_;
        if (!stopped) {
            client_.reset();
            interrupt_ = nullptr;
        }
    }
    if (stopped) {
        end_stopped(outcome.client ? outcome.client : adopted);
        return;
    }
    adopted.reset();

    auto& st = global_value::state();
    const std::string broker = st.login_session->broker_name.get().value_or(std::string());
    if (outcome.ok) {
        st.login_session->Email.set(outcome.email);
        st.login_session->login_broker.set(outcome.client);
        if (outcome.currency)
            st.currency.set(*outcome.currency);
        // The connect itself was a sign of life: the connection watch must
        // not take a stamp from before this login for a dead link.
        global_value::call_back_update_broker_connect();
        st.return_message.set(outcome.message.toStdString());
        st.login_ok = 1;
        platform::log::info(kLogger, "login to " + broker + " succeeded");
        Q_EMIT login_return(true, outcome.message, QString::fromStdString(broker));
    } else {
        // A failed client keeps no socket open.
        if (interrupt)
            interrupt();
        outcome.client.reset();
        st.login_session->login_broker.set(nullptr);
        st.return_message.set(outcome.message.toStdString());
        st.login_ok = 0;
        platform::log::warning(kLogger, "login to " + broker + " failed: " + outcome.message.toStdString());
        Q_EMIT login_return(false, outcome.message, QString());
    }
}

// ====================================================== LoginThreadAttempt ===

LoginThreadAttempt::LoginThreadAttempt(QObject* parent) : LoginAttempt(parent) {}

LoginThreadAttempt::~LoginThreadAttempt()
{
    // The thread may still run: it is stopped and deletes itself once it
    // has finished, never while it runs and without blocking here.
    if (thread_)
        retire_worker(thread_.data());
}

void LoginThreadAttempt::start(const QString& email, const QString& password)
{
    if (thread_)
        return;  // one attempt runs one login
    thread_ = new Login_thread(email, password);
    connect(thread_, &Login_thread::login_return, this,
            [this](bool ok, const QString& message) { report(ok, message); });
    // Queued after login_return, so it only speaks for a run that ended
    // without an outcome (a stop).
    connect(thread_, &QThread::finished, this,
            [this] { report(false, Login_thread::login_error(QString::fromLatin1(kStopped))); });
    thread_->start();
}

void LoginThreadAttempt::close()
{
    if (thread_)
        thread_->stop();
}

void LoginThreadAttempt::report(bool ok, const QString& reason)
{
    if (reported_)
        return;
    reported_ = true;
    Q_EMIT finished(ok, reason);
}

LoginAttemptFactory install_login_thread_attempts()
{
    return LoginDialogue::set_attempt_factory(
        [](QObject* parent) -> LoginAttempt* { return new LoginThreadAttempt(parent); });
}

}  // namespace DuraZavuzovi
