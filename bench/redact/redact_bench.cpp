// Redaction throughput and scaling. Prints its figures; run it by hand:
//   pellwyn_redact_bench [throughput|adversarial]   (both when not given)
//   PELLWYN_BENCH_MB: workload size, default 10; PELLWYN_BENCH_REPS: rounds, default 3
//
// 1. MB/s on the ascii and utf8 workloads and on terminal text made of the redaction corpus
//    (ordinary lines with made-up secrets), redacted in one call and one line per call.
// 2. Scaling on adversarial input: runs of the characters a rule accepts without what would end
//    its match, timed at 256 KiB and 2 MiB characters. A linear rule takes about 8 times as long
//    for the larger size; a backtracking or rescanning one would take about 64 times as long.
#include "common/workloads.h"
#include "core/ai/redact.h"
#include "original_redact.h"

#include <time.h>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace pellwyn;
using namespace pellwyn::ai;

namespace {

// CPU time of this thread in seconds: the machine is shared, so wall time says more about the
// neighbours than about redaction.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int repsFromEnv() {
    const char* value = std::getenv("PELLWYN_BENCH_REPS");
    const int reps = value ? std::atoi(value) : 3;
    return reps > 0 ? reps : 3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Corpus entries as terminal text: marks removed, one entry per line.
QString corpusText(qsizetype bytes) {
    QFile file(QStringLiteral(PELLWYN_REDACT_CORPUS));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        QString text = line;
        text.remove(QChar(0x27E6)).remove(QChar(0x27E7)).replace(QChar(0x23CE), u'\n');
        lines << text;
    }
    QString out;
    for (qsizetype i = 0; out.size() < bytes && !lines.isEmpty(); ++i)
        out += lines[i % lines.size()] + u'\n';
    return out;
}

using RedactFn = QString (*)(const QString&);

// MB per CPU second: whole text in one call, and one line per call.
std::pair<double, double> rates(RedactFn fn, const QString& text, const QStringList& lines,
                                double mb, int reps) {
    std::vector<double> whole, perLine;
    qsizetype sink = 0;
    for (int r = 0; r < reps; ++r) {
        double start = cpuSeconds();
        sink += fn(text).size();
        whole.push_back(mb / (cpuSeconds() - start));
        start = cpuSeconds();
        for (const QString& line : lines) sink += fn(line).size();
        perLine.push_back(mb / (cpuSeconds() - start));
    }
    if (sink == 0) std::printf("(empty)\n");
    return {median(whole), median(perLine)};
}

void throughput(const char* name, const QString& text, int reps) {
    const double mb = double(text.toUtf8().size()) / 1e6;
    const QStringList lines = text.split(u'\n');
    const auto now = rates(&redact, text, lines, mb, reps);
    const auto before = rates(&bench::originalRedact, text, lines, mb, reps);
    std::printf(
        "%-7s %5.1f MB %7lld lines | one call %7.1f MB/s  one line per call %7.1f MB/s"
        " | earlier rules %7.1f / %7.1f MB/s\n",
        name, mb, static_cast<long long>(lines.size()), now.first, now.second, before.first,
        before.second);
}

QString times(const QString& unit, qsizetype length) {
    QString out;
    out.reserve(length + unit.size());
    while (out.size() < length) out += unit;
    return out;
}

struct Adversary {
    const char* name;
    std::function<QString(qsizetype)> make;
};

