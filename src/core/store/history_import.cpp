/*
 * Splits the raw bytes into lines and turns them into commands in file order, choosing a format
 * for each line, not for the file. An extended head gives both start and duration, a "#<digits>"
 * line gives a start for the line after it, and anything else is a plain command. Times are read
 * in seconds and handed on in milliseconds.
 */
#include "core/store/history_import.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellwyn::store {

namespace {

// zsh writes bytes from 0x83 up as 0x83 followed by the byte with bit 5 flipped.
QByteArray unmetafy(const QByteArray& line) {
    // A pair such as 0x83 0xA3 decodes to 0x83, since 0xA3 ^ 0x20 = 0x83. A 0x83 that ends the
    // line has no partner and is kept as it is.
    if (!line.contains('\x83')) return line;
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\x83' && i + 1 < line.size())
            out += char(line[++i] ^ 0x20);
        else
            out += line[i];
    }
    return out;
}

std::optional<qint64> digitsOf(QByteArrayView text) {
    if (text.isEmpty()) return std::nullopt;
    // toLongLong() alone would also take a sign or surrounding spaces; with this check, only
    // values too large for qint64 are left for `ok` to refuse.
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// ": 1700000000:5;command": the start in seconds, the elapsed seconds and where the command
// begins.
struct ExtendedHead {
    qint64 start = 0;
    qint64 elapsed = 0;
    qsizetype commandAt = 0;
};

std::optional<ExtendedHead> extendedHead(const QByteArray& line) {
    if (!line.startsWith(": ")) return std::nullopt;
    const qsizetype colon = line.indexOf(':', 2);
    const qsizetype semicolon = line.indexOf(';', 2);
    // Also covers a missing semicolon, as -1 is below any colon found. In ": 1700000000:5;ls" the
    // colon is at 12 and the semicolon at 14, so the command begins at 15.
    if (colon < 0 || semicolon < colon) return std::nullopt;
    const auto start = digitsOf(QByteArrayView(line).sliced(2, colon - 2));
    const auto elapsed = digitsOf(QByteArrayView(line).sliced(colon + 1, semicolon - colon - 1));
    if (!start || !elapsed) return std::nullopt;
    return ExtendedHead{*start, *elapsed, semicolon + 1};
}

void add(std::vector<ImportedCommand>& out, const QByteArray& text, std::optional<qint64> startMs,
         std::optional<qint64> durationMs) {
    const QString command = QString::fromUtf8(text);
    // Trimming serves this test only; the command keeps its own leading and trailing spaces.
    if (command.trimmed().isEmpty()) return;
    out.push_back(ImportedCommand{command, startMs, durationMs});
}

}  // namespace

std::vector<ImportedCommand> parseShellHistory(const QByteArray& content) {
    std::vector<ImportedCommand> out;
    QList<QByteArray> lines = content.split('\n');
    // A file ending in a newline splits into one empty element too many.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    std::optional<qint64> bashTime;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = unmetafy(lines[i]);
        if (line.endsWith('\r')) line.chop(1);
        if (const auto head = extendedHead(line)) {
            QByteArray command = line.mid(head->commandAt);
            // A backslash at the end continues the command on the next line.
            while (command.endsWith('\\') && i + 1 < lines.size()) {
                // The backslash gives way to a newline: "a\" followed by "b" becomes "a\nb". On
                // the last line of the file the backslash stays.
                command.chop(1);
                command += '\n' + unmetafy(lines[++i]);
            }
            add(out, command, head->start * 1000, head->elapsed * 1000);
            continue;
        }
        if (line.startsWith('#')) {
            // A '#' line that is not all digits falls through and is stored as a command.
            if (const auto seconds = digitsOf(QByteArrayView(line).sliced(1))) {
                bashTime = *seconds * 1000;
                continue;
            }
        }
        // The exchange uses the time up, so it dates one line and cannot leak to later ones.
        add(out, line, std::exchange(bashTime, std::nullopt), std::nullopt);
    }
    return out;
}

}  // namespace pellwyn::store
