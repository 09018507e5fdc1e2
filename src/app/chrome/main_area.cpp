/*
 * Arranges the area below the tab bar as a row with a stretching centre, and stacks the tab views
 * and their overlays on top of each other inside that centre. The stack has no layout: it sets the
 * geometry of its children itself and raises the overlays again whenever its children change. The
 * row's panels are held through QPointer, so one destroyed elsewhere reads as null. Panels that
 * get replaced are deleted later, from the event loop, except for the tab views, which are just
 * hidden.
 */
#include "app/chrome/main_area.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "app/chrome/chrome_style.h"

namespace pellwyn::chrome {

// ---- TerminalStack -----------------------------------------------------------------------

TerminalStack::TerminalStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TerminalStack::setTabViews(const std::vector<QWidget*>& views, int activeIndex) {
    for (const QPointer<QWidget>& old : _views) {
        if (old && std::find(views.begin(), views.end(), old.data()) == views.end()) old->hide();
    }
    _views.clear();
    for (QWidget* view : views) {
        if (!view) continue;
        // setParent hides a widget, so the visibility loop below has to run after this to show the
        // active view.
        if (view->parentWidget() != this) view->setParent(this);
        view->setGeometry(rect());
        _views.emplace_back(view);
    }
    // An index outside the list becomes -1, which matches no view and leaves them all hidden.
    _active =
        (activeIndex >= 0 && activeIndex < static_cast<int>(_views.size())) ? activeIndex : -1;
    for (int i = 0; i < static_cast<int>(_views.size()); ++i)
        _views[static_cast<size_t>(i)]->setVisible(i == _active);
    // A newly adopted view lands above its siblings, overlays included, so the overlays must be
    // raised again.
    _restack();
}

void TerminalStack::setOverlay(OverlayLayer layer, QWidget* panel) {
    QPointer<QWidget>& slot = _overlays[static_cast<size_t>(layer)];
    // Without this check, setting the same panel again would schedule the deletion of the panel
    // being placed.
    if (slot == panel) return;
    if (slot) {
        slot->hide();
        slot->deleteLater();
    }
    slot = panel;
    if (panel) {
        panel->setParent(this);
        panel->setGeometry(rect());
        panel->show();
    }
    _restack();
}

QWidget* TerminalStack::overlay(OverlayLayer layer) const {
    return _overlays[static_cast<size_t>(layer)];
}

void TerminalStack::_restack() {
    // Overlays sit above every terminal, in layer order.
    for (const QPointer<QWidget>& panel : _overlays)
        if (panel) panel->raise();
}

void TerminalStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Hidden views are resized too, so a tab already has the right size when it becomes active.
    for (const QPointer<QWidget>& view : _views)
        if (view) view->setGeometry(rect());
    for (const QPointer<QWidget>& panel : _overlays)
        if (panel) panel->setGeometry(rect());
}

// ---- MainArea ----------------------------------------------------------------------------

MainArea::MainArea(QWidget* parent) : QWidget(parent) {
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _stack = new TerminalStack(this);
    _row->addWidget(_stack, 1);
}

void MainArea::setSidebar(QWidget* sidebar) {
    if (_sidebar == sidebar) return;
    if (_sidebar) {
        _row->removeWidget(_sidebar);
        _sidebar->deleteLater();
    }
    _sidebar = sidebar;
    if (sidebar) {
        _row->insertWidget(0, sidebar, 0);
        sidebar->setVisible(_sidebarVisible);
    }
}

void MainArea::setSidebarVisible(bool visible) {
    // The wish is remembered even without a sidebar, and setSidebar applies it to the next one.
    _sidebarVisible = visible;
    if (_sidebar) _sidebar->setVisible(visible);
}

QWidget* MainArea::centre() const {
    return _paneLayout ? _paneLayout.data() : _stack;
}

void MainArea::setPaneLayout(QWidget* paneLayout) {
    QWidget* before = centre();
    // nullptr stands for the bare stack here, so asking for it while the stack is already the
    // centre does nothing.
    if (before == (paneLayout ? paneLayout : _stack)) return;
    // The old position is read before removal so that the new centre lands between the sidebar and
    // the diff pane. It is -1 if the old centre has left the row, as when the new pane layout has
    // already taken the stack as its child; the insertion below then works out the place from the
    // sidebar.
    const int index = _row->indexOf(before);
    _row->removeWidget(before);
    if (_paneLayout) {
        // The stack outlives any pane layout that held it.
        if (_paneLayout->isAncestorOf(_stack)) _stack->setParent(this);
        _paneLayout->hide();
        _paneLayout->deleteLater();
    }
    _paneLayout = paneLayout;
    QWidget* now = centre();
    if (now->parentWidget() != this) now->setParent(this);
    _row->insertWidget(index < 0 ? (_sidebar ? 1 : 0) : index, now, 1);
    // Needed because a change of parent hides the widget.
    now->show();
}

void MainArea::setDiffPane(QWidget* pane) {
    if (_diffPane == pane) return;
    if (_diffPane) {
        _row->removeWidget(_diffPane);
        _diffPane->hide();
        _diffPane->deleteLater();
    }
    _diffPane = pane;
    if (pane) {
        pane->setFixedWidth(kDiffPaneWidth);
        // Appended last with no stretch, so it stays rightmost and the centre takes the remaining
        // width.
        _row->addWidget(pane, 0);
        pane->show();
    }
}

void MainArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kWindowBackground));
}

}  // namespace pellwyn::chrome
