// The log viewer's form built offscreen on a plain tab widget: its object
// tree in order, its texts, and a second text pass changing nothing.

// The form lives in the core library's source tree; the relative path lets
// this test's own AUTOUIC step compile the same .ui file.
#include "../../src/ui_Log_Viewer.h"

#include "logview_fixture.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>

namespace {

// setupUi makes the widgets children of host, so host deletes them and ui merely holds plain
// pointers into that tree. Those pointers are valid as long as the BuiltForm lives, which is why
// both sit in one object.
struct BuiltForm {
    BuiltForm() { ui.setupUi(&host); }
    QTabWidget host;
    Ui_TabWidget ui;
};

std::vector<std::string> items(const QComboBox* box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i).toStdString());
    return out;
}

std::vector<std::string> headers(const QTableWidget* table)
{
    std::vector<std::string> out;
    for (int c = 0; c < table->columnCount(); ++c) {
        // Qt returns null for a column whose header item was not set. The placeholder makes such a
        // column show up as a readable mismatch instead of a null dereference.
        const QTableWidgetItem* item = table->horizontalHeaderItem(c);
        out.push_back(item ? item->text().toStdString() : "<no header item>");
    }
    return out;
}

// Everything the text pass sets, in one value.
struct Texts {
    std::string title;
    std::vector<std::string> pages, labels, account, time, account_trade, stats_headers, trade_headers;
    // The indexes start at -1, Qt's value for no current entry, so a Texts that was not filled
    // cannot equal a built form, whose choices all stand at 0.
    int page = -1, account_index = -1, time_index = -1, trade_index = -1;
    // The defaulted comparison covers each member, so a field added here takes part in both checks
    // of the form once texts_of fills it.
    bool operator==(const Texts&) const = default;
};

// Takes a snapshot by value. It can be compared after a later text pass has altered the widgets,
// because no Qt object is referred to any more.
Texts texts_of(const BuiltForm& f)
{
    Texts t;
    t.title = f.host.windowTitle().toStdString();
    for (int i = 0; i < f.host.count(); ++i)
        t.pages.push_back(f.host.tabText(i).toStdString());
    // The labels follow their places on screen, not their numbers: account and time on the first
    // page, then account on the second.
    t.labels = {f.ui.label->text().toStdString(), f.ui.label_3->text().toStdString(),
                f.ui.label_2->text().toStdString()};
    t.account = items(f.ui.accountcomboBox);
    t.time = items(f.ui.timecomboBox);
    t.account_trade = items(f.ui.accountcomboBox_trade);
    t.stats_headers = headers(f.ui.tableWidget);
    t.trade_headers = headers(f.ui.trade_table);
    t.page = f.host.currentIndex();
    t.account_index = f.ui.accountcomboBox->currentIndex();
    t.time_index = f.ui.timecomboBox->currentIndex();
    t.trade_index = f.ui.accountcomboBox_trade->currentIndex();
    return t;
}

}  // namespace

TEST(LogViewerForm, HostPagesAndTexts)
{
    BuiltForm f;
    EXPECT_EQ(f.host.objectName(), "TabWidget");
    EXPECT_EQ(f.host.size(), QSize(1485, 591));
    // The style sheet is compared character by character, including the blank before the last line
    // break and the single space after it.
    EXPECT_EQ(f.host.styleSheet(), QStringLiteral("background-color: rgb(30, 36, 47);\n"
                                                  "color: rgb(255, 255, 255);\n"
                                                  "font: 75 11pt \"Arial\"; \n"
                                                  " "));
    ASSERT_EQ(f.host.count(), 2);
    EXPECT_EQ(f.host.widget(0), f.ui.tab);
    EXPECT_EQ(f.host.widget(1), f.ui.tab_2);

    Texts expected;
    expected.title = "Log View";
    expected.pages = {"Trader Proft", "Trade History"};
    expected.labels = {"Account Mode", "Time", "Account Mode"};
    // These entries are more than captions: they are the exact mode names that
    // copied_trade_mode_to_table accepts, so a changed caption would name no table.
    expected.account = {"PRACTICE", "REAL"};
    // The same holds for the periods: period_from_text knows these five spellings and gives
    // nullopt for others, such as "Last 7 Days".
    expected.time = {"Today", "Yesterday", "Last 7 Day", "Last 30 Day", "All Time"};
    expected.account_trade = {"PRACTICE", "REAL"};
    expected.stats_headers = {"Nick Name", "Winrate", "Profit", "Commission"};
    // The column order matters to other tests and to code that addresses cells by number: 0 is the
    // id, 6 the amount and 10 the profit.
    expected.trade_headers = {"ID",     "Nick Name",   "Trade Time",    "Type",         "Asset", "Action",
                              "Amount", "Signal Time", "Signal Amount", "Signal Delay", "Profit"};
    expected.page = 0;
    expected.account_index = 0;
    expected.time_index = 0;
    expected.trade_index = 0;
    EXPECT_EQ(texts_of(f), expected);
    EXPECT_EQ(f.ui.tableWidget->rowCount(), 0);
    EXPECT_EQ(f.ui.trade_table->rowCount(), 0);
    // Sorting is off in the bare form; the window's tests expect it to be on once a row has been
    // put in.
    EXPECT_FALSE(f.ui.tableWidget->isSortingEnabled());
    EXPECT_FALSE(f.ui.trade_table->isSortingEnabled());

    // A second text pass changes nothing.
    f.ui.retranslateUi(&f.host);
    // Adding the combo box entries again instead of setting their texts would show here as four
    // account entries where two are expected.
    EXPECT_EQ(texts_of(f), expected);
}

