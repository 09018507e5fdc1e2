// The row painters on their own: one row painted offscreen from the engine's line, the font's
// metrics and the palette is the row the terminal view paints of the same content, pixel for
// pixel; and blinking text is reported and left out in the off half of its blink.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "app/render/background_painter.h"
#include "app/render/cell_palette.h"
#include "app/render/cursor_painter.h"
#include "app/render/font_set.h"
#include "app/render/row.h"
#include "app/render/text_painter.h"
#include "app/terminal_view.h"
#include "app_test_support.h"
#include "bare_session.h"

namespace pellwyn {
namespace {

using test::BareSession;
using test::waitFor;

// Keeps one session and one view on it, so that the same buffer content can be painted twice: by
// the view through its own paint path, and by paintAlone calling the row painters directly.
class RowPainterFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<BareSession>(60, 6, 100);
        view = std::make_unique<TerminalView>(session.get());
        view->resize(620, 200);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view was built on a raw pointer to the session, so it goes first.
    void TearDown() override {
        view.reset();
        session.reset();
    }
    // Screen row 0 as the painters draw it alone: its backgrounds, selection and text, and the
    // cursor when it is shown there.
    QImage paintAlone(double points, bool focused) {
        const term::Terminal& t = *session->terminal();
        const qreal dpr = view->devicePixelRatioF();
        render::FontSet fonts;
        fonts.load(points, view->logicalDpiY());
        const render::CellPalette palette(t, t.modes().reverseScreen);
        // The image is sized in device pixels and then told its ratio, so the painters keep
        // working in the view's logical coordinates. At a ratio of 2, a 620 by 200 view gives 1240
        // by 400 pixels.
        QImage img(view->size() * dpr, QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        // Only row 0 is painted below, yet the test compares the full view. This fill has to stand
        // for the margins and the other rows, so a case may put content on the first row only.
        img.fill(QColor::fromRgba(palette.defaultColor(palette.reverseScreen())));
        QPainter p(&img);
        render::Frame frame{t, fonts, palette};
        frame.margin = TerminalView::kMargin;
        frame.width = view->width();
        frame.devicePixelRatio = dpr;
        frame.lightStroke = render::lightStrokeFor(fonts.metrics(), dpr);
        const int line = view->topBufferLine();
        render::paintRow(p, frame, 0, line, [&](const render::RowPaint& row) {
            render::paintBackground(p, frame, row);
            render::paintSelection(p, frame, row, session->selection());
        });
        // Text is a second pass over the same row, because backgrounds and selection drawn after
        // it would cover the glyphs.
        render::paintRow(p, frame, 0, line,
                         [&](const render::RowPaint& row) { render::paintText(p, frame, row); });
        if (t.modes().cursorVisible && t.cursorRow() == 0)
            render::paintCursor(p, frame, line, 0, focused);
        return img;
    }

    std::unique_ptr<BareSession> session;
    std::unique_ptr<TerminalView> view;
};

// Counts in device pixels over the size of a, so b must be at least as large; the callers compare
// images of equal size.
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// Runs each case at three font sizes. The view and paintAlone get the same point size, focus state
// and selection, so that a differing pixel can come only from the painting.
TEST_F(RowPainterFixture, OneRowPaintedAloneIsTheRowTheViewPaints) {
    struct Case {
        const char* name;
        const char* bytes;  // written on the first row after the screen is reset
        bool focused;
        bool select;  // columns 2..9 selected
    };
    // The cursor cases show the cursor again after the reset has hidden it, and choose the steady
    // shapes (2, 4 and 6), so no blink phase can differ between the two images. "\x1b[1;2H" then
    // puts it on the b of "ab", where it has to be drawn together with a glyph.
    const Case cases[] = {
        {"plain text", "Hello, world! gjpqy ({[]}) 0123", false, false},
        {"bold and italic", "\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[1m both\x1b[0m", false, false},
        {"colours",
         "\x1b[31mred\x1b[42mgreen\x1b[0m \x1b[38;5;208m256\x1b[48;2;90;0;90mrgb\x1b[0m "
         "\x1b[2mdim\x1b[0m \x1b[8mhidden\x1b[0m",
         false, false},
        {"reverse", "\x1b[7mreverse\x1b[0m \x1b[7;31;44mcoloured\x1b[0m", false, false},
        {"reverse screen", "\x1b[?5hab\x1b[41m  \x1b[0m cd", false, false},
        {"underline styles",
         "\x1b[4:1mone\x1b[4:2mtwo\x1b[4:3mcurly\x1b[4:4mdots\x1b[4:5mdash\x1b[0m "
         "\x1b[4;58;2;255;0;0mred\x1b[0m \x1b[9mstrike\x1b[0m",
         false, false},
        {"wide characters", "\u6F22\u5B57 \uD55C\uAE00 \U0001F600 \u00E9ok", false, false},
        {"box drawing", "\u2554\u2550\u2566\u2557 \u2503 \u2580\u2584\u2588", false, false},
        {"combining marks", "a\u0300\u0301 o\u0302\u0323 x", false, false},
        {"selection", "select some of this", false, true},
        {"double width line", "\x1b#6Wide", false, false},
        {"block cursor, focused", "\x1b[?25h\x1b[2 qab\x1b[1;2H", true, false},
        {"block cursor, unfocused", "\x1b[?25h\x1b[2 qab\x1b[1;2H", false, false},
        {"block cursor on a wide character", "\x1b[?25h\x1b[2 q\u6F22\u5B57\x1b[1;1H", true, false},
        {"underline cursor", "\x1b[?25h\x1b[4 qab\x1b[1;2H", true, false},
        {"bar cursor", "\x1b[?25h\x1b[6 qab\x1b[1;2H", true, false},
    };
    // A widget has the keyboard focus only while its window is active, so the focused cases depend
    // on this.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    for (const double points : {9.0, 14.0, 23.0}) {
        view->setFontSize(points);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(points) + " pt");
            if (c.focused) {
                view->setFocus();
                ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
            } else {
                view->clearFocus();
                ASSERT_TRUE(waitFor([&] { return !view->hasFocus(); }));
            }
            session->selection()->clear();
            // Cursor visibility, reverse screen and text attributes outlive an erase, so each is
            // put back by its own sequence. Erasing leaves the cursor where it was, hence the
            // final move home.
            session->show("\x1b[?25l\x1b[?5l\x1b[0m\x1b[2J\x1b[H");
            session->show(c.bytes);
            if (c.select) {
                // Selection positions name a buffer line, not a screen row, so the line comes from
                // the view.
                session->selection()->start({view->topBufferLine(), 2});
                session->selection()->extend({view->topBufferLine(), 9});
            }
            // Both images are in RGB32, so pixel values compare without any difference in alpha.
            const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage alone = paintAlone(points, c.focused);
            ASSERT_EQ(whole.size(), alone.size());
            // Something of the row is drawn, so that two blank images cannot pass.
            QImage blank(alone.size(), QImage::Format_RGB32);
            // The background is sampled from the corner, as it changes with the case: reverse
            // screen swaps the default colours.
            blank.fill(QColor::fromRgb(alone.pixel(0, 0)));
            EXPECT_GT(differingPixels(alone, blank), 20);
            EXPECT_EQ(differingPixels(whole, alone), 0);
        }
    }
}

