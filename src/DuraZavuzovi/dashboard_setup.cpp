// The window's set-up half: the version check, broker selection and the
// start page, the login flow with its re-login, the session's workers, the
// per-broker settings store with its controls, the news pause settings, the
// account mode and the information carousel.
#include "DuraZavuzovi/durazavuzovi.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/broker_calls.h"
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/login_thread.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/subscription_window.h"
#include "DuraZavuzovi/workers.h"
#include "broker_client.h"
#include "get_signal.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "logview.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/program_instance.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"
#include "robot/digital.h"
#include "ui_function.hpp"

#include "ui_UI_BrokerPage_.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";

using global_value::SharedState;
using robot::console;

global_value::SharedState& gv()
{
    return global_value::state();
}

std::string broker_name()
{
    // An unset broker name reads as empty text, so the comparisons with the broker constants
    // further down need no check of their own for a session without a broker.
    return gv().login_session->broker_name.get().value_or("");
}

QString upper_currency()
{
    return QString::fromStdString(gv().currency.get()).toUpper();
}

QString name_of(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

const QString kSettingsScope = QStringLiteral("Dozudiru_Rovoz_UvirUrovAdiro_DUde");
const std::string kSettingsNotKept =
    "The trading settings are not kept: the session trades with the values the dashboard shows, and they are "
    "lost when the program closes.";

// Said once a run, after the first login: a program without a lock of its
// own cannot be told from one that has ended, so what it leaves in flight
// when it ends abruptly is never recorded at a later login.
void tell_once_of_no_instance_lock()
{
    static std::atomic<bool> told{false};
    const std::optional<platform::instance::LockFailure> failure = platform::instance::lock_failure();
    // The failure is tested before the flag: a login without one leaves the flag false, so a
    // failure first seen at a later login still gets its box. exchange reads and sets in one step,
    // so two callers cannot both find it unset.
    if (!failure || told.exchange(true))
        return;
    ui_function::message_box(
        QStringLiteral("Orders in Flight"),
        QString::fromStdString("This program could not lock a file of its own in " + failure->folder + ": " +
                               failure->reason +
                               ". The results of its orders are still recorded as they come, but if the program "
                               "ends abruptly (killed, or the computer switched off) while an order waits for its "
                               "result, no later login can tell that the program has ended: that order cannot "
                               "then be recovered and gets no record. Check such a trade on the broker."),
        QString(), QMessageBox::Warning);
}

// Said once a run, after the login at which it first happened: an order in
// flight of another program stays in flight when whether that program still
// runs cannot be told, so it is never recorded if that program has ended.
void tell_once_of_untold_instances()
{
    static std::atomic<bool> told{false};
    const std::optional<platform::instance::LockFailure> failure = platform::instance::probe_failure();
    // As above, the flag is spent only when there is something to tell. The probe may fail first
    // at the second or third login of a run, and that one must still show the box.
    if (!failure || told.exchange(true))
        return;
    ui_function::message_box(
        QStringLiteral("Orders in Flight"),
        QString::fromStdString("Whether another program that placed orders on this account still runs cannot be "
                               "told: its file in " +
                               failure->folder + " cannot be locked: " + failure->reason +
                               ". Its orders that wait for their results are left as they are: if that program has "
                               "ended, they get no record at this login. Check such trades on the broker."),
        QString(), QMessageBox::Warning);
}

// Account-mode display looks.
const QString kLiveLineStyle = QStringLiteral("color:#07D01E;\n            background-color:#1D273A");
const QString kDemoLineStyle = QStringLiteral("color:#FF7803;\n            background-color:#1D273A");
const QString kLiveAmountStyle = QStringLiteral("color:#07D01E");
const QString kDemoAmountStyle = QStringLiteral("color:#FF7803");
// The display as it is before any login, and as Binance live sets it.
const QString kStartLineStyle = QStringLiteral("color:#FF7803;\nbackground-color:#1D273A");
const QString kBinanceLiveLineStyle = QStringLiteral("color:#07D01E;\nbackground-color:#1D273A");

// Carousel position lines.
const QString kDimFirstLineStyle = QStringLiteral("\n        color: rgba(255,255,255,0.2);");
const QString kDimLineStyle = QStringLiteral("\n        color:rgba(255,255,255,0.2);");
const QString kMarkedLineStyle = QStringLiteral("\n            color:#2F50FF;");
// Tied to the three line frames in changeTextWidgetLineColor: a larger value here would let an
// index past the end of that array through. The two arrow handlers also take their wrap-around
// from it.
constexpr int kCarouselPages = 3;

// News impact levels: the calendar's impact titles.
const std::string kLowImpact = "Low Impact Expected";
const std::string kMediumImpact = "Medium Impact Expected";
const std::string kHighImpact = "High Impact Expected";

// The manual martingale steps 1 to 8: field and store key.
std::array<std::pair<QDoubleSpinBox*, const char*>, 8> manual_steps(Ui_BrokerPage& ui)
{
    // The widget numbers do not follow the steps; the position in this array does.
    // Manual_Martingale_aount_change numbers the stakes by this order, so mulEdit_29 is step 2 and
    // mulEdit_25 is step 8. Swapping two rows would swap two stakes in trading while the form
    // still looked the same.
    return {{{ui.mulEdit_19, "mulEdit_19_new"},
             {ui.mulEdit_29, "mulEdit_29_new"},
             {ui.mulEdit_21, "mulEdit_21_new"},
             {ui.mulEdit_27, "mulEdit_27_new"},
             {ui.mulEdit_23, "mulEdit_23_new"},
             {ui.mulEdit_31, "mulEdit_31_new"},
             {ui.mulEdit_33, "mulEdit_33_new"},
             {ui.mulEdit_25, "mulEdit_25_new"}}};
}

// The broker of each Connect button: session broker name, window selection,
// icon name for the login dialog (empty: the Deriv picture file).
struct BrokerTile {
    int number;
    std::string_view broker;
    const char* selected;
    const char* icon;
};
// Numbers 4 and 5 share one session broker name. What separates them is the testnet flag, which
// StartButtonClick sets to false for 4 and to true for 5, so code that sees the broker name alone
// cannot tell the two apart.
constexpr BrokerTile kTiles[] = {
    {1, SharedState::broker_name_Olymp_Trade, "Olymp Trade", "OlympTradeIcon.png"},
    {2, SharedState::broker_name_VO_VAVIVE, "IQ Option", "VO_VaviveIcon.png"},
    {3, SharedState::broker_name_Quotex, "Quotex", "QuotexIcon.png"},
    {4, SharedState::broker_name_Binance, "Binance", "BinanceIcon.png"},
    {5, SharedState::broker_name_Binance, "Binance", "BinanceIcon.png"},
    {6, SharedState::broker_name_Pocket_option, "Pocket Option", "PocketOptionIcon.png"},
    {7, SharedState::broker_name_Deriv_option, "Deriv", ""},
};

const BrokerTile* tile_of(int number)
{
    // The result points into the constant table and stays valid for the whole run. Null means a
    // button number without a row, and the callers then leave the selection as it was.
    for (const BrokerTile& tile : kTiles)
        if (tile.number == number)
            return &tile;
    return nullptr;
}

// A value of the settings store as a number; absent or unreadable text reads
// as 0, which the field then clamps to its range.
double stored_number(QSettings& store, const QString& key)
{
    bool ok = false;
    const double value = store.value(key).toDouble(&ok);
    // Qt reads texts such as "nan" and "inf" as valid numbers, so ok alone is not enough. Without
    // the finite test such a value would reach a spin box and, from there, the stake or the stop
    // levels.
    return ok && std::isfinite(value) ? value : 0.0;
}

// A switch of the settings store; absent or unreadable reads as off.
bool stored_flag(QSettings& store, const QString& key)
{
    const QVariant value = store.value(key);
    // A value set during this run can come back as a real bool, while one read from a settings
    // file comes back as text. Both forms are accepted, so a switch reads the same before and
    // after a restart.
    if (value.type() == QVariant::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

int whole(double value)
{
    // Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3 and 4.9999999
    // becomes 5. A plain cast would cut the second to 4 and lose a step or a minute.
    return static_cast<int>(std::lround(value));
}

global_value::SharedValue<version_check::ProcessExit>& process_exit_function()
{
    // The holder lives inside the function, so it is built at first use and is ready even when it
    // is set during another file's static initialisation.
    static global_value::SharedValue<version_check::ProcessExit> fn;
    return fn;
}

global_value::SharedValue<CandlesStreamStarter>& olymptrade_candles()
{
    static global_value::SharedValue<CandlesStreamStarter> starter;
    return starter;
}

std::chrono::seconds relogin_pause()
{
    // The lower bound of one second keeps a setting of 0 or less from letting failed re-logins
    // follow each other without a pause.
    return std::chrono::seconds(std::max(1, platform::settings::int_value(QStringLiteral("login/relogin_pause_seconds"))));
}

// A re-login that never reported ends up abandoned after this long.
std::chrono::seconds relogin_deadline()
{
    // The login's own time limit plus 30 seconds: a setting of 60 gives 90. With a setting of 0,
    // or a negative one, the result is still 30, so a re-login has some time to report before
    // update_check_connect gives it up.
    return std::chrono::seconds(
        std::max(30, platform::settings::int_value(QStringLiteral("login/timeout_seconds")) + 30));
}

// Lets no exception out and accepts a null client, so callers can hand over whatever the session
// holds. A client that fails to log out must not stop the next login, which in loginNew starts
// after this close.
void close_client_quietly(const std::shared_ptr<BrokerClient>& client)
{
    if (!client)
        return;
    try {
        client->close();
    } catch (const std::exception& e) {
        console(std::string("closing the broker client failed: ") + e.what());
    } catch (...) {
        console("closing the broker client failed");
    }
}

}  // namespace

// ====================================================== version check ===

namespace version_check {

namespace {

// Turns "1.10.3" into 1, 10 and 3. Line feeds are dropped wherever they stand and blanks are
// trimmed from the ends; a blank inside, a letter, a sign or an empty part makes the whole text
// unreadable, because half a version would compare wrongly.
std::optional<std::vector<unsigned long long>> version_parts(std::string_view text)
{
    std::string cleaned;
    for (char c : text)
        if (c != '\n')
            cleaned += c;
    const auto first = cleaned.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::nullopt;
    cleaned = cleaned.substr(first, cleaned.find_last_not_of(" \t\r") - first + 1);
    std::vector<unsigned long long> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = cleaned.find('.', start);
        const std::string part = cleaned.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Eighteen digits fit in unsigned long long, so the stoull below cannot overflow and
        // throw. The empty test catches "1..2" and also "1.2.": after the last dot, start equals
        // the text's length and substr gives an empty part there.
        if (part.empty() || part.size() > 18)
            return std::nullopt;
        // The cast matters: isdigit has undefined behaviour for a negative char, and bytes above
        // 127 can be negative when the server's answer is not plain ASCII.
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        parts.push_back(std::stoull(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

// Gives -1, 0 or 1 for a below, equal to or above b, and nothing when either text is no version.
// Parts compare as numbers, so 1.10 is above 1.9, although it would sort below it as text.
std::optional<int> compare_versions(std::string_view a, std::string_view b)
{
    auto pa = version_parts(a);
    auto pb = version_parts(b);
    if (!pa || !pb)
        return std::nullopt;
    const std::size_t n = std::max(pa->size(), pb->size());
    // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and "1.2" is
    // below "1.2.1".
    pa->resize(n, 0);
    pb->resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if ((*pa)[i] != (*pb)[i])
            return (*pa)[i] < (*pb)[i] ? -1 : 1;
    }
    return 0;
}

// Ends in an outcome for each failure it meets instead of throwing: no address returns the outcome
// as first built, a failed or missing reply gives NoAnswer, and a text that is no version gives
// Unreadable. The caller therefore has to look at kind before it uses newest.
Outcome check_program_version(const std::string& url, const std::string& own)
{
    Outcome outcome;
    if (url.empty()) {
        console("no version address is set (setting vendor/version_url or vendor/base): version check skipped");
        return outcome;
    }
    std::optional<platform::HttpResponse> reply;
    try {
        interaction_with_server::Retry retry;
        const int limit = platform::settings::int_value(QStringLiteral("vendor/version_timeout_seconds"));
        // Zero or a negative setting leaves the limit that Retry brings itself, so it does not
        // mean "give up at once".
        if (limit > 0)
            retry.give_up_after = std::chrono::seconds(limit);
        // An exception leaves reply empty, so a thrown error and a missing answer take the same
        // path below.
        reply = interaction_with_server::get_from_server(url, retry);
    } catch (const std::exception& e) {
        console(std::string("version query failed: ") + e.what());
    } catch (...) {
        console("version query failed");
    }
    if (!reply) {
        console("the version server gave no answer in time: version check skipped");
        outcome.kind = Outcome::Kind::NoAnswer;
        return outcome;
    }
    QString newest = QString::fromStdString(reply->text);
    newest.remove(QLatin1Char('\n'));
    outcome.newest = newest;
    // The server's version is the first argument, so a positive order means that it is the newer
    // one: 2.1 against an own 2.0.5 gives 1. An own version that cannot be read also ends as
    // Unreadable here.
    const std::optional<int> order = compare_versions(newest.toStdString(), own);
    if (!order) {
        // The answer may be anything, such as a whole error page. The log gets at most its first
        // 80 characters, with secrets masked.
        std::string excerpt = newest.left(80).toStdString();
        console("the version answer is no version, check skipped: " + platform::log::mask_secrets(excerpt));
        outcome.kind = Outcome::Kind::Unreadable;
        return outcome;
    }
    // A server version below the program's own also counts as Current, so a build ahead of the
    // published one is not told to update.
    outcome.kind = *order > 0 ? Outcome::Kind::Newer : Outcome::Kind::Current;
    return outcome;
}

// Hands back the function that was set before, so a caller that replaces it for a while can put it
// back. Setting an empty function brings back std::exit.
ProcessExit set_process_exit(ProcessExit exit)
{
    return process_exit_function().exchange(std::move(exit));
}

void exit_process(int code)
{
    // The function is taken out of the holder first and then called, so it may itself set another
    // one. If it returns, exit_process returns too; code after a call must not count on the
    // program having ended.
    if (const ProcessExit fn = process_exit_function().get()) {
        fn(code);
        return;
    }
    std::exit(code);
}

}  // namespace version_check

void set_olymptrade_candles_stream(CandlesStreamStarter starter)
{
    // start_session reads this when an Olymp Trade session starts, so it must be set before that
    // login. Setting it later affects the next session, not the running one.
    olymptrade_candles().set(std::move(starter));
}

// ================================================= start-page carousel ===

void DashboardWindow::changeTextWidgetLineColor(int ind)
{
    ui->line_3->setStyleSheet(kDimFirstLineStyle);
    ui->line_4->setStyleSheet(kDimLineStyle);
    ui->line_5->setStyleSheet(kDimLineStyle);
    QFrame* const lines[] = {ui->line_3, ui->line_4, ui->line_5};
    // The three lines are dimmed first, so an index outside 0 to 2, such as the -1 of a stack
    // without pages, leaves none of them marked.
    if (ind >= 0 && ind < kCarouselPages)
        lines[ind]->setStyleSheet(kMarkedLineStyle);
}

void DashboardWindow::textStackWidgetLeftBtn()
{
    const int page = ui->stackedWidget_2->currentIndex();
    // Wraps at the left end: page 2 goes to 1, page 0 goes to 2, and -1 for "no page" is treated
    // like page 0.
    ui->stackedWidget_2->setCurrentIndex(page <= 0 ? kCarouselPages - 1 : page - 1);
    // The index is read back from the stack instead of reusing the wanted one: the stack ignores
    // an index it has no page for, and the marked line must match the page that really shows.
    changeTextWidgetLineColor(ui->stackedWidget_2->currentIndex());
}

void DashboardWindow::textStackWidgetRightBtn()
{
    const int page = ui->stackedWidget_2->currentIndex();
    ui->stackedWidget_2->setCurrentIndex(page >= kCarouselPages - 1 ? 0 : page + 1);
    changeTextWidgetLineColor(ui->stackedWidget_2->currentIndex());
}

// Methods the window keeps but nothing calls; the controls they served are
// not part of this window.
void DashboardWindow::hide_new_feature() {}
void DashboardWindow::modify_email(const QString&) {}
void DashboardWindow::editOlympTrade() {}
void DashboardWindow::editQuotext() {}
void DashboardWindow::editIQOption() {}
void DashboardWindow::editBinance() {}
void DashboardWindow::editBinanceTestnet() {}
void DashboardWindow::editPocketOption() {}
void DashboardWindow::initLoginBrokersCred() {}
void DashboardWindow::lineEdit_email_change(const QString&) {}
void DashboardWindow::lineEdit_password_change(const QString&) {}
void DashboardWindow::set_online_label() {}
void DashboardWindow::set_offline_label() {}
void DashboardWindow::checkBox_PROFIT_FILTER_new_click() {}
void DashboardWindow::lineEdit_MQTT_key_change(const QString&) {}
std::optional<std::string> DashboardWindow::OLYM_check_user_data(const QString&)
{
    return std::nullopt;
}
void DashboardWindow::telegram_button_Click() {}
void DashboardWindow::amount_radiobutton_update_qset() {}
void DashboardWindow::AmountScaleradioButton_change() {}
void DashboardWindow::SameAsPercentageButton_change() {}
void DashboardWindow::BaseAmountradioButton_change() {}
void DashboardWindow::BaseAmountpersentradioButton_change() {}
QString DashboardWindow::retrieve_name(const QVariant&)
{
    return QString();
}
void DashboardWindow::take_profit_check_Change() {}
void DashboardWindow::take_profit_change() {}
void DashboardWindow::stop_loss_change() {}
void DashboardWindow::init_ui() {}
void DashboardWindow::get_close_signal() {}

void DashboardWindow::telegram_chat_id_change(const QString& text)
{
    global_value::guarded("DashboardWindow.telegram_chat_id_change", [&] {
        // When the text gives no number, the empty value replaces the earlier id. A half-deleted
        // entry therefore does not leave the old chat in force.
        const std::optional<long long> id = platform::py::to_int(text.toStdString());
        gv().chat_id.set(id);
    });
}

void DashboardWindow::amount_set_enable(bool check)
{
    global_value::guarded("DashboardWindow.amount_set_enable", [&] {
        FollowerControls& c = *follower;
        for (QWidget* w : std::initializer_list<QWidget*>{c.AmountScaleradioButton, c.SameAsPercentageButton,
                                                          c.AmountScale, c.SameAsPercentageSacle,
                                                          c.BaseAmountradioButton, c.BaseAmount,
                                                          c.BaseAmountpersentradioButton, c.BaseAmountpersent})
            w->setEnabled(check);
    });
}

void DashboardWindow::GO_BACK_Login()
{
    global_value::guarded("DashboardWindow.GO_BACK_Login", [&] {
        robot::digital::clear_follower_clients();
        // The exchange runs while the job is being built, on this thread: the session is without a
        // client at once, and the job holds the last reference it needs to close the old one
        // afterwards.
        broker_calls->call("DashboardWindow.GO_BACK_Login",
                           [client = gv().login_session->login_broker.exchange(nullptr)] { close_client_quietly(client); },
                           {});
        console("there is no login window to go back to");
    });
}

void DashboardWindow::switchBrokerClicked()
{
    // Changes the display only: the client, the session's workers and the settings store are left
    // as they are here.
    ui->stackedWidget->setCurrentIndex(0);
    trade_list->clear();
    totalRows = 0;
}

void DashboardWindow::LogViewButton_Click()
{
    global_value::guarded("DashboardWindow.LogViewButton_Click", [&] {
        // A new window each time; the one kept before goes, its refresh
        // thread stopped first.
        delete log_view_cams.data();
        auto* window = new logview::Log_View_Window();
        log_view_cams = window;
        // Not a child of this window: gone at the latest when the program ends.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
        window->show();
    });
}

void DashboardWindow::install_log_view_opener()
{
    // The form has no control for the log viewer: a window action opens it,
    // by Ctrl+L or from the window's context menu.
    auto* open = new QAction(QStringLiteral("Log View"), this);
    open->setObjectName(QStringLiteral("logViewAction"));
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    connect(open, &QAction::triggered, this, &DashboardWindow::LogViewButton_Click);
    addAction(open);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void DashboardWindow::_print_all_set_info()
{
    auto& st = gv();
    console("BaseAmount " + platform::py::repr(st.BaseAmount.load()) + " multiplayer " +
            platform::py::repr(st.multiplayer.load()) + " step " + std::to_string(st.step.load()) + " take_profit " +
            platform::py::repr(st.take_profit.load()) + " stop_loss " + platform::py::repr(st.stop_loss.load()) +
            " profit_filter " + platform::py::repr(st.profit_filter.load()) + " trade_minute " +
            std::to_string(st.trade_minute.load()) + " pause_time " + std::to_string(st.pause_time.load()));
}

// ==================================================== broker selection ===

void DashboardWindow::start_switch_icon(int btnId)
{
    // A number without a tile leaves both the selection and the icon unchanged. For 4 and 5 the
    // table gives plain "Binance"; StartButtonClick refines it after this call, so the two must
    // keep that order.
    const BrokerTile* tile = tile_of(btnId);
    if (!tile)
        return;
    brokerSelected = QString::fromLatin1(tile->selected);
    // Deriv's picture is a file beside the program's resources, not an entry under :/Icons/, so
    // its path is looked up and stored in full, while the other brokers store the bare icon name.
    if (btnId == 7) {
        const QString picture = global_value::resource_path(QStringLiteral("deriv.png"));
        gv().broker_icon.set(picture.toStdString());
        ui->switchBroker->setIcon(QIcon(picture));
        return;
    }
    gv().broker_icon.set(tile->icon);
    ui->switchBroker->setIcon(QIcon(QStringLiteral(":/Icons/") + QString::fromLatin1(tile->icon)));
}

void DashboardWindow::binance_ui_change()
{
    // Turns the options panel into one for futures: the stake's caption becomes Size, the duration
    // field takes the leverage, and the martingale, filter and similar groups are hidden. The
    // widgets touched are listed in three groups first, so that their earlier look can be saved
    // before anything changes; a widget added to the changes must stand in one of these lists, or
    // restore_broker_layout will not put it back.
    QLabel* const captions[] = {ui->label_32, ui->label_40, ui->label_38};
    QWidget* const hidden[] = {ui->martingle_tt, ui->label_57,    ui->checkBox_3,    ui->label_58,
                               ui->filter_tt,    ui->groupBox_11, ui->groupBox_13,   ui->groupBox_10,
                               ui->label_59,     ui->label_63,    ui->checkBox_7,    ui->groupBox_17,
                               ui->groupBox_18,  ui->groupBox_19, ui->groupBox_20,   ui->groupBox_21,
                               ui->groupBox_24,  ui->groupBox_22, ui->groupBox_23,   ui->martingle_tt_2};
    const std::pair<QWidget*, QRect> moved[] = {
        {ui->label_38, {37, 20, 41, 20}},         {ui->durationEdit, {5, 20, 50, 19}},
        {ui->label_60, {30, 160, 171, 20}},       {ui->checkBox, {200, 156, 21, 26}},
        {ui->groupBox_12, {26, 190, 96, 46}},     {ui->groupBox_14, {130, 190, 96, 46}},
        {ui->checkBox_newsFilter, {13, 9, 21, 26}}, {ui->label_65, {40, 11, 121, 20}},
        {ui->groupBox_26, {10, 39, 96, 46}},      {ui->groupBox_25, {110, 39, 96, 46}},
    };

    // The first Binance choice keeps the panel's own look, to put back when
    // another broker is chosen.
    if (binance_saved_looks.empty()) {
        auto save = [this](QWidget* w) {
            // A widget may stand in more than one list, as label_38 does among the captions and
            // the moved ones. It is saved once, so the restore handles it once.
            for (const SavedLook& look : binance_saved_looks)
                if (look.widget == w)
                    return;
            SavedLook look;
            look.widget = w;
            // A widget that has not been shown yet also reports itself as hidden. Only one hidden
            // by an explicit call counts here; otherwise a Binance choice made early would bring
            // back visible controls as hidden ones.
            look.hidden = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
            look.geometry = w->geometry();
            if (auto* label = qobject_cast<QLabel*>(w))
                look.text = label->text();
            binance_saved_looks.push_back(std::move(look));
        };
        for (QWidget* w : captions)
            save(w);
        for (QWidget* w : hidden)
            save(w);
        for (const auto& [w, geometry] : moved)
            save(w);
    }

    ui->label_32->setText(QStringLiteral("Size"));
    for (QWidget* w : hidden)
        w->hide();
    ui->label_40->setText(QStringLiteral("Leverage"));
    ui->label_38->setText(QStringLiteral("x"));
    for (const auto& [w, geometry] : moved)
        w->setGeometry(geometry);
}

void DashboardWindow::restore_broker_layout()
{
    for (const SavedLook& look : binance_saved_looks) {
        // The saved entry follows the widget's lifetime, so one deleted in the meantime is passed
        // over.
        if (!look.widget)
            continue;
        if (look.text)
            if (auto* label = qobject_cast<QLabel*>(look.widget.data()))
                label->setText(*look.text);
        look.widget->setGeometry(look.geometry);
        look.widget->setVisible(!look.hidden);
    }
    // An empty list is what makes the next Binance choice save the look afresh. It also makes a
    // second restore in a row do nothing.
    binance_saved_looks.clear();
}

// Does more than translate: it sets the session's broker name, on which the settings store and the
// login branches depend, and fits the panel to the broker. An unknown button gives an empty name
// and changes nothing.
QString DashboardWindow::btnId_to_broker_name(int btnId)
{
    const BrokerTile* tile = tile_of(btnId);
    if (!tile)
        return QString();
    gv().login_session->broker_name.set(std::string(tile->broker));
    if (btnId == 4 || btnId == 5) {
        binance_ui_change();
    } else {
        // Leaving Binance: the panel and the account display become this
        // broker's again (a live display chosen for Binance must not carry
        // over to a broker with a demo account).
        restore_broker_layout();
        // The flag is set only by the live Binance button, so a Live display the trader chose with
        // the switch stays as it is when brokers change.
        if (live_display_by_binance) {
            live_display_by_binance = false;
            // Once b_set_control has made its connections, changing this text also runs
            // AccountTypeChange. The broker name is already the new one by then.
            ui->lineEdit->setText(QStringLiteral("Demo"));
            ui->lineEdit->setStyleSheet(kStartLineStyle);
            ui->TotalAmount->setStyleSheet(kDemoAmountStyle);
        }
    }
    return name_of(tile->broker);
}

// Selects the broker, runs the modal login dialog and then acts on login_ok: 1 starts the session
// and opens the dashboard, 0 closes the dialog, and -1, a dialog closed without a result, leaves
// the start page as it is.
void DashboardWindow::StartButtonClick(int btnId)
{
    auto& st = gv();
    btnId_to_broker_name(btnId);
    // Clears the result of an earlier login before the dialog opens. Without this, a dialog closed
    // without an attempt would be taken for a success because of the 1 still standing there.
    st.login_ok = -1;
    start_switch_icon(btnId);
    if (btnId == 5)
        brokerSelected = QStringLiteral("Binance Test");
    else if (btnId == 4)
        brokerSelected = QStringLiteral("Binance");

    if (brokerSelected == QLatin1String("Binance Test")) {
        st.login_session->broker_name.set(std::string(SharedState::broker_name_Binance));
        st.testnet = true;
    } else if (brokerSelected == QLatin1String("Binance")) {
        st.login_session->broker_name.set(std::string(SharedState::broker_name_Binance));
        st.testnet = false;
        // The live exchange has no demo account.
        trade_list->clear();
        // As with the change to Demo, this text change runs AccountTypeChange once the controls
        // are connected.
        ui->lineEdit->setText(QStringLiteral("Live"));
        ui->lineEdit->setStyleSheet(kBinanceLiveLineStyle);
        ui->TotalAmount->setStyleSheet(kLiveAmountStyle);
        live_display_by_binance = true;
    }

    if (loginWindow)
        loginWindow->deleteLater();
    // Modal: returns once the dialog has closed.
    loginWindow = new LoginDialogue(this);

    const int outcome = st.login_ok.load();
    if (outcome == 1) {
        // The dialog's own attempt succeeded: that is the login result the
        // session start applies.
        st.check_connect_ok = true;
        // Skipped once a session start has succeeded. Within it, dashboard_wired separates two
        // cases: the first start also connects the controls, while a start repeated after a
        // failure runs Login_OK alone, since connecting twice would run each handler twice per
        // signal.
        if (!isInit) {
            if (dashboard_wired)
                Login_OK(st.check_connect_ok.load(), QString::fromStdString(st.return_message.get()));
            else
                initialise();
            // The session's start fails the login when it cannot open the
            // account's trade history: the start page stays, and the next
            // login makes the start again.
            isInit = st.login_ok.load() == 1;
        }
        // Read again, because Login_OK may have turned the dialog's success into a failure when
        // the trade history would not open.
        if (st.login_ok.load() != 1)
            return;
        tell_once_of_no_instance_lock();
        tell_once_of_untold_instances();
        AccountTypeChange();
        ui->stackedWidget->setCurrentIndex(1);
        onProSignalBtnClicked();
        ui->label_37->setText(upper_currency());
    } else if (outcome == 0) {
        if (loginWindow)
            loginWindow->close();
    }
}

// ============================================== session initialisation ===

void DashboardWindow::initialise()
{
    // Runs once per window. The store must exist before b_init_setting reads it, the signals must
    // be connected before the threads start, and Login_OK comes after both because it starts the
    // session's own workers.
    auto& st = gv();
    std::string refused;
    MainDashBoard_QSet = platform::settings::private_store_or_none(
        kSettingsScope, QString::fromStdString(broker_name()), kSettingsNotKept, &refused);
    if (!MainDashBoard_QSet) {
        // The trader must know that nothing set here is kept, and why; the
        // fields show what a new store would give them.
        ui_function::message_box(QStringLiteral("Trading Settings"),
                                 QString::fromStdString(refused + " " + kSettingsNotKept), QString(),
                                 QMessageBox::Warning);
        // Fills the fields with a new store's defaults now, because b_init_setting leaves the
        // fields alone when there is no store.
        show_settings(nullptr);
    }

    TradeList::prepare(ui->listWidget);

    // The check boxes are connected through clicked, which comes from the trader's action and not
    // from setChecked. Loading the settings, or one martingale switch turning the other off,
    // therefore does not run these handlers.
    connect(ui->startTradingBtn, &QPushButton::clicked, this, &DashboardWindow::start_b_get);
    connect(ui->checkBox, &QCheckBox::clicked, this, &DashboardWindow::checkBox_click);
    connect(ui->checkBox_3, &QCheckBox::clicked, this, &DashboardWindow::checkBox_martingal);
    connect(ui->checkBox_7, &QCheckBox::clicked, this, &DashboardWindow::checkBox_martingal_checkBox_7);
    connect(ui->checkBox_newsFilter, &QCheckBox::clicked, this, &DashboardWindow::checkBox_newsFilter);
    connect(ui->news_low_checkbox, &QCheckBox::clicked, this, &DashboardWindow::news_low_checkbox);
    connect(ui->news_medium_checkbox, &QCheckBox::clicked, this, &DashboardWindow::news_medium_checkbox);
    connect(ui->news_high_checkbox, &QCheckBox::clicked, this, &DashboardWindow::news_high_checkbox);

    // Its connections stand before the load below, so amount_change and the others of that group
    // run during the load and write the loaded values back. They only copy values; the handlers
    // that do more are connected after it.
    b_set_control();
    b_init_setting();

    trade_list->clear();
    ui->label_37->setText(upper_currency());

    // Connected only after the first load, which must not run these.
    connect(ui->durationEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &DashboardWindow::trade_minute_change);
    connect(ui->pause_time, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &DashboardWindow::pause_time_minute_change);
    for (const auto& [field, key] : manual_steps(*ui))
        connect(field, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &DashboardWindow::Manual_Martingale_aount_change);

    // The receiver of the vendor's signals: created here, started by the
    // signal-source choice.
    _thread_Signal.reset(new Signal(platform::settings::value(QStringLiteral("mqtt/host")), Signal::default_topic()));
    // Connected before the receiver can be started, so that its first signal or error is not lost.
    connect(_thread_Signal.get(), &Signal::get_signal, this, &DashboardWindow::get_signal);
    connect(_thread_Signal.get(), &Signal::get_signal_error, this, &DashboardWindow::get_signal_error);

    _thread_check_connect_gg.reset(new check_connect_gg());
    connect(_thread_check_connect_gg.get(), &check_connect_gg::update_check_connect, this,
            &DashboardWindow::update_check_connect);
    _thread_check_connect_gg->start();
    // Set before Login_OK, which can still fail the login. The next attempt then finds the window
    // wired and does not connect the controls or create these threads a second time.
    dashboard_wired = true;

    Login_OK(st.check_connect_ok.load(), QString::fromStdString(st.return_message.get()));

    connect(ui->toolButton_6, &QToolButton::clicked, this, &DashboardWindow::onProSignalBtnClicked);
}

// ============================================ login flow and re-login ===

bool DashboardWindow::trades_in_flight() const
{
    // Finished threads may still stand in the list, so it is the running state that counts and not
    // the list's size.
    for (const auto& trade : _thread_trade_buy)
        if (trade && trade->isRunning())
            return true;
    return false;
}

// Replaces the whole session: the old workers and follower clients go, an unfinished login is cut
// off, the old client is closed on the broker thread, and then a Login_thread reports to Login_OK.
// None of this blocks the caller, so the new session does not exist yet when this returns.
void DashboardWindow::loginNew(const QString& email_, const QString& password_)
{
    // The session's workers end before a new session starts; each is let go
    // once its thread has finished.
    _thread_Period_update_winrate.reset();
    _thread_Period_update_balance.reset();
    _thread_Period_check_news.reset();

    // The follower's clients are the session's: they go with it.
    robot::digital::clear_follower_clients();

    // A login still running is abandoned: its result must not arrive later.
    if (_Login_thread)
        disconnect(_Login_thread.get(), nullptr, this, nullptr);

    // The old client is closed once, off the GUI thread (its log-out may wait
    // on a dead link); the new login starts when it is closed.
    broker_calls->call(
        "DashboardWindow.loginNew", [client = gv().login_session->login_broker.get()] { close_client_quietly(client); },
        [this, email_, password_] {
            // Tested here and not at the start of loginNew: closing the old client can take a
            // while, and the window may have begun to close in that time.
            if (closing) {
                console("the window is closing: the login does not start");
                return;
            }
            auto* thread = new Login_thread(email_, password_);
            _Login_thread.reset(thread);
            // Giving the window as the receiver is what lets the disconnect above cut off a result
            // from an abandoned login.
            connect(thread, &Login_thread::login_return, this,
                    [this](bool ok, const QString& message) { Login_OK(ok, message); });
            thread->start();
        });
}

// The one place where a login result becomes a session or a failure, for the first login and for
// re-logins alike. A success opens the history, sets login_ok, restores the account mode and reads
// the balance, after which start_session goes on. A failure sets login_ok to 0, may tell the
// trader, and clears the token.
void DashboardWindow::Login_OK(bool check_connect_ok, const QString& login_message)
{
    global_value::guarded("DashboardWindow.Login_OK", [&] {
        auto& st = gv();
        if (closing) {
            // No session starts and no box asks anything on the way out.
            console("the window is closing: a login's result is not taken");
            return;
        }
        // While login results are not to be applied yet, this one is only kept: initialise and
        // StartButtonClick pass the stored pair to this method later.
        if (!isLoginSafe) {
            st.check_connect_ok = check_connect_ok;
            st.return_message.set(login_message.toStdString());
            return;
        }
        // Remembered before it is cleared, because the failure branch treats a re-login
        // differently. Clearing it at once lets update_check_connect start another attempt when
        // one is needed.
        const bool was_relogin = relogin_running;
        relogin_running = false;

        QString return_message = login_message;
        if (check_connect_ok) {
            // The trade history opens before the session counts as logged
            // in: without it no trade could be recorded, so the login fails.
            try {
                // Must come before login_ok becomes 1. An exception here rewrites the result to a
                // failure, and the code below then takes the ordinary failure path.
                init_database();
            } catch (const std::exception& e) {
                check_connect_ok = false;
                return_message = Login_thread::login_error(QString::fromStdString(e.what()));
                st.return_message.set(return_message.toStdString());
                // The broker did accept this login, so its client has to be taken out of the
                // session and closed; otherwise it would stay connected under a login reported as
                // failed.
                broker_calls->call(
                    "DashboardWindow.Login_OK",
                    [client = st.login_session->login_broker.exchange(nullptr)] { close_client_quietly(client); }, {});
            }
        }

        if (!check_connect_ok) {
            st.login_ok = 0;
            if (was_relogin) {
                // Signals stay held back until a client is logged in again;
                // the next attempt waits a while.
                next_relogin_at = platform::now() + relogin_pause();
            } else {
                st.is_doing_reconnect = false;
            }
            if (!need_keep_connect) {
                // The next Olymp Trade login must not reuse the stored session.
                if (broker_name() == SharedState::broker_name_Olymp_Trade) {
                    if (const std::shared_ptr<QSettings> store = st.olymptrade_QSet.get()) {
                        store->setValue(QStringLiteral("session"), QString());
                        store->setValue(QStringLiteral("user_data"), QString());
                        store->sync();
                    }
                }
                // The box below is modal but events still run, so a further failed re-login can
                // arrive while it is open. That one goes to the log, masked, instead of stacking a
                // second box on the first.
                if (login_error_showing) {
                    console("login failed again: " + platform::log::mask_secrets(return_message.toStdString()));
                } else {
                    login_error_showing = true;
                    // Modal: returns once the trader has closed it.
                    QPointer<MsgBoxDialog> box = new MsgBoxDialog(this, QStringLiteral("Login Error"),
                                                                  return_message, QStringLiteral("OK"), QString());
                    login_error_showing = false;
                    // Keeps one box at a time: the earlier one is deleted once the new one has
                    // taken its place. The pointers follow the boxes' lifetimes, so one already
                    // gone is not deleted again.
                    if (msgbox && msgbox != box)
                        msgbox->deleteLater();
                    msgbox = box;
                }
            }
            st.token.set(std::nullopt);
            return;
        }

        st.is_doing_reconnect = false;
        st.login_ok = 1;
        // The follower's clients were cleared in loginNew; they are taken again from the new
        // session now that its client is logged in.
        robot::digital::take_follower_clients_from_session();
        retore_account_mode();
        request_leverage_change();
        st.currency.set(upper_currency().toStdString());

        // The balance is read off the GUI thread; the session starts once it
        // is there (and not at all when another login replaced the client).
        const std::shared_ptr<BrokerClient> client = st.login_session->login_broker.get();
        broker_calls->call<std::optional<double>>(
            "DashboardWindow.Login_OK",
            [client] { return client ? client->get_balance() : std::optional<double>(); },
            [this, client](std::optional<double> balance) { start_session(client, balance); });
    });
}

// Second half of a successful login, run when the balance has arrived. An empty balance does not
// stop the session: the display then shows the currency alone, and the shared balance is empty
// too.
void DashboardWindow::start_session(const std::shared_ptr<BrokerClient>& client, std::optional<double> balance)
{
    global_value::guarded("DashboardWindow.Login_OK", [&] {
        auto& st = gv();
        if (closing) {
            console("the window is closing: the session does not start");
            return;
        }
        // The two must be the same object, not merely the same broker. If a re-login has put in a
        // new client, its own Login_OK starts the session, and going on here would start the
        // workers for a client already replaced.
        if (st.login_session->login_broker.get() != client) {
            console("the session's client changed while its balance was read; that session does not start");
            return;
        }
        ui->TotalAmount->setText(upper_currency() +
                                 (balance ? QString::fromStdString(platform::py::repr(*balance)) : QString()));
        st.Balance.set(balance);

        start_period_update_balance_thread();
        start_period_Period_check_news();
        start_Period_update_winrate();

        const std::string broker = broker_name();
        if (broker == SharedState::broker_name_Olymp_Trade) {
            // The starter is copied here and again into the job, so replacing it meanwhile does
            // not disturb the start under way.
            const CandlesStreamStarter starter = olymptrade_candles().get();
            if (starter && client)
                // The stream's start waits for the broker: off the GUI thread.
                broker_calls->call(
                    "DashboardWindow.Login_OK", [starter, client] { starter(*client, "Bitcoin", 1); }, {});
            else
                console("no Olymp Trade candle stream is available");
        } else if (broker == SharedState::broker_name_Binance) {
            // The ticker of an earlier session ends first.
            _thread_UPDATE_futures_orderbook_ticker.reset(new UPDATE_futures_orderbook_ticker());
            connect(_thread_UPDATE_futures_orderbook_ticker.get(), &UPDATE_futures_orderbook_ticker::update_signal,
                    this, &DashboardWindow::futures_exchange_info_update);
            _thread_UPDATE_futures_orderbook_ticker->start();
        }
    });
}

// Lets its exceptions out on purpose of the caller: Login_OK catches them to fail the login.
// Wrapping this in a guard would let a session trade without a history to record in.
void DashboardWindow::init_database()
{
    console("init database");
    interaction_with_database::create_trade_tables();
}

void DashboardWindow::start_period_update_balance_thread()
{
    global_value::guarded("DashboardWindow.start_period_update_balance_thread", [&] {
        // The worker gets the address of this window's own stop flag, so the window has to outlive
        // it. Resetting the pointer also replaces a worker left from the session before.
        _thread_Period_update_balance.reset(new Period_update_balance(&check_need_stop));
        connect(_thread_Period_update_balance.get(), &Period_update_balance::balance, this,
                &DashboardWindow::get_update_balance);
        _thread_Period_update_balance->start();
    });
}

void DashboardWindow::start_period_Period_check_news()
{
    _thread_Period_check_news.reset(new Period_check_news());
    _thread_Period_check_news->start();
}

void DashboardWindow::start_Period_update_winrate()
{
    _thread_Period_update_winrate.reset(new Period_update_winrate());
    _thread_Period_update_winrate->start();
}

// Answers each report of the connection check. When the link is down it starts one re-login at a
// time with the stored email and password; a running attempt holds further ones back until its
// deadline, and a failed one until next_relogin_at.
void DashboardWindow::update_check_connect(bool boker_connect, bool)
{
    // A closing window logs in no more.
    if (boker_connect || !isLoginSafe || closing)
        return;
    auto& st = gv();
    const auto now = platform::now();
    if (relogin_running) {
        // With a deadline of 90 seconds, reports at 10 or 89 seconds are ignored, and one at 90
        // starts a new attempt. loginNew then disconnects the old thread, so a late result from it
        // does not count.
        if (now - relogin_started_at < relogin_deadline())
            return;
        console("the re-login gave no result in time; trying again");
    } else if (st.is_doing_reconnect.load() && now < next_relogin_at) {
        // After a failed re-login the next one waits.
        return;
    }
    // Set before loginNew, because Login_OK reads it to tell a re-login from a first login and so
    // to decide whether a pause follows a failure.
    relogin_running = true;
    relogin_started_at = now;
    // Holds signals back while there is no working client. Login_OK clears it after a success;
    // after a failed re-login it stays set, and that is what makes the pause above apply.
    st.is_doing_reconnect = true;
    // loginNew closes the old client (once, off the GUI thread) first.
    loginNew(QString::fromStdString(st.global_email.get()), QString::fromStdString(st.global_password.get()));
    // A trade still in flight keeps its lock: it releases it when it ends.
    if (!trades_in_flight())
        st.martingale_lock = false;
}

// ================================================ settings store ===

void DashboardWindow::default_value_setting(const QString& setting_index, const QVariant& default_value)
{
    // Without a store there is nothing to fill in; show_settings then takes its defaults directly.
    if (!MainDashBoard_QSet)
        return;
    // Writes only where the key is absent or empty, so a value the trader chose is kept. Seventeen
    // significant digits are enough for a double to read back exactly; 80 is stored simply as
    // "80".
    if (MainDashBoard_QSet->value(setting_index).toString().isEmpty())
        MainDashBoard_QSet->setValue(setting_index, QString::number(default_value.toDouble(), 'g', 17));
}

void DashboardWindow::show_settings(QSettings* store)
{
    // Each key stands beside its field and its default: a stake, multiplier, step count and
    // duration of 1, a payout filter of 80, and 0 for both stop levels. A null store is allowed
    // and means "show these defaults".
    const std::pair<QDoubleSpinBox*, std::pair<const char*, double>> with_default[] = {
        {ui->amountEdit, {"amount", 1}},       {ui->mulEdit, {"multiplayer", 1}},
        {ui->stepsEdit, {"step", 1}},          {ui->MaxProfit, {"tp", 0}},
        {ui->probabilityEdit, {"profit_filter_new", 80}}, {ui->stopLost, {"sl", 0}},
        {ui->durationEdit, {"trade_minute", 1}},
    };
    // Without a store, what a new store holds: the defaults above, 0 and off
    // for the rest (a field then keeps at least its minimum).
    const auto number = [store](const QString& key, double fresh) {
        return store ? stored_number(*store, key) : fresh;
    };
    for (const auto& [field, key_default] : with_default) {
        const QString key = QString::fromLatin1(key_default.first);
        if (store)
            default_value_setting(key, key_default.second);
        // The field limits the number to its own range, so an unreadable stored stake, read as 0,
        // appears as the field's minimum when that is higher.
        field->setValue(number(key, key_default.second));
    }
    ui->pause_time->setValue(number(QStringLiteral("pause_time"), 0));

    const std::pair<QCheckBox*, const char*> switches[] = {
        {ui->checkBox, "stop_loss_and_stop_profit_check"},
        {ui->checkBox_3, "checkBox_martingal_check"},
        {ui->checkBox_7, "checkBox_martingal_check_Manual_Martingale"},
        {ui->checkBox_newsFilter, "Period_check_news_click"},
        {ui->news_low_checkbox, "news_low_checkbox"},
        {ui->news_medium_checkbox, "news_medium_checkbox"},
        {ui->news_high_checkbox, "news_high_checkbox"},
    };
    // The store is tested first, so without one the box is switched off and the null pointer is
    // not followed.
    for (const auto& [box, key] : switches)
        box->setChecked(store && stored_flag(*store, QString::fromLatin1(key)));

    for (const auto& [field, key] : manual_steps(*ui))
        field->setValue(number(QString::fromLatin1(key), 0));
}

void DashboardWindow::b_init_setting()
{
    // Without a store the fields keep what they show (a new store's values
    // from the session's start, then what the trader set); either way the
    // trading state takes them, so a trade goes out at the stake shown.
    if (MainDashBoard_QSet)
        show_settings(MainDashBoard_QSet.get());
    // Needed even after a load: a spin box reports a change only if its value differs, and
    // setChecked does not emit clicked. Relying on the handlers alone would leave the trading
    // state without the values that were already showing.
    _init_all_set_info();
}

// Copies the controls into the shared trading state. It runs at the session's start and again at
// each AccountTypeChange, so the state follows the form also after the account mode changes.
void DashboardWindow::_init_all_set_info()
{
    global_value::guarded("DashboardWindow._init_all_set_info", [&] {
        auto& st = gv();
        st.stop_loss_and_stop_profit_check = ui->checkBox->isChecked();
        st.stop_loss = ui->stopLost->value();
        st.take_profit = ui->MaxProfit->value();
        st.profit_filter = ui->probabilityEdit->value();
        // Copied trades take the same minimum payout.
        winrate_change(ui->probabilityEdit->value());
        st.martingal_check.set(ui->checkBox_3->isChecked());
        st.BaseAmount = ui->amountEdit->value();
        st.multiplayer = ui->mulEdit->value();
        st.step = whole(ui->stepsEdit->value());
        // A trade still in flight keeps its lock: it releases it when it ends.
        if (!trades_in_flight())
            st.martingale_lock = false;
        init_news_impactTitle();
        st.trade_minute = whole(ui->durationEdit->value());
        st.pause_time = whole(ui->pause_time->value());
        st.Period_check_news_click.set(ui->checkBox_newsFilter->isChecked());
        st.martingal_check_Manual_Martingale.set(ui->checkBox_7->isChecked());
        // Publishes the eight manual stakes as one list and, when there is a store, writes them
        // back to it.
        Manual_Martingale_aount_change();
    });
}

// Sets the figures to zero and makes the connections that must stand before the first load. It
// must run once per window: a second run would connect the same handlers again.
void DashboardWindow::b_set_control()
{
    ui->TotalProfit->setText(QStringLiteral("0 ") + upper_currency());
    ui->label_37->setText(upper_currency());
    ui->label_34->setText(QStringLiteral("0"));
    ui->label_35->setText(QStringLiteral("0"));
    ui->label_36->setText(QStringLiteral("0"));
    circularProgress->setPercentage(0);

    const auto changed = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(ui->amountEdit, changed, this, &DashboardWindow::amount_change);
    connect(ui->mulEdit, changed, this, &DashboardWindow::multiplayer_change);
    connect(ui->stepsEdit, changed, this, &DashboardWindow::step_change);
    connect(ui->MaxProfit, changed, this, &DashboardWindow::tp_change);
    connect(ui->stopLost, changed, this, &DashboardWindow::sl_change);
    connect(ui->liveDemoSwitch, &QToolButton::clicked, this, &DashboardWindow::changeAccountMode);
    // This connection makes the mode text a trigger: any code that changes it between Live and
    // Demo starts the account switch in AccountTypeChange. Setting the text it already has does
    // nothing.
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &DashboardWindow::AccountTypeChange);
    connect(ui->probabilityEdit, changed, this, &DashboardWindow::profit_filter_new_change);
}

// ===================================================== settings controls ===

namespace {

void store_value(QSettings* store, const char* key, const QVariant& value)
{
    // Without a store the value is dropped quietly. The callers set the shared state themselves,
    // so trading still uses the new value for this run.
    if (store)
        store->setValue(QString::fromLatin1(key), value);
}

}  // namespace

void DashboardWindow::amount_change(double value)
{
    global_value::guarded("DashboardWindow.amount_change", [&] {
        gv().BaseAmount = value;
        store_value(MainDashBoard_QSet.get(), "amount", value);
    });
}

void DashboardWindow::multiplayer_change(double value)
{
    global_value::guarded("DashboardWindow.multiplayer_change", [&] {
        gv().multiplayer = value;
        store_value(MainDashBoard_QSet.get(), "multiplayer", value);
    });
}

void DashboardWindow::step_change(double value)
{
    global_value::guarded("DashboardWindow.step_change", [&] {
        // The state gets whole steps while the store keeps the field's own number; a later load
        // rounds it in the same way.
        gv().step = whole(value);
        store_value(MainDashBoard_QSet.get(), "step", value);
    });
}

void DashboardWindow::tp_change(double value)
{
    global_value::guarded("DashboardWindow.tp_change", [&] {
        gv().take_profit = value;
        store_value(MainDashBoard_QSet.get(), "tp", value);
    });
}

void DashboardWindow::sl_change(double value)
{
    global_value::guarded("DashboardWindow.sl_change", [&] {
        gv().stop_loss = value;
        store_value(MainDashBoard_QSet.get(), "sl", value);
    });
}

void DashboardWindow::profit_filter_new_change(double value)
{
    gv().profit_filter = value;
    store_value(MainDashBoard_QSet.get(), "profit_filter_new", value);
    // Copied trades have a minimum payout of their own, which has to follow the filter, just as
    // _init_all_set_info sets both from this field.
    winrate_change(value);
}

void DashboardWindow::trade_minute_change(double value)
{
    global_value::guarded("DashboardWindow.trade_minute_change", [&] {
        gv().trade_minute = whole(value);
        store_value(MainDashBoard_QSet.get(), "trade_minute", value);
        // On the Binance panel this same field holds the leverage, so a new value has to go to the
        // broker as well as into trade_minute.
        request_leverage_change();
    });
}

// Lets one leverage pass run at a time. If the trader steps from 5 through 10 to 20, the change to
// 5 starts a pass, 10 stops it and marks one as pending, and 20 finds the mark and returns. When
// the first pass has ended, a single new one takes the value then in force.
void DashboardWindow::request_leverage_change()
{
    QThread* running = _thread_Binance_doing_change_leverage.get();
    if (!running || !running->isRunning()) {
        binance_change_leverage();
        return;
    }
    // A pass is still setting the value before: it is told to stop, and one
    // pass for the value then in force follows once it has ended.
    if (leverage_change_pending)
        return;
    leverage_change_pending = true;
    stop_worker(running);
    // The handle is known only after connect returns, yet the lambda needs it to disconnect
    // itself. The shared holder gives the lambda a place where the handle is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto start_next = [this, connection] {
        disconnect(*connection);
        // start_next can be queued twice, by the signal and by the direct call below. The first
        // run clears the mark, and the second finds it cleared and starts nothing.
        if (!leverage_change_pending)
            return;
        leverage_change_pending = false;
        binance_change_leverage();
    };
    *connection = connect(running, &QThread::finished, this, start_next, Qt::QueuedConnection);
    // The thread may have ended before the connection was made, and its finished signal would then
    // have been missed. Without this call the pending mark would stay set and block later leverage
    // changes.
    if (running->isFinished())
        QMetaObject::invokeMethod(this, start_next, Qt::QueuedConnection);
}

void DashboardWindow::checkBox_click()
{
    const bool on = ui->checkBox->isChecked();
    gv().stop_loss_and_stop_profit_check = on;
    store_value(MainDashBoard_QSet.get(), "stop_loss_and_stop_profit_check", on);
}

// The automatic and the manual martingale exclude each other: whichever is clicked, the other is
// switched off in the form, the store and the shared state. The loss count starts again at 0, so a
// losing run counted under the old setting does not raise the next stake.
void DashboardWindow::checkBox_martingal()
{
    auto& st = gv();
    ui->checkBox_7->setChecked(false);
    store_value(MainDashBoard_QSet.get(), "checkBox_martingal_check_Manual_Martingale", false);
    st.martingal_check_Manual_Martingale.set(false);
    const bool on = ui->checkBox_3->isChecked();
    st.martingal_check.set(on);
    st.loss_count = 0;
    store_value(MainDashBoard_QSet.get(), "checkBox_martingal_check", on);
}

// The mirror of checkBox_martingal. It also sets the manual list's own loss count to 0 and
// publishes the eight stakes, so that the first trade under this switch works with the list as
// shown.
void DashboardWindow::checkBox_martingal_checkBox_7()
{
    auto& st = gv();
    ui->checkBox_3->setChecked(false);
    store_value(MainDashBoard_QSet.get(), "checkBox_martingal_check", false);
    st.martingal_check.set(false);
    const bool on = ui->checkBox_7->isChecked();
    st.martingal_check_Manual_Martingale.set(on);
    st.loss_count = 0;
    store_value(MainDashBoard_QSet.get(), "checkBox_martingal_check_Manual_Martingale", on);
    st.martingal_check_Manual_Martingale_loss_count = 0;
    Manual_Martingale_aount_change();
}

// Reads one step's field and keeps it in the store if there is one. The value is returned either
// way, so the stakes work without a store too.
double DashboardWindow::_mulEdit_change(QDoubleSpinBox* mulEdit_19, const QString& name)
{
    const double value = mulEdit_19->value();
    if (MainDashBoard_QSet)
        MainDashBoard_QSet->setValue(name, value);
    return value;
}

// A change in one field reads and publishes all eight again, so the list matches the form as a
// whole.
void DashboardWindow::Manual_Martingale_aount_change()
{
    std::array<std::optional<double>, 8> stakes{};
    std::size_t k = 0;
    for (const auto& [field, key] : manual_steps(*ui))
        stakes[k++] = _mulEdit_change(field, QString::fromLatin1(key));
    // Published whole: a reader sees the old list or the new one.
    gv().Manual_Martingale_aount.set(stakes);
}

// ========================================================== news pause ===

void DashboardWindow::checkBox_newsFilter()
{
    const bool on = ui->checkBox_newsFilter->isChecked();
    gv().Period_check_news_click.set(on);
    store_value(MainDashBoard_QSet.get(), "Period_check_news_click", on);
}

namespace {

void follow_level(QSettings* store, QCheckBox* box, const char* key, const std::string& title)
{
    const bool on = box->isChecked();
    // The set is changed inside update instead of being read, altered and set back, so a change
    // made between those steps could not be lost. Ticking a level already in the set, or removing
    // an absent one, has no effect.
    gv().news_impactTitle.update([&](std::set<std::string>& titles) {
        if (on)
            titles.insert(title);
        else
            titles.erase(title);
    });
    store_value(store, key, on);
}

}  // namespace

void DashboardWindow::news_low_checkbox()
{
    follow_level(MainDashBoard_QSet.get(), ui->news_low_checkbox, "news_low_checkbox", kLowImpact);
}

void DashboardWindow::news_medium_checkbox()
{
    follow_level(MainDashBoard_QSet.get(), ui->news_medium_checkbox, "news_medium_checkbox", kMediumImpact);
}

void DashboardWindow::news_high_checkbox()
{
    follow_level(MainDashBoard_QSet.get(), ui->news_high_checkbox, "news_high_checkbox", kHighImpact);
}

void DashboardWindow::init_news_impactTitle()
{
    // The boxes are read before update, so the callback touches only the set. It adds the ticked
    // levels; taking one out is the work of follow_level when its box is unticked.
    const bool high = ui->news_high_checkbox->isChecked();
    const bool medium = ui->news_medium_checkbox->isChecked();
    const bool low = ui->news_low_checkbox->isChecked();
    gv().news_impactTitle.update([&](std::set<std::string>& titles) {
        if (high)
            titles.insert(kHighImpact);
        if (medium)
            titles.insert(kMediumImpact);
        if (low)
            titles.insert(kLowImpact);
    });
}

void DashboardWindow::pause_time_minute_change(double value)
{
    gv().pause_time = whole(value);
    store_value(MainDashBoard_QSet.get(), "pause_time", value);
}

// ========================================================= account mode ===

void DashboardWindow::changeAccountMode()
{
    // Binance and Deriv fix the mode at login, the first by the button chosen and the second by
    // the APP ID entered, so for them the switch explains this and changes nothing.
    const std::string broker = broker_name();
    if (broker == SharedState::broker_name_Binance) {
        ui_function::message_box(
            QStringLiteral("Binace Mode"),
            QStringLiteral("When logging in, you must select either the Testnet or the live platform on Binance."),
            QString(), QMessageBox::Information);
        return;
    }
    if (broker == SharedState::broker_name_Deriv_option) {
        ui_function::message_box(
            QStringLiteral("Deriv Mode"),
            QStringLiteral("When logging in, please ensure that you input the correct APP ID for the real mode."),
            QString(), QMessageBox::Information);
        return;
    }
    const QString shown = ui->lineEdit->text();
    if (shown == QLatin1String("Live")) {
        trade_list->clear();
        ui->lineEdit->setStyleSheet(kDemoLineStyle);
        ui->TotalAmount->setStyleSheet(kDemoAmountStyle);
        // This line does the actual switch: the changed text runs AccountTypeChange, which takes
        // the mode from it. The styles and the cleared list are display only.
        ui->lineEdit->setText(QStringLiteral("Demo"));
    } else if (shown == QLatin1String("Demo")) {
        trade_list->clear();
        ui->lineEdit->setText(QStringLiteral("Live"));
        ui->lineEdit->setStyleSheet(kLiveLineStyle);
        ui->TotalAmount->setStyleSheet(kLiveAmountStyle);
    }
}

// Brings the form and the broker to the mode shown. It reloads the settings and sets the figures
// to zero at once; then, in turn, the broker switches account, the mode is published, the balance
// is read and show_account fills the list. When this returns, that second part has yet to finish.
void DashboardWindow::AccountTypeChange()
{
    global_value::guarded("DashboardWindow.AccountTypeChange", [&] {
        auto& st = gv();
        b_init_setting();
        ui->label_34->setText(QStringLiteral("0"));
        ui->label_35->setText(QStringLiteral("0"));
        ui->label_36->setText(QStringLiteral("0"));
        circularProgress->setPercentage(0);
        totalRows = 0;
        ui->TotalProfit->setText(QStringLiteral("0") + upper_currency());

        const std::shared_ptr<BrokerClient> client = st.login_session->login_broker.get();
        if (!client) {
            // Runs this once more through the text change, and stops here.
            ui->lineEdit->setText(QStringLiteral("Demo"));
            return;
        }
        // Any text other than Demo means the real account, so the display must read exactly "Demo"
        // for practice trading.
        const std::string mode = ui->lineEdit->text() == QLatin1String("Demo") ? "PRACTICE" : "REAL";
        // The switch and the balance read go to the broker off the GUI
        // thread, in this order; the rest follows once they are done.
        broker_calls->call(
            "DashboardWindow.AccountTypeChange", [client, mode] { client->change_balance(mode); },
            [this, client, mode] {
                // A new login may have replaced the client while the broker switched. Its mode
                // must not be published for the new session, and the same test guards the balance
                // below.
                if (gv().login_session->login_broker.get() != client)
                    return;
                // Published after the switch is done, so readers do not see the new mode while the
                // broker is still on the old account.
                gv().Account_Mode.set(mode);
                broker_calls->call<std::optional<double>>(
                    "DashboardWindow.AccountTypeChange", [client] { return client->get_balance(); },
                    [this, client, mode](std::optional<double> balance) {
                        if (gv().login_session->login_broker.get() == client)
                            show_account(mode, balance);
                    });
            });
    });
}

// Shows the account once mode and balance are known. Without a balance the currency stands alone,
// and the list is still built, since the trades come from the local history.
void DashboardWindow::show_account(const std::string& mode, std::optional<double> balance)
{
    global_value::guarded("DashboardWindow.AccountTypeChange", [&] {
        auto& st = gv();
        ui->TotalAmount->setText((balance ? QString::fromStdString(platform::py::repr(*balance)) : QString()) +
                                 upper_currency());
        st.Balance.set(balance);
        // Stop levels compare with a base of the account now in force.
        rebase_stop_levels();
        max_line = 0;

        // The list shows the newest stored trades of the mode; today's trades
        // older than those still count in today's figures.
        trade_list->clear();
        const QString today = TradeList::today().toString(QStringLiteral("yyyy-MM-dd"));
        // These results are added without a row of their own, and before the listed trades, so
        // older results are counted ahead of newer ones and the list stays short.
        for (double result : interaction_with_database::day_results_before_recent(mode, today.toStdString()))
            trade_list->add_unlisted(today, result);
        // Goes through the same method that takes live updates, keyed by order id, so a stored
        // trade that is reported again later updates its row.
        for (const interaction_with_database::TradeRow& row : interaction_with_database::select_all_trade(mode))
            update_or_add_by_user_id(QString::fromStdString(row.order_id), QString::fromStdString(row.PAIR),
                                     QString::fromStdString(row.SIGNAL), QString::fromStdString(row.ORDER_DATE),
                                     QString::fromStdString(row.EXP_DATE), row.RESULT);
    });
}

void DashboardWindow::retore_account_mode()
{
    // Login_OK uses this after each successful login: the new client has to be put on the account
    // the display shows. The client is taken now, so a later login does not change which one is
    // switched.
    const std::string mode = ui->lineEdit->text() == QLatin1String("Demo") ? "PRACTICE" : "REAL";
    // The broker switches off the GUI thread; the mode is in force once it has.
    broker_calls->call(
        "DashboardWindow.retore_account_mode",
        [client = gv().login_session->login_broker.get(), mode] {
            if (client)
                client->change_balance(mode);
        },
        [mode] { gv().Account_Mode.set(mode); });
}

// ================================================================ close ===

void DashboardWindow::closeEvent(QCloseEvent* event)
{
    // A close asked for again while the first one waits for the trades in
    // flight: the first goes on and ends with the window closed.
    if (close_waiting) {
        // The wait below goes on handling events, so a second close can arrive inside the first
        // call. Ignoring it leaves the window open and the closing to the call that is already
        // waiting.
        event->ignore();
        return;
    }
    // Before anything closes a link (the Quotex close below, the exit hooks
    // once the event loop ends): a trade that a closed link ended would be
    // recorded as unanswered, not as interrupted.
    finish_trades_in_flight(CloseWaits::HandlingEvents);
    auto& session = *gv().login_session;
    // Only a Quotex client is closed here, as a broker job, so that its log-out does not hold up
    // the window.
    if (session.broker_name.get() == std::string(SharedState::broker_name_Quotex)) {
        if (const std::shared_ptr<BrokerClient> client = session.login_broker.get())
            broker_calls->call("DashboardWindow.closeEvent", [client] { close_client_quietly(client); }, {});
    }
    QWidget::closeEvent(event);
}

}  // namespace DuraZavuzovi
