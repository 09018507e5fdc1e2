#pragma once

// The window-level key bindings: the window's part of the key binding table (key_bindings.h).
// A binding fires only when the pressed modifiers are exactly the listed ones (Command+Shift+T
// is not Command+T); auto-repeat fires it again. The window offers a key here only after the
// focused element (a terminal) has left it unconsumed, and only once the window is ready.

#include <Qt>
#include <vector>

#include "app/chrome/chrome_operations.h"
#include "app/chrome/key_bindings.h"

class QKeyEvent;

namespace pellwyn::chrome {

// The modifiers that take part in matching; keypad and group-switch flags are ignored.
Qt::KeyboardModifiers matchingModifiers(Qt::KeyboardModifiers modifiers);

class WindowBindings {
  public:
    using Binding = KeyBinding;

    explicit WindowBindings(WindowOperations ops);

    // Bindings act only while enabled (the window is ready).
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isEnabled() const { return _enabled; }

    // Runs the binding for `event` when one matches exactly; returns true when it did.
    bool handle(const QKeyEvent& event) const;
    bool handle(Qt::KeyboardModifiers modifiers, int key) const;

    // The window's bindings, in table order.
    static const std::vector<Binding>& table();
    // True when the keys are one of the bindings: a text field in a panel lets them through to
    // the window instead of typing them.
    static bool isBound(Qt::KeyboardModifiers modifiers, int key);

  private:
    bool _handle(Qt::KeyboardModifiers modifiers, int key, bool autoRepeat) const;
    const Operation* _operation(KeyCommand command) const;

    WindowOperations _ops;
    bool _enabled = false;
};

}  // namespace pellwyn::chrome
