/*
 * Turns shell text into a flat list of simple commands in two passes. The tokenizer first walks
 * the text once, building one word at a time and emitting words and operators in source order; the
 * parser then groups them, attaching redirections to their command and starting a new command at
 * any other operator. Scripts inside substitutions are not parsed here: their text is stored in
 * the word that holds them. Unfinished input is not an error, as open constructs run to the end of
 * the text.
 */
#include "core/risk/shell_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace pellwyn::risk {

// The cast matters: std::isalpha is undefined for negative values, which bytes of UTF-8 text can
// be where char is signed.
bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

namespace {

// Either an operator, with op set, or a word; isOperator tells which member holds the value.
struct Token {
    bool isOperator = false;
    std::string op;
    Word word;
};

// A line break is left out because it also ends the command and starts pending here-document
// bodies.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isOperatorChar(char c) {
    return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

// Splits a script into words and operators. Here-document bodies are skipped; an unterminated
// quote or substitution runs to the end of the text.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view text) : _s(text) {}

    // Meant to be called once, as it moves the tokens out. The viewed text must outlive the call.
    std::vector<Token> run() {
        while (_i < _s.size()) {
            const char c = _s[_i];
            if (isBlank(c)) {
                endWord();
                ++_i;
            } else if (c == '\n') {
                // The word must end first: in "cat <<EOF" this is what records EOF as a delimiter,
                // which the skipping below needs.
                endWord();
                ++_i;
                pushOperator(";");
                skipHereDocuments();
            } else if (c == '#' && !_inWord) {
                while (_i < _s.size() && _s[_i] != '\n') ++_i;
            } else if ((c == '<' || c == '>') && _i + 1 < _s.size() && _s[_i + 1] == '(') {
                // Process substitution: a word naming a pipe to the script.
                _inWord = true;
                // Tested before the plain operators, or "<(" would be read as a redirection and a
                // parenthesis. The word stays open, so text right after the closing parenthesis
                // joins it.
                _word.expands = true;
                _i += 2;
                _word.substitutions.push_back(std::string(takeParenthesized()));
            } else if (isOperatorChar(c)) {
                // A word of digits right before a redirection is its file descriptor.
                if ((c == '<' || c == '>') && _inWord && !_word.text.empty() && !_word.expands &&
                    !_quotedWord && std::all_of(_word.text.begin(), _word.text.end(), [](char d) {
                        // In "rm a 2>err" the 2 is dropped instead of becoming an argument. In
                        // "echo 2 >err" the blank has already ended the word, so it stays one.
                        return std::isdigit(static_cast<unsigned char>(d));
                    }))
                    dropWord();
                endWord();
                readOperator();
            } else {
                readWordPart();
            }
        }
        endWord();
        return std::move(_tokens);
    }

  private:
    void readOperator() {
        // Tried in order, so a longer operator must stand before its own prefix: "&>>" before "&>"
        // before "&". Characters without an entry, such as "(" or a single ">", become
        // one-character operators below.
        static constexpr std::array<std::string_view, 17> kOperators = {
            "&>>", "<<-", "<<<", "&&", "||", "|&", ";;", ">>", ">|",
            "&>",  "<<",  "<&",  ">&", "<>", ";",  "&",  "|"};
        for (std::string_view op : kOperators) {
            if (_s.substr(_i, op.size()) == op) {
                _i += op.size();
                pushOperator(std::string(op));
                return;
            }
        }
        pushOperator(std::string(1, _s[_i]));
        ++_i;
    }

    void pushOperator(std::string op) {
        // "<<<" is not included: its operand is an ordinary word and no body follows.
        if (op == "<<" || op == "<<-") _hereDocumentNext = op == "<<-" ? 2 : 1;
        Token token;
        token.isOperator = true;
        token.op = std::move(op);
        _tokens.push_back(std::move(token));
    }

