// The trading half of the main window: arming trading, the signal intake,
// the trading log and Telegram forwarding, the balance and Binance slots,
// the trade list with today's figures, the signal-source choice and the
// leader table.
#include "DuraZavuzovi/durazavuzovi.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/notices.h"
#include "DuraZavuzovi/subscription_window.h"
#include "DuraZavuzovi/workers.h"
#include "broker_client.h"
#include "get_signal.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"
#include "robot/olym.h"
#include "ui_function.hpp"

#include "ui_UI_BrokerPage_.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <variant>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";

// A signal record is a few hundred bytes; anything this long is not one.
constexpr int kMaxSignalBytes = 64 * 1024;
// Both limits count UTF-16 units, since read_signal_record compares them with QString::size().
constexpr int kMaxSymbolLength = 100;
constexpr int kMaxSideLength = 20;
// Records are flat; deep nesting only costs stack in every later copy.
constexpr int kMaxSignalDepth = 32;

// For a symbol whose leverage could not be set, get_signal stores this text in the database and
// sends it to the trade list, in the place where a placed trade has its expiry.
const QString kLeverageRefusal = QStringLiteral("Leverage Limited: insufficient margin balance");
// chose_admin and chose_privite swap these two styles between frame_64 and frame_61, so one of the
// frames looks chosen and the other does not.
const QString kChosenFrameStyle =
    QStringLiteral("border:1px solid transparent;\nborder-radius:5px;\nbackground-color: rgb(53, 63, 80);\n");
const QString kOtherFrameStyle = QStringLiteral("border:1px solid rgb(182, 184, 189);\nborder-radius:5px");

using robot::console;

global_value::SharedState& gv()
{
    return global_value::state();
}

// The first word of a text. The expression is built once: today's figures
// read the date of every row in the list each time a trade comes in.
QString first_word(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.section(blanks, 0, 0, QString::SectionSkipEmpty);
}

// Gives an empty text while no broker name is set, so comparisons with a broker's name simply
// fail. The login session itself must exist, because it is dereferenced unchecked.
std::string broker_name()
{
    return gv().login_session->broker_name.get().value_or("");
}

// The callers append this directly to an amount, with no blank between: 12.5 with the currency usd
// is shown as 12.5USD.
QString upper_currency()
{
    return QString::fromStdString(gv().currency.get()).toUpper();
}

// ---------------------------------------------------------- signal intake

// The deepest nesting of arrays and objects in a JSON text.
int nesting_depth(const QByteArray& bytes)
{
    // Brackets inside JSON strings must not count, hence the two string flags. For {"a":["[",{}]}
    // the depth goes 1, 2, skips the quoted bracket, then reaches 3, and 3 is returned. Scanning
    // bytes is enough: in UTF-8 no byte of a multi-byte character equals a quote, backslash or
    // bracket.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The depth is raised before it is compared, so a flat object counts as 1 and a text
            // without brackets as 0.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The signal record in the text, or why it is none.
std::variant<platform::Json, std::string> read_signal_record(const QString& text)
{
    // The cheap test on the text's length comes before the conversion, and the byte count is
    // tested again after it, because UTF-8 can be longer. 30000 characters of three bytes each
    // pass here, but make 90000 bytes and are refused below, the limit being 65536.
    if (text.size() > kMaxSignalBytes)
        return std::string("the text is too long for a signal");
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxSignalBytes)
        return std::string("the text is too long for a signal");
    // This has to come before the parse, so that a deeply nested text is turned away before a tree
    // is built from it.
    if (nesting_depth(bytes) > kMaxSignalDepth)
        return std::string("the text is nested too deeply for a signal");
    std::optional<platform::Json> record = platform::parse_json(std::string_view(bytes.constData(), bytes.size()));
    if (!record) {
        console("get_end");
        return std::string("the text is not JSON");
    }
    if (!record->is_object())
        return std::string("the record is not a JSON object");
    const platform::Json* symbol = platform::find_member(*record, "symbol");
    const platform::Json* side = platform::find_member(*record, "side");
    if (!symbol || !side)
        return std::string("the record has no symbol or no side");
    // Once this test is passed, symbol and side can be read as strings, both here and in
    // get_signal, which reads them again without a check of its own.
    if (!symbol->is_string() || !side->is_string())
        return std::string("symbol and side must be texts");
    const QString symbol_text = QString::fromStdString(symbol->get<std::string>());
    const QString side_text = QString::fromStdString(side->get<std::string>());
    // Trimming serves this test alone. The record keeps the symbol exactly as it was sent,
    // surrounding blanks included.
    if (symbol_text.trimmed().isEmpty() || symbol_text.size() > kMaxSymbolLength)
        return std::string("the symbol is empty or too long");
    if (side_text.isEmpty() || side_text.size() > kMaxSideLength)
        return std::string("the side is empty or too long");
    // The move hands the parsed tree to the caller without copying it. The pointers symbol and
    // side point into that tree and must not be used after this.
    return std::move(*record);
}

// ------------------------------------------------------------ dialogs ---

