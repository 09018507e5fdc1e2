/*
 * Polls a directory with git and publishes the list of changed files. One poll runs as a chain of
 * callbacks: refresh() tests for a repository, _onRepositoryTest() asks for the status,
 * _onStatus() for the diff, and _build() parses it and publishes. _polling keeps a second poll
 * from starting meanwhile, and _endPoll() clears it and reports the end. _lines carries the status
 * lines from _onStatus() to _build(). Small diffs are parsed on the spot, large ones on a pool
 * thread.
 */
#include "core/diff/diff_watcher.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <memory>

#include "core/diff/diff_parse.h"

namespace pellwyn::diff {

namespace {

// A null `files` means the build failed; `error` then holds the reason, if there is one.
struct Built {
    DiffFiles files;
    QString error;
};

Built buildList(const QStringList& lines, const QByteArrayList& diff) {
    Built built;
    // Exceptions become an error text here because this may run on a pool thread, which an
    // exception must not leave.
    try {
        QByteArray bytes;
        if (diff.size() == 1) {
            // A lone chunk is shared instead of copied; several are joined into space reserved
            // once.
            bytes = diff.front();
        } else {
            qsizetype size = 0;
            for (const QByteArray& c : diff) size += c.size();
            bytes.reserve(size);
            for (const QByteArray& c : diff) bytes += c;
        }
        const QString text = QString::fromLocal8Bit(bytes);
        built.files = publishFiles(buildFiles(lines, text));
    } catch (const std::exception& e) {
        built.error = QString::fromLocal8Bit(e.what());
    }
    return built;
}

QStringList gitArgs(std::initializer_list<const char*> args) {
    QStringList list;
    for (const char* a : args) list << QString::fromLatin1(a);
    return list;
}

}  // namespace

DiffWatcher::DiffWatcher(const QString& directory, QObject* parent)
    : QObject(parent), _directory(directory), _files(emptyFiles()) {}

DiffWatcher::~DiffWatcher() {
    // A git still running is killed and reaped on its own; nothing waits for it here.
    for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly))
        abandonGit(process);
}

void DiffWatcher::start(int periodMs) {
    // Cleared first, since refresh() refuses to run while stopped. Calling start() again keeps the
    // timer and only restarts it with the new period.
    _stopped = false;
    refresh();
    if (!_timer) {
        _timer = new QTimer(this);
        connect(_timer, &QTimer::timeout, this, [this] {
            if (!_stopped) refresh();
        });
    }
    _timer->start(periodMs);
}

void DiffWatcher::stop() {
    _stopped = true;
    if (_timer) {
        _timer->stop();
        // Deleted later because stop() can be reached from within this timer's own timeout signal,
        // through a handler of pollFinished().
        _timer->deleteLater();
        _timer = nullptr;
    }
    abandonGit(_git);
    _git = nullptr;
}

bool DiffWatcher::refresh() {
    // A tick that falls into a running poll is dropped, not queued.
    if (_stopped || _polling) return false;
    _polling = true;
    if (!QFileInfo(_directory).isDir()) {
        // A directory that went away changes nothing: the last list and flags stay.
        _endPoll();
        return true;
    }
    _runGit(gitArgs({"rev-parse", "--show-toplevel"}),
            [this](const GitResult& r) { _onRepositoryTest(r); });
    return true;
}

void DiffWatcher::_runGit(const QStringList& arguments,
                          std::function<void(const GitResult&)> next) {
    _git = runGit(this, _directory, arguments, [this, next = std::move(next)](const GitResult& r) {
        // Cleared before `next` runs, because `next` may start another git and store it in _git.
        _git = nullptr;
        if (_stopped) return;
        // Only a git that could not be started fails here; exit codes are left to `next`, as each
        // step reads them differently.
        if (!r.started) {
            _fail(r.error);
            return;
        }
        next(r);
    });
}

void DiffWatcher::_onRepositoryTest(const GitResult& result) {
    if (result.exitCode != 0) {
        _isGitRepo = false;
        // An empty list is published only when files were shown before, so repeated polls outside
        // a repository stay silent.
        if (!_files->empty()) _publish(emptyFiles());
        _endPoll();
        return;
    }
    _isGitRepo = true;
    _runGit(gitArgs({"status", "--porcelain"}), [this](const GitResult& r) { _onStatus(r); });
}

void DiffWatcher::_onStatus(const GitResult& result) {
    // A failed status says nothing about the tree, so the last list stays.
    if (result.exitCode != 0) {
        _endPoll();
        return;
    }
    _lines = statusLines(QString::fromLocal8Bit(result.output()));
    if (_lines.isEmpty()) {
        // A tree that was clean already publishes nothing.
        if (!_files->empty()) _publish(emptyFiles());
        _endPoll();
        return;
    }
    if (_lines.size() > kMaxDiffPaths) {
        // With too many paths the diff is skipped: the files are still listed, but without hunks
        // and with zero counts.
        _build({});
        return;
    }
    _runGit(gitArgs({"diff", "--unified=3", "HEAD"}), [this](const GitResult& head) {
        if (head.exitCode == 0) {
            _build(head.chunks);
            return;
        }
        // No commit yet: the unstaged changes, then the staged ones; each change is in one.
        _runGit(gitArgs({"diff", "--unified=3"}), [this](const GitResult& unstaged) {
            QByteArrayList joined = unstaged.chunks;
            // The newline makes sure the first staged "diff --git" begins a line of its own; the
            // hunk reader ignores an empty line.
            joined.append(QByteArrayLiteral("\n"));
            _runGit(gitArgs({"diff", "--unified=3", "--cached"}),
                    [this, joined](const GitResult& staged) { _build(joined + staged.chunks); });
        });
    });
}

void DiffWatcher::_build(QByteArrayList diff) {
    // Taken out of the member so that the worker can own the lines without touching this object.
    QStringList lines = std::move(_lines);
    _lines.clear();
    qsizetype size = 0;
    for (const QByteArray& c : diff) size += c.size();
    if (size <= kWorkerParseBytes) {
        Built built = buildList(lines, diff);
        if (!built.error.isEmpty()) {
            _fail(built.error);
            return;
        }
        _publish(built.files);
        _endPoll();
        return;
    }
    // Decoding and reading a large diff takes tens of milliseconds: done on a worker, so the
    // event loop only takes the finished list.
    auto promise = std::make_shared<QPromise<Built>>();
    auto* watcher = new QFutureWatcher<Built>(this);
    // Connected before setFuture(), so that a quick finish cannot be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // A promise destroyed unfinished cancels its future and leaves no result; the empty Built
        // then leads to _fail().
        const Built built = watcher->future().resultCount() > 0 ? watcher->result() : Built{};
        watcher->deleteLater();
        if (_stopped) return;
        if (!built.files) {
            _fail(built.error.isEmpty() ? QStringLiteral("diff could not be read") : built.error);
            return;
        }
        _publish(built.files);
        _endPoll();
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, lines = std::move(lines), diff = std::move(diff)]() mutable {
            promise->addResult(buildList(lines, diff));
            // The text goes here too, not on the event loop.
            diff.clear();
            promise->finish();
        });
}

void DiffWatcher::_publish(DiffFiles files) {
    if (_stopped) return;
    _files = std::move(files);
    emit changes(_files);
}

void DiffWatcher::_fail(const QString& error) {
    // The published list stays as it was; only the error text changes.
    _lastError = error;
    _endPoll();
}

void DiffWatcher::_endPoll() {
    // Cleared before the signal, so a handler of pollFinished() can call refresh() directly.
    _polling = false;
    if (!_stopped) emit pollFinished();
}

}  // namespace pellwyn::diff
