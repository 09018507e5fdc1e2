// libFuzzer target for reading git's output: the bytes up to the first NUL are `git status
// --porcelain` output, the rest a unified diff. Status lines, path unquoting, the per-file hunk
// scan and the indexed sections must agree and never fail.
#include "core/diff/diff_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pellwyn::diff;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    const size_t split = nul ? size_t(static_cast<const char*>(nul) - bytes) : size;
    const QString status = QString::fromUtf8(bytes, qsizetype(split));
    const QString diffText = split < size
                                 ? QString::fromUtf8(bytes + split + 1, qsizetype(size - split - 1))
                                 : QString();

    const QStringList lines = statusLines(status);
    for (const QString& line : lines) {
        if (const std::optional<StatusEntry> entry = parseStatusLine(line)) {
            const QList<DiffHunk> scanned = parseHunksForFile(diffText, entry->path);
            const DiffSections sections(diffText);
            if (sections.hunksFor(entry->path).size() != scanned.size()) std::abort();
        }
    }
    (void)unquoteGitPaths(status);
    (void)buildFiles(lines, diffText);
    return 0;
}