// Keeps the dialog as the window's last one; the one before goes.
void keep_msgbox(DashboardWindow& window, MsgBoxDialog* dialog)
{
    // deleteLater puts the deletion off until control is back in the event loop, so a box whose
    // own code is still running is not destroyed under it. The comparison keeps a box that is
    // handed in twice from being deleted while it is still the current one.
    if (window.msgbox && window.msgbox != dialog)
        window.msgbox->deleteLater();
    window.msgbox = dialog;
}

void show_msgbox(DashboardWindow& window, const QString& title, const QString& text, const QString& button,
                 const QString& link)
{
    // While boxes are held, the title and the masked text go to the console instead and
    // window.msgbox stays as it was. Otherwise the call blocks until the box is closed, so callers
    // should have their state settled first.
    if (ui_function::boxes_held()) {
        console("a box is not shown while the program closes: " + title.toStdString() + ": " +
                platform::log::mask_secrets(text.toStdString()));
        return;
    }
    // Modal: the constructor returns once the trader has closed it.
    keep_msgbox(window, new MsgBoxDialog(&window, title, text, button, link));
}

void show_key_required(DashboardWindow& window) { keep_msgbox(window, notices::show_key_required(&window, QString())); }

// ------------------------------------------------------ signal receiver ---

// Puts a new receiver for topic in force and starts it. The one before is
// told to end its session and is let go once its thread has ended, so one
// receiver runs at a time and no message arrives twice.
void start_receiver(DashboardWindow& window, const QString& topic)
{
    // The shared client belongs to the receiver being replaced. Clearing it first means that
    // radioButton_2 finds no client, rather than the old one, until a new one is put in place.
    gv().mqtt_client.set(nullptr);
    window._thread_Signal.reset(new Signal(platform::settings::value(QStringLiteral("mqtt/host")), topic));
    Signal* receiver = window._thread_Signal.get();
    // Both signals are connected before start(), so a message or an error that comes right after
    // the start already has its slot.
    QObject::connect(receiver, &Signal::get_signal, &window, &DashboardWindow::get_signal);
    QObject::connect(receiver, &Signal::get_signal_error, &window, &DashboardWindow::get_signal_error);
    receiver->start();
}

// ------------------------------------------------------------ base64 ---

// Python's non-validating b64decode: characters outside the alphabet are
// skipped; the padding must be right.
QByteArray b64decode(const std::string& text)
{
    // Works in two passes: the loop keeps the alphabet characters and counts the padding, then the
    // length is checked and exact padding is added. "QUJD" gives ABC, and so does "QU JD", since
    // the blank is skipped. "QQ=" throws, as two data characters need two pads.
    QByteArray kept;
    int data = 0;
    int pads = 0;
    for (char c : text) {
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        if (alpha) {
            // Padding may stand only at the end, so a data character after a '=' is refused.
            if (pads > 0)
                throw std::invalid_argument("Incorrect padding");
            kept += c;
            ++data;
        } else if (c == '=') {
            ++pads;
        }
    }
    // Each character carries 6 bits, so a single one left over after the groups of four cannot
    // make up a byte. With 5 characters the remainder is 1 and no padding could repair the text.
    if (data % 4 == 1)
        throw std::invalid_argument("Invalid base64-encoded string");
    // The outer remainder turns 4 into 0 for complete groups: 8 characters need 0 pads, 7 need 1
    // and 6 need 2.
    const int needed = (4 - data % 4) % 4;
    if (pads < needed)
        throw std::invalid_argument("Incorrect padding");
    // The pads that were read are not in kept, so surplus ones vanish here and the decoder gets
    // exactly the number it needs.
    kept.append(needed, '=');
    return QByteArray::fromBase64(kept);
}

// str.zfill(16): zeros on the left up to 16 characters, after a sign.
QString zfill16(const QString& text)
{
    // Python counts code points, while QString::size() counts UTF-16 units, so a character outside
    // the basic plane would count twice without this conversion.
    const QVector<uint> points = text.toUcs4();
    const int width = 16;
    if (points.size() >= width)
        return text;
    // "abc" gets 13 zeros in front. "-5" has two characters and gets 14 zeros, placed between the
    // sign and the 5.
    const QString zeros(width - points.size(), QLatin1Char('0'));
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')))
        return text.left(1) + zeros + text.mid(1);
    return zeros + text;
}

std::string json_text(const platform::Json& js, const char* key)
{
    // A string is returned without quotes, any other value as Python's str() would write it. The
    // key has to be present, because at() throws when it is missing.
    const platform::Json& value = js.at(key);
    return value.is_string() ? value.get<std::string>() : platform::py::str(value);
}

}  // namespace

// ================================================= trading switch ===

void DashboardWindow::start_b_get()
{
    console("okok");
    // The trading switch is off while the window closes.
    if (closing)
        return;
    auto& st = gv();
    // Trading can be switched only while a broker client is logged in. Without one the state stays
    // as it is and the login notice is shown.
    if (st.login_session->login_broker.get()) {
        if (!st.Start.load()) {
            st.Start = true;
            // The base for the stop levels is taken each time trading is armed. Should it be
            // missing later, get_update_balance takes it anew from the next balance.
            window_detail::take_stop_base();
            ui->startTradingBtn->setText(QStringLiteral("Stop Trading"));
        } else {
            // Switching off only clears the flag that get_signal tests. Trades already running in
            // _thread_trade_buy are not touched here.
            st.Start = false;
            ui->startTradingBtn->setText(QStringLiteral("Start Trading"));
        }
        return;
    }
    const notices::Notice notice = notices::login_first();
    show_msgbox(*this, notice.title, notice.text, QStringLiteral("OK"), QString());
}

