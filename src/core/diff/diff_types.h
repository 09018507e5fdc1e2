#pragma once
// The records of the live-changes view: one changed path (DiffFile) with its hunks (DiffHunk) and
// their lines (DiffLine), and the safety level of a change.
//
// A list of files is published as one immutable object behind a shared pointer: a reader keeps
// the pointer it was given and detects a newer list by comparing pointers.
//
// UI-free (Qt Core only).

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellwyn::diff {

struct DiffLine {
    QChar type;  // '+' added, '-' removed, ' ' context
    QString text;
    std::optional<int> lineNumber;  // in the new version of the file; none for removed lines
};

struct DiffHunk {
    QList<DiffLine> lines;
};

enum class SafetyLevel { Safe, Flag, Block };

// "safe", "flag" or "block".
QString safetyLevelName(SafetyLevel level);

struct DiffFile {
    // Relative to the top level of the work tree, as git's status lists it, with git's C-style
    // quoting undone (so a name with a space or a non-ASCII letter reads as the file is named).
    QString path;
    int additions = 0;
    int deletions = 0;
    QList<DiffHunk> hunks;
    bool isNew = false;      // untracked ("??") or added ("A")
    bool isDeleted = false;  // deleted ("D")

    // Judged afresh from the name, the flags and the line counts on every call.
    SafetyLevel safetyLevel() const;
};

// The level of a change to `path`: secrets block, risky files and large changes are flagged,
// everything else is safe. Only the last segment of the path, lower-cased, is looked at.
SafetyLevel safetyLevel(const QString& path, bool isNew, bool isDeleted, int additions,
                        int deletions);

using DiffFileList = std::vector<DiffFile>;
using DiffFiles = std::shared_ptr<const DiffFileList>;

// Wraps a finished list for publication. A list holding many lines is freed on a worker thread
// when its last reader lets go, so dropping a large diff never stalls the thread that drops it.
DiffFiles publishFiles(DiffFileList files);
// An empty list object of its own (a new identity).
DiffFiles emptyFiles();

}  // namespace pellwyn::diff
