/*
 * Reads git's status lines and unified diff text into files with hunks and line counts.
 * buildFiles() indexes the diff once through DiffSections, then takes each status line through
 * parseStatusLine() and looks its path up in that index. Paths from the status and from section
 * headers both go through unquoteGitPaths(), since the lookup compares them as plain text.
 * HunkReader does the line work for the index and for parseHunksForFile() alike, which keeps their
 * hunks the same.
 */
#include "core/diff/diff_parse.h"

#include <QRegularExpression>

namespace pellwyn::diff {

namespace {

// Calls `onLine` for every line of `text` split at "\n" (the last one may be empty).
template <typename F>
void forEachLine(QStringView text, F&& onLine) {
    // Text that ends in a newline gives one more, empty call: "a\n" yields "a" and then "". The
    // lines are views into the text, so a callback must copy what it keeps.
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            onLine(text.mid(start));
            return;
        }
        onLine(text.mid(start, end - start));
        start = end + 1;
    }
}

// Built once and reused. The second group is the first line number in the new version: "@@ -3,7
// +5,8 @@" captures 5. The counts are optional because git leaves out a count of one, as in "@@ -1
// +1 @@".
const QRegularExpression& hunkHeader() {
    static const QRegularExpression pattern(QStringLiteral(R"(@@ -(\d+),?\d* \+(\d+),?\d* @@)"));
    return pattern;
}

// Lines inside a hunk carry a leading '+', '-' or space, so file content that reads "diff --git"
// is not taken for a header.
bool isSectionHeader(QStringView line) {
    return line.startsWith(QLatin1String("diff --git"));
}

// A section header as plain text: git quotes the names of unusual paths there too.
QString plainHeader(QStringView line) {
    return line.contains(QLatin1Char('"')) ? unquoteGitPaths(line) : line.toString();
}

// The hunk lines of one section, fed line by line after its header.
class HunkReader {
  public:
    // Keeps a reference to the list, which must stay in place for as long as the reader is fed.
    explicit HunkReader(QList<DiffHunk>& out) : _out(out) {}
    // The next section header closes the open hunk.
    void closeHunk() { _hunk = nullptr; }
    // Lines before the first "@@" are dropped because no hunk is open yet. That is why closeHunk()
    // must run between sections: otherwise the "--- a/x" and "+++ b/x" lines of the next file
    // would count as a removed and an added line.
    void feed(QStringView line) {
        if (line.startsWith(QLatin1String("@@"))) {
            const QRegularExpressionMatch m = hunkHeader().match(line);
            if (!m.hasMatch()) return;
            _out.append(DiffHunk{});
            // Appending may move the list's elements, so the pointer is taken afresh after each
            // append.
            _hunk = &_out.last();
            _next = m.capturedView(2).toInt();
            return;
        }
        if (!_hunk || line.isEmpty()) return;
        const QChar type = line.front();
        if (type == QLatin1Char('+') || type == QLatin1Char(' ')) {
            // Only added and context lines advance the number. After "+5,8", the lines " a", "-b",
            // "+c" get 5, none and 6.
            _hunk->lines.append(DiffLine{type, line.mid(1).toString(), _next});
            ++_next;
        } else if (type == QLatin1Char('-')) {
            _hunk->lines.append(DiffLine{type, line.mid(1).toString(), std::nullopt});
        }
    }

  private:
    QList<DiffHunk>& _out;
    DiffHunk* _hunk = nullptr;
    int _next = 0;
};

int octalDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('7') ? c.unicode() - '0' : -1;
}

}  // namespace

// Copies text outside quotes one character at a time and gathers each quoted stretch as bytes. The
// bytes are decoded together because one character can span several escapes: "\303\251" is
// 3*64+0*8+3 = 195 and 2*64+5*8+1 = 169, the two UTF-8 bytes of "é".
QString unquoteGitPaths(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('"')) {
            out.append(text[i++]);
            continue;
        }
        // A quoted stretch: its bytes are collected and read as UTF-8 at the closing quote.
        qsizetype j = i + 1;
        QByteArray bytes;
        bool closed = false;
        while (j < text.size()) {
            const QChar c = text[j];
            if (c == QLatin1Char('"')) {
                closed = true;
                break;
            }
            // A backslash at the very end of the text has nothing to escape and is kept as a plain
            // character.
            if (c != QLatin1Char('\\') || j + 1 >= text.size()) {
                bytes.append(text.mid(j, 1).toUtf8());
                ++j;
                continue;
            }
            const QChar e = text[j + 1];
            if (octalDigit(e) >= 0 && j + 3 < text.size() && octalDigit(text[j + 2]) >= 0 &&
                octalDigit(text[j + 3]) >= 0) {
                bytes.append(char(octalDigit(e) * 64 + octalDigit(text[j + 2]) * 8 +
                                  octalDigit(text[j + 3])));
                j += 4;
                continue;
            }
            // Zero marks an escape that is not in the table, which works because no listed escape
            // stands for a zero byte. Such a pair is kept whole, backslash included.
            char plain = 0;
            switch (e.unicode()) {
                case 'a':
                    plain = '\a';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'v':
                    plain = '\v';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                default:
                    break;
            }
            if (plain) {
                bytes.append(plain);
            } else {
                bytes.append(text.mid(j, 2).toUtf8());
            }
            j += 2;
        }
        if (!closed) {
            // Not git's quoting after all: the text stays as it was.
            out.append(text.mid(i));
            break;
        }
        out.append(QString::fromUtf8(bytes));
        i = j + 1;
    }
    return out;
}

