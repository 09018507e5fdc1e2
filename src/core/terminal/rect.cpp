// Rectangular areas (VT420): copy, erase, fill, selective erase, attribute changes; and the
// column operations DECIC / DECDC / DECBI / DECFI, which move the cells of each row of the
// scroll region sideways.

#include "core/terminal/emulator.h"

#include <algorithm>

namespace pellwyn::term {

namespace {

// The cell a broken half of a wide character leaves: blank, keeping its background.
Cell brokenHalf(const Cell& c) {
    Cell b;
    b.bg = c.bg;
    return b;
}

}  // namespace

bool Emulator::rectangleAt(int first, Rect& r) const {
    // 1-based, relative to the scroll region's top in origin mode; 0 or missing is the default
    // (the first or last row or column); clipped to the screen.
    const int base = _modes.originMode ? _top : 0;
    const int lastRow = _modes.originMode ? _bottom : _rows - 1;
    const int colBase = _modes.originMode ? _left : 0;
    const int lastCol = _modes.originMode ? _right : _cols - 1;
    r.top = base + param(first, 1) - 1;
    r.left = colBase + param(first + 1, 1) - 1;
    r.bottom = std::min(base + param(first + 2, lastRow - base + 1) - 1, lastRow);
    r.right = std::min(colBase + param(first + 3, lastCol - colBase + 1) - 1, lastCol);
    return r.top <= r.bottom && r.left <= r.right && r.top < _rows && r.left < _cols;
}

// Cells [left, right] of a row are about to be replaced: a wide character cut by either edge
// loses its other half.
void Emulator::mendEdges(int row, int left, int right) {
    Cell* c = _buf->row(row).cells.data();
    if (left > 0 && (c[left].attrs & kWideTrail)) c[left - 1] = brokenHalf(c[left - 1]);
    if (right + 1 < _cols && (c[right].attrs & kWideLead)) c[right + 1] = brokenHalf(c[right + 1]);
}

void Emulator::fillRectangle(const Rect& r, const Cell& value, bool selective) {
    for (int row = r.top; row <= r.bottom; ++row) {
        mendEdges(row, r.left, r.right);
        Line& l = _buf->row(row);
        l.writeTo(r.right + 1);
        for (int col = r.left; col <= r.right; ++col) {
            Cell& c = l.cells[size_t(col)];
            if (selective && (c.attrs & kProtected)) continue;
            c = value;
        }
        l.wrapped = false;
    }
}

void Emulator::copyRectangle() {
    Rect src;
    if (!rectangleAt(0, src)) return;
    const int base = _modes.originMode ? _top : 0;
    const int lastRow = _modes.originMode ? _bottom : _rows - 1;
    const int colBase = _modes.originMode ? _left : 0;
    const int lastCol = _modes.originMode ? _right : _cols - 1;
    const int top = base + param(5, 1) - 1;
    const int left = colBase + param(6, 1) - 1;
    if (top > lastRow || left > lastCol) return;
    const int height = std::min(src.bottom - src.top, lastRow - top) + 1;
    const int width = std::min(src.right - src.left, lastCol - left) + 1;
    // Through a copy, so that overlapping areas move as a whole.
    std::vector<Cell> cells;
    std::vector<std::u32string> marks;
    cells.reserve(size_t(height * width));
    for (int r = 0; r < height; ++r) {
        const Line& l = _buf->row(src.top + r);
        for (int c = 0; c < width; ++c) {
            Cell cell = l.cells[size_t(src.left + c)];
            // Halves of wide characters cut off by the rectangle's edges are not copied.
            if ((c == 0 && (cell.attrs & kWideTrail)) ||
                (c == width - 1 && (cell.attrs & kWideLead)))
                cell = brokenHalf(cell);
            const std::u32string* m =
                (cell.attrs & kHasCombining) ? l.marksAt(src.left + c) : nullptr;
            marks.push_back(m ? *m : std::u32string());
            cells.push_back(cell);
        }
    }
    for (int r = 0; r < height; ++r) {
        mendEdges(top + r, left, left + width - 1);
        Line& l = _buf->row(top + r);
        l.writeTo(left + width);
        for (int c = 0; c < width; ++c) {
            const size_t i = size_t(r * width + c);
            l.cells[size_t(left + c)] = cells[i];
            if (!marks[i].empty()) l.marksFor(left + c) = marks[i];
        }
        l.wrapped = false;
    }
}

void Emulator::changeAttributes(bool reverse) {
    Rect r;
    if (!rectangleAt(0, r)) return;
    // The attributes a change names: bold, underline, blink, inverse, invisible; 0 all of them.
    uint16_t set = 0, clear = 0;
    constexpr uint16_t kAll = kBold | kUnderline | kBlink | kInverse | kHidden;
    for (int i = 4; i < std::max(5, sequence().count); ++i) {
        switch (paramRaw(i)) {
            case 0:
                (reverse ? set : clear) |= kAll;
                break;
            case 1:
                set |= kBold;
                break;
            case 4:
                set |= kUnderline;
                break;
            case 5:
                set |= kBlink;
                break;
            case 7:
                set |= kInverse;
                break;
            case 8:
                set |= kHidden;
                break;
            case 22:
                clear |= kBold;
                break;
            case 24:
                clear |= kUnderline;
                break;
            case 25:
                clear |= kBlink;
                break;
            case 27:
                clear |= kInverse;
                break;
            case 28:
                clear |= kHidden;
                break;
            default:
                break;
        }
    }
    if (reverse) clear = 0;
    auto apply = [&](Cell& c) {
        if (reverse) {
            c.attrs ^= set;
        } else {
            c.attrs = uint16_t((c.attrs & ~clear) | set);
            if (set & kUnderline) c.attrs &= uint16_t(~(kUnderlineStyles & ~kUnderline));
            if (clear & kUnderline) c.attrs &= uint16_t(~kUnderlineStyles);
        }
    };
    for (int row = r.top; row <= r.bottom; ++row) {
        // A stream (DECSACE 0 or 1) runs from the first cell to the end of each row but the
        // last; a rectangle (DECSACE 2) keeps to its columns.
        const bool stream = !_rectangularExtent && r.top != r.bottom;
        const int from = stream && row > r.top ? 0 : r.left;
        const int to = stream && row < r.bottom ? _cols - 1 : r.right;
        Line& l = _buf->row(row);
        l.writeTo(to + 1);
        for (int col = from; col <= to; ++col) apply(l.cells[size_t(col)]);
    }
}

void Emulator::rectangleDispatch(unsigned char final) {
    Rect r;
    switch (final) {
        case 'v':  // DECCRA
            copyRectangle();
            break;
        case 'z':  // DECERA
            if (rectangleAt(0, r)) fillRectangle(r, writtenBlank(), false);
            break;
        case '{':  // DECSERA: only what is not protected
            if (rectangleAt(0, r)) fillRectangle(r, writtenBlank(), true);
            break;
        case 'x': {  // DECFRA: the character in the pen's colours and attributes
            const int ch = paramRaw(0);
            if (!((ch >= 32 && ch <= 126) || (ch >= 160 && ch <= 255))) break;
            if (!rectangleAt(1, r)) break;
            // A character of the set in GL (the line-drawing set's corners, say), or of Latin-1.
            Cell c = _pen;
            c.ch = ch < 128 ? mapThrough(_charsets[size_t(_gl)], uint8_t(ch)) : char32_t(ch);
            c.attrs &= uint16_t(~(kWideLead | kWideTrail | kHasCombining));
            fillRectangle(r, c, false);
            break;
        }
        case 'r':  // DECCARA
            changeAttributes(false);
            break;
        case 't':  // DECRARA
            changeAttributes(true);
            break;
        default:
            break;
    }
}

// Moves cells [from, _right] of the scroll region's rows by n columns (right when positive),
// blanking what is uncovered. DECIC, DECDC, DECBI and DECFI are all this.
void Emulator::shiftColumns(int from, int n) {
    const int right = _right;
    if (from > right || n == 0) return;
    const int width = right - from + 1;
    n = std::clamp(n, -width, width);
    for (int row = _top; row <= _bottom; ++row) {
        Line& l = _buf->row(row);
        Cell* c = l.writeTo(right + 1);
        mendEdges(row, from, right);
        if (n > 0) {
            l.shiftMarks(from, n, right + 1);
            std::move_backward(c + from, c + right + 1 - n, c + right + 1);
            std::fill(c + from, c + from + n, writtenBlank());
            if (c[right].attrs & kWideLead) c[right] = blank();
        } else {
            const int k = -n;
            l.shiftMarks(from, n, right + 1);
            std::move(c + from + k, c + right + 1, c + from);
            std::fill(c + right + 1 - k, c + right + 1, blank());
            if (c[from].attrs & kWideTrail) c[from] = blank();
        }
        l.wrapped = false;
    }
}

}  // namespace pellwyn::term
