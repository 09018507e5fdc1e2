#pragma once
// What a tab's agent may do, carried out on the tab: its messages are written into the terminal
// (shown, never sent), its commands typed into the shell, its panes opened by the window, and a
// grey note over the view says when an answer waits for the typed line to be emptied.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/panes/pane_manager.h"
#include "core/agent/agent.h"

class QLabel;

namespace pellwyn {
class TerminalView;
}

namespace pellwyn::tab {

class TabSession;

class TabAgentHost : public QObject, public agent::AgentHost {
    Q_OBJECT
  public:
    // How long the agent waits for the shell to redraw its line before it writes anyway.
    static constexpr int kShellEchoWaitMs = 300;

    // The window's pane operations as the tab holds them (set by the window; unset while the tab
    // is not in one). Both must outlive the host.
    struct WindowPanes {
        const std::function<panes::PaneOpenResult(const QString& position, double size,
                                                  const QString& command, const QString& label,
                                                  bool minimized)>& open;
        const std::function<void(const QString& label)>& close;
    };

    // `session` and `view` must outlive the host.
    TabAgentHost(TabSession* session, TerminalView* view, WindowPanes panes);
    ~TabAgentHost() override;

    void writeToTerminal(const QString& text) override;
    void writeToShell(const QString& text) override;
    void commandSent(const QString& command) override;
    void putOnInputLine(const QString& text) override;
    QString workingDirectory() const override;
    QString openPane(const QString& position, double size, const QString& command,
                     const QString& label, bool minimized) override;
    void closePane(const QString& label) override;
    void redraw() override;
    void afterShellEcho(std::function<void()> then) override;
    bool atPrompt() const override;
    bool lineHoldsText() const override;
    bool freshPrompt() const override;
    void showWaiting(const QString& note) override;
    std::optional<agent::LastCommand> lastCommand() const override;

  private:
    // An answer may still arrive between the tab's close (dispose) and the view's deletion; the
    // closed tab then shows and sends nothing.
    bool _open() const;
    bool _cursorOnEmptyRow() const;

    TabSession* _session;
    TerminalView* _view;
    WindowPanes _panes;
    QLabel* _note = nullptr;  // the grey note of an answer that waits (a child of the view)
};

}  // namespace pellwyn::tab
