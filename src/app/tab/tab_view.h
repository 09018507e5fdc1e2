#pragma once
// The widget of one tab: the terminal view over a session, with the suggestion strip and the
// agent of a tab's session, routing keyboard, mouse and clipboard between the user, the shell and
// the window. Keys: view -> TabView::routeKey -> KeyRouter (the steps below, once per press) ->
// encoder -> pty.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/chrome/key_bindings.h"  // the Command and Control modifier names
#include "app/panes/pane_manager.h"
#include "app/tab/key_router.h"
#include "app/tab/tab_session.h"
#include "app/terminal_session.h"
#include "app/terminal_view.h"  // its link spans
#include "core/agent/agent.h"

class QKeyEvent;
class QMenu;

namespace pellwyn::tab {

class GhostTextOverlay;

class TabView : public QWidget {
    Q_OBJECT
  public:
    using KeyRoute = tab::KeyRoute;

    // Shows a tab's session, or any other terminal session (an auxiliary pane's): the tab's own
    // steps (its commands, "#" requests, command capture) then simply have nothing to act on.
    explicit TabView(TerminalSession* session, double fontSize, QWidget* parent = nullptr);
    ~TabView() override;

    TabSession* data() const { return _tabData; }  // null for a session that is not a tab
    TerminalSession* session() const { return _data; }
    TerminalView* view() const { return _view; }
    // The suggestion strip below the view.
    GhostTextOverlay* ghostText() const { return _ghostKey; }
    // The agent that answers "#" requests typed in this tab (tabs only).
    agent::Agent* agent() const { return _agent; }

    // Window operations this tab may call.
    std::function<void()> onTogglePalette;
    std::function<void()> onCloseTab;
    std::function<void(const QString& initialCwd)> onNewTab;
    std::function<void()> onPrevTab;
    std::function<void()> onNextTab;
    std::function<void()> onZoomIn;
    std::function<void()> onZoomOut;
    std::function<void()> onToggleSidebar;
    // The window's pane operations: open (position, size, command, label, minimised) and close
    // every pane with a label.
    std::function<panes::PaneOpenResult(const QString& position, double size,
                                        const QString& command, const QString& label,
                                        bool minimized)>
        onOpenPane;
    std::function<void(const QString& label)> onClosePane;
    // A request typed at the prompt after "#" (the tab's agent by default); while unset such
    // lines go to the shell as typed.
    std::function<void(const QString& request)> onHashCommand;

    void setFontSize(double fontSize);
    double fontSize() const;
    void requestFocus();

    // Offers a key event around in order (see KeyRouter::route); `dryRun` only says where it
    // would go.
    KeyRoute routeKey(QKeyEvent* event, bool dryRun = false);
    const KeyRouter& keyRouter() const { return _keys; }

    // Writes text typed on the user's behalf (e.g. an accepted suggestion) to the shell.
    void acceptSuggestion(const QString& text);
    // The command typed at the prompt on the cursor's logical line (wrapped rows joined, the text
    // after the cursor included), without the prompt; "" for readline's search display.
    QString getCurrentLine() const;
    // Every cell of a buffer line (scrollback included), one space for an empty cell, so that
    // positions line up with columns. "" outside the buffer.
    QString getLineText(int bufferLine) const;
    // The link under a cell, or "": a hyperlink the program marked (OSC 8) whose address may be
    // opened here, else a web link in the text (a cell one past its end counts).
    QString linkAt(int bufferLine, int column) const;
    // The same with the cells it covers; a marked hyperlink shows its address as the tooltip.
    std::optional<TerminalView::LinkSpan> linkSpanAt(int bufferLine, int column) const;
    // Whether a marked hyperlink's address may be opened: http, https and mailto, and file on
    // this host (no host, "localhost" or this machine's name); nothing else.
    static bool isOpenableHyperlink(const QString& uri);
    // Primary-button release on a cell: opens the web link there, if any.
    void onTap(int bufferLine, int column);
    // The context menu for the current state (the caller owns it).
    // With the buffer line under the pointer, it offers "Copy Output" of the command there.
    QMenu* buildContextMenu(QWidget* parent, std::optional<int> bufferLine = std::nullopt);
    void showContextMenu(const QPoint& globalPos, std::optional<int> bufferLine = std::nullopt);

    void copySelection();
    // The X11/Wayland habit: a selection made with the mouse becomes the primary selection, and
    // the middle button pastes it. Nothing happens where the platform has no primary selection.
    void copySelectionToPrimary();
    void pastePrimary();
    void paste();  // clipboard text into the shell (bracketed when the shell asked)
    void pasteText(const QString& text);
    void clearSelection();
    void selectScreen();
    // Scrolls so that the previous (or next) prompt the shell marked is the view's first line;
    // past the last prompt, back to the bottom. False when there is none that way.
    bool jumpToPrompt(bool previous);
    // The output of the command at a buffer line (its output, prompt or command line), as the
    // shell's marks bound it; "" when there is none. "Copy Output" puts it on the clipboard.
    QString commandOutputAt(int bufferLine) const;
    void copyOutputAt(int bufferLine);

    // Opening a link goes through this hook (the system's handler by default); tests replace it.
    std::function<void(const QString& url)> openUrl;

  private:
    // The steps the router offers a key press to, in order: each decides about the keys it wants
    // (what routing them there does is carried out once, on the press) or passes them on with
    // nullopt. A new feature that takes keys adds one step.
    std::optional<KeyDecision> _keyForAgent(const KeyPress& k);
    std::optional<KeyDecision> _keyRestartsShell(const KeyPress& k);
    std::optional<KeyDecision> _keyBinding(const KeyPress& k);
    std::optional<KeyDecision> _keyHashRequest(const KeyPress& k);
    std::optional<KeyDecision> _keyAcceptsSuggestion(const KeyPress& k);
    std::optional<KeyDecision> _keyLeftToWindow(const KeyPress& k);
    std::optional<KeyDecision> _keyToShell(const KeyPress& k);
    // Key releases: they reach a program that asked for key event types, and nothing else.
    std::optional<KeyDecision> _keyReleased(const KeyPress& k);
    // What a terminal-scope binding does in this tab; empty when the window gave no operation.
    std::function<void()> _commandAction(chrome::KeyCommand command);
    bool _hasPromptMarks() const;

    TerminalSession* _data;
    TabSession* _tabData;
    TerminalView* _view;
    GhostTextOverlay* _ghostKey = nullptr;  // tabs only
    agent::Agent* _agent = nullptr;         // tabs only
    KeyRouter _keys;
};

}  // namespace pellwyn::tab
