// What the terminal view draws, read back from offscreen renderings: box-drawing lines that run on
// unbroken and join exactly at the real font's sizes, rows tall enough for every glyph, and the
// screen-wide and per-cell attributes (reverse screen, blink, underline styles and colours,
// stacked combining marks).
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "app/terminal_session.h"
#include "app/terminal_view.h"
#include "app/theme.h"
#include "app_test_support.h"
#include "bare_session.h"

namespace pellwyn {
namespace {

using test::BareSession;
using test::waitFor;

constexpr QRgb kBackground = 0xFF1A1A2E;

class DrawingFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<BareSession>();
        view = std::make_unique<TerminalView>(session.get());
        view->resize(900, 600);
        view->show();
        // The cursor stays out of the way of what is measured.
        session->show("\x1b[?25l\x1b[2J\x1b[H");
    }
    void TearDown() override {
        view.reset();
        session.reset();
    }
    QImage render(double points, std::string_view text) {
        view->setFontSize(points);
        session->show("\x1b[2J\x1b[H");
        session->show(text);
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The pixel rectangle of cells [col, col + cols) x [row, row + rows).
    QRect cells(int col, int row, int cols, int rows) const {
        const QSizeF c = view->cellSize();
        const int x0 = int(std::lround(TerminalView::kMargin + col * c.width()));
        const int x1 = int(std::lround(TerminalView::kMargin + (col + cols) * c.width()));
        const int y0 = TerminalView::kMargin + row * int(c.height());
        return QRect(x0, y0, x1 - x0, rows * int(c.height()));
    }

    std::unique_ptr<BareSession> session;
    std::unique_ptr<TerminalView> view;
};

bool ink(const QImage& img, int x, int y) {
    return (img.pixel(x, y) | 0xFF000000u) != kBackground;
}

// 4-connected regions of pixels inside `area` for which `in` holds.
int components(const QImage& img, const QRect& area, const std::function<bool(int, int)>& in) {
    std::vector<char> seen(size_t(area.width() * area.height()), 0);
    auto index = [&](int x, int y) {
        return size_t((y - area.top()) * area.width() + x - area.left());
    };
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[index(x, y)] || !in(x, y)) continue;
            ++count;
            std::vector<QPoint> stack{{x, y}};
            seen[index(x, y)] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (!area.contains(q) || seen[index(q.x(), q.y())] || !in(q.x(), q.y()))
                        continue;
                    seen[index(q.x(), q.y())] = 1;
                    stack.push_back(q);
                }
            }
        }
    (void)img;
    return count;
}

// The rows of `area` holding ink in pixel column x.
std::set<int> inkRows(const QImage& img, const QRect& area, int x) {
    std::set<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
        if (ink(img, x, y)) rows.insert(y - area.top());
    return rows;
}
std::set<int> inkColumns(const QImage& img, const QRect& area, int y) {
    std::set<int> cols;
    for (int x = area.left(); x <= area.right(); ++x)
        if (ink(img, x, y)) cols.insert(x - area.left());
    return cols;
}

// ------------------------------------------------------------------------------ box drawing

TEST_F(DrawingFixture, LinesHaveOneStrokeInEveryCellAtEachSize) {
    for (double points : {12.0, 14.0, 20.0}) {
        for (const char* line : {"─", "━", "═"}) {
            std::string text;
            for (int i = 0; i < 30; ++i) text += line;
            const QImage img = render(points, text);
            const QRect row = cells(0, 0, 30, 1);
            const std::set<int> first = inkRows(img, row, row.left());
            ASSERT_FALSE(first.empty()) << points << " " << line;
            for (int x = row.left(); x <= row.right(); ++x)
                ASSERT_EQ(inkRows(img, row, x), first) << points << " " << line << " x=" << x;
        }
        // Vertical lines: the same columns in every row, and light as thick as across.
        const QImage img = render(points, "│\r\n│\r\n│\r\n│");
        const QRect column = cells(0, 0, 1, 4);
        const std::set<int> first = inkColumns(img, column, column.top());
        for (int y = column.top(); y <= column.bottom(); ++y)
            ASSERT_EQ(inkColumns(img, column, y), first) << points << " y=" << y;
        const QImage h = render(points, "─");
        EXPECT_EQ(inkRows(h, cells(0, 0, 1, 1), cells(0, 0, 1, 1).left()).size(), first.size());
    }
}

