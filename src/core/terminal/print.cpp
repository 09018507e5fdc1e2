// Runs of text from the parser written into the cells of the cursor line.

#include "core/terminal/emulator.h"

#include "core/terminal/char_width.h"

namespace pellwyn::term {

void Emulator::write(std::string_view bytes) {
    _parser.feed(bytes);
    _events->changed();
}

void Emulator::finish() {
    _parser.finish();
    _events->changed();
}

// Most characters go straight into the cells: a run of characters of width 1 or 2 that fit on the
// cursor line is written in one pass, with one look-up of each character's width and the
// neighbouring halves of wide characters mended only at the run's two ends. Combining marks, a
// pending wrap, insert mode, margins, a double-size line, a wide character at the margin and
// ASCII under a character set take the general path of print(char32_t).
void Emulator::print(VtParser<Emulator>::Text& run) {
    const detail::InvariantCheck<Emulator> check(*this);
    // The cursor, the pen and the text's position live in locals in the run: cell stores could
    // otherwise alias them and force a reload for every character.
    VtParser<Emulator>::Text text = run;
    const bool slowAlways = _modes.insert || marginsActive();  // margins: the general path
    const bool translating = _translating;
    // The width of a character in a run, or 0 for one the general path takes.
    auto runWidth = [translating](char32_t cp) {
        if (cp < 0x80) return translating ? 0 : 1;
        return charWidth(cp);
    };
    char32_t cp;
    bool more = text.next(cp);
    while (more) {
        int w = runWidth(cp);
        if (slowAlways || w == 0 || _pendingWrap || curLine().size != LineSize::Single ||
            (w == 2 && _cx >= _cols - 1)) {
            print(cp < 0x80 && translating ? translate(static_cast<unsigned char>(cp)) : cp);
            more = text.next(cp);
            continue;
        }
        Line& line = curLine();
        Cell* c = line.cells.data();
        const int cols = _cols;
        int x = _cx;
        // Overwriting half of a wide character erases the other half.
        if ((c[x].attrs & kWideTrail) && x > 0) c[x - 1] = Cell{0, kDefaultColor, c[x - 1].bg};
        Cell t = _pen;
        const uint16_t plain = t.attrs;
        const uint16_t lead = uint16_t(plain | kWideLead);
        const uint16_t trail = uint16_t(plain | kWideTrail);
        char32_t last;
        int lastCol;
        for (;;) {
            last = cp;
            lastCol = x;
            t.ch = cp;
            if (w == 1) {
                t.attrs = plain;
                c[x] = t;
                ++x;
            } else {
                t.attrs = lead;
                c[x] = t;
                t.ch = 0;
                t.attrs = trail;
                c[x + 1] = t;
                x += 2;
            }
            if (x >= cols) break;
            more = text.next(cp);
            if (!more) break;
            w = runWidth(cp);
            if (w == 0 || (w == 2 && x >= cols - 1)) break;
        }
        line.writeTo(x);
        if (x < cols && (c[x].attrs & kWideTrail)) c[x] = Cell{0, kDefaultColor, c[x].bg};
        _lastPrinted = last;
        _lastCol = lastCol;
        if (x >= cols) {
            _cx = cols - 1;
            _pendingWrap = _modes.autoWrap;
            more = text.next(cp);
        } else {
            _cx = x;
        }
    }
    run = text;
}

}  // namespace pellwyn::term
