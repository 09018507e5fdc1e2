#include "box_drawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pellwyn {

namespace {

// The four arms of each box-drawing character, two bits each from the low end: left, up, right,
// down; 0 none, 1 light, 2 heavy, 3 double. Dashed lines are drawn solid, arcs as corners.
constexpr uint8_t kArms[0x80] = {
    0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88, 0x50, 0x60, 0x90, 0xA0,
    0x41, 0x42, 0x81, 0x82, 0x14, 0x24, 0x18, 0x28, 0x05, 0x06, 0x09, 0x0A, 0x54, 0x64, 0x58, 0x94,
    0x98, 0x68, 0xA4, 0xA8, 0x45, 0x46, 0x49, 0x85, 0x89, 0x4A, 0x86, 0x8A, 0x51, 0x52, 0x61, 0x62,
    0x91, 0x92, 0xA1, 0xA2, 0x15, 0x16, 0x25, 0x26, 0x19, 0x1A, 0x29, 0x2A, 0x55, 0x56, 0x65, 0x66,
    0x59, 0x95, 0x99, 0x5A, 0x69, 0x96, 0xA5, 0x6A, 0xA6, 0x9A, 0xA9, 0xAA, 0x11, 0x22, 0x44, 0x88,
    0x33, 0xCC, 0x70, 0xD0, 0xF0, 0x43, 0xC1, 0xC3, 0x34, 0x1C, 0x3C, 0x07, 0x0D, 0x0F, 0x74, 0xDC,
    0xFC, 0x47, 0xCD, 0xCF, 0x73, 0xD1, 0xF3, 0x37, 0x1D, 0x3F, 0x77, 0xDD, 0xFF, 0x50, 0x41, 0x05,
    0x14, 0x00, 0x00, 0x00, 0x01, 0x04, 0x10, 0x40, 0x02, 0x08, 0x20, 0x80, 0x21, 0x84, 0x12, 0x48,
};

enum Arm { kLeft = 0, kUp = 1, kRight = 2, kDown = 3 };

int weightOf(uint8_t arms, Arm arm) {
    return (arms >> (2 * arm)) & 3;
}

void drawLines(QPainter& p, uint8_t arms, const QRect& cell, const QColor& color) {
    const int light = std::max(1, int(std::lround(cell.width() / 8.0)));
    const int heavy = light * 2;
    auto thickness = [&](int w) { return w == 2 ? heavy : light; };
    const int cx = cell.x() + cell.width() / 2;
    const int cy = cell.y() + cell.height() / 2;
    // The joint is as wide as the thickest crossing stroke.
    int vertical = 0, horizontal = 0;
    for (Arm a : {kUp, kDown})
        if (int w = weightOf(arms, a))
            vertical = std::max(vertical, w == 3 ? 3 * light : thickness(w));
    for (Arm a : {kLeft, kRight})
        if (int w = weightOf(arms, a))
            horizontal = std::max(horizontal, w == 3 ? 3 * light : thickness(w));

    auto hline = [&](int x0, int x1, int yCenter, int t) {
        if (x1 > x0) p.fillRect(QRect(x0, yCenter - t / 2, x1 - x0, t), color);
    };
    auto vline = [&](int y0, int y1, int xCenter, int t) {
        if (y1 > y0) p.fillRect(QRect(xCenter - t / 2, y0, t, y1 - y0), color);
    };
    for (Arm a : {kLeft, kRight, kUp, kDown}) {
        const int w = weightOf(arms, a);
        if (!w) continue;
        const bool horizontalArm = a == kLeft || a == kRight;
        const int across = horizontalArm ? vertical : horizontal;
        const int t = w == 3 ? light : thickness(w);
        const int reach = std::max(across, t);  // how far past the centre the arm goes
        // A double line is two light strokes either side of the centre line.
        const int offsets[2] = {w == 3 ? -light : 0, light};
        for (int k = 0; k < (w == 3 ? 2 : 1); ++k) {
            const int offset = offsets[k];
            switch (a) {
                case kLeft:
                    hline(cell.left(), cx + (reach + 1) / 2, cy + offset, t);
                    break;
                case kRight:
                    hline(cx - reach / 2, cell.right() + 1, cy + offset, t);
                    break;
                case kUp:
                    vline(cell.top(), cy + (reach + 1) / 2, cx + offset, t);
                    break;
                case kDown:
                    vline(cy - reach / 2, cell.bottom() + 1, cx + offset, t);
                    break;
            }
        }
    }
}

bool drawBlock(QPainter& p, char32_t ch, const QRect& cell, const QColor& color) {
    const double x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
    auto fill = [&](double x0, double y0, double x1, double y1) {
        const QRect r(QPoint(int(std::lround(x + x0 * w)), int(std::lround(y + y0 * h))),
                      QPoint(int(std::lround(x + x1 * w)) - 1, int(std::lround(y + y1 * h)) - 1));
        if (r.isValid()) p.fillRect(r, color);
    };
    auto quadrants = [&](bool ul, bool ur, bool ll, bool lr) {
        if (ul) fill(0, 0, 0.5, 0.5);
        if (ur) fill(0.5, 0, 1, 0.5);
        if (ll) fill(0, 0.5, 0.5, 1);
        if (lr) fill(0.5, 0.5, 1, 1);
    };
    if (ch == 0x2580)
        fill(0, 0, 1, 0.5);
    else if (ch >= 0x2581 && ch <= 0x2588)
        fill(0, 1 - (ch - 0x2580) / 8.0, 1, 1);  // lower n/8
    else if (ch >= 0x2589 && ch <= 0x258F)
        fill(0, 0, (0x2590 - ch) / 8.0, 1);  // left n/8
    else if (ch == 0x2590)
        fill(0.5, 0, 1, 1);
    else if (ch >= 0x2591 && ch <= 0x2593) {
        QColor shade = color;
        shade.setAlphaF(color.alphaF() * (ch - 0x2590) / 4.0);
        p.fillRect(cell, shade);
    } else if (ch == 0x2594)
        fill(0, 0, 1, 1 / 8.0);
    else if (ch == 0x2595)
        fill(7 / 8.0, 0, 1, 1);
    else if (ch == 0x2596)
        quadrants(false, false, true, false);
    else if (ch == 0x2597)
        quadrants(false, false, false, true);
    else if (ch == 0x2598)
        quadrants(true, false, false, false);
    else if (ch == 0x2599)
        quadrants(true, false, true, true);
    else if (ch == 0x259A)
        quadrants(true, false, false, true);
    else if (ch == 0x259B)
        quadrants(true, true, true, false);
    else if (ch == 0x259C)
        quadrants(true, true, false, true);
    else if (ch == 0x259D)
        quadrants(false, true, false, false);
    else if (ch == 0x259E)
        quadrants(false, true, true, false);
    else if (ch == 0x259F)
        quadrants(false, true, true, true);
    else
        return false;
    return true;
}

}  // namespace

bool drawBoxCharacter(QPainter& painter, char32_t ch, const QRect& cell, const QColor& color) {
    if (ch >= 0x2500 && ch <= 0x257F) {
        const uint8_t arms = kArms[ch - 0x2500];
        if (!arms) return false;
        drawLines(painter, arms, cell, color);
        return true;
    }
    if (ch >= 0x2580 && ch <= 0x259F) return drawBlock(painter, ch, cell, color);
    return false;
}

}  // namespace pellwyn
