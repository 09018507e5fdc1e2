#pragma once
// Secret redaction: every credential-like string in a text is replaced by "[REDACTED]" before
// the text may leave the machine (AI requests). Nothing shown only on the local screen is
// redacted.

#include <QList>
#include <QString>

namespace pellwyn::ai {

inline constexpr char16_t kRedactedMarker[] = u"[REDACTED]";

// A range [start, end) of a text, in UTF-16 code units, that redaction replaces by the marker.
struct RedactedRange {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const RedactedRange&, const RedactedRange&) = default;
};

// The ranges of `text` that `redact` replaces, in text order and never overlapping. Every rule
// looks at the original text; ranges found by several rules are merged. Only a private-key
// block spans line breaks; every other range lies inside one line.
QList<RedactedRange> redactedRanges(const QString& text);

// Replaces each range of `redactedRanges(text)` with the marker. Never fails; a text without
// anything secret-like comes back with the same characters, so callers can compare to detect a
// secret. Linear in the length of the text.
QString redact(const QString& text);

}  // namespace pellwyn::ai