QStringList statusLines(const QString& output) {
    QStringList lines;
    forEachLine(output, [&](QStringView line) {
        // The line is kept untrimmed, since parseStatusLine() reads by column and a leading space
        // is part of the code.
        if (!line.trimmed().isEmpty()) lines.append(line.toString());
    });
    return lines;
}

std::optional<StatusEntry> parseStatusLine(const QString& line) {
    if (line.size() < 3) return std::nullopt;
    // " M src/a.cpp" gives "M" and "src/a.cpp". Trimming comes before unquoting, so that spaces
    // inside the quotes remain part of the name.
    return StatusEntry{line.left(2).trimmed(), unquoteGitPaths(QStringView(line).mid(3).trimmed())};
}

QList<DiffHunk> parseHunksForFile(QStringView diffText, const QString& path) {
    // The leading space and "b/" tie the match to the start of a path: "a.txt" does not match a
    // header that ends with " b/data.txt".
    const QString suffix = QStringLiteral(" b/") + path;
    QList<DiffHunk> hunks;
    HunkReader reader(hunks);
    bool inFile = false;
    forEachLine(diffText, [&](QStringView line) {
        if (isSectionHeader(line)) {
            inFile = plainHeader(line).endsWith(suffix);
            reader.closeHunk();
            return;
        }
        if (inFile) reader.feed(line);
    });
    return hunks;
}

DiffSections::DiffSections(QStringView diffText) {
    std::optional<HunkReader> reader;
    forEachLine(diffText, [&](QStringView line) {
        if (isSectionHeader(line)) {
            const int index = int(_sections.size());
            // Growing the vector may move its lists and leave the old reader's reference dangling,
            // so a new reader is set on the new last list before another line is fed.
            _sections.emplace_back();
            reader.emplace(_sections.back());
            // Every path the header ends with, as the per-path rule would test it.
            const QString header = plainHeader(line);
            // A path may itself contain " b/". The header "diff --git a/x b/y b/x b/y" is filed
            // under "y b/x b/y", "x b/y" and "y", the same paths that the endsWith() test in
            // parseHunksForFile() accepts.
            for (qsizetype at = header.indexOf(QLatin1String(" b/")); at >= 0;
                 at = header.indexOf(QLatin1String(" b/"), at + 1)) {
                _byPath[header.mid(at + 3)].append(index);
            }
            return;
        }
        if (reader) reader->feed(line);
    });
}

QList<DiffHunk> DiffSections::hunksFor(const QString& path) const {
    const auto found = _byPath.constFind(path);
    if (found == _byPath.constEnd()) return {};
    if (found->size() == 1) return _sections[size_t(found->front())];
    QList<DiffHunk> hunks;
    // Indexes were added while reading, so the hunks join in text order. A path has several
    // sections when, for example, unstaged and staged diffs were put together.
    for (int index : *found) hunks.append(_sections[size_t(index)]);
    return hunks;
}

DiffFileList buildFiles(const QStringList& lines, QStringView diffText) {
    const DiffSections sections(diffText);
    DiffFileList files;
    files.reserve(size_t(lines.size()));
    for (const QString& line : lines) {
        std::optional<StatusEntry> entry = parseStatusLine(line);
        if (!entry) continue;
        DiffFile file;
        file.path = std::move(entry->path);
        file.isNew = entry->code == QLatin1String("??") || entry->code == QLatin1String("A");
        file.isDeleted = entry->code == QLatin1String("D");
        file.hunks = sections.hunksFor(file.path);
        // Counts come from the hunks alone, so a path without a section in the diff, such as an
        // untracked file, keeps zero for both.
        for (const DiffHunk& hunk : file.hunks) {
            for (const DiffLine& l : hunk.lines) {
                if (l.type == QLatin1Char('+')) ++file.additions;
                if (l.type == QLatin1Char('-')) ++file.deletions;
            }
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace pellwyn::diff
