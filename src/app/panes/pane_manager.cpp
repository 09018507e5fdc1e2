/*
 * Starts a shell in a pseudo-terminal and joins it to a pane's own terminal engine. createPane
 * builds the engine first, takes the pty's size from it, and connects the pty's signals once it is
 * attached, so that output bytes are written to the screen. dispose ends the process and drops the
 * pty but keeps the engine, so other methods check for a null pty.
 */
#include "app/panes/pane_manager.h"
#include "app/theme.h"

#include <csignal>

#include "app/tab/tab_session.h"
#include "core/panes/pane_geometry.h"

namespace pellwyn::panes {

using pty::Pty;
using pty::PtyOptions;
using pty::PtyStartResult;

PaneInfo::PaneInfo() {
    createEngine(tab::TabSession::kInitialColumns, tab::TabSession::kInitialRows,
                 kPaneScrollbackLines);
    terminal()->setTheme(theme::engineTheme());
}

PaneInfo::~PaneInfo() {
    // The pty is held by the base class and outlives this body; disconnecting keeps a late signal
    // from reaching a half-destroyed pane.
    if (pty()) pty()->disconnect(this);
}

PaneStartResult createPane(const std::optional<QString>& command, const QString& id,
                           const QString& label, const std::optional<QString>& workingDirectory,
                           double size) {
    std::unique_ptr<PaneInfo> pane(new PaneInfo());
    pane->id = id;
    pane->label = label;
    pane->size = size;
    pane->runsCommand = command.has_value();

    PtyOptions options;
    options.program = tab::TabSession::shellProgram();
    options.argv0 = options.program;
    // The whole command is a single argument, so the shell itself handles its quoting and pipes.
    if (command) options.arguments = {"-c", command->toStdString()};
    if (workingDirectory) options.workingDirectory = workingDirectory->toStdString();
    options.environment = tab::TabSession::shellEnvironment();
    options.columns = pane->terminal()->columns();
    options.rows = pane->terminal()->rows();
    PtyStartResult started = Pty::start(options);
    // Returning here destroys the pane with no pty attached, a case its destructor allows for.
    if (!started) return {nullptr, started.error};
    pane->attachPty(std::move(started.pty));
    PaneInfo* self = pane.get();
    QObject::connect(self->pty(), &Pty::output, self, &PaneInfo::_onOutput);
    QObject::connect(self->pty(), &Pty::exited, self, &PaneInfo::_onExited);
    return {std::move(pane), QString()};
}

bool PaneInfo::runsProgram() const {
    if (runsCommand) return pty() && pty()->isRunning();
    return TerminalSession::runsProgram();
}

void PaneInfo::_onOutput(const QByteArray& bytes) {
    terminal()->write(std::string_view(bytes.constData(), size_t(bytes.size())));
}

void PaneInfo::_onExited() {
    // Nothing is shown about the exit; only a character cut short at the end is completed.
    terminal()->finishOutput();
}

void PaneInfo::dispose() {
    if (_disposed) return;
    _disposed = true;
    if (selection()) selection()->clear();
    if (!pty()) return;
    // The signal goes first, because attachPty(nullptr) gives up the pty it is sent through.
    pty()->terminate(SIGTERM);
    // Closing the descriptors hangs up the terminal; the launcher kills what outlives the hangup.
    attachPty(nullptr);
}

}  // namespace pellwyn::panes
