/*
 * Divides an area into a main part, panes to its right and panes below it, and finds the neighbour
 * that a focus move leads to. The bottom panes are measured first, because the height they leave
 * is the height of the row shared by the main part and the right panes. Both axes use paneExtents
 * for the sizes. The rectangles start at (0, 0) and keep the index of their slot, even though
 * minimised and shown panes are placed in separate passes.
 */
#include "core/panes/pane_geometry.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace pellwyn::panes {

QString paneId(int number) {
    return QStringLiteral("pane_") + QString::number(number);
}

double clampPaneSize(double size) {
    // Comparisons with NaN are false, so std::clamp would hand it back and the rounding in
    // paneExtents would have no defined result.
    if (std::isnan(size)) return kMinPaneSize;
    return std::clamp(size, kMinPaneSize, kMaxPaneSize);
}

PanePosition panePosition(const QString& position) {
    // Anything but exactly "right", the empty string included, means the bottom.
    return position == QLatin1String("right") ? PanePosition::Right : PanePosition::Bottom;
}

namespace {

// The extents of the panes along one axis (0 for a minimised pane, whose strip is counted
// apart), shrunk in proportion when they would leave the main area less than its floor.
std::vector<int> paneExtents(const std::vector<PaneSlot>& panes, int available, int windowExtent) {
    std::vector<int> extents;
    extents.reserve(panes.size());
    int strips = 0;
    long long wanted = 0;
    for (const PaneSlot& slot : panes) {
        if (slot.minimized) {
            extents.push_back(0);
            strips += kStripThickness;
            continue;
        }
        // Sizes are fractions of the window, not of the area: 0.3 of a window 1000 wide is 300,
        // however wide the area is.
        const int extent = int(std::lround(clampPaneSize(slot.size) * windowExtent));
        extents.push_back(extent);
        wanted += extent;
    }
    // The floor also comes from the window, so it can exceed the area; capping it at `available`
    // then leaves no room and the shown panes shrink to 0.
    const int floor = int(std::lround(kMainAreaFloor * windowExtent));
    const long long room = std::max(0, available - strips - std::min(floor, available));
    if (wanted > room && wanted > 0) {
        const double scale = double(room) / double(wanted);
        // Rounding down keeps the sum within `room`. Two panes of 101 with room for 101 get the
        // scale 0.5 and become 50 each; the 1 left over goes to the main area. Strips keep their
        // full thickness.
        for (size_t i = 0; i < panes.size(); ++i)
            if (!panes[i].minimized) extents[i] = int(std::floor(extents[i] * scale));
    }
    return extents;
}

}  // namespace

PaneArrangement arrangePanes(QSize area, QSize window, const std::vector<PaneSlot>& right,
                             const std::vector<PaneSlot>& bottom) {
    PaneArrangement out;
    const int width = std::max(0, area.width());
    const int height = std::max(0, area.height());

    // The column: strips of minimised bottom panes, then the shown ones; the row takes the rest.
    const std::vector<int> heights = paneExtents(bottom, height, window.height());
    int below = 0;
    for (size_t i = 0; i < bottom.size(); ++i)
        below += bottom[i].minimized ? kStripThickness : heights[i];
    // Strips aren't shrunk, so enough of them can need more than the whole height; the row then
    // gets height 0, not a negative one.
    const int rowHeight = std::max(0, height - below);
    out.row = QRect(0, 0, width, rowHeight);
    out.bottom.resize(bottom.size());
    // Starts at the row's lower edge and runs on through both loops, so the panes follow each
    // other without gaps.
    int y = rowHeight;
    for (size_t i = 0; i < bottom.size(); ++i) {
        if (!bottom[i].minimized) continue;
        out.bottom[i] = QRect(0, y, width, kStripThickness);
        y += kStripThickness;
    }
    for (size_t i = 0; i < bottom.size(); ++i) {
        if (bottom[i].minimized) continue;
        out.bottom[i] = QRect(0, y, width, heights[i]);
        y += heights[i];
    }

    // The row: the main area, the shown right panes, then the columns of minimised ones.
    const std::vector<int> widths = paneExtents(right, width, window.width());
    int beside = 0;
    for (size_t i = 0; i < right.size(); ++i)
        beside += right[i].minimized ? kStripThickness : widths[i];
    // The main area takes what the panes leave, including the units lost to rounding.
    const int mainWidth = std::max(0, width - beside);
    out.main = QRect(0, 0, mainWidth, rowHeight);
    out.right.resize(right.size());
    int x = mainWidth;
    for (size_t i = 0; i < right.size(); ++i) {
        if (right[i].minimized) continue;
        out.right[i] = QRect(x, 0, widths[i], rowHeight);
        x += widths[i];
    }
    for (size_t i = 0; i < right.size(); ++i) {
        if (!right[i].minimized) continue;
        out.right[i] = QRect(x, 0, kStripThickness, rowHeight);
        x += kStripThickness;
    }
    return out;
}

int neighbourInDirection(const std::vector<QRect>& rects, int from, FocusDirection direction) {
    if (from < 0 || from >= int(rects.size())) return -1;
    // QRectF gives exact halves for the centre and true outer edges, whereas QRect::right() and
    // bottom() lie one unit short of them.
    const QPointF origin = QRectF(rects[size_t(from)]).center();
    int best = -1;
    double bestScore = 0;
    for (int i = 0; i < int(rects.size()); ++i) {
        // An empty rectangle, such as a pane shrunk to nothing, can't receive the focus.
        if (i == from || rects[size_t(i)].isEmpty()) continue;
        // Only a terminal whose near edge lies past the origin's centre is that way: a pane beside
        // the origin is not below it, even when its centre sits a little lower.
        const QRectF r(rects[size_t(i)]);
        // With an origin from 0 to 200 the centre is 100: a rectangle starting at 100 is to the
        // right, one starting at 99 is not.
        bool past = false;
        switch (direction) {
            case FocusDirection::Left:
                past = r.right() <= origin.x();
                break;
            case FocusDirection::Right:
                past = r.left() >= origin.x();
                break;
            case FocusDirection::Up:
                past = r.bottom() <= origin.y();
                break;
            case FocusDirection::Down:
                past = r.top() >= origin.y();
                break;
        }
        if (!past) continue;
        const QPointF c = r.center();
        const double dx = c.x() - origin.x();
        const double dy = c.y() - origin.y();
        double along = 0;
        double across = 0;
        // `along` is made positive in the direction of the move; y grows downwards, so Up negates
        // dy.
        switch (direction) {
            case FocusDirection::Left:
                along = -dx, across = dy;
                break;
            case FocusDirection::Right:
                along = dx, across = dy;
                break;
            case FocusDirection::Up:
                along = -dy, across = dx;
                break;
            case FocusDirection::Down:
                along = dy, across = dx;
                break;
        }
        if (along <= 0) continue;
        // Sideways distance counts double, which favours a target straight ahead: 300 along and 0
        // across scores 300 and beats 200 along and 80 across, which scores 360.
        const double score = along + 2 * std::abs(across);
        // The first candidate is taken whatever its score, since bestScore starts at 0. On a tie
        // the lower index stays, and with no candidate the result is -1.
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace pellwyn::panes
