#include "capture/cwd_detector.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <cstring>
#include <utility>

namespace pellwyn {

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

bool isAsciiWordByte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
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

void CwdDetector::ansiStrip(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    // Once a search for BEL has failed, no operating system command after that point can end.
    std::size_t noBellFrom = std::string_view::npos;
    while (i < n) {
        const std::size_t esc = in.find('\x1B', i);
        if (esc == std::string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        out.append(in.substr(i, esc - i));
        if (esc + 1 < n && in[esc + 1] == '[') {
            std::size_t j = esc + 2;
            while (j < n && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) ++j;
            if (j < n && ((in[j] >= 'A' && in[j] <= 'Z') || (in[j] >= 'a' && in[j] <= 'z'))) {
                i = j + 1;
                continue;
            }
        } else if (esc + 1 < n && in[esc + 1] == ']' &&
                   (noBellFrom == std::string_view::npos || esc + 2 < noBellFrom)) {
            const std::size_t bell = in.find('\x07', esc + 2);
            if (bell != std::string_view::npos) {
                i = bell + 1;
                continue;
            }
            noBellFrom = esc + 2;
        }
        // Not a sequence that is removed: the escape character stays and the scan goes on after it.
        out.push_back('\x1B');
        i = esc + 1;
    }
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

std::optional<PromptDirectory> CwdDetector::detect(std::string_view chunk) {
    // Every pattern needs an "@"; removing sequences never adds one.
    if (std::memchr(chunk.data(), '@', chunk.size()) == nullptr) return std::nullopt;

    ansiStrip(chunk, _stripped);
    const std::size_t at = _stripped.find('@');
    if (at == std::string::npos) return std::nullopt;

    // A match begins with the word right before its "@", so nothing before the last ASCII
    // non-word character ahead of the first "@" can take part in one: the patterns look neither
    // behind nor at line starts, so searching from there finds the same first match.
    std::size_t from = at;
    while (from > 0) {
        const auto b = static_cast<unsigned char>(_stripped[from - 1]);
        if (b < 0x80 && !isAsciiWordByte(b)) break;
        --from;
    }
    const QString text =
        QString::fromUtf8(_stripped.data() + from, static_cast<qsizetype>(_stripped.size() - from));

    QRegularExpressionMatch m = homePattern().match(text);
    if (!m.hasMatch()) m = absolutePattern().match(text);
    if (m.hasMatch()) {
        const QString path = m.captured(1).trimmed();
        PromptDirectory found;
        found.kind = PromptDirectory::Kind::Path;
        found.path = expandPath(path, _environment ? _environment() : CwdEnvironment{});
        found.name = directoryName(path);
        return found;
    }

    m = nameOnlyPattern().match(text);
    if (!m.hasMatch()) return std::nullopt;
    PromptDirectory found;
    found.kind = PromptDirectory::Kind::NameOnly;
    found.name = m.captured(1);
    return found;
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

}  // namespace pellwyn
