#include "core/capture/cwd_detector.h"

#include "core/capture/text_scan.h"
#include "core/text/escape_tokenizer.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <array>
#include <cstring>
#include <utility>

namespace pellwyn::capture {

namespace {

// Prompt patterns, built once and shared by every tab. \w and \s are Unicode-aware, so a user or
// host of letters, digits and underscores in any script matches, but a host name with "-" or "."
// does not.
QRegularExpression makePattern(const char* source) {
    QRegularExpression re(QString::fromLatin1(source),
                          QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

const QRegularExpression& homePattern() {
    static const QRegularExpression re = makePattern(R"(\w+@\w+\s+(~(?:/[^\s]*)?)(?:\s|$))");
    return re;
}

const QRegularExpression& absolutePattern() {
    static const QRegularExpression re = makePattern(R"(\w+@\w+\s+(/[^\s]+?)(?:\s|$))");
    return re;
}

const QRegularExpression& nameOnlyPattern() {
    static const QRegularExpression re =
        makePattern(R"(\w+@\w+\s+([\w][\w.\-]*)(?:\s+(?:via|on)\s))");
    return re;
}

}  // namespace

CwdEnvironment CwdEnvironment::fromProcess() {
    CwdEnvironment env;
    if (qEnvironmentVariableIsSet("HOME")) env.home = qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("USER")) env.user = qEnvironmentVariable("USER");
    return env;
}

CwdDetector::CwdDetector() : CwdDetector(&CwdEnvironment::fromProcess) {}

CwdDetector::CwdDetector(EnvironmentProvider environment) : _environment(std::move(environment)) {}

namespace {

// The sequences are read as stored text reads them (an OSC runs to the first BEL after it).
constexpr text::EscapeRules kPromptRules{false, false, text::StringEnd::OscToFirstBel};

// Colours and cursor moves (digits and semicolons, then a letter) and operating-system commands
// ended by BEL are removed from a prompt; nothing else is.
bool removedFromPrompt(std::string_view in, const text::EscapeToken& t) {
    if (!t.complete) return false;
    if (t.kind == text::EscapeKind::Osc) return t.endedByBel;
    if (t.kind != text::EscapeKind::Csi || !t.plainParameters) return false;
    const char final = in[t.end - 1];
    return (final >= 'A' && final <= 'Z') || (final >= 'a' && final <= 'z');
}

}  // namespace

void CwdDetector::ansiStrip(std::string_view in, std::string& out) {
    // Written through a pointer into a buffer of the input's size (the result is never longer):
    // coloured output has a sequence every few characters, and appending each short stretch to
    // a string costs more than the copying itself.
    out.resize(in.size());
    char* const begin = out.data();
    char* w = begin;
    text::EscapeTokenizer<char> tokens(in, kPromptRules);
    for (text::EscapeToken t; tokens.next(t);) {
        if (removedFromPrompt(in, t)) continue;
        // Text stays. Of a sequence that is not removed, the escape character stays and the scan
        // goes on after it.
        const std::size_t keep = t.kind == text::EscapeKind::Text ? t.size() : 1;
        std::memcpy(w, in.data() + t.begin, keep);
        w += keep;
        if (keep != t.size()) tokens.resumeAt(t.begin + 1);
    }
    out.resize(static_cast<std::size_t>(w - begin));
}

std::string CwdDetector::ansiStrip(std::string_view in) {
    std::string out;
    ansiStrip(in, out);
    return out;
}

QString CwdDetector::expandPath(const QString& path, const CwdEnvironment& environment) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    QString home;
    if (environment.home && !environment.home->isEmpty()) {
        home = *environment.home;
    } else if (environment.user && !environment.user->isEmpty()) {
        home = QStringLiteral("/Users/") + *environment.user;
    } else {
        return QString();
    }
    return home + path.mid(1);
}

QString CwdDetector::directoryName(const QString& path) {
    if (path == QLatin1String("~") || path == QLatin1String("~/")) return QStringLiteral("~");
    if (path == QLatin1String("/")) return QStringLiteral("/");
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? path : last;
}

// Character classes exactly as the prompt patterns see them: every code point is classified once
// by the same regular expression engine (Unicode \w and \s), so the cheap scans below can never
// disagree with the patterns.
std::uint8_t CwdDetector::_classify(char32_t cp) {
    static const QRegularExpression word(QStringLiteral("\\A\\w\\z"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression space(QStringLiteral("\\A\\s\\z"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    auto ask = [](char32_t c) -> std::uint8_t {
        const QString one = QString::fromUcs4(&c, 1);
        return static_cast<std::uint8_t>((word.match(one).hasMatch() ? kWord : 0) |
                                         (space.match(one).hasMatch() ? kSpace : 0));
    };
    if (cp < 0x80) {
        static const std::array<std::uint8_t, 0x80> ascii = [&] {
            std::array<std::uint8_t, 0x80> table{};
            for (char32_t c = 0; c < 0x80; ++c) table[c] = ask(c);
            return table;
        }();
        return ascii[cp];
    }
    if (const auto it = _classes.find(cp); it != _classes.end()) return it->second;
    const std::uint8_t classes = ask(cp);
    if (_classes.size() < kMaxCachedClasses) _classes.emplace(cp, classes);
    return classes;
}

namespace {

// The code point of `text` at `i` and its length.
struct CodePoint {
    char32_t cp;
    std::size_t length;
};

CodePoint codePointAt(std::string_view text, std::size_t i) {
    std::size_t length = 1;
    const char32_t cp = detail::decodeAt(text, i, length);
    return {cp, length};
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> CwdDetector::_candidate(std::string_view text,
                                                                           std::size_t at,
                                                                           int pattern) {
    const std::size_t size = text.size();
    auto isWord = [&](char32_t cp) { return (_classify(cp) & kWord) != 0; };
    auto isSpace = [&](char32_t cp) { return (_classify(cp) & kSpace) != 0; };

    // A word character right before the "@"; the window starts with it.
    if (at == 0) return std::nullopt;
    std::size_t begin = at - 1;
    while (begin > 0 && at - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
        --begin;
    const CodePoint before = codePointAt(text, begin);
    if (begin + before.length != at || !isWord(before.cp)) return std::nullopt;

    // \w+ then \s+: both runs must be taken whole, since a word character is never white space.
    std::size_t i = at + 1;
    std::size_t count = 0;
    for (CodePoint c; i < size && isWord((c = codePointAt(text, i)).cp); i += c.length) ++count;
    if (count == 0) return std::nullopt;
    count = 0;
    for (CodePoint c; i < size && isSpace((c = codePointAt(text, i)).cp); i += c.length) ++count;
    if (count == 0 || i >= size) return std::nullopt;

    // The end of the window after the run of non-space characters from `j`: one past the white
    // space character that ends it, or the end of the text.
    auto tokenEnd = [&](std::size_t j, std::size_t* tokenLength) -> std::size_t {
        std::size_t n = 0;
        while (j < size) {
            const CodePoint c = codePointAt(text, j);
            if (isSpace(c.cp)) {
                if (tokenLength) *tokenLength = n;
                return j + c.length;
            }
            j += c.length;
            ++n;
        }
        if (tokenLength) *tokenLength = n;
        return size;
    };

    switch (pattern) {
        case kHome: {
            // "~" alone or "~/..." as a whole token.
            if (text[i] != '~') return std::nullopt;
            const std::size_t j = i + 1;
            if (j >= size) return std::make_pair(begin, size);
            if (text[j] == '/') return std::make_pair(begin, tokenEnd(j, nullptr));
            const CodePoint c = codePointAt(text, j);
            if (!isSpace(c.cp)) return std::nullopt;
            return std::make_pair(begin, j + c.length);
        }
        case kAbsolute: {
            // "/" and at least one more character, as a whole token.
            if (text[i] != '/') return std::nullopt;
            std::size_t length = 0;
            const std::size_t end = tokenEnd(i, &length);
            if (length < 2) return std::nullopt;
            return std::make_pair(begin, end);
        }
        default: {
            // A name of word characters, dots and dashes taken whole, white space, then "via" or
            // "on" and one white space character.
            CodePoint c = codePointAt(text, i);
            if (!isWord(c.cp)) return std::nullopt;
            std::size_t j = i;
            while (j < size) {
                c = codePointAt(text, j);
                if (!isWord(c.cp) && c.cp != U'.' && c.cp != U'-') break;
                j += c.length;
            }
            count = 0;
            for (; j < size && isSpace((c = codePointAt(text, j)).cp); j += c.length) ++count;
            if (count == 0) return std::nullopt;
            const std::string_view rest = text.substr(j);
            if (rest.substr(0, 3) == "via") {
                j += 3;
            } else if (rest.substr(0, 2) == "on") {
                j += 2;
            } else {
                return std::nullopt;
            }
            if (j >= size) return std::nullopt;
            c = codePointAt(text, j);
            if (!isSpace(c.cp)) return std::nullopt;
            return std::make_pair(begin, j + c.length);
        }
    }
}

std::optional<PromptDirectory> CwdDetector::detect(std::string_view chunk) {
    std::string_view text = chunk;
    // From the end: the last line break is usually a line's length away.
    const std::size_t lineBreak = chunk.rfind('\n');
    if (lineBreak != std::string_view::npos) {
        text = chunk.substr(lineBreak + 1);
        _line.clear();
    } else if (!_line.empty() && _line.size() + chunk.size() <= kMaxCarriedLine) {
        _line.append(chunk);
        text = _line;
    }
    bool atEnd = false;
    std::optional<PromptDirectory> found = _search(text, &atEnd);
    // A finished prompt ends the line's scan: what follows it on the line is typed text. One that
    // runs to the end of the text may still go on.
    if ((found && !atEnd) || text.size() > kMaxCarriedLine) {
        _line.clear();
    } else if (text.data() != _line.data()) {
        _line.assign(text);
    }
    return found;
}

std::optional<PromptDirectory> CwdDetector::search(std::string_view text) {
    bool atEnd = false;
    return _search(text, &atEnd);
}

std::optional<PromptDirectory> CwdDetector::_search(std::string_view chunk, bool* atEnd) {
    // Every pattern needs an "@"; removing sequences never adds one. Most chunks end here.
    if (std::memchr(chunk.data(), '@', chunk.size()) == nullptr) return std::nullopt;

    std::string_view text = chunk;
    if (std::memchr(chunk.data(), '\x1B', chunk.size()) != nullptr) {
        ansiStrip(chunk, _stripped);
        text = _stripped;
    }
    _ats.clear();
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1))
        _ats.push_back(at);

    // Each pattern is searched over the whole text before the next one is tried, and its first
    // match wins. A match is tied to the "@" after its user word, so the "@"s are tried in order:
    // cheap scans reject those where the pattern cannot match, and the pattern itself runs only
    // on the few characters around one that passes. It never looks behind or at line starts, and
    // the window ends where the match must end, so it finds what a search of the whole text
    // would find.
    static const QRegularExpression* const patterns[] = {&homePattern(), &absolutePattern(),
                                                         &nameOnlyPattern()};
    for (int pattern : {kHome, kAbsolute, kNameOnly}) {
        for (const std::size_t at : _ats) {
            const auto window = _candidate(text, at, pattern);
            if (!window) continue;
            const QString part =
                QString::fromUtf8(text.data() + window->first,
                                  static_cast<qsizetype>(window->second - window->first));
            const QRegularExpressionMatch m =
                patterns[pattern]->match(part, 0, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch()) continue;

            *atEnd = window->second == text.size() && m.capturedEnd(0) == part.size();
            PromptDirectory found;
            if (pattern == kNameOnly) {
                found.kind = PromptDirectory::Kind::NameOnly;
                found.name = m.captured(1);
            } else {
                const QString path = m.captured(1).trimmed();
                found.kind = PromptDirectory::Kind::Path;
                found.path = expandPath(path, _environment ? _environment() : CwdEnvironment{});
                found.name = directoryName(path);
            }
            return found;
        }
    }
    return std::nullopt;
}

CwdChange cwdChangeFromPrompt(const PromptDirectory& prompt, const QString& title,
                              const QString& cwd) {
    CwdChange change;
    if (!prompt.name.isEmpty() && prompt.name != title) change.title = prompt.name;
    if (prompt.kind == PromptDirectory::Kind::NameOnly) {
        change.pollNow = true;
    } else if (!prompt.path.isEmpty() && prompt.path != cwd) {
        change.cwd = prompt.path;
    }
    return change;
}

CwdChange cwdChangeFromPoll(const QString& directory, const QString& title, const QString& cwd) {
    CwdChange change;
    if (directory.isEmpty() || directory == cwd) return change;
    change.cwdFirst = true;
    change.cwd = directory;
    const QString name = directory.mid(directory.lastIndexOf(QLatin1Char('/')) + 1);
    if (!name.isEmpty() && name != title) change.title = name;
    return change;
}

void applyCwdChange(const CwdChange& change, QString& title, QString& cwd,
                    const std::function<void()>& onChanged,
                    const std::function<void(const QString&)>& onCwdChanged,
                    const std::function<void()>& pollNow) {
    if (change.cwdFirst && change.cwd) cwd = *change.cwd;
    if (change.title) {
        title = *change.title;
        if (onChanged) onChanged();
    }
    if (change.cwd) {
        if (!change.cwdFirst) cwd = *change.cwd;
        // The callback gets its own copy: it may well change the tab's fields again.
        const QString directory = *change.cwd;
        if (onCwdChanged) onCwdChanged(directory);
    }
    if (change.pollNow && pollNow) pollNow();
}

}  // namespace pellwyn::capture
