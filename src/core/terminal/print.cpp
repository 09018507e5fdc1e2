// Runs of text from the parser written into the cells of the cursor line.

#include "emulator.h"

#include "char_width.h"

namespace pellwyn::term {

void Emulator::write(std::string_view bytes) {
    _parser.feed(bytes);
    _events->changed();
}

void Emulator::finish() {
    _parser.finish();
    _events->changed();
}

// Most characters go straight into the cells; combining marks, a pending wrap, insert mode, a
// wide character at the margin and ASCII under a character set take the general path of
// print(char32_t).
void Emulator::print(VtParser<Emulator>::Text& run) {
    const detail::InvariantCheck<Emulator> check(*this);
    // The cursor, width, pen and the text's position live in locals here: cell stores could
    // otherwise alias them and force a reload for every character.
    VtParser<Emulator>::Text text = run;
    Cell* c = curLine().cells.data();
    int x = _cx;
    int end = 0;  // cells [0, end) of the cursor line written since the last sync
    const int cols = _cols;
    const Cell pen = _pen;
    const bool slowAlways = _modes.insert || marginsActive();  // margins: the general path
    const bool translating = _translating;
    char32_t last = 0;
    int lastCol = _lastCol;
    auto sync = [&] {
        if (end > 0) curLine().writeTo(end);
        end = 0;
        _cx = x;
        if (last) {
            _lastPrinted = last;
            _lastCol = lastCol;
        }
        last = 0;
    };
    char32_t cp;
    while (text.next(cp)) {
        int w = 1;
        bool general = slowAlways;
        if (cp >= 0x80) {
            w = charWidth(cp);
        } else if (translating) {
            cp = translate(static_cast<unsigned char>(cp));
            general = true;
        }
        if (general || w == 0 || _pendingWrap || (w == 2 && x >= cols - 1)) {
            sync();
            print(cp);  // marks, wrapping, insertion, character sets: the general path
            c = curLine().cells.data();
            x = _cx;
            lastCol = _lastCol;
            continue;
        }
        // Overwriting half of a wide character erases the other half.
        if ((c[x].attrs & kWideTrail) && x > 0) c[x - 1] = Cell{0, kDefaultColor, c[x - 1].bg};
        int after = x + w;
        if (after < cols && (c[after].attrs & kWideTrail))
            c[after] = Cell{0, kDefaultColor, c[after].bg};
        Cell t = pen;
        t.ch = cp;
        if (w == 2) {
            t.attrs |= kWideLead;
            c[x] = t;
            t.ch = 0;
            t.attrs = uint16_t(pen.attrs | kWideTrail);
            c[x + 1] = t;
        } else {
            c[x] = t;
        }
        last = cp;
        lastCol = x;
        x = after;
        end = after;
        if (x >= cols) {
            x = cols - 1;
            _pendingWrap = _modes.autoWrap;
        }
    }
    sync();
    run = text;
}

}  // namespace pellwyn::term
