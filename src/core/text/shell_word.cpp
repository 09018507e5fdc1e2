/*
 * Quotes text for a shell; a directory named -it's passes through both functions and comes out as
 * './-it'\''s'.
 */
#include "core/text/shell_word.h"

namespace pellwyn::text {

QString quoteShellWord(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellArgument(const QString& word) {
    return quoteShellWord(word.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + word : word);
}

}  // namespace pellwyn::text
