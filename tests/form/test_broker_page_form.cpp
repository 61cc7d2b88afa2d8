// The main window form built offscreen: its widget tree, captions, spin box
// limits, page order, broker tiles, fixed sizes, style sheets and pictures.
// Set PEXARON_FORM_SNAPSHOT_DIR to also write the two main pages as PNG files.

// The form lives in the core library's source tree; the relative path lets
// this test's own AUTOUIC step find and compile the same .ui file.
#include "../../src/DuraZavuzovi/Widgets/ui_UI_BrokerPage_.h"

#include <QApplication>
#include <QFontInfo>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// This is 2^24 - 1, the limit Qt reports for a widget side that nothing has capped.
// FixedSizesAndPolicies compares with it to show that listWidget is fixed in width but free to
// grow in height.
constexpr int kQtMaxSize = 16777215;  // QWIDGETSIZE_MAX

// The form on a host window; the real window is a plain QWidget, the brief
// of most checks a QMainWindow, so both can be asked for.
struct BuiltForm {
    // Builds a fresh form for one test, so what a test clicks, types or switches does not carry
    // over to the next. Nothing is shown here: checks that depend on layout or on applied style
    // sheets call show() and processEvents() themselves.
    explicit BuiltForm(bool main_window = true)
    {
        // The host has to exist before setupUi, which hangs the whole widget tree under it. Both
        // branches convert to QWidget*, and QWidget's virtual destructor lets the one smart
        // pointer delete either kind.
        host.reset(main_window ? new QMainWindow : new QWidget);
        ui.setupUi(host.get());
    }

    // Looks a widget up by object name and class and records a test failure when there is none.
    // The check is an EXPECT because gtest's ASSERT macros only work in functions returning void.
    // The caller therefore gets a null pointer back on failure, which is why many callers follow
    // with ASSERT_NE before they use it.
    template <class T = QWidget>
    T* get(const char* name) const
    {
        // The search covers the descendants of host at any depth but not host itself. That matters
        // for the name "BrokerPage", which the host and the start page both carry: here it gives
        // the start page.
        auto* w = host->findChild<T*>(QString::fromLatin1(name));
        // findChild matches name and class together, so a wrong name and a right name on another
        // class both end in null. The message therefore names both possibilities.
        EXPECT_NE(w, nullptr) << name << " missing or not a " << T::staticMetaObject.className();
        return w;
    }

    // Owns the window and, through Qt's parent links, the widgets made under it. The pointers in
    // ui lead into this tree, so they are good only as long as this BuiltForm lives; do not keep
    // one beyond the test's form.
    std::unique_ptr<QWidget> host;
    Ui_BrokerPage ui;
};

// Gives the visible text of a widget whatever its kind, so that the Captions table can list
// labels, buttons, fields and boxes side by side. The casts test unrelated classes, so their order
// does not affect the result.
QString text_of(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    // The abstract base covers push buttons, tool buttons and check boxes at once:
    // "startTradingBtn", "toolButton" and "checkBox" in the table are all read here.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    // Line ends come back as "\n", so the closing line feed in the expected text of
    // plainTextEdit_2 is part of the comparison.
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // The failure is needed besides the empty return value: a null QString equals "", so a widget
    // of an unsupported kind listed with an empty caption would otherwise pass without having been
    // read.
    ADD_FAILURE() << "no caption kind for " << w->objectName().toStdString();
    return {};
}

// Whether a widget shows the given picture. A shown picture has been through
// premultiplied alpha, whose rounding differs by one step between processors
// (scalar and vector code), and an unpremultiplied colour under a low alpha
// can then move far; so both are compared premultiplied, each channel within
// one step, alpha exactly.
::testing::AssertionResult same_picture(const QImage& shown, const QImage& expected)
{
    // The sizes are compared first because the loops below take their limits from the first image
    // and use the same x and y on the second. With a smaller second image they would read past its
    // end.
    if (shown.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << shown.width() << "x" << shown.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    // Converting both sides to one format with 32 bits per pixel lets the scan lines be read as
    // QRgb whatever format the picture file or the pixmap had. For an opaque pixel, premultiplying
    // changes nothing.
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        // Each row is fetched by its own scan line, so no assumption is made about padding between
        // rows. The const variant avoids a deep copy of the image data.
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // With equal alpha, red 100 against 101 is accepted and 100 against 102 is not. The
            // tolerance is harmless only in premultiplied form: at alpha 2 a premultiplied 1 and 2
            // are neighbours, while the colours they stand for are about 128 and 255.
            const bool close = qAlpha(ra[x]) == qAlpha(rb[x]) && std::abs(qRed(ra[x]) - qRed(rb[x])) <= 1 &&
                               std::abs(qGreen(ra[x]) - qGreen(rb[x])) <= 1 &&
                               std::abs(qBlue(ra[x]) - qBlue(rb[x])) <= 1;
            // The first pixel out of tolerance ends the comparison and is the one reported,
            // scanning row by row from the top left. Pixels after it may differ as well.
            if (!close)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << ra[x]
                                                     << " instead of " << rb[x] << " (premultiplied)";
        }
    }
    // Two empty images have the same size and no pixels, so they arrive here as equal. The callers
    // therefore assert that the shown picture or icon is not null before they compare.
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Widget tree

struct ObjectRow {
    // The object name, used as the lookup key. NoOtherNamedWidgets fails when a name is listed
    // twice in the table or occurs twice in the form.
    const char* name;
    // The exact class as the meta object names it. A subclass put in its place would fail, even
    // though casts to this class would still work.
    const char* cls;
    // The object name of the direct parent widget, never of a layout: dashboardWidget sits in
    // verticalLayout, but its parent is MainDashboard, the widget that layout is installed on.
    const char* parent;
};

// Every named widget of the form, in the order of making, with its parent.
// "BrokerPage" as a parent means the start page, except for stackedWidget
// (checked apart), whose parent is the host.
const ObjectRow kWidgets[] = {
    {"stackedWidget", "QStackedWidget", "BrokerPage"}, {"BrokerPage", "QWidget", "stackedWidget"},
    {"label_17", "QLabel", "BrokerPage"}, {"groupBox", "QGroupBox", "BrokerPage"},
    {"label_16", "QLabel", "groupBox"}, {"layoutWidget", "QWidget", "groupBox"},
    {"widget", "QWidget", "layoutWidget"}, {"label", "QLabel", "widget"}, {"olympLabel", "QLabel", "widget"},
    {"olympConnectBtn", "QPushButton", "widget"}, {"label_5", "QLabel", "widget"},
    {"widget_3", "QWidget", "layoutWidget"}, {"label_8", "QLabel", "widget_3"},
    {"IQOptionLabel", "QLabel", "widget_3"}, {"IQConnectBtn", "QPushButton", "widget_3"},
    {"label_7", "QLabel", "widget_3"}, {"widget_6", "QWidget", "layoutWidget"}, {"label_14", "QLabel", "widget_6"},
    {"pocketOptionLabel", "QLabel", "widget_6"}, {"pocketOptionConnectBtn", "QPushButton", "widget_6"},
    {"label_15", "QLabel", "widget_6"}, {"widget_2", "QWidget", "layoutWidget"}, {"label_4", "QLabel", "widget_2"},
    {"quotexLabel", "QLabel", "widget_2"}, {"quotexConnectBtn", "QPushButton", "widget_2"},
    {"label_9", "QLabel", "widget_2"}, {"widget_5", "QWidget", "layoutWidget"}, {"label_12", "QLabel", "widget_5"},
    {"derivLabel", "QLabel", "widget_5"}, {"derivConnectBtn", "QPushButton", "widget_5"},
    {"label_13", "QLabel", "widget_5"}, {"label_25", "QLabel", "groupBox"},
    {"layoutWidget1", "QWidget", "groupBox"}, {"widget_4", "QWidget", "layoutWidget1"},
    {"label_10", "QLabel", "widget_4"}, {"label_11", "QLabel", "widget_4"},
    {"binanceConnectBtn", "QPushButton", "widget_4"}, {"binanceTestConnectBtn", "QPushButton", "widget_4"},
    {"widget_9", "QWidget", "layoutWidget1"}, {"label_23", "QLabel", "widget_9"},
    {"IQOptionLabel_4", "QLabel", "widget_9"}, {"IQConnectBtn_4", "QPushButton", "widget_9"},
    {"label_24", "QLabel", "widget_9"}, {"widget_8", "QWidget", "layoutWidget1"},
    {"label_20", "QLabel", "widget_8"}, {"IQOptionLabel_3", "QLabel", "widget_8"},
    {"IQConnectBtn_3", "QPushButton", "widget_8"}, {"label_22", "QLabel", "widget_8"},
    {"widget_18", "QWidget", "layoutWidget1"}, {"label_73", "QLabel", "widget_18"},
    {"quotexLabel_4", "QLabel", "widget_18"}, {"quotexConnectBtn_4", "QPushButton", "widget_18"},
    {"label_74", "QLabel", "widget_18"}, {"widget_19", "QWidget", "layoutWidget1"},
    {"label_75", "QLabel", "widget_19"}, {"quotexLabel_5", "QLabel", "widget_19"},
    {"quotexConnectBtn_5", "QPushButton", "widget_19"}, {"label_76", "QLabel", "widget_19"},
    {"layoutWidget_2", "QWidget", "groupBox"}, {"widget_10", "QWidget", "layoutWidget_2"},
    {"label_26", "QLabel", "widget_10"}, {"olympLabel_2", "QLabel", "widget_10"},
    {"olympConnectBtn_2", "QPushButton", "widget_10"}, {"label_28", "QLabel", "widget_10"},
    {"widget_11", "QWidget", "layoutWidget_2"}, {"label_41", "QLabel", "widget_11"},
    {"IQOptionLabel_5", "QLabel", "widget_11"}, {"IQConnectBtn_5", "QPushButton", "widget_11"},
    {"label_45", "QLabel", "widget_11"}, {"widget_12", "QWidget", "layoutWidget_2"},
    {"label_47", "QLabel", "widget_12"}, {"pocketOptionLabel_2", "QLabel", "widget_12"},
    {"pocketOptionConnectBtn_2", "QPushButton", "widget_12"}, {"label_48", "QLabel", "widget_12"},
    {"widget_13", "QWidget", "layoutWidget_2"}, {"label_49", "QLabel", "widget_13"},
    {"quotexLabel_2", "QLabel", "widget_13"}, {"quotexConnectBtn_2", "QPushButton", "widget_13"},
    {"label_64", "QLabel", "widget_13"}, {"widget_14", "QWidget", "layoutWidget_2"},
    {"label_53", "QLabel", "widget_14"}, {"quotexLabel_3", "QLabel", "widget_14"},
    {"quotexConnectBtn_3", "QPushButton", "widget_14"}, {"label_66", "QLabel", "widget_14"},
    {"label_67", "QLabel", "groupBox"}, {"toolButton_2", "QToolButton", "BrokerPage"},
    {"toolButton", "QToolButton", "BrokerPage"}, {"label_6", "QLabel", "BrokerPage"},
    {"stackedWidget_2", "QStackedWidget", "BrokerPage"}, {"page_3", "QWidget", "stackedWidget_2"},
    {"plainTextEdit", "QPlainTextEdit", "page_3"}, {"plainTextEdit_2", "QPlainTextEdit", "page_3"},
    {"page_4", "QWidget", "stackedWidget_2"}, {"plainTextEdit_3", "QPlainTextEdit", "page_4"},
    {"plainTextEdit_4", "QPlainTextEdit", "page_4"}, {"page_5", "QWidget", "stackedWidget_2"},
    {"plainTextEdit_5", "QPlainTextEdit", "page_5"}, {"plainTextEdit_6", "QPlainTextEdit", "page_5"},
    {"line_3", "QFrame", "BrokerPage"}, {"line_4", "QFrame", "BrokerPage"}, {"line_5", "QFrame", "BrokerPage"},
    {"MainDashboard", "QWidget", "stackedWidget"}, {"dashboardWidget", "QWidget", "MainDashboard"},
    {"settingsGroupBox", "QGroupBox", "dashboardWidget"}, {"groupBox_8", "QGroupBox", "settingsGroupBox"},
    {"label_32", "QLabel", "groupBox_8"}, {"label_37", "QLabel", "groupBox_8"},
    {"amountEdit", "QDoubleSpinBox", "groupBox_8"}, {"groupBox_9", "QGroupBox", "settingsGroupBox"},
    {"label_40", "QLabel", "groupBox_9"}, {"label_38", "QLabel", "groupBox_9"},
    {"durationEdit", "QDoubleSpinBox", "groupBox_9"}, {"groupBox_10", "QGroupBox", "settingsGroupBox"},
    {"label_42", "QLabel", "groupBox_10"}, {"filter_tt", "QLabel", "groupBox_10"},
    {"label_39", "QLabel", "groupBox_10"}, {"probabilityEdit", "QDoubleSpinBox", "groupBox_10"},
    {"groupBox_11", "QGroupBox", "settingsGroupBox"}, {"label_44", "QLabel", "groupBox_11"},
    {"mulEdit", "QDoubleSpinBox", "groupBox_11"}, {"groupBox_12", "QGroupBox", "settingsGroupBox"},
    {"label_50", "QLabel", "groupBox_12"}, {"label_51", "QLabel", "groupBox_12"},
    {"profit_tooltip", "QLabel", "groupBox_12"}, {"label_61", "QLabel", "groupBox_12"},
    {"MaxProfit", "QDoubleSpinBox", "groupBox_12"}, {"groupBox_13", "QGroupBox", "settingsGroupBox"},
    {"label_52", "QLabel", "groupBox_13"}, {"stepsEdit", "QDoubleSpinBox", "groupBox_13"},
    {"groupBox_14", "QGroupBox", "settingsGroupBox"}, {"label_54", "QLabel", "groupBox_14"},
    {"label_55", "QLabel", "groupBox_14"}, {"stoplost_tooltip", "QLabel", "groupBox_14"},
    {"label_62", "QLabel", "groupBox_14"}, {"stopLost", "QDoubleSpinBox", "groupBox_14"},
    {"label_56", "QLabel", "settingsGroupBox"}, {"label_57", "QLabel", "settingsGroupBox"},
    {"startTradingBtn", "QPushButton", "settingsGroupBox"}, {"checkBox", "QCheckBox", "settingsGroupBox"},
    {"label_60", "QLabel", "settingsGroupBox"}, {"checkBox_3", "QCheckBox", "settingsGroupBox"},
    {"label_59", "QLabel", "settingsGroupBox"}, {"martingle_tt", "QLabel", "settingsGroupBox"},
    {"mart_new_groupbox", "QGroupBox", "settingsGroupBox"}, {"groupBox_17", "QGroupBox", "mart_new_groupbox"},
    {"mulEdit_18", "QLineEdit", "groupBox_17"}, {"mulEdit_19", "QDoubleSpinBox", "groupBox_17"},
    {"groupBox_19", "QGroupBox", "mart_new_groupbox"}, {"mulEdit_20", "QLineEdit", "groupBox_19"},
    {"mulEdit_21", "QDoubleSpinBox", "groupBox_19"}, {"groupBox_21", "QGroupBox", "mart_new_groupbox"},
    {"mulEdit_22", "QLineEdit", "groupBox_21"}, {"mulEdit_23", "QDoubleSpinBox", "groupBox_21"},
    {"checkBox_7", "QCheckBox", "mart_new_groupbox"}, {"groupBox_23", "QGroupBox", "mart_new_groupbox"},
    {"mulEdit_24", "QLineEdit", "groupBox_23"}, {"mulEdit_25", "QDoubleSpinBox", "groupBox_23"},
    {"groupBox_20", "QGroupBox", "mart_new_groupbox"}, {"mulEdit_26", "QLineEdit", "groupBox_20"},
    {"mulEdit_27", "QDoubleSpinBox", "groupBox_20"}, {"groupBox_26", "QGroupBox", "mart_new_groupbox"},
    {"label_58", "QLabel", "groupBox_26"}, {"label_46", "QLabel", "groupBox_26"},
    {"pause_time", "QDoubleSpinBox", "groupBox_26"}, {"groupBox_25", "QGroupBox", "mart_new_groupbox"},
    {"stopLost_5", "QLineEdit", "groupBox_25"}, {"news_low_checkbox", "QCheckBox", "groupBox_25"},
    {"news_medium_checkbox", "QCheckBox", "groupBox_25"}, {"news_high_checkbox", "QCheckBox", "groupBox_25"},
    {"stopLost_6", "QLineEdit", "groupBox_25"}, {"stopLost_7", "QLineEdit", "groupBox_25"},
    {"checkBox_newsFilter", "QCheckBox", "mart_new_groupbox"}, {"martingle_tt_2", "QLabel", "mart_new_groupbox"},
    {"groupBox_18", "QGroupBox", "mart_new_groupbox"}, {"mulEdit_28", "QLineEdit", "groupBox_18"},
    {"mulEdit_29", "QDoubleSpinBox", "groupBox_18"}, {"groupBox_24", "QGroupBox", "mart_new_groupbox"},
    {"mulEdit_30", "QLineEdit", "groupBox_24"}, {"mulEdit_31", "QDoubleSpinBox", "groupBox_24"},
    {"label_63", "QLabel", "mart_new_groupbox"}, {"label_65", "QLabel", "mart_new_groupbox"},
    {"groupBox_22", "QGroupBox", "mart_new_groupbox"}, {"mulEdit_32", "QLineEdit", "groupBox_22"},
    {"mulEdit_33", "QDoubleSpinBox", "groupBox_22"}, {"tradeInfoBox", "QGroupBox", "dashboardWidget"},
    {"groupBox_4", "QGroupBox", "tradeInfoBox"}, {"groupBox_5", "QGroupBox", "groupBox_4"},
    {"TotalAmount", "QLabel", "groupBox_5"}, {"label_27", "QLabel", "groupBox_5"},
    {"TotalProfit", "QLabel", "groupBox_5"}, {"label_29", "QLabel", "groupBox_4"},
    {"label_34", "QLabel", "groupBox_4"}, {"groupBox_7", "QGroupBox", "groupBox_4"},
    {"line", "QFrame", "groupBox_7"}, {"liveDemoSwitch", "QToolButton", "groupBox_7"},
    {"lineEdit", "QLineEdit", "groupBox_7"}, {"label_30", "QLabel", "groupBox_4"},
    {"label_31", "QLabel", "groupBox_4"}, {"label_35", "QLabel", "groupBox_4"},
    {"label_36", "QLabel", "groupBox_4"}, {"win_perc", "QLabel", "groupBox_4"},
    {"verticalLayoutWidget", "QWidget", "groupBox_4"}, {"line_2", "QFrame", "tradeInfoBox"},
    {"listWidget", "QListWidget", "tradeInfoBox"}, {"label_2", "QLabel", "dashboardWidget"},
    {"switchBroker", "QToolButton", "dashboardWidget"}, {"toolButton_6", "QToolButton", "dashboardWidget"},
    {"groupBox_16", "QGroupBox", "dashboardWidget"}, {"label_43", "QLabel", "groupBox_16"},
    {"page", "QWidget", "stackedWidget"}, {"label_18", "QLabel", "page"}, {"page_2", "QWidget", "stackedWidget"},
    {"label_19", "QLabel", "page_2"},
};

