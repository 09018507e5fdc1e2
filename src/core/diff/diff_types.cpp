/*
 * Rates how risky a change is and wraps finished file lists for sharing. The rating works from the
 * file name, the flags and the line counts, and the first rule that matches decides.
 * publishFiles() also chooses how the list will be freed, by its number of lines.
 */
#include "core/diff/diff_types.h"

#include <QThreadPool>

namespace pellwyn::diff {

namespace {

// Lists above this many lines are freed off the caller's thread.
constexpr qsizetype kFreeOnWorkerLines = 20000;

}  // namespace

QString safetyLevelName(SafetyLevel level) {
    switch (level) {
        case SafetyLevel::Block:
            return QStringLiteral("block");
        case SafetyLevel::Flag:
            return QStringLiteral("flag");
        case SafetyLevel::Safe:
            break;
    }
    return QStringLiteral("safe");
}

// The order of the rules is part of the result. ".env.test" blocks because secrets come before
// tests, and a deleted "test_config.yml" is safe because tests come before deletions and
// configuration.
SafetyLevel safetyLevel(const QString& path, bool isNew, bool isDeleted, int additions,
                        int deletions) {
    // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and keeps the whole path.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    auto equals = [&](const char* text) { return name == QLatin1String(text); };
    auto startsWith = [&](const char* text) { return name.startsWith(QLatin1String(text)); };
    auto endsWith = [&](const char* text) { return name.endsWith(QLatin1String(text)); };
    auto contains = [&](const char* text) { return name.contains(QLatin1String(text)); };

    // Secrets first: they block even as new or deleted files.
    if (equals(".env") || startsWith(".env.") || contains("credential") || contains("secret"))
        return SafetyLevel::Block;
    if (isNew) return SafetyLevel::Safe;
    // Tests and documentation are safe even when deleted.
    if (contains("test") || contains("spec") || endsWith(".md") || equals("readme") ||
        equals("changelog") || equals("license"))
        return SafetyLevel::Safe;
    if (isDeleted) return SafetyLevel::Flag;
    // Configuration, build, container, CI and deployment files.
    if (contains("config") || endsWith(".yml") || endsWith(".yaml") || equals("dockerfile") ||
        contains("docker-compose") || contains("ci") || contains("deploy") || contains("makefile"))
        return SafetyLevel::Flag;
    // Exactly 100 changed lines still pass: 60 + 40 is safe, 60 + 41 is flagged.
    if (additions + deletions > 100) return SafetyLevel::Flag;
    return SafetyLevel::Safe;
}

SafetyLevel DiffFile::safetyLevel() const {
    // The diff:: prefix is needed because the member's name hides the free function inside the
    // class.
    return diff::safetyLevel(path, isNew, isDeleted, additions, deletions);
}

DiffFiles publishFiles(DiffFileList files) {
    qsizetype lines = 0;
    // Counted before the move below, which takes the contents out of `files`.
    for (const DiffFile& file : files)
        for (const DiffHunk& hunk : file.hunks) lines += hunk.lines.size();
    auto* list = new DiffFileList(std::move(files));
    if (lines < kFreeOnWorkerLines) return DiffFiles(list);
    // Runs when the last shared pointer goes, on whichever thread that happens; it only queues the
    // delete on the global pool. With 19999 lines the list is freed in place instead.
    return DiffFiles(list, [](const DiffFileList* big) {
        QThreadPool::globalInstance()->start([big] { delete big; });
    });
}

DiffFiles emptyFiles() {
    // A new object on each call, so that readers comparing pointers notice the change.
    return std::make_shared<const DiffFileList>();
}

}  // namespace pellwyn::diff
