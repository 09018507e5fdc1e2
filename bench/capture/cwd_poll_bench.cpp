// Cost of the directory poll that every tab runs once a second after it opens and then every three
// seconds (unless its shell reports the directory itself). On Linux the poll reads /proc; the
// programs it starts elsewhere are measured beside it:
//   1. one CwdResolver::resolve of a shell whose directory can be read (/proc, or one "lsof"),
//   2. one resolve that falls back to the shell's child (own directory gone: /proc, or "lsof",
//      "pgrep" and one "lsof" per child),
//   3. one findGitRoot ("git rev-parse --show-toplevel"),
//   4. ten idle tabs' polls (CwdPoller with the real timing) over PELLWYN_BENCH_IDLE_SECONDS
//      (default 60): the CPU they cost this process and its child programs, as a share of one core.
// Wall time is from the start of the call to its callback, measured on the event loop; CPU time
// is that of the reaped child programs (RUSAGE_CHILDREN) plus this process (RUSAGE_SELF).
//
// Environment: PELLWYN_BENCH_POLLS (default 20), PELLWYN_BENCH_IDLE_SECONDS (default 60).
#include "core/capture/cwd_poller.h"
#include "core/capture/cwd_resolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace pellwyn;
using namespace pellwyn::capture;

namespace {

double cpuOf(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Sleeps in the event loop (no busy waiting, so this process's CPU time is its real work) until
// `done` or the time limit.
void waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(100);
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs `call` `n` times one after the other; prints median and max wall time and child CPU.
void measure(const char* label, int n,
             const std::function<void(const std::function<void(bool)>&)>& call) {
    std::vector<double> ms;
    int found = 0;
    const double childCpu0 = cpuOf(RUSAGE_CHILDREN);
    const double selfCpu0 = cpuOf(RUSAGE_SELF);
    for (int i = 0; i < n; ++i) {
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        call([&](bool ok) {
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            found += ok ? 1 : 0;
            done = true;
        });
        waitFor([&] { return done; }, 30000);
    }
    const double childCpu = (cpuOf(RUSAGE_CHILDREN) - childCpu0) * 1000.0 / n;
    const double selfCpu = (cpuOf(RUSAGE_SELF) - selfCpu0) * 1000.0 / n;
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : ms[ms.size() / 2];
    const double worst = ms.empty() ? 0 : ms.back();
    std::printf(
        "%-34s wall median %6.1f ms, max %6.1f ms; CPU %5.1f ms children + %4.1f ms own"
        " (%d/%d found)\n",
        label, median, worst, childCpu, selfCpu, found, n);
}

std::unique_ptr<QProcess> startIn(const QString& dir, const QString& program,
                                  const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(dir);
    p->start(program, args);
    p->waitForStarted(5000);
    return p;
}

void stop(QProcess& p) {
    p.kill();
    p.waitForFinished(5000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int polls = envInt("PELLWYN_BENCH_POLLS", 20);
    const int idleSeconds = envInt("PELLWYN_BENCH_IDLE_SECONDS", 60);
    CwdResolver resolver;
    CwdResolver programs;
    programs.setUseProcessTable(false);
    const char* method = CwdResolver::hasProcessTable() ? "/proc" : "lsof";
    std::printf("directory poll reads: %s\n", method);

    QTemporaryDir shellDir;
    auto shell = startIn(shellDir.path(), "sleep", {"600"});
    const qint64 shellPid = shell->processId();
    measure("resolve (own directory)", polls, [&](const std::function<void(bool)>& done) {
        resolver.resolve(shellPid, [done](std::optional<QString> d) { done(d.has_value()); });
    });
    measure("  the same with lsof", polls, [&](const std::function<void(bool)>& done) {
        programs.resolve(shellPid, [done](std::optional<QString> d) { done(d.has_value()); });
    });

    QTemporaryDir goneDir, childDir;
    auto parent = startIn(
        goneDir.path(), "sh",
        {"-c", "(cd \"$1\" && touch ready && exec sleep 600) & wait", "sh", childDir.path()});
    waitFor([&] { return QFile::exists(childDir.filePath("ready")); }, 5000);
    QDir(QDir(goneDir.path()).canonicalPath()).removeRecursively();
    const qint64 parentPid = parent->processId();
    measure("resolve (falls back to the child)", polls, [&](const std::function<void(bool)>& done) {
        resolver.resolve(parentPid, [done](std::optional<QString> d) { done(d.has_value()); });
    });
    measure("  the same with lsof and pgrep", polls, [&](const std::function<void(bool)>& done) {
        programs.resolve(parentPid, [done](std::optional<QString> d) { done(d.has_value()); });
    });

    QTemporaryDir repo;
    QProcess::execute("git", {"init", "-q", repo.path()});
    QDir(repo.path()).mkpath("a/b");
    const QString inRepo = repo.filePath("a/b");
    measure("findGitRoot", polls, [&](const std::function<void(bool)>& done) {
        resolver.findGitRoot(inRepo, [done](std::optional<QString> d) { done(d.has_value()); });
    });

    // Ten idle tabs, each polling its own shell with the real timing.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> shells;
    std::vector<std::unique_ptr<CwdPoller>> pollers;
    int found = 0;
    const double childCpu0 = cpuOf(RUSAGE_CHILDREN);
    const double selfCpu0 = cpuOf(RUSAGE_SELF);
    for (int i = 0; i < 10; ++i) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        shells.push_back(startIn(dirs.back()->path(), "sleep", {"600"}));
        const qint64 pid = shells.back()->processId();
        pollers.push_back(std::make_unique<CwdPoller>([pid] { return std::optional<qint64>(pid); },
                                                      [&](const QString&) { ++found; }));
        pollers.back()->start();
    }
    QElapsedTimer idle;
    idle.start();
    waitFor([&] { return idle.elapsed() >= idleSeconds * 1000LL; }, idleSeconds * 1000 + 1000);
    for (auto& p : pollers) p->stop();
    waitFor(
        [&] {
            return std::all_of(pollers.begin(), pollers.end(),
                               [](const auto& p) { return p->pollsRunning() == 0; });
        },
        30000);
    const double seconds = static_cast<double>(idle.elapsed()) / 1000.0;
    const double childCpu = cpuOf(RUSAGE_CHILDREN) - childCpu0;
    const double selfCpu = cpuOf(RUSAGE_SELF) - selfCpu0;
    int started = 0;
    for (auto& p : pollers) started += p->pollsStarted();
    std::printf(
        "10 idle tabs over %.0f s (%s): %d polls (%d found), CPU %.2f s children + %.2f s own"
        " = %.2f%% of one core\n",
        seconds, method, started, found, childCpu, selfCpu, 100.0 * (childCpu + selfCpu) / seconds);

    for (auto& s : shells) stop(*s);
    stop(*shell);
    stop(*parent);
    return 0;
}
