/*
 * Checks which text, bounds and cells a Selection reports over a Terminal that was fed known
 * output. Most tests build a terminal, write to it, move the selection with start() and extend(),
 * then read it back; a table of double-click cases builds its own pair instead. Positions are
 * {line, column} from zero, lines count from the oldest one still kept, and end() is the last
 * selected cell, not the one after it. Once the terminal drops old lines those numbers shift, so
 * the later tests call followDroppedLines() or linesDropped() before reading again.
 */
#include "core/terminal/selection.h"
#include "core/terminal/terminal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pellwyn::term {
namespace {

// A terminal fed with text, and the selection under test.
class SelectionTest : public testing::Test {
  protected:
    // The old selection is destroyed first because it was built on the terminal about to be
    // replaced. maxLines covers scrollback and screen together: with 3 rows and a limit of 6, a
    // seventh line pushes out the first.
    void make(int columns, int rows, int maxLines = 100) {
        sel_.reset();
        term_ = std::make_unique<Terminal>(columns, rows, maxLines);
        sel_ = std::make_unique<Selection>(*term_);
    }
    void feed(std::string_view s) { term_->write(s); }

    // Members are destroyed in reverse order, so keeping term_ above sel_ lets the selection go
    // before its terminal.
    std::unique_ptr<Terminal> term_;
    std::unique_ptr<Selection> sel_;
};

TEST_F(SelectionTest, WrappedLinesJoinWithoutLineFeed) {
    make(10, 5);
    feed("hello world, this wraps\r\nnext");
    // "hello worl" / "d, this wr" / "aps" / "next"
    ASSERT_TRUE(term_->line(0).wrapped);
    ASSERT_TRUE(term_->line(1).wrapped);
    ASSERT_FALSE(term_->line(2).wrapped);

    sel_->start({0, 6});
    sel_->extend({2, 2});
    EXPECT_EQ(sel_->text(), "world, this wraps");

    sel_->start({0, 0});
    sel_->extend({3, 9});
    EXPECT_EQ(sel_->text(), "hello world, this wraps\nnext");
}

// Trimming must skip wrapped lines: the blank in column 5 was really printed, and losing it would
// give "helloworld".
TEST_F(SelectionTest, BlankAtTheWrapEdgeIsKept) {
    make(6, 3);
    feed("hello world");  // "hello " wraps onto "world"
    sel_->start({0, 0});
    sel_->extend({1, 5});
    EXPECT_EQ(sel_->text(), "hello world");
}

TEST_F(SelectionTest, TrailingBlanksAndBlankLastLinesAreDropped) {
    make(10, 5);
    feed("ab   \r\n\r\ncd  x\r\n");
    sel_->start({0, 0});
    sel_->extend({4, 9});
    EXPECT_EQ(sel_->text(), "ab\n\ncd  x");
    // A selection ending inside a line's blanks loses them too.
    sel_->start({2, 0});
    sel_->extend({2, 3});
    EXPECT_EQ(sel_->text(), "cd");
}

TEST_F(SelectionTest, EmptyCellsInsideALineAreSpaces) {
    make(20, 3);
    // The cursor moves from column 1 to 6, so columns 1 to 5 read as five spaces and the cells
    // after the b are trimmed.
    feed("a\x1b[5Cb");  // cursor forward leaves never-written cells
    sel_->start({0, 0});
    sel_->extend({0, 19});
    EXPECT_EQ(sel_->text(), "a     b");
}

// A wide character fills a lead cell and a trail cell. Four selected columns therefore give three
// characters, and either end of a selection widens to cover both halves.
TEST_F(SelectionTest, WideCharactersCountOnceAndAreSelectedWhole) {
    make(10, 3);
    feed(
        "a\xe4\xb8\xad"
        "b");  // a 中 b: 中 takes columns 1 and 2
    ASSERT_TRUE(term_->line(0).cells[1].attrs & kWideLead);

    sel_->start({0, 0});
    sel_->extend({0, 3});
    EXPECT_EQ(sel_->text(),
              "a\xe4\xb8\xad"
              "b");

    // Starting on the trail takes the whole character.
    sel_->start({0, 2});
    sel_->extend({0, 3});
    EXPECT_EQ(sel_->begin(), (BufferPos{0, 1}));
    EXPECT_EQ(sel_->text(),
              "\xe4\xb8\xad"
              "b");

    // Ending on the lead does too, and both halves draw as selected.
    sel_->start({0, 0});
    sel_->extend({0, 1});
    EXPECT_EQ(sel_->end(), (BufferPos{0, 2}));
    EXPECT_TRUE(sel_->contains({0, 2}));
    EXPECT_EQ(sel_->text(), "a\xe4\xb8\xad");
}

TEST_F(SelectionTest, WideCharacterWrappedAtTheEdge) {
    make(5, 3);
    feed(
        "abcd\xe4\xb8\xad"
        "e");  // 中 does not fit in the last column and moves down
    sel_->start({0, 0});
    sel_->extend({1, 4});
    EXPECT_EQ(sel_->text(),
              "abcd\xe4\xb8\xad"
              "e");
}

// The accent takes no column of its own, so x sits in column 1 and two cells yield both characters
// plus the mark.
TEST_F(SelectionTest, CombiningMarksStayWithTheirCharacter) {
    make(10, 3);
    feed("e\xcc\x81x");  // e + COMBINING ACUTE ACCENT, then x
    sel_->start({0, 0});
    sel_->extend({0, 1});
    EXPECT_EQ(sel_->text(), "e\xcc\x81x");
}

TEST_F(SelectionTest, ClickWithoutMovingSelectsNothing) {
    make(10, 3);
    feed("abc");
    // A plain start() only sets the anchor; the selection stays empty until extend() reaches a
    // different cell.
    sel_->start({0, 1});
    EXPECT_TRUE(sel_->isEmpty());
    EXPECT_FALSE(sel_->contains({0, 1}));
    EXPECT_EQ(sel_->text(), "");
    sel_->extend({0, 1});
    EXPECT_TRUE(sel_->isEmpty());
    // Once moved, coming back to the anchor selects that one cell.
    sel_->extend({0, 2});
    sel_->extend({0, 1});
    EXPECT_FALSE(sel_->isEmpty());
    EXPECT_EQ(sel_->text(), "b");
}

// The anchor may be the later end: begin() and end() come back in buffer order, both inclusive, so
// the w at {1,1} is part of the text.
TEST_F(SelectionTest, BackwardsDragIsOrdered) {
    make(10, 3);
    feed("one\r\ntwo");
    sel_->start({1, 1});
    sel_->extend({0, 1});
    EXPECT_EQ(sel_->begin(), (BufferPos{0, 1}));
    EXPECT_EQ(sel_->end(), (BufferPos{1, 1}));
    EXPECT_EQ(sel_->text(), "ne\ntw");
}

TEST_F(SelectionTest, ContainsFollowsTheRange) {
    make(10, 4);
    feed("0123456789abcdefghij");
    sel_->start({0, 7});
    sel_->extend({2, 2});
    EXPECT_FALSE(sel_->contains({0, 6}));
    EXPECT_TRUE(sel_->contains({0, 7}));
    EXPECT_TRUE(sel_->contains({1, 0}));
    EXPECT_TRUE(sel_->contains({1, 9}));
    EXPECT_TRUE(sel_->contains({2, 2}));
    EXPECT_FALSE(sel_->contains({2, 3}));
    EXPECT_FALSE(sel_->contains({3, 0}));
    sel_->clear();
    EXPECT_TRUE(sel_->isEmpty());
    EXPECT_FALSE(sel_->contains({1, 0}));
    EXPECT_EQ(sel_->text(), "");
}

// Each coordinate is limited by itself: {99,99} becomes {2,4}, the last cell of a 3-line, 5-column
// buffer.
TEST_F(SelectionTest, PositionsOutsideTheBufferAreClamped) {
    make(5, 3);
    feed("abc\r\ndef\r\nghi");
    sel_->start({-4, -2});
    sel_->extend({99, 99});
    EXPECT_EQ(sel_->begin(), (BufferPos{0, 0}));
    EXPECT_EQ(sel_->end(), (BufferPos{2, 4}));
    EXPECT_EQ(sel_->text(), "abc\ndef\nghi");
}

struct WordCase {
    const char* name;
    std::string output;  // written to an 80x4 terminal
    // Counted in cells, not bytes or characters: with three wide letters, column 3 is the trail of
    // the second.
    BufferPos click;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name on failure.
void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordSelection : public testing::TestWithParam<WordCase> {};

TEST_P(WordSelection, DoubleClick) {
    const WordCase& c = GetParam();
    Terminal term(80, 4, 100);
    term.write(c.output);
    Selection sel(term);
    // Word mode selects at once, without extend(). In the "blank run" case the range is not empty
    // although its text is, since the blanks are trimmed.
    sel.start(c.click, Selection::Mode::Word);
    EXPECT_FALSE(sel.isEmpty());
    EXPECT_EQ(sel.text(), c.expected);
}

// Path and URL signs such as / . - _ ~ : ? = & % # @ belong to a word, while brackets, quotes and
// commas end it. A click on such a stopper takes that one cell: column 5 of "open (path) now"
// gives "(".
INSTANTIATE_TEST_SUITE_P(
    Table, WordSelection,
    testing::Values(
        WordCase{"plain word", "echo hello world", {0, 7}, "hello"},
        WordCase{"first column", "echo hello", {0, 0}, "echo"},
        WordCase{"last letter", "echo hello", {0, 9}, "hello"},
        WordCase{"path", "ls ~/src/app-1.2_rc.tar.gz now", {0, 10}, "~/src/app-1.2_rc.tar.gz"},
        WordCase{"url",
                 "see https://host:8080/a?b=1&c=%20#x now",
                 {0, 12},
                 "https://host:8080/a?b=1&c=%20#x"},
        WordCase{"scp target", "scp me@box:/tmp/f .", {0, 6}, "me@box:/tmp/f"},
        WordCase{"brackets stop", "open (path/to) now", {0, 8}, "path/to"},
        WordCase{"quotes stop", "x='value',y", {0, 4}, "value"},
        WordCase{"comma stops", "foo,bar", {0, 1}, "foo"},
        WordCase{"punctuation alone", "open (path) now", {0, 5}, "("},
        WordCase{"accented letters", "h\xc3\xa9llo w\xc3\xb6rld", {0, 1}, "h\xc3\xa9llo"},
        WordCase{"wide letters, clicked on a trail",
                 "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 x",
                 {0, 3},
                 "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"},
        WordCase{"blank run", "a    b", {0, 2}, ""},
        WordCase{"second line", "first\r\n  second-line ok", {1, 5}, "second-line"}),
    [](const testing::TestParamInfo<WordCase>& info) {
        std::string n;
        // Turns the name into a legal test name, "plain word" to "plain_word", so names must still
        // differ after the change. The cast matters because isalnum is undefined for negative char
        // values.
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST_F(SelectionTest, WordContinuesAcrossAWrap) {
    make(10, 4);
    feed("cat /very/long/path x");  // "cat /very/" / "long/path " / "x"
    // The search goes backwards over the wrap from "long" to the slash at {0,4}, and forwards to
    // the h at {1,8}.
    sel_->start({1, 2}, Selection::Mode::Word);
    EXPECT_EQ(sel_->begin(), (BufferPos{0, 4}));
    EXPECT_EQ(sel_->end(), (BufferPos{1, 8}));
    EXPECT_EQ(sel_->text(), "/very/long/path");
    // Clicked on the first part, it reaches forward as well.
    sel_->start({0, 6}, Selection::Mode::Word);
    EXPECT_EQ(sel_->end(), (BufferPos{1, 8}));
    EXPECT_EQ(sel_->text(), "/very/long/path");
}

// The result spans the anchor word and the word under the new position, whichever comes first, so
// moving back to "beta" lets go of "delta".
TEST_F(SelectionTest, WordSelectionExtendsByWholeWords) {
    make(40, 3);
    feed("alpha beta gamma delta");
    sel_->start({0, 12}, Selection::Mode::Word);  // inside "gamma"
    EXPECT_EQ(sel_->text(), "gamma");
    sel_->extend({0, 19});  // inside "delta"
    EXPECT_EQ(sel_->text(), "gamma delta");
    sel_->extend({0, 7});  // back into "beta": the anchor word stays selected
    EXPECT_EQ(sel_->text(), "beta gamma");
    EXPECT_EQ(sel_->mode(), Selection::Mode::Word);
}

TEST_F(SelectionTest, LineSelectionTakesWholeWrappedLines) {
    make(10, 6);
    feed("$ short\r\nthis line is long enough to wrap twice\r\nlast");
    // 0 "$ short", 1-4 the long line (wrapped 1,2,3), 5 "last"
    ASSERT_TRUE(term_->line(1).wrapped);
    ASSERT_TRUE(term_->line(3).wrapped);
    ASSERT_FALSE(term_->line(4).wrapped);

    sel_->start({2, 3}, Selection::Mode::Line);
    EXPECT_EQ(sel_->begin(), (BufferPos{1, 0}));
    EXPECT_EQ(sel_->end(), (BufferPos{4, 9}));
    EXPECT_EQ(sel_->text(), "this line is long enough to wrap twice");
    EXPECT_TRUE(sel_->contains({1, 0}));
    EXPECT_TRUE(sel_->contains({4, 9}));
    EXPECT_FALSE(sel_->contains({0, 9}));

    sel_->extend({0, 5});
    EXPECT_EQ(sel_->text(), "$ short\nthis line is long enough to wrap twice");
    // Now below the anchor, the range is worked out afresh from the anchor line, so "$ short"
    // drops out.
    sel_->extend({5, 0});
    EXPECT_EQ(sel_->text(), "this line is long enough to wrap twice\nlast");
}

TEST_F(SelectionTest, SelectScreenTakesTheVisibleLines) {
    make(10, 3);
    for (int i = 0; i < 8; ++i) feed("line " + std::to_string(i) + "\r\n");
    feed("line 8");
    ASSERT_EQ(term_->lineCount(), 9);
    sel_->selectScreen();
    // Nine lines on a three-row screen put the first visible one at index 9 - 3 = 6.
    EXPECT_EQ(sel_->begin(), (BufferPos{6, 0}));
    EXPECT_EQ(sel_->end(), (BufferPos{8, 9}));
    EXPECT_EQ(sel_->text(), "line 6\nline 7\nline 8");
}

TEST_F(SelectionTest, SpansScrollbackAndScreen) {
    make(10, 3);
    for (int i = 0; i < 8; ++i) feed("line " + std::to_string(i) + "\r\n");
    feed("line 8");
    sel_->start({2, 5});   // scrollback
    sel_->extend({7, 3});  // screen
    EXPECT_EQ(sel_->text(), "2\nline 3\nline 4\nline 5\nline 6\nline");
}

TEST_F(SelectionTest, FollowsTextAsScrollbackDropsLines) {
    make(10, 3, 6);
    for (int i = 0; i < 5; ++i) feed("L" + std::to_string(i) + "\r\n");
    feed("L5");
    ASSERT_EQ(term_->lineCount(), 6);
    ASSERT_EQ(term_->droppedLines(), 0u);

    sel_->start({3, 0}, Selection::Mode::Line);
    EXPECT_EQ(sel_->text(), "L3");

    // Two lines over the limit of 6 push out L0 and L1, so L3 moves from index 3 to 1 and the
    // stored positions have to follow.
    feed("\r\nL6\r\nL7");
    ASSERT_EQ(term_->droppedLines(), 2u);
    sel_->followDroppedLines();
    EXPECT_EQ(sel_->begin(), (BufferPos{1, 0}));
    EXPECT_EQ(sel_->text(), "L3");

    // Calling again without new drops changes nothing.
    sel_->followDroppedLines();
    EXPECT_EQ(sel_->text(), "L3");

    // The selected text scrolls away: nothing is left selected.
    feed("\r\nL8\r\nL9");
    sel_->followDroppedLines();
    EXPECT_TRUE(sel_->isEmpty());
    EXPECT_EQ(sel_->text(), "");
}

// The start at {1,1} falls on a dropped line, so it moves to the beginning of what remains: {0,0},
// column 0 rather than 1, which keeps L2 whole.
TEST_F(SelectionTest, PartlyDroppedSelectionKeepsTheRest) {
    make(10, 3, 6);
    for (int i = 0; i < 5; ++i) feed("L" + std::to_string(i) + "\r\n");
    feed("L5");
    sel_->start({1, 1});
    sel_->extend({4, 1});
    EXPECT_EQ(sel_->text(), "1\nL2\nL3\nL4");

    feed("\r\nL6\r\nL7");
    sel_->linesDropped(2);
    EXPECT_EQ(sel_->begin(), (BufferPos{0, 0}));
    EXPECT_EQ(sel_->text(), "L2\nL3\nL4");
    // The explicit call counted as seen: following now finds nothing new.
    sel_->followDroppedLines();
    EXPECT_EQ(sel_->text(), "L2\nL3\nL4");
}

}  // namespace
}  // namespace pellwyn::term
