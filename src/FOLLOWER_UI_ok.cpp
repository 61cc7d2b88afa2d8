/*
 * Builds the widget tree of a Qt window in code: a stack of two pages, the start page with the
 * broker choice and the dashboard with login, signal source, money settings and trade table.
 * setupUi calls the builder functions in a fixed order, and later ones use frames and layouts that
 * earlier ones stored in Ui_Dialog, so they cannot be reordered freely. They share one Scale,
 * which multiplies minimum sizes, fonts and spacers, while maximum sizes stay as written. The last
 * step joins the pages, sets the texts through retranslateUi and binds slots by object name.
 * initialise() has to run before the application object is created.
 */
#include "FOLLOWER_UI_ok.h"

#include "global_value.h"
#include "platform/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

namespace FOLLOWER_UI_ok {

// Repeated calls are harmless, from several threads too: call_once lets the first one do the work
// and makes the others wait until it is done.
void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt honours these only before the application object exists.
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
        QApplication::setAttribute(Qt::AA_Use96Dpi, true);
        // This changes the environment of the whole process, so programs started from it later
        // inherit the variable as well.
        qputenv("QT_FONT_DPI", "2");
    });
}

namespace {

// Qt's own upper bound for a widget side. Used in a maximum size it lifts the limit on that side,
// as in QSize(550, kNoLimit), which caps the width alone.
constexpr int kNoLimit = QWIDGETSIZE_MAX;

// Gives a widget or layout its member's name as object name.
#define NAME(member) u.member->setObjectName(QStringLiteral(#member))

// The ratios in force for one run of setupUi.
struct Scale {
    // The three ratios are copied when a Scale is created. A change to the global values during a
    // build therefore cannot give one window two scales; it shows in the next setupUi.
    double size = min_size_ratio;
    double font = min_font_ratio;
    int spacer = min_spacer_ratio;

    // A written minimum dimension: 0 stays 0, any other the integer part of
    // the product (truncated toward zero, not rounded).
    int dim(int written) const { return written == 0 ? 0 : static_cast<int>(written * size); }
    // The two sides are scaled separately. With a ratio of 0.75, min(0, 50) gives a height of 37
    // and a width of 0, which to Qt means that no minimum width was set.
    QSize min(int w, int h) const { return QSize(dim(w), dim(h)); }
    // Truncated like the sizes: with a font ratio of 0.75 a written 11 becomes 8.25 and then 8.
    int pt(int written) const { return static_cast<int>(written * font); }
    QSpacerItem* spacer_item(int w, int h, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) const
    {
        // The spacer ratio is an integer, so nothing is cut off here. The caller passes the new
        // item straight to addItem, and the layout owns it from then on.
        return new QSpacerItem(spacer * w, spacer * h, horizontal, vertical);
    }
};

// Three states are needed because a QFont remembers which properties were set. An unset property
// is taken from the parent widget, while off sets it explicitly and so stops a bold or italic
// parent from showing through.
enum class Flag { unset, off, on };

// A new font on which only the given properties are set, in the order
// family, point size, bold, italic, weight. pt 0 leaves the size unset.
QFont font(const Scale& s, const char* family, int pt, Flag bold = Flag::unset, int weight = -1,
           Flag italic = Flag::unset)
{
    // A default font has no property marked as set, so whatever the steps below leave out is still
    // inherited from the parent widget.
    QFont f;
    // A null family keeps the inherited one, which for most labels here leads up to the family set
    // on the window.
    if (family)
        f.setFamily(QString::fromUtf8(family));
    if (pt != 0)
        f.setPointSize(s.pt(pt));  // a product below 1 is refused by Qt: the size stays unset
    if (bold != Flag::unset)
        f.setBold(bold == Flag::on);
    if (italic != Flag::unset)
        f.setItalic(italic == Flag::on);
    // setBold and setWeight write the same property in QFont, so the weight has to come last to
    // win. Bold on with weight 50 therefore ends as normal weight. A negative value means that no
    // weight was given.
    if (weight >= 0)
        f.setWeight(weight);
    return f;
}

void no_frame(QFrame* f, QFrame::Shape shape = QFrame::NoFrame)
{
    // The visible edges in this window come from style sheets, so the usual frame gets no shape. A
    // caller may pass another shape; the shadow stays the same.
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Raised);
}

// Margins (left, top, right, bottom; -1 leaves a side at the toolkit's
// default) and, when given, the spacing of a layout.
void margins(QLayout* layout, int left, int top, int right, int bottom, int spacing = -1)
{
    // The margins are always passed on, but a negative spacing is not, which leaves the toolkit's
    // default spacing. For a grid, the spacing set here holds for rows and columns alike.
    layout->setContentsMargins(left, top, right, bottom);
    if (spacing >= 0)
        layout->setSpacing(spacing);
}

// The picture file through the shared lookup; a missing file gives an empty pixmap.
QPixmap picture(const char* file)
{
    return QPixmap(global_value::resource_path(QString::fromUtf8(file)));
}

QIcon icon_of(const char* file)
{
    QIcon icon;
    // One pixmap is registered, for the normal and unchecked state. Qt derives the look for the
    // other states, such as disabled, from it.
    icon.addPixmap(picture(file), QIcon::Normal, QIcon::Off);
    return icon;
}

QString tr(const char* source)
{
    // The context name is part of the lookup key: a translation has to be filed under "Dialog" to
    // be found. Without a matching entry the source text itself comes back.
    return QCoreApplication::translate("Dialog", source);
}

// Style sheets that several widgets share.
const char* const kCardTop =
    "background-color: rgb(53, 63, 80);\n border-top-left-radius:5px;\n border-top-right-radius:5px;";
// Sheets like this one, without a selector, hold for the widget and for its children. A child that
// should look different has to override the property in its own sheet, which explains the many
// small sheets below.
const char* const kGreyText = "color: rgb(118, 125, 136);";
const char* const kBorderless = "border:0px";
// Shared by the frame around the broker list and by the list itself, so that the two look like one
// box.
const char* const kBrokerChoice =
    "background-color: rgba(54,63,80,255);\ncolor: rgb(255, 255, 255);\n\nborder-bottom-left-radius:10px;\n"
    "border-bottom-right-radius:10px;";
// These sheets are converted with fromLatin1 where they are used, so they must stay free of
// characters outside Latin-1.
const char* const kRadio =
    "QRadioButton {\n    border: 0px;\n    color: #d8dadd;\n}\n"
    "QRadioButton::indicator::checked{\n    background-color: #2cab40;\n    max-width: 30px;\n"
    "    border-radius: 6px;\n}\n"
    "QRadioButton::indicator::unchecked{\n    background-color: #fff;\n    max-width: 30px;\n"
    "    border: 1px solid rgb(44, 49, 58);\n    border-radius: 6px;\n}\n";
const char* const kCheck =
    "QCheckBox {\n    border: 0px;\n    color: #d8dadd;\n}\n"
    "QCheckBox::indicator::checked{\n    max-width: 30px;\n    color: #2cab40;\n}\n"
    "QCheckBox::indicator::unchecked{\n    background-color: #fff;\n    max-width: 30px;\n"
    "    border: 1px solid rgb(44, 49, 58);\n}\n";
// The minus button stands in the middle of its row and has square corners; the plus button ends
// the row, so its sheet also rounds the bottom right corner of the card.
const char* const kMinus = "background-color: rgb(53, 63, 80);\nborder:0px;";
const char* const kPlus = "background-color: rgb(53, 63, 80);\nborder:0px;\n border-bottom-right-radius:5px;";
// Ends with a semicolon and a line break so that callers can append further declarations, such as
// a corner radius.
const char* const kGreen = "background-color: rgb(44, 171, 64);\n";
// The line under a table row is the bottom border of the item rule here, since the table's own
// grid is switched off. The later rule for horizontal sections is more specific than the general
// section rule and overrides it for the column headings.
const char* const kTradeTable =
    "QTableWidget {\n"
    "    background-color: #353f50;\n    padding: 5px;\n    padding-left: 25px;\n    padding-right: 15px;\n"
    "    border-radius: 8px;\n    gridline-color: red;\n    color: #d8dadd;\n}\n"
    "QTableWidget::item {\n"
    "    border-color: none;\n    padding-left: 0px;\n    padding-right: 5px;\n    padding-top: 5px;\n"
    "    padding-bottom: 5px;\n    border-bottom: 2px solid #6b6c6e;\n}\n"
    "QTableWidget::item:selected {\n    background-color: transparent;\n}\n"
    "QHeaderView::section {\n"
    "    background-color: rgb(33, 37, 43);\n    max-width: 30px;\n    border: 1px solid rgb(44, 49, 58);\n"
    "    border-style: none;\n}\n"
    "QTableWidget::horizontalHeader {\n    background-color: rgb(33, 37, 43);\n}\n"
    "QTableWidget QTableCornerButton::section {\n"
    "    border: none;\n    background-color: transparent;\n    padding: 3px;\n    border-top-left-radius: 8px;\n}\n"
    "QHeaderView::section:horizontal {\n"
    "    border: none;\n    border-bottom: 2px solid #6b6c6e;\n    background-color: #353f50;\n"
    "    qproperty-alignment: AlignLeft;\n    color: #fe7500;\n    font-size: 15px;\n    font: bold;\n"
    "    padding: 10px;\n}\n"
    "QHeaderView::section:vertical {\n"
    "    border: none;\n    background-color: transparent;\n    padding-left: 5px;\n    padding-right: 5px;\n"
    "    border-bottom: 1px solid #6f6f6f;\n    margin-bottom: 1px;\n}\n"
    "QScrollBar:horizontal {\n"
    "    border: none;\n    background: #7c828d;\n    height: 8px;\n    margin: 0px 21px 0 21px;\n"
    "    border-radius: 0px;\n}\n"
    "QScrollBar::handle:horizontal {\n    background: #b7bbc1;\n    min-width: 25px;\n    border-radius: 4px\n}\n"
    "QScrollBar::add-line:horizontal {\n"
    "    border: none;\n    background: transparent;\n    width: 20px;\n    border-top-right-radius: 4px;\n"
    "    border-bottom-right-radius: 4px;\n    subcontrol-position: right;\n    subcontrol-origin: margin;\n}\n"
    "QScrollBar::sub-line:horizontal {\n"
    "    border: none;\n    background: transparent;\n    width: 20px;\n    border-top-left-radius: 4px;\n"
    "    border-bottom-left-radius: 4px;\n    subcontrol-position: left;\n    subcontrol-origin: margin;\n}\n"
    "QScrollBar::up-arrow:horizontal, QScrollBar::down-arrow:horizontal {\n    background: none;\n}\n"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {\n    background: none;\n}\n"
    "QScrollBar:vertical {\n"
    "    border: none;\n    background: #7c828d;\n    width: 8px;\n    margin: 21px 0 21px 0;\n"
    "    border-radius: 4px;\n}\n"
    "QScrollBar::handle:vertical {\n    background: #b7bbc1;\n    min-height: 25px;\n    border-radius: 4px\n}\n"
    "QScrollBar::add-line:vertical {\n"
    "    border: none;\n    background: #353f50;\n    height: 20px;\n    border-bottom-left-radius: 4px;\n"
    "    border-bottom-right-radius: 4px;\n    subcontrol-position: bottom;\n    subcontrol-origin: margin;\n}\n"
    "QScrollBar::sub-line:vertical {\n"
    "    border: none;\n    background: #353f50;\n    height: 20px;\n    border-top-left-radius: 4px;\n"
    "    border-top-right-radius: 4px;\n    subcontrol-position: top;\n    subcontrol-origin: margin;\n}\n"
    "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical {\n    background: none;\n}\n"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {\n    background: none;\n}\n";

