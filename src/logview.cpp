/*
 * Fills and refreshes the two tables of the log window, trader statistics and copied trades. A
 * change in a combo box stores the new choice in a shared View, raises that table's view number,
 * empties the table and reads the store again at once. Meanwhile a background thread copies the
 * same View at the start of a round and emits rows stamped with its numbers. The receiving slots
 * drop rows whose stamp is no longer current, so a slow round cannot bring back an earlier choice.
 * Each table has its own mutex, which the row functions take themselves.
 */
#include "logview.h"

#include "platform/pytext.h"
#include "ui_function.hpp"

#include "ui_Log_Viewer.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMutexLocker>
#include <QSet>
#include <QTableWidgetItem>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace logview {

// Both modes live outside the window: the handlers write them and the constructor reads them, so a
// window built later starts with the last choice.
global_value::SharedValue<std::string> Period_update_realtime_table_mode{"PRACTICE"};
global_value::SharedValue<std::string> Period_update_trade_table_mode{"PRACTICE"};

using interaction_with_database::RealtimeRow;
using platform::Json;
using TimePoint = platform::Clock::TimePoint;

namespace {

// The local midnight that starts the calendar day y-m-d (d may lie outside
// the month: it counts on from the month's first day).
double local_midnight(int y, int m, int d)
{
    // timegm carries a day outside the month over to the right date: in 2023, month 3 with day -4
    // becomes 24 February. Working in UTC keeps local clock changes out of this step; only the
    // finished date is read as local time.
    std::tm noon{};
    noon.tm_year = y - 1900;
    noon.tm_mon = m - 1;
    noon.tm_mday = d;
    noon.tm_hour = 12;
    const std::time_t u = timegm(&noon);
    std::tm date{};
    gmtime_r(&u, &date);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00:00", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
    // Read as a local wall time: a midnight that occurs twice is the first,
    // one that a clock change skips is the instant of the change.
    const std::optional<TimePoint> t = platform::py::parse_datetime_text(text);
    if (!t)
        throw std::out_of_range(std::string("no local midnight for ") + text);
    return std::chrono::duration<double>(t->time_since_epoch()).count();
}

// The order of the tests matters: integers are picked out before the general number test, which
// would turn them into doubles. Numbers stay numbers in the QVariant, so a sorted column compares
// them by value and not as text. Null gives an invalid QVariant, which shows as a blank cell.
QVariant display_value(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_unsigned())
        return QVariant::fromValue(value.get<qulonglong>());
    if (value.is_number_integer())
        return QVariant::fromValue(value.get<qlonglong>());
    if (value.is_number())
        return value.get<double>();
    if (value.is_null())
        return QVariant();
    return QString::fromStdString(platform::py::str(value));
}

// A cell that shows `value` and cannot be edited.
QTableWidgetItem* read_only_cell(const QVariant& value, bool with_check_box = false)
{
    // The new item belongs to nobody until the caller passes it to setItem, which hands it to the
    // table.
    auto* item = new QTableWidgetItem();
    item->setData(Qt::DisplayRole, value);
    if (with_check_box)
        item->setCheckState(Qt::Unchecked);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The row of the first column-0 cell whose display value is `text`, or -1.
int column0_row(const QTableWidget* table, const QString& text)
{
    // findItems searches the whole table, so a hit in another column has to be passed over.
    for (const QTableWidgetItem* item : table->findItems(text, Qt::MatchExactly))
        if (item->column() == 0)
            return item->row();
    return -1;
}

// The values follow the order of the trade table's columns, with the commission added at the end;
// the table itself does not show it. Used for the console line only.
Json record_values(const CopiedTrade& t)
{
    return Json::array({t.id, t.trader, t.trade_time, t.trade_type, t.trade_asset, t.action, t.amount, t.signal_time,
                        t.signal_amount, t.signal_delay, t.profit, t.commission});
}

Json statistics_values(const std::vector<TraderStatistics>& rows)
{
    Json list = Json::array();
    for (const TraderStatistics& row : rows)
        list.push_back(Json::array({row.trader, row.winrate, row.profit, row.commission}));
    return list;
}

std::optional<Period> period_of(const Log_UI& ui)
{
    return period_from_text(ui.timecomboBox->currentText().toStdString());
}

}  // namespace

