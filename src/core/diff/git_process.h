#pragma once
// Runs git as a child process: started directly by name from the application's PATH (no shell),
// in a given directory, with the application's environment, awaited without blocking. Only the
// exit code and the standard output are used; standard error is discarded. A run only reads: its
// optional locks are off, so it never takes the index lock a git command of the user's needs.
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
    QByteArray errorOutput;  // standard error, only where it was asked for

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

// What a revert did.
struct RevertResult {
    bool ok = false;
    // One line saying what went wrong (git's first line of complaint), when not ok.
    QString error;
    // The file is new to git (untracked, or added and now taken out of the index again): git
    // cannot restore it, so the caller removes it from the work tree (to the trash, or after
    // asking).
    bool removeFile = false;
};

// Throws away the uncommitted changes of `path` (relative to the work tree's top level
// `directory`): a tracked file gets its committed content back, staged changes included ("git
// checkout HEAD -- <path>"); a file added to the index is taken out of it again ("git rm --cached")
// and, like an untracked one, left for the caller to remove. Names are taken literally, never as
// patterns, so a file called ":!a.txt" reverts only itself, not every file but a.txt. `done`
// (optional) runs once, when git has ended.
void revertFile(QObject* owner, const QString& directory, const QString& path,
                std::function<void(const RevertResult&)> done = {});

}  // namespace pellwyn::diff
