#pragma once
// Auxiliary panes: extra, small terminals that run one command through the user's shell (a log
// being followed, a test watcher, a server), placed at the right of the main area or below it.
// The window owns them in two lists; PaneLayout draws them.
//
// A pane's output is shown only: unlike a tab's it is not cut into history records, and nothing
// watches its process. When the command ends the pane stays as it was until it is closed.
// Closing it stops everything the command started (see Pty::terminate and ~Pty).

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/terminal_session.h"

namespace pellwyn::panes {

class PaneInfo;

// What opening an auxiliary pane in the window gave: its id, or the launcher's error (no pane
// was added).
struct PaneOpenResult {
    QString id;
    QString error;
    explicit operator bool() const { return !id.isEmpty(); }
};

// A pane that could not be started carries the launcher's error instead.
struct PaneStartResult {
    std::unique_ptr<PaneInfo> pane;
    QString error;
    explicit operator bool() const { return pane != nullptr; }
};

// Starts the user's shell ($SHELL, else "bash") in a pseudo-terminal with the environment every
// tab's shell gets, running `command` with "-c" (the shell ends with it), or, without a command,
// as an interactive shell like a tab's. The working directory is the one given, else the
// application's own. `size` is stored as given.
PaneStartResult createPane(const std::optional<QString>& command, const QString& id,
                           const QString& label, const std::optional<QString>& workingDirectory,
                           double size);

class PaneInfo : public TerminalSession {
    Q_OBJECT
  public:
    // id: "pane_" and a number; label: shown in the header and strip, used by close-by-label;
    // terminal (500 lines of scrollback) and pty: see TerminalSession; size: a fraction of the
    // window's width (right) or height (bottom), 0.1 to 0.5; minimized: changed in place by the
    // layout.
    QString id;
    QString label;
    double size = 0.1;
    bool minimized = false;
    // Started with a command rather than as an interactive shell.
    bool runsCommand = false;

    ~PaneInfo() override;

    // A pane started with a command runs it for as long as it lives (the shell may have become
    // that command); an interactive pane is asked like a tab.
    bool runsProgram() const override;

    // Stops the pane's process and everything it started (SIGTERM, then the terminal hangs up;
    // what is left 2 s later is killed). The screen stays as it was.
    void dispose();
    bool isDisposed() const { return _disposed; }

  private:
    friend PaneStartResult createPane(const std::optional<QString>& command, const QString& id,
                                      const QString& label,
                                      const std::optional<QString>& workingDirectory, double size);
    PaneInfo();
    void _onOutput(const QByteArray& bytes);
    void _onExited();

    bool _disposed = false;
};

}  // namespace pellwyn::panes
