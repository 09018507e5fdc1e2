/*
 * Shows a turning progress arc in the middle of a plain background. A timer advances a step
 * counter while the indicator is visible, and each tick requests a repaint that derives the arc's
 * start and length from that counter alone.
 */
#include "app/chrome/loading_view.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "app/chrome/chrome_style.h"

namespace pellwyn::chrome {

namespace {
constexpr int kFrameMs = 16;
constexpr int kStepsPerTurn = 90;  // about 1.4 s per turn
}  // namespace

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent) {
    setFixedSize(kDiameter, kDiameter);
    setFocusPolicy(Qt::NoFocus);
    _timer.setInterval(kFrameMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // The counter wraps after two turns (180 steps) because the length needs both to come back
        // to its start; wrapping after one would make the arc jump from 270 to 30 degrees.
        _step = (_step + 1) % (kStepsPerTurn * 2);
        update();
    });
}

// The timer runs only while the indicator is on screen.
void CircularProgress::showEvent(QShowEvent*) {
    _timer.start();
}
void CircularProgress::hideEvent(QHideEvent*) {
    _timer.stop();
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(kAccent));
    pen.setWidth(kStroke);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // Half the pen width keeps the stroke's outer edge inside the widget.
    const qreal inset = kStroke / 2.0;
    const QRectF arcRect = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc turns steadily while its length swells and shrinks.
    const double phase = static_cast<double>(_step) / kStepsPerTurn;  // 0..2
    // Qt counts angles counter-clockwise, so a negative start turns the arc clockwise.
    const double start = -360.0 * phase;
    // The length is 30 degrees at phase 0, 270 at phase 1 and 30 again at phase 2.
    const double span = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(std::numbers::pi * phase));
    // drawArc takes sixteenths of a degree.
    p.drawArc(arcRect, static_cast<int>(start * 16), static_cast<int>(span * 16));
}

LoadingView::LoadingView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _indicator = new CircularProgress(this);
    column->addWidget(_indicator, 0, Qt::AlignCenter);
}

void LoadingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kWindowBackground));
}

}  // namespace pellwyn::chrome
