// Reading the typed command that completion works on, from what the terminal shows: the one
// typed-line reader (the whole logical line, the prompt removed with the prompt characters of the
// common shells, cells without characters skipped), and whether the cursor stands at its end.
#include "core/terminal/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "core/terminal/terminal.h"

namespace pellwyn::ghost {
namespace {

struct LineCase {
    const char* label;
    const char* output;  // what the shell printed (the cursor ends where it leaves it)
    const char* typed;   // the typed command read back
    bool cursorAtEnd;
};

TEST(TypedCommand, ReadFromTheCursorsLogicalLine) {
    const LineCase cases[] = {
        {"dollar prompt", "user@box:~/src$ git status", "git status", true},
        {"hash (root) prompt: up to its first #", "root@box:/etc# ls -la # list", "ls -la # list",
         true},
        {"percent prompt", "box% make test", "make test", true},
        {"greater-than prompt", "PS C:\\> dir", "dir", true},
        {"arrow prompt", "~/src ❯ cargo build", "cargo build", true},
        {"lambda prompt", "λ npm run", "npm run", true},
        {"right-arrow prompt", "➜  pellwyn git:(main) ls", "pellwyn git:(main) ls", true},
        {"guillemet prompts", "» echo › x", "echo › x", true},
        {"no white space after the prompt", "$ls", "ls", true},
        {"leading white space", "    $  echo hi  ", "echo hi", true},
        {"no prompt character: the whole line", "continued line", "continued line", true},
        {"prompt alone", "user@box:~$ ", "", true},
        {"empty line", "", "", true},
        {"cells without characters are skipped", "$ ab\x1b[3Ccd", "abcd", true},
        {"wide characters", "$ echo 日本", "echo 日本", true},
        {"text right of the cursor belongs to the line; the cursor is not at its end",
         "$ git status\x1b[7D", "git status", false},
        {"blanks after the cursor leave it at the end", "$ git \x1b[1D", "git", true},
        {"an earlier line does not count", "$ first\r\n$ second", "second", true},
        {"a line that wrapped is read whole, so a secret name on the first row stays with "
         "its value",
         "$ export PRODUCTION_DATABASE_PASSWORD=Tr0ub4dor-and-3-horses",
         "export PRODUCTION_DATABASE_PASSWORD=Tr0ub4dor-and-3-horses", true},
    };
    for (const LineCase& c : cases) {
        term::Terminal t(36, 6, 100);
        t.write(c.output);
        const term::TypedLine line = term::readTypedLine(t);
        EXPECT_EQ(line.command, c.typed) << c.label;
        EXPECT_EQ(line.cursorAtEnd, c.cursorAtEnd) << c.label;
    }
}

TEST(TypedCommand, CursorLineInScrolledBufferAndAfterResize) {
    term::Terminal t(20, 3, 100);
    for (int i = 0; i < 10; ++i) t.write("$ old\r\n");
    t.write("$ new cmd");
    EXPECT_EQ(term::readTypedLine(t).command, "new cmd");
    t.resize(30, 5);
    EXPECT_EQ(term::readTypedLine(t).command, "new cmd");
}

TEST(TypedCommand, ThePromptIsReportedForTheContinuationRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"me@h:~$ ls", "me@h:~$"}, {"> # a heredoc line", ">"}, {"plain", ""}, {"  >  x", ">"}};
    for (const auto& [output, prompt] : cases) {
        term::Terminal t(30, 4, 100);
        t.write(output);
        EXPECT_EQ(term::readTypedLine(t).prompt, prompt) << output;
    }
}

}  // namespace
}  // namespace pellwyn::ghost
