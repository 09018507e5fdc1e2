#include "core/capture/cwd_resolver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <QDir>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include <limits.h>
#include <unistd.h>

namespace pellwyn::capture {

namespace {

const char* const kRunningTag = "pellwynCwdResolverRun";

}  // namespace

CwdResolver::CwdResolver(QObject* parent)
    : QObject(parent), _isDirectory([](const QString& path) { return QFileInfo(path).isDir(); }) {}

CwdResolver::~CwdResolver() {
    // Deleting a running QProcess waits for it to end. Instead, each program still running is
    // cut loose: its callbacks are dropped, it is killed, and it deletes itself once reaped.
    const auto processes = findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    for (QProcess* process : processes) {
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) continue;
        process->setParent(nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QObject::connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
        process->kill();
    }
}

int CwdResolver::runningProcesses() const {
    int count = 0;
    for (const QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly))
        if (process->property(kRunningTag).toBool()) ++count;
    return count;
}

void CwdResolver::_later(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CwdResolver::_run(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory, Finished done) {
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingDirectory.isEmpty()) process->setWorkingDirectory(workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProperty(kRunningTag, true);

    // Exactly one of the two handlers reports: a program that started ends with `finished`, one
    // that could not be started only with `errorOccurred(FailedToStart)`.
    auto callback = std::make_shared<Finished>(std::move(done));
    connect(process, &QProcess::finished, this,
            [process, callback](int exitCode, QProcess::ExitStatus status) {
                process->setProperty(kRunningTag, false);
                const QByteArray output = process->readAllStandardOutput();
                process->deleteLater();
                (*callback)(status == QProcess::NormalExit && exitCode == 0, output);
            });
    // Queued, so that a program missing from PATH reports after start() has returned, like
    // every other result.
    connect(
        process, &QProcess::errorOccurred, this,
        [process, callback](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            process->setProperty(kRunningTag, false);
            process->deleteLater();
            (*callback)(false, QByteArray());
        },
        Qt::QueuedConnection);
    // Past the time limit the program is killed; its `finished` then reports the failure.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    limit->setTimerType(Qt::PreciseTimer);
    connect(limit, &QTimer::timeout, process, [process] {
        if (process->state() != QProcess::NotRunning) process->kill();
    });
    process->start();
    limit->start(_timeLimitMs);
}

void CwdResolver::getChildPids(qint64 pid, PidsCallback done) {
    if (pid <= 0) {
        _later([done = std::move(done)] { done({}); });
        return;
    }
    _run(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(pid)}, QString(),
         [done = std::move(done)](bool ok, const QByteArray& output) {
             QList<qint64> pids;
             if (ok) {
                 const QString text = QString::fromLocal8Bit(output).trimmed();
                 for (const QString& line : text.split(QLatin1Char('\n'))) {
                     bool parsed = false;
                     const qint64 child = line.trimmed().toLongLong(&parsed);
                     if (parsed) pids.append(child);
                 }
             }
             done(std::move(pids));
         });
}

