// CSI sequences: cursor movement, erasing, insert/delete, scrolling, modes, SGR and reports.

#include "emulator.h"

#include <algorithm>
#include <cstdio>

namespace pellwyn::term {

// Selects by intermediates and prefix first and by the final byte second, so the same final byte
// can mean different things in each group. A sequence that matches nothing has no effect beyond
// the reset of lastCol_.
void Emulator::csiDispatch(unsigned char final) {
    // A control sequence breaks the tie to the last printed cell; a combining mark that follows is
    // placed from the cursor position instead (see addCombining).
    lastCol_ = -1;
    if (nInter_ == 0 && prefix_ == 0) {
        const int n = param(0, 1);
        // In origin mode the rows of CUP, HVP and VPA count from the top margin. With top_ at 4, a
        // requested row 3 becomes 3 - 1 + 4 = 6.
        const int rowBase = modes_.originMode ? top_ : 0;
        switch (final) {
            case '@':
                insertCells(n);
                pendingWrap_ = false;
                break;   // ICH
            case 'A': {  // CUU
                // The top margin stops the cursor only when it starts at or below that margin.
                // With top_ at 5 and n of 10, a cursor on row 7 stops at 5, while one on row 3
                // goes to 0.
                int limit = cy_ >= top_ ? top_ : 0;
                setCursor(std::max(cy_ - n, limit), cx_);
                break;
            }
            case 'B':    // CUD
            case 'e': {  // VPR
                // A cursor that is already below the bottom margin is bounded by the last row of
                // the screen instead.
                int limit = cy_ <= bottom_ ? bottom_ : rows_ - 1;
                setCursor(std::min(cy_ + n, limit), cx_);
                break;
            }
            case 'C':  // CUF
            case 'a':  // HPR
                // No bounds check is needed: setCursor clamps the column to the line's width and
                // also ends a pending wrap.
                setCursor(cy_, cx_ + n);
                break;
            case 'D':
                setCursor(cy_, cx_ - n);
                break;   // CUB
            case 'E': {  // CNL
                int limit = cy_ <= bottom_ ? bottom_ : rows_ - 1;
                setCursor(std::min(cy_ + n, limit), 0);
                break;
            }
            case 'F': {  // CPL
                int limit = cy_ >= top_ ? top_ : 0;
                setCursor(std::max(cy_ - n, limit), 0);
                break;
            }
            case 'G':  // CHA
            case '`':  // HPA
                setCursor(cy_, n - 1);
                break;
            case 'H':    // CUP
            case 'f': {  // HVP
                int row = param(0, 1) - 1 + rowBase;
                // setCursor clamps to the whole screen, so in origin mode the bottom margin has to
                // be applied here.
                if (modes_.originMode) row = std::min(row, bottom_);
                setCursor(row, param(1, 1) - 1);
                break;
            }
            case 'd': {  // VPA
                int row = n - 1 + rowBase;
                if (modes_.originMode) row = std::min(row, bottom_);
                setCursor(row, cx_);
                break;
            }
            case 'I':
                tab(n);
                break;  // CHT
            case 'Z':
                backTab(n);
                break;  // CBT
            case 'J':
                eraseDisplay(paramRaw(0));
                break;
            case 'K':
                eraseLine(paramRaw(0));
                break;
            case 'L':  // IL
            case 'M':  // DL
                // Line insertion and deletion work from the cursor row down to the bottom margin,
                // so outside the margins they do nothing, and the cursor column stays as it was.
                if (cy_ >= top_ && cy_ <= bottom_) {
                    if (final == 'L')
                        buf_->scrollDown(cy_, bottom_, n, blank());
                    else
                        buf_->scrollUp(cy_, bottom_, n, blank(), false);
                    cx_ = 0;
                    pendingWrap_ = false;
                }
                break;
            case 'P':
                deleteCells(n);
                pendingWrap_ = false;
                break;  // DCH
            case 'S':
                buf_->scrollUp(top_, bottom_, n, blank());
                break;  // SU
            case 'T':   // SD
                // With more parameters this final byte is xterm's mouse highlight tracking
                // request, which must not scroll the screen.
                if (nParams_ <= 1) buf_->scrollDown(top_, bottom_, n, blank());
                break;
            case 'X': {  // ECH
                // eraseCells clamps the end to the line, so a count that reaches past the margin
                // erases up to the margin. The cursor does not move.
                eraseCells(cy_, cx_, cx_ + n);
                pendingWrap_ = false;
                break;
            }
            case 'b':  // REP
                if (lastPrinted_) {
                    // One screenful is the cap, so a huge count cannot hold up the terminal: an 80
                    // by 24 grid repeats at most 1920 times. Going through print() keeps wrapping,
                    // insert mode and wide characters the same as for normal output.
                    int count = std::min(n, cols_ * rows_);
                    for (int i = 0; i < count; ++i) print(lastPrinted_);
                }
                break;
            case 'c':  // DA1
                if (paramRaw(0) == 0) respond("\x1b[?62;22c");
                break;
            case 'g':  // TBC
                // 0 removes the stop in the cursor's column and 3 removes them all; other values
                // change nothing.
                if (paramRaw(0) == 0)
                    tabStops_[size_t(cx_)] = 0;
                else if (paramRaw(0) == 3)
                    std::fill(tabStops_.begin(), tabStops_.end(), 0);
                break;
            case 'h':
            case 'l':
                // One sequence may carry several modes, applied from left to right. Sub-parameters
                // are skipped so that they are not taken for mode numbers.
                for (int i = 0; i < nParams_; ++i)
                    if (!subParam_[i]) setMode(paramRaw(i), false, final == 'h');
                break;
            case 'm':
                sgr();
                break;
            case 'n':
                deviceStatus(paramRaw(0), false);
                break;
            case 'r': {  // DECSTBM
                // The 1-based inclusive rows become 0-based inclusive margins: 5;20 gives top_ 4
                // and bottom_ 19. A bottom past the screen is cut to the last row. A region of
                // fewer than two rows is ignored, with margins and cursor left alone.
                int t = param(0, 1) - 1;
                int b = param(1, rows_) - 1;
                b = std::min(b, rows_ - 1);
                if (t < b) {
                    top_ = t;
                    bottom_ = b;
                    // The cursor goes home after the margins are stored, because in origin mode
                    // home is the new top margin.
                    setCursor(modes_.originMode ? top_ : 0, 0);
                }
                break;
            }
            case 's':
                saveCursor();
                break;  // SCOSC
            case 'u':
                restoreCursor();
                break;  // SCORC
            case 't':   // window operations: only the text area size is reported
                if (paramRaw(0) == 18) {
                    char buf[40];
                    // Rows come before columns in the reply. Two ints of up to 11 characters plus
                    // six fixed ones stay below the 40 bytes of the buffer, so len is the full
                    // length.
                    int len = std::snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", rows_, cols_);
                    respond(std::string_view(buf, size_t(len)));
                }
                break;
            default:
                break;
        }
        return;
    }
    if (nInter_ == 0) {
        switch (prefix_) {
            case '?':
                switch (final) {
                    case 'h':
                    case 'l':
                        for (int i = 0; i < nParams_; ++i)
                            if (!subParam_[i]) setMode(paramRaw(i), true, final == 'h');
                        break;
                    case 'J':
                        eraseDisplay(paramRaw(0));
                        break;  // DECSED: no protected cells
                    case 'K':
                        eraseLine(paramRaw(0));
                        break;  // DECSEL
                    case 'n':
                        deviceStatus(paramRaw(0), true);
                        break;
                    default:
                        break;
                }
                break;
            case '>':
                if (final == 'c' && paramRaw(0) == 0) respond("\x1b[>1;10;0c");         // DA2
                if (final == 'q' && paramRaw(0) == 0) respond("\x1bP>|Pellwyn\x1b\\");  // XTVERSION
                break;
            default:
                break;
        }
        return;
    }
    // The reply repeats the mode number and adds the value from modeState. With auto-wrap on, a
    // query for private mode 7 is answered with ESC [ ? 7 ; 1 $ y.
    if (nInter_ == 1 && inter_[0] == '$' && final == 'p') {  // DECRQM
        int mode = paramRaw(0);
        bool priv = prefix_ == '?';
        // Only the ANSI and the '?' mode spaces exist here; other prefixes get no reply.
        if (prefix_ != 0 && !priv) return;
        char buf[40];
        int len = std::snprintf(buf, sizeof buf, "\x1b[%s%d;%d$y", priv ? "?" : "", mode,
                                modeState(mode, priv));
        respond(std::string_view(buf, size_t(len)));
        return;
    }
    if (nInter_ == 1 && inter_[0] == ' ' && final == 'q' && prefix_ == 0) {  // DECSCUSR
        int s = paramRaw(0);
        // Larger values leave shape and blinking as they are.
        if (s > 6) return;
        // Zero and odd values blink, and the shapes come in pairs: 1 and 2 block, 3 and 4
        // underline, 5 and 6 bar. So 4 is a steady underline, 5 a blinking bar, and 0 a blinking
        // block.
        modes_.cursorBlink = s == 0 || s % 2 == 1;
        modes_.cursorShape = s <= 2   ? CursorShape::Block
                             : s <= 4 ? CursorShape::Underline
                                      : CursorShape::Bar;
        return;
    }
    if (nInter_ == 1 && inter_[0] == '!' && final == 'p' && prefix_ == 0) {  // DECSTR
        softReset();
        return;
    }
}

void Emulator::eraseDisplay(int how) {
    pendingWrap_ = false;  // erasing ends a pending wrap, like the other edits
    switch (how) {
        case 0:
            // The cursor row goes through eraseLine, which keeps the cells left of the cursor and
            // clears the row's wrapped flag; the rows below are cleared whole.
            eraseLine(0);
            for (int r = cy_ + 1; r < rows_; ++r) buf_->row(r).clear(blank());
            break;
        case 1:
            for (int r = 0; r < cy_; ++r) buf_->row(r).clear(blank());
            eraseLine(1);
            break;
        case 2:
            for (int r = 0; r < rows_; ++r) buf_->row(r).clear(blank());
            break;
        // The visible rows and the cursor are left alone here.
        case 3:
            buf_->clearScrollback();
            break;
        default:
            break;
    }
}

void Emulator::eraseLine(int how) {
    pendingWrap_ = false;
    switch (how) {
        case 0:
            eraseCells(cy_, cx_, cols_);
            // With its end erased the row no longer continues on the next one, so the two must not
            // be joined as one logical line. Case 1 keeps the end of the row, and therefore the
            // flag too.
            curLine().wrapped = false;
            break;
        case 1:
            // The end of the range is exclusive, so the + 1 includes the cursor's own cell.
            eraseCells(cy_, 0, cx_ + 1);
            break;
        case 2:
            eraseCells(cy_, 0, cols_);
            curLine().wrapped = false;
            break;
        default:
            break;
    }
}

void Emulator::deviceStatus(int what, bool priv) {
    if (what == 5 && !priv) {
        respond("\x1b[0n");
    } else if (what == 6) {
        // In origin mode the row is relative to the top margin, the way CUP reads it, so a program
        // can send the reported position back. With top_ at 4 and cy_ at 6 the report says row 3,
        // and CUP with row 3 leads to 6 again.
        int row = cy_ - (modes_.originMode ? top_ : 0) + 1;
        char buf[40];
        int len = std::snprintf(buf, sizeof buf, "\x1b[%s%d;%dR", priv ? "?" : "", row, cx_ + 1);
        respond(std::string_view(buf, size_t(len)));
    }
}

// ANSI and private modes are separate number spaces, which is why priv is checked first. Numbers
// without a case are ignored. A mode added here also needs an entry in modeState, or DECRQM
// reports it as unknown.
void Emulator::setMode(int mode, bool priv, bool on) {
    if (!priv) {
        if (mode == 4) modes_.insert = on;
        if (mode == 20) newlineMode_ = on;
        return;
    }
    switch (mode) {
        case 1:
            modes_.applicationCursor = on;
            break;
        case 3:
            // DECCOLM: only when allowed; the grid becomes 80 or 132 columns wide, the screen is
            // cleared, the margins reset and the cursor goes home, as on a VT100.
            if (!modes_.allowColumnSwitch) break;
            // resize() returns early when the width already matches, so the margins, the screen
            // and the cursor are reset explicitly below rather than left to it. It also updates
            // cols_, which the event at the end reports.
            resize(on ? 132 : 80, rows_, false);
            top_ = 0;
            bottom_ = rows_ - 1;
            modes_.originMode = false;
            for (int r = 0; r < rows_; ++r) buf_->row(r).clear(blank());
            setCursor(0, 0);
            events_->columnsSwitched(cols_);
            break;
        case 5:
            modes_.reverseScreen = on;
            break;
        case 40:
            modes_.allowColumnSwitch = on;
            break;
        case 42:
            modes_.nationalCharsets = on;
            break;
        case 6:
            modes_.originMode = on;
            // Turning the mode on or off homes the cursor: to the top margin when on, to the first
            // row of the screen when off.
            setCursor(on ? top_ : 0, 0);
            break;
        case 7:
            modes_.autoWrap = on;
            // A wrap left pending would still take place if the mode were turned on again before
            // the next character.
            if (!on) pendingWrap_ = false;
            break;
        case 12:
            modes_.cursorBlink = on;
            break;
        case 25:
            modes_.cursorVisible = on;
            break;
        case 66:
            modes_.applicationKeypad = on;
            break;
        case 47:
            switchScreen(on);
            break;
        case 1047:
            // Clearing happens on the way out, before the switch. The buffer test keeps a reset
            // sent while the main screen is showing from wiping the alternate one.
            if (!on && buf_ == &alt_) alt_.clearAll(Cell{});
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
                // saveCursor picks its slot by the active buffer, so it has to run before the
                // switch to store the main screen's cursor. On the way back the switch comes
                // first, so that restoreCursor reads that same slot.
                saveCursor();
                switchScreen(true);
                alt_.clearAll(blank());
            } else {
                switchScreen(false);
                restoreCursor();
            }
            break;
        case 1000:
        case 1002:
        case 1003:
            // The three tracking modes share one field, so the last one set wins, and resetting
            // any of them turns tracking off whichever was active.
            if (on)
                modes_.mouseTracking = mode == 1000   ? MouseTracking::Click
                                       : mode == 1002 ? MouseTracking::Drag
                                                      : MouseTracking::Any;
            else
                modes_.mouseTracking = MouseTracking::None;
            break;
        case 1004:
            modes_.focusEvents = on;
            break;
        case 1006:
            modes_.mouseEncoding = on ? MouseEncoding::Sgr : MouseEncoding::Default;
            break;
        case 2004:
            modes_.bracketedPaste = on;
            break;
        case 2026:
            modes_.synchronizedOutput = on;
            break;
        default:
            break;
    }
}

