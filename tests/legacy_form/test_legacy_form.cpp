// The legacy dashboard form built offscreen on a dialog, at the ratios it
// starts with and at doubled ratios: its object tree, layout items, sizes,
// fonts, settings, texts and closing steps, and the module's initialisation.
// Fonts are checked as set (QFont), never as rendered.
#include "DuraZavuzovi/durazavuzovi.h"
#include "FOLLOWER_UI_ok.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using FOLLOWER_UI_ok::Ui_Dialog;

// Sizes in failure messages as "WxH".
void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

// Checked while compiling: if the window module's alias stops naming this form, the test program
// does not build.
static_assert(std::is_same_v<DuraZavuzovi::FOLLOWER_UI, Ui_Dialog>, "the window module names the legacy form");

namespace {

// Qt's own "no limit" value for a maximum width or height.
constexpr int kMax = QWIDGETSIZE_MAX;

// The three factors the form module reads while building. The spacer factor is a whole number, and
// 0 shrinks the spacers' size hints to nothing.
struct Ratios {
    double size;
    double font;
    int spacer;
};
// The values the module starts with; the start-up test at the end of the tests checks them.
constexpr Ratios kStart{0.95, 0.9, 0};
// A second set that tells scaled numbers from fixed ones: a value that is the same under both sets
// was not multiplied.
constexpr Ratios kDoubled{2.0, 2.0, 1};

// A dialog with slots that connect-by-name reaches.
class HostDialog : public QDialog {
    Q_OBJECT
public:
    // Counts calls, not just whether one came, so a slot connected twice would show as 2.
    int started = 0;
    int broker_changes = 0;
public Q_SLOTS:
    // Qt's connect-by-name looks for slots called on_<object name>_<signal>. Renaming this slot or
    // the button's object name breaks the connection without a compile error.
    void on_pushButton_7_clicked() { ++started; }
    // The int parameter picks the index form of the combo box signal.
    void on_BrokerComboBox_currentIndexChanged(int) { ++broker_changes; }
};

// The form built on a new dialog with the given ratios; the module's ratios
// are put back afterwards.
struct Built {
    // The ratios are globals of the form module that setupUi() reads, so they have to be set
    // before that call. They are restored right after it, because later tests and the start-up
    // test expect the starting values.
    explicit Built(const Ratios& r) : dialog(new HostDialog)
    {
        // Copies the current values instead of assuming the starting ones, so whatever was set
        // before comes back.
        const Ratios saved{FOLLOWER_UI_ok::min_size_ratio, FOLLOWER_UI_ok::min_font_ratio,
                           FOLLOWER_UI_ok::min_spacer_ratio};
        FOLLOWER_UI_ok::min_size_ratio = r.size;
        FOLLOWER_UI_ok::min_font_ratio = r.font;
        FOLLOWER_UI_ok::min_spacer_ratio = r.spacer;
        ui.setupUi(dialog.get());
        FOLLOWER_UI_ok::min_size_ratio = saved.size;
        FOLLOWER_UI_ok::min_font_ratio = saved.font;
        FOLLOWER_UI_ok::min_spacer_ratio = saved.spacer;
    }
    // Owns the whole form. The members of ui are plain pointers to objects that go away with the
    // dialog, so they must not be used once it is reset.
    std::unique_ptr<HostDialog> dialog;
    Ui_Dialog ui;
};

using Getter = QObject* (*)(const Ui_Dialog&);
// Expands to two initialisers, the member's name as text and a lambda without captures that
// fetches it. Table rows therefore cannot name one member and read another, and a member that is
// renamed in the form fails to compile here.
#define M(member) #member, [](const Ui_Dialog& u) -> QObject* { return u.member; }

// ------------------------------------------------------ object tree ---

struct Node {
    // One object the form must create. The parent is the QObject parent: for a widget the widget
    // that contains it, even when a layout places it, and for a nested layout the outer layout.
    // label_77 therefore belongs to page_3, although verticalLayout_60 arranges it.
    const char* name;
    Getter get;
    const char* cls;
    const char* parent;  // "Dialog": the dialog itself
};

// The order of rows matters among those with the same parent, because it is compared with the
// order of that parent's children. That is why frame_555 comes last, far from the other children
// of frame_3: the form adds it at the end. A new widget needs a row here at its place among its
// siblings.
const std::vector<Node>& tree()
{
    static const std::vector<Node> rows = {
        {M(verticalLayout_15), "QVBoxLayout", "Dialog"},
        {M(stackedWidget), "QStackedWidget", "Dialog"},
        // start page
        {M(page_3), "QWidget", "stackedWidget"},
        {M(verticalLayout_61), "QVBoxLayout", "page_3"},
        {M(horizontalLayout_51), "QHBoxLayout", "verticalLayout_61"},
        {M(verticalLayout_59), "QVBoxLayout", "horizontalLayout_51"},
        {M(verticalLayout_60), "QVBoxLayout", "verticalLayout_59"},
        {M(label_77), "QLabel", "page_3"},
        {M(label_78), "QLabel", "page_3"},
        {M(frame_2), "QFrame", "page_3"},
        {M(horizontalLayout), "QHBoxLayout", "frame_2"},
        {M(frame_3), "QFrame", "frame_2"},
        {M(verticalLayout), "QVBoxLayout", "frame_3"},
        {M(label_79), "QLabel", "frame_3"},
        {M(frame_6), "QFrame", "frame_3"},
        {M(verticalLayout_4), "QVBoxLayout", "frame_6"},
        {M(BrokerComboBox), "QComboBox", "frame_6"},
        {M(frame_5), "QFrame", "frame_3"},
        {M(verticalLayout_3), "QVBoxLayout", "frame_5"},
        {M(pushButton_7), "QPushButton", "frame_5"},
        {M(frame_4), "QFrame", "frame_3"},
        {M(verticalLayout_2), "QVBoxLayout", "frame_4"},
        {M(label), "QLabel", "frame_4"},
        {M(label_80), "QLabel", "frame_4"},
        // dashboard top bar
        {M(page_4), "QWidget", "stackedWidget"},
        {M(verticalLayout_58), "QVBoxLayout", "page_4"},
        {M(frame), "QFrame", "page_4"},
        {M(horizontalLayout_25), "QHBoxLayout", "frame"},
        {M(frame_51), "QFrame", "frame"},
        {M(horizontalLayout_29), "QHBoxLayout", "frame_51"},
        {M(label_27), "QLabel", "frame_51"},
        {M(line_2), "QFrame", "frame_51"},
        {M(label_32), "QLabel", "frame_51"},
        {M(frame_52), "QFrame", "frame"},
        {M(verticalLayout_32), "QVBoxLayout", "frame_52"},
        {M(account_comboBox), "QComboBox", "frame_52"},
        {M(label_online_check), "QLabel", "frame_52"},
        {M(frame_53), "QFrame", "frame_52"},
        {M(horizontalLayout_30), "QHBoxLayout", "frame_53"},
        {M(label_33), "QLabel", "frame_53"},
        {M(balance), "QLabel", "frame_53"},
        // login header and option kind
        {M(horizontalLayout_15), "QHBoxLayout", "verticalLayout_58"},
        {M(verticalLayout_13), "QVBoxLayout", "horizontalLayout_15"},
        {M(verticalLayout_7), "QVBoxLayout", "verticalLayout_13"},
        {M(horizontalLayout_9), "QHBoxLayout", "verticalLayout_7"},
        {M(label_44), "QLabel", "page_4"},
        {M(label_45), "QLabel", "page_4"},
        {M(verticalLayout_34), "QVBoxLayout", "verticalLayout_7"},
        {M(frame_55), "QFrame", "page_4"},
        {M(gridLayout_8), "QGridLayout", "frame_55"},
        {M(frame_56), "QFrame", "frame_55"},
        {M(verticalLayout_35), "QVBoxLayout", "frame_56"},
        {M(frame_57), "QFrame", "frame_56"},
        {M(verticalLayout_36), "QVBoxLayout", "frame_57"},
        {M(frame_58), "QFrame", "frame_57"},
        {M(horizontalLayout_35), "QHBoxLayout", "frame_58"},
        {M(label_46), "QLabel", "frame_58"},
        {M(label_47), "QLabel", "frame_58"},
        {M(label_48), "QLabel", "frame_58"},
        {M(frame_7), "QFrame", "frame_57"},
        {M(verticalLayout_5), "QVBoxLayout", "frame_7"},
        {M(option_comboBox), "QComboBox", "frame_7"},
        // signal source and broker login
        {M(frame_59), "QFrame", "frame_55"},
        {M(verticalLayout_37), "QVBoxLayout", "frame_59"},
        {M(frame_60), "QFrame", "frame_59"},
        {M(verticalLayout_38), "QVBoxLayout", "frame_60"},
        {M(frame_61), "QFrame", "frame_60"},
        {M(horizontalLayout_3), "QHBoxLayout", "frame_61"},
        {M(radioButton_2), "QRadioButton", "frame_61"},
        {M(frame_62), "QFrame", "frame_61"},
        {M(verticalLayout_40), "QVBoxLayout", "frame_62"},
        {M(pushButton_3), "QPushButton", "frame_62"},
        {M(lineEdit_MQTT_key), "QLineEdit", "frame_62"},
        {M(frame_63), "QFrame", "frame_55"},
        {M(verticalLayout_41), "QVBoxLayout", "frame_63"},
        {M(frame_64), "QFrame", "frame_63"},
        {M(horizontalLayout_2), "QHBoxLayout", "frame_64"},
        {M(radioButton), "QRadioButton", "frame_64"},
        {M(frame_8), "QFrame", "frame_64"},
        {M(verticalLayout_6), "QVBoxLayout", "frame_8"},
        {M(pushButton), "QPushButton", "frame_8"},
        {M(pushButton_2), "QPushButton", "frame_8"},
        {M(frame_65), "QFrame", "frame_55"},
        {M(horizontalLayout_36), "QHBoxLayout", "frame_65"},
        {M(frame_66), "QFrame", "frame_65"},
        {M(verticalLayout_43), "QVBoxLayout", "frame_66"},
        {M(frame_67), "QFrame", "frame_66"},
        {M(verticalLayout_44), "QVBoxLayout", "frame_67"},
        {M(lineEdit_email), "QLineEdit", "frame_67"},
        {M(frame_68), "QFrame", "frame_66"},
        {M(verticalLayout_45), "QVBoxLayout", "frame_68"},
        {M(lineEdit_password), "QLineEdit", "frame_68"},
        {M(pushButton_4), "QPushButton", "frame_65"},
        // incoming signals and trade table
        {M(verticalLayout_46), "QVBoxLayout", "verticalLayout_13"},
        {M(horizontalLayout_37), "QHBoxLayout", "verticalLayout_46"},
        {M(frame_69), "QFrame", "page_4"},
        {M(verticalLayout_47), "QVBoxLayout", "frame_69"},
        {M(frame_70), "QFrame", "frame_69"},
        {M(horizontalLayout_10), "QHBoxLayout", "frame_70"},
        {M(label_49), "QLabel", "frame_70"},
        {M(label_50), "QLabel", "frame_70"},
        {M(frame_71), "QFrame", "frame_69"},
        {M(verticalLayout_48), "QVBoxLayout", "frame_71"},
        {M(label_51), "QLabel", "frame_71"},
        {M(frame_72), "QFrame", "page_4"},
        {M(gridLayout_9), "QGridLayout", "frame_72"},
        {M(start_b), "QPushButton", "frame_72"},
        {M(tableWidget), "QTableWidget", "page_4"},
        // money management and martingale
        {M(verticalLayout_49), "QVBoxLayout", "horizontalLayout_15"},
        {M(frame_73), "QFrame", "page_4"},
        {M(verticalLayout_50), "QVBoxLayout", "frame_73"},
        {M(label_52), "QLabel", "frame_73"},
        {M(frame_74), "QFrame", "page_4"},
        {M(gridLayout_10), "QGridLayout", "frame_74"},
        {M(frame_75), "QFrame", "frame_74"},
        {M(gridLayout_11), "QGridLayout", "frame_75"},
        {M(frame_76), "QFrame", "frame_75"},
        {M(verticalLayout_51), "QVBoxLayout", "frame_76"},
        {M(frame_77), "QFrame", "frame_76"},
        {M(horizontalLayout_38), "QHBoxLayout", "frame_77"},
        {M(label_53), "QLabel", "frame_77"},
        {M(label_54), "QLabel", "frame_77"},
        {M(frame_78), "QFrame", "frame_75"},
        {M(horizontalLayout_39), "QHBoxLayout", "frame_78"},
        {M(multiplayer), "QLineEdit", "frame_78"},
        {M(label_55), "QLabel", "frame_78"},
        {M(frame_79), "QFrame", "frame_75"},
        {M(horizontalLayout_40), "QHBoxLayout", "frame_79"},
        {M(step), "QLineEdit", "frame_79"},
        {M(label_56), "QLabel", "frame_79"},
        // stake, trade time and profit filter
        {M(frame_80), "QFrame", "frame_74"},
        {M(verticalLayout_52), "QVBoxLayout", "frame_80"},
        {M(frame_81), "QFrame", "frame_80"},
        {M(horizontalLayout_41), "QHBoxLayout", "frame_81"},
        {M(label_57), "QLabel", "frame_81"},
        {M(label_58), "QLabel", "frame_81"},
        {M(frame_82), "QFrame", "frame_80"},
        {M(gridLayout_12), "QGridLayout", "frame_82"},
        {M(frame_83), "QFrame", "frame_82"},
        {M(horizontalLayout_42), "QHBoxLayout", "frame_83"},
        {M(label_59), "QLabel", "frame_83"},
        {M(amount), "QLineEdit", "frame_83"},
        {M(amountmines), "QPushButton", "frame_82"},
        {M(amountplus), "QPushButton", "frame_82"},
        {M(frame_84), "QFrame", "frame_74"},
        {M(verticalLayout_53), "QVBoxLayout", "frame_84"},
        {M(frame_85), "QFrame", "frame_84"},
        {M(horizontalLayout_43), "QHBoxLayout", "frame_85"},
        {M(label_60), "QLabel", "frame_85"},
        {M(label_61), "QLabel", "frame_85"},
        {M(frame_86), "QFrame", "frame_84"},
        {M(gridLayout_13), "QGridLayout", "frame_86"},
        {M(frame_87), "QFrame", "frame_86"},
        {M(gridLayout_14), "QGridLayout", "frame_87"},
        {M(frame_88), "QFrame", "frame_87"},
        {M(horizontalLayout_44), "QHBoxLayout", "frame_88"},
        {M(trade_minute), "QLineEdit", "frame_88"},
        {M(label_62), "QLabel", "frame_88"},
        {M(timemines), "QPushButton", "frame_87"},
        {M(timeplus), "QPushButton", "frame_87"},
        {M(verticalLayout_54), "QVBoxLayout", "verticalLayout_49"},
        {M(frame_89), "QFrame", "page_4"},
        {M(verticalLayout_55), "QVBoxLayout", "frame_89"},
        {M(checkBox_PROFIT_FILTER_new), "QCheckBox", "frame_89"},
        {M(frame_110_new), "QFrame", "frame_89"},
        {M(horizontalLayout_62), "QHBoxLayout", "frame_110_new"},
        {M(label_97_new), "QLabel", "frame_110_new"},
        {M(profit_filter_new), "QLineEdit", "frame_110_new"},
        {M(label_98_new), "QLabel", "frame_110_new"},
        // target profit and loss
        {M(frame_90), "QFrame", "frame_89"},
        {M(verticalLayout_8), "QVBoxLayout", "frame_90"},
        {M(checkBox), "QCheckBox", "frame_90"},
        {M(frame_91), "QFrame", "frame_89"},
        {M(horizontalLayout_12), "QHBoxLayout", "frame_91"},
        {M(frame_92), "QFrame", "frame_91"},
        {M(horizontalLayout_45), "QHBoxLayout", "frame_92"},
        {M(label_65), "QLabel", "frame_92"},
        {M(tp), "QLineEdit", "frame_92"},
        {M(label_66), "QLabel", "frame_92"},
        {M(frame_93), "QFrame", "frame_91"},
        {M(horizontalLayout_46), "QHBoxLayout", "frame_93"},
        {M(label_67), "QLabel", "frame_93"},
        {M(sl), "QLineEdit", "frame_93"},
        {M(label_68), "QLabel", "frame_93"},
        // closing steps
        {M(frame_555), "QFrame", "frame_3"},
    };
    return rows;
}

// The form sets no object name on these two, so the tree test expects an empty one and
// connect-by-name cannot find them.
bool unnamed(const std::string& member)
{
    return member == "tableWidget" || member == "frame_555";
}

// The form's objects by member name, and the member name of each object.
struct Names {
    // Looks objects up in both directions, so failures can print member names instead of
    // addresses. It holds plain pointers and must not be used after the form's dialog is gone.
    explicit Names(const Built& f)
    {
        by_name["Dialog"] = f.dialog.get();
        of[f.dialog.get()] = "Dialog";
        for (const Node& n : tree()) {
            QObject* o = n.get(f.ui);
            by_name[n.name] = o;
            of[o] = n.name;
        }
    }
    // Only compares the pointer and never follows it. A null parent or one of Qt's inner objects
    // gives a readable text that matches no member name, so the comparison fails with a clear
    // message.
    std::string name_of(const QObject* o) const
    {
        auto it = of.find(o);
        return it == of.end() ? "(not of the form)" : it->second;
    }
    std::map<std::string, QObject*> by_name;
    std::map<const QObject*, std::string> of;
};

TEST(LegacyForm, ObjectTreeHasItsNamesClassesParentsAndOrder)
{
    test_support::TestEnv env;
    Built f(kStart);
    const Names names(f);
    // The map is keyed by object, so two members that point to the same object fill one entry and
    // the size falls short. The extra 1 is the dialog itself.
    ASSERT_EQ(names.of.size(), tree().size() + 1) << "two members hold the same object";

    std::map<std::string, std::vector<std::string>> expected_children;
    for (const Node& n : tree()) {
        SCOPED_TRACE(n.name);
        QObject* o = n.get(f.ui);
        ASSERT_NE(o, nullptr);
        // className() gives the exact class, so a subclass in place of the plain Qt widget is
        // noticed as well.
        EXPECT_STREQ(o->metaObject()->className(), n.cls);
        EXPECT_EQ(o->objectName().toStdString(), unnamed(n.name) ? "" : n.name);
        EXPECT_EQ(names.name_of(o->parent()), n.parent);
        // Collects the expected children per parent in table order, for the comparison below.
        expected_children[n.parent].push_back(n.name);
    }
    // Children of each parent in the order they were given it; Qt's own
    // inner objects are left out. A page stack raises its current page to
    // the end of its children, so its pages count in page order.
    for (const auto& [parent, children] : expected_children) {
        std::vector<std::string> actual;
        // Pages are read by index, since children() changes order when a page is raised.
        if (parent == "stackedWidget") {
            for (int i = 0; i < f.ui.stackedWidget->count(); ++i)
                actual.push_back(names.name_of(f.ui.stackedWidget->widget(i)));
        } else {
            // children() keeps the order in which objects were attached. Skipping unknown objects
            // leaves out what Qt adds for itself, such as the inner parts of combo boxes and
            // tables.
            for (const QObject* child : names.by_name.at(parent)->children())
                if (names.of.count(child))
                    actual.push_back(names.name_of(child));
        }
        EXPECT_EQ(actual, children) << "children of " << parent;
    }

    // The two unnamed objects are reachable only as members.
    EXPECT_EQ(f.dialog->findChild<QTableWidget*>("tableWidget"), nullptr);
    // A lookup by name must fail for the two unnamed objects, while the same lookup for frame_4
    // succeeds and shows that the search itself works.
    EXPECT_EQ(f.dialog->findChild<QFrame*>("frame_555"), nullptr);
    EXPECT_EQ(f.dialog->findChild<QFrame*>("frame_4"), f.ui.frame_4);
    EXPECT_EQ(f.dialog->objectName(), "Dialog");
}

// ------------------------------------------------------ layout items ---

constexpr int kUnset = INT_MIN;
// Both markers lie at the ends of the int range, so they cannot be mistaken for a written spacing
// such as 0 or 35.
constexpr int kSame = INT_MAX;

// The constructor used decides the kind of entry: a bare name is an item of a box layout, a name
// with row and column is a grid item, and two sizes with two policies are a spacer. The
// one-argument constructor is implicit on purpose of the tables, where items are plain strings.
struct Item {
    Item(const char* n) : name(n) {}  // NOLINT: a widget or layout by member name
    Item(const char* n, int r, int c, int rs = 1, int cs = 1) : name(n), cell{r, c, rs, cs} {}
    Item(int w, int h, QSizePolicy::Policy hp, QSizePolicy::Policy vp) : w(w), h(h), hp(hp), vp(vp) {}
    // A null name marks a spacer, and expected_item() branches on it.
    const char* name = nullptr;  // nullptr: a spacer
    int w = 0, h = 0;
    QSizePolicy::Policy hp = QSizePolicy::Fixed, vp = QSizePolicy::Fixed;
    // Empty for box layouts; otherwise exactly four numbers, which cell_text() relies on.
    std::vector<int> cell;  // grid place: row, column, spans
};

// Puts a spacer into words so that a whole layout can be compared as a list of strings. The
// policies appear as their Qt numbers, horizontal first: {20, 5, Mi, E} at spacer ratio 1 reads
// "spacer 20x5 1/7".
std::string spacer_text(int w, int h, QSizePolicy::Policy hp, QSizePolicy::Policy vp)
{
    return "spacer " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(hp) + "/" +
           std::to_string(vp);
}

// Gives the grid place as "@row,column rowsxcolumns". frame_75 at row 1, column 0, spanning one
// row and two columns, becomes "@1,0 1x2". An empty vector adds nothing, which suits box layouts.
std::string cell_text(const std::vector<int>& c)
{
    return c.empty() ? "" : "@" + std::to_string(c[0]) + "," + std::to_string(c[1]) + " " + std::to_string(c[2]) +
                                "x" + std::to_string(c[3]);
}

// Spacer sizes in the table are the unscaled ones and are multiplied here: {42, 10} is expected as
// 0x0 at ratio 0 and as 42x10 at ratio 1. The policies are never scaled.
std::string expected_item(const Item& i, int spacer_ratio)
{
    if (!i.name)
        return spacer_text(spacer_ratio * i.w, spacer_ratio * i.h, i.hp, i.vp);
    return i.name + cell_text(i.cell);
}

// Builds the same text as expected_item(), but from the live layout. A layout item is a widget, a
// nested layout or a spacer, so the three are tried in turn. The index must be below the layout's
// count, because itemAt() returns null beyond it.
std::string actual_item(QLayout* layout, int index, const Names& names)
{
    QLayoutItem* item = layout->itemAt(index);
    std::string text;
    if (QWidget* w = item->widget())
        text = names.name_of(w);
    else if (QLayout* l = item->layout())
        text = names.name_of(l);
    else if (QSpacerItem* s = item->spacerItem())
        return spacer_text(s->sizeHint().width(), s->sizeHint().height(), s->sizePolicy().horizontalPolicy(),
                           s->sizePolicy().verticalPolicy());
    // Tests the layout that holds the item, not the item itself. Grid places are added only here,
    // so items of box layouts keep the bare name that the table expects.
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int r, c, rs, cs;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        text += cell_text({r, c, rs, cs});
    }
    return text;
}

