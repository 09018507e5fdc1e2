#pragma once
// The lines drawn with a cell's text: the underline styles (single, double, curly, dotted,
// dashed), the strike-through and the hovered link's underline. Each stays inside its row.

#include <QColor>

#include <cstdint>

#include "app/render/row.h"

class QPainter;

namespace pellwyn::render {

// The underline style of `attrs` under cells [x, x + width) of the row at y.
void paintUnderline(QPainter& p, const CellMetrics& m, uint16_t attrs, double x, double width,
                    int y, int baseline, const QColor& color);
void paintStrikethrough(QPainter& p, const CellMetrics& m, double x, double width, int y,
                        const QColor& color);
// Columns [start, end) of the row underlined as a link under the pointer.
// `margin` is where column 0 starts.
void paintLinkUnderline(QPainter& p, const CellMetrics& m, int margin, const RowPaint& row,
                        int start, int end, const QColor& color);

}  // namespace pellwyn::render
