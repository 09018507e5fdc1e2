#pragma once
// Removes every escape sequence from text that is stored or searched: control sequences (colours,
// cursor moves, private modes such as the bracketed-paste switches), operating-system commands
// (titles, directories), the other control strings, character sets and keypad modes. An escape
// character that begins no sequence is removed alone, so the result never holds one. Safe on any
// thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace pellwyn::text {

QString stripAnsi(const QString& text);
// The same removal on UTF-8 text, without a detour through UTF-16: removes exactly what stripAnsi
// removes from the decoded text. Malformed UTF-8 is first decoded with replacement characters.
QByteArray stripAnsiUtf8(QByteArrayView text);
// The same, in place (the text only ever gets shorter).
void stripAnsiUtf8InPlace(QByteArray& text);

}  // namespace pellwyn::text
