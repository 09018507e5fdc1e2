#include "core/diff/git_process.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace pellwyn::diff {

namespace {

QProcess* startGit(QObject* owner, const QString& directory, const QStringList& arguments,
                   const QProcessEnvironment& environment,
                   std::function<void(const GitResult&)> done, bool keepErrors = false) {
    auto* process = new QProcess(owner);
    process->setProgram(QStringLiteral("git"));
    process->setArguments(arguments);
    process->setWorkingDirectory(directory);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    if (!keepErrors) process->setStandardErrorFile(QProcess::nullDevice());

    // Exactly one of the two handlers reports: a program that started ends with `finished`, one
    // that could not be started only with `errorOccurred(FailedToStart)`.
    auto callback = std::make_shared<std::function<void(const GitResult&)>>(std::move(done));
    auto chunks = std::make_shared<QByteArrayList>();
    // Taken as it arrives, so the process never holds the whole output in its own buffer.
    QObject::connect(process, &QProcess::readyReadStandardOutput, owner, [process, chunks] {
        QByteArray piece = process->readAllStandardOutput();
        if (!piece.isEmpty()) chunks->append(std::move(piece));
    });
    QObject::connect(process, &QProcess::finished, owner,
                     [process, callback, chunks](int exitCode, QProcess::ExitStatus status) {
                         GitResult result;
                         result.started = true;
                         result.exitCode = status == QProcess::NormalExit ? exitCode : -1;
                         QByteArray rest = process->readAllStandardOutput();
                         if (!rest.isEmpty()) chunks->append(std::move(rest));
                         result.chunks = std::move(*chunks);
                         chunks->clear();
                         result.errorOutput = process->readAllStandardError();
                         process->deleteLater();
                         if (*callback) (*callback)(result);
                     });
    // Queued, so that a git missing from PATH reports after the start has returned.
    QObject::connect(
        process, &QProcess::errorOccurred, owner,
        [process, callback](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            GitResult result;
            result.error = QStringLiteral("git could not be started: ") + process->errorString();
            process->deleteLater();
            if (*callback) (*callback)(result);
        },
        Qt::QueuedConnection);
    process->start();
    return process;
}

}  // namespace

qsizetype GitResult::outputSize() const {
    qsizetype size = 0;
    for (const QByteArray& c : chunks) size += c.size();
    return size;
}

QByteArray GitResult::output() const {
    if (chunks.size() == 1) return chunks.front();
    QByteArray all;
    all.reserve(outputSize());
    for (const QByteArray& c : chunks) all += c;
    return all;
}

QProcess* runGit(QObject* owner, const QString& directory, const QStringList& arguments,
                 std::function<void(const GitResult&)> done) {
    // A poll only reads: without this, `git status` refreshes the index through index.lock, which
    // a git command the user runs meanwhile finds held, and which a poll ended early leaves behind.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    return startGit(owner, directory, arguments, environment, std::move(done));
}

void abandonGit(QProcess* process) {
    if (!process) return;
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    process->kill();
}

namespace {

// The first line git complained with, else what the exit code says.
QString failureLine(const QString& command, const GitResult& r) {
    if (!r.started) return r.error;
    for (const QByteArray& line : r.errorOutput.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty()) return QStringLiteral("git %1: %2").arg(command, text);
    }
    return QStringLiteral("git %1 failed (exit code %2)").arg(command).arg(r.exitCode);
}

}  // namespace

void revertFile(QObject* owner, const QString& directory, const QString& path,
                std::function<void(const RevertResult&)> done) {
    // Without this, git reads the name as a pathspec: a file named ":!a.txt" or ":(glob)**"
    // would restore every file the pattern matches.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    auto finish = [done = std::move(done)](RevertResult result) {
        if (done) done(result);
    };
    auto run = [owner, directory, environment](const QStringList& arguments,
                                               std::function<void(const GitResult&)> then) {
        startGit(owner, directory, arguments, environment, std::move(then), true);
    };
    // What git knows of the file decides how it is reverted.
    run({QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
         QStringLiteral("--untracked-files=all"), QStringLiteral("--"), path},
        [run, finish, path](const GitResult& status) {
            if (!status.started || status.exitCode != 0) {
                finish({false, failureLine(QStringLiteral("status"), status), false});
                return;
            }
            const QByteArray entry = status.output();
            if (entry.size() < 3) {
                finish({false, QStringLiteral("%1 has no uncommitted changes").arg(path), false});
                return;
            }
            const char index = entry.at(0);
            const char tree = entry.at(1);
            if (index == '?' && tree == '?') {
                finish({true, QString(), true});
                return;
            }
            if (index == 'A' || index == 'R' || index == 'C') {
                // Not in the last commit: out of the index, the file itself for the caller.
                run({QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("--force"),
                     QStringLiteral("--quiet"), QStringLiteral("--"), path},
                    [finish](const GitResult& r) {
                        if (r.started && r.exitCode == 0)
                            finish({true, QString(), true});
                        else
                            finish({false, failureLine(QStringLiteral("rm --cached"), r), false});
                    });
                return;
            }
            run({QStringLiteral("checkout"), QStringLiteral("HEAD"), QStringLiteral("--"), path},
                [finish](const GitResult& r) {
                    if (r.started && r.exitCode == 0)
                        finish({true, QString(), false});
                    else
                        finish({false, failureLine(QStringLiteral("checkout"), r), false});
                });
        });
}

}  // namespace pellwyn::diff
