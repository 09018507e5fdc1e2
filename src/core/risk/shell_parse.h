#pragma once
// The shell's reading of a command line, as far as judging its risk needs it: words after quote
// removal (with what stays active in them: patterns, expansions, a leading ~, the scripts of
// command and process substitutions) and redirections, grouped into simple commands, with the
// commands of one pipeline marked as such. Here-document bodies are skipped.
//
// Plain C++; nothing is expanded or run.

#include <string>
#include <string_view>
#include <vector>

namespace pellwyn::risk {

// One shell word after quote removal, with what its quoting left active.
struct Word {
    std::string text;
    bool glob = false;     // an unquoted *, ? or [
    bool expands = false;  // a parameter, arithmetic or command expansion: known only when run
    bool tilde = false;    // an unquoted leading ~
    std::vector<std::string> substitutions;  // the scripts of $(…), `…`, <(…) and >(…)
};

struct Redirect {
    std::string op;  // ">", ">>", ">|", "&>", "<", "<<", ...
    Word target;
};

struct SimpleCommand {
    std::vector<Word> words;
    std::vector<Redirect> redirects;
    int pipeline = 0;  // commands joined by | share it
};

// The simple commands of a script, in order. `;`, `&`, `&&`, `||`, line breaks and parentheses
// end a command; `|` and `|&` also join it to the next one's pipeline. An unterminated quote or
// substitution runs to the end of the text.
std::vector<SimpleCommand> parseScript(std::string_view text);

// A name's first character and the others (letters, digits and "_").
bool isNameStart(char c);
bool isNameChar(char c);

}  // namespace pellwyn::risk
