// Escape stripping of stored and searched text, on UTF-16 and on UTF-8 alike.
#include "core/text/ansi_strip.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <random>

namespace pellwyn::text {
namespace {

struct StripCase {
    const char* name;
    QString input;
    QString expected;
    friend void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }
};

class StripAnsiTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripAnsiTest, Strips) {
    EXPECT_EQ(stripAnsi(GetParam().input), GetParam().expected);
}

TEST_P(StripAnsiTest, StripsUtf8Alike) {
    EXPECT_EQ(QString::fromUtf8(stripAnsiUtf8(GetParam().input.toUtf8())), GetParam().expected);
}

const QString E = QStringLiteral("\x1B");

INSTANTIATE_TEST_SUITE_P(
    Cases, StripAnsiTest,
    ::testing::Values(
        StripCase{"PlainTextUnchanged", "ls -la\r\nfile one\n", "ls -la\r\nfile one\n"},
        StripCase{"Colour", "a" + E + "[1;32mgreen" + E + "[0m b", "agreen b"},
        StripCase{"ResetWithoutParameters", E + "[mx", "x"},
        StripCase{"CursorMoveAndErase", E + "[2J" + E + "[10;5Hx" + E + "[K", "x"},
        StripCase{"TitleEndedByBel",
                  E + "]0;title\x07"
                      "prompt$ ",
                  "prompt$ "},
        StripCase{"TitleEndedByStringTerminator", E + "]0;title" + E + "\\prompt$ ", "prompt$ "},
        // Alternative 2 is tried first: a BEL later in the text ends the OSC there, swallowing the
        // string terminator and the text between.
        // A title ends at its own terminator: the output after it is kept even when a bell
        // follows later (it once swallowed everything up to that bell).
        StripCase{"TitleEndsAtItsStringTerminator", "a" + E + "]0;t" + E + "\\middle\nline\x07z",
                  "amiddle\nline\x07z"},
        StripCase{"IntermediateSpace", E + "[2 qx", "x"},
        StripCase{"CharacterSetDesignation", E + "(B" + E + ")0x", "x"},
        StripCase{"KeypadModes", E + "=" + E + ">" + E + "<x", "x"},
        StripCase{"SaveRestoreIndex", E + "7" + E + "8" + E + "D" + E + "H" + E + "Mx", "x"},
        StripCase{"BracketedPasteSwitches", E + "[?2004hls" + E + "[?2004l\r\n", "ls\r\n"},
        StripCase{"OtherPrivateAndKeyboardModes", E + "[>4;1m" + E + "[=5ux" + E + "[?25h", "x"},
        StripCase{"DeviceControlString", "a" + E + "P1$r0m" + E + "\\b", "ab"},
        StripCase{"EscapeAtEndRemoved", "done" + E, "done"},
        StripCase{"OtherTwoCharacterEscape", E + "Zx" + E + "cy", "xy"},
        StripCase{"CharacterSetWithAnyFinal", E + "(Qx" + E + "%Gy", "xy"},
        // Without its end the command's text stays (the rest of a record must not vanish), but
        // never its escape character.
        StripCase{"OscWithoutTerminatorLosesItsIntroducer", E + "]0;title", "0;title"},
        StripCase{"CutControlSequenceLosesItsIntroducer", "a" + E + "[?20", "a?20"},
        StripCase{"EscapeBeforeControlCharacter", "a" + E + "\nb", "a\nb"},
        StripCase{"NonAsciiTextKept", QString::fromUtf8("caf\u00e9 ") + E + "[1m\u6f22" + E + "[0m",
                  QString::fromUtf8("caf\u00e9 \u6f22")}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// The rule written as one pattern, alternatives tried in order: the byte-level stripper must
// remove exactly what it removes.
const QRegularExpression& referencePattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"re(\x1B(\[[0-?]*[ -/]*[@-~]|\](?s:.)*?(?:\x07|\x1B\\)|[PX^_](?s:.)*?(?:\x07|\x1B\\)|)re"
        R"re([ -/]+[0-~]|[0-~])?)re"));
    return pattern;
}

// Random texts drawn from the characters that make up the sequences (and their near misses), with
// multi-byte characters between them, are compared with the pattern applied to the decoded text.
TEST(StripAnsiUtf8, MatchesThePatternOnRandomText) {
    const QStringList pieces = {E,
                                E,
                                E,
                                "[",
                                "]",
                                "0",
                                "9",
                                ";",
                                "m",
                                "H",
                                "A",
                                "z",
                                " ",
                                "/",
                                "?",
                                "(",
                                ")",
                                "B",
                                "2",
                                "Q",
                                ">",
                                "=",
                                "<",
                                "7",
                                "8",
                                "D",
                                "M",
                                "\\",
                                "P",
                                "_",
                                "%",
                                "\x07",
                                "\n",
                                "x",
                                QString::fromUtf8("\u00e9"),
                                QString::fromUtf8("\u6f22"),
                                QString::fromUtf8("\U0001F600")};
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) text += pieces[static_cast<int>(rng() % pieces.size())];
        const QByteArray got = stripAnsiUtf8(text.toUtf8());
        QString expected = text;
        expected.remove(referencePattern());
        ASSERT_FALSE(got.contains('\x1B'));
        ASSERT_EQ(QString::fromUtf8(got), expected)
            << text.toUtf8().toPercentEncoding().constData();
    }
}

TEST(StripAnsiUtf8, MalformedBytesBecomeReplacementCharacters) {
    const QByteArray bytes("a\xff\x1B[1mb\xc3", 8);
    EXPECT_EQ(QString::fromUtf8(stripAnsiUtf8(bytes)), QString::fromUtf8("a\uFFFDb\uFFFD"));
}

TEST(StripAnsiUtf8, ManyOscsWithoutBelStayLinear) {
    // Each OSC ended by the string terminator asks for a BEL further on; the answer "none" is
    // reused, so a long text of them is handled in one pass instead of one search per OSC.
    QByteArray text;
    for (int i = 0; i < 200000; ++i) text += "\x1B]0;t\x1B\\x";
    const QByteArray got = stripAnsiUtf8(text);
    EXPECT_EQ(got, QByteArray(200000, 'x'));
}

}  // namespace
}  // namespace pellwyn::text
