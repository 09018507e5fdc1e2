// The search overlay and the session browser over a large history: how long a keystroke takes to
// show its results, the longest stall of the UI thread while typing, and the store operations
// behind them. Prints its figures; run it by hand (offscreen, no display needed):
//   pellwyn_bench_history_panels [records=100000] [sessions=10000]
// The history file is made once and kept in $TMPDIR/pellwyn-bench-<uid>/ for later runs.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "app/panels/search_overlay.h"
#include "app/panels/session_browser.h"
#include "core/store/buffer_store.h"

using namespace pellwyn;
using namespace pellwyn::store;
using pellwyn::panels::SearchOverlay;
using pellwyn::panels::SessionBrowser;

namespace {

// Counted in QString characters by TextGen::output. The generated text is plain ASCII, so a
// character is one byte in UTF-8 and the size holds for both.
constexpr int kLargeBytes = 512 * 1024;
constexpr int kLargeEvery = 500;  // one record in 500 has a 512 KiB output
constexpr int kLatestLarge = 50;  // and so do the newest 50: the blank search lists only those

// Sleeps until an event arrives and tests `done` after handling it, so the condition must be made
// true by something this thread's event loop delivers. There is no time limit; if the condition
// already holds, no event is processed.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Figures in milliseconds; all stay 0 when there were no samples.
struct Stats {
    double median = 0, p90 = 0, max = 0;
};

// Takes a copy because it sorts. With an even count the median is the upper of the two middle
// values: of 20 samples it is index 10, the 11th smallest.
Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    // For 20 samples the index is 18, the 19th smallest; for 10 it is 9, the largest. The min
    // keeps the index inside the vector.
    s.p90 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.9))];
    s.max = v.back();
    return s;
}

// Output that looks like a terminal's: words from a vocabulary with a long tail, lines of about
// 70 columns, a prompt's bracketed-paste switch at the start.
class TextGen {
  public:
    // The fixed seed makes the text repeat from run to run with the same standard library, so
    // searches meet comparable data when the file has to be made again.
    TextGen() : rng_(7) {
        // These words take the lowest indexes, which output() draws most often. That makes
        // "error", one of the queries in main, a very common match.
        for (const char* w : {"the", "error", "warning", "file", "build", "done", "test", "ok"})
            vocab_ << QString::fromLatin1(w);
        for (int i = 0; i < 5000; ++i) {
            QString w;
            // Writes i + 676 in base 26 with the letters a to z as digits. Starting at 26 * 26
            // gives three letters to each word: i = 0 becomes "baa" and i = 4999 becomes "ikh".
            for (int n = i + 26 * 26; n > 0; n /= 26) w.prepend(QChar('a' + n % 26));
            vocab_ << w;
        }
    }
    // `bytes` is a lower bound: the loop stops at the first word that reaches it, so the result
    // can be a few characters longer. The extra 80 reserved cover that last word and its separator
    // without a reallocation.
    QString output(int bytes) {
        QString s = QStringLiteral("\x1B[?2004l\r");
        s.reserve(bytes + 80);
        // Index 0 comes up in 2% of the draws and each later index 0.98 times as often as the one
        // before, with a mean of 49. The distribution has no upper end, so the index is clamped to
        // the last word below.
        std::geometric_distribution<int> pick(0.02);
        int column = 0;
        while (s.size() < bytes) {
            const QString& w = vocab_[std::min<int>(pick(rng_), int(vocab_.size()) - 1)];
            s += w;
            column += int(w.size()) + 1;
            if (column > 70) {
                s += QStringLiteral("\r\n");
                column = 0;
            } else {
                s += QLatin1Char(' ');
            }
        }
        return s;
    }

  private:
    // Its state carries on from one output() call to the next, so successive outputs differ.
    std::mt19937 rng_;
    QStringList vocab_;
};

// Turns the asynchronous init into a blocking call. The callback writes to a local by reference,
// which holds because the function does not return before the answer has come.
bool initStore(BufferStore& store, const QString& path) {
    std::optional<InitResult> r;
    store.init(path, [&](const InitResult& x) { r = x; });
    spinUntil([&] { return r.has_value(); });
    if (!r->ok) std::printf("init failed: %s\n", qPrintable(r->error));
    return r->ok;
}