TEST_F(DrawingFixture, BoxesCloseTheirCornersAndCrossingsAtEachSize) {
    struct Box {
        const char* rows[5];
        int inkParts;    // separate lines
        int background;  // separate background regions: outside, holes, gaps of double lines
    };
    const Box boxes[] = {
        {{"╔═╦═╗", "║ ║ ║", "╠═╬═╣", "║ ║ ║", "╚═╩═╝"}, 5, 6},
        {{"┏━┳━┓", "┃ ┃ ┃", "┣━╋━┫", "┃ ┃ ┃", "┗━┻━┛"}, 1, 5},
        {{"╭─┬─╮", "│ │ │", "├─┼─┤", "│ │ │", "╰─┴─╯"}, 1, 5},
    };
    for (double points : {12.0, 14.0, 20.0}) {
        for (const Box& box : boxes) {
            std::string text;
            for (int r = 0; r < 5; ++r) text += std::string(box.rows[r]) + (r < 4 ? "\r\n" : "");
            const QImage img = render(points, text);
            const QRect area = cells(0, 0, 5, 5).adjusted(-2, -2, 2, 2);
            const auto isInk = [&](int x, int y) { return ink(img, x, y); };
            const auto isBackground = [&](int x, int y) { return !ink(img, x, y); };
            EXPECT_EQ(components(img, area, isInk), box.inkParts) << points << " " << box.rows[0];
            EXPECT_EQ(components(img, area, isBackground), box.background)
                << points << " " << box.rows[0];

            if (box.rows[0][2] == '\xad') continue;  // rounded corners: no straight joints
            // Every joint is exactly the union of the lines that meet there: no blob.
            std::set<int> across[3], along[3];
            for (int i = 0; i < 3; ++i) {
                const QRect h = cells(1, 2 * i, 1, 1);
                across[i] = inkRows(img, h, h.left() + h.width() / 2);
                const QRect v = cells(2 * i, 1, 1, 1);
                along[i] = inkColumns(img, v, v.top() + v.height() / 2);
            }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const QRect cell = cells(2 * c, 2 * r, 1, 1);
                    for (int y = cell.top(); y <= cell.bottom(); ++y)
                        for (int x = cell.left(); x <= cell.right(); ++x)
                            if (ink(img, x, y)) {
                                ASSERT_TRUE(across[r].count(y - cell.top()) ||
                                            along[c].count(x - cell.left()))
                                    << points << " " << box.rows[2 * r] << " cell " << c << " at "
                                    << x - cell.left() << "," << y - cell.top();
                            }
                }
        }
    }
}

// ------------------------------------------------------------------------------ row height

// The ink of `area`'s pixels, as the smallest rectangle holding it (null when there is none).
QRect inkBounds(const QImage& img, const QRect& area) {
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(img, x, y)) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST_F(DrawingFixture, RowsHoldAccentsAndDescendersWithoutTouching) {
    for (double points : {12.0, 14.0, 20.0}) {
        view->setFontSize(points);
        // Each sample alone in the middle row: nothing of it may reach the rows above or below.
        for (const char* sample : {"ộ", "Ṩ", "ñ", "Ắ", "Ǘ", "g", "j", "(", "}", ",", "ṩ"}) {
            const QImage img = render(points, std::string("\r\n") + sample);
            const QRect screen = cells(0, 0, 4, 3);
            const QRect bounds = inkBounds(img, screen);
            ASSERT_FALSE(bounds.isNull()) << points << " " << sample;
            EXPECT_TRUE(cells(0, 1, 4, 1).contains(bounds))
                << points << " " << sample << ": ink " << bounds.top() << ".." << bounds.bottom()
                << ", row " << cells(0, 1, 1, 1).top() << ".." << cells(0, 1, 1, 1).bottom();
        }
    }
}

