/*
 * Draws the row of tab chips and turns raw mouse events into tab operations. setTabs brings the
 * chips in line with the window's tabs, and the bar installs itself as event filter on the chips,
 * the plus button and the layers beneath them, so eventFilter sees their mouse events first. A
 * left release is only noted by _schedule and carried out by _firePendingClick when the timer runs
 * out; a double click or a chip's context menu stops that timer first. The operations get a chip's
 * index, which is its position in the row.
 */
#include "app/chrome/tab_bar.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/chrome/chrome_style.h"
#include "app/chrome/icon_font.h"

namespace pellwyn::chrome {

namespace {

// Scrolls the chip row sideways with an ordinary (vertical) wheel as well.
class ChipScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    // A sideways delta wins where there is one; otherwise the vertical delta is used. One ordinary
    // wheel notch is 120 units, so it moves the row by 60 pixels, and turning the wheel up moves
    // it towards the first chip. The scroll bar clamps the value at both ends.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - steps / 2);
        event->accept();
    }
};

constexpr int kPlusIconPixelSize = 16;
constexpr int kPlusMaxWidth = 32;

}  // namespace

// ---- TabChip -----------------------------------------------------------------------------

TabChip::TabChip(int index, const TabChipInfo& info, bool active, bool closable, QWidget* parent)
    : QWidget(parent), _index(index), _info(info), _active(active), _closable(closable) {
    // The font has to be set before sizeHint is asked below, because the hint measures the title
    // with it.
    setFont(uiFont(kTitlePixelSize));
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QString());
    const QSize hint = sizeHint();
    setFixedSize(hint);
}

// The size is fixed again because a new title or a switch between dot and icon changes the width.
// The explicit update covers changes that leave the size alone, such as another active state.
void TabChip::setInfo(const TabChipInfo& info, bool active) {
    _info = info;
    _active = active;
    setFixedSize(sizeHint());
    update();
}

// The dot with its margin takes 10 pixels and the icon 13, so a chip gets 3 pixels narrower while
// it shows activity. sizeHint and titleRect both use this width, which keeps the measured and the
// painted layout in step.
int TabChip::_leadingWidth() const {
    return showsActivityDot() ? kDot + kDotMargin : kIconPixelSize;
}

QSize TabChip::sizeHint() const {
    // Rounded up: a title is elided against its exact (fractional) width.
    const QFontMetricsF fm(font());
    // A title 50.2 pixels wide beside the icon gives 12 + 13 + 6 + 51 + 12 = 94, and the close
    // mark adds 6 + 14 for 114. Beyond kTabChipMaxWidth the chip stops growing and the title is
    // elided instead.
    int w = kPadding + _leadingWidth() + kGap +
            static_cast<int>(std::ceil(fm.horizontalAdvance(_info.title))) + kPadding;
    if (_closable) w += kGap + kClosePixelSize;
    return {std::min(w, kTabChipMaxWidth), kTabBarHeight};
}

// Mirrors the sum in sizeHint: in a closable chip 114 wide with the icon, the title runs from 31
// to 82, which is the 51 pixels measured there. A chip too narrow for a title gets width 0, not a
// negative one.
QRect TabChip::titleRect() const {
    const int left = kPadding + _leadingWidth() + kGap;
    int right = width() - kPadding;
    if (_closable) right -= kGap + kClosePixelSize;
    // The 2-pixel bottom border belongs to the chip; content is centred above it.
    return {left, 0, std::max(0, right - left), height() - 2};
}

// The same rectangle serves for painting the mark and for telling a close click from an activating
// one, so the two can't drift apart. Without a close mark it is empty and contains no point, so
// every click on the chip activates.
QRect TabChip::closeMarkRect() const {
    if (!_closable) return {};
    const int contentH = height() - 2;
    return {width() - kPadding - kClosePixelSize, (contentH - kClosePixelSize) / 2, kClosePixelSize,
            kClosePixelSize};
}

QString TabChip::displayedTitle() const {
    const QFontMetrics fm(font());
    return fm.elidedText(_info.title, Qt::ElideRight, titleRect().width());
}

void TabChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_active) {
        p.fillRect(rect(), QColor::fromRgba(kActiveChipBackground));
        // Painted after the background, which covers the full height and would hide the strip
        // otherwise.
        p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(kAccent));
    }
    const int contentH = height() - 2;
    if (showsActivityDot()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kSecondary));
        p.drawEllipse(QRectF(kPadding, (contentH - kDot) / 2.0, kDot, kDot));
    } else {
        const QColor c = _active ? QColor::fromRgba(kAccent) : whiteAlpha(0.24);
        paintIcon(
            p, QRectF(kPadding, (contentH - kIconPixelSize) / 2.0, kIconPixelSize, kIconPixelSize),
            Icon::Terminal, kIconPixelSize, c);
    }
    p.setFont(font());
    p.setPen(_active ? QColor(Qt::white) : whiteAlpha(0.54));
    p.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedTitle());
    if (_closable) {
        paintIcon(p, QRectF(closeMarkRect()), Icon::Close, kClosePixelSize,
                  _active ? whiteAlpha(0.54) : whiteAlpha(0.24));
    }
}

