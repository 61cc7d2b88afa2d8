#pragma once
// The main window module: DashboardWindow, the program's main window, with
// the module's own functions (the stop-level test, the start-up steps of the
// module and the futures-exchange operations the window uses).
//
// The window owns the session: the broker start page, the login flow and the
// settings controls (dashboard_setup.cpp), and the trading half: arming
// trading, turning each received signal into a trade thread, the stop
// levels, the trade list with today's figures, the trading log, the
// signal-source choice and the leader table (dashboard_trading.cpp).
//
// Every method runs on the GUI thread. Worker, trade and receiver threads
// reach the window only through queued Qt signals.
#include "DuraZavuzovi/custom_list_widget.h"
#include "platform/json.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BrokerClient;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QSignalMapper;
class QSpinBox;
class QTableWidget;
class QThread;
class QVBoxLayout;
class Signal;
class Ui_BrokerPage;

namespace robot {
class Buy;
}

namespace FOLLOWER_UI_ok {
class Ui_Dialog;
}

namespace DuraZavuzovi {

// The legacy dashboard form, named here and never built.
using FOLLOWER_UI = FOLLOWER_UI_ok::Ui_Dialog;

namespace Widgets {
class CircularProgressBar;
}
class BrokerCalls;
class LoginDialogue;
class MsgBoxDialog;
class SubscriptionWindow;
class Binance_doing_change_leverage;
class Period_update_balance;
class Period_check_news;
class Period_update_winrate;
class Send_to_telegram_zmq;
class UPDATE_futures_orderbook_ticker;
class check_connect_gg;
class Ping_To_Leader;

// ============================================================ module set-up

// What loading the window module does, once per process, before the
// application object exists. Each step is its own function, called in this
// order by core::load_window_module; a second call of any of them changes
// nothing.
namespace module_init {
// The shared state with its defaults and the session record.
void shared_state();
// The process-wide log output (threshold ERROR, "asctime message" lines).
void log_configuration();
// The broker client packages' loggers: "websocket" lets DEBUG records through.
void broker_client_loggers();
// Both icon bundles, the top-level one first, registered for the running Qt.
void icon_bundles();
// The legacy dashboard form module's initialisation: its application
// attributes (high-DPI scaling and pixmaps, 96 DPI) and QT_FONT_DPI "2".
void legacy_form_attributes();
// The one console line of the module: the Quotex client's version text and "quotex".
void announce();
}  // namespace module_init

// Options for starting a child process whose window stays hidden: pipes for
// standard input and standard error, for standard output too when asked.
// There is no start-up information or environment of our own on this
// platform. Nothing in the program starts child processes with it.
struct SubprocessArgs {
    bool stdin_pipe = true;
    bool stdout_pipe = true;
    bool stderr_pipe = true;
    bool hidden_window = false;
    std::optional<std::vector<std::string>> env;
};
SubprocessArgs subprocess_args(bool include_stdout = true);

// ======================================================== stop levels ===

// The take-profit and stop-loss test: the change of the balance in force
// since trading was armed, in percent, against the two levels when their
// switch is on. (true, reason) when a level is crossed, else (false, none).
// No base to compare with (no balance read yet, trading armed before the
// first balance, a base of 0, or a base taken on the other account mode)
// means no stop, with a console line; it never throws. Both balances are
// compared as read. Any thread may call it.
std::pair<bool, std::optional<std::string>> check_need_stop();

// While trading is armed, takes the balance in force as the new base of the
// stop levels, for the account mode in force. The account-mode switch calls
// it once it has read the new account's balance; the balance slot calls it
// when the base is missing or belongs to the other account mode.
void rebase_stop_levels();

namespace window_detail {
// Takes the balance and account mode in force as the base of the stop levels.
void take_stop_base();
// Whether the base is missing, 0, or taken on the other account mode.
bool stop_base_missing();
}  // namespace window_detail

// ================================================ futures exchange ops ===

// What the window asks of the futures exchange client of a Binance session:
// refreshing its exchange information, the symbols it lists, and setting one
// symbol's leverage (throws when the exchange refuses). The Binance wrapper
// installs them at start-up; until then a Binance session runs no leverage
// pass and no refresh (each says so on the console).
struct FuturesExchangeOps {
    std::function<void(BrokerClient& client)> futures_exchange_info;
    std::function<std::vector<std::string>(BrokerClient& client)> symbols;
    std::function<void(BrokerClient& client, const std::string& symbol, int leverage)> change_leverage;
};
void set_futures_exchange_ops(FuturesExchangeOps ops);
FuturesExchangeOps futures_exchange_ops();

// ====================================================== version check ===

namespace version_check {

// Compares two version texts part by part ("5.10" is newer than "5.9";
// "5.1" equals "5.1.0"): below 0 when a is older, 0 when equal, above 0
// when newer. nullopt when either is not a version (dot-separated whole
// numbers; line breaks and blanks around it are ignored).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What the version query came to.
struct Outcome {
    enum class Kind {
        Skipped,     // no version address is set: nothing asked
        NoAnswer,    // the server gave no usable answer within the deadline
        Unreadable,  // the answer is no version (an error page, any other text)
        Current,     // the newest version is not newer than ours
        Newer,       // a newer version is out
    };
    Kind kind = Kind::Skipped;
    // The answer with its line feeds removed (Current, Newer, Unreadable).
    QString newest;
};

// Asks url for the newest version (retrying every second up to the setting
// "vendor/version_timeout_seconds") and compares it with own. An empty url
// skips the check. Never throws.
Outcome check_program_version(const std::string& url, const std::string& own);

// How the process ends after the newer-version notice (std::exit by
// default). Tests put a recorder in; when it returns, the window is left
// unbuilt. Returns the function it replaces.
using ProcessExit = std::function<void(int code)>;
ProcessExit set_process_exit(ProcessExit exit);
// Ends the process through the function in force.
void exit_process(int code);

}  // namespace version_check

// ================================================= the program's end ===

// Closes every window as the program ends on SIGTERM or SIGINT, each as its
// close button closes it (the main window finishes its trades in flight
// first), except that no dialog asks the trader anything on its way out: a
// close by the program is not the trader's cancel, and a box shown then
// would hold the end until someone clicked it. GUI thread only.
void close_windows_for_the_end();
// True while close_windows_for_the_end closes the windows.
bool closing_for_the_end();

// ============================================= broker session streams ===

// Starts the live candle stream of an Olymp Trade session (asset, candle
// size); the Olymp Trade client installs it. Until then an Olymp Trade
// session starts no stream (a console line says so).
using CandlesStreamStarter = std::function<void(BrokerClient& client, const std::string& asset, int size)>;
void set_olymptrade_candles_stream(CandlesStreamStarter starter);

// ========================================================== the window ===

// Controls of the older follower dashboard that the main form does not
// hold: the leader table with its start and stop controls, the signal-source
// panel and the stake controls. They live on a panel of their own that
// nothing shows; the leader-table operations and the source panel work on
// them.
struct FollowerControls {
    QWidget* panel = nullptr;
    // Columns: 0 the leader's e-mail (checkable), 7 the status, 8 the
    // leader's signal key, drawn masked.
    QTableWidget* tableWidget = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* StopButton = nullptr;
    QComboBox* account_comboBox = nullptr;
    QComboBox* signalTypecomboBox = nullptr;
    QCheckBox* stop_loss_check = nullptr;
    QCheckBox* take_profit_check = nullptr;
    QDoubleSpinBox* take_profit = nullptr;
    QDoubleSpinBox* stop_loss = nullptr;
    QSpinBox* winrate_accept = nullptr;
    QRadioButton* radioButton = nullptr;
    QRadioButton* radioButton_2 = nullptr;
    QFrame* frame_61 = nullptr;
    QFrame* frame_64 = nullptr;
    QLineEdit* lineEdit_MQTT_key = nullptr;
    QVBoxLayout* verticalLayout_40 = nullptr;
    // Stake controls, in the order amount_set_enable switches them.
    QRadioButton* AmountScaleradioButton = nullptr;
    QRadioButton* SameAsPercentageButton = nullptr;
    QDoubleSpinBox* AmountScale = nullptr;
    QDoubleSpinBox* SameAsPercentageSacle = nullptr;
    QRadioButton* BaseAmountradioButton = nullptr;
    QDoubleSpinBox* BaseAmount = nullptr;
    QRadioButton* BaseAmountpersentradioButton = nullptr;
    QDoubleSpinBox* BaseAmountpersent = nullptr;
};

// How a form widget looked before the Binance layout changed it, so that
// choosing another broker afterwards can put it back.
struct SavedLook {
    QPointer<QWidget> widget;
    bool hidden = false;
    QRect geometry;
    std::optional<QString> text;  // labels only
};

// Lets a thread go: a signal receiver is told to end its session, a worker
// to stop; the object is deleted once its thread has finished (never while
// it runs).
struct RetireThread {
    void operator()(QThread* thread) const;
};
template <class T>
using ThreadPtr = std::unique_ptr<T, RetireThread>;

class DashboardWindow : public QWidget {
    Q_OBJECT
public:
    // isParam 1: a login host that only runs the login with the two
    // credentials and is never shown; anything else: the main window.
    explicit DashboardWindow(const QString& email = QString(), const QString& password = QString(),
                             int isParam = -1);
    ~DashboardWindow() override;

