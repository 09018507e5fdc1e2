/*
 * Tells whether the typed line belongs to the shell. cursorInCommandLine() places the cursor
 * against the last B mark, and atShellPrompt() takes such an answer, when set, over its check of
 * line editor and prompt text.
 */
#include "core/terminal/shell_prompt.h"

#include "core/terminal/shell_marks.h"
#include "core/terminal/terminal.h"

namespace pellwyn::term {

bool atShellPrompt(const PromptFacts& facts) {
    if (facts.alternateScreen || !facts.shellOwnsForeground) return false;
    if (facts.cursorInCommandLine) return *facts.cursorInCommandLine;
    return facts.lineEditorActive && facts.prompt != ">";
}

std::optional<bool> cursorInCommandLine(const ShellMarks& marks, const Terminal& terminal) {
    if (!marks.active()) return std::nullopt;
    const std::optional<MarkPosition> start = marks.commandLineStart();
    if (!marks.atCommandLine() || !start) return false;
    const int cursorLine = terminal.lineCount() - terminal.rows() + terminal.cursorRow();
    int first = cursorLine;
    while (first > 0 && terminal.line(first - 1).wrapped) --first;
    int last = cursorLine;
    while (last + 1 < terminal.lineCount() && terminal.line(last).wrapped) ++last;
    const uint64_t dropped = terminal.droppedLines();
    const uint64_t firstAbs = dropped + uint64_t(first);
    const uint64_t lastAbs = dropped + uint64_t(last);
    if (start->line < firstAbs || start->line > lastAbs) return false;
    const uint64_t cursorAbs = dropped + uint64_t(cursorLine);
    // The column matters only on the mark's own row; on a wrapped row below it every column
    // qualifies.
    return cursorAbs > start->line ||
           (cursorAbs == start->line && terminal.cursorColumn() >= start->column);
}

}  // namespace pellwyn::term