// Walks the table from the host down and compares each widget's class and direct parent. The
// ASSERTs end the test at the first widget that is absent or has no parent, since the lines after
// them dereference the pointer; a wrong class or parent is only recorded, and the walk goes on.
TEST(BrokerPageForm, EveryWidgetHasItsNameClassAndParent)
{
    BuiltForm f;
    for (const auto& row : kWidgets) {
        SCOPED_TRACE(row.name);
        // The lookup asks for a plain QWidget on purpose: a widget of the wrong class is still
        // found and then reported by the class comparison, not as missing.
        QWidget* w = f.host->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.cls);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    }
    // Host and start page share the object name "BrokerPage", so the name comparison in the loop
    // cannot tell them apart. These two lines compare pointers instead: the stack hangs under the
    // host, and label_17 under page 0 of the stack.
    EXPECT_EQ(f.ui.stackedWidget->parentWidget(), f.host.get());
    EXPECT_EQ(f.ui.label_17->parentWidget(), f.ui.stackedWidget->widget(0));
}

// The reverse of the previous test: that one finds what the table lists, this one finds what the
// table does not list. Together they make the table and the form agree, so a widget added to the
// form needs a row in kWidgets as well.
TEST(BrokerPageForm, NoOtherNamedWidgets)
{
    BuiltForm f;
    std::set<QString> expected;
    // insert() returns false in its second part when the name is already in the set, which catches
    // a row copied twice within the table itself.
    for (const auto& row : kWidgets)
        EXPECT_TRUE(expected.insert(QString::fromLatin1(row.name)).second) << row.name << " listed twice";
    // A multiset, unlike the set above, keeps repeated names, so that two widgets of the form with
    // the same name show up as a count of 2 further down.
    std::multiset<QString> found;
    // The host is not among its own children, so its name "BrokerPage" is not collected; the start
    // page of the same name is, and that gives the single count the table expects.
    for (QWidget* w : f.host->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // The test is blind to whatever this line skips: a form widget left without a name, or
        // named with the prefix "qt_", would not be reported.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;  // Qt's own inner widgets (spin box editors, scroll bars)
        found.insert(name);
        EXPECT_TRUE(expected.count(name)) << "unexpected widget " << name.toStdString();
    }
    // A count of 0 means the widget is missing, a count of 2 or more that its name is not unique,
    // in which case a lookup by name could return either one.
    for (const QString& name : expected)
        EXPECT_EQ(found.count(name), 1u) << name.toStdString();
}

// Guards against a member that is set but points at another widget. Code that works through the ui
// members and code that searches by name must reach the same object.
TEST(BrokerPageForm, MembersPointAtTheNamedWidgets)
{
    BuiltForm f;
    // In these pairs the member and the object name agree, with one exception: the member
    // startPage belongs to the widget named "BrokerPage".
    const std::pair<QWidget*, const char*> members[] = {
        {f.ui.olympConnectBtn, "olympConnectBtn"}, {f.ui.IQConnectBtn, "IQConnectBtn"},
        {f.ui.quotexConnectBtn, "quotexConnectBtn"}, {f.ui.binanceConnectBtn, "binanceConnectBtn"},
        {f.ui.binanceTestConnectBtn, "binanceTestConnectBtn"},
        {f.ui.pocketOptionConnectBtn, "pocketOptionConnectBtn"}, {f.ui.derivConnectBtn, "derivConnectBtn"},
        {f.ui.startTradingBtn, "startTradingBtn"}, {f.ui.amountEdit, "amountEdit"},
        {f.ui.durationEdit, "durationEdit"}, {f.ui.probabilityEdit, "probabilityEdit"}, {f.ui.mulEdit, "mulEdit"},
        {f.ui.MaxProfit, "MaxProfit"}, {f.ui.stepsEdit, "stepsEdit"}, {f.ui.stopLost, "stopLost"},
        {f.ui.pause_time, "pause_time"}, {f.ui.checkBox, "checkBox"}, {f.ui.checkBox_3, "checkBox_3"},
        {f.ui.checkBox_7, "checkBox_7"}, {f.ui.checkBox_newsFilter, "checkBox_newsFilter"},
        {f.ui.news_low_checkbox, "news_low_checkbox"}, {f.ui.news_medium_checkbox, "news_medium_checkbox"},
        {f.ui.news_high_checkbox, "news_high_checkbox"}, {f.ui.liveDemoSwitch, "liveDemoSwitch"},
        {f.ui.switchBroker, "switchBroker"}, {f.ui.toolButton_6, "toolButton_6"}, {f.ui.toolButton, "toolButton"},
        {f.ui.toolButton_2, "toolButton_2"}, {f.ui.lineEdit, "lineEdit"}, {f.ui.listWidget, "listWidget"},
        {f.ui.TotalAmount, "TotalAmount"}, {f.ui.TotalProfit, "TotalProfit"}, {f.ui.win_perc, "win_perc"},
        {f.ui.stackedWidget, "stackedWidget"}, {f.ui.stackedWidget_2, "stackedWidget_2"},
        {f.ui.startPage, "BrokerPage"}, {f.ui.MainDashboard, "MainDashboard"}, {f.ui.line_3, "line_3"},
    };
    for (const auto& [member, name] : members) {
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->objectName(), QString::fromLatin1(name));
    }
}

// Checks eight layouts: the widget each is installed on, its margins, its spacing and the number
// of its items. Rows with -2 expect no number but whatever the running style gives, so the test
// does not depend on one platform's style.
TEST(BrokerPageForm, LayoutsAndTheirOwners)
{
    BuiltForm f;
    struct LayoutRow {
        QLayout* layout;
        const char* name;
        const char* cls;
        // The widget the layout arranges. For the tile rows these are plain containers placed by
        // hand in groupBox, and only their content is laid out.
        const char* owner;
        int spacing;  // -2: the style's default, -3: not checked
        // True demands 0 on all four sides. False demands only that not all four sides are 0,
        // because the default margins come from the style and have no fixed value.
        bool zero_margins;
        // The number of layout items when the form is fresh. For cp_vlayout it is 0: the form only
        // reserves the place.
        int items;
    };
    const LayoutRow rows[] = {
        {f.ui.horizontalLayout_2, "horizontalLayout_2", "QHBoxLayout", "layoutWidget", 0, true, 5},
        {f.ui.horizontalLayout, "horizontalLayout", "QHBoxLayout", "layoutWidget1", -2, true, 5},
        {f.ui.horizontalLayout_3, "horizontalLayout_3", "QHBoxLayout", "layoutWidget_2", 0, true, 5},
        {f.ui.verticalLayout, "verticalLayout", "QVBoxLayout", "MainDashboard", -2, false, 1},
        {f.ui.cp_vlayout, "cp_vlayout", "QVBoxLayout", "verticalLayoutWidget", 0, true, 0},
        {f.ui.verticalLayout_2, "verticalLayout_2", "QVBoxLayout", "groupBox_16", 0, true, 1},
        {f.ui.horizontalLayout_4, "horizontalLayout_4", "QHBoxLayout", "page", -2, false, 1},
        {f.ui.verticalLayout_4, "verticalLayout_4", "QVBoxLayout", "page_2", -2, false, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.layout, nullptr);
        EXPECT_EQ(r.layout->objectName(), QString::fromLatin1(r.name));
        EXPECT_STREQ(r.layout->metaObject()->className(), r.cls);
        ASSERT_NE(r.layout->parentWidget(), nullptr);
        // For a layout nested in another one, parentWidget() would still name the outer widget.
        // The next check closes that gap: the widget's own layout has to be this very object.
        EXPECT_EQ(r.layout->parentWidget()->objectName(), QString::fromLatin1(r.owner));
        EXPECT_EQ(r.layout->parentWidget()->layout(), r.layout);
        EXPECT_EQ(r.layout->count(), r.items);
        const QMargins m = r.layout->contentsMargins();
        if (r.zero_margins)
            EXPECT_EQ(m, QMargins(0, 0, 0, 0));
        else
            EXPECT_NE(m, QMargins(0, 0, 0, 0));  // Qt's default margins stay
        if (r.spacing >= 0) {
            EXPECT_EQ(r.layout->spacing(), r.spacing);
        } else if (r.spacing == -2) {
            QWidget* owner = r.layout->parentWidget();
            // A box layout without a spacing of its own asks the style, with one metric for rows
            // and another for columns, so the expected value is fetched the same way with the same
            // widget. The std::string makes the comparison go by content; two char pointers would
            // compare addresses.
            EXPECT_EQ(r.layout->spacing(),
                      owner->style()->pixelMetric(r.cls == std::string("QHBoxLayout") ? QStyle::PM_LayoutHorizontalSpacing
                                                                                       : QStyle::PM_LayoutVerticalSpacing,
                                                  nullptr, owner));
        }
    }
    // Row 2 alone keeps the style's spacing between its tiles.
    EXPECT_GT(f.ui.horizontalLayout->spacing(), 0);
    // The item counts above say that each of these four layouts holds one item; here that item is
    // matched by pointer, so that a different widget in the same place is noticed.
    EXPECT_EQ(f.ui.verticalLayout->itemAt(0)->widget(), f.ui.dashboardWidget);
    EXPECT_EQ(f.ui.verticalLayout_2->itemAt(0)->widget(), f.ui.label_43);
    EXPECT_EQ(f.ui.horizontalLayout_4->itemAt(0)->widget(), f.ui.label_18);
    EXPECT_EQ(f.ui.verticalLayout_4->itemAt(0)->widget(), f.ui.label_19);
}

