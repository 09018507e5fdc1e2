// Per-chunk cost of command capture and prompt directory detection, which run on every decoded
// output chunk on the UI thread. Each workload is fed in slices of a real pty read (4 KiB) and of
// the launcher's largest slice (64 KiB) to
//   capture - CommandCapture::captureOutput (append, prompt test, idle-timer restart, flushes),
//   detect  - CwdDetector::detect (sequence removal and pattern search when an "@" is present),
//   both    - the two, as a tab runs them,
//   decode  - for scale: the UTF-8 decoding every chunk goes through before either of them.
// Prints MB/s (MB = 10^6 bytes) as the best of the rounds, and what the workload produced
// (records flushed, prompts detected). The ASCII workload is the hard case: its random words hold
// "@", "$", "#", "%" and ">" everywhere.
//
// Environment: PELLWYN_BENCH_MB (default 30), PELLWYN_BENCH_REPS (default 3).
#include "common/workloads.h"
#include "core/capture/command_capture.h"
#include "core/capture/cwd_detector.h"
#include "core/text/utf8_decoder.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace pellwyn;
using namespace pellwyn::capture;
using namespace pellwyn::bench;

namespace {

double wallNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Result {
    double seconds = 0;
    long faults = 0;
    long records = 0;
    long detections = 0;
};

enum class Mode { Capture, Detect, Both, Decode };

Result run(const std::string& data, std::size_t slice, Mode mode) {
    Result result;
    CommandCapture capture([&](CapturedRecord) { ++result.records; },
                           [] {
                               return CaptureContext{QStringLiteral("/home/bench"), 1};
                           });
    CwdDetector detector;
    text::Utf8Decoder decoder;
    std::string decoded;
    const std::string_view all(data);
    const long faultsBefore = minorFaults();
    const double start = wallNow();
    for (std::size_t at = 0; at < all.size(); at += slice) {
        const std::string_view chunk = all.substr(at, slice);
        if (mode == Mode::Decode) {
            decoded.clear();
            decoder.decode(chunk, decoded);
            result.records += decoded.empty() ? 0 : 1;
            continue;
        }
        if (mode != Mode::Detect) capture.captureOutput(chunk);
        if (mode != Mode::Capture && detector.detect(chunk)) ++result.detections;
    }
    result.seconds = wallNow() - start;
    result.faults = minorFaults() - faultsBefore;
    capture.dispose();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::size_t bytes = workloadBytesFromEnv();
    const char* repsText = std::getenv("PELLWYN_BENCH_REPS");
    const int reps = std::max(1, repsText ? std::atoi(repsText) : 3);

    std::printf("capture and directory detection, %.1f MB per workload, best of %d\n",
                static_cast<double>(bytes) / 1e6, reps);
    std::printf("%-6s %6s %10s %10s %10s %10s %9s %11s %8s\n", "load", "slice", "capture", "detect",
                "both", "decode", "records", "detections", "faults");
    for (Workload workload : allWorkloads()) {
        const std::string data = makeWorkload(workload, bytes);
        for (std::size_t slice : {std::size_t(4096), std::size_t(65536)}) {
            double best[4] = {1e9, 1e9, 1e9, 1e9};
            long faults = 0;
            Result both;
            for (int r = 0; r < reps; ++r) {
                for (int m = 0; m < 4; ++m) {
                    const Result res = run(data, slice, static_cast<Mode>(m));
                    best[m] = std::min(best[m], res.seconds);
                    if (m == 2) both = res;
                    if (m == 0 && r == reps - 1) faults = res.faults;
                }
            }
            const double mb = static_cast<double>(data.size()) / 1e6;
            std::printf("%-6s %6zu %5.0f MB/s %5.0f MB/s %5.0f MB/s %5.0f MB/s %9ld %11ld %8ld\n",
                        workloadName(workload), slice, mb / best[0], mb / best[1], mb / best[2],
                        mb / best[3], both.records, both.detections, faults);
        }
    }
    return 0;
}
