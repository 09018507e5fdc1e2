#include "core/ai/env_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::ai {

namespace {

bool isNameStart(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool isNameChar(QChar c) {
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

QString lookUp(const QString& name, const EnvMap& earlier, const QProcessEnvironment& environment) {
    if (auto it = earlier.constFind(name); it != earlier.constEnd()) return *it;
    return environment.value(name);  // empty when not set
}

// Replaces "$NAME" and "${NAME}"; a "$" that does not start a reference stays as it is. The result
// holds at most `limit` characters: references that double a value line after line would otherwise
// grow it without bound.
QString expand(const QString& value, const EnvMap& earlier, const QProcessEnvironment& environment,
               qsizetype limit) {
    QString out;
    out.reserve(std::min(value.size(), limit));
    auto add = [&](QStringView piece) {
        out.append(piece.left(std::max<qsizetype>(0, limit - out.size())));
    };
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n && out.size() < limit) {
        const QChar c = value.at(i);
        if (c != u'$' || i + 1 >= n) {
            out.append(c);
            ++i;
            continue;
        }
        if (value.at(i + 1) == u'{') {
            qsizetype j = i + 2;
            if (j < n && isNameStart(value.at(j))) {
                while (j < n && isNameChar(value.at(j))) ++j;
                if (j < n && value.at(j) == u'}') {
                    add(lookUp(value.mid(i + 2, j - i - 2), earlier, environment));
                    i = j + 1;
                    continue;
                }
            }
        } else if (isNameStart(value.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(value.at(j))) ++j;
            add(lookUp(value.mid(i + 1, j - i - 1), earlier, environment));
            i = j;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

}  // namespace

std::optional<EnvMap> parseEnvText(const QByteArray& utf8, const QProcessEnvironment& environment) {
    // Stateless: a sequence cut off at the end of the file counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    if (decoder.hasError()) return std::nullopt;

    EnvMap map;
    // What expansion may add over the whole file, beyond the file's own text: enough for any
    // real file, and a bound on the memory that many capped values could take together.
    qsizetype expansionLeft = kMaxEnvExpansion;
    for (QString line : splitLines(text)) {
        const bool endsWithQuote = line.endsWith(u'\'') || line.endsWith(u'"');
        if (!endsWithQuote) {
            if (const qsizetype hash = line.indexOf(u'#'); hash >= 0) line.truncate(hash);
        }
        line = line.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (line.isEmpty() || eq < 0) continue;

        const QString name = line.left(eq).remove(QStringLiteral("export")).trimmed();
        if (name.isEmpty()) continue;

        QString value = line.mid(eq + 1).trimmed();
        bool singleQuoted = false;
        if (value.size() >= 2) {
            const QChar first = value.front();
            if ((first == u'\'' || first == u'"') && value.back() == first) {
                singleQuoted = first == u'\'';
                value = value.mid(1, value.size() - 2).trimmed();
            }
        }
        if (!singleQuoted) {
            const qsizetype before = value.size();
            value = expand(value, map, environment,
                           std::min(kMaxEnvValueLength, before + expansionLeft));
            expansionLeft -= std::max<qsizetype>(0, value.size() - before);
        }
        map.insert(name, value);
    }
    return map;
}

std::optional<EnvMap> readEnvFile(const QString& path, const QProcessEnvironment& environment) {
    // Opened without blocking (a FIFO would otherwise wait for a writer), then checked on the open
    // descriptor, so what is read is the regular file that was checked.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(kMaxEnvFileSize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    bool failed = false;
    while (got < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        got += r;
    }
    ::close(fd);
    if (failed) return std::nullopt;
    bytes.truncate(got);
    if (got > kMaxEnvFileSize) {
        // The read stops at the limit; the line it cuts through is ignored with everything after.
        bytes.truncate(kMaxEnvFileSize);
        const qsizetype lastBreak = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
        bytes.truncate(lastBreak + 1);
    }
    return parseEnvText(bytes, environment);
}

QStringList settingsFiles(const QProcessEnvironment& environment) {
    const QString home = environment.value(QStringLiteral("HOME"));
    const QString xdg = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    const QString configHome =
        !xdg.isEmpty() ? xdg : (!home.isEmpty() ? home + QStringLiteral("/.config") : QString());
    QStringList files;
    if (!configHome.isEmpty()) files << configHome + QStringLiteral("/orvane/ai.env");
    if (!home.isEmpty())
        files << home + QStringLiteral("/.pellwyn/.env") << home + QStringLiteral("/.env");
    return files;
}

std::optional<QString> settingValue(const QString& name, const QProcessEnvironment& environment) {
    if (environment.contains(name)) return environment.value(name);
    for (const QString& path : settingsFiles(environment)) {
        if (!QFileInfo::exists(path)) continue;
        const std::optional<EnvMap> map = readEnvFile(path, environment);
        if (!map) continue;
        if (auto it = map->constFind(name); it != map->constEnd()) return *it;
    }
    return std::nullopt;
}

}  // namespace pellwyn::ai