int countRows(BufferStore& store) {
    // The newest record's id is the number of records: rows are only ever inserted.
    std::optional<int> n;
    store.search(QString(), [&](const StoreResult<std::vector<BufferRecord>>& r) {
        // An error and an empty store both count as 0. The optional tells that 0 apart from no
        // answer yet, and main asks for at least 1000 records, so 0 never passes as complete.
        n = r && !r->empty() ? int(r->front().id) : 0;
    });
    spinUntil([&] { return n.has_value(); });
    return *n;
}

// Fills an empty file: `sessions` sessions, then `records` records spread over them (ten or so
// each), 1 KiB outputs with a 512 KiB one every kLargeEvery records and for the newest 50.
void fill(BufferStore& store, int records, int sessions) {
    QElapsedTimer t;
    t.start();
    // Sized up front so that each answer can write to its own slot, in whatever order the answers
    // come.
    std::vector<qint64> ids(size_t(sessions), -1);
    int made = 0;
    // `s` is captured by value because the loop has moved on by the time the answer arrives; the
    // other locals outlive the callbacks thanks to the wait below.
    for (int s = 0; s < sessions; ++s)
        store.createSession(QStringLiteral("Shell %1").arg(s), [&, s](const auto& r) {
            ids[size_t(s)] = r ? *r : -1;
            ++made;
        });
    // The updates below read the ids, so all the answers must be in first.
    spinUntil([&] { return made == sessions; });
    int updated = 0;
    // Spreads the sessions over 50 directories. With 10000 sessions, 200 get /home/u/proj12, which
    // the "proj12" filter in main looks for.
    for (int s = 0; s < sessions; ++s)
        store.updateSession(ids[size_t(s)], QStringLiteral("/home/u/proj%1").arg(s % 50),
                            std::nullopt, [&](const StoreStatus&) { ++updated; });
    spinUntil([&] { return updated == sessions; });
    // Leaves the last session open.
    for (int s = 0; s + 1 < sessions; ++s) store.closeSession(ids[size_t(s)]);

    TextGen gen;
    // Records draw on these two small pools, so the time goes into storing rather than generating
    // text. "bigword" is not in the vocabulary: it marks the large outputs alone, at their very
    // end.
    std::vector<QString> small, large;
    for (int i = 0; i < 200; ++i) small.push_back(gen.output(1024));
    for (int i = 0; i < 4; ++i) large.push_back(gen.output(kLargeBytes) + " bigword\r\n");
    int done = 0, issued = 0;
    // Records are 20 s apart, so 100000 of them span about 23 days and the newest still lies in
    // the past. Up to 129600 records fit into the 30 days.
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    while (issued < records) {
        // Bounded bursts keep the memory of the queued outputs small.
        const int burst = std::min(records - issued, 2000);
        for (int k = 0; k < burst; ++k, ++issued) {
            // With 100000 records this picks 200 by the interval and the newest 50, which do not
            // overlap: 250 large outputs in all.
            const bool big = issued % kLargeEvery == 0 || issued >= records - kLatestLarge;
            QString output =
                big ? large[size_t(issued) % large.size()] : small[size_t(issued) % small.size()];
            // Gives one record in 100 two words found nowhere else, for the "kubectl" and "error
            // rollout" searches. Appending detaches this QString from the shared pool entry, which
            // stays as it was.
            if (issued % 100 == 7) output += QStringLiteral(" kubectl rollout");
            // The session index scales the record number down: with 100000 records and 10000
            // sessions, record 25 goes to session 2 and record 99999 to session 9999. Multiplying
            // before dividing keeps the spread even and the index below `sessions`.
            store.saveBuffer(QStringLiteral("make target%1").arg(issued % 97), output,
                             issued % 13 == 0 ? 2 : 0, start.addSecs(issued * 20), "/home/u/proj",
                             ids[size_t(issued) * size_t(sessions) / size_t(records)],
                             [&](const StoreStatus&) { ++done; });
        }
        spinUntil([&] { return done == issued; });
        std::printf("\r  stored %d of %d records", done, records);
    }
    std::printf("\n  filled in %.1f s\n", double(t.elapsed()) / 1000);
}