// ------------------------------------------------------ period statistics ---

std::optional<Period> period_from_text(std::string_view text)
{
    // The comparison is exact, so these texts must equal the entries of the time box, "Day" in the
    // singular included. Any other text gives nullopt, and the statistics then stay empty.
    if (text == "Today")
        return Period::Today;
    if (text == "Yesterday")
        return Period::Yesterday;
    if (text == "Last 7 Day")
        return Period::Last7Days;
    if (text == "Last 30 Day")
        return Period::Last30Days;
    if (text == "All Time")
        return Period::AllTime;
    return std::nullopt;
}

// Counts back in calendar days, not in steps of 86400 seconds, so a day of 23 or 25 hours still
// starts at its own midnight. On 10 March, Yesterday runs from 9 March 00:00 to 10 March 00:00,
// and Last7Days starts at 3 March 00:00, which is seven whole days plus today. AllTime has no
// bounds; nullopt tells period_statistics to use the stored totals instead.
std::optional<PeriodBounds> period_bounds(Period period, TimePoint now)
{
    int days = 0;
    switch (period) {
    case Period::Today: days = 0; break;
    case Period::Yesterday: days = 1; break;
    case Period::Last7Days: days = 7; break;
    case Period::Last30Days: days = 30; break;
    case Period::AllTime: return std::nullopt;
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
    std::tm today{};
    localtime_r(&t, &today);
    const int y = today.tm_year + 1900;
    const int m = today.tm_mon + 1;
    PeriodBounds bounds;
    bounds.since = local_midnight(y, m, today.tm_mday - days);
    // Only Yesterday has an upper bound; the other periods stay open and take in whatever today
    // has brought so far.
    if (period == Period::Yesterday)
        bounds.before = local_midnight(y, m, today.tm_mday);
    return bounds;
}

// A trader without trades gets 0 instead of the NaN that 0/0 would give; 3 wins of 4 give 0.75.
double win_fraction(double won, double all)
{
    return all == 0 ? 0.0 : won / all;
}

// Works from two sources: without bounds it takes the ready totals of the realtime rows, otherwise
// it adds up the copied trades of the period itself. Store errors are not caught here; both
// callers run inside a guarded call.
std::vector<TraderStatistics> period_statistics(std::string_view account_mode, Period period, TimePoint now)
{
    std::vector<TraderStatistics> rows;
    const std::optional<PeriodBounds> bounds = period_bounds(period, now);
    if (!bounds) {
        for (const RealtimeRow& row : interaction_with_database::select_all_realtime(account_mode))
            rows.push_back({row.email, win_fraction(static_cast<double>(row.win), static_cast<double>(row.all_trade)),
                            row.profit, row.commission});
        return rows;
    }
    struct Sums {
        double profit = 0;
        double commission = 0;
        long long all = 0;
        long long win = 0;
    };
    // The vector keeps the traders in the order of their first trade, and the map only remembers
    // each one's place in it. For trades of A, B, A the places are 0, 1 and again 0.
    std::vector<std::pair<std::string, Sums>> sums;
    std::unordered_map<std::string, std::size_t> index;
    for (const CopiedTrade& trade :
         interaction_with_database::select_all_copied_trade(account_mode, bounds->since, bounds->before)) {
        // sums.size() is read before the new entry is appended, so it is exactly the place that
        // entry will get. For a known trader try_emplace leaves the stored place alone.
        auto [at, fresh] = index.try_emplace(trade.trader, sums.size());
        if (fresh)
            sums.emplace_back(trade.trader, Sums{});
        // Taken only after emplace_back, since a growing vector moves its elements and would leave
        // an earlier reference dangling.
        Sums& s = sums[at->second].second;
        s.profit += trade.profit;
        s.commission += trade.commission;
        s.all += 1;
        // A trade that ends at exactly 0 counts as a trade but not as a win: profits of 5, 0 and
        // -2 give one win of three.
        s.win += trade.profit > 0 ? 1 : 0;
    }
    for (const auto& [trader, s] : sums)
        rows.push_back({trader, win_fraction(static_cast<double>(s.win), static_cast<double>(s.all)), s.profit,
                        s.commission});
    return rows;
}

// Takes the fraction from win_fraction, not a percentage, and does not round it.
QString winrate_text(double winrate)
{
    return QString::fromStdString(platform::py::repr(winrate * 100)) + QLatin1Char('%');
}

QString local_time_text(double seconds)
{
    // Beyond this the instant leaves what the clock type holds (about 2255).
    constexpr double kLimit = 9.0e9;
    // The finite test is needed beside the limit: NaN compares false with everything, so the limit
    // alone would let it through to the integer casts below.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kLimit)
        throw std::out_of_range("timestamp out of range for platform time_t");
    // modf gives both parts the sign of the input: -1.25 splits into -1 and -250000 microseconds.
    double whole = 0;
    double us = std::modf(seconds, &whole) * 1e6;
    // Half to even, as Python rounds the fraction.
    double rounded = std::round(us);
    // std::round takes halves away from zero, so 2.5 first becomes 3; the difference of exactly
    // 0.5 reveals the tie, and 2 * round(1.25) gives 2.
    if (std::fabs(us - rounded) == 0.5)
        rounded = 2.0 * std::round(us / 2.0);
    // Brings the microseconds back into 0 to 999999. Rounding can reach a full second: 0.9999996 s
    // gives 1000000, which becomes 1 s and 0. A negative fraction borrows one: -1 s and -250000
    // become -2 s and 750000.
    if (rounded >= 1e6) {
        rounded -= 1e6;
        whole += 1;
    } else if (rounded < 0) {
        rounded += 1e6;
        whole -= 1;
    }
    const TimePoint t(std::chrono::seconds(static_cast<long long>(whole)) +
                      std::chrono::microseconds(static_cast<long long>(rounded)));
    return QString::fromStdString(platform::py::datetime_str(t));
}

// ------------------------------------------------------- refresh thread ---

namespace {
// Atomic, because it may be set in one thread while another builds a refresh object. The
// constructor copies it, so a new default reaches only objects made afterwards.
std::atomic<long long> default_sleep_step_ms{1000};
}

Period_update_realtime_table::Period_update_realtime_table(std::shared_ptr<const SharedView> view, QObject* parent)
    : QThread(parent), view_(std::move(view))
{
    set_sleep_step(std::chrono::milliseconds(default_sleep_step_ms.load()));
}

void Period_update_realtime_table::set_default_sleep_step(std::chrono::milliseconds step)
{
    default_sleep_step_ms = step.count();
}

Period_update_realtime_table::~Period_update_realtime_table()
{
    // Its owner lets a running refresh go instead of destroying it; this is
    // the last guard against destroying a running QThread.
    stop();
    // Has no time limit, and belongs in this destructor: run() still uses view_, which is
    // destroyed as soon as this body ends.
    wait();
}

void Period_update_realtime_table::run()
{
    global_value::guarded("Period_update_realtime_table.run", [&] {
        // A cycle whose store read fails is logged and the next one runs at
        // its period; the tables keep what they show.
        run_rounds("Period_update_realtime_table", kPeriodSeconds, [&] {
            // One copy serves the whole round, so the rows and the view numbers sent with them
            // belong together even if the user changes a box meanwhile.
            const View view = view_->get();
            std::vector<TraderStatistics> rows;
            // Without a known period the rows stay empty, and the closing signal then carries an
            // empty list, which clears the table if the view is still current.
            if (view.period)
                rows = period_statistics(view.stats_mode, *view.period, platform::now());
            QStringList traders;
            for (const TraderStatistics& row : rows) {
                check_exit();
                const QString trader = QString::fromStdString(row.trader);
                Q_EMIT sent_update_realtime(trader, row.winrate, row.profit, row.commission, view.stats_view);
                traders << trader;
            }
            // Must come after the rows of the round: the window removes every trader missing from
            // this list. If the store read throws, it is not sent, and so nothing is removed.
            Q_EMIT sent_update_realtime_done(traders, view.stats_view);
            for (const CopiedTrade& trade : interaction_with_database::select_all_copied_trade(view.trade_mode))
                Q_EMIT send_update_trade(trade, view.trade_view);
        });
    });
}

// ---------------------------------------------------------------- window ---

Log_View_Window::Log_View_Window() : QTabWidget(nullptr)
{
    // The trade signal crosses threads, and Qt can queue an argument of this type only once it is
    // registered. The static makes that happen a single time, however many windows are built.
    static const int registered = qRegisterMetaType<interaction_with_database::CopiedTrade>();
    (void)registered;

    ui_function::set_icon(this);
    ui = std::make_unique<Log_UI>();
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    // The boxes show the modes the tabs read, before any handler listens.
    View view;
    view.stats_mode = Period_update_realtime_table_mode.get();
    view.trade_mode = Period_update_trade_table_mode.get();
    ui->accountcomboBox->setCurrentText(QString::fromStdString(view.stats_mode));
    ui->accountcomboBox_trade->setCurrentText(QString::fromStdString(view.trade_mode));
    view.period = period_of(*ui);
    // Shared ownership, because stop_refresh may let the thread outlive this window, and the
    // thread still reads the view then.
    view_ = std::make_shared<SharedView>(view);

    connect(ui->accountcomboBox, &QComboBox::currentTextChanged, this, &Log_View_Window::accountcomboBoxChange);
    connect(ui->accountcomboBox_trade, &QComboBox::currentTextChanged, this,
            &Log_View_Window::accountcomboBox_trade_Change);
    connect(ui->timecomboBox, &QComboBox::currentTextChanged, this, &Log_View_Window::timecomboBox_Change);

    _thread_Period_update_realtime_table = std::make_unique<Period_update_realtime_table>(view_);
    auto* refresh = _thread_Period_update_realtime_table.get();
    connect(refresh, &Period_update_realtime_table::sent_update_realtime, this,
            &Log_View_Window::receive_realtime_row);
    connect(refresh, &Period_update_realtime_table::sent_update_realtime_done, this,
            &Log_View_Window::receive_realtime_done);
    connect(refresh, &Period_update_realtime_table::send_update_trade, this, &Log_View_Window::receive_trade_row);
    // Started only after its signals are connected, or rows of the first round could be lost. The
    // constructor loads no rows itself; they come from this thread.
    refresh->start();

    // Column 0 holds the trade's id, columns 2 and 7 the trade and signal times.
    ui->trade_table->setColumnWidth(0, 150);
    ui->trade_table->setColumnWidth(2, 150);
    ui->trade_table->setColumnWidth(7, 150);
    show();
}

Log_View_Window::~Log_View_Window()
{
    stop_refresh();
}

// The statistics handler reads both the account and the time box, so it serves a change of either.
void Log_View_Window::timecomboBox_Change()
{
    accountcomboBoxChange();
}

// Returns true when the thread is gone or was never there, and false when it still runs after
// kCloseWaitMs; the caller must not destroy it in that case. A thread that is not a _thread_close
// cannot be asked to stop and is only waited for.
bool Log_View_Window::thread_close(QThread* thread)
{
    if (!thread || !thread->isRunning())
        return true;
    if (auto* close = dynamic_cast<_thread_close*>(thread))
        close->stop();
    return thread->wait(kCloseWaitMs);
}

// Can run twice, from closeEvent and then from the destructor: the second call finds a finished
// thread or, after the release below, a null pointer, and both count as closed.
void Log_View_Window::stop_refresh()
{
    if (thread_close(_thread_Period_update_realtime_table.get()))
        return;
    // Still inside a store read: it ends on its own when the read returns
    // and then deletes itself. Its rows no longer reach this window.
    Period_update_realtime_table* refresh = _thread_Period_update_realtime_table.release();
    refresh->disconnect(this);
    connect(refresh, &QThread::finished, refresh, &QObject::deleteLater);
    // The thread may have finished between the wait and the connect, and its signal would then
    // have been missed. If both paths fire, deleteLater runs twice, which Qt allows.
    if (refresh->isFinished())
        refresh->deleteLater();
    platform::py::print("log viewer: the refresh thread ends after its store read");
}

void Log_View_Window::closeEvent(QCloseEvent* event)
{
    stop_refresh();
    platform::py::print("event");
    QTabWidget::closeEvent(event);
}

void Log_View_Window::accountcomboBoxChange()
{
    global_value::guarded("Log_View_Window.accountcomboBoxChange", [&] {
        View view;
        {
            // Covers the change of mode, the new view number and the emptying as one step. The
            // block ends before the rows are added because update_realtime_table takes this same
            // mutex for each row.
            QMutexLocker lock(&global_value::state().Log_View_TableWidget_mutex);
            Period_update_realtime_table_mode = ui->accountcomboBox->currentText().toStdString();
            view = view_->update([&](View& v) {
                v.stats_mode = Period_update_realtime_table_mode.get();
                v.period = period_of(*ui);
                // Makes rows already on their way outdated: when the number goes from 4 to 5, a
                // queued row stamped 4 is dropped by receive_realtime_row.
                v.stats_view += 1;
                return v;
            });
            stats_view_ = view.stats_view;
            ui->tableWidget->setRowCount(0);
        }
        if (!view.period)
            return;
        // Read here at once, in the window's own thread, so the user does not have to wait for the
        // next round of the refresh.
        const std::vector<TraderStatistics> rows = period_statistics(view.stats_mode, *view.period, platform::now());
        if (*view.period == Period::AllTime)
            platform::py::print(platform::py::str(statistics_values(rows)));
        for (const TraderStatistics& row : rows)
            update_realtime_table(QString::fromStdString(row.trader), row.winrate, row.profit, row.commission);
    });
}

void Log_View_Window::accountcomboBox_trade_Change()
{
    global_value::guarded("Log_View_Window.accountcomboBox_trade_Change", [&] {
        View view;
        {
            QMutexLocker lock(&global_value::state().Log_View_Trade_mutex);
            Period_update_trade_table_mode = ui->accountcomboBox_trade->currentText().toStdString();
            view = view_->update([&](View& v) {
                v.trade_mode = Period_update_trade_table_mode.get();
                // A number of its own, so that a new account or period in the statistics does not
                // discard trade rows still on their way, nor the reverse.
                v.trade_view += 1;
                return v;
            });
            trade_view_ = view.trade_view;
            ui->trade_table->setRowCount(0);
        }
        const std::vector<CopiedTrade> trades = interaction_with_database::select_all_copied_trade(view.trade_mode);
        Json printed = Json::array();
        for (const CopiedTrade& trade : trades)
            printed.push_back(record_values(trade));
        platform::py::print(platform::py::str(printed));
        for (const CopiedTrade& trade : trades)
            update_trade_table(trade);
    });
}

void Log_View_Window::update_trade_table(const CopiedTrade& data_list)
{
    // The time texts first: a time without one changes nothing.
    const QString trade_time = local_time_text(data_list.trade_time);
    const QString signal_time = local_time_text(data_list.signal_time);

    QMutexLocker lock(&global_value::state().Log_View_Trade_mutex);
    QTableWidget* table = ui->trade_table;
    // With sorting on, filling the sort column would move the row at once, and the remaining cells
    // would land in another row. Switching it on again at the end sorts the table.
    table->setSortingEnabled(false);
    // A trade already shown is left as it is. Each refresh round sends all trades again, and this
    // test keeps them from piling up.
    if (get_raw_by_user_id_on_trade_table(data_list.id) == -1) {
        const QVariant values[] = {QString::fromStdString(data_list.trader),
                                   trade_time,
                                   QString::fromStdString(data_list.trade_type),
                                   QString::fromStdString(data_list.trade_asset),
                                   QString::fromStdString(data_list.action),
                                   display_value(data_list.amount),
                                   signal_time,
                                   display_value(data_list.signal_amount),
                                   data_list.signal_delay,
                                   data_list.profit};
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, read_only_cell(display_value(data_list.id), true));
        int column = 1;
        for (const QVariant& value : values)
            table->setItem(row, column++, read_only_cell(value));
    }
    table->setSortingEnabled(true);
}

