#pragma once
// The command line the user typed at a shell prompt, read back from the screen: the one reader of
// what the user has typed, for the command text of a history record, "#" requests and the
// completion of the line being typed.

#include <string>

namespace pellwyn::term {

class Terminal;

// The typed command with what the reading found around it.
struct TypedLine {
    // The cursor's logical line (wrapped rows joined, through the end of the typed text) without
    // the prompt: on the first row, everything up to and including the first prompt character
    // (text/prompt_characters.h: $ # % > ❯ ➜ λ » ›) and the blanks after it is cut; later rows are
    // never cut. Trimmed of blanks. Empty when the line is readline's incremental search display,
    // which is not a command.
    std::string command;
    // The prompt cut from the first row, up to and including its prompt character ("" when the
    // line has none), without the blanks around it.
    std::string prompt;
    // Nothing but blanks follows the cursor: typing goes on at the end of the command (a
    // completion of it belongs there).
    bool cursorAtEnd = true;
};
TypedLine readTypedLine(const Terminal& terminal);

// The command alone: readTypedLine(terminal).command.
std::string typedCommand(const Terminal& terminal);

// The command's rule on a logical line given as text and the byte length of its first row.
std::string typedCommandFromLine(const std::string& line, size_t firstRowBytes);

}  // namespace pellwyn::term