// The full expected state of one layout. Items are listed in index order, which for a grid need
// not follow the cells: gridLayout_8 begins with frame_56 at row 0, column 1.
struct LayoutRow {
    const char* name;
    // Always four numbers. Here -1 means the form leaves that side alone, which is not the same as
    // 0, a margin set to nothing.
    std::vector<int> margins;  // left, top, right, bottom; -1: the toolkit's default
    int spacing;               // kUnset: not set; for a grid the horizontal spacing
    int vspacing;              // grids: kSame, or the vertical spacing
    std::vector<Item> items;
    // Relative shares of the free space: {2, 1} on horizontalLayout_15 gives the left block twice
    // the share of the right one. Row stretches of grids are not covered.
    std::vector<int> stretch;  // box: per item; grid: per column; empty: none set
};

// Short names that keep each table row narrow enough to read.
constexpr auto E = QSizePolicy::Expanding;
constexpr auto Mi = QSizePolicy::Minimum;
constexpr auto Fx = QSizePolicy::Fixed;
// kZero means the form sets the four margins to 0, kDefault that it sets none. On a widget's own
// layout the two usually give different results.
const std::vector<int> kZero{0, 0, 0, 0};
const std::vector<int> kDefault{-1, -1, -1, -1};

// Each layout of the form has one row, and the test below counts them against the object tree. A
// layout added to the form therefore needs a row in both tables.
const std::vector<LayoutRow>& layouts()
{
    static const std::vector<LayoutRow> rows = {
        {"verticalLayout_15", {35, 5, 35, 5}, 35, kSame, {"stackedWidget"}, {}},
        {"verticalLayout_61", kZero, 0, kSame, {"horizontalLayout_51"}, {}},
        {"horizontalLayout_51", kDefault, kUnset, kSame, {{42, 10, E, Mi}, "verticalLayout_59", {168, 20, E, Mi}}, {}},
        {"verticalLayout_59", kDefault, 20, kSame, {"verticalLayout_60", "frame_2"}, {}},
        {"verticalLayout_60", kDefault, 20, kSame, {{20, 20, Mi, E}, "label_77", "label_78", {20, 100, Mi, Fx}}, {}},
        {"horizontalLayout", kDefault, kUnset, kSame, {{115, 20, E, Mi}, "frame_3", {115, 20, E, Mi}}, {}},
        {"verticalLayout",
         kDefault,
         kUnset,
         kSame,
         {"label_79", "frame_6", "frame_5", {20, 5, Mi, E}, "frame_4", {20, 13, Mi, E}, "frame_555"},
         {}},
        {"verticalLayout_4", {40, 0, 0, 0}, 0, kSame, {"BrokerComboBox"}, {}},
        {"verticalLayout_3", {0, 20, 0, 20}, kUnset, kSame, {"pushButton_7"}, {}},
        {"verticalLayout_2", {35, 20, 35, 16}, kUnset, kSame, {"label", "label_80"}, {}},
        {"verticalLayout_58", kZero, 35, kSame, {"frame", "horizontalLayout_15"}, {}},
        {"horizontalLayout_25", kZero, 0, kSame, {"frame_51", {684, 20, E, Mi}, "frame_52"}, {}},
        {"horizontalLayout_29", {10, 0, 0, 0}, 10, kSame, {"label_27", "line_2", "label_32"}, {}},
        {"verticalLayout_32", kZero, 0, kSame, {"label_online_check", "account_comboBox", "frame_53"}, {}},
        {"horizontalLayout_30", kZero, 0, kSame, {"label_33", "balance"}, {}},
        {"horizontalLayout_15", kDefault, 25, kSame, {"verticalLayout_13", "verticalLayout_49"}, {2, 1}},
        {"verticalLayout_13", kDefault, 0, kSame, {"verticalLayout_7", "verticalLayout_46"}, {1, 2}},
        {"verticalLayout_7", kDefault, kUnset, kSame, {"horizontalLayout_9", "verticalLayout_34"}, {}},
        {"horizontalLayout_9", {30, -1, -1, -1}, 8, kSame, {"label_44", "label_45", {40, 25, E, Mi}}, {}},
        {"verticalLayout_34", kDefault, 0, kSame, {"frame_55"}, {}},
        {"gridLayout_8",
         {0, 0, 0, 12},
         10,
         10,
         {{"frame_56", 0, 1}, {"frame_59", 1, 1}, {"frame_63", 1, 0}, {"frame_65", 0, 0}},
         {}},
        {"verticalLayout_35", {0, 3, -1, 3}, kUnset, kSame, {"frame_57"}, {}},
        {"verticalLayout_36", kZero, 3, kSame, {"frame_58", "frame_7"}, {}},
        {"horizontalLayout_35", {9, 0, 13, 0}, 10, kSame, {"label_46", "label_47", "label_48"}, {}},
        {"verticalLayout_5", {7, 0, 0, 0}, 0, kSame, {"option_comboBox"}, {}},
        {"verticalLayout_37", {0, 0, -1, 0}, 0, kSame, {"frame_60"}, {}},
        {"verticalLayout_38", kZero, 0, kSame, {"frame_61"}, {}},
        {"horizontalLayout_3", {30, 0, 0, 0}, 0, kSame, {"radioButton_2", "frame_62"}, {}},
        {"verticalLayout_40", kZero, 0, kSame, {"pushButton_3", "lineEdit_MQTT_key"}, {}},
        {"verticalLayout_41", {9, 0, 0, 0}, 0, kSame, {"frame_64"}, {}},
        {"horizontalLayout_2", {30, 0, 0, 0}, 0, kSame, {"radioButton", "frame_8"}, {}},
        {"verticalLayout_6", kZero, 0, kSame, {"pushButton", "pushButton_2"}, {}},
        {"horizontalLayout_36", {-1, 3, 0, 3}, 3, kSame, {"frame_66", "pushButton_4"}, {}},
        {"verticalLayout_43", kZero, 3, kSame, {"frame_67", "frame_68"}, {}},
        {"verticalLayout_44", kDefault, kUnset, kSame, {"lineEdit_email"}, {}},
        {"verticalLayout_45", kDefault, kUnset, kSame, {"lineEdit_password"}, {}},
        {"verticalLayout_46", {-1, -1, -1, 0}, kUnset, kSame, {"horizontalLayout_37", "tableWidget"}, {}},
        {"horizontalLayout_37", {0, -1, 0, -1}, kUnset, kSame, {"frame_69", {40, 20, E, Mi}, "frame_72"}, {}},
        {"verticalLayout_47", {-1, 0, -1, 0}, kUnset, kSame, {"frame_70", "frame_71"}, {}},
        {"horizontalLayout_10", {16, 0, 0, 0}, kUnset, kSame, {"label_49", "label_50"}, {}},
        {"verticalLayout_48", kZero, 0, kSame, {"label_51"}, {}},
        {"gridLayout_9", {-1, 18, -1, 5}, kUnset, kSame, {{"start_b", 0, 0}}, {}},
        {"verticalLayout_49", {-1, 0, -1, -1}, 0, kSame, {"frame_73", "frame_74", "verticalLayout_54"}, {0, 1, 2}},
        {"verticalLayout_50", {20, 0, 0, 0}, 0, kSame, {"label_52"}, {}},
        {"gridLayout_10",
         {0, 0, 0, 12},
         10,
         10,
         {{"frame_75", 1, 0, 1, 2}, {"frame_80", 0, 0}, {"frame_84", 0, 1}},
         {1, 1}},
        {"gridLayout_11",
         {-1, 0, -1, 0},
         3,
         3,
         {{"frame_76", 0, 0, 1, 2}, {"frame_78", 1, 0}, {"frame_79", 1, 1}},
         {1, 1}},
        {"verticalLayout_51", kZero, 0, kSame, {"frame_77"}, {}},
        {"horizontalLayout_38", {15, -1, 13, -1}, kUnset, kSame, {"label_53", "label_54"}, {}},
        {"horizontalLayout_39", {9, 0, 12, 0}, 15, kSame, {"multiplayer", "label_55"}, {}},
        {"horizontalLayout_40", {9, 0, 12, 0}, 15, kSame, {"step", "label_56"}, {}},
        {"verticalLayout_52", {-1, 0, 0, 0}, 3, kSame, {"frame_81", "frame_82"}, {}},
        {"horizontalLayout_41", {15, -1, 13, 9}, kUnset, kSame, {"label_57", "label_58"}, {}},
        {"gridLayout_12",
         kZero,
         4,
         0,
         {{"frame_83", 0, 0}, {"amountmines", 0, 1}, {"amountplus", 0, 2}},
         {5, 1, 1}},
        {"horizontalLayout_42", {15, 0, 0, 0}, 6, kSame, {"label_59", "amount"}, {}},
        {"verticalLayout_53", {0, 0, 9, 0}, 3, kSame, {"frame_85", "frame_86"}, {}},
        {"horizontalLayout_43", {15, 9, 13, 9}, kUnset, kSame, {"label_60", "label_61"}, {}},
        {"gridLayout_13", kZero, 0, 0, {{"frame_87", 0, 0}}, {}},
        {"gridLayout_14", kZero, 4, 0, {{"frame_88", 0, 0}, {"timemines", 0, 1}, {"timeplus", 0, 2}}, {5, 1, 1}},
        {"horizontalLayout_44", {15, 0, 15, 0}, 5, kSame, {"trade_minute", "label_62"}, {}},
        {"verticalLayout_54", kDefault, kUnset, kSame, {"frame_89"}, {}},
        {"verticalLayout_55",
         {-1, 0, -1, 9},
         kUnset,
         kSame,
         {"checkBox_PROFIT_FILTER_new", "frame_110_new", "frame_90", "frame_91"},
         {}},
        {"horizontalLayout_62", {9, 0, 12, 0}, 4, kSame, {"label_97_new", "profit_filter_new", "label_98_new"}, {}},
        {"verticalLayout_8", kZero, kUnset, kSame, {"checkBox"}, {}},
        {"horizontalLayout_12", kZero, 4, kSame, {"frame_92", "frame_93"}, {}},
        {"horizontalLayout_45", {9, 0, 12, 0}, 4, kSame, {"label_65", "tp", "label_66"}, {}},
        {"horizontalLayout_46", {9, 0, 12, 0}, 4, kSame, {"label_67", "sl", "label_68"}, {}},
    };
    return rows;
}

