#pragma once
// Text as one shell word, for commands the program types into a shell.

#include <QString>

namespace pellwyn::text {

// `text` as one single-quoted shell word: each ' inside becomes '\'' (close, an escaped quote,
// open again); everything else, blanks, "$", backquotes and non-ASCII letters included, stays
// literal. A leading "-" is left as it is: the caller decides whether a command would read the
// word as an option.
QString quoteShellWord(const QString& text);

// `word` as an argument of a command that takes options: quoted as above, and "./" put in front
// of one that begins with "-" (a file or directory name), which would otherwise read as an option.
QString shellArgument(const QString& word);

}  // namespace pellwyn::text