// ---------------------------------------------------------------------------
// Host and page stack

class BrokerPageHost : public ::testing::TestWithParam<bool> {};

// Runs once on a QMainWindow and once on a plain QWidget, because setupUi sets the name, size,
// sheet and title on whatever host it is given and must give the same result on both.
TEST_P(BrokerPageHost, HostIsFixedDarkAndTitled)
{
    BuiltForm f(GetParam());
    QWidget* host = f.host.get();
    EXPECT_EQ(host->objectName(), "BrokerPage");
    EXPECT_EQ(host->size(), QSize(1202, 746));
    // An equal minimum and maximum is what fixes the size. The policies below only advise a
    // surrounding layout and would not stop a direct resize().
    EXPECT_EQ(host->minimumSize(), QSize(1202, 746));
    EXPECT_EQ(host->maximumSize(), QSize(1202, 746));
    EXPECT_EQ(host->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(host->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The sheet finds its target by object name, so renaming the host would lose the dark
    // background. A type selector also accepts subclasses, which is why "QWidget#BrokerPage" fits
    // a QMainWindow host too, and it fits the start page of the same name as well.
    EXPECT_EQ(host->styleSheet(), "QWidget#BrokerPage{\nbackground-color:#080B10\n}");
    // The comparison is exact, and the blank at the end of the title is part of it.
    EXPECT_EQ(host->windowTitle(), "Pexaron Signal ");
    // Asks for more than the maximum in both directions; Qt cuts the request down to the limits,
    // so the size stays 1202 x 746.
    host->resize(1400, 900);
    EXPECT_EQ(host->size(), QSize(1202, 746));  // cannot be resized
}

// The values reach BuiltForm through GetParam(): true builds on a QMainWindow, false on a plain
// QWidget.
INSTANTIATE_TEST_SUITE_P(OnMainWindowAndPlainWidget, BrokerPageHost, ::testing::Values(true, false));

// Pages are selected by index, so their order is part of the form's contract. Other tests here
// call setCurrentIndex(1) and count on getting the dashboard.
TEST(BrokerPageForm, PageStackOrderAndFirstPages)
{
    BuiltForm f;
    QStackedWidget* stack = f.ui.stackedWidget;
    EXPECT_EQ(stack->geometry(), QRect(0, 0, 1202, 746));
    EXPECT_EQ(stack->minimumSize(), QSize(1202, 746));
    EXPECT_EQ(stack->maximumSize(), QSize(1202, 746));
    EXPECT_EQ(stack->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(stack->font().family(), "Roboto");
    const char* pages[] = {"BrokerPage", "MainDashboard", "page", "page_2"};
    // An ASSERT, because widget(i) returns null for an index without a page and the loop
    // dereferences the result.
    ASSERT_EQ(stack->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stack->widget(i)->objectName(), QString::fromLatin1(pages[i])) << i;
    EXPECT_EQ(stack->widget(0), f.ui.startPage);
    EXPECT_EQ(stack->widget(1), f.ui.MainDashboard);
    // A fresh form opens on the start page. The test of the connect buttons relies on it when it
    // checks that a click leaves index 0 in place.
    EXPECT_EQ(stack->currentIndex(), 0);

    QStackedWidget* carousel = f.ui.stackedWidget_2;
    const char* slides[] = {"page_3", "page_4", "page_5"};
    ASSERT_EQ(carousel->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(carousel->widget(i)->objectName(), QString::fromLatin1(slides[i])) << i;
    // The carousel starts on its last slide, not its first: index 2 is page_5, and the two texts
    // checked next are the ones on that slide.
    EXPECT_EQ(carousel->currentIndex(), 2);
    EXPECT_EQ(f.ui.plainTextEdit_5->toPlainText(), "The App That Will Change Your Trading Life");
    EXPECT_EQ(f.ui.plainTextEdit_6->toPlainText(),
              "With our app, you can automate your trading, create your own signal strategy.");
}

// ---------------------------------------------------------------------------
// Captions

struct TextRow {
    // Shared by two tables: Captions puts the visible text in the second field, StyleSheets puts
    // the widget's own style sheet there.
    const char* name;
    const char* text;
};

// Compares captions character by character through text_of, including blanks: the third tile row
// has "Coming soon " with a trailing blank, the second has "Coming soon" without. An empty text is
// an expectation too, for the labels that carry a picture and the check boxes whose caption is a
// separate label.
TEST(BrokerPageForm, Captions)
{
    const TextRow rows[] = {
        // start page
        {"label_16", "Crypto Exchangers"}, {"label_67", "Binary Option Brokers"}, {"label_25", "Forex Brokers"},
        {"toolButton", "..."}, {"toolButton_2", "..."}, {"label_17", ""}, {"label_6", ""},
        {"plainTextEdit", "Automate Your Trading and Take Back Control of Your Time"},
        {"plainTextEdit_2", "With our app, you can achieve 60% to 90% accuracy with prime trading. That means you can "
                            "make more money in less time, and have more time to do the things you love.\n"},
        {"plainTextEdit_3", "The Future of Trading is Here"},
        {"plainTextEdit_4", "Our app uses cutting-edge technology to automate your trading. This means you can sit "
                            "back and relax, while the computer does the work for you."},
        {"plainTextEdit_5", "The App That Will Change Your Trading Life"},
        {"plainTextEdit_6", "With our app, you can automate your trading, create your own signal strategy."},
        // tile row 1
        {"label", ""}, {"olympLabel", "Olymp Trade"}, {"olympConnectBtn", "Connect"}, {"label_5", "Olymp Trade"},
        {"label_8", ""}, {"IQOptionLabel", "IQ Option"}, {"IQConnectBtn", "Connect"}, {"label_7", "IQ Option"},
        {"label_14", ""}, {"pocketOptionLabel", "Pocket Option"}, {"pocketOptionConnectBtn", "Connect"},
        {"label_15", "Pocket Options"}, {"label_4", ""}, {"quotexLabel", "Quotex"}, {"quotexConnectBtn", "Connect"},
        {"label_9", "Quotex"}, {"label_12", ""}, {"derivLabel", "Quotex"}, {"derivConnectBtn", "Connect"},
        {"label_13", "Deriv"},
        // tile row 2
        {"label_10", ""}, {"label_11", "Binance"}, {"binanceConnectBtn", "Connect"},
        {"binanceTestConnectBtn", "Connect Test"}, {"label_23", ""}, {"IQOptionLabel_4", "IQ Option"},
        {"IQConnectBtn_4", "Coming soon"}, {"label_24", "Bybit"}, {"label_20", ""}, {"IQOptionLabel_3", "IQ Option"},
        {"IQConnectBtn_3", "Coming soon"}, {"label_22", "Kraken"}, {"label_73", ""}, {"quotexLabel_4", "Quotex"},
        {"quotexConnectBtn_4", "Coming soon"}, {"label_74", "MEXC"}, {"label_75", ""}, {"quotexLabel_5", "Quotex"},
        {"quotexConnectBtn_5", "Coming soon"}, {"label_76", "BitMEX"},
        // tile row 3
        {"label_26", ""}, {"olympLabel_2", "Olymp Trade"}, {"olympConnectBtn_2", "Coming soon "},
        {"label_28", "Ameritrade"}, {"label_41", ""}, {"IQOptionLabel_5", "IQ Option"},
        {"IQConnectBtn_5", "Coming soon "}, {"label_45", "IQ Option"}, {"label_47", ""},
        {"pocketOptionLabel_2", "Pocket Option"}, {"pocketOptionConnectBtn_2", "Coming soon "},
        {"label_48", "Interactive Brokers"}, {"label_49", ""}, {"quotexLabel_2", "Quotex"},
        {"quotexConnectBtn_2", "Coming soon"}, {"label_64", "exness"}, {"label_53", ""}, {"quotexLabel_3", "Quotex"},
        {"quotexConnectBtn_3", "Coming soon"}, {"label_66", "Swissquote"},
        // picture pages
        {"label_18", ""}, {"label_19", ""},
        // settings panel
        {"label_32", "Amout"}, {"label_37", "USD"}, {"label_40", "Duration"}, {"label_38", "min"},
        {"label_42", "Profitablility"}, {"filter_tt", ""}, {"label_39", "%"}, {"label_44", "Multiplier"},
        {"label_50", "TP"}, {"label_51", "Gain%"}, {"profit_tooltip", ""}, {"label_61", "%"}, {"label_52", "  Steps"},
        {"label_54", "SL"}, {"label_55", "Loss%"}, {"stoplost_tooltip", ""}, {"label_62", "%"},
        {"label_56", " Settings"}, {"label_57", "Martingale"}, {"startTradingBtn", "Start Trading"}, {"checkBox", ""},
        {"label_60", "Take Profit / Stop Loss"}, {"checkBox_3", ""}, {"label_59", "Auto Martingale"},
        {"martingle_tt", ""},
        // martingale and news panel
        {"mulEdit_18", "STEP 1:"}, {"mulEdit_28", "STEP 2:"}, {"mulEdit_20", "STEP 3:"}, {"mulEdit_26", "STEP 4:"},
        {"mulEdit_22", "STEP 5:"}, {"mulEdit_30", "STEP 6:"}, {"mulEdit_32", "STEP 7:"}, {"mulEdit_24", "STEP 8:"},
        {"checkBox_7", ""}, {"label_63", "Manual Martingale"}, {"martingle_tt_2", ""}, {"checkBox_newsFilter", ""},
        {"label_65", "News Filter"}, {"label_58", "Pause for"}, {"label_46", "min"}, {"stopLost_5", "LOW"},
        {"stopLost_6", "MEDIUM"}, {"stopLost_7", "HIGH"}, {"news_low_checkbox", ""}, {"news_medium_checkbox", ""},
        {"news_high_checkbox", ""},
        // trade information panel and top bar
        {"TotalAmount", "$159.17"}, {"label_27", "Today's Profit:"}, {"TotalProfit", "$240"},
        {"label_29", "Today's Trade"}, {"label_34", "12"}, {"label_30", "Wins"}, {"label_31", "Losses"},
        {"label_35", "8"}, {"label_36", "4"}, {"win_perc", ""}, {"liveDemoSwitch", ""}, {"lineEdit", "Demo"},
        {"label_2", ""}, {"switchBroker", "    Switch"}, {"toolButton_6", "TradingView"},
    };
    BuiltForm f;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget* w = f.get(r.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(text_of(w), QString::fromUtf8(r.text));
    }
    // No group box shows a title of its own; headings such as "Settings" are separate labels.
    // Looping over the boxes found in the form covers new ones without a list to maintain.
    for (QGroupBox* box : f.host->findChildren<QGroupBox*>())
        EXPECT_TRUE(box->title().isEmpty()) << box->objectName().toStdString();
    // Qt draws a placeholder only in an empty field. These fields start with texts such as "STEP
    // 1:" or "LOW", so the placeholder stays out of sight until the text is cleared.
    for (const char* name : {"mulEdit_18", "mulEdit_28", "mulEdit_20", "mulEdit_26", "mulEdit_22", "mulEdit_30",
                             "mulEdit_32", "mulEdit_24", "stopLost_5", "stopLost_6", "stopLost_7"})
        EXPECT_EQ(f.get<QLineEdit>(name)->placeholderText(), "Enter Amount") << name;
}

// The link exists only as markup in a label, so the test looks at it from two sides: the raw HTML
// for the tag and the colours, and a parsed document for the words a user reads.
TEST(BrokerPageForm, HistoryLinkIsRichTextThatOpensOutside)
{
    BuiltForm f;
    QLabel* link = f.ui.label_43;
    // QLabel applies this same guess when its text format is automatic. If it failed, the tags
    // would be drawn as plain text.
    EXPECT_TRUE(Qt::mightBeRichText(link->text()));
    // With this on, the label hands the address to the desktop itself. With it off, a click would
    // only emit linkActivated, and something would have to be connected to it.
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_EQ(link->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(link->text().contains("<a href="));
    EXPECT_TRUE(link->text().contains("<span style=\"color:#f47961; text-decoration:none;\">View Histories</span>"));
    // Parsing the HTML drops the tags, so the comparison below sees only the visible words.
    // Changes to the markup that leave the words alone do not affect it.
    QTextDocument doc;
    doc.setHtml(link->text());
    EXPECT_EQ(doc.toPlainText(), "View Histories");
    EXPECT_EQ(f.ui.groupBox_16->alignment(), Qt::AlignCenter);
}

// ---------------------------------------------------------------------------
// Spin boxes

struct SpinRow {
    const char* name;
    // The group box that holds the spin box. The geometry in the next field is relative to this
    // box, which is why the eight step fields can all have the same one.
    const char* box;
    QRect geometry;
    // Also sets the precision of stored values, not only of the display: setValue rounds to this
    // many places. With 0 the box holds whole numbers although its type is double.
    int decimals;
    double minimum;
    double maximum;
    // The value in a fresh form. Where the minimum is 1 the box starts at 1, since 0 would lie
    // outside its range.
    double value;
};

// The eight step fields stand in the order of their captions, STEP 1 to STEP 8, and the numbers in
// their names do not follow it: step 2 is mulEdit_29, step 3 mulEdit_21, step 4 mulEdit_27 and
// step 8 mulEdit_25. Use the group box to pair a field with its caption: groupBox_18 holds both
// mulEdit_28, "STEP 2:", and mulEdit_29.
const SpinRow kSpins[] = {
    {"amountEdit", "groupBox_8", {10, 20, 51, 22}, 2, 1, 99999.99, 1},
    {"durationEdit", "groupBox_9", {10, 20, 21, 22}, 0, 1, 100000, 1},
    {"probabilityEdit", "groupBox_10", {10, 20, 21, 22}, 0, 1, 100000, 1},
    {"mulEdit", "groupBox_11", {10, 20, 51, 22}, 2, 0, 99999.99, 0},
    {"MaxProfit", "groupBox_12", {10, 20, 51, 22}, 2, 0, 99999.99, 0},
    {"stepsEdit", "groupBox_13", {10, 20, 51, 22}, 0, 1, 100000, 1},
    {"stopLost", "groupBox_14", {10, 20, 51, 22}, 2, 0, 99999.99, 0},
    {"mulEdit_19", "groupBox_17", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_29", "groupBox_18", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_21", "groupBox_19", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_27", "groupBox_20", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_23", "groupBox_21", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_31", "groupBox_24", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_33", "groupBox_22", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"mulEdit_25", "groupBox_23", {40, 3, 51, 15}, 2, 1, 99999.99, 1},
    {"pause_time", "groupBox_26", {10, 18, 31, 22}, 0, 1, 100000, 1},
};

// One sheet for all the spin boxes. It hides the arrows by giving both buttons zero width, and it
// is compared exactly, including the blank and line feed it begins with.
const char kSpinSheet[] =
    " \nQDoubleSpinBox{\nbackground-color:#1D273A;border : 0px;color: rgb(255, 255, 255);\n}\n"
    "QDoubleSpinBox::up-button { width: 0px; }\n\nQDoubleSpinBox::down-button { width: 0px; }";

// Checks each spin box against its row in kSpins and then the settings they have in common. The
// range decides what a user can enter at all, so a changed limit belongs in the table as well as
// in the form.
TEST(BrokerPageForm, SpinBoxRangesStepsAndDefaults)
{
    BuiltForm f;
    for (const auto& s : kSpins) {
        SCOPED_TRACE(s.name);
        auto* spin = f.get<QDoubleSpinBox>(s.name);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->parentWidget()->objectName(), QString::fromLatin1(s.box));
        EXPECT_EQ(spin->geometry(), s.geometry);
        EXPECT_EQ(spin->decimals(), s.decimals);
        EXPECT_DOUBLE_EQ(spin->minimum(), s.minimum);
        EXPECT_DOUBLE_EQ(spin->maximum(), s.maximum);
        EXPECT_DOUBLE_EQ(spin->value(), s.value);
        EXPECT_DOUBLE_EQ(spin->singleStep(), 1.0);
        // Units are not part of the field: "USD", "min" and "%" are labels beside or over the
        // boxes, so the text of a box is the bare number.
        EXPECT_TRUE(spin->prefix().isEmpty());
        EXPECT_TRUE(spin->suffix().isEmpty());
        // With tracking on, valueChanged is emitted for each keystroke that gives a valid number,
        // not only when editing is finished.
        EXPECT_TRUE(spin->keyboardTracking());
        // Without wrapping, a step beyond a limit stays at that limit and does not jump to the
        // other end.
        EXPECT_FALSE(spin->wrapping());
        EXPECT_FALSE(spin->isAccelerated());
        // The property still says that there are arrows, because only the style sheet takes them
        // away. Code that asks buttonSymbols() cannot tell that they are invisible.
        EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        EXPECT_EQ(spin->styleSheet(), QString::fromLatin1(kSpinSheet));
        EXPECT_TRUE(spin->isEnabled());
    }
}

TEST(BrokerPageForm, SpinBoxesClampRoundAndStep)
{
    struct Case {
        const char* name;
        double set;
        double expected;
    };
    // The two cases ending in 5 go by the binary value, not the written one: 2.345 is stored
    // slightly above itself and rounds up to 2.35, while 1.005 is stored slightly below and rounds
    // down to 1.0.
    const Case cases[] = {
        {"amountEdit", 0.5, 1},        {"amountEdit", 100000, 99999.99}, {"amountEdit", 2.345, 2.35},
        {"amountEdit", 12.5, 12.5},    {"durationEdit", 0, 1},           {"durationEdit", 2.6, 3},
        {"durationEdit", 1e6, 100000}, {"probabilityEdit", 150, 150},    {"probabilityEdit", -3, 1},
        {"mulEdit", 0, 0},             {"mulEdit", 1.005, 1.0},          {"MaxProfit", -1, 0},
        {"stepsEdit", 7.4, 7},         {"stopLost", 99999.999, 99999.99}, {"mulEdit_19", 0.99, 1},
        {"mulEdit_33", 123456, 99999.99}, {"pause_time", 4.4, 4},        {"pause_time", 0, 1},
    };
    BuiltForm f;
    // The cases share one form, and several set the same box in turn. That is fine because
    // setValue is absolute: no result depends on the value before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + std::to_string(c.set));
        auto* spin = f.get<QDoubleSpinBox>(c.name);
        ASSERT_NE(spin, nullptr);
        spin->setValue(c.set);
        EXPECT_DOUBLE_EQ(spin->value(), c.expected);
    }
    // No step button shows, yet the arrow keys step by one.
    for (const char* name : {"amountEdit", "stepsEdit", "mulEdit_25", "pause_time"}) {
        auto* spin = f.get<QDoubleSpinBox>(name);
        // The cases above left other values behind, amountEdit for example at 12.5. Starting from
        // the minimum gives the key press a known result that is also well below the maximum.
        spin->setValue(spin->minimum());
        // The spy is created after the value has been reset, so it counts only the change made by
        // the key. qOverload is needed to choose the signal that carries a double where
        // valueChanged has more than one form.
        QSignalSpy changed(spin, qOverload<double>(&QDoubleSpinBox::valueChanged));
        // The event goes straight to the spin box, so the form needs neither to be shown nor to
        // hold the keyboard focus.
        QTest::keyClick(spin, Qt::Key_Up);
        EXPECT_DOUBLE_EQ(spin->value(), spin->minimum() + 1) << name;
        EXPECT_EQ(changed.count(), 1) << name;
    }
}

// ---------------------------------------------------------------------------
// Broker tiles

TEST(BrokerPageForm, SevenConnectButtonsInBrokerNumberOrder)
{
    // One row per connect button, with the tile it belongs to. Binance and its test network share
    // a tile and a caption, so the rows for 4 and 5 differ only in button, text, place and font
    // size.
    struct Tile {
        int broker;
        const char* button;
        const char* text;
        const char* tile;
        const char* row;
        const char* caption;
        const char* caption_text;
        // The button's place inside its tile. Five tiles use the same spot; the two Binance
        // buttons share one tile and are narrower in height, 23 pixels each against 32.
        QRect geometry;
        int point_size;
    };
    // Broker numbers as the window's mapper gives them: 1 Olymp Trade,
    // 2 IQ Option, 3 Quotex, 4 Binance, 5 Binance test network,
    // 6 Pocket Option, 7 Deriv.
    const Tile tiles[] = {
        {1, "olympConnectBtn", "Connect", "widget", "layoutWidget", "label_5", "Olymp Trade", {12, 100, 96, 32}, 8},
        {2, "IQConnectBtn", "Connect", "widget_3", "layoutWidget", "label_7", "IQ Option", {12, 100, 96, 32}, 8},
        {3, "quotexConnectBtn", "Connect", "widget_2", "layoutWidget", "label_9", "Quotex", {12, 100, 96, 32}, 8},
        {4, "binanceConnectBtn", "Connect", "widget_4", "layoutWidget1", "label_11", "Binance", {10, 90, 102, 23}, 8},
        {5, "binanceTestConnectBtn", "Connect Test", "widget_4", "layoutWidget1", "label_11", "Binance",
         {10, 113, 102, 23}, 7},
        {6, "pocketOptionConnectBtn", "Connect", "widget_6", "layoutWidget", "label_15", "Pocket Options",
         {12, 100, 96, 32}, 8},
        {7, "derivConnectBtn", "Connect", "widget_5", "layoutWidget", "label_13", "Deriv", {12, 100, 96, 32}, 8},
    };
    BuiltForm f;
    // This list runs parallel to the table above: entry i must be the member for row i. The object
    // name check in the loop catches the two getting out of step.
    const std::vector<QPushButton*> members = {f.ui.olympConnectBtn,   f.ui.IQConnectBtn,
                                               f.ui.quotexConnectBtn,  f.ui.binanceConnectBtn,
                                               f.ui.binanceTestConnectBtn, f.ui.pocketOptionConnectBtn,
                                               f.ui.derivConnectBtn};
    for (size_t i = 0; i < std::size(tiles); ++i) {
        const Tile& t = tiles[i];
        SCOPED_TRACE(t.button);
        // Ties the written number to the position in the table, so that a row inserted or moved
        // without renumbering is noticed: the row at index 3 must say 4.
        EXPECT_EQ(t.broker, static_cast<int>(i) + 1);
        QPushButton* button = members[i];
        EXPECT_EQ(button->objectName(), QString::fromLatin1(t.button));
        EXPECT_EQ(button->text(), QString::fromLatin1(t.text));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(button->isCheckable());
        EXPECT_TRUE(button->icon().isNull());
        EXPECT_EQ(button->geometry(), t.geometry);
        EXPECT_EQ(button->font().pointSize(), t.point_size);
        EXPECT_EQ(button->font().family(), "Roboto");
        QWidget* tile = button->parentWidget();
        EXPECT_EQ(tile->objectName(), QString::fromLatin1(t.tile));
        EXPECT_EQ(tile->parentWidget()->objectName(), QString::fromLatin1(t.row));
        // The search starts at the tile, so a caption of the right name in another tile would not
        // be accepted.
        auto* caption = tile->findChild<QLabel*>(QString::fromLatin1(t.caption));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QString::fromLatin1(t.caption_text));
        // The form wires none of them; clicking leaves the start page shown.
        QSignalSpy clicked(button, &QPushButton::clicked);
        // click() emits the signal before it returns, so the count can be read at once without an
        // event loop. It does nothing on a disabled button, and enabled is what the checks above
        // have already established.
        button->click();
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(f.ui.stackedWidget->currentIndex(), 0);
    }
}

// Describes a tile by its four children. The geometries are relative to the tile, so they stay the
// same wherever the row layout puts it.
struct TileRow {
    const char* tile;
    const char* picture;
    QRect picture_geometry;
    // The name label is made before the button and starts at the same height, so the button lies
    // above it and covers it wholly or nearly so: for "widget", x 21 to 101 lies within the
    // button's 12 to 107. The text a user reads is the caption's.
    const char* name_label;
    QRect name_geometry;
    const char* button;
    const char* caption;
    QRect caption_geometry;
    // Whether the caption is aligned to the exact centre in both directions. False accepts any
    // other alignment, without saying which.
    bool centred;
};

// Children in the order of making: picture, name label, button, caption;
// Binance has no name label and two buttons (checked in its own test).
const TileRow kTiles[] = {
    {"widget", "label", {40, 20, 41, 41}, "olympLabel", {21, 100, 81, 20}, "olympConnectBtn", "label_5",
     {31, 70, 71, 20}, false},
    {"widget_3", "label_8", {40, 20, 41, 41}, "IQOptionLabel", {32, 100, 81, 20}, "IQConnectBtn", "label_7",
     {37, 70, 51, 20}, false},
    {"widget_6", "label_14", {38, 20, 50, 41}, "pocketOptionLabel", {21, 100, 81, 20}, "pocketOptionConnectBtn",
     "label_15", {15, 70, 91, 20}, true},
    {"widget_2", "label_4", {40, 20, 41, 41}, "quotexLabel", {40, 100, 61, 20}, "quotexConnectBtn", "label_9",
     {40, 70, 41, 20}, true},
    {"widget_5", "label_12", {40, 20, 41, 41}, "derivLabel", {40, 100, 61, 20}, "derivConnectBtn", "label_13",
     {40, 70, 41, 20}, true},
    {"widget_9", "label_23", {32, 32, 57, 23}, "IQOptionLabel_4", {32, 100, 81, 20}, "IQConnectBtn_4", "label_24",
     {45, 67, 31, 20}, false},
    {"widget_8", "label_20", {40, 25, 40, 32}, "IQOptionLabel_3", {32, 100, 81, 20}, "IQConnectBtn_3", "label_22",
     {45, 67, 60, 22}, false},
    {"widget_18", "label_73", {40, 27, 40, 25}, "quotexLabel_4", {40, 100, 61, 20}, "quotexConnectBtn_4", "label_74",
     {35, 67, 51, 20}, true},
    {"widget_19", "label_75", {40, 27, 40, 25}, "quotexLabel_5", {40, 100, 61, 20}, "quotexConnectBtn_5", "label_76",
     {35, 67, 51, 20}, true},
    {"widget_10", "label_26", {40, 20, 45, 40}, "olympLabel_2", {21, 100, 81, 20}, "olympConnectBtn_2", "label_28",
     {33, 70, 71, 20}, false},
    {"widget_11", "label_41", {40, 20, 44, 38}, "IQOptionLabel_5", {32, 100, 81, 20}, "IQConnectBtn_5", "label_45",
     {37, 70, 51, 20}, false},
    {"widget_12", "label_47", {50, 20, 23, 45}, "pocketOptionLabel_2", {21, 100, 81, 20}, "pocketOptionConnectBtn_2",
     "label_48", {10, 70, 101, 20}, true},
    {"widget_13", "label_49", {30, 30, 67, 33}, "quotexLabel_2", {40, 100, 61, 20}, "quotexConnectBtn_2", "label_64",
     {42, 70, 41, 20}, true},
    {"widget_14", "label_53", {40, 30, 38, 38}, "quotexLabel_3", {40, 100, 61, 20}, "quotexConnectBtn_3", "label_66",
     {20, 70, 81, 20}, true},
};

// The rule for QWidget also reaches the widgets inside the tile, because Qt passes a parent's
// sheet down and the type selector matches subclasses. That is why the name labels and captions
// carry small sheets of their own that switch the border off again.
const char kTileSheet[] =
    "QWidget {\n    background-color: #161D2C;\n    border: 2px solid #1D273A;\n    border-radius: 11px;\n}\n"
    "QLabel{\ncolor: #FFFFFF;\n}\n";
// This sheet and the next differ only at the end, in a semicolon and a line feed. Both would draw
// the same, but the tests compare text, so each button needs the one it really has.
const char kConnectSheet[] = "background-color: rgb(47, 80, 255);\nborder-radius: 9px;\ncolor:#FFFFFF;\n";
const char kConnectSheetNoEnd[] = "background-color: rgb(47, 80, 255);\nborder-radius: 9px;\ncolor:#FFFFFF";

// Checks the fourteen tiles that share one pattern of children. The tile with the two Binance
// buttons departs from it and has its own test below.
TEST(BrokerPageForm, TilesFollowTheTemplate)
{
    BuiltForm f;
    for (const auto& t : kTiles) {
        SCOPED_TRACE(t.tile);
        QWidget* tile = f.get(t.tile);
        ASSERT_NE(tile, nullptr);
        // Only an upper limit; the actual size is given by the layout of the row and is looked at
        // in RowsHoldTheirTilesInOrderAndTilesStaySmall.
        EXPECT_EQ(tile->maximumSize(), QSize(120, 145));
        EXPECT_EQ(tile->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        EXPECT_EQ(tile->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        EXPECT_EQ(tile->styleSheet(), QString::fromLatin1(kTileSheet));
        // Nothing arranges the children, which keep the coordinates set by hand. A tile that is
        // given less room does not move them closer together.
        EXPECT_EQ(tile->layout(), nullptr);

        QList<QWidget*> kids;
        // children() lists direct children in the order they were made, which for overlapping
        // siblings is also the order from bottom to top. The cast leaves out objects that are not
        // widgets.
        for (QObject* o : tile->children())
            if (auto* w = qobject_cast<QWidget*>(o))
                kids.append(w);
        // Has to stop the test on a mismatch, because the lines below index the list up to 3.
        ASSERT_EQ(kids.size(), 4);
        EXPECT_EQ(kids[0]->objectName(), QString::fromLatin1(t.picture));
        EXPECT_EQ(kids[1]->objectName(), QString::fromLatin1(t.name_label));
        EXPECT_EQ(kids[2]->objectName(), QString::fromLatin1(t.button));
        EXPECT_EQ(kids[3]->objectName(), QString::fromLatin1(t.caption));

        auto* picture = qobject_cast<QLabel*>(kids[0]);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->geometry(), t.picture_geometry);
        // The picture is stretched to the label, so its own size may differ: the one for "label"
        // is 41 x 42 in a label of 41 x 41.
        EXPECT_TRUE(picture->hasScaledContents());
        EXPECT_TRUE(picture->styleSheet().isEmpty());

        auto* name = qobject_cast<QLabel*>(kids[1]);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->geometry(), t.name_geometry);
        EXPECT_EQ(name->font().pointSize(), 8);
        EXPECT_EQ(name->styleSheet(), "QLabel {\n    border: none;\n}");
        EXPECT_EQ(name->lineWidth(), 0);

        auto* button = qobject_cast<QPushButton*>(kids[2]);
        ASSERT_NE(button, nullptr);
        // The button has the same place in all fourteen tiles, so it is written here once and has
        // no column in the table.
        EXPECT_EQ(button->geometry(), QRect(12, 100, 96, 32));
        EXPECT_EQ(button->font().pointSize(), 8);
        EXPECT_TRUE(button->isEnabled());
        // The prefix matches olympConnectBtn and olympConnectBtn_2, the two buttons whose sheet
        // ends without the semicolon and the line feed.
        const bool olymp_sheet = QByteArray(t.button).startsWith("olympConnectBtn");
        EXPECT_EQ(button->styleSheet(), QString::fromLatin1(olymp_sheet ? kConnectSheetNoEnd : kConnectSheet));

        auto* caption = qobject_cast<QLabel*>(kids[3]);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->geometry(), t.caption_geometry);
        EXPECT_EQ(caption->font().pointSize(), 7);
        // Compares two booleans, so it fails both when a caption listed as centred is not and when
        // one listed as not centred is.
        EXPECT_EQ(caption->alignment() == Qt::AlignCenter, t.centred);
        // These are the captions of the tiles "widget" and "widget_10", the same two whose buttons
        // have the shorter sheet. Their border rule is written with a blank and without a
        // semicolon.
        const bool plain_border = caption->objectName() == "label_5" || caption->objectName() == "label_28";
        EXPECT_EQ(caption->styleSheet(), plain_border ? "border: 0px" : "border:0px;");
        if (plain_border) {
            EXPECT_EQ(caption->lineWidth(), 0);
        }
    }
}

// The odd tile of the fifteen: no name label and two buttons, one for the live service and one for
// the test network. The size limit and sheets are the same as in the other tiles.
TEST(BrokerPageForm, BinanceTileHasTwoTouchingButtons)
{
    BuiltForm f;
    QWidget* tile = f.ui.widget_4;
    QList<QWidget*> kids;
    for (QObject* o : tile->children())
        if (auto* w = qobject_cast<QWidget*>(o))
            kids.append(w);
    ASSERT_EQ(kids.size(), 4);
    const char* order[] = {"label_10", "label_11", "binanceConnectBtn", "binanceTestConnectBtn"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kids[i]->objectName(), QString::fromLatin1(order[i]));
    EXPECT_EQ(tile->maximumSize(), QSize(120, 145));
    EXPECT_EQ(tile->styleSheet(), QString::fromLatin1(kTileSheet));
    EXPECT_EQ(f.ui.label_10->geometry(), QRect(40, 20, 41, 41));
    EXPECT_EQ(f.ui.label_11->geometry(), QRect(35, 67, 51, 20));
    EXPECT_EQ(f.ui.label_11->alignment(), Qt::AlignCenter);
    EXPECT_EQ(f.ui.label_11->styleSheet(), "border:0px;");
    // QRect::bottom() is the last row inside the rectangle, so the upper button, at 90 with a
    // height of 23, has its bottom at 112. Adding 1 gives 113, the top of the lower button: no gap
    // and no overlap.
    EXPECT_EQ(f.ui.binanceConnectBtn->geometry().bottom() + 1, f.ui.binanceTestConnectBtn->geometry().top());
    EXPECT_EQ(f.ui.binanceConnectBtn->styleSheet(), QString::fromLatin1(kConnectSheet));
    EXPECT_EQ(f.ui.binanceTestConnectBtn->styleSheet(), QString::fromLatin1(kConnectSheet));
}

// Checks the order of the tiles from left to right and the size the layout gives them, which can
// be read only after the form has been shown.
TEST(BrokerPageForm, RowsHoldTheirTilesInOrderAndTilesStaySmall)
{
    BuiltForm f;
    struct Row {
        QHBoxLayout* layout;
        QRect geometry;
        std::vector<const char*> tiles;
    };
    const Row rows[] = {
        {f.ui.horizontalLayout_2, {30, 70, 751, 161}, {"widget", "widget_3", "widget_6", "widget_2", "widget_5"}},
        {f.ui.horizontalLayout, {30, 300, 751, 161}, {"widget_4", "widget_9", "widget_8", "widget_18", "widget_19"}},
        {f.ui.horizontalLayout_3, {30, 520, 751, 161}, {"widget_10", "widget_11", "widget_12", "widget_13", "widget_14"}},
    };
    // Sizes from a layout are settled when the window is shown and its events are handled. Without
    // these two lines the width and height checks would measure values the rows had not set.
    f.host->show();
    QApplication::processEvents();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.layout->objectName().toStdString());
        EXPECT_EQ(r.layout->parentWidget()->geometry(), r.geometry);
        ASSERT_EQ(r.layout->count(), 5);
        for (int i = 0; i < 5; ++i) {
            QWidget* tile = r.layout->itemAt(i)->widget();
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->objectName(), QString::fromLatin1(r.tiles[i]));
            // No alignment means that a tile fills its cell as far as its maximum allows. With
            // equal stretch of 0, no tile is favoured over the others.
            EXPECT_EQ(r.layout->itemAt(i)->alignment(), Qt::Alignment());
            EXPECT_EQ(r.layout->stretch(i), 0);
            // Five tiles of at most 120 take up to 600 of the row's 751 pixels, so the limit can
            // really take effect and the rest becomes space around them.
            EXPECT_LE(tile->width(), 120);
            EXPECT_LE(tile->height(), 145);
            EXPECT_GT(tile->width(), 0);
        }
    }
    EXPECT_EQ(f.ui.layoutWidget->font().family(), "Roboto");
    EXPECT_EQ(f.ui.layoutWidget_2->font().family(), "Roboto");
}

