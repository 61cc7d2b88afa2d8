// The trade list as the window fills it from its row signal: date rows
// across midnight, the cap of 550 trade rows, rows from other threads, and
// today's figures counted from the real row widgets.
#include "window_fixture.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"

#include <QLabel>
#include <QThread>

#include <thread>

using namespace window_test;
using DuraZavuzovi::CustomDateListItem;
using DuraZavuzovi::CustomListWidget;

namespace {

// Drives the window through its row signal and reads the result back from the list widget itself.
// row() and row_at() feed trades in; shape() and trade_rows() look at the widgets set on the
// items, so a test sees what the window really built rather than its counters.
class TradeListTest : public WindowTest {
public:
    QListWidget* list() const { return form<QListWidget>("listWidget"); }

    // Emits one row as the trade threads do, through the shared signal.
    void row(const QString& order_date, double result, const QString& order_id = QStringLiteral("1"),
             QString expiry = QString())
    {
        // A null expiry is the default argument and stands for the order date. Refused trades pass
        // their message here instead, and that text goes through unchanged.
        if (expiry.isNull())
            expiry = order_date;
        const auto emit_row = gv().sent_tableWidget_signal.get();
        // A failed ASSERT leaves only this helper, not the calling test. It does keep an empty
        // function from being called on the next line.
        ASSERT_TRUE(static_cast<bool>(emit_row));
        emit_row(order_id, QStringLiteral("EURUSD"), QStringLiteral("call"), order_date, expiry, result);
    }
    void row_at(platform::Clock::TimePoint t, double result) { row(order_text(t), result); }

    // "D:<caption>" for a date row, "T:<order date>" for a trade row.
    std::vector<std::string> shape() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list()->count(); ++i) {
            // itemWidget() gives null for an item without a widget. Both casts then give null as
            // well, and the item shows up as "?" instead of crashing the test.
            QWidget* w = list()->itemWidget(list()->item(i));
            if (auto* d = qobject_cast<CustomDateListItem*>(w))
                out.push_back("D:" + d->caption().toStdString());
            else if (auto* t = qobject_cast<CustomListWidget*>(w))
                out.push_back("T:" + t->orderData().left(10).toStdString());
            else
                out.push_back("?");
        }
        return out;
    }
    int trade_rows() const
    {
        int n = 0;
        // Each comparison adds 1 for a trade row and 0 for a date row or a bare item.
        for (int i = 0; i < list()->count(); ++i)
            n += qobject_cast<CustomListWidget*>(list()->itemWidget(list()->item(i))) != nullptr;
        return n;
    }
};

using Shape = std::vector<std::string>;

}  // namespace

TEST_F(TradeListTest, FirstRowOfTodayGetsATodayRowAbove)
{
    row_at(utc(2024, 5, 1, 10), 5);
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-01"}));
    EXPECT_EQ(window->curDate, "Today");
    EXPECT_EQ(window->totalRows, 1);
}

TEST_F(TradeListTest, FirstRowOfThreeDaysAgoIsCaptionedWithItsDate)
{
    // Only the current day and the day before are captioned in words. This row lies three days
    // before 1 May, so its date is the caption.
    row_at(utc(2024, 4, 28, 10), 5);
    EXPECT_EQ(shape(), (Shape{"D:2024-04-28", "T:2024-04-28"}));
    EXPECT_EQ(window->curDate, "2024-04-28");
}

TEST_F(TradeListTest, RowsOfOneDayShareOneDateRowNewestFirst)
{
    row(order_text(utc(2024, 5, 1, 9)), 1, "first");
    row(order_text(utc(2024, 5, 1, 10)), 2, "second");
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-01", "T:2024-05-01"}));
    // Item 0 is the date row, so the newest trade of the top run is item 1.
    auto* top = qobject_cast<CustomListWidget*>(list()->itemWidget(list()->item(1)));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->orderData(), order_text(utc(2024, 5, 1, 10)));
}