// A written margin of -1 gives the style's margin on a widget's own layout
// and none on a nested one.
int margin(QLayout* layout, int written, QStyle::PixelMetric metric)
{
    // Zero is a written margin too, so only negative values fall through to the default.
    if (written >= 0)
        return written;
    // A widget's own layout has that widget as parent; a nested one has another layout, and the
    // cast gives null. horizontalLayout_9 is nested, so its {30, -1, -1, -1} is expected as 30, 0,
    // 0, 0.
    auto* owner = qobject_cast<QWidget*>(layout->parent());
    // The default is asked of the running style instead of being written as a number, so the test
    // does not depend on the platform's style.
    return owner ? owner->style()->pixelMetric(metric, nullptr, owner) : 0;
}

// Returns one number per column for a grid and one per item for a box. The vector's length follows
// the live layout, so a missing column or item shows up as a difference in size.
std::vector<int> stretch_of(QLayout* layout)
{
    std::vector<int> out;
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        for (int c = 0; c < grid->columnCount(); ++c)
            out.push_back(grid->columnStretch(c));
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        for (int i = 0; i < box->count(); ++i)
            out.push_back(box->stretch(i));
    }
    return out;
}

TEST(LegacyForm, LayoutsHoldTheirItemsMarginsSpacingAndStretch)
{
    test_support::TestEnv env;
    int layouts_in_tree = 0;
    // Adds 1 for each row whose class name contains "Layout". Together with the lookups by name
    // below, the equal counts tie the two tables to each other.
    for (const Node& n : tree())
        layouts_in_tree += std::string(n.cls).find("Layout") != std::string::npos;
    EXPECT_EQ(static_cast<int>(layouts().size()), layouts_in_tree) << "every layout has a row";

    // Run with both sets, because at the starting ratios all spacers are 0x0 and a wrong spacer
    // size would go unseen. Margins, spacing and stretch must come out the same both times.
    for (const Ratios& r : {kStart, kDoubled}) {
        SCOPED_TRACE("spacer ratio " + std::to_string(r.spacer));
        Built f(r);
        const Names names(f);
        for (const LayoutRow& row : layouts()) {
            SCOPED_TRACE(row.name);
            // at() throws for a name that is missing from the object tree, and the cast gives null
            // if the name belongs to a widget.
            auto* layout = qobject_cast<QLayout*>(names.by_name.at(row.name));
            ASSERT_NE(layout, nullptr);
            std::vector<std::string> expected, actual;
            for (const Item& i : row.items)
                expected.push_back(expected_item(i, r.spacer));
            for (int i = 0; i < layout->count(); ++i)
                actual.push_back(actual_item(layout, i, names));
            // Comparing whole lists checks the number of items, their order, their grid places and
            // the spacers in one go.
            EXPECT_EQ(actual, expected);

            const QMargins m = layout->contentsMargins();
            EXPECT_EQ(m.left(), margin(layout, row.margins[0], QStyle::PM_LayoutLeftMargin));
            EXPECT_EQ(m.top(), margin(layout, row.margins[1], QStyle::PM_LayoutTopMargin));
            EXPECT_EQ(m.right(), margin(layout, row.margins[2], QStyle::PM_LayoutRightMargin));
            EXPECT_EQ(m.bottom(), margin(layout, row.margins[3], QStyle::PM_LayoutBottomMargin));
            if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
                // An unset spacing comes from the style, so neither direction is compared then;
                // only gridLayout_9 is such a grid.
                if (row.spacing != kUnset) {
                    EXPECT_EQ(grid->horizontalSpacing(), row.spacing);
                    // The two directions can differ: gridLayout_12 has 4 between columns and 0
                    // between rows.
                    EXPECT_EQ(grid->verticalSpacing(), row.vspacing == kSame ? row.spacing : row.vspacing);
                }
            } else if (row.spacing != kUnset) {
                EXPECT_EQ(layout->spacing(), row.spacing);
            }
            const std::vector<int> stretch = stretch_of(layout);
            // A row without stretch numbers expects zeros of the same length, not an empty list,
            // so a stretch the form sets unexpectedly fails here.
            EXPECT_EQ(stretch, row.stretch.empty() ? std::vector<int>(stretch.size(), 0) : row.stretch);
        }
        // The constraints are checked apart from the table since only these two layouts are looked
        // at for them.
        EXPECT_EQ(f.ui.verticalLayout_60->sizeConstraint(), QLayout::SetMinimumSize);
        EXPECT_EQ(f.ui.horizontalLayout_9->sizeConstraint(), QLayout::SetFixedSize);
    }
}

