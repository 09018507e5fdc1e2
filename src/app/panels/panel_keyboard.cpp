#include "app/panels/panel_keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

namespace pellwyn::panels {

PanelKeyboard::PanelKeyboard(QWidget* panel, QWidget* field, std::function<void()> close)
    : QObject(panel), _panel(panel), _close(std::move(close)) {
    if (!panel->focusProxy() && field && field != panel) panel->setFocusProxy(field);
    // Seen before any widget inside the panel: a text view or list that would take Escape (or
    // announce it as a shortcut of its own) never gets it.
    qApp->installEventFilter(this);
}

bool PanelKeyboard::hasFocus() const {
    QWidget* focused = QApplication::focusWidget();
    return _panel && focused && (focused == _panel || _panel->isAncestorOf(focused));
}

bool PanelKeyboard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || watched != QApplication::focusWidget() || !hasFocus() ||
        !_panel->isVisible())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed here so that it arrives as a key press, below.
        key->accept();
        return true;
    }
    key->accept();
    if (_close) _close();
    return true;
}

void leaveTheKeyboardWhereItWas(QWidget* pane) {
    pane->setFocusPolicy(Qt::ClickFocus);
    QObject::connect(qApp, &QApplication::focusChanged, pane, [pane](QWidget* old, QWidget* now) {
        if (now != pane || !old || old == pane || pane->isAncestorOf(old)) return;
        QPointer<QWidget> back(old);
        QTimer::singleShot(0, pane, [back] {
            if (back) back->setFocus(Qt::OtherFocusReason);
        });
    });
}

}  // namespace pellwyn::panels