// Gives the DECRQM state value: 1 for set, 2 for reset and 0 for a mode not known here.
int Emulator::modeState(int mode, bool priv) const {
    auto st = [](bool b) { return b ? 1 : 2; };
    if (!priv) {
        if (mode == 4) return st(modes_.insert);
        if (mode == 20) return st(newlineMode_);
        return 0;
    }
    switch (mode) {
        case 1:
            return st(modes_.applicationCursor);
        case 3:
            // Derived from the actual width, so a window resized to 132 columns reads as set even
            // if mode 3 was not requested.
            return st(cols_ == 132);
        case 5:
            return st(modes_.reverseScreen);
        case 40:
            return st(modes_.allowColumnSwitch);
        case 42:
            return st(modes_.nationalCharsets);
        case 6:
            return st(modes_.originMode);
        case 7:
            return st(modes_.autoWrap);
        case 12:
            return st(modes_.cursorBlink);
        case 25:
            return st(modes_.cursorVisible);
        case 66:
            return st(modes_.applicationKeypad);
        case 47:
        case 1047:
        case 1049:
            // All three numbers select the same alternate screen and therefore share one state.
            return st(modes_.alternateScreen);
        case 1000:
            return st(modes_.mouseTracking == MouseTracking::Click);
        case 1002:
            return st(modes_.mouseTracking == MouseTracking::Drag);
        case 1003:
            return st(modes_.mouseTracking == MouseTracking::Any);
        case 1004:
            return st(modes_.focusEvents);
        case 1006:
            return st(modes_.mouseEncoding == MouseEncoding::Sgr);
        case 2004:
            return st(modes_.bracketedPaste);
        case 2026:
            return st(modes_.synchronizedOutput);
        default:
            return 0;
    }
}

