// Printing, C0 controls, cursor and scrolling primitives, escape sequences, resets and resize.

#include "core/terminal/emulator.h"

#include "core/terminal/char_width.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace pellwyn::term {

namespace {
constexpr int kMaxColumns = 4096;
constexpr int kMaxRows = 4096;

// The DEC line-drawing set for 0x60..0x7E (as used by curses programs).
constexpr char32_t kDecGraphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};
// Cells for k ASCII characters with the pen's colours and attributes: two 8-byte stores each
// (ch|fg and bg|attrs|link), which is what keeps plain output cheap.
inline void writeAsciiCells(Cell* dst, const unsigned char* s, size_t k, const Cell& pen) {
    // The two raw copies below depend on this layout, so a change to Cell has to stop the build
    // here.
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8);
    uint64_t lo, hi;
    std::memcpy(&lo, &pen, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&pen) + 8, 8);
    // With ch zeroed, a character can be put in with a plain OR while fg in the high half stays
    // intact.
    lo &= ~uint64_t(0xFFFFFFFF);  // ch is the low half on every little-endian target
    char* out = reinterpret_cast<char*>(dst);
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < k; ++i) {
            uint64_t v = lo | s[i];
            std::memcpy(out + 16 * i, &v, 8);
            std::memcpy(out + 16 * i + 8, &hi, 8);
        }
    } else {
        // On other byte orders ch is not the low half of the word, so the field is assigned by
        // name.
        Cell t = pen;
        for (size_t i = 0; i < k; ++i) {
            t.ch = s[i];
            dst[i] = t;
        }
    }
}

}  // namespace

Emulator::Emulator(int columns, int rows, int maxLines, TerminalEvents* events)
    : _events(events ? events : &_nullEvents),
      _cols(std::clamp(columns, 1, kMaxColumns)),
      _rows(std::clamp(rows, 1, kMaxRows)),
      _maxLines(std::max(maxLines, 1)),
      _main(_cols, _rows, _maxLines, true),
      _alt(_cols, _rows, _rows, false),
      _buf(&_main) {
    _bottom = _rows - 1;
    _right = _cols - 1;
    resetTabs();
    checkInvariants();
}

void Emulator::resetTabs() {
    _tabStops.assign(size_t(_cols), 0);
    // Column 0 gets no stop; with 80 columns the stops are 8, 16 and so on up to 72.
    for (int i = 8; i < _cols; i += 8) _tabStops[size_t(i)] = 1;
}

char32_t Emulator::translate(unsigned char c) {
    // The set is read before the single shift is dropped, so the shift covers exactly this one
    // character.
    const int set = glSet();
    if (_singleShift >= 0) {
        _singleShift = -1;
        updateTranslating();
    }
    return mapThrough(_charsets[size_t(set)], c);
}

namespace {
// The national replacement sets (designated while DECNRCM is on): each replaces some of the
// ASCII positions # @ [ \ ] ^ _ ` { | } ~ with its own letters, as a VT220 and xterm show them.
struct NationalSet {
    char final;
    const char* positions;
    const char32_t* characters;
};
constexpr NationalSet kNationalSets[] = {
    {'A', "#", U"\u00a3"},                                                           // British
    {'K', "@[\\]{|}~", U"\u00a7\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df"},         // German
    {'R', "#@[\\]{|}~", U"\u00a3\u00e0\u00b0\u00e7\u00a7\u00e9\u00f9\u00e8\u00a8"},  // French
    {'Z', "#@[\\]{|}", U"\u00a3\u00a7\u00a1\u00d1\u00bf\u00b0\u00f1\u00e7"},         // Spanish
    {'Y', "#@[\\]`{|}~",
     U"\u00a3\u00a7\u00b0\u00e7\u00e9\u00f9\u00e0\u00f2\u00e8\u00ec"},  // Italian
    {'H', "@[\\]^`{|}~",
     U"\u00c9\u00c4\u00d6\u00c5\u00dc\u00e9\u00e4\u00f6\u00e5\u00fc"},  // Swedish
    {'=', "#@[\\]^_`{|}~",
     U"\u00f9\u00e0\u00e9\u00e7\u00ea\u00ee\u00e8\u00f4\u00e4\u00f6\u00fc\u00fb"},  // Swiss
    {'4', "#@[\\]{|}~", U"\u00a3\u00be\u0133\u00bd|\u00a8\u0192\u00bc\u00b4"},      // Dutch
    {'E', "@[\\]^`{|}~",
     U"\u00c4\u00c6\u00d8\u00c5\u00dc\u00e4\u00e6\u00f8\u00e5\u00fc"},  // Norwegian/Danish
    {'C', "[\\]^`{|}~", U"\u00c4\u00d6\u00c5\u00dc\u00e9\u00e4\u00f6\u00e5\u00fc"},  // Finnish
    {'Q', "@[\\]^`{|}~",
     U"\u00e0\u00e2\u00e7\u00ea\u00ee\u00f4\u00e9\u00f9\u00e8\u00fb"},  // French Canadian
};

// The set a final byte designates in national mode (aliases folded), or 0.
char nationalSet(unsigned char final) {
    switch (final) {
        case '5':
            return 'C';
        case '7':
            return 'H';
        case '6':
        case '`':
            return 'E';
        case '9':
            return 'Q';
        case 'f':
            return 'R';
        default:
            for (const NationalSet& n : kNationalSets)
                if (n.final == char(final)) return n.final;
            return 0;
    }
}
}  // namespace