// ================================================== signal intake ===

void DashboardWindow::get_signal(const QString& text)
{
    global_value::guarded("DashboardWindow.get_signal", [&] {
        // Once the close has begun, a signal still queued for the window (or
        // arriving meanwhile) is not traded: no new order goes out.
        if (robot::orders_stopped()) {
            log_dropped_signal("the program is closing", text);
            return;
        }
        auto& st = gv();
        // On Binance the lock never holds a signal back.
        if (broker_name() == global_value::SharedState::broker_name_Binance)
            st.martingale_lock = false;

        // The record is checked in full before any gate, so a malformed message is logged as
        // dropped even while trading is off.
        auto read = read_signal_record(text);
        if (auto* why = std::get_if<std::string>(&read)) {
            log_dropped_signal(*why, text);
            return;
        }
        platform::Json record = std::move(std::get<platform::Json>(read));
        const std::string symbol = record.at("symbol").get<std::string>();
        const std::string side = record.at("side").get<std::string>();
        console("get_signal " + platform::log::mask_secrets(platform::py::dumps(record)));

        // Either martingale setting is enough. An unset one counts as off.
        const bool martingale_on = st.martingal_check.get().value_or(false) ||
                                   st.martingal_check_Manual_Martingale.get().value_or(false);
        console("Start " + std::string(st.Start ? "True" : "False") + " martingale_lock " +
                (st.martingale_lock ? "True" : "False") + " is_doing_reconnect " +
                (st.is_doing_reconnect ? "True" : "False"));
        // From here on the gates run in order: trading armed, martingale lock, reconnect, stop
        // levels, news pause, failed leverage. The first three drop the signal without a trade
        // row, and the stop test can open a box, so it runs only once trading is known to be
        // armed.
        if (!st.Start.load())
            return;
        // The lock matters only while martingale is on. A lock that is still set does not hold
        // signals back once both settings are off.
        if (st.martingale_lock.load() && martingale_on)
            return;
        if (st.is_doing_reconnect.load())
            return;

        if (st.stop_loss_and_stop_profit_check.load()) {
            const auto [stop_now, reason] = check_need_stop();
            if (stop_now) {
                // start_b_get is a toggle, and Start was found to be on above, so one click here
                // means stop. Going through the button keeps the flag and its caption in step.
                ui->startTradingBtn->click();
                ui_function::message_box(QStringLiteral("Stop Trade"), QString::fromStdString(reason.value_or("")));
                return;
            }
        }

        // Both must hold: the news check is switched on and a pause is in force now. A pause alone
        // does not hold trades back.
        if (st.Period_check_news_click.get().value_or(false) && st.Period_check_news_pause.load())
            return;

        // A symbol on this list gets no order. The signal is still recorded, with result 0, in the
        // database and as a row of the trade list, so the trader sees why nothing was bought.
        const bool leverage_failed = st.leverage_fail.read([&](const std::vector<std::string>& failed) {
            return std::find(failed.begin(), failed.end(), symbol) != failed.end();
        });
        if (leverage_failed) {
            // One reading of the clock: the row shows the record it names.
            const std::string order_date = robot::now_text();
            const std::string order_id = robot::session_record_id(order_date);
            interaction_with_database::insert_trade(order_id, st.Account_Mode.get(), symbol, side, order_date,
                                                    kLeverageRefusal.toStdString(), 0);
            Q_EMIT sent_tableWidget_signal(QString::fromStdString(order_id), QString::fromStdString(symbol),
                                           QString::fromStdString(side), QString::fromStdString(order_date),
                                           kLeverageRefusal, 0);
            return;
        }

        // Whatever type the message carried is overwritten, so the trade thread gets "Binary" for
        // every signal.
        record["type"] = "Binary";
        ThreadPtr<robot::Buy> trade;
        // The thread object is built before the martingale lock is taken. If construction throws,
        // the signal is dropped with no lock left behind that nobody would release.
        try {
            trade.reset(new robot::Buy(record));
        } catch (const std::exception& e) {
            log_dropped_signal(std::string("no trade thread: ") + e.what(), text);
            return;
        }
        // The lock is set only for a trade that will release it: this one,
        // through its ticket, once it ends.
        trade->hold_martingale_lock(robot::MartingaleTicket::take());
        // Connected before the start, so the first text from the trade is not lost.
        connect(trade.get(), &robot::Buy::send_return_text_to_TradingLists, this,
                &DashboardWindow::Signal_to_TradingLists);
        // The vector becomes the owner before the thread runs. After the move the local pointer is
        // empty, which is why the start goes through back().
        _thread_trade_buy.push_back(std::move(trade));
        _thread_trade_buy.back()->start();
    });
}

