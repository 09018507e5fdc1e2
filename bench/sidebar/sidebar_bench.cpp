// The project sidebar refreshing a directory of many entries: how long each refresh takes from
// start to the new list on screen, the longest stall of the UI thread meanwhile (the gap between
// the ticks of a 1 ms timer, and how much of it the UI thread itself ran), and, for comparison,
// what listing the same directory costs on the calling thread. Prints its figures; run it by hand
// (offscreen, no display needed):
//   pellwyn_bench_sidebar [entries=100000] [rounds=5]
// The directory is made once and kept in $TMPDIR/pellwyn-bench-<uid>/ for later runs.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/panels/sidebar_panel.h"
#include "core/project/project_detection.h"

using namespace pellwyn;

namespace {

void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

qint64 threadCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ns = [](const timeval& tv) {
        return (qint64(tv.tv_sec) * 1000000 + tv.tv_usec) * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The longest gap between the ticks of a 1 ms timer on the UI thread, and the UI thread's own
// CPU time within that gap (the rest it waited for a processor on a loaded machine).
class StallProbe {
  public:
    StallProbe() {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(1);
        QObject::connect(&_tick, &QTimer::timeout, [this] { onTick(); });
    }
    void start() {
        _worst = _worstCpu = _worstBusy = 0;
        _clock.start();
        _last = _clock.nsecsElapsed();
        _lastCpu = threadCpuNs();
        _tick.start();
    }
    void stop() { _tick.stop(); }
    double worstMs() const { return double(_worst) / 1e6; }
    double worstCpuMs() const { return double(_worstCpu) / 1e6; }
    double worstBusyMs() const { return double(_worstBusy) / 1e6; }

  private:
    void onTick() {
        const qint64 now = _clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - _last > _worst) {
            _worst = now - _last;
            _worstCpu = cpu - _lastCpu;
        }
        _worstBusy = std::max(_worstBusy, cpu - _lastCpu);
        _last = now;
        _lastCpu = cpu;
    }
    QTimer _tick;
    QElapsedTimer _clock;
    qint64 _last = 0, _lastCpu = 0, _worst = 0, _worstCpu = 0, _worstBusy = 0;
};

QString makeDirectory(int entries) {
    const QString root = QDir::tempPath() + QStringLiteral("/pellwyn-bench-%1").arg(getuid());
    const QString dir = root + QStringLiteral("/sidebar-%1").arg(entries);
    QDir d(dir);
    if (d.exists() &&
        qsizetype(d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size()) ==
            entries)
        return dir;
    d.removeRecursively();
    QDir().mkpath(dir);
    std::printf("  making %d entries in %s\n", entries, qPrintable(dir));
    // One directory in fifty, the rest files; some hidden, some executable.
    for (int i = 0; i < entries; ++i) {
        const QString name = QStringLiteral("%1entry-%2").arg(i % 97 == 0 ? "." : "").arg(i);
        if (i % 50 == 0) {
            QDir(dir).mkdir(name);
            continue;
        }
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        if (i % 13 == 0) f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    std::printf("sidebar refresh of a directory of %d entries, %d rounds\n", entries, rounds);
    const QString dir = makeDirectory(entries);

    // What the listing alone costs wherever it runs (here on the calling thread).
    QElapsedTimer t;
    t.start();
    const auto listing = project::listDirectory(dir, panels::SidebarPanel::kMaxEntries);
    std::printf("  listing and sorting on the calling thread: %.1f ms (%lld entries, %zu kept)\n",
                double(t.nsecsElapsed()) / 1e6, listing ? (long long)listing->total : -1LL,
                listing ? listing->entries.size() : 0);

    panels::SidebarPanel panel([](const QString&) {});
    panel.resize(panels::SidebarPanel::kWidth, 800);
    panel.setCwd(dir);
    StallProbe probe;
    std::vector<double> wall;
    double worstGap = 0, worstGapCpu = 0, worstBusy = 0;
    for (int round = 0; round < rounds; ++round) {
        const int before = panel.refreshCount();
        probe.start();
        t.start();
        if (round == 0)
            panel.show();  // the first refresh starts when the panel is shown
        else
            panel.refresh();
        spinUntil([&] { return panel.refreshCount() > before; });
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // Let the new list paint before the probe stops.
        QCoreApplication::processEvents();
        probe.stop();
        wall.push_back(ms);
        worstGap = std::max(worstGap, probe.worstMs());
        worstGapCpu = std::max(worstGapCpu, probe.worstCpuMs());
        worstBusy = std::max(worstBusy, probe.worstBusyMs());
        std::printf(
            "  round %d: refresh %.1f ms, longest UI-thread gap %.1f ms (UI thread ran %.1f "
            "ms of it)\n",
            round + 1, ms, probe.worstMs(), probe.worstCpuMs());
    }
    // The machine's own baseline: one second of an idle event loop.
    probe.start();
    QElapsedTimer idle;
    idle.start();
    spinUntil([&] { return idle.elapsed() >= 1000; });
    probe.stop();
    std::printf(
        "  idle baseline over 1 s: longest gap %.1f ms, most UI-thread CPU between two "
        "ticks %.1f ms\n",
        probe.worstMs(), probe.worstBusyMs());

    std::sort(wall.begin(), wall.end());
    const auto& rows = panel.list()->rows();
    std::printf("  refresh median %.1f ms, max %.1f ms\n", wall[wall.size() / 2], wall.back());
    std::printf(
        "  longest UI-thread gap between 1 ms ticks: %.1f ms (UI thread ran %.1f ms of it); "
        "most UI-thread CPU between two ticks: %.1f ms\n",
        worstGap, worstGapCpu, worstBusy);
    std::printf("  rows shown: %zu, last row \"%s\"\n", rows.size(),
                rows.empty() ? "" : qPrintable(rows.back().label));
    return 0;
}
