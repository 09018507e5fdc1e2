// History store figures: save throughput, search latency over a large history (raw full-text
// queries, and the search overlay's words-as-typed lookups with median and p95), how long the UI
// thread can stall while big outputs are being saved, and what masking secrets costs the worker
// per MB (part 5). Prints its figures; run it by hand:
//   pellwyn_store_bench [records=100000] [parts=1234, add 5 for masking]
#include "core/store/buffer_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace pellwyn::store;

namespace {

// CPU time used by the calling thread: tells a gap in which the UI thread worked from one in which
// it waited for a processor.
qint64 threadCpuNs() {
#ifdef RUSAGE_THREAD
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ns = [](const timeval& tv) {
        return (qint64(tv.tv_sec) * 1000000 + tv.tv_usec) * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
#else
    return 0;  // not available on this platform; the figure reads 0
#endif
}

// CPU time used by the whole process (every thread, the store's worker too).
qint64 processCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
            usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) *
           1000;
}

// Runs the event loop, sleeping while there is nothing to do, until `done` is true.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Stats {
    double median = 0, p95 = 0, p99 = 0, max = 0;
};

Stats statsOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty()) return s;
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    s.max = v.back();
    return s;
}

// Text that looks like terminal output: words from a vocabulary with a few very common ones and a
// long tail, some of them coloured.
class TextGen {
  public:
    TextGen() : rng_(42) {
        const char* common[] = {"the",  "error", "warning", "file", "build",
                                "done", "test",  "ok",      "src",  "main"};
        for (const char* w : common) vocab_ << QString::fromLatin1(w);
        for (int i = 0; i < 5000; ++i) {
            QString w;
            int n = i + 26 * 26;
            while (n > 0) {
                w.prepend(QChar('a' + n % 26));
                n /= 26;
            }
            vocab_ << w;
        }
    }
    QString output(int bytes) {
        QString s;
        s.reserve(bytes + 64);
        std::geometric_distribution<int> pick(0.02);
        std::uniform_int_distribution<int> colour(0, 9);
        int column = 0;
        while (s.size() < bytes) {
            const QString& w = vocab_[std::min<int>(pick(rng_), int(vocab_.size()) - 1)];
            if (colour(rng_) == 0)
                s += QStringLiteral("\x1B[1;32m") + w + QStringLiteral("\x1B[0m");
            else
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
    std::mt19937 rng_;
    QStringList vocab_;
};

bool initStore(BufferStore& store, const QString& path) {
    std::optional<InitResult> r;
    store.init(path, [&](const InitResult& x) { r = x; });
    spinUntil([&] { return r.has_value(); });
    if (!r->ok) std::printf("init failed: %s\n", qPrintable(r->error));
    return r->ok;
}

// Issues `count` saves at once and waits for the last answer; returns the seconds taken.
double saveBurst(BufferStore& store, int count, const std::function<QString(int)>& output,
                 const std::function<QString(int)>& command, std::optional<qint64> session) {
    QElapsedTimer t;
    t.start();
    int done = 0, failed = 0;
    for (int i = 0; i < count; ++i)
        store.saveBuffer(command(i), output(i), 0, QDateTime::currentDateTime(), "/home/u/proj",
                         session, [&](const StoreStatus& s) {
                             ++done;
                             if (!s) ++failed;
                         });
    spinUntil([&] { return done == count; });
    if (failed) std::printf("  %d saves failed\n", failed);
    return double(t.nsecsElapsed()) / 1e9;
}

// `commandsOnly`: the lookup the inline completion makes (ids and commands, no outputs read).
Stats timeSearches(BufferStore& store, const QString& query, int runs, size_t* hits,
                   bool commandsOnly = false) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        bool got = false;
        auto answer = [&](const StoreResult<std::vector<BufferRecord>>& r) {
            got = true;
            *hits = r ? r->size() : 0;
            if (!r) std::printf("  search %s failed: %s\n", qPrintable(query), qPrintable(r.error));
        };
        if (commandsOnly)
            store.searchCommands(query, answer);
        else
            store.search(query, answer);
        spinUntil([&] { return got; });
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return statsOf(ms);
}

// The search overlay's lookup: the typed text as words, the last one as a prefix, summaries.
Stats timeFind(BufferStore& store, const QString& typed, int runs, size_t* hits) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        bool got = false;
        store.findHistory(typed, SearchFilter{},
                          [&](const StoreResult<std::vector<BufferSummary>>& r) {
                              got = true;
                              *hits = r ? r->size() : 0;
                          });
        spinUntil([&] { return got; });
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return statsOf(ms);
}