TEST_F(TradeListTest, AnOlderDayOpensARunOfItsOwn)
{
    row_at(utc(2024, 5, 1, 9), 1);
    // Rows go on top in order of arrival, not of date. The older day arrives second and therefore
    // stands above today, and curDate follows the run opened last.
    row_at(utc(2024, 4, 30, 23), 1);
    EXPECT_EQ(shape(), (Shape{"D:Yesterday", "T:2024-04-30", "D:Today", "T:2024-05-01"}));
    EXPECT_EQ(window->curDate, "Yesterday");
}

TEST_F(TradeListTest, AcrossMidnightYesterdaysRunKeepsItsOwnCaption)
{
    // Captions are worked out against this clock, so it has to be moved before the rows that
    // should see the new time are emitted.
    clock->set(utc(2024, 5, 1, 23, 59, 30));
    row_at(utc(2024, 5, 1, 23, 59), 1);
    row_at(utc(2024, 5, 1, 23, 59, 20), 1);
    clock->set(utc(2024, 5, 2, 0, 0, 30));
    // This row arrives 30 seconds after midnight. It must open a run of its own and also turn the
    // caption of the run below from Today to Yesterday.
    row_at(utc(2024, 5, 2, 0, 0, 10), 1);
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-02", "D:Yesterday", "T:2024-05-01", "T:2024-05-01"}));
    EXPECT_EQ(window->curDate, "Today");

    // Two days on, the older runs read their dates.
    clock->set(utc(2024, 5, 4, 8));
    row_at(utc(2024, 5, 4, 7), 1);
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-04", "D:2024-05-02", "T:2024-05-02", "D:2024-05-01",
                              "T:2024-05-01", "T:2024-05-01"}));
}

TEST_F(TradeListTest, TodaysFiguresCountOnlyTheNewDayAfterMidnight)
{
    clock->set(utc(2024, 5, 1, 23, 59, 30));
    row_at(utc(2024, 5, 1, 23, 59), 10);
    EXPECT_EQ(form<QLabel>("label_34")->text(), "1");
    clock->set(utc(2024, 5, 2, 0, 0, 30));
    row_at(utc(2024, 5, 2, 0, 0, 10), -4);
    // The count stays at 1 because yesterday's trade drops out as the new one comes in. Were both
    // counted, it would read 2 and the profit 6.00USD (10 - 4).
    EXPECT_EQ(form<QLabel>("label_34")->text(), "1");
    EXPECT_EQ(form<QLabel>("label_36")->text(), "1");
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "-4.00USD");
}

TEST_F(TradeListTest, TheSameOrderIdTwiceGivesTwoRows)
{
    row(order_text(utc(2024, 5, 1, 9)), 1, "42");
    row(order_text(utc(2024, 5, 1, 9)), 1, "42");
    EXPECT_EQ(trade_rows(), 2);
}

TEST_F(TradeListTest, AfterTheListIsClearedATodayRowComesAgain)
{
    row_at(utc(2024, 5, 1, 9), 1);
    // Clearing the list does not touch the window's own counter, so the test resets totalRows by
    // hand. curDate still holds "Today" from the first row, and a date row must come all the same.
    list()->clear();
    window->totalRows = 0;
    row_at(utc(2024, 5, 1, 10), 1);
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-01"}));
    EXPECT_EQ(window->totalRows, 1);
}

TEST_F(TradeListTest, TheCapKeeps550TradeRowsAndDropsTheOldest)
{
    // The oldest run on its own day, so that its date row would be left
    // without trades when its only trade goes.
    row(order_text(utc(2024, 4, 20, 9)), 1, "oldest");
    // With the oldest trade these 549 make exactly 550, which is still within the cap, so nothing
    // has been dropped yet.
    for (int i = 0; i < 549; ++i)
        row(order_text(utc(2024, 5, 1, 9)), 1, QString::number(i));
    EXPECT_EQ(window->totalRows, 550);
    EXPECT_EQ(trade_rows(), 550);
    EXPECT_EQ(shape().back(), "T:2024-04-20");

    row(order_text(utc(2024, 5, 1, 10)), 1, "newest");
    EXPECT_EQ(window->totalRows, 550);
    EXPECT_EQ(trade_rows(), 550);
    // The oldest trade went, and with it its empty date row.
    EXPECT_EQ(shape().back(), "T:2024-05-01");
    EXPECT_EQ(shape().front(), "D:Today");
    // 550 trades and the one date row left. Before the last row there were 552 items, 550 trades
    // under two date rows.
    EXPECT_EQ(list()->count(), 551);
    // The 549 numbered trades and the newest one. The trade of 20 April was not of today and so
    // was not in the figure before it was dropped either.
    EXPECT_EQ(form<QLabel>("label_34")->text(), "550");
}

