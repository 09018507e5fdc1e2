#include "terminal_session.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace pellwyn {

TerminalSession::TerminalSession(QObject* parent) : QObject(parent) {}

TerminalSession::~TerminalSession() {
    if (pty) pty->disconnect(this);
    if (terminal) terminal->setEvents(nullptr);
}

void TerminalSession::writeToShell(const QByteArray& utf8) {
    if (!pty || utf8.isEmpty()) return;
    inputSent();
    pty->write(utf8);
}

void TerminalSession::writeToShell(std::string_view utf8) {
    if (!pty || utf8.empty()) return;
    inputSent();
    pty->write(utf8);
}

bool TerminalSession::runsProgram() const {
    return pty && pty->isRunning() && !pty->foregroundIsOwn();
}

void TerminalSession::runCommandLine(const QString& commandLine) {
    commandEntered(commandLine);
    writeToShell((commandLine + QLatin1Char('\n')).toUtf8());
}

void TerminalSession::resize(int columns, int rows) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == terminal->columns() && rows == terminal->rows()) return;
    terminal->resize(columns, rows);
    if (pty) pty->resize(columns, rows);
    changed();
}

void TerminalSession::commandEntered(const QString&) {}

void TerminalSession::inputSent() {}

void TerminalSession::changed() {
    // The selection stays on its text when lines drop off the top of the scrollback.
    const uint64_t dropped = terminal->droppedLines();
    if (dropped != _droppedSeen) {
        const uint64_t delta = dropped - _droppedSeen;
        _droppedSeen = dropped;
        if (controller) controller->linesDropped(int(std::min<uint64_t>(delta, 1u << 30)));
    }
    emit screenChanged();
}

void TerminalSession::titleChanged(std::string_view) {}

void TerminalSession::columnsSwitched(int columns) {
    // The engine has its new width already; the program learns it through the pty.
    if (pty) pty->resize(columns, terminal->rows());
    emit gridColumnsSwitched(columns);
}

void TerminalSession::response(std::string_view bytes) {
    if (pty && !bytes.empty()) pty->write(bytes);  // an answer to a program, not input
}

void TerminalSession::clipboardWrite(std::string_view text) {
    // Programs may set the clipboard (OSC 52); the engine never lets them read it.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

}  // namespace pellwyn
