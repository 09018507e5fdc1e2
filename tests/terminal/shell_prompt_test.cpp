// The rule of whether the user is at the shell's own prompt, from what the terminal and its pty
// tell: the screen, the foreground process group, the line editor, and the prompt marks when the
// shell sends them.
#include "terminal/shell_prompt.h"

#include <gtest/gtest.h>

namespace pellwyn::term {
namespace {

struct PromptCase {
    const char* label;
    PromptFacts facts;
    bool atPrompt;
};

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

}  // namespace
}  // namespace pellwyn::term
