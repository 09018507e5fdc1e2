#pragma once
// Cell width of a code point: 0 for marks that join the previous cell, 1 or 2 otherwise.
// Widths come from utf8proc; the Basic Multilingual Plane is looked up in a packed table built
// once, so the common case costs one load.

#include <cstdint>

namespace pellwyn::term {

int charWidthSlow(char32_t cp);

namespace detail {
extern const uint8_t* const kBmpWidths;  // 2 bits per code point, 16 KiB
}

inline int charWidth(char32_t cp) {
    if (cp < 0x300) return 1;  // Latin-1 and the Latin extensions: never wide, never combining
    if (cp < 0x10000) return (detail::kBmpWidths[cp >> 2] >> ((cp & 3) * 2)) & 3;
    return charWidthSlow(cp);
}

}  // namespace pellwyn::term
