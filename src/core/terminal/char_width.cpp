#include "core/terminal/char_width.h"

#include <utf8proc.h>

namespace pellwyn::term {

int charWidthSlow(char32_t cp) {
    if (cp > 0x10FFFF) return 1;
    // Hangul medial vowels and final consonants (the conjoining jamo and their extension) join
    // the wide initial consonant before them, so a syllable spelt L+V+T is one wide cell.
    if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF)) return 0;
    int w = utf8proc_charwidth(utf8proc_int32_t(cp));
    if (w >= 2) return 2;
    if (w == 1) return 1;
    // Width 0: non-spacing and enclosing marks and format characters join the previous cell.
    // Spacing marks (Mc, the vowel signs of Devanagari, Tamil and the other Indic scripts) take a
    // cell of their own, as the C library's wcwidth and xterm count them, so that readline's and
    // vim's idea of the cursor matches the screen. Anything else utf8proc calls zero-width
    // (controls, surrogates, unassigned) still takes a cell so the cursor moves.
    switch (utf8proc_category(utf8proc_int32_t(cp))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
            return 0;
        default:
            break;
    }
    return 1;
}

namespace {
const uint8_t* buildBmpTable() {
    static uint8_t table[0x10000 / 4];
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        int w = cp < 0x300 ? 1 : charWidthSlow(cp);
        table[cp >> 2] |= uint8_t(w << ((cp & 3) * 2));
    }
    return table;
}
}  // namespace

namespace detail {
const uint8_t* const kBmpWidths = buildBmpTable();
}

}  // namespace pellwyn::term
