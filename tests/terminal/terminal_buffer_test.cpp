// Scrollback ring, line limit, alternate screen and resize (with reflow).

#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::rtrim;
using test::screenRows;

// Pins how Terminal stores its lines: how many it keeps, which rows enter scrollback, and how a
// resize rewraps text and moves the cursor. The tests write numbered or wrapped text, resize or
// switch screens, and read the result back through allLines, which covers scrollback and screen,
// or screenRows, which covers the screen alone. Numbered text makes a lost or shifted row show up
// by name. It ends without a newline, so the cursor stays on the last line and the expected counts
// hold.
std::string numberedLines(int from, int to, const char* prefix = "L") {
    std::string s;
    for (int i = from; i < to; ++i) {
        if (i > from) s += "\r\n";
        s += prefix + std::to_string(i);
    }
    return s;
}

// Index 0 is the oldest line kept. Trailing blanks are trimmed so that results at different widths
// compare equal, and blank rows stay in the list as empty strings, unlike the blank rows at the
// end of what screenRows returns.
std::vector<std::string> allLines(const Terminal& t) {
    std::vector<std::string> v;
    for (int i = 0; i < t.lineCount(); ++i) v.push_back(rtrim(t.lineText(i)));
    return v;
}

TEST(ScrollbackTest, LimitCountsScreenAndScrollbackAndRingWraps) {
    // The limit of 10 covers the 3 screen rows and leaves 7 for scrollback.
    Terminal t(8, 3, 10);
    EXPECT_EQ(t.lineCount(), 3);
    t.write(numberedLines(0, 5));
    EXPECT_EQ(t.lineCount(), 5);
    EXPECT_EQ(t.droppedLines(), 0u);
    // Many times round the ring.
    t.write("\r\n" + numberedLines(5, 100));
    // 100 lines were written and 10 are kept, so 90 were dropped and index 0 now holds L90.
    ASSERT_EQ(t.lineCount(), 10);
    EXPECT_EQ(t.droppedLines(), 90u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rtrim(t.lineText(i)), "L" + std::to_string(90 + i));
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"L97", "L98", "L99"}));
    EXPECT_EQ(t.cursorRow(), 2);
}

TEST(ScrollbackTest, OnlyFullScreenScrollsFeedScrollback) {
    Terminal t(8, 4, 100);
    // The scroll region is rows 2 to 4, so three line feeds on row 4 push b, c and d out of the
    // region. They are discarded, because the region does not start at the top of the screen.
    t.write("a\r\nb\r\nc\r\nd\x1b[2;4r\x1b[4;1H\n\n\n");
    EXPECT_EQ(t.lineCount(), 4);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"a"}));
    // Resetting the region also homes the cursor, so it has to go back to row 4 before the line
    // feed can scroll the full screen and save "a".
    t.write("\x1b[r\x1b[4;1H\n");
    EXPECT_EQ(t.lineCount(), 5);
    EXPECT_EQ(rtrim(t.lineText(0)), "a");
}

TEST(ScrollbackTest, DeleteLineAtTopDoesNotFeedScrollback) {
    Terminal t(8, 3, 100);
    // Deleting row 1 moves b and c up as a full-screen scroll would, but the deleted line must
    // vanish and not enter scrollback.
    t.write("a\r\nb\r\nc\x1b[H\x1b[M");
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"b", "c"}));
}

TEST(ScrollbackTest, AlternateScreenHasNoScrollbackAndLeavesMainAlone) {
    Terminal t(8, 3, 100);
    t.write(numberedLines(0, 10));
    ASSERT_EQ(t.lineCount(), 10);
    t.write("\x1b[?1049h" + numberedLines(0, 20, "A"));
    EXPECT_TRUE(t.isAlternateScreen());
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"A17", "A18", "A19"}));
    t.write("\x1b[?1049l");
    EXPECT_FALSE(t.isAlternateScreen());
    EXPECT_EQ(t.lineCount(), 10);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"L7", "L8", "L9"}));
}