Stats timeSessions(BufferStore& store, const std::optional<QString>& query, int runs,
                   size_t* count) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        bool got = false;
        store.getAllSessions(query, [&](const StoreResult<std::vector<SessionRecord>>& r) {
            got = true;
            *count = r ? r->size() : 0;
        });
        spinUntil([&] { return got; });
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return statsOf(ms);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int records = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    const QString parts = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1234");
    QTemporaryDir tmp(QDir::currentPath() + "/store-bench-XXXXXX");
    TextGen gen;
    auto cmd = [](int i) { return QStringLiteral("make target%1").arg(i % 97); };

    // 1. Save throughput with 2 KB outputs.
    if (parts.contains('1')) {
        BufferStore store;
        if (!initStore(store, tmp.filePath("throughput.db"))) return 1;
        std::vector<QString> outputs;
        for (int i = 0; i < 64; ++i) outputs.push_back(gen.output(2048));
        auto out = [&](int i) { return outputs[size_t(i) % outputs.size()]; };

        const int burst = 5000;
        const double burstSec = saveBurst(store, burst, out, cmd, std::nullopt);
        std::printf("saveBuffer, 2 KB outputs, %d issued at once: %.0f saves/s (%.2f s)\n", burst,
                    burst / burstSec, burstSec);

        const int single = 200;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < single; ++i) saveBurst(store, 1, out, cmd, std::nullopt);
        const double singleSec = double(t.nsecsElapsed()) / 1e9;
        std::printf(
            "saveBuffer, 2 KB outputs, one at a time (each waited for): %.0f saves/s, "
            "%.2f ms each\n",
            single / singleSec, singleSec * 1000 / single);
    }

    // 2. Search over a large history with 1 KB outputs.
    if (parts.contains('2')) {
        BufferStore store;
        const QString path = tmp.filePath("search.db");
        if (!initStore(store, path)) return 1;
        std::vector<qint64> sessions;
        for (int s = 0; s < 100; ++s) {
            bool got = false;
            store.createSession(QStringLiteral("Shell %1").arg(s), [&](const auto& r) {
                sessions.push_back(r ? *r : -1);
                got = true;
            });
            spinUntil([&] { return got; });
        }
        std::vector<QString> outputs;
        for (int i = 0; i < 1000; ++i) outputs.push_back(gen.output(1024));
        // A rare word in 1 % of the records; the common words come from the vocabulary.
        auto out = [&](int i) {
            QString o = outputs[size_t(i) % outputs.size()];
            if (i % 100 == 0) o += QStringLiteral(" kubectl rollout");
            return o;
        };
        QElapsedTimer t;
        t.start();
        const int chunk = 10000;
        for (int done = 0; done < records; done += chunk) {
            const int n = std::min(chunk, records - done);
            saveBurst(
                store, n, [&](int i) { return out(done + i); }, cmd,
                sessions[size_t(done / chunk) % sessions.size()]);
        }
        std::printf("\nstored %d records of 1 KB in %.1f s (%.0f saves/s)\n", records,
                    double(t.elapsed()) / 1000, records / (double(t.elapsed()) / 1000));

        const struct {
            const char* label;
            QString query;
        } queries[] = {
            {"rare word (1 % of records)", "kubectl"},
            {"common word (most records)", "error"},
            {"prefix of the rare word", "kube*"},
            {"prefix of a common word", "err*"},
            {"two words", "kubectl rollout"},
            {"no match", "zzzzzz"},
            {"blank (latest 50)", "  "},
        };
        std::printf("search over %d records (end to end, call to answer on the UI thread):\n",
                    records);
        for (const auto& q : queries) {
            size_t hits = 0;
            timeSearches(store, q.query, 3, &hits);  // warm the cache
            const Stats s = timeSearches(store, q.query, 100, &hits);
            std::printf("  %-28s %-18s median %7.2f ms  p99 %7.2f ms  (%zu results)\n", q.label,
                        qPrintable("\"" + q.query + "\""), s.median, s.p99, hits);
        }
        // Worst case: a one-letter prefix merges the entries of hundreds of words.
        {
            size_t hits = 0;
            const Stats w = timeSearches(store, "b*", 3, &hits);
            std::printf("  %-28s %-18s median %7.2f ms  max %7.2f ms  (%zu results, 3 runs)\n",
                        "one-letter prefix (worst)", "\"b*\"", w.median, w.max, hits);
        }
        // What the search overlay asks at each keystroke: the typed words as text, the last one
        // as the beginning of a word.
        std::printf("search as typed over %d records (findHistory, 50 summaries):\n", records);
        for (const char* typed : {"b", "e", "kubectl", "build error warning"}) {
            size_t hits = 0;
            timeFind(store, QString::fromUtf8(typed), 3, &hits);  // warm the cache
            const Stats f = timeFind(store, QString::fromUtf8(typed), 40, &hits);
            std::printf("  %-24s median %7.2f ms  p95 %7.2f ms  (%zu results)\n",
                        qPrintable("\"" + QString::fromUtf8(typed) + "\""), f.median, f.p95, hits);
        }
        // The inline completion's lookups for "make", "make t", "make ta", "make tar": the last
        // word as the beginning of one, in the command column. A short beginning merges the
        // entries of every word that starts with it (compare "b*" above); the input's other words
        // and the column keep it cheap.
        std::printf("completion lookups over %d records (commands only):\n", records);
        for (const char* q : {"command : (\"make\")", "command : (\"make\" \"t\" *)",
                              "command : (\"make\" \"ta\" *)", "command : (\"make\" \"tar\" *)"}) {
            size_t hits = 0;
            timeSearches(store, QString::fromUtf8(q), 1, &hits, true);
            const Stats c = timeSearches(store, QString::fromUtf8(q), 5, &hits, true);
            std::printf("  %-36s median %7.2f ms  max %7.2f ms  (%zu results)\n", q, c.median,
                        c.max, hits);
        }
        size_t count = 0;
        Stats s = timeSessions(store, std::nullopt, 5, &count);
        std::printf(
            "getAllSessions, no filter:       median %7.2f ms  p99 %7.2f ms  (%zu sessions)\n",
            s.median, s.p99, count);
        s = timeSessions(store, QStringLiteral("kubectl"), 5, &count);
        std::printf(
            "getAllSessions, \"kubectl\":       median %7.2f ms  p99 %7.2f ms  (%zu sessions)\n",
            s.median, s.p99, count);
        s = timeSessions(store, QStringLiteral("error"), 5, &count);
        std::printf(
            "getAllSessions, \"error\":         median %7.2f ms  p99 %7.2f ms  (%zu sessions)\n",
            s.median, s.p99, count);
    }

    // 3. The UI thread's longest stall while 1,000 outputs of 100 KB are saved.
    if (parts.contains('3')) {
        BufferStore store;
        if (!initStore(store, tmp.filePath("stall.db"))) return 1;
        std::vector<QString> outputs;
        for (int i = 0; i < 8; ++i) outputs.push_back(gen.output(100 * 1024));

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 lastCpu = threadCpuNs();
        qint64 worstGap = 0, worstGapCpu = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (now - last > worstGap) {
                worstGap = now - last;
                worstGapCpu = cpu - lastCpu;
            }
            last = now;
            lastCpu = cpu;
        });
        tick.start();
        auto runFor = [](int ms) {
            bool over = false;
            QTimer::singleShot(ms, [&] { over = true; });
            spinUntil([&] { return over; });
        };
        // The same timer with nothing else to do: what the machine's scheduling alone costs.
        runFor(50);
        worstGap = 0;
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNs();
        runFor(3000);
        const qint64 idleGap = worstGap;

        // Save in bursts of 50 from timer callbacks, as tabs do.
        worstGap = 0;
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNs();
        const int total = 1000;
        int issued = 0, done = 0;
        qint64 worstIssue = 0;
        QElapsedTimer t;
        t.start();
        QTimer issuer;
        issuer.setInterval(2);
        QObject::connect(&issuer, &QTimer::timeout, [&] {
            const qint64 begin = clock.nsecsElapsed();
            for (int k = 0; k < 50 && issued < total; ++k, ++issued)
                store.saveBuffer(cmd(issued), outputs[size_t(issued) % outputs.size()], 0,
                                 QDateTime::currentDateTime(), "/", std::nullopt,
                                 [&](const StoreStatus&) { ++done; });
            worstIssue = std::max(worstIssue, clock.nsecsElapsed() - begin);
            if (issued == total) issuer.stop();
        });
        issuer.start();
        spinUntil([&] { return done == total; });
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        tick.stop();
        std::printf(
            "\n1000 saves of 100 KB: stored in %.2f s (%.1f MB/s)\n"
            "  longest UI-thread gap between 1 ms ticks: %.2f ms while saving (of which the UI "
            "thread ran %.2f ms), %.2f ms idle (3 s, no store work)\n"
            "  longest UI-thread time issuing a burst of 50 saves: %.3f ms\n",
            seconds, 100.0 * 1024 * total / 1e6 / seconds, double(worstGap) / 1e6,
            double(worstGapCpu) / 1e6, double(idleGap) / 1e6, double(worstIssue) / 1e6);
    }

    // 4. What one flood costs the history: its record keeps the first and the last 256 KiB of the
    // output, and storing that (stripping, the row, the full-text index) is the history's whole
    // share of the flood, however long it ran.
    // 5. What masking secrets costs the worker: the same outputs stored with and without it.
    if (parts.contains('5')) {
        std::vector<QString> outputs;
        for (int i = 0; i < 16; ++i)
            outputs.push_back(gen.output(256 * 1024) +
                              QStringLiteral("\nexport API_TOKEN=abcdefghijklmnop0123456789\n"));
        auto out = [&](int i) { return outputs[size_t(i) % outputs.size()]; };
        const int count = 200;
        const double mb = double(count) * double(outputs[0].toUtf8().size()) / (1024.0 * 1024.0);
        double seconds[2] = {0, 0};
        for (int on = 0; on < 2; ++on) {
            BufferStore store;
            store.setRedactsSecrets(on == 1);
            if (!initStore(store, tmp.filePath(on ? "redact-on.db" : "redact-off.db"))) return 1;
            saveBurst(store, 20, out, cmd, std::nullopt);  // warm up
            seconds[on] = saveBurst(store, count, out, cmd, std::nullopt);
        }
        std::printf(
            "\nstoring %.0f MB of output: %.2f s without masking, %.2f s with it: %.1f ms per MB "
            "on the worker\n",
            mb, seconds[0], seconds[1], (seconds[1] - seconds[0]) * 1000.0 / mb);
    }

    if (parts.contains('4')) {
        BufferStore store;
        if (!initStore(store, tmp.filePath("flood.db"))) return 1;
        std::mt19937 rng(7);
        // Random printable ASCII broken into words and lines (almost every word unique: the full
        // text index's worst case), and the word list of the other parts (few distinct words).
        auto printable = [&](int bytes) {
            std::uniform_int_distribution<int> ch(0x21, 0x7E), len(1, 12), line(0, 9);
            QString s;
            s.reserve(bytes + 16);
            while (s.size() < bytes) {
                for (int n = len(rng); n > 0; --n) s += QChar(ch(rng));
                s += line(rng) == 0 ? QStringLiteral("\r\n") : QStringLiteral(" ");
            }
            return s;
        };
        const int half = 256 * 1024;
        const struct {
            const char* label;
            std::function<QString()> text;
        } kinds[] = {
            {"random printable words", [&] { return printable(half) + printable(half); }},
            {"words from a 5000-word list", [&] { return gen.output(half) + gen.output(half); }},
        };
        for (const auto& kind : kinds) {
            std::vector<double> wall, cpu;
            for (int i = 0; i < 12; ++i) {
                const QString output = kind.text();
                const qint64 cpu0 = processCpuNs();
                wall.push_back(saveBurst(
                                   store, 1, [&](int) { return output; }, cmd, std::nullopt) *
                               1000);
                cpu.push_back(double(processCpuNs() - cpu0) / 1e6);
            }
            const Stats w = statsOf(wall), c = statsOf(cpu);
            std::printf(
                "\none flood record of 2 x 256 KiB (%s), 12 stored one at a time into a growing "
                "history:\n  %.1f ms each (median; max %.1f), process CPU %.1f ms each (median; "
                "max %.1f)\n",
                kind.label, w.median, w.max, c.median, c.max);
        }
    }
    return 0;
}
