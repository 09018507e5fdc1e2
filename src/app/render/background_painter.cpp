/*
 * Fills the rectangles that lie beneath a row's text. Both functions scan the columns from left to
 * right and merge neighbouring cells into one fill, taking pixel edges from the frame. The
 * selection is drawn second, over the cell backgrounds.
 */
#include "app/render/background_painter.h"

#include <QPainter>

#include "app/theme.h"

namespace pellwyn::render {

void paintBackground(QPainter& p, const Frame& frame, const RowPaint& r) {
    const int y = r.y;
    const int cellHeight = frame.metrics().cellHeight;
    auto xOf = [&frame](int c) { return frame.xOf(c); };
    int c = 0;
    while (c < r.cols) {
        const CellColors cc = frame.palette.colorsOf(r.line.cells[c]);
        int end = c + 1;
        while (end < r.cols) {
            const CellColors next = frame.palette.colorsOf(r.line.cells[end]);
            // The flag is compared as well as the colour: a cell explicitly set to the default's
            // colour must not join a default run, which is skipped below.
            if (next.defaultBg != cc.defaultBg || next.bg != cc.bg) break;
            ++end;
        }
        if (!cc.defaultBg)
            p.fillRect(QRectF(xOf(c), y, xOf(end) - xOf(c), cellHeight), QColor::fromRgb(cc.bg));
        c = end;
    }
}

void paintSelection(QPainter& p, const Frame& frame, const RowPaint& r,
                    const term::Selection* sel) {
    const auto& t = frame.terminal;
    const int y = r.y;
    const int bufferLine = r.bufferLine;
    const int cellHeight = frame.metrics().cellHeight;
    auto xOf = [&frame](int c) { return frame.xOf(c); };
    if (!sel || sel->isEmpty() || bufferLine < sel->begin().line || bufferLine > sel->end().line)
        return;
    const QColor selColor = QColor::fromRgba(theme::terminalColors().selection);
    int start = -1;
    // Runs one column past the end to close a selection touching the edge: with 80 columns and 78
    // to 79 selected, column 80 triggers the fill.
    for (int col = 0; col <= t.columns(); ++col) {
        const bool in = col < t.columns() && sel->contains({bufferLine, col});
        if (in && start < 0) start = col;
        if (!in && start >= 0) {
            p.fillRect(QRectF(xOf(start), y, xOf(col) - xOf(start), cellHeight), selColor);
            start = -1;
        }
    }
}

}  // namespace pellwyn::render
