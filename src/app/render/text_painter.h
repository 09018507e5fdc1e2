#pragma once
// The text of a row with its underlines and strike-throughs. Runs of cells that share colour and
// font are drawn as one glyph run placed exactly on the cell grid; wide characters, combining
// marks and glyphs the primary font lacks come from the fallback fonts, box-drawing characters
// from rectangles, colour emoji from cached pixmaps.

#include "app/render/row.h"

class QPainter;

namespace pellwyn::render {

// Draws the row's text; says whether the row holds blinking text (drawn only while
// frame.blinkShown).
bool paintText(QPainter& p, const Frame& frame, const RowPaint& row);

}  // namespace pellwyn::render
