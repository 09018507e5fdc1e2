#include "core/terminal/screen_buffer.h"

#include <algorithm>
#include <utility>

namespace pellwyn::term {

const std::u32string* Line::marksAt(int column) const {
    if (!combining) return nullptr;
    for (const auto& e : *combining)
        if (e.column == column) return &e.marks;
    return nullptr;
}

std::u32string& Line::marksFor(int column) {
    if (!combining) combining = std::make_unique<std::vector<CombiningEntry>>();
    for (auto& e : *combining)
        if (e.column == column) return e.marks;
    combining->push_back({uint16_t(column), {}});
    return combining->back().marks;
}

void Line::shiftMarks(int from, int delta, int columns) {
    if (!combining) return;
    auto& v = *combining;
    // Stale entries first, so that moved entries never share a column with one.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const CombiningEntry& e) {
                               return e.column >= cells.size() ||
                                      !(cells[e.column].attrs & kHasCombining);
                           }),
            v.end());
    for (auto& e : v) {
        if (e.column < from) continue;
        int c = int(e.column) + delta;
        e.column = (c < from || c >= columns) ? uint16_t(0xFFFF) : uint16_t(c);
    }
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const CombiningEntry& e) { return e.column == 0xFFFF; }),
            v.end());
}

ScreenBuffer::ScreenBuffer(int columns, int rows, int maxLines, bool scrollback)
    : _columns(std::max(1, columns)),
      _rows(std::max(1, rows)),
      _maxLines(std::max(1, maxLines)),
      _scrollback(scrollback),
      _capacity(scrollback ? std::max(_maxLines, _rows) : _rows) {
    _ring.reserve(size_t(_rows));
    for (int i = 0; i < _rows; ++i) appendLine(Cell{});
    checkInvariants();
}

void ScreenBuffer::appendLine(const Cell& blank) {
    if (_count < _capacity) {
        // Still growing: _head is 0, so the new line is the next ring slot.
        if (size_t(_count) < _ring.size()) {
            _ring[size_t(_count)].resizeCells(_columns);
            _ring[size_t(_count)].clear(blank);
        } else {
            Line l;
            l.cells.assign(size_t(_columns), blank);
            l.used = isDefaultCell(blank) ? 0 : _columns;
            _ring.push_back(std::move(l));
        }
        ++_count;
        return;
    }
    // Full: the oldest line becomes the new bottom line.
    Line& oldest = _ring[size_t(_head)];
    oldest.clear(blank);
    if (++_head == _capacity) _head = 0;
    ++_dropped;
}

void ScreenBuffer::scrollUp(int top, int bottom, int n, const Cell& blank, bool intoScrollback) {
    if (top < 0 || bottom >= _rows || top > bottom || n <= 0) return;
    int height = bottom - top + 1;
    n = std::min(n, height);
    if (top == 0 && bottom == _rows - 1 && intoScrollback) {
        // The whole screen: lines move into scrollback (or are dropped at the limit, and always
        // without scrollback), which is a ring step each.
        for (int i = 0; i < n; ++i) appendLine(blank);
        checkInvariants();
        return;
    }
    for (int r = top; r + n <= bottom; ++r) std::swap(row(r), row(r + n));
    for (int r = bottom - n + 1; r <= bottom; ++r) row(r).clear(blank);
    checkInvariants();
}

void ScreenBuffer::scrollDown(int top, int bottom, int n, const Cell& blank) {
    if (top < 0 || bottom >= _rows || top > bottom || n <= 0) return;
    int height = bottom - top + 1;
    n = std::min(n, height);
    for (int r = bottom; r - n >= top; --r) std::swap(row(r), row(r - n));
    for (int r = top; r < top + n; ++r) row(r).clear(blank);
    checkInvariants();
}

void ScreenBuffer::clearScrollback() {
    int sb = scrollbackCount();
    if (sb <= 0) return;
    std::vector<Line> lines;
    lines.reserve(size_t(_rows));
    for (int r = 0; r < _rows; ++r) lines.push_back(std::move(row(r)));
    _dropped += uint64_t(sb);
    _rowsTakenBelow = 0;
    rebuild(std::move(lines));
    checkInvariants();
}

