#include "DuraZavuzovi/durazavuzovi.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/Widgets/resource_updated_rc.h"
#include "DuraZavuzovi/broker_calls.h"
#include "DuraZavuzovi/login_thread.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/notices.h"
#include "DuraZavuzovi/subscription_window.h"
#include "DuraZavuzovi/workers.h"
#include "FOLLOWER_UI_ok.h"
#include "broker_client.h"
#include "get_signal.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "resource_updated_rc.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"
#include "robot/follower_thread.h"
#include "robot/thread_close.h"
#include "ui_function.hpp"

#include "ui_UI_BrokerPage_.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalMapper>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";

using robot::console;

// The version text of the Quotex client facade, which the module announces
// when it is loaded.
constexpr const char* kQuotexClientVersion = "2.6";

// The account mode under which the stop levels' base was taken; the base is
// compared only with balances of that mode.
global_value::SharedValue<std::optional<std::string>>& stop_base_mode()
{
    static global_value::SharedValue<std::optional<std::string>> mode;
    return mode;
}

global_value::SharedValue<FuturesExchangeOps>& installed_futures_ops()
{
    static global_value::SharedValue<FuturesExchangeOps> ops;
    return ops;
}

// Lets any thread emit a trade-list row on the window for as long as the
// window exists.
struct RowRelay {
    std::mutex mutex;
    DashboardWindow* window = nullptr;
};

// Draws the leader's signal key as dots: the key is a secret.
class MaskedKeyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->text.isEmpty())
            option->text = QString(8, QChar(0x2022));
    }
};

std::unique_ptr<FollowerControls> build_follower_controls(QWidget* owner)
{
    auto c = std::make_unique<FollowerControls>();
    c->panel = new QWidget(owner);
    c->panel->setObjectName(QStringLiteral("followerPanel"));
    c->panel->hide();
    auto* layout = new QVBoxLayout(c->panel);

    auto make = [&](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        layout->addWidget(widget);
        return widget;
    };
    c->tableWidget = make(new QTableWidget(0, 9, c->panel), "tableWidget");
    c->tableWidget->setHorizontalHeaderLabels({QStringLiteral("Email"), QStringLiteral("Nick Name"),
                                               QStringLiteral("Win"), QStringLiteral("Trades"),
                                               QStringLiteral("Profit"), QStringLiteral("Commission"),
                                               QStringLiteral("Mode"), QStringLiteral("Status"),
                                               QStringLiteral("Signal Key")});
    c->tableWidget->setItemDelegateForColumn(8, new MaskedKeyDelegate(c->tableWidget));
    c->StartButton = make(new QPushButton(QStringLiteral("Start"), c->panel), "StartButton");
    c->StopButton = make(new QPushButton(QStringLiteral("Stop"), c->panel), "StopButton");
    c->account_comboBox = make(new QComboBox(c->panel), "account_comboBox");
    c->account_comboBox->addItems({QStringLiteral("DEMO"), QStringLiteral("REAL")});
    c->signalTypecomboBox = make(new QComboBox(c->panel), "signalTypecomboBox");
    c->stop_loss_check = make(new QCheckBox(QStringLiteral("Stop Loss"), c->panel), "stop_loss_check");
    c->take_profit_check = make(new QCheckBox(QStringLiteral("Take Profit"), c->panel), "take_profit_check");
    c->take_profit = make(new QDoubleSpinBox(c->panel), "take_profit");
    c->stop_loss = make(new QDoubleSpinBox(c->panel), "stop_loss");
    c->winrate_accept = make(new QSpinBox(c->panel), "winrate_accept");

    // The signal-source panel: the vendor's signal in frame_64, the private
    // key in frame_61 with its key field in verticalLayout_40.
    c->frame_64 = make(new QFrame(c->panel), "frame_64");
    auto* admin_layout = new QVBoxLayout(c->frame_64);
    c->radioButton = new QRadioButton(QStringLiteral("Vez Edoved"), c->frame_64);
    c->radioButton->setObjectName(QStringLiteral("radioButton"));
    c->radioButton->setAutoExclusive(false);
    admin_layout->addWidget(c->radioButton);
    c->frame_61 = make(new QFrame(c->panel), "frame_61");
    c->verticalLayout_40 = new QVBoxLayout(c->frame_61);
    c->verticalLayout_40->setObjectName(QStringLiteral("verticalLayout_40"));
    c->radioButton_2 = new QRadioButton(QStringLiteral("Private Signal Key"), c->frame_61);
    c->radioButton_2->setObjectName(QStringLiteral("radioButton_2"));
    c->radioButton_2->setAutoExclusive(false);
    c->verticalLayout_40->addWidget(c->radioButton_2);
    c->lineEdit_MQTT_key = new QLineEdit(c->frame_61);
    c->lineEdit_MQTT_key->setObjectName(QStringLiteral("lineEdit_MQTT_key"));
    c->verticalLayout_40->addWidget(c->lineEdit_MQTT_key);

    c->AmountScaleradioButton = make(new QRadioButton(c->panel), "AmountScaleradioButton");
    c->SameAsPercentageButton = make(new QRadioButton(c->panel), "SameAsPercentageButton");
    c->AmountScale = make(new QDoubleSpinBox(c->panel), "AmountScale");
    c->SameAsPercentageSacle = make(new QDoubleSpinBox(c->panel), "SameAsPercentageSacle");
    c->BaseAmountradioButton = make(new QRadioButton(c->panel), "BaseAmountradioButton");
    c->BaseAmount = make(new QDoubleSpinBox(c->panel), "BaseAmount");
    c->BaseAmountpersentradioButton = make(new QRadioButton(c->panel), "BaseAmountpersentradioButton");
    c->BaseAmountpersent = make(new QDoubleSpinBox(c->panel), "BaseAmountpersent");
    return c;
}

}  // namespace