// Short names for the two policies used most in spacers. Expanding takes up spare room and may
// also shrink below its written size; Minimum keeps the written size as the lower bound.
constexpr auto Expanding = QSizePolicy::Expanding;
constexpr auto Minimum = QSizePolicy::Minimum;

// ------------------------------------------------------------- frame ---

void frame_and_stack(Ui_Dialog& u, const Scale& s, QWidget* Dialog)
{
    // Sets up the window itself and the empty stack. The window's first size is not scaled, unlike
    // the minimum sizes of the widgets inside it.
    Dialog->setObjectName(QStringLiteral("Dialog"));
    Dialog->setWindowModality(Qt::WindowModal);
    Dialog->resize(1200, 700);
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    policy.setHorizontalStretch(100);
    policy.setVerticalStretch(100);
    // A new policy replaces the window's old one completely, so the height-for-width flag is
    // carried over by hand; it would be lost otherwise.
    policy.setHeightForWidth(Dialog->sizePolicy().hasHeightForWidth());
    Dialog->setSizePolicy(policy);
    Dialog->setMaximumSize(QSize(kNoLimit, kNoLimit));
    // Widgets that name no family of their own inherit this one. Weight 50 and the explicit off
    // values fix a normal upright face as the starting point for the whole window.
    Dialog->setFont(font(s, "Roboto", 11, Flag::off, 50, Flag::off));
    Dialog->setContextMenuPolicy(Qt::DefaultContextMenu);
    Dialog->setAcceptDrops(true);
    // The base colours of the window. They reach every child widget, so a widget in another colour
    // carries its own sheet.
    Dialog->setStyleSheet(QStringLiteral("background-color: rgb(30, 36, 47);\ncolor: rgb(255, 255, 255);"));
    Dialog->setInputMethodHints(Qt::ImhHiddenText);

    // Giving the window as parent installs this as its main layout. The stack is created below but
    // joins the layout in closing_steps, when both of its pages are filled.
    u.verticalLayout_15 = new QVBoxLayout(Dialog);
    margins(u.verticalLayout_15, 35, 5, 35, 5, 35);
    NAME(verticalLayout_15);
    u.stackedWidget = new QStackedWidget(Dialog);
    NAME(stackedWidget);
}

// -------------------------------------------------- start page, upper ---

void start_page_upper(Ui_Dialog& u, const Scale& s)
{
    // The page has no parent yet; the stack adopts it at the end of start_page_lower. This
    // function leaves several frames and layouts open, and that function completes them, so the
    // two must run one after the other.
    u.page_3 = new QWidget();
    NAME(page_3);
    u.verticalLayout_61 = new QVBoxLayout(u.page_3);
    margins(u.verticalLayout_61, 0, 0, 0, 0, 0);
    NAME(verticalLayout_61);
    // A nested layout is created without a parent and gets its owner through addLayout. Until then
    // it cannot give widgets a parent, which is why the labels below name the page themselves.
    u.horizontalLayout_51 = new QHBoxLayout();
    NAME(horizontalLayout_51);
    // The left one of two stretching spacers that keep the content in the middle. Its partner on
    // the right is added at the end of start_page_lower.
    u.horizontalLayout_51->addItem(s.spacer_item(42, 10, Expanding, Minimum));
    u.verticalLayout_59 = new QVBoxLayout();
    u.verticalLayout_59->setSpacing(20);
    NAME(verticalLayout_59);
    u.verticalLayout_60 = new QVBoxLayout();
    u.verticalLayout_60->setSizeConstraint(QLayout::SetMinimumSize);
    u.verticalLayout_60->setSpacing(20);
    NAME(verticalLayout_60);
    // Takes up spare height above the logo, so in a tall window the logo moves down instead of
    // sticking to the top edge.
    u.verticalLayout_60->addItem(s.spacer_item(20, 20, Minimum, Expanding));

    u.label_77 = new QLabel(u.page_3);
    u.label_77->setMaximumSize(QSize(900, 120));
    u.label_77->setText(QString());
    u.label_77->setPixmap(picture("LOGO.png"));
    u.label_77->setAlignment(Qt::AlignCenter);
    NAME(label_77);
    u.verticalLayout_60->addWidget(u.label_77);

    u.label_78 = new QLabel(u.page_3);
    u.label_78->setMaximumSize(QSize(900, 100));
    u.label_78->setFont(font(s, "Segoe UI Semibold", 11, Flag::on, 75));
    u.label_78->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));
    u.label_78->setAlignment(Qt::AlignCenter);
    NAME(label_78);
    u.verticalLayout_60->addWidget(u.label_78);
    // A fixed gap under the introduction. Unlike the stretching spacers it does not grow with the
    // window; its height depends on the spacer ratio alone.
    u.verticalLayout_60->addItem(s.spacer_item(20, 100, Minimum, QSizePolicy::Fixed));
    u.verticalLayout_59->addLayout(u.verticalLayout_60);

    u.frame_2 = new QFrame(u.page_3);
    u.frame_2->setMinimumSize(s.min(0, 100));
    no_frame(u.frame_2);
    NAME(frame_2);
    u.horizontalLayout = new QHBoxLayout(u.frame_2);
    NAME(horizontalLayout);
    // With the equal spacer added after frame_3 in start_page_lower, this centres the broker card
    // in the row.
    u.horizontalLayout->addItem(s.spacer_item(115, 20, Expanding, Minimum));

    u.frame_3 = new QFrame(u.frame_2);
    // The lower bound is scaled and the upper one is not: with a size ratio of 0.8 the card may be
    // between 400 and 550 wide.
    u.frame_3->setMinimumSize(s.min(500, 0));
    u.frame_3->setMaximumSize(QSize(550, kNoLimit));
    no_frame(u.frame_3);
    NAME(frame_3);
    // The broker card's column, filled from three functions. From top to bottom it holds the
    // banner, the broker list, the start button, a spacer, the risk notice, another spacer and the
    // nameless frame that closing_steps adds last. The order of the addWidget and addItem calls is
    // the order on screen.
    u.verticalLayout = new QVBoxLayout(u.frame_3);
    NAME(verticalLayout);

    u.label_79 = new QLabel(u.frame_3);
    u.label_79->setMaximumSize(QSize(900, 50));
    QFont plain;
    plain.setStyleStrategy(QFont::PreferDefault);
    u.label_79->setFont(plain);
    u.label_79->setStyleSheet(QStringLiteral(
        "background-color: rgba(54,63,80,255);\nborder-top-left-radius:10px;\nborder-top-right-radius:10px;"));
    u.label_79->setText(QString());
    u.label_79->setPixmap(picture("cc.jpg"));
    // The picture is stretched to the size of the label, so its proportions change with the width
    // of the card.
    u.label_79->setScaledContents(true);
    NAME(label_79);
    u.verticalLayout->addWidget(u.label_79);

    u.frame_6 = new QFrame(u.frame_3);
    u.frame_6->setMinimumSize(s.min(0, 50));
    u.frame_6->setStyleSheet(QString::fromLatin1(kBrokerChoice));
    no_frame(u.frame_6);
    NAME(frame_6);
    u.verticalLayout_4 = new QVBoxLayout(u.frame_6);
    // The left margin of 40 shifts the list to the right. The frame has the same background as the
    // list, so the inset does not show as a gap.
    margins(u.verticalLayout_4, 40, 0, 0, 0, 0);
    NAME(verticalLayout_4);

    u.BrokerComboBox = new QComboBox(u.frame_6);
    u.BrokerComboBox->setMinimumSize(s.min(0, 50));
    u.BrokerComboBox->setMaximumSize(QSize(900, 50));
    u.BrokerComboBox->setFont(font(s, "Roboto", 20, Flag::off, 50, Flag::off));
    u.BrokerComboBox->setStyleSheet(QString::fromLatin1(kBrokerChoice));
    u.BrokerComboBox->setFrame(true);
    NAME(BrokerComboBox);
    // The six entries are added without text; retranslateUi fills in the names by index. An entry
    // added, removed or moved here needs the same change in its list of names, or names and icons
    // no longer match. The second entry has no icon.
    u.BrokerComboBox->addItem(icon_of("Group 22@2x.png"), QString());
    u.BrokerComboBox->addItem(QString());
    u.BrokerComboBox->addItem(icon_of("favicon.ico"), QString());
    u.BrokerComboBox->addItem(icon_of("binance.ico"), QString());
    u.BrokerComboBox->addItem(icon_of("binance.ico"), QString());
    u.BrokerComboBox->addItem(icon_of("pocketoption.ico"), QString());
    u.verticalLayout_4->addWidget(u.BrokerComboBox);
    u.verticalLayout->addWidget(u.frame_6);

    u.frame_5 = new QFrame(u.frame_3);
    u.frame_5->setMinimumSize(s.min(0, 95));
    no_frame(u.frame_5);
    NAME(frame_5);
    u.verticalLayout_3 = new QVBoxLayout(u.frame_5);
    // Leaves 20 above and below the start button, which start_page_lower puts into this layout.
    margins(u.verticalLayout_3, 0, 20, 0, 20);
    NAME(verticalLayout_3);
}

// -------------------------------------------------- start page, lower ---

