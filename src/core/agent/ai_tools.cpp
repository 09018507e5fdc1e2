/*
 * Reads files and lists directories for an agent, and turns text from outside into something a
 * terminal can print. The two terminal functions resolve the given path against the working
 * directory, check what is there, and return either the finished text or the red line built by
 * cannot. Both clean names and contents before adding their own escape sequences, because cleaning
 * afterwards would strip the colours as well. The functions share no state; the others are small
 * checks and conversions on strings.
 */
#include "core/agent/ai_tools.h"

#include "core/text/code_fence.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::agent {

namespace {

// C1 counts too, because some terminals take 0x9b alone as the start of a control sequence, just
// like ESC followed by '['.
bool isControl(char32_t c) {
    if (c == U'\n' || c == U'\r' || c == U'\t') return false;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Opens a regular file for reading without ever blocking: a FIFO or a device is refused before
// anything is read from it. -1 when it cannot be read.
int openRegularFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK lets open return at once on a FIFO without a writer, where a plain read-only open
    // would wait. O_NOCTTY keeps a terminal device from becoming the controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    // The open descriptor is checked, not the path, so the file tested is the very one read even
    // if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
}

// Up to `limit` bytes from the start of the file; false on a read error.
bool readHead(int fd, qsizetype limit, QByteArray& out, bool& atEnd) {
    // Sized up front so that read can write straight into the buffer, then cut to what arrived.
    // atEnd turns true only when read returns 0, so a file of exactly `limit` bytes is not
    // reported as at its end.
    out.resize(limit);
    qsizetype got = 0;
    atEnd = false;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(limit - got));
        if (n < 0) {
            // A signal that arrives before any data is not a read error, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            atEnd = true;
            break;
        }
        got += n;
    }
    out.truncate(got);
    return true;
}

QString cannot(const char* what, const QString& path) {
    return QStringLiteral("\r\n\x1B[31m  ") + QLatin1String(what) + sanitizeOutsideText(path) +
           QStringLiteral("\x1B[0m");
}

}  // namespace

QString sanitizeOutsideText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Surrogates pass unit by unit: the control characters are all single units, so half of a
        // pair can never be one.
        if (!c.isSurrogate() && isControl(c.unicode())) continue;
        out += c;
    }
    return out;
}

bool holdsControlCharacters(const QString& command) {
    for (const QChar c : command) {
        const char16_t u = c.unicode();
        if (u == u'\n') continue;
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) return true;
    }
    return false;
}

QString proposalDisplay(const QString& command) {
    if (!command.contains(QLatin1Char('\n'))) return command;
    const QStringList lines = command.split(QLatin1Char('\n'));
    QString out;
    // Numbers are right-aligned to three places. The command's line is appended after arg() has
    // run, so a "%1" inside the command is not taken for a placeholder.
    for (qsizetype i = 0; i < lines.size(); ++i)
        out += QStringLiteral("\r\n  %1  ").arg(i + 1, 3) + lines[i];
    return out;
}

QString displayText(const QString& text) {
    const QString clean = sanitizeOutsideText(text);
    QString out;
    out.reserve(clean.size());
    for (qsizetype i = 0; i < clean.size(); ++i) {
        // "a\nb\r\nc" becomes "a\r\nb\r\nc": only the first line feed lacks its carriage return.
        if (clean.at(i) == QLatin1Char('\n') && (i == 0 || clean.at(i - 1) != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += clean.at(i);
    }
    return out;
}

QString cleanPendingCommand(const QString& text) {
    return text::stripCodeFence(text);
}

QString paneLabelFromCommand(const QString& command) {
    const qsizetype space = command.indexOf(QLatin1Char(' '));
    return space < 0 ? command : command.left(space);
}

QString resolveToolPath(const QString& path, const QString& workingDirectory) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    return workingDirectory + QLatin1Char('/') + path;
}

QString readFileForTerminal(const QString& path, const QString& workingDirectory) {
    const int fd = openRegularFile(resolveToolPath(path, workingDirectory));
    if (fd < 0) return cannot("Cannot read: ", path);
    // 500 characters take at most 2000 bytes of UTF-8; four more show whether a 501st exists.
    const qsizetype limit = qsizetype(kReadFileShownChars) * 4 + 4;
    QByteArray head;
    bool atEnd = false;
    const bool ok = readHead(fd, limit, head, atEnd);
    ::close(fd);
    if (!ok) return cannot("Cannot read: ", path);

    // A sequence cut at the end of what was read is left pending, not counted as an error; at the
    // end of the file (stateless decoding) it is one.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           atEnd ? QStringDecoder::Flag::Stateless : QStringDecoder::Flag::Default);
    const QString decoded = decoder.decode(head);
    if (decoder.hasError()) return cannot("Cannot read: ", path);

    // Counted in UTF-32 so that an emoji is one character and the cut never splits a surrogate
    // pair: 500 emoji are 1000 QChars and still shown whole.
    const std::u32string chars = decoded.toStdU32String();
    QString content;
    if (chars.size() > size_t(kReadFileShownChars)) {
        content = QString::fromStdU32String(chars.substr(0, size_t(kReadFileShownChars))) +
                  QStringLiteral("...");
    } else {
        content = decoded;
    }
    return QStringLiteral("\r\n\x1B[90m  ── ") + sanitizeOutsideText(path) +
           QStringLiteral(" ──\x1B[0m\r\n") + displayText(content);
}

QString listFilesForTerminal(const QString& path, const QString& workingDirectory) {
    const QString directory = resolveToolPath(path, workingDirectory);
    const QFileInfo info(directory);
    // Listing needs the read permission, and looking at the entries, as isDir does below, needs
    // the execute permission.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return cannot("Cannot list: ", path);

    // By the entry's full path, in character-code order (not the locale's).
    std::vector<std::pair<std::u32string, QString>> entries;
    QDirIterator it(directory,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QString entry = it.next();
        entries.emplace_back(entry.toStdU32String(), std::move(entry));
    }
    const size_t shown = std::min(entries.size(), size_t(kListFilesShownEntries));
    // Only the entries to be shown are sorted to the front; of 5000, the other 4980 stay
    // unordered. The UTF-32 key gives code-point order, which comparing UTF-16 units would not for
    // characters beyond the first plane.
    std::partial_sort(entries.begin(), entries.begin() + qsizetype(shown), entries.end());

    QStringList lines;
    for (size_t i = 0; i < shown; ++i) {
        const QString& entry = entries[i].second;
        const QString name =
            sanitizeOutsideText(entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1));
        if (QFileInfo(entry).isDir())
            lines << QStringLiteral("  📁 ") + name + QLatin1Char('/');
        else
            lines << QStringLiteral("  📄 ") + name;
    }
    return QStringLiteral("\r\n") + lines.join(QStringLiteral("\r\n"));
}

}  // namespace pellwyn::agent
