// Lines remember how far they were written, and clearing or recycling a line touches only that
// part. Every operation that stores cells past what was written before must extend it: else the
// cells it stored survive when the line is reused for new output. Each case writes cells by one
// operation, checks what it wrote, then scrolls every line of a screen without scrollback out
// (each new bottom line is a recycled one) and expects nothing but default cells.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

#include <functional>

namespace pellwyn::term {
namespace {

using test::screenRows;

int nonDefaultCells(const Terminal& t) {
    int n = 0;
    for (int r = 0; r < t.rows(); ++r) {
        const LineRef l = t.screenLine(r);
        for (int c = 0; c < l.columns; ++c) {
            const Cell& cell = l.cells[c];
            if (cell.ch || cell.fg || cell.bg || cell.attrs || cell.link) ++n;
        }
    }
    return n;
}

TEST(UsedWidthTest, RecycledLinesComeBackBlank) {
    struct Case {
        const char* name;
        std::function<void(Terminal&)> act;
        std::vector<std::string> rows;  // the screen after the operation, blanks trimmed
        int nonDefault;                 // cells not default after the operation
    };
    auto bytes = [](std::string s) { return [s](Terminal& t) { t.write(s); }; };
    const Case cases[] = {
        {"plain text", bytes("abc"), {"abc"}, 3},
        {"text that wraps", bytes("0123456789ab"), {"0123456789", "ab"}, 12},
        {"wide characters", bytes("\xe4\xb8\xad\xe6\x96\x87x"), {"\xe4\xb8\xad\xe6\x96\x87x"}, 5},
        {"accented text", bytes("\xc3\xa9t\xc3\xa9"), {"\xc3\xa9t\xc3\xa9"}, 3},
        {"a combining mark", bytes("e\xcc\x81"), {"e\xcc\x81"}, 1},
        // Erasing with a background colour stores coloured blanks up to the margin.
        {"erase to the end in a colour", bytes("ab\x1b[41m\x1b[K\x1b[m"), {"ab"}, 10},
        {"erase the screen in a colour", bytes("\x1b[44m\x1b[2J\x1b[m"), {}, 30},
        {"erase characters in a colour", bytes("\x1b[5G\x1b[42m\x1b[3X\x1b[m"), {}, 3},
        // Erasing the end of the text, then writing further along the line.
        {"erase then write past it", bytes("abcdef\x1b[3G\x1b[K\x1b[8GX"), {"ab     X"}, 3},
        // Erasing the start leaves the rest of the text in place; the erased cells and the ones
        // an insert opens are written blanks (a checksum counts them), as xterm leaves them.
        {"erase the start", bytes("abcdef\x1b[3G\x1b[1K"), {"   def"}, 6},
        {"insert characters", bytes("abc\x1b[1G\x1b[4@"), {"    abc"}, 7},
        {"insert characters in a colour", bytes("abc\x1b[1G\x1b[45m\x1b[2@\x1b[m"), {"  abc"}, 5},
        {"delete characters in a colour", bytes("abc\x1b[1G\x1b[45m\x1b[P\x1b[m"), {"bc"}, 3},
        {"insert mode", bytes("abc\x1b[1G\x1b[4hxy\x1b[4l"), {"xyabc"}, 5},
        {"cursor moved past the text", bytes("\x1b[9Gzz"), {"        zz"}, 2},
        {"fill a rectangle", bytes("\x1b[88;1;5;2;9$x"), {"    XXXXX", "    XXXXX"}, 10},
        {"erase a rectangle in a colour", bytes("\x1b[44m\x1b[1;3;1;10$z\x1b[m"), {}, 8},
        {"attributes of a rectangle", bytes("\x1b[2*x\x1b[1;1;1;10;7$r"), {}, 10},
        {"copy a rectangle", bytes("ab\x1b[1;1;1;2;1;1;8$v"), {"ab     ab"}, 4},
        {"insert columns", bytes("abc\x1b[1G\x1b[3'}"), {"   abc"}, 12},
        {"screen alignment", bytes("\x1b#8"), {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 30},
        {"scroll inside left and right margins",
         bytes("\x1b[2;1H0123456789\x1b[?69h\x1b[3;8s\x1b[S\x1b[?69l"),
         {"  234567", "01      89"},
         10},
        {"scroll down in a colour", bytes("\x1b[46m\x1b[T\x1b[m"), {}, 10},
        {"reflow narrower and back",
         [](Terminal& t) {
             t.write("0123456789ab");
             t.resize(5, 3);
             t.resize(10, 3);
         },
         {"0123456789", "ab"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(10, 3, 3);
        c.act(t);
        ASSERT_EQ(t.columns(), 10);
        EXPECT_EQ(screenRows(t), c.rows);
        EXPECT_EQ(nonDefaultCells(t), c.nonDefault);
        // Every line out at the top and a recycled one in at the bottom.
        t.write("\x1b[m\x1b[3;1H\n\n\n");
        EXPECT_EQ(nonDefaultCells(t), 0);
        // Output on the recycled lines sees nothing of what was there.
        t.write("\x1b[1;1Hq\x1b[2;3Hr\x1b[3;10Hs");
        EXPECT_EQ(screenRows(t), (std::vector<std::string>{"q", "  r", "         s"}));
        EXPECT_EQ(nonDefaultCells(t), 3);
    }
}

// The same with scrollback: lines leave the screen into history, and when the ring is full the
// oldest come back as new lines; the history must keep its text and the new lines be blank.
TEST(UsedWidthTest, ScrollbackKeepsTextAndReusedLinesAreBlank) {
    Terminal t(8, 2, 4);
    t.write("\x1b[41mabcdefgh\x1b[m\r\n12\x1b[42m\x1b[K\x1b[m\r\n");
    ASSERT_EQ(t.lineCount(), 3);
    EXPECT_EQ(t.lineText(0), "abcdefgh");
    EXPECT_EQ(t.line(0).cells[7].bg, indexedColor(1));
    EXPECT_EQ(t.lineText(1), "12      ");
    EXPECT_EQ(t.line(1).cells[7].bg, indexedColor(2));
    // Six more lines: the ring of four turns and the coloured lines are reused.
    t.write("\n\n\n\n\n\n");
    ASSERT_EQ(t.lineCount(), 4);
    for (int i = 0; i < t.lineCount(); ++i) {
        SCOPED_TRACE(i);
        const LineRef l = t.line(i);
        for (int c = 0; c < l.columns; ++c) {
            EXPECT_EQ(l.cells[c].ch, 0u);
            EXPECT_EQ(l.cells[c].bg, kDefaultColor);
        }
    }
}

// Reflow lays the history out again on new lines: when those are reused later, nothing of the
// text (or of the coloured blanks, which are content and wrap onto a row of their own) laid out
// on them may come back.
TEST(UsedWidthTest, ReflowedHistoryLinesAreReusedBlank) {
    Terminal t(10, 2, 12);
    t.write("0123456789abcdef\r\n\x1b[44mxy\x1b[K\x1b[m\r\n\xe4\xb8\xad\xe6\x96\x87\r\n");
    t.resize(4, 2);
    t.resize(7, 2);
    ASSERT_EQ(t.columns(), 7);
    std::vector<std::string> text;
    for (int i = 0; i < t.lineCount(); ++i) text.push_back(test::rtrim(t.lineText(i)));
    EXPECT_EQ(text, (std::vector<std::string>{"0123456", "789abcd", "ef", "xy", "",
                                              "\xe4\xb8\xad\xe6\x96\x87", ""}));
    // Enough new lines to reuse every line of the ring.
    t.write(std::string(14, '\n'));
    for (int i = 0; i < t.lineCount(); ++i) {
        SCOPED_TRACE(i);
        const LineRef l = t.line(i);
        for (int c = 0; c < l.columns; ++c) {
            EXPECT_EQ(l.cells[c].ch, 0u);
            EXPECT_EQ(l.cells[c].bg, kDefaultColor);
            EXPECT_EQ(l.cells[c].attrs, 0);
        }
    }
}

}  // namespace
}  // namespace pellwyn::term