// ---- TabBarPlusButton --------------------------------------------------------------------

TabBarPlusButton::TabBarPlusButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip(QStringLiteral("New tab"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
}

QSize TabBarPlusButton::sizeHint() const {
    return {kPlusMaxWidth, kTabBarHeight};
}

// The hover circle depends on underMouse, so entering and leaving each ask for a repaint.
void TabBarPlusButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void TabBarPlusButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void TabBarPlusButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(whiteAlpha(0.04));
        // The circle takes the shorter side as its diameter and is centred, so it stays round when
        // width and height differ.
        const qreal side = std::min(width(), height());
        p.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
    }
    paintIcon(p, QRectF(rect()), Icon::Add, kPlusIconPixelSize, whiteAlpha(0.54));
}

// ---- TabBar ------------------------------------------------------------------------------

TabBar::TabBar(TabBarOperations ops, QWidget* parent) : QWidget(parent), _ops(std::move(ops)) {
    setFixedHeight(kTabBarHeight);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);

    _scroll = new ChipScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The hidden scroll bar still holds the position: the wheel handler and ensureWidgetVisible
    // both move the row through it.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent, since setWidget hands ownership of the row to the scroll area.
    _row = new QWidget;
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(0);
    // The stretch stays behind the chips, which setTabs inserts by index in front of it, and keeps
    // a short row packed to the left.
    _rowLayout->addStretch(1);
    _scroll->setWidget(_row);
    // setWidget turns on background filling; the bar's own colour must show through.
    _row->setAutoFillBackground(false);
    bar->addWidget(_scroll, 1);

    _plus = new TabBarPlusButton(this);
    bar->addWidget(_plus, 0);

    _clickTimer.setSingleShot(true);
    connect(&_clickTimer, &QTimer::timeout, this, [this] { _firePendingClick(); });

    // The bar, the scroll area, its viewport and the row are watched as well as the plus button,
    // so that a double click on empty space is caught whichever of them lies under the pointer.
    // Chips are added to the watch as setTabs makes them.
    _watch(this);
    _watch(_scroll);
    _watch(_scroll->viewport());
    _watch(_row);
    _watch(_plus);
}

void TabBar::_watch(QWidget* widget) {
    widget->installEventFilter(this);
}

void TabBar::setTabs(const std::vector<TabChipInfo>& tabs, int activeIndex) {
    // The window redraws often (every title or activity change); an unchanged row stays as is.
    if (tabs == _shown && activeIndex == _shownActive && chipCount() == int(tabs.size())) return;
    _shown = tabs;
    _shownActive = activeIndex;
    const bool closable = tabs.size() > 1;
    if (chipCount() == int(tabs.size()) &&
        (_chips.empty() || _chips[0]->showsCloseMark() == closable)) {
        // Same tabs with another title or state (a title follows every directory change): the
        // chips are updated where they are instead of being made anew.
        for (size_t i = 0; i < tabs.size(); ++i)
            _chips[i]->setInfo(tabs[i], static_cast<int>(i) == activeIndex);
        if (activeIndex >= 0 && activeIndex < chipCount())
            _scroll->ensureWidgetVisible(_chips[static_cast<size_t>(activeIndex)], 0, 0);
        return;
    }
    // setTabs can be reached from an operation that a chip's own mouse event started, so the old
    // chips must outlive this call. They are hidden at once and deleted when control is back in
    // the event loop.
    for (TabChip* chip : _chips) {
        chip->hide();
        chip->deleteLater();
    }
    _chips.clear();
    for (size_t i = 0; i < tabs.size(); ++i) {
        const int index = static_cast<int>(i);
        auto* chip = new TabChip(index, tabs[i], index == activeIndex, closable, _row);
        _rowLayout->insertWidget(index, chip);
        _watch(chip);
        _chips.push_back(chip);
    }
    if (activeIndex >= 0 && activeIndex < chipCount())
        _scroll->ensureWidgetVisible(_chips[static_cast<size_t>(activeIndex)], 0, 0);
}