char32_t Emulator::mapThrough(char set, unsigned char c) {
    for (const NationalSet& n : kNationalSets) {
        if (n.final != set) continue;
        for (int i = 0; n.positions[i]; ++i)
            if (uint8_t(n.positions[i]) == c) return n.characters[i];
        return c;
    }
    switch (set) {
        case '0':
            if (c >= 0x60 && c <= 0x7E) return kDecGraphics[c - 0x60];
            return c == 0x5F ? char32_t(' ') : char32_t(c);  // 0x5F is a blank
        case 'L':  // the Latin-1 supplement, a 96-character set
            return c >= 0x20 && c <= 0x7F ? char32_t(c + 0x80) : char32_t(c);
        default:
            return c;
    }
}

// The hot path: a run of printable ASCII written straight into the cells of the cursor line.
void Emulator::printAscii(const unsigned char* s, size_t n) {
    const detail::InvariantCheck<Emulator> check(*this);
    if (_translating || _modes.insert || curLine().size != LineSize::Single || marginsActive()) {
        for (size_t i = 0; i < n; ++i) print(_translating ? translate(s[i]) : s[i]);
        return;
    }
    while (n > 0) {
        if (_pendingWrap) {
            _pendingWrap = false;
            if (_modes.autoWrap) wrapNow();
        }
        size_t space = size_t(_cols - _cx);
        size_t k = std::min(n, space);
        Cell* c = curLine().writeTo(_cx + int(k));
        // Overwriting half of a wide character erases the other half.
        if ((c[_cx].attrs & kWideTrail) && _cx > 0)
            c[_cx - 1] = Cell{0, kDefaultColor, c[_cx - 1].bg};
        size_t endc = size_t(_cx) + k;
        if (endc < size_t(_cols) && (c[endc].attrs & kWideTrail))
            c[endc] = Cell{0, kDefaultColor, c[endc].bg};
        Cell t = _pen;
        writeAsciiCells(c + _cx, s, k, t);
        _lastPrinted = s[k - 1];
        _lastCol = _cx + int(k) - 1;
        s += k;
        n -= k;
        _cx += int(k);
        if (_cx >= _cols) {
            _cx = _cols - 1;
            if (_modes.autoWrap) {
                _pendingWrap = true;
            } else if (n > 0) {
                // Without auto-wrap each further character lands on the last column.
                t.ch = s[n - 1];
                c[_cx] = t;
                _lastPrinted = s[n - 1];
                _lastCol = _cx;
                n = 0;
            }
        }
    }
}