TEST_F(TradeListTest, TodaysFiguresCountTheTradesTheCapTookAway)
{
    // Older trades of today: a refusal, losses and a draw, then wins; 560
    // trades of today in all, so ten of them leave the list.
    row(order_text(utc(2024, 4, 30, 9)), 5, "yesterday");
    // The refusal is told by the text in the expiry field. Its result of 0 looks the same as a
    // draw.
    row(order_text(utc(2024, 5, 1, 8)), 0, "refused", QStringLiteral("Amount is Under Minimum Limited | Unable to trade"));
    for (int i = 0; i < 8; ++i)
        row(order_text(utc(2024, 5, 1, 8)), -2.5, "loss" + QString::number(i));
    row(order_text(utc(2024, 5, 1, 8)), 0, "draw");
    for (int i = 0; i < 550; ++i)
        row(order_text(utc(2024, 5, 1, 9)), 1, QString::number(i));
    EXPECT_EQ(trade_rows(), 550);
    // 8 losses and 550 wins make 558; the refusal and the draw are left out. The profit is 550 * 1
    // - 8 * 2.5 = 530. The gauge shows 550 / 558, about 98.57 percent, with the fraction cut off.
    EXPECT_EQ(form<QLabel>("label_34")->text(), "558");
    EXPECT_EQ(form<QLabel>("label_35")->text(), "550");
    EXPECT_EQ(form<QLabel>("label_36")->text(), "8");
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "530.00USD");
    EXPECT_EQ(window->circularProgress->percentage(), 98);

    // The next day, yesterday's trades no longer count, shown or not.
    clock->set(utc(2024, 5, 2, 8));
    row(order_text(utc(2024, 5, 2, 7)), -1, "new day");
    EXPECT_EQ(form<QLabel>("label_34")->text(), "1");
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "-1.00USD");

    // A cleared list starts its figures afresh.
    list()->clear();
    // Had the -1 trade from before the clearing been kept, the count would be 2 and the profit
    // 2.00USD.
    row(order_text(utc(2024, 5, 2, 8)), 3, "after clear");
    EXPECT_EQ(form<QLabel>("label_34")->text(), "1");
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "3.00USD");
}

TEST_F(TradeListTest, RowsFromAnotherThreadArriveInOrderOnTheGuiThread)
{
    // The function is fetched once on the test's thread, and the producer only calls it.
    const auto emit_row = gv().sent_tableWidget_signal.get();
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i)
            emit_row(QString::number(i), QStringLiteral("EURUSD"), QStringLiteral("put"),
                     order_text(utc(2024, 5, 1, 9, i)), order_text(utc(2024, 5, 1, 9, i, 30)), -1.5);
    });
    // After the join all five calls have been made, but this thread has not run its event loop
    // since. That is why the list must still be empty on the next check.
    producer.join();
    EXPECT_EQ(trade_rows(), 0);  // queued, not yet handled
    // qWaitFor runs the event loop, which is what lets the queued rows reach the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trade_rows() == 5; }, 10000));
    auto* newest = qobject_cast<CustomListWidget*>(list()->itemWidget(list()->item(1)));
    ASSERT_NE(newest, nullptr);
    // The minutes ran from 0 to 4, so minute 4 on top shows that the order of the calls was kept.
    EXPECT_EQ(newest->orderData(), order_text(utc(2024, 5, 1, 9, 4)));
    EXPECT_EQ(newest->result(), -1.5);
    EXPECT_EQ(form<QLabel>("label_36")->text(), "5");
}

