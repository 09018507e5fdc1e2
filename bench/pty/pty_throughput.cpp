// Throughput of the pty launcher: `cat` of each workload file through
//   bare    - a pseudo-terminal whose master is read in a tight blocking loop (the ceiling),
//   pty     - Pty's delivery (reader thread, slices via the event loop), bytes discarded,
//   decode  - the same plus Utf8Decoder, as a terminal tab consumes it.
// Prints MB/s (MB = 10^6 bytes of the file) as median (min-max) over the rounds, and the CPU time
// this process spent per MB. Rounds alternate the three readers so drift hits all alike.
//
// Environment: PELLWYN_BENCH_MB (default 30), PELLWYN_BENCH_REPS (default 3).
#include "common/workloads.h"
#include "core/pty/pty.h"
#include "core/text/utf8_decoder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace pellwyn;
using namespace pellwyn::pty;
using namespace pellwyn::bench;

namespace {

constexpr int kColumns = 120;
constexpr int kRows = 40;

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

double cpuNow() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The reference: no event loop, no slices, just read() until the slave side is gone.
Sample bareRead(const std::string& file) {
    Sample sample;
    const double wall = wallNow(), cpu = cpuNow();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return sample;
    const std::string slaveName = ptsname(master);
    struct winsize size {};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    ioctl(master, TIOCSWINSZ, &size);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(master);
        execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: cat is done
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    sample.seconds = wallNow() - wall;
    sample.cpuSeconds = cpuNow() - cpu;
    sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

Sample throughPty(const std::string& file, bool decode) {
    Sample sample;
    PtyOptions options;
    options.program = "cat";
    options.arguments = {file};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.columns = kColumns;
    options.rows = kRows;
    const double wall = wallNow(), cpu = cpuNow();
    PtyStartResult started = Pty::start(options);
    if (!started) {
        std::fprintf(stderr, "cannot start cat: %s\n", qPrintable(started.error));
        return sample;
    }
    QEventLoop loop;
    text::Utf8Decoder decoder;
    std::string decoded;
    std::size_t received = 0;
    int exitCode = -1;
    QObject::connect(started.pty.get(), &Pty::output, [&](const QByteArray& bytes) {
        received += static_cast<std::size_t>(bytes.size());
        if (decode) {
            decoded.clear();
            decoder.decode(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                           decoded);
        }
    });
    QObject::connect(started.pty.get(), &Pty::exited, [&](int code) {
        exitCode = code;
        loop.quit();
    });
    loop.exec();
    sample.seconds = wallNow() - wall;
    sample.cpuSeconds = cpuNow() - cpu;
    sample.ok = exitCode == 0 && received > 0;
    return sample;
}

std::string summary(std::vector<double> values, int precision) {
    if (values.empty()) return "failed";
    std::sort(values.begin(), values.end());
    const double median = values.size() % 2
                              ? values[values.size() / 2]
                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", precision, median, precision,
                  values.front(), precision, values.back());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::size_t bytes = workloadBytesFromEnv();
    int reps = 3;
    if (const char* value = std::getenv("PELLWYN_BENCH_REPS")) reps = std::max(1, std::atoi(value));
    const double mb = static_cast<double>(bytes) / 1e6;

    const std::string directory = defaultWorkloadDirectory();
    std::map<Workload, std::string> files;
    for (Workload workload : allWorkloads()) {
        std::string error;
        auto path = writeWorkloadFile(workload, bytes, directory, &error);
        if (!path) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        files[workload] = *path;
    }

    const char* readers[] = {"bare", "pty", "decode"};
    std::map<std::pair<Workload, int>, std::vector<double>> rates, cpuPerMb;
    for (int round = 0; round < reps; ++round) {
        for (Workload workload : allWorkloads()) {
            for (int reader = 0; reader < 3; ++reader) {
                const Sample s = reader == 0 ? bareRead(files[workload])
                                             : throughPty(files[workload], reader == 2);
                if (!s.ok) {
                    std::fprintf(stderr, "%s/%s failed\n", workloadName(workload), readers[reader]);
                    continue;
                }
                rates[{workload, reader}].push_back(mb / s.seconds);
                cpuPerMb[{workload, reader}].push_back(s.cpuSeconds * 1000 / mb);
            }
        }
    }

    std::printf("pty throughput: cat of %.1f MB per workload, %d rounds, %dx%d cells\n", mb, reps,
                kColumns, kRows);
    std::printf("MB/s median (min-max); reader CPU ms/MB median (min-max)\n\n");
    std::printf("%-8s %-8s %-26s %-22s %s\n", "workload", "reader", "MB/s", "CPU ms/MB",
                "% of bare");
    for (Workload workload : allWorkloads()) {
        std::vector<double> bare = rates[{workload, 0}];
        std::sort(bare.begin(), bare.end());
        const double bareMedian = bare.empty() ? 0 : bare[bare.size() / 2];
        for (int reader = 0; reader < 3; ++reader) {
            std::vector<double> r = rates[{workload, reader}];
            std::sort(r.begin(), r.end());
            const double median = r.empty() ? 0 : r[r.size() / 2];
            std::printf("%-8s %-8s %-26s %-22s %.0f\n", workloadName(workload), readers[reader],
                        summary(rates[{workload, reader}], 1).c_str(),
                        summary(cpuPerMb[{workload, reader}], 1).c_str(),
                        bareMedian > 0 ? 100 * median / bareMedian : 0.0);
        }
    }
    return 0;
}
