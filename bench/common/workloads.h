#pragma once
// Deterministic benchmark workloads: the same bytes on every machine and every run (own
// splitmix64 generator, fixed seeds). The bytes match the data files of the termbench suite's
// gen_data.py, so figures can be set beside the peer terminals measured there.
//
//   ascii : printable ASCII lines of 0..500 columns, about 10% longer than 120 columns.
//   color : the same kind of text with an SGR escape every 1-4 words (a third each 16-colour and
//           attributes, 256-colour, truecolor; foreground and background); lines end in ESC[0m.
//   utf8  : accented Latin, Greek/Cyrillic, CJK ideographs, kana, Hangul, emoji U+1F600..U+1F64F
//           and ASCII words; some lines wrap.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellwyn::bench {

enum class Workload { Ascii, Color, Utf8 };

const std::vector<Workload>& allWorkloads();
const char* workloadName(Workload workload);
std::optional<Workload> workloadFromName(std::string_view name);

// Bytes per workload: PELLWYN_BENCH_MB megabytes (10^6 bytes, fractions allowed), default 30.
std::size_t workloadBytesFromEnv();

// Exactly `bytes` bytes of whole lines, each ending in "\n" (the last one is cut to fit).
std::string makeWorkload(Workload workload, std::size_t bytes);

// Writes the workload to `directory`/<name>-<bytes>.bin, reusing a file that already has the
// right size. Returns the path, or nullopt with `error` set.
std::optional<std::string> writeWorkloadFile(Workload workload, std::size_t bytes,
                                             const std::string& directory,
                                             std::string* error = nullptr);

// A per-user scratch directory for workload files (created if missing).
std::string defaultWorkloadDirectory();

}  // namespace pellwyn::bench