// User plus system time of the calling thread, so it has to be called on the thread being
// measured. Where RUSAGE_THREAD is not defined it returns 0: the CPU figures then read 0 while the
// wall-clock gaps still count.
qint64 threadCpuNs() {
#ifdef RUSAGE_THREAD
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ns = [](const timeval& tv) {
        return (qint64(tv.tv_sec) * 1000000 + tv.tv_usec) * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
#else
    return 0;
#endif
}

// The longest gap between the ticks of a 1 ms timer on the UI thread, and how much of that gap
// the UI thread itself was running (the rest it waited for a processor on a loaded machine).
class StallProbe {
  public:
    StallProbe() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        // The handler captures `this`, so a probe has to stay where it was constructed.
        QObject::connect(&tick_, &QTimer::timeout, [this] { onTick(); });
    }
    void start() {
        worst_ = worstCpu_ = 0;
        clock_.start();
        // Both baselines are taken before the timer starts, so the first gap runs from here to the
        // first tick.
        last_ = clock_.nsecsElapsed();
        lastCpu_ = threadCpuNs();
        tick_.start();
    }
    void stop() { tick_.stop(); }
    double worstMs() const { return double(worst_) / 1e6; }
    double worstCpuMs() const { return double(worstCpu_) / 1e6; }

  private:
    // The timer cannot fire while the UI thread is busy in another handler, so a 40 ms repaint
    // shows up as a gap of at least 40 ms at the next tick.
    void onTick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        // The two values change together, so worstCpu_ belongs to the longest gap and is not a
        // maximum of its own.
        if (now - last_ > worst_) {
            worst_ = now - last_;
            worstCpu_ = cpu - lastCpu_;
        }
        // Kept apart from the longest gap: with one gap of 30 ms holding 2 ms of CPU and another
        // of 12 ms holding 11 ms, worstMs is 30, worstCpuMs 2 and worstBusyMs 11.
        worstCpuOnly_ = std::max(worstCpuOnly_, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = 0, lastCpu_ = 0, worst_ = 0, worstCpu_ = 0, worstCpuOnly_ = 0;

  public:
    // The most UI-thread CPU time between two ticks, whatever the gap.
    double worstBusyMs() const { return double(worstCpuOnly_) / 1e6; }
};

// Types `keys` one key every `intervalMs` (a quick typist) into `field`; `answered` counts the
// answers shown so far. Returns each keystroke's time from the key to its answer on screen.
std::vector<double> typeKeys(QLineEdit* field, const std::vector<int>& keys, int intervalMs,
                             const std::function<int()>& answered) {
    std::vector<double> latencies;
    QElapsedTimer t;
    t.start();
    std::vector<qint64> sent;
    // Answers are counted from this baseline, so those shown before the first key do not matter.
    const int before = answered();
    size_t next = 0;
    QTimer typist;
    typist.setInterval(intervalMs);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        // The timer goes on ticking while the last answers are awaited.
        if (next >= keys.size()) return;
        // Taken before the click, so the work the field does synchronously on the key is part of
        // the latency.
        sent.push_back(t.nsecsElapsed());
        const int key = keys[next++];
        if (key == Qt::Key_Backspace)
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClick(field, char(key));
    });
    int seen = before;
    typist.start();
    // Relies on one answer per key, in order: the n-th new answer is paired with the n-th key, and
    // the loop ends only when each key has its own.
    while (answered() - before < int(keys.size())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // One round of events can bring several answers; each is matched to its own key's send
        // time.
        while (seen < answered()) {
            latencies.push_back(double(t.nsecsElapsed() - sent[size_t(seen - before)]) / 1e6);
            ++seen;
        }
    }
    typist.stop();
    return latencies;
}

// A '\b' in the text stands for the Backspace key: "ab\b" gives 'a', 'b' and Key_Backspace. That
// key code lies far above the range of a char, so it cannot be confused with a typed character.
std::vector<int> keysOf(const char* text) {
    std::vector<int> keys;
    for (const char* c = text; *c; ++c)
        keys.push_back(*c == '\b' ? int(Qt::Key_Backspace) : int(*c));
    return keys;
}

