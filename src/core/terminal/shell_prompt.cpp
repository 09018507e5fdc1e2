#include "terminal/shell_prompt.h"

namespace pellwyn::term {

bool atShellPrompt(const PromptFacts& facts) {
    if (facts.alternateScreen || !facts.shellOwnsForeground) return false;
    if (facts.cursorInCommandLine) return *facts.cursorInCommandLine;
    return facts.lineEditorActive && facts.prompt != ">";
}

}  // namespace pellwyn::term
