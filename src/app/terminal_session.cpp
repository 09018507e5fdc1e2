/*
 * Ties a terminal engine, a selection over its buffer and a pty into one session. Input passes
 * through writeToShell, which calls inputSent before the bytes leave; answers to programs go
 * through response and skip that hook. The engine reports back to this object, and changed turns
 * its updates into screenChanged. createEngine has to run before resize or changed, while the pty
 * may be absent.
 */
#include "app/terminal_session.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include "core/terminal/command_line.h"
#include "core/terminal/input_encoder.h"
#include "core/terminal/shell_prompt.h"

namespace pellwyn {

TerminalSession::TerminalSession(QObject* parent) : QObject(parent) {}

void TerminalSession::createEngine(int columns, int rows, int maxLines) {
    term::TerminalEvents* events = this;
    _terminal = std::make_unique<term::Terminal>(columns, rows, maxLines, events);
    _selection = std::make_unique<term::Selection>(*_terminal);
}

void TerminalSession::attachPty(std::unique_ptr<pty::PtyLike> started) {
    // Connections from the old pty to this object are cut before the assignment lets go of it, so
    // nothing it emits on its way out arrives here.
    if (_pty) _pty->disconnect(this);
    _pty = std::move(started);
}

TerminalSession::~TerminalSession() {
    // Members are destroyed after this body has run, so the pty and the engine are both stopped
    // from calling into a half-destroyed session.
    if (_pty) _pty->disconnect(this);
    if (_terminal) _terminal->setEvents(nullptr);
}

void TerminalSession::writeToShell(const QByteArray& utf8) {
    if (!_pty || utf8.isEmpty()) return;
    inputSent();
    _pty->write(utf8);
}

void TerminalSession::writeToShell(std::string_view utf8) {
    if (!_pty || utf8.empty()) return;
    inputSent();
    _pty->write(utf8);
}

// Takes the same path as the engine's own answers, so a report does not count as input.
void TerminalSession::sendReport(std::string_view bytes) {
    response(bytes);
}

bool TerminalSession::runsProgram() const {
    return _pty && _pty->isRunning() && !_pty->foregroundIsOwn();
}

void TerminalSession::runCommandLine(const QString& commandLine) {
    // Announced before the bytes go out, so the command is known before its output can arrive.
    // "ls" is sent as three bytes, the newline included.
    commandEntered(commandLine);
    writeToShell((commandLine + QLatin1Char('\n')).toUtf8());
}

bool TerminalSession::atShellPrompt(PromptScope scope) const {
    if (!_terminal) return false;
    term::PromptFacts facts;
    facts.alternateScreen = _terminal->isAlternateScreen();
    // Without a pty both process checks count as passed, and the answer rests on the screen and
    // the marks.
    facts.shellOwnsForeground = !_pty || _pty->foregroundIsOwn();
    facts.lineEditorActive = !_pty || _pty->lineEditorActive();
    const auto& marks = scope == PromptScope::cursorLine ? cursorInCommandLine : readingCommandLine;
    if (marks) facts.cursorInCommandLine = marks();
    const term::TypedLine typed = term::readTypedLine(*_terminal);
    facts.prompt = typed.prompt;
    return term::atShellPrompt(facts);
}

void TerminalSession::putOnInputLine(const QString& text) {
    if (!_terminal) return;
    const QByteArray utf8 = text.toUtf8();
    writeToShell(term::encodePaste(std::string_view(utf8.constData(), size_t(utf8.size())),
                                   _terminal->modes()));
}

void TerminalSession::resize(int columns, int rows) {
    // A request for 0 by 24 becomes 1 by 24.
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == _terminal->columns() && rows == _terminal->rows()) return;
    _terminal->resize(columns, rows);
    if (_pty) _pty->resize(columns, rows);
    changed();
}

void TerminalSession::commandEntered(const QString&) {}

void TerminalSession::inputSent() {}

void TerminalSession::changed() {
    // The selection stays on its text when lines drop off the top of the scrollback.
    const uint64_t dropped = _terminal->droppedLines();
    if (dropped != _droppedSeen) {
        // With 100 lines seen and 130 dropped, the selection moves by 30; the cap of 2^30 keeps
        // the conversion to int in range.
        const uint64_t delta = dropped - _droppedSeen;
        _droppedSeen = dropped;
        if (_selection) _selection->linesDropped(int(std::min<uint64_t>(delta, 1u << 30)));
    }
    emit screenChanged();
}

void TerminalSession::titleChanged(std::string_view) {}

void TerminalSession::columnsSwitched(int columns) {
    // The engine has its new width already; the program learns it through the pty.
    if (_pty) _pty->resize(columns, _terminal->rows());
    emit gridColumnsSwitched(columns);
}

void TerminalSession::response(std::string_view bytes) {
    if (_pty && !bytes.empty()) _pty->write(bytes);  // an answer to a program, not input
}

void TerminalSession::clipboardWrite(std::string_view text) {
    selectionWrite(Selection::Clipboard, text);
}

void TerminalSession::selectionWrite(Selection target, std::string_view text) {
    // Programs may set the clipboard and the primary selection (OSC 52); the engine never lets
    // them read either. A platform without a primary selection has nothing to set.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application the cast gives null and the text is dropped.
    if (!app) return;
    QClipboard* clipboard = app->clipboard();
    const QString value = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (target == Selection::Clipboard)
        clipboard->setText(value, QClipboard::Clipboard);
    else if (clipboard->supportsSelection())
        clipboard->setText(value, QClipboard::Selection);
}

}  // namespace pellwyn
