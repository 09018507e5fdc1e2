#pragma once
// Runs git as a child process: started directly by name from the application's PATH (no shell),
// in a given directory, with the application's environment, awaited without blocking. Only the
// exit code and the standard output are used; standard error is discarded.
//
// UI-free (Qt Core only).

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

namespace pellwyn::diff {

struct GitResult {
    bool started = false;  // false: git could not be started (see error)
    int exitCode = -1;     // -1 also when git crashed
    // The standard output in the pieces it was read in: a large output is never copied into one
    // block on the thread that runs git, only where it is read.
    QByteArrayList chunks;
    QString error;

    qsizetype outputSize() const;
    QByteArray output() const;  // the pieces joined
};

// Starts git with `arguments` in `directory`; `done` runs on `owner`'s thread once it has ended.
// The process is a child of `owner`; returns it so that the caller may cut it loose.
QProcess* runGit(QObject* owner, const QString& directory, const QStringList& arguments,
                 std::function<void(const GitResult&)> done);

// Drops the callbacks of a git process and kills it; it deletes itself once reaped, so neither
// the owner's destruction nor a stop waits for git to end.
void abandonGit(QProcess* process);

// Restores `path` (relative to the work tree's top level `directory`) from the index:
// "git checkout -- <path>". Names are taken literally, never as patterns, so a file called
// ":!a.txt" reverts only itself, not every file but a.txt. The outcome is ignored; `done`
// (optional) runs when git has ended.
void revertFile(QObject* owner, const QString& directory, const QString& path,
                std::function<void()> done = {});

}  // namespace pellwyn::diff
