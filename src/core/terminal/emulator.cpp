// Printing, C0 controls, cursor and scrolling primitives, escape sequences, resets and resize.

#include "emulator.h"

#include "char_width.h"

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
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8);
    uint64_t lo, hi;
    std::memcpy(&lo, &pen, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&pen) + 8, 8);
    lo &= ~uint64_t(0xFFFFFFFF);  // ch is the low half on every little-endian target
    char* out = reinterpret_cast<char*>(dst);
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < k; ++i) {
            uint64_t v = lo | s[i];
            std::memcpy(out + 16 * i, &v, 8);
            std::memcpy(out + 16 * i + 8, &hi, 8);
        }
    } else {
        Cell t = pen;
        for (size_t i = 0; i < k; ++i) {
            t.ch = s[i];
            dst[i] = t;
        }
    }
}

}  // namespace

Emulator::Emulator(int columns, int rows, int maxLines, TerminalEvents* events)
    : events_(events ? events : &nullEvents_),
      cols_(std::clamp(columns, 1, kMaxColumns)),
      rows_(std::clamp(rows, 1, kMaxRows)),
      maxLines_(std::max(maxLines, 1)),
      main_(cols_, rows_, maxLines_, true),
      alt_(cols_, rows_, rows_, false),
      buf_(&main_) {
    bottom_ = rows_ - 1;
    resetTabs();
    checkInvariants();
}

void Emulator::resetTabs() {
    tabStops_.assign(size_t(cols_), 0);
    for (int i = 8; i < cols_; i += 8) tabStops_[size_t(i)] = 1;
}

char32_t Emulator::translate(unsigned char c) const {
    switch (charsets_[size_t(gl_)]) {
        case '0':
            if (c >= 0x60 && c <= 0x7E) return kDecGraphics[c - 0x60];
            return c == 0x5F ? char32_t(' ') : char32_t(c);  // 0x5F is a blank
        case 'L':  // the Latin-1 supplement, a 96-character set
            return c >= 0x20 && c <= 0x7F ? char32_t(c + 0x80) : char32_t(c);
        case 'A':
            return c == '#' ? char32_t(0x00A3) : char32_t(c);
        default:
            return c;
    }
}

