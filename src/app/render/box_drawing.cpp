#include "app/render/box_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pellwyn::render {

namespace {

// The four arms of each box-drawing character, two bits each from the low end: left, up, right,
// down; 0 none, 1 light, 2 heavy, 3 double. Dashed lines and arcs have their own drawing.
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
enum Weight { kNone = 0, kLight = 1, kHeavy = 2, kDouble = 3 };

int weightOf(uint8_t arms, Arm arm) {
    return (arms >> (2 * arm)) & 3;
}

// Rectangles and paths in whole device pixels, whatever the painter's device pixel ratio.
struct Canvas {
    QPainter& p;
    QColor color;
    double dpr;
    int x0, y0, x1, y1;  // the cell in device pixels, [x0, x1) x [y0, y1)

    void fill(int ax0, int ay0, int ax1, int ay1) const {
        if (ax1 > ax0 && ay1 > ay0)
            p.fillRect(QRectF(ax0 / dpr, ay0 / dpr, (ax1 - ax0) / dpr, (ay1 - ay0) / dpr), color);
    }
};

// The strokes of one direction: arms along `a` (x for the horizontal arms, y for the vertical
// ones), `b` across them. `nearArm`/`farArm` are the weights of the two arms of this direction
// (left/right or up/down), `pNear`/`pFar` those of the crossing direction (up/down or left/right).
struct Axis {
    int a0, a1, b0, b1;
    bool transposed;  // a is y
};

void drawAxis(const Canvas& c, const Axis& ax, int nearArm, int farArm, int pNear, int pFar,
              int light) {
    const int heavy = 2 * light;
    auto thick = [&](int w) { return w == kHeavy ? heavy : light; };
    auto rect = [&](int a0, int a1, int b0, int b1) {
        if (ax.transposed)
            c.fill(b0, a0, b1, a1);
        else
            c.fill(a0, b0, a1, b1);
    };
    const int alen = ax.a1 - ax.a0, blen = ax.b1 - ax.b0;
    // Where a stroke of thickness t lies across its own direction (centred, the same in every
    // cell) and where the crossing strokes lie along this one.
    auto across = [&](int t) { return ax.b0 + (blen - t) / 2; };
    auto along = [&](int t) { return ax.a0 + (alen - t) / 2; };
    const bool pDouble = pNear == kDouble || pFar == kDouble;
    int pSingle = 0;  // the thickest crossing single stroke
    for (int w : {pNear, pFar})
        if (w == kLight || w == kHeavy) pSingle = std::max(pSingle, thick(w));
    const int pd = along(3 * light);  // the crossing double band starts here

    for (int side = 0; side < 2; ++side) {
        const int w = side == 0 ? nearArm : farArm;
        if (w == kNone) continue;
        const int opposite = side == 0 ? farArm : nearArm;
        // The arm runs from the cell's edge to the inner end computed for the near side; the far
        // side mirrors it.
        auto span = [&](int innerNear, int innerFar) {
            return side == 0 ? std::pair{ax.a0, innerNear} : std::pair{innerFar, ax.a1};
        };
        if (w != kDouble) {
            const int t = thick(w);
            std::pair<int, int> s;
            if (pDouble) {
                if (opposite != kNone || (pNear != kDouble || pFar != kDouble))
                    s = span(pd + 3 * light, pd);  // through the double band, or to its far line
                else
                    s = span(pd + light, pd + 2 * light);  // a double line runs on: meet its
                                                           // near line
            } else if (pSingle) {
                s = span(along(pSingle) + pSingle, along(pSingle));
            } else {
                s = span(along(t) + t, along(t));
            }
            rect(s.first, s.second, across(t), across(t) + t);
            continue;
        }
        // A double arm: two light lines, one on each side of the centre.
        const int bd = across(3 * light);
        for (int line = 0; line < 2; ++line) {
            const int nearPerp = line == 0 ? pNear : pFar;  // the crossing arm on this line's side
            const int farPerp = line == 0 ? pFar : pNear;
            std::pair<int, int> s;
            if (pDouble) {
                if (nearPerp == kDouble)
                    s = span(pd + light, pd + 2 * light);  // stops at the crossing arm's line
                else if (opposite == kDouble || farPerp == kDouble)
                    s = span(pd + 3 * light, pd);  // runs on, or turns the outer corner
                else
                    s = span(along(light) + light, along(light));
            } else if (pSingle) {
                s = span(along(pSingle) + pSingle, along(pSingle));
            } else {
                s = span(along(light) + light, along(light));
            }
            const int b = bd + line * 2 * light;
            rect(s.first, s.second, b, b + light);
        }
    }
}

// Dashed lines: n dashes per cell, the gaps split between the cell's two ends so that the
// dashes of neighbouring cells are spaced evenly.
bool drawDashes(const Canvas& c, char32_t ch, int light) {
    int n = 0;
    bool vertical = false;
    if (ch >= 0x2504 && ch <= 0x250B) {
        n = ch <= 0x2507 ? 3 : 4;
        vertical = (ch & 2) != 0;
    } else if (ch >= 0x254C && ch <= 0x254F) {
        n = 2;
        vertical = ch >= 0x254E;
    } else {
        return false;
    }
    const int t = (ch & 1) ? 2 * light : light;
    const int a0 = vertical ? c.y0 : c.x0, a1 = vertical ? c.y1 : c.x1;
    const int b0 = vertical ? c.x0 : c.y0, b1 = vertical ? c.x1 : c.y1;
    const int b = b0 + (b1 - b0 - t) / 2;
    const int len = a1 - a0;
    const int gap = std::max(1, int(std::lround(len / (n * 4.0))));
    for (int i = 0; i < n; ++i) {
        const int s = a0 + len * i / n + gap / 2;
        const int e = a0 + len * (i + 1) / n - (gap - gap / 2);
        if (vertical)
            c.fill(b, s, b + t, std::max(s + 1, e));
        else
            c.fill(s, b, std::max(s + 1, e), b + t);
    }
    return true;
}

// Rounded corners: a quarter circle joining the light strokes of the two arms.
void drawArc(const Canvas& c, char32_t ch, int light) {
    const double cx = c.x0 + (c.x1 - c.x0 - light) / 2 + light / 2.0;
    const double cy = c.y0 + (c.y1 - c.y0 - light) / 2 + light / 2.0;
    const double r =
        std::max(1.0, std::min({cx - c.x0, c.x1 - cx, cy - c.y0, c.y1 - cy}) - light / 2.0);
    QPainterPath path;
    switch (ch) {
        case 0x256D:  // down and right
            path.moveTo(c.x1, cy);
            path.lineTo(cx + r, cy);
            path.arcTo(QRectF(cx, cy, 2 * r, 2 * r), 90, 90);
            path.lineTo(cx, c.y1);
            break;
        case 0x256E:  // down and left
            path.moveTo(c.x0, cy);
            path.lineTo(cx - r, cy);
            path.arcTo(QRectF(cx - 2 * r, cy, 2 * r, 2 * r), 90, -90);
            path.lineTo(cx, c.y1);
            break;
        case 0x256F:  // up and left
            path.moveTo(c.x0, cy);
            path.lineTo(cx - r, cy);
            path.arcTo(QRectF(cx - 2 * r, cy - 2 * r, 2 * r, 2 * r), 270, 90);
            path.lineTo(cx, c.y0);
            break;
        default:  // up and right
            path.moveTo(cx, c.y0);
            path.lineTo(cx, cy - r);
            path.arcTo(QRectF(cx, cy - 2 * r, 2 * r, 2 * r), 180, 90);
            path.lineTo(c.x1, cy);
            break;
    }
    c.p.save();
    c.p.setRenderHint(QPainter::Antialiasing, true);
    c.p.scale(1 / c.dpr, 1 / c.dpr);
    c.p.setBrush(Qt::NoBrush);
    c.p.setPen(QPen(c.color, light, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    c.p.drawPath(path);
    c.p.restore();
}

void drawLines(const Canvas& c, char32_t ch, uint8_t arms, int light) {
    if (drawDashes(c, ch, light)) return;
    if (ch >= 0x256D && ch <= 0x2570) {
        drawArc(c, ch, light);
        return;
    }
    const int l = weightOf(arms, kLeft), u = weightOf(arms, kUp), r = weightOf(arms, kRight),
              d = weightOf(arms, kDown);
    drawAxis(c, Axis{c.x0, c.x1, c.y0, c.y1, false}, l, r, u, d, light);
    drawAxis(c, Axis{c.y0, c.y1, c.x0, c.x1, true}, u, d, l, r, light);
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
        // Shades are stipples of whole pixels, as xterm draws the DEC set's checkerboard (0x61):
        // a medium shade is a checkerboard, not a flat half-tone that reads as a solid block.
        static constexpr Qt::BrushStyle kStipples[] = {Qt::Dense6Pattern, Qt::Dense4Pattern,
                                                       Qt::Dense2Pattern};
        const QPointF origin = p.brushOrigin();
        p.setBrushOrigin(cell.topLeft());
        p.fillRect(cell, QBrush(color, kStipples[ch - 0x2591]));
        p.setBrushOrigin(origin);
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

int boxLightStroke(double fontPixelSize, double devicePixelRatio) {
    return std::max(1, int(std::lround(fontPixelSize * devicePixelRatio / 16.0)));
}

bool drawBoxCharacter(QPainter& painter, char32_t ch, const QRect& cell, const QColor& color,
                      int lightStroke) {
    if (ch >= 0x2500 && ch <= 0x257F) {
        const uint8_t arms = kArms[ch - 0x2500];
        if (!arms) return false;
        const QPaintDevice* device = painter.device();
        const double dpr = device ? std::max(1.0, device->devicePixelRatioF()) : 1.0;
        const Canvas c{painter,
                       color,
                       dpr,
                       int(std::lround(cell.x() * dpr)),
                       int(std::lround(cell.y() * dpr)),
                       int(std::lround((cell.x() + cell.width()) * dpr)),
                       int(std::lround((cell.y() + cell.height()) * dpr))};
        const int light = lightStroke > 0
                              ? lightStroke
                              : std::max(1, int(std::lround(cell.height() * dpr / 20.0)));
        drawLines(c, ch, arms, light);
        return true;
    }
    if (ch >= 0x2580 && ch <= 0x259F) return drawBlock(painter, ch, cell, color);
    return false;
}

}  // namespace pellwyn::render
