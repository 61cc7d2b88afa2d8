#pragma once
// The copy-trading log viewer: a window of two tabs, the per-trader
// statistics of a chosen account mode and period ("Trader Proft") and the
// copied trades of a chosen account mode ("Trade History"), kept fresh by a
// refresh thread that reads the store every 5 s and hands its rows to the
// window one by one as queued Qt signals. Everything but the refresh thread's
// body runs on the GUI thread.
#include "global_value.h"
#include "interaction_with_database.h"
#include "platform/clock.h"
#include "robot/thread_close.h"

#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QThread>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class Ui_TabWidget;
// The form of the window (Log_Viewer.ui).
using Log_UI = Ui_TabWidget;

namespace logview {

using interaction_with_database::CopiedTrade;
using robot::_thread_close;

// The account mode each tab was last set to, "PRACTICE" at start. They
// outlive a window: the next window opens on them, and its boxes show them.
extern global_value::SharedValue<std::string> Period_update_realtime_table_mode;
extern global_value::SharedValue<std::string> Period_update_trade_table_mode;

// ------------------------------------------------------ period statistics ---

// The periods of the statistics tab, by the texts of its period box.
enum class Period { Today, Yesterday, Last7Days, Last30Days, AllTime };
std::optional<Period> period_from_text(std::string_view text);

// A period as instants, seconds since the epoch: from the local midnight of
// today or of 1, 7 or 30 local calendar days before `now` (the process's time
// zone; a midnight that a clock change skips is the first instant of that
// day), up to today's local midnight for "Yesterday" and without an end for
// the others. nullopt for All Time, which is no span of trades.
struct PeriodBounds {
    double since = 0;
    std::optional<double> before;
};
std::optional<PeriodBounds> period_bounds(Period period, platform::Clock::TimePoint now);

// One row of the statistics tab.
struct TraderStatistics {
    std::string trader;
    double winrate = 0;  // won / all, from 0 to 1
    double profit = 0;
    double commission = 0;
    bool operator==(const TraderStatistics&) const = default;
};

// won / all; 0 when there was no trade.
double win_fraction(double won, double all);

// The statistics of one account mode and period: All Time from the stored
// per-trader totals in their stored order; the other periods summed over the
// copied trades within the period, one row per trader in the order the
// traders first appear. Throws interaction_with_database::StoreError.
std::vector<TraderStatistics> period_statistics(std::string_view account_mode, Period period,
                                                platform::Clock::TimePoint now);

// The win-rate cell's text: the fraction times 100 as Python writes a float,
// then "%" (0.5 gives "50.0%", 1/3 "33.33333333333333%").
QString winrate_text(double winrate);
// Seconds since the epoch as a local date-time text the way Python's
// str(datetime.fromtimestamp(t)) writes it: rounded to the microsecond (ties
// to even), ".ffffff" only when a fraction is left. Throws std::out_of_range
// for a time that is not finite or lies centuries away.
QString local_time_text(double seconds);

// ------------------------------------------------------- refresh thread ---

// What a window's two tabs show, as its refresh thread reads it at the start
// of each cycle. A tab's number changes whenever the tab is emptied for a new
// choice; rows read for an older number are dropped when they arrive.
struct View {
    std::string stats_mode = "PRACTICE";
    std::optional<Period> period = Period::Today;
    quint64 stats_view = 0;
    std::string trade_mode = "PRACTICE";
    quint64 trade_view = 0;
};
using SharedView = global_value::SharedValue<View>;

// Every 5 s, starting at once: the statistics rows of the view's mode and
// period, then the copied trades of the trade tab's mode, each emitted on its
// own. Touches no widget and no table mutex. stop() wakes its pause at once;
// a store read it is in finishes first.
class Period_update_realtime_table : public QThread, public _thread_close {
    Q_OBJECT
public:
    explicit Period_update_realtime_table(std::shared_ptr<const SharedView> view, QObject* parent = nullptr);
    ~Period_update_realtime_table() override;
    static constexpr int kPeriodSeconds = 5;
    // For tests: the length of one pause step of the refresh threads built
    // from now on (one second by default).
    static void set_default_sleep_step(std::chrono::milliseconds step);

Q_SIGNALS:
    // One trader's row, read for the statistics view `view`.
    void sent_update_realtime(const QString& trader, double winrate, double profit, double commission, quint64 view);
    // All rows of one cycle went out: the traders the view holds now.
    void sent_update_realtime_done(const QStringList& traders, quint64 view);
    // One copied trade, read for the trade view `view`.
    void send_update_trade(const interaction_with_database::CopiedTrade& data_list, quint64 view);

protected:
    void run() override;

private:
    std::shared_ptr<const SharedView> view_;
};

// ---------------------------------------------------------------- window ---

class Log_View_Window : public QTabWidget {
    Q_OBJECT
public:
    // Builds the window on its form, opens both tabs on the modes last
    // chosen, starts the refresh thread and shows the window.
    Log_View_Window();
    // Stops the refresh thread as closing does.
    ~Log_View_Window() override;

    // How long closing waits for the refresh thread; one still inside a store
    // read then ends on its own and deletes itself.
    static constexpr unsigned long kCloseWaitMs = 2000;

    // The period box's handler: refills the statistics tab.
    void timecomboBox_Change();
    // Stops a running refresh thread and waits for it up to kCloseWaitMs;
    // true when it is no longer running.
    bool thread_close(QThread* thread);
    // The statistics tab's account box handler: sets the tab's mode, empties
    // the table and refills it for the chosen period.
    void accountcomboBoxChange();
    // The trade tab's account box handler: sets the tab's mode, empties the
    // table and refills it with that mode's copied trades.
    void accountcomboBox_trade_Change();
    // Adds the row of a copied trade whose id the table does not show yet; a
    // shown id keeps its row unchanged. Throws std::out_of_range (nothing
    // changed) for a time that has no local date-time text.
    void update_trade_table(const CopiedTrade& data_list);
    // Puts one trader's figures into the statistics table: the trader's row
    // is overwritten, or a row is added.
    void update_realtime_table(const QString& email, double winrate, double profit, double commission);
    // A cache of the statistics table's first max_line column-0 texts and
    // their rows, and its lookup (-1 when absent). Nothing uses them.
    void update_raw_ueser_id_cache();
    int get_raw_by_user_id_cache(const QString& find_user_id) const;
    // The row of the first column-0 cell showing the id's text form
    // (Python's str), or -1.
    int get_raw_by_user_id_on_trade_table(const platform::Json& find_user_id) const;
    // The row of the first column-0 cell showing the trader's text, or -1.
    int get_raw_by_user_id(const QString& find_user_id) const;

    std::unique_ptr<Log_UI> ui;
    // The window's refresh thread; empty once a stopped one was let go.
    std::unique_ptr<Period_update_realtime_table> _thread_Period_update_realtime_table;
    std::map<QString, int> table_cache;
    int max_line = 0;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void receive_realtime_row(const QString& trader, double winrate, double profit, double commission,
                              quint64 view);
    void receive_realtime_done(const QStringList& traders, quint64 view);
    void receive_trade_row(const CopiedTrade& data_list, quint64 view);
    // Stops the refresh thread within the bound; one that is still running
    // is let go to end on its own.
    void stop_refresh();

    std::shared_ptr<SharedView> view_;
    // The numbers of what the tabs show now (GUI thread only).
    quint64 stats_view_ = 0;
    quint64 trade_view_ = 0;
};

}  // namespace logview