TEST(ScrollbackTest, EraseScrollbackAndReset) {
    Terminal t(8, 3, 100);
    t.write(numberedLines(0, 10));
    // This erases scrollback alone: 10 lines less the 3 on screen are 7, and they count as
    // dropped.
    t.write("\x1b[3J");
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_EQ(t.droppedLines(), 7u);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"L7", "L8", "L9"}));
    t.write("\r\n" + numberedLines(0, 5));
    t.reset();
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_TRUE(screenRows(t).empty());
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
}

TEST(ScrollbackTest, WrappedFlagMarksContinuedLines) {
    Terminal t(4, 3, 100);
    // The flag sits on the row that continues, not on its continuation: "abcd" runs on into
    // "efgh", so row 0 has it.
    t.write("abcdefgh\r\nxy");
    EXPECT_TRUE(t.screenLine(0).wrapped);
    EXPECT_FALSE(t.screenLine(1).wrapped);  // filled exactly, then a real newline
    EXPECT_FALSE(t.screenLine(2).wrapped);
}

// --- Resize ---------------------------------------------------------------------------------

TEST(ResizeTest, KeepsScrollbackAndCursorLine) {
    Terminal t(20, 5, 100);
    t.write(numberedLines(0, 30, "line "));
    ASSERT_EQ(t.lineCount(), 30);
    for (auto [cols, rows] : {std::pair{30, 8}, {20, 3}, {12, 12}, {20, 5}}) {
        t.resize(cols, rows);
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        EXPECT_EQ(t.columns(), cols);
        EXPECT_EQ(t.rows(), rows);
        auto lines = allLines(t);
        ASSERT_EQ(lines.size(), 30u);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(lines[size_t(i)], "line " + std::to_string(i));
        // Turns a screen row into an index from the oldest line; at 30x8 that is 30 - 8 + 7 = 29.
        EXPECT_EQ(rtrim(t.lineText(t.lineCount() - t.rows() + t.cursorRow())), "line 29");
        EXPECT_EQ(t.cursorColumn(), 7);
    }
}

TEST(ResizeTest, GrowingRowsPullsScrollbackIntoTheScreen) {
    Terminal t(10, 5, 100);
    t.write(numberedLines(0, 10));
    // The screen started at L5. Three more rows take three lines back from scrollback, so it
    // starts at L2 and the cursor moves from row 4 to row 7.
    t.resize(10, 8);
    EXPECT_EQ(t.lineCount(), 10);
    EXPECT_EQ(screenRows(t).front(), "L2");
    EXPECT_EQ(t.cursorRow(), 7);
}

TEST(ResizeTest, ShortContentStaysAtTheTop) {
    Terminal t(10, 5, 100);
    t.write("$ ls\r\nfile\r\n$ ");
    // With no scrollback to pull from, the new rows are blank ones below the text and the cursor
    // stays where it is.
    t.resize(10, 10);
    EXPECT_EQ(t.lineCount(), 10);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"$ ls", "file", "$"}));
    EXPECT_EQ(t.cursorRow(), 2);
    t.resize(10, 2);  // blank rows below the cursor go first
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"file", "$"}));
    // Seven blank rows went, then "$ ls" moved to scrollback, which leaves one saved line and two
    // on screen.
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 2);
}

TEST(ResizeTest, ReflowJoinsAndSplitsWrappedLines) {
    Terminal t(10, 4, 100);
    t.write("0123456789abcdefghij\r\nnext");
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"0123456789", "abcdefghij", "next"}));
    t.resize(20, 4);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"0123456789abcdefghij", "next"}));
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 4);
    // The 20 characters split into 6, 6, 6 and 2. With "next" that makes five lines on four rows,
    // so the first one is in scrollback.
    t.resize(6, 4);
    auto lines = allLines(t);
    EXPECT_EQ(lines, (std::vector<std::string>{"012345", "6789ab", "cdefgh", "ij", "next"}));
    EXPECT_TRUE(t.line(0).wrapped);
    EXPECT_TRUE(t.line(2).wrapped);
    EXPECT_FALSE(t.line(3).wrapped);
    EXPECT_EQ(t.cursorRow(), 3);
    EXPECT_EQ(t.cursorColumn(), 4);
}

