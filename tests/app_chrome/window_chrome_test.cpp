// The chrome inside the real window: menus, buttons, tab bar, bindings and status bar driving and
// showing the window's own state. The tabs run /bin/cat as their shell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QStyleHints>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <functional>

#include "app/chrome/drop_down_list.h"
#include "app/chrome/main_area.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/chrome/toolbar.h"
#include "app/chrome/window_bindings.h"
#include "app/chrome/window_frame.h"
#include "app/panels/command_palette.h"
#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "support/event_loop_support.h"
#include "support/window_sandbox.h"

namespace pellwyn {
namespace {

using namespace pellwyn::chrome;

using testsupport::waitFor;

// A bare processEvents() outside a running event loop leaves deleteLater() objects alive, so their
// DeferredDelete events are sent by hand first. Without that, a widget the window has already
// dropped could still be there when a test checks it.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Counts the paint events of a widget and everything inside it.
class PaintCounter : public QObject {
  public:
    // Covers the widgets that exist now: findChildren() searches the whole tree below the root,
    // but a child created later is not counted. Qt drops the filters when the counter is
    // destroyed, so a counter can live for just one loop pass.
    explicit PaintCounter(QWidget* root) {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
    }
    int count = 0;

  protected:
    // Returning false passes the event on, so the widget still paints. One redraw of a widget with
    // two repainted children counts as 3, which is why the tests compare with zero or "more than
    // zero" and not with exact numbers.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Gives each test a shown window with exactly one tab, and drives it with synthetic clicks and
// keys. SetUp changes the double-click interval, which is global to the application, so TearDown
// has to put it back for the tests that follow.
class WindowChromeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        // Has to come before the window is built, since its first tab starts a shell straight
        // away.
        sandbox.env.set("SHELL", "/bin/cat");
        _savedInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // A click on a chip takes effect once this interval has passed, so a short one keeps the
        // tests quick.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(100);
        // The tabs' directory poll stays off: it would rename them under the tests.
        window = std::make_unique<ShellWindow>(testsupport::quietWindowOptions());
        window->resize(1000, 640);
        window->show();
        // The first tab arrives through the event loop. If it never does, the fatal failure here
        // keeps the test body from running, so the bodies may use tab 0 without checking.
        ASSERT_TRUE(waitFor([&] { return window->tabCount() == 1; }));
        settle();
    }
    void TearDown() override {
        window.reset();
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(_savedInterval);
    }
    // Menu and row count from 0. The list is asked for after the click on the button, because that
    // click is what opens it. A failed ASSERT leaves just this helper, and the calling test
    // carries on to its own checks.
    void chooseMenuEntry(int menu, int row) {
        ToolbarMenuButton* button = window->toolbar()->menuButtons().at(size_t(menu));
        QTest::mouseClick(button, Qt::LeftButton);
        DropDownList* list = button->list();
        ASSERT_NE(list, nullptr);
        QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
        settle();
    }
    // Presses the keys on the active terminal, as the user would.
    void press(Qt::Key key, Qt::KeyboardModifiers mods) {
        // The key goes straight to the active tab's widget, whatever has the focus, so this works
        // without an active window and while the search or the palette is open.
        QWidget* target = window->tabView(window->activeTab());
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, mods);
        settle();
    }

    // HOME, data and configuration directories of the test's own, undone after the window.
    testsupport::Sandbox sandbox;
    std::unique_ptr<ShellWindow> window;

  private:
    // Holds a usable value in case SetUp stops at the sandbox check: TearDown runs even then and
    // writes it back.
    int _savedInterval = 400;
};

TEST_F(WindowChromeTest, ReadyWindowShowsTheColumnWithTheWindowsState) {
    EXPECT_TRUE(window->frame()->isReady());
    EXPECT_TRUE(window->toolbar()->isVisible());
    EXPECT_TRUE(window->tabBar()->isVisible());
    EXPECT_TRUE(window->statusBar()->isVisible());
    ASSERT_EQ(window->tabBar()->chipCount(), 1);
    EXPECT_EQ(window->tabBar()->chip(0)->displayedTitle(), "Shell 1");
    // A lone tab offers no close mark; the mark appears once there is a second tab.
    EXPECT_FALSE(window->tabBar()->chip(0)->showsCloseMark());
    EXPECT_EQ(window->statusBar()->tabCountLabel()->text(), "1 tab");
    EXPECT_EQ(window->statusBar()->cwdLabel()->text(), sandbox.home());
    // The active terminal fills the terminal stack.
    QWidget* view = window->tabView(0);
    EXPECT_TRUE(view->isVisible());
    // geometry() is in the parent's coordinates and rect() starts at 0,0, so equality means no
    // margin or offset on any side.
    EXPECT_EQ(view->geometry(), window->mainArea()->terminalStack()->rect());
}

