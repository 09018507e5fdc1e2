#include "text/ansi_strip.h"

#include <QRegularExpression>

#include <cstring>

namespace pellwyn::text {

namespace {
// The alternatives are tried in this order; the first that matches wins. An OSC ended by ESC \ is
// therefore taken up to a later BEL when one follows anywhere in the text.
const QRegularExpression& ansiEscape() {
    static const QRegularExpression pattern(
        QStringLiteral(R"re(\x1B(\[[0-9;]*[A-Za-z]|\][^\x07]*\x07|\][^\x1B]*\x1B\\|)re"
                       R"re(\[[0-9;]*[ -/]*[A-Za-z]|[()][AB012]|[>=<]|[78DHM]))re"));
    return pattern;
}
}  // namespace

QString stripAnsi(const QString& text) {
    if (!text.contains(QChar(0x1B))) return text;
    QString out = text;
    out.remove(ansiEscape());
    return out;
}

namespace {

bool isDigitOrSemicolon(char c) {
    return (c >= '0' && c <= '9') || c == ';';
}

bool isCharsetName(char c) {
    return c == 'A' || c == 'B' || c == '0' || c == '1' || c == '2';
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Finds the alternatives of the pattern above by hand, on bytes. Every alternative starts and
// ends with ASCII and UTF-8 never uses ASCII bytes inside a multi-byte character, so the bytes
// removed are exactly the encoding of the characters the pattern removes.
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
            if (end > 0) {
                keep(copied, esc - copied);
                copied = end;
                removed = true;
                esc = find(0x1B, end);
            } else {
                esc = find(0x1B, esc + 1);
            }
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

    // The end of the escape sequence starting with the ESC at `at`, or -1 when none matches.
    qsizetype matchAt(qsizetype at) {
        const qsizetype j = at + 1;
        if (j >= _n) return -1;
        const char c = _p[j];
        if (c == '[') {
            qsizetype k = j + 1;
            while (k < _n && isDigitOrSemicolon(_p[k])) ++k;
            if (k < _n && isAsciiLetter(_p[k])) return k + 1;
            while (k < _n && _p[k] >= 0x20 && _p[k] <= 0x2F) ++k;
            if (k < _n && isAsciiLetter(_p[k])) return k + 1;
            return -1;
        }
        if (c == ']') {
            const qsizetype bel = nextBel(j + 1);
            if (bel >= 0) return bel + 1;
            const qsizetype esc = find(0x1B, j + 1);
            if (esc >= 0 && esc + 1 < _n && _p[esc + 1] == '\\') return esc + 2;
            return -1;
        }
        if (c == '(' || c == ')') {
            if (j + 1 < _n && isCharsetName(_p[j + 1])) return j + 2;
            return -1;
        }
        if (c == '>' || c == '=' || c == '<' || c == '7' || c == '8' || c == 'D' || c == 'H' ||
            c == 'M')
            return j + 1;
        return -1;
    }

    const char* _p;
    qsizetype _n;
    qsizetype _bel = -1;
    qsizetype _belSearchedFrom = -1;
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