// ========================================= trading log and Telegram ===

void DashboardWindow::Signal_to_TradingLists(const QString& _str)
{
    global_value::guarded("DashboardWindow.Signal_to_TradingLists", [&] {
        // Forwarding needs a chat id. Without one the text goes to the trading log alone.
        if (const std::optional<long long> chat_id = gv().chat_id.get()) {
            platform::Json request = platform::Json::object();
            request["chat_id"] = *chat_id;
            request["str"] = _str.toStdString();
            const std::string text = platform::py::dumps(request);
            console(text);
            // Each message gets a sender thread of its own, so the window does not wait for the
            // delivery. The byte array copies the text, which is a local that is gone when this
            // block ends.
            _thread_Send_to_telegram_zmq.emplace_back(
                new Send_to_telegram_zmq(QByteArray(text.data(), static_cast<int>(text.size()))));
            _thread_Send_to_telegram_zmq.back()->start();
        }
        add_str_to_TradingLists(_str);
    });
}

void DashboardWindow::add_str_to_TradingLists(const QString& _str)
{
    global_value::guarded("DashboardWindow.add_str_to_TradingLists", [&] {
        TradingLists->appendPlainText(_str);
        // The list is shortened only at the moment the log goes from hidden to shown. If the log's
        // top is at 400, the list's last pixel row becomes 399, as QRect's bottom is inclusive.
        if (TradingLists->isHidden()) {
            // The log takes the bottom of the trade list's area; the list
            // gives that room up, so that no trade row lies under the log.
            QRect list_area = ui->listWidget->geometry();
            list_area.setBottom(TradingLists->geometry().top() - 1);
            ui->listWidget->setGeometry(list_area);
        }
        TradingLists->show();
        TradingLists->raise();
    });
}

void DashboardWindow::get_TradingLists_signal(const QString& message)
{
    // Writes to the log only. Texts that should reach Telegram as well go through
    // Signal_to_TradingLists.
    global_value::guarded("DashboardWindow.get_TradingLists_signal", [&] { add_str_to_TradingLists(message); });
}

void DashboardWindow::get_signal_error(const QString& s)
{
    // One notice per error, in the window's own box like its other notices.
    show_msgbox(*this, QStringLiteral("Error"), s, QStringLiteral("OK"), QString());
}

// ============================================= balance and Binance ===

void DashboardWindow::get_update_balance(double balance)
{
    global_value::guarded("DashboardWindow.get_update_balance", [&] {
        ui->TotalAmount->setText(QString::fromStdString(platform::py::repr(balance)) + upper_currency());
        // The new balance has to be stored before the test below, because rebase_stop_levels works
        // from the balance in force.
        gv().Balance.set(balance);
        // A base that is missing, 0 or of the other account mode is taken
        // anew from the balance in force.
        if (gv().Start.load() && window_detail::stop_base_missing())
            rebase_stop_levels();
    });
}

void DashboardWindow::binance_change_leverage()
{
    if (broker_name() != global_value::SharedState::broker_name_Binance)
        return;
    console("doing leverage change");
    // The operations stay empty when there is no client or the exchange offers none. The worker is
    // started even so and has to cope with empty ones.
    Binance_doing_change_leverage::Ops ops;
    const FuturesExchangeOps exchange = futures_exchange_ops();
    const std::shared_ptr<BrokerClient> client = gv().login_session->login_broker.get();
    if (client && exchange.symbols && exchange.change_leverage) {
        // The lambdas hold the client by shared pointer, so it outlives a logout that happens
        // while the worker is still changing leverages.
        ops.symbols = [client, symbols = exchange.symbols] { return symbols(*client); };
        ops.change_leverage = [client, change = exchange.change_leverage](const std::string& symbol, int leverage) {
            change(*client, symbol, leverage);
        };
    }
    // The pass before is stopped and let go once it has ended: the leverage
    // last asked for is the one in force.
    _thread_Binance_doing_change_leverage.reset(new Binance_doing_change_leverage(std::move(ops)));
    _thread_Binance_doing_change_leverage->start();
}

void DashboardWindow::futures_exchange_info_update()
{
    const FuturesExchangeOps exchange = futures_exchange_ops();
    const std::shared_ptr<BrokerClient> client = gv().login_session->login_broker.get();
    if (!client || !exchange.futures_exchange_info) {
        console("no futures exchange information to refresh");
        return;
    }
    // One refresh runs at a time. A tick that finds the last one unfinished is skipped, so slow
    // answers do not pile up and the window is not held up replacing a running thread.
    if (_thread_futures_exchange_info && _thread_futures_exchange_info->isRunning()) {
        console("the exchange information is still being refreshed");
        return;
    }
    // The request runs off the GUI thread; a failure is logged and the next
    // tick tries again.
    _thread_futures_exchange_info.reset(QThread::create([client, refresh = exchange.futures_exchange_info] {
        // Nothing may escape from the thread's function, where no caller could catch it, so the
        // last handler takes even what is not a std::exception.
        try {
            refresh(*client);
        } catch (const std::exception& e) {
            platform::log::error(kLogger, std::string("exchange information not refreshed: ") + e.what());
        } catch (...) {
            platform::log::error(kLogger, "exchange information not refreshed");
        }
    }));
    _thread_futures_exchange_info->start();
}