// Adds the trader or, if present, replaces only columns 1 to 3. Column 0 is kept, so a check mark
// the user set there survives each refresh.
void Log_View_Window::update_realtime_table(const QString& email, double winrate, double profit, double commission)
{
    QMutexLocker lock(&global_value::state().Log_View_TableWidget_mutex);
    QTableWidget* table = ui->tableWidget;
    table->setSortingEnabled(false);
    int row = get_raw_by_user_id(email);
    QTableWidgetItem* QT_winrate = read_only_cell(winrate_text(winrate));
    QTableWidgetItem* QT_profit = read_only_cell(profit);
    QTableWidgetItem* QT_commission = read_only_cell(commission);
    if (row == -1) {
        row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, read_only_cell(email, true));
    }
    table->setItem(row, 1, QT_winrate);
    table->setItem(row, 2, QT_profit);
    table->setItem(row, 3, QT_commission);
    table->setSortingEnabled(true);
}

void Log_View_Window::update_raw_ueser_id_cache()
{
    global_value::guarded("Log_View_Window.update_raw_ueser_id_cache", [&] {
        // If the table has fewer than max_line rows, the loop throws at the first missing one and
        // the cache keeps the rows read so far. Should a name occur twice, the later row wins.
        table_cache.clear();
        for (int i = 0; i < max_line; ++i) {
            const QTableWidgetItem* item = ui->tableWidget->item(i, 0);
            if (!item)
                throw std::out_of_range("the statistics table has no row " + std::to_string(i));
            table_cache[item->text()] = i;
        }
    });
}

