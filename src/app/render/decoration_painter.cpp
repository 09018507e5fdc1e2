#include "app/render/decoration_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/terminal/terminal.h"

namespace pellwyn::render {

void paintUnderline(QPainter& p, const CellMetrics& m, uint16_t attrs, double x, double width,
                    int y, int baseline, const QColor& color) {
    const int t = m.lineThickness();
    const int bottom = y + m.cellHeight;  // nothing goes below the row
    const int top = std::min(baseline + 1, bottom - t);
    if (attrs & term::kDoubleUnderline) {
        const int second = std::min(top + 2 * t, bottom - t);
        const int first = std::max(y, second - 2 * t);
        p.fillRect(QRectF(x, first, width, t), color);
        p.fillRect(QRectF(x, second, width, t), color);
    } else if (attrs & term::kCurlyUnderline) {
        // One period of a wave per cell, starting and ending on its centre line, so that the
        // waves of neighbouring cells join.
        const double amplitude = std::max(1.0, 1.5 * t);
        const double mid = std::min(top + amplitude, bottom - amplitude - t / 2.0);
        QPainterPath wave;
        const int steps = std::max(8, int(width));
        for (int i = 0; i <= steps; ++i) {
            const double px = x + width * i / steps;
            const double py = mid - amplitude * std::sin(2 * M_PI * i / steps);
            if (i == 0)
                wave.moveTo(px, py);
            else
                wave.lineTo(px, py);
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(wave);
        p.restore();
    } else if (attrs & term::kDottedUnderline) {
        // Square dots one stroke wide, one stroke apart, on the pixel grid of the whole row.
        const int left = int(std::lround(x)), right = int(std::lround(x + width));
        for (int px = left; px < right; ++px)
            if ((px / t) % 2 == 0) p.fillRect(QRect(px, top, 1, t), color);
    } else if (attrs & term::kDashedUnderline) {
        // One dash per cell with a gap split between its two ends.
        const double gap = std::max(1.0, width / 4);
        p.fillRect(QRectF(x + gap / 2, top, width - gap, t), color);
    } else {
        p.fillRect(QRectF(x, top, width, t), color);
    }
}

void paintStrikethrough(QPainter& p, const CellMetrics& m, double x, double width, int y,
                        const QColor& color) {
    p.fillRect(QRectF(x, y + m.cellHeight / 2, width, m.lineThickness()), color);
}

void paintLinkUnderline(QPainter& p, const CellMetrics& m, int margin, const RowPaint& r, int start,
                        int end, const QColor& color) {
    start = std::clamp(start, 0, r.cols);
    end = std::clamp(end, start, r.cols);
    if (end == start) return;
    const int thickness = m.lineThickness();
    const int top = std::min(r.y + m.baseline + 1, r.y + m.cellHeight - thickness);
    p.fillRect(QRectF(margin + start * m.cellWidth, top, (end - start) * m.cellWidth, thickness),
               color);
}

}  // namespace pellwyn::render