TEST_F(WindowChromeTest, MenuAndButtonsOpenAndCloseTabs) {
    chooseMenuEntry(0, 0);  // File > New Tab
    ASSERT_EQ(window->tabCount(), 2);
    EXPECT_EQ(window->activeTab(), 1);
    ASSERT_EQ(window->tabBar()->chipCount(), 2);
    EXPECT_TRUE(window->tabBar()->chip(0)->showsCloseMark());
    EXPECT_TRUE(window->tabBar()->chip(1)->isActiveChip());
    EXPECT_EQ(window->statusBar()->tabCountLabel()->text(), "2 tabs");
    EXPECT_FALSE(window->tabView(0)->isVisible());
    EXPECT_TRUE(window->tabView(1)->isVisible());

    QTest::mouseClick(window->toolbar()->buttons().at(3), Qt::LeftButton);  // plus
    settle();
    EXPECT_EQ(window->tabCount(), 3);

    // Three tabs are open with index 2 active, so closing it leaves two and activates the
    // neighbour at index 1.
    chooseMenuEntry(0, 1);  // File > Close Tab closes the active (last) tab
    EXPECT_EQ(window->tabCount(), 2);
    EXPECT_EQ(window->activeTab(), 1);
}

TEST_F(WindowChromeTest, TabBarClicksActivateAndCloseAfterTheDoubleClickInterval) {
    window->addTab();
    window->addTab();
    settle();
    ASSERT_EQ(window->tabBar()->chipCount(), 3);
    QTest::mouseClick(window->tabBar()->chip(0), Qt::LeftButton, {}, QPoint(30, 10));
    // The click must not act at once: it is held back until the double-click interval has gone by
    // without a second click.
    EXPECT_EQ(window->activeTab(), 2);
    ASSERT_TRUE(waitFor([&] { return window->activeTab() == 0; }, 10000));
    settle();
    EXPECT_TRUE(window->tabBar()->chip(0)->isActiveChip());
    EXPECT_TRUE(window->tabs()[0]->isActive());

    TabChip* second = window->tabBar()->chip(1);
    QTest::mouseClick(second, Qt::LeftButton, {}, second->closeMarkRect().center());
    ASSERT_TRUE(waitFor([&] { return window->tabCount() == 2; }, 10000));
    settle();
    // Closing index 1 removes "Shell 2". The remaining tabs keep their titles, so "Shell 3" moves
    // to index 1 and is not renumbered.
    EXPECT_EQ(window->tabs()[1]->title(), "Shell 3");
}

TEST_F(WindowChromeTest, BindingsActOnUnconsumedKeysWithExactModifiers) {
    const Qt::KeyboardModifiers cmd = commandModifier();
    press(Qt::Key_T, cmd);
    EXPECT_EQ(window->tabCount(), 2);
    press(Qt::Key_T, cmd | Qt::ShiftModifier);
    EXPECT_EQ(window->tabCount(), 2) << "Command+Shift+T is not Command+T";
    // The same letter with Shift did nothing under the command modifier but opens a tab under the
    // control modifier, so the two helpers must give different modifiers.
    press(Qt::Key_T, controlModifier() | Qt::ShiftModifier);
    EXPECT_EQ(window->tabCount(), 3);

    // The sidebar starts out shown, so the first press hides it.
    press(Qt::Key_B, cmd);
    EXPECT_FALSE(window->showSidebar());
    press(Qt::Key_F, cmd);
    EXPECT_TRUE(window->showSearch());
    press(Qt::Key_P, cmd | Qt::ShiftModifier);
    EXPECT_TRUE(window->showPalette());

    press(Qt::Key_W, cmd);
    EXPECT_EQ(window->tabCount(), 2);
}

TEST_F(WindowChromeTest, SessionHistoryShowsAndTheBindingToggles) {
    chooseMenuEntry(1, 1);
    EXPECT_TRUE(window->showSessionBrowser());
    chooseMenuEntry(1, 1);
    EXPECT_TRUE(window->showSessionBrowser()) << "the menu shows, it does not toggle";
    press(Qt::Key_H, commandModifier() | Qt::ShiftModifier);
    EXPECT_FALSE(window->showSessionBrowser());
}

TEST_F(WindowChromeTest, ViewMenuTogglesSidebarAndLiveChanges) {
    chooseMenuEntry(2, 0);
    EXPECT_FALSE(window->showSidebar());
    chooseMenuEntry(2, 1);
    EXPECT_TRUE(window->showDiffPane());
    chooseMenuEntry(2, 1);
    EXPECT_FALSE(window->showDiffPane());
}

