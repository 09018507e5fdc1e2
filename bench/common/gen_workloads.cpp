// Writes the three benchmark workloads to a directory and prints their paths.
// Usage: pellwyn_bench_workloads [DIRECTORY]   (size from PELLWYN_BENCH_MB, default 30)
#include "common/workloads.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace pellwyn::bench;
    const std::string directory = argc > 1 ? argv[1] : defaultWorkloadDirectory();
    const std::size_t bytes = workloadBytesFromEnv();
    for (Workload workload : allWorkloads()) {
        std::string error;
        const auto path = writeWorkloadFile(workload, bytes, directory, &error);
        if (!path) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path->c_str());
    }
    return 0;
}