// ============================================================ module set-up

namespace module_init {

void shared_state()
{
    global_value::state();
}

void log_configuration()
{
    platform::log::install();
}

void broker_client_loggers()
{
    static std::once_flag once;
    std::call_once(once, [] { platform::log::set_logger_level("websocket", platform::log::Level::Debug); });
}

void icon_bundles()
{
    // The top-level bundle first, the window's own after it (the order in
    // which the forms that use them come up); a later load registers
    // nothing again.
    ::resource_updated_rc::bundle().load();
    Widgets::resource_updated_rc::bundle().load();
}

void legacy_form_attributes()
{
    FOLLOWER_UI_ok::initialise();
}

void announce()
{
    static std::once_flag once;
    std::call_once(once, [] { console(std::string(kQuotexClientVersion) + " quotex"); });
}

}  // namespace module_init

SubprocessArgs subprocess_args(bool include_stdout)
{
    SubprocessArgs args;
    args.stdout_pipe = include_stdout;
    return args;
}

// ======================================================== stop levels ===

std::pair<bool, std::optional<std::string>> check_need_stop()
{
    auto& st = global_value::state();
    const std::optional<double> balance_value = st.Balance.get();
    const std::optional<double> base = st.start_balance_value.get();
    const std::string mode = st.Account_Mode.get();
    const std::optional<std::string> base_mode = stop_base_mode().get();
    if (!balance_value || !std::isfinite(*balance_value) || !base || !std::isfinite(*base) || *base <= 0) {
        console("stop check skipped: no balance or no base balance yet");
        return {false, std::nullopt};
    }
    if (base_mode && *base_mode != mode) {
        console("stop check skipped: the base balance belongs to the other account mode");
        return {false, std::nullopt};
    }
    const double balance = *balance_value;
    const double win_percent = 100.0 * (balance / *base - 1.0);
    const double stop_loss = st.stop_loss.load();
    const double take_profit = st.take_profit.load();
    const bool levels_on = st.stop_loss_and_stop_profit_check.load();
    // int(balance) as Python writes it, for a balance of any size: a broker
    // can report more than a long long holds.
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", std::trunc(balance) + 0.0);
    console("win_percent " + platform::py::repr(win_percent) + " balance " + platform::py::repr(balance) +
            " start " + platform::py::repr(*base) + " stop_loss " + platform::py::repr(stop_loss) +
            " take_profit " + platform::py::repr(take_profit));
    if (win_percent < -1 * stop_loss && levels_on) {
        console("need stop_loss");
        return {true, "Robot Stop\nStop Loss:" + platform::py::repr(stop_loss) + "% Balance: " + std::string(whole)};
    }
    if (win_percent > take_profit && levels_on) {
        console("need take_profit");
        return {true, "Robot Stop\nTake Profit:" + platform::py::repr(take_profit) + "% Balance: " + std::string(whole)};
    }
    return {false, std::nullopt};
}