// At the starting spacer ratio the size hints are 0, and the layout then depends on the policies
// alone. This test checks that the policies survive the scaling.
TEST(LegacyForm, ZeroSizedSpacersStillTakeTheFreeSpace)
{
    test_support::TestEnv env;
    Built f(kStart);
    // The spacer between the top bar's two blocks: 0x0 yet expanding.
    QSpacerItem* bar = f.ui.horizontalLayout_25->itemAt(1)->spacerItem();
    // Stops before the pointer is used: spacerItem() returns null when the item at that index is a
    // widget or a layout.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->sizeHint(), QSize(0, 0));
    // Comes from the policy and not from the size, which is how a 0x0 spacer can still push the
    // two blocks apart.
    EXPECT_TRUE(bar->expandingDirections() & Qt::Horizontal);
    // The fixed spacer under the description adds no height and never grows.
    QSpacerItem* under = f.ui.verticalLayout_60->itemAt(3)->spacerItem();
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->sizeHint(), QSize(0, 0));
    // With a fixed policy the maximum equals the hint, so at ratio 0 this spacer can never take
    // any height.
    EXPECT_EQ(under->maximumSize().height(), 0);
}

// ------------------------------------------------ sizes by the ratio ---

struct SizeRow {
    // Both minimum columns come from one number in the form. label_27 has 6 at ratio 2, so the
    // written width is 3, and 3 x 0.95 = 2.85 is expected as 2, the whole part. The maximum has a
    // single column because it must not change with the ratio.
    const char* name;
    Getter get;
    QSize min_start;    // min_size_ratio 0.95
    QSize min_doubled;  // min_size_ratio 2
    QSize max;
};

