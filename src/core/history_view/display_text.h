#pragma once
// The texts the buffer search overlay and the session browser show for a stored command.
//
// Records stored by earlier versions may still hold escape sequences the store's stripping let
// through then, such as the bracketed-paste switches (ESC [?2004h / ESC [?2004l) that every bash
// prompt sends. What is shown has every remaining control sequence and control character removed;
// the stored text itself is never changed.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include "core/store/buffer_store.h"

namespace pellwyn::historyview {

// `text` without escape sequences (CSI, OSC, DCS and the other strings, two- and three-character
// escapes, their 8-bit forms) and without control characters. Line feeds and tabs stay unless
// `singleLine` is set, in which case each becomes a space. A sequence cut off by the end of the
// text is removed up to the end. Each line reads as the terminal was left showing it: text after a
// carriage return starts the line over (a progress bar shows its last state, a prompt the shell
// drew again shows once; the erase that goes with such a redraw is gone from stored text), after a
// backspace what follows overwrites, and erasing to the end of the line takes effect.
QString displayText(QStringView text, bool singleLine = false);

// The summary of a whole record, by the same rules the store applies to its summaries.
store::BufferSummary summaryOf(const store::BufferRecord& record);

// A result's one-line title: its command, or, when the command is empty, the first line of its
// trimmed output.
QString resultTitle(const store::BufferSummary& summary);
// A result's expanded output: the whole output when it has at most 2000 characters, else its
// first 2000 characters followed by "...".
QString resultOutput(const store::BufferSummary& summary);
// Hours, minutes and seconds, two digits each, joined by ":" (09:05:03), in `zone`.
QString clockTime(const QDateTime& time, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace pellwyn::historyview