// `call` gets a function to invoke when its answer arrives. Runs follow one another, so no request
// queues behind an earlier one, and each time includes delivery through the event loop.
template <typename Call>
Stats timeStore(int runs, Call call) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        bool got = false;
        call([&] { got = true; });
        spinUntil([&] { return got; });
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return statsOf(ms);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Line buffering lets finished lines appear at once even when the output goes to a pipe; it
    // has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Text that is not a number reads as 0 and so becomes the minimum of 1000.
    const int records = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    const int sessions = argc > 2 ? std::max(10, atoi(argv[2])) : 10000;

    const QString dir =
        QDir(QDir::tempPath()).filePath(QStringLiteral("pellwyn-bench-%1").arg(::getuid()));
    QDir().mkpath(dir);
    // Both counts are in the name, so each combination of sizes keeps its own file.
    const QString path =
        QDir(dir).filePath(QStringLiteral("history-%1-%2.db").arg(records).arg(sessions));
    BufferStore store;
    // Read before init, which is handed this path and may create the file.
    const bool existed = QFileInfo::exists(path);
    if (!initStore(store, path)) return 1;
    // An existing file is used only if its newest id equals the requested count. One left by an
    // interrupted fill stops the run instead of being added to.
    if (!existed || countRows(store) != records) {
        if (existed) {
            std::printf("%s is incomplete: remove it and run again\n", qPrintable(path));
            return 1;
        }
        std::printf("making %s (%d records, %d sessions)\n", qPrintable(path), records, sessions);
        fill(store, records, sessions);
    }
    std::printf(
        "history: %s, %.0f MB, %d records (1 KiB outputs, 512 KiB for one in %d and the "
        "newest %d), %d sessions\n",
        qPrintable(path), double(QFileInfo(path).size()) / 1e6, records, kLargeEvery, kLatestLarge,
        sessions);

    // 1. The store: whole records against summaries, same matches.
    std::printf("\nstore, call to answer on the UI thread (median / p90 of 20):\n");
    for (const char* q : {"", "bigword", "kubectl", "error", "targ*"}) {
        size_t hits = 0;
        const QString query = QString::fromLatin1(q);
        const Stats full = timeStore(20, [&](auto got) {
            // `got` is copied into the callback because the answer arrives after the enclosing
            // lambda has returned; `hits` keeps the count of the last run.
            store.search(query, [&, got](const StoreResult<std::vector<BufferRecord>>& r) {
                hits = r ? r->size() : 0;
                got();
            });
        });
        const Stats brief = timeStore(
            20, [&](auto got) { store.searchSummaries(query, [got](const auto&) { got(); }); });
        std::printf("  %-10s search %8.2f / %8.2f ms   searchSummaries %7.2f / %7.2f ms  (%zu)\n",
                    qPrintable("\"" + query + "\""), full.median, full.p90, brief.median, brief.p90,
                    hits);
    }
    {
        const Stats s = timeStore(20, [&](auto got) {
            store.getAllSessions(std::nullopt, [got](const auto&) { got(); });
        });
        std::printf("  getAllSessions, no filter        %7.2f / %7.2f ms\n", s.median, s.p90);
    }
    // Filters matching a few titles, a directory, many outputs, a few outputs and nothing.
    for (const char* q : {"Shell 99", "proj12", "error", "bigword", "zzzz"}) {
        size_t found = 0;
        const Stats s = timeStore(20, [&](auto got) {
            store.getAllSessions(QString::fromLatin1(q), [&, got](const auto& r) {
                found = r ? r->size() : 0;
                got();
            });
        });
        std::printf("  getAllSessions, filter %-10s %7.2f / %7.2f ms  (%zu)\n",
                    qPrintable("\"" + QString::fromLatin1(q) + "\""), s.median, s.p90, found);
    }

    // 2. The overlay: a quick typist, one key every 120 ms.
    {
        SearchOverlay overlay(&store, [] {});
        overlay.resize(1100, 700);
        int answered = 0;
        QObject::connect(&overlay, &SearchOverlay::resultsShown, [&] {
            overlay.repaint();  // the answer counts as shown once it is painted
            ++answered;
        });
        QElapsedTimer open;
        open.start();
        overlay.show();
        // The first answer belongs to opening the overlay, so typing and the stall probe start
        // only after it.
        spinUntil([&] { return answered == 1; });
        std::printf("\nsearch overlay: opened with the newest 50 (all 512 KiB) in %.1f ms\n",
                    double(open.nsecsElapsed()) / 1e6);
        StallProbe probe;
        probe.start();
        std::vector<double> all;
        // The field is empty again after the first, second and last strings: the 13 backspaces at
        // the end erase the 13 characters of "error rollout".
        const char* sessionsTyped[] = {"bigword\b\b\b\b\b\b\b", "kubectl\b\b\b\b\b\b\b",
                                       "error rollout", "\b\b\b\b\b\b\b\b\b\b\b\b\b"};
        for (const char* typed : sessionsTyped) {
            const std::vector<double> l =
                typeKeys(overlay.searchField(), keysOf(typed), 120, [&] { return answered - 1; });
            all.insert(all.end(), l.begin(), l.end());
        }
        probe.stop();
        const Stats s = statsOf(all);
        std::printf(
            "  keystroke to results painted, %zu keys: median %.1f ms, p90 %.1f ms, max %.1f ms\n"
            "  longest UI-thread gap between 1 ms ticks while typing: %.1f ms (of which the UI "
            "thread ran %.1f ms); most UI-thread time between two ticks: %.1f ms\n",
            all.size(), s.median, s.p90, s.max, probe.worstMs(), probe.worstCpuMs(),
            probe.worstBusyMs());
        // Expanding the first three results.
        QElapsedTimer t;
        t.start();
        // The field has been erased by now, so these tiles come from the blank search, whose
        // newest records have the large outputs.
        for (int i = 0; i < std::min(3, overlay.tileCount()); ++i) {
            overlay.tile(i)->setExpanded(true);
            overlay.repaint();
        }
        std::printf("  three tiles expanded (2000 characters each) and painted in %.1f ms\n",
                    double(t.nsecsElapsed()) / 1e6);
    }

    // 3. The session browser.
    {
        std::vector<double> opens;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            // A new browser each round, with its construction inside the measured time; its
            // destruction comes after the time is taken.
            SessionBrowser browser(
                &store, [] {}, [](const QString&) {});
            browser.resize(1100, 700);
            bool shown = false;
            QObject::connect(&browser, &SessionBrowser::sessionsShown, [&] {
                browser.repaint();
                shown = true;
            });
            browser.show();
            spinUntil([&] { return shown; });
            opens.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const Stats o = statsOf(opens);
        std::printf(
            "\nsession browser over %d sessions: opened (100 rows painted) median %.1f ms, "
            "max %.1f ms (10 opens)\n",
            sessions, o.median, o.max);
        // A separate browser for typing, kept open so that each filter change works on a list
        // already shown.
        SessionBrowser browser(
            &store, [] {}, [](const QString&) {});
        browser.resize(1100, 700);
        int answered = 0;
        QObject::connect(&browser, &SessionBrowser::sessionsShown, [&] {
            browser.repaint();
            ++answered;
        });
        browser.show();
        spinUntil([&] { return answered == 1; });
        StallProbe probe;
        probe.start();
        std::vector<double> all;
        // Each filter is erased before the next is typed; "kubectl" is erased by the string after
        // it.
        for (const char* typed : {"proj12\b\b\b\b\b\b", "Shell 99\b\b\b\b\b\b\b\b", "kubectl",
                                  "\b\b\b\b\b\b\b", "bigword\b\b\b\b\b\b\b"}) {
            const std::vector<double> l =
                typeKeys(browser.filterField(), keysOf(typed), 120, [&] { return answered - 1; });
            all.insert(all.end(), l.begin(), l.end());
        }
        probe.stop();
        const Stats s = statsOf(all);
        std::printf(
            "  filter keystroke to list painted, %zu keys: median %.1f ms, p90 %.1f ms, max %.1f "
            "ms\n  longest UI-thread gap between 1 ms ticks while typing: %.1f ms (of which the "
            "UI thread ran %.1f ms); most UI-thread time between two ticks: %.1f ms\n",
            all.size(), s.median, s.p90, s.max, probe.worstMs(), probe.worstCpuMs(),
            probe.worstBusyMs());
    }
    return 0;
}