TEST(LogViewerForm, ObjectTreeAndLayoutPlaces)
{
    BuiltForm f;
    const Ui_TabWidget& ui = f.ui;
    // Every member is found under its own name, with its class.
    struct Named {
        const char* name;
        QObject* member;
        const char* cls;
    };
    // Widgets and layouts share the base QObject, so one table can hold both kinds and one loop
    // can check them.
    const std::vector<Named> named = {
        {"tab", ui.tab, "QWidget"},
        {"verticalLayout_4", ui.verticalLayout_4, "QVBoxLayout"},
        {"horizontalLayout", ui.horizontalLayout, "QHBoxLayout"},
        {"verticalLayout_3", ui.verticalLayout_3, "QVBoxLayout"},
        {"label", ui.label, "QLabel"},
        {"accountcomboBox", ui.accountcomboBox, "QComboBox"},
        {"verticalLayout", ui.verticalLayout, "QVBoxLayout"},
        {"label_3", ui.label_3, "QLabel"},
        {"timecomboBox", ui.timecomboBox, "QComboBox"},
        {"tableWidget", ui.tableWidget, "QTableWidget"},
        {"tab_2", ui.tab_2, "QWidget"},
        {"verticalLayout_2", ui.verticalLayout_2, "QVBoxLayout"},
        {"label_2", ui.label_2, "QLabel"},
        {"accountcomboBox_trade", ui.accountcomboBox_trade, "QComboBox"},
        {"trade_table", ui.trade_table, "QTableWidget"},
    };
    for (const Named& n : named) {
        // findChild searches the whole tree below host by object name, so it reaches the nested
        // layouts as well as the pages.
        QObject* found = f.host.findChild<QObject*>(QString::fromLatin1(n.name));
        EXPECT_EQ(found, n.member) << n.name;
        // Needed besides the equality above: if a name were missing and its member null too, the
        // two nulls would compare equal. It also guards the dereference on the next line.
        ASSERT_NE(n.member, nullptr) << n.name;
        // The metaobject gives the most derived class, so a plain QWidget standing in for a QLabel
        // would not pass.
        EXPECT_STREQ(n.member->metaObject()->className(), n.cls) << n.name;
    }

    // The pages' layouts, item by item.
    EXPECT_EQ(ui.tab->layout(), ui.verticalLayout_4);
    // The counts are asserted first because itemAt returns null past the end, and the lines below
    // dereference its result.
    ASSERT_EQ(ui.verticalLayout_4->count(), 2);
    // A layout item answers layout() or widget() according to its kind and null for the other, so
    // each comparison checks kind and identity together.
    EXPECT_EQ(ui.verticalLayout_4->itemAt(0)->layout(), ui.horizontalLayout);
    EXPECT_EQ(ui.verticalLayout_4->itemAt(1)->widget(), ui.tableWidget);
    ASSERT_EQ(ui.horizontalLayout->count(), 2);
    EXPECT_EQ(ui.horizontalLayout->itemAt(0)->layout(), ui.verticalLayout_3);
    EXPECT_EQ(ui.horizontalLayout->itemAt(1)->layout(), ui.verticalLayout);
    ASSERT_EQ(ui.verticalLayout_3->count(), 2);
    EXPECT_EQ(ui.verticalLayout_3->itemAt(0)->widget(), ui.label);
    EXPECT_EQ(ui.verticalLayout_3->itemAt(1)->widget(), ui.accountcomboBox);
    ASSERT_EQ(ui.verticalLayout->count(), 2);
    EXPECT_EQ(ui.verticalLayout->itemAt(0)->widget(), ui.label_3);
    EXPECT_EQ(ui.verticalLayout->itemAt(1)->widget(), ui.timecomboBox);
    EXPECT_EQ(ui.tab_2->layout(), ui.verticalLayout_2);
    // The second page has a single flat layout, without the nested columns of the first: label,
    // mode box and table follow one another directly.
    ASSERT_EQ(ui.verticalLayout_2->count(), 3);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(0)->widget(), ui.label_2);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(1)->widget(), ui.accountcomboBox_trade);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(2)->widget(), ui.trade_table);

    // The widgets belong to their page, so the host's tree owns them all.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.label, ui.accountcomboBox, ui.label_3, ui.timecomboBox,
                                                      ui.tableWidget})
        EXPECT_TRUE(ui.tab->isAncestorOf(w)) << w->objectName().toStdString();
    // A layout does not own its widgets; adding them to it gives them the page as parent. Deleting
    // the page therefore deletes them.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.label_2, ui.accountcomboBox_trade, ui.trade_table})
        EXPECT_TRUE(ui.tab_2->isAncestorOf(w)) << w->objectName().toStdString();
}
