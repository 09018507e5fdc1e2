// libFuzzer target for the env-file reader: any bytes as a file's text, with a small process
// environment to expand from. No value may pass the expansion bound.
#include "core/ai/env_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/fuzz"));
    environment.insert(QStringLiteral("LONG"), QString(4096, u'x'));
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<pellwyn::ai::EnvMap> map = pellwyn::ai::parseEnvText(text, environment);
    if (!map) return 0;
    for (const QString& value : *map)
        if (value.size() > std::max(pellwyn::ai::kMaxEnvValueLength, text.size())) std::abort();
    return 0;
}