void rebase_stop_levels()
{
    if (global_value::state().Start.load())
        window_detail::take_stop_base();
}

namespace window_detail {

void take_stop_base()
{
    auto& st = global_value::state();
    st.start_balance_value.set(st.Balance.get());
    stop_base_mode().set(st.Account_Mode.get());
}
bool stop_base_missing()
{
    auto& st = global_value::state();
    const std::optional<double> base = st.start_balance_value.get();
    const std::optional<std::string> mode = stop_base_mode().get();
    return !base || !std::isfinite(*base) || *base <= 0 || !mode || *mode != st.Account_Mode.get();
}
}  // namespace window_detail

// ================================================ futures exchange ops ===

void set_futures_exchange_ops(FuturesExchangeOps ops)
{
    installed_futures_ops().set(std::move(ops));
}

FuturesExchangeOps futures_exchange_ops()
{
    return installed_futures_ops().get();
}

// ================================================= the program's end ===

namespace {
// Read and set on the GUI thread only.
bool g_closing_for_the_end = false;
}  // namespace

void close_windows_for_the_end()
{
    const bool before = g_closing_for_the_end;
    g_closing_for_the_end = true;
    QApplication::closeAllWindows();
    g_closing_for_the_end = before;
}

bool closing_for_the_end()
{
    return g_closing_for_the_end;
}

// ============================================================ threads ===

namespace {

// Tells a thread of the window to end: a signal receiver ends its session,
// a worker stops.
void tell_to_stop(QThread* thread)
{
    if (auto* receiver = qobject_cast<Signal*>(thread))
        receiver->stop();
    stop_worker(thread);
}

// Runs `wait` on a thread of its own while this thread goes on handling its
// events, and returns its result once it is over. What wakes this thread is
// the end of `wait` itself, posted to it, so `wait` keeps the deadlines it
// was given. Where this thread runs no event loop, `wait` runs here.
bool wait_handling_events(const std::function<bool()>& wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return wait();
    QObject wake;
    std::atomic<bool> over{false};
    bool result = false;
    std::exception_ptr error;
    std::thread waiter([&] {
        try {
            result = wait();
        } catch (...) {
            error = std::current_exception();
        }
        over = true;
        QMetaObject::invokeMethod(&wake, [] {}, Qt::QueuedConnection);
    });
    // Not the event loop's exec: a quit asked for meanwhile ends the
    // application's loop once the close is over, not this wait.
    while (!over.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    waiter.join();
    if (error)
        std::rethrow_exception(error);
    return result;
}

// The threads of `threads` still running.
std::size_t running(const std::vector<QThread*>& threads)
{
    return static_cast<std::size_t>(
        std::count_if(threads.begin(), threads.end(), [](const QThread* thread) { return thread->isRunning(); }));
}

QString counted(std::size_t n, const char* one, const char* many)
{
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

// "2 trades and 1 copied trade".
QString in_flight_text(std::size_t trades, std::size_t copies)
{
    QStringList parts;
    if (trades > 0 || copies == 0)
        parts << counted(trades, "trade", "trades");
    if (copies > 0)
        parts << counted(copies, "copied trade", "copied trades");
    return parts.join(QStringLiteral(" and "));
}

// Turns off every control of the window that would start or change
// anything, its actions (the log viewer) and its context menu, whose own
// event loop would hold the close's wait.
void turn_controls_off(QWidget& window)
{
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QLineEdit*>(w))
            w->setEnabled(false);
    }
    for (QAction* action : window.actions())
        action->setEnabled(false);
    window.setContextMenuPolicy(Qt::NoContextMenu);
}

void show_closing_notice(DashboardWindow& window, const QString& text)
{
    if (!window.closingNotice) {
        auto* notice = new QLabel(&window);
        notice->setObjectName(QStringLiteral("closingNotice"));
        notice->setTextFormat(Qt::PlainText);
        notice->setAlignment(Qt::AlignCenter);
        notice->setStyleSheet(QStringLiteral(
            "QLabel#closingNotice{ background-color:#FF7803; color:#FFFFFF; font-weight:bold; font-size:16px; }"));
        notice->setGeometry(0, 0, window.width(), 44);
        window.closingNotice = notice;
    }
    window.closingNotice->setText(text);
    window.closingNotice->show();
    window.closingNotice->raise();
}

// While it exists, a close of the window by the window system (its close
// button clicked again) is dropped: Qt would take it for a close already
// done and take the window off the screen while the first close waits.
class SecondClosesIgnored : public QObject {
public:
    explicit SecondClosesIgnored(QWidget& window) : handle_(window.windowHandle())
    {
        if (handle_)
            handle_->installEventFilter(this);
    }
    ~SecondClosesIgnored() override
    {
        if (handle_)
            handle_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }

private:
    QPointer<QWindow> handle_;
};

}  // namespace

