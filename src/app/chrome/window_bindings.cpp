#include "window_bindings.h"

#include <QKeyEvent>

#include <algorithm>

namespace pellwyn::chrome {

Qt::KeyboardModifier commandModifier() {
#ifdef Q_OS_MACOS
    return Qt::ControlModifier;
#else
    return Qt::MetaModifier;
#endif
}

Qt::KeyboardModifier controlModifier() {
#ifdef Q_OS_MACOS
    return Qt::MetaModifier;
#else
    return Qt::ControlModifier;
#endif
}

Qt::KeyboardModifiers matchingModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

const std::vector<WindowBindings::Binding>& WindowBindings::table() {
    static const std::vector<Binding> bindings = [] {
        const Qt::KeyboardModifiers cmd = commandModifier();
        const Qt::KeyboardModifiers cmdShift = cmd | Qt::ShiftModifier;
        const Qt::KeyboardModifiers ctrlShift = controlModifier() | Qt::ShiftModifier;
        const Qt::KeyboardModifiers cmdAlt = cmd | Qt::AltModifier;
        return std::vector<Binding>{
            {cmd, Qt::Key_T, &WindowOperations::addTab},
            {cmd, Qt::Key_W, &WindowOperations::closeActiveTab},
            {cmd, Qt::Key_F, &WindowOperations::toggleSearch},
            {cmdShift, Qt::Key_P, &WindowOperations::togglePalette},
            {cmd, Qt::Key_B, &WindowOperations::toggleSidebar},
            {cmdShift, Qt::Key_H, &WindowOperations::toggleSessionBrowser},
            {ctrlShift, Qt::Key_T, &WindowOperations::addTab},
            {ctrlShift, Qt::Key_W, &WindowOperations::closeActiveTab},
            {ctrlShift, Qt::Key_F, &WindowOperations::toggleSearch},
            {ctrlShift, Qt::Key_P, &WindowOperations::togglePalette},
            // Focus between the active tab and the auxiliary panes.
            {cmdAlt, Qt::Key_Left, &WindowOperations::focusLeft},
            {cmdAlt, Qt::Key_Right, &WindowOperations::focusRight},
            {cmdAlt, Qt::Key_Up, &WindowOperations::focusUp},
            {cmdAlt, Qt::Key_Down, &WindowOperations::focusDown},
        };
    }();
    return bindings;
}

bool WindowBindings::isBound(Qt::KeyboardModifiers modifiers, int key) {
    const Qt::KeyboardModifiers mods = matchingModifiers(modifiers);
    return std::any_of(table().begin(), table().end(),
                       [&](const Binding& b) { return b.key == key && b.modifiers == mods; });
}

WindowBindings::WindowBindings(WindowOperations ops) : _ops(std::move(ops)) {}

bool WindowBindings::handle(const QKeyEvent& event) const {
    // Auto-repeat events are handled like any other press: holding the keys repeats.
    return handle(event.modifiers(), event.key());
}

bool WindowBindings::handle(Qt::KeyboardModifiers modifiers, int key) const {
    if (!_enabled) return false;
    const Qt::KeyboardModifiers mods = matchingModifiers(modifiers);
    for (const Binding& b : table()) {
        if (b.key == key && b.modifiers == mods) {
            invoke(_ops.*(b.operation));
            return true;
        }
    }
    return false;
}

}  // namespace pellwyn::chrome