TEST(ResizeTest, CursorInsideAWrappedLineFollowsItsText) {
    Terminal t(20, 3, 100);
    t.write("abcdefghij\x1b[1;6H");  // on the 'f'
    // The cursor is at offset 5 of the text, and at 4 columns that is row 1, column 1. Writing X
    // there and joining the rows again proves that it stayed on the 'f'.
    t.resize(4, 3);
    EXPECT_EQ(allLines(t), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 1);
    t.write("X");
    t.resize(20, 3);
    EXPECT_EQ(screenRows(t), std::vector<std::string>{"abcdeXghij"});
}

TEST(ResizeTest, PendingWrapSurvives) {
    Terminal t(10, 3, 100);
    // The row is full and the cursor waits on its last column. If the resize lost that state, X
    // would overwrite the 9.
    t.write("0123456789");
    t.resize(10, 4);
    t.write("X");
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"0123456789", "X"}));
}

TEST(ResizeTest, WideCharactersAndMarksReflow) {
    Terminal t(3, 3, 100);
    // The wide character needs two cells and one is left after "ab", so it wraps and leaves a gap.
    // Joining the rows must not turn that gap into a space. The combining accent takes no cell, so
    // the cursor ends at 2 + 2 + 1 = 5.
    t.write("ab中e\xcc\x81");
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"ab", "中e\xcc\x81"}));
    t.resize(6, 3);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"ab中e\xcc\x81"}));
    EXPECT_EQ(t.cursorColumn(), 5);
    t.resize(3, 3);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"ab", "中e\xcc\x81"}));
}

TEST(ResizeTest, LineLimitAppliesAfterReflow) {
    Terminal t(20, 5, 50);
    std::string s;
    // No newline is written, so the 40 rows are one wrapped line of 800 characters. The last row
    // is all 'n', since 39 % 26 is 13.
    for (int i = 0; i < 40; ++i) s += std::string(20, char('a' + i % 26));
    t.write(s);
    ASSERT_EQ(t.lineCount(), 40);
    t.resize(10, 5);  // 80 lines now, 50 kept
    EXPECT_EQ(t.lineCount(), 50);
    EXPECT_EQ(t.droppedLines(), 30u);
    EXPECT_EQ(rtrim(t.lineText(49)), std::string(10, char('a' + 39 % 26)));
    EXPECT_EQ(t.cursorRow(), 4);
}

TEST(ResizeTest, NarrowingFarKeepsOnlyTheLimit) {
    Terminal t(400, 5, 100);
    std::string s;
    for (int i = 0; i < 40000; ++i) s.push_back(char('a' + i % 26));
    t.write(s + "\r\n$ ");
    t.resize(1, 5);  // 40002 lines at one column, of which the last 100 stay
    EXPECT_EQ(t.lineCount(), 100);
    EXPECT_EQ(rtrim(t.lineText(99)), "");  // the cursor, after "$ "
    EXPECT_EQ(rtrim(t.lineText(98)), "$");
    EXPECT_EQ(rtrim(t.lineText(97)), std::string(1, char('a' + 39999 % 26)));
    EXPECT_EQ(t.cursorRow(), 4);
    // Of the 100 lines kept, two hold the prompt, so 98 letters are left to join into one row
    // above it.
    t.resize(400, 5);
    EXPECT_EQ(rtrim(t.lineText(t.lineCount() - 5 + t.cursorRow())), "$");
}

TEST(ResizeTest, AlternateScreenResizeKeepsMainCursor) {
    Terminal t(20, 5, 100);
    t.write(numberedLines(0, 8) + "\x1b[?1049h\x1b[2J\x1b[Hfull screen app");
    // The alternate screen is cut at 12 columns, so "app" is lost. The hidden main screen is
    // resized too, and its cursor must still follow L7.
    t.resize(12, 4);
    EXPECT_EQ(screenRows(t), std::vector<std::string>{"full screen"});  // no reflow here
    t.write("\x1b[?1049lX");
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"L4", "L5", "L6", "L7X"}));
}

