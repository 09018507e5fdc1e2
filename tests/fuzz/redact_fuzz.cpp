// libFuzzer target for redaction: any text (valid UTF-8 or not). The ranges must be in order,
// disjoint and inside the text, and the result must be the text with each range replaced.
#include "core/ai/redact.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<pellwyn::ai::RedactedRange> ranges = pellwyn::ai::redactedRanges(text);
    QString expected;
    qsizetype from = 0;
    for (const pellwyn::ai::RedactedRange& r : ranges) {
        if (r.start < from || r.end <= r.start || r.end > text.size()) std::abort();
        expected += QStringView(text).mid(from, r.start - from);
        expected += QString::fromUtf16(pellwyn::ai::kRedactedMarker);
        from = r.end;
    }
    expected += QStringView(text).mid(from);
    if (pellwyn::ai::redact(text) != expected) std::abort();
    return 0;
}
