// The rule of whether the user is at the shell's own prompt, from what the terminal and its pty
// tell: the screen, the foreground process group, the line editor, and the prompt marks when the
// shell sends them.
#include "core/terminal/shell_prompt.h"

#include <gtest/gtest.h>

#include "core/terminal/shell_marks.h"
#include "core/terminal/terminal.h"

namespace pellwyn::term {
namespace {

// Checks how the user is judged to be at the shell's own prompt. One test hands atShellPrompt
// ready-made facts and compares the verdict. The others write shell output to a real Terminal,
// which reports prompt marks to MarkFeed during the write, then ask cursorInCommandLine about the
// collected marks and the cursor. That answer has three values; the empty one means no marks, and
// the facts helper uses it as its default.
struct PromptCase {
    const char* label;
    PromptFacts facts;
    bool atPrompt;
};

// The three flags are adjacent bools, so swapped arguments still compile. Leaving out marks leaves
// the decision to the line editor and the prompt's text.
PromptFacts facts(bool alternate, bool ownForeground, bool lineEditor,
                  std::optional<bool> marks = std::nullopt, std::string_view prompt = "me@h:~$") {
    PromptFacts f;
    f.alternateScreen = alternate;
    f.shellOwnsForeground = ownForeground;
    f.lineEditorActive = lineEditor;
    f.cursorInCommandLine = marks;
    f.prompt = prompt;
    return f;
}

TEST(ShellPrompt, IsTheShellsOwnLineOnly) {
    // With marks true, an inactive line editor and a bare > still give true, but a foreign
    // foreground program or the alternate screen still gives false.
    const PromptCase cases[] = {
        {"the shell's line editor at its prompt", facts(false, true, true), true},
        {"a program in the foreground (cat, python, ssh)", facts(false, false, true), false},
        {"a full-screen program (vim) on the alternate screen", facts(true, false, true), false},
        {"the alternate screen even while the shell holds the terminal", facts(true, true, true),
         false},
        {"`read` leaves the line to the terminal's canonical mode", facts(false, true, false),
         false},
        {"a heredoc or an open quote: the bare continuation prompt",
         facts(false, true, true, std::nullopt, ">"), false},
        {"a prompt ending in > after other text is a primary one",
         facts(false, true, true, std::nullopt, "PS C:\\>"), true},
        {"marks: the cursor in the command line", facts(false, true, true, true), true},
        {"marks: after the output's start (a `read` answer, a heredoc line)",
         facts(false, true, true, false), false},
        {"marks decide over the line editor and the prompt's look",
         facts(false, true, false, true, ">"), true},
        {"marks never override a program in the foreground", facts(false, false, true, true),
         false},
        {"nor the alternate screen", facts(true, true, true, true), false},
    };
    for (const PromptCase& c : cases) EXPECT_EQ(atShellPrompt(c.facts), c.atPrompt) << c.label;
}

// The marks a terminal reports, followed as a tab follows them.
struct MarkFeed : TerminalEvents {
    ShellMarks marks;
    void promptMark(const PromptMark& mark) override { marks.onMark(mark); }
};

TEST(ShellPrompt, TheMarksPlaceTheCursorInOrOutOfTheCommandLine) {
    // The prompt is four columns wide, so typed text starts at column 4. In 20 columns the 25
    // characters of the echo command split into 16 and 9. That wrapped row still belongs to the
    // command line, while the heredoc's second row, reached by a newline, does not.
    const std::string prompt = "\x1b]133;A\x07me$ \x1b]133;B\x07";
    struct Case {
        const char* label;
        std::string output;  // in a 20-column terminal
        std::optional<bool> inCommandLine;
    };
    const Case cases[] = {
        {"no marks at all", "me$ ls", std::nullopt},
        {"typing at the prompt", prompt + "ls -l", true},
        {"a command wrapped onto a second row", prompt + "echo 0123456789abcdefghij", true},
        {"the command runs (a `read` prompt after C)",
         prompt + "read x\r\n\x1b]133;C\x07PIN: ", false},
        {"a heredoc's next line, before the command starts", prompt + "cat <<EOF\r\n> # x", false},
        {"the prompt drawn, not yet read (A only)", "\x1b]133;A\x07me$ ", false},
        {"the next prompt after D", prompt + "ls\r\n\x1b]133;C\x07out\r\n\x1b]133;D;0\x07" + prompt,
         true},
    };
    for (const Case& c : cases) {
        // A new feed for each case keeps marks from carrying over. It is declared before the
        // terminal that reports to it, so it is destroyed after it.
        MarkFeed feed;
        Terminal t(20, 6, 100, &feed);
        t.write(c.output);
        EXPECT_EQ(cursorInCommandLine(feed.marks, t), c.inCommandLine) << c.label;
    }
}

TEST(ShellPrompt, TheCursorLeftOfTheCommandLinesStartIsNotInIt) {
    MarkFeed feed;
    Terminal t(20, 6, 100, &feed);
    t.write("\x1b]133;A\x07me$ \x1b]133;B\x07ls\r");  // the cursor back at column 0
    // An empty answer would fail here too, since it does not equal false.
    EXPECT_EQ(cursorInCommandLine(feed.marks, t), false);
}

}  // namespace
}  // namespace pellwyn::term