int Log_View_Window::get_raw_by_user_id_cache(const QString& find_user_id) const
{
    // The row is the one seen at the last rebuild; sorting or removing rows since then makes it
    // outdated. The table updates use get_raw_by_user_id, which searches the table itself.
    const auto it = table_cache.find(find_user_id);
    return it == table_cache.end() ? -1 : it->second;
}

int Log_View_Window::get_raw_by_user_id_on_trade_table(const Json& find_user_id) const
{
    return column0_row(ui->trade_table, QString::fromStdString(platform::py::str(find_user_id)));
}

int Log_View_Window::get_raw_by_user_id(const QString& find_user_id) const
{
    return column0_row(ui->tableWidget, find_user_id);
}

void Log_View_Window::receive_realtime_row(const QString& trader, double winrate, double profit, double commission,
                                           quint64 view)
{
    // Both numbers are compared in the window's thread, where the handlers also change
    // stats_view_, so no lock is needed for the test.
    if (view == stats_view_)
        update_realtime_table(trader, winrate, profit, commission);
}

void Log_View_Window::receive_realtime_done(const QStringList& traders, quint64 view)
{
    if (view != stats_view_)
        return;
    // A trader the view no longer counts (a period that moved on at
    // midnight) leaves the table.
    const QSet<QString> keep(traders.begin(), traders.end());
    QMutexLocker lock(&global_value::state().Log_View_TableWidget_mutex);
    QTableWidget* table = ui->tableWidget;
    table->setSortingEnabled(false);
    // Goes from the bottom up because removeRow moves the rows below it up by one: after row 2 is
    // removed, the old row 3 is row 2, and it has already been checked.
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        const QTableWidgetItem* name = table->item(row, 0);
        if (!name || !keep.contains(name->text()))
            table->removeRow(row);
    }
    table->setSortingEnabled(true);
}

void Log_View_Window::receive_trade_row(const CopiedTrade& data_list, quint64 view)
{
    if (view != trade_view_)
        return;
    // One unreadable record is left out; the others and later refreshes go on.
    try {
        // Throws for a time that local_time_text cannot show, before the table is touched. The
        // exception has to be caught here, as Qt does not support exceptions leaving a slot.
        update_trade_table(data_list);
    } catch (const std::exception& e) {
        platform::py::print(std::string("log viewer: copied trade ") + platform::py::str(data_list.id) +
                            " left out: " + e.what());
    }
}

}  // namespace logview