// Lists the widgets whose limits differ from Qt's defaults; the test treats the rest of the form
// as unlimited. Minimum and maximum are stored separately, so lineEdit_MQTT_key can have a minimum
// height of 38 beside a maximum of 0x0. tableWidget keeps 10 under both ratios, which means its
// minimum is not scaled.
const std::vector<SizeRow>& sizes()
{
    static const std::vector<SizeRow> rows = {
        {M(frame_2), {0, 95}, {0, 200}, {kMax, kMax}},
        {M(frame_3), {475, 0}, {1000, 0}, {550, kMax}},
        {M(label_77), {0, 0}, {0, 0}, {900, 120}},
        {M(label_78), {0, 0}, {0, 0}, {900, 100}},
        {M(label_79), {0, 0}, {0, 0}, {900, 50}},
        {M(frame_6), {0, 47}, {0, 100}, {kMax, kMax}},
        {M(BrokerComboBox), {0, 47}, {0, 100}, {900, 50}},
        {M(frame_5), {0, 90}, {0, 190}, {kMax, kMax}},
        {M(pushButton_7), {0, 47}, {0, 100}, {900, 50}},
        {M(frame_4), {0, 34}, {0, 72}, {kMax, kMax}},
        {M(label_80), {0, 0}, {0, 0}, {kMax, 250}},
        {M(frame), {0, 57}, {0, 120}, {kMax, kMax}},
        {M(frame_51), {254, 0}, {536, 0}, {428, kMax}},
        {M(label_27), {2, 0}, {6, 0}, {74, kMax}},
        {M(line_2), {1, 0}, {4, 0}, {kMax, 62}},
        {M(label_32), {199, 0}, {420, 0}, {kMax, kMax}},
        {M(frame_52), {237, 0}, {500, 0}, {kMax, kMax}},
        {M(label_33), {0, 0}, {0, 0}, {0, 0}},
        {M(label_44), {0, 0}, {0, 0}, {25, 25}},
        {M(label_45), {0, 0}, {0, 0}, {kMax, 25}},
        {M(frame_55), {0, 209}, {0, 440}, {kMax, 220}},
        {M(frame_56), {316, 0}, {666, 0}, {kMax, kMax}},
        {M(label_46), {0, 0}, {0, 0}, {15, kMax}},
        {M(label_48), {0, 0}, {0, 0}, {31, kMax}},
        {M(option_comboBox), {0, 39}, {0, 84}, {kMax, kMax}},
        {M(frame_60), {0, 69}, {0, 146}, {kMax, kMax}},
        {M(radioButton_2), {38, 64}, {80, 136}, {40, kMax}},
        {M(frame_62), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(pushButton_3), {0, 74}, {0, 156}, {kMax, kMax}},
        {M(lineEdit_MQTT_key), {0, 38}, {0, 80}, {0, 0}},
        {M(frame_63), {0, 69}, {0, 146}, {kMax, kMax}},
        {M(radioButton), {38, 64}, {80, 136}, {40, kMax}},
        {M(pushButton), {0, 38}, {0, 80}, {kMax, kMax}},
        {M(pushButton_2), {0, 38}, {0, 80}, {kMax, kMax}},
        {M(lineEdit_email), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(lineEdit_password), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(pushButton_4), {76, 94}, {162, 198}, {kMax, kMax}},
        {M(frame_69), {304, 83}, {640, 176}, {kMax, kMax}},
        {M(frame_70), {0, 0}, {0, 0}, {kMax, 25}},
        {M(label_49), {0, 0}, {0, 0}, {20, kMax}},
        {M(frame_72), {238, 0}, {502, 0}, {kMax, 88}},
        {M(start_b), {0, 47}, {0, 100}, {kMax, kMax}},
        {M(tableWidget), {0, 10}, {0, 10}, {kMax, 55500}},
        {M(frame_73), {0, 23}, {0, 50}, {kMax, 25}},
        {M(label_52), {0, 0}, {0, 0}, {kMax, 20}},
        {M(frame_74), {475, 209}, {1000, 440}, {kMax, 220}},
        {M(label_54), {0, 0}, {0, 0}, {30, kMax}},
        {M(multiplayer), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(step), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(label_58), {0, 0}, {0, 0}, {30, kMax}},
        {M(amount), {0, 27}, {0, 58}, {kMax, kMax}},
        {M(amountmines), {0, 42}, {0, 90}, {45, kMax}},
        {M(amountplus), {0, 42}, {0, 90}, {45, kMax}},
        {M(frame_84), {0, 0}, {0, 0}, {kMax, 109}},
        {M(label_61), {0, 0}, {0, 0}, {30, kMax}},
        {M(trade_minute), {0, 27}, {0, 58}, {kMax, kMax}},
        {M(timemines), {0, 42}, {0, 90}, {45, kMax}},
        {M(timeplus), {0, 42}, {0, 90}, {45, kMax}},
        {M(frame_89), {0, 190}, {0, 400}, {kMax, 200}},
        {M(profit_filter_new), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(frame_91), {0, 43}, {0, 92}, {kMax, kMax}},
        {M(tp), {0, 28}, {0, 60}, {kMax, kMax}},
        {M(sl), {0, 30}, {0, 30}, {kMax, kMax}},  // written unscaled
        {M(frame_555), {0, 9}, {0, 20}, {kMax, kMax}},
    };
    return rows;
}

TEST(LegacyForm, MinimumSizesFollowTheSizeRatioAndMaximaStay)
{
    test_support::TestEnv env;
    for (const Ratios& r : {kStart, kDoubled}) {
        SCOPED_TRACE("size ratio " + std::to_string(r.size));
        Built f(r);
        // Remembers which widgets have a row, so the loop further down can check the remaining
        // ones against the defaults.
        std::set<const QObject*> listed;
        for (const SizeRow& row : sizes()) {
            SCOPED_TRACE(row.name);
            auto* w = qobject_cast<QWidget*>(row.get(f.ui));
            ASSERT_NE(w, nullptr);
            listed.insert(w);
            // Comparing doubles for equality is exact here, since r is a copy of one of the two
            // constants.
            EXPECT_EQ(w->minimumSize(), r.size == kStart.size ? row.min_start : row.min_doubled);
            EXPECT_EQ(w->maximumSize(), row.max);
        }
        // Every other widget of the form keeps Qt's default limits.
        for (const Node& n : tree()) {
            // Layouts are not widgets: the cast gives null for them and they are skipped.
            auto* w = qobject_cast<QWidget*>(n.get(f.ui));
            if (!w || listed.count(w))
                continue;
            // Catches a limit given to a widget that has no row, which the first loop alone would
            // miss.
            EXPECT_EQ(w->minimumSize(), QSize(0, 0)) << n.name;
            EXPECT_EQ(w->maximumSize(), QSize(kMax, kMax)) << n.name;
        }
        // The dialog opens at the same size under both ratios, so its own size is not scaled.
        EXPECT_EQ(f.dialog->size(), QSize(1200, 700));
        EXPECT_EQ(f.dialog->maximumSize(), QSize(kMax, kMax));
    }
}

// ------------------------------------------------ fonts by the ratio ---

struct FontRow {
    // The expected font of one widget after inheritance. The doubled column is twice the size
    // written in the form: 46 means 23, and 23 x 0.9 = 20.7 is expected as 20.
    const char* name;
    Getter get;
    // With null the family is not compared at all, because the widget takes it from its parents.
    const char* family;  // nullptr: not set, inherited
    int pt_start;        // min_font_ratio 0.9
    int pt_doubled;      // min_font_ratio 2
    // Tested as at least 0, then against 1: -1 skips the check, 0 demands a font that is not bold,
    // 1 a bold one.
    int bold;            // -1: not checked
    int weight;          // -1: not checked
};

const char* const kSegoe = "Segoe UI Semibold";

// Weights use Qt 5's scale, where 50 is normal and 75 is bold. The bold and weight columns
// therefore agree in each row that gives them. When a size changes in the form, both point sizes
// need changing here.
const std::vector<FontRow>& fonts()
{
    static const std::vector<FontRow> rows = {
        {M(label_78), kSegoe, 9, 22, 1, 75},
        {M(BrokerComboBox), "Roboto", 18, 40, 0, 50},
        {M(pushButton_7), kSegoe, 12, 28, 1, 75},
        {M(label), kSegoe, 9, 20, 1, 75},
        {M(label_80), kSegoe, 8, 18, -1, -1},
        {M(label_32), nullptr, 8, 18, -1, -1},
        {M(account_comboBox), nullptr, 11, 26, -1, -1},
        {M(label_online_check), nullptr, 10, 24, 0, 50},  // bold, then weight 50
        {M(label_33), nullptr, 13, 30, 0, 50},
        {M(balance), kSegoe, 12, 28, 1, 75},
        {M(label_45), nullptr, 10, 24, -1, -1},
        {M(label_47), "Roboto", 10, 24, -1, -1},
        {M(option_comboBox), nullptr, 10, 24, -1, -1},
        {M(radioButton_2), kSegoe, 9, 20, 1, 75},
        {M(pushButton_3), kSegoe, 9, 20, 1, 75},
        {M(radioButton), kSegoe, 9, 20, 1, 75},
        {M(pushButton), kSegoe, 9, 20, 1, 75},
        {M(pushButton_2), kSegoe, 8, 18, 1, 75},
        {M(lineEdit_email), nullptr, 8, 18, 0, 50},
        {M(lineEdit_password), "Sofia Pro", 8, 18, -1, -1},
        {M(pushButton_4), "Roboto", 9, 20, 1, 75},
        {M(label_50), kSegoe, 9, 20, 1, 75},
        {M(start_b), nullptr, 8, 18, 1, 75},
        {M(tableWidget), nullptr, 9, 22, -1, -1},
        {M(label_52), kSegoe, 9, 20, 1, 75},
        {M(label_53), kSegoe, 9, 20, 0, 50},  // weight inherited: not bold
        {M(multiplayer), nullptr, 9, 22, 1, 75},
        {M(step), nullptr, 9, 22, 1, 75},
        {M(label_57), kSegoe, 9, 20, -1, -1},
        {M(label_59), nullptr, 17, 38, -1, -1},
        {M(amount), nullptr, 9, 22, 1, 75},
        {M(amountmines), nullptr, 20, 46, -1, -1},
        {M(amountplus), nullptr, 19, 44, -1, -1},
        {M(label_60), kSegoe, 9, 20, -1, -1},
        {M(trade_minute), nullptr, 9, 22, 1, 75},
        {M(label_62), nullptr, 10, 24, -1, -1},
        {M(timemines), nullptr, 20, 46, -1, -1},
        {M(timeplus), nullptr, 19, 44, -1, -1},
        {M(checkBox_PROFIT_FILTER_new), kSegoe, 10, 24, 1, 75},
        {M(label_97_new), nullptr, 13, 30, -1, -1},
        {M(profit_filter_new), nullptr, 9, 22, 1, 75},
        {M(label_98_new), nullptr, 10, 24, -1, -1},
        {M(checkBox), kSegoe, 10, 24, 1, 75},
        {M(label_65), nullptr, 13, 30, -1, -1},
        {M(tp), nullptr, 9, 22, 1, 75},
        {M(label_66), nullptr, 10, 24, -1, -1},
        {M(label_67), nullptr, 13, 30, -1, -1},
        {M(sl), nullptr, 9, 22, 1, 75},
        {M(label_68), nullptr, 10, 24, -1, -1},
    };
    return rows;
}