void DashboardWindow::winrate_change(const QVariant& value)
{
    global_value::guarded("DashboardWindow.winrate_change", [&] {
        // Follows Python's int(): a text has to read as a whole number, while a number is cut
        // toward zero, so 55.9 becomes 55 and -0.5 becomes 0. whole stays empty when neither
        // works.
        std::optional<long long> whole;
        if (value.type() == QVariant::String) {
            whole = platform::py::to_int(value.toString().toStdString());
        } else {
            bool ok = false;
            const double number = value.toDouble(&ok);
            // Converting a double outside the range of long long is undefined, as is converting
            // NaN. The bound lies just under 2^63, about 9.22e18.
            if (ok && std::isfinite(number) && std::fabs(number) < 9.2e18)
                whole = static_cast<long long>(std::trunc(number));
        }
        if (!whole)
            throw std::invalid_argument("invalid literal for int() with base 10: " + value.toString().toStdString());
        gv().setting_winrate.set(static_cast<double>(*whole));
    });
}

void DashboardWindow::thread_close(QThread* thread)
{
    global_value::guarded("DashboardWindow.thread_close", [&] {
        if (!thread || !thread->isRunning())
            return;
        // A stopped worker ends at its next check, within about a second.
        if (!stop_and_wait(thread, 10000))
            console("thread did not end in time");
    });
}

void DashboardWindow::get_Period_update_olymptrade_winrate(const QString& data)
{
    global_value::guarded("DashboardWindow.get_Period_update_olymptrade_winrate",
                          [&] { robot::apply_olymptrade_user_values(data.toStdString()); });
}

// ========================================================= trade list ===

void DashboardWindow::get_tableWidget_signal(const QString& order_id, const QString& pair, const QString& signal,
                                             const QString& order_data, const QString& exp_data, double result)
{
    console("update_or_add_by_user_id---------");
    console("");
    update_or_add_by_user_id(order_id, pair, signal, order_data, exp_data, result);
}

void DashboardWindow::update_or_add_by_user_id(const QString& order_id, const QString& pair, const QString& signal,
                                               const QString& order_data, const QString& exp_data, double result)
{
    global_value::guarded("DashboardWindow.update_or_add_by_user_id", [&] {
        console("inside update or add by user ir function ");
        // The row goes in before the figures are counted, since the count reads the list and has
        // to include this trade.
        addItemToListWidget(order_id, pair, signal, order_data, exp_data, result);
        count_rows_with_current_date();
    });
}

void DashboardWindow::addItemToListWidget(const QString& order_id, const QString& pair, const QString& signal,
                                          const QString& order_data, const QString& exp_data, double result)
{
    console("inside add Item function ");
    // The list may have been emptied by the broker or account switch.
    if (ui->listWidget->count() == 0 && trade_list->trade_rows() != 0)
        trade_list->clear();
    // "2024-05-01 12:30:00" gives "2024-05-01", the form that check_if_date_changed expects.
    const QString date = first_word(order_data);
    if (curDate.isEmpty())
        set_cur_date_list_widget(date);
    // This throws for an unreadable date, and it runs before add_trade, so such a trade adds no
    // row and leaves totalRows as it was.
    if (check_if_date_changed(date))
        console("new date row " + curDate.toStdString());
    console("self.cu date " + curDate.toStdString());
    trade_list->add_trade(order_id, pair, signal, order_data, exp_data, result);
    totalRows = trade_list->trade_rows();
    // The list has the last word on the current date. curDate is a copy of it, refreshed after
    // every trade added.
    set_cur_date_list_widget(trade_list->cur_date());
}

bool DashboardWindow::check_if_date_changed(const QString& date)
{
    const QDate day = TradeList::order_date(date);
    if (!day.isValid())
        throw std::invalid_argument("time data '" + date.toStdString() + "' does not match format '%Y-%m-%d'");
    const QString caption = TradeList::caption_for(day, TradeList::today());
    // curDate holds the caption and not the date. As the caption is worked out from the day and
    // today together, the comparison is between captions.
    if (curDate != caption) {
        curDate = caption;
        return true;
    }
    return false;
}

void DashboardWindow::set_cur_date_list_widget(const QString& date)
{
    curDate = date;
}

QString DashboardWindow::epoch_to_datetime(qint64 epoch_timestamp)
{
    // The ISO text 2024-05-01T12:30:00 becomes 2024-05-01  12:30:00, in local time and with two
    // blanks in place of the T.
    return QDateTime::fromSecsSinceEpoch(epoch_timestamp, Qt::LocalTime)
        .toString(Qt::ISODate)
        .replace(QLatin1Char('T'), QStringLiteral("  "));
}

// ================================================= today's figures ===