void start_page_lower(Ui_Dialog& u, const Scale& s)
{
    // Continues in frame_5, which start_page_upper created and left empty.
    u.pushButton_7 = new QPushButton(u.frame_5);
    u.pushButton_7->setMinimumSize(s.min(0, 50));
    u.pushButton_7->setMaximumSize(QSize(900, 50));
    u.pushButton_7->setFont(font(s, "Segoe UI Semibold", 14, Flag::on, 75));
    u.pushButton_7->setCursor(QCursor(Qt::PointingHandCursor));
    // The shared sheet sets just the colour, so the corner radius is appended for this button.
    u.pushButton_7->setStyleSheet(QString::fromLatin1(kGreen) + QStringLiteral("border-radius:5px;"));
    u.pushButton_7->setIconSize(QSize(111, 110));
    // While the button is held down it sends its clicked signal again and again, so a slot
    // connected to it has to bear several calls in a row.
    u.pushButton_7->setAutoRepeat(true);
    u.pushButton_7->setAutoExclusive(true);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter pressed in a
    // text field could then trigger it. Both settings are switched off to prevent that here.
    u.pushButton_7->setAutoDefault(false);
    u.pushButton_7->setDefault(false);
    u.pushButton_7->setFlat(true);
    NAME(pushButton_7);
    u.verticalLayout_3->addWidget(u.pushButton_7);
    u.verticalLayout->addWidget(u.frame_5);
    u.verticalLayout->addItem(s.spacer_item(20, 5, Minimum, Expanding));

    u.frame_4 = new QFrame(u.frame_3);
    u.frame_4->setMinimumSize(s.min(0, 36));
    // The tiny size has no effect on the text in this frame, since both labels inside set a size
    // of their own.
    u.frame_4->setFont(font(s, nullptr, 1));
    // Draws three sides and leaves out the top. The sheet has no selector, so the labels inside
    // would get the same three lines.
    u.frame_4->setStyleSheet(QStringLiteral("border-left :3px solid rgb(54, 63, 80);\n"
                                            "border-right :3px solid rgb(54, 63, 80);\n"
                                            "border-bottom :3px solid rgb(54, 63, 80);"));
    no_frame(u.frame_4);
    NAME(frame_4);
    u.verticalLayout_2 = new QVBoxLayout(u.frame_4);
    margins(u.verticalLayout_2, 35, 20, 35, 16);
    NAME(verticalLayout_2);

    u.label = new QLabel(u.frame_4);
    u.label->setFont(font(s, "Segoe UI Semibold", 10, Flag::on, 75));
    // Cancels the side and bottom lines that the label would otherwise take over from frame_4.
    u.label->setStyleSheet(QStringLiteral("border:0px;"));
    u.label->setAlignment(Qt::AlignCenter);
    NAME(label);
    u.verticalLayout_2->addWidget(u.label);

    u.label_80 = new QLabel(u.frame_4);
    u.label_80->setMaximumSize(QSize(kNoLimit, 250));
    u.label_80->setFont(font(s, "Segoe UI Semibold", 9));
    u.label_80->setStyleSheet(QStringLiteral("border:0px;"));
    u.label_80->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    // The notice is one long sentence block without line breaks, so it needs wrapping to fit the
    // width of the card.
    u.label_80->setWordWrap(true);
    NAME(label_80);
    u.verticalLayout_2->addWidget(u.label_80);

    // From here on the open parts are closed from the inside out: notice into card, card into its
    // row, row into the column, column into the page, page into the stack.
    u.verticalLayout->addWidget(u.frame_4);
    u.verticalLayout->addItem(s.spacer_item(20, 13, Minimum, Expanding));
    u.horizontalLayout->addWidget(u.frame_3);
    u.horizontalLayout->addItem(s.spacer_item(115, 20, Expanding, Minimum));
    u.verticalLayout_59->addWidget(u.frame_2);
    u.horizontalLayout_51->addLayout(u.verticalLayout_59);
    u.horizontalLayout_51->addItem(s.spacer_item(168, 20, Expanding, Minimum));
    u.verticalLayout_61->addLayout(u.horizontalLayout_51);
    // The first page added gets index 0, which closing_steps selects as the page to show first.
    u.stackedWidget->addWidget(u.page_3);
}

// -------------------------------------------------- dashboard top bar ---

void dashboard_top_bar(Ui_Dialog& u, const Scale& s)
{
    // Starts the dashboard page. Its column holds two things, the top bar built here and the body,
    // horizontalLayout_15, which closing_steps adds when both of its halves are complete.
    u.page_4 = new QWidget();
    NAME(page_4);
    u.verticalLayout_58 = new QVBoxLayout(u.page_4);
    margins(u.verticalLayout_58, 0, 0, 0, 0, 35);
    NAME(verticalLayout_58);

    u.frame = new QFrame(u.page_4);
    u.frame->setMinimumSize(s.min(0, 60));
    no_frame(u.frame);
    NAME(frame);
    u.horizontalLayout_25 = new QHBoxLayout(u.frame);
    margins(u.horizontalLayout_25, 0, 0, 0, 0, 0);
    NAME(horizontalLayout_25);

    u.frame_51 = new QFrame(u.frame);
    u.frame_51->setMinimumSize(s.min(268, 0));
    // The logo block may not grow past 428, so extra width goes to the spacer between it and the
    // account block.
    u.frame_51->setMaximumSize(QSize(428, kNoLimit));
    no_frame(u.frame_51);
    NAME(frame_51);
    u.horizontalLayout_29 = new QHBoxLayout(u.frame_51);
    margins(u.horizontalLayout_29, 10, 0, 0, 0, 10);
    NAME(horizontalLayout_29);

    u.label_27 = new QLabel(u.frame_51);
    u.label_27->setMinimumSize(s.min(3, 0));
    u.label_27->setMaximumSize(QSize(74, kNoLimit));
    u.label_27->setSizeIncrement(QSize(3, 0));
    u.label_27->setBaseSize(QSize(3, 0));
    u.label_27->setText(QString());
    u.label_27->setPixmap(picture("LOGO@2x.png"));
    u.label_27->setScaledContents(false);
    NAME(label_27);
    u.horizontalLayout_29->addWidget(u.label_27);

    u.line_2 = new QFrame(u.frame_51);
    u.line_2->setMinimumSize(s.min(2, 0));
    u.line_2->setMaximumSize(QSize(kNoLimit, 62));
    u.line_2->setSizeIncrement(QSize(2, 0));
    u.line_2->setBaseSize(QSize(2, 0));
    u.line_2->setStyleSheet(QStringLiteral("color: rgb(187, 207, 206);\nbackground-color: rgb(197, 197, 197);"));
    // The separator keeps a real frame shape, a vertical line, instead of going through no_frame;
    // its sheet gives it the colour.
    u.line_2->setFrameShape(QFrame::VLine);
    u.line_2->setFrameShadow(QFrame::Sunken);
    NAME(line_2);
    u.horizontalLayout_29->addWidget(u.line_2);

    u.label_32 = new QLabel(u.frame_51);
    u.label_32->setMinimumSize(s.min(210, 0));
    u.label_32->setMaximumSize(QSize(kNoLimit, kNoLimit));
    u.label_32->setFont(font(s, nullptr, 9));
    // Lets the long notice break into lines; the scaled minimum width of 210 keeps it from
    // becoming a narrow strip.
    u.label_32->setWordWrap(true);
    NAME(label_32);
    u.label_32->setStyleSheet(QStringLiteral("line-height: 200%;\n"));
    u.horizontalLayout_29->addWidget(u.label_32);

    u.horizontalLayout_25->addWidget(u.frame_51);
    // The written 684 is a wish and not a lower bound, because an expanding spacer may shrink. It
    // pushes the account block to the right edge and gives way first in a narrow window.
    u.horizontalLayout_25->addItem(s.spacer_item(684, 20, Expanding, Minimum));

    u.frame_52 = new QFrame(u.frame);
    u.frame_52->setMinimumSize(s.min(250, 0));
    no_frame(u.frame_52);
    NAME(frame_52);
    u.verticalLayout_32 = new QVBoxLayout(u.frame_52);
    margins(u.verticalLayout_32, 0, 0, 0, 0, 0);
    NAME(verticalLayout_32);

    // The combo box is made first but stands below the online mark: the
    // order of adding decides.
    u.account_comboBox = new QComboBox(u.frame_52);
    u.label_online_check = new QLabel(u.frame_52);
    // The same indent is set on the balance label below, so the two texts start at the same
    // distance from the left edge.
    u.label_online_check->setIndent(4);
    u.label_online_check->setFont(font(s, nullptr, 12, Flag::on, 50));  // bold, then normal weight
    u.label_online_check->setText(QStringLiteral("Online"));
    u.label_online_check->setStyleSheet(QStringLiteral("color: rgb(44, 171, 64);"));
    NAME(label_online_check);
    u.verticalLayout_32->addWidget(u.label_online_check);

    u.account_comboBox->setFont(font(s, nullptr, 13));
    u.account_comboBox->setStyleSheet(QStringLiteral("border:0px;"));
    NAME(account_comboBox);
    // Two entries with fixed meaning by position: retranslateUi names index 0 the demo account and
    // index 1 the real account. Code that works with the index depends on this order.
    u.account_comboBox->addItem(QString());
    u.account_comboBox->addItem(QString());
    u.verticalLayout_32->addWidget(u.account_comboBox);

    u.frame_53 = new QFrame(u.frame_52);
    no_frame(u.frame_53);
    NAME(frame_53);
    u.horizontalLayout_30 = new QHBoxLayout(u.frame_53);
    margins(u.horizontalLayout_30, 0, 0, 0, 0, 0);
    NAME(horizontalLayout_30);
    u.label_33 = new QLabel(u.frame_53);
    // A maximum size of zero keeps the label out of sight while it remains in the layout, so its
    // text can still be set.
    u.label_33->setMaximumSize(QSize(0, 0));
    u.label_33->setFont(font(s, nullptr, 15, Flag::off, 50));
    u.label_33->setStyleSheet(QStringLiteral("color: rgb(255, 117, 0);"));
    NAME(label_33);
    u.horizontalLayout_30->addWidget(u.label_33);
    // The label starts without an amount; it is placed after the zero-size label and so takes the
    // whole width of the row.
    u.balance = new QLabel(u.frame_53);
    u.balance->setFont(font(s, "Segoe UI Semibold", 14, Flag::on, 75));
    u.balance->setIndent(4);
    u.balance->setStyleSheet(QStringLiteral("color: rgb(255, 117, 0);"));
    NAME(balance);
    u.horizontalLayout_30->addWidget(u.balance);
    u.verticalLayout_32->addWidget(u.frame_53);

    u.horizontalLayout_25->addWidget(u.frame_52);
    u.verticalLayout_58->addWidget(u.frame);
}

// ------------------------------------------ login header, option kind ---

