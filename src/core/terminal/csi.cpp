// CSI sequences: cursor movement, erasing, insert/delete, scrolling, modes and SGR.

#include "core/terminal/emulator.h"

#include <algorithm>
#include <cstdio>

namespace pellwyn::term {

// Routes one complete CSI sequence by its prefix, intermediates and final byte. Sequences without
// an intermediate come first: plain ones go through the large switch, then those with a ?, >, < or
// = prefix. Both blocks return, so the code below them only sees sequences with at least one
// intermediate. A combination nobody claims falls off the end and changes no cell, mode or margin.
// Erasing, modes, keyboard flags and SGR are passed on to the methods further down, which read the
// parameters through sequence(), param() and paramRaw().
void Emulator::csiDispatch(const VtSequence& seq, unsigned char final) {
    // A named local lives until whichever return ends the dispatch; an unnamed temporary would be
    // gone at once.
    const detail::InvariantCheck<Emulator> check(*this);
    // Done before any branch, so even a sequence that ends up ignored resets it. No column is -1.
    _lastCol = -1;
    if (seq.intermediateCount == 0 && seq.prefix == 0) {
        const int n = param(0, 1);
        // Absolute positions count from the margins in origin mode and from the screen corner
        // otherwise. The relative moves use the limits instead of these bases.
        const int rowBase = _modes.originMode ? _top : 0;
        const int colBase = _modes.originMode ? _left : 0;
        // Horizontal moves stop at a margin the cursor is inside of.
        const int leftLimit = _cx >= _left ? _left : 0;
        // With _right at 39 on 80 columns, a cursor at column 20 stops at 39, while one at column
        // 50, already beyond the margin, may go on to 79.
        const int rightLimit = _cx <= _right ? _right : _cols - 1;
        switch (final) {
            case '@':
                insertCells(n);
                _pendingWrap = false;
                break;   // ICH
            case 'A': {  // CUU
                // A cursor at or below the top margin stops there; one above it may reach row 0.
                // With _top at 5, moving up 10 from row 7 gives max(-3, 5) = 5, and from row 3 it
                // gives 0.
                int limit = _cy >= _top ? _top : 0;
                setCursor(std::max(_cy - n, limit), _cx);
                break;
            }
            case 'B':    // CUD
            case 'e': {  // VPR
                // The mirror of CUU: a cursor above the region also stops at the bottom margin,
                // and only one already below that margin can reach the last row.
                int limit = _cy <= _bottom ? _bottom : _rows - 1;
                setCursor(std::min(_cy + n, limit), _cx);
                break;
            }
            case 'C':  // CUF
            case 'a':  // HPR
                setCursor(_cy, std::min(_cx + n, rightLimit));
                break;
            case 'D':
                setCursor(_cy, std::max(_cx - n, leftLimit));
                break;   // CUB
            case 'E': {  // CNL
                int limit = _cy <= _bottom ? _bottom : _rows - 1;
                // The column is the left margin when the cursor is at or right of it, and column 0
                // only when it starts left of the margin.
                setCursor(std::min(_cy + n, limit), leftLimit);
                break;
            }
            case 'F': {  // CPL
                int limit = _cy >= _top ? _top : 0;
                setCursor(std::max(_cy - n, limit), leftLimit);
                break;
            }
            case 'G':    // CHA
            case '`': {  // HPA
                // Columns arrive counted from 1. In origin mode with margins 10 to 39, a request
                // for column 50 becomes 50 - 1 + 10 = 59 and is then held at 39.
                int col = n - 1 + colBase;
                if (_modes.originMode) col = std::min(col, _right);
                setCursor(_cy, col);
                break;
            }
            case 'H':    // CUP
            case 'f': {  // HVP
                // In origin mode with _top at 4 and _left at 10, "3;5" lands on row 3 - 1 + 4 = 6
                // and column 5 - 1 + 10 = 14.
                int row = param(0, 1) - 1 + rowBase;
                if (_modes.originMode) row = std::min(row, _bottom);
                int col = param(1, 1) - 1 + colBase;
                if (_modes.originMode) col = std::min(col, _right);
                setCursor(row, col);
                break;
            }
            case 'd': {  // VPA
                int row = n - 1 + rowBase;
                if (_modes.originMode) row = std::min(row, _bottom);
                setCursor(row, _cx);
                break;
            }
            case 'I':
                tab(n);
                break;  // CHT
            case 'Z':
                backTab(n);
                break;  // CBT
            case 'J':
                // The raw value is needed here because 0 is a selector of its own (cursor to end),
                // not a missing count that should become 1.
                eraseDisplay(paramRaw(0));
                break;
            case 'K':
                eraseLine(paramRaw(0));
                break;
            case 'L':  // IL
            case 'M':  // DL
                // Outside the margins, inserting and deleting lines does nothing. Inside them, the
                // rows from the cursor to the bottom margin act as a temporary scroll region, so
                // the rows above the cursor stay put.
                if (_cy >= _top && _cy <= _bottom && insideMargins()) {
                    if (final == 'L')
                        scrollRegionDown(_cy, _bottom, n);
                    else
                        scrollRegionUp(_cy, _bottom, n, false);
                    _cx = _left;
                    _pendingWrap = false;
                }
                break;
            case 'P':
                deleteCells(n);
                _pendingWrap = false;
                break;  // DCH
            case 'S':
                scrollRegionUp(_top, _bottom, n);
                break;  // SU
            case 'T':   // SD
                // With more than one parameter, the same final byte is xterm's mouse highlight
                // tracking request, which must not scroll the screen.
                if (sequence().count <= 1) scrollRegionDown(_top, _bottom, n);
                break;
            case 'X': {  // ECH
                // The end column is exclusive and is passed on unclamped, so _cx + n may lie past
                // the right edge.
                eraseCells(_cy, _cx, _cx + n, false, true);
                _pendingWrap = false;
                break;
            }
            case 'b':  // REP
                // Nothing happens until a character has been printed. The count is capped at one
                // screenful, 1920 on an 80 by 24 grid, so a huge parameter cannot keep the loop
                // running. Going through print() gives the repeats the same treatment as ordinary
                // output.
                if (_lastPrinted) {
                    int count = std::min(n, _cols * _rows);
                    for (int i = 0; i < count; ++i) print(_lastPrinted);
                }
                break;
            case 'c':  // DA1
                if (paramRaw(0) == 0) respond(kPrimaryAttributes);
                break;
            case 'g':  // TBC
                // 0 clears the stop at the cursor column and 3 clears them all; other values are
                // ignored.
                if (paramRaw(0) == 0)
                    _tabStops[size_t(_cx)] = 0;
                else if (paramRaw(0) == 3)
                    std::fill(_tabStops.begin(), _tabStops.end(), 0);
                break;
            case 'h':
            case 'l':
                // One sequence can carry several modes, applied from left to right. Colon
                // sub-parameters are skipped, as they would otherwise be taken for mode numbers.
                for (int i = 0; i < sequence().count; ++i)
                    if (!sequence().subParam[i]) setMode(paramRaw(i), false, final == 'h');
                break;
            case 'm':
                sgr();
                break;
            case 'n':
                deviceStatus(paramRaw(0), false);
                break;
            case 'r': {  // DECSTBM
                // Rows arrive counted from 1 and are stored from 0. Without parameters the region
                // is the whole screen; "5;100" on 24 rows gives t = 4 and b = min(99, 23) = 23.
                // The region must span at least two rows, otherwise both the margins and the
                // cursor stay as they were.
                int t = param(0, 1) - 1;
                int b = param(1, _rows) - 1;
                b = std::min(b, _rows - 1);
                if (t < b) {
                    _top = t;
                    _bottom = b;
                    setCursor(_modes.originMode ? _top : 0, _modes.originMode ? _left : 0);
                }
                break;
            }
            case 's':
                // The same final byte has two meanings, and only the margin mode tells them apart.
                // Without it, the parameters are not looked at and the cursor is saved.
                if (_lrMarginMode) {  // DECSLRM, while DECLRMM is set
                    const int l = param(0, 1) - 1;
                    // The right margin is clamped to the width before it is made zero-based:
                    // "10;200" on 80 columns gives l = 9 and r = 79. As with the rows, a region
                    // narrower than two columns is refused.
                    const int r = std::min(param(1, _cols), _cols) - 1;
                    if (l < r) {
                        _left = l;
                        _right = r;
                        setCursor(_modes.originMode ? _top : 0, _modes.originMode ? _left : 0);
                    }
                } else {
                    saveCursor();  // SCOSC
                }
                break;
            case 'u':
                restoreCursor();
                break;  // SCORC
            case 't':
                windowOperation();
                break;
            default:
                break;
        }
        return;
    }
    if (seq.intermediateCount == 0) {
        switch (seq.prefix) {
            case '?':
                switch (final) {
                    case 'h':
                    case 'l':
                        for (int i = 0; i < sequence().count; ++i)
                            if (!sequence().subParam[i]) setMode(paramRaw(i), true, final == 'h');
                        break;
                    case 'J':  // DECSED: protected cells stay
                        eraseDisplay(paramRaw(0), true);
                        break;
                    case 'K':  // DECSEL
                        eraseLine(paramRaw(0), true);
                        break;
                    case 'n':
                        deviceStatus(paramRaw(0), true);
                        break;
                    case 's':  // XTSAVE: the DEC private modes named
                    case 'r':  // XTRESTORE
                        for (int i = 0; i < sequence().count; ++i) {
                            if (sequence().subParam[i]) continue;
                            const int mode = paramRaw(i);
                            if (final == 's') {
                                // Only a plain set (1) or reset (2) is recorded. Unknown modes (0)
                                // and permanent ones (3, 4) leave no entry, so XTRESTORE passes
                                // over them. Saving a mode again overwrites its earlier value.
                                if (const int state = modeState(mode, true);
                                    state == 1 || state == 2)
                                    _savedModes[mode] = state == 1;
                            } else if (auto it = _savedModes.find(mode); it != _savedModes.end()) {
                                // Restoring goes through setMode(), so its side effects happen
                                // too: mode 6 homes the cursor and 1049 switches screens. The
                                // entry is kept, so the same value can be restored again.
                                setMode(mode, true, it->second);
                            }
                        }
                        break;
                    case 'm':  // XTQMODKEYS
                        // Only resource 4, modifyOtherKeys, is answered; queries for others get no
                        // reply.
                        if (paramRaw(0) == 4) {
                            char buf[16];
                            int len = std::snprintf(buf, sizeof buf, "\x1b[>4;%dm",
                                                    _modes.modifyOtherKeys);
                            respond(std::string_view(buf, size_t(len)));
                        }
                        break;
                    case 'u': {  // the kitty keyboard flags in force
                        char buf[16];
                        int len = std::snprintf(buf, sizeof buf, "\x1b[?%du", _modes.keyboardFlags);
                        respond(std::string_view(buf, size_t(len)));
                        break;
                    }
                    default:
                        break;
                }
                break;
            case '>':
                // Each version part gets two decimal digits below the major number, so version
                // 1.2.3 would be reported as 10203.
                if (final == 'c' && paramRaw(0) == 0)  // DA2: a VT420, Pellwyn's version
                    respondf("\x1b[>41;%d;0c", PELLWYN_VERSION_MAJOR * 10000 +
                                                   PELLWYN_VERSION_MINOR * 100 +
                                                   PELLWYN_VERSION_PATCH);
                if (final == 'q' && paramRaw(0) == 0)  // XTVERSION
                    respondf("\x1bP>|Pellwyn %d.%d\x1b\\", PELLWYN_VERSION_MAJOR,
                             PELLWYN_VERSION_MINOR);
                // Leaving out the value turns the mode off; a value above 2 is held at 2.
                if (final == 'm' && paramRaw(0) == 4)  // XTMODKEYS: modifyOtherKeys
                    _modes.modifyOtherKeys =
                        sequence().count > 1 ? std::clamp(paramRaw(1), 0, 2) : 0;
                if (final == 'n' && paramRaw(0) == 4) _modes.modifyOtherKeys = 0;
                // A push reads the raw value because 0 is a legitimate set of flags. The pop below
                // counts entries instead, and so defaults to 1.
                if (final == 'u') pushKeyboardFlags(paramRaw(0));
                break;
            case '<':
                if (final == 'u') popKeyboardFlags(param(0, 1));
                break;
            case '=':
                if (final == 'u') {
                    // Bits outside the known set are dropped before they are combined, so a later
                    // query reports only flags that are supported.
                    const int flags = paramRaw(0) & kKeyboardFlagsKnown;
                    const int how = param(1, 1);
                    uint8_t& f = _modes.keyboardFlags;
                    // Changes the flags in force without touching the stack. With flags 5 in force
                    // and 3 given, 2 adds bits (7), 3 removes them (4), and any other value
                    // replaces the lot (3).
                    f = how == 2   ? uint8_t(f | flags)
                        : how == 3 ? uint8_t(f & ~flags)
                                   : uint8_t(flags);
                }
                break;
            default:
                break;
        }
        return;
    }
    if (seq.intermediateCount == 1 && seq.intermediates[0] == '$' && final == 'p') {  // DECRQM
        // The reply repeats the mode number with its modeState() code: asking for private mode 7
        // while auto-wrap is on returns "?7;1$y". An unknown mode is still answered, with state 0,
        // so the program is not left waiting.
        int mode = paramRaw(0);
        bool priv = seq.prefix == '?';
        if (seq.prefix != 0 && !priv) return;
        char buf[40];
        int len = std::snprintf(buf, sizeof buf, "\x1b[%s%d;%d$y", priv ? "?" : "", mode,
                                modeState(mode, priv));
        respond(std::string_view(buf, size_t(len)));
        return;
    }
    if (seq.intermediateCount == 1 && seq.intermediates[0] == ' ' && final == 'q' &&
        seq.prefix == 0) {  // DECSCUSR
        int s = paramRaw(0);
        // An unknown style must leave both shape and blink alone, so this check comes before
        // either is written.
        if (s > 6) return;
        // 0 and the odd styles blink, the even ones are steady, and the shape changes with each
        // pair: 4 is a steady underline and 5 a blinking bar.
        _modes.cursorBlink = s == 0 || s % 2 == 1;
        _modes.cursorShape = s <= 2   ? CursorShape::Block
                             : s <= 4 ? CursorShape::Underline
                                      : CursorShape::Bar;
        return;
    }
    if (seq.intermediateCount == 1 && seq.intermediates[0] == '*' && final == 'y' &&
        seq.prefix == 0) {
        checksumRectangle();
        return;
    }
    if (seq.intermediateCount == 1 && seq.prefix == 0) {
        const char i0 = seq.intermediates[0];
        // The final byte is passed along because rectangleDispatch() has to tell the six
        // operations apart by it.
        if (i0 == '$' && std::string_view("vz{xrt").find(char(final)) != std::string_view::npos) {
            rectangleDispatch(final);
            return;
        }
        if (i0 == '"' && final == 'p') {  // DECSCL: the conformance level; a soft reset
            // The requested level is not read; each one leads to the same reset as DECSTR.
            softReset();
            return;
        }
        if (i0 == '*' && final == 'x') {  // DECSACE
            // Only 2 selects the rectangle; 0 and 1 both mean the stream extent.
            _rectangularExtent = paramRaw(0) == 2;
            return;
        }
        if (i0 == '"' && final == 'q') {  // DECSCA: 1 protects what follows
            // Cleared so that ordinary erases in eraseDisplay() can wipe whole rows again. Values
            // other than 1 take the protection off the pen and leave its other attributes alone.
            _isoProtection = false;
            _pen.attrs = paramRaw(0) == 1 ? uint16_t(_pen.attrs | kProtected)
                                          : uint16_t(_pen.attrs & ~kProtected);
            return;
        }
        if (i0 == '\'' && (final == '}' || final == '~')) {  // DECIC / DECDC
            // The sign carries the direction: a count of 3 inserts columns as 3 and deletes them
            // as -3. Outside the margins the request is ignored.
            if (_cy >= _top && _cy <= _bottom && insideMargins())
                shiftColumns(_cx, final == '}' ? param(0, 1) : -param(0, 1));
            return;
        }
    }
    if (seq.intermediateCount == 1 && seq.intermediates[0] == '!' && final == 'p' &&
        seq.prefix == 0) {  // DECSTR
        softReset();
        return;
    }
}

// DECCOLM: the grid becomes 80 or 132 columns wide, the margins reset and the cursor goes home,
// as on a VT100; the screen is cleared unless DECNCSM (mode 95) is set.
void Emulator::switchColumns(int columns) {
    _columnsSwitched = columns != 80;
    // The resize has to come first, since the margins, the clearing loop and the final
    // notification all work on the new grid.
    resize(columns, _rows, false);
    _top = 0;
    _bottom = _rows - 1;
    _modes.originMode = false;
    if (!_noClearOnColumnSwitch)
        for (int r = 0; r < _rows; ++r) _buf->row(r).clear(blank());
    setCursor(0, 0);
    // Sent last, when grid, margins and cursor already agree. It reports _cols as resize() left it
    // rather than the width asked for.
    _events->columnsSwitched(_cols);
}

// The kitty keyboard protocol keeps a stack of flags per screen: a program pushes its flags on
// start and pops them on exit, so the shell gets back what it had.
void Emulator::pushKeyboardFlags(int flags) {
    // Index 1 belongs to the alternate screen and 0 to the main one, so a full-screen program that
    // pops too often cannot use up the shell's entries.
    auto& stack = _keyboardStack[_buf == &_alt ? 1 : 0];
    // A full stack still accepts the push; what is lost is the outermost value, which would have
    // been restored last.
    if (stack.size() >= kKeyboardStackDepth) stack.erase(stack.begin());  // the oldest goes
    // The stack holds the flags being replaced, while the new ones live only in _modes. With 0 in
    // force, pushing 5 stores 0 and makes 5 current, and one pop brings 0 back.
    stack.push_back(_modes.keyboardFlags);
    _modes.keyboardFlags = uint8_t(flags & kKeyboardFlagsKnown);
}

// Restores the flags saved n pushes ago, one entry at a time. As many pops as pushes give back the
// starting value, and one more gives 0. A huge n is harmless, because the loop ends at the first
// empty stack.
void Emulator::popKeyboardFlags(int n) {
    auto& stack = _keyboardStack[_buf == &_alt ? 1 : 0];
    for (; n > 0; --n) {
        if (stack.empty()) {
            _modes.keyboardFlags = 0;  // popping more than was pushed resets
            return;
        }
        _modes.keyboardFlags = stack.back();
        stack.pop_back();
    }
}

// Erases below the cursor (0), above it (1), the whole screen (2) or the scrollback (3), without
// moving the cursor. The cursor's own row is left to eraseLine() in the first two cases, because
// only part of it goes. With selective set, protected cells survive. Other values of how only end
// the pending wrap.
void Emulator::eraseDisplay(int how, bool selective) {
    _pendingWrap = false;  // erasing ends a pending wrap, like the other edits
    // Whole rows are cleared at once unless protected cells must stay.
    auto clearRow = [&](int r) {
        if (selective || _isoProtection) {
            eraseCells(r, 0, _cols, selective);
            // eraseCells() is given only a range of cells, so the row's link to the next one is
            // cut here by hand.
            _buf->row(r).wrapped = false;
        } else {
            _buf->row(r).clear(blank());
        }
    };
    switch (how) {
        case 0:
            eraseLine(0, selective);
            for (int r = _cy + 1; r < _rows; ++r) clearRow(r);
            break;
        case 1:
            for (int r = 0; r < _cy; ++r) clearRow(r);
            eraseLine(1, selective);
            break;
        case 2:
            for (int r = 0; r < _rows; ++r) clearRow(r);
            break;
        case 3:
            // The visible rows stay, and selective plays no part.
            _buf->clearScrollback();
            break;
        default:
            break;
    }
}

// Erases within the cursor's row: from the cursor to the end (0), from the start through the
// cursor (1) or everything (2). The ranges exclude their end column, hence _cx + 1 to include the
// cursor's cell. Cases 0 and 2 erase the row's end, so the row no longer continues into the next;
// case 1 leaves that end, and with it the wrapped flag.
void Emulator::eraseLine(int how, bool selective) {
    _pendingWrap = false;
    switch (how) {
        case 0:
            eraseCells(_cy, _cx, _cols, selective);
            curLine().wrapped = false;
            break;
        case 1:
            eraseCells(_cy, 0, _cx + 1, selective, true);
            break;
        case 2:
            eraseCells(_cy, 0, _cols, selective);
            curLine().wrapped = false;
            break;
        default:
            break;
    }
}

// Applies one mode for the h and l finals and for XTRESTORE; unknown numbers are ignored.
// modeState() is its reading counterpart: a mode added here without a case there is reported as
// unknown and cannot be saved by XTSAVE.
void Emulator::setMode(int mode, bool priv, bool on) {
    if (!priv) {
        if (mode == 4) _modes.insert = on;
        if (mode == 20) _newlineMode = on;
        return;
    }
    switch (mode) {
        case 1:
            _modes.applicationCursor = on;
            break;
        case 3:
            // DECCOLM: only when allowed; the grid becomes 80 or 132 columns wide, the screen is
            // cleared, the margins reset and the cursor goes home, as on a VT100.
            if (!_modes.allowColumnSwitch) break;
            // Runs even when the grid already has that width, so asking for 80 columns at 80 still
            // resets the margins and homes the cursor.
            switchColumns(on ? 132 : 80);
            break;
        case 95:
            _noClearOnColumnSwitch = on;
            break;
        case 5:
            _modes.reverseScreen = on;
            break;
        case 40:
            _modes.allowColumnSwitch = on;
            break;
        case 41:
            _tabWrapsFirst = on;
            break;
        case 45:
            _reverseWrap = on;
            break;
        case 42:
            _modes.nationalCharsets = on;
            break;
        case 6:
            _modes.originMode = on;
            // Homes the cursor in both directions, as the meaning of row 1, column 1 has just
            // changed.
            setCursor(on ? _top : 0, on ? _left : 0);
            break;
        case 69:  // DECLRMM: DECSLRM may set margins; reset, they span the screen again
            _lrMarginMode = on;
            if (!on) resetMargins();
            break;
        case 7:
            _modes.autoWrap = on;
            // A wrap still owed from the last column would otherwise outlive the mode that called
            // for it.
            if (!on) _pendingWrap = false;
            break;
        case 12:
            _modes.cursorBlink = on;
            break;
        case 25:
            _modes.cursorVisible = on;
            break;
        case 66:
            _modes.applicationKeypad = on;
            break;
        case 47:
            switchScreen(on);
            break;
        case 1047:
            // The clearing has to come before the switch, while _buf still points at the alternate
            // screen; afterwards the test would fail. Mode 47 differs only in leaving the old
            // contents there.
            if (!on && _buf == &_alt) _alt.clearAll(Cell{});
            switchScreen(on);
            break;
        case 1048:
            if (on)
                saveCursor();
            else
                restoreCursor();
            break;
        case 1049:
            // Like xterm: the cursor is saved/restored even when the screen does not change.
            if (on) {
                // Saved before the switch, so the position kept is the one on the screen being
                // left.
                saveCursor();
                switchScreen(true);
                // Cleared on each set, even when the alternate screen was already showing.
                _alt.clearAll(blank());
            } else {
                // Undoes the entry in reverse order: first the screen, then the cursor.
                switchScreen(false);
                restoreCursor();
            }
            break;
        case 1000:
        case 1002:
        case 1003:
            // The three tracking modes share one field, so setting one replaces another, and
            // resetting any of them turns tracking off whichever was on.
            if (on)
                _modes.mouseTracking = mode == 1000   ? MouseTracking::Click
                                       : mode == 1002 ? MouseTracking::Drag
                                                      : MouseTracking::Any;
            else
                _modes.mouseTracking = MouseTracking::None;
            break;
        case 1004:
            _modes.focusEvents = on;
            break;
        case 1006:
        case 1015:
            // Resetting an encoding counts only if it is the one in use: with SGR active,
            // resetting 1015 keeps SGR.
            if (on)
                _modes.mouseEncoding = mode == 1006 ? MouseEncoding::Sgr : MouseEncoding::Urxvt;
            else if (_modes.mouseEncoding ==
                     (mode == 1006 ? MouseEncoding::Sgr : MouseEncoding::Urxvt))
                _modes.mouseEncoding = MouseEncoding::Default;
            break;
        case 1007:
            _modes.alternateScroll = on;
            break;
        case 2004:
            _modes.bracketedPaste = on;
            break;
        case 2026:
            _modes.synchronizedOutput = on;
            break;
        default:
            break;
    }
}

namespace {
// Modes the engine knows but does not change, answered as xterm 379 answers them by default:
// 1 set, 2 reset, 3 permanently set, 4 permanently reset.
struct FixedMode {
    int mode, state;
};
// Modes 4 and 20 are absent because modeState() answers them from live state before it looks here.
constexpr FixedMode kFixedAnsiModes[] = {
    {1, 4},  {2, 2},  {3, 2},  {5, 4},  {7, 4},  {10, 4}, {11, 4}, {12, 1},
    {13, 4}, {14, 4}, {15, 4}, {16, 4}, {17, 4}, {18, 4}, {19, 4},
};
// modeState() consults this table before its switch, so a mode that setMode() can change must not
// be listed, or its answer would never move.
constexpr FixedMode kFixedPrivateModes[] = {
    {2, 1},    {4, 2},    {8, 4},    {9, 2},    {18, 2},   {19, 2},   {30, 2},   {35, 1},
    {38, 2},   {44, 2},   {46, 4},   {67, 2},   {80, 2},   {1001, 2}, {1005, 2}, {1010, 1},
    {1011, 2}, {1016, 2}, {1034, 1}, {1035, 1}, {1036, 2}, {1037, 2}, {1039, 2}, {1040, 1},
    {1041, 2}, {1042, 2}, {1043, 2}, {1044, 2}, {1046, 2}, {1050, 2}, {1051, 2}, {1060, 2},
    {1061, 2}, {1070, 1}, {2001, 2}, {2002, 2}, {2003, 2}, {2005, 2}, {2006, 2}, {8452, 2},
};
// Returns 0 for a mode not in the table. No entry uses 0, so the caller can take it as "not
// found", and it is also DECRQM's code for an unknown mode.
int fixedState(const FixedMode* begin, const FixedMode* end, int mode) {
    for (const FixedMode* m = begin; m != end; ++m)
        if (m->mode == mode) return m->state;
    return 0;
}
}  // namespace

// Gives the DECRQM code of a mode: 1 or 2 for live state, the table's answer for a fixed one, 0
// for an unknown one. DECRQM sends it to the program and XTSAVE uses it to decide what can be
// saved. Mode 1048 is an action without a state, so it yields 0.
int Emulator::modeState(int mode, bool priv) const {
    auto st = [](bool b) { return b ? 1 : 2; };
    if (!priv) {
        if (mode == 4) return st(_modes.insert);
        if (mode == 20) return st(_newlineMode);
        return fixedState(std::begin(kFixedAnsiModes), std::end(kFixedAnsiModes), mode);
    }
    if (const int fixed =
            fixedState(std::begin(kFixedPrivateModes), std::end(kFixedPrivateModes), mode))
        return fixed;
    switch (mode) {
        case 1:
            return st(_modes.applicationCursor);
        case 3:
            // Read from the grid itself, so a window that simply happens to be 132 columns wide
            // also reports this mode as set.
            return st(_cols == 132);
        case 5:
            return st(_modes.reverseScreen);
        case 40:
            return st(_modes.allowColumnSwitch);
        case 41:
            return st(_tabWrapsFirst);
        case 45:
            return st(_reverseWrap);
        case 69:
            return st(_lrMarginMode);
        case 95:
            return st(_noClearOnColumnSwitch);
        case 42:
            return st(_modes.nationalCharsets);
        case 6:
            return st(_modes.originMode);
        case 7:
            return st(_modes.autoWrap);
        case 12:
            return st(_modes.cursorBlink);
        case 25:
            return st(_modes.cursorVisible);
        case 66:
            return st(_modes.applicationKeypad);
        case 47:
        case 1047:
        case 1049:
            // The three screen modes share one flag: entering with 1049 makes 47 and 1047 report
            // set as well.
            return st(_modes.alternateScreen);
        case 1000:
            // At most one tracking mode reports set: after 1002 is turned on, 1000 answers 2.
            return st(_modes.mouseTracking == MouseTracking::Click);
        case 1002:
            return st(_modes.mouseTracking == MouseTracking::Drag);
        case 1003:
            return st(_modes.mouseTracking == MouseTracking::Any);
        case 1004:
            return st(_modes.focusEvents);
        case 1006:
            return st(_modes.mouseEncoding == MouseEncoding::Sgr);
        case 1015:
            return st(_modes.mouseEncoding == MouseEncoding::Urxvt);
        case 1007:
            return st(_modes.alternateScroll);
        case 2004:
            return st(_modes.bracketedPaste);
        case 2026:
            return st(_modes.synchronizedOutput);
        default:
            return 0;
    }
}

namespace {
constexpr uint16_t kUnderlines = kUnderlineStyles;
}

// Walks the parameters from left to right and updates the pen, so later ones override earlier
// ones. Each pass takes the parameter at i with its colon sub-parameters and sets next to where
// the following one starts. For "1;4:3;31", i = 0 sets bold, i = 1 has one sub-parameter and sets
// a curly underline, and i = 3 sets foreground colour 1.
void Emulator::sgr() {
    // An empty SGR means the same as 0, but the loop below would not run at all for it.
    if (sequence().count == 0) {
        _pen.fg = _pen.bg = kDefaultColor;
        _pen.attrs &= kProtected;  // DECSCA's, not an SGR attribute
        if (_pen.link) setUnderlineColor(kDefaultColor);
        return;
    }
    int i = 0;
    while (i < sequence().count) {
        int v = paramRaw(i);
        // Sub-parameters of this one: i+1 .. j-1.
        int j = i + 1;
        while (j < sequence().count && sequence().subParam[j]) ++j;
        const int subs = j - i - 1;
        int next = j;
        switch (v) {
            case 0:
                _pen.fg = _pen.bg = kDefaultColor;
                _pen.attrs &= kProtected;
                if (_pen.link) setUnderlineColor(kDefaultColor);
                break;
            case 1:
                _pen.attrs |= kBold;
                break;
            case 2:
                _pen.attrs |= kDim;
                break;
            case 3:
                _pen.attrs |= kItalic;
                break;
            case 4: {
                // A plain 4 is a single underline, 4:0 removes it and 4:3 is curly; a style above
                // 5 falls back to single.
                int style = subs > 0 ? paramRaw(i + 1) : 1;
                // The styles are separate bits, so the old one must go first or two would be set
                // together.
                _pen.attrs &= uint16_t(~kUnderlines);
                static constexpr uint16_t kStyles[] = {0,
                                                       kUnderline,
                                                       kDoubleUnderline,
                                                       kCurlyUnderline,
                                                       kDottedUnderline,
                                                       kDashedUnderline};
                _pen.attrs |= style >= 0 && style <= 5 ? kStyles[style] : uint16_t(kUnderline);
                break;
            }
            case 5:
            case 6:
                _pen.attrs |= kBlink;
                break;
            case 7:
                _pen.attrs |= kInverse;
                break;
            case 8:
                _pen.attrs |= kHidden;
                break;
            case 9:
                _pen.attrs |= kStrikethrough;
                break;
            case 21:
                _pen.attrs &= uint16_t(~kUnderlines);
                _pen.attrs |= kDoubleUnderline;
                break;
            case 22:
                // Bold and dim have no end codes of their own; 22 ends both.
                _pen.attrs &= uint16_t(~(kBold | kDim));
                break;
            case 23:
                _pen.attrs &= uint16_t(~kItalic);
                break;
            case 24:
                _pen.attrs &= uint16_t(~kUnderlines);
                break;
            case 25:
                _pen.attrs &= uint16_t(~kBlink);
                break;
            case 27:
                _pen.attrs &= uint16_t(~kInverse);
                break;
            case 28:
                _pen.attrs &= uint16_t(~kHidden);
                break;
            case 29:
                _pen.attrs &= uint16_t(~kStrikethrough);
                break;
            case 39:
                _pen.fg = kDefaultColor;
                break;
            case 49:
                _pen.bg = kDefaultColor;
                break;
            case 59:
                setUnderlineColor(kDefaultColor);
                break;
            case 38:
            case 48:
            case 58: {
                Color c = kDefaultColor;
                bool ok = false;
                if (subs > 0) {
                    // 38:5:n, 38:2::r:g:b (with a colour-space id) or 38:2:r:g:b.
                    int kind = paramRaw(i + 1);
                    // Too few sub-parameters leave ok false and the colour unchanged. next already
                    // points past all of them, so none is mistaken for an attribute.
                    if (kind == 5 && subs >= 2) {
                        // Clamped before narrowing: 300 becomes 255, where the cast alone would
                        // give 44.
                        c = indexedColor(uint8_t(std::min(paramRaw(i + 2), 255)));
                        ok = true;
                    } else if (kind == 2 && subs >= 4) {
                        // In 38:2::10:20:30 the empty colour-space slot makes five sub-parameters,
                        // so red is at i + 3; in 38:2:10:20:30 there are four and red is at i + 2.
                        int b0 = subs >= 5 ? i + 3 : i + 2;
                        c = rgbColor(uint8_t(std::min(paramRaw(b0), 255)),
                                     uint8_t(std::min(paramRaw(b0 + 1), 255)),
                                     uint8_t(std::min(paramRaw(b0 + 2), 255)));
                        ok = true;
                    }
                } else if (i + 1 < sequence().count) {
                    // 38;5;n and 38;2;r;g;b.
                    int kind = paramRaw(i + 1);
                    if (kind == 5) {
                        if (i + 2 < sequence().count) {
                            c = indexedColor(uint8_t(std::min(paramRaw(i + 2), 255)));
                            ok = true;
                        }
                        // Moves past the colour's parameters even when the index is missing, so an
                        // incomplete colour ends the loop.
                        next = i + 3;
                    } else if (kind == 2) {
                        if (i + 4 < sequence().count) {
                            c = rgbColor(uint8_t(std::min(paramRaw(i + 2), 255)),
                                         uint8_t(std::min(paramRaw(i + 3), 255)),
                                         uint8_t(std::min(paramRaw(i + 4), 255)));
                            ok = true;
                        }
                        // Also set when components are missing: in "38;2;1;4" the 1 and 4 must not
                        // be read as bold and underline.
                        next = i + 5;
                    } else {
                        // The length of an unknown kind can't be told, so only the kind itself is
                        // skipped and the rest is read as ordinary attributes.
                        next = i + 2;
                    }
                }
                if (ok && v == 38) _pen.fg = c;
                if (ok && v == 48) _pen.bg = c;
                if (ok && v == 58) setUnderlineColor(c);
                break;
            }
            default:
                // The eight basic colours map to indices 0 to 7 and their bright forms to 8 to 15:
                // 31 gives 1 and 92 gives 92 - 90 + 8 = 10.
                if (v >= 30 && v <= 37)
                    _pen.fg = indexedColor(uint8_t(v - 30));
                else if (v >= 40 && v <= 47)
                    _pen.bg = indexedColor(uint8_t(v - 40));
                else if (v >= 90 && v <= 97)
                    _pen.fg = indexedColor(uint8_t(v - 90 + 8));
                else if (v >= 100 && v <= 107)
                    _pen.bg = indexedColor(uint8_t(v - 100 + 8));
                break;
        }
        // Guarantees that each pass moves forward by at least one parameter, so the loop ends
        // whatever a case puts in next.
        i = std::max(next, i + 1);
    }
}

}  // namespace pellwyn::term
