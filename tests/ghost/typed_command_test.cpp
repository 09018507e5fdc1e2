// Reading the typed command from what the terminal shows: the prompt removed with the prompt
// characters of the common shells, cells without characters skipped, nothing right of the cursor.
#include "ghost/typed_command.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.h"

namespace pellwyn::ghost {
namespace {

struct LineCase {
    const char* label;
    const char* output;  // what the shell printed (the cursor ends where it leaves it)
    const char* typed;   // the typed command read back
};

TEST(TypedCommand, ReadFromTheCursorLine) {
    const LineCase cases[] = {
        {"dollar prompt", "user@box:~/src$ git status", "git status"},
        {"hash (root) prompt: up to its first #", "root@box:/etc# ls -la # list", "ls -la # list"},
        {"percent prompt", "box% make test", "make test"},
        {"greater-than prompt", "PS C:\\> dir", "dir"},
        {"arrow prompt", "~/src ❯ cargo build", "cargo build"},
        {"lambda prompt", "λ npm run", "npm run"},
        {"right-arrow prompt", "➜  pellwyn git:(main) ls", "pellwyn git:(main) ls"},
        {"guillemet prompts", "» echo › x", "echo › x"},
        {"no white space after the prompt", "$ls", "ls"},
        {"leading white space", "    $  echo hi  ", "echo hi"},
        {"no prompt character: the whole line", "continued line", "continued line"},
        {"prompt alone", "user@box:~$ ", ""},
        {"empty line", "", ""},
        {"cells without characters are skipped", "$ ab\x1b[3Ccd", "abcd"},
        {"wide characters", "$ echo 日本", "echo 日本"},
        {"text right of the cursor is ignored", "$ git status\x1b[7D", "git"},
        {"an earlier line does not count", "$ first\r\n$ second", "second"},
        {"a line that wrapped: only the cursor's screen line",
         "$ 0123456789012345678901234567890123456789", "456789"},
    };
    for (const LineCase& c : cases) {
        term::Terminal t(36, 6, 100);
        t.write(c.output);
        std::u32string raw;
        ASSERT_TRUE(readBeforeCursor(t, raw)) << c.label;
        EXPECT_EQ(stripPrompt(raw).toStdString(), c.typed) << c.label;
    }
}

TEST(TypedCommand, CursorLineInScrolledBufferAndAfterResize) {
    term::Terminal t(20, 3, 100);
    for (int i = 0; i < 10; ++i) t.write("$ old\r\n");
    t.write("$ new cmd");
    std::u32string raw;
    ASSERT_TRUE(readBeforeCursor(t, raw));
    EXPECT_EQ(stripPrompt(raw), QStringLiteral("new cmd"));
    t.resize(30, 5);
    ASSERT_TRUE(readBeforeCursor(t, raw));
    EXPECT_EQ(stripPrompt(raw), QStringLiteral("new cmd"));
}

}  // namespace
}  // namespace pellwyn::ghost
