#include "selection.h"

#include "text/utf8.h"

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

bool before(BufferPos a, BufferPos b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Walks cells of one Terminal, treating a wrapped line and the next as one run of text.
class Cursor {
  public:
    explicit Cursor(const Terminal& t) : t_(t) {}

    CharClass classAt(BufferPos p) const {
        LineRef l = t_.line(p.line);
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
        if (p.line > 0 && t_.line(p.line - 1).wrapped) {
            --p.line;
            p.column = std::max(0, t_.line(p.line).columns - 1);
            return true;
        }
        return false;
    }

    bool next(BufferPos& p) const {
        LineRef l = t_.line(p.line);
        if (p.column + 1 < l.columns) {
            ++p.column;
            return true;
        }
        if (l.wrapped && p.line + 1 < t_.lineCount()) {
            ++p.line;
            p.column = 0;
            return true;
        }
        return false;
    }

    BufferPos wordStart(BufferPos p) const {
        CharClass c = classAt(p);
        if (c == CharClass::Other) return p;
        for (BufferPos q = p; prev(q) && classAt(q) == c;) p = q;
        return p;
    }

    BufferPos wordEnd(BufferPos p) const {
        CharClass c = classAt(p);
        if (c == CharClass::Other) return p;
        for (BufferPos q = p; next(q) && classAt(q) == c;) p = q;
        return p;
    }

    int logicalLineStart(int line) const {
        while (line > 0 && t_.line(line - 1).wrapped) --line;
        return line;
    }

    int logicalLineEnd(int line) const {
        while (line + 1 < t_.lineCount() && t_.line(line).wrapped) ++line;
        return line;
    }

  private:
    const Terminal& t_;
};

}  // namespace

Selection::Selection(const Terminal& terminal) : terminal_(terminal) {}

BufferPos Selection::clamp(BufferPos pos) const {
    int lines = terminal_.lineCount();
    pos.line = std::clamp(pos.line, 0, std::max(0, lines - 1));
    int columns = lines > 0 ? terminal_.line(pos.line).columns : terminal_.columns();
    pos.column = std::clamp(pos.column, 0, std::max(0, columns - 1));
    return pos;
}

void Selection::start(BufferPos pos, Mode mode) {
    mode_ = mode;
    active_ = terminal_.lineCount() > 0;
    moved_ = false;
    seenDropped_ = terminal_.droppedLines();
    anchor_ = head_ = clamp(pos);
    update();
}

void Selection::extend(BufferPos pos) {
    if (!active_) return;
    head_ = clamp(pos);
    if (!(head_ == anchor_)) moved_ = true;
    update();
}

void Selection::selectScreen() {
    int lines = terminal_.lineCount();
    if (lines <= 0) {
        clear();
        return;
    }
    mode_ = Mode::Cell;
    active_ = true;
    moved_ = true;
    seenDropped_ = terminal_.droppedLines();
    anchor_ = clamp({lines - terminal_.rows(), 0});
    head_ = clamp({lines - 1, terminal_.columns() - 1});
    update();
}

void Selection::clear() {
    active_ = false;
    moved_ = false;
    anchor_ = head_ = begin_ = end_ = BufferPos{};
}

bool Selection::isEmpty() const {
    return !active_ || (mode_ == Mode::Cell && !moved_);
}

bool Selection::contains(BufferPos pos) const {
    if (isEmpty()) return false;
    return !before(pos, begin_) && !before(end_, pos);
}

BufferPos Selection::begin() const {
    return isEmpty() ? BufferPos{} : begin_;
}
BufferPos Selection::end() const {
    return isEmpty() ? BufferPos{} : end_;
}

void Selection::update() {
    if (terminal_.lineCount() <= 0) {
        clear();
        return;
    }
    Cursor cur(terminal_);
    BufferPos lo = before(head_, anchor_) ? head_ : anchor_;
    BufferPos hi = before(head_, anchor_) ? anchor_ : head_;
    switch (mode_) {
        case Mode::Cell:
            begin_ = lo;
            end_ = hi;
            break;
        case Mode::Word:
            begin_ = cur.wordStart(lo);
            end_ = cur.wordEnd(hi);
            break;
        case Mode::Line: {
            begin_ = {cur.logicalLineStart(lo.line), 0};
            int last = cur.logicalLineEnd(hi.line);
            end_ = {last, std::max(0, terminal_.line(last).columns - 1)};
            break;
        }
    }
    // A wide character is selected whole: never only its trail, never only its lead.
    LineRef b = terminal_.line(begin_.line);
    if (begin_.column > 0 && begin_.column < b.columns &&
        (b.cells[begin_.column].attrs & kWideTrail))
        --begin_.column;
    LineRef e = terminal_.line(end_.line);
    if (end_.column + 1 < e.columns && (e.cells[end_.column].attrs & kWideLead)) ++end_.column;
}

std::string Selection::text() const {
    if (isEmpty()) return {};
    int lines = terminal_.lineCount();
    if (begin_.line >= lines) return {};
    const int lastLine = std::min(end_.line, lines - 1);

    std::string out;
    for (int ln = begin_.line; ln <= lastLine; ++ln) {
        LineRef l = terminal_.line(ln);
        int from = ln == begin_.line ? begin_.column : 0;
        int to = ln == end_.line ? std::min(end_.column, l.columns - 1) : l.columns - 1;
        // A wrapped line that the selection continues past is the middle of one long line: its
        // written blanks are real text, only the empty padding a wide character left at the edge
        // is not. Any other line loses its trailing blanks.
        const bool joins = l.wrapped && ln < lastLine;
        size_t keep = out.size();  // length of `out` up to the last cell that is kept
        for (int c = from; c <= to; ++c) {
            const Cell& cell = l.cells[c];
            if (cell.attrs & kWideTrail) continue;
            if (cell.ch == 0) {
                out += ' ';
                continue;
            }
            text::appendUtf8(out, cell.ch);
            if (cell.attrs & kHasCombining)
                for (char32_t m : terminal_.combiningMarks(ln, c)) text::appendUtf8(out, m);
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
    seenDropped_ += uint64_t(lines);
    if (!active_) return;
    if (end_.line - lines < 0) {
        clear();
        return;
    }
    auto shift = [lines](BufferPos& p) {
        p.line -= lines;
        if (p.line < 0) p = BufferPos{};
    };
    shift(anchor_);
    shift(head_);
    shift(begin_);
    shift(end_);
}

void Selection::followDroppedLines() {
    uint64_t now = terminal_.droppedLines();
    if (now <= seenDropped_) {
        seenDropped_ = now;
        return;
    }
    uint64_t delta = now - seenDropped_;
    if (!active_ || delta > uint64_t(terminal_.maxLines()) + 1) {
        seenDropped_ = now;
        if (active_) clear();
        return;
    }
    linesDropped(int(delta));
}

}  // namespace pellwyn::term