void login_header_and_option_kind(Ui_Dialog& u, const Scale& s)
{
    // The dashboard body is a row of two columns. The left one, started here, holds login, signal
    // source and trade table; the right one, verticalLayout_49, is started by
    // money_management_and_martingale.
    u.horizontalLayout_15 = new QHBoxLayout();
    u.horizontalLayout_15->setSpacing(25);
    NAME(horizontalLayout_15);
    u.verticalLayout_13 = new QVBoxLayout();
    u.verticalLayout_13->setSpacing(0);
    NAME(verticalLayout_13);
    u.verticalLayout_7 = new QVBoxLayout();
    NAME(verticalLayout_7);
    u.horizontalLayout_9 = new QHBoxLayout();
    u.horizontalLayout_9->setSizeConstraint(QLayout::SetFixedSize);
    // Sets the left margin and the spacing; the other three sides stay at the toolkit's default.
    margins(u.horizontalLayout_9, 30, -1, -1, -1, 8);
    NAME(horizontalLayout_9);

    u.label_44 = new QLabel(u.page_4);
    u.label_44->setMaximumSize(QSize(25, 25));
    u.label_44->setText(QString());
    u.label_44->setPixmap(picture("Group 22@2x.png"));
    u.label_44->setScaledContents(true);
    NAME(label_44);
    u.horizontalLayout_9->addWidget(u.label_44);
    u.label_45 = new QLabel(u.page_4);
    u.label_45->setMaximumSize(QSize(kNoLimit, 25));
    u.label_45->setFont(font(s, nullptr, 12));
    u.label_45->setStyleSheet(QStringLiteral("color: rgb(255, 117, 0);"));
    NAME(label_45);
    u.horizontalLayout_9->addWidget(u.label_45);
    // Takes the rest of the row, so that the icon and the heading stay together at the left.
    u.horizontalLayout_9->addItem(s.spacer_item(40, 25, Expanding, Minimum));
    u.verticalLayout_7->addLayout(u.horizontalLayout_9);

    u.verticalLayout_34 = new QVBoxLayout();
    u.verticalLayout_34->setSpacing(0);
    NAME(verticalLayout_34);
    u.frame_55 = new QFrame(u.page_4);
    u.frame_55->setMinimumSize(s.min(0, 220));
    // The upper bound is not scaled but the lower one is: at a ratio of 1 the block is exactly 220
    // high, and at 0.8 it may be between 176 and 220.
    u.frame_55->setMaximumSize(QSize(kNoLimit, 220));
    no_frame(u.frame_55);
    NAME(frame_55);
    // A grid of two rows by two columns: broker login top left, option kind top right, admin
    // signal bottom left, own signal key bottom right. The cells are filled in another order than
    // they appear, and Qt's default Tab order follows the order in which widgets are created, not
    // their place in the grid.
    u.gridLayout_8 = new QGridLayout(u.frame_55);
    margins(u.gridLayout_8, 0, 0, 0, 12, 10);
    NAME(gridLayout_8);

    u.frame_56 = new QFrame(u.frame_55);
    u.frame_56->setMinimumSize(s.min(333, 0));
    no_frame(u.frame_56);
    NAME(frame_56);
    u.verticalLayout_35 = new QVBoxLayout(u.frame_56);
    margins(u.verticalLayout_35, 0, 3, -1, 3);
    NAME(verticalLayout_35);
    u.frame_57 = new QFrame(u.frame_56);
    no_frame(u.frame_57);
    NAME(frame_57);
    u.verticalLayout_36 = new QVBoxLayout(u.frame_57);
    // The spacing of 3 leaves a thin line of the window's background between the heading strip and
    // the list under it, so they read as two parts of one card.
    margins(u.verticalLayout_36, 0, 0, 0, 0, 3);
    NAME(verticalLayout_36);

    u.frame_58 = new QFrame(u.frame_57);
    u.frame_58->setStyleSheet(QString::fromLatin1(kCardTop));
    no_frame(u.frame_58);
    NAME(frame_58);
    u.horizontalLayout_35 = new QHBoxLayout(u.frame_58);
    margins(u.horizontalLayout_35, 9, 0, 13, 0, 10);
    NAME(horizontalLayout_35);
    u.label_46 = new QLabel(u.frame_58);
    u.label_46->setMaximumSize(QSize(15, kNoLimit));
    u.label_46->setText(QString());
    u.label_46->setPixmap(picture("Icon weather-lightning@2x.png"));
    u.label_46->setScaledContents(false);
    NAME(label_46);
    u.horizontalLayout_35->addWidget(u.label_46);
    u.label_47 = new QLabel(u.frame_58);
    u.label_47->setFont(font(s, "Roboto", 12));
    u.label_47->setStyleSheet(QStringLiteral("color: rgb(118, 125, 136);"));
    NAME(label_47);
    u.horizontalLayout_35->addWidget(u.label_47);
    u.label_48 = new QLabel(u.frame_58);
    u.label_48->setMaximumSize(QSize(31, kNoLimit));
    u.label_48->setText(QString());
    u.label_48->setPixmap(picture("question mark icon@2x.png"));
    NAME(label_48);
    u.horizontalLayout_35->addWidget(u.label_48);
    u.verticalLayout_36->addWidget(u.frame_58);

    // Used for the frame and for the list in it, so the left margin of 7 between them does not
    // stand out in another colour.
    const QString body =
        QStringLiteral("background-color: rgba(53,63,80,255);\n border-bottom-left-radius:5px;\n"
                       " border-bottom-right-radius:5px;");
    u.frame_7 = new QFrame(u.frame_57);
    u.frame_7->setStyleSheet(body);
    no_frame(u.frame_7);
    NAME(frame_7);
    u.verticalLayout_5 = new QVBoxLayout(u.frame_7);
    margins(u.verticalLayout_5, 7, 0, 0, 0, 0);
    NAME(verticalLayout_5);
    u.option_comboBox = new QComboBox(u.frame_7);
    u.option_comboBox->setMinimumSize(s.min(0, 42));
    u.option_comboBox->setFont(font(s, nullptr, 12));
    u.option_comboBox->setCursor(QCursor(Qt::PointingHandCursor));
    u.option_comboBox->setStyleSheet(body);
    u.option_comboBox->setInsertPolicy(QComboBox::NoInsert);
    NAME(option_comboBox);
    // Position gives the meaning here as well: retranslateUi names index 0 Binary and index 1
    // Digital.
    u.option_comboBox->addItem(QString());
    u.option_comboBox->addItem(QString());
    u.verticalLayout_5->addWidget(u.option_comboBox);
    u.verticalLayout_36->addWidget(u.frame_7);
    u.verticalLayout_35->addWidget(u.frame_57);
    // Row 0, column 1, the top right cell. The cell to its left is filled later by
    // signal_source_and_login.
    u.gridLayout_8->addWidget(u.frame_56, 0, 1, 1, 1);
}

// ------------------------------------- signal source and broker login ---

// A bold caption font of the given written point size.
QFont caption_font(const Scale& s, int pt)
{
    return font(s, "Segoe UI Semibold", pt, Flag::on, 75);
}

void signal_source_and_login(Ui_Dialog& u, const Scale& s)
{
    // The last declaration has no closing semicolon, so nothing can be appended to this text
    // without adding one first.
    const QString outline = QStringLiteral("border:1px solid rgb(182, 184, 189);\nborder-radius:5px");
    const QString caption = QStringLiteral("border:0px;\ntext-align:left;");

    // Own signal key, bottom right.
    u.frame_59 = new QFrame(u.frame_55);
    no_frame(u.frame_59);
    NAME(frame_59);
    u.verticalLayout_37 = new QVBoxLayout(u.frame_59);
    margins(u.verticalLayout_37, 0, 0, -1, 0, 0);
    NAME(verticalLayout_37);
    u.frame_60 = new QFrame(u.frame_59);
    u.frame_60->setMinimumSize(s.min(0, 73));
    no_frame(u.frame_60);
    NAME(frame_60);
    u.verticalLayout_38 = new QVBoxLayout(u.frame_60);
    margins(u.verticalLayout_38, 0, 0, 0, 0, 0);
    NAME(verticalLayout_38);
    u.frame_61 = new QFrame(u.frame_60);
    // The outline would also be drawn around every widget inside, as the sheet has no selector.
    // The radio sheet and the sheet of frame_62 therefore set the border back to zero.
    u.frame_61->setStyleSheet(outline);
    no_frame(u.frame_61);
    NAME(frame_61);
    u.horizontalLayout_3 = new QHBoxLayout(u.frame_61);
    margins(u.horizontalLayout_3, 30, 0, 0, 0, 0);
    NAME(horizontalLayout_3);
    // This button and radioButton have different parent frames, and Qt makes radio buttons exclude
    // each other by themselves only under a common parent. Code that checks one of them has to
    // uncheck the other.
    u.radioButton_2 = new QRadioButton(u.frame_61);
    u.radioButton_2->setMinimumSize(s.min(40, 68));
    u.radioButton_2->setMaximumWidth(40);
    u.radioButton_2->setFont(caption_font(s, 10));
    u.radioButton_2->setStyleSheet(QString::fromLatin1(kRadio));
    // The radio button carries no text. Its caption is the push button beside it, so a click on
    // the words arrives as a click of pushButton_3 and does not by itself check the circle.
    u.radioButton_2->setText(QString());
    NAME(radioButton_2);
    u.horizontalLayout_3->addWidget(u.radioButton_2);
    u.frame_62 = new QFrame(u.frame_61);
    u.frame_62->setMinimumSize(s.min(0, 30));
    u.frame_62->setStyleSheet(QStringLiteral("border:0px ;"));
    no_frame(u.frame_62);
    NAME(frame_62);
    u.verticalLayout_40 = new QVBoxLayout(u.frame_62);
    margins(u.verticalLayout_40, 0, 0, 0, 0, 0);
    NAME(verticalLayout_40);
    u.pushButton_3 = new QPushButton(u.frame_62);
    u.pushButton_3->setMinimumSize(s.min(0, 78));
    u.pushButton_3->setFont(caption_font(s, 10));
    u.pushButton_3->setStyleSheet(caption);
    NAME(pushButton_3);
    u.verticalLayout_40->addWidget(u.pushButton_3);
    u.lineEdit_MQTT_key = new QLineEdit(u.frame_62);
    u.lineEdit_MQTT_key->setMinimumSize(s.min(0, 40));
    // The maximum width of zero keeps the key field out of sight, although it already has its
    // place under the caption.
    u.lineEdit_MQTT_key->setMaximumSize(QSize(0, 0));
    u.lineEdit_MQTT_key->setStyleSheet(QStringLiteral("border-top:3px solid rgba(53,63,80,255);"));
    NAME(lineEdit_MQTT_key);
    u.verticalLayout_40->addWidget(u.lineEdit_MQTT_key);
    u.horizontalLayout_3->addWidget(u.frame_62);
    u.verticalLayout_38->addWidget(u.frame_61);
    u.verticalLayout_37->addWidget(u.frame_60);
    u.gridLayout_8->addWidget(u.frame_59, 1, 1, 1, 1);

    // Admin signal, bottom left.
    u.frame_63 = new QFrame(u.frame_55);
    u.frame_63->setMinimumSize(s.min(0, 73));
    no_frame(u.frame_63);
    NAME(frame_63);
    u.verticalLayout_41 = new QVBoxLayout(u.frame_63);
    margins(u.verticalLayout_41, 9, 0, 0, 0, 0);
    NAME(verticalLayout_41);
    u.frame_64 = new QFrame(u.frame_63);
    u.frame_64->setStyleSheet(outline);
    no_frame(u.frame_64);
    NAME(frame_64);
    u.horizontalLayout_2 = new QHBoxLayout(u.frame_64);
    margins(u.horizontalLayout_2, 30, 0, 0, 0, 0);
    NAME(horizontalLayout_2);
    u.radioButton = new QRadioButton(u.frame_64);
    u.radioButton->setMinimumSize(s.min(40, 68));
    u.radioButton->setMaximumSize(QSize(40, kNoLimit));
    u.radioButton->setFont(caption_font(s, 10));
    u.radioButton->setCursor(QCursor(Qt::PointingHandCursor));
    u.radioButton->setStyleSheet(QString::fromLatin1(kRadio));
    u.radioButton->setText(QString());
    NAME(radioButton);
    u.horizontalLayout_2->addWidget(u.radioButton);
    u.frame_8 = new QFrame(u.frame_64);
    // Stops the outline of frame_64 from being drawn again around the two captions, and lets the
    // background of the card show through.
    u.frame_8->setStyleSheet(QStringLiteral("border:0px;\nbackground-color:transparent;"));
    no_frame(u.frame_8);
    NAME(frame_8);
    u.verticalLayout_6 = new QVBoxLayout(u.frame_8);
    margins(u.verticalLayout_6, 0, 0, 0, 0, 0);
    NAME(verticalLayout_6);
    u.pushButton = new QPushButton(u.frame_8);
    // The two caption buttons stand directly on top of each other with no spacing, each with the
    // same minimum height, and look like a title with a subtitle.
    u.pushButton->setMinimumSize(s.min(0, 40));
    u.pushButton->setSizeIncrement(QSize(0, 40));
    u.pushButton->setFont(caption_font(s, 10));
    u.pushButton->setStyleSheet(caption);
    u.pushButton->setAutoDefault(true);
    NAME(pushButton);
    u.verticalLayout_6->addWidget(u.pushButton);
    u.pushButton_2 = new QPushButton(u.frame_8);
    u.pushButton_2->setMinimumSize(s.min(0, 40));
    u.pushButton_2->setSizeIncrement(QSize(0, 40));
    u.pushButton_2->setFont(caption_font(s, 9));
    // The top alignment moves the explanation close to the title above it, and the grey colour
    // marks it as less important.
    u.pushButton_2->setStyleSheet(QStringLiteral("text-align:left top;\ncolor: rgb(131, 137, 147);"));
    NAME(pushButton_2);
    u.verticalLayout_6->addWidget(u.pushButton_2);
    u.horizontalLayout_2->addWidget(u.frame_8);
    u.verticalLayout_41->addWidget(u.frame_64);
    u.gridLayout_8->addWidget(u.frame_63, 1, 0, 1, 1);

    // Broker login, top left.
    u.frame_65 = new QFrame(u.frame_55);
    no_frame(u.frame_65);
    NAME(frame_65);
    u.horizontalLayout_36 = new QHBoxLayout(u.frame_65);
    // The spacing of 3 separates the two input fields from the login button. The rounded corners
    // are shared out among the parts: left ones on the field frames, right ones on the button, so
    // the group looks like a single box.
    margins(u.horizontalLayout_36, -1, 3, 0, 3, 3);
    NAME(horizontalLayout_36);
    u.frame_66 = new QFrame(u.frame_65);
    no_frame(u.frame_66);
    NAME(frame_66);
    u.verticalLayout_43 = new QVBoxLayout(u.frame_66);
    margins(u.verticalLayout_43, 0, 0, 0, 0, 3);
    NAME(verticalLayout_43);

    u.frame_67 = new QFrame(u.frame_66);
    u.frame_67->setMaximumSize(QSize(kNoLimit, kNoLimit));
    u.frame_67->setStyleSheet(QStringLiteral("background-color: rgb(53, 63, 80);\n border-top-left-radius:5px;"));
    no_frame(u.frame_67);
    NAME(frame_67);
    u.verticalLayout_44 = new QVBoxLayout(u.frame_67);
    NAME(verticalLayout_44);
    u.lineEdit_email = new QLineEdit(u.frame_67);
    u.lineEdit_email->setMinimumSize(s.min(0, 30));
    u.lineEdit_email->setMaximumSize(QSize(kNoLimit, kNoLimit));
    u.lineEdit_email->setFont(font(s, nullptr, 9, Flag::off, 50));
    u.lineEdit_email->setStyleSheet(
        QStringLiteral("background-color: rgba(53,63,80,255);\nborder:0px;\ncolor: rgb(255, 255, 255);"));
    u.lineEdit_email->setText(QString());
    NAME(lineEdit_email);
    u.verticalLayout_44->addWidget(u.lineEdit_email);
    u.verticalLayout_43->addWidget(u.frame_67);

    u.frame_68 = new QFrame(u.frame_66);
    u.frame_68->setMaximumSize(QSize(kNoLimit, kNoLimit));
    // A written size of 0 sets the family alone; the size is inherited from the parent.
    u.frame_68->setFont(font(s, "Sofia Pro", 0));
    u.frame_68->setStyleSheet(QStringLiteral("background-color: rgb(53, 63, 80);\n border-bottom-left-radius:5px;"));
    no_frame(u.frame_68);
    NAME(frame_68);
    u.verticalLayout_45 = new QVBoxLayout(u.frame_68);
    NAME(verticalLayout_45);
    u.lineEdit_password = new QLineEdit(u.frame_68);
    u.lineEdit_password->setMinimumSize(s.min(0, 30));
    u.lineEdit_password->setMaximumSize(QSize(kNoLimit, kNoLimit));
    u.lineEdit_password->setFont(font(s, "Sofia Pro", 9));
    u.lineEdit_password->setStyleSheet(QStringLiteral("background-color: rgba(53,63,80,255);\nborder:0px;"));
    NAME(lineEdit_password);
    u.verticalLayout_45->addWidget(u.lineEdit_password);
    // The field shows mask characters for what is typed, but text() still returns the password in
    // plain form, so the value must not be written to logs.
    u.lineEdit_password->setEchoMode(QLineEdit::Password);
    u.verticalLayout_43->addWidget(u.frame_68);
    u.horizontalLayout_36->addWidget(u.frame_66);

    u.pushButton_4 = new QPushButton(u.frame_65);
    // The button is tall enough to stand beside both input fields; its height is scaled with the
    // same ratio as theirs.
    u.pushButton_4->setMinimumSize(s.min(81, 99));
    u.pushButton_4->setFont(font(s, "Roboto", 10, Flag::on, 75, Flag::off));
    u.pushButton_4->setCursor(QCursor(Qt::PointingHandCursor));
    u.pushButton_4->setStyleSheet(
        QString::fromLatin1(kGreen) +
        QStringLiteral(" border-bottom-right-radius:5px;\n border-top-right-radius:5px;"));
    NAME(pushButton_4);
    u.horizontalLayout_36->addWidget(u.pushButton_4);
    u.gridLayout_8->addWidget(u.frame_65, 0, 0, 1, 1);

    // The finished grid is handed upwards: its frame into verticalLayout_34, that into
    // verticalLayout_7, and that as the first entry of the left column. The stretch factors set
    // later count on it being the first.
    u.verticalLayout_34->addWidget(u.frame_55);
    u.verticalLayout_7->addLayout(u.verticalLayout_34);
    u.verticalLayout_13->addLayout(u.verticalLayout_7);
}