    // ---- methods, in their order of definition ----
    void hide_new_feature();
    void changeTextWidgetLineColor(int ind);
    void textStackWidgetLeftBtn();
    void textStackWidgetRightBtn();
    void modify_email(const QString& email);
    void editOlympTrade();
    void editQuotext();
    void editIQOption();
    void editBinance();
    void editBinanceTestnet();
    void editPocketOption();
    void initLoginBrokersCred();
    void initialise();
    void start_switch_icon(int btnId);
    void binance_ui_change();
    QString btnId_to_broker_name(int btnId);
    void StartButtonClick(int btnId);
    void Signal_Selected(int signalType, const QString& key);
    void switchBrokerClicked();
    void onProSignalBtnClicked();
    void addItemToListWidget(const QString& order_id, const QString& pair, const QString& signal,
                             const QString& order_data, const QString& exp_data, double result);
    bool check_if_date_changed(const QString& date);
    void set_cur_date_list_widget(const QString& date);
    void lineEdit_email_change(const QString& email);
    void lineEdit_password_change(const QString& password);
    void set_online_label();
    void set_offline_label();
    void update_check_connect(bool boker_connect, bool mqtt_connect);
    void count_rows_with_current_date();
    void checkBox_click();
    void checkBox_PROFIT_FILTER_new_click();
    void checkBox_newsFilter();
    void news_low_checkbox();
    void news_medium_checkbox();
    void news_high_checkbox();
    void init_news_impactTitle();
    void checkBox_martingal();
    void checkBox_martingal_checkBox_7();
    void radioButton();
    void radioButton_2();
    QString epoch_to_datetime(qint64 epoch_timestamp);
    void chose_admin();
    void chose_privite();
    void enterKey();
    void get_signal_error(const QString& s);
    void start_b_get();
    void get_tableWidget_signal(const QString& order_id, const QString& pair, const QString& signal,
                                const QString& order_data, const QString& exp_data, double result);
    void default_value_setting(const QString& setting_index, const QVariant& default_value);
    // Puts the settings of store in the settings fields, and the defaults
    // into a store without them; without a store, what a new store gives.
    void show_settings(QSettings* store);
    void b_init_setting();
    void b_set_control();
    void changeAccountMode();
    void lineEdit_MQTT_key_change(const QString& key);
    void init_database();
    std::optional<std::string> OLYM_check_user_data(const QString& session);
    void loginNew(const QString& email, const QString& password);
    void telegram_chat_id_change(const QString& text);
    void telegram_button_Click();
    void GO_BACK_Login();
    void amount_radiobutton_update_qset();
    void AmountScaleradioButton_change();
    void SameAsPercentageButton_change();
    void BaseAmountradioButton_change();
    void BaseAmountpersentradioButton_change();
    void amount_change(double value);
    void binance_change_leverage();
    QString retrieve_name(const QVariant& var);
    double _mulEdit_change(QDoubleSpinBox* mulEdit_19, const QString& name);
    void Manual_Martingale_aount_change();
    void pause_time_minute_change(double value);
    void trade_minute_change(double value);
    void multiplayer_change(double value);
    void step_change(double value);
    void tp_change(double value);
    void profit_filter_new_change(double value);
    void sl_change(double value);
    void take_profit_check_Change();
    void take_profit_change();
    void stop_loss_change();
    void init_ui();
    void add_str_to_TradingLists(const QString& _str);
    // (closeEvent: protected, below)
    void get_close_signal();
    void winrate_change(const QVariant& value);
    void get_Period_update_olymptrade_winrate(const QString& data);
    void update_or_add_by_user_id(const QString& order_id, const QString& pair, const QString& signal,
                                  const QString& order_data, const QString& exp_data, double result);
    void update_raw_ueser_id_cache();
    std::optional<int> get_raw_by_user_id_cache(const QString& find_user_id);
    std::optional<int> get_raw_by_user_id(const QString& find_user_id);
    void thread_close(QThread* thread);
    void LogViewButton_Click();
    // Ctrl+L and the window's context menu open the log viewer.
    void install_log_view_opener();
    void StopButton_Click();
    void amount_set_enable(bool check);
    void _init_all_set_info();
    void _print_all_set_info();
    void AccountTypeChange();
    void start_period_update_balance_thread();
    void start_period_Period_check_news();
    void retore_account_mode();
    void Login_OK(bool check_connect_ok, const QString& return_message);
    void futures_exchange_info_update();
    void start_Period_update_winrate();
    void get_update_balance(double balance);
    void Signal_to_TradingLists(const QString& _str);
    void update_signal_delay(const QString& email, const QVariant& timestamp,
                             const QString& nickname = QStringLiteral("Leader"));
    void get_signal_close(const QString& email);
    std::optional<platform::Json> decrypto_signal(const platform::Json& js);
    void get_TradingLists_signal(const QString& message);
    void get_signal(const QString& text);

Q_SIGNALS:
    // One trade-list row: order id, pair, signal, order date, expiry date or
    // refusal text, result. The main window hands it to the shared state so
    // that any thread can add a row.
    void sent_tableWidget_signal(const QString& order_id, const QString& pair, const QString& signal,
                                 const QString& order_data, const QString& exp_data, double result);
    // Nothing is connected to it.
    void send_close_signal();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    // ---- fields ----
    QString email;
    QString password;
    bool isLoginSafe = true;
    // Whether the session started by a login from the start page has been
    // made: set only once that start succeeded.
    bool isInit = false;
    // Whether initialise has wired the dashboard: that happens once, whereas
    // a session start that failed is made again by the next login.
    bool dashboard_wired = false;
    bool need_keep_connect = false;
    QString brokerSelected;

