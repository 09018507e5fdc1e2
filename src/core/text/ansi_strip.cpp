#include "core/text/ansi_strip.h"

#include "core/text/escape_tokenizer.h"

#include <cstring>

namespace pellwyn::text {

QString stripAnsi(const QString& text) {
    if (!text.contains(QChar(0x1B))) return text;
    QByteArray utf8 = text.toUtf8();
    stripAnsiUtf8InPlace(utf8);
    return QString::fromUtf8(utf8);
}

namespace {

// Stored text's reading of the sequences: no 8-bit controls, controls left in the text, and every
// string ended by its first terminator, so the output after a title is never taken with it.
constexpr EscapeRules kStoredTextRules{false, false, StringEnd::FirstTerminator};

// Calls keep(from, length) for every stretch of text outside the sequences, in order, and returns
// whether anything was removed. A whole sequence goes; of one without its end (cut off, or broken
// by a character that cannot stand in it) only the introducer goes and the rest is read again as
// text, so the rest of a record never vanishes but stored text never holds the escape character.
template <typename Keep>
bool stripSequences(const char* text, qsizetype size, Keep keep) {
    EscapeTokenizer<char> tokens(text, std::size_t(size), kStoredTextRules);
    std::size_t copied = 0;  // bytes before this are either kept or removed
    bool removed = false;
    for (EscapeToken t; tokens.next(t);) {
        if (t.kind == EscapeKind::Text) continue;
        keep(qsizetype(copied), qsizetype(t.begin - copied));
        removed = true;
        if (t.complete) {
            copied = t.end;
        } else {
            copied = t.bodyBegin();
            tokens.resumeAt(copied);
        }
    }
    if (removed) keep(qsizetype(copied), size - qsizetype(copied));
    return removed;
}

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
    // Kept stretches move towards the front; the tokenizer only ever reads at or after the end of
    // the stretch last handed over, so it never reads a byte already overwritten.
    char* data = text.data();
    qsizetype written = 0;
    const bool removed = stripSequences(data, text.size(), [&](qsizetype from, qsizetype n) {
        if (n > 0 && written != from) std::memmove(data + written, data + from, std::size_t(n));
        written += n;
    });
    if (removed) text.truncate(written);
}

}  // namespace pellwyn::text