// ---------------------------------------------------------------------------
// Geometry of widgets placed by hand

struct GeometryRow {
    const char* name;
    // Relative to the parent widget, not to the window. Negative values are allowed: label_17
    // starts at -20, -10, outside the page's top left corner.
    QRect geometry;
};

// Reads the coordinates as setupUi left them, without showing the form. Some overlaps are part of
// the design: label_17 spans x from -20 to 339 and groupBox starts at 310, above it because it was
// made later.
TEST(BrokerPageForm, FixedGeometries)
{
    const GeometryRow rows[] = {
        // start page
        {"label_17", {-20, -10, 360, 761}}, {"groupBox", {310, 16, 878, 714}}, {"label_16", {30, 260, 151, 20}},
        {"label_25", {30, 480, 131, 20}}, {"label_67", {30, 40, 171, 20}}, {"toolButton_2", {230, 620, 48, 48}},
        {"toolButton", {30, 620, 48, 48}}, {"label_6", {40, 40, 61, 61}}, {"stackedWidget_2", {20, 250, 281, 231}},
        {"line_3", {83, 640, 40, 16}}, {"line_4", {135, 640, 40, 16}}, {"line_5", {185, 640, 40, 16}},
        {"plainTextEdit", {13, 20, 241, 85}}, {"plainTextEdit_2", {13, 120, 241, 85}},
        {"plainTextEdit_3", {13, 20, 241, 85}}, {"plainTextEdit_4", {13, 120, 241, 85}},
        {"plainTextEdit_5", {13, 20, 241, 85}}, {"plainTextEdit_6", {13, 120, 241, 85}},
        // settings panel
        {"settingsGroupBox", {920, 80, 247, 641}}, {"groupBox_8", {25, 30, 200, 46}},
        {"groupBox_9", {25, 90, 101, 46}}, {"groupBox_10", {134, 90, 91, 46}}, {"groupBox_11", {26, 200, 96, 46}},
        {"groupBox_12", {30, 520, 96, 46}}, {"groupBox_13", {130, 200, 96, 46}}, {"groupBox_14", {133, 520, 96, 46}},
        {"label_32", {5, 2, 41, 14}}, {"label_37", {43, 1, 21, 16}}, {"label_40", {5, 2, 51, 16}},
        {"label_38", {32, 20, 41, 20}}, {"label_42", {5, 2, 61, 16}}, {"filter_tt", {70, 4, 12, 12}},
        {"label_39", {35, 20, 21, 20}}, {"label_44", {5, 2, 51, 15}}, {"label_50", {5, 1, 31, 15}},
        {"label_51", {30, 1, 21, 12}}, {"profit_tooltip", {80, 2, 12, 12}}, {"label_61", {80, 20, 16, 20}},
        {"label_52", {0, 2, 41, 12}}, {"label_54", {5, 1, 21, 15}}, {"label_55", {26, 1, 21, 12}},
        {"stoplost_tooltip", {80, 2, 12, 12}}, {"label_62", {80, 20, 21, 20}}, {"label_56", {24, 5, 91, 21}},
        {"label_57", {30, 140, 111, 20}}, {"startTradingBtn", {30, 590, 200, 38}}, {"checkBox", {33, 490, 21, 26}},
        {"label_60", {60, 490, 161, 20}}, {"checkBox_3", {33, 168, 21, 26}}, {"label_59", {57, 170, 131, 20}},
        {"martingle_tt", {200, 174, 12, 12}},
        // martingale and news panel
        {"mart_new_groupbox", {19, 250, 221, 241}}, {"groupBox_17", {10, 32, 96, 23}},
        {"groupBox_18", {110, 32, 96, 23}}, {"groupBox_19", {10, 58, 96, 23}}, {"groupBox_20", {110, 58, 96, 23}},
        {"groupBox_21", {10, 84, 96, 23}}, {"groupBox_24", {110, 84, 96, 23}}, {"groupBox_22", {10, 110, 96, 23}},
        {"groupBox_23", {110, 110, 96, 23}}, {"mulEdit_18", {3, 3, 41, 15}}, {"mulEdit_28", {3, 3, 41, 15}},
        {"mulEdit_20", {3, 3, 41, 15}}, {"mulEdit_26", {3, 3, 41, 15}}, {"mulEdit_22", {3, 3, 41, 15}},
        {"mulEdit_30", {3, 3, 41, 15}}, {"mulEdit_32", {3, 3, 41, 15}}, {"mulEdit_24", {3, 3, 41, 15}},
        {"checkBox_7", {13, 6, 21, 26}}, {"groupBox_26", {10, 179, 96, 46}}, {"groupBox_25", {110, 179, 96, 46}},
        {"checkBox_newsFilter", {13, 149, 21, 26}}, {"martingle_tt_2", {180, 12, 12, 12}},
        {"label_63", {37, 9, 131, 20}}, {"label_65", {40, 151, 121, 20}}, {"label_58", {5, 1, 61, 16}},
        {"label_46", {40, 22, 47, 12}}, {"stopLost_5", {10, 5, 48, 13}}, {"news_low_checkbox", {70, 5, 10, 10}},
        {"news_medium_checkbox", {70, 17, 10, 10}}, {"news_high_checkbox", {70, 30, 10, 10}},
        {"stopLost_6", {10, 17, 48, 13}}, {"stopLost_7", {10, 30, 48, 13}},
        // trade information panel and top bar
        {"tradeInfoBox", {15, 82, 898, 641}}, {"groupBox_4", {10, 0, 881, 104}}, {"groupBox_5", {40, 12, 331, 80}},
        {"groupBox_7", {750, 36, 91, 36}}, {"line", {30, 7, 16, 21}}, {"verticalLayoutWidget", {680, 20, 61, 71}},
        {"line_2", {0, 100, 901, 1}}, {"listWidget", {5, 101, 886, 521}}, {"TotalAmount", {10, 23, 301, 31}},
        {"label_27", {10, 57, 81, 16}}, {"TotalProfit", {85, 57, 71, 16}}, {"label_29", {470, 33, 81, 16}},
        {"label_34", {470, 51, 41, 16}}, {"label_30", {560, 33, 41, 16}}, {"label_31", {630, 33, 41, 16}},
        {"label_35", {560, 51, 31, 16}}, {"label_36", {630, 51, 31, 16}}, {"win_perc", {690, 51, 41, 16}},
        {"liveDemoSwitch", {4, 5, 31, 26}}, {"lineEdit", {44, 7, 41, 21}}, {"label_2", {30, 30, 28, 32}},
        {"switchBroker", {1073, 20, 101, 30}}, {"toolButton_6", {930, 20, 131, 30}},
        {"groupBox_16", {1075, 55, 101, 21}},
    };
    BuiltForm f;
    for (const auto& r : rows) {
        QWidget* w = f.get(r.name);
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->geometry(), r.geometry) << r.name;
    }
}