    // Leader-table row cache: column-0 text -> row, for the first max_line rows.
    std::map<QString, int> table_cache;
    int max_line = 0;
    // Caption of the newest date row of the trade list, and the number of
    // trade rows it holds.
    QString curDate;
    int totalRows = 0;

    // Every trade thread and relay thread the window started, in order.
    std::vector<ThreadPtr<robot::Buy>> _thread_trade_buy;
    std::vector<ThreadPtr<Send_to_telegram_zmq>> _thread_Send_to_telegram_zmq;

    std::unique_ptr<Ui_BrokerPage> ui;
    Widgets::CircularProgressBar* circularProgress = nullptr;
    // The trading log: report texts, one paragraph each.
    QPlainTextEdit* TradingLists = nullptr;
    std::unique_ptr<FollowerControls> follower;
    // Keeps the trade list's rows: newest at the top under its date row.
    std::unique_ptr<TradeList> trade_list;
    QSignalMapper* mapper = nullptr;
    std::unique_ptr<QSettings> MainDashBoard_QSet;

    // The last framed message dialog and signal-source dialog shown.
    QPointer<MsgBoxDialog> msgbox;
    std::unique_ptr<SubscriptionWindow> subscribe;

    // The MQTT signal receiver in force; a replaced one is let go once its
    // session has ended, so only one receiver ever runs.
    ThreadPtr<Signal> _thread_Signal;

