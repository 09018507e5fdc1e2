#pragma once

// Every key binding of the program in one table: the ones a focused terminal acts on before its
// shell sees the key (tab commands, copy and paste, scrollback paging) and the window-level ones
// that act on keys the focused element left unconsumed. Both read the same Command/Control
// modifier names.

#include <QString>
#include <Qt>
#include <vector>

namespace pellwyn::chrome {

// The Command key as Qt reports it: the meta modifier (Super) on Linux and Windows; on macOS Qt
// reports the Command key as ControlModifier (and the Control key as MetaModifier).
#ifdef Q_OS_MACOS
inline constexpr Qt::KeyboardModifier kCommandModifier = Qt::ControlModifier;  // the command key
inline constexpr Qt::KeyboardModifier kControlModifier = Qt::MetaModifier;     // the control key
#else
inline constexpr Qt::KeyboardModifier kCommandModifier = Qt::MetaModifier;  // the Super key
inline constexpr Qt::KeyboardModifier kControlModifier = Qt::ControlModifier;
#endif

inline Qt::KeyboardModifier commandModifier() {
    return kCommandModifier;
}
inline Qt::KeyboardModifier controlModifier() {
    return kControlModifier;
}

// What a binding does; who carries it out depends on its scope.
enum class KeyCommand {
    NewTab,
    CloseTab,
    PreviousTab,
    NextTab,
    ZoomIn,
    ZoomOut,
    TogglePalette,
    ToggleSidebar,
    ToggleSearch,
    ToggleSessionBrowser,
    FocusLeft,
    FocusRight,
    FocusUp,
    FocusDown,
    Quit,
    Copy,
    Paste,
    SelectScreen,
    ScrollPageUp,
    ScrollPageDown,
    PreviousPrompt,  // the scrollback's previous / next shell prompt (from the shell's marks)
    NextPrompt,
};

enum class KeyScope {
    Terminal,  // the focused terminal, before its shell gets the key
    Window,    // the window, for keys the focused element left unconsumed
};

enum class ModifierMatch {
    Exactly,  // the pressed modifiers are exactly the listed ones
    AtLeast,  // the listed modifiers are held, others may be too
};

enum class OnRepeat {
    Fires,     // holding the keys repeats the command
    PassesOn,  // key-down only: a held-down repeat goes on as if the key were unbound
};

struct KeyBinding {
    KeyScope scope;
    Qt::KeyboardModifiers modifiers;
    ModifierMatch match;
    Qt::Key key;
    KeyCommand command;
    OnRepeat repeat;
};

// The whole table, in the order a lookup tries it.
const std::vector<KeyBinding>& keyBindings();

// The first binding of `scope` that the keys match, or nullptr; a held-down repeat matches only
// bindings that fire on repeat. `modifiers` are compared as given: each scope's caller leaves out
// the flags it does not match on (the keypad flag always).
const KeyBinding* findKeyBinding(KeyScope scope, Qt::KeyboardModifiers modifiers, int key,
                                 bool autoRepeat = false);

// How a menu shows a shortcut written with the Command key ("Cmd+T"): unchanged on macOS.
// Elsewhere it names the Control+Shift binding of the same command where the table has one, the
// terminal convention there ("Ctrl+Shift+T"), and otherwise the Command key by the desktop's name
// for it ("Super+B").
QString shortcutLabel(const QString& text);

}  // namespace pellwyn::chrome