    void readWordPart() {
        const char c = _s[_i];
        // Only an unquoted tilde that opens the word counts; in "a~", "'~'" or "\~" it is plain
        // text.
        if (!_inWord && c == '~') _word.tilde = true;
        _inWord = true;
        switch (c) {
            case '\\':
                if (_i + 1 < _s.size() && _s[_i + 1] == '\n') {
                    _i += 2;  // a line continued
                    return;
                }
                if (_i + 1 < _s.size()) _word.text += _s[_i + 1];
                // Marks the word as quoted so that "\2>x" keeps its 2 as an argument.
                _quotedWord = true;
                _i += 2;
                return;
            case '\'':
                readSingleQuoted();
                return;
            case '"':
                readDoubleQuoted();
                return;
            case '$':
                readDollar();
                return;
            case '`':
                readBackquoted();
                return;
            case '*':
            case '?':
            case '[':
                // Quoted or escaped pattern characters never get here, so only those the shell
                // would expand set the flag.
                _word.glob = true;
                [[fallthrough]];
            default:
                _word.text += c;
                ++_i;
        }
    }

    // At an opening single quote: everything up to the closing one, as written.
    void readSingleQuoted() {
        const size_t end = _s.find('\'', _i + 1);
        const size_t stop = end == std::string_view::npos ? _s.size() : end;
        _word.text += _s.substr(_i + 1, stop - _i - 1);
        _quotedWord = true;
        _i = stop == _s.size() ? stop : stop + 1;
    }

    void readDoubleQuoted() {
        _quotedWord = true;
        ++_i;
        while (_i < _s.size() && _s[_i] != '"') {
            const char c = _s[_i];
            if (c == '\\' && _i + 1 < _s.size()) {
                const char next = _s[_i + 1];
                // Inside double quotes a backslash escapes only these characters and a line break.
                // So "\$x" gives the text $x without marking an expansion, while "\d" keeps its
                // backslash.
                if (next == '$' || next == '`' || next == '"' || next == '\\') {
                    _word.text += next;
                } else if (next != '\n') {
                    _word.text += c;
                    _word.text += next;
                }
                _i += 2;
            } else if (c == '$') {
                readDollar();
            } else if (c == '`') {
                readBackquoted();
            } else {
                _word.text += c;
                ++_i;
            }
        }
        if (_i < _s.size()) ++_i;
    }

    void readDollar() {
        // Remembers the dollar sign, so the text keeps the expansion as written: "$(pwd)/x" has
        // that same text, plus the substitution "pwd".
        const size_t start = _i;
        ++_i;
        if (_i >= _s.size()) {
            _word.text += '$';
            return;
        }
        const char c = _s[_i];
        if (c == '(') {
            ++_i;
            if (_i < _s.size() && _s[_i] == '(') {  // arithmetic: runs nothing
                ++_i;
                takeParenthesized();
                if (_i < _s.size() && _s[_i] == ')') ++_i;
            } else {
                _word.substitutions.push_back(std::string(takeParenthesized()));
            }
            _word.expands = true;
            _word.text += _s.substr(start, _i - start);
            return;
        }
        if (c == '{') {
            const size_t end = _s.find('}', _i);
            _i = end == std::string_view::npos ? _s.size() : end + 1;
            _word.expands = true;
            _word.text += _s.substr(start, _i - start);
            return;
        }
        if (c == '\'') {  // $'…': C-style escapes, taken as written
            readSingleQuoted();
            return;
        }
        if (isNameStart(c)) {
            while (_i < _s.size() && isNameChar(_s[_i])) ++_i;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '?' || c == '@' ||
                   c == '*' || c == '#' || c == '$' || c == '!' || c == '-') {
            // These parameters are one character long: "$10" is "$1" followed by a literal 0.
            ++_i;
        } else {
            // The position is already past the dollar sign, and the next character is left for the
            // caller.
            _word.text += '$';  // a lone dollar sign
            return;
        }
        _word.expands = true;
        _word.text += _s.substr(start, _i - start);
    }

    void readBackquoted() {
        ++_i;
        std::string script;
        while (_i < _s.size() && _s[_i] != '`') {
            if (_s[_i] == '\\' && _i + 1 < _s.size()) {
                // Removes one level of escaping, so an escaped backquote in the stored script
                // opens a nested substitution when that script is parsed in turn.
                script += _s[_i + 1];
                _i += 2;
            } else {
                script += _s[_i++];
            }
        }
        if (_i < _s.size()) ++_i;
        _word.substitutions.push_back(std::move(script));
        _word.expands = true;
        _word.text += "`…`";
    }

