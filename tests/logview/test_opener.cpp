// The main window opens the log viewer: a window action (Ctrl+L, also in the
// window's context menu) runs LogViewButton_Click, which keeps only the
// newest log viewer.
#include "window/window_fixture.h"

#include "logview.h"

#include <QAction>
#include <QKeySequence>

namespace {

class LogViewOpener : public window_test::WindowTest {
protected:
    void TearDown() override
    {
        // The viewer has no parent, so destroying the main window would not delete it. Deleting a
        // null pointer does nothing, which covers a test that opened no viewer.
        delete window->log_view_cams.data();
        window_test::WindowTest::TearDown();
    }
    QAction* opener() const { return window->findChild<QAction*>(QStringLiteral("logViewAction")); }
};

}  // namespace

TEST_F(LogViewOpener, TheWindowOffersTheLogViewerByShortcutAndContextMenu)
{
    QAction* action = opener();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Log View");
    EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    // Being a child of the window is not enough: with ActionsContextMenu, Qt fills the menu from
    // the widget's actions() list.
    EXPECT_TRUE(window->actions().contains(action));
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(window->log_view_cams, nullptr);

    action->trigger();
    auto* viewer = qobject_cast<logview::Log_View_Window*>(window->log_view_cams.data());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->parent(), nullptr);
    EXPECT_TRUE(viewer->_thread_Period_update_realtime_table->isRunning());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LogViewOpener, EachOpeningReplacesTheViewerKeptBefore)
{
    window->LogViewButton_Click();
    QPointer<QWidget> first = window->log_view_cams;
    ASSERT_TRUE(first);
    // A QPointer turns null when its object is deleted, so the old refresh thread can be watched
    // after its viewer is gone.
    QPointer<QThread> first_refresh =
        qobject_cast<logview::Log_View_Window*>(first.data())->_thread_Period_update_realtime_table.get();

    window->LogViewButton_Click();
    // The old viewer must be gone when the call returns, while its thread may end later, with the
    // event loop running.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return first_refresh.isNull(); }, 20000));
    ASSERT_TRUE(window->log_view_cams);
    EXPECT_TRUE(window->log_view_cams->isVisible());
    EXPECT_TRUE(boxes.requests.empty());
}
