// Escape sequences -> screen text, cursor, attributes, modes and answers.

#include "terminal_test_util.h"

#include "core/terminal/command_line.h"

#include <gtest/gtest.h>

#include <functional>

namespace pellwyn::term {
namespace {

using test::cursorAndChecksumAfter;
using test::RecordingEvents;
using test::screenRows;

// One row of the screen table. The rows are written as brace lists without field names, so the
// order of the fields here is the order of the values there, and swapping two fields of the same
// type would still compile.
struct ScreenCase {
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest accepts only letters, digits and underscores there and stops at registration when
    // two rows share a name.
    const char* name;
    int columns, rows;
    // Built from string literals, so a NUL byte written inside a plain literal would end the input
    // at that point.
    std::string input;
    // Blank rows at the bottom and blanks at the end of a row are left out, while blank rows above
    // text stay: "X" at row 2, column 3 of a 10x4 screen is {"", "  X"}, and an erased screen is
    // {}.
    std::vector<std::string> screen;
    // Counted from zero, although the positions inside escape sequences count from one. A
    // character in the last column leaves the cursor on that column with the wrap pending: "abcde"
    // on five columns ends at 0, 4, and one more character wraps first and ends at 1, 1.
    int cursorRow, cursorColumn;
};

// GoogleTest prints the parameter of a failed case with this operator. Without it the raw bytes of
// the struct would be printed, which for string members says nothing about the case.
std::ostream& operator<<(std::ostream& os, const ScreenCase& c) {
    return os << c.name;
}

// The fixture has no members, so cases share no state: the body builds a new Terminal for each
// one, and a mode or margin left set by one input can't reach the next.
class ScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// The input goes in as a single write and finishOutput() is not called, so only complete
// characters and sequences take effect. The checks are EXPECTs: when the text is wrong, the cursor
// is still compared, which often shows where the sequence went astray.
TEST_P(ScreenTest, ScreenAndCursor) {
    const ScreenCase& c = GetParam();
    // The last argument is the number of scrollback lines. Lines that leave the screen do not
    // appear in the expected rows: on a 5x2 screen, "a", "b" and "c" on separate lines leave {"b",
    // "c"}.
    Terminal t(c.columns, c.rows, 100);
    t.write(c.input);
    EXPECT_EQ(screenRows(t), c.screen);
    EXPECT_EQ(t.cursorRow(), c.cursorRow);
    EXPECT_EQ(t.cursorColumn(), c.cursorColumn);
}

// Fills a five-row screen without scrolling it, since no line break follows the 5; the cursor is
// left at row 4, column 1. Being a std::string, it lets the region cases append their sequences
// with +, which two literals could not do. With margins 2 to 4, rows "1" and "5" must survive
// whatever happens between them.
const std::string kFiveLines = "1\r\n2\r\n3\r\n4\r\n5";

// Some literals are cut in two after a hex escape because \x takes every hex digit that follows:
// "\x1b" "Dc" is ESC, D, c, while "\x1bDc" would be one oversized escape. Trace of cursor_moves,
// counted from zero: the cursor goes to (2,4), up to (1,4), X is printed and leaves it at column
// 5, two back is 3, Y leaves it at 4, down is (2,4), Z leaves it at 5, three forward is 8, and W
// ends at (2,9).
INSTANTIATE_TEST_SUITE_P(
    Sequences, ScreenTest,
    ::testing::Values(
        ScreenCase{"plain", 10, 4, "hello", {"hello"}, 0, 5},
        ScreenCase{"crlf", 10, 4, "ab\r\ncd", {"ab", "cd"}, 1, 2},
        ScreenCase{"lf_keeps_column", 10, 4, "ab\ncd", {"ab", "  cd"}, 1, 4},
        ScreenCase{"pending_wrap_holds", 5, 3, "abcde", {"abcde"}, 0, 4},
        ScreenCase{"pending_wrap_then_char", 5, 3, "abcdef", {"abcde", "f"}, 1, 1},
        ScreenCase{"pending_wrap_cr", 5, 3, "abcde\rX", {"Xbcde"}, 0, 1},
        ScreenCase{"pending_wrap_cleared_by_cup", 5, 3, "abcde\x1b[1;5HX", {"abcdX"}, 0, 4},
        ScreenCase{"no_autowrap", 5, 3, "\x1b[?7labcdefg", {"abcdg"}, 0, 4},
        ScreenCase{"scroll_at_bottom", 5, 2, "a\r\nb\r\nc", {"b", "c"}, 1, 1},
        ScreenCase{"cup", 10, 4, "\x1b[2;3HX", {"", "  X"}, 1, 3},
        ScreenCase{"cup_clamped", 10, 4, "\x1b[99;99HX", {"", "", "", "         X"}, 3, 9},
        ScreenCase{"cursor_moves",
                   10,
                   4,
                   "\x1b[3;5H\x1b[AX\x1b[2DY\x1b[BZ\x1b[3CW",
                   {"", "   YX", "    Z   W"},
                   2,
                   9},
        ScreenCase{"cha_vpa_hpa", 10, 4, "\x1b[3GX\x1b[3dY\x1b[1`Z", {"  X", "", "Z  Y"}, 2, 1},
        ScreenCase{"cnl_cpl", 10, 4, "ab\x1b[2EX\x1b[FY", {"ab", "Y", "X"}, 1, 1},
        ScreenCase{"backspace", 10, 4, "abc\b\bX", {"aXc"}, 0, 2},
        ScreenCase{"backspace_at_pending_wrap", 5, 3, "abcde\bX", {"abcXe"}, 0, 4},
        ScreenCase{"el0", 10, 4, "abcdef\x1b[1;3H\x1b[K", {"ab"}, 0, 2},
        ScreenCase{"el1", 10, 4, "abcdef\x1b[1;3H\x1b[1K", {"   def"}, 0, 2},
        ScreenCase{"el2", 10, 4, "abcdef\x1b[2K", {}, 0, 6},
        ScreenCase{"ed0", 10, 4, "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c"}, 1, 1},
        ScreenCase{"ed1", 10, 4, "ab\r\ncd\r\nef\x1b[2;1H\x1b[1J", {"", " d", "ef"}, 1, 0},
        ScreenCase{"ed2", 10, 4, "ab\r\ncd\x1b[2J", {}, 1, 2},
        ScreenCase{"ich", 10, 4, "abcdef\x1b[1;2H\x1b[2@", {"a  bcdef"}, 0, 1},
        ScreenCase{"ich_pushes_off_edge", 6, 4, "abcdef\x1b[1;2H\x1b[2@", {"a  bcd"}, 0, 1},
        ScreenCase{"dch", 10, 4, "abcdef\x1b[1;2H\x1b[2P", {"adef"}, 0, 1},
        ScreenCase{"ech", 10, 4, "abcdef\x1b[1;2H\x1b[2X", {"a  def"}, 0, 1},
        ScreenCase{"irm", 10, 4, "abc\x1b[1;1H\x1b[4hXY\x1b[4lZ", {"XYZbc"}, 0, 3},
        ScreenCase{"il_in_region",
                   5,
                   5,
                   kFiveLines + "\x1b[2;4r\x1b[2;1H\x1b[L",
                   {"1", "", "2", "3", "5"},
                   1,
                   0},
        ScreenCase{"dl_in_region",
                   5,
                   5,
                   kFiveLines + "\x1b[2;4r\x1b[2;1H\x1b[M",
                   {"1", "3", "4", "", "5"},
                   1,
                   0},
        ScreenCase{"il_outside_region_ignored",
                   5,
                   5,
                   kFiveLines + "\x1b[2;4r\x1b[5;1H\x1b[L",
                   {"1", "2", "3", "4", "5"},
                   4,
                   0},
        ScreenCase{"lf_at_region_bottom",
                   5,
                   5,
                   kFiveLines + "\x1b[2;4r\x1b[4;1H\nX",
                   {"1", "3", "4", "X", "5"},
                   3,
                   1},
        ScreenCase{"ri_at_region_top",
                   5,
                   5,
                   kFiveLines + "\x1b[2;4r\x1b[2;1H\x1bMX",
                   {"1", "X", "2", "3", "5"},
                   1,
                   1},
        ScreenCase{"ri_at_screen_top", 5, 4, "1\r\n2\x1b[1;1H\x1bMX", {"X", "1", "2"}, 0, 1},
        ScreenCase{"su_sd", 5, 4, "1\r\n2\r\n3\x1b[S\x1b[2T", {"", "", "2", "3"}, 2, 1},
        ScreenCase{
            "su_in_region", 5, 5, kFiveLines + "\x1b[2;4r\x1b[S", {"1", "3", "4", "", "5"}, 0, 0},
        ScreenCase{"origin_mode",
                   10,
                   5,
                   "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[9;1HY",
                   {"", "X", "", "Y"},
                   3,
                   1},
        ScreenCase{"ind_nel",
                   10,
                   4,
                   "ab\x1b"
                   "Dc\x1b"
                   "Ed",
                   {"ab", "  c", "d"},
                   2,
                   1},
        ScreenCase{"tabs_default", 20, 2, "a\tb\tc", {"a       b       c"}, 0, 17},
        ScreenCase{"tab_stops_set_and_cleared",
                   20,
                   2,
                   "\x1b[3g\x1b[1;5H\x1bH\r\tX\tY",
                   {"    X              Y"},
                   0,
                   19},
        ScreenCase{"cht_cbt", 30, 2, "\x1b[2IX\x1b[1;20H\x1b[ZY", {"                Y"}, 0, 17},
        ScreenCase{"rep", 10, 2, "ab\x1b[3b", {"abbbb"}, 0, 5},
        ScreenCase{"dec_graphics", 10, 2, "\x1b(0qx\x1b(Bq", {"─│q"}, 0, 3},
        ScreenCase{"shift_out_g1", 10, 2, "\x1b)0\x0eq\x0fq", {"─q"}, 0, 2},
        ScreenCase{"uk_charset_in_national_mode", 10, 2, "\x1b[?42h\x1b(Aa#\x1b(B#", {"a£#"}, 0, 3},
        ScreenCase{"a_is_latin1_outside_national_mode", 10, 2, "\x1b(Aa#\x1b(B#", {"á£#"}, 0, 3},
        ScreenCase{"dec_graphics_blank", 10, 2, "\x1b(0_q\x1b(B_", {" ─_"}, 0, 3},
        ScreenCase{"latin1_96_set_in_g1", 10, 2, "\x1b-A\x0ei#A\x0fi", {"é£Ái"}, 0, 4},
        ScreenCase{"latin1_in_g2_not_shifted_in", 10, 2, "\x1b.Ai", {"i"}, 0, 1},
        ScreenCase{"other_96_set_shown_as_ascii", 10, 2, "\x1b-B\x0ei\x0f", {"i"}, 0, 1},
        ScreenCase{"uk_94_set_in_g1", 10, 2, "\x1b[?42h\x1b)A\x0ei#\x0f", {"i£"}, 0, 2},
        ScreenCase{"latin1_94_set_in_g1", 10, 2, "\x1b)A\x0ei#\x0f", {"é£"}, 0, 2},
        // Locking shifts LS2/LS3 invoke G2/G3 into GL until SI; single shifts SS2/SS3 (ESC or
        // C1 form) only for the next character.
        ScreenCase{"locking_shift_g2", 10, 2, "\x1b*0\x1bnqq\x0fq", {"──q"}, 0, 3},
        ScreenCase{"locking_shift_g3", 10, 2, "\x1b+0\x1boqq\x0fq", {"──q"}, 0, 3},
        ScreenCase{"single_shift_g2", 10, 2, "\x1b*0\x1bNqq", {"─q"}, 0, 2},
        ScreenCase{"single_shift_g3", 10, 2, "\x1b+A\x1bOii", {"éi"}, 0, 2},
        // (G3: a set designated into G2, which GR holds at first, makes the bytes of the C1 form
        // characters, see gr_is_g2_at_first_c1_form_included.)
        ScreenCase{"c1_single_shift", 10, 2, "\x1b+0\xC2\x8Fqq", {"─q"}, 0, 2},
        ScreenCase{"single_shift_inside_locking_shift",
                   10,
                   2,
                   "\x1b)0\x1b+A\x0eq\x1bOiq\x0f",
                   {"─é─"},
                   0,
                   3},
        // With ASCII in GR (G1..G3 as they start) a GR shift changes nothing: text above 0x7F
        // is UTF-8 and a stray 8-bit byte is U+FFFD.
        ScreenCase{"raw_byte_without_gr_set_replaced",
                   10,
                   2,
                   "a\xE9\x1b~\xE9"
                   "b",
                   {"a��b"},
                   0,
                   4},
        // Any other set in GR makes bytes 0xA0..0xFF its characters (as xterm in UTF-8 mode):
        // UTF-8 is not decoded then, and 0x80..0x9F show nothing.
        ScreenCase{"gr_latin1_by_ls1r", 10, 2, "\x1b-A\x1b~\xE9\xA0\xFFx", {"é\u00A0ÿx"}, 0, 4},
        ScreenCase{"gr_dec_graphics_by_ls2r", 10, 2, "\x1b*0\x1b}\xF1\xF8q", {"─│q"}, 0, 3},
        ScreenCase{"gr_dec_graphics_by_ls3r", 10, 2, "\x1b+0\x1b|\xEA\xEB", {"┘┐"}, 0, 2},
        ScreenCase{"gr_is_g2_at_first", 10, 2, "\x1b*0\xF1", {"─"}, 0, 1},
        ScreenCase{"gr_is_g2_at_first_c1_form_included", 10, 2, "\x1b*0\xC2\x8Eqq", {"Bqq"}, 0, 3},
        ScreenCase{"gr_utf8_shows_as_two_characters", 10, 2, "\x1b-A\x1b~\xC3\xA9", {"Ã©"}, 0, 2},
        ScreenCase{"gr_c1_bytes_show_nothing",
                   10,
                   2,
                   "\x1b-A\x1b~a\x85\x9B\x80\xDF"
                   "b",
                   {"aßb"},
                   0,
                   3},
        ScreenCase{"gr_del_place_in_94_set", 10, 2, "\x1b*0\xFF\xA0q", {" q"}, 0, 2},
        ScreenCase{"gr_ended_by_ls2r", 10, 2, "\x1b-A\x1b~\xE9\x1b}\xC3\xA9\xE9x", {"éé�x"}, 0, 4},
        ScreenCase{"gr_ended_inside_a_character", 10, 2, "\x1b-A\x1b~\xC3\x1b}\xA9", {"Ã�"}, 0, 2},
        ScreenCase{
            "gr_ended_by_ascii_designation", 10, 2, "\x1b-A\x1b~\xE9\x1b)B\xC3\xA9", {"éé"}, 0, 2},
        ScreenCase{"gr_ended_by_decstr", 10, 2, "\x1b-A\x1b~\x1b[!p\xC3\xA9", {"é"}, 0, 1},
        ScreenCase{"gr_ended_by_ris",
                   10,
                   2,
                   "\x1b-A\x1b~\x1b"
                   "c\xC3\xA9",
                   {"é"},
                   0,
                   1},
        ScreenCase{"gr_saved_with_cursor",
                   10,
                   2,
                   "\x1b-A\x1b~\x1b"
                   "7\x1b}\xC3\xA9\x1b"
                   "8\xE9",
                   {"é"},
                   0,
                   1},
        ScreenCase{"gr_shifts_leave_text_alone",
                   10,
                   2,
                   "\x1b*0\x1b)0\x1b}\x1b~\x1b|\xC3\xA9q",
                   {"éq"},
                   0,
                   2},
        ScreenCase{"locking_shift_saved_with_cursor",
                   10,
                   2,
                   "\x1b*0\x1bn\x1b"
                   "7\x0f\x1b"
                   "8q",
                   {"─"},
                   0,
                   1},
        ScreenCase{"soft_reset_ends_locking_shift", 10, 2, "\x1b*0\x1bn\x1b[!pq", {"q"}, 0, 1},
        // DEL is a character only in a 96-character set: Latin-1's ÿ.
        ScreenCase{"del_in_96_set",
                   10,
                   2,
                   "\x1b-A\x0e\x7F\x0f\x7F"
                   "a",
                   {"ÿa"},
                   0,
                   2},
        ScreenCase{"del_in_94_set_ignored", 10, 2, "\x1b(0\x7Fq\x1b(B\x7F", {"─"}, 0, 1},
        ScreenCase{"del_after_single_shift_to_96_set", 10, 2, "\x1b.A\x1bN\x7F\x7F", {"ÿ"}, 0, 1},
        ScreenCase{"deccolm_ignored_without_mode_40", 10, 3, "ab\x1b[?3hc", {"abc"}, 0, 3},
        // national sets replace ASCII only in national mode (DECNRCM), as xterm shows them
        ScreenCase{
            "national_set_ascii_outside_nrc_mode", 20, 3, "\x1b(K@[\\]{|}~", {"@[\\]{|}~"}, 0, 8},
        ScreenCase{"national_german",
                   20,
                   3,
                   "\x1b[?42h\x1b(K@[\\]{|}~\x1b(B@",
                   {"\u00a7\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df@"},
                   0,
                   9},
        ScreenCase{
            "national_french_alias", 20, 3, "\x1b[?42h\x1b(f#@{x", {"\u00a3\u00e0\u00e9x"}, 0, 4},
        ScreenCase{
            "national_dutch", 20, 3, "\x1b[?42h\x1b(4#@[|", {"\u00a3\u00be\u0133\u0192"}, 0, 4},
        ScreenCase{"national_swiss_in_g1",
                   20,
                   3,
                   "\x1b[?42h\x1b)=a\x0e#_~\x0f~",
                   {"a\u00f9\u00e8\u00fb~"},
                   0,
                   5},
        ScreenCase{"double_width_wraps_at_half", 10, 3, "\x1b#6abcdefg", {"abcde", "fg"}, 1, 2},
        ScreenCase{"double_width_cursor_clamped",
                   10,
                   3,
                   "\x1b#6\x1b[1;9HX\x1b[2;9HY",
                   {"    X", "        Y"},
                   1,
                   9},
        ScreenCase{"double_width_set_after_cursor", 10, 3, "\x1b[1;9H\x1b#6X", {"    X"}, 0, 4},
        ScreenCase{"double_width_tab_stops_at_half", 20, 3, "\x1b#6\t\t\tX", {"         X"}, 0, 9},
        ScreenCase{"single_width_again", 10, 3, "\x1b#6\x1b#5\x1b[1;9HX", {"        X"}, 0, 9},
        ScreenCase{"wide", 10, 2, "中文", {"中文"}, 0, 4},
        ScreenCase{"wide_at_right_edge_wraps", 5, 3, "abcd中", {"abcd", "中"}, 1, 2},
        ScreenCase{"overwrite_wide_trail", 10, 2, "中\x1b[1;2Hx", {" x"}, 0, 2},
        ScreenCase{"overwrite_wide_lead", 10, 2, "中\x1b[1;1Hx", {"x"}, 0, 1},
        ScreenCase{"wide_over_wide_halves", 10, 2, "中文\x1b[1;2H字", {" 字"}, 0, 3},
        // ASCII between non-ASCII characters: mixed-script text is printed in one pass.
        ScreenCase{"mixed_del_ignored", 10, 2, "é\x7f a\x7fб", {"é aб"}, 0, 4},
        ScreenCase{"mixed_controls_act", 10, 3, "é\tб\r\nж\bx", {"é       б", "x"}, 1, 1},
        ScreenCase{"mixed_wraps_at_margin", 4, 3, "éa中b", {"éa中", "b"}, 1, 1},
        ScreenCase{"mixed_wide_pushed_to_next_line", 4, 3, "éab中", {"éab", "中"}, 1, 2},
        ScreenCase{"mixed_long_ascii_run",
                   30,
                   2,
                   "é" + std::string(20, 'x') + "б",
                   {"é" + std::string(20, 'x') + "б"},
                   0,
                   22},
        ScreenCase{"mixed_insert_mode", 10, 2, "abc\x1b[1;1H\x1b[4hé1б", {"é1бabc"}, 0, 3},
        ScreenCase{"mixed_then_escape", 10, 2, "éa\x1b[1;5Hб", {"éa  б"}, 0, 5},
        ScreenCase{"mixed_dec_graphics", 10, 2, "\x1b(0éq\x1b(B", {"é─"}, 0, 2},
        ScreenCase{"combining", 10, 2, "e\xcc\x81x", {"e\xcc\x81x"}, 0, 2},
        ScreenCase{"combining_on_wide", 10, 2, "中\xcc\x81", {"中\xcc\x81"}, 0, 2},
        ScreenCase{"combining_at_pending_wrap", 3, 2, "abc\xcc\x81", {"abc\xcc\x81"}, 0, 2},
        // Runs of non-ASCII text written in one pass: where a run stops and what it mends.
        ScreenCase{"run_to_margin_then_wraps", 4, 3, "éèêëx", {"éèêë", "x"}, 1, 1},
        ScreenCase{"run_without_autowrap", 4, 2, "\x1b[?7léèêëö", {"éèêö"}, 0, 3},
        ScreenCase{"run_wide_fills_line", 4, 3, "中文x", {"中文", "x"}, 1, 1},
        ScreenCase{"run_starts_on_wide_trail", 10, 2, "中文\x1b[1;2Héè", {" éè"}, 0, 3},
        ScreenCase{"run_ends_on_wide_lead", 10, 2, "中文\x1b[1;1Hé", {"é 文"}, 0, 1},
        ScreenCase{"run_wide_ends_on_wide_lead", 10, 2, "éèêë\x1b[1;1H中", {"中êë"}, 0, 2},
        ScreenCase{"run_mark_in_the_middle", 10, 2, "éè\xcc\x81ê", {"éè\xcc\x81ê"}, 0, 3},
        ScreenCase{"run_emoji", 10, 2, "😀é😀", {"😀é😀"}, 0, 5},
        ScreenCase{"run_on_double_width_line", 10, 3, "\x1b#6éèêëöü", {"éèêëö", "ü"}, 1, 1},
        ScreenCase{"run_after_pending_wrap", 3, 3, "abcé", {"abc", "é"}, 1, 1},
        ScreenCase{"decsc_decrc",
                   10,
                   4,
                   "ab\x1b"
                   "7\x1b[3;3Hcd\x1b"
                   "8X",
                   {"abX", "", "  cd"},
                   0,
                   3},
        ScreenCase{"scosc_scorc", 10, 4, "ab\x1b[s\x1b[3;3Hcd\x1b[uX", {"abX", "", "  cd"}, 0, 3},
        ScreenCase{"decaln", 3, 2, "\x1b#8", {"EEE", "EEE"}, 0, 0},
        ScreenCase{
            "alt_1049_restores", 10, 4, "main\x1b[?1049h\x1b[2;2Halt\x1b[?1049l", {"main"}, 0, 4},
        ScreenCase{"alt_47_keeps_cursor", 10, 4, "abc\x1b[?47hX\x1b[?47l", {"abc"}, 0, 4},
        ScreenCase{
            "alt_1047_cleared_on_leave", 10, 4, "abc\x1b[?1047hX\x1b[?1047l\x1b[?1047h", {}, 0, 4},
        ScreenCase{"ris",
                   10,
                   4,
                   "\x1b[31mabc\x1b[2;3r\x1b"
                   "cX",
                   {"X"},
                   0,
                   1},
        ScreenCase{"decstr_keeps_screen", 10, 4, "abc\x1b[?7l\x1b[!pd", {"abcd"}, 0, 4},
        ScreenCase{"can_aborts_csi", 10, 2, "\x1b[12;\x18X", {"X"}, 0, 1},
        ScreenCase{"esc_restarts_sequence", 10, 2, "\x1b[12\x1b[2CX", {"  X"}, 0, 3},
        ScreenCase{"c0_inside_csi", 10, 2, "ab\x1b[1\bC", {"ab"}, 0, 2},
        ScreenCase{"unknown_csi_ignored", 10, 2, "\x1b[?1;2$zX\x1b[5;6~Y", {"XY"}, 0, 2},
        ScreenCase{"too_many_params",
                   10,
                   2,
                   "\x1b[" + std::string(300, '1') + ";" +
                       [] {
                           // Together with the 300-digit number before it and the empty parameter
                           // after the last semicolon this makes 202 parameters, the first of them
                           // far beyond the range of an int. The parser has to swallow the whole
                           // sequence up to its final m, so that nothing but the X reaches the
                           // screen.
                           std::string s;
                           for (int i = 0; i < 200; ++i) s += "1;";
                           return s;
                       }() +
                       "mX",
                   {"X"},
                   0,
                   1},
        ScreenCase{"private_marker_late_ignored", 10, 2, "\x1b[1?2hX", {"X"}, 0, 1},
        ScreenCase{"dcs_ignored", 10, 2, "\x1bPq#0;2;0;0;0#1~~\x1b\\X", {"X"}, 0, 1},
        ScreenCase{"apc_pm_sos_ignored",
                   10,
                   2,
                   "\x1b_foo\x1b\\\x1b^bar\x1b\\\x1bXbaz\x1b\\X",
                   {"X"},
                   0,
                   1},
        ScreenCase{"osc_unterminated_then_esc", 10, 2, "\x1b]2;t\x1b[2CX", {"  X"}, 0, 3},
        ScreenCase{"c1_csi",
                   10,
                   2,
                   "\xc2\x9b"
                   "3CX",
                   {"   X"},
                   0,
                   4},
        ScreenCase{"del_ignored",
                   10,
                   2,
                   "a\x7f"
                   "b",
                   {"ab"},
                   0,
                   2},
        ScreenCase{"el_ends_pending_wrap", 5, 3, "abcde\x1b[KX", {"abcdX"}, 0, 4},
        ScreenCase{"ech_ends_pending_wrap", 5, 3, "abcde\x1b[XX", {"abcdX"}, 0, 4},
        ScreenCase{"combining_at_margin_without_wrap",
                   5,
                   2,
                   "\x1b[?7labcdef\xcc\x81",
                   {"abcdf\xcc\x81"},
                   0,
                   4},
        ScreenCase{"decrc_in_origin_mode_stays_in_margins",
                   10,
                   5,
                   "\x1b[2;3r\x1b[?6h\x1b"
                   "7\x1b[4;5r\x1b"
                   "8X",
                   {"", "", "", "X"},
                   3,
                   1},
        ScreenCase{"reset_1049_on_main_restores_cursor",
                   10,
                   4,
                   "ab\x1b"
                   "7\x1b[3;3H\x1b[?1049lX",
                   {"abX"},
                   0,
                   3},
        ScreenCase{"lnm", 10, 3, "\x1b[20hab\ncd", {"ab", "cd"}, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Attributes -----------------------------------------------------------------------------

struct AttrCase {
    // Used as the test's name, so it has to be unique within this table. A leading digit, as in
    // 256_colon, is allowed, because the name is appended after a slash and never becomes a C++
    // identifier.
    const char* name;
    std::string input;  // the cell checked is the last one printed, at (0, 0)
    // A default colour is a value of its own, distinct from each palette index and RGB value. The
    // cases that reset a colour therefore expect kDefaultColor and not the colour that the theme
    // would show.
    Color fg, bg;
    // Compared as a whole and not bit by bit, so a flag left over fails the case as surely as a
    // missing one. Thus 4:3 followed by 4:1 has to give kUnderline alone, with kCurlyUnderline
    // gone.
    uint16_t attrs;
};

// Only the TEST_P below uses this fixture. The plain TESTs named AttrTest derive from
// ::testing::Test and form a suite of their own, while the table's cases run as Sgr/AttrTest, so a
// filter of AttrTest.* leaves the table out.
class AttrTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttrTest, Cell) {
    const AttrCase& c = GetParam();
    Terminal t(10, 3, 10);
    t.write(c.input);
    // In most cases this is the X that was printed; in erase_uses_background it is the blank that
    // ED left there. That blank takes the current background, index 4, but keeps the default
    // foreground and has no flags.
    const Cell& cell = t.screenLine(0).cells[0];
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.attrs, c.attrs);
}

// Semicolon colours take their values from the parameters that follow: in 38;2;1;2;3;1 the 38 uses
// up five parameters with itself, and the final 1 is bold. Colon forms stay inside one parameter,
// and the colour space slot may be empty (38:2::1:2:3) or absent (48:2:4:5:6). An empty parameter
// counts as 0, so ;3 first clears the earlier bold and then sets italic. A component of 999 is
// held at 255.
INSTANTIATE_TEST_SUITE_P(
    Sgr, AttrTest,
    ::testing::Values(
        AttrCase{"plain", "X", kDefaultColor, kDefaultColor, 0},
        AttrCase{
            "flags", "\x1b[1;2;3;4;5;7;8;9mX", kDefaultColor, kDefaultColor,
            kBold | kDim | kItalic | kUnderline | kBlink | kInverse | kHidden | kStrikethrough},
        AttrCase{"flags_off", "\x1b[1;2;3;4;5;7;8;9m\x1b[22;23;24;25;27;28;29mX", kDefaultColor,
                 kDefaultColor, 0},
        AttrCase{"reset", "\x1b[1;31;42m\x1b[mX", kDefaultColor, kDefaultColor, 0},
        AttrCase{"empty_first_param_resets", "\x1b[1m\x1b[;3mX", kDefaultColor, kDefaultColor,
                 kItalic},
        AttrCase{"basic_colours", "\x1b[31;42mX", indexedColor(1), indexedColor(2), 0},
        AttrCase{"bright_colours", "\x1b[91;102mX", indexedColor(9), indexedColor(10), 0},
        AttrCase{"default_colours", "\x1b[31;42m\x1b[39;49mX", kDefaultColor, kDefaultColor, 0},
        AttrCase{"256_semicolon", "\x1b[38;5;200;48;5;17mX", indexedColor(200), indexedColor(17),
                 0},
        AttrCase{"256_colon", "\x1b[38:5:200;48:5:17mX", indexedColor(200), indexedColor(17), 0},
        AttrCase{"rgb_semicolon", "\x1b[38;2;1;2;3mX", rgbColor(1, 2, 3), kDefaultColor, 0},
        AttrCase{"rgb_colon_colourspace", "\x1b[38:2::1:2:3mX", rgbColor(1, 2, 3), kDefaultColor,
                 0},
        AttrCase{"rgb_colon_no_colourspace", "\x1b[48:2:4:5:6mX", kDefaultColor, rgbColor(4, 5, 6),
                 0},
        AttrCase{"rgb_then_more", "\x1b[38;2;1;2;3;1mX", rgbColor(1, 2, 3), kDefaultColor, kBold},
        AttrCase{"indexed_then_more", "\x1b[38;5;1;4mX", indexedColor(1), kDefaultColor,
                 kUnderline},
        AttrCase{"rgb_clamped", "\x1b[38;2;999;2;3mX", rgbColor(255, 2, 3), kDefaultColor, 0},
        AttrCase{"truncated_extended_colour", "\x1b[38;5mX", kDefaultColor, kDefaultColor, 0},
        AttrCase{"underline_curly", "\x1b[4:3mX", kDefaultColor, kDefaultColor, kCurlyUnderline},
        AttrCase{"underline_dotted", "\x1b[4:4mX", kDefaultColor, kDefaultColor, kDottedUnderline},
        AttrCase{"underline_dashed", "\x1b[4:5mX", kDefaultColor, kDefaultColor, kDashedUnderline},
        AttrCase{"underline_style_replaces", "\x1b[4:3m\x1b[4:1mX", kDefaultColor, kDefaultColor,
                 kUnderline},
        AttrCase{"underline_styles_off", "\x1b[4:3m\x1b[24mX", kDefaultColor, kDefaultColor, 0},
        AttrCase{"underline_double", "\x1b[4:2mX", kDefaultColor, kDefaultColor, kDoubleUnderline},
        AttrCase{"underline_off_by_subparam", "\x1b[4m\x1b[4:0mX", kDefaultColor, kDefaultColor, 0},
        AttrCase{"sgr21_double", "\x1b[21mX", kDefaultColor, kDefaultColor, kDoubleUnderline},
        AttrCase{"underline_colour_skipped", "\x1b[58:2::1:2:3;1mX", kDefaultColor, kDefaultColor,
                 kBold},
        AttrCase{"erase_uses_background", "X\x1b[44m\x1b[2J", kDefaultColor, indexedColor(4), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A wide character takes two cells. The first holds the character and the second holds 0, and the
// flags tell a trailing half from an empty cell, which the character value alone could not be
// relied on to do.
TEST(AttrTest, WideCharacterHalves) {
    Terminal t(10, 2, 10);
    t.write("\x1b[31m中");
    LineRef l = t.screenLine(0);
    EXPECT_EQ(l.cells[0].ch, U'中');
    // Tested with & because only this bit matters here; other flags on the cell would not fail the
    // check.
    EXPECT_TRUE(l.cells[0].attrs & kWideLead);
    EXPECT_EQ(l.cells[1].ch, 0u);
    EXPECT_TRUE(l.cells[1].attrs & kWideTrail);
    // The trailing half carries the same colours as the lead, so code that reads cells one at a
    // time finds the right colour in either column.
    EXPECT_EQ(l.cells[1].fg, indexedColor(1));
}

// Follows one cell's marks through overwriting, insertion and deletion. The steps build on each
// other: each write starts from the cursor position and cell contents that the one before left
// behind.
TEST(AttrTest, CombiningMarksKeptAndDroppedWhenOverwritten) {
    Terminal t(10, 2, 10);
    t.write("e\xcc\x81\xcc\x82");
    // Lines are numbered from the oldest one kept, not from the top of the screen. On a two-row
    // screen lineCount() - 2 is therefore the top row, and it would stay so if lines had gone to
    // the scrollback. Both marks are kept, in the order in which they came.
    EXPECT_EQ(t.combiningMarks(t.lineCount() - 2, 0), std::u32string_view(U"\u0301\u0302"));
    // The carriage return puts the cursor back on the base character, so the a replaces the e. The
    // marks have to go with the e, or the new letter would wear the accents of the old one.
    t.write("\ra");
    EXPECT_TRUE(t.combiningMarks(t.lineCount() - 2, 0).empty());
    // The cursor now stands in column 1, but a combining mark belongs to the character before it,
    // so it lands on the a in column 0 and moves nothing.
    t.write("\xcc\x83");
    EXPECT_EQ(t.combiningMarks(t.lineCount() - 2, 0), std::u32string_view(U"\u0303"));
    // Marks move with their cell on insert/delete.
    t.write("\r\x1b[2@");
    // The cursor went back to column 0 before the two blanks were inserted, which pushes the a
    // from column 0 to column 2. Its mark has to be found under the new column.
    EXPECT_EQ(t.combiningMarks(t.lineCount() - 2, 2), std::u32string_view(U"\u0303"));
    // The cursor is still in column 0, so one of the two inserted blanks is deleted and the a
    // moves from column 2 to column 1.
    t.write("\x1b[P");
    EXPECT_EQ(t.combiningMarks(t.lineCount() - 2, 1), std::u32string_view(U"\u0303"));
    // lineText() pads the row to its full width with spaces, hence the trim. The space in front is
    // the inserted blank that is left.
    EXPECT_EQ(test::rtrim(t.lineText(t.lineCount() - 2)), " a\xcc\x83");
}

// --- Modes ----------------------------------------------------------------------------------

struct ModeCase {
    // The only hint in the output when a case fails, since the check below yields just true or
    // false.
    const char* name;
    std::string input;
    // A predicate instead of an expected Modes value, so a case names just the fields its input is
    // about and can test several at once. Fields that it does not mention may have any value
    // without failing the case.
    std::function<bool(const Modes&)> check;
};

// Holds no state. The modes start from their defaults in each case, because the body builds its
// own Terminal.
class ModeTest : public ::testing::TestWithParam<ModeCase> {};

// The modes are read after the whole input has been processed, so a case sees the final state and
// no step on the way. The off cases therefore set the mode first: an input that only reset it
// would pass even if both sequences were ignored.
TEST_P(ModeTest, Modes) {
    Terminal t(10, 3, 10);
    t.write(GetParam().input);
    EXPECT_TRUE(GetParam().check(t.modes()));
}

// Tracking and encoding of the mouse are separate fields, as are the shape and the blinking of the
// cursor, so one sequence may set two of them: "6 q" is a steady bar and "3 q" a blinking
// underline. The RIS inputs cut the literal before the c, which is a hex digit and would otherwise
// be taken into \x1b.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"defaults", "",
                 [](const Modes& m) {
                     // Of the fields listed, autoWrap and cursorVisible are the ones that start
                     // switched on. A Modes with every flag false would not be the power-on state.
                     return !m.applicationCursor && !m.applicationKeypad && !m.bracketedPaste &&
                            m.autoWrap && m.cursorVisible &&
                            m.mouseTracking == MouseTracking::None && !m.alternateScreen;
                 }},
        ModeCase{"decckm", "\x1b[?1h", [](const Modes& m) { return m.applicationCursor; }},
        ModeCase{"deckpam", "\x1b=", [](const Modes& m) { return m.applicationKeypad; }},
        ModeCase{"deckpnm", "\x1b=\x1b>", [](const Modes& m) { return !m.applicationKeypad; }},
        ModeCase{"dectcem", "\x1b[?25l", [](const Modes& m) { return !m.cursorVisible; }},
        ModeCase{"bracketed_paste", "\x1b[?2004h", [](const Modes& m) { return m.bracketedPaste; }},
        ModeCase{"focus", "\x1b[?1004h", [](const Modes& m) { return m.focusEvents; }},
        ModeCase{"sync", "\x1b[?2026h", [](const Modes& m) { return m.synchronizedOutput; }},
        ModeCase{"several_in_one", "\x1b[?1;2004;25l\x1b[?1;2004h",
                 [](const Modes& m) {
                     // The first sequence resets all three modes and the second sets two of them
                     // again, so the cursor alone stays hidden. A parser that applied just the
                     // first parameter of a list would leave the cursor visible and bracketed
                     // paste off.
                     return m.applicationCursor && m.bracketedPaste && !m.cursorVisible;
                 }},
        ModeCase{"mouse_click_sgr", "\x1b[?1000;1006h",
                 [](const Modes& m) {
                     // 1000 chooses which events are reported and 1006 how they are written.
                     // Neither may disturb the other, even when both come in one sequence.
                     return m.mouseTracking == MouseTracking::Click &&
                            m.mouseEncoding == MouseEncoding::Sgr;
                 }},
        ModeCase{"mouse_drag", "\x1b[?1002h",
                 [](const Modes& m) { return m.mouseTracking == MouseTracking::Drag; }},
        ModeCase{"mouse_any_then_off", "\x1b[?1003h\x1b[?1003l",
                 [](const Modes& m) { return m.mouseTracking == MouseTracking::None; }},
        ModeCase{
            "cursor_bar_steady", "\x1b[6 q",
            [](const Modes& m) { return m.cursorShape == CursorShape::Bar && !m.cursorBlink; }},
        ModeCase{"cursor_underline_blink", "\x1b[3 q",
                 [](const Modes& m) {
                     return m.cursorShape == CursorShape::Underline && m.cursorBlink;
                 }},
        ModeCase{"alt_screen", "\x1b[?1049h", [](const Modes& m) { return m.alternateScreen; }},
        ModeCase{"insert", "\x1b[4h", [](const Modes& m) { return m.insert; }},
        ModeCase{"decscnm", "\x1b[?5h", [](const Modes& m) { return m.reverseScreen; }},
        ModeCase{"decscnm_off", "\x1b[?5h\x1b[?5l",
                 [](const Modes& m) { return !m.reverseScreen; }},
        ModeCase{"ris_resets_reverse_screen",
                 "\x1b[?5h\x1b"
                 "c",
                 [](const Modes& m) { return !m.reverseScreen; }},
        ModeCase{"ris_resets",
                 "\x1b[?1h\x1b[?2004h\x1b[?25l\x1b"
                 "c",
                 [](const Modes& m) {
                     // The reset goes back to the defaults and does not simply clear flags: two of
                     // these modes end up off, while the cursor, hidden by the input, has to be
                     // visible again.
                     return !m.applicationCursor && !m.bracketedPaste && m.cursorVisible;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Answers --------------------------------------------------------------------------------

struct ReportCase {
    // Unique within this table, as it becomes the name of the test.
    const char* name;
    std::string input;
    // The exact bytes of every answer, joined in the order of the queries, with nothing between
    // them. An empty string means that the terminal has to stay silent, as it does for a refused
    // title or checksum report.
    std::string expected;
};

// Used by the table alone, whose cases run as Reports/ReportTest. The plain TEST further down with
// the same suite name does not derive from this class.
class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, Answer) {
    // Declared before the terminal, which is given its address: locals are destroyed in reverse
    // order, so the receiver outlives the terminal that may call it.
    RecordingEvents ev;
    // The size is part of the expected answers: 8;24;80t for the text area, 1;24r for the default
    // margins and 1;80s for the columns. Changing it here means changing those rows as well.
    Terminal t(80, 24, 100, &ev);
    t.write(GetParam().input);
    EXPECT_EQ(ev.responses, GetParam().expected);
}

// A colour answer ends the way its query did, with BEL or with ST, and widens each 8-bit component
// by doubling it: c0 becomes c0c0. In a mode report the second number is 1 for set, 2 for reset, 4
// for permanently reset and 0 for an unknown mode. Trace of kitty_set_add_remove: =1 sets the
// flags to 1, =8;2 adds 8 and makes 9, and =1;3 takes 1 away and leaves 8. Flags outside the low
// five bits are dropped, so 255 is kept as 31.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTest,
    ::testing::Values(
        ReportCase{"da1", "\x1b[c", "\x1b[?64;1;6;9;21;22;28c"},
        ReportCase{"da1_zero", "\x1b[0c", "\x1b[?64;1;6;9;21;22;28c"},
        ReportCase{"decid", "\x1bZ", "\x1b[?64;1;6;9;21;22;28c"},
        ReportCase{"da2", "\x1b[>c", "\x1b[>41;100;0c"},
        ReportCase{"dsr_status", "\x1b[5n", "\x1b[0n"},
        ReportCase{"cpr", "\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
        ReportCase{"cpr_origin_relative", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
        ReportCase{"decxcpr", "\x1b[2;2H\x1b[?6n", "\x1b[?2;2;1R"},
        // the DEC private status reports, byte for byte as xterm 379 answers them
        ReportCase{"dsr_printer", "\x1b[?15n", "\x1b[?13n"},
        ReportCase{"dsr_udk", "\x1b[?25n", "\x1b[?20n"},
        ReportCase{"dsr_keyboard", "\x1b[?26n", "\x1b[?27;1;0;0n"},
        ReportCase{"dsr_locator", "\x1b[?53n\x1b[?55n", "\x1b[?53n\x1b[?53n"},
        ReportCase{"dsr_locator_type", "\x1b[?56n", "\x1b[?57;0n"},
        ReportCase{"dsr_macro_space", "\x1b[?62n", "\x1b[0000*{"},
        ReportCase{"dsr_memory_checksum", "\x1b[?63;1n", "\x1bP1!~0000\x1b\\"},
        ReportCase{"dsr_data_integrity", "\x1b[?75n", "\x1b[?70n"},
        ReportCase{"dsr_multiple_sessions", "\x1b[?85n", "\x1b[?83n"},
        // window reports; pixel sizes are zero without a view
        ReportCase{"window_not_iconified", "\x1b[11t", "\x1b[1t"},
        ReportCase{"window_cell_size_unknown", "\x1b[16t", "\x1b[6;0;0t"},
        ReportCase{"window_moves_ignored", "\x1b[3;10;10t\x1b[8;10;10t\x1b[2t\x1b[5t\x1b[9;1t", ""},
        // reading back the title or the screen is off unless allowed
        ReportCase{"title_report_refused", "\x1b]2;secret\x07\x1b[21t\x1b[20t", ""},
        ReportCase{"checksum_refused", "\x1b[1;1;1;1;1;1*y", ""},
        ReportCase{"decrqm_set", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
        ReportCase{"decrqm_reset", "\x1b[?2026$p", "\x1b[?2026;2$y"},
        ReportCase{"decrqm_mouse", "\x1b[?1002h\x1b[?1000$p\x1b[?1002$p",
                   "\x1b[?1000;2$y\x1b[?1002;1$y"},
        ReportCase{"decrqm_unknown", "\x1b[?9999$p", "\x1b[?9999;0$y"},
        ReportCase{"decrqm_decscnm", "\x1b[?5h\x1b[?5$p", "\x1b[?5;1$y"},
        ReportCase{"decrqm_deccolm", "\x1b[?40h\x1b[?3h\x1b[?3$p\x1b[?3l\x1b[?3$p",
                   "\x1b[?3;1$y\x1b[?3;2$y"},
        ReportCase{"deccolm_resets_margins", "\x1b[2;5r\x1b[?40h\x1b[?3h\x1bP$qr\x1b\\",
                   "\x1bP1$r1;24r\x1b\\"},
        ReportCase{"decrqm_ansi_irm", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
        ReportCase{"xtversion", "\x1b[>q", "\x1bP>|Pellwyn 0.1\x1b\\"},
        ReportCase{"osc10_bel", "\x1b]10;?\x07", "\x1b]10;rgb:c0c0/caca/f5f5\x07"},
        ReportCase{"osc11_st", "\x1b]11;?\x1b\\", "\x1b]11;rgb:1a1a/1b1b/2626\x1b\\"},
        ReportCase{"osc10_11_chained", "\x1b]10;?;?\x07",
                   "\x1b]10;rgb:c0c0/caca/f5f5\x07\x1b]11;rgb:1a1a/1b1b/2626\x07"},
        ReportCase{"osc12", "\x1b]12;?\x07", "\x1b]12;rgb:c0c0/caca/f5f5\x07"},
        ReportCase{"decrqss_margins", "\x1b[2;10r\x1bP$qr\x1b\\", "\x1bP1$r2;10r\x1b\\"},
        ReportCase{"decrqss_sgr", "\x1b[1;38;5;3m\x1bP$qm\x1b\\", "\x1bP1$r0;1;38:5:3m\x1b\\"},
        ReportCase{"decrqss_unknown", "\x1bP$qz\x1b\\", "\x1bP0$r\x1b\\"},
        ReportCase{"text_area_size", "\x1b[18t", "\x1b[8;24;80t"},
        ReportCase{"kitty_keys_off_at_first", "\x1b[?u", "\x1b[?0u"},
        ReportCase{"kitty_push", "\x1b[>5u\x1b[?u", "\x1b[?5u"},
        ReportCase{"kitty_pop_restores", "\x1b[>1u\x1b[>3u\x1b[<u\x1b[?u", "\x1b[?1u"},
        ReportCase{"kitty_pop_too_many_resets", "\x1b[>1u\x1b[<5u\x1b[?u", "\x1b[?0u"},
        ReportCase{"kitty_set_add_remove", "\x1b[=1u\x1b[=8;2u\x1b[?u\x1b[=1;3u\x1b[?u",
                   "\x1b[?9u\x1b[?8u"},
        ReportCase{"kitty_per_screen", "\x1b[>1u\x1b[?1049h\x1b[?u\x1b[>4u\x1b[?1049l\x1b[?u",
                   "\x1b[?0u\x1b[?1u"},
        ReportCase{"kitty_unknown_flags_dropped", "\x1b[>255u\x1b[?u", "\x1b[?31u"},
        ReportCase{"kitty_reset_by_ris",
                   "\x1b[>1u\x1b"
                   "c\x1b[?u",
                   "\x1b[?0u"},
        ReportCase{"modify_other_keys", "\x1b[>4;2m\x1b[?4m\x1b[>4m\x1b[?4m",
                   "\x1b[>4;2m\x1b[>4;0m"},
        ReportCase{"modify_other_keys_off", "\x1b[>4;1m\x1b[>4n\x1b[?4m", "\x1b[>4;0m"},
        ReportCase{"decrqm_urxvt_mouse", "\x1b[?1015h\x1b[?1015$p\x1b[?1006$p",
                   "\x1b[?1015;1$y\x1b[?1006;2$y"},
        ReportCase{"decrqm_alternate_scroll", "\x1b[?1007$p\x1b[?1007l\x1b[?1007$p",
                   "\x1b[?1007;1$y\x1b[?1007;2$y"},
        // modes xterm knows, answered as xterm 379 answers them
        ReportCase{"decrqm_fixed_private", "\x1b[?2$p\x1b[?8$p\x1b[?46$p\x1b[?1034$p",
                   "\x1b[?2;1$y\x1b[?8;4$y\x1b[?46;4$y\x1b[?1034;1$y"},
        ReportCase{"decrqm_fixed_ansi", "\x1b[1$p\x1b[12$p\x1b[2$p",
                   "\x1b[1;4$y\x1b[12;1$y\x1b[2;2$y"},
        ReportCase{"decrqm_reverse_wrap", "\x1b[?45$p\x1b[?45h\x1b[?45$p",
                   "\x1b[?45;2$y\x1b[?45;1$y"},
        ReportCase{"decrqss_decsca", "\x1bP$q\"q\x1b\\\x1b[1\"q\x1bP$q\"q\x1b\\",
                   "\x1bP1$r0\"q\x1b\\\x1bP1$r1\"q\x1b\\"},
        ReportCase{"decrqss_decslrm", "\x1bP$qs\x1b\\", "\x1bP1$r1;80s\x1b\\"},
        ReportCase{"decrqss_decscl", "\x1bP$q\"p\x1b\\", "\x1bP1$r64;1\"p\x1b\\"},
        ReportCase{"decrqss_page_sizes", "\x1bP$qt\x1b\\\x1bP$q*|\x1b\\\x1bP$q$|\x1b\\",
                   "\x1bP1$r24t\x1b\\\x1bP1$r24*|\x1b\\\x1bP1$r80$|\x1b\\"},
        ReportCase{"decrqss_decsace_unknown", "\x1bP$q*x\x1b\\", "\x1bP0$r\x1b\\"},
        ReportCase{"xtsave_xtrestore",
                   "\x1b[?2004h\x1b[?1;2004s\x1b[?2004l\x1b[?1h\x1b[?1;2004r\x1b[?2004$p\x1b[?1$p",
                   "\x1b[?2004;1$y\x1b[?1;2$y"},
        ReportCase{"xtrestore_unsaved_leaves_mode", "\x1b[?7l\x1b[?7r\x1b[?7$p", "\x1b[?7;2$y"},
        ReportCase{"decscl_soft_resets", "\x1b[?6h\x1b[5;10r\x1b[64;1\"p\x1b[?6$p\x1bP$qr\x1b\\",
                   "\x1b[?6;2$y\x1bP1$r1;24r\x1b\\"},
        ReportCase{"decrqm_declrmm", "\x1b[?69$p\x1b[?69h\x1b[?69$p", "\x1b[?69;2$y\x1b[?69;1$y"},
        ReportCase{"decrqss_margins_set", "\x1b[?69h\x1b[5;10s\x1bP$qs\x1b\\",
                   "\x1bP1$r5;10s\x1b\\"},
        ReportCase{"decncsm", "\x1b[?95h\x1b[?95$p", "\x1b[?95;1$y"},
        ReportCase{"tab_wraps_first_mode", "\x1b[?41$p\x1b[?41h\x1b[?41$p\x1b[?41l\x1b[?41$p",
                   "\x1b[?41;2$y\x1b[?41;1$y\x1b[?41;2$y"},
        ReportCase{"nothing_for_plain_text", "hello\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that the answer is taken from the current theme and not from fixed values, as the table
// above could not tell the two apart.
TEST(ReportTest, ColourAnswersFollowTheTheme) {
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    // The three colours have no component in common, so answering with the wrong one can't go
    // unnoticed. OSC 11 has to return the second: 0xABCDEF is split into ab, cd and ef, and each
    // is doubled to four digits.
    t.setTheme(Theme{0x123456, 0xABCDEF, 0x010203});
    t.write("\x1b]11;?\x07");
    EXPECT_EQ(ev.responses, "\x1b]11;rgb:abab/cdcd/efef\x07");
}

// Mode 41 (xterm's fix for more(1)): a tab that finds the wrap pending wraps first. Each case
// starts from a fresh 80x24 screen; the cursor report and the whole screen's checksum are
// xterm 379's for the same input.
TEST(XtermTest, TabAfterTheLastColumn) {
    // Exactly as wide as the screen: printing it fills the row and leaves the cursor in column 80
    // with the wrap pending, the state these cases are about. Taking one letter off with substr(1)
    // gives the contrast, a cursor in the last column with no wrap pending.
    const std::string line(80, 'a');
    struct Case {
        const char* name;
        std::string input;
        // The cursor report followed directly by the checksum report. Both are needed: several
        // rows share the checksum E158 although their X stands in different columns, and only the
        // cursor report tells them apart.
        const char* xtermAnswer;
    };
    // With the mode set, the tab first wraps to row 2, column 1, then moves to the stop at column
    // 9; X is printed there and the cursor is reported as 2;10. Without the mode the tab stays in
    // column 80 with the wrap still pending, so it is X that wraps, and the report is 2;2. Inside
    // margins 5 to 20 the wrap goes to column 5 and the next stop is again 9, hence 2;10.
    const Case cases[] = {
        {"tab_wraps_first", "\x1b[?41h" + line + "\tX", "\x1b[2;10R\x1bP1!~E158\x1b\\"},
        {"tab_without_the_mode", line + "\tX", "\x1b[2;2R\x1bP1!~E158\x1b\\"},
        {"mode_set_and_reset", "\x1b[?41h\x1b[?41l" + line + "\tX", "\x1b[2;2R\x1bP1!~E158\x1b\\"},
        {"two_tabs", "\x1b[?41h" + line + "\t\tX", "\x1b[2;18R\x1bP1!~E158\x1b\\"},
        {"cht_wraps_and_takes_one_stop", "\x1b[?41h" + line + "\x1b[3IX",
         "\x1b[2;10R\x1bP1!~E158\x1b\\"},
        {"tab_before_the_last_column", "\x1b[?41h" + line.substr(1) + "\tX",
         "\x1b[1;80R\x1bP1!~E1B9\x1b\\"},
        {"no_autowrap_no_wrap", "\x1b[?41h\x1b[?7l" + line + "\tX\x1b[?7h",
         "\x1b[1;80R\x1bP1!~E1B9\x1b\\"},
        {"bottom_row_scrolls", "\x1b[?41h\x1b[24;1H" + line + "\tX",
         "\x1b[24;10R\x1bP1!~E138\x1b\\"},
        {"inside_margins", "\x1b[?41h\x1b[?69h\x1b[5;20s\x1b[1;5H" + std::string(16, 'b') + "\tX",
         "\x1b[2;10R\x1bP1!~F968\x1b\\"},
        {"wide_character_at_the_end", "\x1b[?41h" + line.substr(2) + "\xe4\xb8\xad\tX",
         "\x1b[2;10R\x1bP1!~E0EE\x1b\\"},
        {"ris_keeps_it",
         "\x1b[?41h\x1b"
         "c" +
             line + "\tX",
         "\x1b[2;10R\x1bP1!~E158\x1b\\"},
        {"decstr_keeps_it", "\x1b[?41h\x1b[!p" + line + "\tX", "\x1b[2;10R\x1bP1!~E158\x1b\\"},
        {"linefeed_unchanged", "\x1b[?41h" + line + "\nX", "\x1b[2;80R\x1bP1!~E158\x1b\\"},
    };
    for (const Case& c : cases) {
        // All rows run inside one test, so the name is added to the message to tell which of them
        // failed, and an EXPECT lets the remaining rows run.
        EXPECT_EQ(cursorAndChecksumAfter(c.input), c.xtermAnswer) << c.name;
    }
}

// --- Events ---------------------------------------------------------------------------------

TEST(EventsTest, TitleBellDirectoryAndChangesPerWrite) {
    RecordingEvents ev;
    Terminal t(20, 4, 100, &ev);
    // OSC 0 and OSC 2 both set the title, while OSC 1, the icon name, must not add to the list.
    // The strings end in both ways, BEL and ST.
    t.write("\x1b]0;first\x07\x1b]2;second title\x1b\\\x1b]1;icon\x07");
    EXPECT_EQ(ev.titles, (std::vector<std::string>{"first", "second title"}));
    EXPECT_EQ(t.title(), "second title");
    // Three sequences were processed, but the change notice comes once per write and not once per
    // sequence.
    EXPECT_EQ(ev.changes, 1);
    t.write("\x07\x07");
    // Bells are counted one by one, even within a single write, whereas the change count below
    // goes up by just one for the same input.
    EXPECT_EQ(ev.bells, 2);
    EXPECT_EQ(ev.changes, 2);
    t.write("\x1b]7;file://host/home/me\x07");
    // The URL is handed on as it came, with scheme and host; the terminal does not turn it into a
    // path.
    EXPECT_EQ(ev.cwds, std::vector<std::string>{"file://host/home/me"});
    EXPECT_EQ(t.workingDirectoryUrl(), "file://host/home/me");
}

// A program's output reaches the engine in reads of any size.
TEST(WritesTest, CharactersCutBetweenWritesJoin) {
    struct Case {
        // The pieces are passed to write() one by one. The cuts fall inside a character or an
        // escape sequence, so the terminal has to carry the unfinished part from one call to the
        // next.
        std::vector<std::string> writes;
        bool finished;  // finishOutput() after the writes
        std::string screen;
    };
    // In the first row E4 B8 waits for AD and becomes one character. The row with GR shifted to
    // Latin-1 ends in C3, which looks like the start of a UTF-8 character but is complete there:
    // it shows as Ã without waiting. In the last row the shift ends before C3, so C3 and A9 join
    // as UTF-8 although they come in separate writes.
    const Case cases[] = {
        {{"a\xE4\xB8",
          "\xAD"
          "b"},
         false,
         "a中b"},
        {{"\xF0", "\x9F", "\x98", "\x80"}, false, "😀"},
        {{"\xE4\xB8", "x"}, false, "�x"},  // broken by the next read: its bytes are one U+FFFD
        {{"a\xE4\xB8"}, false, "a"},       // still waiting for the rest
        {{"a\xE4\xB8"}, true, "a�"},       // the output ended: it never comes
        {{"\x1b-A\x1b", "~\xE9", "\xC3"}, true, "éÃ"},
        {{"\x1b-A\x1b~\xE9\x1b", "}\xC3", "\xA9"}, false, "éé"},
    };
    for (const Case& c : cases) {
        Terminal t(10, 2, 100);
        for (const std::string& w : c.writes) t.write(w);
        // Has to follow the last write: it turns a character that is still incomplete into U+FFFD.
        // Called earlier, it would break characters that the next piece was about to complete.
        if (c.finished) t.finishOutput();
        // The expected text doubles as the label of the row, because the struct has no name field.
        EXPECT_EQ(screenRows(t), std::vector<std::string>{c.screen}) << c.screen;
    }
}

// The title is cut in the middle of a word and contains a three-byte character. Its bytes have to
// be gathered across the writes and come out unchanged.
TEST(EventsTest, OscSplitAcrossWritesAndUtf8Title) {
    RecordingEvents ev;
    Terminal t(20, 4, 100, &ev);
    t.write("\x1b]2;ti");
    t.write("tle \xe4\xb8\xad");
    // A title is reported when its terminator arrives, not bit by bit, so after two writes nothing
    // may have been sent.
    EXPECT_TRUE(ev.titles.empty());
    t.write("\x07X");
    EXPECT_EQ(ev.titles, std::vector<std::string>{"title \xe4\xb8\xad"});
    // The X after the BEL is ordinary text again, and no part of the title has leaked onto the
    // screen.
    EXPECT_EQ(screenRows(t), std::vector<std::string>{"X"});
}

TEST(EventsTest, ClipboardWritesDecodedReadsRefused) {
    RecordingEvents ev;
    Terminal t(20, 4, 100, &ev);
    t.write("\x1b]52;c;aGVsbG8gd29ybGQ=\x07");  // "hello world"
    t.write("\x1b]52;c;?\x07");                 // a read: never answered
    t.write("\x1b]52;c;!!notbase64\x07");       // malformed: ignored
    // A single entry proves two things: the valid write was decoded from base64, and neither the
    // query nor the malformed data was passed on as clipboard text.
    EXPECT_EQ(ev.clipboard, std::vector<std::string>{"hello world"});
    EXPECT_EQ(ev.responses, "");
}

TEST(EventsTest, ClipboardWritesGoWhereTheyAreSent) {
    // The flags say which of the two receivers must be called for the given target letters; both
    // may be true, and both may be false.
    struct Case {
        const char* targets;
        bool clipboard, primary;
    };
    // The letter c means the clipboard, and p and s both mean the primary selection. Letters
    // combine, so pc reaches both. Unsupported targets are passed over without spoiling the
    // others: s0 still reaches the primary selection, while q or 7 alone reaches nothing.
    const Case cases[] = {
        {"c", true, false}, {"p", false, true},  {"s", false, true},  {"", true, false},
        {"pc", true, true}, {"s0", false, true}, {"q", false, false}, {"7", false, false},
    };
    for (const Case& c : cases) {
        // Adds the target letters to each failure below, including those inside the inner loop.
        SCOPED_TRACE(c.targets);
        RecordingEvents ev;
        Terminal t(20, 4, 100, &ev);
        t.write(std::string("\x1b]52;") + c.targets + ";aGk=\x07");  // "hi"
        // Counting the entries catches a write delivered twice as well as one that was lost.
        EXPECT_EQ(ev.clipboard.size(), c.clipboard ? 1u : 0u);
        EXPECT_EQ(ev.primary.size(), c.primary ? 1u : 0u);
        // Checks the text on whichever side received it. The loop does nothing for an empty list,
        // so the two size checks above have to come first to show that an expected entry is there
        // at all.
        for (const auto& v : {ev.clipboard, ev.primary})
            for (const std::string& text : v) EXPECT_EQ(text, "hi");
    }
}

TEST(EventsTest, OverlongOscIsDropped) {
    RecordingEvents ev;
    Terminal t(20, 4, 100, &ev);
    // 3 << 20 is 3,145,728 letters, more than the parser will hold for one string. The title has
    // to be discarded whole, not cut short, and the parser must still recognise the BEL, or the
    // "ok" after it would be swallowed too.
    t.write("\x1b]2;" + std::string(3 << 20, 'a') + "\x07ok");
    EXPECT_TRUE(ev.titles.empty());
    EXPECT_EQ(screenRows(t), std::vector<std::string>{"ok"});
}

TEST(EventsTest, HyperlinksOnCells) {
    Terminal t(20, 4, 100);
    // Prints five cells: a and b under one link, c after the link was closed by an empty URI, d
    // with the same URI but id=x, and e with the URI alone again. The literal is cut before d and
    // e because both are hex digits and would be read as part of \x07.
    t.write(
        "\x1b]8;;https://a.example/\x1b\\ab\x1b]8;;\x1b\\c\x1b]8;id=x;https://a.example/\x07"
        "d"
        "\x1b]8;;https://a.example/\x07"
        "e");
    LineRef l = t.screenLine(0);
    // An ASSERT, because the comparisons that follow mean nothing without it: if no cell had a
    // link, all ids would be 0 and the equal ones would still match.
    ASSERT_NE(l.cells[0].link, 0);
    EXPECT_EQ(l.cells[0].link, l.cells[1].link);
    EXPECT_EQ(t.hyperlink(l.cells[0].link), "https://a.example/");
    EXPECT_EQ(l.cells[2].link, 0);
    EXPECT_NE(l.cells[3].link, 0);
    EXPECT_NE(l.cells[3].link, l.cells[0].link);  // another id: another link
    EXPECT_EQ(l.cells[4].link, l.cells[0].link);  // same URI without id: same link
    // Id 0 stands for no link, and looking it up is allowed.
    EXPECT_EQ(t.hyperlink(0), "");
}

TEST(EventsTest, UnderlineColoursOnCellsBesideLinks) {
    Terminal t(20, 4, 100);
    // Writes eight cells, a to h, in columns 0 to 7, changing the underline colour or the link
    // between them, so each column shows one combination: neither, colour alone, link alone or
    // both. The colour comes in the semicolon and the colon form, and once as a palette index.
    t.write(
        "a\x1b[4;58;2;1;2;3mb\x1b[58:5:9mc\x1b[59md\x1b[58:2::4:5:6m"
        "\x1b]8;;https://a.example/\x07"
        "e\x1b[0mf\x1b[58;5;1m\x1b]8;;\x07g\x1b[mh");
    LineRef l = t.screenLine(0);
    // A cell's link id stands for the URL and the underline colour together. An id other than 0
    // therefore does not mean that the cell is a hyperlink; that has to be asked with hyperlink(),
    // which is empty for a cell that has just a colour.
    auto colourAt = [&](int col) { return t.underlineColor(l.cells[col].link); };
    EXPECT_EQ(l.cells[0].link, 0);
    EXPECT_EQ(colourAt(1), rgbColor(1, 2, 3));
    EXPECT_EQ(colourAt(2), indexedColor(9));
    EXPECT_EQ(colourAt(3), kDefaultColor);  // 59
    // With the colour ended by 59 and no link open, there is nothing left to record, so the id
    // goes back to 0 and uses no table entry.
    EXPECT_EQ(l.cells[3].link, 0);
    // A link and an underline colour on one cell; SGR 0 drops the colour and keeps the link.
    EXPECT_EQ(colourAt(4), rgbColor(4, 5, 6));
    // Both halves are reached through the same id: setting a colour must not lose the URL that is
    // opened after it.
    EXPECT_EQ(t.hyperlink(l.cells[4].link), "https://a.example/");
    EXPECT_EQ(colourAt(5), kDefaultColor);
    EXPECT_EQ(t.hyperlink(l.cells[5].link), "https://a.example/");
    // Ending the link keeps the colour.
    EXPECT_EQ(colourAt(6), indexedColor(1));
    EXPECT_EQ(t.hyperlink(l.cells[6].link), "");
    // SGR reset dropped the colour after the link had been closed, so the last cell needs no
    // entry.
    EXPECT_EQ(l.cells[7].link, 0);
    // Cells with the same colour share one id.
    t.write("\r\n\x1b[58;5;9mx\x1b[mx\x1b[58;5;9mx");
    LineRef l2 = t.screenLine(1);
    EXPECT_EQ(l2.cells[0].link, l2.cells[2].link);
    // The id is shared with the c on the first row too, which used the same palette colour. Equal
    // content gets the same entry wherever it is printed, so repeated colours don't fill the
    // table.
    EXPECT_EQ(l2.cells[0].link, l.cells[2].link);
}

TEST(AttrTest, LineSizesFollowTheirLinesAndEndWithErase) {
    Terminal t(20, 4, 100);
    // Sets a different size on each of the first three rows and leaves the fourth as it is. All
    // four rows are now in use, so the next line break has to scroll.
    t.write("\x1b#3big\r\n\x1b#4big\r\n\x1b#6wide\r\nplain");
    EXPECT_EQ(t.screenLine(0).size, LineSize::DoubleHeightTop);
    EXPECT_EQ(t.screenLine(1).size, LineSize::DoubleHeightBottom);
    EXPECT_EQ(t.screenLine(2).size, LineSize::DoubleWidth);
    EXPECT_EQ(t.screenLine(3).size, LineSize::Single);
    t.write("\r\n");  // scrolled: the sizes go with their lines
    // What was row 1 is now row 0 and has kept its size. Had the sizes been stored by screen
    // position, DoubleHeightTop would still be here.
    EXPECT_EQ(t.screenLine(0).size, LineSize::DoubleHeightBottom);
    EXPECT_EQ(t.screenLine(1).size, LineSize::DoubleWidth);
    t.write("\x1b[2J");
    // Erasing the display resets the size along with the text, also on the rows that the cursor is
    // not on.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(t.screenLine(r).size, LineSize::Single) << r;
    t.write("\x1b#6\x1b#8");  // DECALN fills every line at single size
    // The cursor's row is the one to look at, since ESC # 6 had just made that row double width.
    EXPECT_EQ(t.screenLine(t.cursorRow()).size, LineSize::Single);
}

TEST(EventsTest, ColumnSwitchKeepsTheScreenWithDecncsmAndResetReturnsTo80) {
    // Adds the column notice to what RecordingEvents already collects. The list keeps the order of
    // the calls, so a missing, repeated or misplaced notice shows up in the comparison.
    struct Events : RecordingEvents {
        std::vector<int> switches;
        void columnsSwitched(int columns) override { switches.push_back(columns); }
    } ev;
    Terminal t(80, 5, 100, &ev);
    // The order matters: mode 40 permits the switch and mode 95 keeps the screen contents, and
    // both have to be in force when mode 3 widens the screen to 132 columns.
    t.write("kept\x1b[?40h\x1b[?95h\x1b[?3h");
    EXPECT_EQ(t.columns(), 132);
    EXPECT_EQ(screenRows(t), std::vector<std::string>{"kept"});
    // The reset undoes the column switch. The literal is cut before the c, a hex digit.
    t.write(
        "\x1b"
        "c");  // RIS
    EXPECT_EQ(t.columns(), 80);
    // The return to 80 columns is announced like the switch itself, so a host that follows these
    // calls keeps the right width.
    EXPECT_EQ(ev.switches, (std::vector<int>{132, 80}));
    t.write(
        "\x1b"
        "c");  // nothing more to undo
    // At 80 columns a second reset changes nothing and must not be announced.
    EXPECT_EQ(ev.switches.size(), 2u);
}

TEST(EventsTest, ColumnSwitchClearsHomesAndTellsTheHost) {
    // Records the widths that the host is told about; a refused switch must leave no entry.
    struct Events : RecordingEvents {
        std::vector<int> switched;
        void columnsSwitched(int columns) override { switched.push_back(columns); }
    } ev;
    // Starts at a width that is neither 80 nor 132, so that both directions of mode 3 are real
    // changes. Resetting the mode goes to 80 columns, not back to the 100 that the terminal
    // started with.
    Terminal t(100, 5, 100, &ev);
    t.write("text\r\nmore\x1b[3;4H\x1b[?3h");
    EXPECT_EQ(t.columns(), 100);  // not allowed yet
    EXPECT_TRUE(ev.switched.empty());
    // A line wrapped at 100 columns in the scrollback stays as it is: the switch does not reflow
    // (reflowing would join it into one line of 132 columns).
    t.write("\r\n" + std::string(120, 'w') + "\r\n\r\n\r\n\r\n\r\n\x1b[3;4H");
    // Taken just before the switch. The 120 letters occupy two lines here, 100 and 20; at 132
    // columns they would fit on one, so reflowing would change this count.
    const int lines = t.lineCount();
    // Origin mode is switched on first, which gives the check further down something to prove: the
    // column switch has to turn it off again.
    t.write("\x1b[?40h\x1b[?6h\x1b[?3h");
    EXPECT_EQ(t.lineCount(), lines);
    EXPECT_EQ(t.columns(), 132);
    EXPECT_EQ(t.rows(), 5);
    EXPECT_TRUE(screenRows(t).empty());
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_FALSE(t.modes().originMode);
    // 131 letters and one more make exactly 132, the full new width. The last one fills the final
    // column and leaves the wrap pending, so no second row is begun.
    t.write(std::string(131, 'x') + "y");
    EXPECT_EQ(screenRows(t).size(), 1u);  // 132 columns fit on one row
    t.write("\x1b[?3l");
    EXPECT_EQ(t.columns(), 80);
    EXPECT_TRUE(screenRows(t).empty());
    // Two entries for three uses of mode 3: the first came before mode 40 was set and was not
    // announced.
    EXPECT_EQ(ev.switched, (std::vector<int>{132, 80}));
}

TEST(EventsTest, LinkTableStaysBoundedAndKeepsVisibleLinks) {
    // Keeps few lines, so nearly all of the links written below scroll out and their ids become
    // free to be used again.
    Terminal t(20, 3, 10);
    std::string s;
    // More links than there are ids, as the highest id is 65535. Without reuse the last few
    // thousand lines would have no link, and careless reuse would show one line's URL on another.
    for (int i = 0; i < 70000; ++i)
        s += "\x1b]8;;https://x.example/" + std::to_string(i) +
             "\x07"
             "a\x1b]8;;\x07\r\n";
    t.write(s);
    // Every line still kept shows its own link, although ids were reused on the way.
    for (int line = 0; line < t.lineCount() - 1; ++line) {
        int n = 70000 - (t.lineCount() - 1) + line;
        LineRef l = t.line(line);
        // Passing this check first makes the comparison of the URL meaningful and stops at the
        // first line that lost its link.
        ASSERT_NE(l.cells[0].link, 0) << line;
        EXPECT_EQ(t.hyperlink(l.cells[0].link), "https://x.example/" + std::to_string(n));
    }
    t.write("\x1b]8;;https://x.example/" + std::string(10000, 'a') +
            "\x07"
            "b");
    EXPECT_EQ(t.line(t.lineCount() - 1).cells[0].link, 0);  // too long to keep
}

// 200,000 distinct one-cell links, 80 to a line, with 2000 lines kept: far more links stay on
// screen and in the scrollback than the table holds, so compaction frees nothing. The work stays
// bounded (a compaction per so many new links, not one per link), a link that does not fit shows
// as plain text and never as another link, and once the links have scrolled away new ones are
// linked again.
TEST(EventsTest, FullLinkTableDropsNewLinksWithBoundedWork) {
    Terminal t(80, 24, 2000);
    // Fills 200000 / 80 = 2500 lines exactly, with no line break in the input: the rows come about
    // by wrapping alone. The last letter leaves the wrap pending, so no empty line follows it.
    constexpr int kLinks = 200000;
    // Opens a link, prints one letter and closes the link again. The letter depends on the number,
    // so a cell can be checked even if its link was dropped: link 27 prints a b. The cast to char
    // is needed, as an int can't be appended to a std::string with +.
    auto link = [](int i) {
        return "\x1b]8;;https://x.example/" + std::to_string(i) + "\x07" + char('a' + i % 26) +
               "\x1b]8;;\x07";
    };
    std::string chunk;
    for (int i = 0; i < kLinks; ++i) {
        chunk += link(i);
        // Writes in pieces of a little over 64 KiB. A piece always ends after a complete link, so
        // no sequence is cut here.
        if (chunk.size() > 64 * 1024) {
            t.write(chunk);
            chunk.clear();
        }
    }
    // Sends what is left over; without it the last links would be missing and the line arithmetic
    // below would be off.
    t.write(chunk);
    // 200000 / 4096 is 48 in whole numbers, so at most 49 compactions are allowed. Compacting for
    // each link that finds the table full would exceed this by far.
    EXPECT_LE(t.linkCompactions(), size_t(kLinks) / 4096 + 1);
    // Every kept cell shows its own character, and its own link or none: the buffer's line L
    // holds links from (2500 - lineCount + L) * 80 on.
    ASSERT_EQ(t.cursorRow(), t.rows() - 1);
    // The number of the oldest line still kept, counted from the first one written. With 2000
    // lines of scrollback and 24 on the screen it is 2500 - 2024 = 476, so the first cell kept
    // belongs to link 476 * 80 = 38080.
    const int firstLine = kLinks / 80 - t.lineCount();
    int linked = 0, unlinked = 0;
    for (int line = 0; line < t.lineCount(); ++line) {
        const LineRef l = t.line(line);
        for (int c = 0; c < 80; ++c) {
            const int i = (firstLine + line) * 80 + c;
            ASSERT_EQ(l.cells[c].ch, char32_t('a' + i % 26)) << line << ":" << c;
            // A cell without a link is accepted, because the table may have been full when it was
            // printed. Its letter has already been checked above, so the text itself is never
            // allowed to suffer.
            if (l.cells[c].link == 0) {
                ++unlinked;
                continue;
            }
            ++linked;
            // A link that is there has to be the cell's own. An id reused while cells still point
            // to it would show here as the URL of another number.
            ASSERT_EQ(t.hyperlink(l.cells[c].link), "https://x.example/" + std::to_string(i))
                << line << ":" << c;
        }
    }
    EXPECT_LE(linked, int(65535));
    // These two checks make sure that the test reaches the state it is about: some links were kept
    // and others dropped. With either count at zero the loop above would have covered one of its
    // branches only.
    EXPECT_GT(linked, 0);
    EXPECT_GT(unlinked, 0);
    // Plain lines push every link out of the scrollback; a new link then gets its own id.
    t.write(std::string(2100, '\n') + "\r" + link(7));
    // The 2100 line breaks exceed the lines that are kept, so all the old links are gone. The
    // index turns a screen row into a buffer line: the screen is the last rows() lines of the
    // buffer, and the cursor's row is counted from there.
    const LineRef after = t.line(t.lineCount() - t.rows() + t.cursorRow());
    ASSERT_NE(after.cells[0].link, 0);
    EXPECT_EQ(t.hyperlink(after.cells[0].link), "https://x.example/7");
}

TEST(EventsTest, PromptMarksPerLine) {
    Terminal t(20, 4, 100);
    // Row 0 gets A and then B, row 1 gets C, and row 2 gets D with an exit code that is not part
    // of the mark. The marks use no cells of their own.
    t.write("\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out\r\n\x1b]133;D;0\x07");
    EXPECT_EQ(t.screenLine(0).promptMark, 'B');  // the last mark on a line wins
    EXPECT_EQ(t.screenLine(1).promptMark, 'C');
    EXPECT_EQ(t.screenLine(2).promptMark, 'D');
    // No mark was written on this row, and a row without one reads as 0.
    EXPECT_EQ(t.screenLine(3).promptMark, 0);
}

// --- Line access ----------------------------------------------------------------------------

TEST(LineAccessTest, LineTextAndTypedLine) {
    Terminal t(10, 3, 100);
    t.write("$ l\x1b[2Cs\xe4\xb8\xad");
    // Line access counts from the oldest line kept, while the cursor counts from the top of the
    // screen, so the first screen line has to be added.
    int cursorLine = t.lineCount() - t.rows() + t.cursorRow();
    // Ten columns give nine characters, because the wide one takes two cells but appears once. The
    // two cells that the cursor jumped over read as spaces here, the same as cells in which a
    // space was printed.
    EXPECT_EQ(t.lineText(cursorLine), "$ l  s\xe4\xb8\xad  ");  // empty cells are spaces
    // Splits the cursor's line into prompt and command. Unlike lineText() it tells cells never
    // written from printed spaces: the gap between l and s disappears from the command, while the
    // printed space after $ separates the prompt.
    TypedLine typed = readTypedLine(t);
    EXPECT_EQ(typed.command, "ls\xe4\xb8\xad");  // empty cells skipped
    EXPECT_EQ(typed.prompt, "$");
    EXPECT_TRUE(typed.cursorAtEnd);
    // An index outside the buffer gives an empty text on either side, so callers may step past the
    // ends.
    EXPECT_EQ(t.lineText(-1), "");
    EXPECT_EQ(t.lineText(t.lineCount()), "");
    // After the cursor, the line goes on up to the first cell never written.
    t.write("\x1b[1;3H");
    typed = readTypedLine(t);
    // The cursor now stands on the l, and the next cell was never written, so the command ends
    // there. The s and the wide character beyond the gap no longer count.
    EXPECT_EQ(typed.command, "l");
    EXPECT_FALSE(typed.cursorAtEnd);
    t.write("\x1b[2;1H0123456789");  // pending wrap: the last cell counts
    typed = readTypedLine(t);
    // The cursor is still on the last column, on top of the 9, because the wrap is pending. Taking
    // the text up to the cursor's column alone would lose that digit.
    EXPECT_EQ(typed.command, "0123456789");
    // There is no prompt on this row, so the whole text is the command and the prompt stays empty.
    EXPECT_EQ(typed.prompt, "");
    EXPECT_TRUE(typed.cursorAtEnd);
}

TEST(LineAccessTest, MessageWrittenLikeOutput) {
    Terminal t(40, 3, 100);
    t.write("$ ");
    // The message goes through the same processing as a program's output: its CR and LF act as
    // controls and put it on a row of its own and do not appear as characters.
    t.writeMessage("\r\n[Process exited with code 0]");
    EXPECT_EQ(screenRows(t), (std::vector<std::string>{"$", "[Process exited with code 0]"}));
}

}  // namespace
}  // namespace pellwyn::term
