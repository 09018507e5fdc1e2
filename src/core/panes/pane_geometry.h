#pragma once
// The rules of the auxiliary panes that need no widgets: their identifiers, the limits of their
// sizes, where a position text puts them, and the arrangement of the main area and the panes in
// the space the pane layout is given.
//
// Arrangement: a row of the main area (all width left over), the shown right panes in list order
// (each `size` x the window's full width) and, at the right edge, a 22-pixel column for each
// minimised right pane; under that row, spanning the full width, a 22-pixel strip for each
// minimised bottom pane and then the shown bottom panes in list order (each `size` x the
// window's full height). Sizes refer to the whole window, not to the space given. When the panes
// would leave the main area less than a fifth of the window, the shown panes shrink in
// proportion so that the main area keeps that fifth; strips never shrink.

#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace pellwyn::panes {

inline constexpr double kMinPaneSize = 0.1;
inline constexpr double kMaxPaneSize = 0.5;
// The main area keeps at least this share of the window's width and height.
inline constexpr double kMainAreaFloor = 0.2;
inline constexpr int kHeaderHeight = 24;
inline constexpr int kStripThickness = 22;  // height of a bottom strip, width of a right one
inline constexpr int kPaneScrollbackLines = 500;

// "pane_" followed by the number in decimal.
QString paneId(int number);
// Into 0.1 .. 0.5; a value that is not a number becomes 0.1.
double clampPaneSize(double size);

enum class PanePosition { Right, Bottom };
// Exactly "right" places a pane at the right; any other text at the bottom.
PanePosition panePosition(const QString& position);

struct PaneSlot {
    double size = kMinPaneSize;
    bool minimized = false;
};

struct PaneArrangement {
    QRect main;                 // the main area
    std::vector<QRect> right;   // one per right pane, list order: the pane or its strip
    std::vector<QRect> bottom;  // one per bottom pane, list order: the pane or its strip
    QRect row;                  // the main area and the right panes together
};

// `area` is the space the layout is given, `window` the whole window's size.
PaneArrangement arrangePanes(QSize area, QSize window, const std::vector<PaneSlot>& right,
                             const std::vector<PaneSlot>& bottom);

enum class FocusDirection { Left, Right, Up, Down };
// Among `rects` (the active tab's terminal and the shown panes, in one coordinate system), the
// one the focus moves to from rects[from] in `direction`: among those whose near edge lies past
// the origin's centre that way, the nearest by centre, distance along the direction counting less
// than distance across it. -1 when there is none.
int neighbourInDirection(const std::vector<QRect>& rects, int from, FocusDirection direction);

}  // namespace pellwyn::panes
