/*
 * Runs a modal broker login: the constructor fills the fields from the saved login, then blocks in
 * exec() until the dialog closes. Pressing the login button creates a numbered attempt and may
 * start a deadline; whichever of the attempt's outcome and the deadline comes first settles it,
 * and awaiting_ together with attempt_id_ turns the other away. Success saves the credentials the
 * attempt was given and publishes them in the shared state, while failing or closing sets login_ok
 * to -1. The installed attempt factory is shared by the whole process and guarded by a mutex.
 */
#include "DuraZavuzovi/login_dialog.h"

#include "DuraZavuzovi/msgbox_dialog.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/user_protect.h"
#include "ui_function.hpp"

#include "ui_Ui_LoginDialogue.h"

#include <QPixmap>
#include <QSettings>

#include <mutex>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";

std::mutex g_factory_mutex;
LoginAttemptFactory g_factory;

// A string_view need not end in a null character, so the length is passed along.
QString name_of(std::string_view name) { return QString::fromUtf8(name.data(), int(name.size())); }

// Binance keeps one login per network: its email key is "Login/EmailTrue" with testnet set and
// "Login/EmailFalse" without. Other brokers get no suffix, so testnet makes no difference to their
// keys. Changing these texts would leave logins already saved unfound.
QString key_suffix(const QString& broker, bool testnet)
{
    if (broker != name_of(global_value::SharedState::broker_name_Binance))
        return QString();
    return testnet ? QStringLiteral("True") : QStringLiteral("False");
}

// Stands in when the program has not installed a login worker: every
// attempt fails at once with a clear reason.
class UnavailableAttempt : public LoginAttempt {
public:
    using LoginAttempt::LoginAttempt;
    void start(const QString&, const QString&) override
    {
        // Queued, so the outcome arrives from the event loop after start() has returned. Emitted
        // directly, it would fail and close the dialog while start_attempt is still running. The
        // call is dropped if this attempt is deleted first.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(false, QString::fromLatin1(LoginDialogue::kUnavailable)); },
            Qt::QueuedConnection);
    }
};

// A saved text as typed: opened when it was saved protected, else as it is
// (written before it was protected). One that was saved protected but cannot
// be opened stays empty: its protected form must never reach a field, and so
// the broker, as if it were the password.
QString opened(const QString& stored, QString& locked)
{
    if (const auto value = platform::user_protect::open_stored(stored.toUtf8()))
        return QString::fromUtf8(*value);
    // Keeps the first reason only: when neither text can be opened, locked tells why the email
    // field failed, as saved_login opens that one first.
    if (locked.isEmpty())
        locked = platform::user_protect::open_error();
    return QString();
}

}  // namespace

LoginAttemptFactory LoginDialogue::set_attempt_factory(LoginAttemptFactory factory)
{
    std::lock_guard lock(g_factory_mutex);
    // The swap leaves the replaced factory in the parameter, so the caller gets it back and can
    // reinstall it later. Passing an empty factory uninstalls the current one.
    std::swap(g_factory, factory);
    return factory;
}

QString LoginDialogue::no_answer(const QString& broker, int seconds)
{
    return QStringLiteral("Login Error\nNo answer from %1 within %2 seconds. Please try again.")
        .arg(broker)
        .arg(seconds);
}

QString LoginDialogue::email_key(const QString& broker, bool testnet)
{
    return QStringLiteral("Login/Email") + key_suffix(broker, testnet);
}

QString LoginDialogue::password_key(const QString& broker, bool testnet)
{
    return QStringLiteral("Login/Password") + key_suffix(broker, testnet);
}

void LoginDialogue::save_login(const QString& broker, bool testnet, const QString& email_text,
                               const QString& password_text)
{
    const auto settings =
        platform::settings::private_store_or_none(QStringLiteral("Pexaron"), broker, "The login is not saved.");
    if (!settings)
        return;
    // Binance's first field is its API key: saved protected, as the secret is.
    // Without a usable key nothing is saved in place of a protected field:
    // one saved before stays until the key can be used again.
    const bool api_key = broker == name_of(global_value::SharedState::broker_name_Binance);
    if (!api_key) {
        settings->setValue(email_key(broker, testnet), email_text);
    } else if (const QByteArray sealed = platform::user_protect::protect(email_text.toUtf8()); !sealed.isEmpty()) {
        settings->setValue(email_key(broker, testnet), QString::fromLatin1(sealed));
    }
    const QByteArray sealed = platform::user_protect::protect(password_text.toUtf8());
    if (!sealed.isEmpty())
        settings->setValue(password_key(broker, testnet), QString::fromLatin1(sealed));
    // Writes the values out now, so they do not depend on a later flush.
    settings->sync();
}

