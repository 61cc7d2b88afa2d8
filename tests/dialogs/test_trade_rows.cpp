// The trade list's rows: which records become completed or message rows and
// how each shows, the wrapping of messages, Binance rows, the form's layout,
// the delegate, and the date rows and cap of TradeList across midnight.
#include "DuraZavuzovi/custom_list_widget.h"
#include "dialog_test_support.h"

#include "platform/clock.h"
#include "support/record_texts.h"
#include "support/time_zone.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using DuraZavuzovi::CustomDateListItem;
using DuraZavuzovi::CustomListWidget;
using DuraZavuzovi::SpacedItemDelegate;
using DuraZavuzovi::TradeList;
namespace trade_row = DuraZavuzovi::trade_row;

// Checks the trade list from the inside out: first the text rules of trade_row, then single rows,
// then the delegate, and at last whole lists filled through TradeList. Rows are read through the
// object names of the form's labels, so renaming one in the form breaks these tests. Captions such
// as "Today" depend on the current day, so tests that need them install a fixed clock under a UTC
// zone. Faults that a row reports in a notice box are collected by the fixture's recorder, and
// several tests end by checking that it is empty.
QLabel* label(QWidget* row, const char* name) { return dialog_test::child<QLabel>(row, name); }

// The tag of a laid-out message row shows the whole of `record`: the text
// itself (its right quotation marks as apostrophes, its lines of 80 joined
// again), wrapped, given the width of its longest word and the height of
// all its lines, in its box at the box's place and width, the box inside
// the row's panel and the panel inside the row. Whatever the font, a tag
// that runs past its box fails here. The box keeps the form's one line
// when the text fits on it, and the row grows by what more lines need.
void expect_tag_shows_whole(CustomListWidget& row, const QString& record)
{
    SCOPED_TRACE(record.toStdString());
    QLabel* tag = label(&row, "label_11");
    auto* box = dialog_test::child<QGroupBox>(&row, "groupBox");
    auto* panel = dialog_test::child<QWidget>(&row, "widget");
    QString shown = tag->text();
    // Turns each line break back into the blank it replaced. This gives the record again only if
    // it was broken at single blanks; a break after a hyphen or inside a long word would come back
    // with a blank too many.
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString whole = record;
    whole.replace(QChar(0x2019), QLatin1Char('\''));
    EXPECT_EQ(shown, whole);
    EXPECT_TRUE(tag->wordWrap());
    // A label that wraps needs at least the width of its longest word; were it narrower, that word
    // would be cut off.
    EXPECT_LE(tag->minimumSizeHint().width(), tag->width());
    // The height that the wrapped text needs at the present width must not exceed the height the
    // label was given.
    EXPECT_LE(tag->heightForWidth(tag->width()), tag->height());
    EXPECT_TRUE(box->contentsRect().contains(tag->geometry()))
        << "tag " << tag->geometry().height() << " in box " << box->contentsRect().height();
    EXPECT_EQ(box->x(), 500);
    EXPECT_EQ(box->y(), 10);
    EXPECT_EQ(box->width(), 300);
    // The form's box is 20 high, and what goes beyond that is added to the panel and the row
    // alike. A box of 46 gives grown = 26, hence a panel of 73 and a row of 76. The box bottom
    // moves from 30 in 47 to 56 in 73, so the 17 pixels below it remain.
    const int grown = box->height() - 20;
    EXPECT_EQ(box->height(), std::max(20, box->heightForWidth(box->width())));
    EXPECT_EQ(panel->height(), 47 + grown);
    EXPECT_EQ(row.height(), 50 + grown);
    EXPECT_TRUE(panel->rect().contains(box->geometry()))
        << "box bottom " << box->geometry().bottom() << ", panel " << panel->height();
    EXPECT_TRUE(row.rect().contains(panel->geometry()))
        << "panel bottom " << panel->geometry().bottom() << ", row " << row.height();
}

// Shows a lone row and lets its layouts settle.
void lay_out(QWidget& row)
{
    row.show();
    // Layout requests are posted events, so geometry read before they are handled can still be the
    // form's.
    QApplication::processEvents();
}

// Keeps what the row tests share: the zone, the environment and the box recorder, plus the broker
// and the clock, which are global and so are put back after each test.
class TradeRows : public testing::Test {
protected:
    void SetUp() override
    {
        dialog_test::set_broker("IQ Option");
    }
    void TearDown() override
    {
        // Drops a clock the test installed, so its frozen time does not reach the tests that
        // follow.
        platform::Clock::install(nullptr);
        // The Binance test leaves another broker set when it ends.
        dialog_test::set_broker("IQ Option");
    }
    // Local (UTC) date-time as a clock instant.
    static platform::Clock::TimePoint at(int y, int mo, int d, int h, int mi, int s)
    {
        // The parts are read as UTC, which matches the zone the fixture sets, so the local day
        // that captions are built from is the day written in the test.
        const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        return platform::Clock::TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
    }
    // The caller and the platform share one clock, so a test can move time on with set() after the
    // list has been built.
    std::shared_ptr<platform::FixedClock> install_clock(platform::Clock::TimePoint t)
    {
        auto clock = std::make_shared<platform::FixedClock>(t);
        platform::Clock::install(clock);
        return clock;
    }
    // Declared first, so the zone is in place before env and boxes are built and is given back
    // only after they are gone.
    test_support::ScopedTimeZone utc_{"UTC"};
    dialog_test::DialogEnv env;
    // Records the notices a row raises, so that a test can check the title or prove that there
    // were none.
    dialog_test::BoxRecorder boxes;
};

// ---- classification ----------------------------------------------------------