    ThreadPtr<Binance_doing_change_leverage> _thread_Binance_doing_change_leverage;
    ThreadPtr<QThread> _thread_futures_exchange_info;
    ThreadPtr<Ping_To_Leader> _thread_Ping_To_Leader;
    ThreadPtr<QThread> _Login_thread;
    ThreadPtr<Period_update_balance> _thread_Period_update_balance;
    ThreadPtr<Period_check_news> _thread_Period_check_news;
    ThreadPtr<Period_update_winrate> _thread_Period_update_winrate;
    ThreadPtr<UPDATE_futures_orderbook_ticker> _thread_UPDATE_futures_orderbook_ticker;
    ThreadPtr<check_connect_gg> _thread_check_connect_gg;
    QPointer<QWidget> log_view_cams;
    QPointer<LoginDialogue> loginWindow;

    // ---- set-up side: state of its own ----
    // The looks the Binance layout replaced (empty while it is not applied).
    std::vector<SavedLook> binance_saved_looks;
    // The account-mode display was set to "Live" by choosing Binance live.
    bool live_display_by_binance = false;
    // A re-login is running: started at this time, waiting for its result.
    bool relogin_running = false;
    std::chrono::system_clock::time_point relogin_started_at{};
    // After a failed re-login the next one waits until then.
    std::chrono::system_clock::time_point next_relogin_at{};
    // The "Login Error" dialog is open; a second one is not shown meanwhile.
    bool login_error_showing = false;
    // A leverage pass was asked for while one was still running; it starts
    // once that one has ended.
    bool leverage_change_pending = false;

