/*
 * Turns trade records into the rows of a list widget and keeps that list ordered and bounded. The
 * functions in trade_row work out texts, colours and durations; CustomListWidget uses them to fill
 * either a completed trade or a message row, chosen by the form of the expiry text. TradeList puts
 * a trade row at the top with its date row above it, and takes rows from the bottom when the cap
 * is reached. The labels also serve as storage: counted_result reads day and profit back from the
 * texts shown, so a changed label format changes the figures too. A dropped row's result moves to
 * unlisted_ before the row is deleted.
 */
#include "DuraZavuzovi/custom_list_widget.h"

#include "global_value.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include "ui_UI_CustomDateListItem.h"
#include "ui_UI_CustomListElement.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QDateTime>
#include <QFontDatabase>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuraZavuzovi {

namespace {

constexpr std::string_view kLogger = "DuraZavuzovi.durazavuzovi";

// The height of a message row's tag box: one line of the tag.
constexpr int kTagHeight = 20;

const QRegularExpression& blanks()
{
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

// Blanks at either end produce no empty words, so a blank text gives an empty list. Callers use
// value(0) or check the size before taking a word.
QStringList words(const QString& text) { return text.split(blanks(), Qt::SkipEmptyParts); }

// ---- Python's textwrap, on code points --------------------------------------

bool is_ascii_ws(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char32_t c) { return QChar::isDigit(c); }
bool is_word(char32_t c) { return c == '_' || QChar::isLetterOrNumber(c); }
// The underscore counts as a letter here, because it is a word character and not a digit.
bool is_letter(char32_t c) { return is_word(c) && !is_digit(c); }
bool is_word_punct(char32_t c)
{
    return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}
// True for an empty string as well. wrap_chunks relies on this to discard the empty piece that a
// full line takes from an over-long word.
bool all_space(const std::u32string& s)
{
    for (char32_t c : s)
        if (!QChar::isSpace(c))
            return false;
    return true;
}

// Tabs are filled up to the next multiple of 8 and other ASCII white space becomes one blank each.
// With "ab\tc" the column is 2 at the tab, so 6 blanks are written and "c" lands in column 8. A
// line end also turns into a blank, but restarts the column count for later tabs.
std::u32string expand_and_blank(const std::u32string& text)
{
    std::u32string out;
    std::size_t column = 0;
    for (char32_t c : text) {
        if (c == '\t') {
            const std::size_t fill = 8 - column % 8;
            out.append(fill, U' ');
            column += fill;
            continue;
        }
        out.push_back(is_ascii_ws(c) ? U' ' : c);
        column = (c == '\n' || c == '\r') ? 0 : column + 1;
    }
    return out;
}

// textwrap's word splitter with break_on_hyphens: runs of blanks, "--"
// dashes between words, and words that may end after an inner hyphen.
std::vector<std::u32string> chunks_of(const std::u32string& t)
{
    const std::size_t n = t.size();
    // Reading past the end gives 0, which is neither a hyphen nor a word character, so the
    // look-ahead tests below need no bounds checks of their own.
    auto at = [&](std::size_t k) -> char32_t { return k < n ? t[k] : 0; };
    // Returns the index just after the dashes, or 0 for no match. The two cannot be confused,
    // since a match has at least two dashes and so ends at 2 or later.
    auto dashes_then_word = [&](std::size_t k) {  // -{2,}\w at k
        if (at(k) != '-' || at(k + 1) != '-')
            return std::size_t(0);
        std::size_t e = k;
        while (at(e) == '-')
            ++e;
        return e < n && is_word(t[e]) ? e : std::size_t(0);
    };
    std::vector<std::u32string> out;
    std::size_t i = 0;
    while (i < n) {
        if (t[i] == ' ') {
            std::size_t j = i;
            while (j < n && t[j] == ' ')
                ++j;
            out.push_back(t.substr(i, j - i));
            i = j;
            continue;
        }
        // Dashes form a chunk of their own only straight after a word or punctuation character.
        // "a--b" becomes "a", "--", "b", so a line may break on either side of the dashes.
        if (i > 0 && is_word_punct(t[i - 1])) {
            if (const std::size_t e = dashes_then_word(i)) {
                out.push_back(t.substr(i, e - i));
                i = e;
                continue;
            }
        }
        // Starting one past i gives the chunk at least one character, so the outer loop moves
        // forward even when it starts on a stray hyphen.
        std::size_t j = i + 1;
        for (;;) {
            if (at(j) == '-') {
                // The hyphen ends the word when two letters (or letter, hyphen,
                // letter) stand before it and a letter, an optional hyphen and
                // a letter follow.
                const bool before = (j >= 2 && is_letter(t[j - 1]) && is_letter(t[j - 2]))
                                    || (j >= 3 && is_letter(t[j - 1]) && t[j - 2] == '-' && is_letter(t[j - 3]));
                const bool after = is_letter(at(j + 1))
                                   && (is_letter(at(j + 2)) || (at(j + 2) == '-' && is_letter(at(j + 3))));
                // The hyphen stays with the first part: "well-known" becomes "well-" and "known".
                // "e-mail" stays whole, because only one letter stands before its hyphen, and so
                // does "123-456", because digits are not letters here.
                if (before && after) {
                    ++j;
                    break;
                }
            }
            if (j >= n || t[j] == ' ')
                break;
            if (is_word_punct(t[j - 1]) && dashes_then_word(j))
                break;
            ++j;
        }
        out.push_back(t.substr(i, j - i));
        i = j;
    }
    return out;
}

// Fills each line with as many chunks as fit. The width must be at least 1 for the loop to make
// progress on an over-long word; wrap_text sees to that.
std::vector<std::u32string> wrap_chunks(std::vector<std::u32string> chunks, std::size_t width)
{
    std::vector<std::u32string> lines;
    // With the order reversed, the next chunk is at the back, where taking it off or shortening it
    // moves no other chunk.
    std::reverse(chunks.begin(), chunks.end());
    while (!chunks.empty()) {
        std::vector<std::u32string> line;
        std::size_t len = 0;
        // Blanks that would start a line are dropped, except on the first line, where they are the
        // text's own indentation.
        if (all_space(chunks.back()) && !lines.empty())
            chunks.pop_back();
        while (!chunks.empty() && len + chunks.back().size() <= width) {
            len += chunks.back().size();
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        if (!chunks.empty() && chunks.back().size() > width) {
            // A word longer than a line: cut it where the line is full, or
            // after its last hyphen that fits.
            const std::size_t space_left = width < 1 ? 1 : width - len;
            std::u32string& chunk = chunks.back();
            std::size_t end = space_left;
            if (chunk.size() > space_left) {
                // The search starts at the last character that still fits. With width 8 and
                // "123-45678901" on an empty line, it finds the hyphen at 3, so end is 4 and the
                // lines are "123-" and "45678901". The test for a character other than a hyphen
                // before it keeps a leading run of dashes from being split off alone.
                const std::size_t hyphen = chunk.rfind(U'-', space_left == 0 ? 0 : space_left - 1);
                if (hyphen != std::u32string::npos && hyphen > 0 && hyphen < space_left
                    && chunk.find_first_not_of(U'-') < hyphen)
                    end = hyphen + 1;
            }
            line.push_back(chunk.substr(0, end));
            chunk.erase(0, end);
            len = 0;
            for (const auto& c : line)
                len += c.size();
        }
        if (!line.empty() && all_space(line.back())) {
            len -= line.back().size();
            line.pop_back();
        }
        // A text of blanks only ends up with an empty line here, so no line is stored and
        // wrap_text returns an empty string.
        if (!line.empty()) {
            std::u32string joined;
            for (const auto& c : line)
                joined += c;
            lines.push_back(std::move(joined));
        }
    }
    return lines;
}

// "%Y-%m-%d" as strptime reads it: four-digit year, one- or two-digit parts.
QDate parse_date(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    // The pattern checks only the digits. A day that does not exist, such as 2024-02-30, matches
    // but gives an invalid QDate, which callers detect with isValid().
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

QDate date_part(const QString& date_time)
{
    const QStringList parts = words(date_time);
    return parts.isEmpty() ? QDate() : parse_date(parts.first());
}

}  // namespace

// ============================ trade_row =======================================

namespace trade_row {

// The fraction is required: "2024-05-01 12:00:00.0" is a completed trade, while the same text
// without ".0" is taken for a message. The pattern limits only the number of digits, so the ranges
// are checked separately below.
bool is_completed_expiry(const QString& expiry)
{
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\s+([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})\\.[0-9]{1,6}$"));
    const auto m = re.match(expiry);
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int h = m.captured(4).toInt(), min = m.captured(5).toInt(), s = m.captured(6).toInt();
    return date.isValid() && h <= 23 && min <= 59 && s <= 59;
}

QString wrap_text(const QString& text, int width)
{
    // Works on code points, so a character that QString stores as a surrogate pair counts as one
    // column and cannot be cut in half.
    const QVector<uint> ucs4 = text.toUcs4();
    const std::u32string source(ucs4.begin(), ucs4.end());
    const auto lines = wrap_chunks(chunks_of(expand_and_blank(source)), std::size_t(std::max(width, 1)));
    QStringList out;
    for (const auto& line : lines)
        out << QString::fromUcs4(line.data(), int(line.size()));
    return out.join(QLatin1Char('\n'));
}

QString clean_message(const QString& message)
{
    QString text = message;
    text.replace(QChar(0x2019), QLatin1Char('\''));
    return wrap_text(text, 80);
}

// The order of the tests decides when both phrases occur: "Filter" wins and the tag is salmon.
// Both tests are case-sensitive, and a text with neither phrase is salmon too.
QString tag_style(const QString& cleaned)
{
    static const QString salmon = QStringLiteral("color: rgb(241, 119, 96);font-size: 11px;");
    static const QString cyan = QStringLiteral("color: rgb(111, 248, 254);font-size: 11px;");
    if (cleaned.contains(QLatin1String("Filter")))
        return salmon;
    if (cleaned.contains(QLatin1String("Size Limited")))
        return cyan;
    return salmon;
}

QString number_text(double value) { return QString::fromStdString(platform::py::repr(value)); }

// The text is not only for display: counted_result parses it again as a number, so anything added
// to it besides the sign must stay readable by to_float. A NaN fails both comparisons and gets the
// white style of zero.
ResultLook result_look(double result)
{
    if (result > 0)
        return {QLatin1Char('+') + number_text(result), QStringLiteral("color:#05FF1E")};
    if (result < 0)
        return {number_text(result), QStringLiteral("color:#FF7676")};
    return {number_text(result), QStringLiteral("color:#FFFFFF")};
}

QString clock_part(const QString& date_time)
{
    const QStringList parts = words(date_time);
    if (parts.size() < 2)
        throw std::out_of_range("no time in the date-time text \"" + date_time.toStdString() + "\"");
    return parts.at(1).section(QLatin1Char('.'), 0, 0);
}

long long duration_seconds(const QString& orderData, const QString& expiryData)
{
    const QTime open = QTime::fromString(clock_part(orderData), QStringLiteral("hh:mm:ss"));
    const QTime close = QTime::fromString(clock_part(expiryData), QStringLiteral("hh:mm:ss"));
    if (!open.isValid() || !close.isValid())
        return 0;
    // The clock difference alone may be negative, and the days put it right. Open at 23:59:30 and
    // close at 00:00:30 on the next date give -86340, plus 86400 for one day, which is 60 seconds.
    long long seconds = open.secsTo(close);
    const QDate open_day = date_part(orderData), close_day = date_part(expiryData);
    if (open_day.isValid() && close_day.isValid())
        seconds += open_day.daysTo(close_day) * 86400LL;
    else if (seconds < 0)
        seconds += 86400;  // closed on the next day
    return seconds;
}

QString duration_text(long long seconds)
{
    // Floor division, so that the rules read as for the non-negative case.
    long long minutes = seconds / 60, rest = seconds % 60;
    // C++ division rounds towards zero, so -30 seconds first gives 0 minutes and rest -30. This
    // turns it into -1 minute and rest 30, which keeps it out of the "sec" case below; the result
    // is then an empty text.
    if (rest < 0) {
        rest += 60;
        minutes -= 1;
    }
    // The rest is padded to two digits, so 65 seconds reads "1:05 min" and not "1:5 min".
    if (rest > 0 && minutes > 0)
        return QStringLiteral("%1:%2 min").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    if (rest > 0 && minutes == 0)
        return QStringLiteral("%1 sec").arg(rest);
    if (rest == 0)
        return QStringLiteral("%1 min").arg(minutes);
    return QString();  // a negative duration with seconds: nothing fits
}

}  // namespace trade_row

// ============================ CustomListWidget ================================

CustomListWidget::CustomListWidget(const QString& order_id, const QString& pair, const QString& signal,
                                   const QString& orderData, const QString& expiryData, double result)
    : QWidget(nullptr), ui(std::make_unique<Ui_CustomListElement>())
{
    ui->setupUi(this);
    setProperty("type", type());
    // build can throw, for example from clock_part when a date-time text has no time. The form is
    // set up before this call, so the labels exist however far build gets.
    global_value::guarded("CustomListWidget.__init__",
                          [&] { build(order_id, pair, signal, orderData, expiryData, result); });
}

// Defined here because the header only forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
CustomListWidget::~CustomListWidget() = default;

void CustomListWidget::build(const QString& order_id, const QString& pair, const QString& signal,
                             const QString& orderData, const QString& expiryData, double result)
{
    platform::log::debug(kLogger, "trade row: " + pair.toStdString() + " " + signal.toStdString() + " "
                                      + orderData.toStdString() + " " + expiryData.toStdString() + " "
                                      + platform::py::repr(result));
    // Texts from brokers and records are shown as they are, never as markup.
    for (QLabel* label : {ui->label, ui->label_2, ui->label_3, ui->label_4, ui->label_5, ui->label_8, ui->label_9,
                          ui->label_11})
        label->setTextFormat(Qt::PlainText);

    ui->label->setText(pair);
    // Stored in upper case, so that the comparison with "PUT" in fill_completed does not depend on
    // how the caller wrote the signal.
    signal_ = signal.toUpper();
    ui->label_9->setWordWrap(true);
    ui->label_10->setWordWrap(true);
    ui->label_2->setText(signal_);
    const QStringList order_words = words(orderData);
    ui->label_3->setText(order_words.value(0));
    // Throws when orderData has no second word, and the steps after it are then skipped. The
    // labels filled above keep their texts.
    ui->label_4->setText(trade_row::clock_part(orderData));
    // Both members must be set before the fill functions run: fill_completed and the duration read
    // them, and fill_message replaces expiryData_ with its cleaned form.
    orderData_ = orderData;
    expiryData_ = expiryData;

    message_row_ = !trade_row::is_completed_expiry(expiryData);
    if (message_row_)
        fill_message();
    else
        fill_completed(result);

    ui->widget->setStyleSheet(QStringLiteral("background-color:#161D2C; border-radius:10px; border:0px;"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Must come last, because on Binance it overwrites labels 3, 4 and 5, which were filled above.
    // The duration is not affected, as it was computed from the stored texts and not from the
    // labels.
    binance_ui_design(order_id, pair, signal, orderData, expiryData, result);
}

void CustomListWidget::fill_completed(double result)
{
    ui->groupBox->hide();
    ui->label_5->setText(trade_row::clock_part(expiryData_));
    calculateTimeDifference();
    result_ = result;
    QFont font;
    font.setBold(true);
    font.setPointSize(7);
    ui->label_9->setFont(font);
    const auto look = trade_row::result_look(result);
    ui->label_9->setText(look.text);
    ui->label_9->setStyleSheet(look.style);
    // The picture follows the signal and not the result: a PUT shows loseIcon even when it made a
    // profit, and other signals show winIcon even after a loss.
    ui->label_10->setPixmap(QPixmap(signal_ == QLatin1String("PUT") ? QStringLiteral(":/Icons/loseIcon.png")
                                                                     : QStringLiteral(":/Icons/winIcon.png")));
}

void CustomListWidget::fill_message()
{
    // A message row has no closing time, so the opening time is shown in both places.
    ui->label_5->setText(ui->label_4->text());
    ui->label_7->setPixmap(QPixmap());
    ui->label_10->setPixmap(QPixmap());
    ui->label_8->setText(QString());
    // The empty result text is what keeps this row out of the figures: counted_result returns
    // nothing for it. A "0.0" here would make it a counted trade.
    ui->label_9->setText(QString());
    // The box starts at exactly one line, the height from which fit_tag computes the growth.
    ui->groupBox->setGeometry(500, 10, 300, kTagHeight);
    expiryData_ = trade_row::clean_message(expiryData_);
    ui->label_11->setText(expiryData_);
    ui->label_11->setStyleSheet(trade_row::tag_style(expiryData_));
    // Text and style must both be in place before this call, since the measured height depends on
    // the wrapping and on the style sheet's font size.
    fit_tag();
}

void CustomListWidget::fit_tag()
{
    // The tag wraps in its box (the form turns word wrap on); a text of more
    // than one line would run out of the box at both ends, so the box, and
    // the panel and the row around it, grow by what the lines need beyond
    // the box's one line. The size is measured in the font the style sheets
    // give the tag, which polishing applies.
    ensurePolished();
    const int needed = ui->groupBox->heightForWidth(ui->groupBox->width());
    // A tag that needs 46 pixels gives 26: the box becomes 46 high, and the panel and the row each
    // grow by 26. heightForWidth returns -1 when the layout has no height for a width, which max
    // turns into no growth.
    grown_by_ = std::max(0, needed - kTagHeight);
    if (grown_by_ == 0)
        return;
    ui->groupBox->resize(ui->groupBox->width(), kTagHeight + grown_by_);
    for (QWidget* w : {ui->widget, static_cast<QWidget*>(this)}) {
        // Both limits are raised by the same amount, so a panel or row of fixed height stays fixed
        // at its new height. This must precede the final resize, which the old maximum would
        // otherwise cut back.
        w->setMinimumHeight(w->minimumHeight() + grown_by_);
        w->setMaximumHeight(w->maximumHeight() + grown_by_);
    }
    resize(width(), height() + grown_by_);
}

QString CustomListWidget::date_text() const { return ui->label_3->text(); }
QString CustomListWidget::result_text() const { return ui->label_9->text(); }

void CustomListWidget::calculateTimeDifference()
{
    const long long seconds = trade_row::duration_seconds(orderData_, expiryData_);
    platform::log::debug(kLogger, "trade duration: " + std::to_string(seconds));
    const QString text = trade_row::duration_text(seconds);
    // An empty text means a negative duration with no form to show it in; label_8 then keeps what
    // it had.
    if (!text.isEmpty())
        ui->label_8->setText(text);
}

// Called at the end of build for message rows as well as completed ones. On Binance the order id
// is expected to be a JSON object whose "into" and "avgPrice" are strings; these replace the
// opening and closing times.
void CustomListWidget::binance_ui_design(const QString& order_id, const QString&, const QString&,
                                         const QString& orderData, const QString&, double)
{
    const auto broker = global_value::state().login_session->broker_name.get();
    if (!broker || *broker != global_value::SharedState::broker_name_Binance)
        return;
    platform::log::debug(kLogger, "binance order: " + order_id.toStdString());
    try {
        const auto order = platform::parse_json(order_id.toStdString());
        if (order && order->is_object()) {
            ui->label_4->setText(QString::fromStdString(order->at("into").get<std::string>()));
            ui->label_5->setText(QString::fromStdString(order->at("avgPrice").get<std::string>()));
        }
    } catch (const std::exception&) {
        // Not an order object (a refused order carries its date): keep the times.
    }
    // The label now holds date and time, "2024-05-01 12:30:05" for example. The date must remain
    // the first word, because counted_result takes the day from there.
    ui->label_3->setText(orderData.section(QLatin1Char('.'), 0, 0));
    QFont font;
    font.setPointSize(6);
    ui->label_3->setFont(font);
}

std::optional<QPixmap> CustomListWidget::add_text_to_image(const QString& text)
{
    QImage picture(QStringLiteral("image/Not_Available2.png"));
    if (picture.isNull()) {
        platform::log::error(kLogger, "Error: cannot read image/Not_Available2.png");
        return std::nullopt;
    }
    int font_id = QFontDatabase::addApplicationFont(QStringLiteral("arial.ttf"));
    if (font_id < 0)
        font_id = QFontDatabase::addApplicationFont(QStringLiteral("image/arial.ttf"));
    const QStringList families = font_id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font_id);
    if (families.isEmpty()) {
        platform::log::error(kLogger, "Error: cannot read the font arial.ttf");
        return std::nullopt;
    }
    // A PNG may load as an indexed picture, on which QPainter cannot draw; ARGB32 can be painted
    // on.
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    {
        // The inner block ends the painter before the picture is saved, so that drawing is
        // complete and the image is no longer in use.
        QPainter painter(&picture);
        QFont font(families.first());
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(241, 119, 96));
        painter.drawText(QRect(0, 2, picture.width(), picture.height() - 2), Qt::AlignLeft | Qt::AlignTop, text);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QPixmap pixmap;
    pixmap.loadFromData(png, "PNG");
    return pixmap;
}

// ============================ CustomDateListItem ==============================

CustomDateListItem::CustomDateListItem(const QString& caption, const QDate& date)
    : QWidget(nullptr), ui(std::make_unique<Ui_CustomDateElement>()), date_(date)
{
    ui->setupUi(this);
    setProperty("type", type());
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(caption);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

CustomDateListItem::~CustomDateListItem() = default;

QString CustomDateListItem::caption() const { return ui->label->text(); }
void CustomDateListItem::set_caption(const QString& caption) { ui->label->setText(caption); }

// ============================ SpacedItemDelegate ==============================

QSize SpacedItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(size.height() + 10);
    // A grown trade row keeps its distance to the rows around it.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        if (const auto* row = qobject_cast<const CustomListWidget*>(view->indexWidget(index)))
            size.rheight() += row->grown_by();
    return size;
}

void SpacedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect shape = option.rect.adjusted(2, 2, -2, -2);
    painter->setBrush(QBrush(Qt::lightGray));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(shape, 10, 10);
    // The pen was switched off so that the shape has no outline; without a new pen the text would
    // not be drawn either.
    painter->setPen(QPen(Qt::black));
    painter->drawText(option.rect, Qt::AlignCenter, text);
}

// ============================ TradeList =======================================

TradeList::TradeList(QListWidget* list, int max_trade_rows) : list_(list), max_trade_rows_(max_trade_rows) {}

void TradeList::prepare(QListWidget* list)
{
    list->setStyleSheet(QStringLiteral("QListWidget{ background-color: #0F141E; border:0px; }"));
    list->setSpacing(12);
    // A view does not take ownership of its delegate, so the list is passed as parent and deletes
    // it in the end.
    list->setItemDelegate(new SpacedItemDelegate(list));
}

QString TradeList::caption_for(const QDate& date, const QDate& today)
{
    // Positive for past days. A future date gives a negative number, matches neither word and is
    // written out as a date.
    const qint64 days = date.daysTo(today);
    if (days == 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Yesterday");
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QDate TradeList::today()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

QDate TradeList::order_date(const QString& orderData) { return date_part(orderData); }

void TradeList::recaption(const QDate& today)
{
    for (int i = 0; i < list_->count(); ++i) {
        auto* row = qobject_cast<CustomDateListItem*>(list_->itemWidget(list_->item(i)));
        if (row && row->date().isValid()) {
            const QString caption = caption_for(row->date(), today);
            if (row->caption() != caption)
                row->set_caption(caption);
        }
    }
}

void TradeList::drop_oldest_trade()
{
    // Remove from the bottom up to and including the oldest trade row, then
    // any date row that no longer heads a trade. The trade still counts in
    // the figures of its day.
    while (list_->count() > 0) {
        QListWidgetItem* item = list_->item(list_->count() - 1);
        const auto* trade = qobject_cast<CustomListWidget*>(list_->itemWidget(item));
        if (trade) {
            try {
                // The result must be read while the row still exists. Message rows give nothing
                // here, and a text that is not a number is logged without stopping the removal.
                if (const auto counted = counted_result(*trade))
                    add_unlisted(counted->first, counted->second);
            } catch (const std::invalid_argument& e) {
                platform::log::error(kLogger, std::string("a dropped trade row is not counted: ") + e.what());
            }
        }
        delete list_->takeItem(list_->count() - 1);
        // The row has already been taken out of the list, so the pointer is only tested here and
        // must not be followed.
        if (trade) {
            --trade_rows_;
            break;
        }
    }
    // With date A over the dropped trade and another trade above that, this removes date A and
    // stops at the other trade. If no trade is left, the list is emptied.
    while (list_->count() > 0
           && qobject_cast<CustomListWidget*>(list_->itemWidget(list_->item(list_->count() - 1))) == nullptr)
        delete list_->takeItem(list_->count() - 1);
}

// Afterwards the date row is at index 0 and the new trade at index 1. The returned row belongs to
// the list, so the pointer holds only until the row is dropped or the list is cleared.
CustomListWidget* TradeList::add_trade(const QString& order_id, const QString& pair, const QString& signal,
                                       const QString& orderData, const QString& expiryData, double result)
{
    const QDate day = order_date(orderData);
    if (!day.isValid())
        throw std::invalid_argument("time data \"" + words(orderData).value(0).toStdString()
                                    + "\" does not match format '%Y-%m-%d'");
    // The day is read once and used for the old captions and the new one, so they agree even if
    // midnight passes during the call.
    const QDate now = today();
    recaption(now);

    // The top date row is renewed above the new trade when it stands for the
    // same day; a trade of another day opens a run of its own.
    if (list_->count() > 0) {
        auto* top = qobject_cast<CustomDateListItem*>(list_->itemWidget(list_->item(0)));
        if (top && top->date() == day)
            delete list_->takeItem(0);
    }

    auto* row = new CustomListWidget(order_id, pair, signal, orderData, expiryData, result);
    // Room is made before inserting, so the new trade can never be the one dropped. With a cap of
    // 550, the next trade takes the count to 549 and then back to 550.
    if (trade_rows_ >= max_trade_rows_)
        drop_oldest_trade();
    auto* item = new QListWidgetItem();
    list_->insertItem(0, item);
    // The row was created without a parent; from here the list widget owns it. The item has to be
    // in the list before a widget can be set on it.
    list_->setItemWidget(item, row);
    ++trade_rows_;

    cur_date_ = caption_for(day, now);
    auto* date_item = new QListWidgetItem();
    list_->insertItem(0, date_item);
    list_->setItemWidget(date_item, new CustomDateListItem(cur_date_, day));
    return row;
}

void TradeList::clear()
{
    list_->clear();
    trade_rows_ = 0;
    unlisted_.clear();
}

std::optional<std::pair<QString, double>> TradeList::counted_result(const CustomListWidget& row)
{
    const QString result_text = row.result_text();
    // Only a missing result is left out. A completed trade that ended at zero shows "0.0" and is
    // returned, though it counts as neither win nor loss.
    if (result_text.isEmpty())
        return std::nullopt;
    const std::optional<double> value = platform::py::to_float(result_text.toStdString());
    if (!value)
        throw std::invalid_argument("could not convert string to float: '" + result_text.toStdString() + "'");
    // The date label holds the order date, on Binance rows followed by the
    // time: the first word is the day either way.
    return std::make_pair(words(row.date_text()).value(0), *value);
}

DayFigures TradeList::unlisted(const QString& day) const
{
    // Looks the day up without the map's [] operator, which would insert an entry and cannot be
    // used in a const method.
    const auto it = unlisted_.find(day);
    return it == unlisted_.end() ? DayFigures{} : it->second;
}

void TradeList::add_unlisted(const QString& day, double result)
{
    // The first result of a day creates its entry with zero figures, to which it is then added.
    unlisted_[day].add(result);
}

// Results of 8.5, -10.0 and 0.0 added in turn give 1 win, 1 loss and a profit of -1.5.
void DayFigures::add(double result)
{
    if (result > 0.0)
        ++wins;
    if (result < 0.0)
        ++losses;
    profit += result;
}

DayFigures& DayFigures::operator+=(const DayFigures& other)
{
    wins += other.wins;
    losses += other.losses;
    profit += other.profit;
    return *this;
}

}  // namespace DuraZavuzovi
