// Left and right margins (DECLRMM / DECSLRM) with every operation xterm bounds by them, compared
// with xterm 379 as the rectangle tests are: each case runs from a cleared 80x24 screen, then
// the cursor (CPR) and the whole screen's checksum (DECRQCRA) are compared with xterm's bytes.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::cursorAndChecksumAfter;
using test::RecordingEvents;
using test::screenRows;

// Checks that left and right margins bound wrapping, scrolling, editing and cursor movement. The
// first test runs each input through cursorAndChecksumAfter and compares one string that holds
// both the cursor report and the checksum of the screen. The second writes to a small terminal and
// compares its rows as text, which shows what moved when a case fails. In the inputs, mode 69 has
// to be on before the margins are set, because without it the same final letter s saves the
// cursor.
struct XtermCase {
    const char* name;
    // A hex escape takes in each hex digit that follows it, so an escape before E, 6 or 9 is split
    // into two literals.
    const char* input;
    // The cursor report comes first, row then column, counted from 1 and, in origin mode, from the
    // corner of the margins.
    const char* xtermAnswer;
};

// In wrap_at_right_margin, A to F fill columns 5 to 10 and G to J go to row 2 from column 5, which
// leaves the cursor at 2;9. The checksum is the negated 16-bit sum: the letters give 0x2B7 and the
// unwritten first cell 0x20, so 0x2D7 becomes FD29. Empty cells between do not count, so a lone X
// gives FF88 at many places, and the cursor report is what tells those cases apart.
const XtermCase kCases[] = {
    {"wrap_at_right_margin", "\x1b[?69h\x1b[5;10s\x1b[1;5HABCDEFGHIJ",
     "\x1b[2;9R\x1bP1!~FD29\x1b\\"},
    {"margins_home_the_cursor", "\x1b[?69h\x1b[3;5H\x1b[5;10sX", "\x1b[1;2R\x1bP1!~FFA8\x1b\\"},
    {"slrm_needs_declrmm", "\x1b[1;1H\x1b[5;10sAB\x1b[5;5H\x1b[uC", "\x1b[1;2R\x1bP1!~FF7B\x1b\\"},
    {"cr_to_left_margin", "\x1b[?69h\x1b[5;10s\x1b[1;8HAB\rC", "\x1b[1;6R\x1bP1!~FF1A\x1b\\"},
    {"cr_left_of_margin", "\x1b[?69h\x1b[5;10s\x1b[1;2HAB\rC", "\x1b[1;2R\x1bP1!~FF3A\x1b\\"},
    {"nel_to_left_margin",
     "\x1b[?69h\x1b[5;10s\x1b[1;8HA\x1b"
     "EB",
     "\x1b[2;6R\x1bP1!~FF5D\x1b\\"},
    {"lf_scrolls_inside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[24;6H\n", "\x1b[24;6R\x1bP1!~FC1E\x1b\\"},
    {"lf_outside_no_scroll", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[24;2H\n",
     "\x1b[24;2R\x1bP1!~FA80\x1b\\"},
    {"ri_inside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[1;6H\x1bM", "\x1b[1;6R\x1bP1!~FC1E\x1b\\"},
    {"il", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2L", "\x1b[3;5R\x1bP1!~FDBC\x1b\\"},
    {"dl", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2M", "\x1b[3;5R\x1bP1!~FDBC\x1b\\"},
    {"il_outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;2H\x1b[2L", "\x1b[3;2R\x1bP1!~FA80\x1b\\"},
    {"dch", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2P", "\x1b[3;6R\x1bP1!~FB0A\x1b\\"},
    {"ich_outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;12H\x1b[2@", "\x1b[3;12R\x1bP1!~FA80\x1b\\"},
    {"dch_outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;12H\x1b[2P", "\x1b[3;12R\x1bP1!~FA80\x1b\\"},
    {"insert_mode_in_margins", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[4h\x1b[3;6HXY\x1b[4l",
     "\x1b[3;8R\x1bP1!~FA59\x1b\\"},
    {"su", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[2S", "\x1b[1;1R\x1bP1!~FDBC\x1b\\"},
    {"sd", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[2T", "\x1b[1;1R\x1bP1!~FDBC\x1b\\"},
    {"su_in_region", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6r\x1b[2S", "\x1b[1;1R\x1bP1!~FDBC\x1b\\"},
    {"cuf_stops", "\x1b[?69h\x1b[5;10s\x1b[1;6H\x1b[20CX", "\x1b[1;10R\x1bP1!~FF88\x1b\\"},
    {"cub_stops", "\x1b[?69h\x1b[5;10s\x1b[1;8H\x1b[20DX", "\x1b[1;6R\x1bP1!~FF88\x1b\\"},
    {"cuf_outside", "\x1b[?69h\x1b[5;10s\x1b[1;12H\x1b[200CX", "\x1b[1;80R\x1bP1!~FF88\x1b\\"},
    {"cup_origin", "\x1b[?69h\x1b[5;10s\x1b[3;8r\x1b[?6h\x1b[2;3HX", "\x1b[2;4R\x1bP1!~FF88\x1b\\"},
    {"cup_origin_clamped", "\x1b[?69h\x1b[5;10s\x1b[3;8r\x1b[?6h\x1b[30;30HX",
     "\x1b[6;6R\x1bP1!~FF88\x1b\\"},
    {"cha_origin", "\x1b[?69h\x1b[5;10s\x1b[?6h\x1b[4GX", "\x1b[1;5R\x1bP1!~FF88\x1b\\"},
    {"tab_stops_at_right", "\x1b[?69h\x1b[5;30s\x1b[1;6H\t\t\t\tX", "\x1b[1;30R\x1bP1!~FF88\x1b\\"},
    {"backtab_ignores_left_margin", "\x1b[?69h\x1b[5;30s\x1b[1;28H\x1b[5ZX",
     "\x1b[1;2R\x1bP1!~FFA8\x1b\\"},
    {"decic_margins", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2'}", "\x1b[3;6R\x1bP1!~0170\x1b\\"},
    {"decdc_margins", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;6H\x1b[2'~", "\x1b[3;6R\x1bP1!~0770\x1b\\"},
    {"decic_outside", "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;2H\x1b[2'}", "\x1b[3;2R\x1bP1!~FA80\x1b\\"},
    {"decbi_at_left",
     "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;5H\x1b"
     "6",
     "\x1b[3;5R\x1bP1!~FDF8\x1b\\"},
    {"decfi_at_right",
     "\x1b#8\x1b[?69h\x1b[5;10s\x1b[3;10H\x1b"
     "9",
     "\x1b[3;10R\x1bP1!~00F8\x1b\\"},
    {"fill_origin", "\x1b[?69h\x1b[5;10s\x1b[?6h\x1b[88;1;1;2;2$x", "\x1b[1;1R\x1bP1!~FE80\x1b\\"},
    {"copy_origin", "\x1b[?69h\x1b[5;10s\x1b[1;5HAB\x1b[?6h\x1b[1;1;1;2;1;3;3;1$v",
     "\x1b[1;1R\x1bP1!~FEDA\x1b\\"},
    {"mode_off_resets", "\x1b[?69h\x1b[5;10s\x1b[?69l\x1b[1;8HABCDEF",
     "\x1b[1;14R\x1bP1!~FE4B\x1b\\"},
    {"decstr_resets", "\x1b[?69h\x1b[5;10s\x1b[!p\x1b[1;8HABCDEF", "\x1b[1;14R\x1bP1!~FE4B\x1b\\"},
    {"cpr_origin", "\x1b[?69h\x1b[5;10s\x1b[?6h\x1b[2;3H", "\x1b[2;3R\x1bP1!~FFE0\x1b\\"},
    {"wide_at_right_margin", "\x1b[?69h\x1b[5;10s\x1b[1;10H\xe4\xb8\xad",
     "\x1b[2;7R\x1bP1!~FEB4\x1b\\"},
    {"reverse_wrap_margins", "\x1b[?69h\x1b[?45h\x1b[5;10s\x1b[2;5H\x08X",
     "\x1b[1;10R\x1bP1!~FF88\x1b\\"},
    {"bs_stops_at_left", "\x1b[?69h\x1b[5;10s\x1b[2;5H\x08X", "\x1b[2;6R\x1bP1!~FF88\x1b\\"},
    {"nowrap_in_margins", "\x1b[?7l\x1b[?69h\x1b[5;10s\x1b[1;5HABCDEFGHIJ\x1b[?7h",
     "\x1b[1;10R\x1bP1!~FE47\x1b\\"},
};

TEST(MarginTest, ScreenAndCursorAsXtermLeavesThem) {
    for (const XtermCase& c : kCases) {
        EXPECT_EQ(cursorAndChecksumAfter(c.input), c.xtermAnswer) << c.name;
    }
}

// Left out of the table above where Pellwyn differs from xterm: DECFRA with every parameter left
// out in origin mode fills the whole scroll region inside the margins (xterm fills two cells).
TEST(MarginTest, ScreensSpeltOut) {
    struct Case {
        const char* name;
        // Small heights make the last row easy to reach: in "scrolls inside" row 2 is the bottom,
        // so the line feed scrolls and does not just move down.
        int rows;
        std::string input;
        // Blank rows at the end are left out, so the fill case lists three rows of its four.
        std::vector<std::string> screen;
    };
    // Inserting works on the cells between the margins alone. With margins 2 to 5 on "0123456",
    // two blanks push 3 and 4 off the right margin, while 5 and 6 stay in place: "0  1256".
    const Case cases[] = {
        {"text wraps inside", 3, "\x1b[?69h\x1b[3;5s\x1b[1;3Habcdefg", {"  abc", "  def", "  g"}},
        {"scrolls inside",
         2,
         "0123456\r\n0123456\x1b[?69h\x1b[3;5s\x1b[2;3H\n",
         {"0123456", "01   56"}},
        {"characters inserted inside", 1, "0123456\x1b[?69h\x1b[2;5s\x1b[1;2H\x1b[2@", {"0  1256"}},
        {"fill with defaults in origin mode",
         4,
         "\x1b[?69h\x1b[2;3s\x1b[2;3r\x1b[?6h\x1b[88$x",
         {"", " XX", " XX"}},
        {"columns inserted inside", 1, "0123456\x1b[?69h\x1b[2;5s\x1b[1;2H\x1b['}", {"0 12356"}},
    };
    for (const Case& c : cases) {
        // The 80 columns leave room to the right of the margins, so text that leaks past them
        // would show in the row.
        Terminal t(80, c.rows, 100);
        t.write(c.input);
        EXPECT_EQ(screenRows(t), c.screen) << c.name;
    }
}

}  // namespace
}  // namespace pellwyn::term
