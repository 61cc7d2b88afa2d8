// The window's set-up half: broker selection, login flow, settings controls,
// account mode, background workers and the information carousel. These are
// the window's entry points for that flow, filled by the login and settings
// flow; until then each does nothing (a result, where one is due, is empty).
#include "DuraZavuzovi/durazavuzovi.h"

#include <QCloseEvent>
#include <QDoubleSpinBox>

namespace DuraZavuzovi {

void DashboardWindow::hide_new_feature() {}
void DashboardWindow::changeTextWidgetLineColor(int) {}
void DashboardWindow::textStackWidgetLeftBtn() {}
void DashboardWindow::textStackWidgetRightBtn() {}
void DashboardWindow::modify_email(const QString&) {}
void DashboardWindow::editOlympTrade() {}
void DashboardWindow::editQuotext() {}
void DashboardWindow::editIQOption() {}
void DashboardWindow::editBinance() {}
void DashboardWindow::editBinanceTestnet() {}
void DashboardWindow::editPocketOption() {}
void DashboardWindow::initLoginBrokersCred() {}
void DashboardWindow::initialise() {}
void DashboardWindow::start_switch_icon(int) {}
void DashboardWindow::binance_ui_change() {}
QString DashboardWindow::btnId_to_broker_name(int)
{
    return QString();
}
void DashboardWindow::StartButtonClick(int) {}
void DashboardWindow::switchBrokerClicked() {}
void DashboardWindow::lineEdit_email_change(const QString&) {}
void DashboardWindow::lineEdit_password_change(const QString&) {}
void DashboardWindow::set_online_label() {}
void DashboardWindow::set_offline_label() {}
void DashboardWindow::update_check_connect(bool, bool) {}
void DashboardWindow::checkBox_click() {}
void DashboardWindow::checkBox_PROFIT_FILTER_new_click() {}
void DashboardWindow::checkBox_newsFilter() {}
void DashboardWindow::news_low_checkbox() {}
void DashboardWindow::news_medium_checkbox() {}
void DashboardWindow::news_high_checkbox() {}
void DashboardWindow::init_news_impactTitle() {}
void DashboardWindow::checkBox_martingal() {}
void DashboardWindow::checkBox_martingal_checkBox_7() {}
void DashboardWindow::default_value_setting(const QString&, const QVariant&) {}
void DashboardWindow::b_init_setting() {}
void DashboardWindow::b_set_control() {}
void DashboardWindow::changeAccountMode() {}
void DashboardWindow::lineEdit_MQTT_key_change(const QString&) {}
void DashboardWindow::init_database() {}
std::optional<std::string> DashboardWindow::OLYM_check_user_data(const QString&)
{
    return std::nullopt;
}
void DashboardWindow::loginNew(const QString&, const QString&) {}
void DashboardWindow::telegram_chat_id_change(const QString&) {}
void DashboardWindow::telegram_button_Click() {}
void DashboardWindow::GO_BACK_Login() {}
void DashboardWindow::amount_radiobutton_update_qset() {}
void DashboardWindow::AmountScaleradioButton_change() {}
void DashboardWindow::SameAsPercentageButton_change() {}
void DashboardWindow::BaseAmountradioButton_change() {}
void DashboardWindow::BaseAmountpersentradioButton_change() {}
void DashboardWindow::amount_change(double) {}
QString DashboardWindow::retrieve_name(const QVariant&)
{
    return QString();
}
double DashboardWindow::_mulEdit_change(QDoubleSpinBox* mulEdit_19, const QString&)
{
    return mulEdit_19 ? mulEdit_19->value() : 0.0;
}
void DashboardWindow::Manual_Martingale_aount_change() {}
void DashboardWindow::pause_time_minute_change(double) {}
void DashboardWindow::trade_minute_change(double) {}
void DashboardWindow::multiplayer_change(double) {}
void DashboardWindow::step_change(double) {}
void DashboardWindow::tp_change(double) {}
void DashboardWindow::profit_filter_new_change(double) {}
void DashboardWindow::sl_change(double) {}
void DashboardWindow::take_profit_check_Change() {}
void DashboardWindow::take_profit_change() {}
void DashboardWindow::stop_loss_change() {}
void DashboardWindow::init_ui() {}
void DashboardWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
}
void DashboardWindow::get_close_signal() {}
void DashboardWindow::LogViewButton_Click() {}
void DashboardWindow::amount_set_enable(bool) {}
void DashboardWindow::_init_all_set_info() {}
void DashboardWindow::_print_all_set_info() {}
void DashboardWindow::AccountTypeChange() {}
void DashboardWindow::start_period_update_balance_thread() {}
void DashboardWindow::start_period_Period_check_news() {}
void DashboardWindow::retore_account_mode() {}
void DashboardWindow::Login_OK(bool, const QString&) {}
void DashboardWindow::start_Period_update_winrate() {}

}  // namespace DuraZavuzovi
