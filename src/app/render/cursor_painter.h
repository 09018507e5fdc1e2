#pragma once
// The cursor in the shape the program chose: a block (filled while the view has focus, with the
// character under it in the cell's background colour; outlined otherwise), an underline or a
// bar. On a double-size line it covers the doubled cell.

#include "app/render/row.h"

class QPainter;

namespace pellwyn::render {

// The cursor at screen row `screenRow`, which shows buffer line `cursorLine`.
void paintCursor(QPainter& p, const Frame& frame, int cursorLine, int screenRow, bool focused);

}  // namespace pellwyn::render
