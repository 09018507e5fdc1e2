#include "history_view/display_text.h"

#include <string>
#include <utility>

namespace pellwyn::historyview {

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kBel = 0x07;
constexpr char16_t kC1Csi = 0x9B;
constexpr char16_t kC1St = 0x9C;

bool inRange(char16_t c, char16_t low, char16_t high) {
    return c >= low && c <= high;
}

// The 8-bit and 7-bit introducers of the control strings (DCS, SOS, OSC, PM, APC), which run to
// a string terminator.
bool isStringIntroducer(char16_t c) {
    return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}
bool isC1StringIntroducer(char16_t c) {
    return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// The end of a control sequence's parameters, intermediates and final byte, starting at `i`.
qsizetype skipCsiBody(QStringView t, qsizetype i) {
    while (i < t.size() && inRange(t[i].unicode(), 0x30, 0x3F)) ++i;
    while (i < t.size() && inRange(t[i].unicode(), 0x20, 0x2F)) ++i;
    if (i < t.size() && inRange(t[i].unicode(), 0x40, 0x7E)) ++i;
    return i;
}

// The end of a control string whose body starts at `i`: after BEL, ST or ESC \, else the end.
qsizetype skipStringBody(QStringView t, qsizetype i) {
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c == kBel || c == kC1St) return i + 1;
        if (c == kEsc && i + 1 < t.size() && t[i + 1] == QLatin1Char('\\')) return i + 2;
    }
    return i;
}

// The end of the escape sequence whose ESC is at `i`.
qsizetype skipEscape(QStringView t, qsizetype i) {
    qsizetype j = i + 1;
    if (j >= t.size()) return j;
    const char16_t c = t[j].unicode();
    if (c == '[') return skipCsiBody(t, j + 1);
    if (isStringIntroducer(c)) return skipStringBody(t, j + 1);
    if (inRange(c, 0x20, 0x2F)) {  // intermediates, then one final character: ESC ( B
        while (j < t.size() && inRange(t[j].unicode(), 0x20, 0x2F)) ++j;
        return j < t.size() && inRange(t[j].unicode(), 0x30, 0x7E) ? j + 1 : j;
    }
    if (inRange(c, 0x30, 0x7E)) return j + 1;  // ESC 7, ESC =, ESC c ...
    return j;                                  // a lone ESC
}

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

// True for the erase-in-line sequence that clears from the cursor to the end (ESC [ K, ESC [ 0 K),
// whose body runs from `begin` to `end`.
bool erasesToEndOfLine(QStringView t, qsizetype begin, qsizetype end) {
    if (end <= begin || t[end - 1] != QLatin1Char('K')) return false;
    const QStringView params = t.mid(begin, end - 1 - begin);
    return params.isEmpty() || params == QLatin1String("0");
}

}  // namespace

QString displayText(QStringView text, bool singleLine) {
    QString out;
    out.reserve(text.size());
    LineWriter line;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == kEsc) {
            const qsizetype end = skipEscape(text, i);
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('[') &&
                erasesToEndOfLine(text, i + 2, end))
                line.eraseToEnd();
            i = end;
        } else if (c == kC1Csi) {
            i = skipCsiBody(text, i + 1);
        } else if (isC1StringIntroducer(c)) {
            i = skipStringBody(text, i + 1);
        } else if (c == '\n') {
            line.endLine(out);
            out += singleLine ? QChar(u' ') : QChar(u'\n');
            ++i;
        } else if (c == '\t') {
            line.put(singleLine ? U' ' : U'\t');
            ++i;
        } else if (c == '\r') {
            line.carriageReturn();
            ++i;
        } else if (c == '\b') {
            line.backspace();
            ++i;
        } else if (c < 0x20 || inRange(c, 0x7F, 0x9F)) {
            ++i;  // bells, DEL and the other controls
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            line.put(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            i += 2;
        } else {
            line.put(c);
            ++i;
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