// ------------------------------------ incoming signals and trade table ---

void incoming_signals_and_trade_table(Ui_Dialog& u, const Scale& s)
{
    // The second entry of the left column: a row with the signal heading and the start button, and
    // under it the trade table.
    u.verticalLayout_46 = new QVBoxLayout();
    margins(u.verticalLayout_46, -1, -1, -1, 0);
    NAME(verticalLayout_46);
    u.horizontalLayout_37 = new QHBoxLayout();
    margins(u.horizontalLayout_37, 0, -1, 0, -1);
    NAME(horizontalLayout_37);

    u.frame_69 = new QFrame(u.page_4);
    u.frame_69->setMinimumSize(s.min(320, 88));
    no_frame(u.frame_69);
    NAME(frame_69);
    u.verticalLayout_47 = new QVBoxLayout(u.frame_69);
    margins(u.verticalLayout_47, -1, 0, -1, 0);
    NAME(verticalLayout_47);
    u.frame_70 = new QFrame(u.frame_69);
    // Caps the heading line at 25, so extra height in this block goes to the description below it.
    u.frame_70->setMaximumSize(QSize(kNoLimit, 25));
    no_frame(u.frame_70);
    NAME(frame_70);
    u.horizontalLayout_10 = new QHBoxLayout(u.frame_70);
    margins(u.horizontalLayout_10, 16, 0, 0, 0);
    NAME(horizontalLayout_10);
    u.label_49 = new QLabel(u.frame_70);
    u.label_49->setMaximumSize(QSize(20, kNoLimit));
    u.label_49->setText(QString());
    u.label_49->setPixmap(picture("Icon feather-radio@2x.png"));
    NAME(label_49);
    u.horizontalLayout_10->addWidget(u.label_49);
    u.label_50 = new QLabel(u.frame_70);
    u.label_50->setFont(font(s, "Segoe UI Semibold", 10, Flag::on, 75));
    NAME(label_50);
    u.horizontalLayout_10->addWidget(u.label_50);
    u.verticalLayout_47->addWidget(u.frame_70);
    u.frame_71 = new QFrame(u.frame_69);
    no_frame(u.frame_71);
    NAME(frame_71);
    u.verticalLayout_48 = new QVBoxLayout(u.frame_71);
    margins(u.verticalLayout_48, 0, 0, 0, 0, 0);
    NAME(verticalLayout_48);
    u.label_51 = new QLabel(u.frame_71);
    u.label_51->setStyleSheet(QStringLiteral("color: rgb(128, 132, 139);"));
    u.label_51->setWordWrap(true);
    u.label_51->setIndent(0);
    u.label_51->setOpenExternalLinks(false);
    NAME(label_51);
    u.verticalLayout_48->addWidget(u.label_51);
    u.verticalLayout_47->addWidget(u.frame_71);
    u.horizontalLayout_37->addWidget(u.frame_69);
    // Keeps the heading at the left edge and the start button at the right edge of the column.
    u.horizontalLayout_37->addItem(s.spacer_item(40, 20, Expanding, Minimum));

    u.frame_72 = new QFrame(u.page_4);
    u.frame_72->setMinimumSize(s.min(251, 0));
    u.frame_72->setMaximumSize(QSize(kNoLimit, 88));
    no_frame(u.frame_72);
    NAME(frame_72);
    u.gridLayout_9 = new QGridLayout(u.frame_72);
    margins(u.gridLayout_9, -1, 18, -1, 5);
    NAME(gridLayout_9);
    u.start_b = new QPushButton(u.frame_72);
    u.start_b->setMinimumSize(s.min(0, 50));
    u.start_b->setFont(font(s, nullptr, 9, Flag::on, 75));
    u.start_b->setCursor(QCursor(Qt::PointingHandCursor));
    // The sheet adds a border of zero, which also replaces the native button drawing by the flat
    // green area.
    u.start_b->setStyleSheet(QString::fromLatin1(kGreen) + QStringLiteral("border:0px;\nborder-radius:5px;"));
    NAME(start_b);
    u.gridLayout_9->addWidget(u.start_b, 0, 0, 1, 1);
    u.horizontalLayout_37->addWidget(u.frame_72);
    u.verticalLayout_46->addLayout(u.horizontalLayout_37);

    // The trade table keeps an empty object name.
    u.tableWidget = new QTableWidget(u.page_4);
    // Without an object name, connectSlotsByName cannot find the table, so slots for its signals
    // have to be connected by hand.
    u.verticalLayout_46->addWidget(u.tableWidget);
    // Six columns but five headings: the headings go to columns 1 to 5, and column 0 gets no
    // heading item here.
    u.tableWidget->setColumnCount(6);
    // The columns share the full width evenly, and the user cannot change their widths by
    // dragging.
    u.tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Together with the next setting, a click selects a whole row, and Ctrl or Shift extends the
    // selection to more rows.
    u.tableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    u.tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    u.tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The small minimum lets the layout squeeze the table in a low window; the large maximum below
    // leaves it practically free to grow.
    u.tableWidget->setMinimumHeight(10);
    u.tableWidget->setMaximumHeight(55500);
    u.tableWidget->verticalHeader()->setVisible(false);
    // Pointers to the five members, so that one loop can create the items and store them under
    // their names. The two arrays run in parallel and must keep the same length and order.
    QTableWidgetItem** columns[] = {&u.column_1, &u.column_2, &u.column_3, &u.column_4, &u.column_5};
    const char* const headings[] = {"PAIR", "SIGNAL", "ORDER D & T", "EXPIRY D & T", "RESULT"};
    for (int i = 0; i < 5; ++i) {
        *columns[i] = new QTableWidgetItem();
        (*columns[i])->setTextAlignment(Qt::AlignLeft);
        (*columns[i])->setText(QString::fromLatin1(headings[i]));
    }
    // A copy of the table's present font with just the size changed, so everything else set on it
    // is kept; the font() helper would start from an empty font.
    QFont table_font = u.tableWidget->font();
    table_font.setPointSize(s.pt(11));
    u.tableWidget->setFont(table_font);
    // The shift by one leaves column 0 out: column_1 with the text PAIR becomes the heading of
    // column 1. The table owns the items after this call, so the members must not be deleted by
    // other code.
    for (int i = 0; i < 5; ++i)
        u.tableWidget->setHorizontalHeaderItem(i + 1, *columns[i]);
    // The lines between rows come from the item rule in the style sheet; with the grid on there
    // would be two sets of lines.
    u.tableWidget->setShowGrid(false);
    u.tableWidget->setStyleSheet(QString::fromLatin1(kTradeTable));

    u.verticalLayout_13->addLayout(u.verticalLayout_46);
    // Stretch factors address entries by position, so both entries have to be in the column
    // already. Spare height is shared 1 to 2 between the login block and the table, though the
    // grid in the login block stops at its height of 220.
    u.verticalLayout_13->setStretch(0, 1);
    u.verticalLayout_13->setStretch(1, 2);
    u.horizontalLayout_15->addLayout(u.verticalLayout_13);
}