void ScreenBuffer::clearAll(const Cell& blank) {
    clearScrollback();
    _rowsTakenBelow = 0;
    _takenTop.clear();
    for (int r = 0; r < _rows; ++r) row(r).clear(blank);
    checkInvariants();
}

void ScreenBuffer::rebuild(std::vector<Line>&& lines) {
    _ring = std::move(lines);
    _head = 0;
    _count = int(_ring.size());
}

void ScreenBuffer::resize(int columns, int rows, bool reflow, int& cursorRow, int& cursorColumn) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == _columns && rows == _rows) return;
    cursorRow = std::clamp(cursorRow, 0, _rows - 1);
    cursorColumn = std::clamp(cursorColumn, 0, _columns);  // _columns: past the end (pending wrap)
    if (reflow && _scrollback)
        resizeReflow(columns, rows, cursorRow, cursorColumn);
    else
        resizeSimple(columns, rows, cursorRow, cursorColumn);
    checkInvariants();
#ifndef NDEBUG
    for (int i = 0; i < _count; ++i) PELLWYN_INVARIANT(line(i).usedWidthHolds());
#endif
    PELLWYN_INVARIANT(cursorRow >= 0 && cursorRow < _rows);
    PELLWYN_INVARIANT(cursorColumn >= 0 && cursorColumn <= _columns);
}

namespace {

bool isBlank(const Cell& c) {
    return (c.ch == 0 || c.ch == ' ') && isDefault(c.bg) &&
           !(c.attrs & (kInverse | kWideTrail | kHasCombining)) && c.link == 0;
}

bool lineIsBlank(const Line& l) {
    if (l.wrapped || l.promptMark) return false;
    for (int c = 0; c < l.used; ++c)
        if (!isBlank(l.cells[size_t(c)])) return false;
    return true;
}

// Fits a line to a new width without reflow: truncates or pads, never leaving half a wide char.
void fitLine(Line& l, int columns) {
    l.resizeCells(columns);
    Cell& last = l.cells[size_t(columns) - 1];
    if (last.attrs & kWideLead) last = Cell{};
    if (l.combining) {
        auto& v = *l.combining;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [columns](const CombiningEntry& e) { return e.column >= columns; }),
                v.end());
    }
}

}  // namespace

void ScreenBuffer::resizeSimple(int columns, int rows, int& cursorRow, int& cursorColumn) {
    // Linearise, fit every line to the new width, then take rows from the bottom (below the
    // cursor first) or add blank lines at the bottom.
    std::vector<Line> lines;
    lines.reserve(size_t(_count));
    for (int i = 0; i < _count; ++i) lines.push_back(std::move(line(i)));
    for (Line& l : lines) fitLine(l, columns);
    int cursorLine = _count - _rows + cursorRow;
    auto blankLine = [columns] {
        Line l;
        l.cells.assign(size_t(columns), Cell{});
        return l;
    };
    if (rows < _rows) {
        int excess = _rows - rows;
        // Drop blank-or-not lines below the cursor first, then from the top of the screen.
        int below = std::min(excess, int(lines.size()) - 1 - cursorLine);
        lines.resize(lines.size() - size_t(below));
        excess -= below;
        if (!_scrollback) _rowsTakenBelow += below;
        if (excess > 0) {
            // With scrollback the top rows simply become scrollback; without, they are kept
            // aside for a grow to bring back.
            if (!_scrollback) {
                for (int i = 0; i < excess; ++i) _takenTop.push_back(std::move(lines[size_t(i)]));
                lines.erase(lines.begin(), lines.begin() + excess);
                cursorLine -= excess;
            }
        }
    } else {
        int grow = rows - _rows;
        if (!_scrollback) {
            // Rows a shrink took from the bottom come back there, those from the top at the top.
            const int refill = std::min(grow, _rowsTakenBelow);
            _rowsTakenBelow -= refill;
            for (int i = 0; i < refill; ++i) lines.push_back(blankLine());
            grow -= refill;
            const int pull = std::min(grow, int(_takenTop.size()));
            for (int i = 0; i < pull; ++i) {
                Line l = std::move(_takenTop.back());
                _takenTop.pop_back();
                fitLine(l, columns);
                lines.insert(lines.begin(), std::move(l));
            }
            cursorLine += pull;
            grow -= pull;
        }
        for (int i = 0; i < grow; ++i) lines.push_back(blankLine());
    }
    _columns = columns;
    _rows = rows;
    _capacity = _scrollback ? std::max(_maxLines, _rows) : _rows;
    if (int(lines.size()) > _capacity) {
        int drop = int(lines.size()) - _capacity;
        lines.erase(lines.begin(), lines.begin() + drop);
        _dropped += uint64_t(drop);
        cursorLine -= drop;
    }
    rebuild(std::move(lines));
    cursorRow = std::clamp(cursorLine - (_count - _rows), 0, _rows - 1);
    cursorColumn = std::min(cursorColumn, _columns - 1);
}

