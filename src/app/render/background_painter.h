#pragma once
// The layers of a row under its text: cell backgrounds other than the default, then the
// selection over them.

#include "app/render/row.h"
#include "core/terminal/selection.h"

class QPainter;

namespace pellwyn::render {

// One rectangle per run of cells with the same background colour.
void paintBackground(QPainter& p, const Frame& frame, const RowPaint& row);
// The selected cells of the row in the theme's selection colour; nothing without a selection.
void paintSelection(QPainter& p, const Frame& frame, const RowPaint& row,
                    const term::Selection* selection);

}  // namespace pellwyn::render
