#pragma once
// Reading the terminal's text by the shell's marks (OSC 133), as the lines of the buffer keep
// them: where prompts are, what a command printed, what lies between two mark positions.
//
// A line keeps the last mark sent on it, so a one-line prompt's line shows B (its A and the D of
// the command before it were sent on the same line), a two-line prompt's first line A; a command's
// output starts on the line marked C. Output that ends without a line feed shares its last line
// with the next prompt and loses its C when it is one line long.

#include <optional>
#include <string>

#include "core/terminal/shell_marks.h"
#include "core/terminal/terminal.h"

namespace pellwyn::term {

// The text from `from` up to (not including) `to`, absolute positions: rows joined with "\n"
// except where a row wrapped, trailing blanks of each row dropped; "" when the range is empty or
// has scrolled out of the kept lines.
std::string textBetween(const Terminal& terminal, MarkPosition from, MarkPosition to);

// Whether a buffer line is where a prompt starts.
bool isPromptLine(const Terminal& terminal, int bufferLine);
// The nearest prompt line above / below `bufferLine` (not that line itself), or none.
std::optional<int> previousPromptLine(const Terminal& terminal, int bufferLine);
std::optional<int> nextPromptLine(const Terminal& terminal, int bufferLine);

// The buffer lines of one command's output, first and last inclusive.
struct LineRange {
    int first = 0;
    int last = 0;
    bool operator==(const LineRange&) const = default;
};
// The output of the command that `bufferLine` belongs to: on its output, or on its prompt or
// command line. None when that command printed nothing (or no marks are there).
std::optional<LineRange> commandOutputLines(const Terminal& terminal, int bufferLine);
// Those lines' text, joined as textBetween joins them; "" for none.
std::string commandOutputText(const Terminal& terminal, int bufferLine);

}  // namespace pellwyn::term