TEST_F(TradeListTest, ARowWithAnUnreadableOrderDateIsReportedAndAddsNothing)
{
    row_at(utc(2024, 5, 1, 9), 1);
    row(QStringLiteral("yesterday 10:00"), 1);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, "Please Send TO Engineer");
    EXPECT_EQ(shape(), (Shape{"D:Today", "T:2024-05-01"}));
    // A row that could not be read must not stop the ones after it.
    row_at(utc(2024, 5, 1, 10), 1);
    EXPECT_EQ(trade_rows(), 2);
}

TEST_F(TradeListTest, EpochToDatetimeInUtc)
{
    EXPECT_EQ(window->epoch_to_datetime(0), "1970-01-01  00:00:00");
    // 1714557600 is 19844 whole days of 86400 seconds plus 36000 seconds, which is ten hours. The
    // text has two spaces between date and time.
    EXPECT_EQ(window->epoch_to_datetime(1714557600), "2024-05-01  10:00:00");
}

// ----------------------------------------------------- today's figures ---

namespace {

// One case for TodaysFigures: the trades to emit, then the texts, gauge value and style sheets
// expected afterwards.
struct FigureRow {
    const char* name;
    std::vector<double> results;  // today's completed trades, in arrival order
    int yesterday = 0;            // completed trades of yesterday
    int refused = 0;              // refused trades of today
    std::string trades, wins, losses;
    // Wins as a percentage of wins and losses, cut to a whole number. 29 of 100 gives 28 and 57 of
    // 100 gives 56, because 0.29 * 100 and 0.57 * 100 come out just below the whole number in
    // doubles.
    double gauge;
    // Green from 50 percent on, red below it, and white when no trade counts. A gauge of 0 can
    // therefore be red (one loss) or white (no trades).
    std::string win_style;
    std::string profit_text;
    // The profit's colour follows its sign alone, so OneWinOneLoss has a green win rate beside a
    // red profit.
    std::string profit_style;
};

// Test names and failure messages show the row by its name.
void PrintTo(const FigureRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<double> repeat(double value, int n)
{
    // The parentheses matter: with braces this would be a vector of two elements, the count and
    // the value.
    return std::vector<double>(static_cast<std::size_t>(n), value);
}
std::vector<double> join(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const FigureRow kFigures[] = {
    {"Empty", {}, 0, 0, "0", "0", "0", 0, "color:#FFFFFF", "0.00USD", "color:#FFFFFF"},
    {"OneWinOneLoss", {8.5, -10}, 0, 0, "2", "1", "1", 50, "color:#05FF1E", "-1.50USD", "color:#FF7676"},
    {"TwentyNineOfHundred", join(repeat(1, 29), repeat(-1, 71)), 0, 0, "100", "29", "71", 28, "color:#FF7676",
     "-42.00USD", "color:#FF7676"},
    {"FiftySevenOfHundred", join(repeat(1, 57), repeat(-1, 43)), 0, 0, "100", "57", "43", 56, "color:#05FF1E",
     "14.00USD", "color:#05FF1E"},
    {"TwoWinsOneLoss", {1, 1, -1}, 0, 0, "3", "2", "1", 66, "color:#05FF1E", "1.00USD", "color:#05FF1E"},
    {"DrawsAlone", {0, 0, 0}, 0, 0, "0", "0", "0", 0, "color:#FFFFFF", "0.00USD", "color:#FFFFFF"},
    {"DrawCountsNothing", {5, 0}, 0, 0, "1", "1", "0", 100, "color:#05FF1E", "5.00USD", "color:#05FF1E"},
    {"RefusedNotCounted", {5}, 0, 3, "1", "1", "0", 100, "color:#05FF1E", "5.00USD", "color:#05FF1E"},
    {"YesterdayNotCounted", {-2}, 4, 0, "1", "0", "1", 0, "color:#FF7676", "-2.00USD", "color:#FF7676"},
    {"ProfitTwoDecimals", {12.5, -10.0}, 0, 0, "2", "1", "1", 50, "color:#05FF1E", "2.50USD", "color:#05FF1E"},
};

class TodaysFigures : public TradeListTest, public ::testing::WithParamInterface<FigureRow> {};

}  // namespace

TEST_P(TodaysFigures, CountedFromTheRows)
{
    const FigureRow& f = GetParam();
    // Yesterday's trades go in first, as they would arrive. Four of them at 3 each would turn the
    // expected -2.00USD into 10.00USD if they were counted.
    for (int i = 0; i < f.yesterday; ++i)
        row_at(utc(2024, 4, 30, 15), 3);
    for (int i = 0; i < f.refused; ++i)
        row(order_text(utc(2024, 5, 1, 9)), 0, "r", QStringLiteral("Amount is Under Minimum Limited | Unable to trade"));
    for (double r : f.results)
        row_at(utc(2024, 5, 1, 10), r);
    // Rows trigger the recount themselves. The Empty case emits none, so it has to ask for the
    // count directly.
    if (f.results.empty() && f.yesterday == 0 && f.refused == 0)
        window->count_rows_with_current_date();

    EXPECT_EQ(form<QLabel>("label_34")->text().toStdString(), f.trades);
    EXPECT_EQ(form<QLabel>("label_35")->text().toStdString(), f.wins);
    EXPECT_EQ(form<QLabel>("label_36")->text().toStdString(), f.losses);
    EXPECT_EQ(window->circularProgress->percentage(), f.gauge);
    EXPECT_EQ(form<QLabel>("win_perc")->styleSheet().toStdString(), f.win_style);
    EXPECT_EQ(form<QLabel>("TotalProfit")->text().toStdString(), f.profit_text);
    EXPECT_EQ(form<QLabel>("TotalProfit")->styleSheet().toStdString(), f.profit_style);
    EXPECT_TRUE(form<QLabel>("win_perc")->isHidden());
}

// The name field becomes part of the test's name. GoogleTest needs these names to be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Figures, TodaysFigures, ::testing::ValuesIn(kFigures),
                         [](const ::testing::TestParamInfo<FigureRow>& info) { return std::string(info.param.name); });

TEST_F(TradeListTest, EmptyCurrencyLeavesTheProfitAlone)
{
    gv().currency.set("");
    // The amount keeps its two decimals here too, so -3.4 reads -3.40.
    row_at(utc(2024, 5, 1, 10), -3.4);
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "-3.40");
}

