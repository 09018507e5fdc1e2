// The command typed at a prompt, read back from the screen when Enter sends it.
#include "core/terminal/command_line.h"

#include <gtest/gtest.h>

#include "core/terminal/terminal.h"

namespace pellwyn::term {
namespace {

struct CommandCase {
    const char* label;
    std::string output;  // what the shell printed, in a 20-column terminal
    std::string expected;
};

TEST(TypedCommand, TakesTheWholeLogicalLineWithoutThePrompt) {
    // The wrap cases count on rows of 20 cells: the 45 characters of the $HOME line take rows of
    // 20, 20 and 5, and "$ " plus 18 characters fills one row exactly. In the right-hand prompt
    // case "~ % ls" ends at column 6 and the clock starts at column 14, so seven blank cells
    // separate them.
    const CommandCase cases[] = {
        {"a short command", "out\r\nme@h:~$ ls -l", "ls -l"},
        {"nothing typed yet", "me@h:~$ ", ""},
        {"a command wrapped over three rows keeps every row, and the $ and > inside it",
         "me$ echo $HOME > /tmp/a-rather-long-file-name",
         "echo $HOME > /tmp/a-rather-long-file-name"},
        {"the cursor moved left to fix a typo", "me$ git comit -m x\x1b[7D", "git comit -m x"},
        {"the cursor back on the first row of a wrapped command",
         "me$ echo 0123456789abcdefghij\x1b[A\x1b[3G", "echo 0123456789abcdefghij"},
        {"a command exactly filling the row (pending wrap)", "$ 0123456789abcdefgh",
         "0123456789abcdefgh"},
        {"a right-hand prompt after a gap is not part of the command",
         "~ % ls\x1b[14G[10:32]\x1b[7G", "ls"},
        {"only the first prompt character of the first row ends the prompt", "a> b$ x > y",
         "b$ x > y"},
        {"other prompt characters", "~/src \u276F make -j2", "make -j2"},
        {"no prompt character: the line as it is", "plain words", "plain words"},
        {"an earlier line that did not wrap is not joined", "long output line here\r\n$ pwd",
         "pwd"},
        {"readline's search display is no command", "(reverse-i-search)`gi': git status", ""},
        {"a failed search neither", "(failed reverse-i-search)`zz': ", ""},
        {"wide characters keep their text", "$ echo \u4e2d\u6587 caf\u00e9",
         "echo \u4e2d\u6587 caf\u00e9"},
    };
    for (const CommandCase& c : cases) {
        // A fresh terminal for each case keeps the text and cursor of one case out of the next.
        Terminal t(20, 6, 100);
        t.write(c.output);
        EXPECT_EQ(typedCommand(t), c.expected) << c.label;
    }
}

TEST(TypedCommand, ThePromptIsCutOnTheFirstRowOnly) {
    // "$" and ">" on a later row of the logical line are the command's own.
    EXPECT_EQ(typedCommandFromLine("echo ab > cd", 4), "echo ab > cd");
    // The second argument bounds the search for a prompt character: with 4, the $ at index 0 is
    // cut together with the space after it, while the > at index 10 stays.
    EXPECT_EQ(typedCommandFromLine("$ echo ab > cd", 4), "echo ab > cd");
    EXPECT_EQ(typedCommandFromLine("", 0), "");
    // A bound past the end of the text is accepted, and a bare prompt leaves nothing.
    EXPECT_EQ(typedCommandFromLine("$", 99), "");
}

}  // namespace
}  // namespace pellwyn::term
