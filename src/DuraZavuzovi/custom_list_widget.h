#pragma once
// The rows of the main window's trade list: one trade row per trade record
// (CustomListWidget), a date row above each run of trades of one day
// (CustomDateListItem), the list's item delegate (SpacedItemDelegate) and
// TradeList, which inserts rows at the top, keeps the date rows right across
// midnight and caps the number of trade rows.
#include <QDate>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class QListWidget;
class QListWidgetItem;
class Ui_CustomListElement;
class Ui_CustomDateElement;

namespace DuraZavuzovi {

// The pure rules of a trade row, apart from the widget, so they can be
// checked as tables.
namespace trade_row {

// A completed trade's expiry reads "%Y-%m-%d %H:%M:%S.%f": four-digit year,
// one- or two-digit month, day, hour, minute and second forming a real date
// and time of day, white space between date and time, one to six fraction
// digits, nothing before or after. Anything else is a message row.
bool is_completed_expiry(const QString& expiry);

// Greedy wrapping at word boundaries as Python's textwrap.wrap(text, width),
// lines joined with "\n": white space becomes spaces, a line may end after a
// hyphen inside a word, an over-long word is cut, blanks at breaks are dropped.
QString wrap_text(const QString& text, int width = 80);
// The tag text of a message row: "’" turned into "'", then wrapped at 80.
QString clean_message(const QString& message);
// The tag's style sheet for a cleaned message.
QString tag_style(const QString& cleaned);

// The number's text as Python's repr(float) writes it (8.5, -10.0, 1e-05).
QString number_text(double value);
struct ResultLook {
    QString text;
    QString style;
};
// "+8.5" in #05FF1E above 0, "-10.0" in #FF7676 below 0, "0.0" in white.
ResultLook result_look(double result);

// The clock part of a "date time.fraction" text: its second white-space
// separated word cut before the first ".". Throws std::out_of_range when the
// text has no second word.
QString clock_part(const QString& date_time);
// Seconds from the open to the close of a trade. Same-day trades count by
// their clock parts; when both texts carry a readable date, whole days in
// between count too, so a trade across midnight is positive. Without readable
// dates a close earlier in the day than the open is taken as the next day.
// An unreadable clock time gives 0. Throws as clock_part does.
long long duration_seconds(const QString& orderData, const QString& expiryData);
// "1:05 min", "45 sec", "2 min", "0 min".
QString duration_text(long long seconds);

}  // namespace trade_row

// One trade row. It decides its whole look when it is built and never changes.
class CustomListWidget : public QWidget {
    Q_OBJECT
public:
    // result is the trade's profit (negative for a loss, 0 when refused).
    // Errors while the row fills itself are reported by the error-recording
    // wrapper; the row then keeps what was set so far.
    CustomListWidget(const QString& order_id, const QString& pair, const QString& signal,
                     const QString& orderData, const QString& expiryData, double result);
    ~CustomListWidget() override;

    // Always "data" (date rows say "date"); also the dynamic property "type".
    QString type() const { return QStringLiteral("data"); }
    QString signal() const { return signal_; }
    QString orderData() const { return orderData_; }
    // As received; on a message row the cleaned and wrapped message.
    QString expiryData() const { return expiryData_; }
    // Set on completed rows only.
    std::optional<double> result() const { return result_; }
    bool is_message_row() const { return message_row_; }
    // How many pixels taller than the form's row this row is: a message row
    // whose tag needs more than one line grows by what the lines need.
    int grown_by() const { return grown_by_; }

    // What the day statistics read back: the order date shown (label_3) and
    // the result text (label_9, empty on a message row).
    QString date_text() const;
    QString result_text() const;

    // Sets the duration text from orderData and expiryData.
    void calculateTimeDifference();
    // The changes of a Binance row; does nothing unless Binance is logged in.
    void binance_ui_design(const QString& order_id, const QString& pair, const QString& signal,
                           const QString& orderData, const QString& expiryData, double result);
    // The text drawn on the picture "image/Not_Available2.png" with the font
    // file "arial.ttf" (working folder, then "image/") at 15 pixels; nullopt
    // when either cannot be read. Nothing in the program calls it at present.
    static std::optional<QPixmap> add_text_to_image(const QString& text);