void Emulator::print(char32_t cp) {
    int w = charWidth(cp);
    if (w == 0) {
        addCombining(cp);
        return;
    }
    // Inside the left and right margins a line ends at the right margin.
    auto lineEnd = [&] {
        return marginsActive() && _cx <= _right ? std::min(_right + 1, lineColumns(_cy))
                                                : lineColumns(_cy);
    };
    if (_pendingWrap) {
        _pendingWrap = false;
        if (_modes.autoWrap) wrapNow();
    }
    int limit = lineEnd();
    _cx = std::min(_cx, limit - 1);
    if (w == 2 && _cx >= limit - 1) {
        if (limit < 2) {
            cp = 0xFFFD;
            w = 1;
        } else if (_modes.autoWrap) {
            // A wide character does not fit in the last column: it moves to the next line.
            eraseCells(_cy, _cx, limit);
            wrapNow();
            limit = lineEnd();
        } else {
            _cx = limit - 2;
        }
    }
    if (_modes.insert) insertCells(w, limit);
    Cell* c = curLine().writeTo(_cx + w);
    if ((c[_cx].attrs & kWideTrail) && _cx > 0) c[_cx - 1] = Cell{0, kDefaultColor, c[_cx - 1].bg};
    int endc = _cx + w;
    if (endc < _cols && (c[endc].attrs & kWideTrail)) c[endc] = Cell{0, kDefaultColor, c[endc].bg};
    Cell t = _pen;
    t.ch = cp;
    if (w == 2) {
        t.attrs |= kWideLead;
        c[_cx] = t;
        Cell trail = _pen;
        trail.attrs |= kWideTrail;
        c[_cx + 1] = trail;
    } else {
        c[_cx] = t;
    }
    _lastPrinted = cp;
    _lastCol = _cx;
    _cx += w;
    if (_cx >= limit) {
        _cx = limit - 1;
        _pendingWrap = _modes.autoWrap;
    }
}

void Emulator::addCombining(char32_t cp) {
    int x;
    if (_lastCol >= 0)
        x = _lastCol;  // right after a character: that one (also at the margin without wrap)
    else if (_pendingWrap)
        x = _cx;
    else if (_cx > 0)
        x = _cx - 1;
    else
        return;  // nothing to combine with
    if (x >= _cols) return;
    Line& l = curLine();
    // Marks belong to the lead cell, the one that holds the code point.
    if ((l.cells[size_t(x)].attrs & kWideTrail) && x > 0) --x;
    Cell& c = l.cells[size_t(x)];
    // An empty cell has no character that could carry a mark.
    if (c.ch == 0) return;
    std::u32string& marks = l.marksFor(x);
    if (!(c.attrs & kHasCombining)) {
        marks.clear();  // a stale entry from a character since overwritten
        c.attrs |= kHasCombining;
    }
    // Marks beyond kMaxCombining are dropped, so a long run of them cannot grow the entry without
    // bound.
    if (marks.size() < size_t(kMaxCombining)) marks.push_back(cp);
}

void Emulator::printEightBit(const unsigned char* s, size_t n) {
    const detail::InvariantCheck<Emulator> check(*this);
    const char set = _charsets[size_t(_gr)];
    for (size_t i = 0; i < n; ++i) {
        // Removing the high bit gives the position within the set selected by _gr. Byte 0xE9
        // becomes 0x69, which set 'L' maps back to U+00E9.
        const unsigned char c = static_cast<unsigned char>(s[i] - 0x80);
        if (c < 0x20) continue;                 // where C1 controls would be: nothing
        if (c == 0x7F && set != 'L') continue;  // DEL's place, a character only in Latin-1
        print(mapThrough(set, c));
    }
}

void Emulator::execute(unsigned char c) {
    const detail::InvariantCheck<Emulator> check(*this);
    if (c == 0x7F) {
        // DEL is a character only in a 96-character set (Latin-1's 0xFF, as xterm shows it).
        if (_charsets[size_t(glSet())] == 'L') print(translate(c));
        return;
    }
    _lastCol = -1;
    switch (c) {
        case 0x07:
            _events->bell();
            break;
        case 0x08:
            _pendingWrap = false;
            if (_cx > 0 && _cx != _left) {
                --_cx;
            } else if (_reverseWrap && _modes.autoWrap) {
                // Reverse wraparound: back to the end of the line above (the scroll region's
                // bottom from its top line).
                _cy = _cy == _top ? _bottom : std::max(0, _cy - 1);
                _cx = std::min(lineColumns(_cy), _right + 1) - 1;
            }
            break;
        case 0x09:
            tab(1);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            linefeed();
            break;
        case 0x0D:
            carriageReturn();
            break;
        case 0x0E:
            _gl = 1;
            updateTranslating();
            break;
        case 0x0F:
            _gl = 0;
            updateTranslating();
            break;
        case 0x84:  // IND
            index();
            break;
        case 0x85:  // NEL
            carriageReturn();
            index();
            break;
        case 0x88:  // HTS
            _tabStops[size_t(_cx)] = 1;
            break;
        case 0x8D:  // RI
            reverseIndex();
            break;
        case 0x8E:  // SS2
        case 0x8F:  // SS3
            _singleShift = c == 0x8E ? 2 : 3;
            updateTranslating();
            break;
        default:
            break;
    }
}

