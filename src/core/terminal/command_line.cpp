#include "core/terminal/command_line.h"

#include <algorithm>

#include "core/terminal/terminal.h"
#include "core/text/prompt_characters.h"
#include "core/text/utf8.h"

namespace pellwyn::term {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// readline's incremental search shows "(reverse-i-search)`text': command", and
// "(failed reverse-i-search)" or "(i-search)" for the other states.
bool isSearchDisplay(const std::string& line) {
    for (const char* start :
         {"(reverse-i-search)`", "(i-search)`", "(failed reverse-i-search)`", "(failed i-search)`"})
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

namespace {

// Where the prompt ends in a logical line: the byte after the blanks that follow the first prompt
// character of the first row (0 without one), and where that character itself ends.
size_t promptEnd(const std::string& line, size_t firstRowBytes, size_t* promptCharEnd) {
    firstRowBytes = std::min(firstRowBytes, line.size());
    // The first prompt character of the first row ends the prompt.
    size_t cut = std::string::npos;
    size_t cutLength = 0;
    auto consider = [&](char32_t prompt) {
        char utf8[4];
        const std::string_view ch(utf8, size_t(text::encodeUtf8(prompt, utf8)));
        const size_t at = line.find(ch);
        if (at != std::string::npos && at < firstRowBytes &&
            (cut == std::string::npos || at < cut)) {
            cut = at;
            cutLength = ch.size();
        }
    };
    for (char32_t prompt : text::kShellPromptCharacters) consider(prompt);
    for (char32_t prompt : text::kThemedPromptCharacters) consider(prompt);
    if (promptCharEnd) *promptCharEnd = 0;
    if (cut == std::string::npos) return 0;
    size_t start = cut + cutLength;
    if (promptCharEnd) *promptCharEnd = start;
    while (start < line.size() && isBlank(line[start])) ++start;
    return start;
}

}  // namespace

std::string typedCommandFromLine(const std::string& line, size_t firstRowBytes) {
    if (isSearchDisplay(line)) return {};
    return trimmed(line.substr(promptEnd(line, firstRowBytes, nullptr)));
}

TypedLine readTypedLine(const Terminal& terminal) {
    size_t firstRowBytes = 0, cursorBytes = 0;
    const std::string line = terminal.cursorLogicalLine(&firstRowBytes, &cursorBytes);
    TypedLine typed;
    typed.command = typedCommandFromLine(line, firstRowBytes);
    size_t promptCharEnd = 0;
    promptEnd(line, firstRowBytes, &promptCharEnd);
    typed.prompt = trimmed(line.substr(0, promptCharEnd));
    typed.cursorAtEnd = trimmed(line.substr(std::min(cursorBytes, line.size()))).empty();
    return typed;
}

std::string typedCommand(const Terminal& terminal) {
    return readTypedLine(terminal).command;
}

}  // namespace pellwyn::term
