#pragma once
// Box-drawing lines (U+2500..U+257F) and block elements (U+2580..U+259F) drawn from rectangles
// rather than glyphs, so that they fill their cells exactly and join their neighbours whatever the
// font's own shapes and the row height.

#include <QColor>
#include <QRect>

class QPainter;

namespace pellwyn {

inline bool isBoxCharacter(char32_t ch) {
    return ch >= 0x2500 && ch <= 0x259F;
}

// Draws the character into the cell; false when it is one left to the font (diagonals).
bool drawBoxCharacter(QPainter& painter, char32_t ch, const QRect& cell, const QColor& color);

}  // namespace pellwyn
