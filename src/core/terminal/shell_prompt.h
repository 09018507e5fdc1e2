#pragma once
// Whether the user is at the shell's own prompt: the one rule every feature that reads or acts on
// the typed line asks ("#" requests, completion of the line, the agent's proposals). Outside it the
// keys and lines belong to whatever program reads them (an editor, a heredoc, `read`, a REPL), and
// nothing of them is looked up, sent to a model or taken over.

#include <optional>
#include <string_view>

namespace pellwyn::term {

class ShellMarks;
class Terminal;

struct PromptFacts {
    bool alternateScreen = false;  // a full-screen program owns the screen
    // The terminal's foreground process group is the shell's own (tcgetpgrp on the pty): false
    // while a job it started (vim, cat, python, ssh) holds the terminal.
    bool shellOwnsForeground = true;
    // The program reads keys one at a time (its own line editor), not through the terminal's
    // canonical mode, which a shell at its prompt never uses but `read` and a shell without a
    // line editor do.
    bool lineEditorActive = true;
    // From the shell's prompt marks, when it sends them: whether the cursor stands in the command
    // line it is reading (after the prompt's end mark, on that logical line, before the output's
    // start mark). Unset when the shell sends no marks.
    std::optional<bool> cursorInCommandLine;
    // The prompt of the cursor's line as the typed-line reader cut it (see readTypedLine).
    std::string_view prompt;
};

// With marks they decide (with the screen and the foreground); without them, the line editor must
// be reading and the line must not carry a bare ">" prompt, the continuation prompt shells show
// for a heredoc, an open quote or a line ending in a backslash.
bool atShellPrompt(const PromptFacts& facts);

// What the marks say of the cursor: unset while the shell sends none; otherwise true only while
// the shell reads a command line (after its B mark, before C) and the cursor stands on the
// logical line that mark is on, at or after it. A heredoc's or a continued line's rows are new
// logical lines after it: not the command line.
std::optional<bool> cursorInCommandLine(const ShellMarks& marks, const Terminal& terminal);

}  // namespace pellwyn::term