// ------------------------------------------------------------------------------ attributes

TEST_F(DrawingFixture, ReverseScreenSwapsTheDefaultColoursOnly) {
    const auto& colors = theme::terminalColors();
    auto background = [&](const QImage& img) { return img.pixel(cells(20, 3, 1, 1).center()); };
    QImage img = render(14, "\x1b[?5hab\x1b[41m  \x1b[m");
    EXPECT_EQ(background(img), colors.foreground);
    EXPECT_EQ(img.pixel(2, 2), colors.foreground);                  // the margin too
    EXPECT_EQ(img.pixel(cells(2, 0, 1, 1).center()), 0xFFF7768Eu);  // an explicit colour stays
    // The text is drawn in the background colour.
    bool textInBackground = false;
    const QRect text = cells(0, 0, 2, 1);
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            textInBackground |= img.pixel(x, y) == colors.background;
    EXPECT_TRUE(textInBackground);
    // The cursor stays visible: drawn in the normal background colour.
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    img = render(14, "\x1b[?25h\x1b[?5h\x1b[2;3H");
    EXPECT_EQ(img.pixel(cells(2, 1, 1, 1).center()), colors.background);
    img = render(14, "\x1b[?5lab");
    EXPECT_EQ(background(img), colors.background);
}

TEST_F(DrawingFixture, UnderlineStylesAndColours) {
    const QImage img = render(14,
                              "\x1b[4:1m        \r\n\x1b[4:2m        \r\n\x1b[4:3m        \r\n"
                              "\x1b[4:4m        \r\n\x1b[4:5m        \r\n"
                              "\x1b[4:1;58;2;255;0;0m        \x1b[m");
    const QRect rows[] = {cells(0, 0, 8, 1), cells(0, 1, 8, 1), cells(0, 2, 8, 1),
                          cells(0, 3, 8, 1), cells(0, 4, 8, 1), cells(0, 5, 8, 1)};
    // Runs of consecutive rows holding ink in pixel column x.
    auto bands = [&](const QRect& row, int x) {
        int count = 0;
        bool in = false;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const bool i = ink(img, x, y);
            count += i && !in;
            in = i;
        }
        return count;
    };
    for (const QRect& row : rows) ASSERT_FALSE(inkBounds(img, row).isNull());
    const int mid = rows[0].left() + rows[0].width() / 2;
    EXPECT_EQ(bands(rows[0], mid), 1);  // single
    EXPECT_EQ(bands(rows[1], mid), 2);  // double
    // Curly: the ink moves up and down along the row, and is taller than a straight line.
    std::set<std::set<int>> shapes;
    for (int x = rows[2].left(); x < rows[2].left() + int(view->cellSize().width()); ++x)
        shapes.insert(inkRows(img, rows[2], x));
    EXPECT_GT(shapes.size(), 2u);
    EXPECT_GT(inkBounds(img, rows[2]).height(), inkBounds(img, rows[0]).height());
    // Dotted: about half the pixels of the line; dashed: a gap at every cell's edge.
    const int line3 = inkBounds(img, rows[3]).top();
    int dots = 0;
    for (int x = rows[3].left(); x <= rows[3].right(); ++x) dots += ink(img, x, line3);
    EXPECT_GT(dots, rows[3].width() / 4);
    EXPECT_LT(dots, rows[3].width() * 3 / 4);
    const int line4 = inkBounds(img, rows[4]).top();
    for (int c = 1; c < 8; ++c) {
        const int edge = cells(c, 4, 1, 1).left();
        EXPECT_FALSE(ink(img, edge, line4) && ink(img, edge - 1, line4)) << c;
        EXPECT_TRUE(ink(img, cells(c, 4, 1, 1).center().x(), line4)) << c;
    }
    // SGR 58: the underline in its own colour; every underline stays inside its row.
    bool red = false;
    for (int y = rows[5].top(); y <= rows[5].bottom(); ++y)
        red |= img.pixel(rows[5].center().x(), y) == 0xFFFF0000u;
    EXPECT_TRUE(red);
    for (const char* style : {"1", "2", "3", "4", "5"}) {
        const QImage alone = render(14, std::string("\r\n\x1b[4:") + style + "m        \x1b[m");
        EXPECT_TRUE(cells(0, 1, 8, 1).contains(inkBounds(alone, cells(0, 0, 8, 3)))) << style;
    }
}

