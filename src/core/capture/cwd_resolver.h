#pragma once
// CwdResolver: a process's current directory from the process table (on Linux read from /proc
// directly, elsewhere through "lsof" and "pgrep"), and the top directory of the git work tree that
// holds a directory (through "git").
//
// The programs are started directly by name from the application's PATH, with the application's
// environment, and awaited asynchronously; only their exit code and standard output are used.
// Every failure (a missing program, a non-zero exit code, output that cannot be used, a directory
// that no longer exists, a program still running after the time limit) becomes an empty result.
// Results arrive through callbacks on the thread that owns the resolver; once the resolver is
// destroyed, pending callbacks are never called.
//
// UI-free (Qt Core only).

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pellwyn::capture {

class CwdResolver : public QObject {
    Q_OBJECT
  public:
    using DirectoryCallback = std::function<void(std::optional<QString>)>;
    using PidsCallback = std::function<void(QList<qint64>)>;

    explicit CwdResolver(QObject* parent = nullptr);
    ~CwdResolver() override;

    // The current directory of `pid`, else of the first of its direct children that has one.
    void resolve(qint64 pid, DirectoryCallback done);
    // The top directory of the git work tree containing `directory`, without a trailing newline.
    void findGitRoot(const QString& directory, DirectoryCallback done);

    // Linux: the same answers read from /proc without starting a program (the kernel's own link
    // and child lists). Whether /proc serves them here; the current directory of `pid` (none when
    // it cannot be read or was deleted); its direct children in increasing order, as pgrep lists
    // them.
    static bool hasProcessTable();
    static std::optional<QString> processTableCwd(qint64 pid);
    static QList<qint64> processTableChildren(qint64 pid);
    // Off: resolve() uses the programs even where /proc serves (tests compare the two).
    void setUseProcessTable(bool use) { _useProcessTable = use; }

    // The direct children of `pid`, in the order "pgrep -P" lists them.
    void getChildPids(qint64 pid, PidsCallback done);
    // The current directory of `pid` as "lsof" reports it, if that directory exists.
    void lsofCwd(qint64 pid, DirectoryCallback done);

    // Whether a path is a directory. It is asked off the UI thread (a dead network mount can keep
    // it waiting for minutes); replaceable for tests.
    using DirectoryCheck = std::function<bool(const QString& path)>;
    void setDirectoryCheck(DirectoryCheck check) { _isDirectory = std::move(check); }

    // Programs still running (for tests and shutdown checks).
    int runningProcesses() const;

    // Each program gets this long. One still running then ("lsof" stuck on an unreachable network
    // file system) is killed and counts as failed, so that every poll ends and the next one can
    // run.
    static constexpr int kTimeLimitMs = 2000;
    int timeLimitMs() const { return _timeLimitMs; }
    void setTimeLimitMs(int ms) { _timeLimitMs = ms; }

  private:
    using Finished = std::function<void(bool ok, const QByteArray& output)>;
    // Runs `program` with `arguments`; `ok` is true when it started and exited normally with 0.
    void _run(const QString& program, const QStringList& arguments, const QString& workingDirectory,
              Finished done);
    // Results that need no program still arrive asynchronously, like all others.
    void _later(std::function<void()> call);
    // The first of the paths that is a directory, checked off the UI thread.
    void _firstDirectory(QStringList paths, DirectoryCallback done);
    void _tryChildren(QList<qint64> children, int index, DirectoryCallback done);

    int _timeLimitMs = kTimeLimitMs;
    DirectoryCheck _isDirectory;
    bool _useProcessTable = true;
};

}  // namespace pellwyn::capture
