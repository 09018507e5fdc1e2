// Rectangular areas, protected cells, column operations, reverse wraparound and the blanks the
// line edits leave, compared with xterm 379: each case runs in both terminals from a cleared 80x24
// screen, then asks for the cursor (CPR) and the checksum of the whole screen (DECRQCRA, which
// covers every character and the bold, underline, blink and inverse attributes). The expected
// answers are xterm's bytes.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::cursorAndChecksumAfter;
using test::RecordingEvents;
using test::screenRows;

struct XtermCase {
    const char* name;
    const char* input;
    const char* xtermAnswer;
};

const XtermCase kCases[] = {
    {"fill", "\x1b[88;2;3;4;6$x", "\x1b[1;1R\x1bP1!~FBC0\x1b\\"},
    {"fill_origin_mode", "\x1b[5;10r\x1b[?6h\x1b[65;1;1;2;2$x", "\x1b[1;1R\x1bP1!~FEDC\x1b\\"},
    {"fill_bad_character", "\x1b[7;1;1;2;2$x", "\x1b[1;1R\x1bP1!~FFE0\x1b\\"},
    {"fill_pen_attributes", "\x1b[1;7m\x1b[66;3;3;3;4$x\x1b[m", "\x1b[1;1R\x1bP1!~FE1C\x1b\\"},
    {"erase", "\x1b#8\x1b[2;3;4;6$z", "\x1b[1;1R\x1bP1!~FC3C\x1b\\"},
    {"erase_clipped", "\x1b#8\x1b[20;70;99;99$z", "\x1b[1;1R\x1bP1!~0273\x1b\\"},
    {"copy", "\x1b[HABCD\x1b[2;1HEFGH\x1b[1;1;2;4;1;5;3;1$v", "\x1b[2;5R\x1bP1!~FBB8\x1b\\"},
    {"copy_overlapping", "ABCDEFGH\x1b[1;1;1;6;1;1;3;1$v", "\x1b[1;9R\x1bP1!~FDE8\x1b\\"},
    {"copy_clipped", "\x1b#8\x1b[1;1H\x1b[1mXY\x1b[m\x1b[1;1;1;2;1;24;80;1$v",
     "\x1b[1;3R\x1bP1!~F8C6\x1b\\"},
    {"selective_erase", "\x1b#8\x1b[1;1H\x1b[1\"qPP\x1b[0\"q\x1b[1;1;1;10${",
     "\x1b[1;3R\x1bP1!~FB92\x1b\\"},
    {"decsed", "\x1b[1\"qAB\x1b[0\"qCD\x1b[?2J", "\x1b[1;5R\x1bP1!~FF7D\x1b\\"},
    {"decsel", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1;1H\x1b[?2K", "\x1b[1;1R\x1bP1!~FF7D\x1b\\"},
    {"decsel_to_end", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1;2H\x1b[?0K", "\x1b[1;2R\x1bP1!~FF7D\x1b\\"},
    {"ed_ignores_decsca", "\x1b[1\"qAB\x1b[0\"qCD\x1b[2J", "\x1b[1;5R\x1bP1!~FFE0\x1b\\"},
    {"ed_keeps_spa", "\x1bVAB\x1bWCD\x1b[2J", "\x1b[1;5R\x1bP1!~FF7D\x1b\\"},
    {"el_keeps_spa", "\x1bVAB\x1bWCD\x1b[1;1H\x1b[K", "\x1b[1;1R\x1bP1!~FF7D\x1b\\"},
    {"decscs_after_spa", "\x1bVAB\x1bW\x1b[0\"qCD\x1b[2J", "\x1b[1;5R\x1bP1!~FFE0\x1b\\"},
    {"sgr0_keeps_protection", "\x1b[1\"q\x1b[mAB\x1b[0\"q\x1b[?2J", "\x1b[1;3R\x1bP1!~FF7D\x1b\\"},
    {"attributes_stream", "\x1b#8\x1b[2;2;3;5;1;4$r", "\x1b[1;1R\x1bP1!~CB40\x1b\\"},
    {"attributes_rectangle", "\x1b[2*x\x1b#8\x1b[2;2;3;5;1$r", "\x1b[1;1R\x1bP1!~F680\x1b\\"},
    {"attributes_off", "\x1b#8\x1b[2*x\x1b[1;1;1;4;1;7$r\x1b[1;1;1;2;0$r",
     "\x1b[1;1R\x1bP1!~F940\x1b\\"},
    {"attributes_reverse", "\x1b#8\x1b[2*x\x1b[1;1;2;2;7$t\x1b[1;1;1;1;7;1$t",
     "\x1b[1;1R\x1bP1!~F9A0\x1b\\"},
    {"attributes_one_row", "\x1b#8\x1b[1;3;1;5;5$r", "\x1b[1;1R\x1bP1!~F9C0\x1b\\"},
    {"insert_columns", "\x1b#8\x1b[5;10r\x1b[6;3H\x1b[2'}", "\x1b[6;3R\x1bP1!~FC3C\x1b\\"},
    {"delete_columns", "\x1b#8\x1b[5;10r\x1b[6;3H\x1b[2'~", "\x1b[6;3R\x1bP1!~FDBC\x1b\\"},
    {"columns_outside_region", "\x1b#8\x1b[5;10r\x1b[2;3H\x1b[2'}", "\x1b[2;3R\x1bP1!~FA80\x1b\\"},
    {"back_index_at_left",
     "ABC\x1b[2;1HDEF\x1b[1;1H\x1b"
     "6",
     "\x1b[1;1R\x1bP1!~FB6B\x1b\\"},
    {"back_index_moves",
     "ABC\x1b"
     "6X",
     "\x1b[1;4R\x1bP1!~FF25\x1b\\"},
    {"forward_index_at_right",
     "ABC\x1b[1;80HZ\x1b[1;80H\x1b"
     "9",
     "\x1b[1;80R\x1bP1!~FF21\x1b\\"},
    {"forward_index_moves",
     "ABC\x1b[1;1H\x1b"
     "9X",
     "\x1b[1;3R\x1bP1!~FF24\x1b\\"},
    {"reverse_wrap", "\x1b[?45hAB\x1b[2;1H\x08\x08X", "\x1b[1;80R\x1bP1!~FF25\x1b\\"},
    {"reverse_wrap_off", "\x1b[2;1H\x08X", "\x1b[2;2R\x1bP1!~FF88\x1b\\"},
    {"reverse_wrap_top", "\x1b[?45h\x1b[1;1H\x08X", "\x1b[24;80R\x1bP1!~FF88\x1b\\"},
};

TEST(RectangleTest, ScreenAndCursorAsXtermLeavesThem) {
    for (const XtermCase& c : kCases) {
        EXPECT_EQ(cursorAndChecksumAfter(c.input), c.xtermAnswer) << c.name;
    }
}

// The line edits, the same way: ECH, ICH and the erases to the left of the cursor (EL 1, ED 1 on
// the cursor's line, and their selective forms) leave written blanks, which count in the
// checksum; the erases to the right, whole lines and rows, DCH, IL and SU leave empty cells,
// which do not. The pen's attributes never reach the blanks.
TEST(RectangleTest, LineEditsAsXtermLeavesThem) {
    const std::string a80(80, 'A');
    struct Case {
        const char* name;
        std::string input;
        const char* xtermAnswer;
    };
    const Case cases[] = {
        {"ech", "AAAA\x1b[1;1H\x1b[4X", "\x1b[1;1R\x1bP1!~FF80\x1b\\"},
        {"ech_one", "AAAA\x1b[1;2H\x1b[X", "\x1b[1;2R\x1bP1!~FF1D\x1b\\"},
        {"ech_past_written", "AB\x1b[1;1H\x1b[6X", "\x1b[1;1R\x1bP1!~FF40\x1b\\"},
        {"ech_on_empty", "\x1b[1;5H\x1b[6X", "\x1b[1;5R\x1bP1!~FF20\x1b\\"},
        {"ech_bold_pen", "AAAA\x1b[1;1H\x1b[1m\x1b[4X", "\x1b[1;1R\x1bP1!~FF80\x1b\\"},
        {"ech_inverse_pen", "AAAA\x1b[1;1H\x1b[7m\x1b[4X", "\x1b[1;1R\x1bP1!~FF80\x1b\\"},
        {"ech_wide_half", "\xe4\xb8\xad\xe4\xb8\xad\x1b[1;2H\x1b[X", "\x1b[1;2R\x1bP1!~FE94\x1b\\"},
        {"decstr_then_ech", "\x1b[!pAAAA\x1b[1;1H\x1b[2X", "\x1b[1;1R\x1bP1!~FF3E\x1b\\"},
        {"ich", "AB\x1b[1;1H\x1b[2@", "\x1b[1;1R\x1bP1!~FF3D\x1b\\"},
        {"ich_on_empty", "\x1b[1;5H\x1b[2@", "\x1b[1;5R\x1bP1!~FFA0\x1b\\"},
        {"ich_full_line", a80 + "\x1b[1;1H\x1b[2@", "\x1b[1;1R\x1bP1!~EBF2\x1b\\"},
        {"ich_pen", "AB\x1b[1;1H\x1b[7m\x1b[2@", "\x1b[1;1R\x1bP1!~FF3D\x1b\\"},
        {"ich_in_margins", "\x1b[?69h\x1b[1;10sABCDEFGHIJ\x1b[1;3H\x1b[2@",
         "\x1b[1;3R\x1bP1!~FD9C\x1b\\"},
        {"el1", "AAAA\x1b[1;3H\x1b[1K", "\x1b[1;3R\x1bP1!~FF5F\x1b\\"},
        {"el1_on_empty", "\x1b[1;5H\x1b[1K", "\x1b[1;5R\x1bP1!~FF60\x1b\\"},
        {"decsel1", "AAAA\x1b[1;3H\x1b[?1K", "\x1b[1;3R\x1bP1!~FF5F\x1b\\"},
        {"ed1", "AAAA\r\nBBBB\x1b[2;3H\x1b[1J", "\x1b[2;3R\x1bP1!~FF3E\x1b\\"},
        {"ed1_row_above_only", "AAAA\r\nBBBB\x1b[2;1H\x1b[1J", "\x1b[2;1R\x1bP1!~FEFA\x1b\\"},
        {"ed1_on_empty", "\x1b[3;5H\x1b[1J", "\x1b[3;5R\x1bP1!~FF40\x1b\\"},
        {"decsed1", "AAAA\r\nBBBB\x1b[2;3H\x1b[?1J", "\x1b[2;3R\x1bP1!~FF3E\x1b\\"},
        // empty cells
        {"el", "AAAA\x1b[1;1H\x1b[K", "\x1b[1;1R\x1bP1!~FFE0\x1b\\"},
        {"el_inverse_pen", "AAAA\x1b[1;1H\x1b[7m\x1b[K", "\x1b[1;1R\x1bP1!~FFE0\x1b\\"},
        {"el2", "AAAA\x1b[1;3H\x1b[2K", "\x1b[1;3R\x1bP1!~FFE0\x1b\\"},
        {"decsel0", "AAAA\x1b[1;3H\x1b[?K", "\x1b[1;3R\x1bP1!~FF7E\x1b\\"},
        {"ed", "AAAA\x1b[1;1H\x1b[J", "\x1b[1;1R\x1bP1!~FFE0\x1b\\"},
        {"ed2", "AAAA\x1b[1;3H\x1b[2J", "\x1b[1;3R\x1bP1!~FFE0\x1b\\"},
        {"dch", "ABCD\x1b[1;1H\x1b[2P", "\x1b[1;1R\x1bP1!~FF79\x1b\\"},
        {"dch_full_line", a80 + "\x1b[1;1H\x1b[2P", "\x1b[1;1R\x1bP1!~EC32\x1b\\"},
        {"dch_in_margins", "\x1b[?69h\x1b[1;10sABCDEFGHIJ\x1b[1;3H\x1b[2P",
         "\x1b[1;3R\x1bP1!~FDD0\x1b\\"},
        {"il", "AAAA\x1b[1;1H\x1b[L", "\x1b[1;1R\x1bP1!~FEDC\x1b\\"},
        {"su", "AAAA\x1b[S", "\x1b[1;5R\x1bP1!~FFE0\x1b\\"},
        {"insert_mode_at_the_end", a80 + "\x1b[1;1H\x1b[4hX\x1b[4l", "\x1b[1;2R\x1bP1!~EB99\x1b\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursorAndChecksumAfter(c.input), c.xtermAnswer) << c.name;
    }
}

// A few of the same cases spelt out, so that a failure shows what moved.
TEST(RectangleTest, ScreensSpeltOut) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> screen;
    };
    const Case cases[] = {
        {"fill", "\x1b[88;2;3;3;5$x", {"", "  XXX", "  XXX"}},
        {"copy",
         "ABCD\r\nEFGH\x1b[1;1;2;4;1;5;3;1$v",
         {"ABCD", "EFGH", "", "", "  ABCD", "  EFGH"}},
        {"copy overlapping", "ABCDEFGH\x1b[1;1;1;6;1;1;3;1$v", {"ABABCDEF"}},
        {"erase", "ABCDEF\r\nGHIJKL\x1b[1;2;2;3$z", {"A  DEF", "G  JKL"}},
        {"insert columns", "ABCD\r\nEFGH\x1b[1;2H\x1b[2'}", {"A  BCD", "E  FGH"}},
        {"delete columns", "ABCD\r\nEFGH\x1b[1;2H\x1b[2'~", {"AD", "EH"}},
        {"columns stay in the region",
         "ABCD\r\nEFGH\r\nIJKL\x1b[2;3r\x1b[2;2H\x1b['}",
         {"ABCD", "E FGH", "I JKL"}},
        {"back index",
         "ABC\r\nDEF\x1b[1;1H\x1b"
         "6",
         {" ABC", " DEF"}},
        {"forward index",
         "ABC\r\nDEF\x1b[1;80H\x1b"
         "9",
         {"BC", "EF"}},
        {"selective erase", "\x1b[1\"qAB\x1b[0\"qCD\x1b[1;1H\x1b[?K", {"AB"}},
        // The fill character comes from the set in GL, as the screen shows it (xterm's checksum
        // counts the untranslated byte instead).
        {"fill from the line-drawing set",
         "\x1b(0\x1b[108;1;1;1;3$x\x1b(B",
         {"\u250c\u250c\u250c"}},
        {"wide character cut by a fill",
         "\xe4\xb8\xad\xe4\xb8\xad\x1b[120;1;2;1;2$x",
         {" x\xe4\xb8\xad"}},
    };
    for (const Case& c : cases) {
        Terminal t(80, 24, 100);
        t.write(c.input);
        EXPECT_EQ(screenRows(t), c.screen) << c.name;
    }
}

}  // namespace
}  // namespace pellwyn::term