// Shrinking the screen and growing it back leaves every row and the cursor where they were:
// blank rows below the text are taken first and given back first; rows taken from the top went
// to scrollback and come back from there.
TEST(ResizeTest, ShrinkAndGrowIsARoundTrip) {
    struct Case {
        const char* name;
        std::string output;  // after 40 numbered lines that fill the scrollback
        int shrinkBy;
        int rowAfterShrink;  // the cursor's row on the smaller screen
    };
    // Where text reaches the bottom, rows leave from the top: in "text below the cursor" row 8
    // becomes 8 - 3 = 5. Where blank rows lie below, the cursor's row does not change.
    const std::vector<Case> cases = {
        {"cursor near the top after a clear", "\x1b[H\x1b[2Jtop1\r\ntop2", 1, 1},
        {"cursor on the last row", "\r\nbottom", 1, 8},
        {"text below the cursor", "\x1b[9;1Hnine\x1b[10;1Hten\x1b[9;3H", 3, 5},
        {"wrapped line above the cursor", "\x1b[H\x1b[2Jabcdefghijklmnopqrstuvwxy\r\n$ ", 1, 3},
        {"alternate screen", "\x1b[?1049h\x1b[Hmenu\r\n  item\x1b[2;3H", 1, 1},
        {"alternate screen, cursor at the bottom", "\x1b[?1049h\x1b[Hmenu\x1b[10;1Hstatus", 2, 7},
    };
    for (const Case& c : cases) {
        for (int rep = 0; rep < 2; ++rep) {  // twice, as a strip that shows and hides would
            SCOPED_TRACE(std::string(c.name) + (rep ? " (again)" : ""));
            Terminal t(10, 10, 200);
            t.write(numberedLines(0, 40) + "\r\n" + c.output);
            const auto before = allLines(t);
            const int row = t.cursorRow(), col = t.cursorColumn();
            // The second repetition shrinks and grows twice, so a drift that adds up with each
            // cycle would show.
            for (int r = 0; r <= rep; ++r) {
                t.resize(10, 10 - c.shrinkBy);
                EXPECT_EQ(t.cursorRow(), c.rowAfterShrink);
                EXPECT_EQ(t.cursorColumn(), col);
                t.resize(10, 10);
            }
            EXPECT_EQ(allLines(t), before);
            EXPECT_EQ(t.cursorRow(), row);
            EXPECT_EQ(t.cursorColumn(), col);
        }
    }
}

TEST(ResizeTest, WiderScreenKeepsItsTopLine) {
    Terminal t(10, 6, 100);
    t.write(numberedLines(0, 20) + "\x1b[H\x1b[2J0123456789abcde\r\n$ ");
    const int scrollback = t.lineCount() - t.rows();
    // Joining frees a row, which must be filled by a blank at the bottom and not by a line pulled
    // from scrollback.
    t.resize(20, 6);  // the wrapped line joins; the prompt moves up, the top stays
    EXPECT_EQ(t.lineCount() - t.rows(), scrollback);
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"0123456789abcde", "$"}));
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 2);
}

TEST(ResizeTest, DegenerateSizesAreClamped) {
    Terminal t(10, 3, 100);
    t.write("hello");
    t.resize(0, 0);
    EXPECT_EQ(t.columns(), 1);
    EXPECT_EQ(t.rows(), 1);
    // Inserts and deletes more cells than the single column has, then writes a character two cells
    // wide. No text is checked, just that the terminal still has its rows afterwards.
    t.write("\x1b[5@x\x1b[3P中");
    t.resize(10, 3);
    EXPECT_GE(t.lineCount(), 3);
}

}  // namespace
}  // namespace pellwyn::term
