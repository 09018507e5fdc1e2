#pragma once
// One screen's lines: the visible rows plus, for the main screen, its scrollback, held in a ring
// of Line objects. Buffer line 0 is the oldest line kept; the screen is the last rows() lines.
// Scrolling the whole screen up advances the ring (the oldest line is reused for the new bottom
// line once the limit is reached), so it costs one cleared line, never a move of the screen.
// Scrolling a part of the screen swaps Line objects, which moves no cells either.

#include "core/terminal/invariant.h"
#include "core/terminal/terminal_types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pellwyn::term {

struct CombiningEntry {
    uint16_t column = 0;
    std::u32string marks;
};

inline bool isDefaultCell(const Cell& c) {
    return c.ch == 0 && c.fg == 0 && c.bg == 0 && c.attrs == 0 && c.link == 0;
}

struct Line {
    std::vector<Cell> cells;
    // How far the line was written: every cell at and past `used` is the default cell (Cell{}),
    // so clearing or recycling the line touches only cells [0, used). Readers may read every
    // cell; writers that store cells call writeTo / writeAll (or trimUsed after an erase) first.
    int used = 0;
    bool wrapped = false;
    uint8_t promptMark = 0;
    LineSize size = LineSize::Single;
    // Combining marks of cells flagged kHasCombining. An entry whose cell lost the flag is stale
    // and ignored; entries are dropped when the line is cleared.
    std::unique_ptr<std::vector<CombiningEntry>> combining;

    // Cells [0, end) may now be written to.
    Cell* writeTo(int end) {
        used = std::max(used, std::min(end, int(cells.size())));
        return cells.data();
    }
    Cell* writeAll() {
        used = int(cells.size());
        return cells.data();
    }
    // Cells [from, end) were just set to the default cell: when that reached the used part's end,
    // the used part now ends at `from`.
    void trimUsed(int from, int end) {
        if (end >= used) used = std::min(used, std::max(0, from));
    }
    // Every cell `blank`, the line's flags and marks reset.
    void clear(const Cell& blank) {
        if (isDefaultCell(blank)) {
            std::memset(static_cast<void*>(cells.data()), 0, size_t(used) * sizeof(Cell));
            used = 0;
        } else {
            std::fill(cells.begin(), cells.end(), blank);
            used = int(cells.size());
        }
        wrapped = false;
        promptMark = 0;
        size = LineSize::Single;
        combining.reset();
    }
    // A new width: cells added are default cells.
    void resizeCells(int columns) {
        cells.resize(size_t(columns), Cell{});
        used = std::min(used, columns);
    }
    // Cells [used, size) are all default cells (checked in debug builds).
    bool usedWidthHolds() const {
        if (used < 0 || used > int(cells.size())) return false;
        for (size_t i = size_t(used); i < cells.size(); ++i)
            if (!isDefaultCell(cells[i])) return false;
        return true;
    }
    const std::u32string* marksAt(int column) const;
    std::u32string& marksFor(int column);  // creates an empty entry when missing
    // Cells from `from` on moved by `delta` columns (insert/delete characters): the marks follow,
    // marks of cells that left [0, columns) are dropped.
    void shiftMarks(int from, int delta, int columns);
};

class ScreenBuffer {
  public:
    // maxLines counts screen and scrollback. Without scrollback (the alternate screen) the buffer
    // holds exactly the screen and maxLines is ignored.
    ScreenBuffer(int columns, int rows, int maxLines, bool scrollback);

    int columns() const { return _columns; }
    int rows() const { return _rows; }
    int maxLines() const { return _capacity; }
    int requestedMaxLines() const { return _maxLines; }
    int lineCount() const { return _count; }
    int scrollbackCount() const { return _count - _rows; }
    uint64_t dropped() const { return _dropped; }

    Line& line(int bufferLine) {
        int i = _head + bufferLine;
        if (i >= _capacity) i -= _capacity;
        return _ring[size_t(i)];
    }
    const Line& line(int bufferLine) const {
        return const_cast<ScreenBuffer*>(this)->line(bufferLine);
    }
    Line& row(int screenRow) { return line(_count - _rows + screenRow); }
    const Line& row(int screenRow) const { return line(_count - _rows + screenRow); }

    // Scrolls rows [top, bottom] up by n; lines leaving a full-screen region go to scrollback when
    // the buffer keeps any (and intoScrollback is set). New lines are filled with `blank`.
    void scrollUp(int top, int bottom, int n, const Cell& blank, bool intoScrollback = true);
    void scrollDown(int top, int bottom, int n, const Cell& blank);

    // Drops all scrollback (the screen stays).
    void clearScrollback();
    // Every line blank, scrollback gone.
    void clearAll(const Cell& blank);

    // Changes the size. With reflow, wrapped lines are joined and wrapped again at the new width.
    // cursorRow/cursorColumn are updated to keep the cursor on its text. A cursor column equal to
    // columns() means "past the last cell" (a pending wrap), in and out.
    void resize(int columns, int rows, bool reflow, int& cursorRow, int& cursorColumn);

    // The ring's indices and sizes agree, every screen row is as wide as the screen and holds
    // only default cells past its used part (checked in debug builds after every change).
    void checkInvariants() const {
        PELLWYN_INVARIANT(_rows >= 1 && _rows <= _count && _count <= _capacity);
        PELLWYN_INVARIANT(_count <= int(_ring.size()) && int(_ring.size()) <= _capacity);
        // The ring turns (_head leaves 0) only once it is full.
        PELLWYN_INVARIANT(_head == 0 || (_count == _capacity && _head > 0 && _head < _capacity));
        PELLWYN_INVARIANT(_scrollback || _capacity == _rows);
#ifndef NDEBUG
        for (int r = 0; r < _rows; ++r) {
            PELLWYN_INVARIANT(int(row(r).cells.size()) == _columns);
            PELLWYN_INVARIANT(row(r).usedWidthHolds());
        }
#endif
    }

  private:
    void appendLine(const Cell& blank);  // a new bottom line, dropping the oldest at the limit
    void resizeSimple(int columns, int rows, int& cursorRow, int& cursorColumn);
    void resizeReflow(int columns, int rows, int& cursorRow, int& cursorColumn);
    void rebuild(std::vector<Line>&& lines);

    int _columns;
    int _rows;
    int _maxLines;  // as asked; the ring holds at least the screen
    bool _scrollback;
    int _capacity;
    int _head = 0;   // ring index of buffer line 0 (non-zero only once the ring is full)
    int _count = 0;  // lines held: _rows <= _count <= _capacity
    // Rows below the cursor that shrinking the screen took away; growing it again gives them
    // back at the bottom before any scrollback comes down, so a shrink and grow is a round trip.
    int _rowsTakenBelow = 0;
    // Without scrollback: the rows a shrink took from the top, the lowest last.
    std::vector<Line> _takenTop;
    uint64_t _dropped = 0;
    std::vector<Line> _ring;
};

}  // namespace pellwyn::term
