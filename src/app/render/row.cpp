#include "app/render/row.h"

#include <QPainter>

#include <algorithm>

#include "app/render/box_drawing.h"

namespace pellwyn::render {

int lightStrokeFor(const CellMetrics& metrics, qreal devicePixelRatio) {
    return boxLightStroke(metrics.fontPixelSize, devicePixelRatio);
}

// A double-size line shows its first half of the cells twice as wide, and for double height
// twice as tall, showing the top or the bottom half of the text in this row.
void paintRow(QPainter& p, const Frame& frame, int row, int bufferLine,
              const std::function<void(const RowPaint&)>& paint) {
    const auto& t = frame.terminal;
    const int margin = frame.margin;
    const int cellHeight = frame.metrics().cellHeight;
    if (bufferLine < 0 || bufferLine >= t.lineCount()) return;
    const term::LineRef line = t.line(bufferLine);
    RowPaint r{line, bufferLine, std::min(line.columns, t.columns()), margin + row * cellHeight};

    struct Restore {
        QPainter* painter = nullptr;
        ~Restore() {
            if (painter) painter->restore();
        }
    } restore;
    if (line.size != term::LineSize::Single) {
        r.cols = std::min(r.cols, std::max(1, t.columns() / 2));
        p.save();
        restore.painter = &p;
        p.setClipRect(QRect(0, r.y, frame.width, cellHeight));
        const bool tall = line.size != term::LineSize::DoubleWidth;
        const int shift = line.size == term::LineSize::DoubleHeightBottom ? cellHeight : 0;
        p.translate(margin, r.y - shift);
        p.scale(2, tall ? 2 : 1);
        p.translate(-margin, -r.y);
    }
    paint(r);
}

}  // namespace pellwyn::render
