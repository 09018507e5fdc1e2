// The event loop's longest stall while the live-changes watcher polls a work tree whose diff
// against HEAD is PELLWYN_BENCH_DIFF_MB megabytes (default 20, spread over 50 files), and while
// the pane takes each new list with the largest file expanded and paints.
//
// A 1 ms precise timer runs during each poll; two figures come from the gaps between its ticks:
// the longest gap in wall time (what the user sees, including waits for a core on a loaded
// machine) and the most CPU time the event-loop thread spent between two ticks (the work that
// blocked it, independent of the machine's load). For comparison it also prints how long reading
// the same diff would take if it were done on the event loop.
//
// Environment: PELLWYN_BENCH_DIFF_MB (default 20), PELLWYN_BENCH_REPS (polls, default 5).
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/panels/diff_pane.h"
#include "core/diff/diff_parse.h"
#include "core/diff/diff_watcher.h"

using namespace pellwyn;

namespace {

constexpr int kFiles = 50;

bool git(const QString& dir, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("git"),
            QStringList{QStringLiteral("-c"), QStringLiteral("user.name=b"), QStringLiteral("-c"),
                        QStringLiteral("user.email=b@b.invalid")} +
                args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return false;
    if (out) *out = p.readAllStandardOutput();
    return true;
}

void writeFiles(const QString& dir, int linesPerFile, const char* word) {
    for (int f = 0; f < kFiles; ++f) {
        QByteArray text;
        text.reserve(linesPerFile * 52);
        for (int i = 0; i < linesPerFile; ++i)
            text += QByteArray(word) + " line " + QByteArray::number(i) + " of file " +
                    QByteArray::number(f) + " with some padding text\n";
        QFile file(QDir(dir).filePath(QStringLiteral("file%1.txt").arg(f)));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Stall {
    double wallMs = 0;  // longest gap between ticks
    double cpuMs = 0;   // most event-loop CPU time between two ticks
};

// Runs `work` while a 1 ms timer ticks.
template <typename Work>
Stall longestStall(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double lastCpu = threadCpuMs();
    Stall worst;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        worst.wallMs = std::max(worst.wallMs, double(now - last) / 1e6);
        worst.cpuMs = std::max(worst.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    };
    QObject::connect(&ticker, &QTimer::timeout, tick);
    ticker.start();
    work();
    ticker.stop();
    tick();
    return worst;
}

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double mb = qEnvironmentVariableIsSet("PELLWYN_BENCH_DIFF_MB")
                          ? qEnvironmentVariable("PELLWYN_BENCH_DIFF_MB").toDouble()
                          : 20.0;
    const int reps = qEnvironmentVariableIsSet("PELLWYN_BENCH_REPS")
                         ? qEnvironmentVariableIntValue("PELLWYN_BENCH_REPS")
                         : 5;

    QTemporaryDir dir;
    // Every line changes, so each shows once removed and once added (about 104 bytes per line).
    const int linesPerFile = int(mb * 1e6 / 104.0 / kFiles);
    if (!git(dir.path(), {"init", "-q"})) return 1;
    writeFiles(dir.path(), linesPerFile, "original");
    if (!git(dir.path(), {"add", "-A"}) || !git(dir.path(), {"commit", "-qm", "base"})) return 1;
    writeFiles(dir.path(), linesPerFile, "changed");
    QByteArray diffText;
    git(dir.path(), {"diff", "--unified=3", "HEAD"}, &diffText);
    std::printf("work tree: %d files, diff against HEAD %.1f MB, %d polls\n", kFiles,
                double(diffText.size()) / 1e6, reps);

    // Reading the diff on the event loop, for comparison.
    {
        QByteArray status;
        git(dir.path(), {"status", "--porcelain"}, &status);
        QElapsedTimer t;
        t.start();
        const QString text = QString::fromLocal8Bit(diffText);
        diff::DiffFileList files =
            diff::buildFiles(diff::statusLines(QString::fromLocal8Bit(status)), text);
        const double parseMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        files = {};
        std::printf("reading it on the event loop would take: decode+parse %.1f ms, free %.1f ms\n",
                    parseMs, double(t.nsecsElapsed()) / 1e6);
    }

    diff::DiffWatcher watcher(dir.path());
    panels::DiffPaneWidget pane(
        &watcher, [] {}, [](const QString&) {});
    pane.resize(280, 700);
    pane.show();

    std::vector<Stall> pollStalls, paneStalls;
    std::vector<double> pollWall;
    for (int r = 0; r < reps; ++r) {
        bool ended = false;
        QMetaObject::Connection c =
            QObject::connect(&watcher, &diff::DiffWatcher::pollFinished, [&] { ended = true; });
        QElapsedTimer wall;
        wall.start();
        pollStalls.push_back(longestStall([&] {
            watcher.refresh();
            spinUntil([&] { return ended; });
        }));
        pollWall.push_back(double(wall.nsecsElapsed()) / 1e6);
        QObject::disconnect(c);
        // The pane takes the new list (the previous one is let go) and paints it, with the
        // largest file expanded.
        paneStalls.push_back(longestStall([&] {
            QTimer::singleShot(0, [&] {
                pane.checkWatcher();
                if (!pane.expandedPath()) pane.toggleRow(QStringLiteral("file0.txt"));
                pane.repaint();
                pane.fileList()->linesView()->viewport()->repaint();
            });
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }));
    }
    const auto files = watcher.files();
    qsizetype lines = 0;
    for (const auto& f : *files)
        for (const auto& h : f.hunks) lines += h.lines.size();
    std::printf("last list: %zu files, %lld diff lines\n", files->size(), (long long)lines);
    std::printf("poll wall time: median %.1f ms (min %.1f, max %.1f)\n", median(pollWall),
                *std::min_element(pollWall.begin(), pollWall.end()),
                *std::max_element(pollWall.begin(), pollWall.end()));
    auto report = [](const char* what, const std::vector<Stall>& stalls) {
        std::vector<double> wall, cpu;
        for (const Stall& s : stalls) {
            wall.push_back(s.wallMs);
            cpu.push_back(s.cpuMs);
        }
        std::printf(
            "%s: event-loop CPU between ticks median %.1f ms, worst %.1f ms; "
            "wall gap median %.1f ms, worst %.1f ms\n",
            what, median(cpu), *std::max_element(cpu.begin(), cpu.end()), median(wall),
            *std::max_element(wall.begin(), wall.end()));
    };
    // The same ticker over an idle loop: what the machine's load alone does to the gaps.
    std::vector<Stall> idleStalls;
    for (int r = 0; r < reps; ++r)
        idleStalls.push_back(longestStall([] {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }));
    report("idle loop for comparison, 1 s", idleStalls);
    report("longest stall during a poll", pollStalls);
    report("longest stall while the pane takes the list and paints", paneStalls);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) std::printf("load average: %.2f\n", load[0]);
    return 0;
}
