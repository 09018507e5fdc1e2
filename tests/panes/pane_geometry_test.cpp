/*
 * Checks the arithmetic that places panes around a main area and moves the focus between them.
 * Sizes are fractions of the window, limited to 0.1 to 0.5 by clampPaneSize; arrangePanes turns
 * them into pixel rectangles inside the area, giving minimised panes a strip of fixed thickness.
 * Its results keep the order of the slots passed in, so an index means the same pane on both
 * sides. neighbourInDirection works on a plain list of rectangles and answers with an index or -1.
 * Everything is computed from values, so the tests compare exact pixels and need no widgets.
 */
#include "core/panes/pane_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellwyn::panes {
namespace {

TEST(PaneRules, IdsSizesAndPositions) {
    EXPECT_EQ(paneId(0), QStringLiteral("pane_0"));
    EXPECT_EQ(paneId(17), QStringLiteral("pane_17"));

    const struct {
        double requested;
        double stored;
    } sizes[] = {{0.05, 0.1},
                 {0.9, 0.5},
                 {0.3, 0.3},
                 {0.1, 0.1},
                 {0.5, 0.5},
                 {-2, 0.1},
                 {0, 0.1},
                 {std::numeric_limits<double>::infinity(), 0.5},
                 {std::numeric_limits<double>::quiet_NaN(), 0.1}};
    // Requests outside the range go to the nearer limit, infinity included. NaN compares false
    // with everything, so a clamp can easily let it through; here it has to become the lower
    // limit, 0.1.
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.requested);
        EXPECT_DOUBLE_EQ(clampPaneSize(c.requested), c.stored);
    }

    // Only the exact lower-case word gives Right. Other texts, among them "Right", "right " with a
    // trailing space and the empty string, fall back to Bottom.
    EXPECT_EQ(panePosition(QStringLiteral("right")), PanePosition::Right);
    for (const char* other : {"bottom", "left", "", "Right", "right ", "top"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(panePosition(QString::fromLatin1(other)), PanePosition::Bottom);
    }
}

// One layout to compute and its expected rectangles, written as x, y, width, height. A slot is a
// fraction and whether the pane is minimised. The expected lists follow the order of the slots,
// not the order on screen.
struct LayoutCase {
    const char* name;
    QSize area;
    // Fractions are taken of the window, while the rectangles must fit the area, which can be
    // smaller. That is how 0.3 gives 300 pixels in an area only 700 wide.
    QSize window;
    std::vector<PaneSlot> right;
    std::vector<PaneSlot> bottom;
    QRect main;
    std::vector<QRect> rightRects;
    std::vector<QRect> bottomRects;
};

