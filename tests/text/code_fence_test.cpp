#include "core/text/code_fence.h"

#include <gtest/gtest.h>

namespace {

using pellwyn::text::stripCodeFence;

TEST(CodeFence, OnlyTheFenceAndSurroundingBlanksGo) {
    struct Case {
        const char* answer;
        const char* text;
    };
    const Case cases[] = {
        // No fence: only the blanks around the text go.
        {"ls -la", "ls -la"},
        {"  \n ls -la \n\n", "ls -la"},
        {"", ""},
        // Fenced, with and without a language name.
        {"```bash\ngit status\n```", "git status"},
        {"```\ngit status\n```", "git status"},
        {"\n  ```sh\ngit status\n```  \n", "git status"},
        {"```sh git status```", "git status"},
        // Only the outer fence goes: inner lines, their indentation and inline backquotes stay.
        {"```bash\nfor f in *; do\n  echo `wc -c $f`\ndone\n```",
         "for f in *; do\n  echo `wc -c $f`\ndone"},
        {"echo `date`", "echo `date`"},
        // An unclosed fence loses its opening line; a lone closing fence goes too.
        {"```bash\nmake test", "make test"},
        {"make test\n```", "make test"},
        // A bare fence leaves nothing.
        {"```", ""},
        {"```\n```", ""},
        // Text that is not a word after the backquotes stays as the first line of the command.
        {"```-x\nls", "-x\nls"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripCodeFence(QString::fromUtf8(c.answer)), QString::fromUtf8(c.text))
            << c.answer;
}

}  // namespace