    // The window's broker calls, off the GUI thread (see broker_calls.h).
    std::unique_ptr<BrokerCalls> broker_calls;
    // The part of a successful login that follows the balance read: the
    // balance shown and in force, the session's workers and the broker's
    // extra stream; nothing when another login replaced `client` meanwhile.
    void start_session(const std::shared_ptr<BrokerClient>& client, std::optional<double> balance);
    // The part of an account switch that follows the balance read: the
    // balance, the stop levels' base and the list of the mode's trades.
    void show_account(const std::string& mode, std::optional<double> balance);

    // Whether any trade thread of this window is still running.
    bool trades_in_flight() const;
    // How the close spends its waits for the trades in flight.
    enum class CloseWaits {
        // The window's events are handled meanwhile: it stays painted, says
        // on its closing notice what it waits for, and ignores its controls
        // and a second close (the close event).
        HandlingEvents,
        // Blocked (the destructor: nothing may reach a window going away).
        Blocking,
    };
    // On closing (the close event, first of all; the destructor): stops new
    // orders (robot::stop_new_orders), waits up to "trade/exit_wait_seconds"
    // for the trades in flight and the follower's copies still running to
    // end; the rest are interrupted (robot::interrupt_trades, the broker
    // client closed), so they record themselves as interrupted, and get as
    // long again, trades and copies under one deadline; then the trades are
    // waited for. No trade thread outlives the window. From its start the
    // window starts nothing any more (no login, no dialog or box, no trade)
    // and its controls are off. Only the first call closes; a later one
    // (the destructor after the close event) returns at once.
    void finish_trades_in_flight(CloseWaits how);
    // The close has begun: see finish_trades_in_flight.
    bool closing = false;
    // finish_trades_in_flight is waiting while it handles the window's events.
    bool close_waiting = false;
    // What the close waits for, shown over the window while it waits.
    QLabel* closingNotice = nullptr;
    // Starts the leverage pass for the expiry value in force, after the pass
    // still running (told to stop) has ended: one pass at a time, the last
    // value wins.
    void request_leverage_change();
    // Puts back the looks the Binance layout replaced.
    void restore_broker_layout();
    // Carries rows emitted on other threads to this window while it exists.
    std::shared_ptr<void> row_relay;
};

}  // namespace DuraZavuzovi
