// Reports: device status (DSR), window operations and sizes, the title stack, and the checksum
// of a rectangle (DECRQCRA).

#include "core/terminal/emulator.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace pellwyn::term {

namespace {

// The character xterm keeps in a cell that has combining marks: it composes each mark into the
// base as it arrives while that gives one character (e + U+0301 is U+00E9; o + U+0302 is U+00F4,
// which U+0301 makes U+1ED1; the exclusions of canonical composition stay apart), and keeps the
// marks from the first one that does not. Only that character counts in a checksum.
char32_t composedBase(char32_t base, const std::u32string* marks) {
    if (!marks) return base;
    for (const char32_t mark : *marks) {
        utf8proc_int32_t pair[2] = {utf8proc_int32_t(base), utf8proc_int32_t(mark)};
        if (utf8proc_normalize_utf32(pair, 2,
                                     utf8proc_option_t(UTF8PROC_COMPOSE | UTF8PROC_STABLE)) != 1)
            break;
        base = char32_t(pair[0]);
    }
    return base;
}

}  // namespace

void Emulator::respondf(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    const int len = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (len > 0) respond(std::string_view(buf, std::min(size_t(len), sizeof buf - 1)));
}

void Emulator::deviceStatus(int what, bool priv) {
    const int row = _cy - (_modes.originMode ? _top : 0) + 1;
    const int col = _cx - (_modes.originMode ? _left : 0) + 1;
    if (!priv) {
        if (what == 5) respond("\x1b[0n");
        if (what == 6) respondf("\x1b[%d;%dR", row, col);
        return;
    }
    // The DEC private reports, answered as xterm answers them.
    switch (what) {
        case 6:  // DECXCPR, with the page
            respondf("\x1b[?%d;%d;1R", row, col);
            break;
        case 15:  // printer: none
            respond("\x1b[?13n");
            break;
        case 25:  // user-defined keys: unlocked
            respond("\x1b[?20n");
            break;
        case 26:  // keyboard: North American, ready
            respond("\x1b[?27;1;0;0n");
            break;
        case 53:  // locator
        case 55:
            respond("\x1b[?53n");
            break;
        case 56:  // locator type
            respond("\x1b[?57;0n");
            break;
        case 62:  // macro space
            respond("\x1b[0000*{");
            break;
        case 63:  // memory checksum
            respondf("\x1bP%d!~0000\x1b\\", paramRaw(1));
            break;
        case 75:  // data integrity: ready
            respond("\x1b[?70n");
            break;
        case 85:  // multiple sessions: not configured
            respond("\x1b[?83n");
            break;
        default:
            break;
    }
}

// Window operations. Requests to move, resize, iconify, raise or lower the window are ignored (a
// program has no business rearranging the desktop); the reports are answered.
void Emulator::windowOperation() {
    const WindowMetrics& m = _metrics;
    switch (paramRaw(0)) {
        case 11:  // not iconified
            respond("\x1b[1t");
            break;
        case 13:  // position of the window, or of the text area
            if (paramRaw(1) == 2)
                respondf("\x1b[3;%d;%dt", m.textX, m.textY);
            else
                respondf("\x1b[3;%d;%dt", m.windowX, m.windowY);
            break;
        case 14:  // size in pixels of the text area, or of the window
            if (paramRaw(1) == 2)
                respondf("\x1b[4;%d;%dt", m.windowHeight, m.windowWidth);
            else
                respondf("\x1b[4;%d;%dt", _rows * m.cellHeight, _cols * m.cellWidth);
            break;
        case 15:  // size of the screen in pixels
            respondf("\x1b[5;%d;%dt", m.screenHeight, m.screenWidth);
            break;
        case 16:  // size of a cell in pixels
            respondf("\x1b[6;%d;%dt", m.cellHeight, m.cellWidth);
            break;
        case 18:  // size of the text area in cells
            respondf("\x1b[8;%d;%dt", _rows, _cols);
            break;
        case 19:  // size of the screen in cells
            respondf("\x1b[9;%d;%dt", m.cellHeight ? m.screenHeight / m.cellHeight : 0,
                     m.cellWidth ? m.screenWidth / m.cellWidth : 0);
            break;
        case 20:  // the icon label and the title: read back only when allowed
            if (_allowReadback) respondf("\x1b]L%s\x1b\\", _iconTitle.c_str());
            break;
        case 21:
            if (_allowReadback) respondf("\x1b]l%s\x1b\\", _title.c_str());
            break;
        case 22: {  // push the icon label and/or the title
            if (_titleStack.size() >= kTitleStackDepth) _titleStack.erase(_titleStack.begin());
            _titleStack.push_back({_iconTitle, _title});
            break;
        }
        case 23: {  // pop them
            if (_titleStack.empty()) break;
            const SavedTitles saved = std::move(_titleStack.back());
            _titleStack.pop_back();
            const int which = paramRaw(1);
            if (which == 0 || which == 1) _iconTitle = saved.icon;
            if ((which == 0 || which == 2) && saved.title != _title) {
                _title = saved.title;
                _events->titleChanged(_title);
            }
            break;
        }
        default:
            break;
    }
}

// DECRQCRA: the checksum of a rectangle, computed as xterm computes it: the sum of each cell's
// character (its low 8 bits; a blank written as such is a space, a cell never written counts
// only as the rectangle's first cell, the right half of a wide character as 0xFF) plus 0x80 for
// bold, 0x40 blink, 0x20 inverse and 0x10 underline; the answer is the sum negated, in 16 bits.
void Emulator::checksumRectangle() {
    if (!_allowReadback || sequence().count == 0) return;
    const int id = paramRaw(0);
    const int base = _modes.originMode ? _top : 0;
    auto bound = [&](int i, int def) {
        const int v = paramRaw(i);
        return v > 0 ? v : def;
    };
    const int top = std::clamp(base + bound(2, 1) - 1, 0, _rows - 1);
    const int colBase = _modes.originMode ? _left : 0;
    const int left = std::clamp(colBase + bound(3, 1) - 1, 0, _cols - 1);
    const int bottom = std::clamp(base + bound(4, _rows - base) - 1, 0, _rows - 1);
    const int right = std::clamp(colBase + bound(5, _cols - colBase) - 1, 0, _cols - 1);
    uint32_t sum = 0;
    bool first = true;
    for (int r = top; r <= bottom; ++r) {
        const Line& l = _buf->row(r);
        for (int c = left; c <= right; ++c, first = false) {
            const Cell& cell = l.cells[size_t(c)];
            const bool trail = cell.attrs & kWideTrail;
            if (cell.ch == 0 && !trail && !first) continue;
            const char32_t ch =
                cell.attrs & kHasCombining ? composedBase(cell.ch, l.marksAt(c)) : cell.ch;
            uint32_t v = trail ? 0xFF : ch == 0 || (cell.attrs & kHidden) ? 0x20 : ch;
            v &= 0xFF;
            if (cell.attrs & kBold) v += 0x80;
            if (cell.attrs & kBlink) v += 0x40;
            if (cell.attrs & kInverse) v += 0x20;
            if (cell.attrs & kUnderlineStyles) v += 0x10;
            sum += v;
        }
    }
    respondf("\x1bP%d!~%04X\x1b\\", id, (0x10000 - (sum & 0xFFFF)) & 0xFFFF);
}

}  // namespace pellwyn::term
