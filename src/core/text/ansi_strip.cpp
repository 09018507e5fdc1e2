#include "text/ansi_strip.h"

#include <cstring>

namespace pellwyn::text {

QString stripAnsi(const QString& text) {
    if (!text.contains(QChar(0x1B))) return text;
    QByteArray utf8 = text.toUtf8();
    stripAnsiUtf8InPlace(utf8);
    return QString::fromUtf8(utf8);
}

namespace {

bool inRange(char c, int low, int high) {
    const auto u = static_cast<unsigned char>(c);
    return u >= low && u <= high;
}

// The introducers of the control strings that only the string terminator ends (DCS, SOS, PM,
// APC).
bool isStringIntroducer(char c) {
    return c == 'P' || c == 'X' || c == '^' || c == '_';
}

// Finds the escape sequences on bytes, tried in this order after the ESC: a control sequence
// (parameters, intermediates, final byte, private modes such as bracketed paste included), an
// operating-system command ended by BEL (a later BEL wins over a string terminator before it) or
// by the string terminator, another control string ended by the string terminator, intermediates
// with a final byte (character sets), a single final byte (keypad modes, cursor save). An ESC that
// begins none of them goes alone, so stored text never holds the escape character. Every sequence
// starts and ends with ASCII and UTF-8 never uses ASCII bytes inside a multi-byte character, so
// characters are never split.
class Utf8EscapeStripper {
  public:
    Utf8EscapeStripper(const char* text, qsizetype size) : _p(text), _n(size) {}

    // Calls keep(from, length) for every stretch of text outside the sequences, in order, and
    // returns whether anything was removed.
    template <typename Keep>
    bool run(Keep keep) {
        qsizetype copied = 0;  // bytes before this are either kept or removed
        qsizetype esc = find(0x1B, 0);
        bool removed = false;
        while (esc >= 0) {
            const qsizetype end = matchAt(esc);
            keep(copied, esc - copied);
            copied = end;
            removed = true;
            esc = find(0x1B, end);
        }
        if (removed) keep(copied, _n - copied);
        return removed;
    }

  private:
    qsizetype find(char c, qsizetype from) const {
        if (from >= _n) return -1;
        const void* hit = std::memchr(_p + from, c, static_cast<size_t>(_n - from));
        return hit ? static_cast<const char*>(hit) - _p : -1;
    }

    // The first BEL at or after `from`. Searches only move forward, so one answer serves every
    // later search that starts before it (and "none" serves every later search).
    qsizetype nextBel(qsizetype from) {
        if (_belSearchedFrom < 0 || from < _belSearchedFrom || (_bel >= 0 && _bel < from)) {
            _bel = find(0x07, from);
            _belSearchedFrom = from;
        }
        return _bel;
    }

    // The end of the escape sequence starting with the ESC at `at` (at + 1 for a lone ESC).
    qsizetype matchAt(qsizetype at) {
        const qsizetype j = at + 1;
        if (j >= _n) return j;
        const char c = _p[j];
        if (c == '[') {
            qsizetype k = j + 1;
            while (k < _n && inRange(_p[k], 0x30, 0x3F)) ++k;
            while (k < _n && inRange(_p[k], 0x20, 0x2F)) ++k;
            if (k < _n && inRange(_p[k], 0x40, 0x7E)) return k + 1;
            return j + 1;  // not a whole sequence: the ESC and its "[" go
        }
        if (c == ']') {
            const qsizetype bel = nextBel(j + 1);
            if (bel >= 0) return bel + 1;
            if (const qsizetype st = stringTerminator(j + 1); st >= 0) return st;
            return j + 1;
        }
        if (isStringIntroducer(c)) {
            if (const qsizetype st = stringTerminator(j + 1); st >= 0) return st;
            return j + 1;
        }
        if (inRange(c, 0x20, 0x2F)) {
            qsizetype k = j;
            while (k < _n && inRange(_p[k], 0x20, 0x2F)) ++k;
            if (k < _n && inRange(_p[k], 0x30, 0x7E)) return k + 1;
            return j;
        }
        if (inRange(c, 0x30, 0x7E)) return j + 1;
        return j;
    }

    // The end of the first ESC \ at or after `from`, or -1. Once none was found from some
    // position on, later searches (which start further on) know at once.
    qsizetype stringTerminator(qsizetype from) {
        if (_noTerminatorFrom >= 0 && from >= _noTerminatorFrom) return -1;
        for (qsizetype esc = find(0x1B, from); esc >= 0; esc = find(0x1B, esc + 1))
            if (esc + 1 < _n && _p[esc + 1] == '\\') return esc + 2;
        _noTerminatorFrom = from;
        return -1;
    }

    const char* _p;
    qsizetype _n;
    qsizetype _bel = -1;
    qsizetype _belSearchedFrom = -1;
    qsizetype _noTerminatorFrom = -1;
};

}  // namespace

QByteArray stripAnsiUtf8(QByteArrayView text) {
    QByteArray out = text.toByteArray();
    stripAnsiUtf8InPlace(out);
    return out;
}

void stripAnsiUtf8InPlace(QByteArray& text) {
    if (!QByteArrayView(text).isValidUtf8()) {
        text = stripAnsi(QString::fromUtf8(text)).toUtf8();
        return;
    }
    if (!text.contains('\x1B')) return;
    // Kept stretches move towards the front; the stripper only ever reads at or after the end of
    // the stretch it last handed over, so it never reads a byte already overwritten.
    char* data = text.data();
    qsizetype written = 0;
    const bool removed =
        Utf8EscapeStripper(data, text.size()).run([&](qsizetype from, qsizetype n) {
            if (n > 0 && written != from) std::memmove(data + written, data + from, std::size_t(n));
            written += n;
        });
    if (removed) text.truncate(written);
}

}  // namespace pellwyn::text
