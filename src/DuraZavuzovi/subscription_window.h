#pragma once
// The modal dialog in which the trader chooses where signals come from: the
// own signal key (the MQTT topic the trader's TradingView or MT4 alerts
// publish to) or the vendor's signal service. For Binance only the own key
// is offered. The key field's text is kept per broker as typed; the key in
// force changes only on Save.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QGroupBox;
class QLineEdit;
class QSettings;
class Ui_SubscriptionUI;

namespace DuraZavuzovi {

class MsgBoxDialog;

class SubscriptionWindow : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog for the logged-in broker; the caller connects
    // signalSelected and runs it with exec().
    SubscriptionWindow();
    ~SubscriptionWindow() override;

    // A key that may be put in force: not blank, no MQTT wildcard ("#" or
    // "+"), no blanks around it and no NUL character.
    static bool is_valid_signal_key(const QString& key);
    // The vendor's webhook endpoint shown in the own-key card (empty when the
    // vendor's server is not configured).
    static QString webhook_address();

    // The key field of the page shown (lineEdit_2 for Binance, else lineEdit).
    QLineEdit* key_field() const;
    bool binance() const { return binance_; }

Q_SIGNALS:
    // 1 and "" for the vendor's service; 2 and the key in force for the own key.
    void signalSelected(int signalType, const QString& key);

public Q_SLOTS:
    void SaveBtnClicked();
    void onCloseBtn();
    void MQTT_textChanged(const QString& key);
    void TradingViewSelected();
    void ProSignalSelected();
    // Escape and the window's close obey the same rule as the close button,
    // but for the program's own close as it ends (close_windows_for_the_end),
    // which closes the dialog without asking.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mark_cards(bool own_key_chosen);
    void show_key_required();
    void show_key_invalid();
    bool key_required() const;

    std::unique_ptr<Ui_SubscriptionUI> ui;
    std::unique_ptr<QSettings> MainDashBoard_QSet;
    QString broker_;
    bool binance_ = false;
    QPointer<MsgBoxDialog> msgbox;
};

}  // namespace DuraZavuzovi
