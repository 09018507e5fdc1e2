/*
 * Runs a scan in two stages: a pool thread does the blocking file work, then a queued call on the
 * application object's thread starts the git commands, whose callback hands the result over. A
 * shared ProjectScan travels through the stages, so the lambdas copy a pointer and not the
 * listing. scanProject holds the owner through a QPointer and tests it again after the thread
 * change and after git; once it is gone, the chain ends without calling back.
 */
#include "core/project/project_scan.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <memory>

#include "core/diff/git_process.h"

namespace pellwyn::project {

void detectGit(QObject* owner, const QString& directory, ProjectInfo info,
               std::function<void(ProjectInfo)> done) {
    auto state = std::make_shared<ProjectInfo>(std::move(info));
    diff::runGit(
        owner, directory,
        {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")},
        [owner, directory, state, done = std::move(done)](const diff::GitResult& branch) {
            // A repository without commits fails here: no git information at all.
            if (!branch.started || branch.exitCode != 0) {
                done(std::move(*state));
                return;
            }
            // The output ends in a newline, which trimmed removes. With a detached HEAD git prints
            // "HEAD", and that text becomes the branch.
            state->branch = QString::fromLocal8Bit(branch.output()).trimmed();
            diff::runGit(
                owner, directory, {QStringLiteral("status"), QStringLiteral("--porcelain")},
                [state, done](const diff::GitResult& status) {
                    // When status fails, the branch is still reported and gitStatus gets no lines.
                    if (status.started && status.exitCode == 0) {
                        const QStringList lines =
                            QString::fromLocal8Bit(status.output()).split(QLatin1Char('\n'));
                        // Lines are stored untrimmed because the leading space in " M file" is
                        // part of the status code. The test drops the empty piece that split
                        // leaves after the last newline.
                        for (const QString& line : lines)
                            if (!line.trimmed().isEmpty()) state->gitStatus << line;
                    }
                    done(std::move(*state));
                });
        });
}

void scanProject(QObject* owner, const QString& directory, qsizetype listLimit,
                 std::function<void(std::optional<ProjectScan>)> done) {
    QPointer<QObject> guard(owner);
    auto callback =
        std::make_shared<std::function<void(std::optional<ProjectScan>)>>(std::move(done));
    // File tests, reads and the listing: a large directory or a slow disk must not hold up the
    // user interface.
    QThreadPool::globalInstance()->start([guard, directory, listLimit, callback] {
        auto scan = std::make_shared<std::optional<ProjectScan>>();
        if (std::optional<Listing> listing = listDirectory(directory, listLimit)) {
            *scan = ProjectScan{directory, detectProjectFiles(directory), std::move(*listing)};
        }
        // Back on the application's thread; the owner is only looked at there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, scan, callback] {
                QObject* owner = guard.data();
                if (!owner) return;
                if (!scan->has_value()) {
                    (*callback)(std::nullopt);
                    return;
                }
                ProjectInfo files = (*scan)->info;
                detectGit(owner, (*scan)->directory, std::move(files),
                          [guard, scan, callback](ProjectInfo info) {
                              // The owner may have been destroyed while git was running, so the
                              // earlier test is not enough.
                              if (!guard) return;
                              (*scan)->info = std::move(info);
                              (*callback)(std::move(*scan));
                          });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace pellwyn::project