double secondsFor(const QString& text, int reps) {
    std::vector<double> s;
    for (int r = 0; r < reps; ++r) {
        const double start = cpuSeconds();
        const QString out = redact(text);
        s.push_back(cpuSeconds() - start + (out.isNull() ? 1 : 0));
    }
    return median(s);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const int reps = repsFromEnv();
    const qsizetype bytes = [] {
        const char* value = std::getenv("PELLWYN_BENCH_MB");
        const double mb = value ? std::atof(value) : 10.0;
        return qsizetype((mb > 0 ? mb : 10.0) * 1e6);
    }();

    if (only.empty() || only == "throughput") {
        std::printf("Throughput in MB per CPU second (median of %d rounds)\n", reps);
        for (bench::Workload w : {bench::Workload::Ascii, bench::Workload::Utf8})
            throughput(bench::workloadName(w),
                       QString::fromStdString(bench::makeWorkload(w, size_t(bytes))), reps);
        throughput("corpus", corpusText(bytes), reps);
    }
    if (!only.empty() && only != "adversarial") return 0;

    const QString key =
        QStringLiteral("EXAMPLEexample0123456789EXAMPLEexample0123456789EXAMPLEexample012");
    const std::vector<Adversary> adversaries{
        {"ghp_ repeated", [](qsizetype n) { return times("ghp_", n); }},
        {"glpat- repeated", [](qsizetype n) { return times("glpat-", n); }},
        {"sk-ant- repeated", [](qsizetype n) { return times("sk-ant-", n); }},
        {"xoxb- repeated", [](qsizetype n) { return times("xoxb-", n); }},
        {"eyJ repeated", [](qsizetype n) { return times("eyJ", n); }},
        {"JWT-like segments", [](qsizetype n) { return times("eyJabcdefgh.", n); }},
        {"AKIA repeated", [](qsizetype n) { return times("AKIA", n); }},
        {"SG. repeated", [](qsizetype n) { return times("SG.", n); }},
        {":// then letters", [](qsizetype n) { return "://" + times("a", n); }},
        {"://a: then letters", [](qsizetype n) { return "://a:" + times("b", n); }},
        {"://a: then b@", [](qsizetype n) { return "://a:" + times("b@", n); }},
        {"://a:b repeated", [](qsizetype n) { return times("://a:b", n); }},
        {"token= repeated", [](qsizetype n) { return times("token=", n); }},
        {"password= repeated", [](qsizetype n) { return times("password=", n); }},
        {"unclosed quote", [](qsizetype n) { return "token=\"" + times("a", n); }},
        {"a= repeated", [](qsizetype n) { return times("a=", n); }},
        {"JSON keys", [](qsizetype n) { return times("\"a\":", n); }},
        {"?key= repeated", [](qsizetype n) { return times("?key=", n); }},
        {"BEGIN repeated", [](qsizetype n) { return times("-----BEGIN ", n); }},
        {"key lines, no END",
         [key](qsizetype n) { return "-----BEGIN PRIVATE KEY-----\n" + times(key + "\n", n); }},
        {"BEGIN lines", [](qsizetype n) { return times("-----BEGIN PRIVATE KEY-----\n", n); }},
        {"Authorization repeated", [](qsizetype n) { return times("Authorization: ", n); }},
        {"mysql -p repeated", [](qsizetype n) { return "mysql " + times(" -p", n); }},
        {"set -x NAME repeated", [](qsizetype n) { return "set -x " + times("A_TOKEN ", n); }},
        {"one long name", [](qsizetype n) { return times("TOKEN_", n) + "=v"; }},
        {"dotted chain", [](qsizetype n) { return times("a.", n) + "("; }},
        {"slack webhook path",
         [](qsizetype n) { return "hooks.slack.com/services/" + times("a", n); }},
        {"blanks", [](qsizetype n) { return times(" ", n); }},
    };
    const qsizetype small = 1024 * 1024, large = 8 * 1024 * 1024;
    std::printf("\nAdversarial input (CPU time, median of %d rounds) at %lld and %lld characters\n",
                reps, static_cast<long long>(small), static_cast<long long>(large));
    double worst = 0;
    for (const Adversary& a : adversaries) {
        const double t1 = secondsFor(a.make(small), reps);
        const double t2 = secondsFor(a.make(large), reps);
        const double ratio = t2 / std::max(t1, 1e-9);
        worst = std::max(worst, ratio);
        std::printf("  %-24s %8.2f ms %8.2f ms  x%.1f  %6.1f M characters/s\n", a.name, t1 * 1e3,
                    t2 * 1e3, ratio, double(large) / 1e6 / t2);
    }
    std::printf("largest ratio x%.1f (linear: about 8)\n", worst);
    return 0;
}