LoginDialogue::SavedLogin LoginDialogue::saved_login(const QString& broker, bool testnet)
{
    const auto settings = platform::settings::private_store_or_none(QStringLiteral("Pexaron"), broker,
                                                                     "No saved login is filled in.");
    SavedLogin saved;
    // With no store all three texts are empty, and since locked is empty too, the constructor
    // shows no notice.
    if (!settings)
        return saved;
    saved.email = opened(settings->value(email_key(broker, testnet)).toString(), saved.locked);
    saved.password = opened(settings->value(password_key(broker, testnet)).toString(), saved.locked);
    if (!saved.locked.isEmpty())
        platform::log::warning(kLogger, "the login saved for " + broker.toStdString() +
                                            " cannot be opened, so it is not filled in: " + saved.locked.toStdString());
    return saved;
}

// Returns only after the dialog has closed, because exec() is its last step. Connections and field
// texts must therefore be in place before that call; the caller reads the outcome afterwards from
// succeeded() or the shared login_ok.
LoginDialogue::LoginDialogue(QWidget* parent, LoginAttemptFactory attempts)
    : QDialog(parent), ui(std::make_unique<Ui_LoginDialog>()), attempts_(std::move(attempts))
{
    isPressed = false;
    ui->setupUi(this);
    connect(ui->loginBtn, &QPushButton::clicked, this, &LoginDialogue::onLoginBtnClicked);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    email.clear();
    password.clear();
    deadline_.setSingleShot(true);

    auto& state = global_value::state();
    // Broker and network are read once and kept, so a successful login is saved under the same
    // keys it was loaded from, even if the shared state changes while the dialog is open.
    broker_ = QString::fromStdString(state.login_session->broker_name.get().value_or(std::string()));
    testnet_ = state.testnet.load();
    const QString icon = QString::fromStdString(state.broker_icon.get());

    if (broker_ == name_of(global_value::SharedState::broker_name_Pocket_option))
        ui->LoginBrokerIcon->setMinimumSize(50, 42);
    if (broker_ == name_of(global_value::SharedState::broker_name_Deriv_option)) {
        ui->LoginBrokerIcon->setPixmap(QPixmap(icon).scaled(ui->LoginBrokerIcon->size()));
        ui->LoginBrokerIcon->setMinimumSize(50, 50);
        ui->LoginBrokerIcon->setMaximumSize(50, 50);
        ui->label->setText(QStringLiteral("Application ID"));
        ui->label_2->setText(QStringLiteral("Token"));
    } else {
        ui->LoginBrokerIcon->setPixmap(QPixmap(QStringLiteral(":/Icons/") + icon));
    }
    ui->loginBrokerText->setText(broker_ + QStringLiteral(" Login"));
    if (broker_ == name_of(global_value::SharedState::broker_name_Binance)) {
        ui->label->setText(QStringLiteral("API KEY"));
        ui->label_2->setText(QStringLiteral("API SECRET"));
    }

    const SavedLogin saved = saved_login(broker_, testnet_);
    // start_attempt reads the fields themselves, so a login filled in here can be used without
    // typing anything.
    ui->lineEdit->setText(saved.email);
    ui->lineEdit_2->setText(saved.password);
    if (!saved.locked.isEmpty()) {
        // Said over the open dialog, whose empty field the trader then fills.
        QString why = saved.locked;
        // Indexing the first character relies on the check above that the text is not empty.
        why[0] = why[0].toUpper();
        // The zero timer fires once exec() runs the event loop, when the dialog is already up; a
        // direct call here would come before it. With this as context, the notice is dropped if
        // the dialog is gone.
        QTimer::singleShot(0, this, [this, why] {
            ui_function::message_box(QString::fromLatin1(kLockedTitle),
                                     QStringLiteral("The login saved for %1 cannot be opened, so it is not filled "
                                                    "in. Please type it again.")
                                         .arg(broker_),
                                     why, QMessageBox::Warning);
        });
    }

    connect(&deadline_, &QTimer::timeout, this, &LoginDialogue::on_deadline);
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &LoginDialogue::update_email);
    connect(ui->lineEdit_2, &QLineEdit::textChanged, this, &LoginDialogue::update_password);
    connect(ui->closeBtn, &QToolButton::clicked, this, &LoginDialogue::closeLogin);

    platform::log::info(kLogger, "login dialog opened for " + broker_.toStdString());
    exec();
}

// Defined here because unique_ptr needs the complete Ui_LoginDialog to delete it, and the header
// only declares that class.
LoginDialogue::~LoginDialogue() = default;

void LoginDialogue::update_email(const QString& text) { email = text; }
void LoginDialogue::update_password(const QString& text) { password = text; }

void LoginDialogue::onLoginBtnClicked()
{
    global_value::guarded("LoginDialogue.onLoginBtnClicked", [this] {
        // One attempt at a time: a second press while one is awaited would
        // leave two workers racing to install their broker client.
        if (awaiting_)
            return;
        const bool quotex = broker_ == name_of(global_value::SharedState::broker_name_Quotex);
        // Quotex needs a Chrome path in the shared state. Without one no attempt starts and the
        // dialog stays open, so the trader can press again later.
        if (quotex && !global_value::state().chrome_path.get()) {
            ui_function::message_box(QStringLiteral("Install"), QStringLiteral("Wait Install Chrome Drive"));
            return;
        }
        start_attempt();
    });
}

