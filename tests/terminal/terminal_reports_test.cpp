// Reports that read the screen or the title back, with the host's permission, and the window
// reports that carry the host's pixel sizes: byte for byte as xterm 379 answers the same input.

#include "terminal_test_util.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

using test::RecordingEvents;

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
        const char* rectangle;
        const char* answer;  // xterm 379's, read with the same input
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerTo("\x1b[H\x1b[2J" + c.input + "\x1b[" + c.rectangle + "*y"),
                  std::string("\x1bP1!~") + c.answer + "\x1b\\");
    }
    EXPECT_EQ(answerTo("A\x1b[5;1;1;1;1;1*y"), "\x1bP5!~FFBF\x1b\\");  // the id comes back
    EXPECT_EQ(answerTo("A\x1b[*y"), "");                               // no id: no answer
    EXPECT_EQ(answerTo("A\x1b[1;1;1;1;1;1*y", false), "");             // not allowed
}

TEST(ReadbackTest, TitlesAndTheirStack) {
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
    t.write("\x1b]2;one\x07\x1b[22t\x1b]2;two\x07\x1b[23t");
    EXPECT_EQ(ev.titles, (std::vector<std::string>{"one", "two", "one"}));
    EXPECT_EQ(t.title(), "one");
}

TEST(ReadbackTest, WindowReportsCarryTheHostsSizes) {
    RecordingEvents ev;
    Terminal t(80, 24, 100, &ev);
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
        ev.responses.clear();
        t.write(std::string("\x1b[") + c.request + "t");
        EXPECT_EQ(ev.responses, c.answer) << c.request;
    }
}

}  // namespace
}  // namespace pellwyn::term