// Clicks on the chrome must leave the keyboard with the terminal: the toolkit hands a click on a
// widget that takes no focus to its nearest ancestor that does, and that must not be the frame.
TEST_F(WindowChromeTest, ClicksOnTheChromeLeaveTheKeyboardWithTheTerminal) {
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // checks below mean nothing before that.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* terminal = window->tabView(0);
    // The focus may sit on a widget inside the tab view, so descendants count as the terminal too.
    const auto terminalHasKeyboard = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == terminal || terminal->isAncestorOf(focus));
    };
    ASSERT_TRUE(waitFor(terminalHasKeyboard));

    const struct {
        const char* what;
        std::function<void()> click;
    } clicks[] = {
        {"View > Toggle Sidebar", [&] { chooseMenuEntry(2, 0); }},
        {"the File menu dismissed",
         [&] {
             ToolbarMenuButton* file = window->toolbar()->menuButtons().at(0);
             QTest::mouseClick(file, Qt::LeftButton);
             ASSERT_NE(file->list(), nullptr);
             QTest::keyClick(file->list(), Qt::Key_Escape);
             settle();
         }},
        {"the active tab's chip",
         [&] { QTest::mouseClick(window->tabBar()->chip(0), Qt::LeftButton, {}, QPoint(30, 10)); }},
        {"the status bar", [&] { QTest::mouseClick(window->statusBar(), Qt::LeftButton); }},
        {"the toolbar's empty middle",
         [&] {
             QWidget* bar = window->toolbar();
             QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 10));
         }},
    };
    // The cases share one window and run in order, so what one changes stays for the next: the
    // sidebar hidden by the first click is still hidden for the others.
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.what);
        c.click();
        settle();
        EXPECT_TRUE(terminalHasKeyboard())
            << "the keyboard went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
}

// What a tab shows in its chip (its title, its activity) changes often, from output: the chip is
// drawn again, and nothing else in the window is.
TEST_F(WindowChromeTest, ATabsTitleOrActivityRepaintsOnlyTheTabBar) {
    window->addTab();  // the first tab is in the background from now on
    // Opening the tab asks for redraws of its own. They have to be finished before the counters
    // start, or they would be counted against the first case.
    ASSERT_TRUE(waitFor([&] { return !window->redrawPending(); }));
    settle();
    tab::TabSession* background = window->tab(0);
    // The cases build on each other in the same background tab: first its activity dot, then a
    // title set by the terminal's title sequence (ESC ] 2 ; text BEL), then a custom name that
    // replaces that title.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool(const TabChip&)> shown;
    } cases[] = {
        {"output in the background tab", [&] { background->handleChunk("some output\r\n"); },
         [](const TabChip& chip) { return chip.showsActivityDot(); }},
        {"the shell's title", [&] { background->handleChunk("\x1b]2;build log\x07"); },
         [](const TabChip& chip) { return chip.displayedTitle() == "build log"; }},
        {"the user's name for the tab", [&] { background->setCustomTitle("notes"); },
         [](const TabChip& chip) { return chip.displayedTitle() == "notes"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TabChip* chip = window->tabBar()->chip(0);
        // Proves that the chip does not show the result yet, so the wait below can end only
        // because of this case's change.
        ASSERT_FALSE(c.shown(*chip));
        PaintCounter chipPaints(chip);
        PaintCounter statusPaints(window->statusBar());
        PaintCounter toolbarPaints(window->toolbar());
        c.change();
        // Waits for the paint as well as the state, since the chip can hold the new value before
        // it is drawn.
        ASSERT_TRUE(waitFor([&] { return c.shown(*chip) && chipPaints.count > 0; }));
        // Gives a stray repaint of the other bars time to arrive before their counts are compared
        // with zero.
        settle();
        EXPECT_FALSE(window->redrawPending());
        EXPECT_EQ(statusPaints.count, 0);
        EXPECT_EQ(toolbarPaints.count, 0);
    }
}

// The palette lists the tabs by title: while it is open, a renamed tab is listed by its new name.
TEST_F(WindowChromeTest, AnOpenPaletteListsATabByItsNewTitle) {
    window->togglePalette();
    ASSERT_NE(window->commandPalette(), nullptr);
    const auto listed = [&](const QString& title) {
        // Reads the palette's actions afresh on each call, so the wait below sees the list as it
        // is after the rename.
        const auto& actions = window->commandPalette()->state().actions();
        return std::any_of(actions.begin(), actions.end(),
                           [&](const palette::PaletteAction& a) { return a.label == title; });
    };
    ASSERT_TRUE(listed("Shell 1"));
    window->tab(0)->handleChunk("\x1b]2;release notes\x07");
    ASSERT_TRUE(waitFor([&] { return listed("release notes"); }));
    // The old title must be gone as well: the entry is replaced, not added beside the first.
    EXPECT_FALSE(listed("Shell 1"));
}

}  // namespace
}  // namespace pellwyn
