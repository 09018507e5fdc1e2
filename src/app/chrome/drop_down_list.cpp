#include "app/chrome/drop_down_list.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/chrome/chrome_style.h"

namespace pellwyn::chrome {

namespace {
constexpr int kLabelPixelSize = 12;
constexpr int kShortcutPixelSize = 11;
constexpr int kLabelShortcutGap = 32;
}  // namespace

DropDownList::DropDownList(std::vector<MenuItem> items, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _items(std::move(items)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // A click on the menu's own button while the list is open only closes the list.
    setAttribute(Qt::WA_NoMouseReplay);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
}

QSize DropDownList::sizeHint() const {
    const QFontMetrics labelFm(uiFont(kLabelPixelSize));
    const QFontMetrics shortcutFm(uiFont(kShortcutPixelSize));
    int width = kMinWidth;
    for (const MenuItem& item : _items) {
        int w = 2 * kHorizontalPadding + labelFm.horizontalAdvance(item.label);
        if (!item.shortcut.isEmpty())
            w += kLabelShortcutGap + shortcutFm.horizontalAdvance(item.shortcut);
        width = std::max(width, w);
    }
    return {width, 2 * kVerticalPadding + rowCount() * kRowHeight};
}

void DropDownList::popupAt(const QPoint& globalTopLeft) {
    resize(sizeHint());
    move(globalTopLeft);
    show();
    setFocus(Qt::PopupFocusReason);
}

QRect DropDownList::rowRect(int row) const {
    return {0, kVerticalPadding + row * kRowHeight, width(), kRowHeight};
}

int DropDownList::rowAt(const QPoint& pos) const {
    if (pos.x() < 0 || pos.x() >= width()) return -1;
    const int y = pos.y() - kVerticalPadding;
    if (y < 0) return -1;
    const int row = y / kRowHeight;
    return row < rowCount() ? row : -1;
}

void DropDownList::choose(int row) {
    if (row < 0 || row >= rowCount()) return;
    // The action may change the window a lot; take it before the list goes away.
    Operation action = _items[static_cast<size_t>(row)].action;
    _closeToOwner();
    invoke(action);
}

void DropDownList::_closeToOwner() {
    close();
    // The open list held the activation; a platform may leave it nowhere once the list is gone.
    // Closed from within (an entry chosen, Escape), the list hands it back to its window, so
    // typing goes on in the terminal. A click elsewhere dismisses the list without this: the
    // user may be moving to another application.
    if (QWidget* owner = parentWidget()) owner->window()->activateWindow();
}

void DropDownList::_setCurrent(int row) {
    if (row == _current) return;
    _current = row;
    update();
}

void DropDownList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, QColor::fromRgba(kDropDownBackground));
    p.setClipPath(shape);

    const QFont labelFont = uiFont(kLabelPixelSize);
    const QFont shortcutFont = uiFont(kShortcutPixelSize);
    for (int row = 0; row < rowCount(); ++row) {
        const QRect r = rowRect(row);
        if (row == _current) p.fillRect(r, whiteAlpha(0.06));
        const QRect text = r.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
        const MenuItem& item = _items[static_cast<size_t>(row)];
        p.setFont(labelFont);
        p.setPen(whiteAlpha(0.70));
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, item.label);
        if (!item.shortcut.isEmpty()) {
            p.setFont(shortcutFont);
            p.setPen(whiteAlpha(0.30));
            p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, item.shortcut);
        }
    }
}

void DropDownList::mouseMoveEvent(QMouseEvent* event) {
    _setCurrent(rowAt(event->position().toPoint()));
}

void DropDownList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    if (row >= 0) choose(row);
}

void DropDownList::leaveEvent(QEvent*) {
    _setCurrent(-1);
}

void DropDownList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Down:
            if (rowCount() > 0) _setCurrent(_current < 0 ? 0 : (_current + 1) % rowCount());
            break;
        case Qt::Key_Up:
            if (rowCount() > 0) _setCurrent(_current <= 0 ? rowCount() - 1 : _current - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            choose(_current);
            break;
        case Qt::Key_Escape:
            _closeToOwner();
            break;
        default:
            break;
    }
    event->accept();
}

}  // namespace pellwyn::chrome