    // The form, for code that needs its widgets by member name.
    Ui_CustomListElement* form() const { return ui.get(); }

private:
    void build(const QString& order_id, const QString& pair, const QString& signal, const QString& orderData,
               const QString& expiryData, double result);
    void fill_completed(double result);
    void fill_message();
    void fit_tag();

    std::unique_ptr<Ui_CustomListElement> ui;
    QString signal_;
    QString orderData_;
    QString expiryData_;
    std::optional<double> result_;
    bool message_row_ = false;
    int grown_by_ = 0;
};

// A date row: "Today", "Yesterday" or the date, above a run of trade rows.
class CustomDateListItem : public QWidget {
    Q_OBJECT
public:
    // date, when given, is the day the row stands for; TradeList uses it to
    // recaption the row after midnight.
    explicit CustomDateListItem(const QString& caption, const QDate& date = QDate());
    ~CustomDateListItem() override;

    QString type() const { return QStringLiteral("date"); }
    QString caption() const;
    void set_caption(const QString& caption);
    QDate date() const { return date_; }

    Ui_CustomDateElement* form() const { return ui.get(); }

private:
    std::unique_ptr<Ui_CustomDateElement> ui;
    QDate date_;
};

// Every item 10 pixels taller than standard, and a trade row's item as much
// taller again as the row has grown, painted as a light-grey rounded shape
// (2-pixel margin) with the item's text centred; no selection, hover or focus
// look.
class SpacedItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Today's figures of a set of trades: wins, losses and the summed result.
struct DayFigures {
    int wins = 0;
    int losses = 0;
    double profit = 0.0;
    // A result above 0 is a win, below 0 a loss; every result adds to the profit.
    void add(double result);
    DayFigures& operator+=(const DayFigures& other);
};

// Fills a trade list: the newest trade at the top, a date row above each run
// of trades of one day. Date rows remember their day and are recaptioned on
// every insertion, so after midnight the previous day's run reads
// "Yesterday" (and then its date) and today's trades open a new "Today" run.
// At most max_trade_rows trade rows stay; date rows do not count, and a date
// row left without trades at the bottom goes too.
class TradeList {
public:
    static constexpr int kMaxTradeRows = 550;

    explicit TradeList(QListWidget* list, int max_trade_rows = kMaxTradeRows);

    // The list's look: dark background without border, item spacing 12, and a
    // SpacedItemDelegate owned by the list.
    static void prepare(QListWidget* list);

    // Adds one trade at the top under its date row. Throws
    // std::invalid_argument, before changing the list, when the first word of
    // orderData is not a "%Y-%m-%d" date.
    CustomListWidget* add_trade(const QString& order_id, const QString& pair, const QString& signal,
                                const QString& orderData, const QString& expiryData, double result);
    // Empties the list; the trade-row count starts again from 0 and the
    // figures of trades the list no longer shows are forgotten.
    void clear();

    // What today's figures count of a trade row: the first word of its date
    // label and its result label read as a number; nothing for a row without
    // a result (a refusal). Throws std::invalid_argument for a result label
    // that is not a number.
    static std::optional<std::pair<QString, double>> counted_result(const CustomListWidget& row);
    // The figures, per day ("yyyy-MM-dd"), of trades that count but that the
    // list does not show: rows the cap took away, and trades handed in with
    // add_unlisted (stored trades that a replay of the newest rows left out).
    DayFigures unlisted(const QString& day) const;
    void add_unlisted(const QString& day, double result);

    int trade_rows() const { return trade_rows_; }
    // The caption of the newest date row; empty before the first trade.
    QString cur_date() const { return cur_date_; }

    // "Today" for today, "Yesterday" for the day before, else the date as
    // "yyyy-MM-dd" (older and future dates alike).
    static QString caption_for(const QDate& date, const QDate& today);
    // Today's local date by the program's clock.
    static QDate today();
    // The first word of an order date read as "%Y-%m-%d"; invalid when it is not one.
    static QDate order_date(const QString& orderData);

private:
    void recaption(const QDate& today);
    void drop_oldest_trade();

    QListWidget* list_;
    int max_trade_rows_;
    int trade_rows_ = 0;
    QString cur_date_;
    std::map<QString, DayFigures> unlisted_;
};

}  // namespace DuraZavuzovi
