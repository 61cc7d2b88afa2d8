// Where the trading log sits: once shown it takes the bottom of the trade
// list's area, and every trade row can still be scrolled into view above it.
#include "window_fixture.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>

using namespace window_test;

namespace {

class TradingLogPlace : public WindowTest {
public:
    QListWidget* list() const { return form<QListWidget>("listWidget"); }

    void add_rows(int n)
    {
        const auto emit_row = gv().sent_tableWidget_signal.get();
        ASSERT_TRUE(static_cast<bool>(emit_row));
        for (int i = 0; i < n; ++i) {
            const QString when = order_text(clock->now());
            emit_row(QString::number(i + 1), QStringLiteral("EURUSD"), QStringLiteral("call"), when, when, 1.5);
        }
    }

    // Whether the given row, scrolled into view, lies wholly in the list's
    // view and clear of the log when the log is shown.
    bool row_clear_of_the_log(int row) const
    {
        QListWidgetItem* item = list()->item(row);
        list()->scrollToItem(item);
        QApplication::processEvents();
        const QRect in_view = list()->visualItemRect(item);
        if (!list()->viewport()->rect().contains(in_view))
            return false;
        const QRect in_panel(list()->viewport()->mapTo(list()->parentWidget(), in_view.topLeft()), in_view.size());
        return window->TradingLists->isHidden() || !in_panel.intersects(window->TradingLists->geometry());
    }
};

}  // namespace

TEST_F(TradingLogPlace, TheLogNeverCoversATradeRow)
{
    window->show();
    form<QStackedWidget>("stackedWidget")->setCurrentIndex(1);  // the trading dashboard
    const QRect area = list()->geometry();
    add_rows(40);
    ASSERT_GT(list()->count(), 40);
    EXPECT_TRUE(row_clear_of_the_log(list()->count() - 1));  // the log is hidden yet

    window->add_str_to_TradingLists(QStringLiteral("--------Stop Trade--------"));
    window->add_str_to_TradingLists(QStringLiteral("a second text"));  // placed once only
    ASSERT_FALSE(window->TradingLists->isHidden());
    const QRect log = window->TradingLists->geometry();
    EXPECT_FALSE(list()->geometry().intersects(log));
    // Together they fill the area the list had: the log at its bottom.
    EXPECT_EQ(list()->geometry().united(log), area);
    EXPECT_EQ(log.bottom(), area.bottom());
    for (const int row : {0, list()->count() / 2, list()->count() - 1}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(row_clear_of_the_log(row));
    }
}