TEST(BrokerPageForm, FixedSizesAndPolicies)
{
    BuiltForm f;
    // The frame is 755 high while the page stack is 746, and its minimum equals its maximum, so it
    // cannot shrink to fit.
    EXPECT_EQ(f.ui.dashboardWidget->minimumSize(), QSize(1202, 755));
    EXPECT_EQ(f.ui.dashboardWidget->maximumSize(), QSize(1202, 755));
    // Minimum and maximum width are the same, so only the height is left free. Width and height
    // have to be read as separate rules here.
    EXPECT_EQ(f.ui.listWidget->minimumSize(), QSize(886, 0));
    EXPECT_EQ(f.ui.listWidget->maximumSize(), QSize(886, kQtMaxSize));
    for (const char* name : {"dashboardWidget", "settingsGroupBox", "tradeInfoBox", "listWidget", "groupBox"}) {
        QWidget* w = f.get(name);
        EXPECT_EQ(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed) << name;
        EXPECT_EQ(w->sizePolicy().verticalPolicy(), QSizePolicy::Fixed) << name;
    }
    EXPECT_EQ(f.ui.plainTextEdit_5->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    // The dashboard has to be the current page before the form is shown; the layout of a page that
    // is hidden in the stack need not have been worked out.
    f.ui.stackedWidget->setCurrentIndex(1);
    f.host->show();
    QApplication::processEvents();
    // The dashboard frame keeps its size although the page is smaller.
    EXPECT_EQ(f.ui.dashboardWidget->size(), QSize(1202, 755));
    EXPECT_EQ(f.ui.listWidget->width(), 886);
}

// ---------------------------------------------------------------------------
// Fonts

// The attributes each widget's own font sets. What a widget leaves unset
// is not checked: under style sheets Qt gives such a widget the
// application's value rather than its parent's.
TEST(BrokerPageForm, Fonts)
{
    // Each of the last three fields has a value that means "not set", and the loop skips that
    // check. A widget that gains an attribute not listed here is therefore not reported.
    struct FontRow {
        const char* name;
        const char* family;  // nullptr: not set by the widget
        int point_size;      // 0: not set by the widget
        int bold;            // -1: not set; else 0 or 1 (bold always with weight 75)
    };
    const FontRow rows[] = {
        {"stackedWidget", "Roboto", 0, -1}, {"groupBox", "Roboto", 7, -1}, {"label_16", "Roboto", 7, 1},
        {"label_67", "Roboto", 7, 1}, {"label_25", "Roboto", 7, 1}, {"label_12", "Arial Narrow", 7, -1},
        {"label", "Roboto", 0, -1}, {"olympLabel", "Roboto", 8, -1}, {"label_5", "Roboto", 7, -1},
        {"label_11", "Roboto", 7, -1}, {"toolButton", "Roboto", 0, -1}, {"label_6", "Roboto", 0, -1},
        {"stackedWidget_2", "Roboto", 0, -1}, {"plainTextEdit", nullptr, 11, 1}, {"plainTextEdit_2", nullptr, 9, -1},
        {"plainTextEdit_3", nullptr, 11, 1}, {"plainTextEdit_4", nullptr, 9, -1}, {"plainTextEdit_5", "Roboto", 11, 1},
        {"plainTextEdit_6", "Roboto", 9, -1}, {"line_3", "Roboto", 0, -1},
        {"dashboardWidget", "Roboto", 0, -1}, {"settingsGroupBox", "Roboto", 0, -1},
        {"label_56", "Roboto", 8, 1}, {"label_57", "Roboto", 8, 1}, {"startTradingBtn", "Roboto", 7, 1},
        {"label_60", "Roboto", 8, 1}, {"label_59", "Roboto", 8, 0}, {"label_32", "Roboto", 7, 0},
        {"label_37", "Roboto", 6, -1}, {"label_38", "Roboto", 8, 1}, {"label_39", "Roboto", 0, 1},
        {"label_61", "Roboto", 0, 1}, {"filter_tt", "Roboto", 0, -1}, {"amountEdit", nullptr, 0, 0},
        {"checkBox", "Roboto", 0, -1}, {"groupBox_17", "Roboto", 0, -1}, {"mulEdit_18", "Roboto", 7, 0},
        {"mulEdit_19", nullptr, 0, 0}, {"groupBox_22", "Roboto", 6, -1}, {"mulEdit_32", "Roboto", 7, 0},
        {"stopLost_5", "Roboto", 5, 0}, {"news_low_checkbox", "Roboto", 0, -1}, {"label_63", "Roboto", 8, 0},
        {"label_65", "Roboto", 8, 1}, {"label_58", "Roboto", 7, 0}, {"label_46", nullptr, 0, 1},
        {"tradeInfoBox", "Roboto", 0, -1}, {"TotalAmount", "Roboto", 16, 1}, {"label_27", "Roboto", 7, -1},
        {"TotalProfit", "Roboto", 7, -1}, {"label_29", "Roboto", 6, 1}, {"label_34", "Roboto", 7, -1},
        {"label_30", "Roboto", 6, 1}, {"label_31", "Roboto", 6, 1}, {"label_35", "Roboto", 7, -1},
        {"label_36", "Roboto", 7, -1}, {"win_perc", "Roboto", 7, -1}, {"line", "Roboto", 0, -1},
        {"lineEdit", "Roboto", 8, 1}, {"liveDemoSwitch", "Roboto", 0, -1}, {"listWidget", "Roboto", 0, -1},
        {"label_2", "Roboto", 0, -1}, {"switchBroker", "Roboto", 8, -1}, {"toolButton_6", "Roboto", 8, -1},
        {"groupBox_16", "Roboto", 0, -1}, {"label_43", "Roboto", 6, -1},
    };
    BuiltForm f;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget* w = f.get(r.name);
        ASSERT_NE(w, nullptr);
        const QFont font = w->font();
        if (r.family) {
            EXPECT_EQ(font.family(), QString::fromLatin1(r.family));
        }
        if (r.point_size) {
            EXPECT_EQ(font.pointSize(), r.point_size);
        }
        if (r.bold >= 0) {
            // bold() is true for other heavy weights as well, so the exact weight is checked next
            // to it: 75 is Qt's bold and 50 its normal on the scale used here.
            EXPECT_EQ(font.bold(), r.bold == 1);
            EXPECT_EQ(font.weight(), r.bold == 1 ? 75 : 50);
        }
    }
    EXPECT_FALSE(f.ui.amountEdit->font().italic());
    EXPECT_FALSE(f.ui.mulEdit_19->font().italic());
    EXPECT_FALSE(f.ui.label_31->font().italic());
    EXPECT_FALSE(f.ui.label_46->font().italic());
    EXPECT_FALSE(f.ui.label_43->font().underline());
    EXPECT_FALSE(f.ui.label_43->font().kerning());
    // verticalLayoutWidget is the one widget of the dashboard without a font of its own.
    EXPECT_FALSE(f.ui.verticalLayoutWidget->testAttribute(Qt::WA_SetFont));
    // The counterpart to the line above it: a widget with a font of its own has the attribute set,
    // which shows that the false result there says something.
    EXPECT_TRUE(f.ui.tradeInfoBox->testAttribute(Qt::WA_SetFont));
}

