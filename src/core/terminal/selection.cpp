/*
 * Turns two buffer positions, the fixed _anchor and the moving _head, into an inclusive cell range
 * and reads that range back as UTF-8 text. start(), extend() and selectScreen() set the ends and
 * then run update(), which orders them, grows them through Cursor according to the mode and stores
 * _begin and _end for contains() and text(). The stored range holds line numbers, not text, so
 * lines leaving the top of the buffer have to be passed on through linesDropped() or
 * followDroppedLines() before the range is used again.
 */
#include "core/terminal/selection.h"

#include "core/text/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <string_view>

namespace pellwyn::term {

namespace {

enum class CharClass { Blank, Word, Other };

// Besides letters, digits and marks, a word takes the characters that hold paths, URLs and
// user@host:path targets together ("~/src/app-1.2_rc.tar.gz", "https://host:8080/a?b=1&c=%20#x",
// "me@box:/tmp", "v1.2+build"). Quotes, brackets, commas, semicolons, pipes and the shell's
// $ * ! ; are left out so that double-clicking "(path)" or "'value'," takes just the path/value.
constexpr std::string_view kWordPunctuation = "_-./~:@+%#=?&";

// Code 0 is an empty cell and counts as Blank. Above ASCII the Unicode general category decides:
// an ideograph (Lo) is Word, a no-break space (Zs) is Blank, a box-drawing line (So) is Other.
CharClass classOf(char32_t ch) {
    if (ch == 0 || ch == ' ' || ch == '\t') return CharClass::Blank;
    if (ch < 0x80) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
            return CharClass::Word;
        return kWordPunctuation.find(char(ch)) != std::string_view::npos ? CharClass::Word
                                                                         : CharClass::Other;
    }
    switch (utf8proc_category(utf8proc_int32_t(ch))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return CharClass::Word;
        case UTF8PROC_CATEGORY_ZS:
            return CharClass::Blank;
        default:
            return CharClass::Other;
    }
}

// Strict order by line, then column: {2, 79} comes before {3, 0}, and a position is never before
// itself, which makes contains() inclusive at both ends.
bool before(BufferPos a, BufferPos b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Walks cells of one Terminal, treating a wrapped line and the next as one run of text.
class Cursor {
  public:
    explicit Cursor(const Terminal& t) : _t(t) {}

    CharClass classAt(BufferPos p) const {
        LineRef l = _t.line(p.line);
        // prev() and next() can yield column 0 on a line without cells, so this check has to come
        // before the cell is read.
        if (p.column >= l.columns) return CharClass::Blank;
        // The trail of a wide character belongs to the character.
        if ((l.cells[p.column].attrs & kWideTrail) && p.column > 0) --p.column;
        return classOf(l.cells[p.column].ch);
    }

    bool prev(BufferPos& p) const {
        if (p.column > 0) {
            --p.column;
            return true;
        }
        if (p.line > 0 && _t.line(p.line - 1).wrapped) {
            --p.line;
            p.column = std::max(0, _t.line(p.line).columns - 1);
            return true;
        }
        return false;
    }

    bool next(BufferPos& p) const {
        LineRef l = _t.line(p.line);
        if (p.column + 1 < l.columns) {
            ++p.column;
            return true;
        }
        if (l.wrapped && p.line + 1 < _t.lineCount()) {
            ++p.line;
            p.column = 0;
            return true;
        }
        return false;
    }

    // q probes one cell ahead while p keeps the last cell that matched, so the result stays inside
    // the run. On "ls src" from the 'r' at column 4, q stops on the blank at column 2 and column 3
    // is returned.
    BufferPos wordStart(BufferPos p) const {
        CharClass c = classAt(p);
        if (c == CharClass::Other) return p;
        for (BufferPos q = p; prev(q) && classAt(q) == c;) p = q;
        return p;
    }

    // Stepping right from a wide lead lands on its trail, which classAt() gives the lead's class,
    // so a word ending in a wide character ends on the trail.
    BufferPos wordEnd(BufferPos p) const {
        CharClass c = classAt(p);
        if (c == CharClass::Other) return p;
        for (BufferPos q = p; next(q) && classAt(q) == c;) p = q;
        return p;
    }

    int logicalLineStart(int line) const {
        while (line > 0 && _t.line(line - 1).wrapped) --line;
        return line;
    }

    int logicalLineEnd(int line) const {
        while (line + 1 < _t.lineCount() && _t.line(line).wrapped) ++line;
        return line;
    }

  private:
    const Terminal& _t;
};

}  // namespace

Selection::Selection(const Terminal& terminal) : _terminal(terminal) {}

BufferPos Selection::clamp(BufferPos pos) const {
    int lines = _terminal.lineCount();
    // std::clamp needs a low bound no greater than the high one, so the upper limits are held at 0
    // for an empty buffer or line.
    pos.line = std::clamp(pos.line, 0, std::max(0, lines - 1));
    int columns = lines > 0 ? _terminal.line(pos.line).columns : _terminal.columns();
    pos.column = std::clamp(pos.column, 0, std::max(0, columns - 1));
    return pos;
}

void Selection::start(BufferPos pos, Mode mode) {
    _mode = mode;
    _active = _terminal.lineCount() > 0;
    _moved = false;
    // Lines dropped before this point must not shift the new selection, so counting begins from
    // the current total.
    _seenDropped = _terminal.droppedLines();
    _anchor = _head = clamp(pos);
    update();
}

void Selection::extend(BufferPos pos) {
    if (!_active) return;
    _head = clamp(pos);
    if (!(_head == _anchor)) _moved = true;
    update();
}

void Selection::selectScreen() {
    int lines = _terminal.lineCount();
    if (lines <= 0) {
        clear();
        return;
    }
    _mode = Mode::Cell;
    _active = true;
    // Without this a screen of one cell, where both ends coincide, would count as empty in Cell
    // mode.
    _moved = true;
    _seenDropped = _terminal.droppedLines();
    _anchor = clamp({lines - _terminal.rows(), 0});
    _head = clamp({lines - 1, _terminal.columns() - 1});
    update();
}

void Selection::clear() {
    _active = false;
    _moved = false;
    _anchor = _head = _begin = _end = BufferPos{};
}

bool Selection::isEmpty() const {
    return !_active || (_mode == Mode::Cell && !_moved);
}

bool Selection::contains(BufferPos pos) const {
    if (isEmpty()) return false;
    return !before(pos, _begin) && !before(_end, pos);
}

BufferPos Selection::begin() const {
    return isEmpty() ? BufferPos{} : _begin;
}
BufferPos Selection::end() const {
    return isEmpty() ? BufferPos{} : _end;
}

void Selection::update() {
    if (_terminal.lineCount() <= 0) {
        clear();
        return;
    }
    Cursor cur(_terminal);
    BufferPos lo = before(_head, _anchor) ? _head : _anchor;
    BufferPos hi = before(_head, _anchor) ? _anchor : _head;
    switch (_mode) {
        case Mode::Cell:
            _begin = lo;
            _end = hi;
            break;
        case Mode::Word:
            // The earlier end grows left and the later one right, so the anchor's word stays whole
            // whichever way the head goes.
            _begin = cur.wordStart(lo);
            _end = cur.wordEnd(hi);
            break;
        case Mode::Line: {
            _begin = {cur.logicalLineStart(lo.line), 0};
            int last = cur.logicalLineEnd(hi.line);
            _end = {last, std::max(0, _terminal.line(last).columns - 1)};
            break;
        }
    }
    // A wide character is selected whole: never only its trail, never only its lead.
    LineRef b = _terminal.line(_begin.line);
    if (_begin.column > 0 && _begin.column < b.columns &&
        (b.cells[_begin.column].attrs & kWideTrail))
        --_begin.column;
    LineRef e = _terminal.line(_end.line);
    if (_end.column + 1 < e.columns && (e.cells[_end.column].attrs & kWideLead)) ++_end.column;
}

std::string Selection::text() const {
    if (isEmpty()) return {};
    int lines = _terminal.lineCount();
    if (_begin.line >= lines) return {};
    const int lastLine = std::min(_end.line, lines - 1);

    std::string out;
    for (int ln = _begin.line; ln <= lastLine; ++ln) {
        LineRef l = _terminal.line(ln);
        int from = ln == _begin.line ? _begin.column : 0;
        int to = ln == _end.line ? std::min(_end.column, l.columns - 1) : l.columns - 1;
        // A wrapped line that the selection continues past is the middle of one long line: its
        // written blanks are real text, only the empty padding a wide character left at the edge
        // is not. Any other line loses its trailing blanks.
        const bool joins = l.wrapped && ln < lastLine;
        size_t keep = out.size();  // length of `out` up to the last cell that is kept
        for (int c = from; c <= to; ++c) {
            const Cell& cell = l.cells[c];
            if (cell.attrs & kWideTrail) continue;
            if (cell.ch == 0) {
                // An empty cell adds a space without moving keep, so a gap survives only when
                // something kept follows it. The cells 'a', empty, 'b', ' ', ' ' make five bytes
                // with keep at 3, cut to "a b"; if the line joins the next, the written blanks
                // move keep to 5 and stay.
                out += ' ';
                continue;
            }
            text::appendUtf8(out, cell.ch);
            if (cell.attrs & kHasCombining)
                for (char32_t m : _terminal.combiningMarks(ln, c)) text::appendUtf8(out, m);
            if (joins || cell.ch != ' ') keep = out.size();
        }
        out.resize(keep);
        if (ln < lastLine && !joins) out += '\n';
    }
    // Empty lines under the text (a whole screen selected above a short output) copy as nothing.
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void Selection::linesDropped(int lines) {
    if (lines <= 0) return;
    // Counted even with no selection, so that followDroppedLines() does not take the same lines a
    // second time.
    _seenDropped += uint64_t(lines);
    if (!_active) return;
    if (_end.line - lines < 0) {
        clear();
        return;
    }
    auto shift = [lines](BufferPos& p) {
        p.line -= lines;
        if (p.line < 0) p = BufferPos{};
    };
    shift(_anchor);
    shift(_head);
    shift(_begin);
    shift(_end);
}

void Selection::followDroppedLines() {
    uint64_t now = _terminal.droppedLines();
    // A total lower than the one last seen would make the unsigned subtraction below wrap, so it
    // is just taken as the new base.
    if (now <= _seenDropped) {
        _seenDropped = now;
        return;
    }
    uint64_t delta = now - _seenDropped;
    // A jump beyond maxLines() + 1 clears the selection instead of shifting it, which also bounds
    // the value cast to int below.
    if (!_active || delta > uint64_t(_terminal.maxLines()) + 1) {
        _seenDropped = now;
        if (_active) clear();
        return;
    }
    linesDropped(int(delta));
}

}  // namespace pellwyn::term