TEST(LegacyForm, PointSizesFollowTheFontRatio)
{
    test_support::TestEnv env;
    for (const Ratios& r : {kStart, kDoubled}) {
        SCOPED_TRACE("font ratio " + std::to_string(r.font));
        Built f(r);
        // Picks the column of the table. The sizes must match whole points, so rounding up instead
        // of cutting off would fail, for example at 9.9.
        const bool start = r.font == kStart.font;
        const QFont dialog_font = f.dialog->font();
        EXPECT_EQ(dialog_font.family(), "Roboto");
        EXPECT_EQ(dialog_font.pointSize(), start ? 9 : 22);  // 11 x 0.9 = 9.9 is truncated
        EXPECT_FALSE(dialog_font.bold());
        EXPECT_FALSE(dialog_font.italic());
        EXPECT_EQ(dialog_font.weight(), 50);
        for (const FontRow& row : fonts()) {
            SCOPED_TRACE(row.name);
            auto* w = qobject_cast<QWidget*>(row.get(f.ui));
            ASSERT_NE(w, nullptr);
            // font() gives the resolved font, with what the widget inherits filled in. A row can
            // therefore expect a size even where the family is left to the parents.
            const QFont font = w->font();
            if (row.family) {
                EXPECT_EQ(font.family().toStdString(), row.family);
            }
            EXPECT_EQ(font.pointSize(), start ? row.pt_start : row.pt_doubled);
            // Bold and weight are looked at separately, and -1 leaves either of them out.
            if (row.bold >= 0) {
                EXPECT_EQ(font.bold(), row.bold == 1);
            }
            if (row.weight >= 0) {
                EXPECT_EQ(font.weight(), row.weight);
            }
        }
        // A size of 1 x 0.9 = 0 is refused, so frame_4 keeps the size its
        // sibling inherits; frame_68 sets its family alone.
        EXPECT_EQ(f.ui.frame_4->font().pointSize(), start ? f.ui.frame_6->font().pointSize() : 2);
        EXPECT_EQ(f.ui.frame_68->font().family(), "Sofia Pro");
        // frame_67 is the neighbour inside frame_66, so equal sizes show that setting the family
        // left the size inherited.
        EXPECT_EQ(f.ui.frame_68->font().pointSize(), f.ui.frame_67->font().pointSize());
        EXPECT_FALSE(f.ui.BrokerComboBox->font().italic());
        EXPECT_FALSE(f.ui.pushButton_4->font().italic());
        EXPECT_EQ(f.ui.label_79->font().styleStrategy(), QFont::PreferDefault);
    }
}

// ------------------------------------------------- widget settings ---

