#pragma once
// The modal dialog in which the trader logs in to the broker chosen on the
// start page: captions by the kind of credentials, fields filled from the
// login saved for that broker, one login attempt at a time.
//
// Outcome: the shared login_ok is 1 when the dialog closes after its own
// attempt succeeded (the verified credentials are then saved and put into
// global_email / global_password), and -1 otherwise.
#include "DuraZavuzovi/login_attempt.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QSettings;
class Ui_LoginDialog;

namespace DuraZavuzovi {

class MsgBoxDialog;

class LoginDialogue : public QDialog {
    Q_OBJECT
public:
    // The exchange's answer to a wrong API key; such a failure gets its own box.
    static constexpr const char* kBinanceKeyError =
        "APIError(code=-2015): Invalid API-key, IP, or permissions for action";
    // The failure of every attempt when no login worker is installed.
    static constexpr const char* kUnavailable = "Login is not available in this build";
    // The failure of an attempt that had no outcome within its deadline.
    static QString no_answer(const QString& broker, int seconds);

    // Builds the dialog for the broker in the shared session record, runs it
    // modally and returns when it has closed. attempts makes the login
    // attempts; when empty, the factory installed with set_attempt_factory.
    explicit LoginDialogue(QWidget* parent = nullptr, LoginAttemptFactory attempts = nullptr);
    ~LoginDialogue() override;

    // The program installs how attempts are made (the broker login worker);
    // returns the factory it replaces.
    static LoginAttemptFactory set_attempt_factory(LoginAttemptFactory factory);

    // Whether the dialog closed after its own attempt succeeded.
    bool succeeded() const { return succeeded_; }

    // Saved logins: settings store "Pexaron" / the broker's display name,
    // keys "Login/Email" and "Login/Password", for Binance followed by "True"
    // (test network) or "False"; the password (and Binance's API key) only in
    // protected form. A saved text in protected form that cannot be opened
    // now is left empty, and locked says why (naming the key file).
    struct SavedLogin {
        QString email;
        QString password;
        QString locked;
    };
    // The notice shown over the dialog when the saved login cannot be opened.
    static constexpr const char* kLockedTitle = "Saved Login";
    static QString email_key(const QString& broker, bool testnet);
    static QString password_key(const QString& broker, bool testnet);
    static void save_login(const QString& broker, bool testnet, const QString& email, const QString& password);
    static SavedLogin saved_login(const QString& broker, bool testnet);

public Q_SLOTS:
    // Starts an attempt with the field texts; ignored while one is awaited.
    void onLoginBtnClicked();
    // Ends the dialog without an outcome; a running attempt is abandoned.
    void closeLogin();
    void update_email(const QString& text);
    void update_password(const QString& text);
    // Escape and the window's close run closeLogin.
    void reject() override;

private:
    void on_attempt_finished(quint64 attempt, bool ok, const QString& reason);
    void on_deadline();
    void succeed();
    void fail(const QString& reason);
    void abandon_attempt();
    void start_attempt();

    std::unique_ptr<Ui_LoginDialog> ui;
    LoginAttemptFactory attempts_;
    QString broker_;
    bool testnet_ = false;
    bool isPressed = false;
    QString email;
    QString password;
    // The attempt awaited: its id, object and the credentials it was given.
    quint64 attempt_id_ = 0;
    bool awaiting_ = false;
    QPointer<LoginAttempt> attempt_;
    QString attempt_email_;
    QString attempt_password_;
    QTimer deadline_;
    QPointer<MsgBoxDialog> msgBox;
    bool succeeded_ = false;
};

}  // namespace DuraZavuzovi
