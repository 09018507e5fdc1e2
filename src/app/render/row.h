#pragma once
// What the painters of one frame share, and one buffer line at a screen row as they see it. Each
// painter draws one concern of a row (backgrounds, selection, text, decorations, the cursor) with
// a QPainter, from the engine's line, the cell metrics and the palette, so that a row can be
// painted alone, offscreen.

#include <QtGlobal>

#include <functional>

#include "app/render/cell_palette.h"
#include "app/render/font_set.h"
#include "core/terminal/terminal.h"

class QPainter;

namespace pellwyn::render {

struct Frame {
    const term::Terminal& terminal;
    FontSet& fonts;  // its caches fill as the frame draws
    const CellPalette& palette;
    int margin = 0;  // left and top of the first cell
    int width = 0;   // the canvas's width (a double-size row is clipped to it)
    qreal devicePixelRatio = 1;
    int lightStroke = 1;             // box-drawing light lines, in device pixels
    bool fallbackGlyphCache = true;  // off: fallback glyphs drawn as text (the reference)
    bool blinkShown = true;          // blinking text in the on half of its blink

    const CellMetrics& metrics() const { return fonts.metrics(); }
    double xOf(int column) const { return margin + column * fonts.metrics().cellWidth; }
};

struct RowPaint {
    term::LineRef line;
    int bufferLine;
    int cols;  // the cells drawn (half of them on a double-size line)
    int y;     // the row's top
};

// The light box-drawing stroke of the frame's font on a device of this pixel ratio.
int lightStrokeFor(const CellMetrics& metrics, qreal devicePixelRatio);

// Sets the painter up for buffer line `bufferLine` shown at screen row `row` and runs `paint` on
// it; nothing for a line outside the buffer.
void paintRow(QPainter& p, const Frame& frame, int row, int bufferLine,
              const std::function<void(const RowPaint&)>& paint);

}  // namespace pellwyn::render