// The hot path: a run of printable ASCII written straight into the cells of the cursor line.
void Emulator::printAscii(const unsigned char* s, size_t n) {
    const detail::InvariantCheck<Emulator> check(*this);
    if (translating_ || modes_.insert || curLine().size != LineSize::Single) {
        for (size_t i = 0; i < n; ++i) print(translating_ ? translate(s[i]) : s[i]);
        return;
    }
    while (n > 0) {
        if (pendingWrap_) {
            pendingWrap_ = false;
            if (modes_.autoWrap) wrapNow();
        }
        Cell* c = curLine().cells.data();
        size_t space = size_t(cols_ - cx_);
        size_t k = std::min(n, space);
        // Overwriting half of a wide character erases the other half.
        if ((c[cx_].attrs & kWideTrail) && cx_ > 0)
            c[cx_ - 1] = Cell{0, kDefaultColor, c[cx_ - 1].bg};
        size_t endc = size_t(cx_) + k;
        if (endc < size_t(cols_) && (c[endc].attrs & kWideTrail))
            c[endc] = Cell{0, kDefaultColor, c[endc].bg};
        Cell t = pen_;
        writeAsciiCells(c + cx_, s, k, t);
        lastPrinted_ = s[k - 1];
        lastCol_ = cx_ + int(k) - 1;
        s += k;
        n -= k;
        cx_ += int(k);
        if (cx_ >= cols_) {
            cx_ = cols_ - 1;
            if (modes_.autoWrap) {
                pendingWrap_ = true;
            } else if (n > 0) {
                // Without auto-wrap each further character lands on the last column.
                t.ch = s[n - 1];
                c[cx_] = t;
                lastPrinted_ = s[n - 1];
                lastCol_ = cx_;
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
    if (pendingWrap_) {
        pendingWrap_ = false;
        if (modes_.autoWrap) wrapNow();
    }
    int limit = lineColumns(cy_);
    cx_ = std::min(cx_, limit - 1);
    if (w == 2 && cx_ >= limit - 1) {
        if (limit < 2) {
            cp = 0xFFFD;
            w = 1;
        } else if (modes_.autoWrap) {
            // A wide character does not fit in the last column: it moves to the next line.
            eraseCells(cy_, cx_, limit);
            wrapNow();
            limit = lineColumns(cy_);
        } else {
            cx_ = limit - 2;
        }
    }
    if (modes_.insert) insertCells(w);
    Cell* c = curLine().cells.data();
    if ((c[cx_].attrs & kWideTrail) && cx_ > 0) c[cx_ - 1] = Cell{0, kDefaultColor, c[cx_ - 1].bg};
    int endc = cx_ + w;
    if (endc < cols_ && (c[endc].attrs & kWideTrail)) c[endc] = Cell{0, kDefaultColor, c[endc].bg};
    Cell t = pen_;
    t.ch = cp;
    if (w == 2) {
        t.attrs |= kWideLead;
        c[cx_] = t;
        Cell trail = pen_;
        trail.attrs |= kWideTrail;
        c[cx_ + 1] = trail;
    } else {
        c[cx_] = t;
    }
    lastPrinted_ = cp;
    lastCol_ = cx_;
    cx_ += w;
    if (cx_ >= limit) {
        cx_ = limit - 1;
        pendingWrap_ = modes_.autoWrap;
    }
}

void Emulator::addCombining(char32_t cp) {
    int x;
    if (lastCol_ >= 0)
        x = lastCol_;  // right after a character: that one (also at the margin without wrap)
    else if (pendingWrap_)
        x = cx_;
    else if (cx_ > 0)
        x = cx_ - 1;
    else
        return;  // nothing to combine with
    if (x >= cols_) return;
    Line& l = curLine();
    if ((l.cells[size_t(x)].attrs & kWideTrail) && x > 0) --x;
    Cell& c = l.cells[size_t(x)];
    if (c.ch == 0) return;
    std::u32string& marks = l.marksFor(x);
    if (!(c.attrs & kHasCombining)) {
        marks.clear();  // a stale entry from a character since overwritten
        c.attrs |= kHasCombining;
    }
    if (marks.size() < size_t(kMaxCombining)) marks.push_back(cp);
}

void Emulator::execute(unsigned char c) {
    const detail::InvariantCheck<Emulator> check(*this);
    lastCol_ = -1;
    switch (c) {
        case 0x07:
            events_->bell();
            break;
        case 0x08:
            pendingWrap_ = false;
            if (cx_ > 0) --cx_;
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
            gl_ = 1;
            translating_ = charsets_[1] != 'B';
            break;
        case 0x0F:
            gl_ = 0;
            translating_ = charsets_[0] != 'B';
            break;
        case 0x84:  // IND
            index();
            break;
        case 0x85:  // NEL
            carriageReturn();
            index();
            break;
        case 0x88:  // HTS
            tabStops_[size_t(cx_)] = 1;
            break;
        case 0x8D:  // RI
            reverseIndex();
            break;
        default:
            break;
    }
}

void Emulator::carriageReturn() {
    cx_ = 0;
    pendingWrap_ = false;
}

void Emulator::linefeed() {
    index();
    if (newlineMode_) cx_ = 0;
}

void Emulator::index() {
    pendingWrap_ = false;
    if (cy_ == bottom_)
        buf_->scrollUp(top_, bottom_, 1, blank());
    else if (cy_ < rows_ - 1)
        ++cy_;
}

void Emulator::reverseIndex() {
    pendingWrap_ = false;
    if (cy_ == top_)
        buf_->scrollDown(top_, bottom_, 1, blank());
    else if (cy_ > 0)
        --cy_;
}

// Auto-wrap: the line continues on the next one.
void Emulator::wrapNow() {
    curLine().wrapped = true;
    index();
    cx_ = 0;
}

void Emulator::tab(int n) {
    pendingWrap_ = false;
    const int last = lineColumns(cy_) - 1;
    while (n-- > 0 && cx_ < last) {
        ++cx_;
        while (cx_ < last && !tabStops_[size_t(cx_)]) ++cx_;
    }
}

void Emulator::backTab(int n) {
    pendingWrap_ = false;
    while (n-- > 0 && cx_ > 0) {
        --cx_;
        while (cx_ > 0 && !tabStops_[size_t(cx_)]) --cx_;
    }
}

void Emulator::eraseCells(int row, int from, int to) {
    from = std::clamp(from, 0, cols_);
    to = std::clamp(to, 0, cols_);
    if (from >= to) return;
    Cell* c = buf_->row(row).cells.data();
    if (from > 0 && (c[from].attrs & kWideTrail)) --from;
    if (to < cols_ && (c[to].attrs & kWideTrail)) ++to;
    std::fill(c + from, c + to, blank());
}

void Emulator::insertCells(int n) {
    Line& l = curLine();
    Cell* c = l.cells.data();
    n = std::min(n, cols_ - cx_);
    if (n <= 0) return;
    if (cx_ > 0 && (c[cx_].attrs & kWideTrail)) {
        c[cx_ - 1] = blank();
        c[cx_] = blank();
    }
    l.shiftMarks(cx_, n, cols_);
    std::move_backward(c + cx_, c + cols_ - n, c + cols_);
    std::fill(c + cx_, c + cx_ + n, blank());
    if (c[cols_ - 1].attrs & kWideLead) c[cols_ - 1] = blank();
    l.wrapped = false;
}

void Emulator::deleteCells(int n) {
    Line& l = curLine();
    Cell* c = l.cells.data();
    n = std::min(n, cols_ - cx_);
    if (n <= 0) return;
    if (cx_ > 0 && (c[cx_].attrs & kWideTrail)) c[cx_ - 1] = blank();
    if (cx_ + n < cols_ && (c[cx_ + n].attrs & kWideTrail)) c[cx_ + n] = blank();
    l.shiftMarks(cx_, -n, cols_);
    std::move(c + cx_ + n, c + cols_, c + cx_);
    std::fill(c + cols_ - n, c + cols_, blank());
    l.wrapped = false;
}

void Emulator::setCursor(int row, int col) {
    cy_ = std::clamp(row, 0, rows_ - 1);
    cx_ = std::clamp(col, 0, lineColumns(cy_) - 1);
    pendingWrap_ = false;
}

void Emulator::saveCursor() {
    SavedCursor& s = buf_ == &main_ ? savedMain_ : savedAlt_;
    s.x = cx_;
    s.y = cy_;
    s.pendingWrap = pendingWrap_;
    s.pen = pen_;
    s.originMode = modes_.originMode;
    s.charsets = charsets_;
    s.gl = gl_;
    s.valid = true;
}

void Emulator::restoreCursor() {
    SavedCursor s = buf_ == &main_ ? savedMain_ : savedAlt_;
    if (!s.valid) s = SavedCursor{};  // nothing saved: home with default attributes
    modes_.originMode = s.originMode;
    // In origin mode the restored row stays inside the current margins (as xterm does).
    setCursor(s.originMode ? std::clamp(s.y, top_, bottom_) : s.y, s.x);
    pendingWrap_ = s.pendingWrap && cx_ == cols_ - 1;
    pen_ = s.pen;
    if (pen_.link > links_.size()) pen_.link = 0;
    charsets_ = s.charsets;
    gl_ = s.gl;
    translating_ = charsets_[size_t(gl_)] != 'B';
}

void Emulator::switchScreen(bool alternate) {
    lastCol_ = -1;
    if (alternate == (buf_ == &alt_)) return;
    buf_ = alternate ? &alt_ : &main_;
    modes_.alternateScreen = alternate;
    pendingWrap_ = false;
}

void Emulator::softReset() {
    modes_.insert = false;
    modes_.originMode = false;
    modes_.autoWrap = true;
    modes_.cursorVisible = true;
    modes_.applicationCursor = false;
    modes_.applicationKeypad = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    charsets_ = {'B', 'B', 'B', 'B'};
    gl_ = 0;
    translating_ = false;
    pen_ = Cell{};
    savedMain_ = SavedCursor{};
    savedAlt_ = SavedCursor{};
    pendingWrap_ = false;
}

void Emulator::fullReset() {
    switchScreen(false);
    softReset();
    modes_ = Modes{};
    newlineMode_ = false;
    alt_.clearAll(Cell{});
    for (int r = 0; r < rows_; ++r) main_.row(r).clear(Cell{});
    resetTabs();
    setCursor(0, 0);
    lastPrinted_ = 0;
}

void Emulator::clearAll() {
    const detail::InvariantCheck<Emulator> check(*this);
    lastCol_ = -1;
    buf_->clearAll(blank());
    setCursor(0, 0);
    events_->changed();
}

void Emulator::escDispatch(const VtSequence& seq, unsigned char final) {
    const detail::InvariantCheck<Emulator> check(*this);
    lastCol_ = -1;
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
                tabStops_[size_t(cx_)] = 1;
                break;
            case 'M':
                reverseIndex();
                break;
            case 'c':
                fullReset();
                break;
            case '=':
                modes_.applicationKeypad = true;
                break;
            case '>':
                modes_.applicationKeypad = false;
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
        charsets_[size_t(g)] = final == '0'   ? '0'
                               : final == 'A' ? (modes_.nationalCharsets ? 'A' : 'L')
                                              : 'B';
        translating_ = charsets_[size_t(gl_)] != 'B';
        return;
    }
    if (seq.intermediateCount == 1 && (i0 == '-' || i0 == '.' || i0 == '/')) {
        // 96-character sets into G1..G3: Latin-1 ('A'); the others are shown as ASCII.
        int g = i0 == '-' ? 1 : i0 == '.' ? 2 : 3;
        charsets_[size_t(g)] = final == 'A' ? 'L' : 'B';
        translating_ = charsets_[size_t(gl_)] != 'B';
        return;
    }
    if (seq.intermediateCount == 1 && i0 == '#' && final >= '3' && final <= '6') {
        // DECDHL top and bottom halves, DECSWL, DECDWL: the cursor line's size.
        static constexpr LineSize kSizes[] = {LineSize::DoubleHeightTop,
                                              LineSize::DoubleHeightBottom, LineSize::Single,
                                              LineSize::DoubleWidth};
        curLine().size = kSizes[final - '3'];
        cx_ = std::min(cx_, lineColumns(cy_) - 1);
        pendingWrap_ = false;
        return;
    }
    if (seq.intermediateCount == 1 && i0 == '#' &&
        final == '8') {  // DECALN: fill the screen with E
        Cell e;
        e.ch = 'E';
        for (int r = 0; r < rows_; ++r) {
            Line& l = buf_->row(r);
            l.clear(e);
        }
        top_ = 0;
        bottom_ = rows_ - 1;
        modes_.originMode = false;
        setCursor(0, 0);
    }
}

void Emulator::resize(int columns, int rows, bool reflow) {
    const detail::InvariantCheck<Emulator> check(*this);
    columns = std::clamp(columns, 1, kMaxColumns);
    rows = std::clamp(rows, 1, kMaxRows);
    if (columns == cols_ && rows == rows_) return;
    lastCol_ = -1;
    const bool onAlt = buf_ == &alt_;
    // The main screen reflows; its cursor is the live one, or the one saved on entering the
    // alternate screen.
    bool trackSaved = onAlt && savedMain_.valid;
    int mr = trackSaved ? savedMain_.y : cy_;
    int mc = trackSaved ? savedMain_.x : cx_;
    if (!onAlt && pendingWrap_) mc = cols_;  // the cursor is logically past the last cell
    main_.resize(columns, rows, reflow, mr, mc);
    int ar = cy_, ac = cx_;
    alt_.resize(columns, rows, false, ar, ac);
    cols_ = columns;
    rows_ = rows;
    if (onAlt) {
        cy_ = ar;
        cx_ = ac;
        if (trackSaved) {
            savedMain_.y = mr;
            savedMain_.x = mc;
            savedMain_.pendingWrap = false;
        }
    } else {
        cy_ = mr;
        cx_ = mc;
    }
    for (SavedCursor* s : {&savedMain_, &savedAlt_}) {
        s->x = std::min(s->x, cols_ - 1);
        s->y = std::min(s->y, rows_ - 1);
    }
    pendingWrap_ = false;
    if (cx_ >= cols_) {
        cx_ = cols_ - 1;
        pendingWrap_ = modes_.autoWrap;
    }
    top_ = 0;
    bottom_ = rows_ - 1;
    size_t old = tabStops_.size();
    tabStops_.resize(size_t(cols_), 0);
    for (size_t i = old; i < tabStops_.size(); ++i) tabStops_[i] = (i % 8 == 0 && i > 0);
}

}  // namespace pellwyn::term