// Shown with the program's application font (Roboto 9 pt) and its style
// sheets, nothing inside the tiles' frame falls back to the application's
// size: the headings show the frame's 7 pt, and no text inside shows 9 pt.
TEST(BrokerPageForm, NothingInTheTilesFrameShowsTheApplicationSize)
{
    // The application font is shared by the whole test program, so it is remembered here and put
    // back by the guard below. Otherwise later tests would depend on whether this one had run.
    const QFont before = QApplication::font();
    struct Restore {
        QFont font;
        // Runs on each way out of the test. The guard is declared before the form and so is
        // destroyed after it: the font changes back only when no widget of this form is left.
        ~Restore() { QApplication::setFont(font); }
    } restore{before};
    // The 9 points are the telltale: the widgets in this frame set 7 or 8, so a 9 can only have
    // come from the application. It is set before the form is built, so that the widgets start out
    // with it.
    QFont program("Roboto");
    program.setPointSize(9);
    QApplication::setFont(program);

    BuiltForm f;
    f.host->show();
    QApplication::processEvents();
    for (const char* heading : {"label_16", "label_25", "label_67"}) {
        SCOPED_TRACE(heading);
        EXPECT_EQ(f.get(heading)->font().pointSize(), 7);
        // The widget's font says what was asked for, QFontInfo what the font system really
        // supplies. Both must be 7, so a substituted size would be noticed.
        EXPECT_EQ(QFontInfo(f.get(heading)->font()).pointSize(), 7);
    }
    int texts = 0;
    for (QWidget* w : f.ui.groupBox->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // Keeps only labels and buttons that have text. Either cast may give null, and the test
        // for null comes first in each half, so the text is never read through a null pointer.
        if (!(label && !label->text().isEmpty()) && !(button && !button->text().isEmpty()))
            continue;  // containers and pictures show no text
        SCOPED_TRACE(w->objectName().toStdString());
        ++texts;
        EXPECT_NE(w->font().pointSize(), 9);
    }
    // Makes sure the loop had something to check: an empty search would pass every comparison. By
    // the captions table there are 48 such texts, 3 in each of the fourteen regular tiles, 3 in
    // the Binance tile and 3 headings.
    EXPECT_GT(texts, 20);
}

// ---------------------------------------------------------------------------
// Style sheets

