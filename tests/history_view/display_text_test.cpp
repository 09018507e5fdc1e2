// What a search result and a session's command show: the title, the expanded output with its cut
// at 2000 characters, the start time, and the removal of control sequences for display.
#include "core/history_view/display_text.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in the global namespace
// beside QString. Inside the anonymous namespace below it would not be found, and failed
// comparisons would lose this readable quoted form.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pellwyn::historyview {
namespace {

using store::BufferRecord;
using store::BufferSummary;

// The fixed id and start time are what SummaryOfARecordKeepsStatusAndTime checks, so changing them
// here means changing that test. Hour, minute and second are single digits, which makes "09:05:03"
// prove the zero padding.
BufferRecord record(const QString& command, const QString& output, qint64 exitCode = 0) {
    BufferRecord r;
    r.id = 7;
    r.command = command;
    r.output = output;
    r.exitCode = exitCode;
    // An explicit UTC zone keeps the results independent of the time zone of the machine that runs
    // the tests.
    r.startTime = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3), QTimeZone::utc());
    return r;
}

// Only a truly empty command falls back to the output; a single space still counts as a command.
// In the fallback, "   \n  make build  \nok\n" loses its blank start, its first line is taken, and
// the spaces after "build" go as well.
TEST(ResultTextTest, TitleIsTheCommandElseTheTrimmedOutputsFirstLine) {
    const struct {
        const char* name;
        QString command;
        QString output;
        QString title;
    } cases[] = {
        {"command wins", "ls -la", "total 0\nfile", "ls -la"},
        {"empty command: first line of the trimmed output", "", "   \n  make build  \nok\n",
         "make build"},
        {"leading blank lines and a CR-LF line end", "", "\r\n\r\n  git status\r\nclean",
         "git status"},
        {"only white space", "", " \n\t \n", ""},
        {"bracketed paste litter is not shown", "\x1B[?2004lecho hi", "", "echo hi"},
        {"a tab in a command becomes a space", "printf\t'x'", "", "printf 'x'"},
        {"a command of white space is still the command", " ", "output", " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultTitle(summaryOf(record(c.command, c.output))), c.title);
    }
}

// The cut comes before the removal of control sequences. The switch "\x1B[?2004h" is 8 characters,
// so with 1994 letters the text has 2002; cutting at 2000 keeps 1992 letters, and dots follow.
// Removing first would leave 1994 letters and no cut.
TEST(ResultTextTest, OutputIsWholeUpTo2000CharactersElseCutWithDots) {
    // One code point stored as two UTF-16 units, so 2000 of them give a QString of size 4000 that
    // must still pass uncut.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const struct {
        const char* name;
        QString output;
        QString shown;
    } cases[] = {
        {"exactly 2000", QString(2000, u'a'), QString(2000, u'a')},
        {"2001", QString(2001, u'b'), QString(2000, u'b') + "..."},
        {"empty", "", ""},
        // Characters, not UTF-16 units: 2000 emoji are shown whole, and a pair is never split.
        {"2000 emoji", emoji.repeated(2000), emoji.repeated(2000)},
        {"2001 emoji", emoji.repeated(2001), emoji.repeated(2000) + "..."},
        {"control sequences removed after the cut", "\x1B[?2004h" + QString(1994, u'c'),
         QString(1992, u'c') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultOutput(summaryOf(record("cmd", c.output))), c.shown);
    }
}

TEST(ResultTextTest, SummaryOfARecordKeepsStatusAndTime) {
    const BufferSummary s = summaryOf(record("", "  missing\nmore", 127));
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.exitCode, 127);
    EXPECT_EQ(s.firstOutputLine, "missing");
    EXPECT_FALSE(s.outputCut);
    EXPECT_EQ(clockTime(s.startTime, QTimeZone::utc()), "09:05:03");
    // The offset is in seconds: 3600 is one hour east of UTC, so the same instant reads 10:05:03
    // instead of 09:05:03.
    EXPECT_EQ(clockTime(s.startTime, QTimeZone(3600)), "10:05:03");
    EXPECT_EQ(clockTime(QDateTime(QDate(2026, 1, 1), QTime(23, 59, 59), QTimeZone::utc()),
                        QTimeZone::utc()),
              "23:59:59");
}

// A text and what it shows on several lines and on one.
struct DisplayCase {
    const char* name;
    QString in;
    QString multiLine;
    // Tabs and line feeds each become a space here, and a final line feed leaves a trailing space:
    // "ls\n" reads "ls ".
    QString singleLine;