    // The text up to the parenthesis that closes one already read (quotes and nesting
    // respected); the position ends after it.
    std::string_view takeParenthesized() {
        // Starts at depth 1 for the parenthesis already read. For "a (b) c) d" the result is "a
        // (b) c".
        const size_t start = _i;
        int depth = 1;
        while (_i < _s.size()) {
            const char c = _s[_i];
            if (c == '\\') {
                _i += 2;
                continue;
            }
            if (c == '\'') {
                const size_t end = _s.find('\'', _i + 1);
                _i = end == std::string_view::npos ? _s.size() : end + 1;
                continue;
            }
            if (c == '"') {
                ++_i;
                while (_i < _s.size() && _s[_i] != '"') _i += _s[_i] == '\\' ? 2 : 1;
                ++_i;
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                const std::string_view inner = _s.substr(start, _i - start);
                ++_i;
                return inner;
            }
            ++_i;
        }
        // Also brings the position back when a step over an escaped character went past the end.
        _i = _s.size();
        return _s.substr(start);
    }

    void endWord() {
        if (!_inWord) return;
        if (_hereDocumentNext) {
            // The delimiter is stored without its quotes, so "<<'EOF'" ends at a plain EOF line.
            _hereDocuments.push_back({_word.text, _hereDocumentNext == 2});
            _hereDocumentNext = 0;
        }
        Token token;
        token.word = std::move(_word);
        _tokens.push_back(std::move(token));
        dropWord();
    }

    void dropWord() {
        _word = Word{};
        _inWord = false;
        _quotedWord = false;
    }

    // After a line break: the bodies of the here-documents begun on that line.
    void skipHereDocuments() {
        // Bodies follow each other in the order of their operators: for "cat <<A <<B" the lines up
        // to A go first, then those up to B. A missing delimiter consumes the rest of the text.
        for (const auto& [delimiter, stripTabs] : _hereDocuments) {
            while (_i < _s.size()) {
                size_t end = _s.find('\n', _i);
                if (end == std::string_view::npos) end = _s.size();
                std::string_view line = _s.substr(_i, end - _i);
                _i = end == _s.size() ? end : end + 1;
                if (stripTabs)
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                if (line == delimiter) break;
            }
        }
        _hereDocuments.clear();
    }

    std::string_view _s;
    size_t _i = 0;
    Word _word;
    bool _inWord = false;
    bool _quotedWord = false;
    int _hereDocumentNext = 0;  // 1: the next word ends a here-document, 2: with tabs stripped
    std::vector<std::pair<std::string, bool>> _hereDocuments;
    std::vector<Token> _tokens;
};

bool isRedirection(const std::string& op) {
    return op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>" || op == "<" ||
           op == "<<" || op == "<<-" || op == "<<<" || op == "<&" || op == ">&" || op == "<>";
}

}  // namespace

// Commands joined by "|" or "|&" share a pipeline number: "a | b; c" gives 0, 0, 1. Numbers can
// have gaps, since parentheses and empty commands raise them too, so only equality is meaningful.
std::vector<SimpleCommand> parseScript(std::string_view text) {
    std::vector<SimpleCommand> commands;
    SimpleCommand current;
    int pipeline = 0;
    auto finish = [&] {
        // A command of redirections alone, such as "> file", is kept, as it still acts on the
        // file.
        if (!current.words.empty() || !current.redirects.empty()) {
            current.pipeline = pipeline;
            commands.push_back(std::move(current));
        }
        current = SimpleCommand{};
    };
    std::vector<Token> tokens = Tokenizer(text).run();
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& token = tokens[i];
        if (!token.isOperator) {
            current.words.push_back(std::move(token.word));
            continue;
        }
        if (isRedirection(token.op)) {
            Redirect redirect{token.op, {}};
            // The target is taken out of the token stream so that it does not count as an
            // argument. With no word after the operator it stays empty.
            if (i + 1 < tokens.size() && !tokens[i + 1].isOperator)
                redirect.target = std::move(tokens[++i].word);
            current.redirects.push_back(std::move(redirect));
            continue;
        }
        // Must come before the number is raised, because the command just ended belongs to the old
        // pipeline.
        finish();
        if (token.op != "|" && token.op != "|&") ++pipeline;
    }
    finish();
    return commands;
}

}  // namespace pellwyn::risk
