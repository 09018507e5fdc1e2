#pragma once

// The window-level key bindings. A binding fires only when the pressed modifiers are exactly
// the listed ones (Command+Shift+T is not Command+T); auto-repeat fires it again. The window
// offers a key here only after the focused element (a terminal) has left it unconsumed, and
// only once the window is ready.

#include <Qt>
#include <vector>

#include "chrome_operations.h"

class QKeyEvent;

namespace pellwyn::chrome {

// The Command key as Qt reports it: the meta modifier on Linux and Windows; on macOS Qt reports
// the Command key as ControlModifier (and the Control key as MetaModifier).
Qt::KeyboardModifier commandModifier();
// The Control key as Qt reports it on this platform.
Qt::KeyboardModifier controlModifier();

// The modifiers that take part in matching; keypad and group-switch flags are ignored.
Qt::KeyboardModifiers matchingModifiers(Qt::KeyboardModifiers modifiers);

class WindowBindings {
  public:
    struct Binding {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        Operation WindowOperations::*operation;
    };

    explicit WindowBindings(WindowOperations ops);

    // Bindings act only while enabled (the window is ready).
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isEnabled() const { return _enabled; }

    // Runs the binding for `event` when one matches exactly; returns true when it did.
    bool handle(const QKeyEvent& event) const;
    bool handle(Qt::KeyboardModifiers modifiers, int key) const;

    static const std::vector<Binding>& table();
    // True when the keys are one of the bindings: a text field in a panel lets them through to
    // the window instead of typing them.
    static bool isBound(Qt::KeyboardModifiers modifiers, int key);

  private:
    WindowOperations _ops;
    bool _enabled = false;
};

}  // namespace pellwyn::chrome
