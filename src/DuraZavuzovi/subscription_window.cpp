#include "DuraZavuzovi/subscription_window.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/notices.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/logging.h"
#include "platform/settings.h"

#include "ui_UI_Subscription.h"

#include <QEvent>
#include <QSettings>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";
const QString kKeySetting = QStringLiteral("lineEdit_MQTT_key");

QString card_sheet(const QString& card, bool chosen)
{
    return QStringLiteral("QGroupBox#%1{\nbackground-color:#1D273A;\nborder-radius:9px;\n%2\n}\n"
                          "QLabel{\ncolor:#FFFFFF;\n}\n"
                          "QPlainTextEdit{\ncolor:#80AAFF;\nbackground-color:#1D273A;\n}")
        .arg(card, chosen ? QStringLiteral("border: 3px solid #2F50FF;") : QStringLiteral("border: 3px solid #1D273A;"));
}

}  // namespace

bool SubscriptionWindow::is_valid_signal_key(const QString& key)
{
    if (key.trimmed().isEmpty() || key.trimmed() != key)
        return false;
    return !key.contains(QLatin1Char('#')) && !key.contains(QLatin1Char('+')) && !key.contains(QChar(0));
}

QString SubscriptionWindow::webhook_address()
{
    const QString base = QString::fromStdString(global_value::state().base.get());
    return base.isEmpty() ? QString() : base + QStringLiteral("/index.php");
}

SubscriptionWindow::SubscriptionWindow() : QDialog(nullptr), ui(std::make_unique<Ui_SubscriptionUI>())
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(0);

    auto& state = global_value::state();
    broker_ = QString::fromStdString(state.login_session->broker_name.get().value_or(std::string()));
    binance_ = broker_ == QLatin1String(global_value::SharedState::broker_name_Binance.data(),
                                        int(global_value::SharedState::broker_name_Binance.size()));
    if (binance_) {
        ui->stackedWidget->setCurrentIndex(1);
        connect(ui->lineEdit_2, &QLineEdit::textChanged, this, &SubscriptionWindow::MQTT_textChanged);
    } else {
        connect(ui->lineEdit, &QLineEdit::textChanged, this, &SubscriptionWindow::MQTT_textChanged);
    }
    ui->label_3->setTextFormat(Qt::PlainText);
    ui->label_3->setText(webhook_address());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    ui->lineEdit->setEnabled(true);
    state.tradingView_selected = true;
    state.proSignal_selected = false;

    connect(ui->pushButton, &QPushButton::clicked, this, &SubscriptionWindow::SaveBtnClicked);
    connect(ui->closeBtn, &QToolButton::clicked, this, &SubscriptionWindow::onCloseBtn);

    platform::log::info(kLogger, "Settings in subscription window " + broker_.toStdString());
    MainDashBoard_QSet = platform::settings::private_store_or_none(
        QStringLiteral("Dozudiru_Rovoz_UvirUrovAdiro_DUde"), broker_, "The signal key is not kept.");

    mark_cards(true);
    ui->tradingView->installEventFilter(this);
    ui->proSignal->installEventFilter(this);

    const QString stored = MainDashBoard_QSet ? MainDashBoard_QSet->value(kKeySetting, QString()).toString() : QString();
    ui->lineEdit->setText(stored);
    ui->lineEdit_2->setText(stored);
}

SubscriptionWindow::~SubscriptionWindow() = default;

QLineEdit* SubscriptionWindow::key_field() const { return binance_ ? ui->lineEdit_2 : ui->lineEdit; }

bool SubscriptionWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == ui->tradingView) {
            TradingViewSelected();
            return true;
        }
        if (watched == ui->proSignal) {
            ProSignalSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SubscriptionWindow::mark_cards(bool own_key_chosen)
{
    ui->proSignal->setStyleSheet(card_sheet(QStringLiteral("proSignal"), !own_key_chosen));
    ui->tradingView->setStyleSheet(card_sheet(QStringLiteral("tradingView"), own_key_chosen));
}

void SubscriptionWindow::TradingViewSelected()
{
    auto& state = global_value::state();
    state.tradingView_selected = true;
    state.proSignal_selected = false;
    ui->lineEdit->setEnabled(true);
    mark_cards(true);
    platform::log::info(kLogger, "trading view selected");
}

void SubscriptionWindow::ProSignalSelected()
{
    if (binance_)
        return;  // Binance takes the own key only
    auto& state = global_value::state();
    state.tradingView_selected = false;
    state.proSignal_selected = true;
    ui->lineEdit->setEnabled(false);
    mark_cards(false);
    platform::log::info(kLogger, "Vez edoved selected");
}

void SubscriptionWindow::MQTT_textChanged(const QString& key)
{
    if (MainDashBoard_QSet)
        MainDashBoard_QSet->setValue(kKeySetting, key);
}

void SubscriptionWindow::show_key_required()
{
    msgbox = notices::show_key_required(this, platform::settings::value(QStringLiteral("vendor/tutorial_url")));
}

void SubscriptionWindow::show_key_invalid()
{
    const notices::Notice notice = notices::key_invalid();
    msgbox = new MsgBoxDialog(this, notice.title, notice.text, QStringLiteral("OK"), QString());
}

bool SubscriptionWindow::key_required() const
{
    return global_value::state().tradingView_selected.load()
           && QString::fromStdString(global_value::state().privateSignal_text.get()).trimmed().isEmpty();
}

void SubscriptionWindow::SaveBtnClicked()
{
    auto& state = global_value::state();
    const QString key = key_field()->text();
    const bool own_key = binance_ || state.tradingView_selected.load();
    if (own_key && key.trimmed().isEmpty()) {
        show_key_required();
        return;
    }
    // A wildcard or padded key would subscribe to other topics than the
    // trader's own, or to none; it never goes into force.
    if (own_key && !is_valid_signal_key(key)) {
        show_key_invalid();
        return;
    }
    if (binance_) {
        state.proSignal_selected = false;
        state.tradingView_selected = true;
    }
    // With the vendor's service chosen the key field is only carried along;
    // a text that could not be subscribed is not put in force.
    if (own_key || key.isEmpty() || is_valid_signal_key(key))
        state.privateSignal_text.set(key.toStdString());

    if (state.proSignal_selected.load())
        Q_EMIT signalSelected(1, QString());
    else
        Q_EMIT signalSelected(2, QString::fromStdString(state.privateSignal_text.get()));
    accept();
}

void SubscriptionWindow::onCloseBtn()
{
    if (key_required()) {
        show_key_required();
        return;
    }
    QDialog::reject();
}

void SubscriptionWindow::reject()
{
    // The program closing its windows as it ends is not the trader's
    // cancel: the dialog goes without asking for a key.
    if (closing_for_the_end()) {
        QDialog::reject();
        return;
    }
    onCloseBtn();
}

}  // namespace DuraZavuzovi
