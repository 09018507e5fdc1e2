#include "diff/git_process.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace pellwyn::diff {

namespace {

QProcess* startGit(QObject* owner, const QString& directory, const QStringList& arguments,
                   const QProcessEnvironment& environment,
                   std::function<void(const GitResult&)> done) {
    auto* process = new QProcess(owner);
    process->setProgram(QStringLiteral("git"));
    process->setArguments(arguments);
    process->setWorkingDirectory(directory);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());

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
    return startGit(owner, directory, arguments, QProcessEnvironment::systemEnvironment(),
                    std::move(done));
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

void revertFile(QObject* owner, const QString& directory, const QString& path,
                std::function<void()> done) {
    // Without this, git reads the name as a pathspec: a file named ":!a.txt" or ":(glob)**"
    // would restore every file the pattern matches.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    startGit(owner, directory, {QStringLiteral("checkout"), QStringLiteral("--"), path},
             environment, [done = std::move(done)](const GitResult&) {
                 if (done) done();
             });
}

}  // namespace pellwyn::diff