TEST_F(TradeListTest, BinanceRowsCountInTodaysFigures)
{
    // The login comes first because a row's date text depends on the broker in force when it is
    // built.
    log_in("Binance");
    row(order_text(utc(2024, 5, 1, 10)), 4.25, "b1");
    row(order_text(utc(2024, 5, 1, 11)), -1.25, "b2");
    auto* binance_row = qobject_cast<CustomListWidget*>(list()->itemWidget(list()->item(1)));
    ASSERT_NE(binance_row, nullptr);
    EXPECT_EQ(binance_row->date_text(), "2024-05-01 11:00:00");  // date and time on a Binance row
    EXPECT_EQ(form<QLabel>("label_34")->text(), "2");
    EXPECT_EQ(form<QLabel>("label_35")->text(), "1");
    // 4.25 - 1.25 = 3.00, from one win and one loss.
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), "3.00USD");
}

TEST_F(TradeListTest, AnItemWithoutARowLeavesTheFiguresAsTheyWere)
{
    row_at(utc(2024, 5, 1, 10), 2);
    // An item with no widget set on it, so itemWidget() returns null for it. The list takes
    // ownership of the item.
    list()->insertItem(0, new QListWidgetItem(QStringLiteral("stray")));
    row_at(utc(2024, 5, 1, 11), 2);  // inserted, but the recount fails
    // Two trades have been emitted by now, but the recount gave up at the stray item and the label
    // keeps the figure of the first.
    EXPECT_EQ(form<QLabel>("label_34")->text(), "1");
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, "Please Send TO Engineer");
}
