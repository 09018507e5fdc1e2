#pragma once

// The window operations the chrome may call. The window fills these in; the chrome never sees
// the window's state directly. An operation left empty does nothing when invoked.

#include <functional>
#include <utility>

namespace pellwyn::chrome {

using Operation = std::function<void()>;
using IndexOperation = std::function<void(int)>;

inline void invoke(const Operation& op) {
    if (op) op();
}
inline void invoke(const IndexOperation& op, int index) {
    if (op) op(index);
}

struct WindowOperations {
    Operation addTab;
    Operation closeActiveTab;  // close the tab at the active index
    Operation quit;            // close the window (asks while a program runs)
    Operation toggleSearch;
    Operation togglePalette;
    Operation toggleSidebar;
    Operation toggleSessionBrowser;  // keyboard binding
    Operation showSessionBrowser;    // menu entry: sets it visible, never hides it
    Operation toggleDiffPane;
    Operation splitHorizontal;
    Operation splitVertical;
    // Keyboard focus to the terminal (the active tab's or a pane's) in that direction.
    Operation focusLeft;
    Operation focusRight;
    Operation focusUp;
    Operation focusDown;
};

struct TabBarOperations {
    Operation addTab;
    IndexOperation activateTab;
    IndexOperation closeTab;
    IndexOperation renameTab;  // asks for the tab's name
};

}  // namespace pellwyn::chrome