void DashboardWindow::count_rows_with_current_date()
{
    // Compared as text with the date that counted_result gives, so both have to use this format.
    const QString today = TradeList::today().toString(QStringLiteral("yyyy-MM-dd"));
    DayFigures figures;
    double percentage = 0;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem* item = ui->listWidget->item(i);
        if (!item)
            continue;
        QWidget* widget = ui->listWidget->itemWidget(item);
        if (!widget)
            throw std::runtime_error("a trade-list item without its row");
        auto* row = qobject_cast<CustomListWidget*>(widget);
        // The list also holds rows that are not trades. Only rows of the type "data" enter the
        // figures.
        if (!row || row->type() != QLatin1String("data"))
            continue;
        const auto counted = TradeList::counted_result(*row);
        if (counted && counted->first == today)
            figures.add(counted->second);
    }
    // Today's trades that the list no longer shows count as well.
    figures += trade_list->unlisted(today);
    const int wins = figures.wins;
    const int losses = figures.losses;
    const double profit = figures.profit;
    const int trades = wins + losses;
    console("Total rows with current date: " + std::to_string(trades));
    // With no trades the division is skipped: percentage stays 0, the ring shows 0 and the caption
    // turns white rather than red.
    if (trades == 0) {
        console("Zero divison error: division by zero");
        ui->win_perc->setStyleSheet(QStringLiteral("color:#FFFFFF"));
    } else {
        // 2 wins and 1 loss give 66.67: green, with 66 in the ring. The colour goes by the uncut
        // value and the ring by the truncated one.
        percentage = static_cast<double>(wins) / trades * 100;
        ui->win_perc->setStyleSheet(percentage >= 50 ? QStringLiteral("color:#05FF1E")
                                                     : QStringLiteral("color:#FF7676"));
    }
    const int whole_percentage = static_cast<int>(std::trunc(percentage));
    circularProgress->setPercentage(whole_percentage);
    ui->label_34->setText(QString::number(trades));
    ui->label_35->setText(QString::number(wins));
    ui->label_36->setText(QString::number(losses));
    // The colour follows the sign of the unrounded profit. Two decimals are shown, so the number
    // itself may have been rounded.
    if (profit > 0.0)
        ui->TotalProfit->setStyleSheet(QStringLiteral("color:#05FF1E"));
    else if (profit < 0.0)
        ui->TotalProfit->setStyleSheet(QStringLiteral("color:#FF7676"));
    else
        ui->TotalProfit->setStyleSheet(QStringLiteral("color:#FFFFFF"));
    ui->TotalProfit->setText(QString::number(profit, 'f', 2) + upper_currency());
}

// ================================================== signal source ===

void DashboardWindow::onProSignalBtnClicked()
{
    // A new window replaces the one before on every click. exec() blocks until it closes, and the
    // choice arrives through signalSelected.
    subscribe = std::make_unique<SubscriptionWindow>();
    connect(subscribe.get(), &SubscriptionWindow::signalSelected, this, &DashboardWindow::Signal_Selected);
    subscribe->exec();
}

void DashboardWindow::Signal_Selected(int signalType, const QString&)
{
    // 1 chooses the default topic, and every other value chooses the private key held in
    // privateSignal_text.
    if (signalType == 1) {
        radioButton();
        ui->toolButton_6->setIcon(QIcon(QStringLiteral(":/Icons/proSubscriptionIcon.png")));
        ui->toolButton_6->setText(QStringLiteral("Vez Edoved"));
        return;
    }
    ui->toolButton_6->setIcon(QIcon(QStringLiteral(":/Icons/TradingViewIcon.png")));
    ui->toolButton_6->setText(QString::fromStdString(gv().privateSignal_text.get()));
    radioButton_2();
}

void DashboardWindow::radioButton()
{
    // The receiver in force ends its session before the new one starts.
    if (const std::shared_ptr<global_value::MqttClient> client = gv().mqtt_client.get()) {
        // A failed disconnect is ignored, because start_receiver drops this client and replaces
        // its receiver in any case.
        try {
            client->disconnect();
        } catch (...) {
        }
    }
    start_receiver(*this, Signal::default_topic());
}

void DashboardWindow::radioButton_2()
{
    console("radio button 2 triggered");
    console(std::string(_thread_Signal && _thread_Signal->isRunning() ? "True" : "False") + "isAlive");
    const std::string key = gv().privateSignal_text.get();
    // An empty key or one with a problem ends the call here, so the receiver in force keeps
    // running on its present topic.
    if (key.empty()) {
        show_key_required(*this);
        return;
    }
    if (const std::optional<QString> problem = signal_key_problem(key)) {
        show_msgbox(*this, QStringLiteral("Signal Key"), *problem, QStringLiteral("OK"), QString());
        return;
    }
    if (_thread_Signal && _thread_Signal->isRunning()) {
        // The same connection moves to the new topic. Without a client yet,
        // the receiver subscribes the topic in force when it connects.
        auto& st = gv();
        const std::shared_ptr<global_value::MqttClient> client = st.mqtt_client.get();
        // signal_key still names the old topic at this point, so the unsubscribe has to come
        // before the new key is stored.
        if (client)
            client->unsubscribe(st.signal_key.get());
        st.signal_key.set(key);
        // Subscribing comes after the key is stored, so a receiver that connects in between
        // already picks up the new topic.
        if (client)
            client->subscribe(key, 2);
        return;
    }
    start_receiver(*this, QString::fromStdString(key));
}