void Emulator::carriageReturn() {
    _cx = _cx >= _left ? _left : 0;  // to the left margin, unless already left of it
    _pendingWrap = false;
}

void Emulator::linefeed() {
    index();
    // In newline mode a line feed also returns to the first column.
    if (_newlineMode) _cx = 0;
}

void Emulator::index() {
    _pendingWrap = false;
    if (_cy == _bottom) {
        // Outside the left and right margins nothing scrolls.
        if (insideMargins()) scrollRegionUp(_top, _bottom, 1);
    } else if (_cy < _rows - 1) {
        ++_cy;
    }
}

void Emulator::reverseIndex() {
    _pendingWrap = false;
    if (_cy == _top) {
        if (insideMargins()) scrollRegionDown(_top, _bottom, 1);
    } else if (_cy > 0) {
        --_cy;
    }
}

namespace {
// Cells [left, right] of src into dst, with their combining marks.
void copyCells(Line& dst, const Line& src, int left, int right) {
    for (int c = left; c <= right; ++c) {
        dst.cells[size_t(c)] = src.cells[size_t(c)];
        if (src.cells[size_t(c)].attrs & kHasCombining)
            if (const std::u32string* m = src.marksAt(c)) dst.marksFor(c) = *m;
    }
}
}  // namespace

void Emulator::scrollRegionUp(int top, int bottom, int n, bool intoScrollback) {
    if (!marginsActive()) {
        _buf->scrollUp(top, bottom, n, blank(), intoScrollback);
        return;
    }
    if (top > bottom || n <= 0) return;
    n = std::min(n, bottom - top + 1);
    for (int r = top; r <= bottom; ++r) {
        mendEdges(r, _left, _right);
        Line& dst = _buf->row(r);
        dst.writeTo(_right + 1);
        if (r + n <= bottom)
            copyCells(dst, _buf->row(r + n), _left, _right);
        else
            std::fill(dst.cells.begin() + _left, dst.cells.begin() + _right + 1, blank());
        dst.wrapped = false;
    }
}

void Emulator::scrollRegionDown(int top, int bottom, int n) {
    if (!marginsActive()) {
        _buf->scrollDown(top, bottom, n, blank());
        return;
    }
    if (top > bottom || n <= 0) return;
    n = std::min(n, bottom - top + 1);
    for (int r = bottom; r >= top; --r) {
        mendEdges(r, _left, _right);
        Line& dst = _buf->row(r);
        dst.writeTo(_right + 1);
        if (r - n >= top)
            copyCells(dst, _buf->row(r - n), _left, _right);
        else
            std::fill(dst.cells.begin() + _left, dst.cells.begin() + _right + 1, blank());
        dst.wrapped = false;
    }
}

// Auto-wrap: the line continues on the next one (at the left margin inside the margins).
void Emulator::wrapNow() {
    const bool inside = insideMargins();
    curLine().wrapped = !marginsActive();
    index();
    _cx = inside ? _left : 0;
}

void Emulator::tab(int n) {
    if (_pendingWrap && _tabWrapsFirst) {
        // The wrap, then one stop whatever CHT's count (as xterm does it).
        wrapNow();
        _pendingWrap = false;
        n = std::min(n, 1);
    }
    const int last = std::min(lineColumns(_cy) - 1, _cx <= _right ? _right : _cols - 1);
    // With the wrap pending the cursor is at its last column and cannot move: the wrap stays
    // pending, so the next character still starts the next line (as in xterm).
    if (_cx < last) _pendingWrap = false;
    while (n-- > 0 && _cx < last) {
        ++_cx;
        while (_cx < last && !_tabStops[size_t(_cx)]) ++_cx;
    }
}

void Emulator::backTab(int n) {
    // Not bounded by the left margin (as in xterm).
    _pendingWrap = false;
    while (n-- > 0 && _cx > 0) {
        // The same first step to the left; column 0 ends the search even though it has no stop.
        --_cx;
        while (_cx > 0 && !_tabStops[size_t(_cx)]) --_cx;
    }
}

