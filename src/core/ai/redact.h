#pragma once
// Secret redaction: every credential-like string in a text is replaced by "[REDACTED]" before
// the text may leave the machine (AI requests). Nothing shown only on the local screen is
// redacted.

#include <QString>

namespace pellwyn {

inline constexpr char16_t kRedactedMarker[] = u"[REDACTED]";

// Applies the secret patterns one after the other, each on the result of the previous one,
// replacing every non-overlapping match with the marker. Never fails; a text without anything
// secret-like comes back with the same characters, so callers can compare to detect a secret.
QString redact(const QString& text);

}  // namespace pellwyn
