/*
 * Checks, byte for byte, what the terminal sends to the running program for key presses, pasted
 * text, focus changes and mouse actions. Tables hold one input per row together with the mode
 * settings and the expected bytes; the test for a table copies the settings into a fresh Modes,
 * calls encodeKey, encodePaste or encodeMouse and compares. Most comparisons pass both sides
 * through visible(), so a mismatch prints as text. Separate loops cover what a table would make
 * tedious: the control codes of the alphabet, the C0 and C1 characters in a paste, and pastes
 * built to forge a bracket marker.
 */
#include "core/terminal/input_encoder.h"
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>

#include <string>
#include <vector>

namespace pellwyn::term {
namespace {

// Shows control bytes readably in failure messages.
std::string visible(const std::string& s) {
    // Turns each byte into text on its own, without decoding UTF-8: ESC [ A becomes "ESC[A", and
    // the two bytes of é become "<C3><A9>". Tests apply it to both the actual and the expected
    // string, so the comparison still works on the same mapping.
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up stay positive. As a signed char,
    // 0xC3 would be widened to a negative int and printed as FFFFFFC3, which the small buffer
    // would cut off.
    for (unsigned char c : s) {
        if (c == 0x1b) {
            out += "ESC";
        } else if (c < 0x20 || c >= 0x7f) {
            // "<XX>" needs four characters and the terminating zero, so eight bytes are enough for
            // any unsigned char.
            char buf[8];
            snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Short names keep a table row on one line, and rows combine them with |. In the expected bytes
// the modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Control: C | S gives 1 + 4 + 1 =
// 6, as in ESC[1;6D for Control+Shift+Left. Command has no such number here, because the rows with
// M expect no bytes.
constexpr uint8_t S = kShift, A = kAlt, C = kControl, M = kMeta;

// One key press with the two modes that change its bytes. The fields are filled by position in
// keyCases(), so a change in their order has to be made in the rows as well.
struct KeyCase {
    const char* name;
    Key key;
    uint8_t mods;
    // UTF-8 text that the key types, left empty for keys other than Character. With Control held
    // it may be the plain letter or the finished control code: both "a" giving 0x01 and an
    // incoming 0x03 staying 0x03 have rows. A Character key with empty text sends nothing, not
    // even the ESC that Alt would add.
    std::string text;
    // Switches unmodified cursor keys from ESC [ to ESC O. A modifier needs the parameter form, so
    // Control+Right expects ESC[1;5C even with this set. F1 and the keypad digits do not react to
    // it, while KpBegin follows this mode and not the keypad one.
    bool appCursor;
    // Makes the keypad send ESC O and a letter instead of its character. For the digits and most
    // operators the letter is the character's code plus 0x40: '5' is 0x35, so 0x75 'u' follows,
    // and Enter, 0x0D, gives 'M'. The equal key is the exception with 'X'. A modifier number goes
    // between the O and the letter, as in ESC O 5 k for Control and plus.
    bool appKeypad;
    // A std::string and not a C string, because Control+Space, Control+@ and Control+2 expect a
    // single zero byte, which a C string would take for its end. An empty string means that the
    // key must send nothing.
    std::string expected;
};

// Returns the table by value. ValuesIn copies the rows into the generator, so the temporary vector
// need not outlive the instantiation.
std::vector<KeyCase> keyCases() {
    using K = Key;
    return {
        // cursor keys: CSI in normal mode, SS3 in application mode, CSI 1;m with modifiers
        {"up", K::Up, 0, "", false, false, "\x1b[A"},
        {"down", K::Down, 0, "", false, false, "\x1b[B"},
        {"right", K::Right, 0, "", false, false, "\x1b[C"},
        {"left", K::Left, 0, "", false, false, "\x1b[D"},
        {"home", K::Home, 0, "", false, false, "\x1b[H"},
        {"end", K::End, 0, "", false, false, "\x1b[F"},
        {"up app", K::Up, 0, "", true, false, "\x1bOA"},
        {"left app", K::Left, 0, "", true, false, "\x1bOD"},
        {"home app", K::Home, 0, "", true, false, "\x1bOH"},
        {"end app", K::End, 0, "", true, false, "\x1bOF"},
        // the keypad's 5 without NumLock (KP_Begin), as xterm 379 sends it
        {"keypad begin app", K::KpBegin, 0, "", true, false, "\x1bOE"},
        {"keypad begin in keypad mode", K::KpBegin, 0, "", false, true, "\x1b[E"},
        {"shift up", K::Up, S, "", false, false, "\x1b[1;2A"},
        {"alt up", K::Up, A, "", false, false, "\x1b[1;3A"},
        {"shift alt up", K::Up, S | A, "", false, false, "\x1b[1;4A"},
        {"ctrl up", K::Up, C, "", false, false, "\x1b[1;5A"},
        {"ctrl right app", K::Right, C, "", true, false, "\x1b[1;5C"},
        {"ctrl shift left", K::Left, C | S, "", false, false, "\x1b[1;6D"},
        {"ctrl alt down", K::Down, C | A, "", false, false, "\x1b[1;7B"},
        {"ctrl alt shift end", K::End, C | A | S, "", false, false, "\x1b[1;8F"},
        {"shift home app", K::Home, S, "", true, false, "\x1b[1;2H"},
        // editing keys
        {"insert", K::Insert, 0, "", false, false, "\x1b[2~"},
        {"delete", K::Delete, 0, "", false, false, "\x1b[3~"},
        {"page up", K::PageUp, 0, "", false, false, "\x1b[5~"},
        {"page down", K::PageDown, 0, "", true, true, "\x1b[6~"},
        {"ctrl delete", K::Delete, C, "", false, false, "\x1b[3;5~"},
        {"shift page up", K::PageUp, S, "", false, false, "\x1b[5;2~"},
        {"alt insert", K::Insert, A, "", false, false, "\x1b[2;3~"},
        // function keys
        {"f1", K::F1, 0, "", false, false, "\x1bOP"},
        {"f2", K::F2, 0, "", false, false, "\x1bOQ"},
        {"f3", K::F3, 0, "", false, false, "\x1bOR"},
        {"f4", K::F4, 0, "", false, false, "\x1bOS"},
        {"f1 app cursor", K::F1, 0, "", true, false, "\x1bOP"},
        {"shift f1", K::F1, S, "", false, false, "\x1b[1;2P"},
        {"ctrl f4", K::F4, C, "", false, false, "\x1b[1;5S"},
        {"f5", K::F5, 0, "", false, false, "\x1b[15~"},
        {"f6", K::F6, 0, "", false, false, "\x1b[17~"},
        {"f7", K::F7, 0, "", false, false, "\x1b[18~"},
        {"f8", K::F8, 0, "", false, false, "\x1b[19~"},
        {"f9", K::F9, 0, "", false, false, "\x1b[20~"},
        {"f10", K::F10, 0, "", false, false, "\x1b[21~"},
        {"f11", K::F11, 0, "", false, false, "\x1b[23~"},
        {"f12", K::F12, 0, "", false, false, "\x1b[24~"},
        {"ctrl f5", K::F5, C, "", false, false, "\x1b[15;5~"},
        {"shift alt f12", K::F12, S | A, "", false, false, "\x1b[24;4~"},
        // backspace, tab, enter, escape
        {"backspace", K::Backspace, 0, "", false, false, "\x7f"},
        {"shift backspace", K::Backspace, S, "", false, false, "\x7f"},
        {"ctrl backspace", K::Backspace, C, "", false, false, "\x08"},
        {"alt backspace", K::Backspace, A, "", false, false, "\x1b\x7f"},
        {"ctrl alt backspace", K::Backspace, C | A, "", false, false, "\x1b\x08"},
        {"tab", K::Tab, 0, "", false, false, "\t"},
        {"shift tab", K::Tab, S, "", false, false, "\x1b[Z"},
        {"alt tab", K::Tab, A, "", false, false, "\x1b\t"},
        {"enter", K::Enter, 0, "", false, false, "\r"},
        {"shift enter", K::Enter, S, "", false, false, "\r"},
        {"alt enter", K::Enter, A, "", false, false, "\x1b\r"},
        {"escape", K::Escape, 0, "", false, false, "\x1b"},
        {"alt escape", K::Escape, A, "", false, false, "\x1b\x1b"},
        // characters and Control
        {"letter", K::Character, 0, "a", false, false, "a"},
        {"shifted letter", K::Character, S, "A", false, false, "A"},
        {"utf8", K::Character, 0, "\xc3\xa9", false, false, "\xc3\xa9"},
        {"emoji", K::Character, 0, "\xf0\x9f\x98\x80", false, false, "\xf0\x9f\x98\x80"},
        {"ctrl a", K::Character, C, "a", false, false, "\x01"},
        {"ctrl shift A", K::Character, C | S, "A", false, false, "\x01"},
        {"ctrl z", K::Character, C, "z", false, false, "\x1a"},
        {"ctrl c already coded", K::Character, C, "\x03", false, false, "\x03"},
        {"ctrl space", K::Character, C, " ", false, false, std::string(1, '\0')},
        {"ctrl @", K::Character, C | S, "@", false, false, std::string(1, '\0')},
        {"ctrl 2", K::Character, C, "2", false, false, std::string(1, '\0')},
        {"ctrl [", K::Character, C, "[", false, false, "\x1b"},
        {"ctrl 3", K::Character, C, "3", false, false, "\x1b"},
        {"ctrl backslash", K::Character, C, "\\", false, false, "\x1c"},
        {"ctrl 4", K::Character, C, "4", false, false, "\x1c"},
        {"ctrl ]", K::Character, C, "]", false, false, "\x1d"},
        {"ctrl 5", K::Character, C, "5", false, false, "\x1d"},
        {"ctrl ^", K::Character, C | S, "^", false, false, "\x1e"},
        {"ctrl 6", K::Character, C, "6", false, false, "\x1e"},
        {"ctrl _", K::Character, C | S, "_", false, false, "\x1f"},
        {"ctrl -", K::Character, C, "-", false, false, "\x1f"},
        {"ctrl /", K::Character, C, "/", false, false, "\x1f"},
        {"ctrl 7", K::Character, C, "7", false, false, "\x1f"},
        {"ctrl ?", K::Character, C | S, "?", false, false, "\x7f"},
        {"ctrl 8", K::Character, C, "8", false, false, "\x7f"},
        {"ctrl 1 unchanged", K::Character, C, "1", false, false, "1"},
        {"ctrl comma unchanged", K::Character, C, ",", false, false, ","},
        {"ctrl non-ascii unchanged", K::Character, C, "\xc3\xa9", false, false, "\xc3\xa9"},
        {"alt letter", K::Character, A, "x", false, false, "\x1bx"},
        {"alt utf8", K::Character, A, "\xc3\xa9", false, false, "\x1b\xc3\xa9"},
        {"ctrl alt letter", K::Character, C | A, "x", false, false, "\x1b\x18"},
        {"empty text", K::Character, A, "", false, false, ""},
        // the command key is the window's
        {"meta letter", K::Character, M, "c", false, false, ""},
        {"meta up", K::Up, M, "", false, false, ""},
        {"meta ctrl letter", K::Character, M | C, "c", false, false, ""},
        {"meta enter", K::Enter, M, "", false, false, ""},
        // keypad: characters in numeric mode, SS3 in application mode
        {"kp 0", K::Kp0, 0, "", false, false, "0"},
        {"kp 9", K::Kp9, 0, "", false, false, "9"},
        {"kp .", K::KpDecimal, 0, "", false, false, "."},
        {"kp /", K::KpDivide, 0, "", false, false, "/"},
        {"kp *", K::KpMultiply, 0, "", false, false, "*"},
        {"kp -", K::KpSubtract, 0, "", false, false, "-"},
        {"kp +", K::KpAdd, 0, "", false, false, "+"},
        {"kp =", K::KpEqual, 0, "", false, false, "="},
        {"kp enter", K::KpEnter, 0, "", false, false, "\r"},
        // numeric mode drops the modifiers, as xterm 379 does (no ESC, no control code)
        {"alt kp 5", K::Kp5, A, "", false, false, "5"},
        {"ctrl kp -", K::KpSubtract, C, "", false, false, "-"},
        {"ctrl kp /", K::KpDivide, C, "", false, false, "/"},
        {"alt kp enter", K::KpEnter, A, "", false, false, "\r"},
        {"ctrl kp .", K::KpDecimal, C, "", false, false, "."},
        {"kp app cursor only", K::Kp1, 0, "", true, false, "1"},
        {"kp 0 app", K::Kp0, 0, "", false, true, "\x1bOp"},
        {"kp 5 app", K::Kp5, 0, "", false, true, "\x1bOu"},
        {"kp 9 app", K::Kp9, 0, "", false, true, "\x1bOy"},
        {"kp . app", K::KpDecimal, 0, "", false, true, "\x1bOn"},
        {"kp / app", K::KpDivide, 0, "", false, true, "\x1bOo"},
        {"kp * app", K::KpMultiply, 0, "", false, true, "\x1bOj"},
        {"kp - app", K::KpSubtract, 0, "", false, true, "\x1bOm"},
        {"kp + app", K::KpAdd, 0, "", false, true, "\x1bOk"},
        {"kp = app", K::KpEqual, 0, "", false, true, "\x1bOX"},
        {"kp enter app", K::KpEnter, 0, "", false, true, "\x1bOM"},
        {"ctrl kp + app", K::KpAdd, C, "", false, true, "\x1bO5k"},
        {"ctrl kp enter app", K::KpEnter, C, "", false, true, "\x1bO5M"},
        // xterm 379's operators and Enter with each modifier (NumLock off, application keypad)
        {"shift kp / app", K::KpDivide, S, "", false, true, "\x1bO2o"},
        {"shift kp * app", K::KpMultiply, S, "", false, true, "\x1bO2j"},
        {"shift kp enter app", K::KpEnter, S, "", false, true, "\x1bO2M"},
        {"ctrl kp / app", K::KpDivide, C, "", false, true, "\x1bO5o"},
        {"ctrl kp - app", K::KpSubtract, C, "", false, true, "\x1bO5m"},
        {"alt kp + app", K::KpAdd, A, "", false, true, "\x1bO3k"},
        {"alt kp - app", K::KpSubtract, A, "", false, true, "\x1bO3m"},
        {"alt kp enter app", K::KpEnter, A, "", false, true, "\x1bO3M"},
        {"ctrl shift kp * app", K::KpMultiply, C | S, "", false, true, "\x1bO6j"},
        {"ctrl shift kp enter app", K::KpEnter, C | S, "", false, true, "\x1bO6M"},
        // and in numeric mode the modifiers are dropped
        {"shift kp enter", K::KpEnter, S, "", false, false, "\r"},
        {"ctrl kp +", K::KpAdd, C, "", false, false, "+"},
        {"alt kp *", K::KpMultiply, A, "", false, false, "*"},
        // separator and equal: their character in numeric mode, SS3 l / SS3 X in application
        // mode, the modifiers in between (bytes read from xterm 379 with these keys pressed)
        {"kp separator", K::KpSeparator, 0, "", false, false, ","},
        {"shift kp separator", K::KpSeparator, S, "", false, false, ","},
        {"ctrl kp separator", K::KpSeparator, C, "", false, false, ","},
        {"alt kp separator", K::KpSeparator, A, "", false, false, ","},
        {"kp separator app", K::KpSeparator, 0, "", false, true, "\x1bOl"},
        {"shift kp separator app", K::KpSeparator, S, "", false, true, "\x1bO2l"},
        {"alt kp separator app", K::KpSeparator, A, "", false, true, "\x1bO3l"},
        {"ctrl kp separator app", K::KpSeparator, C, "", false, true, "\x1bO5l"},
        {"ctrl alt kp separator app", K::KpSeparator, C | A, "", false, true, "\x1bO7l"},
        {"ctrl kp =", K::KpEqual, C, "", false, false, "="},
        {"alt kp =", K::KpEqual, A, "", false, false, "="},
        {"shift kp = app", K::KpEqual, S, "", false, true, "\x1bO2X"},
        {"alt kp = app", K::KpEqual, A, "", false, true, "\x1bO3X"},
        {"ctrl kp = app", K::KpEqual, C, "", false, true, "\x1bO5X"},
        {"ctrl shift kp = app", K::KpEqual, C | S, "", false, true, "\x1bO6X"},
        // PF1-PF4 from the keypad: SS3 in either mode, the modifiers after SS3 (F1-F4 put them
        // in CSI 1 ; m instead)
        {"kp f1", K::KpF1, 0, "", false, false, "\x1bOP"},
        {"kp f2", K::KpF2, 0, "", false, false, "\x1bOQ"},
        {"kp f3", K::KpF3, 0, "", false, false, "\x1bOR"},
        {"kp f4", K::KpF4, 0, "", false, false, "\x1bOS"},
        {"kp f1 app", K::KpF1, 0, "", false, true, "\x1bOP"},
        {"kp f4 app cursor", K::KpF4, 0, "", true, false, "\x1bOS"},
        {"shift kp f1", K::KpF1, S, "", false, false, "\x1bO2P"},
        {"shift kp f2", K::KpF2, S, "", false, false, "\x1bO2Q"},
        {"alt kp f2", K::KpF2, A, "", false, false, "\x1bO3Q"},
        {"alt kp f4", K::KpF4, A, "", false, false, "\x1bO3S"},
        {"ctrl kp f1", K::KpF1, C, "", false, false, "\x1bO5P"},
        {"ctrl kp f3", K::KpF3, C, "", false, false, "\x1bO5R"},
        {"ctrl shift kp f1", K::KpF1, C | S, "", false, false, "\x1bO6P"},
        {"ctrl shift kp f4", K::KpF4, C | S, "", false, false, "\x1bO6S"},
        {"ctrl kp f3 app", K::KpF3, C, "", false, true, "\x1bO5R"},
        // modes do not change the other keys
        {"enter app modes", K::Enter, 0, "", true, true, "\r"},
        {"letter app modes", K::Character, 0, "q", true, true, "q"},
    };
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of KeyCase. Without it a failing test would describe its parameter as a dump of the object's
// bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture that only carries the parameter type. Being parameterized, it makes a separate
// test of each row, which can be filtered by name and fails without hiding the others.
class KeyEncoding : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyEncoding, Bytes) {
    const KeyCase& c = GetParam();
    // Settings that the row does not name keep the defaults of Modes, so these rows also pin down
    // the behaviour when no program has asked for modifyOtherKeys or the kitty protocol.
    Modes modes;
    modes.applicationCursor = c.appCursor;
    modes.applicationKeypad = c.appKeypad;
    // No event type is passed here, unlike in the test for reported keys, so these rows also
    // exercise the form of the call that leaves it out.
    EXPECT_EQ(visible(encodeKey(c.key, c.mods, c.text, modes)), visible(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, KeyEncoding, testing::ValuesIn(keyCases()),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             // GoogleTest accepts only ASCII letters, digits and underscores in
                             // the name of a parameterized test, while row names hold spaces and
                             // signs. The first row becomes up_0, within Table/KeyEncoding.Bytes.
                             std::string n;
                             // The cast matters because isalnum is undefined for negative values
                             // other than EOF, which a plain char can hold.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             // The row number keeps names distinct, which GoogleTest insists on:
                             // "kp /" and "kp *" both turn into "kp__" before it is added. A row
                             // inserted in the middle therefore renames the tests of all rows
                             // after it.
                             return n + "_" + std::to_string(info.index);
                         });

// Control+letter covers the whole alphabet, in either case.
TEST(KeyEncodingControl, EveryLetter) {
    // One Modes serves the whole loop, since nothing in it is changed between letters.
    Modes modes;
    for (char c = 'a'; c <= 'z'; ++c) {
        // 'a' gives 1 and 'z' gives 26, which is 0x1A.
        std::string expected(1, char(c - 'a' + 1));
        EXPECT_EQ(encodeKey(Key::Character, kControl, std::string(1, c), modes), expected) << c;
        // In ASCII a capital is 32 below its small letter, so 97 'a' becomes 65 'A'. The expected
        // byte is the same as without Shift: plain control codes cannot tell the two cases apart,
        // which is why the reporting modes tested further down exist.
        EXPECT_EQ(encodeKey(Key::Character, kControl | kShift, std::string(1, char(c - 32)), modes),
                  expected)
            << c;
    }
}

// One paste and the bytes it must turn into. Strings are std::string on both sides because a
// pasted text may contain a zero byte.
struct PasteCase {
    const char* name;
    std::string text;
    // Asks for ESC[200~ before the text and ESC[201~ after it. Cleaning of the text is the same
    // with or without the markers, and an empty paste still gets both of them.
    bool bracketed;
    // Line breaks are expected as CR, the byte that the Enter key sends. CR LF counts as one
    // break, so "a\r\r\nb" becomes a, CR, CR, b: the first CR stands alone and the second joins
    // the LF.
    std::string expected;
};

void PrintTo(const PasteCase& c, std::ostream* os) {
    *os << c.name;
}

class PasteEncoding : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteEncoding, Bytes) {
    const PasteCase& c = GetParam();
    // Bracketed paste is the one setting that differs between rows; the rest stays at its default.
    Modes modes;
    modes.bracketedPaste = c.bracketed;
    // The text is treated as UTF-8, not as loose bytes. C2 85 is U+0085, a C1 control, and
    // disappears whole; C2 A0 lies just above that range and stays. A lone 9B is malformed and
    // becomes U+FFFD, written EF BF BD, while a sequence cut off at the end of the text vanishes.
    EXPECT_EQ(visible(encodePaste(c.text, modes)), visible(c.expected)) << c.name;
}

// Dropping just the ESC, and not whole markers, is what the "rebuilt from pieces" row checks: with
// ESC[201~ cut out of ESC[20 ESC[201~ 1~, the remains would join into a new ESC[201~. Some
// literals are split because a hex escape takes all hex digits that follow: "\x16b" would be read
// as one escape. The row with a zero byte passes its length, 6, since the string would otherwise
// end after the 'a'.
INSTANTIATE_TEST_SUITE_P(
    Table, PasteEncoding,
    testing::Values(
        PasteCase{"plain", "ls -la", false, "ls -la"},
        PasteCase{"lf becomes cr", "a\nb\n", false, "a\rb\r"},
        PasteCase{"crlf becomes one cr", "a\r\nb\r\n", false, "a\rb\r"},
        PasteCase{"lone cr kept", "a\rb", false, "a\rb"},
        PasteCase{"cr cr lf", "a\r\r\nb", false, "a\r\rb"},
        PasteCase{"utf8 kept", "\xc3\xa9t\xc3\xa9\n", false, "\xc3\xa9t\xc3\xa9\r"},
        PasteCase{"empty", "", false, ""},
        PasteCase{"escape dropped unbracketed", "a\x1b[201~b", false, "a[201~b"},
        PasteCase{"interrupt cannot run the next line", "git log --oneline\x03;touch /tmp/x\n",
                  false, "git log --oneline;touch /tmp/x\r"},
        PasteCase{"interrupt dropped inside bracket", "git log --oneline\x03;touch /tmp/x\n", true,
                  "\x1b[200~git log --oneline;touch /tmp/x\r\x1b[201~"},
        PasteCase{"suspend, eof, kill line, literal next",
                  "a\x1a\x04\x15\x16"
                  "b",
                  false, "ab"},
        PasteCase{"nul, backspace, vt, ff", std::string("a\0\b\v\fb", 6), true,
                  "\x1b[200~ab\x1b[201~"},
        PasteCase{"del dropped", "ab\x7f\x7f", false, "ab"},
        PasteCase{"c1 next line and string terminator",
                  "a\xc2\x85"
                  "b\xc2\x9c",
                  false, "ab"},
        PasteCase{"just above c1 kept", "\xc2\xa0x", false, "\xc2\xa0x"},
        PasteCase{"malformed byte as replacement",
                  "a\x9b"
                  "b",
                  false,
                  "a\xef\xbf\xbd"
                  "b"},
        PasteCase{"cut off sequence dropped", "a\xe2\x82", false, "a"},
        PasteCase{"bracketed", "echo hi\n", true, "\x1b[200~echo hi\r\x1b[201~"},
        PasteCase{"bracketed empty", "", true, "\x1b[200~\x1b[201~"},
        PasteCase{"end marker removed", "echo a\x1b[201~; rm -rf x\n", true,
                  "\x1b[200~echo a[201~; rm -rf x\r\x1b[201~"},
        PasteCase{"start marker removed", "a\x1b[200~b", true, "\x1b[200~a[200~b\x1b[201~"},
        PasteCase{"marker rebuilt from pieces", "a\x1b[20\x1b[201~1~b", true,
                  "\x1b[200~a[20[201~1~b\x1b[201~"},
        PasteCase{"other escapes dropped", "\x1b[31mred\x1b[0m", true,
                  "\x1b[200~[31mred[0m\x1b[201~"},
        PasteCase{"8-bit csi dropped",
                  "a\xc2\x9b"
                  "201~b",
                  true, "\x1b[200~a201~b\x1b[201~"},
        PasteCase{"tab kept, other controls dropped", "a\tb\x03", true, "\x1b[200~a\tb\x1b[201~"},
        PasteCase{"crlf inside bracket", "x\r\ny", true, "\x1b[200~x\ry\x1b[201~"}),
    [](const testing::TestParamInfo<PasteCase>& info) {
        // The fifth row, "cr cr lf", becomes cr_cr_lf_4. Commas and hyphens in row names turn into
        // underscores just like spaces.
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        // The number counts from zero in the order of the Values list, so it points straight to
        // the failing row.
        return n + "_" + std::to_string(info.index);
    });

// Whatever the pasted text, the bracketed form contains exactly one start and one end marker, at
// its two ends.
TEST(PasteEncodingBracket, CannotBeClosedEarly) {
    Modes modes;
    modes.bracketedPaste = true;
    // Each text holds a marker, whole or in pieces. In the third, removing the inner ESC[201~ as a
    // unit would leave ESC[2 and 01~, which close up to a fresh end marker. The last one ends in a
    // bare ESC that would sit directly before the real closing marker.
    const std::string nasty[] = {
        "\x1b[201~",
        "\x1b\x1b[201~~",
        "\x1b[2\x1b[201~01~",
        "\x1b[201\x1b~~",
        "\x1b[201~\x1b[201~\x1b[201~",
        "x\x1b[200~\x1b[201~y\x1b",
    };
    for (const std::string& text : nasty) {
        std::string out = encodePaste(text, modes);
        // Two markers of six bytes each are the least a bracketed paste can be. The check must
        // come first and must stop the test: on a shorter result the unsigned subtractions below
        // would wrap around, and substr could throw.
        ASSERT_GE(out.size(), 12u) << visible(text);
        EXPECT_EQ(out.substr(0, 6), "\x1b[200~") << visible(text);
        EXPECT_EQ(out.substr(out.size() - 6), "\x1b[201~") << visible(text);
        // What remains between the markers: six bytes are skipped at the front and twelve are
        // taken off the length, six for each end.
        std::string inner = out.substr(6, out.size() - 12);
        // Stricter than searching for ESC[201~. With no ESC left at all, neither marker can appear
        // inside, however its pieces were arranged in the pasted text.
        EXPECT_EQ(inner.find('\x1b'), std::string::npos) << visible(text) << " -> " << visible(out);
    }
}

// Every code point of C0, DEL and C1, alone between two letters, bracketed or not: only tab and
// the line breaks survive.
TEST(PasteEncodingControls, OnlyTabAndLineBreaksSurvive) {
    for (bool bracketed : {false, true}) {
        Modes modes;
        modes.bracketedPaste = bracketed;
        // Empty strings in the unbracketed round let both rounds share one expected value.
        const std::string open = bracketed ? "\x1b[200~" : "";
        const std::string close = bracketed ? "\x1b[201~" : "";
        // A char32_t counter takes in the bounds of all three groups: 0 to 0x1F, 0x7F, and 0x80 to
        // 0x9F. That makes 65 code points in each round.
        for (char32_t cp = 0; cp <= 0x9F; ++cp) {
            // Skips the printable ASCII characters, space to '~', which a paste keeps.
            if (cp >= 0x20 && cp < 0x7F) continue;
            std::string text = "a";
            // Encoding matters for the C1 range: U+0085 has to arrive as C2 85. Appended as the
            // bare byte 85 it would be malformed UTF-8 and would test the replacement character
            // instead of the removal of controls.
            pellwyn::text::appendUtf8(text, cp);
            text += "b";
            // Stays empty for a control that must vanish, so the expected text is then "ab". The
            // letters on both sides show that nothing next to the control is lost with it.
            std::string middle;
            if (cp == '\t') middle = "\t";
            // A single LF and a single CR both end up as CR. The 'b' that follows ensures that the
            // CR is not taken for the first half of a CR LF pair.
            if (cp == '\n' || cp == '\r') middle = "\r";
            EXPECT_EQ(visible(encodePaste(text, modes)), visible(open + "a" + middle + "b" + close))
                << "U+" << std::hex << unsigned(cp) << (bracketed ? " bracketed" : "");
        }
    }
}

TEST(FocusEncoding, OnlyWhenEnabled) {
    // The first two expectations rely on focusEvents being off in a newly made Modes, so they also
    // guard that default.
    Modes modes;
    EXPECT_EQ(encodeFocus(true, modes), "");
    EXPECT_EQ(encodeFocus(false, modes), "");
    modes.focusEvents = true;
    EXPECT_EQ(encodeFocus(true, modes), "\x1b[I");
    EXPECT_EQ(encodeFocus(false, modes), "\x1b[O");
}

// Keys a program asked to have reported: modifyOtherKeys as xterm 379 sends them (the bytes were
// read from xterm with the same keys pressed), and the kitty keyboard protocol's flags.
struct ReportedKeyCase {
    const char* name;
    // At level 2 a modified key is sent as ESC[27;modifiers;code~. Control+A gives 27;5;97, also
    // when its text arrives as 0x01, and with Shift added 27;6;65, the code of the capital.
    // Shift+1 typing '!' still sends just '!', since the character already shows the Shift.
    int modifyOtherKeys;
    // Kitty flags combined with |. When they and modifyOtherKeys are both set, the kitty form
    // wins: Control+A is then ESC[97;5u.
    uint8_t keyboardFlags;
    Key key;
    uint8_t mods;
    std::string text;
    // Repeats and releases are marked after the modifier number, :2 for a repeat and :3 for a
    // release. The number is therefore written even when no modifier is held, as in ESC[27;1:3u
    // for a released Escape. Unless event types were requested, a release sends nothing.
    KeyEventType event;
    // Kitty codes name the unshifted key, so Control+Shift+A is 97;6 and not 65;6; with alternate
    // keys requested the shifted code follows a colon, 97:65;6. Compare modifyOtherKeys, which
    // reports 65 for the same press.
    std::string expected;
};

TEST(KeyEncodingReported, AsProgramsAskForThem) {
    constexpr KeyEventType P = KeyEventType::Press, R = KeyEventType::Repeat,
                           U = KeyEventType::Release;
    // Event types alone do not make text keys reportable. With D | T the release of 'a' or Enter
    // sends nothing, because their presses go out as plain bytes; with All | T the same releases
    // become ESC[97;1:3u and ESC[13;1:3u.
    constexpr uint8_t D = kDisambiguateKeys, T = kReportEventTypes, Al = kReportAlternateKeys,
                      All = kReportAllKeys;
    // A local table run by one loop, so all rows count as a single test. EXPECT_EQ lets the loop
    // go on after a mismatch, and the row's name in the message tells which one failed.
    const std::vector<ReportedKeyCase> cases = {
        // no request: xterm's usual bytes, Control+Shift+letter as the control code
        {"ctrl shift a", 0, 0, Key::Character, C | S, "a", P, "\x01"},
        {"ctrl shift up", 0, 0, Key::Up, C | S, "", P, "\x1b[1;6A"},
        {"keypad begin", 0, 0, Key::KpBegin, 0, "", P, "\x1b[E"},
        {"shift keypad begin", 0, 0, Key::KpBegin, S, "", P, "\x1b[1;2E"},
        {"release unasked", 0, 0, Key::Character, 0, "a", U, ""},
        // modifyOtherKeys 1: only what has no code of its own
        {"mok1 ctrl a", 1, 0, Key::Character, C, "a", P, "\x01"},
        {"mok1 ctrl shift a", 1, 0, Key::Character, C | S, "a", P, "\x01"},
        {"mok1 ctrl i", 1, 0, Key::Character, C, "i", P, "\t"},
        {"mok1 ctrl 1", 1, 0, Key::Character, C, "1", P, "\x1b[27;5;49~"},
        {"mok1 ctrl enter", 1, 0, Key::Enter, C, "", P, "\x1b[27;5;13~"},
        {"mok1 shift a", 1, 0, Key::Character, S, "A", P, "A"},
        // modifyOtherKeys 2: every modified key
        {"mok2 ctrl a", 2, 0, Key::Character, C, "a", P, "\x1b[27;5;97~"},
        {"mok2 ctrl a as a control code", 2, 0, Key::Character, C, "\x01", P, "\x1b[27;5;97~"},
        {"mok2 ctrl shift a", 2, 0, Key::Character, C | S, "a", P, "\x1b[27;6;65~"},
        {"mok2 alt a", 2, 0, Key::Character, A, "a", P, "\x1b[27;3;97~"},
        {"mok2 ctrl alt a", 2, 0, Key::Character, C | A, "a", P, "\x1b[27;7;97~"},
        {"mok2 shift a", 2, 0, Key::Character, S, "A", P, "\x1b[27;2;65~"},
        {"mok2 shift 1 types !", 2, 0, Key::Character, S, "!", P, "!"},
        {"mok2 ctrl i", 2, 0, Key::Character, C, "i", P, "\x1b[27;5;105~"},
        {"mok2 ctrl 1", 2, 0, Key::Character, C, "1", P, "\x1b[27;5;49~"},
        {"mok2 ctrl space", 2, 0, Key::Character, C, " ", P, "\x1b[27;5;32~"},
        {"mok2 shift space", 2, 0, Key::Character, S, " ", P, "\x1b[27;2;32~"},
        {"mok2 ctrl slash", 2, 0, Key::Character, C, "/", P, "\x1b[27;5;47~"},
        {"mok2 ctrl enter", 2, 0, Key::Enter, C, "", P, "\x1b[27;5;13~"},
        {"mok2 shift enter", 2, 0, Key::Enter, S, "", P, "\x1b[27;2;13~"},
        {"mok2 enter", 2, 0, Key::Enter, 0, "", P, "\r"},
        {"mok2 tab", 2, 0, Key::Tab, 0, "", P, "\t"},
        {"mok2 ctrl tab", 2, 0, Key::Tab, C, "", P, "\x1b[27;5;9~"},
        {"mok2 ctrl shift tab", 2, 0, Key::Tab, C | S, "", P, "\x1b[27;6;9~"},
        {"mok2 shift tab", 2, 0, Key::Tab, S, "", P, "\x1b[Z"},
        {"mok2 ctrl backspace", 2, 0, Key::Backspace, C, "", P, "\x08"},
        {"mok2 alt backspace", 2, 0, Key::Backspace, A, "", P, "\x1b[27;3;127~"},
        {"mok2 shift backspace", 2, 0, Key::Backspace, S, "", P, "\x1b[27;2;127~"},
        {"mok2 escape", 2, 0, Key::Escape, 0, "", P, "\x1b"},
        {"mok2 ctrl escape", 2, 0, Key::Escape, C, "", P, "\x1b[27;5;27~"},
        {"mok2 alt escape", 2, 0, Key::Escape, A, "", P, "\x1b[27;3;27~"},
        {"mok2 ctrl shift up", 2, 0, Key::Up, C | S, "", P, "\x1b[1;6A"},
        // the keypad is left alone (numeric keypad: its characters, the modifiers dropped)
        {"mok2 ctrl kp enter", 2, 0, Key::KpEnter, C, "", P, "\r"},
        {"mok2 shift kp enter", 2, 0, Key::KpEnter, S, "", P, "\r"},
        {"mok2 ctrl kp +", 2, 0, Key::KpAdd, C, "", P, "+"},
        {"mok2 alt kp -", 2, 0, Key::KpSubtract, A, "", P, "-"},
        {"mok2 ctrl kp 5", 2, 0, Key::Kp5, C, "", P, "5"},
        // kitty, flag 1: Escape and modified text keys disambiguated
        {"kitty escape", 0, D, Key::Escape, 0, "", P, "\x1b[27u"},
        {"kitty a", 0, D, Key::Character, 0, "a", P, "a"},
        {"kitty shift a", 0, D, Key::Character, S, "A", P, "A"},
        {"kitty ctrl a", 0, D, Key::Character, C, "a", P, "\x1b[97;5u"},
        {"kitty ctrl i is not tab", 0, D, Key::Character, C, "i", P, "\x1b[105;5u"},
        {"kitty ctrl shift a", 0, D, Key::Character, C | S, "a", P, "\x1b[97;6u"},
        {"kitty alt a", 0, D, Key::Character, A, "a", P, "\x1b[97;3u"},
        {"kitty enter stays", 0, D, Key::Enter, 0, "", P, "\r"},
        {"kitty tab stays", 0, D, Key::Tab, 0, "", P, "\t"},
        {"kitty backspace stays", 0, D, Key::Backspace, 0, "", P, "\x7f"},
        {"kitty shift enter", 0, D, Key::Enter, S, "", P, "\x1b[13;2u"},
        {"kitty ctrl tab", 0, D, Key::Tab, C, "", P, "\x1b[9;5u"},
        {"kitty ctrl backspace", 0, D, Key::Backspace, C, "", P, "\x1b[127;5u"},
        {"kitty up stays", 0, D, Key::Up, 0, "", P, "\x1b[A"},
        {"kitty ctrl up", 0, D, Key::Up, C, "", P, "\x1b[1;5A"},
        {"kitty over modifyOtherKeys", 2, D, Key::Character, C, "a", P, "\x1b[97;5u"},
        {"kitty release unasked", 0, D, Key::Character, C, "a", U, ""},
        // flag 2: repeats and releases
        {"kitty repeat", 0, D | T, Key::Character, C, "a", R, "\x1b[97;5:2u"},
        {"kitty release", 0, D | T, Key::Character, C, "a", U, "\x1b[97;5:3u"},
        {"kitty release plain escape", 0, D | T, Key::Escape, 0, "", U, "\x1b[27;1:3u"},
        {"kitty release up", 0, D | T, Key::Up, 0, "", U, "\x1b[1;1:3A"},
        {"kitty repeat page down", 0, D | T, Key::PageDown, S, "", R, "\x1b[6;2:2~"},
        {"kitty release of text", 0, D | T, Key::Character, 0, "a", U, ""},
        {"kitty release of enter", 0, D | T, Key::Enter, 0, "", U, ""},
        // flag 4: the shifted key too
        {"kitty alternate", 0, D | Al, Key::Character, C | S, "a", P, "\x1b[97:65;6u"},
        {"kitty alternate unshifted", 0, D | Al, Key::Character, C, "a", P, "\x1b[97;5u"},
        // flag 8: every key as an escape code
        {"kitty all a", 0, All, Key::Character, 0, "a", P, "\x1b[97u"},
        {"kitty all shift a", 0, All, Key::Character, S, "A", P, "\x1b[97;2u"},
        {"kitty all enter", 0, All, Key::Enter, 0, "", P, "\x1b[13u"},
        {"kitty all tab", 0, All, Key::Tab, 0, "", P, "\x1b[9u"},
        {"kitty all backspace", 0, All, Key::Backspace, 0, "", P, "\x1b[127u"},
        {"kitty all release of text", 0, All | T, Key::Character, 0, "a", U, "\x1b[97;1:3u"},
        {"kitty all release of enter", 0, All | T, Key::Enter, 0, "", U, "\x1b[13;1:3u"},
        {"command key still the window's", 0, All, Key::Character, M, "a", P, ""},
    };
    for (const ReportedKeyCase& c : cases) {
        // Made anew for each row, so that a level or flag from one row cannot carry over into the
        // next.
        Modes modes;
        modes.modifyOtherKeys = c.modifyOtherKeys;
        modes.keyboardFlags = c.keyboardFlags;
        EXPECT_EQ(visible(encodeKey(c.key, c.mods, c.text, modes, c.event)), visible(c.expected))
            << c.name;
    }
}

// One mouse action with the tracking mode, which decides whether it is reported, and the encoding,
// which decides how. An empty expected string stands for an action that must not be reported.
struct MouseCase {
    const char* name;
    MouseTracking tracking;
    MouseEncoding encoding;
    // For a move this is the button held down, or None. Drag tracking needs a held button, Any
    // does not; a press with None is dropped.
    MouseButton button;
    MouseAction action;
    // Columns and rows count from zero here and from one in the report: column 4, row 2 is sent as
    // 5;3. Negative positions are pulled to the first cell, so -4, -1 is reported as 1;1.
    int column;
    int row;
    uint8_t mods;
    std::string expected;
};

// Default-encoding report: ESC [ M followed by three bytes, each offset by 32.
std::string x10(int code, int column, int row) {
    std::string s = "\x1b[M";
    // The code already contains the modifier and motion bits. A plain left press is 0 and is sent
    // as 32, a space.
    s += char(32 + code);
    // 33 is the offset of 32 plus 1 for the change to one-based counting, so column 4 is sent as
    // 37, '%'. Column 222 gives 255, the largest value a byte holds; this is why the table expects
    // no report at all for column 223 in this encoding.
    s += char(33 + column);
    s += char(33 + row);
    return s;
}

// Expected values for the default encoding come partly from x10(), which leaves the codes visible
// as sums such as 3 + 16 for a release with Control held.
std::vector<MouseCase> mouseCases() {
    using T = MouseTracking;
    using E = MouseEncoding;
    using B = MouseButton;
    using Act = MouseAction;
    // Codes are sums: left 0, middle 1, right 2, none 3; wheel from 64; motion adds 32, Shift 4,
    // Alt 8, Control 16. So Control with wheel up is 80, and motion with no button 35. SGR marks a
    // release by a final 'm' and keeps the button, while the default and urxvt forms send 3 for
    // whichever button it was. A sideways step in the default form reads "b%#", 66 + 32 with
    // column 4 and row 2, then "#%#" for its release.
    return {
        // no tracking: nothing at all
        {"off press", T::None, E::Sgr, B::Left, Act::Press, 1, 1, 0, ""},
        {"off wheel", T::None, E::Default, B::WheelUp, Act::Press, 1, 1, 0, ""},
        // 1000: press, release, wheel; no motion
        {"click press sgr", T::Click, E::Sgr, B::Left, Act::Press, 0, 0, 0, "\x1b[<0;1;1M"},
        {"click release sgr", T::Click, E::Sgr, B::Left, Act::Release, 4, 2, 0, "\x1b[<0;5;3m"},
        {"click middle sgr", T::Click, E::Sgr, B::Middle, Act::Press, 9, 19, 0, "\x1b[<1;10;20M"},
        {"click right release sgr", T::Click, E::Sgr, B::Right, Act::Release, 0, 0, 0,
         "\x1b[<2;1;1m"},
        {"click wheel up sgr", T::Click, E::Sgr, B::WheelUp, Act::Press, 2, 3, 0, "\x1b[<64;3;4M"},
        {"click wheel down sgr", T::Click, E::Sgr, B::WheelDown, Act::Press, 2, 3, 0,
         "\x1b[<65;3;4M"},
        // the sideways wheel: a press and a release per step, as xterm sends buttons 6 and 7
        {"click wheel left sgr", T::Click, E::Sgr, B::WheelLeft, Act::Press, 4, 2, 0,
         "\x1b[<66;5;3M\x1b[<66;5;3m"},
        {"click wheel right sgr", T::Click, E::Sgr, B::WheelRight, Act::Press, 4, 2, 0,
         "\x1b[<67;5;3M\x1b[<67;5;3m"},
        {"wheel left x10", T::Click, E::Default, B::WheelLeft, Act::Press, 4, 2, 0,
         "\x1b[Mb%#\x1b[M#%#"},
        {"wheel right x10", T::Click, E::Default, B::WheelRight, Act::Press, 4, 2, 0,
         "\x1b[Mc%#\x1b[M#%#"},
        // 1015: decimal numbers, the button offset by 32
        {"urxvt press", T::Click, E::Urxvt, B::Left, Act::Press, 4, 2, 0, "\x1b[32;5;3M"},
        {"urxvt release", T::Click, E::Urxvt, B::Left, Act::Release, 4, 2, 0, "\x1b[35;5;3M"},
        {"urxvt wheel up", T::Click, E::Urxvt, B::WheelUp, Act::Press, 4, 2, 0, "\x1b[96;5;3M"},
        {"urxvt wheel left", T::Click, E::Urxvt, B::WheelLeft, Act::Press, 4, 2, 0,
         "\x1b[98;5;3M\x1b[35;5;3M"},
        {"urxvt wheel right", T::Click, E::Urxvt, B::WheelRight, Act::Press, 4, 2, 0,
         "\x1b[99;5;3M\x1b[35;5;3M"},
        {"urxvt far", T::Click, E::Urxvt, B::Left, Act::Press, 299, 399, 0, "\x1b[32;300;400M"},
        {"wheel has no release", T::Click, E::Sgr, B::WheelUp, Act::Release, 0, 0, 0, ""},
        {"click drag ignored", T::Click, E::Sgr, B::Left, Act::Move, 3, 3, 0, ""},
        {"click motion ignored", T::Click, E::Sgr, B::None, Act::Move, 3, 3, 0, ""},
        {"press needs a button", T::Click, E::Sgr, B::None, Act::Press, 3, 3, 0, ""},
        {"click press x10", T::Click, E::Default, B::Left, Act::Press, 0, 0, 0, x10(0, 0, 0)},
        {"click right x10", T::Click, E::Default, B::Right, Act::Press, 5, 6, 0, x10(2, 5, 6)},
        {"click release x10", T::Click, E::Default, B::Right, Act::Release, 5, 6, 0, x10(3, 5, 6)},
        {"wheel down x10", T::Click, E::Default, B::WheelDown, Act::Press, 1, 1, 0, x10(65, 1, 1)},
        // modifiers
        {"shift press", T::Click, E::Sgr, B::Left, Act::Press, 0, 0, kShift, "\x1b[<4;1;1M"},
        {"alt press", T::Click, E::Sgr, B::Left, Act::Press, 0, 0, kAlt, "\x1b[<8;1;1M"},
        {"ctrl press", T::Click, E::Sgr, B::Left, Act::Press, 0, 0, kControl, "\x1b[<16;1;1M"},
        {"ctrl wheel", T::Click, E::Sgr, B::WheelUp, Act::Press, 0, 0, kControl, "\x1b[<80;1;1M"},
        {"all mods x10", T::Click, E::Default, B::Middle, Act::Press, 0, 0,
         kShift | kAlt | kControl, x10(1 + 28, 0, 0)},
        {"release keeps mods x10", T::Click, E::Default, B::Left, Act::Release, 0, 0, kControl,
         x10(3 + 16, 0, 0)},
        // 1002: motion only with a button held
        {"drag motion with button", T::Drag, E::Sgr, B::Left, Act::Move, 7, 8, 0, "\x1b[<32;8;9M"},
        {"drag right button", T::Drag, E::Sgr, B::Right, Act::Move, 0, 0, 0, "\x1b[<34;1;1M"},
        {"drag motion without button", T::Drag, E::Sgr, B::None, Act::Move, 7, 8, 0, ""},
        {"drag press", T::Drag, E::Sgr, B::Left, Act::Press, 0, 0, 0, "\x1b[<0;1;1M"},
        {"drag motion x10", T::Drag, E::Default, B::Left, Act::Move, 2, 2, kShift,
         x10(32 + 4, 2, 2)},
        // 1003: any motion
        {"any motion", T::Any, E::Sgr, B::None, Act::Move, 7, 8, 0, "\x1b[<35;8;9M"},
        {"any motion held", T::Any, E::Sgr, B::Middle, Act::Move, 0, 0, 0, "\x1b[<33;1;1M"},
        {"any motion x10", T::Any, E::Default, B::None, Act::Move, 0, 0, 0, x10(35, 0, 0)},
        {"any wheel", T::Any, E::Sgr, B::WheelDown, Act::Press, 0, 0, 0, "\x1b[<65;1;1M"},
        // coordinates
        {"sgr far", T::Click, E::Sgr, B::Left, Act::Press, 499, 299, 0, "\x1b[<0;500;300M"},
        {"x10 last column", T::Click, E::Default, B::Left, Act::Press, 222, 0, 0, x10(0, 222, 0)},
        {"x10 beyond column", T::Click, E::Default, B::Left, Act::Press, 223, 0, 0, ""},
        {"x10 beyond row", T::Click, E::Default, B::Left, Act::Press, 0, 300, 0, ""},
        {"negative clamps", T::Drag, E::Sgr, B::Left, Act::Move, -4, -1, 0, "\x1b[<32;1;1M"},
    };
}

// Has to be repeated for this struct, since the overloads above accept only their own case types.
void PrintTo(const MouseCase& c, std::ostream* os) {
    *os << c.name;
}

class MouseEncodingTable : public testing::TestWithParam<MouseCase> {};

TEST_P(MouseEncodingTable, Bytes) {
    const MouseCase& c = GetParam();
    // Both mouse settings come from the row, so no result depends on what Modes starts with for
    // them.
    Modes modes;
    modes.mouseTracking = c.tracking;
    modes.mouseEncoding = c.encoding;
    // Passing the result through visible() matters most for the default encoding, where positions
    // are raw bytes: column 222 would otherwise put an unprintable FF into the message.
    EXPECT_EQ(visible(encodeMouse(c.button, c.action, c.column, c.row, c.mods, modes)),
              visible(c.expected))
        << c.name;
}

// The prefix Table can be used again because the fixture's name is part of the full one: the first
// row runs as Table/MouseEncodingTable.Bytes/off_press_0.
INSTANTIATE_TEST_SUITE_P(Table, MouseEncodingTable, testing::ValuesIn(mouseCases()),
                         [](const testing::TestParamInfo<MouseCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace pellwyn::term