// ---------------------------------- money management and martingale ---

// A bold 11-point number field with no border.
QLineEdit* number_field(const Scale& s, QFrame* parent, QSize min)
{
    // The minimum size comes in finished form: the caller decides whether it was scaled, as
    // target_box does for its two fields. The field accepts any text until closing_steps gives it
    // a validator.
    auto* e = new QLineEdit(parent);
    e->setMinimumSize(min);
    e->setFont(font(s, nullptr, 11, Flag::on, 75));
    e->setStyleSheet(QString::fromLatin1(kBorderless));
    return e;
}

// One of the two martingale boxes: a bold number field and a grey caption.
void martingale_box(const Scale& s, QFrame* box, const char* corner, QHBoxLayout*& row, QLineEdit*& field,
                    QLabel*& caption)
{
    // The caller passes the one corner to be rounded, bottom left for the first box and bottom
    // right for the second, so that the pair closes the card at the bottom.
    box->setStyleSheet(QStringLiteral("background-color: rgba(53,63,80,255);\n ") + QString::fromLatin1(corner));
    no_frame(box);
    // The row stays empty in this helper. The caller names the parts, since NAME works on members
    // of u, and then adds the field and the caption in that order.
    row = new QHBoxLayout(box);
    margins(row, 9, 0, 12, 0, 15);
    field = number_field(s, box, s.min(0, 30));
    caption = new QLabel(box);
    caption->setStyleSheet(QString::fromLatin1(kGreyText));
}

void money_management_and_martingale(Ui_Dialog& u, const Scale& s)
{
    // The right column of the dashboard. It receives three entries from three functions: the title
    // here, frame_74 with the stake, time and martingale boxes, and the filter and target block.
    // Its stretch factors are set by position at the end.
    u.verticalLayout_49 = new QVBoxLayout();
    margins(u.verticalLayout_49, -1, 0, -1, -1, 0);
    NAME(verticalLayout_49);
    u.frame_73 = new QFrame(u.page_4);
    u.frame_73->setMinimumSize(s.min(0, 25));
    u.frame_73->setMaximumSize(QSize(kNoLimit, 25));
    no_frame(u.frame_73);
    NAME(frame_73);
    u.verticalLayout_50 = new QVBoxLayout(u.frame_73);
    margins(u.verticalLayout_50, 20, 0, 0, 0, 0);
    NAME(verticalLayout_50);
    u.label_52 = new QLabel(u.frame_73);
    u.label_52->setMaximumSize(QSize(kNoLimit, 20));
    u.label_52->setFont(caption_font(s, 10));
    NAME(label_52);
    u.verticalLayout_50->addWidget(u.label_52);
    u.verticalLayout_49->addWidget(u.frame_73);

    u.frame_74 = new QFrame(u.page_4);
    // The width of 500 at a ratio of 1 also decides how narrow the whole right column can get,
    // whatever its stretch factor says.
    u.frame_74->setMinimumSize(s.min(500, 220));
    u.frame_74->setMaximumSize(QSize(kNoLimit, 220));
    u.frame_74->setSizeIncrement(QSize(0, 0));
    no_frame(u.frame_74);
    NAME(frame_74);
    // A grid with stake and trade time side by side in row 0 and the martingale card across both
    // columns in row 1. stake_time_and_profit_filter fills row 0 after this function has filled
    // row 1.
    u.gridLayout_10 = new QGridLayout(u.frame_74);
    margins(u.gridLayout_10, 0, 0, 0, 12, 10);
    NAME(gridLayout_10);
    u.frame_75 = new QFrame(u.frame_74);
    u.frame_75->setSizeIncrement(QSize(0, 50));
    no_frame(u.frame_75);
    NAME(frame_75);
    // Its own small grid: the heading spans both columns, and the two number boxes stand below it
    // with 3 between them.
    u.gridLayout_11 = new QGridLayout(u.frame_75);
    margins(u.gridLayout_11, -1, 0, -1, 0, 3);
    NAME(gridLayout_11);

    u.frame_76 = new QFrame(u.frame_75);
    no_frame(u.frame_76);
    NAME(frame_76);
    u.verticalLayout_51 = new QVBoxLayout(u.frame_76);
    margins(u.verticalLayout_51, 0, 0, 0, 0, 0);
    NAME(verticalLayout_51);
    u.frame_77 = new QFrame(u.frame_76);
    u.frame_77->setStyleSheet(QString::fromLatin1(kCardTop));
    no_frame(u.frame_77);
    NAME(frame_77);
    u.horizontalLayout_38 = new QHBoxLayout(u.frame_77);
    margins(u.horizontalLayout_38, 15, -1, 13, -1);
    NAME(horizontalLayout_38);
    u.label_53 = new QLabel(u.frame_77);
    u.label_53->setFont(font(s, "Segoe UI Semibold", 10));
    u.label_53->setStyleSheet(QString::fromLatin1(kGreyText));
    NAME(label_53);
    u.horizontalLayout_38->addWidget(u.label_53);
    u.label_54 = new QLabel(u.frame_77);
    u.label_54->setMaximumSize(QSize(30, kNoLimit));
    u.label_54->setText(QString());
    u.label_54->setPixmap(picture("question mark icon@2x.png"));
    NAME(label_54);
    u.horizontalLayout_38->addWidget(u.label_54);
    u.verticalLayout_51->addWidget(u.frame_77);
    u.gridLayout_11->addWidget(u.frame_76, 0, 0, 1, 2);

    u.frame_78 = new QFrame(u.frame_75);
    // The helper fills the row, field and caption members through references to pointers, so they
    // are valid from here on and the NAME lines must come after this call.
    martingale_box(s, u.frame_78, "border-bottom-left-radius:5px;", u.horizontalLayout_39, u.multiplayer, u.label_55);
    NAME(frame_78);
    NAME(horizontalLayout_39);
    NAME(multiplayer);
    NAME(label_55);
    u.horizontalLayout_39->addWidget(u.multiplayer);
    u.horizontalLayout_39->addWidget(u.label_55);
    u.gridLayout_11->addWidget(u.frame_78, 1, 0, 1, 1);

    u.frame_79 = new QFrame(u.frame_75);
    martingale_box(s, u.frame_79, "border-bottom-right-radius:5px;", u.horizontalLayout_40, u.step, u.label_56);
    NAME(frame_79);
    NAME(horizontalLayout_40);
    NAME(step);
    NAME(label_56);
    u.horizontalLayout_40->addWidget(u.step);
    u.horizontalLayout_40->addWidget(u.label_56);
    u.gridLayout_11->addWidget(u.frame_79, 1, 1, 1, 1);

    // Equal stretch keeps the two boxes equally wide, even though their captions have different
    // lengths.
    u.gridLayout_11->setColumnStretch(0, 1);
    u.gridLayout_11->setColumnStretch(1, 1);
    // Row 1 and a span of two columns, so the martingale card is as wide as the stake and time
    // boxes together.
    u.gridLayout_10->addWidget(u.frame_75, 1, 0, 1, 2);
}

// ---------------------------------- stake, trade time, profit filter ---

// The header strip of the stake and trade-time boxes: a grey title and a
// question-mark icon.
void header_strip(const Scale& s, QFrame* strip, QLabel*& title, QLabel*& icon)
{
    // The labels are created as children of the strip but not placed. The caller puts them into
    // its own layout, because the stake and trade-time strips use different margins.
    strip->setStyleSheet(QString::fromLatin1(kCardTop));
    no_frame(strip);
    title = new QLabel(strip);
    title->setFont(font(s, "Segoe UI Semibold", 10));
    title->setStyleSheet(QString::fromLatin1(kGreyText));
    icon = new QLabel(strip);
    icon->setMaximumSize(QSize(30, kNoLimit));
    icon->setText(QString());
    icon->setPixmap(picture("question mark icon@2x.png"));
}

// A minus (23 points) or plus (22 points) button of a control row.
QPushButton* step_button(const Scale& s, QFrame* parent, bool plus)
{
    auto* b = new QPushButton(parent);
    // The height grows with the scale, while the width is capped at 45 in the next line. Without
    // auto-repeat one press gives one click.
    b->setMinimumSize(s.min(0, 45));
    b->setMaximumSize(QSize(45, kNoLimit));
    // The sign is typed text, so its size is a font size; the minus is set one point larger than
    // the plus.
    b->setFont(font(s, nullptr, plus ? 22 : 23));
    b->setCursor(QCursor(Qt::PointingHandCursor));
    b->setStyleSheet(QString::fromLatin1(plus ? kPlus : kMinus));
    return b;
}

