#pragma once
// The command line the user typed at a shell prompt, read back from the screen. Used when Enter
// sends a line (the command text of a history record, "#" requests) where the shell does not
// mark its prompt and command itself.

#include <string>

namespace pellwyn::term {

class Terminal;

// The cursor's logical line (wrapped rows joined, through the end of the typed text) without the
// prompt: on the first row, everything up to and including the first prompt character
// ($ # % > ❯ ➜ λ » ›) and the blanks after it is cut; later rows are never cut. Trimmed of
// blanks. Empty when the line is readline's incremental search display, which is not a command.
std::string typedCommand(const Terminal& terminal);

// The same rule on a logical line given as text and the byte length of its first row.
std::string typedCommandFromLine(const std::string& line, size_t firstRowBytes);

}  // namespace pellwyn::term
