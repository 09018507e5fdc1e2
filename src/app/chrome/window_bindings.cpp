/*
 * Turns a key press into at most one window operation. The modifiers are reduced first, the pair
 * is looked up in the window scope of the shared binding table, and the command found selects a
 * member of the stored operations. Both public handlers end in _handle; the one without an event
 * treats the key as a fresh press. Nothing runs until setEnabled(true), because the bindings start
 * disabled.
 */
#include "app/chrome/window_bindings.h"

#include <QKeyEvent>

namespace pellwyn::chrome {

Qt::KeyboardModifiers matchingModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

const std::vector<WindowBindings::Binding>& WindowBindings::table() {
    // Filtered once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<Binding> bindings = [] {
        std::vector<Binding> window;
        for (const KeyBinding& b : keyBindings())
            if (b.scope == KeyScope::Window) window.push_back(b);
        return window;
    }();
    return bindings;
}

// Answers from the table alone: a key counts as bound even while an instance is disabled.
bool WindowBindings::isBound(Qt::KeyboardModifiers modifiers, int key) {
    return findKeyBinding(KeyScope::Window, matchingModifiers(modifiers), key) != nullptr;
}

WindowBindings::WindowBindings(WindowOperations ops) : _ops(std::move(ops)) {}

bool WindowBindings::handle(const QKeyEvent& event) const {
    return _handle(event.modifiers(), event.key(), event.isAutoRepeat());
}

bool WindowBindings::handle(Qt::KeyboardModifiers modifiers, int key) const {
    return _handle(modifiers, key, false);
}

bool WindowBindings::_handle(Qt::KeyboardModifiers modifiers, int key, bool autoRepeat) const {
    if (!_enabled) return false;
    const KeyBinding* binding =
        findKeyBinding(KeyScope::Window, matchingModifiers(modifiers), key, autoRepeat);
    if (!binding) return false;
    // A matched key is reported as handled even when its command has no operation here.
    if (const Operation* op = _operation(binding->command)) invoke(*op);
    return true;
}

// The pointer leads into _ops, so it must not outlive this object.
const Operation* WindowBindings::_operation(KeyCommand command) const {
    switch (command) {
        case KeyCommand::NewTab:
            return &_ops.addTab;
        case KeyCommand::CloseTab:
            return &_ops.closeActiveTab;
        case KeyCommand::Quit:
            return &_ops.quit;
        case KeyCommand::ToggleSearch:
            return &_ops.toggleSearch;
        case KeyCommand::TogglePalette:
            return &_ops.togglePalette;
        case KeyCommand::ToggleSidebar:
            return &_ops.toggleSidebar;
        case KeyCommand::ToggleSessionBrowser:
            return &_ops.toggleSessionBrowser;
        case KeyCommand::FocusLeft:
            return &_ops.focusLeft;
        case KeyCommand::FocusRight:
            return &_ops.focusRight;
        case KeyCommand::FocusUp:
            return &_ops.focusUp;
        case KeyCommand::FocusDown:
            return &_ops.focusDown;
        default:
            return nullptr;  // the terminal's commands have no window operation
    }
}

}  // namespace pellwyn::chrome
