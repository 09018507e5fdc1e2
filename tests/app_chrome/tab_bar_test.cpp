/*
 * Drives a real TabBar with synthetic mouse events and compares what it reports through its
 * callbacks with what each test expects. The fixture routes the four operations into one counter
 * and three index lists, so a test sets titles, acts on the bar and reads those records. The bar
 * holds a click back while a second one could still make it a double click, so a test must let the
 * pending click run out before it looks for a single click's effect. One test needs no widget and
 * checks the titles that distinctTabTitles gives to tabs with the same name.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <vector>

#include "app/chrome/chrome_style.h"
#include "app/chrome/tab_bar.h"

namespace pellwyn::chrome {
namespace {

constexpr int kInterval = 120;  // double-click interval used by these tests, in ms

// A tab bar whose operations are recorded, with a short double-click interval.
class TabBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The style hints are shared by the whole application. The old value is kept so that
        // TearDown can put it back; otherwise later tests in the same process would run with 120
        // ms.
        _savedInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // Set before the bar is built, so the short value holds whether the bar reads the interval
        // at construction or at each click.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(kInterval);
        TabBarOperations ops;
        ops.addTab = [this] { ++added; };
        ops.activateTab = [this](int i) { activated.push_back(i); };
        ops.closeTab = [this](int i) { closed.push_back(i); };
        ops.renameTab = [this](int i) { renamed.push_back(i); };
        bar = std::make_unique<TabBar>(ops);
        bar->resize(800, kTabBarHeight);
        bar->show();
    }
    void TearDown() override {
        // bar is declared before the record lists, so it would be destroyed after them if left to
        // the fixture's destructor. Resetting it here ends the callbacks while the lists they
        // write to still exist.
        bar.reset();
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(_savedInterval);
    }
    // Replaces the bar's tabs, none of them flagged for background activity, and lets the change
    // settle before returning. Tests that need the flag, or that check the state straight after
    // the update, call setTabs themselves.
    void setTitles(const std::vector<QString>& titles, int active) {
        std::vector<TabChipInfo> tabs;
        for (const QString& t : titles) tabs.push_back({t, false});
        bar->setTabs(tabs, active);
        // processEvents() alone does not deliver deferred deletes when no event loop is running,
        // so they are sent explicitly. A chip released with deleteLater() is then gone before the
        // test goes on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Lets the double-click interval run out: until the bar holds no click that a second one
    // could still turn into a double click.
    void waitOutInterval() {
        // The 10000 ms is a ceiling, not a delay: qWaitFor runs the event loop and returns as soon
        // as the condition holds. A timeout is recorded as a failure, but the calling test carries
        // on.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !bar->hasPendingClick(); }, 10000));
    }
    // A double click as the window system delivers it to widgets: a click, then a press, the
    // double-click event and a release.
    static void doubleClick(QWidget* w, QPoint pos) {
        QTest::mouseClick(w, Qt::LeftButton, {}, pos);
        QTest::mousePress(w, Qt::LeftButton, {}, pos);
        QTest::mouseDClick(w, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(w, Qt::LeftButton, {}, pos);
    }

    std::unique_ptr<TabBar> bar;
    int added = 0;
    // Tab indices in the order the bar reported them, so a repeated or wrong report shows up as
    // well as a missing one.
    std::vector<int> activated;
    std::vector<int> closed;
    std::vector<int> renamed;

  private:
    int _savedInterval = 400;
};

TEST_F(TabBarTest, CloseMarksAppearOnlyWithMoreThanOneTab) {
    setTitles({"Shell 1"}, 0);
    ASSERT_EQ(bar->chipCount(), 1);
    EXPECT_FALSE(bar->chip(0)->showsCloseMark());
    EXPECT_TRUE(bar->chip(0)->closeMarkRect().isEmpty());

    setTitles({"Shell 1", "Shell 2"}, 1);
    ASSERT_EQ(bar->chipCount(), 2);
    // QRect::right() is left + width - 1, the last pixel inside, so the gap takes off one more. In
    // a chip 100 wide, a mark whose last pixel is 87 leaves 100 - 87 - 1 = 12.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(bar->chip(i)->showsCloseMark());
        EXPECT_FALSE(bar->chip(i)->closeMarkRect().isEmpty());
        // The mark sits 12 from the chip's right edge and does not overlap the title.
        EXPECT_EQ(bar->chip(i)->width() - bar->chip(i)->closeMarkRect().right() - 1, 12);
        EXPECT_LE(bar->chip(i)->titleRect().right(), bar->chip(i)->closeMarkRect().left());
    }

    // A click where a close mark would be, on a lone tab, selects it rather than closing it.
    setTitles({"Shell 1"}, 0);
    TabChip* lone = bar->chip(0);
    // A mark ending 12 from the edge has its last pixel at width - 13, so width - 14 would land on
    // it if it were there.
    QTest::mouseClick(lone, Qt::LeftButton, {}, QPoint(lone->width() - 14, lone->height() / 2));
    waitOutInterval();
    EXPECT_TRUE(closed.empty());
    // The braces make a list with one element, index 0, not an empty list.
    EXPECT_EQ(activated, std::vector<int>{0});
}

TEST_F(TabBarTest, LongTitleIsElidedWithinTheTwoHundredPixelChip) {
    const QString longTitle = "vim /home/user/projects/pellwyn/src/app/chrome/a_long_file_name.cpp";
    setTitles({longTitle, "Shell 2"}, 0);
    for (int i = 0; i < 2; ++i) {
        TabChip* chip = bar->chip(i);
        EXPECT_LE(chip->width(), 200);
        EXPECT_EQ(chip->height(), 34);
    }
    TabChip* chip = bar->chip(0);
    // Equality matters here: a chip cut short well below the limit would pass the check above but
    // waste room for the title.
    EXPECT_EQ(chip->width(), 200);
    const QString shown = chip->displayedTitle();
    // The next check chops the last character on the assumption that it is the ellipsis, so the
    // test stops here if it is not.
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longTitle.startsWith(shown.chopped(1)));
    // Measured with the chip's own font, so the check holds whatever fonts the machine has.
    EXPECT_LE(QFontMetrics(chip->font()).horizontalAdvance(shown), chip->titleRect().width());

    // A short title is shown in full in a chip narrower than the limit.
    EXPECT_EQ(bar->chip(1)->displayedTitle(), "Shell 2");
    EXPECT_LT(bar->chip(1)->width(), 200);
}

TEST_F(TabBarTest, BackgroundActivityShowsTheDotUntilTheTabIsActive) {
    bar->setTabs({{"Shell 1", false}, {"Shell 2", true}}, 0);
    EXPECT_FALSE(bar->chip(0)->showsActivityDot());
    EXPECT_TRUE(bar->chip(1)->showsActivityDot());
    // The tab data is the same as before and only the active index moves from 0 to 1. The second
    // tab's flag is still true, so its dot must go because the tab is active.
    bar->setTabs({{"Shell 1", false}, {"Shell 2", true}}, 1);
    EXPECT_FALSE(bar->chip(1)->showsActivityDot()) << "the active tab shows its icon";
    EXPECT_TRUE(bar->chip(1)->isActiveChip());
}

TEST_F(TabBarTest, TitleChangeUpdatesTheChipsInPlaceAndResizesThem) {
    bar->setTabs({{"Shell 1", false}, {"Shell 2", false}}, 0);
    // Kept to check identity later: the bar must reuse the chip, not replace it. The width is
    // copied out because this same object is resized.
    TabChip* first = bar->chip(0);
    const int width = first->width();
    // No events are processed between this call and the checks, so text, width and active state
    // must be up to date when setTabs returns.
    bar->setTabs({{"longer directory", false}, {"Shell 2", false}}, 1);
    ASSERT_EQ(bar->chipCount(), 2);
    EXPECT_EQ(bar->chip(0), first);
    EXPECT_EQ(first->displayedTitle(), "longer directory");
    EXPECT_GT(first->width(), width);
    EXPECT_FALSE(first->isActiveChip());
    EXPECT_TRUE(bar->chip(1)->isActiveChip());
    // One tab left: its chip loses the close mark.
    bar->setTabs({{"only", false}}, 0);
    ASSERT_EQ(bar->chipCount(), 1);
    EXPECT_FALSE(bar->chip(0)->showsCloseMark());
    EXPECT_EQ(bar->chip(0)->displayedTitle(), "only");
}

TEST_F(TabBarTest, SingleClickOnAChipTakesEffectAfterTheDoubleClickInterval) {
    setTitles({"Shell 1", "Shell 2", "Shell 3"}, 0);
    TabChip* chip = bar->chip(2);
    // The checks before waitOutInterval() run without going back to the event loop, so a delayed
    // action cannot slip in between them.
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(activated.empty()) << "a second click could still follow";
    EXPECT_TRUE(bar->hasPendingClick());
    waitOutInterval();
    EXPECT_EQ(activated, std::vector<int>{2});
    EXPECT_EQ(added, 0);
    EXPECT_TRUE(closed.empty());
}

// Each place is checked twice: right after the double click for its effect, and again after the
// interval for a late effect of the first click. On the close mark the pair renames the tab and
// does not close it.
TEST_F(TabBarTest, DoubleClickOnAChipRenamesItAndOnTheBarOpensExactlyOneTab) {
    setTitles({"Shell 1", "Shell 2"}, 0);
    struct Place {
        const char* what;
        QWidget* widget;
        QPoint pos;
        int adds;     // tabs opened
        int renames;  // of chip 1
    };
    TabChip* chip = bar->chip(1);
    const Place places[] = {
        {"chip title", chip, QPoint(30, 10), 0, 1},
        {"close mark", chip, chip->closeMarkRect().center(), 0, 1},
        {"empty bar", bar.get(), QPoint(bar->width() - 100, 10), 1, 0},
        {"plus button", bar->plusButton(), bar->plusButton()->rect().center(), 1, 0},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        // The records belong to the fixture and would add up over the places. activated and closed
        // are not reset, since they must stay empty throughout.
        added = 0;
        renamed.clear();
        doubleClick(place.widget, place.pos);
        EXPECT_EQ(added, place.adds);
        // This constructor takes a count and a value: one rename gives {1}, the index of the chip,
        // and none gives an empty list.
        EXPECT_EQ(renamed, std::vector<int>(size_t(place.renames), 1));
        waitOutInterval();
        EXPECT_EQ(added, place.adds) << "the first click of the pair must not act on its own";
        EXPECT_TRUE(activated.empty());
        EXPECT_TRUE(closed.empty());
    }
}

TEST_F(TabBarTest, AChipsContextMenuRenamesItsTab) {
    setTitles({"Shell 1", "Shell 2", "Shell 3"}, 0);
    QMenu* menu = bar->buildChipMenu(2);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Rename Tab…"));
    // trigger() runs the action directly, so the menu need not be popped up.
    menu->actions()[0]->trigger();
    EXPECT_EQ(renamed, std::vector<int>{2});
    delete menu;
}

// Only titles that occur more than once get the name of the folder above. For "/w/app/src" that is
// "app", giving "src — app", and a trailing slash as in "/w/lib/src/" makes no difference. A title
// stays as it is when its directory is unknown or sits at the root, even if its twin gets a
// suffix.
TEST(TabTitles, SameTitlesShowTheFolderAboveToTellThemApart) {
    struct Case {
        const char* name;
        std::vector<QString> titles;
        std::vector<QString> directories;
        std::vector<QString> shown;
    };
    const Case cases[] = {
        {"distinct", {"src", "lib"}, {"/w/app/src", "/w/app/lib"}, {"src", "lib"}},
        {"same name",
         {"src", "src", "docs"},
         {"/w/app/src", "/w/lib/src/", "/w/docs"},
         {"src — app", "src — lib", "docs"}},
        {"directory unknown", {"Shell 1", "Shell 1"}, {"", "/w/x"}, {"Shell 1", "Shell 1 — w"}},
        {"at the root", {"usr", "usr"}, {"/usr", "/srv/usr"}, {"usr", "usr — srv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(distinctTabTitles(c.titles, c.directories), c.shown);
    }
}

TEST_F(TabBarTest, CloseMarkClosesThatTabAfterTheInterval) {
    setTitles({"Shell 1", "Shell 2", "Shell 3"}, 0);
    TabChip* chip = bar->chip(1);
    // The middle tab is used so that a report for a neighbour on either side would be noticed.
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->closeMarkRect().center());
    EXPECT_TRUE(closed.empty());
    waitOutInterval();
    EXPECT_EQ(closed, std::vector<int>{1});
    EXPECT_TRUE(activated.empty());
}

TEST_F(TabBarTest, PlusButtonOpensATab) {
    setTitles({"Shell 1"}, 0);
    EXPECT_EQ(bar->plusButton()->toolTip(), "New tab");
    EXPECT_LE(bar->plusButton()->width(), 32);
    EXPECT_LE(bar->plusButton()->height(), 34);
    EXPECT_EQ(bar->plusButton()->geometry().right(), bar->width() - 1) << "at the bar's right end";
    QTest::mouseClick(bar->plusButton(), Qt::LeftButton);
    // Waiting first makes the count final: it catches a missing tab and also a second one opened
    // late by the same click.
    waitOutInterval();
    EXPECT_EQ(added, 1);
}

TEST_F(TabBarTest, ClickMeantForAChipThatWentAwayIsDropped) {
    setTitles({"Shell 1", "Shell 2", "Shell 3"}, 0);
    QTest::mouseClick(bar->chip(2), Qt::LeftButton, {}, QPoint(30, 10));
    setTitles({"Shell 1", "Shell 2"}, 0);  // a tab closed by a key binding meanwhile
    waitOutInterval();
    // Had the click been kept, index 2 would be reported although the bar now holds only tabs 0
    // and 1.
    EXPECT_TRUE(activated.empty());
}

}  // namespace
}  // namespace pellwyn::chrome