// Sets the blink half directly on the frame instead of waiting for a timer, so both halves are
// tested without depending on time.
TEST_F(RowPainterFixture, BlinkingTextIsReportedAndLeftOutInItsOffHalf) {
    struct Case {
        const char* name;
        const char* bytes;
        bool blinkShown;
        // Independent of what is drawn: blinking text in its off half and blinking blanks are both
        // reported, though neither leaves ink.
        bool blinking;  // paintText reports blinking text in the row
        bool inked;     // the row shows text
    };
    const Case cases[] = {
        {"steady text", "steady", false, false, true},
        {"blinking text, on half", "\x1b[5mblink\x1b[0m", true, true, true},
        {"blinking text, off half", "\x1b[5mblink\x1b[0m", false, true, false},
        {"blank blinking cells", "\x1b[5m   \x1b[0m", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shorter reset than in the other test is enough: these cases change only text
        // attributes, and the cursor is not painted here.
        session->show("\x1b[0m\x1b[2J\x1b[H");
        session->show(c.bytes);
        const term::Terminal& t = *session->terminal();
        render::FontSet fonts;
        fonts.load(14, view->logicalDpiY());
        const render::CellPalette palette(t, false);
        QImage img(QSize(400, 40), QImage::Format_RGB32);
        img.fill(QColor::fromRgba(palette.defaultColor(false)));
        // Taken before anything is painted, as the reference for what counts as ink.
        const QImage blank = img.copy();
        QPainter p(&img);
        render::Frame frame{t, fonts, palette};
        frame.width = img.width();
        frame.blinkShown = c.blinkShown;
        bool blinking = false;
        // Only the text painter runs, with no backgrounds or selection, so a pixel that differs
        // from the blank copy was drawn by paintText.
        render::paintRow(p, frame, 0, view->topBufferLine(), [&](const render::RowPaint& row) {
            blinking = render::paintText(p, frame, row);
        });
        // Painting has to be finished before the image is read.
        p.end();
        EXPECT_EQ(blinking, c.blinking);
        EXPECT_EQ(differingPixels(img, blank) > 0, c.inked);
    }
}

}  // namespace
}  // namespace pellwyn
