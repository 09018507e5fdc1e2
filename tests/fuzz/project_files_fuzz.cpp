// libFuzzer target for the project files detection reads: the same bytes as a package.json, a
// Makefile and a compose file.
#include "core/project/project_detection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& name : pellwyn::project::packageScriptNames(text))
        (void)pellwyn::project::scriptArgument(name);
    (void)pellwyn::project::makeTargets(text);
    (void)pellwyn::project::composeServices(text);
    return 0;
}
