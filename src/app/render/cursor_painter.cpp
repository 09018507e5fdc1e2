/*
 * Draws the cursor over a row in one of three ways: a thin bar or underline, a filled block, or an
 * outline when a block cursor lacks focus. The box comes from the cell under the cursor, widened
 * for wide characters and double-size lines. A filled block hides the character, so it is drawn
 * again on top.
 */
#include "app/render/cursor_painter.h"

#include <QPainter>

#include <algorithm>

#include "app/render/box_drawing.h"

namespace pellwyn::render {

void paintCursor(QPainter& p, const Frame& frame, int cursorLine, int cursorRow, bool focused) {
    const auto& t = frame.terminal;
    const CellMetrics& m = frame.metrics();
    const term::Modes& modes = t.modes();
    // A cursor column equal to the column count lands on the last cell, 80 becoming 79 of 80.
    const int col = std::clamp(t.cursorColumn(), 0, t.columns() - 1);
    const term::LineRef line = t.line(cursorLine);
    // Null when the line holds fewer cells; the cursor is then one cell wide with no character.
    const term::Cell* cell = col < line.columns ? &line.cells[col] : nullptr;
    const bool wide = cell && (cell->attrs & term::kWideLead);
    // On a double-size line column 5 with 8-pixel cells starts 80 pixels in, and a wide character
    // covers four cells.
    const int scale = line.size == term::LineSize::Single ? 1 : 2;
    const QRect box = m.cellRect(frame.margin + scale * col * m.cellWidth,
                                 frame.margin + cursorRow * m.cellHeight, scale * (wide ? 2 : 1));
    const QColor cursorColor = QColor::fromRgba(frame.palette.cursorColor());
    if (modes.cursorShape != term::CursorShape::Block) {
        const int thickness = std::max(2, frame.lightStroke);
        // QRect::bottom() is the last row inside the box, hence the + 1: rows 0 to 15 with
        // thickness 2 give 14 and 15.
        p.fillRect(
            modes.cursorShape == term::CursorShape::Underline
                ? QRect(box.left(), box.bottom() - thickness + 1, box.width(), thickness)
                : QRect(box.left(), box.top(), std::min(thickness, box.width()), box.height()),
            cursorColor);
    } else if (focused) {
        p.fillRect(box, cursorColor);
        if (cell && cell->ch > ' ' && !(cell->attrs & term::kHidden)) {
            // The character under a filled cursor shows in the cell's background colour.
            QRgb bg = frame.palette.resolve(cell->bg, false);
            if (cell->attrs & term::kInverse) bg = frame.palette.resolve(cell->fg, true);
            // Box characters that drawBoxCharacter declines, such as diagonals, fall through to
            // the font.
            const bool drawn =
                isBoxCharacter(cell->ch) &&
                drawBoxCharacter(p, cell->ch, box, QColor::fromRgb(bg), frame.lightStroke);
            if (!drawn) {
                const int variant = FontSet::variantOf(cell->attrs);
                QString s = fromUcs4(cell->ch);
                if (cell->attrs & term::kHasCombining) {
                    const std::u32string_view marks = t.combiningMarks(cursorLine, col);
                    s += QString::fromUcs4(marks.data(), qsizetype(marks.size()));
                }
                p.setFont(frame.fonts[size_t(variant)].font);
                p.setPen(QColor::fromRgb(bg));
                p.drawText(QPointF(box.x(), box.y() + m.baseline), s);
            }
        }
    } else {
        p.setPen(QPen(cursorColor, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the one-pixel pen, centred on its path, inside the box.
        p.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

}  // namespace pellwyn::render
