#pragma once
// A model's answer as plain text: the answer trimmed, a leading fence line ("```" and an optional
// language name) and a trailing fence removed, trimmed again. Text without a fence only loses its
// surrounding blanks; an unclosed fence loses its opening line.

#include <QString>

namespace pellwyn::text {

QString stripCodeFence(const QString& answer);

}  // namespace pellwyn::text