TEST(LegacyForm, WidgetsCarryTheirSettings)
{
    test_support::TestEnv env;
    // One set of ratios is enough here, because what this test checks is not meant to depend on
    // them.
    Built f(kStart);
    const Ui_Dialog& u = f.ui;
    QDialog* d = f.dialog.get();

    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(d->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(d->sizePolicy().horizontalStretch(), 100);
    EXPECT_EQ(d->sizePolicy().verticalStretch(), 100);
    EXPECT_EQ(d->contextMenuPolicy(), Qt::DefaultContextMenu);
    EXPECT_TRUE(d->acceptDrops());
    // Compared character by character, line break included, since the child widgets inherit these
    // colours.
    EXPECT_EQ(d->styleSheet(), "background-color: rgb(30, 36, 47);\ncolor: rgb(255, 255, 255);");
    EXPECT_EQ(d->inputMethodHints(), Qt::ImhHiddenText);

    // Frames: no frame, raised, except the divider and the threshold row.
    for (const Node& n : tree()) {
        // QLabel, QStackedWidget and QTableWidget derive from QFrame and pass this cast too. The
        // class name from the table narrows the loop to plain frames.
        auto* frame = qobject_cast<QFrame*>(n.get(f.ui));
        if (!frame || std::string(n.cls) != "QFrame")
            continue;
        const std::string name = n.name;
        // The exceptions are picked by member name: line_2 is drawn as a vertical line and
        // frame_110_new takes the style's panel. Any other plain frame must have no outline.
        const QFrame::Shape shape =
            name == "line_2" ? QFrame::VLine : name == "frame_110_new" ? QFrame::StyledPanel : QFrame::NoFrame;
        EXPECT_EQ(frame->frameShape(), shape) << name;
        // line_2 is the only sunken one; frame_110_new is raised like the rest.
        EXPECT_EQ(frame->frameShadow(), name == "line_2" ? QFrame::Sunken : QFrame::Raised) << name;
    }
    EXPECT_EQ(u.frame_86->lineWidth(), 0);

    // Increments and base sizes are written numbers, never scaled.
    EXPECT_EQ(u.label_27->sizeIncrement(), QSize(3, 0));
    // At the starting ratio label_27 has a minimum width of 2 while its base size stays at the
    // written 3, which shows that only the minimum is scaled.
    EXPECT_EQ(u.label_27->baseSize(), QSize(3, 0));
    EXPECT_EQ(u.line_2->sizeIncrement(), QSize(2, 0));
    EXPECT_EQ(u.line_2->baseSize(), QSize(2, 0));
    EXPECT_EQ(u.pushButton->sizeIncrement(), QSize(0, 40));
    EXPECT_EQ(u.pushButton_2->sizeIncrement(), QSize(0, 40));
    EXPECT_EQ(u.frame_75->sizeIncrement(), QSize(0, 50));
    // Guards against the increment of frame_75 being put on its parent by mistake.
    EXPECT_EQ(u.frame_74->sizeIncrement(), QSize(0, 0));

    // Labels.
    EXPECT_EQ(u.label_77->alignment(), Qt::AlignCenter);
    EXPECT_EQ(u.label_78->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(u.label_79->hasScaledContents());
    EXPECT_FALSE(u.label_27->hasScaledContents());
    EXPECT_TRUE(u.label_44->hasScaledContents());
    EXPECT_EQ(u.label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(u.label_80->alignment(), Qt::AlignBottom | Qt::AlignHCenter);
    EXPECT_TRUE(u.label_80->wordWrap());
    EXPECT_TRUE(u.label_32->wordWrap());
    EXPECT_EQ(u.label_32->styleSheet(), "line-height: 200%;\n");
    EXPECT_EQ(u.label_online_check->text(), "Online");
    EXPECT_EQ(u.label_online_check->indent(), 4);
    EXPECT_EQ(u.balance->indent(), 4);
    EXPECT_TRUE(u.label_51->wordWrap());
    EXPECT_EQ(u.label_51->indent(), 0);
    EXPECT_FALSE(u.label_51->openExternalLinks());

    // The get-started button.
    EXPECT_EQ(u.pushButton_7->iconSize(), QSize(111, 110));
    EXPECT_TRUE(u.pushButton_7->autoRepeat());
    EXPECT_TRUE(u.pushButton_7->autoExclusive());
    EXPECT_FALSE(u.pushButton_7->autoDefault());
    EXPECT_FALSE(u.pushButton_7->isDefault());
    EXPECT_TRUE(u.pushButton_7->isFlat());
    EXPECT_TRUE(u.pushButton->autoDefault());

    // Choices and fields.
    EXPECT_EQ(u.BrokerComboBox->count(), 6);
    // The first entry added to an empty combo box becomes the current one, so index 0 needs no
    // explicit choice.
    EXPECT_EQ(u.BrokerComboBox->currentIndex(), 0);
    EXPECT_TRUE(u.BrokerComboBox->hasFrame());
    // The combo box and the frame around it carry the same style text, so a change to one has to
    // be made to the other as well.
    EXPECT_EQ(u.BrokerComboBox->styleSheet(), u.frame_6->styleSheet());
    EXPECT_EQ(u.account_comboBox->count(), 2);
    EXPECT_EQ(u.account_comboBox->currentIndex(), 0);
    EXPECT_EQ(u.option_comboBox->count(), 2);
    EXPECT_EQ(u.option_comboBox->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(u.option_comboBox->styleSheet(), u.frame_7->styleSheet());
    EXPECT_EQ(u.lineEdit_password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(u.lineEdit_email->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(u.lineEdit_MQTT_key->echoMode(), QLineEdit::Normal);
    // Qt gives AlignLeading and AlignLeft the same value; both are written to mirror the form.
    EXPECT_EQ(u.trade_minute->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_FALSE(u.checkBox->isChecked());
    EXPECT_FALSE(u.checkBox_PROFIT_FILTER_new->isChecked());
    EXPECT_FALSE(u.checkBox->autoFillBackground());

    // The two radio buttons share a style and are not tied to each other.
    EXPECT_EQ(u.radioButton->styleSheet().size(), 316);
    // The length above pins the size of the text, and this line ties the two copies together, so
    // an edit to only one of them is caught.
    EXPECT_EQ(u.radioButton->styleSheet(), u.radioButton_2->styleSheet());
    EXPECT_EQ(u.checkBox->styleSheet(), u.checkBox_PROFIT_FILTER_new->styleSheet());
    EXPECT_FALSE(u.radioButton->isChecked());
    EXPECT_FALSE(u.radioButton_2->isChecked());
    // Qt makes radio buttons exclusive only among siblings. These two sit in frame_64 and
    // frame_61, so checking the second must leave the first checked. Moving them into one parent
    // would change that.
    u.radioButton->setChecked(true);
    u.radioButton_2->setChecked(true);
    EXPECT_TRUE(u.radioButton->isChecked());
    EXPECT_EQ(u.radioButton->text(), "");
    EXPECT_EQ(u.radioButton_2->text(), "");

    // Only these show the pointing hand; the rest keep the arrow.
    const std::set<const QWidget*> hand = {u.pushButton_7, u.option_comboBox, u.radioButton, u.pushButton_4,
                                           u.start_b,      u.amountmines,     u.amountplus,  u.timemines,
                                           u.timeplus};
    for (const Node& n : tree()) {
        // A widget without a cursor of its own shows its parent's, so a hand set on a container
        // would spread to its children and fail here.
        auto* w = qobject_cast<QWidget*>(n.get(f.ui));
        if (w) {
            // Comparing the two truth values checks both directions: a listed widget without the
            // hand fails, and so does an unlisted one that has it. radioButton_2 is not listed
            // although radioButton is.
            EXPECT_EQ(w->cursor().shape() == Qt::PointingHandCursor, hand.count(w) == 1) << n.name;
        }
    }

    // The trade table.
    QTableWidget* t = u.tableWidget;
    // Six columns, but only columns 1 to 5 get a heading item; column 0 is left without one.
    EXPECT_EQ(t->columnCount(), 6);
    EXPECT_EQ(t->rowCount(), 0);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch) << c;
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(t->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_FALSE(t->showGrid());
    EXPECT_FALSE(t->isSortingEnabled());
    EXPECT_EQ(t->horizontalHeaderItem(0), nullptr);
    const char* const headings[] = {"PAIR", "SIGNAL", "ORDER D & T", "EXPIRY D & T", "RESULT"};
    QTableWidgetItem* const columns[] = {u.column_1, u.column_2, u.column_3, u.column_4, u.column_5};
    // Heading i belongs to column i + 1, because column 0 has none: "PAIR" is column_1 and sits at
    // index 1.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t->horizontalHeaderItem(i + 1), columns[i]);
        EXPECT_EQ(columns[i]->text(), headings[i]);
        // textAlignment() returns a plain int, so the flag is converted before comparing.
        EXPECT_EQ(columns[i]->textAlignment(), int(Qt::AlignLeft));
    }
    // Twenty rules in order, one declaration per line: 85 in all, two of
    // them without a closing semicolon.
    QStringList selectors;
    // Counts the lines with content inside the braces. That equals the number of declarations only
    // as long as the style text keeps one per line.
    int declarations = 0;
    // Splitting at the closing brace leaves the selector, the opening brace and the body in each
    // piece.
    for (const QString& rule : t->styleSheet().split('}', Qt::SkipEmptyParts)) {
        // What follows the last closing brace is not a rule, and the missing opening brace gives
        // it away.
        if (!rule.contains('{'))
            continue;
        // The part before the first brace is the selector, and the part after it is the body
        // counted below.
        selectors << rule.section('{', 0, 0).trimmed();
        for (const QString& line : rule.section('{', 1).split('\n', Qt::SkipEmptyParts))
            declarations += !line.trimmed().isEmpty();
    }
    EXPECT_EQ(selectors.size(), 20);
    EXPECT_EQ(selectors.value(0), "QTableWidget");
    EXPECT_EQ(selectors.value(6), "QHeaderView::section:horizontal");
    EXPECT_EQ(selectors.value(19), "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical");
    EXPECT_EQ(declarations, 85);
    // The search text runs from the value straight to the line break, so a declaration that ends
    // with a semicolon does not match.
    EXPECT_EQ(t->styleSheet().count("border-radius: 4px\n"), 2);
}

// ---------------------------------------------------- the text pass ---

enum class Kind { text, placeholder, whats_this, item };

// One text the form must show. The kind says which property of the widget holds it, so one widget
// can have several rows, as label_80 has for its text and its help text.
struct TextRow {
    const char* name;
    Getter get;
    Kind kind;
    // Read only for combo box entries; other kinds leave it at 0.
    int index;  // item index
    std::string value;
    // False for texts that the form sets directly. They must stay unmarked when the marking
    // translator is installed.
    bool translated;
};

// Contains an ampersand and double quotes on purpose of the label_50 row: inside the link they
// have to appear as &amp; and &quot;, or the href attribute would end early.
const std::string kHistoryUrl = "https://sheet.example/view?a=1&b=\"2\"";

// Texts are compared exactly, spacing included, such as the run of 62 spaces in label_78 and the
// space at the end of label_50. They also serve as the keys for translation, so changing one in
// the form would leave an existing translation of it unmatched.
const std::vector<TextRow>& texts()
{
    static const std::vector<TextRow> rows = {
        {M(label_78), Kind::text, 0,
         "Now you can apply any strategies in your TradingView then trigger that strategies with Alert and" +
             std::string(62, ' ') +
             "\nPexaron Signal will place the trade for you instantly almost no delay to your Olymp Trade or IQ "
             "Option Trading Platform",
         true},
        {M(label_79), Kind::whats_this, 0, "<html><head/><body><p>dsass</p></body></html>", true},
        {M(BrokerComboBox), Kind::item, 0, "IQ Option", true},
        {M(BrokerComboBox), Kind::item, 1, "Olymp Trade", true},
        {M(BrokerComboBox), Kind::item, 2, "Quotex", true},
        {M(BrokerComboBox), Kind::item, 3, "Binance", true},
        {M(BrokerComboBox), Kind::item, 4, "Binance Test NET", true},
        {M(BrokerComboBox), Kind::item, 5, "Pocket Option", true},
        {M(pushButton_7), Kind::text, 0, "GET STARTED", true},
        {M(label), Kind::text, 0, "GENERAL RISK WORNING", true},
        {M(label_80), Kind::whats_this, 0, "<html><head/><body><p>dsass</p></body></html>", true},
        {M(label_80), Kind::text, 0,
         "CFDs are complex instruments and come with a high risk of losing money rapidly due to leverage. 71% of "
         "retail investor accounts lose money when trading CFDs. You should consider whether you understand how "
         "CFDs work and whether you can afford to take the high risk of losing your money.",
         true},
        {M(label_32), Kind::text, 0,
         "THIS SITE AND THE ROBOT ARE NOT OFFICIAL AND ARE NOT DIRECTLY RELATED TO IQ OPTION.", true},
        {M(account_comboBox), Kind::item, 0, "DEMO ACCOUNT", true},
        {M(account_comboBox), Kind::item, 1, "REAL ACCOUNT", true},
        {M(label_33), Kind::text, 0, "", true},
        {M(balance), Kind::text, 0, "", true},
        {M(label_45), Kind::text, 0, "IQ OPTION LOGIN", true},
        {M(label_47), Kind::text, 0, "Options", true},
        {M(option_comboBox), Kind::item, 0, "Binary", true},
        {M(option_comboBox), Kind::item, 1, "Digital", true},
        {M(pushButton_3), Kind::text, 0, "Connect to TradingView/MT4", true},
        {M(lineEdit_MQTT_key), Kind::placeholder, 0, "Signal Key", true},
        {M(pushButton), Kind::text, 0, "Admin signal on 1 hour chart", true},
        {M(pushButton_2), Kind::text, 0, "Signals are generated from TradeView\nusing harmonic patterns", false},
        {M(lineEdit_email), Kind::placeholder, 0, "Email", true},
        {M(lineEdit_password), Kind::placeholder, 0, "Password", true},
        {M(pushButton_4), Kind::text, 0, "LogIn", true},
        {M(label_50), Kind::text, 0,
         "Incoming Signals <a href=\"https://sheet.example/view?a=1&amp;b=&quot;2&quot;\" "
         "style=\"color:#fe7500;\">*View Historical Signal</a> ",
         false},
        {M(label_51), Kind::text, 0,
         "Trade Binary Options With Our Automated Signals analyzed by our smart machine learing robots", true},
        {M(start_b), Kind::text, 0, "Start trading", true},
        {M(label_52), Kind::text, 0, "MONEY MANAGEMENT", true},
        {M(label_53), Kind::text, 0, "Martingale", true},
        {M(multiplayer), Kind::text, 0, "29", true},
        {M(label_55), Kind::text, 0, "Multiplyer", true},
        {M(step), Kind::text, 0, "5", true},
        {M(label_56), Kind::text, 0, "step", true},
        {M(checkBox_PROFIT_FILTER_new), Kind::text, 0, "PROFIT FILTER", true},
        {M(profit_filter_new), Kind::text, 0, "80", true},
        {M(label_98_new), Kind::text, 0, "In Percentages%", true},
        {M(label_57), Kind::text, 0, "Amount", true},
        {M(label_59), Kind::text, 0, "$", true},
        {M(amount), Kind::text, 0, "10", true},
        {M(amountmines), Kind::text, 0, "-", true},
        {M(amountplus), Kind::text, 0, "+", true},
        {M(label_60), Kind::text, 0, "Time", true},
        {M(trade_minute), Kind::text, 0, "10", true},
        {M(label_62), Kind::text, 0, "Minutes", true},
        {M(timemines), Kind::text, 0, "-", true},
        {M(timeplus), Kind::text, 0, "+", true},
        {M(checkBox), Kind::text, 0, "TARGET PROFIT AND LOSS", true},
        {M(label_65), Kind::text, 0, "$", true},
        {M(tp), Kind::text, 0, "120", true},
        {M(label_66), Kind::text, 0, "TP", true},
        {M(label_67), Kind::text, 0, "$", true},
        {M(sl), Kind::text, 0, "50", true},
        {M(label_68), Kind::text, 0, "SL", true},
    };
    return rows;
}

// Reads a text back from the widget by kind. For a placeholder, a help text or an entry the cast
// result is used unchecked, so a table row must pair the kind with a fitting widget. An entry
// index out of range gives an empty text.
QString shown(QObject* o, Kind kind, int index)
{
    switch (kind) {
    case Kind::placeholder:
        return qobject_cast<QLineEdit*>(o)->placeholderText();
    case Kind::whats_this:
        return qobject_cast<QWidget*>(o)->whatsThis();
    case Kind::item:
        return qobject_cast<QComboBox*>(o)->itemText(index);
    // Leaves the switch, because several widget classes have a text() of their own and each needs
    // its own cast.
    case Kind::text:
        break;
    }
    if (auto* l = qobject_cast<QLabel*>(o))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(o))
        return e->text();
    // Records the failure and goes on with an empty text, so the remaining rows are still checked.
    ADD_FAILURE() << "no text on " << o->objectName().toStdString();
    return {};
}

// Marks every text it is asked for in the context "Dialog".
class MarkingTranslator : public QTranslator {
public:
    // The base class reports itself empty as long as no translation file is loaded, and none is
    // loaded here.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string tells Qt that this translator has no entry, and the source text is used.
        // The prefix therefore appears only on texts requested in the "Dialog" context, which also
        // checks that the form asks in that context.
        return QByteArray(context) == "Dialog" ? QStringLiteral("T:") + QString::fromUtf8(source) : QString();
    }
};

// Called with marked set after a pass under MarkingTranslator. The translated flag of a row then
// decides whether the prefix is expected.
void expect_texts(const Ui_Dialog& u, bool marked)
{
    for (const TextRow& row : texts()) {
        // With the marker on, "LogIn" is expected as "T:LogIn", while the two untranslated rows
        // keep their plain value. label_33 and balance have an empty source and still expect "T:",
        // so the form must pass even those through the translation.
        const std::string expected = (marked && row.translated ? "T:" : "") + row.value;
        EXPECT_EQ(shown(row.get(u), row.kind, row.index).toStdString(), expected)
            << row.name << " " << static_cast<int>(row.kind) << " " << row.index;
    }
}

TEST(LegacyForm, TextPassSetsEveryTextThroughTheTranslation)
{
    test_support::TestEnv env;
    // Set before the form is built, because the link text is put together during the build.
    env.set("vendor/signal_history_url", QString::fromStdString(kHistoryUrl));
    Built f(kStart);
    EXPECT_EQ(f.dialog->windowTitle(), "Pexaron Signal(v5.1)");
    // No translator is installed yet, so the source texts themselves must show.
    expect_texts(f.ui, false);
    EXPECT_TRUE(f.ui.label_50->openExternalLinks());
    EXPECT_FALSE(f.ui.tableWidget->isSortingEnabled());

    // The joined title is one source text; two texts bypass the translation.
    MarkingTranslator marker;
    // The marker is installed only around one explicit pass. HostDialog does not react to a
    // language change by itself, so retranslateUi() has to be called.
    QCoreApplication::installTranslator(&marker);
    f.ui.retranslateUi(f.dialog.get());
    // The marker is a local object and is taken out before the checks; the widgets keep the
    // strings they have already been given.
    QCoreApplication::removeTranslator(&marker);
    // A single prefix at the front shows that name and version were joined before translation.
    // Translating the parts separately would put a second "T:" inside the title.
    EXPECT_EQ(f.dialog->windowTitle(), "T:Pexaron Signal(v5.1)");
    expect_texts(f.ui, true);

    // A second pass adds no items.
    f.ui.retranslateUi(f.dialog.get());
    // Without the marker the same pass brings the plain texts back, so a change of language can be
    // undone by calling it again.
    expect_texts(f.ui, false);
    // The pass must overwrite entries by index. Adding them would give 12 brokers after two passes
    // and lose the user's current choice of index.
    EXPECT_EQ(f.ui.BrokerComboBox->count(), 6);
    EXPECT_EQ(f.ui.account_comboBox->count(), 2);
    EXPECT_EQ(f.ui.option_comboBox->count(), 2);
}

// --------------------------------------------------- closing steps ---

TEST(LegacyForm, ClosingStepsShowTheStartPageConnectByNameAndShareOneValidator)
{
    test_support::TestEnv env;
    Built f(kStart);
    const Ui_Dialog& u = f.ui;

    // Stops here if a page is missing, since the checks below need both.
    ASSERT_EQ(u.stackedWidget->count(), 2);
    EXPECT_EQ(u.stackedWidget->widget(0), u.page_3);
    EXPECT_EQ(u.stackedWidget->widget(1), u.page_4);
    EXPECT_EQ(u.stackedWidget->currentWidget(), u.page_3);
    // Building the form must not show it; that is left to the owner of the dialog.
    EXPECT_FALSE(f.dialog->isVisible());

    // Slots of the dialog named after a child and a signal are connected.
    u.pushButton_7->click();
    // Exactly 1: a missing connection gives 0 and a doubled one gives 2.
    EXPECT_EQ(f.dialog->started, 1);
    u.BrokerComboBox->setCurrentIndex(3);
    // The index goes from 0 to 3 in one step. The count of 1 also shows that filling the box
    // during the build did not reach the slot.
    EXPECT_EQ(f.dialog->broker_changes, 1);

    // One validator without a parent on the six number fields, none elsewhere.
    const QValidator* shared = u.amount->validator();
    ASSERT_NE(shared, nullptr);
    // Without a parent the validator does not belong to one of the fields, yet it must still go
    // away with the form, as the end of this test checks.
    EXPECT_EQ(shared->parent(), nullptr);
    // Compares addresses, so six equal but separate validators would fail.
    for (QLineEdit* field : {u.trade_minute, u.multiplayer, u.step, u.tp, u.sl})
        EXPECT_EQ(field->validator(), shared) << field->objectName().toStdString();
    // profit_filter_new also holds a number, "80", yet it has no validator; the expectation
    // records that.
    for (QLineEdit* field : {u.profit_filter_new, u.lineEdit_email, u.lineEdit_password, u.lineEdit_MQTT_key})
        EXPECT_EQ(field->validator(), nullptr) << field->objectName().toStdString();
    auto* regexp = qobject_cast<const QRegExpValidator*>(shared);
    ASSERT_NE(regexp, nullptr);
    // An optional sign, an optional group of digits ending in a dot, then at least one digit. In
    // "12.50" the group takes "12." and the last part takes "50"; in ".5" the group is just the
    // dot.
    EXPECT_EQ(regexp->regExp().pattern(), "[+-]?([0-9]*[.])?[0-9]+");

    struct Case {
        const char* typed;
        QValidator::State state;
    };
    // Intermediate means that more typing could still complete the number, so the field lets it
    // stand: "-" lacks a digit and "12." lacks the decimals. Invalid text cannot be completed, as
    // with a comma, a space, an exponent or a second dot, and the field refuses the keystroke.
    const Case cases[] = {
        {"5", QValidator::Acceptable},     {"-5", QValidator::Acceptable},   {"+0.25", QValidator::Acceptable},
        {".5", QValidator::Acceptable},    {"12.50", QValidator::Acceptable}, {"", QValidator::Intermediate},
        {"-", QValidator::Intermediate},   {"12.", QValidator::Intermediate}, {"a", QValidator::Invalid},
        {"1,5", QValidator::Invalid},      {"1 5", QValidator::Invalid},      {"1e5", QValidator::Invalid},
        {"1.2.3", QValidator::Invalid},
    };
    for (const Case& c : cases) {
        // validate() takes both arguments by reference and may change them, so each case works on
        // its own copy, with the cursor at the end as after typing.
        QString text = QString::fromLatin1(c.typed);
        int pos = text.size();
        EXPECT_EQ(shared->validate(text, pos), c.state) << '"' << c.typed << '"';
    }
    // The texts of the text pass are complete numbers and stay as they are.
    for (QLineEdit* field : {u.amount, u.trade_minute, u.multiplayer, u.step, u.tp, u.sl}) {
        // Checked through the fields themselves, so it covers the texts they really hold and not
        // only the validator.
        EXPECT_TRUE(field->hasAcceptableInput()) << field->objectName().toStdString();
    }

    // The last object: an unnamed frame at the end of the card.
    EXPECT_EQ(u.verticalLayout->itemAt(u.verticalLayout->count() - 1)->widget(), u.frame_555);
    // Last in the layout and last among the children are separate facts: the first is the place on
    // screen, the second the order of creation.
    EXPECT_EQ(u.frame_3->children().last(), u.frame_555);

    // The validator lives as long as the fields that use it.
    QPointer<const QValidator> watch(shared);
    // Deletes the dialog together with the form's widgets. From here on the pointers in ui lead
    // nowhere, so only the QPointer is looked at.
    f.dialog.reset();
    // QPointer turns null when its object is destroyed, so this fails if the validator outlives
    // the form.
    EXPECT_TRUE(watch.isNull());
}

// Only two pictures are written to a folder of the test's own; the rest are missing, and the form
// must still build, with empty pictures in their place.
TEST(LegacyForm, PicturesComeFromTheImageFolderAndMissingOnesAreNoError)
{
    test_support::TestEnv env;
    ASSERT_TRUE(QDir(env.root()).mkpath("image"));
    // The two pictures differ in size, 40x20 and 16x16, so the size alone tells which file a label
    // has loaded.
    QImage logo(40, 20, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(env.path("image/LOGO.png")));
    QImage group(16, 16, QImage::Format_ARGB32);
    group.fill(Qt::green);
    ASSERT_TRUE(group.save(env.path("image/Group 22@2x.png")));
    const QString saved_dir = QDir::currentPath();
    // The pictures are looked up relative to the working directory, so it has to be changed before
    // the form is built.
    ASSERT_TRUE(QDir::setCurrent(env.root()));
    Built f(kStart);
    // Put back at once, before the checks, so that neither a failing check nor a later test sees
    // the changed directory.
    QDir::setCurrent(saved_dir);
    const Ui_Dialog& u = f.ui;

    // The pixmap keeps the size of the file, so the form loads it without scaling; label_44 only
    // stretches it when painting.
    EXPECT_EQ(u.label_77->pixmap(Qt::ReturnByValue).size(), QSize(40, 20));
    EXPECT_EQ(u.label_44->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    EXPECT_FALSE(u.BrokerComboBox->itemIcon(0).isNull());
    for (QLabel* missing : {u.label_79, u.label_27, u.label_46, u.label_48, u.label_49, u.label_54, u.label_58,
                            u.label_61})
        EXPECT_TRUE(missing->pixmap(Qt::ReturnByValue).isNull()) << missing->objectName().toStdString();
    // Entry 0 is the only one with an icon here; the other five stay without one because their
    // pictures are missing.
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(u.BrokerComboBox->itemIcon(i).isNull()) << i;
    EXPECT_EQ(u.label_77->text(), "");
}

// ------------------------------------------- the module's start-up ---

TEST(LegacyFormModule, InitialisesOnceAndBuildsNoForm)
{
    // The variable belongs to the whole process, so its old value is kept and restored at the end.
    const QByteArray saved = qgetenv("QT_FONT_DPI");
    FOLLOWER_UI_ok::initialise();
    // The start-up must replace whatever value was set before.
    EXPECT_EQ(qgetenv("QT_FONT_DPI"), "2");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_Use96Dpi));
    // The start-up's value stays: a second initialisation repeats nothing.
    qputenv("QT_FONT_DPI", "100");
    // The 100 set just before works as a probe: if the start-up ran again, it would write "2" over
    // it.
    FOLLOWER_UI_ok::initialise();
    EXPECT_EQ(qgetenv("QT_FONT_DPI"), "100");
    // Needs the earlier tests to have destroyed their dialogs, which Built does through its
    // unique_ptr. A dialog left over from one of them would fail here.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    // These globals are what Built changes for each form, so the check also fails if a test
    // forgets to restore them.
    EXPECT_DOUBLE_EQ(FOLLOWER_UI_ok::min_size_ratio, 0.95);
    EXPECT_DOUBLE_EQ(FOLLOWER_UI_ok::min_font_ratio, 0.9);
    EXPECT_EQ(FOLLOWER_UI_ok::min_spacer_ratio, 0);
    // A null result means the variable was not set at all, which differs from being set to an
    // empty text; only then is it removed.
    if (saved.isNull())
        qunsetenv("QT_FONT_DPI");
    else
        qputenv("QT_FONT_DPI", saved);
}

}  // namespace

#include "test_legacy_form.moc"