TEST(TradeRowRules, CompletedExpiryTexts)
{
    // The whole text must be a date with a four-digit year, white space, and a time with a
    // fraction of one to six digits. Single-digit parts pass, but the day and the time must exist:
    // 2024-02-29 is accepted and 2023-02-29 is not. Any other text makes the row a message row,
    // even a proper time that merely lacks its fraction.
    struct Case {
        const char* expiry;
        bool completed;
    };
    const Case cases[] = {
        {"2023-08-03 17:57:03.654321", true},
        {"2023-08-03 17:57:03.6", true},
        {"2023-8-3 7:5:3.1", true},
        {"2023-08-03\t17:57:03.123", true},
        {"2023-08-03   17:57:03.123", true},
        {"2024-02-29 00:00:00.000000", true},
        {"2023-08-03 17:57:03", false},           // no fraction
        {"2023-08-03 17:57:03.1234567", false},   // seven fraction digits
        {"2023-08-03 17:57:03.", false},
        {"2023-02-29 10:00:00.1", false},         // no such day
        {"2023-13-01 10:00:00.1", false},
        {"2023-08-03 24:00:00.1", false},
        {"2023-08-03 23:60:00.1", false},
        {"2023-08-03 23:59:60.1", false},
        {"23-08-03 17:57:03.1", false},           // two-digit year
        {"2023-08-03T17:57:03.1", false},
        {" 2023-08-03 17:57:03.1", false},        // something before
        {"2023-08-03 17:57:03.1 ", false},        // something after
        {"Broker’s payout is less than Profit Filter | Unable to trade", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trade_row::is_completed_expiry(QString::fromUtf8(c.expiry)), c.completed) << c.expiry;
}

TEST(TradeRowRules, ResultTextAndColour)
{
    // Numbers are written as Python writes floats: 17 becomes "17.0", and 1e-05 keeps its
    // exponent. Only a positive result gets a plus sign, and zero has a colour of its own.
    struct Case {
        double result;
        const char* text;
        const char* style;
    };
    const Case cases[] = {
        {8.5, "+8.5", "color:#05FF1E"},     {17, "+17.0", "color:#05FF1E"},
        {0.85, "+0.85", "color:#05FF1E"},   {1e-05, "+1e-05", "color:#05FF1E"},
        {1.5e16, "+1.5e+16", "color:#05FF1E"}, {-10, "-10.0", "color:#FF7676"},
        {-0.1, "-0.1", "color:#FF7676"},    {0, "0.0", "color:#FFFFFF"},
    };
    for (const auto& c : cases) {
        const auto look = trade_row::result_look(c.result);
        EXPECT_EQ(look.text, QString::fromLatin1(c.text)) << c.result;
        EXPECT_EQ(look.style, QString::fromLatin1(c.style)) << c.result;
        // The day statistics read the text back as the same number.
        QString back = look.text;
        if (back.startsWith(QLatin1Char('+')))
            back.remove(0, 1);
        // Compared exactly, not nearly: the text must hold enough digits to give the very same
        // double.
        EXPECT_EQ(back.toDouble(), c.result);
    }
}

TEST(TradeRowRules, DurationTexts)
{
    // The fraction is left out of the count, so 17:52:03.123456 to 17:57:03.654321 is 300 seconds
    // and reads "5 min". Whole minutes show no seconds, which also makes 0 read "0 min"; less than
    // a minute reads "sec"; the rest is minutes and two-digit seconds, so 65 becomes "1:05 min".
    // Hours are not formed: 3600 reads "60 min".
    struct Case {
        const char* open;
        const char* close;
        const char* text;
    };
    const Case cases[] = {
        {"2023-08-03 17:52:03.123456", "2023-08-03 17:57:03.654321", "5 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:52:59.9", "59 sec"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:53:00.9", "1 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:53:01.9", "1:01 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:53:05.1", "1:05 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:54:05.1", "2:05 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:52:00.9", "0 min"},
        {"2023-08-03 17:52:00.1", "2023-08-03 17:52:45.1", "45 sec"},
        {"2023-08-03 10:00:00.1", "2023-08-03 11:00:00.1", "60 min"},
        // Across midnight: the day in between counts.
        {"2023-08-03 23:59:30.1", "2023-08-04 00:00:30.1", "1 min"},
        {"2023-08-03 23:58:00.1", "2023-08-04 00:03:05.1", "5:05 min"},
    };
    // Runs both steps together: the seconds between the two texts, then their wording.
    for (const auto& c : cases) {
        const QString open = QString::fromLatin1(c.open), close = QString::fromLatin1(c.close);
        EXPECT_EQ(trade_row::duration_text(trade_row::duration_seconds(open, close)), QString::fromLatin1(c.text))
            << c.open << " -> " << c.close;
    }
    // Without readable dates a close earlier in the day is the next day.
    EXPECT_EQ(trade_row::duration_seconds(QStringLiteral("x 23:59:00.1"), QStringLiteral("y 00:01:00.1")), 120);
    // An unreadable clock time gives 0.
    EXPECT_EQ(trade_row::duration_seconds(QStringLiteral("2023-08-03 99:00:00.1"),
                                          QStringLiteral("2023-08-03 10:00:00.1")),
              0);
    // A text with no time part throws instead of giving 0. The row's constructor does not let such
    // a fault out but reports it in a box, as
    // OrderDateWithoutTimeIsReportedAndTheRowStaysPartlyBuilt shows.
    EXPECT_THROW(trade_row::duration_seconds(QStringLiteral("2023-08-03"), QStringLiteral("2023-08-03 1:0:0.1")),
                 std::out_of_range);
}

TEST(TradeRowRules, TagColour)
{
    // The tag is salmon unless it is a size notice. Of the texts below only "Size Limited:Minimum
    // Qty is 0.001" turns cyan; the one that also speaks of a Filter stays salmon although it
    // starts with the same words.
    const QString salmon = QStringLiteral("color: rgb(241, 119, 96);font-size: 11px;");
    const QString cyan = QStringLiteral("color: rgb(111, 248, 254);font-size: 11px;");
    EXPECT_EQ(trade_row::tag_style(QStringLiteral("Broker's payout is less than Profit Filter | Unable to trade")),
              salmon);
    EXPECT_EQ(trade_row::tag_style(QStringLiteral("Size Limited:Minimum Qty is 0.001")), cyan);
    EXPECT_EQ(trade_row::tag_style(QStringLiteral("Size Limited and Filter")), salmon);
    EXPECT_EQ(trade_row::tag_style(QStringLiteral("size limited")), salmon);  // case-sensitive
    EXPECT_EQ(trade_row::tag_style(QStringLiteral("Asset is not available")), salmon);
}

TEST(TradeRowRules, WrappingAtEightyAsPythonTextwrap)
{
    // Frozen from Python 3.11: "\n".join(textwrap.wrap(text, width)).
    struct Case {
        // The expected texts are fixed here, so the tests need no Python to run.
        const char* text;
        int width;
        const char* wrapped;
    };
    // White space is evened out first: tabs run to the next multiple of 8, so "word" and a tab
    // become "word" and four blanks, and "\r\n" becomes two blanks, one for each character. Lines
    // then break at blanks or after a hyphen inside a word. At width 8 "aaa bbb-" fits exactly and
    // "ccc" moves down. At width 4 "re-do" is one too long and splits after its hyphen, and "do
    // it" is too long as well, which gives three lines.
    const Case cases[] = {
        {"Broker's payout is less than Profit Filter | Unable to trade", 80,
         "Broker's payout is less than Profit Filter | Unable to trade"},
        {"", 80, ""},
        {"short", 80, "short"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 80,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\naaaaa"},
        {"x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x ", 80,
         "x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x\nx x x x x x x x x x"},
        {"Size Limited:Minimum Qty is 0.001 and the order size 0.0001 is below it, so the order was not placed at "
         "all",
         80,
         "Size Limited:Minimum Qty is 0.001 and the order size 0.0001 is below it, so the\norder was not placed at "
         "all"},
        {"The well-known state-of-the-art trade engine refused this order because the account-level risk-check "
         "failed",
         80,
         "The well-known state-of-the-art trade engine refused this order because the\naccount-level risk-check "
         "failed"},
        {"word\twith\ttabs and\nnew lines\r\nand  double  spaces that go on and on and on and on to pass eighty "
         "chars",
         80,
         "word    with    tabs and new lines  and  double  spaces that go on and on and on\nand on to pass eighty "
         "chars"},
        {"  leading blanks are kept on the first line when text follows them, as textwrap does for paragraphs ok",
         80, "  leading blanks are kept on the first line when text follows them, as textwrap\ndoes for paragraphs ok"},
        {"em--dash between words -- and a long run of hyphens "
         "------------------------------------------------------------------ end",
         80,
         "em--dash between words -- and a long run of hyphens\n"
         "------------------------------------------------------------------ end"},
        {"prefix bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb-cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc tail", 80,
         "prefix bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb-\ncccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc tail"},
        {"trailing blanks at the end of the text are dropped                                                        "
         "        ",
         80, "trailing blanks at the end of the text are dropped"},
        {"\u00dcn\u00efc\u00f6d\u00e9 w\u00f6rds with \u00fcmlauts repeated to pass the limit: \u00e4\u00e4\u00e4"
         "\u00e4 \u00f6\u00f6\u00f6\u00f6 \u00fc\u00fc\u00fc\u00fc \u00df\u00df\u00df\u00df \u00c4\u00c4\u00c4\u00c4 "
         "\u00d6\u00d6\u00d6\u00d6 \u00dc\u00dc\u00dc\u00dc \u00e9\u00e9\u00e9\u00e9 \u00e8\u00e8\u00e8\u00e8",
         80,
         "\u00dcn\u00efc\u00f6d\u00e9 w\u00f6rds with \u00fcmlauts repeated to pass the limit: \u00e4\u00e4\u00e4"
         "\u00e4 \u00f6\u00f6\u00f6\u00f6 \u00fc\u00fc\u00fc\u00fc \u00df\u00df\u00df\u00df \u00c4\u00c4\u00c4\u00c4"
         "\n\u00d6\u00d6\u00d6\u00d6 \u00dc\u00dc\u00dc\u00dc \u00e9\u00e9\u00e9\u00e9 \u00e8\u00e8\u00e8\u00e8"},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz-111111111111111111111111111111111111111111111111111111111111", 80,
         "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz-\n111111111111111111111111111111111111111111111111111111111111"},
        {"---qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", 80,
         "---qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\nqqqqqqqqqqqqq"},
        {"ab-c-de well-known x--y a-b-c", 4, "ab-\nc-de\nwell\n-kno\nwn x\n--y \na-b-\nc"},
        {"state-of-the-art", 6, "state-\nof-\nthe-\nart"},
        {"word--word", 5, "word\n--\nword"},
        {"e-mail re-do", 3, "e-\nmai\nl\nre-\ndo"},
        {"aaa bbb-ccc", 8, "aaa bbb-\nccc"},
        {"x1-y2 ab-cd", 6, "x1-y2\nab-cd"},
        {"re-do it", 4, "re-\ndo\nit"},
        {"abc--def ghi", 5, "abc--\ndef\nghi"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx account-level", 80,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx account-\nlevel"},
    };
    // fromUtf8 is needed on both sides, because the umlaut case holds characters of more than one
    // byte and width counts characters.
    for (const auto& c : cases)
        EXPECT_EQ(trade_row::wrap_text(QString::fromUtf8(c.text), c.width), QString::fromUtf8(c.wrapped)) << c.text;
    // The tag text: right quotation marks become apostrophes first.
    EXPECT_EQ(trade_row::clean_message(QStringLiteral("Broker\u2019s payout")), QStringLiteral("Broker's payout"));
}

// ---- the row widget ----------------------------------------------------------

TEST_F(TradeRows, CompletedRowShowsTimesDurationResultAndArrow)
{
    // The expiry has a fraction and the result is positive, so the row takes the completed form:
    // both times, the duration, the signed result and the arrow.
    CustomListWidget row(QStringLiteral("123"), QStringLiteral("EURUSD"), QStringLiteral("call"),
                         QStringLiteral("2023-08-03 17:52:03.123456"), QStringLiteral("2023-08-03 17:57:03.654321"),
                         8.5);
    // The kind is offered both as a method and as a dynamic property; date rows answer "date" in
    // the same two ways, so a list can tell its rows apart.
    EXPECT_EQ(row.type(), QStringLiteral("data"));
    EXPECT_EQ(row.property("type").toString(), QStringLiteral("data"));
    EXPECT_FALSE(row.is_message_row());
    EXPECT_EQ(label(&row, "label")->text(), QStringLiteral("EURUSD"));
    EXPECT_EQ(label(&row, "label_2")->text(), QStringLiteral("CALL"));
    EXPECT_EQ(label(&row, "label_3")->text(), QStringLiteral("2023-08-03"));
    EXPECT_EQ(row.date_text(), QStringLiteral("2023-08-03"));
    EXPECT_EQ(label(&row, "label_4")->text(), QStringLiteral("17:52:03"));
    EXPECT_EQ(label(&row, "label_5")->text(), QStringLiteral("17:57:03"));
    EXPECT_EQ(label(&row, "label_8")->text(), QStringLiteral("5 min"));
    EXPECT_EQ(label(&row, "label_9")->text(), QStringLiteral("+8.5"));
    EXPECT_EQ(row.result_text(), QStringLiteral("+8.5"));
    EXPECT_EQ(label(&row, "label_9")->styleSheet(), QStringLiteral("color:#05FF1E"));
    EXPECT_EQ(label(&row, "label_9")->font().pointSize(), 7);
    EXPECT_TRUE(label(&row, "label_9")->font().bold());
    EXPECT_TRUE(label(&row, "label_9")->wordWrap());
    // The row is not shown yet, so isVisible() would be false for each child; isHidden() tells
    // whether the row itself hid the tag box.
    EXPECT_TRUE(dialog_test::child<QGroupBox>(&row, "groupBox")->isHidden());
    // Compared as images, since QPixmap has no comparison of its pixels.
    EXPECT_EQ(label(&row, "label_10")->pixmap(Qt::ReturnByValue).toImage(),
              QPixmap(QStringLiteral(":/Icons/winIcon.png")).toImage());
    // The direction is kept in upper case, not as it was passed in.
    EXPECT_EQ(row.signal(), QStringLiteral("CALL"));
    EXPECT_EQ(row.result(), 8.5);
    EXPECT_EQ(dialog_test::child<QWidget>(&row, "widget")->styleSheet(),
              QStringLiteral("background-color:#161D2C; border-radius:10px; border:0px;"));
    EXPECT_TRUE(row.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(boxes.requests.empty());
}

// The arrow follows the direction and not the result: a call that lost 10 still has winIcon, and a
// put that won 8.5 has loseIcon. The direction is compared without regard to case, and an unknown
// word such as "sideways" gets the call's arrow.
TEST_F(TradeRows, ResultsAndDirectionsTable)
{
    struct Case {
        const char* signal;
        double result;
        const char* shown_signal;
        const char* text;
        const char* style;
        const char* arrow;
    };
    const Case cases[] = {
        {"call", 8.5, "CALL", "+8.5", "color:#05FF1E", ":/Icons/winIcon.png"},
        {"call", -10, "CALL", "-10.0", "color:#FF7676", ":/Icons/winIcon.png"},
        {"call", 0, "CALL", "0.0", "color:#FFFFFF", ":/Icons/winIcon.png"},
        {"put", 8.5, "PUT", "+8.5", "color:#05FF1E", ":/Icons/loseIcon.png"},
        {"Put", -3, "PUT", "-3.0", "color:#FF7676", ":/Icons/loseIcon.png"},
        {"sideways", 1, "SIDEWAYS", "+1.0", "color:#05FF1E", ":/Icons/winIcon.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + std::to_string(c.result));
        CustomListWidget row(QStringLiteral("1"), QStringLiteral("EURUSD"), QString::fromLatin1(c.signal),
                             QStringLiteral("2023-08-03 17:52:03.1"), QStringLiteral("2023-08-03 17:53:03.1"),
                             c.result);
        EXPECT_EQ(label(&row, "label_2")->text(), QString::fromLatin1(c.shown_signal));
        EXPECT_EQ(label(&row, "label_9")->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(label(&row, "label_9")->styleSheet(), QString::fromLatin1(c.style));
        EXPECT_EQ(label(&row, "label_10")->pixmap(Qt::ReturnByValue).toImage(),
                  QPixmap(QString::fromLatin1(c.arrow)).toImage());
    }
}

// Whatever is not a completed expiry is shown as text in the tag box, and the duration, the result
// and both pictures stay empty. The first case is a plain time without a fraction, which is enough
// to make it a message.
TEST_F(TradeRows, MessageRowsTable)
{
    struct Case {
        const char* expiry;
        const char* tag;
        const char* style;
    };
    const QString salmon = QStringLiteral("color: rgb(241, 119, 96);font-size: 11px;");
    const QString cyan = QStringLiteral("color: rgb(111, 248, 254);font-size: 11px;");
    const Case cases[] = {
        {"2023-08-03 17:57:03", "2023-08-03 17:57:03", "salmon"},
        {"Broker\u2019s payout is less than Profit Filter | Unable to trade",
         "Broker's payout is less than Profit Filter | Unable to trade", "salmon"},
        {"Size Limited:Minimum Qty is 0.001", "Size Limited:Minimum Qty is 0.001", "cyan"},
        {"Leverage Limited: insufficient margin balance", "Leverage Limited: insufficient margin balance", "salmon"},
        {"<b>markup</b> stays text", "<b>markup</b> stays text", "salmon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiry);
        // A record of this kind carries its date in place of an order id and 0 as its result.
        CustomListWidget row(QStringLiteral("2023-08-03 17:52:03.1"), QStringLiteral("EURUSD"),
                             QStringLiteral("put"), QStringLiteral("2023-08-03 17:52:03.1"),
                             QString::fromUtf8(c.expiry), 0);
        EXPECT_TRUE(row.is_message_row());
        // The 0 passed in is dropped, so a refused trade cannot be mistaken for one that ended at
        // zero.
        EXPECT_FALSE(row.result().has_value());
        EXPECT_EQ(label(&row, "label_5")->text(), QStringLiteral("17:52:03"));  // the open time repeated
        EXPECT_TRUE(label(&row, "label_7")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(label(&row, "label_10")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(label(&row, "label_8")->text(), QString());
        EXPECT_EQ(row.result_text(), QString());
        auto* box = dialog_test::child<QGroupBox>(&row, "groupBox");
        EXPECT_FALSE(box->isHidden());
        // Must come before the geometry checks, which need a row whose layouts have settled.
        lay_out(row);
        expect_tag_shows_whole(row, QString::fromUtf8(c.expiry));
        EXPECT_EQ(label(&row, "label_11")->text(), QString::fromUtf8(c.tag));
        // Without PlainText the label would guess the format and take "<b>markup</b>" as markup,
        // hiding the tags from the user.
        EXPECT_EQ(label(&row, "label_11")->textFormat(), Qt::PlainText);
        EXPECT_EQ(label(&row, "label_11")->styleSheet(), std::string(c.style) == "cyan" ? cyan : salmon);
        // The row hands out the cleaned text, with an apostrophe in place of the right quotation
        // mark, and not the record as it was passed in.
        EXPECT_EQ(row.expiryData(), QString::fromUtf8(c.tag));
    }
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(TradeRows, LongMessageWrapsAndTheRowGrowsToShowIt)
{
    const QString message = QStringLiteral(
        "Size Limited:Minimum Qty is 0.001 and the order size 0.0001 is below it, so the order was not placed at all");
    CustomListWidget row(QStringLiteral("x"), QStringLiteral("BTCUSDT"), QStringLiteral("call"),
                         QStringLiteral("2023-08-03 17:52:03.1"), message, 0);
    EXPECT_EQ(label(&row, "label_11")->text(),
              QStringLiteral("Size Limited:Minimum Qty is 0.001 and the order size 0.0001 is below it, so the\n"
                             "order was not placed at all"));
    lay_out(row);
    // The text breaks at a blank, so joining its two lines again gives the message that the check
    // compares with.
    expect_tag_shows_whole(row, message);
    // Two lines at the least: the row is taller than the form's, while the
    // other labels keep their places.
    EXPECT_GT(row.height(), 50);
    // The growth goes into the tag box, panel and row only; the pair label stays where
    // FormLayout-style checks of the plain row expect it.
    EXPECT_EQ(label(&row, "label")->geometry(), QRect(11, 11, 100, 18));
}

TEST_F(TradeRows, EveryRecordTextShowsWholeInTheList)
{
    install_clock(at(2024, 5, 4, 12, 0, 0));
    QListWidget list;
    // Sets the style, the spacing and the delegate, so that the rows are laid out under the same
    // settings as a prepared list.
    TradeList::prepare(&list);
    TradeList trades(&list);
    // A completed trade between every two records, so that a grown row
    // meets the rows of both kinds.
    const auto records = test_support::every_record_text();
    // Opens the list with a completed row, so that even the first record has one as its neighbour
    // below.
    trades.add_trade("0", "EURUSD", "call", "2024-05-04 10:00:00.1", "2024-05-04 10:01:00.1", 1);
    for (const auto& record : records) {
        trades.add_trade(QString::fromStdString(record.name), "EURUSD", "put", "2024-05-04 10:00:00.1",
                         QString::fromStdString(record.text), 0);
        trades.add_trade("0", "EURUSD", "call", "2024-05-04 10:00:00.1", "2024-05-04 10:01:00.1", 1);
    }
    // Tall enough for every row, at the width the window gives the list.
    list.resize(886, 40 * 130);
    list.show();
    // Places the item widgets; until then their geometry says nothing about the positions compared
    // below.
    QApplication::processEvents();

    int message_rows = 0;
    QRect above;
    for (int i = 0; i < list.count(); ++i) {
        // A widget set on an item is reached through the list; the item itself does not know it.
        QWidget* widget = list.itemWidget(list.item(i));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible()) << "item " << i;
        // The rows follow each other down the list without overlapping.
        if (i > 0) {
            // QRect::bottom() is the last row of pixels inside, so a row from 0 to 49 may be
            // followed by one starting at 50.
            EXPECT_GT(widget->geometry().top(), above.bottom()) << "item " << i;
        }
        above = widget->geometry();
        auto* row = qobject_cast<CustomListWidget*>(widget);
        // The cast gives null for the date row, and completed rows have no tag to check.
        if (!row || !row->is_message_row())
            continue;
        // The newest record is at the top.
        expect_tag_shows_whole(*row, QString::fromStdString(records[records.size() - 1 - message_rows].text));
        // Counts the message rows from the top down, while records were added from first to last.
        // With three records the first message row met is records[2] and the last one records[0].
        ++message_rows;
    }
    // Makes sure that the loop really met a row for each record and did not skip any.
    EXPECT_EQ(message_rows, int(records.size()));
}

TEST_F(TradeRows, OrderDateWithoutTimeIsReportedAndTheRowStaysPartlyBuilt)
{
    // The order date has no blank and no time after it. The constructor fills in the date, then
    // fails on the time and leaves the labels after it as the form has them.
    CustomListWidget row(QStringLiteral("1"), QStringLiteral("EURUSD"), QStringLiteral("call"),
                         QStringLiteral("2023-08-03"), QStringLiteral("2023-08-03 17:53:03.1"), 1);
    EXPECT_EQ(label(&row, "label_3")->text(), QStringLiteral("2023-08-03"));
    EXPECT_EQ(label(&row, "label_4")->text(), QStringLiteral("17:52:03"));  // the form's sample
    // Stops the test if there is no box, as the next line reads the first one.
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("Please Send TO Engineer"));
}

TEST_F(TradeRows, BinanceRowsShowEntryAndAveragePrice)
{
    // For Binance the order id is a JSON text. Its "into" takes the place of the open time and its
    // "avgPrice" that of the close time.
    const QString order = QStringLiteral(R"({"orderId": 42, "into": "EXIT", "avgPrice": "29123.5"})");
    {
        dialog_test::set_broker("Binance");
        CustomListWidget row(order, QStringLiteral("BTCUSDT"), QStringLiteral("call"),
                             QStringLiteral("2023-08-03 17:52:03.123456"), QStringLiteral("2023-08-03 17:57:03.1"),
                             3.25);
        EXPECT_EQ(label(&row, "label_4")->text(), QStringLiteral("EXIT"));
        EXPECT_EQ(label(&row, "label_5")->text(), QStringLiteral("29123.5"));
        // With the time labels taken over, the date label carries date and time together, in a
        // smaller font so that it fits.
        EXPECT_EQ(label(&row, "label_3")->text(), QStringLiteral("2023-08-03 17:52:03"));
        EXPECT_EQ(label(&row, "label_3")->font().pointSize(), 6);
    }
    struct Case {
        const char* order_id;
        const char* open;
        const char* close;
    };
    // The two values are taken one after the other, and the first one that cannot be used ends the
    // reading. With only "into", the entry shows and the close time stays. With "into" as the
    // number 5, the good "avgPrice" after it is not used either. None of this raises a notice box.
    const Case kept[] = {
        {"2023-08-03 17:52:03.123456", "17:52:03", "17:57:03"},          // a refused order: its date
        {R"({"into": "ENTRY"})", "ENTRY", "17:57:03"},                     // no price: close time stays
        {R"({"into": 5, "avgPrice": "1"})", "17:52:03", "17:57:03"},       // not a text
        {R"(["into", "avgPrice"])", "17:52:03", "17:57:03"},               // not an object
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.order_id);
        CustomListWidget row(QString::fromLatin1(c.order_id), QStringLiteral("BTCUSDT"), QStringLiteral("call"),
                             QStringLiteral("2023-08-03 17:52:03.123456"), QStringLiteral("2023-08-03 17:57:03.1"),
                             1);
        EXPECT_EQ(label(&row, "label_4")->text(), QString::fromLatin1(c.open));
        EXPECT_EQ(label(&row, "label_5")->text(), QString::fromLatin1(c.close));
        // The longer date text depends on the broker alone, so it also appears when the order id
        // gives nothing.
        EXPECT_EQ(label(&row, "label_3")->text(), QStringLiteral("2023-08-03 17:52:03"));
    }
    // Another broker: the same record shows the two times and the bare date.
    dialog_test::set_broker("Quotex");
    // The same JSON id as at the start, which shows that the broker and not the form of the id
    // selects the Binance layout.
    CustomListWidget row(order, QStringLiteral("BTCUSDT"), QStringLiteral("call"),
                         QStringLiteral("2023-08-03 17:52:03.123456"), QStringLiteral("2023-08-03 17:57:03.1"), 3.25);
    EXPECT_EQ(label(&row, "label_4")->text(), QStringLiteral("17:52:03"));
    EXPECT_EQ(label(&row, "label_5")->text(), QStringLiteral("17:57:03"));
    EXPECT_EQ(label(&row, "label_3")->text(), QStringLiteral("2023-08-03"));
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(TradeRows, TradeRowFormLayout)
{
    CustomListWidget row(QStringLiteral("1"), QStringLiteral("EURUSD"), QStringLiteral("call"),
                         QStringLiteral("2023-08-03 17:52:03.1"), QStringLiteral("2023-08-03 17:53:03.1"), 1);
    EXPECT_EQ(row.objectName(), QStringLiteral("Form"));
    EXPECT_EQ(row.size(), QSize(866, 50));
    // A plain row has a fixed size; rows with long messages are the ones that move these limits.
    EXPECT_EQ(row.minimumSize(), QSize(866, 50));
    EXPECT_EQ(row.maximumSize(), QSize(866, 50));
    auto* panel = dialog_test::child<QWidget>(&row, "widget");
    EXPECT_EQ(panel->minimumSize(), QSize(866, 47));
    EXPECT_EQ(panel->maximumSize(), QSize(866, 47));
    struct Geo {
        const char* name;
        QRect rect;
    };
    const Geo geos[] = {
        {"label", {11, 11, 100, 18}},   {"label_2", {125, 11, 30, 18}}, {"label_3", {199, 11, 62, 18}},
        {"label_4", {313, 11, 57, 18}}, {"label_6", {377, 13, 60, 20}}, {"label_5", {444, 11, 57, 18}},
        {"label_7", {555, 11, 24, 24}}, {"label_8", {590, 14, 80, 18}}, {"label_9", {730, 13, 60, 20}},
        {"label_10", {804, 18, 11, 11}},
    };
    for (const auto& g : geos)
        EXPECT_EQ(label(&row, g.name)->geometry(), g.rect) << g.name;
    EXPECT_EQ(label(&row, "label_6")->pixmap(Qt::ReturnByValue).size(), QSize(46, 4));
    // Not scaled, so the 46 by 4 picture keeps its size inside a label of 60 by 20; the arrow in
    // label_10 is scaled to its 11 by 11 label instead.
    EXPECT_FALSE(label(&row, "label_6")->hasScaledContents());
    EXPECT_EQ(label(&row, "label_7")->pixmap(Qt::ReturnByValue).size(), QSize(24, 24));
    EXPECT_TRUE(label(&row, "label_10")->hasScaledContents());
    EXPECT_EQ(label(&row, "label_11")->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    EXPECT_EQ(label(&row, "label_2")->styleSheet(), QStringLiteral("QLabel{\ncolor:#526692\n}"));
    // The tag box is created after the result label, so it lies above it.
    const QObjectList kids = panel->children();
    // Qt keeps children in the order they were created and draws later siblings over earlier ones.
    // The box covers x 500 to 800 of the panel, where the result label lies too, so the order
    // decides which one is seen.
    EXPECT_GT(kids.indexOf(dialog_test::child<QGroupBox>(&row, "groupBox")), kids.indexOf(label(&row, "label_9")));
}

TEST_F(TradeRows, TextOnThePicture)
{
    // The picture and the font are looked up under the current directory, which belongs to the
    // whole process, so the old one is kept here to be set again at the end.
    const QString previous = QDir::currentPath();
    const QString folder = env.env.path("work");
    ASSERT_TRUE(QDir().mkpath(folder + "/image"));
    ASSERT_TRUE(QDir::setCurrent(folder));
    // Neither the picture nor the font: nothing.
    EXPECT_FALSE(CustomListWidget::add_text_to_image(QStringLiteral("N/A")).has_value());
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/Icons/Not_Available2.png"), folder + "/image/Not_Available2.png"));
    // The picture but no font file: nothing.
    EXPECT_FALSE(CustomListWidget::add_text_to_image(QStringLiteral("N/A")).has_value());
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The font comes from the system; where it is not installed, the drawing itself is left
    // untested and only the two refusals above are checked.
    if (QFile::exists(font)) {
        ASSERT_TRUE(QFile::copy(font, folder + "/arial.ttf"));
        const auto pixmap = CustomListWidget::add_text_to_image(QStringLiteral("N/A"));
        ASSERT_TRUE(pixmap.has_value());
        EXPECT_EQ(pixmap->size(), QSize(63, 18));
        // Both sides are brought to one format, so a difference means changed pixels and not
        // merely another way of storing them.
        EXPECT_NE(pixmap->toImage().convertToFormat(QImage::Format_ARGB32),
                  QImage(folder + "/image/Not_Available2.png").convertToFormat(QImage::Format_ARGB32));
    }
    QDir::setCurrent(previous);
}

// ---- date rows and the delegate ---------------------------------------------

TEST_F(TradeRows, DateRowShowsItsCaption)
{
    CustomDateListItem row(QStringLiteral("Yesterday"));
    EXPECT_EQ(row.type(), QStringLiteral("date"));
    EXPECT_EQ(row.property("type").toString(), QStringLiteral("date"));
    EXPECT_EQ(row.caption(), QStringLiteral("Yesterday"));
    EXPECT_EQ(label(&row, "label")->text(), QStringLiteral("Yesterday"));
    EXPECT_EQ(row.objectName(), QStringLiteral("Form"));
    EXPECT_EQ(row.size(), QSize(866, 27));
    // The maximum is higher than the row's own 27, so unlike a plain trade row a date row has no
    // fixed height.
    EXPECT_EQ(row.maximumSize(), QSize(866, 47));
    EXPECT_EQ(label(&row, "label")->minimumSize(), QSize(150, 12));
    EXPECT_EQ(label(&row, "label")->maximumWidth(), 150);
    EXPECT_EQ(label(&row, "label")->font().pointSize(), 6);
    EXPECT_FALSE(label(&row, "label")->wordWrap());
    EXPECT_TRUE(row.windowFlags() & Qt::FramelessWindowHint);
    auto* layout = dialog_test::child<QWidget>(&row, "widget")->layout();
    // The call fills all four margins at once, so each needs a variable.
    int l = 0, t = 0, r = 0, b = 0;
    layout->getContentsMargins(&l, &t, &r, &b);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(t, 11);
    EXPECT_EQ(b, 2);
}

TEST(SpacedItemDelegate, TenPixelsTallerAndAlwaysTheSameGreyShape)
{
    QListWidget list;
    list.addItem(QStringLiteral("label"));
    SpacedItemDelegate delegate;
    // The standard height depends on the font and style in use, so the stock delegate is asked for
    // it and the test looks only at the 10 pixels added to it.
    QStyledItemDelegate base;
    QStyleOptionViewItem option;
    // Takes the palette, font and similar settings from the list, as an option without them would
    // not be drawn like a real item.
    option.initFrom(&list);
    option.rect = QRect(0, 0, 60, 30);
    const QModelIndex index = list.model()->index(0, 0);
    const QSize standard = base.sizeHint(option, index);
    EXPECT_EQ(delegate.sizeHint(option, index), QSize(standard.width(), standard.height() + 10));

    // Draws the same item on a clear image each time, so that the state is the only thing that
    // differs between two pictures.
    auto paint = [&](QStyle::State state) {
        QImage image(60, 30, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem o = option;
        o.state = state;
        delegate.paint(&painter, o, index);
        return image;
    };
    const QImage plain = paint(QStyle::State_Enabled);
    // A stock delegate shows selection, focus and hover; equal images prove that this one ignores
    // all three.
    EXPECT_EQ(plain, paint(QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_HasFocus
                           | QStyle::State_MouseOver));
    EXPECT_EQ(plain.pixelColor(0, 15).alpha(), 0);           // the 2-pixel margin
    EXPECT_EQ(plain.pixelColor(5, 15), QColor(Qt::lightGray));  // the shape
    // An item without text gets the shape and no text.
    QListWidget empty_list;
    empty_list.addItem(new QListWidgetItem());
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is read below.
        QPainter painter(&image);
        delegate.paint(&painter, option, empty_list.model()->index(0, 0));
    }
    // The middle of the shape is plain grey, so nothing was written over it.
    EXPECT_EQ(image.pixelColor(30, 15), QColor(Qt::lightGray));
    EXPECT_NE(image, plain);  // the text of the first item was drawn on its shape
}

// ---- TradeList ----------------------------------------------------------------

struct ListSnapshot {
    std::vector<std::string> items;  // "date:<caption>" or "trade:<pair>"
};

// Lists the items from top to bottom, so an expected list reads as the user sees it. A missing
// widget or one of an unknown class becomes "?", which makes the comparison fail instead of the
// cast.
ListSnapshot snapshot(QListWidget& list)
{
    ListSnapshot s;
    for (int i = 0; i < list.count(); ++i) {
        QWidget* w = list.itemWidget(list.item(i));
        if (auto* d = qobject_cast<CustomDateListItem*>(w))
            s.items.push_back("date:" + d->caption().toStdString());
        else if (auto* t = qobject_cast<CustomListWidget*>(w))
            s.items.push_back("trade:" + dialog_test::child<QLabel>(t, "label")->text().toStdString());
        else
            s.items.push_back("?");
    }
    return s;
}

using Items = std::vector<std::string>;

TEST_F(TradeRows, DateRowsAcrossMidnight)
{
    // Two minutes before midnight, so that a small step of the clock changes the day.
    auto clock = install_clock(at(2024, 5, 1, 23, 58, 0));
    QListWidget list;
    TradeList trades(&list);
    EXPECT_EQ(trades.cur_date(), QString());

    trades.add_trade("1", "A", "call", "2024-05-01 23:50:00.1", "2024-05-01 23:55:00.1", 1);
    // A new trade goes in below the top date row and above the older trades, so the newest is
    // first within its run.
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:A"}));
    EXPECT_EQ(trades.cur_date(), QStringLiteral("Today"));
    trades.add_trade("2", "B", "call", "2024-05-01 23:57:00.1", "2024-05-01 23:58:00.1", 1);
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:B", "trade:A"}));

    // Past midnight: the earlier run now reads "Yesterday", today's trade opens a new run.
    clock->set(at(2024, 5, 2, 0, 1, 0));
    trades.add_trade("3", "C", "call", "2024-05-02 00:00:10.1", "2024-05-02 00:01:10.1", 1);
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:C", "date:Yesterday", "trade:B", "trade:A"}));
    EXPECT_EQ(trades.cur_date(), QStringLiteral("Today"));

    // A late trade of the previous day opens a "Yesterday" run on top.
    trades.add_trade("4", "D", "put", "2024-05-01 23:59:59.1", "2024-05-02 00:00:59.1", -1);
    // The order date decides the day, not the expiry: D closed on May 2 but was opened on May 1.
    // Runs are not merged, so a second "Yesterday" stands on top although one is already further
    // down.
    EXPECT_EQ(snapshot(list).items,
              (Items{"date:Yesterday", "trade:D", "date:Today", "trade:C", "date:Yesterday", "trade:B", "trade:A"}));
    EXPECT_EQ(trades.cur_date(), QStringLiteral("Yesterday"));

    // Two days on, the oldest run shows its date.
    clock->set(at(2024, 5, 3, 9, 0, 0));
    trades.add_trade("5", "E", "call", "2024-05-03 08:59:00.1", "2024-05-03 09:00:00.1", 1);
    // Seen from May 3, C of May 2 is now "Yesterday", while D and B with A, both of May 1, are two
    // days back and show the date. One added trade is enough to bring the older captions up to
    // date.
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:E", "date:2024-05-01", "trade:D", "date:Yesterday",
                                           "trade:C", "date:2024-05-01", "trade:B", "trade:A"}));
    // Only the trades count; the list holds nine items, four of them date rows.
    EXPECT_EQ(trades.trade_rows(), 5);
}

TEST_F(TradeRows, FirstTradeOfAnOlderDayAndAfterAClear)
{
    install_clock(at(2024, 5, 4, 12, 0, 0));
    QListWidget list;
    TradeList trades(&list);
    trades.add_trade("1", "A", "call", "2024-05-01 10:00:00.1", "2024-05-01 10:01:00.1", 1);
    EXPECT_EQ(snapshot(list).items, (Items{"date:2024-05-01", "trade:A"}));
    EXPECT_EQ(trades.cur_date(), QStringLiteral("2024-05-01"));
    trades.clear();
    EXPECT_EQ(trades.trade_rows(), 0);
    // clear() removes the rows but keeps the last caption, so cur_date() does not tell whether the
    // list is empty.
    EXPECT_EQ(trades.cur_date(), QStringLiteral("2024-05-01"));
    trades.add_trade("2", "B", "call", "2024-05-04 11:00:00.1", "2024-05-04 11:01:00.1", 1);
    // The first trade after a clear gets a date row of its own again.
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:B"}));
}

TEST_F(TradeRows, BadOrderDateChangesNothing)
{
    install_clock(at(2024, 5, 4, 12, 0, 0));
    QListWidget list;
    TradeList trades(&list);
    trades.add_trade("1", "A", "call", "2024-05-04 10:00:00.1", "2024-05-04 10:01:00.1", 1);
    // An empty text, another date order, a month 13 and a plain word: each must be refused before
    // the list is touched, or a date row without a trade could remain.
    for (const char* bad : {"", "04.05.2024 10:00:00.1", "2024-13-01 10:00:00.1", "yesterday"})
        EXPECT_THROW(trades.add_trade("x", "X", "call", bad, "2024-05-04 10:01:00.1", 1), std::invalid_argument)
            << bad;
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:A"}));
    EXPECT_EQ(trades.trade_rows(), 1);
}

TEST_F(TradeRows, CapCountsTradeRowsOnly)
{
    install_clock(at(2024, 5, 4, 12, 0, 0));
    QListWidget list;
    // A cap of 3 makes the removal visible after four trades.
    TradeList trades(&list, 3);
    trades.add_trade("1", "A", "call", "2024-05-02 10:00:00.1", "2024-05-02 10:01:00.1", 1);
    trades.add_trade("2", "B", "call", "2024-05-03 10:00:00.1", "2024-05-03 10:01:00.1", 1);
    trades.add_trade("3", "C", "call", "2024-05-04 10:00:00.1", "2024-05-04 10:01:00.1", 1);
    // Six items stand in the list and nothing has been removed, since the three date rows do not
    // count towards the cap.
    EXPECT_EQ(snapshot(list).items,
              (Items{"date:Today", "trade:C", "date:Yesterday", "trade:B", "date:2024-05-02", "trade:A"}));
    EXPECT_EQ(trades.trade_rows(), 3);
    // At the cap the oldest trade goes, and with it its now empty date row.
    trades.add_trade("4", "D", "call", "2024-05-04 11:00:00.1", "2024-05-04 11:01:00.1", 1);
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:D", "trade:C", "date:Yesterday", "trade:B"}));
    EXPECT_EQ(trades.trade_rows(), 3);
    trades.add_trade("5", "E", "call", "2024-05-04 11:30:00.1", "2024-05-04 11:31:00.1", 1);
    // Now B is the oldest and goes, and as it was the only trade of its run, "Yesterday" goes with
    // it. C stays, because its run still has newer trades.
    EXPECT_EQ(snapshot(list).items, (Items{"date:Today", "trade:E", "trade:D", "trade:C"}));
    EXPECT_EQ(trades.trade_rows(), 3);
}

TEST_F(TradeRows, DefaultCapIsFiveHundredFiftyTradeRows)
{
    install_clock(at(2024, 5, 4, 12, 0, 0));
    QListWidget list;
    TradeList trades(&list);
    EXPECT_EQ(TradeList::kMaxTradeRows, 550);
    // Two more than the cap, so exactly the first two trades, P0 and P1, have to go.
    for (int i = 0; i < 552; ++i) {
        // Alternate two days so that many date rows stand in the list.
        const QString day = (i / 50) % 2 ? QStringLiteral("2024-05-03") : QStringLiteral("2024-05-04");
        // The day changes every 50 trades: 0 to 49 are on May 4, 50 to 99 on May 3, and so on,
        // which opens a new run each time.
        trades.add_trade(QString::number(i), QStringLiteral("P%1").arg(i), "call", day + " 10:00:00.1",
                         day + " 10:01:00.1", 1);
    }
    int trade_items = 0;
    // Counts the trade widgets in the list itself, so that the list's own counter is checked
    // against something independent.
    for (int i = 0; i < list.count(); ++i)
        trade_items += qobject_cast<CustomListWidget*>(list.itemWidget(list.item(i))) ? 1 : 0;
    EXPECT_EQ(trade_items, 550);
    EXPECT_EQ(trades.trade_rows(), 550);
    // The last item is the oldest trade left; P2 shows that trades are dropped from the old end
    // and in order.
    EXPECT_EQ(snapshot(list).items.back(), "trade:P2");
}

TEST(TradeListCaptions, CaptionByDays)
{
    // The day after February 29, so "Yesterday" is right only if the leap day is counted and the
    // month is crossed.
    const QDate today(2024, 3, 1);
    EXPECT_EQ(TradeList::caption_for(today, today), QStringLiteral("Today"));
    EXPECT_EQ(TradeList::caption_for(QDate(2024, 2, 29), today), QStringLiteral("Yesterday"));
    EXPECT_EQ(TradeList::caption_for(QDate(2024, 2, 28), today), QStringLiteral("2024-02-28"));
    EXPECT_EQ(TradeList::caption_for(QDate(2024, 3, 2), today), QStringLiteral("2024-03-02"));  // future
    EXPECT_EQ(TradeList::order_date(QStringLiteral("2024-3-1 10:00:00.1")), today);
    // An unreadable date comes back as an invalid QDate and not as an exception; it is add_trade
    // that turns a bad order date into std::invalid_argument.
    EXPECT_FALSE(TradeList::order_date(QStringLiteral("24-03-01 10:00:00.1")).isValid());
}

TEST(TradeListLook, PreparedListHasStyleSpacingAndDelegate)
{
    QListWidget list;
    TradeList::prepare(&list);
    EXPECT_EQ(list.styleSheet(), QStringLiteral("QListWidget{ background-color: #0F141E; border:0px; }"));
    EXPECT_EQ(list.spacing(), 12);
    // The cast gives null for the stock delegate, so this fails if prepare leaves the list with
    // the one it was created with.
    EXPECT_NE(qobject_cast<SpacedItemDelegate*>(list.itemDelegate()), nullptr);
}

}  // namespace