void Emulator::eraseCells(int row, int from, int to, bool selective, bool written) {
    from = std::clamp(from, 0, _cols);
    to = std::clamp(to, 0, _cols);
    if (from >= to) return;
    Line& l = _buf->row(row);
    Cell* c = l.cells.data();
    if (from > 0 && (c[from].attrs & kWideTrail)) --from;
    if (to < _cols && (c[to].attrs & kWideTrail)) ++to;
    const Cell b = written ? writtenBlank() : blank();
    if (!selective && !_isoProtection) {
        if (isDefaultCell(b)) {
            // Only the used part holds anything to erase.
            std::fill(c + std::min(from, l.used), c + std::min(to, l.used), b);
            l.trimUsed(from, to);
        } else {
            l.writeTo(to);
            std::fill(c + from, c + to, b);
        }
        return;
    }
    l.writeTo(to);
    for (int i = from; i < to; ++i)
        if (!(c[i].attrs & kProtected)) c[i] = b;
}

void Emulator::insertCells(int n, int end) {
    // Cells from the cursor up to `end` (exclusive: past the right margin inside the margins)
    // move right; outside the margins nothing is inserted.
    if (end < 0) {
        if (marginsActive() && !insideMargins()) return;
        end = marginsActive() ? _right + 1 : _cols;
    }
    Line& l = curLine();
    Cell* c = l.cells.data();
    n = std::min(n, end - _cx);
    if (n <= 0) return;
    l.writeTo(end);
    if (_cx > 0 && (c[_cx].attrs & kWideTrail)) {
        c[_cx - 1] = blank();
        c[_cx] = blank();
    }
    if (end < _cols && (c[end].attrs & kWideTrail)) c[end] = blank();
    l.shiftMarks(_cx, n, end);
    std::move_backward(c + _cx, c + end - n, c + end);
    // The inserted cells are written blanks in xterm (they count in a checksum).
    std::fill(c + _cx, c + _cx + n, writtenBlank());
    if (c[end - 1].attrs & kWideLead) c[end - 1] = blank();
    l.wrapped = false;
}

void Emulator::deleteCells(int n) {
    if (marginsActive() && !insideMargins()) return;
    const int end = marginsActive() ? _right + 1 : _cols;
    Line& l = curLine();
    Cell* c = l.cells.data();
    n = std::min(n, end - _cx);
    if (n <= 0) return;
    l.writeTo(end);
    if (_cx > 0 && (c[_cx].attrs & kWideTrail)) c[_cx - 1] = blank();
    if (_cx + n < _cols && (c[_cx + n].attrs & kWideTrail)) c[_cx + n] = blank();
    if (end < _cols && (c[end].attrs & kWideTrail)) c[end] = blank();
    l.shiftMarks(_cx, -n, end);
    std::move(c + _cx + n, c + end, c + _cx);
    std::fill(c + end - n, c + end, blank());
    l.wrapped = false;
}

void Emulator::setCursor(int row, int col) {
    // The row is settled first, since the column limit depends on that row's line size.
    _cy = std::clamp(row, 0, _rows - 1);
    _cx = std::clamp(col, 0, lineColumns(_cy) - 1);
    // Callers that need a pending wrap must set it after this call, as restoreCursor does.
    _pendingWrap = false;
}

void Emulator::saveCursor() {
    // Each screen has its own slot, so saving on one does not overwrite the cursor of the other.
    SavedCursor& s = _buf == &_main ? _savedMain : _savedAlt;
    s.x = _cx;
    s.y = _cy;
    s.pendingWrap = _pendingWrap;
    s.pen = _pen;
    s.originMode = _modes.originMode;
    s.charsets = _charsets;
    s.gl = _gl;
    s.gr = _gr;
    s.valid = true;
}

void Emulator::restoreCursor() {
    SavedCursor s = _buf == &_main ? _savedMain : _savedAlt;
    if (!s.valid) s = SavedCursor{};  // nothing saved: home with default attributes
    _modes.originMode = s.originMode;
    // In origin mode the restored row stays inside the current margins (as xterm does).
    setCursor(s.originMode ? std::clamp(s.y, _top, _bottom) : s.y, s.x);
    // The wrap is only meaningful on the last column, and the restored column may no longer be
    // that one after a resize.
    _pendingWrap = s.pendingWrap && _cx == _cols - 1;
    _pen = s.pen;
    // A link number beyond the current table would refer to no entry, so the pen goes back to
    // having no link.
    if (_pen.link > _links.size()) _pen.link = 0;
    _charsets = s.charsets;
    _gl = s.gl;
    _gr = s.gr;
    _singleShift = -1;
    updateTranslating();
}