// Value frame, minus and plus in one row, stretched 5 : 1 : 1.
void control_row(QGridLayout* grid, QFrame* value, QPushButton* minus, QPushButton* plus)
{
    grid->addWidget(value, 0, 0, 1, 1);
    grid->addWidget(minus, 0, 1, 1, 1);
    grid->addWidget(plus, 0, 2, 1, 1);
    // The value gets five sevenths of the spare width. A button stops growing at its maximum width
    // of 45, and what it cannot use goes to the value.
    grid->setColumnStretch(0, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}

QGridLayout* control_grid(QFrame* parent)
{
    // Shared by the stake and trade-time rows. The horizontal spacing of 4 separates the value
    // from the buttons; control_row later fills the three cells.
    auto* grid = new QGridLayout(parent);
    margins(grid, 0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    return grid;
}

void stake_time_and_profit_filter(Ui_Dialog& u, const Scale& s)
{
    // Rounds the bottom left corner. With the rounded top of the heading strip and the bottom
    // right corner of the plus button this completes the outline of the card.
    const QString value_corner =
        QStringLiteral("background-color: rgb(53, 63, 80);\n border-bottom-left-radius:5px;");

    // Stake.
    u.frame_80 = new QFrame(u.frame_74);
    no_frame(u.frame_80);
    NAME(frame_80);
    u.verticalLayout_52 = new QVBoxLayout(u.frame_80);
    margins(u.verticalLayout_52, -1, 0, 0, 0, 3);
    NAME(verticalLayout_52);
    u.frame_81 = new QFrame(u.frame_80);
    NAME(frame_81);
    u.horizontalLayout_41 = new QHBoxLayout(u.frame_81);
    margins(u.horizontalLayout_41, 15, -1, 13, 9);
    NAME(horizontalLayout_41);
    // Called after the strip's layout exists; the two labels it returns are added to that layout a
    // few lines below.
    header_strip(s, u.frame_81, u.label_57, u.label_58);
    NAME(label_57);
    NAME(label_58);
    u.horizontalLayout_41->addWidget(u.label_57);
    u.horizontalLayout_41->addWidget(u.label_58);
    u.verticalLayout_52->addWidget(u.frame_81);

    u.frame_82 = new QFrame(u.frame_80);
    no_frame(u.frame_82);
    NAME(frame_82);
    u.gridLayout_12 = control_grid(u.frame_82);
    NAME(gridLayout_12);
    u.frame_83 = new QFrame(u.frame_82);
    u.frame_83->setStyleSheet(value_corner);
    no_frame(u.frame_83);
    NAME(frame_83);
    u.horizontalLayout_42 = new QHBoxLayout(u.frame_83);
    margins(u.horizontalLayout_42, 15, 0, 0, 0, 6);
    NAME(horizontalLayout_42);
    // Shows the currency sign in front of the stake; its text is set in retranslateUi.
    u.label_59 = new QLabel(u.frame_83);
    u.label_59->setFont(font(s, nullptr, 19));
    NAME(label_59);
    u.horizontalLayout_42->addWidget(u.label_59);
    u.amount = number_field(s, u.frame_83, s.min(0, 29));
    NAME(amount);
    u.horizontalLayout_42->addWidget(u.amount);
    u.amountmines = step_button(s, u.frame_82, false);
    NAME(amountmines);
    u.amountplus = step_button(s, u.frame_82, true);
    NAME(amountplus);
    // Has to come after the value frame and both buttons are created, as it places the three in
    // the grid and nothing else does.
    control_row(u.gridLayout_12, u.frame_83, u.amountmines, u.amountplus);
    u.verticalLayout_52->addWidget(u.frame_82);
    // Row 0, column 0 of the grid that money_management_and_martingale started, above the
    // martingale card.
    u.gridLayout_10->addWidget(u.frame_80, 0, 0, 1, 1);

    // Trade time.
    u.frame_84 = new QFrame(u.frame_74);
    u.frame_84->setMaximumSize(QSize(kNoLimit, 109));
    no_frame(u.frame_84);
    NAME(frame_84);
    u.verticalLayout_53 = new QVBoxLayout(u.frame_84);
    margins(u.verticalLayout_53, 0, 0, 9, 0, 3);
    NAME(verticalLayout_53);
    u.frame_85 = new QFrame(u.frame_84);
    NAME(frame_85);
    u.horizontalLayout_43 = new QHBoxLayout(u.frame_85);
    margins(u.horizontalLayout_43, 15, 9, 13, 9);
    NAME(horizontalLayout_43);
    header_strip(s, u.frame_85, u.label_60, u.label_61);
    NAME(label_60);
    NAME(label_61);
    u.horizontalLayout_43->addWidget(u.label_60);
    u.horizontalLayout_43->addWidget(u.label_61);
    u.verticalLayout_53->addWidget(u.frame_85);

    u.frame_86 = new QFrame(u.frame_84);
    u.frame_86->setStyleSheet(QString());
    no_frame(u.frame_86);
    u.frame_86->setLineWidth(0);
    NAME(frame_86);
    u.gridLayout_13 = new QGridLayout(u.frame_86);
    margins(u.gridLayout_13, 0, 0, 0, 0, 0);
    NAME(gridLayout_13);
    // One frame more than in the stake box: frame_86 holds a grid with a single cell, and this
    // frame in it carries the value and the buttons.
    u.frame_87 = new QFrame(u.frame_86);
    no_frame(u.frame_87);
    NAME(frame_87);
    u.gridLayout_14 = control_grid(u.frame_87);
    NAME(gridLayout_14);
    u.frame_88 = new QFrame(u.frame_87);
    u.frame_88->setStyleSheet(value_corner);
    no_frame(u.frame_88);
    NAME(frame_88);
    u.horizontalLayout_44 = new QHBoxLayout(u.frame_88);
    margins(u.horizontalLayout_44, 15, 0, 15, 0, 5);
    NAME(horizontalLayout_44);
    u.trade_minute = number_field(s, u.frame_88, s.min(0, 29));
    u.trade_minute->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    NAME(trade_minute);
    u.horizontalLayout_44->addWidget(u.trade_minute);
    // The unit stands behind the number here, while the stake box has its sign in front, so the
    // adding order differs between the two rows.
    u.label_62 = new QLabel(u.frame_88);
    u.label_62->setFont(font(s, nullptr, 12));
    u.label_62->setScaledContents(false);
    NAME(label_62);
    u.horizontalLayout_44->addWidget(u.label_62);
    u.timemines = step_button(s, u.frame_87, false);
    NAME(timemines);
    u.timeplus = step_button(s, u.frame_87, true);
    NAME(timeplus);
    control_row(u.gridLayout_14, u.frame_88, u.timemines, u.timeplus);
    u.gridLayout_13->addWidget(u.frame_87, 0, 0, 1, 1);
    u.verticalLayout_53->addWidget(u.frame_86);
    u.gridLayout_10->addWidget(u.frame_84, 0, 1, 1, 1);

    // Keeps the stake and trade-time boxes equally wide.
    u.gridLayout_10->setColumnStretch(0, 1);
    u.gridLayout_10->setColumnStretch(1, 1);
    // Becomes the second entry of the right column, at index 1; target_profit_and_loss refers to
    // that index when it sets the stretch.
    u.verticalLayout_49->addWidget(u.frame_74);

    // Profit filter.
    u.verticalLayout_54 = new QVBoxLayout();
    NAME(verticalLayout_54);
    u.frame_89 = new QFrame(u.page_4);
    u.frame_89->setMinimumSize(s.min(0, 200));
    // Again the written height is the upper bound and the scaled one the lower: at a ratio of 0.8
    // the block is between 160 and 200 high. It also has to hold the target row that the next
    // function adds.
    u.frame_89->setMaximumSize(QSize(kNoLimit, 200));
    no_frame(u.frame_89);
    NAME(frame_89);
    u.verticalLayout_55 = new QVBoxLayout(u.frame_89);
    margins(u.verticalLayout_55, -1, 0, -1, 9);
    NAME(verticalLayout_55);
    u.checkBox_PROFIT_FILTER_new = new QCheckBox(u.frame_89);
    u.checkBox_PROFIT_FILTER_new->setFont(caption_font(s, 12));
    u.checkBox_PROFIT_FILTER_new->setAutoFillBackground(false);
    // The filter starts switched off; the number beside it is shown all the same.
    u.checkBox_PROFIT_FILTER_new->setChecked(false);
    u.checkBox_PROFIT_FILTER_new->setStyleSheet(QString::fromLatin1(kCheck));
    NAME(checkBox_PROFIT_FILTER_new);
    u.verticalLayout_55->addWidget(u.checkBox_PROFIT_FILTER_new);

    u.frame_110_new = new QFrame(u.frame_89);
    u.frame_110_new->setStyleSheet(QStringLiteral(
        "background-color: rgba(53,63,80,255);\n border-bottom-left-radius:5px;\n border-top-left-radius:5px;"));
    no_frame(u.frame_110_new, QFrame::StyledPanel);
    NAME(frame_110_new);
    u.horizontalLayout_62 = new QHBoxLayout(u.frame_110_new);
    margins(u.horizontalLayout_62, 9, 0, 12, 0, 4);
    NAME(horizontalLayout_62);
    u.label_97_new = new QLabel(u.frame_110_new);
    u.label_97_new->setFont(font(s, nullptr, 15));
    // Left blank here, at the place where the two target boxes have their currency sign.
    u.label_97_new->setText(QString());
    NAME(label_97_new);
    u.horizontalLayout_62->addWidget(u.label_97_new);
    u.profit_filter_new = number_field(s, u.frame_110_new, s.min(0, 30));
    NAME(profit_filter_new);
    u.horizontalLayout_62->addWidget(u.profit_filter_new);
    u.label_98_new = new QLabel(u.frame_110_new);
    u.label_98_new->setFont(font(s, nullptr, 12));
    u.label_98_new->setStyleSheet(QString::fromLatin1(kGreyText));
    NAME(label_98_new);
    u.horizontalLayout_62->addWidget(u.label_98_new);
    // The column of frame_89 stays open after this; target_profit_and_loss adds its two entries
    // below.
    u.verticalLayout_55->addWidget(u.frame_110_new);
}

// ------------------------------------------- target profit and loss ---

// One box of the target row: a 15-point sign label, the amount field and a
// grey 12-point short name. The stop-loss field keeps its written minimum
// height unscaled.
void target_box(const Scale& s, QFrame* box, const char* corners, QHBoxLayout*& row, QLabel*& sign,
                QLineEdit*& field, QLabel*& name, bool scale_field)
{
    // The caller passes the corners for its side of the row: left corners for the first box, right
    // corners for the second.
    box->setStyleSheet(QStringLiteral("background-color: rgba(53,63,80,255);\n") + QString::fromLatin1(corners));
    no_frame(box);
    // As in martingale_box, the row is created but not filled; the caller names the three parts
    // and adds them as sign, field and name.
    row = new QHBoxLayout(box);
    margins(row, 9, 0, 12, 0, 4);
    sign = new QLabel(box);
    sign->setFont(font(s, nullptr, 15));
    // At a size ratio of 0.8 the scaled field has a minimum height of 24 and the other one keeps
    // 30.
    field = number_field(s, box, scale_field ? s.min(0, 30) : QSize(0, 30));
    name = new QLabel(box);
    name->setFont(font(s, nullptr, 12));
    name->setStyleSheet(QString::fromLatin1(kGreyText));
}

void target_profit_and_loss(Ui_Dialog& u, const Scale& s)
{
    // Continues inside frame_89, which stake_time_and_profit_filter created, below the profit
    // filter.
    u.frame_90 = new QFrame(u.frame_89);
    no_frame(u.frame_90);
    NAME(frame_90);
    u.verticalLayout_8 = new QVBoxLayout(u.frame_90);
    margins(u.verticalLayout_8, 0, 0, 0, 0);
    NAME(verticalLayout_8);
    u.checkBox = new QCheckBox(u.frame_90);
    u.checkBox->setFont(caption_font(s, 12));
    u.checkBox->setAutoFillBackground(false);
    u.checkBox->setChecked(false);
    u.checkBox->setStyleSheet(QString::fromLatin1(kCheck));
    NAME(checkBox);
    u.verticalLayout_8->addWidget(u.checkBox);
    u.verticalLayout_55->addWidget(u.frame_90);

    u.frame_91 = new QFrame(u.frame_89);
    no_frame(u.frame_91);
    u.frame_91->setMinimumSize(s.min(0, 46));
    NAME(frame_91);
    u.horizontalLayout_12 = new QHBoxLayout(u.frame_91);
    margins(u.horizontalLayout_12, 0, 0, 0, 0, 4);
    NAME(horizontalLayout_12);

    u.frame_92 = new QFrame(u.frame_91);
    // The helper sets the pointers for the row and its three parts; naming them or adding them to
    // the row before this call would use pointers that are not set yet.
    target_box(s, u.frame_92, " border-bottom-left-radius:5px;\n border-top-left-radius:5px;", u.horizontalLayout_45,
               u.label_65, u.tp, u.label_66, true);
    NAME(frame_92);
    NAME(horizontalLayout_45);
    NAME(label_65);
    NAME(tp);
    NAME(label_66);
    u.horizontalLayout_45->addWidget(u.label_65);
    u.horizontalLayout_45->addWidget(u.tp);
    u.horizontalLayout_45->addWidget(u.label_66);
    u.horizontalLayout_12->addWidget(u.frame_92);

    u.frame_93 = new QFrame(u.frame_91);
    target_box(s, u.frame_93, " border-top-right-radius:5px;\n border-bottom-right-radius:5px;",
               u.horizontalLayout_46, u.label_67, u.sl, u.label_68, false);
    NAME(frame_93);
    NAME(horizontalLayout_46);
    NAME(label_67);
    NAME(sl);
    NAME(label_68);
    u.horizontalLayout_46->addWidget(u.label_67);
    u.horizontalLayout_46->addWidget(u.sl);
    u.horizontalLayout_46->addWidget(u.label_68);
    u.horizontalLayout_12->addWidget(u.frame_93);
    u.verticalLayout_55->addWidget(u.frame_91);

    // The block is complete, so it goes into its column, and the column becomes the third entry of
    // the right side, at index 2.
    u.verticalLayout_54->addWidget(u.frame_89);
    u.verticalLayout_49->addLayout(u.verticalLayout_54);
    // By position: index 1 is the frame with stake, time and martingale, index 2 the filter and
    // target block. The title at index 0 keeps a stretch of zero and its own height.
    u.verticalLayout_49->setStretch(1, 1);
    u.verticalLayout_49->setStretch(2, 2);
    u.horizontalLayout_15->addLayout(u.verticalLayout_49);
    // The left column gets two parts and the right one a single part. At 1200 wide, 1105 remain
    // after the window margins and the spacing of 25, and a third of that is 368; at a size ratio
    // of 1 the minimum width of 500 in the right column wins, so the proportion shows only in
    // wider windows.
    u.horizontalLayout_15->setStretch(0, 2);
    u.horizontalLayout_15->setStretch(1, 1);
}

// ------------------------------------------------------ closing steps ---

// One number validator shared by the given fields. It has no parent and
// lives as long as the last of them.
void share_number_validator(std::initializer_list<QLineEdit*> fields)
{
    // Takes an optional sign, then digits with an optional decimal point: "10", "-2.5" and ".5"
    // are complete, letters are refused. "5." can be typed on the way to "5.2" but is not
    // acceptable as a final value. A minus sign passes, so checking the range is left to the code
    // that reads the field.
    auto validator = std::make_shared<QRegExpValidator>(QRegExp(QStringLiteral("[+-]?([0-9]*[.])?[0-9]+")));
    for (QLineEdit* field : fields) {
        // setValidator does not take ownership, so something else has to keep the object alive.
        field->setValidator(validator.get());
        // The empty lambda is there for its capture: the connection holds one share of the
        // validator and lets go of it when the field is destroyed. Disconnecting everything from a
        // field would drop its share early.
        QObject::connect(field, &QObject::destroyed, [validator] {});
    }
}

void closing_steps(Ui_Dialog& u, const Scale& s, QWidget* Dialog)
{
    // Comes after both columns have been added to the body, and puts the body below the top bar.
    u.verticalLayout_58->addLayout(u.horizontalLayout_15);
    // The dashboard becomes page 1 of the stack and gets its parent here.
    u.stackedWidget->addWidget(u.page_4);
    u.verticalLayout_15->addWidget(u.stackedWidget);
    // Needs every widget and every list entry to exist already, since it sets texts through the
    // members and by index.
    u.retranslateUi(Dialog);
    u.stackedWidget->setCurrentIndex(0);
    // Looks through the children of the window for object names that match slots called
    // on_name_signal. It works only after the pages hang under the window and the names are set.
    // NAME takes the name from the member, so renaming a member also breaks the slot bound to it.
    QMetaObject::connectSlotsByName(Dialog);
    // The six fields already hold their starting numbers from retranslateUi, and these all fit the
    // pattern.
    share_number_validator({u.amount, u.trade_minute, u.multiplayer, u.step, u.tp, u.sl});

    // The last object: an empty frame under the card, with no object name.
    u.frame_555 = new QFrame(u.frame_3);
    u.frame_555->setMinimumSize(s.min(0, 10));
    no_frame(u.frame_555);
    // Added after the second spacer, so this is the bottom entry of the broker card and leaves a
    // small strip under the risk notice.
    u.verticalLayout->addWidget(u.frame_555);
}

#undef NAME

}  // namespace

// Fills the members with raw pointers to widgets that belong to the window given, so they become
// invalid when that window is destroyed. A second call would overwrite the pointers of the first.
// The calls below follow the dependencies: each function may use what the ones before it have
// stored.
void Ui_Dialog::setupUi(QWidget* Dialog)
{
    const Scale s;  // the ratios as they are now
    frame_and_stack(*this, s, Dialog);
    start_page_upper(*this, s);
    start_page_lower(*this, s);
    dashboard_top_bar(*this, s);
    login_header_and_option_kind(*this, s);
    signal_source_and_login(*this, s);
    incoming_signals_and_trade_table(*this, s);
    money_management_and_martingale(*this, s);
    stake_time_and_profit_filter(*this, s);
    target_profit_and_loss(*this, s);
    closing_steps(*this, s, Dialog);
}

// Sets the visible texts, but also the starting values of the number fields, and it empties the
// balance. Calling it again on a window in use, for example after a change of language, puts the
// numbers back to these defaults, so saved or typed values have to be restored afterwards.
void Ui_Dialog::retranslateUi(QWidget* Dialog)
{
    // The joined title is one source text for the translation.
    const std::string title = "Pexaron Signal(v" + global_value::state().version + ")";
    Dialog->setWindowTitle(tr(title.c_str()));

    // Two lines: the first ends in 62 blanks.
    const std::string intro =
        "Now you can apply any strategies in your TradingView then trigger that strategies with Alert and" +
        std::string(62, ' ') +
        "\nPexaron Signal will place the trade for you instantly almost no delay to your Olymp Trade or IQ Option "
        "Trading Platform";
    // The label does not wrap, so the line break inside the text is the only one shown.
    label_78->setText(tr(intro.c_str()));
    label_79->setWhatsThis(tr("<html><head/><body><p>dsass</p></body></html>"));
    // In the order of the entries added in start_page_upper; the loop below pairs them by index.
    const char* const brokers[] = {"IQ Option",        "Olymp Trade",  "Quotex", "Binance",
                                   "Binance Test NET", "Pocket Option"};
    for (int i = 0; i < 6; ++i)
        BrokerComboBox->setItemText(i, tr(brokers[i]));
    pushButton_7->setText(tr("GET STARTED"));
    label->setText(tr("GENERAL RISK WORNING"));
    label_80->setWhatsThis(tr("<html><head/><body><p>dsass</p></body></html>"));
    label_80->setText(tr("CFDs are complex instruments and come with a high risk of losing money rapidly due to "
                         "leverage. 71% of retail investor accounts lose money when trading CFDs. You should consider "
                         "whether you understand how CFDs work and whether you can afford to take the high risk of "
                         "losing your money."));
    label_32->setText(tr("THIS SITE AND THE ROBOT ARE NOT OFFICIAL AND ARE NOT DIRECTLY RELATED TO IQ OPTION."));
    // Index 0 is the demo account, index 1 the real one, matching the two empty entries made in
    // dashboard_top_bar.
    account_comboBox->setItemText(0, tr("DEMO ACCOUNT"));
    account_comboBox->setItemText(1, tr("REAL ACCOUNT"));
    label_33->setText(tr(""));
    // No amount is shown until other code sets one.
    balance->setText(tr(""));
    label_45->setText(tr("IQ OPTION LOGIN"));
    label_47->setText(tr("Options"));
    option_comboBox->setItemText(0, tr("Binary"));
    option_comboBox->setItemText(1, tr("Digital"));
    pushButton_3->setText(tr("Connect to TradingView/MT4"));
    lineEdit_MQTT_key->setPlaceholderText(tr("Signal Key"));
    pushButton->setText(tr("Admin signal on 1 hour chart"));
    // Set without tr(), so a translation does not reach this text. The line break splits it over
    // the two lines of the subtitle.
    pushButton_2->setText(QStringLiteral("Signals are generated from TradeView\nusing harmonic patterns"));
    lineEdit_email->setPlaceholderText(tr("Email"));
    lineEdit_password->setPlaceholderText(tr("Password"));
    pushButton_4->setText(tr("LogIn"));
    // The address is a setting: escaped so it stays one attribute value.
    const QString history = platform::settings::value(QStringLiteral("vendor/signal_history_url")).toHtmlEscaped();
    // The tags make QLabel treat the text as rich text and show a link. Escaping turns a quotation
    // mark in the address into an entity, so it cannot end the href attribute early.
    label_50->setText(QStringLiteral("Incoming Signals <a href=\"") + history +
                      QStringLiteral("\" style=\"color:#fe7500;\">*View Historical Signal</a> "));
    label_51->setText(
        tr("Trade Binary Options With Our Automated Signals analyzed by our smart machine learing robots"));
    // A click on the link then opens the address in the system's browser, with no slot needed; the
    // label does not send linkActivated in that case.
    label_50->setOpenExternalLinks(true);
    start_b->setText(tr("Start trading"));
    // With sorting on, the table could move a row as soon as one of its cells is set, and the
    // remaining cells would land in another row. Rows keep the order of insertion instead.
    tableWidget->setSortingEnabled(false);
    label_52->setText(tr("MONEY MANAGEMENT"));
    label_53->setText(tr("Martingale"));
    // The first of the starting numbers: multiplier 29, step 5, profit filter 80, stake 10, time
    // 10, target profit 120, stop loss 50. They are plain text in the fields, so code that needs
    // numbers has to convert them.
    multiplayer->setText(tr("29"));
    label_55->setText(tr("Multiplyer"));
    step->setText(tr("5"));
    label_56->setText(tr("step"));
    checkBox_PROFIT_FILTER_new->setText(tr("PROFIT FILTER"));
    profit_filter_new->setText(tr("80"));
    label_98_new->setText(tr("In Percentages%"));
    label_57->setText(tr("Amount"));
    // The sign is fixed text here and does not depend on the currency of the account; the two
    // target boxes get the same one.
    label_59->setText(tr("$"));
    amount->setText(tr("10"));
    amountmines->setText(tr("-"));
    amountplus->setText(tr("+"));
    label_60->setText(tr("Time"));
    trade_minute->setText(tr("10"));
    label_62->setText(tr("Minutes"));
    timemines->setText(tr("-"));
    timeplus->setText(tr("+"));
    checkBox->setText(tr("TARGET PROFIT AND LOSS"));
    label_65->setText(tr("$"));
    tp->setText(tr("120"));
    label_66->setText(tr("TP"));
    label_67->setText(tr("$"));
    sl->setText(tr("50"));
    label_68->setText(tr("SL"));
}

}  // namespace FOLLOWER_UI_ok