void DashboardWindow::enterKey()
{
    FollowerControls& c = *follower;
    // The typed key counts only while the private source is the chosen one. Otherwise the call
    // does nothing.
    if (!c.radioButton_2->isChecked())
        return;
    c.radioButton->setChecked(false);
    const QString key = c.lineEdit_MQTT_key->text();
    if (key.isEmpty()) {
        show_key_required(*this);
        // With no key the private choice is taken back. With a faulty key, below, it stays checked
        // and the text stays in the field, so it can be corrected.
        c.radioButton_2->setChecked(false);
        return;
    }
    if (const std::optional<QString> problem = signal_key_problem(key.toStdString())) {
        show_msgbox(*this, QStringLiteral("Signal Key"), *problem, QStringLiteral("OK"), QString());
        return;
    }
    // Replaces the receiver in force rather than adding a second one.
    start_receiver(*this, key);
}

void DashboardWindow::chose_admin()
{
    FollowerControls& c = *follower;
    c.radioButton->setChecked(true);
    c.radioButton_2->setChecked(false);
    c.frame_64->setStyleSheet(kChosenFrameStyle);
    c.frame_61->setStyleSheet(kOtherFrameStyle);
    // removeWidget takes the field out of the layout but neither hides nor deletes it, so the zero
    // maximum size is what makes it disappear. chose_privite undoes both.
    c.lineEdit_MQTT_key->setMaximumSize(0, 0);
    c.verticalLayout_40->removeWidget(c.lineEdit_MQTT_key);
    c.lineEdit_MQTT_key->clear();
    // The default topic needs no key, so its receiver starts at once. chose_privite starts none:
    // that waits for enterKey.
    radioButton();
    console("button next to the radio clicked ");
}

void DashboardWindow::chose_privite()
{
    FollowerControls& c = *follower;
    c.radioButton_2->setChecked(true);
    c.radioButton->setChecked(false);
    c.frame_61->setStyleSheet(kChosenFrameStyle);
    c.frame_64->setStyleSheet(kOtherFrameStyle);
    c.lineEdit_MQTT_key->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Choosing the private source twice must not add the field a second time. indexOf gives -1
    // when the layout does not hold it.
    if (c.verticalLayout_40->indexOf(c.lineEdit_MQTT_key) < 0)
        c.verticalLayout_40->addWidget(c.lineEdit_MQTT_key);
}

// ==================================================== leader table ===

