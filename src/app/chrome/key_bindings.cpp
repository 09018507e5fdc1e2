/*
 * Holds the key bindings as one constant table and answers two questions from it: which command a
 * key press means in a given scope, and how a menu should write a shortcut. A lookup walks the
 * table from the top and stops at the first row that fits, so row order is part of the behaviour.
 * Menu labels are worked out from the same rows through that lookup, so editing a row can change a
 * label as well.
 */
#include "app/chrome/key_bindings.h"

#include <QKeySequence>

#include <algorithm>

namespace pellwyn::chrome {

// The lambda fills the static vector once, on the first call. findKeyBinding hands out pointers
// into it, so it must stay unmodified for them to remain valid.
const std::vector<KeyBinding>& keyBindings() {
    static const std::vector<KeyBinding> bindings = [] {
        using enum KeyCommand;
        constexpr KeyScope terminal = KeyScope::Terminal;
        constexpr KeyScope window = KeyScope::Window;
        constexpr ModifierMatch exactly = ModifierMatch::Exactly;
        constexpr ModifierMatch atLeast = ModifierMatch::AtLeast;
        constexpr OnRepeat fires = OnRepeat::Fires;
        constexpr OnRepeat keyDown = OnRepeat::PassesOn;
        const Qt::KeyboardModifiers cmd = kCommandModifier;
        const Qt::KeyboardModifiers cmdShift = cmd | Qt::ShiftModifier;
        const Qt::KeyboardModifiers cmdAlt = cmd | Qt::AltModifier;
        const Qt::KeyboardModifiers ctrlShift = kControlModifier | Qt::ShiftModifier;
        // Qt reports the symbol a key produces, so on a US layout Shift with the equals key
        // arrives as Key_Plus. That is why there are pairs of rows such as Equal and Plus, or
        // BracketLeft and BraceLeft. An AtLeast row put above an Exactly row with the same scope
        // and key can hide it, because the first fit wins.
        std::vector<KeyBinding> table{
#ifndef Q_OS_MACOS
            // Beside the Command bindings (Super is often the desktop's own): Control+PageUp and
            // Control+PageDown switch tabs, Control+Shift with Plus or Minus zooms.
            {terminal, kControlModifier, exactly, Qt::Key_PageUp, PreviousTab, keyDown},
            {terminal, kControlModifier, exactly, Qt::Key_PageDown, NextTab, keyDown},
            {terminal, ctrlShift, exactly, Qt::Key_Plus, ZoomIn, keyDown},
            {terminal, ctrlShift, exactly, Qt::Key_Equal, ZoomIn, keyDown},
            {terminal, ctrlShift, exactly, Qt::Key_Minus, ZoomOut, keyDown},
            {terminal, ctrlShift, exactly, Qt::Key_Underscore, ZoomOut, keyDown},
#endif
            // The tab commands take Command with any other modifiers (Command+Shift+T too).
            {terminal, cmdShift, atLeast, Qt::Key_P, TogglePalette, keyDown},
            {terminal, cmd, atLeast, Qt::Key_W, CloseTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_T, NewTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_BracketLeft, PreviousTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_BraceLeft, PreviousTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_BracketRight, NextTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_BraceRight, NextTab, keyDown},
            {terminal, cmd, atLeast, Qt::Key_B, ToggleSidebar, keyDown},
            {terminal, cmd, atLeast, Qt::Key_Equal, ZoomIn, keyDown},
            {terminal, cmd, atLeast, Qt::Key_Plus, ZoomIn, keyDown},
            {terminal, cmd, atLeast, Qt::Key_Minus, ZoomOut, keyDown},
            // The view's own shortcuts repeat while held.
            {terminal, cmd, exactly, Qt::Key_C, Copy, fires},
            {terminal, cmd, exactly, Qt::Key_V, Paste, fires},
#ifndef Q_OS_MACOS
            {terminal, ctrlShift, exactly, Qt::Key_C, Copy, fires},
            {terminal, ctrlShift, exactly, Qt::Key_V, Paste, fires},
#endif
            {terminal, cmd, exactly, Qt::Key_A, SelectScreen, fires},
            {terminal, Qt::ShiftModifier, exactly, Qt::Key_PageUp, ScrollPageUp, fires},
            {terminal, Qt::ShiftModifier, exactly, Qt::Key_PageDown, ScrollPageDown, fires},
            {terminal, ctrlShift, exactly, Qt::Key_Up, PreviousPrompt, fires},
            {terminal, ctrlShift, exactly, Qt::Key_Down, NextPrompt, fires},
            {terminal, cmd, exactly, Qt::Key_Up, PreviousPrompt, fires},
            {terminal, cmd, exactly, Qt::Key_Down, NextPrompt, fires},

            // The window's bindings fire only on exactly the listed modifiers (Command+Shift+T
            // is not Command+T); holding the keys repeats them.
            {window, cmd, exactly, Qt::Key_T, NewTab, fires},
            {window, cmd, exactly, Qt::Key_W, CloseTab, fires},
            {window, cmd, exactly, Qt::Key_F, ToggleSearch, fires},
            {window, cmdShift, exactly, Qt::Key_P, TogglePalette, fires},
            {window, cmd, exactly, Qt::Key_B, ToggleSidebar, fires},
            {window, cmdShift, exactly, Qt::Key_H, ToggleSessionBrowser, fires},
            {window, ctrlShift, exactly, Qt::Key_T, NewTab, fires},
            {window, ctrlShift, exactly, Qt::Key_W, CloseTab, fires},
            {window, ctrlShift, exactly, Qt::Key_F, ToggleSearch, fires},
            {window, ctrlShift, exactly, Qt::Key_P, TogglePalette, fires},
        // Quit: Command+Q on macOS, Control+Shift+Q elsewhere (Super+Q is the desktop's).
#ifdef Q_OS_MACOS
            {window, cmd, exactly, Qt::Key_Q, Quit, keyDown},
#else
            {window, ctrlShift, exactly, Qt::Key_Q, Quit, keyDown},
#endif
            // Focus between the active tab and the auxiliary panes.
            {window, cmdAlt, exactly, Qt::Key_Left, FocusLeft, fires},
            {window, cmdAlt, exactly, Qt::Key_Right, FocusRight, fires},
            {window, cmdAlt, exactly, Qt::Key_Up, FocusUp, fires},
            {window, cmdAlt, exactly, Qt::Key_Down, FocusDown, fires},
        };
        return table;
    }();
    return bindings;
}

const KeyBinding* findKeyBinding(KeyScope scope, Qt::KeyboardModifiers modifiers, int key,
                                 bool autoRepeat) {
    const auto& table = keyBindings();
    const auto found = std::find_if(table.begin(), table.end(), [&](const KeyBinding& b) {
        if (b.scope != scope || b.key != key) return false;
        // The search goes on after a skipped row. While Command+T is held, its repeats find
        // nothing in Terminal scope, but the Window row for the same keys still matches them.
        if (autoRepeat && b.repeat == OnRepeat::PassesOn) return false;
        // AtLeast masks the pressed modifiers: Command+Shift+T masked with Command leaves Command,
        // so the terminal's NewTab row fits. The window's Command+T row compares for equality and
        // rejects the same press.
        return b.match == ModifierMatch::Exactly ? modifiers == b.modifiers
                                                 : (modifiers & b.modifiers) == b.modifiers;
    });
    return found == table.end() ? nullptr : &*found;
}

QString shortcutLabel(const QString& text) {
#ifdef Q_OS_MACOS
    return text;
#else
    const QLatin1String cmd("Cmd+");
    if (!text.startsWith(cmd)) return text;
    // Qt's text form of kCommandModifier is Meta here, so "Cmd+T" is parsed as "Meta+T".
    const QKeySequence keys =
        QKeySequence::fromString(QStringLiteral("Meta+") + text.mid(cmd.size()));
    // The lookup takes a single key combination; text that parses to none, or to a sequence of
    // several, is returned as it came.
    if (keys.count() != 1) return text;
    const QKeyCombination pressed = keys[0];
    // Window rows are tried first, so "Cmd+T" resolves there to NewTab. "Cmd+C" has no Window row
    // and is found in Terminal scope as Copy.
    for (KeyScope scope : {KeyScope::Window, KeyScope::Terminal}) {
        const KeyBinding* bound = findKeyBinding(scope, pressed.keyboardModifiers(), pressed.key());
        if (!bound) continue;
        const Qt::KeyboardModifiers ctrlShift = kControlModifier | Qt::ShiftModifier;
        // A second pass goes from the command back to its keys, looking for a Control+Shift row in
        // the same scope. NewTab has one on T, which gives "Ctrl+Shift+T". The key shown is that
        // row's, not the one passed in.
        for (const KeyBinding& b : keyBindings()) {
            if (b.scope == scope && b.command == bound->command && b.modifiers == ctrlShift &&
                b.match == ModifierMatch::Exactly)
                return QKeySequence(b.modifiers | b.key).toString(QKeySequence::PortableText);
        }
        // The first scope that binds the keys decides, and the other is not searched. "Cmd+B" ends
        // here, since ToggleSidebar has no Control+Shift row, and becomes "Super+B".
        break;
    }
    return QStringLiteral("Super+") + text.mid(cmd.size());
#endif
}

}  // namespace pellwyn::chrome
