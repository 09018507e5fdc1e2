// Utf8Decoder alone, in memory: MB/s per workload, fed in slices the size a pty read delivers.
// Workload size from PELLWYN_BENCH_MB (default 30).
#include "common/workloads.h"
#include "core/text/utf8_decoder.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

using namespace pellwyn;
using namespace pellwyn::bench;

namespace {

const std::string& data(Workload workload) {
    static std::map<Workload, std::string> cache;
    auto it = cache.find(workload);
    if (it == cache.end())
        it = cache.emplace(workload, makeWorkload(workload, workloadBytesFromEnv())).first;
    return it->second;
}

void decodeWorkload(benchmark::State& state, Workload workload) {
    const std::string& input = data(workload);
    const std::size_t slice = static_cast<std::size_t>(state.range(0));
    std::string out;
    out.reserve(slice * 2);
    for (auto _ : state) {
        text::Utf8Decoder decoder;
        for (std::size_t at = 0; at < input.size(); at += slice) {
            out.clear();
            decoder.decode(std::string_view(input).substr(at, slice), out);
            benchmark::DoNotOptimize(out.data());
        }
        decoder.finish(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
}

}  // namespace

BENCHMARK_CAPTURE(decodeWorkload, ascii, Workload::Ascii)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeWorkload, color, Workload::Color)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeWorkload, utf8, Workload::Utf8)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