TEST(BrokerPageForm, StyleSheets)
{
    // Sheets used by several widgets are kept in variables, so that a change is made once. They
    // have to match to the last character.
    const char* value_box =
        "QGroupBox{\nbackground-color:#1D273A;\nborder:0px;\nborder-radius:4px;\n}\nQLineEdit{\nborder:0px;\n"
        "background-color:#1D273A;\ncolor:#FFFFFF\n}";
    const char* caption_edit = "QLineEdit{\ncolor:#FFFFFF;\nbackground-color:#1D273A;\nborder:0px;\n}";
    const char* value_caption = "QLabel{\ncolor:rgba(255,255,255,0.8)\n}\n";
    // This and stat_label further down draw the same white text but differ in a semicolon and a
    // closing line feed, so they cannot be merged while the comparison is exact.
    const char* white_label = "QLabel{\ncolor:#FFFFFF;\n}";
    const char* boxed_unit = "QLabel{\ncolor:#FFFFFF;\nbackground-color:#1D273A;\n}";
    const char* stat_label = "QLabel{\ncolor:#FFFFFF\n}\n";
    const char* borderless = "QGroupBox{\nborder:0px;\n}";
    // An empty text means that the widget has no sheet of its own. It may still be styled by an
    // ancestor: label_25 is empty here and gets its white colour from the QLabel rule of groupBox.
    const TextRow rows[] = {
        {"groupBox",
         "QGroupBox {\n    background-color: #0F141E;\n    border-radius: 12px;\n}\n\nQGroupBox::title {\n"
         "    subcontrol-origin: margin;\n    subcontrol-position: top center;\n    padding: 5px;\n"
         "    color: white;\n    background-color: #0F141E;\n    border: 1px solid #0F141E;\n"
         "    border-top-left-radius: 12px;\n    border-top-right-radius: 12px;\n}\nQLabel{\ncolor:#FFFFFF\n}"},
        {"toolButton", "QToolButton{\nborder-radius:20px;\n}"},
        {"toolButton_2", "QToolButton{\nborder-radius:20px;\n}"},
        {"stackedWidget_2", "background-color:transparent;\ncolor:rgb(255, 255, 255)"},
        {"plainTextEdit_5", "color:#FFFFFF"}, {"plainTextEdit", ""}, {"label_17", ""}, {"line_3", ""},
        {"label_25", ""},
        {"dashboardWidget", "QWidget#dashboardWidget{\nbackground-color:#080B10;\n}"},
        {"settingsGroupBox", "QGroupBox#settingsGroupBox{\nbackground-color:#0F141E;\nborder-radius:12px;\n}"},
        {"groupBox_8",
         "QGroupBox{\nbackground-color:#1D273A;\nborder:1px rgba(29,39,58,0.8);\nborder-radius:4px;\n}\nQLineEdit{\n"
         "border:0px;\nbackground-color:#1D273A;\ncolor:#FFFFFF\n}"},
        {"groupBox_9", value_box}, {"groupBox_10", value_box}, {"groupBox_11", value_box}, {"groupBox_12", value_box},
        {"groupBox_13", value_box}, {"groupBox_14", value_box}, {"groupBox_17", value_box}, {"groupBox_22", value_box},
        {"groupBox_25", value_box}, {"groupBox_26", value_box},
        {"label_32", value_caption}, {"label_40", value_caption}, {"label_42", value_caption},
        {"label_44", value_caption}, {"label_50", value_caption}, {"label_52", value_caption},
        {"label_54", value_caption}, {"label_58", value_caption},
        {"label_37", "color:#2772FF"}, {"label_51", "color:#2772FF"}, {"label_55", "color:#2772FF"},
        {"label_38", boxed_unit}, {"label_39", boxed_unit},
        {"label_61", white_label}, {"label_62", white_label}, {"label_60", white_label}, {"label_59", white_label},
        {"label_63", white_label}, {"label_65", white_label},
        {"label_56", "QLabel{\ncolor:#FFFFFF\n}\n"}, {"label_57", "QLabel{\ncolor:#FFFFFF\n}"},
        {"startTradingBtn",
         "QPushButton{\nbackground-color: rgb(47, 80, 255);\nborder-radius: 9px;\ncolor:#FFFFFF;\n}\n"
         "QPushButton:checked {\nbackground: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0  #A91FBF , stop: 1 "
         "#FF8F27);\n  }\nQPushButton:checked:hover {\nbackground: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0"
         "  #A91FBF , stop: 1 #FF8F27);\n  }\nQPushButton:hover{\nbackground-color:rgba(47, 80, 255, 0.8);\n"
         "border-radius: 9px;\ncolor:#FFFFFF;\n\n}"},
        {"checkBox", ""}, {"martingle_tt", ""}, {"filter_tt", ""},
        {"mart_new_groupbox", "QGroupBox {\n    background: transparent;\n    border: 0px\n}"},
        {"mulEdit_18", caption_edit}, {"mulEdit_24", caption_edit}, {"stopLost_5", caption_edit},
        {"stopLost_7", caption_edit}, {"label_46", "color: rgb(255, 255, 255);"}, {"checkBox_7", ""},
        {"news_low_checkbox", ""},
        {"tradeInfoBox",
         "QGroupBox#tradeInfoBox{\nbackground-color:#0F141E;\nborder-radius:12px;\n}\nQHorizontalLine{\n"
         "color:#1D273A\n}\n"},
        {"groupBox_4", borderless}, {"groupBox_5", borderless},
        {"groupBox_7",
         "QGroupBox{\nborder:0px;\nborder-radius:9px;\nbackground-color:#1D273A\n}\nQGroupBox:hover{\nborder:0px;\n"
         "border-radius:9px;\nbackground-color:rgba(22, 29, 44, 0.8);\n}\nQHorizontalLine{\ncolor:#FFFFFF\n}"},
        {"line", ""}, {"line_2", "border:1px     solid #1D273A\n\n"},
        {"TotalAmount", stat_label}, {"label_27", stat_label}, {"label_34", stat_label}, {"win_perc", stat_label},
        {"TotalProfit", "color:#05FF1E"}, {"label_29", "color:#526692"}, {"label_30", "color:#526692"},
        {"label_31", "color:#526692"}, {"label_35", "QLabel{\ncolor:#07D01E\n}\n"},
        {"label_36", "QLabel{\ncolor:#FF7676\n}\n"},
        {"liveDemoSwitch",
         "QToolButton{\nbackground-color:#1D273A;\nborder:0px;\n}\nQToolButton:hover{\nbackground-color:rgba(22, 29, "
         "44, 0.8);\nborder:0px;\n}"},
        {"lineEdit", "QLineEdit{\ncolor:#FFFFFF;\nborder:0px;\nbackground-color:#1D273A;\n}\n"},
        {"listWidget", "QWidget#listWidget{\nbackground-color:#0F141E;\n}"},
        {"switchBroker",
         "QToolButton{\ntext-align: center;\nbackground-color:#1D273A;\nborder:0px;\ncolor:#FFFFFF;\nborder-radius:9px;"
         "\npadding:3px 5px 3px 5px;\n}\nQToolButton:hover{\ntext-align: center;\nbackground-color:rgba(22, 29, 44, "
         "0.8);\nborder:0px;\ncolor:#FFFFFF;\nborder-radius:9px;\npadding:3px 5px 3px 5px;\n}\n"},
        {"toolButton_6",
         "QToolButton{\nbackground-color:#1D273A;\nborder:0px;\ncolor:#FFFFFF;\nborder-radius:9px;\npadding:3px 5px 3px "
         "5px;\n}\nQToolButton:hover{\nbackground-color:rgba(22, 29, 44, 0.8);\nborder:0px;\ncolor:#FFFFFF;\n"
         "border-radius:9px;\npadding:3px 5px 3px 5px;\n}\n"},
        {"groupBox_16",
         "QGroupBox{\nborder:0px;\nbackground-color:rgba(244, 106, 97,0.2);\nborder-radius:9px;\n}"},
        {"label_43", "QLabel{\ncolor:#F47961\n}\n"}, {"label_2", ""},
    };
    BuiltForm f;
    // The length is checked apart from the text. Whoever changes the sheet of groupBox has to
    // adjust this number together with the first row of the table.
    EXPECT_EQ(f.ui.groupBox->styleSheet().size(), 350);
    for (const auto& r : rows) {
        QWidget* w = f.get(r.name);
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->styleSheet(), QString::fromLatin1(r.text)) << r.name;
    }
    // Every step box and the pause and level boxes share the value box sheet.
    for (const char* name : {"groupBox_18", "groupBox_19", "groupBox_20", "groupBox_21", "groupBox_23", "groupBox_24"})
        EXPECT_EQ(f.get(name)->styleSheet(), QString::fromLatin1(value_box)) << name;
}

// ---------------------------------------------------------------------------
// States and flags the window relies on