namespace {
constexpr uint16_t kUnderlines = kUnderlineStyles;
}

// Walks the list from left to right and changes pen_ as it goes, so later values override earlier
// ones: 1;0 ends without bold. Cells already on the screen are not touched; the pen applies to
// what is printed next.
void Emulator::sgr() {
    // An empty list means the same as a single 0.
    if (nParams_ == 0) {
        pen_.fg = pen_.bg = kDefaultColor;
        pen_.attrs = 0;
        if (pen_.link) setUnderlineColor(kDefaultColor);
        return;
    }
    int i = 0;
    while (i < nParams_) {
        int v = paramRaw(i);
        // Sub-parameters of this one: i+1 .. j-1.
        int j = i + 1;
        while (j < nParams_ && subParam_[j]) ++j;
        // In 4:3;1 the first parameter has one sub-parameter, so j is 2, subs is 1, and the loop
        // goes on at the 1 for bold.
        const int subs = j - i - 1;
        int next = j;
        switch (v) {
            case 0:
                pen_.fg = pen_.bg = kDefaultColor;
                pen_.attrs = 0;
                if (pen_.link) setUnderlineColor(kDefaultColor);
                break;
            case 1:
                pen_.attrs |= kBold;
                break;
            case 2:
                pen_.attrs |= kDim;
                break;
            case 3:
                pen_.attrs |= kItalic;
                break;
            case 4: {
                // The old style bits are cleared first, so styles replace each other instead of
                // adding up. 4 alone is a single underline, 4:3 a curly one and 4:0 none; a style
                // above 5 falls back to single.
                int style = subs > 0 ? paramRaw(i + 1) : 1;
                pen_.attrs &= uint16_t(~kUnderlines);
                static constexpr uint16_t kStyles[] = {0,
                                                       kUnderline,
                                                       kDoubleUnderline,
                                                       kCurlyUnderline,
                                                       kDottedUnderline,
                                                       kDashedUnderline};
                pen_.attrs |= style >= 0 && style <= 5 ? kStyles[style] : uint16_t(kUnderline);
                break;
            }
            case 5:
            case 6:
                pen_.attrs |= kBlink;
                break;
            case 7:
                pen_.attrs |= kInverse;
                break;
            case 8:
                pen_.attrs |= kHidden;
                break;
            case 9:
                pen_.attrs |= kStrikethrough;
                break;
            case 21:
                // Here 21 is double underline, not the end of bold; bold ends with 22.
                pen_.attrs &= uint16_t(~kUnderlines);
                pen_.attrs |= kDoubleUnderline;
                break;
            case 22:
                // Bold and dim have no separate off codes, so both go together.
                pen_.attrs &= uint16_t(~(kBold | kDim));
                break;
            case 23:
                pen_.attrs &= uint16_t(~kItalic);
                break;
            case 24:
                pen_.attrs &= uint16_t(~kUnderlines);
                break;
            case 25:
                pen_.attrs &= uint16_t(~kBlink);
                break;
            case 27:
                pen_.attrs &= uint16_t(~kInverse);
                break;
            case 28:
                pen_.attrs &= uint16_t(~kHidden);
                break;
            case 29:
                pen_.attrs &= uint16_t(~kStrikethrough);
                break;
            case 39:
                pen_.fg = kDefaultColor;
                break;
            case 49:
                pen_.bg = kDefaultColor;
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
                    // Too few sub-parameters leave ok false, and the current colour stays.
                    if (kind == 5 && subs >= 2) {
                        c = indexedColor(uint8_t(std::min(paramRaw(i + 2), 255)));
                        ok = true;
                    } else if (kind == 2 && subs >= 4) {
                        // A fifth sub-parameter means that a colour-space id sits at i + 2.
                        // 38:2:10:20:30 has four, with red at i + 2; 38:2::10:20:30 has five, with
                        // red at i + 3.
                        int b0 = subs >= 5 ? i + 3 : i + 2;
                        // The limit comes before the cast, since a cast alone would turn 300 into
                        // 44 instead of 255.
                        c = rgbColor(uint8_t(std::min(paramRaw(b0), 255)),
                                     uint8_t(std::min(paramRaw(b0 + 1), 255)),
                                     uint8_t(std::min(paramRaw(b0 + 2), 255)));
                        ok = true;
                    }
                } else if (i + 1 < nParams_) {
                    // 38;5;n and 38;2;r;g;b.
                    int kind = paramRaw(i + 1);
                    if (kind == 5) {
                        if (i + 2 < nParams_) {
                            c = indexedColor(uint8_t(std::min(paramRaw(i + 2), 255)));
                            ok = true;
                        }
                        // The index must be consumed as part of the colour, or the 1 in 38;5;1
                        // would also turn on bold. When the list is cut short, next lands past its
                        // end and the loop stops with the colour unchanged.
                        next = i + 3;
                    } else if (kind == 2) {
                        if (i + 4 < nParams_) {
                            c = rgbColor(uint8_t(std::min(paramRaw(i + 2), 255)),
                                         uint8_t(std::min(paramRaw(i + 3), 255)),
                                         uint8_t(std::min(paramRaw(i + 4), 255)));
                            ok = true;
                        }
                        next = i + 5;
                    } else {
                        next = i + 2;
                    }
                }
                if (ok && v == 38) pen_.fg = c;
                if (ok && v == 48) pen_.bg = c;
                if (ok && v == 58) setUnderlineColor(c);
                break;
            }
            default:
                // 30 to 37 and 40 to 47 select palette entries 0 to 7; 90 to 97 and 100 to 107
                // select the bright entries 8 to 15. For example, 93 gives 93 - 90 + 8 = 11.
                if (v >= 30 && v <= 37)
                    pen_.fg = indexedColor(uint8_t(v - 30));
                else if (v >= 40 && v <= 47)
                    pen_.bg = indexedColor(uint8_t(v - 40));
                else if (v >= 90 && v <= 97)
                    pen_.fg = indexedColor(uint8_t(v - 90 + 8));
                else if (v >= 100 && v <= 107)
                    pen_.bg = indexedColor(uint8_t(v - 100 + 8));
                break;
        }
        i = std::max(next, i + 1);
    }
}

}  // namespace pellwyn::term