TEST_F(DrawingFixture, BlinkingTextBlinksOnlyWhileShownInTheActiveWindow) {
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QImage img = render(14, "\x1b[5mblink\x1b[m steady");
    const QRect blinking = cells(0, 0, 5, 1), steady = cells(6, 0, 6, 1);
    EXPECT_TRUE(view->isBlinking());
    // It goes away and comes back; the steady text stays.
    ASSERT_TRUE(waitFor(
        [&] {
            img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return inkBounds(img, blinking).isNull();
        },
        5000));
    EXPECT_FALSE(inkBounds(img, steady).isNull());
    ASSERT_TRUE(waitFor(
        [&] {
            img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return !inkBounds(img, blinking).isNull();
        },
        5000));
    // No blinking text: no timer.
    img = render(14, "steady only");
    EXPECT_FALSE(view->isBlinking());
    // In a window that is not active the text is shown steadily.
    img = render(14, "\x1b[5mblink\x1b[m");
    EXPECT_TRUE(view->isBlinking());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(waitFor([&] {
        img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return !view->isBlinking();
    }));
    EXPECT_FALSE(inkBounds(img, blinking).isNull());
}

TEST_F(DrawingFixture, CursorTakesTheShapeTheProgramAsksFor) {
    const QRgb cursor = theme::terminalColors().cursor;
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    struct Case {
        const char* sequence;
        bool centre, bottomMiddle, leftMiddle;  // where the cell shows the cursor's colour
        bool blinks;
    };
    const Case cases[] = {
        {"\x1b[2 q", true, true, true, false},    // steady block
        {"\x1b[4 q", false, true, false, false},  // steady underline
        {"\x1b[6 q", false, false, true, false},  // steady bar
        {"\x1b[1 q", true, true, true, true},     // blinking block
        {"\x1b[3 q", false, true, false, true},   // blinking underline
        {"\x1b[5 q", false, false, true, true},   // blinking bar
        {"\x1b[0 q", true, true, true, true},     // the default: a blinking block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence + 1);
        const QRect cell = cells(4, 2, 1, 1);
        auto shows = [&](const QImage& img, QPoint at) { return img.pixel(at) == cursor; };
        QImage img = render(14, std::string("\x1b[?25h") + c.sequence + "\x1b[3;5H");
        if (c.blinks) {
            ASSERT_TRUE(waitFor([&] {  // caught in the off half: wait for the on half
                img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
                return shows(img, QPoint(cell.center().x(), cell.bottom())) ||
                       shows(img, QPoint(cell.left(), cell.center().y()));
            }));
        }
        EXPECT_EQ(shows(img, cell.center()), c.centre);
        EXPECT_EQ(shows(img, QPoint(cell.center().x(), cell.bottom())), c.bottomMiddle);
        EXPECT_EQ(shows(img, QPoint(cell.left(), cell.center().y())), c.leftMiddle);
        EXPECT_EQ(view->isCursorBlinking(), c.blinks);
        if (c.blinks) {
            // It goes away and comes back.
            const QPoint probe = c.leftMiddle ? QPoint(cell.left(), cell.center().y())
                                              : QPoint(cell.center().x(), cell.bottom());
            ASSERT_TRUE(waitFor([&] { return !shows(view->grab().toImage(), probe); }, 5000));
            ASSERT_TRUE(waitFor([&] { return shows(view->grab().toImage(), probe); }, 5000));
        }
    }
}