void Emulator::switchScreen(bool alternate) {
    _lastCol = -1;
    if (alternate == (_buf == &_alt)) return;
    _buf = alternate ? &_alt : &_main;
    _modes.alternateScreen = alternate;
    std::swap(_modes.keyboardFlags, _otherScreenKeyboardFlags);
    _pendingWrap = false;
}

void Emulator::softReset() {
    _isoProtection = false;
    _modes.insert = false;
    _modes.originMode = false;
    _modes.autoWrap = true;
    _modes.cursorVisible = true;
    _modes.applicationCursor = false;
    _modes.applicationKeypad = false;
    _top = 0;
    _bottom = _rows - 1;
    resetMargins();
    _charsets = {'B', 'B', 'B', 'B'};
    _gl = 0;
    _gr = 2;
    _singleShift = -1;
    updateTranslating();
    _pen = Cell{};
    _savedMain = SavedCursor{};
    _savedAlt = SavedCursor{};
    _pendingWrap = false;
}

void Emulator::fullReset() {
    // A reset undoes a switch to 132 columns (the window follows, as for DECCOLM).
    if (_columnsSwitched && _cols != 80) {
        _columnsSwitched = false;
        resize(80, _rows, false);
        _events->columnsSwitched(_cols);
    }
    _columnsSwitched = false;
    _noClearOnColumnSwitch = false;
    _savedModes.clear();
    switchScreen(false);
    softReset();
    _modes = Modes{};
    _lrMarginMode = false;
    resetMargins();
    _rectangularExtent = false;
    _isoProtection = false;
    _paletteSet.reset();
    _dynamicSet.reset();
    _reverseWrap = false;
    _titleStack.clear();
    _keyboardStack = {};
    _otherScreenKeyboardFlags = 0;
    _newlineMode = false;
    _alt.clearAll(Cell{});
    for (int r = 0; r < _rows; ++r) _main.row(r).clear(Cell{});
    resetTabs();
    setCursor(0, 0);
    _lastPrinted = 0;
}

void Emulator::clearAll() {
    const detail::InvariantCheck<Emulator> check(*this);
    _lastCol = -1;
    _buf->clearAll(blank());
    setCursor(0, 0);
    _events->changed();
}