void ScreenBuffer::resizeReflow(int columns, int rows, int& cursorRow, int& cursorColumn) {
    const int oldCols = _columns;
    const int newCapacity = std::max(_maxLines, rows);
    const int cursorLine = _count - _rows + cursorRow;
    const int topLine = _count - _rows;
    int last = _count - 1;
    while (last > cursorLine && lineIsBlank(line(last)) && !line(last - 1).wrapped) --last;

    std::vector<Line> out;
    out.reserve(size_t(last + 1));
    int newCursorLine = -1, newCursorCol = 0;
    int newTopLine = -1;  // where the screen's first row went

    struct Mark {
        int index;
        std::u32string marks;
    };
    std::vector<Cell> logical;
    std::vector<Mark> marks;
    std::vector<std::pair<int, uint8_t>> prompts;  // logical index of a physical line's start

    auto newLine = [&]() -> Line& {
        Line l;
        l.cells.assign(size_t(columns), Cell{});
        out.push_back(std::move(l));
        return out.back();
    };

    int i = 0;
    while (i <= last) {
        // Gather one logical line: physical lines joined while they wrapped.
        logical.clear();
        marks.clear();
        prompts.clear();
        int cursorIdx = -1, topIdx = -1;
        int j = i;
        for (;; ++j) {
            Line& l = line(j);
            int base = int(logical.size());
            if (l.promptMark) prompts.push_back({base, l.promptMark});
            if (j == cursorLine) cursorIdx = base + cursorColumn;
            if (j == topLine) topIdx = base;
            int len = oldCols;
            bool continues = l.wrapped && j < last;
            if (continues) {
                // A wide char that did not fit left a blank at the end of this line.
                const Line& next = line(j + 1);
                if (isBlank(l.cells[size_t(len) - 1]) && (next.cells[0].attrs & kWideLead)) --len;
            } else {
                len = std::min(len, l.used);  // the rest is default cells
                while (len > 0 && isBlank(l.cells[size_t(len) - 1])) --len;
            }
            for (int c = 0; c < len; ++c) {
                const Cell& cell = l.cells[size_t(c)];
                if (cell.attrs & kHasCombining) {
                    if (const std::u32string* m = l.marksAt(c)) marks.push_back({base + c, *m});
                }
                logical.push_back(cell);
            }
            if (!continues) break;
        }
        // Lay it out at the new width.
        size_t firstOut = out.size();
        Line* cur = &newLine();
        int col = 0;
        size_t mark = 0, prompt = 0;
        auto breakLine = [&]() {
            cur->wrapped = true;
            cur = &newLine();
            col = 0;
        };
        const int n = int(logical.size());
        for (int k = 0; k < n; ++k) {
            Cell cell = logical[size_t(k)];
            if (cell.attrs & kWideTrail) continue;  // placed with its lead
            int w = (cell.attrs & kWideLead) ? 2 : 1;
            if (w == 2 && columns < 2) {
                cell = Cell{};
                w = 1;
            }
            if (col + w > columns) breakLine();
            if (topIdx >= 0 && newTopLine < 0 && k >= topIdx) newTopLine = int(out.size()) - 1;
            while (prompt < prompts.size() && prompts[prompt].first <= k) {
                if (!cur->promptMark) cur->promptMark = prompts[prompt].second;
                ++prompt;
            }
            if (k == cursorIdx || (cursorIdx >= 0 && w == 2 && k + 1 == cursorIdx)) {
                newCursorLine = int(out.size()) - 1;
                newCursorCol = col + (k + 1 == cursorIdx ? 1 : 0);
            }
            cur->writeTo(col + w)[size_t(col)] = cell;
            while (mark < marks.size() && marks[mark].index < k) ++mark;
            if (mark < marks.size() && marks[mark].index == k)
                cur->marksFor(col) = marks[mark].marks;
            if (w == 2) {
                Cell trail = cell;
                trail.ch = 0;
                trail.attrs = uint16_t((cell.attrs & ~(kWideLead | kHasCombining)) | kWideTrail);
                cur->cells[size_t(col) + 1] = trail;
            }
            col += w;
        }
        while (prompt < prompts.size()) {
            if (!out[firstOut].promptMark) out[firstOut].promptMark = prompts[prompt].second;
            ++prompt;
        }
        if (topIdx >= 0 && newTopLine < 0) newTopLine = int(out.size()) - 1;
        if (cursorIdx >= n) {
            // The cursor sits in blank space after the text. Right after text that fills the last
            // row it keeps its pending wrap (reported as column == columns).
            newCursorLine = int(out.size()) - 1;
            if (cursorIdx == n && col >= columns) {
                newCursorCol = columns;
            } else {
                if (col >= columns) breakLine();
                newCursorLine = int(out.size()) - 1;
                newCursorCol = std::min(col + (cursorIdx - n), columns - 1);
            }
        }
        i = j + 1;
        // A much narrower width can multiply the lines: drop, as we go, those that can no longer
        // be among the last `capacity` kept (everything before the cursor's line minus that).
        int anchor = newCursorLine >= 0 ? newCursorLine + 1 : int(out.size());
        int droppable = anchor - newCapacity;
        if (droppable >= newCapacity) {
            out.erase(out.begin(), out.begin() + droppable);
            _dropped += uint64_t(droppable);
            if (newCursorLine >= 0) newCursorLine -= droppable;
            if (newTopLine >= 0) newTopLine = std::max(0, newTopLine - droppable);
        }
    }

    int total = int(out.size());
    if (newCursorLine < 0) newCursorLine = total - 1;
    if (newTopLine < 0 || newTopLine > newCursorLine) newTopLine = std::max(0, newCursorLine);
    // The screen's top stays on the line it showed. Rows taken off are the blank ones below the
    // text first, then those at the top (into scrollback); rows added come back at the bottom
    // when a shrink took them from there, else from scrollback (as xterm does).
    int top = newTopLine;
    if (rows > _rows) {
        const int refill = std::min(rows - _rows, _rowsTakenBelow);
        _rowsTakenBelow -= refill;
        top = std::max(0, top - (rows - _rows - refill));
    } else if (rows < _rows) {
        const int blankBelow =
            std::max(0, top + _rows - total);  // trimmed above, cursor's excepted
        const int fromBelow = std::min(_rows - rows, blankBelow);
        _rowsTakenBelow += fromBelow;
        top += _rows - rows - fromBelow;
    }
    top = std::clamp(top, std::max(0, newCursorLine - rows + 1), newCursorLine);
    // Lines below the new screen's bottom are given up; a short buffer is padded at the bottom.
    if (total > top + rows) {
        out.resize(size_t(top + rows));
        total = top + rows;
    }
    while (total < top + rows) {
        newLine();
        ++total;
    }
    _columns = columns;
    _rows = rows;
    _capacity = std::max(_maxLines, _rows);
    if (total > _capacity) {
        int drop = total - _capacity;
        out.erase(out.begin(), out.begin() + drop);
        _dropped += uint64_t(drop);
        newCursorLine -= drop;
        total -= drop;
    }
    rebuild(std::move(out));
    cursorRow = std::clamp(newCursorLine - (_count - _rows), 0, _rows - 1);
    cursorColumn = std::clamp(newCursorCol, 0, _columns);
}

}  // namespace pellwyn::term
