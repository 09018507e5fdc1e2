/*
 * Clicks through a real Toolbar and checks that its menu entries and buttons run the right window
 * operations, which an OperationLog counts by name. A menu button opens a DropDownList, and
 * choosing a row closes that list and runs the entry once. The shortcut labels from
 * buildToolbarMenus are also parsed back into keys and fed to WindowBindings, which ties what a
 * menu prints to what the keys do. A list may be deleted once deferred deletes are flushed, so a
 * test that looks at it afterwards holds it in a QPointer. The last test measures the layout in
 * pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/chrome/chrome_style.h"
#include "app/chrome/toolbar.h"
#include "app/chrome/window_bindings.h"
#include "chrome_test_support.h"

namespace pellwyn::chrome {
namespace {

using testing::OperationLog;

// Finishes the closing of a list. processEvents() does not deliver deferred deletes when no event
// loop is running, so they are sent first; a QPointer to a list released with deleteLater() then
// reads null.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// One menu entry as the toolbar should show it. menu indexes Toolbar::menuButtons() and row counts
// from 0 within that menu.
struct MenuEntryCase {
    int menu;
    const char* menuLabel;
    int row;
    const char* label;
    // Goes through shortcutLabel() before the comparison, because the list shows the platform's
    // own form of the keys.
    const char* shortcut;
    // The name under which the log counts the operation.
    const char* operation;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MenuEntryCase. A failing case then prints as "File > New Tab" and not as raw bytes.
void PrintTo(const MenuEntryCase& c, std::ostream* os) {
    *os << c.menuLabel << " > " << c.label;
}

// Quit is Command+Q on macOS; elsewhere Super+Q belongs to the desktop.
#ifdef Q_OS_MACOS
constexpr const char* kQuitShortcut = "Cmd+Q";
#else
constexpr const char* kQuitShortcut = "Ctrl+Shift+Q";
#endif

class ToolbarMenuEntry : public ::testing::TestWithParam<MenuEntryCase> {};

TEST_P(ToolbarMenuEntry, ChoosingTheEntryClosesTheListAndRunsItsOperationOnce) {
    const MenuEntryCase& c = GetParam();
    OperationLog log;
    Toolbar toolbar(log.windowOperations());
    toolbar.resize(900, kToolbarHeight);
    toolbar.show();

    ToolbarMenuButton* button = toolbar.menuButtons().at(static_cast<size_t>(c.menu));
    EXPECT_EQ(button->text(), QString::fromUtf8(c.menuLabel));
    QTest::mouseClick(button, Qt::LeftButton);
    // The QPointer turns null if the list is deleted on closing, so it can still be tested at the
    // end.
    QPointer<DropDownList> list = button->list();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->isVisible());
    // Just under the toolbar: 38 below the button's top edge.
    EXPECT_EQ(list->geometry().top(), button->mapToGlobal(QPoint(0, 0)).y() + 38);
    // Stops the test before item() and rowRect() are asked for a row that does not exist.
    ASSERT_LT(c.row, list->rowCount());
    EXPECT_EQ(list->item(c.row).label, QString::fromUtf8(c.label));
    EXPECT_EQ(list->item(c.row).shortcut, shortcutLabel(QString::fromUtf8(c.shortcut)));
    EXPECT_EQ(list->rowRect(c.row).height(), 32);

    EXPECT_EQ(log.total(), 0) << "opening a menu runs nothing";
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(c.row).center());
    flushDeletes();
    // Either outcome counts as closed: the list may have been deleted or only hidden.
    EXPECT_TRUE(list.isNull() || !list->isVisible());
    EXPECT_EQ(log.count(c.operation), 1);
    // Together with the count above, this shows that the right operation ran once and no other ran
    // at all.
    EXPECT_EQ(log.total(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    AllEntries, ToolbarMenuEntry,
    ::testing::Values(
        MenuEntryCase{0, "File", 0, "New Tab", "Cmd+T", "addTab"},
        MenuEntryCase{0, "File", 1, "Close Tab", "Cmd+W", "closeActiveTab"},
        MenuEntryCase{0, "File", 2, "Quit", kQuitShortcut, "quit"},
        MenuEntryCase{1, "Edit", 0, "Find in Buffers", "Cmd+F", "toggleSearch"},
        MenuEntryCase{1, "Edit", 1, "Session History", "Cmd+Shift+H", "showSessionBrowser"},
        MenuEntryCase{1, "Edit", 2, "Command Palette", "Cmd+Shift+P", "togglePalette"},
        MenuEntryCase{2, "View", 0, "Toggle Sidebar", "Cmd+B", "toggleSidebar"},
        MenuEntryCase{2, "View", 1, "Live Changes", "", "toggleDiffPane"},
        MenuEntryCase{2, "View", 2, "Split Right", "", "splitHorizontal"},
        MenuEntryCase{2, "View", 3, "Split Down", "", "splitVertical"}));

// A menu's shortcut label names keys that really run the entry: pressed as the label reads, the
// window's bindings run the same operation.
TEST(ToolbarMenus, EachShortcutLabelNamesKeysThatRunTheEntry) {
    struct Case {
        const char* label;
        const char* shown;  // on Linux and other Super-key desktops
        const char* operation;
    };
    const Case cases[] = {
        {"New Tab", "Ctrl+Shift+T", "addTab"},
        {"Close Tab", "Ctrl+Shift+W", "closeActiveTab"},
        {"Quit", "Ctrl+Shift+Q", "quit"},
        {"Find in Buffers", "Ctrl+Shift+F", "toggleSearch"},
        // The binding toggles; the menu entry only shows.
        {"Session History", "Super+Shift+H", "toggleSessionBrowser"},
        {"Command Palette", "Ctrl+Shift+P", "togglePalette"},
        {"Toggle Sidebar", "Super+B", "toggleSidebar"},
    };
    OperationLog log;
    WindowBindings bindings(log.windowOperations());
    // Bindings start out disabled, and handle() would return false for every key.
    bindings.setEnabled(true);
    const std::vector<ToolbarMenu> menus = buildToolbarMenus(log.windowOperations());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Stays empty if no entry has the label; the sequence parsed from it then has no keys and
        // the ASSERT below ends the test.
        QString shown;
        for (const ToolbarMenu& menu : menus)
            for (const auto& item : menu.items)
                if (item.label == QLatin1String(c.label)) shown = item.shortcut;
#ifndef Q_OS_MACOS
        EXPECT_EQ(shown, QLatin1String(c.shown));
        // QKeySequence knows this key as Meta and has no name "Super". "Super+B" becomes "Meta+B",
        // which parses to Meta and B, and handling those must run toggleSidebar.
        shown.replace(QLatin1String("Super+"), QLatin1String("Meta+"));
#endif
        const QKeySequence keys = QKeySequence::fromString(shown);
        // A sequence can hold several key combinations in a row. Exactly one is required, so that
        // keys[0] is valid and stands for the whole label.
        ASSERT_EQ(keys.count(), 1) << shown.toStdString();
        // The cases share one log, so each looks at the increase and not at the absolute count.
        const int before = log.count(c.operation);
        EXPECT_TRUE(bindings.handle(keys[0].keyboardModifiers(), keys[0].key()));
        EXPECT_EQ(log.count(c.operation), before + 1);
    }
}

// Guards against an entry that no case covers: 3 + 3 + 4 = 10 entries, as many as AllEntries
// lists. A new entry needs a change in both places.
TEST(ToolbarMenus, EachMenuHoldsExactlyItsEntries) {
    OperationLog log;
    const std::vector<ToolbarMenu> menus = buildToolbarMenus(log.windowOperations());
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(menus[0].items.size(), 3u);
    EXPECT_EQ(menus[1].items.size(), 3u);
    EXPECT_EQ(menus[2].items.size(), 4u);
}

// A window's session-browser flag, driven the way the window drives it.
struct BrowserFlag {
    bool shown = false;
    // The lambdas hold a pointer to this object, so it must outlive every toolbar or binding built
    // from them. The other operations are left unset.
    WindowOperations ops() {
        WindowOperations o;
        o.showSessionBrowser = [this] { shown = true; };
        o.toggleSessionBrowser = [this] { shown = !shown; };
        return o;
    }
};

TEST(ToolbarMenus, SessionHistoryShowsTheBrowserEvenWhenShownAndTheBindingHidesIt) {
    BrowserFlag flag;
    const WindowOperations ops = flag.ops();
    Toolbar toolbar(ops);
    toolbar.show();
    ToolbarMenuButton* edit = toolbar.menuButtons().at(1);
    // The second round is the one that counts: an entry that toggled would set the flag in the
    // first and clear it again in the second.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(edit, Qt::LeftButton);
        DropDownList* list = edit->list();
        ASSERT_NE(list, nullptr);
        // Row 1 of the Edit menu is Session History.
        QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(1).center());
        flushDeletes();
        EXPECT_TRUE(flag.shown) << "after choosing Session History " << (i + 1) << " time(s)";
    }
    WindowBindings bindings(ops);
    bindings.setEnabled(true);
    // The flag is true after the loop, so the toggling binding must bring it back to false.
    EXPECT_TRUE(bindings.handle(commandModifier() | Qt::ShiftModifier, Qt::Key_H));
    EXPECT_FALSE(flag.shown);
}

TEST(ToolbarMenus, DismissingTheListRunsNothing) {
    OperationLog log;
    Toolbar toolbar(log.windowOperations());
    toolbar.show();
    for (ToolbarMenuButton* button : toolbar.menuButtons()) {
        QTest::mouseClick(button, Qt::LeftButton);
        QPointer<DropDownList> list = button->list();
        ASSERT_TRUE(list);
        // Sent straight to the list, so the test does not depend on which widget has the keyboard
        // focus.
        QTest::keyClick(list, Qt::Key_Escape);
        flushDeletes();
        EXPECT_TRUE(list.isNull() || !list->isVisible());
    }
    EXPECT_EQ(log.total(), 0);
}

// Nothing is highlighted when the list opens: the first Down goes to row 0 and the second to row
// 1, which Return then runs.
TEST(ToolbarMenus, KeyboardChoosesTheHighlightedEntry) {
    OperationLog log;
    Toolbar toolbar(log.windowOperations());
    toolbar.show();
    ToolbarMenuButton* view = toolbar.menuButtons().at(2);
    QTest::mouseClick(view, Qt::LeftButton);
    DropDownList* list = view->list();
    ASSERT_NE(list, nullptr);
    QTest::keyClick(list, Qt::Key_Down);  // Toggle Sidebar
    QTest::keyClick(list, Qt::Key_Down);  // Live Changes
    QTest::keyClick(list, Qt::Key_Return);
    flushDeletes();
    EXPECT_EQ(log.count("toggleDiffPane"), 1);
    EXPECT_EQ(log.total(), 1);
}

struct ButtonCase {
    int index;
    Icon icon;
    const char* tooltip;   // "%1": the shortcut as the menus show it
    const char* shortcut;  // as written with the Command key, or nullptr
    const char* operation;
};

TEST(ToolbarButtons, EachButtonHasItsIconTooltipAndOperation) {
    const ButtonCase cases[] = {
        {0, Icon::Sparkle, "Command Palette", nullptr, "togglePalette"},
        {1, Icon::Search, "Search buffers (%1)", "Cmd+F", "toggleSearch"},
        {2, Icon::Split, "Split pane", nullptr, "splitHorizontal"},
        {3, Icon::Add, "New tab (%1)", "Cmd+T", "addTab"},
    };
    OperationLog log;
    Toolbar toolbar(log.windowOperations());
    toolbar.resize(900, kToolbarHeight);
    toolbar.show();
    ASSERT_EQ(toolbar.buttons().size(), 4u);
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.tooltip);
        ToolbarButton* button = toolbar.buttons().at(static_cast<size_t>(c.index));
        EXPECT_EQ(button->icon(), c.icon);
        const QString tooltip = QString::fromUtf8(c.tooltip);
        // arg() is called only for a tooltip with a shortcut, since it warns when the text has no
        // place marker.
        EXPECT_EQ(button->toolTip(),
                  c.shortcut ? tooltip.arg(shortcutLabel(QLatin1String(c.shortcut))) : tooltip);
        EXPECT_LE(button->width(), 30);
        EXPECT_LE(button->height(), 30);
        const int before = log.count(c.operation);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(log.count(c.operation), before + 1);
    }
    // Four clicks and four operations in all, so no button ran a second one besides its own.
    EXPECT_EQ(log.total(), 4);
}

TEST(ToolbarLayout, NameMenusButtonsAndIndicatorSitInOrderWithinTheBar) {
    OperationLog log;
    Toolbar toolbar(log.windowOperations());
    // The height of 100 must not take effect: the bar keeps its 38 whatever it is asked for.
    toolbar.resize(900, 100);
    toolbar.show();
    // Lets pending layout work finish, since the positions below are read from the child widgets.
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar.height(), 38);

    QLabel* name = toolbar.nameLabel();
    EXPECT_EQ(name->text(), "Pellwyn");
    EXPECT_EQ(name->font().pixelSize(), 13);
    EXPECT_EQ(name->font().weight(), QFont::DemiBold);
    // rgba() packs the colour as alpha, red, green, blue, so the leading FF also requires it to be
    // fully opaque.
    EXPECT_EQ(name->palette().color(QPalette::WindowText).rgba(), 0xFF7C3AEDu);
    EXPECT_EQ(name->geometry().left(), 8);

    // 16 between the name and the first menu; the indicator ends 8 from the right edge, 4 after
    // the last button.
    const QRect file = toolbar.menuButtons().front()->geometry();
    // right() is the last pixel inside, hence the extra 1. A name 60 wide starting at 8 ends at
    // pixel 67, and the menu must then start at 84: 84 - 67 - 1 = 16.
    EXPECT_EQ(file.left() - name->geometry().right() - 1, 16);
    const QRect plus = toolbar.buttons().back()->geometry();
    const QRect local = toolbar.locationIndicator()->geometry();
    EXPECT_EQ(local.left() - plus.right() - 1, 4);
    EXPECT_EQ(toolbar.width() - local.right() - 1, 8);
}

}  // namespace
}  // namespace pellwyn::chrome