// Returning true ends an event here, so neither the widget nor its parents see it. That matters
// because the watched widgets are nested: a double click on empty space would otherwise travel up
// and open a tab at each level. Buttons other than the left one pass through unchanged.
bool TabBar::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ContextMenu) {
        if (auto* chip = qobject_cast<TabChip*>(watched)) {
            _showChipMenu(chip, static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);

    auto* chip = qobject_cast<TabChip*>(watched);
    const bool onPlus = watched == _plus;
    switch (type) {
        case QEvent::MouseButtonDblClick:
            // A double click anywhere but on a chip arrives here with a null chip and opens one
            // tab, the plus button included.
            _doubleClicked(chip);
            return true;
        case QEvent::MouseButtonRelease:
            if (_swallowRelease) {
                // The release that ends a double click is not a click of its own.
                _swallowRelease = false;
                return true;
            }
            if (chip) _chipReleased(chip, me->position().toPoint());
            if (onPlus && _plus->rect().contains(me->position().toPoint()))
                _schedule(PendingKind::AddTab, -1);
            // Keeping the plus button's press and release from QAbstractButton means that its
            // clicked signal plays no part; the timer alone decides.
            return chip || onPlus;
        default:  // press: chips and the plus button act on release only
            return chip || onPlus;
    }
}

void TabBar::_chipReleased(TabChip* chip, const QPoint& pos) {
    if (!chip->rect().contains(pos)) return;  // the press was dragged off the chip
    _schedule(chip->closeMarkRect().contains(pos) ? PendingKind::Close : PendingKind::Activate,
              chip->index());
}

// Only one click can be pending: a newer one replaces it and restarts the interval. The chip count
// is kept to notice later whether the row has changed.
void TabBar::_schedule(PendingKind kind, int index) {
    _pendingKind = kind;
    _pendingIndex = index;
    _chipCountAtClick = chipCount();
    _clickTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

// Qt sends press, release, double click, release. The first release has already started the timer,
// so it is stopped here, and the flag makes eventFilter drop the second release. All this is
// settled before the operation runs, as that may change the tabs.
void TabBar::_doubleClicked(TabChip* chip) {
    _clickTimer.stop();
    _pendingIndex = -1;
    _swallowRelease = true;
    if (chip)
        invoke(_ops.renameTab, chip->index());
    else
        invoke(_ops.addTab);
}

QMenu* TabBar::buildChipMenu(int index) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* rename = menu->addAction(QStringLiteral("Rename Tab…"));
    connect(rename, &QAction::triggered, this, [this, index] {
        // The index was taken when the menu was built, and tabs can close while it is open, so it
        // is checked again before use.
        if (index < chipCount()) invoke(_ops.renameTab, index);
    });
    return menu;
}

// Stops a click still waiting, which would otherwise switch or close a tab while the menu is open.
// popup returns at once, and the menu deletes itself on closing.
void TabBar::_showChipMenu(TabChip* chip, const QPoint& globalPos) {
    _clickTimer.stop();
    _pendingIndex = -1;
    buildChipMenu(chip->index())->popup(globalPos);
}

std::vector<QString> distinctTabTitles(const std::vector<QString>& titles,
                                       const std::vector<QString>& directories) {
    std::vector<QString> shown = titles;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Counted in the original titles, not in `shown`: once the first "src" has become "src —
        // app", the second would look unique there and stay bare.
        const auto same = std::count(titles.begin(), titles.end(), titles[i]);
        if (same < 2 || i >= directories.size() || directories[i].isEmpty()) continue;
        // The folder above the directory: "app" for /home/me/app/src.
        QString dir = directories[i];
        while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
        // For "/home/me/app/src/" the trailing slash is gone by now, the cut falls before "src",
        // and the parent is "app". "/src" cuts at 0 and a name without a slash at -1; neither has
        // a folder to show, so the title stays as it is.
        const qsizetype cut = dir.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0) continue;
        const QString above = dir.left(cut);
        const QString parent = above.mid(above.lastIndexOf(QLatin1Char('/')) + 1);
        if (!parent.isEmpty()) shown[i] = titles[i] + QStringLiteral(" — ") + parent;
    }
    return shown;
}

void TabBar::_firePendingClick() {
    const int index = _pendingIndex;
    // Cleared before an operation runs, so nothing stale is left if that operation leads back into
    // the bar.
    _pendingIndex = -1;
    if (_pendingKind == PendingKind::AddTab) {
        invoke(_ops.addTab);
        return;
    }
    // The tabs may have changed meanwhile (a key binding, a tab exiting): a click meant for a
    // chip that no longer exists is dropped.
    if (index < 0 || index >= chipCount() || chipCount() != _chipCountAtClick) return;
    if (_pendingKind == PendingKind::Close)
        invoke(_ops.closeTab, index);
    else
        invoke(_ops.activateTab, index);
}

void TabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kTabBarBackground));
}

}  // namespace pellwyn::chrome
