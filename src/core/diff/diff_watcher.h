#pragma once
// DiffWatcher: the uncommitted changes of one git work tree, polled every 2 seconds.
//
// A poll runs, in the watcher's directory: the repository test ("rev-parse --show-toplevel"),
// "status --porcelain", and, for at most 100 changed paths, "diff --unified=3 HEAD" (before the
// first commit, the unstaged diff and the staged diff joined instead). It turns their output
// into DiffFile records and publishes a new list object whenever it has one; a clean tree that
// was clean before publishes nothing.
//
// One poll at a time: a tick that finds the previous poll still waiting for git is skipped, so a
// slow git in a large repository never piles up processes. A large diff is read on a worker
// thread; the event loop only starts the programs and takes the finished list.
//
// A watcher is bound to its directory for life: started once, polled until stopped, then
// dropped. After stop() nothing more is published, also not by a poll that was under way.
//
// UI-free (Qt Core only).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/diff/diff_types.h"
#include "core/diff/git_process.h"

class QProcess;
class QTimer;

namespace pellwyn::diff {

class DiffWatcher : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollPeriodMs = 2000;
    // Above this many changed paths no diff is run: files are listed without hunks.
    static constexpr int kMaxDiffPaths = 100;
    // Diff texts larger than this are read on a worker thread.
    static constexpr qsizetype kWorkerParseBytes = 128 * 1024;

    explicit DiffWatcher(const QString& directory, QObject* parent = nullptr);
    ~DiffWatcher() override;

    const QString& directory() const { return _directory; }
    // The last published list; a new object at each publication, never changed afterwards.
    DiffFiles files() const { return _files; }
    bool isGitRepo() const { return _isGitRepo; }
    // What went wrong in the last poll that failed; a later good poll does not clear it.
    std::optional<QString> lastError() const { return _lastError; }
    bool isStopped() const { return _stopped; }
    bool isPolling() const { return _polling; }

    // Polls at once, then every `periodMs`.
    void start(int periodMs = kPollPeriodMs);
    void stop();
    // One poll now; false (nothing started) when stopped or while a poll is under way.
    bool refresh();

  signals:
    void changes(pellwyn::diff::DiffFiles files);
    // A poll ended, whatever it found (tests and measurements wait for it).
    void pollFinished();

  private:
    // Runs the next git command of the poll; a git that cannot be started ends the poll.
    void _runGit(const QStringList& arguments, std::function<void(const GitResult&)> next);
    void _onRepositoryTest(const GitResult& result);
    void _onStatus(const GitResult& result);
    void _build(QByteArrayList diff);
    void _publish(DiffFiles files);
    void _fail(const QString& error);
    void _endPoll();

    QString _directory;
    QTimer* _timer = nullptr;
    DiffFiles _files;
    bool _isGitRepo = false;
    std::optional<QString> _lastError;
    bool _stopped = false;
    bool _polling = false;
    // The git program of the poll under way (one at a time).
    QPointer<QProcess> _git;
    // The status lines of the poll under way, kept while its diffs run.
    QStringList _lines;
};

}  // namespace pellwyn::diff
