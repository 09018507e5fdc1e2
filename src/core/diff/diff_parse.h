#pragma once
// Reading git's output: porcelain status lines, and the hunks of unified diffs.
//
// Status: one line per changed path, two status characters, a separator and the path. Paths with
// spaces, quotes, backslashes, control characters or non-ASCII bytes come C-quoted
// ("a b.txt", "\303\251.txt"); they are unquoted here, in the status and in the diff's section
// headers alike, so that a path finds its own section.
//
// Diff: a path owns every section whose "diff --git" header ends with " b/<path>"; its hunks are
// those sections' hunks in text order. A hunk starts at a "@@ -a,b +c,d @@" line and numbers its
// added and context lines from c; file header, index, mode and "\ No newline" lines never become
// hunk lines.
//
// UI-free (Qt Core only).

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

#include "core/diff/diff_types.h"

namespace pellwyn::diff {

// Undoes git's C-style quoting of every double-quoted stretch of `text` (escapes \a \b \t \n \v
// \f \r \" \\ and octal bytes, read as UTF-8); text outside quotes stays as it is. A rename entry
// "\"a b\" -> \"c d\"" becomes "a b -> c d".
QString unquoteGitPaths(QStringView text);

struct StatusEntry {
    QString code;  // the two status characters, trimmed: "M", "??", "A", "D", "AM", ...
    QString path;  // everything after the separator, trimmed and unquoted
};

// The lines of `git status --porcelain` output whose trimmed text is not empty.
QStringList statusLines(const QString& output);
// One status line; none for a line shorter than three characters.
std::optional<StatusEntry> parseStatusLine(const QString& line);

// The hunks of `path` in a combined diff text, found by scanning the whole text once.
QList<DiffHunk> parseHunksForFile(QStringView diffText, const QString& path);

// The whole diff text read once, its sections indexed by the paths their headers name; gives
// every path the same hunks as parseHunksForFile, without a scan per path.
class DiffSections {
  public:
    explicit DiffSections(QStringView diffText);
    QList<DiffHunk> hunksFor(const QString& path) const;
    int sectionCount() const { return int(_sections.size()); }

  private:
    std::vector<QList<DiffHunk>> _sections;
    QHash<QString, QList<int>> _byPath;  // every " b/" suffix of a header -> its sections
};

// The files of one poll: one per status line of three characters or more, in order, with the
// hunks and line counts the diff text gives their paths.
DiffFileList buildFiles(const QStringList& statusLines, QStringView diffText);

}  // namespace pellwyn::diff
