// Prompt marks as the engine reports them and as ShellMarks reads them: forms, slices, positions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/terminal/prompt_lines.h"
#include "core/terminal/shell_marks.h"
#include "core/terminal/terminal.h"

namespace pellwyn::term {
namespace {

struct SeenMark {
    char kind;
    std::string params;
    uint64_t line;
    int column;
    size_t sliceOffset;
};

// Forwards the engine's marks to a ShellMarks and keeps a copy of each.
struct MarkSink : TerminalEvents {
    ShellMarks marks;
    std::vector<SeenMark> seen;
    void promptMark(const PromptMark& m) override {
        seen.push_back({m.kind, std::string(m.params), m.line, m.column, m.sliceOffset});
        marks.onMark(m);
    }
};

struct FeedCase {
    const char* name;
    std::string bytes;
    bool active;
    ShellMarks::Phase phase;
    std::optional<int> exitCode;
    uint64_t finished;
};

const std::string kA = "\x1b]133;A\x07";
const std::string kB = "\x1b]133;B\x07";
const std::string kC = "\x1b]133;C\x07";
std::string d(const std::string& status) {
    return "\x1b]133;D;" + status + "\x07";
}

const FeedCase kFeedCases[] = {
    {"nothing", "plain output\r\n", false, ShellMarks::Phase::None, std::nullopt, 0},
    {"prompt drawn", kA + "$ ", true, ShellMarks::Phase::Prompt, std::nullopt, 0},
    {"at the command line", kA + "$ " + kB, true, ShellMarks::Phase::CommandLine, std::nullopt, 0},
    {"running", kA + "$ " + kB + "sleep 5\r\n" + kC, true, ShellMarks::Phase::Running, std::nullopt,
     0},
    {"false", kA + "$ " + kB + "false\r\n" + kC + d("1"), true, ShellMarks::Phase::Finished, 1, 1},
    {"interrupted, then the next prompt",
     kA + "$ " + kB + "sleep 9\r\n" + kC + "^C\r\n" + d("130") + kA + "$ " + kB, true,
     ShellMarks::Phase::CommandLine, 130, 1},
    {"status with more parameters", kB + "x\r\n" + kC + "\x1b]133;D;2;aid=77\x07", true,
     ShellMarks::Phase::Finished, 2, 1},
    {"string terminator instead of BEL", "\x1b]133;B\x1b\\x\r\n\x1b]133;C\x1b\\\x1b]133;D;0\x1b\\",
     true, ShellMarks::Phase::Finished, 0, 1},
    {"D without a command ends nothing", kA + d("0") + kB, true, ShellMarks::Phase::CommandLine,
     std::nullopt, 0},
    {"D without a status", kB + "x\r\n" + kC + "\x1b]133;D\x07", true, ShellMarks::Phase::Finished,
     std::nullopt, 1},
    {"D with a status that is no number", kB + "x\r\n" + kC + d("x1"), true,
     ShellMarks::Phase::Finished, std::nullopt, 1},
    {"bad forms are no marks",
     "\x1b]133;E\x07\x1b]133;Ab\x07\x1b]133\x07\x1b]1330;A\x07\x1b]133;\x07", false,
     ShellMarks::Phase::None, std::nullopt, 0},
    {"marks on the alternate screen are ignored", "\x1b[?1049h" + kA + kB + "\x1b[?1049l", false,
     ShellMarks::Phase::None, std::nullopt, 0},
    {"two commands", kB + "a\r\n" + kC + d("0") + kA + kB + "b\r\n" + kC + d("127"), true,
     ShellMarks::Phase::Finished, 127, 2},
};

class ShellMarksFeed : public ::testing::TestWithParam<FeedCase> {};

void expectState(const MarkSink& sink, const FeedCase& c, const std::string& how) {
    EXPECT_EQ(sink.marks.active(), c.active) << how;
    EXPECT_EQ(sink.marks.phase(), c.phase) << how;
    EXPECT_EQ(sink.marks.lastExitCode(), c.exitCode) << how;
    EXPECT_EQ(sink.marks.finishedCommands(), c.finished) << how;
}

TEST_P(ShellMarksFeed, WholeAndCutAtEveryByte) {
    const FeedCase& c = GetParam();
    {
        MarkSink sink;
        Terminal t(80, 24, 2000, &sink);
        t.write(c.bytes);
        expectState(sink, c, "whole");
    }
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
        MarkSink sink;
        Terminal t(80, 24, 2000, &sink);
        t.write(std::string_view(c.bytes).substr(0, cut));
        t.write(std::string_view(c.bytes).substr(cut));
        expectState(sink, c, "cut at " + std::to_string(cut));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellMarksFeed, ::testing::ValuesIn(kFeedCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The offset tells where in the written slice each mark ended, so output can be cut there.
TEST(ShellMarksEvent, SliceOffsetIsTheEndOfTheMark) {
    const std::string slice = "out" + kC + "put" + "\x1b]133;D;0\x1b\\" + "tail";
    MarkSink sink;
    Terminal t(80, 24, 2000, &sink);
    t.write(slice);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(slice.substr(0, sink.seen[0].sliceOffset), "out" + kC);
    EXPECT_EQ(slice.substr(sink.seen[1].sliceOffset), "tail");
    EXPECT_EQ(sink.seen[1].params, "0");

    // A mark begun in one slice and ended in the next: the offset counts in the second.
    MarkSink split;
    Terminal t2(80, 24, 2000, &split);
    t2.write("ab\x1b]13");
    t2.write("3;B\x07rest");
    ASSERT_EQ(split.seen.size(), 1u);
    EXPECT_EQ(split.seen[0].sliceOffset, 4u);
}

// B's position points at the start of the command line, and keeps doing so as the text scrolls.
TEST(ShellMarksEvent, CommandLineStartSurvivesScrolling) {
    MarkSink sink;
    Terminal t(40, 5, 100, &sink);
    t.write("one\r\ntwo\r\n" + kA + "user$ " + kB + "make all\r\n" + kC);
    const std::optional<MarkPosition> b = sink.marks.commandLineStart();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->column, 6);
    EXPECT_EQ(sink.marks.promptStart(), (MarkPosition{b->line, 0}));
    EXPECT_EQ(sink.marks.commandStart(), (MarkPosition{b->line + 1, 0}));
    auto textAt = [&](MarkPosition p) {
        const int bufferLine = int(p.line - t.droppedLines());
        return t.lineText(bufferLine).substr(size_t(p.column), 8);
    };
    EXPECT_EQ(textAt(*b), "make all");
    for (int i = 0; i < 150; ++i) t.write("line " + std::to_string(i) + "\r\n");
    ASSERT_GT(t.droppedLines(), 0u);
    EXPECT_LT(b->line, t.droppedLines());  // scrolled off the kept lines: no longer there
    t.write(kA + "user$ " + kB);
    const MarkPosition b2 = *sink.marks.commandLineStart();
    EXPECT_GE(b2.line, t.droppedLines());
    EXPECT_EQ(b2.line - t.droppedLines(), uint64_t(t.lineCount() - t.rows() + t.cursorRow()));
}

// A guessed prompt while a command runs in the shell itself means the marks stopped; the next
// mark brings them back.
TEST(ShellMarksFallback, StopsOnlyWhileTheShellRunsItsOwnCommand) {
    MarkSink sink;
    Terminal t(80, 24, 2000, &sink);
    t.write(kA + "$ " + kB);
    EXPECT_FALSE(sink.marks.promptGuessed(true)) << "at the prompt the marks are in order";
    t.write("python3\r\n" + kC);
    EXPECT_FALSE(sink.marks.promptGuessed(false)) << "a program's own prompt (>>>)";
    EXPECT_TRUE(sink.marks.active());
    EXPECT_TRUE(sink.marks.promptGuessed(true));
    EXPECT_FALSE(sink.marks.active());
    EXPECT_EQ(sink.marks.phase(), ShellMarks::Phase::None);
    EXPECT_FALSE(sink.marks.promptGuessed(true));
    t.write(kA + "$ " + kB);
    EXPECT_TRUE(sink.marks.active());
    EXPECT_TRUE(sink.marks.atCommandLine());
}

}  // namespace
}  // namespace pellwyn::term

// ---------------------------------------------------------------------------------------------
// Reading the buffer by its marks: prompts to jump to, one command's output, a marked range.

namespace pellwyn::term {
namespace {

struct MarkedScreen : ::testing::Test {
    MarkSink sink;
    Terminal t{30, 6, 200, &sink};
    // The buffer line the cursor is on.
    int cursorLine() const { return t.lineCount() - t.rows() + t.cursorRow(); }
    int findLine(const std::string& start) const {
        for (int i = 0; i < t.lineCount(); ++i)
            if (t.lineText(i).rfind(start, 0) == 0) return i;
        return -1;
    }
};

TEST_F(MarkedScreen, PromptsOutputsAndTextBetweenMarks) {
    // A one-line prompt, a two-line prompt, a command without output, a long wrapped command.
    t.write(kA + "$ " + kB + "ls\r\n" + kC + "a\r\nb\r\n" + d("0"));
    t.write(kA + "[~/src]\r\n$ " + kB + "true\r\n" + kC + d("0"));
    t.write(kA + "$ " + kB + std::string(40, 'x') + "\r\n" + kC + "long\r\n" + d("0"));
    t.write(kA + "$ " + kB);
    const int ls = findLine("$ ls"), a = findLine("a"), two = findLine("[~/src]"),
              tru = findLine("$ true"), longCmd = findLine("$ xxx"), longOut = findLine("long"),
              last = cursorLine();
    ASSERT_TRUE(ls >= 0 && a >= 0 && two >= 0 && tru >= 0 && longCmd >= 0 && longOut >= 0);

    std::vector<int> prompts;
    for (int i = 0; i < t.lineCount(); ++i)
        if (isPromptLine(t, i)) prompts.push_back(i);
    EXPECT_EQ(prompts, (std::vector<int>{ls, two, longCmd, last}))
        << "the second line of the two-line prompt is not a prompt of its own";
    EXPECT_EQ(previousPromptLine(t, last), longCmd);
    EXPECT_EQ(previousPromptLine(t, longCmd), two);
    EXPECT_EQ(previousPromptLine(t, ls), std::nullopt);
    EXPECT_EQ(nextPromptLine(t, ls), two);
    EXPECT_EQ(nextPromptLine(t, last), std::nullopt);

    // The output of the command on its prompt line, its output lines; none for `true`.
    for (int line : {ls, a, a + 1})
        EXPECT_EQ(commandOutputText(t, line), "a\nb") << "from line " << line;
    EXPECT_EQ(commandOutputLines(t, a), (LineRange{a, a + 1}));
    EXPECT_EQ(commandOutputLines(t, tru), std::nullopt);
    EXPECT_EQ(commandOutputLines(t, two), std::nullopt);
    EXPECT_EQ(commandOutputText(t, longCmd + 1), "long") << "the command's wrapped second row";
    EXPECT_EQ(commandOutputText(t, -1), "");

    // The command line between B and the C that follows it, wrapped rows joined.
    const MarkPosition b{t.droppedLines() + uint64_t(longCmd), 2};
    const MarkPosition c{t.droppedLines() + uint64_t(longOut), 0};
    EXPECT_EQ(textBetween(t, b, c), std::string(40, 'x'));
    EXPECT_EQ(textBetween(t, c, b), "") << "a range that runs backwards is empty";
    EXPECT_EQ(textBetween(t, b, MarkPosition{b.line, 3}), "x") << "a single cell";
}

}  // namespace
}  // namespace pellwyn::term
