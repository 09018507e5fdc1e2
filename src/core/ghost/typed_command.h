#pragma once
// The command being typed at a shell prompt, read from the terminal engine: the characters on the
// cursor's line before the cursor, without the prompt.

#include <QString>

#include <string>

namespace pellwyn::term {
class Terminal;
}

namespace pellwyn::ghost {

// The characters of the cursor's line from column 0 up to the cursor, cells without a character
// skipped (not turned into spaces); text right of the cursor is ignored. Writes them into `out`
// (reused, so a read allocates nothing once it has grown) and returns false when the cursor's line
// is not in the buffer.
bool readBeforeCursor(const term::Terminal& terminal, std::u32string& out);

// The typed command in a line's text before the cursor: leading white space removed, then
// everything up to and including the first prompt character ($ # % > ❯ ➜ λ » ›) with the white
// space after it, then trimmed. A line without a prompt character is used whole.
QString stripPrompt(const QString& beforeCursor);
QString stripPrompt(const std::u32string& beforeCursor);

}  // namespace pellwyn::ghost