TEST_F(DrawingFixture, SynchronizedUpdateIsShownWhenItEnds) {
    int frames = 0;
    QObject::connect(view.get(), &TerminalView::frameDrawn, [&] { ++frames; });
    session->show("before");
    ASSERT_TRUE(waitFor([&] { return frames > 0; }));
    QTest::qWait(0);
    // Half a frame: nothing is painted while the update lasts (unless it has lasted long enough
    // to be shown anyway, which a slow machine may reach).
    QElapsedTimer since;
    since.start();
    frames = 0;
    session->show("\x1b[?2026h\x1b[2Jhalf");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (since.elapsed() < 100) {
        EXPECT_EQ(frames, 0);
    }
    session->show(" drawn\x1b[?2026l");
    ASSERT_TRUE(waitFor([&] { return frames > 0; }));
    // An update that never ends is shown after a while.
    frames = 0;
    since.restart();
    session->show("\x1b[?2026hstuck");
    ASSERT_TRUE(waitFor([&] { return frames > 0; }));
    EXPECT_GE(since.elapsed(), 100);
}

TEST_F(DrawingFixture, ColoursTheProgramRedefinesAreDrawn) {
    const QPoint blankCell = cells(20, 3, 1, 1).center(), redCell = cells(0, 0, 1, 1).center();
    QImage img = render(14, "\x1b]11;#000001\x07\x1b]4;1;#00ff00\x07\x1b[41m \x1b[m");
    EXPECT_EQ(img.pixel(blankCell), 0xFF000001u);
    EXPECT_EQ(img.pixel(2, 2), 0xFF000001u);  // the margin too
    EXPECT_EQ(img.pixel(redCell), 0xFF00FF00u);
    img = render(14, "\x1b]111\x07\x1b]104\x07\x1b[41m \x1b[m");
    EXPECT_EQ(img.pixel(blankCell), kBackground);
    EXPECT_EQ(img.pixel(redCell), theme::terminalColors().ansi[1]);
}

TEST_F(DrawingFixture, StackedCombiningMarksDrawTheBaseAndEveryMark) {
    for (double points : {14.0, 20.0}) {
        const QRect cell = cells(0, 1, 1, 1);
        const QRect area = cells(0, 0, 3, 3);
        const QRect base = inkBounds(render(points, "\r\na"), area);
        const QRect above = inkBounds(render(points, "\r\na\u0300\u0301\u0302"), area);
        const QRect both = inkBounds(render(points, "\r\na\u0302\u0301\u0323\u0330"), area);
        ASSERT_FALSE(base.isNull());
        // The base at full size with the marks stacked above it and below it.
        EXPECT_LT(above.top(), base.top() - 2) << points;
        EXPECT_GE(above.width(), base.width()) << points;
        EXPECT_LT(both.top(), base.top() - 2) << points;
        EXPECT_GT(both.bottom(), base.bottom() + 1) << points;
        EXPECT_GE(both.width(), base.width()) << points;
        // On its cell, not after it.
        EXPECT_LE(both.center().x(), cell.right()) << points;
        EXPECT_LT(both.right(), cell.right() + cell.width() / 2) << points;
        // A base and marks that Unicode has as one character look like that character.
        const QImage decomposed = render(points, "\r\no\u0302\u0323");
        const QImage precomposed = render(points, "\r\n\u1ED9");
        EXPECT_EQ(decomposed.copy(area), precomposed.copy(area)) << points;
    }
}

TEST_F(DrawingFixture, CachedFallbackGlyphsDrawWhatTextDrawingDraws) {
    // CJK, kana, Hangul, symbols the primary font lacks, emoji, in colours, bold and italic, at
    // a size where wide glyphs are scaled down to their cells and at one where they are not.
    const std::string sample =
        "\u6F22\u5B57\u306E\u30AB\u30CA \uD55C\uAE00 ok\r\n"
        "\x1b[31m\u4E2D\u6587\x1b[1m\u65E5\u672C\x1b[3m\uD544\x1b[0m \u2603\u2764\u2318\u25C9\r\n"
        "\U0001F600\U0001F64F \x1b[38;5;45m\u3042\u3044\U0001F602\x1b[0m \u00E9\u03A9\u0416\r\n"
        "\u6F22a\u5B57b\u3042\x1b[7m\u3044\x1b[0m\uAC00\r\n";
    for (const double points : {14.0, 9.0, 23.0}) {
        view->setFallbackGlyphCache(false);
        const QImage reference = render(points, sample);
        view->setFallbackGlyphCache(true);
        const QImage first = render(points, sample);
        const QImage again = render(points, sample);  // from the cache filled by the first
        int differing = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x)
                differing += reference.pixel(x, y) != first.pixel(x, y);
        EXPECT_EQ(differing, 0) << points << " pt";
        EXPECT_TRUE(first == again) << points << " pt";
        // The sample does draw something in the fallback fonts' cells.
        int inked = 0;
        const QRect wide = cells(0, 0, 10, 1);
        for (int y = wide.top(); y <= wide.bottom(); ++y)
            for (int x = wide.left(); x <= wide.right(); ++x) inked += ink(first, x, y);
        EXPECT_GT(inked, 50) << points << " pt";
    }
}

