#pragma once
// Box-drawing lines (U+2500..U+257F) and block elements (U+2580..U+259F) drawn from rectangles
// rather than glyphs, so that they fill their cells exactly and join their neighbours whatever the
// font's own shapes and the row height. Every stroke is a whole number of device pixels: one width
// for light lines, twice that for heavy ones, and double lines are two light lines one light width
// apart, the same in every cell, so lines run on unbroken from cell to cell.

#include <QColor>
#include <QRect>

class QPainter;

namespace pellwyn::render {

inline bool isBoxCharacter(char32_t ch) {
    return ch >= 0x2500 && ch <= 0x259F;
}

// The light stroke in device pixels for a font of this pixel size (about a sixteenth of it).
int boxLightStroke(double fontPixelSize, double devicePixelRatio);

// Draws the character into the cell; false when it is one left to the font (diagonals).
// lightStroke is the light line's width in device pixels; 0 derives it from the cell's height.
bool drawBoxCharacter(QPainter& painter, char32_t ch, const QRect& cell, const QColor& color,
                      int lightStroke = 0);

}  // namespace pellwyn::render