TEST(BrokerPageForm, InitialStatesAndFlags)
{
    // Collects the properties of a fresh form that are not geometry, font or sheet. One form
    // serves the whole test, so a click made in one block has to be undone before the next block
    // relies on the state.
    BuiltForm f;
    // check boxes
    for (const char* name : {"checkBox", "checkBox_3", "checkBox_7", "checkBox_newsFilter", "news_low_checkbox",
                             "news_medium_checkbox", "news_high_checkbox"}) {
        auto* box = f.get<QCheckBox>(name);
        EXPECT_FALSE(box->isChecked()) << name;
        EXPECT_TRUE(box->isEnabled()) << name;
        EXPECT_EQ(box->font().family(), "Roboto") << name;
    }
    // These two boxes stand beside "Auto Martingale" and "Manual Martingale". The form does not
    // make them exclude each other: checking one leaves the other as it is.
    EXPECT_FALSE(f.ui.checkBox_3->autoExclusive());
    EXPECT_FALSE(f.ui.checkBox_7->autoExclusive());

    // start button: checkable, toggles per click, text left to the window
    QPushButton* start = f.ui.startTradingBtn;
    EXPECT_TRUE(start->isCheckable());
    EXPECT_FALSE(start->isChecked());
    EXPECT_TRUE(start->icon().isNull());
    // The first click switches the button on and the second off again, so it ends in the state it
    // started in. The caption check afterwards shows that toggling alone does not change the text.
    start->click();
    EXPECT_TRUE(start->isChecked());
    start->click();
    EXPECT_FALSE(start->isChecked());
    EXPECT_EQ(start->text(), "Start Trading");

    // step captions are disabled; level captions are plain editable fields
    for (const char* name : {"mulEdit_18", "mulEdit_28", "mulEdit_20", "mulEdit_26", "mulEdit_22", "mulEdit_30",
                             "mulEdit_32", "mulEdit_24"}) {
        auto* edit = f.get<QLineEdit>(name);
        // The field is blocked by being disabled, while read-only stays off. Enabling it would
        // therefore make it editable straight away.
        EXPECT_FALSE(edit->isEnabled()) << name;
        EXPECT_FALSE(edit->isReadOnly()) << name;
        EXPECT_EQ(edit->alignment(), Qt::AlignCenter) << name;
    }
    for (const char* name : {"stopLost_5", "stopLost_6", "stopLost_7"}) {
        auto* edit = f.get<QLineEdit>(name);
        EXPECT_TRUE(edit->isEnabled()) << name;
        EXPECT_FALSE(edit->isReadOnly()) << name;
    }

    // account mode field
    EXPECT_TRUE(f.ui.lineEdit->isReadOnly());
    EXPECT_FALSE(f.ui.lineEdit->hasFrame());
    EXPECT_EQ(f.ui.lineEdit->alignment(), Qt::AlignCenter);

    // top bar buttons
    EXPECT_FALSE(f.ui.switchBroker->isEnabled());
    EXPECT_FALSE(f.ui.switchBroker->isCheckable());
    EXPECT_EQ(f.ui.switchBroker->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(f.ui.switchBroker->arrowType(), Qt::NoArrow);
    EXPECT_FALSE(f.ui.toolButton_6->isCheckable());
    EXPECT_TRUE(f.ui.toolButton_6->isEnabled());
    EXPECT_EQ(f.ui.toolButton_6->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(f.ui.toolButton_6->arrowType(), Qt::NoArrow);
    EXPECT_TRUE(f.ui.liveDemoSwitch->isEnabled());
    // Compared with a newly made tool button and not with a number, because the default icon size
    // depends on the style in use.
    EXPECT_EQ(f.ui.liveDemoSwitch->iconSize(), QToolButton().iconSize());
    EXPECT_FALSE(f.ui.toolButton->autoRepeat());
    EXPECT_FALSE(f.ui.toolButton_2->autoRepeat());
    // Only the icon is drawn, so the "..." found by the Captions test does not appear on the
    // button.
    EXPECT_EQ(f.ui.toolButton->toolButtonStyle(), Qt::ToolButtonIconOnly);

    // trade list
    QListWidget* list = f.ui.listWidget;
    EXPECT_EQ(list->count(), 0);
    // Without sorting, entries stay in the order and place in which they are inserted.
    EXPECT_FALSE(list->isSortingEnabled());
    EXPECT_FALSE(list->hasAutoScroll());
    EXPECT_EQ(list->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list->frameShadow(), QFrame::Plain);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // gauge place: empty layout, win_perc empty
    EXPECT_EQ(f.ui.cp_vlayout->count(), 0);
    EXPECT_TRUE(f.ui.win_perc->text().isEmpty());

    // carousel text boxes: no vertical bars; bodies no horizontal bar either
    for (const char* name : {"plainTextEdit", "plainTextEdit_3", "plainTextEdit_5"}) {
        auto* box = f.get<QPlainTextEdit>(name);
        EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded) << name;
        EXPECT_EQ(box->frameShape(), QFrame::NoFrame) << name;
        EXPECT_EQ(box->lineWidth(), 0) << name;
        EXPECT_FALSE(box->isReadOnly()) << name;
    }
    for (const char* name : {"plainTextEdit_2", "plainTextEdit_4", "plainTextEdit_6"}) {
        auto* box = f.get<QPlainTextEdit>(name);
        EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
        EXPECT_EQ(box->frameShape(), QFrame::NoFrame) << name;
        EXPECT_EQ(box->frameShadow(), QFrame::Plain) << name;
        EXPECT_EQ(box->lineWidth(), 0) << name;
    }
    EXPECT_EQ(f.ui.stackedWidget_2->lineWidth(), 0);
    EXPECT_FALSE(f.ui.stackedWidget_2->autoFillBackground());

    // lines
    for (const char* name : {"line_3", "line_4", "line_5"}) {
        auto* line = f.get<QFrame>(name);
        EXPECT_EQ(line->frameShape(), QFrame::HLine) << name;
        EXPECT_EQ(line->frameShadow(), QFrame::Plain) << name;
        EXPECT_EQ(line->lineWidth(), 2) << name;
    }
    EXPECT_EQ(f.ui.line->frameShape(), QFrame::VLine);
    EXPECT_EQ(f.ui.line->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(f.ui.line_2->frameShape(), QFrame::HLine);
    EXPECT_EQ(f.ui.line_2->frameShadow(), QFrame::Sunken);

    // labels whose scaling the form fixes
    const std::pair<const char*, bool> scaled[] = {
        {"label_17", true},  {"label_6", false},         {"label_18", true},     {"label_19", true},
        {"label_2", true},   {"martingle_tt", false},    {"martingle_tt_2", false}, {"filter_tt", false},
        {"profit_tooltip", false}, {"stoplost_tooltip", true}, {"label_60", true}, {"label_65", true},
    };
    // Without scaling, the picture keeps its own size: the 46 x 53 logo has room in label_6, which
    // is 61 x 61. The same file in label_2, 28 x 32, is scaled down to fit.
    for (const auto& [name, on] : scaled)
        EXPECT_EQ(f.get<QLabel>(name)->hasScaledContents(), on) << name;
    EXPECT_FALSE(f.ui.label_17->autoFillBackground());

    // no help mark carries a tool tip of its own
    for (const char* name : {"filter_tt", "profit_tooltip", "stoplost_tooltip", "martingle_tt", "martingle_tt_2"})
        EXPECT_TRUE(f.get(name)->toolTip().isEmpty()) << name;

    // everything else enabled and shown within its page
    for (QWidget* w : f.ui.startPage->findChildren<QWidget*>())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // isHidden() is used because the form is never shown here: isVisible() would be false for
    // everything, while isHidden() is true only for a child that was hidden on purpose.
    for (QWidget* w : f.host->findChildren<QWidget*>()) {
        // Qt's own inner parts and the stacks' pages are shown and hidden by their owners.
        if (w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<QStackedWidget*>(w->parentWidget()))
            continue;
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    }
}

// Keyboard focus follows the order of making: no tab order is set.
TEST(BrokerPageForm, TabOrderOfTheSettingsPanel)
{
    // The order does not follow the step captions. Going by the fields' boxes, Tab visits the
    // steps as 1, 3, 5, 8, 4, 2, 6, 7, with other widgets in between.
    BuiltForm f;
    const char* expected[] = {
        "amountEdit", "durationEdit", "probabilityEdit", "mulEdit", "MaxProfit", "stepsEdit", "stopLost",
        "startTradingBtn", "checkBox", "checkBox_3", "mulEdit_19", "mulEdit_21", "mulEdit_23", "checkBox_7",
        "mulEdit_25", "mulEdit_27", "pause_time", "stopLost_5", "news_low_checkbox", "news_medium_checkbox",
        "news_high_checkbox", "stopLost_6", "stopLost_7", "checkBox_newsFilter", "mulEdit_29", "mulEdit_31",
        "mulEdit_33",
    };
    QStringList order;
    QWidget* panel = f.ui.settingsGroupBox;
    // The focus chain is a ring through the whole window, so the loop needs two ends: being back
    // at the panel, or meeting the first widget outside it. The second is enough because the
    // panel's widgets were made in one run and lie together in the chain.
    for (QWidget* w = panel->nextInFocusChain(); w != panel; w = w->nextInFocusChain()) {
        if (!panel->isAncestorOf(w))
            break;
        // A spin box hands its focus to its inner editor; name the spin box.
        QWidget* who = w;
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && w->parentWidget()->focusProxy() == w)
            who = w->parentWidget();
        // Leaves out what Tab does not stop at: widgets that pass their focus on, those without a
        // tab focus policy, such as labels and boxes, and disabled ones. The last condition
        // removes the step captions, while the enabled level captions stopLost_5 to stopLost_7
        // remain.
        if (w->focusProxy() || !(who->focusPolicy() & Qt::TabFocus) || !who->isEnabled())
            continue;
        order << who->objectName();
    }
    QStringList want;
    for (const char* name : expected)
        want << QString::fromLatin1(name);
    // Comparing the whole lists catches a missing stop, an extra one and a changed order alike.
    EXPECT_EQ(order, want);
}

// ---------------------------------------------------------------------------
// Pictures and icons

struct PictureRow {
    const char* widget;
    const char* path;
    // The size of the file, not of the label that shows it: label_17 is 360 x 761 while its
    // picture is 421 x 746.
    QSize size;
};

// Every picture path of the form with the picture's own size; 23 paths.
const PictureRow kPixmaps[] = {
    {"label_17", ":/Icons/backgroundImg.png", {421, 746}},
    {"label_6", ":/Icons/PexaronLog.png", {46, 53}},
    {"label_2", ":/Icons/PexaronLog.png", {46, 53}},
    {"label", ":/Icons/OlympTradeIcon.png", {41, 42}},
    {"label_8", ":/Icons/VO_VaviveIcon.png", {44, 44}},
    {"label_14", ":/Icons/PocketOptionIcon.png", {41, 32}},
    {"label_4", ":/Icons/QuotexIcon.png", {39, 44}},
    {"label_10", ":/Icons/BinanceIcon.png", {44, 44}},
    {"label_23", ":/Icons/bybit.png", {57, 23}},
    {"label_20", ":/Icons/kranken.png", {40, 32}},
    {"label_73", ":/Icons/mexc.png", {40, 25}},
    {"label_75", ":/Icons/Bitmex.png", {40, 25}},
    {"label_26", ":/Icons/Ameri_trade.png", {45, 40}},
    {"label_41", ":/Icons/IG_Group.png", {44, 38}},
    {"label_47", ":/Icons/Inetractive_brokers.png", {24, 45}},
    {"label_49", ":/Icons/Exness.png", {67, 33}},
    {"label_53", ":/Icons/Swissquote.png", {38, 38}},
    {"filter_tt", ":/Icons/help.png", {12, 12}},
    {"profit_tooltip", ":/Icons/help.png", {12, 12}},
    {"stoplost_tooltip", ":/Icons/help.png", {12, 12}},
    {"martingle_tt", ":/Icons/help.png", {12, 12}},
    {"martingle_tt_2", ":/Icons/help.png", {12, 12}},
    {"label_18", ":/Icons/blur_page1_bk.png", {1201, 739}},
    {"label_19", ":/Icons/blur_trade_page_bk.jpg", {1204, 742}},
};

struct IconRow {
    const char* widget;
    const char* path;
    QSize size;
    // An empty size, as in the row for liveDemoSwitch, makes ButtonsShowTheirIcons skip the check.
    // A default-made QSize has -1 for both sides and counts as empty.
    QSize icon_size;  // empty: the button's default
};

const IconRow kIcons[] = {
    {"toolButton", ":/Icons/prev.png", {49, 48}, {48, 48}},
    {"toolButton_2", ":/Icons/next.png", {49, 48}, {48, 48}},
    {"liveDemoSwitch", ":/Icons/switchMode.png", {13, 14}, {}},
    {"switchBroker", ":/Icons/OlympTradeIcon.png", {41, 42}, {17, 17}},
    {"toolButton_6", ":/Icons/TradingViewIcon.png", {123, 123}, {25, 25}},
};

// Loads the files directly from the program's resources, without the form. If this test fails
// together with the two below, the picture itself is at fault and not the widget that shows it.
TEST(BrokerPageForm, EveryPicturePathLoadsAtItsSize)
{
    std::set<std::string> paths;
    for (const auto& p : kPixmaps)
        paths.insert(p.path);
    for (const auto& i : kIcons)
        paths.insert(i.path);
    // A set counts shared files once. The 24 label rows name 19 different files, since the logo is
    // used twice and the help mark five times; the icons add 4, because OlympTradeIcon.png is
    // already among them. That makes 23.
    EXPECT_EQ(paths.size(), 23u);
    for (const auto& p : kPixmaps) {
        QImage image(QString::fromLatin1(p.path));
        EXPECT_FALSE(image.isNull()) << p.path;
        EXPECT_EQ(image.size(), p.size) << p.path;
    }
    for (const auto& i : kIcons) {
        QImage image(QString::fromLatin1(i.path));
        EXPECT_FALSE(image.isNull()) << i.path;
        EXPECT_EQ(image.size(), i.size) << i.path;
    }
}

TEST(BrokerPageForm, LabelsShowTheirPictures)
{
    BuiltForm f;
    for (const auto& p : kPixmaps) {
        SCOPED_TRACE(p.widget);
        auto* label = f.get<QLabel>(p.widget);
        ASSERT_NE(label, nullptr);
        // Asks for the pixmap by value, so a label without one gives a null pixmap to test and no
        // pointer to check. The pixmap is the original, unscaled, even where the label stretches
        // it on screen.
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), p.size);
        // A pixel by pixel equality would be too strict here, because the shown picture has been
        // converted on its way through a pixmap; same_picture allows for that.
        EXPECT_TRUE(same_picture(shown.toImage(), QImage(QString::fromLatin1(p.path))));
    }
}

TEST(BrokerPageForm, ButtonsShowTheirIcons)
{
    BuiltForm f;
    for (const auto& i : kIcons) {
        SCOPED_TRACE(i.widget);
        auto* button = f.get<QAbstractButton>(i.widget);
        ASSERT_NE(button, nullptr);
        const QIcon icon = button->icon();
        ASSERT_FALSE(icon.isNull());
        // Exactly one size, so the icon was given one picture for this mode and state. A second
        // file added for a sharper display would fail here.
        EXPECT_EQ(icon.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>{i.size});
        // The icon is asked for at the size of its file, so that no scaling takes place that would
        // change pixels before the comparison.
        EXPECT_TRUE(same_picture(icon.pixmap(i.size, QIcon::Normal, QIcon::Off).toImage(),
                                 QImage(QString::fromLatin1(i.path))));
        if (!i.icon_size.isEmpty()) {
            EXPECT_EQ(button->iconSize(), i.icon_size);
        }
    }
}

// The Deriv picture is a file beside the program, two folders above the
// working folder; its absence leaves the label blank without an error.
TEST(BrokerPageForm, DerivPictureComesFromTheWorkingFolder)
{
    // Declared first and therefore destroyed last. By the time the folder is deleted, the guard
    // below has already moved the program out of it; some systems refuse to remove a working
    // folder that is in use.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The working folder belongs to the whole process, so leaving it changed would affect the
    // tests that follow. The ASSERTs below can end the test early, and the guard's destructor
    // covers those exits as well.
    const QString before = QDir::currentPath();
    struct Restore {
        QString path;
        ~Restore() { QDir::setCurrent(path); }
    } restore{before};

    // Two levels are made below "run" because the picture is looked for two folders up: from
    // run/a/b that is run, so the file sought is run/image/deriv.png.
    ASSERT_TRUE(QDir(dir.path()).mkpath("run/a/b"));
    ASSERT_TRUE(QDir::setCurrent(dir.filePath("run/a/b")));
    {
        // At this point the image folder does not exist, so this form shows the case without the
        // file. The braces end the form's life before the file is created.
        BuiltForm f;
        EXPECT_TRUE(f.ui.label_12->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(f.ui.label_12->text().isEmpty());
    }

    ASSERT_TRUE(QDir(dir.path()).mkpath("run/image"));
    // The copy built into the program serves as the source, so the test needs no file from
    // outside. It is asserted first, since a null image could not be saved.
    const QImage deriv(":/Icons/deriv.png");
    ASSERT_FALSE(deriv.isNull());
    ASSERT_TRUE(deriv.save(dir.filePath("run/image/deriv.png")));
    {
        // A new form is needed: the picture is read while the form is being built, so the earlier
        // one would not have noticed the file.
        BuiltForm f;
        const QPixmap shown = f.ui.label_12->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), deriv.size());
        EXPECT_TRUE(f.ui.label_12->hasScaledContents());
    }
}

// ---------------------------------------------------------------------------
// A look at the whole thing: both main pages render at full size on the dark
// background, with the panels' own colours where nothing lies on them.

QColor pixel(const QImage& image, QPoint at)
{
    // The point is in the image's own coordinates. Outside the image Qt returns an invalid colour,
    // which does not equal any of the expected ones.
    return image.pixelColor(at);
}

// Samples single points and does not compare whole images, because text and antialiased edges vary
// between systems. The points lie where only a panel's own background is drawn, so moving a widget
// over one of them means choosing another point.
TEST(BrokerPageForm, RendersBothPagesDark)
{
    BuiltForm f;
    f.host->show();
    QApplication::processEvents();
    // When the variable is not set the string is empty and no file is written. The snapshots are
    // for looking at; no check here depends on them.
    const QString snapshots = qEnvironmentVariable("PEXARON_FORM_SNAPSHOT_DIR");

    const QImage start = f.host->grab().toImage();
    // The coordinates below hold only for an image of exactly this size. On a display with a scale
    // factor the grabbed image would be larger and the points would fall elsewhere, so the test
    // stops here.
    ASSERT_EQ(start.size(), QSize(1202, 746));
    // The tiles' frame starts at 310 and is 878 wide, so it ends before 1188; x 1196 lies in the
    // narrow strip between it and the edge of the window at 1202.
    EXPECT_EQ(pixel(start, {1196, 300}), QColor("#080B10"));  // page beside the tiles' frame
    // Written as the frame's corner plus a place inside it. The rows of tiles span x from 30 to
    // 780 within the frame, so 850 is to the right of them.
    EXPECT_EQ(pixel(start, {310 + 850, 16 + 250}), QColor("#0F141E"));  // inside the frame, beside the rows
    // Grabbed on its own, so the point is relative to the tile: x 10 is left of the picture and
    // the caption, y 65 is above the button, and both are clear of the 2 pixel border.
    const QImage tile = f.ui.widget_3->grab().toImage();
    EXPECT_EQ(pixel(tile, {10, 65}), QColor("#161D2C"));
    if (!snapshots.isEmpty())
        start.save(snapshots + "/broker_page_start.png");

    // The page change is followed by processEvents so that the dashboard is laid out and polished
    // before it is grabbed.
    f.ui.stackedWidget->setCurrentIndex(1);
    QApplication::processEvents();
    const QImage dashboard = f.host->grab().toImage();
    ASSERT_EQ(dashboard.size(), QSize(1202, 746));
    const QImage settings = f.ui.settingsGroupBox->grab().toImage();
    // The widgets in this panel start at x 19, so at x 5 the panel itself shows.
    EXPECT_EQ(pixel(settings, {5, 300}), QColor("#0F141E"));
    const QImage info = f.ui.tradeInfoBox->grab().toImage();
    // The list starts at x 5, so x 2 is in the thin margin to the left of it.
    EXPECT_EQ(pixel(info, {2, 300}), QColor("#0F141E"));
    const QImage dash = f.ui.dashboardWidget->grab().toImage();
    EXPECT_EQ(pixel(dash, {600, 40}), QColor("#080B10"));  // top bar between logo and buttons
    if (!snapshots.isEmpty())
        dashboard.save(snapshots + "/broker_page_dashboard.png");
}

}  // namespace