void CwdResolver::lsofCwd(qint64 pid, DirectoryCallback done) {
    if (pid <= 0) {
        _later([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    _run(QStringLiteral("lsof"),
         {QStringLiteral("-a"), QStringLiteral("-p"), QString::number(pid), QStringLiteral("-d"),
          QStringLiteral("cwd"), QStringLiteral("-Fn")},
         QString(), [this, done = std::move(done)](bool ok, const QByteArray& output) mutable {
             QStringList paths;
             if (ok) {
                 const QString text = QString::fromLocal8Bit(output);
                 for (const QString& line : text.split(QLatin1Char('\n')))
                     if (line.startsWith(QLatin1String("n/"))) paths.append(line.mid(1));
             }
             if (paths.isEmpty()) {
                 done(std::nullopt);
                 return;
             }
             _firstDirectory(std::move(paths), std::move(done));
         });
}

void CwdResolver::_firstDirectory(QStringList paths, DirectoryCallback done) {
    // Asking whether a path is a directory can hang for minutes on a dead network mount, so it is
    // asked on a thread of its own that nobody waits for; the answer comes back through the event
    // loop and is dropped if this resolver has gone meanwhile.
    QPointer<CwdResolver> self(this);
    auto callback = std::make_shared<DirectoryCallback>(std::move(done));
    std::thread([self, callback, isDirectory = _isDirectory, paths = std::move(paths)]() mutable {
        std::optional<QString> found;
        for (const QString& path : paths) {
            if (isDirectory(path)) {
                found = path;
                break;
            }
        }
        // The callback moves into the event, so it is destroyed on the UI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = std::move(self), callback = std::move(callback), found]() {
                if (self) (*callback)(found);
            },
            Qt::QueuedConnection);
    }).detach();
}

bool CwdResolver::hasProcessTable() {
#if defined(__linux__)
    static const bool present =
        ::access("/proc/self/cwd", F_OK) == 0 && ::access("/proc/self/task", F_OK) == 0;
    return present;
#else
    return false;
#endif
}

std::optional<QString> CwdResolver::processTableCwd(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/cwd";
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    const QString path = QString::fromLocal8Bit(buffer, qsizetype(n));
    // The kernel names a directory that was removed as the old path plus this; lsof gives none.
    if (path.endsWith(QLatin1String(" (deleted)"))) return std::nullopt;
    return path;
}

QList<qint64> CwdResolver::processTableChildren(qint64 pid) {
    QList<qint64> children;
    if (pid <= 0) return children;
    // Each thread lists the children it started; a shell has one thread, a program may have many.
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile file(taskDir + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = file.readAll();
        for (const QByteArray& word : text.split(' ')) {
            bool ok = false;
            const qint64 child = word.trimmed().toLongLong(&ok);
            if (ok && !children.contains(child)) children.append(child);
        }
    }
    std::sort(children.begin(), children.end());
    return children;
}

void CwdResolver::resolve(qint64 pid, DirectoryCallback done) {
    if (_useProcessTable && hasProcessTable()) {
        // A few small reads of the kernel's own tables: no program, no thread, well under a
        // millisecond. The answer still arrives later, like every other result.
        std::optional<QString> found = processTableCwd(pid);
        if (!found)
            for (qint64 child : processTableChildren(pid))
                if ((found = processTableCwd(child))) break;
        _later([done = std::move(done), found = std::move(found)] { done(found); });
        return;
    }
    lsofCwd(pid, [this, pid, done = std::move(done)](std::optional<QString> own) mutable {
        if (own) {
            done(std::move(own));
            return;
        }
        getChildPids(pid, [this, done = std::move(done)](QList<qint64> children) mutable {
            _tryChildren(std::move(children), 0, std::move(done));
        });
    });
}

void CwdResolver::_tryChildren(QList<qint64> children, int index, DirectoryCallback done) {
    if (index >= children.size()) {
        done(std::nullopt);
        return;
    }
    const qint64 child = children.at(index);
    lsofCwd(child, [this, children = std::move(children), index,
                    done = std::move(done)](std::optional<QString> directory) mutable {
        if (directory) {
            done(std::move(directory));
            return;
        }
        _tryChildren(std::move(children), index + 1, std::move(done));
    });
}

void CwdResolver::findGitRoot(const QString& directory, DirectoryCallback done) {
    // A tab whose directory is not known yet has no work tree; running git in the application's
    // own directory instead would report the wrong one.
    if (directory.isEmpty()) {
        _later([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    _run(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")},
         directory, [done = std::move(done)](bool ok, const QByteArray& output) {
             if (!ok) {
                 done(std::nullopt);
                 return;
             }
             done(QString::fromLocal8Bit(output).trimmed());
         });
}

}  // namespace pellwyn::capture
