/*
 * Checks where the chrome widgets end up, which one lies on top and what colours they paint. The
 * tests go from the stack of terminal views, through the main area that places the stack between
 * sidebar and diff pane, to a whole window grabbed as an image. Qt applies many layout changes
 * only when events are processed, so the tests activate layouts or process events before they read
 * geometry.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QTest>

#include "app/chrome/chrome_style.h"
#include "app/chrome/main_area.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/chrome/toolbar.h"
#include "app/chrome/window_frame.h"
#include "chrome_test_support.h"

namespace pellwyn::chrome {
namespace {

using testing::OperationLog;

TEST(TerminalStack, AllViewsShareTheSizeAndOnlyTheActiveOneShows) {
    TerminalStack stack;
    stack.resize(640, 400);
    stack.show();
    auto* a = new QWidget;
    auto* b = new QWidget;
    auto* c = new QWidget;
    stack.setTabViews({a, b, c}, 1);
    // Resizing after the views were handed over shows that they follow the stack, and not only
    // take its size once.
    stack.resize(700, 420);
    QCoreApplication::processEvents();
    for (QWidget* w : {a, b, c}) EXPECT_EQ(w->geometry(), stack.rect());
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(c->isVisible());

    // A view no longer listed is hidden and left for its owner to delete.
    QPointer<QWidget> closed = b;
    // The index refers to the new list, so 1 now means c and no longer b.
    stack.setTabViews({a, c}, 1);
    ASSERT_FALSE(closed.isNull());
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(stack.tabViews().size(), 2u);
    EXPECT_TRUE(c->isVisible());
    delete b;
}

TEST(TerminalStack, OverlaysStackAboveTheTerminalsInLayerOrder) {
    TerminalStack stack;
    stack.resize(640, 400);
    stack.show();
    auto* view = new QWidget;
    stack.setTabViews({view}, 0);
    auto* palette = new QWidget;
    auto* search = new QWidget;
    auto* browser = new QWidget;
    // Given out of order; drawn search < session browser < palette.
    stack.setOverlay(OverlayLayer::Palette, palette);
    stack.setOverlay(OverlayLayer::Search, search);
    stack.setOverlay(OverlayLayer::SessionBrowser, browser);
    // childAt() returns the topmost visible child at a point. All the widgets are expected to
    // cover the centre, so this reads the stacking order without painting anything.
    const QPoint centre = stack.rect().center();
    EXPECT_EQ(stack.childAt(centre), palette);
    // Taking the layers away from the top down uncovers the next one each time: browser, then
    // search, then the terminal view.
    stack.setOverlay(OverlayLayer::Palette, nullptr);
    EXPECT_EQ(stack.childAt(centre), browser);
    stack.setOverlay(OverlayLayer::SessionBrowser, nullptr);
    EXPECT_EQ(stack.childAt(centre), search);
    stack.setOverlay(OverlayLayer::Search, nullptr);
    EXPECT_EQ(stack.childAt(centre), view);
    // A tab view added later still sits below the overlays.
    auto* overlay = new QWidget;
    stack.setOverlay(OverlayLayer::Search, overlay);
    auto* later = new QWidget;
    stack.setTabViews({view, later}, 1);
    EXPECT_EQ(stack.childAt(centre), overlay);
}

TEST(MainArea, SidebarPanesAndLiveChangesSitLeftToRight) {
    MainArea area;
    area.resize(1000, 500);
    area.show();
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(220);
    area.setSidebar(sidebar);
    auto* diff = new QWidget;
    area.setDiffPane(diff);
    // Runs the layout now; otherwise the geometry below could still be from before the panes were
    // added.
    area.layout()->activate();

    EXPECT_EQ(sidebar->geometry().left(), 0);
    EXPECT_EQ(area.terminalStack()->geometry().left(), 220);
    EXPECT_EQ(diff->width(), 280);
    // QRect::right() is left + width - 1, so a pane that starts at 720 and is 280 wide ends at
    // 999.
    EXPECT_EQ(diff->geometry().right(), 999);
    EXPECT_EQ(area.terminalStack()->width(), 1000 - 220 - 280);

    area.setSidebarVisible(false);
    area.setDiffPane(nullptr);
    area.layout()->activate();
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(area.terminalStack()->geometry(), QRect(0, 0, 1000, 500));

    // A pane layout takes the centre with the stack inside it; removing it puts the stack back.
    auto* panes = new QWidget;
    // The stack is moved into the panes by the caller, before the pane layout is set. This is the
    // parentage that setPaneLayout(nullptr) has to undo.
    area.terminalStack()->setParent(panes);
    area.setPaneLayout(panes);
    area.layout()->activate();
    EXPECT_EQ(area.centre(), panes);
    EXPECT_EQ(panes->geometry(), QRect(0, 0, 1000, 500));
    area.setPaneLayout(nullptr);
    // Carries out any deferred deletion of the old panes. A stack still parented to them would be
    // destroyed along with them, so the checks below also show that it was moved out first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    area.layout()->activate();
    EXPECT_EQ(area.terminalStack()->parentWidget(), &area);
    EXPECT_TRUE(area.terminalStack()->isVisible());
    EXPECT_EQ(area.terminalStack()->geometry(), QRect(0, 0, 1000, 500));
}

// The ready window, drawn offscreen, checked pixel by pixel against its measures and colours.
TEST(WindowFrameLook, ColumnMeasuresAndColours) {
    OperationLog log;
    // The tab bar gets empty operations because this test only looks and never clicks.
    WindowFrame frame(log.windowOperations(), TabBarOperations{});
    frame.resize(1000, 600);
    frame.setReady(true);
    frame.show();
    frame.tabBar()->setTabs({{"Shell 1", false}, {"Shell 2", true}}, 0);
    // Widgets waiting for deletion are removed first and pending layout work is done next, so the
    // picture below shows the settled window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    EXPECT_EQ(frame.toolbar()->geometry(), QRect(0, 0, 1000, 38));
    EXPECT_EQ(frame.tabBar()->geometry(), QRect(0, 38, 1000, 34));
    // The rows fill the height exactly: 38 + 34 = 72 above, 600 - 72 - 24 = 504 here, and 72 + 504
    // = 576 is where the status bar starts.
    EXPECT_EQ(frame.mainArea()->geometry(), QRect(0, 72, 1000, 600 - 72 - 24));
    EXPECT_EQ(frame.statusBar()->geometry(), QRect(0, 576, 1000, 24));

    // Pixel positions equal widget coordinates only while the device pixel ratio is 1.
    const QImage img = frame.grab().toImage();
    // The mask drops the alpha byte, leaving plain RRGGBB values to compare.
    auto rgbAt = [&](int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; };
    EXPECT_EQ(rgbAt(500, 2), 0x0F0F1Eu) << "toolbar background";
    EXPECT_EQ(rgbAt(700, 40), 0x16162Au) << "tab bar background";
    // A chip's geometry is relative to the tab bar, which starts 38 pixels down, so it is shifted
    // to window coordinates.
    const QRect active = frame.tabBar()->chip(0)->geometry().translated(0, 38);
    EXPECT_EQ(rgbAt(active.left() + 2, active.top() + 2), 0x1A1A2Eu) << "active chip";
    // bottom() is the last row inside the chip. That row and the one above are violet and the
    // third is background, so the border is exactly two pixels thick.
    EXPECT_EQ(rgbAt(active.left() + 2, active.bottom()), 0x7C3AEDu) << "active chip border";
    EXPECT_EQ(rgbAt(active.left() + 2, active.bottom() - 1), 0x7C3AEDu);
    EXPECT_EQ(rgbAt(active.left() + 2, active.bottom() - 2), 0x1A1A2Eu);
    const QRect inactive = frame.tabBar()->chip(1)->geometry().translated(0, 38);
    EXPECT_EQ(rgbAt(inactive.left() + 2, inactive.bottom()), 0x16162Au) << "no border";
    EXPECT_EQ(rgbAt(500, 300), 0x1A1A2Eu) << "window background";
    EXPECT_EQ(rgbAt(500, 576), kStatusBarBorder & 0xFFFFFFu) << "status bar top border";
    EXPECT_EQ(rgbAt(500, 590), kStatusBarBackground & 0xFFFFFFu);

    // The "local" indicator: its box colour and the green dot.
    const QRect local = frame.toolbar()->locationIndicator()->geometry();
    // The toolbar sits at the window's origin, so its children's coordinates need no shift.
    EXPECT_EQ(rgbAt(local.left() + 2, local.center().y()), 0x1A1A2Eu);
    EXPECT_EQ(rgbAt(local.left() + 8 + 4, local.center().y()), 0x9ECE6Au);
}

}  // namespace
}  // namespace pellwyn::chrome