void RetireThread::operator()(QThread* thread) const
{
    if (!thread)
        return;
    tell_to_stop(thread);
    retire_worker(thread);
}

// ========================================================== the window ===

DashboardWindow::DashboardWindow(const QString& email_, const QString& password_, int isParam)
    : QWidget(nullptr), email(email_), password(password_), broker_calls(std::make_unique<BrokerCalls>(this))
{
    broker_calls->start();
    if (isParam == 1) {
        // A login host: it only logs in and hands the result on.
        loginNew(email, password);
        isLoginSafe = false;
        return;
    }
    isInit = false;
    isLoginSafe = true;
    // The trading window takes orders from its start until its close begins.
    robot::resume_trades();
    auto& st = global_value::state();

    // The newest version is asked for before anything is shown.
    const version_check::Outcome version = version_check::check_program_version(st.follower_version_check, st.version);

    // Any thread adds a row to the trade list through the shared signal.
    auto relay = std::make_shared<RowRelay>();
    relay->window = this;
    st.sent_tableWidget_signal.set(
        [relay](const QString& order_id, const QString& pair, const QString& signal, const QString& order_data,
                const QString& exp_data, double result) {
            if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
                // On the GUI thread the window cannot go away meanwhile, and
                // the slot runs at once: no lock held while it runs.
                DashboardWindow* window = nullptr;
                {
                    std::lock_guard lock(relay->mutex);
                    window = relay->window;
                }
                if (window)
                    Q_EMIT window->sent_tableWidget_signal(order_id, pair, signal, order_data, exp_data, result);
                return;
            }
            std::lock_guard lock(relay->mutex);
            if (relay->window)
                Q_EMIT relay->window->sent_tableWidget_signal(order_id, pair, signal, order_data, exp_data, result);
        });
    row_relay = relay;
    connect(this, &DashboardWindow::sent_tableWidget_signal, this, &DashboardWindow::get_tableWidget_signal);
    need_keep_connect = false;

    if (version.kind == version_check::Outcome::Kind::Newer) {
        const notices::Notice notice = notices::newer_version(version.newest);
        ui_function::message_box(notice.title, notice.text);
        // Modal: returns once the trader has closed it.
        msgbox = new MsgBoxDialog(this, notice.title, notice.text, QStringLiteral("Download"),
                                  platform::settings::value(QStringLiteral("vendor/download_url")));
        version_check::exit_process(0);
        // Only a test's exit function comes back here: the window stays unbuilt.
        return;
    }

    // The login dialog logs in through the broker login thread.
    static std::once_flag login_attempts_installed;
    std::call_once(login_attempts_installed, [] { install_login_thread_attempts(); });

    table_cache.clear();
    max_line = 0;

    ui = std::make_unique<Ui_BrokerPage>();
    ui->setupUi(this);

    ui->win_perc->hide();
    circularProgress = new Widgets::CircularProgressBar();
    ui->cp_vlayout->addWidget(circularProgress);
    circularProgress->setPercentage(0);

    trade_list = std::make_unique<TradeList>(ui->listWidget);

    // The trading log: a strip at the bottom of the trade list's area, shown
    // once it has something to say (the list then ends above it).
    TradingLists = new QPlainTextEdit(ui->listWidget->parentWidget());
    TradingLists->setObjectName(QStringLiteral("TradingLists"));
    TradingLists->setReadOnly(true);
    TradingLists->setStyleSheet(
        QStringLiteral("QPlainTextEdit#TradingLists{ background-color:#1D273A; color:#FFFFFF; border:0px; }"));
    const QRect list_area = ui->listWidget->geometry();
    TradingLists->setGeometry(list_area.x(), list_area.y() + list_area.height() - 110, list_area.width(), 110);
    TradingLists->hide();

    follower = build_follower_controls(this);

    // The signal-history link is not offered.
    ui->groupBox_16->hide();
    ui->stackedWidget->setCurrentIndex(0);

    isInit = false;
    curDate = QString();
    setWindowTitle(QStringLiteral("Pexaron Signal v") + QString::fromStdString(st.version));
    need_keep_connect = false;
    ui_function::set_icon(this);
    install_log_view_opener();
    _thread_trade_buy.clear();

    // Each Connect button gives its broker number.
    mapper = new QSignalMapper(this);
    brokerSelected = QString();
    const std::pair<QPushButton*, int> connect_buttons[] = {
        {ui->olympConnectBtn, 1},       {ui->IQConnectBtn, 2},        {ui->quotexConnectBtn, 3},
        {ui->binanceConnectBtn, 4},     {ui->binanceTestConnectBtn, 5}, {ui->pocketOptionConnectBtn, 6},
        {ui->derivConnectBtn, 7},
    };
    for (const auto& [button, number] : connect_buttons)
        mapper->setMapping(button, number);
    for (const auto& [button, number] : connect_buttons)
        connect(button, &QPushButton::clicked, mapper, qOverload<>(&QSignalMapper::map));

    ui->label_12->setPixmap(QPixmap(global_value::resource_path(QStringLiteral("deriv.png"))));

    connect(mapper, &QSignalMapper::mappedInt, this, &DashboardWindow::StartButtonClick);

    // Orange until a live account is chosen.
    ui->lineEdit->setStyleSheet(QStringLiteral("color:#FF7803;\nbackground-color:#1D273A"));
    ui->TotalAmount->setStyleSheet(QStringLiteral("color:#FF7803"));

    // The start page's information carousel.
    connect(ui->toolButton, &QToolButton::clicked, this, &DashboardWindow::textStackWidgetLeftBtn);
    connect(ui->toolButton_2, &QToolButton::clicked, this, &DashboardWindow::textStackWidgetRightBtn);
    ui->stackedWidget_2->setCurrentIndex(0);
    changeTextWidgetLineColor(0);

    ui->profit_tooltip->setToolTip(QStringLiteral("Target Profits= Capital + profit"));
    ui->stoplost_tooltip->setToolTip(QStringLiteral("Stop Loss = Capital - loss"));
    ui->martingle_tt->setToolTip(QStringLiteral("Next Trade Amount = lost amount x Multiplyer amount"));
    ui->filter_tt->setToolTip(QStringLiteral("Profit Filter = Profit payout by broker"));

    totalRows = 0;
}