    // The trace lives inside this method, so a failure in either form names its case, and both
    // forms are checked even if the first one fails.
    void check() const {
        SCOPED_TRACE(name);
        EXPECT_EQ(displayText(in), multiLine);
        EXPECT_EQ(displayText(in, true), singleLine);
    }
};

TEST(DisplayTextTest, RemovesEverySequenceAndControlCharacter) {
    // A sequence cut off by the end of the text takes everything from its ESC with it, so
    // "keep\x1B[38;5" gives "keep", while "[?2004h" without an ESC is ordinary text and stays.
    // Some literals are split in two because a hex escape swallows following hex digits: "\x1B7d"
    // would be read as one character.
    const DisplayCase cases[] = {
        {"bracketed paste switches", "\x1B[?2004hls\x1B[?2004l\r\n", "ls\n", "ls "},
        {"colours and cursor keys", "\x1B[1;32mok\x1B[0m \x1B[>4;1m", "ok ", "ok "},
        {"title ended by BEL", "\x1B]0;user@host\x07$ ", "$ ", "$ "},
        {"title ended by ESC backslash", "\x1B]2;t\x1B\\x", "x", "x"},
        {"device control string", "\x1BPq#0;2\x1B\\done", "done", "done"},
        {"charset and keypad",
         "\x1B(Ba\x1B=b\x1B>c\x1B"
         "7d",
         "abcd", "abcd"},
        {"8-bit CSI and OSC", QStringLiteral(u"\u009B31mred\u009D0;t\u009Cend"), "redend",
         "redend"},
        {"bell and DEL",
         "a\x07"
         "b\x7F",
         "ab", "ab"},
        {"tabs and line feeds", "a\tb\nc", "a\tb\nc", "a b c"},
        {"sequence cut by the end", "keep\x1B[38;5", "keep", "keep"},
        {"string cut by the end", "keep\x1B]0;no end", "keep", "keep"},
        {"lone ESC at the end", "x\x1B", "x", "x"},
        {"ESC before a non-ASCII character", QStringLiteral(u"\u001B\u00E9t\u00E9"),
         QStringLiteral(u"\u00E9t\u00E9"), QStringLiteral(u"\u00E9t\u00E9")},
        {"plain text untouched", QStringLiteral(u"caf\u00E9 \u6F22\u5B57 [?2004h"),
         QStringLiteral(u"caf\u00E9 \u6F22\u5B57 [?2004h"),
         QStringLiteral(u"caf\u00E9 \u6F22\u5B57 [?2004h")},
    };
    for (const DisplayCase& c : cases) c.check();
}

// A line shows what the terminal showed last, not every state it went through. Stored text has
// lost the erase that follows a program's return to the line start, so text after a carriage
// return replaces the whole line; backspaces and erasing to the end act as on the terminal.
TEST(DisplayTextTest, LinesReadAsTheTerminalLeftThem) {
    const DisplayCase cases[] = {
        {"progress counter", "get 10%\rget 55%\rget 100%\r\ndone", "get 100%\ndone",
         "get 100% done"},
        {"shorter text replaces the line", "hello\rhi", "hi", "hi"},
        {"progress bar redrawn with its erase stripped", "Downloading 100%\rDone\r\nnext",
         "Done\nnext", "Done next"},
        {"a request line cleared before the command the agent ran",
         "# how much disk is free\rdf -h /\r\n", "df -h /\n", "df -h / "},
        {"prompt drawn again by the line editor",
         "u@h $ \x1B[?2004l\r\x1B[?2004hu@h $ ls\r\x1B[Ku@h $ ls -l\r\nx\r\n", "u@h $ ls -l\nx\n",
         "u@h $ ls -l x "},
        {"erase with an explicit 0", "abcdef\r\x1B[0Kxy", "xy", "xy"},
        {"erase of the whole line is only removed", "abc\x1B[2Kd", "abcd", "abcd"},
        {"erase in its 8-bit form", QStringLiteral(u"abcdef\b\b\b\u009BKx"), "abcx", "abcx"},
        {"backspaces", "ab\bc\b\b\bd", "dc", "dc"},
        {"carriage return at a line end changes nothing", "a\r\nb\r", "a\nb", "a b"},
        {"characters beyond the first plane are kept whole",
         QStringLiteral(u"\U0001F600x\b\b\U0001F680"), QStringLiteral(u"\U0001F680x"),
         QStringLiteral(u"\U0001F680x")},
    };
    for (const DisplayCase& c : cases) c.check();
}

}  // namespace
}  // namespace pellwyn::historyview