std::optional<int> DashboardWindow::get_raw_by_user_id(const QString& find_user_id)
{
    // Two kinds of nothing: -1 means that no leader has this id, an empty result that the guarded
    // call gave no value. The callers here fold both into -1 with value_or.
    return global_value::guarded("DashboardWindow.get_raw_by_user_id", [&] {
        const QList<QTableWidgetItem*> found =
            follower->tableWidget->findItems(find_user_id, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // findItems searches all columns, so a match counts only in column 0, where the leader's
        // id stands.
        for (QTableWidgetItem* item : found)
            if (item->column() == 0)
                return item->row();
        return -1;
    });
}

void DashboardWindow::update_raw_ueser_id_cache()
{
    global_value::guarded("DashboardWindow.update_raw_ueser_id_cache", [&] {
        // The map is rebuilt from nothing, so leaders that have gone leave no entry. It holds row
        // numbers, so it has to be rebuilt after rows are moved or sorted, or the lookups name
        // wrong rows.
        table_cache = {};
        for (int i = 0; i < max_line; ++i) {
            QTableWidgetItem* item = follower->tableWidget->item(i, 0);
            if (!item)
                throw std::runtime_error("no leader in row " + std::to_string(i));
            // If an id stands in two rows, the later row wins.
            table_cache[item->text()] = i;
        }
    });
}

std::optional<int> DashboardWindow::get_raw_by_user_id_cache(const QString& find_user_id)
{
    return global_value::guarded("DashboardWindow.get_raw_by_user_id_cache", [&] {
        // find() is used because operator[] would add an entry with row 0 for an unknown id.
        const auto it = table_cache.find(find_user_id);
        return it == table_cache.end() ? -1 : it->second;
    });
}

void DashboardWindow::update_signal_delay(const QString& email_, const QVariant& timestamp, const QString&)
{
    global_value::guarded("DashboardWindow.update_signal_delay", [&] {
        QTableWidget* table = follower->tableWidget;
        // With sorting on, setting an item could move the row. It is switched off before the row
        // is looked up, so the number stays valid until the item is placed.
        table->setSortingEnabled(false);
        const int row = get_raw_by_user_id(email_).value_or(-1);
        bool ok = false;
        // The time itself is not shown or stored. It only has to read as a number before the
        // leader is marked online.
        if (timestamp.type() == QVariant::String) {
            ok = platform::py::to_float(timestamp.toString().toStdString()).has_value();
        } else {
            timestamp.toDouble(&ok);
        }
        if (!ok)
            throw std::invalid_argument("could not convert to float: '" + timestamp.toString().toStdString() + "'");
        auto* item = new QTableWidgetItem(QStringLiteral("Online"));
        item->setBackground(QColor(QStringLiteral("green")));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // The table takes ownership of the item in setItem. With no row to put it in, it would
        // have no owner and has to be deleted here.
        if (row != -1)
            table->setItem(row, 7, item);
        else
            delete item;
        table->setSortingEnabled(true);
    });
}

void DashboardWindow::get_signal_close(const QString& email_)
{
    global_value::guarded("DashboardWindow.get_signal_close", [&] {
        QTableWidget* table = follower->tableWidget;
        table->setSortingEnabled(false);
        // A leader who is not in the table is passed over without an error, and the item made
        // below is deleted again.
        const int row = get_raw_by_user_id(email_).value_or(-1);
        auto* item = new QTableWidgetItem(QStringLiteral("Offline"));
        item->setBackground(QColor(QStringLiteral("red")));
        if (row != -1)
            table->setItem(row, 7, item);
        else
            delete item;
        table->setSortingEnabled(true);
    });
}

std::optional<platform::Json> DashboardWindow::decrypto_signal(const platform::Json& js)
{
    // The result is an optional inside an optional: the outer one is empty when the guarded call
    // gave no value, the inner one when the key is missing or the record cannot be read. The last
    // line folds both into one empty result.
    auto outcome = global_value::guarded("DashboardWindow.decrypto_signal", [&]() -> std::optional<platform::Json> {
        const QByteArray iv = b64decode(json_text(js, "iv"));
        const QByteArray tag = b64decode(json_text(js, "tag"));
        const QByteArray ciphertext = b64decode(json_text(js, "ciphertext"));
        const int row = get_raw_by_user_id(QString::fromStdString(json_text(js, "email"))).value_or(-1);
        // Column 8 of the leader's row holds the key text. An unknown leader and an empty cell are
        // treated alike: the log asks for the key and nothing is decrypted.
        QTableWidgetItem* key_item = row == -1 ? nullptr : follower->tableWidget->item(row, 8);
        if (!key_item) {
            add_str_to_TradingLists(QString::fromStdString(json_text(js, "nick_name")) +
                                    QStringLiteral(" Need Setting Keygen"));
            return std::nullopt;
        }
        // A short key is filled up with zeros to 16 characters: "12345" becomes 11 zeros and
        // 12345. For plain ASCII that makes 16 bytes. A longer key is passed on unchanged.
        const QByteArray key = zfill16(key_item->text()).toUtf8();
        const std::optional<std::string> plain = interaction_with_server::decrypt_token(
            std::string_view(iv.constData(), iv.size()), std::string_view(ciphertext.constData(), ciphertext.size()),
            std::string_view(tag.constData(), tag.size()), std::string_view(key.constData(), key.size()));
        // A failed decryption and a plain text that is not JSON end in the same log line, since
        // either can come from a wrong key.
        std::optional<platform::Json> record = plain ? platform::parse_json(*plain) : std::nullopt;
        if (!record) {
            add_str_to_TradingLists(QString::fromStdString(json_text(js, "nick_name")) +
                                    QStringLiteral(" Signal Keygen Error"));
            return std::nullopt;
        }
        return record;
    });
    return outcome ? *outcome : std::nullopt;
}

void DashboardWindow::StopButton_Click()
{
    global_value::guarded("DashboardWindow.StopButton_Click", [&] {
        auto& st = gv();
        // Start is cleared at the very end, so a second click after a complete stop returns here
        // and neither resets the controls nor logs the stop line again.
        if (!st.Start.load())
            return;
        thread_close(_thread_Ping_To_Leader.get());
        // This list names the topics to leave, so it is read before Signal_Trace_Email is emptied
        // further down. Signal_Mode must still be the one used for subscribing, as it is the last
        // part of each topic.
        const std::vector<std::string> followed = st.Signal_Trace_Email.get();
        if (const std::shared_ptr<global_value::MqttClient> client = st.mqtt_client.get()) {
            for (const std::string& leader : followed)
                client->unsubscribe("signal/" + leader + "/" + st.Signal_Mode);
        }
        QTableWidget* table = follower->tableWidget;
        // Makes the leaders' check boxes usable again, so another set can be picked for the next
        // start. Rows without an item in column 0 are passed over.
        for (int row = 0; row < table->rowCount(); ++row)
            if (QTableWidgetItem* item = table->item(row, 0))
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        st.Signal_Trace_Email.set({});
        FollowerControls& c = *follower;
        c.StartButton->setStyleSheet(QString());
        c.StopButton->setStyleSheet(QStringLiteral("background-color: red"));
        amount_set_enable(true);
        c.account_comboBox->setEnabled(true);
        c.signalTypecomboBox->setEnabled(true);
        c.stop_loss_check->setEnabled(true);
        c.take_profit_check->setEnabled(true);
        c.take_profit->setEnabled(true);
        c.stop_loss->setEnabled(true);
        c.winrate_accept->setEnabled(true);
        add_str_to_TradingLists(QStringLiteral("--------Stop Trade--------"));
        st.Start = false;
    });
}

}  // namespace DuraZavuzovi