TEST_F(DrawingFixture, ColumnSwitchResizesTheWindowToTheNewWidth) {
    view->setFontSize(12);
    const int rows = session->terminal()->rows();
    session->show("\x1b[?3h");  // not allowed: nothing changes
    EXPECT_EQ(view->gridForSize(view->size()).width(), session->terminal()->columns());
    for (int columns : {132, 80}) {
        session->show(columns == 132 ? "\x1b[?40h\x1b[?3h" : "\x1b[?3l");
        ASSERT_TRUE(waitFor([&] { return view->gridForSize(view->size()).width() == columns; }))
            << columns << " wanted, window fits " << view->gridForSize(view->size()).width();
        EXPECT_EQ(session->terminal()->columns(), columns);
        EXPECT_EQ(session->terminal()->rows(), rows);
    }
}

TEST_F(DrawingFixture, DoubleWidthAndDoubleHeightLines) {
    const QRect plain = inkBounds(render(14, "HH"), cells(0, 0, 10, 1));
    const QRect wide = inkBounds(render(14, "\x1b#6HH"), cells(0, 0, 10, 1));
    ASSERT_FALSE(plain.isNull());
    EXPECT_NEAR(wide.width(), 2 * plain.width(), 3);
    EXPECT_NEAR(wide.height(), plain.height(), 1);
    EXPECT_NEAR(wide.left() - cells(0, 0, 1, 1).left(),
                2 * (plain.left() - cells(0, 0, 1, 1).left()), 1);

    // The top half in one row and the bottom half in the next make one glyph of twice the size.
    const QImage tall = render(14, "\x1b#3HH\r\n\x1b#4HH");
    const QRect top = inkBounds(tall, cells(0, 0, 10, 1)),
                bottom = inkBounds(tall, cells(0, 1, 10, 1));
    ASSERT_FALSE(top.isNull());
    ASSERT_FALSE(bottom.isNull());
    EXPECT_EQ(top.bottom(), cells(0, 0, 1, 1).bottom());  // the stems run on into the next row
    EXPECT_EQ(bottom.top(), cells(0, 1, 1, 1).top());
    EXPECT_NEAR((top | bottom).height(), 2 * plain.height(), 3);
    EXPECT_NEAR((top | bottom).width(), 2 * plain.width(), 3);
}

// Frames of views printing at once fall on the ticks of one clock (so one pass of the window
// paints them all), never much before each view's own frame is due.
TEST(FrameClock, FramesWaitForTheSharedTickNotBeforeTheyAreDue) {
    struct Case {
        const char* name;
        qint64 now, dueIn;
        int frame;
        qint64 delay;
    };
    const Case cases[] = {
        {"due between two ticks: the next one", 100, 10, 16, 12},
        {"a second view due at the same tick waits for it too", 103, 13, 16, 9},
        {"painted just after a tick: due again at the next one, not one later", 115, 14, 16, 13},
        {"expensive frames: the first tick after a longer interval", 100, 40, 16, 44},
        {"due at a tick that is now: a millisecond", 128, 1, 16, 1},
        {"no frame rate known: at once", 50, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 delay = TerminalView::frameDelay(c.now, c.dueIn, c.frame);
        EXPECT_EQ(delay, c.delay);
        EXPECT_GE(delay, c.dueIn - std::max(1, c.frame) / 4);
    }
}

}  // namespace
}  // namespace pellwyn
