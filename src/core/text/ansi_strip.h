#pragma once
// Removes the escape sequences that terminals emit for colours, cursor moves, titles, character
// sets and keypad modes from text that is stored or searched. Private-mode sequences such as
// ESC [?2004h are kept. Safe on any thread.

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