// Two of the cases show the shrinking. Three right panes of 0.5 want 1500 of 1000 pixels; the main
// area keeps 200, so each pane gets 800 / 3, cut to 266, and the main area takes the rest, 202.
// With a bottom strip, 1000 - 200 - 22 leaves 778, or 389 for each of the two open panes. The
// strip lies directly under the main area, at 200, and the open panes follow at 222 and 611.
TEST(PaneArrangement, Table) {
    const LayoutCase cases[] = {
        {"no panes: the main area alone",
         {800, 600},
         {1000, 700},
         {},
         {},
         {0, 0, 800, 600},
         {},
         {}},
        {"a right pane of 0.3 in a 1000-pixel window is 300 wide, whatever the area",
         {700, 600},
         {1000, 700},
         {{0.3, false}},
         {},
         {0, 0, 400, 600},
         {{400, 0, 300, 600}},
         {}},
        {"two right panes in list order",
         {1000, 600},
         {1000, 600},
         {{0.2, false}, {0.1, false}},
         {},
         {0, 0, 700, 600},
         {{700, 0, 200, 600}, {900, 0, 100, 600}},
         {}},
        {"a bottom pane spans the full width under the main area and the right pane",
         {1000, 800},
         {1000, 1000},
         {{0.2, false}},
         {{0.3, false}},
         {0, 0, 800, 500},
         {{800, 0, 200, 500}},
         {{0, 500, 1000, 300}}},
        {"minimised bottom panes: their strips first, then the shown panes",
         {1000, 800},
         {1000, 1000},
         {},
         {{0.3, false}, {0.4, true}, {0.2, true}},
         {0, 0, 1000, 456},
         {},
         {{0, 500, 1000, 300}, {0, 456, 1000, 22}, {0, 478, 1000, 22}}},
        {"a bottom pane opened minimised shows only its strip",
         {1000, 800},
         {1000, 1000},
         {},
         {{0.5, true}},
         {0, 0, 1000, 778},
         {},
         {{0, 778, 1000, 22}}},
        {"a minimised right pane is a column at the right edge",
         {1000, 600},
         {1000, 600},
         {{0.3, true}, {0.2, false}},
         {},
         {0, 0, 778, 600},
         {{978, 0, 22, 600}, {778, 0, 200, 600}},
         {}},
        {"right panes wanting 150 % of the window shrink so the main area keeps 20 %",
         {1000, 600},
         {1000, 600},
         {{0.5, false}, {0.5, false}, {0.5, false}},
         {},
         {0, 0, 202, 600},
         {{202, 0, 266, 600}, {468, 0, 266, 600}, {734, 0, 266, 600}},
         {}},
        {"bottom panes shrink alike, strips keep their 22 pixels",
         {1000, 1000},
         {1000, 1000},
         {},
         {{0.5, false}, {0.5, true}, {0.5, false}},
         {0, 0, 1000, 200},
         {},
         {{0, 222, 1000, 389}, {0, 200, 1000, 22}, {0, 611, 1000, 389}}},
        {"sizes under the floor are kept exactly",
         {1000, 1000},
         {1000, 1000},
         {{0.4, false}, {0.4, false}},
         {},
         {0, 0, 200, 1000},
         {{200, 0, 400, 1000}, {600, 0, 400, 1000}},
         {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PaneArrangement a = arrangePanes(c.area, c.window, c.right, c.bottom);
        EXPECT_EQ(a.main, c.main);
        EXPECT_EQ(a.right, c.rightRects);
        EXPECT_EQ(a.bottom, c.bottomRects);
        // Nothing overlaps the main area and everything stays inside the area.
        for (const auto* rects : {&a.right, &a.bottom}) {
            for (const QRect& r : *rects) {
                // QRect ends at x + width - 1, so rectangles that only share an edge do not
                // intersect: a main area 400 wide ends at 399 and the pane starts at 400.
                EXPECT_FALSE(r.intersects(a.main));
                EXPECT_TRUE(QRect(QPoint(0, 0), c.area).contains(r)) << r.x() << "," << r.y();
            }
        }
    }
}

// The panes ask for 500 pixels in an area of 100 by 60, so there is no room for all of them. Only
// the limits are checked: no size drops below zero, and the strip keeps its full thickness while
// the open panes give way.
TEST(PaneArrangement, TinyAreaKeepsStripsAndNeverGoesNegative) {
    const PaneArrangement a =
        arrangePanes({100, 60}, {1000, 1000}, {{0.5, false}}, {{0.5, false}, {0.3, true}});
    EXPECT_GE(a.main.width(), 0);
    EXPECT_GE(a.main.height(), 0);
    EXPECT_EQ(a.bottom[1].height(), kStripThickness);
    EXPECT_GE(a.right[0].width(), 0);
    EXPECT_GE(a.bottom[0].height(), 0);
}

// -1 means that there is no neighbour, and the focus does not wrap round. It is also the answer
// for a start index outside the list, such as 7. Going up from the bottom pane, which lies under
// all three upper rectangles, leads to the active tab.
TEST(PaneFocus, MovesToTheNeighbourInTheDirection) {
    // The window of the arrangement above: main area, two right panes, a bottom pane.
    const std::vector<QRect> rects = {
        {0, 0, 600, 500},     // 0: the active tab
        {600, 0, 200, 500},   // 1: right pane
        {800, 0, 200, 500},   // 2: right pane
        {0, 500, 1000, 300},  // 3: bottom pane
        {},                   // 4: a minimised pane has no terminal to focus
    };
    const struct {
        int from;
        FocusDirection direction;
        int to;
    } cases[] = {
        {0, FocusDirection::Right, 1},  {1, FocusDirection::Right, 2},
        {2, FocusDirection::Right, -1}, {2, FocusDirection::Left, 1},
        {1, FocusDirection::Left, 0},   {0, FocusDirection::Left, -1},
        {0, FocusDirection::Down, 3},   {2, FocusDirection::Down, 3},
        {3, FocusDirection::Up, 0},     {0, FocusDirection::Up, -1},
        {3, FocusDirection::Down, -1},  {7, FocusDirection::Up, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << int(c.direction));
        EXPECT_EQ(neighbourInDirection(rects, c.from, c.direction), c.to);
    }
}

// With the project sidebar at the left the tab is narrow: the right pane beside it, whose centre
// sits a little lower, is not what lies below.
TEST(PaneFocus, APaneBesideIsNotBelow) {
    const std::vector<QRect> rects = {
        {240, 72, 260, 304},   // 0: the active tab
        {501, 97, 499, 279},   // 1: right pane (under its header)
        {241, 401, 759, 375},  // 2: bottom pane, the whole width
    };
    // The tab's centre is at y = 224 and the right pane's at about 236, so comparing centres alone
    // would call the right pane "below". It starts at 97, though, inside the tab's span of 72 to
    // 376, whereas the bottom pane starts at 401, past its end. The gaps show that neighbours need
    // not touch.
    EXPECT_EQ(neighbourInDirection(rects, 0, FocusDirection::Down), 2);
    EXPECT_EQ(neighbourInDirection(rects, 1, FocusDirection::Down), 2);
    EXPECT_EQ(neighbourInDirection(rects, 0, FocusDirection::Right), 1);
    EXPECT_EQ(neighbourInDirection(rects, 1, FocusDirection::Left), 0);
    EXPECT_EQ(neighbourInDirection(rects, 0, FocusDirection::Up), -1);
}

}  // namespace
}  // namespace pellwyn::panes
