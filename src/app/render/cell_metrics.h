#pragma once
// The size of a terminal cell at one font size and where the text's baseline sits in it: what
// every painter places its cells by.

#include <QRect>

#include <algorithm>
#include <cmath>

namespace pellwyn::render {

struct CellMetrics {
    double cellWidth = 8;
    int cellHeight = 16;
    int baseline = 12;  // from the row's top
    double fontPixelSize = 16;

    // The pixels of `cells` cells from x in a row at y. Rounded the same way for neighbours, so
    // that cells meet without gaps or overlaps.
    QRect cellRect(double x, int y, int cells) const {
        const int left = int(std::lround(x));
        const int right = int(std::lround(x + cells * cellWidth));
        return QRect(left, y, std::max(1, right - left), cellHeight);
    }
    // Underlines, strike-throughs and the hovered link's line.
    int lineThickness() const { return std::max(1, cellHeight / 16); }
};

}  // namespace pellwyn::render