void Emulator::escDispatch(const VtSequence& seq, unsigned char final) {
    const detail::InvariantCheck<Emulator> check(*this);
    _lastCol = -1;
    if (seq.intermediateCount == 0) {
        switch (final) {
            case '7':
                saveCursor();
                break;
            case '8':
                restoreCursor();
                break;
            case 'D':
                index();
                break;
            case 'E':
                carriageReturn();
                index();
                break;
            case 'H':
                _tabStops[size_t(_cx)] = 1;
                break;
            case 'M':
                reverseIndex();
                break;
            case 'c':
                fullReset();
                break;
            case 'Z':  // DECID: as DA1
                respond(kPrimaryAttributes);
                break;
            case 'V':  // SPA: what follows is protected, from every erase
            case 'W':  // EPA
                if (final == 'V') _isoProtection = true;
                _pen.attrs = final == 'V' ? uint16_t(_pen.attrs | kProtected)
                                          : uint16_t(_pen.attrs & ~kProtected);
                break;
            case '6':  // DECBI: at the left margin the scroll region's columns move right
                if (_cx != _left) {
                    if (_cx > 0) setCursor(_cy, _cx - 1);
                } else if (_cy >= _top && _cy <= _bottom) {
                    shiftColumns(_left, 1);
                }
                break;
            case '9':  // DECFI: at the right margin they move left
                if (_cx != _right) {
                    if (_cx < _cols - 1) setCursor(_cy, _cx + 1);
                } else if (_cy >= _top && _cy <= _bottom) {
                    shiftColumns(_left, -1);
                }
                break;
            case 'n':  // LS2
            case 'o':  // LS3
                _gl = final == 'n' ? 2 : 3;
                updateTranslating();
                break;
            case '~':  // LS1R
            case '}':  // LS2R
            case '|':  // LS3R
                _gr = final == '~' ? 1 : final == '}' ? 2 : 3;
                updateTranslating();
                break;
            case 'N':  // SS2
            case 'O':  // SS3
                _singleShift = final == 'N' ? 2 : 3;
                updateTranslating();
                break;
            case '=':
                _modes.applicationKeypad = true;
                break;
            case '>':
                _modes.applicationKeypad = false;
                break;
            default:
                break;  // SS2/SS3, ST and the rest: nothing to do
        }
        return;
    }
    char i0 = seq.intermediates[0];
    if (seq.intermediateCount == 1 && (i0 == '(' || i0 == ')' || i0 == '*' || i0 == '+')) {
        int g = i0 == '(' ? 0 : i0 == ')' ? 1 : i0 == '*' ? 2 : 3;
        // 'A' is the British national set only in national mode (as on a VT220 and in xterm);
        // otherwise it is the Latin-1 supplement, like the 96-character designation below.
        // The other national sets likewise replace ASCII only in national mode.
        const char national = _modes.nationalCharsets ? nationalSet(final) : 0;
        _charsets[size_t(g)] = final == '0' ? '0' : national ? national : final == 'A' ? 'L' : 'B';
        updateTranslating();
        return;
    }
    if (seq.intermediateCount == 1 && (i0 == '-' || i0 == '.' || i0 == '/')) {
        // 96-character sets into G1..G3: Latin-1 ('A'); the others are shown as ASCII.
        int g = i0 == '-' ? 1 : i0 == '.' ? 2 : 3;
        _charsets[size_t(g)] = final == 'A' ? 'L' : 'B';
        updateTranslating();
        return;
    }
    if (seq.intermediateCount == 1 && i0 == '#' && final >= '3' && final <= '6') {
        // DECDHL top and bottom halves, DECSWL, DECDWL: the cursor line's size.
        static constexpr LineSize kSizes[] = {LineSize::DoubleHeightTop,
                                              LineSize::DoubleHeightBottom, LineSize::Single,
                                              LineSize::DoubleWidth};
        curLine().size = kSizes[final - '3'];
        _cx = std::min(_cx, lineColumns(_cy) - 1);
        _pendingWrap = false;
        return;
    }
    if (seq.intermediateCount == 1 && i0 == '#' &&
        final == '8') {  // DECALN: fill the screen with E
        Cell e;
        e.ch = 'E';
        for (int r = 0; r < _rows; ++r) {
            Line& l = _buf->row(r);
            l.clear(e);
        }
        _top = 0;
        _bottom = _rows - 1;
        resetMargins();
        _modes.originMode = false;
        setCursor(0, 0);
    }
}

void Emulator::resize(int columns, int rows, bool reflow) {
    const detail::InvariantCheck<Emulator> check(*this);
    columns = std::clamp(columns, 1, kMaxColumns);
    rows = std::clamp(rows, 1, kMaxRows);
    if (columns == _cols && rows == _rows) return;
    _lastCol = -1;
    const bool onAlt = _buf == &_alt;
    // The main screen reflows; its cursor is the live one, or the one saved on entering the
    // alternate screen.
    bool trackSaved = onAlt && _savedMain.valid;
    int mr = trackSaved ? _savedMain.y : _cy;
    int mc = trackSaved ? _savedMain.x : _cx;
    if (!onAlt && _pendingWrap) mc = _cols;  // the cursor is logically past the last cell
    _main.resize(columns, rows, reflow, mr, mc);
    int ar = _cy, ac = _cx;
    _alt.resize(columns, rows, false, ar, ac);
    _cols = columns;
    _rows = rows;
    if (onAlt) {
        _cy = ar;
        _cx = ac;
        if (trackSaved) {
            _savedMain.y = mr;
            _savedMain.x = mc;
            _savedMain.pendingWrap = false;
        }
    } else {
        _cy = mr;
        _cx = mc;
    }
    for (SavedCursor* s : {&_savedMain, &_savedAlt}) {
        s->x = std::min(s->x, _cols - 1);
        s->y = std::min(s->y, _rows - 1);
    }
    _pendingWrap = false;
    if (_cx >= _cols) {
        _cx = _cols - 1;
        _pendingWrap = _modes.autoWrap;
    }
    _top = 0;
    _bottom = _rows - 1;
    resetMargins();
    size_t old = _tabStops.size();
    _tabStops.resize(size_t(_cols), 0);
    for (size_t i = old; i < _tabStops.size(); ++i) _tabStops[i] = (i % 8 == 0 && i > 0);
}

}  // namespace pellwyn::term