void DashboardWindow::finish_trades_in_flight(CloseWaits how)
{
    // A close asked for while the close waits, or once it is over (the
    // destructor after the close event), is that same close: it has had its
    // waits, every trade has ended, and nothing new has started since. A copy
    // it left running is the follower's exit hook's to end.
    if (closing)
        return;
    closing = true;
    // From the moment the close begins, no new order goes out: a signal still
    // queued for this window, a trade not yet at its order and a copy of the
    // leader are not placed. (A login host places no order.)
    if (isLoginSafe)
        robot::stop_new_orders();
    // The follower's copies end with the program too, on the same links.
    robot::FollowerThreads& copies = robot::FollowerThreads::instance();
    if (!trades_in_flight() && copies.running() == 0)
        return;
    std::vector<QThread*> trades;
    for (const auto& trade : _thread_trade_buy)
        if (trade)
            trades.push_back(trade.get());
    const std::chrono::seconds limit(
        std::max(0, platform::settings::int_value(QStringLiteral("trade/exit_wait_seconds"))));
    platform::log::info(kLogger, "closing with trades in flight: waiting up to " + std::to_string(limit.count()) +
                                     " s for their results");

    // While the close waits, the window stays painted and says what it waits
    // for; a result that comes is shown as ever, but nothing new starts: the
    // controls are off, a second close is ignored and no box asks anything.
    const bool live = how == CloseWaits::HandlingEvents;
    struct Waiting {
        bool& flag;
        ~Waiting() { flag = false; }
    } waiting{close_waiting};
    close_waiting = live;
    const ui_function::BoxesHeld boxes;
    std::optional<SecondClosesIgnored> second_closes;
    if (live) {
        second_closes.emplace(*this);
        turn_controls_off(*this);
    }
    const auto wait = [live](const std::function<bool()>& until_over) {
        return live ? wait_handling_events(until_over) : until_over();
    };
    const auto say = [&](const QString& text) {
        if (live)
            show_closing_notice(*this, text);
    };
    const auto still_running = [&] { return in_flight_text(running(trades), copies.running()); };

    // A result that is about to come is still taken, a copy's as a trade's,
    // all within the one wait.
    say(QStringLiteral("Closing: waiting up to %1 s for %2 in flight").arg(limit.count()).arg(still_running()));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (wait([&] {
            const bool trades_ended = robot::wait_threads_until(trades, deadline);
            return copies.wait_until(deadline) && trades_ended;
        }))
        return;
    // The rest are interrupted: no order goes out any more, and closing the
    // broker client ends the waits for answers and results, which the trades
    // then record as interrupted. The close itself waits too (a client's
    // receive thread, its log-out), so it is waited for as the trades are.
    platform::log::error(kLogger, "closing with trades in flight: they are interrupted");
    robot::interrupt_trades();
    if (const std::shared_ptr<BrokerClient> client = global_value::state().login_session->login_broker.get()) {
        say(QStringLiteral("Closing: waiting for the broker link to close"));
        wait([&] {
            try {
                client->close();
            } catch (const std::exception& e) {
                platform::log::error(kLogger, std::string("closing the broker client failed: ") + e.what());
            }
            return true;
        });
    }
    // What the trades and copies still do once interrupted (record the
    // interruption, report a copy to the vendor's server) gets one more
    // wait, the same for both.
    say(QStringLiteral("Closing: what was still in flight is interrupted; waiting up to %1 s for %2 to end")
            .arg(limit.count())
            .arg(still_running()));
    const auto after_the_interrupt = std::chrono::steady_clock::now() + limit;
    if (wait([&] {
            const bool interrupted_trades_ended = robot::wait_threads_until(trades, after_the_interrupt);
            copies.wait_until(after_the_interrupt);
            return interrupted_trades_ended;
        }))
        return;
    // Every wait of a trade has a deadline of its own: no trade thread
    // outlives the window. A copy still running is left to the follower's
    // exit hook, which ends its calls to the vendor's server.
    platform::log::error(kLogger, "waiting for trade threads to end before closing");
    say(QStringLiteral("Closing: waiting for %1 to end").arg(in_flight_text(running(trades), 0)));
    wait([&] {
        for (QThread* trade : trades)
            trade->wait();
        return true;
    });
}

