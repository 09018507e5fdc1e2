#include "app/tab/tab_agent_host.h"

#include <QByteArray>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string_view>

#include "app/tab/ghost_text.h"
#include "app/tab/tab_session.h"
#include "app/terminal_view.h"
#include "core/history_view/display_text.h"
#include "core/terminal/command_line.h"

namespace pellwyn::tab {

TabAgentHost::TabAgentHost(TabSession* session, TerminalView* view, WindowPanes panes)
    : _session(session), _view(view), _panes(panes) {}

TabAgentHost::~TabAgentHost() = default;

bool TabAgentHost::_open() const {
    return !_session->isDisposed();
}

bool TabAgentHost::_cursorOnEmptyRow() const {
    const auto& t = *_session->terminal();
    if (t.cursorColumn() != 0) return false;
    return bufferLineText(t, t.cursorRow() + t.lineCount() - t.rows()).trimmed().isEmpty();
}

void TabAgentHost::writeToTerminal(const QString& text) {
    if (!_open()) return;
    // A message starts on a new line; the cursor may already stand at the start of an empty
    // one (the agent's waiting lines end with a line break), which then serves.
    QByteArray utf8 = text.toUtf8();
    if (utf8.startsWith("\r\n") && _cursorOnEmptyRow()) utf8.remove(0, 2);
    _session->terminal()->writeMessage(std::string_view(utf8.constData(), size_t(utf8.size())));
    _view->scrollToBottom();
}

void TabAgentHost::writeToShell(const QString& text) {
    if (_open()) _session->writeToShell(text.toUtf8());
}

void TabAgentHost::commandSent(const QString& command) {
    if (_open()) _session->commandEntered(command);
}

// Bracketed when the shell asked for it, so that a line break in the command does not run it.
void TabAgentHost::putOnInputLine(const QString& text) {
    if (_open()) _session->putOnInputLine(text);
}

// Before the shell's directory is known it is the one the shell started in.
QString TabAgentHost::workingDirectory() const {
    return _session->cwd().isEmpty() ? QDir::homePath() : _session->cwd();
}

QString TabAgentHost::openPane(const QString& position, double size, const QString& command,
                               const QString& label, bool minimized) {
    if (!_open()) return {};
    if (!_panes.open) return QStringLiteral("panes are not available here");
    const panes::PaneOpenResult opened = _panes.open(position, size, command, label, minimized);
    if (opened) return {};
    return opened.error.isEmpty() ? QStringLiteral("the pane could not be opened") : opened.error;
}

void TabAgentHost::closePane(const QString& label) {
    if (_open() && _panes.close) _panes.close(label);
}

void TabAgentHost::redraw() {
    _view->update();
}

bool TabAgentHost::atPrompt() const {
    return _session->atShellPrompt(TerminalSession::PromptScope::shell);
}

bool TabAgentHost::lineHoldsText() const {
    return !term::typedCommand(*_session->terminal()).empty();
}

// With marks, the cursor in the command line of a new prompt; without, a line that shows a
// prompt and nothing typed (the rows of a running command's output show none).
bool TabAgentHost::freshPrompt() const {
    if (_session->shellMarks().active()) return _session->atShellPrompt();
    const term::TypedLine typed = term::readTypedLine(*_session->terminal());
    return !typed.prompt.empty() && typed.command.empty();
}

void TabAgentHost::showWaiting(const QString& note) {
    if (!_note) {
        _note = new QLabel(_view);
        _note->setObjectName(QStringLiteral("agentWaiting"));
        _note->setAttribute(Qt::WA_TransparentForMouseEvents);
        _note->setStyleSheet(
            QStringLiteral("QLabel { color: #8A8FA8; background: #1A1A2E; padding: 4px 12px; }"));
    }
    _note->setText(note);
    _note->adjustSize();
    // Above the place of the suggestion strip, which may show at the same time.
    _note->move(0, std::max(0, _view->height() - GhostTextOverlay::kHeight - _note->height()));
    _note->setVisible(!note.isEmpty());
    _note->raise();
}

std::optional<agent::LastCommand> TabAgentHost::lastCommand() const {
    const std::optional<capture::CapturedRecord>& record = _session->lastCommandRecord();
    if (!record) return std::nullopt;
    return agent::lastCommandFrom(record->command, record->exitCode,
                                  historyview::displayText(QString::fromUtf8(record->output())));
}

// The shell answers the erase of the "#" line with its line editor's redraw ("\r", cursor
// moves, erase to the end of the row) on whatever row the cursor is then: the agent writes
// its lines only after that output has been shown (or after a short wait for a silent shell).
void TabAgentHost::afterShellEcho(std::function<void()> then) {
    auto* waiter = new QObject(this);
    auto finish = [waiter, then = std::move(then), done = std::make_shared<bool>(false)] {
        if (*done) return;
        *done = true;
        waiter->deleteLater();
        then();
    };
    // outputArrived comes before the slice is shown: finish once the loop is back.
    connect(_session, &TabSession::outputArrived, waiter,
            [waiter, finish] { QTimer::singleShot(0, waiter, finish); });
    QTimer::singleShot(kShellEchoWaitMs, waiter, finish);
}

}  // namespace pellwyn::tab
