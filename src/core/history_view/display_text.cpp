#include "core/history_view/display_text.h"

#include "core/text/escape_tokenizer.h"

#include <string>
#include <utility>

namespace pellwyn::historyview {

namespace {

// How the results read the sequences: 8-bit controls too, every string ended by the first BEL or
// string terminator.
constexpr text::EscapeRules kShownTextRules{true, true, text::StringEnd::FirstTerminator};

// One line as the terminal was left showing it. Text after a carriage return starts the line
// over: programs that go back to redraw a line (a progress bar, the shell's line editor) erase the
// rest of it, and stored text has lost that erase, so overwriting only the new text's width would
// show a mix of both versions ("Doneloading 100%"). A backspace goes one character back and what
// follows overwrites; erasing to the end of the line drops what stands after the cursor.
class LineWriter {
  public:
    void put(char32_t c) {
        if (std::exchange(_startOver, false)) _line.clear();
        if (_column < _line.size())
            _line[_column] = c;
        else
            _line.push_back(c);
        ++_column;
    }
    void carriageReturn() {
        _column = 0;
        _startOver = true;  // only once text follows: a line end after it keeps the line
    }
    void backspace() {
        if (_column > 0) --_column;
    }
    void eraseToEnd() {
        if (_column < _line.size()) _line.resize(_column);
    }
    // Appends the line to `out` and starts a new one.
    void endLine(QString& out) {
        out += QString::fromUcs4(_line.data(), qsizetype(_line.size()));
        _line.clear();
        _column = 0;
        _startOver = false;
    }

  private:
    std::u32string _line;
    std::size_t _column = 0;
    bool _startOver = false;
};

// True for the erase-in-line sequence that clears from the cursor to the end (CSI K, CSI 0 K).
bool erasesToEndOfLine(QStringView t, const text::EscapeToken& csi) {
    if (!csi.complete || t[qsizetype(csi.end) - 1] != QLatin1Char('K')) return false;
    const QStringView params =
        t.mid(qsizetype(csi.bodyBegin()), qsizetype(csi.bodyEnd() - csi.bodyBegin()));
    return params.isEmpty() || params == QLatin1String("0");
}

// Puts a run of text into the line, pairs of surrogates as one character.
void putText(LineWriter& line, QStringView run) {
    for (qsizetype i = 0; i < run.size(); ++i) {
        const char16_t c = run[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < run.size() &&
            QChar::isLowSurrogate(run[i + 1].unicode())) {
            line.put(QChar::surrogateToUcs4(c, run[i + 1].unicode()));
            ++i;
        } else {
            line.put(c);
        }
    }
}

}  // namespace

QString displayText(QStringView text, bool singleLine) {
    QString out;
    out.reserve(text.size());
    LineWriter line;
    text::EscapeTokenizer<char16_t> tokens(text.utf16(), std::size_t(text.size()), kShownTextRules);
    for (text::EscapeToken t; tokens.next(t);) {
        if (t.kind == text::EscapeKind::Text) {
            putText(line, text.mid(qsizetype(t.begin), qsizetype(t.size())));
        } else if (t.kind == text::EscapeKind::Control) {
            const char16_t c = text[qsizetype(t.begin)].unicode();
            if (c == '\n') {
                line.endLine(out);
                out += singleLine ? QChar(u' ') : QChar(u'\n');
            } else if (c == '\t') {
                line.put(singleLine ? U' ' : U'\t');
            } else if (c == '\r') {
                line.carriageReturn();
            } else if (c == '\b') {
                line.backspace();
            }  // bells, DEL and the other controls are dropped
        } else if (t.kind == text::EscapeKind::Csi && erasesToEndOfLine(text, t)) {
            line.eraseToEnd();
        }
    }
    line.endLine(out);
    return out;
}

store::BufferSummary summaryOf(const store::BufferRecord& record) {
    store::BufferSummary s;
    s.id = record.id;
    s.command = record.command;
    s.exitCode = record.exitCode;
    s.startTime = record.startTime;
    s.firstOutputLine =
        store::headOf(store::firstLineOfTrimmed(record.output), store::BufferSummary::kHeadChars);
    s.outputHead = store::headOf(record.output, store::BufferSummary::kHeadChars, &s.outputCut);
    return s;
}

QString resultTitle(const store::BufferSummary& summary) {
    return displayText(summary.command.isEmpty() ? summary.firstOutputLine : summary.command, true);
}

QString resultOutput(const store::BufferSummary& summary) {
    QString text = displayText(summary.outputHead);
    if (summary.outputCut) text += QStringLiteral("...");
    return text;
}

QString clockTime(const QDateTime& time, const QTimeZone& zone) {
    return time.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace pellwyn::historyview
