#pragma once
#include <QString>

namespace pellwyn::bench {

// The earlier rule set, for comparison only.
QString originalRedact(const QString& text);

}  // namespace pellwyn::bench