DashboardWindow::~DashboardWindow()
{
    finish_trades_in_flight(CloseWaits::Blocking);
    if (row_relay) {
        auto* relay = static_cast<RowRelay*>(row_relay.get());
        std::lock_guard lock(relay->mutex);
        relay->window = nullptr;
    }
    // Every thread of the window is told to stop, given a short while to end
    // together, and then waited for: none is left running into process exit
    // (a stopped worker ends at its next check, a stopped login closes its
    // link, and every call they may be in has a deadline of its own).
    std::vector<QThread*> threads = {_Login_thread.get(),
                                     _thread_Period_update_balance.get(),
                                     _thread_Period_check_news.get(),
                                     _thread_Period_update_winrate.get(),
                                     _thread_UPDATE_futures_orderbook_ticker.get(),
                                     _thread_check_connect_gg.get(),
                                     _thread_Binance_doing_change_leverage.get(),
                                     _thread_futures_exchange_info.get(),
                                     _thread_Ping_To_Leader.get(),
                                     _thread_Signal.get()};
    for (const auto& relay : _thread_Send_to_telegram_zmq)
        threads.push_back(relay.get());
    threads.erase(std::remove(threads.begin(), threads.end(), nullptr), threads.end());
    for (QThread* thread : threads)
        tell_to_stop(thread);
    if (robot::wait_threads_until(threads, std::chrono::steady_clock::now() + std::chrono::seconds(5)))
        return;
    for (QThread* thread : threads) {
        if (thread->isRunning()) {
            platform::log::error(kLogger, "waiting for the thread " + thread->objectName().toStdString() +
                                              " (" + thread->metaObject()->className() + ") to end before closing");
            thread->wait();
        }
    }
}

}  // namespace DuraZavuzovi