// Sets up everything an outcome depends on (credentials, id, awaiting_, connection, deadline)
// before the attempt is started as the last step.
void LoginDialogue::start_attempt()
{
    ui->loginBtn->setText(QStringLiteral("Logging in..."));
    isPressed = true;

    // The credentials the attempt verifies are the ones saved on success,
    // whatever the fields hold by then.
    attempt_email_ = ui->lineEdit->text();
    attempt_password_ = ui->lineEdit_2->text();
    const quint64 id = ++attempt_id_;
    awaiting_ = true;

    // A factory given to the constructor takes precedence over the installed one.
    LoginAttemptFactory factory = attempts_;
    if (!factory) {
        // The installed factory is copied under the lock and called after its release, so making
        // an attempt neither holds up set_attempt_factory nor deadlocks if the factory calls it.
        std::lock_guard lock(g_factory_mutex);
        factory = g_factory;
    }
    LoginAttempt* attempt = factory ? factory(this) : nullptr;
    if (!attempt)
        attempt = new UnavailableAttempt(this);
    attempt_ = attempt;
    // Connected before start(), or an outcome reported at once would be lost. The lambda carries
    // the id of this attempt, which lets on_attempt_finished tell it from a later one.
    connect(attempt, &LoginAttempt::finished, this,
            [this, id](bool ok, const QString& reason) { on_attempt_finished(id, ok, reason); });

    // The setting is in seconds and the timer takes milliseconds: 30 becomes 30000. Zero or a
    // negative value starts no deadline, so the dialog waits until the attempt reports or the
    // trader closes it.
    const int limit = platform::settings::int_value(QStringLiteral("login/timeout_seconds"));
    if (limit > 0)
        deadline_.start(limit * 1000);
    platform::log::info(kLogger, "login attempt " + std::to_string(id) + " started for " + broker_.toStdString());
    attempt->start(attempt_email_, attempt_password_);
}

void LoginDialogue::on_attempt_finished(quint64 attempt, bool ok, const QString& reason)
{
    global_value::guarded("LoginDialogue.checkUpdateSlot", [&] {
        // Both tests matter. If attempt 1 is closed while running, the counter moves to 2 and its
        // late outcome, still carrying 1, is dropped. After a deadline the counter is unchanged
        // while the failure box is up, and there awaiting_ being false does the job.
        if (!awaiting_ || attempt != attempt_id_) {
            // An outcome of an attempt this dialog no longer waits for.
            platform::log::info(kLogger, "stale login outcome of attempt " + std::to_string(attempt) + " ignored");
            return;
        }
        // Settled before succeed() or fail() runs, so nothing handled while a box is open can
        // settle the same attempt again.
        awaiting_ = false;
        deadline_.stop();
        if (ok)
            succeed();
        else
            fail(reason);
    });
}

void LoginDialogue::on_deadline()
{
    if (!awaiting_)
        return;
    // Cleared first, so a success that arrives after the deadline is treated as stale and saves
    // nothing.
    awaiting_ = false;
    fail(no_answer(broker_, platform::settings::int_value(QStringLiteral("login/timeout_seconds"))));
}

// Sets the shared credentials before login_ok, so code acting on the value 1 finds them in place.
// It does not call abandon_attempt, because close() would release what the successful attempt
// holds.
void LoginDialogue::succeed()
{
    save_login(broker_, testnet_, attempt_email_, attempt_password_);
    auto& state = global_value::state();
    state.global_email.set(attempt_email_.toStdString());
    state.global_password.set(attempt_password_.toStdString());
    state.login_ok = 1;
    succeeded_ = true;
    platform::log::info(kLogger, "login succeeded for " + broker_.toStdString());
    accept();
}

void LoginDialogue::fail(const QString& reason)
{
    // Matches part of the reason, so the exchange's text is recognised even with other words
    // around it.
    if (reason.contains(QLatin1String(kBinanceKeyError))) {
        ui_function::message_box(QStringLiteral("Login Failed!!!"),
                                 QStringLiteral("Please enter the correct API key for Binance."), QString());
    } else {
        msgBox = new MsgBoxDialog(this, QStringLiteral("Login Failed!!!"), reason, QStringLiteral("OK"), QString());
    }
    ui->loginBtn->setText(QStringLiteral("Login"));
    global_value::state().login_ok = -1;
    abandon_attempt();
    // Calls the base version because the override goes through closeLogin, which would abandon the
    // attempt a second time.
    QDialog::reject();
}

void LoginDialogue::abandon_attempt()
{
    ++attempt_id_;  // any later outcome of the current attempt is stale
    awaiting_ = false;
    deadline_.stop();
    // The pointer is null when no attempt was ever started or its object has been deleted; closing
    // the dialog unused is then harmless.
    if (attempt_)
        attempt_->close();
}

void LoginDialogue::closeLogin()
{
    abandon_attempt();
    global_value::state().login_ok = -1;
    // The base call ends exec(). Calling the override here would come straight back to closeLogin
    // and recurse without end.
    QDialog::reject();
}

void LoginDialogue::reject() { closeLogin(); }

}  // namespace DuraZavuzovi
