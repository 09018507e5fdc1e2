// Reports that read the screen or the title back, with the host's permission, and the window
// reports that carry the host's pixel sizes: byte for byte as xterm 379 answers the same input.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::RecordingEvents;

// Compares the terminal's answers to report requests byte for byte. Most cases go through
// answerTo, which sets the readback permission on a new terminal, writes the input and returns
// what RecordingEvents collected, so a refused or ignored request yields an empty string. The
// checksum, title and colour tests are built this way. The window test keeps one terminal and
// clears the collected answers between requests, and the last colour checks ask the terminal
// directly for its overrides.
std::string answerTo(const std::string& input, bool allowReadback = true) {
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    t.setAllowReadback(allowReadback);
    t.write(input);
    return ev.responses;
}

TEST(ReadbackTest, RectangleChecksumAsXtermComputesIt) {
    struct Case {
        const char* name;
        std::string input;  // after a cleared screen with the cursor home
        // The fields are the request id, the page, then top, left, bottom and right, counted from
        // 1. Zeros after the id select the whole screen.
        const char* rectangle;
        const char* answer;  // xterm 379's, read with the same input
    };
    // The answer is the negated 16-bit sum of the cells: "AB" is 0x41 + 0x42 = 0x83, which gives
    // FF7D. Bold adds 0x80, blink 0x40, inverse 0x20 and underline 0x10, so a bold A is 0xC1 and
    // gives FF3F. A character counts with its low 8 bits, so U+2500 adds nothing. A base and its
    // mark count as their composite where one exists: e with an acute is 0xE9 and gives FF17,
    // while x with an acute stays 0x78 and gives FF88.
    const Case cases[] = {
        {"never written", "", "1;1;1;1;1;1", "FFE0"},
        {"whole empty screen", "", "1;1;1;1;24;80", "FFE0"},
        {"letter", "A", "1;1;1;1;1;1", "FFBF"},
        {"written space", " ", "1;1;1;1;1;1", "FFE0"},
        {"bold", "\x1b[1mA", "1;1;1;1;1;1", "FF3F"},
        {"underline", "\x1b[4mA", "1;1;1;1;1;1", "FFAF"},
        {"inverse", "\x1b[7mA", "1;1;1;1;1;1", "FF9F"},
        {"blink", "\x1b[5mA", "1;1;1;1;1;1", "FF7F"},
        {"colour, dim and italic do not count", "\x1b[31;2;3mA", "1;1;1;1;1;1", "FFBF"},
        {"hidden is blank", "\x1b[8mA", "1;1;1;1;1;1", "FFE0"},
        {"bold space", "\x1b[1m ", "1;1;1;1;1;1", "FF60"},
        {"latin-1", "\xc3\xa9", "1;1;1;1;1;1", "FF17"},
        {"low 8 bits only", "\xe2\x94\x80", "1;1;1;1;1;1", "0000"},
        {"wide character", "\xe4\xb8\xad", "1;1;1;1;1;2", "FED4"},
        {"two letters", "AB", "1;1;1;1;1;2", "FF7D"},
        {"unwritten after text", "A", "1;1;1;1;1;2", "FFBF"},
        {"unwritten first cell", "\x1b[1;3HA", "1;1;1;1;1;3", "FF9F"},
        {"unwritten first row", "\x1b[2;1H\x1b[1mA", "1;1;1;1;2;1", "FF1F"},
        {"two rows", "A\x1b[2;1HB", "1;1;1;1;2;1", "FF7D"},
        {"erased", "AAAA\x1b[1;1H\x1b[K", "1;1;1;1;1;4", "FFE0"},
        {"alignment pattern", "\x1b#8", "1;1;1;1;1;2", "FF76"},
        {"defaults: whole screen", "A", "1;0;0;0;0;0", "FFBF"},
        {"origin mode", "\x1b[5;10r\x1b[?6h\x1b[HA", "1;1;1;1;1;1", "FFBF"},
        // combining marks, read from xterm 379 over the whole screen
        {"a mark composed into its base", "e\xcc\x81", "1;1;1;1;24;80", "FF17"},
        {"marks composed in turn", "o\xcc\x82\xcc\x81", "1;1;1;1;24;80", "FF2F"},
        {"dot below, then acute kept apart", "e\xcc\xa3\xcc\x81", "1;1;1;1;24;80", "FF47"},
        {"acute, then dot below kept apart", "e\xcc\x81\xcc\xa3", "1;1;1;1;24;80", "FF17"},
        {"a mark that does not compose stops it", "e\xe2\x83\x97\xcc\x81", "1;1;1;1;24;80", "FF9B"},
        {"a second acute kept apart", "e\xcc\x81\xcc\x81", "1;1;1;1;24;80", "FF17"},
        {"no composite: the base alone", "x\xcc\x81", "1;1;1;1;24;80", "FF88"},
        {"composition exclusion (nukta)", "\xe0\xa4\x95\xe0\xa4\xbc", "1;1;1;1;24;80", "FFEB"},
        {"spacing mark has its own cell", "\xe0\xa4\x95\xe0\xa4\xbf", "1;1;1;1;24;80", "FFAC"},
        {"cyrillic short i", "\xd0\xb8\xcc\x86", "1;1;1;1;24;80", "FFC7"},
        {"bold composed", "\x1b[1me\xcc\x81", "1;1;1;1;24;80", "FE97"},
        {"inverse composed", "\x1b[7me\xcc\x81", "1;1;1;1;24;80", "FEF7"},
        {"hidden composed is blank", "\x1b[8me\xcc\x81", "1;1;1;1;24;80", "FFE0"},
        {"mark on a wide character", "\xe4\xb8\xad\xcc\x81", "1;1;1;1;24;80", "FED4"},
        {"mark on a space", " \xcc\x81", "1;1;1;1;24;80", "FFE0"},
        {"mark with nothing before it", "\xcc\x81", "1;1;1;1;24;80", "FFE0"},
        {"two composed cells",
         "e\xcc\x81"
         "a\xcc\x80",
         "1;1;1;1;24;80", "FE37"},
        {"hangul jamo composed", "\xe1\x84\x80\xe1\x85\xa1", "1;1;1;1;24;80", "FF01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clear and the homing come before the input, so each case starts at the top left. The
        // request goes last, in the same write, and reads the screen the input has left.
        EXPECT_EQ(answerTo("\x1b[H\x1b[2J" + c.input + "\x1b[" + c.rectangle + "*y"),
                  std::string("\x1bP1!~") + c.answer + "\x1b\\");
    }
    EXPECT_EQ(answerTo("A\x1b[5;1;1;1;1;1*y"), "\x1bP5!~FFBF\x1b\\");  // the id comes back
    EXPECT_EQ(answerTo("A\x1b[*y"), "");                               // no id: no answer
    EXPECT_EQ(answerTo("A\x1b[1;1;1;1;1;1*y", false), "");             // not allowed
}

TEST(ReadbackTest, TitlesAndTheirStack) {
    // OSC 0 sets the icon label and the title together, OSC 1 the label alone and OSC 2 the title
    // alone. Request 20 answers with a capital L and the label, request 21 with a small l and the
    // title.
    EXPECT_EQ(answerTo("\x1b]0;abc\x07\x1b[20t\x1b[21t"), "\x1b]Labc\x1b\\\x1b]labc\x1b\\");
    EXPECT_EQ(answerTo("\x1b]0;abc\x07\x1b]1;icon\x07\x1b[20t\x1b[21t"),
              "\x1b]Licon\x1b\\\x1b]labc\x1b\\");
    // Push, change, pop: the old title is back.
    EXPECT_EQ(answerTo("\x1b]0;abc\x07\x1b[22;0t\x1b]2;new\x07\x1b[23;0t\x1b[21t"),
              "\x1b]labc\x1b\\");
    // Popping the title alone leaves the icon label.
    EXPECT_EQ(answerTo("\x1b]0;a\x07\x1b[22t\x1b]0;b\x07\x1b[23;2t\x1b[20t\x1b[21t"),
              "\x1b]Lb\x1b\\\x1b]la\x1b\\");
    // More pops than pushes change nothing.
    EXPECT_EQ(answerTo("\x1b]2;kept\x07\x1b[23t\x1b[21t"), "\x1b]lkept\x1b\\");
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    // A pop has to tell the host as well, so the restored title arrives as a third event and the
    // host's window does not keep showing "two".
    t.write("\x1b]2;one\x07\x1b[22t\x1b]2;two\x07\x1b[23t");
    EXPECT_EQ(ev.titles, (std::vector<std::string>{"one", "two", "one"}));
    EXPECT_EQ(t.title(), "one");
}

TEST(ReadbackTest, WindowReportsCarryTheHostsSizes) {
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
    // The sizes differ on purpose so that mixed-up fields show. The text area is 80 x 6 = 480 by
    // 24 x 13 = 312 pixels, and the window is 4 pixels larger each way.
    WindowMetrics m;
    m.cellWidth = 6;
    m.cellHeight = 13;
    m.textX = 2;
    m.textY = 3;
    m.windowX = 10;
    m.windowY = 20;
    m.windowWidth = 484;
    m.windowHeight = 316;
    m.screenWidth = 1400;
    m.screenHeight = 1000;
    t.setWindowMetrics(m);
    struct Case {
        const char* request;
        const char* answer;
    };
    // xterm 379, 80x24 cells of 6x13 pixels on a 1400x1000 screen, answers the same.
    const Case cases[] = {
        {"11", "\x1b[1t"},         {"13", "\x1b[3;10;20t"},     {"13;2", "\x1b[3;2;3t"},
        {"14", "\x1b[4;312;480t"}, {"14;2", "\x1b[4;316;484t"}, {"15", "\x1b[5;1000;1400t"},
        {"16", "\x1b[6;13;6t"},    {"18", "\x1b[8;24;80t"},     {"19", "\x1b[9;76;233t"},
    };
    for (const Case& c : cases) {
        // The terminal and its recorder are shared by the cases, so an earlier answer would
        // otherwise stay in front of this one.
        ev.responses.clear();
        t.write(std::string("\x1b[") + c.request + "t");
        EXPECT_EQ(ev.responses, c.answer) << c.request;
    }
}

// Colour queries and changes; the answers for the default palette are xterm 379's bytes (the
// engine's default palette is xterm's).
TEST(ColorTest, PaletteAndDynamicColours) {
    struct Case {
        const char* name;
        const char* input;
        const char* answer;
    };
    // Answers end as the request did, with BEL or ST, and repeat each 8-bit part to make 16 bits.
    // A part in rgb: form is scaled, so "a" becomes aa, and 12/345/6789 is kept as 12, 34 and 67.
    // The short # form is padded with zeros, so #abc becomes a0, b0 and c0. Special colours also
    // follow the 256 palette entries, so index 258 in OSC 4 is special colour 2. In OSC 10 and 17
    // each further value applies to the next number up.
    const Case cases[] = {
        {"query", "\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"two queries, ST", "\x1b]4;1;?;255;?\x1b\\",
         "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\"},
        {"cube start", "\x1b]4;16;?\x07", "\x1b]4;16;rgb:0000/0000/0000\x07"},
        {"cube end", "\x1b]4;231;?\x07", "\x1b]4;231;rgb:ffff/ffff/ffff\x07"},
        {"grey ramp", "\x1b]4;232;?\x07", "\x1b]4;232;rgb:0808/0808/0808\x07"},
        {"set #rrggbb", "\x1b]4;1;#ff8000\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:ffff/8080/0000\x07"},
        {"set rgb: of mixed widths", "\x1b]4;1;rgb:12/345/6789\x07\x1b]4;1;?\x07",
         "\x1b]4;1;rgb:1212/3434/6767\x07"},
        {"set rgb: one digit", "\x1b]4;1;rgb:a/b/c\x07\x1b]4;1;?\x07",
         "\x1b]4;1;rgb:aaaa/bbbb/cccc\x07"},
        {"set by name", "\x1b]4;1;red\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:ffff/0000/0000\x07"},
        {"set then query another", "\x1b]4;1;#fff;2;?\x07", "\x1b]4;2;rgb:0000/cdcd/0000\x07"},
        {"bad colour ignored", "\x1b]4;1;#12345\x07\x1b]4;1;nonsense\x07\x1b]4;1;?\x07",
         "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"reset one", "\x1b]4;1;#ff8000\x07\x1b]104;1\x07\x1b]4;1;?\x07",
         "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"reset all", "\x1b]4;2;#010203\x07\x1b]4;3;#040506\x07\x1b]104\x07\x1b]4;2;?;3;?\x07",
         "\x1b]4;2;rgb:0000/cdcd/0000\x07\x1b]4;3;rgb:cdcd/cdcd/0000\x07"},
        {"out of range", "\x1b]4;300;?\x07", ""},
        {"special colour", "\x1b]5;0;#111111\x07\x1b]5;0;?\x07", "\x1b]5;0;rgb:1111/1111/1111\x07"},
        {"special colour reset", "\x1b]5;0;#111111\x07\x1b]105;0\x07\x1b]5;0;?\x07",
         "\x1b]5;0;rgb:c0c0/caca/f5f5\x07"},
        {"special colour through OSC 4", "\x1b]5;2;#222222\x07\x1b]4;258;?\x07",
         "\x1b]4;258;rgb:2222/2222/2222\x07"},
        {"foreground set", "\x1b]10;#102030\x07\x1b]10;?\x07", "\x1b]10;rgb:1010/2020/3030\x07"},
        {"background #rgb", "\x1b]11;#abc\x07\x1b]11;?\x07", "\x1b]11;rgb:a0a0/b0b0/c0c0\x07"},
        {"foreground reset", "\x1b]10;#102030\x07\x1b]110\x07\x1b]10;?\x07",
         "\x1b]10;rgb:c0c0/caca/f5f5\x07"},
        {"chain sets the next", "\x1b]10;#010101;#020202\x07\x1b]11;?\x07",
         "\x1b]11;rgb:0202/0202/0202\x07"},
        {"highlight colours", "\x1b]17;#333333\x07\x1b]17;?;?\x07",
         "\x1b]17;rgb:3333/3333/3333\x07\x1b]18;rgb:c0c0/caca/f5f5\x07"},
        {"reset by RIS",
         "\x1b]4;1;#ff8000\x07\x1b"
         "c\x1b]4;1;?\x07",
         "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
    };
    for (const Case& c : cases) EXPECT_EQ(answerTo(c.input), c.answer) << c.name;

    // No event receiver is given here: colour changes must be stored even when nobody listens.
    Terminal t(80, 24, 100);
    // An override reads as false until the program sets a colour, which lets a caller tell a
    // default from a chosen colour.
    EXPECT_FALSE(t.paletteOverride(1));
    EXPECT_FALSE(t.dynamicColorOverride(kDynamicBackground));
    t.write("\x1b]4;1;#ff8000\x07\x1b]11;#000001\x07");
    EXPECT_EQ(t.paletteOverride(1), 0xff8000u);
    EXPECT_EQ(t.dynamicColorOverride(kDynamicBackground), 0x000001u);
    // Setting entry 1 must leave its neighbour without an override.
    EXPECT_FALSE(t.paletteOverride(2));
    // OSC 104 without an index clears the palette overrides, and OSC 111 clears the background,
    // which OSC 11 had set.
    t.write("\x1b]104\x07\x1b]111\x07");
    EXPECT_FALSE(t.paletteOverride(1));
    EXPECT_FALSE(t.dynamicColorOverride(kDynamicBackground));
}

}  // namespace
}  // namespace pellwyn::term
