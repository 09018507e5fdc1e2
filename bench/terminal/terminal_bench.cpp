// Throughput of UTF-8 decoding + the terminal engine on the three benchmark workloads at 120x40
// with a 2000-line limit, beside libvterm's screen layer (with a scrollback callback) fed the same
// bytes, and the memory of a 200x50 engine holding 2000 lines.
//
// Also `yes` output ("y" lines): the cost of a new line when each holds one character.
//
// Usage: pellwyn_terminal_bench [--engine-only] [ascii|color|utf8|yes ...]
//        (PELLWYN_BENCH_MB sets the size; --engine-only skips libvterm, e.g. under a profiler)

#include "common/workloads.h"
#include "core/terminal/terminal.h"
#include "core/text/utf8_decoder.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// CPU time: on a busy machine (CI, parallel builds) wall time mostly measures the
// scheduler; both sides are timed the same way, best of three runs.
struct Clock {
    static double now() { return double(std::clock()) / CLOCKS_PER_SEC; }  // process CPU time
};
constexpr int kColumns = 120, kRows = 40, kMaxLines = 2000;
constexpr size_t kChunk = 64 * 1024;  // about what one pty read hands over under load

double seconds(double a, double b) {
    return b - a;
}

double runEngine(const std::string& data, int& checksum) {
    pellwyn::term::Terminal term(kColumns, kRows, kMaxLines);
    pellwyn::text::Utf8Decoder decoder;
    std::string decoded;
    decoded.reserve(kChunk + 8);
    auto t0 = Clock::now();
    for (size_t off = 0; off < data.size(); off += kChunk) {
        decoded.clear();
        decoder.decode(std::string_view(data).substr(off, kChunk), decoded);
        term.write(decoded);
    }
    auto t1 = Clock::now();
    checksum = term.lineCount() + term.cursorRow() + int(term.droppedLines() & 0xFFFF);
    return seconds(t0, t1);
}

int pushline(int, const VTermScreenCell*, void* user) {
    ++*static_cast<long*>(user);
    return 1;
}

double runVterm(const std::string& data, long& pushed) {
    VTerm* vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks cb{};
    cb.sb_pushline = pushline;
    pushed = 0;
    vterm_screen_set_callbacks(screen, &cb, &pushed);
    vterm_screen_reset(screen, 1);
    auto t0 = Clock::now();
    for (size_t off = 0; off < data.size(); off += kChunk)
        vterm_input_write(vt, data.data() + off, std::min(kChunk, data.size() - off));
    auto t1 = Clock::now();
    vterm_free(vt);
    return seconds(t0, t1);
}

size_t heapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

void memoryFigure() {
    size_t before = heapInUse();
    auto* term = new pellwyn::term::Terminal(200, 50, kMaxLines);
    std::string line;
    for (int i = 0; i < 3000; ++i) {
        line =
            "\x1b[3" + std::to_string(i % 8) + "m" + std::string(199, char('a' + i % 26)) + "\r\n";
        term->write(line);
    }
    size_t after = heapInUse();
    std::printf("memory: 200x50 engine holding %d lines: ", term->lineCount());
    if (after > before)
        std::printf("%.2f MB heap (target < 10 MB)\n", double(after - before) / 1e6);
    else
        std::printf("heap figure not available on this platform\n");
    delete term;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pellwyn::bench;
    std::vector<Workload> workloads;
    bool engineOnly = false, yes = false, named = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--engine-only") {
            engineOnly = true;
        } else if (std::string_view(argv[i]) == "yes") {
            yes = named = true;
        } else if (auto w = workloadFromName(argv[i])) {
            workloads.push_back(*w);
            named = true;
        }
    }
    if (!named) {
        workloads = allWorkloads();
        yes = true;
    }
    const size_t bytes = workloadBytesFromEnv();
    std::printf(
        "terminal engine: %dx%d, %d-line limit, %.1f MB per workload, %zu KiB chunks, "
        "MB/s of CPU time, best of 3\n",
        kColumns, kRows, kMaxLines, double(bytes) / 1e6, kChunk / 1024);
    std::printf("%-6s %14s %14s %8s %8s\n", "load", "engine MB/s", "libvterm MB/s", "ratio",
                "target");
    for (Workload w : workloads) {
        std::string data = makeWorkload(w, bytes);
        int checksum = 0;
        double best = 1e9;
        for (int run = 0; run < (engineOnly ? 1 : 3); ++run)
            best = std::min(best, runEngine(data, checksum));
        long pushed = 0;
        double vt = 1e9;
        for (int run = 0; run < (engineOnly ? 0 : 3); ++run)
            vt = std::min(vt, runVterm(data, pushed));
        double mine = double(data.size()) / 1e6 / best;
        double theirs = double(data.size()) / 1e6 / vt;
        double target = w == Workload::Ascii ? 10.0 : 5.0;
        std::printf("%-6s %14.1f %14.1f %7.1fx %7.0fx%s\n", workloadName(w), mine, theirs,
                    mine / theirs, target, mine / theirs >= target ? "" : "  (below target)");
        std::fflush(stdout);
        (void)checksum;
    }
    if (yes) {
        // What `yes` prints through a pty: a scrollback line recycled for every three bytes.
        std::string data;
        data.reserve(bytes + 3);
        while (data.size() < bytes) data += "y\r\n";
        int checksum = 0;
        double best = 1e9;
        for (int run = 0; run < (engineOnly ? 1 : 3); ++run)
            best = std::min(best, runEngine(data, checksum));
        std::printf("%-6s %14.1f   (lines of one character)\n", "yes",
                    double(data.size()) / 1e6 / best);
    }
    memoryFigure();
    return 0;
}
