#pragma once
// A program running on a pseudo-terminal and the terminal engine that shows it: what a terminal
// view needs to draw, select, take keys and follow its size. A tab's session builds on it with
// command capture and directory tracking; an auxiliary pane uses it as it is.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/pty/pty_like.h"
#include "core/terminal/selection.h"
#include "core/terminal/terminal.h"

namespace pellwyn {

class TerminalSession : public QObject, protected term::TerminalEvents {
    Q_OBJECT
  public:
    ~TerminalSession() override;

    // The engine, the selection over it and the program's pseudo-terminal (a Pty, or a stand-in
    // in tests); the session owns all three. Null until the session sets them up.
    term::Terminal* terminal() const { return _terminal.get(); }
    term::Selection* selection() const { return _selection.get(); }
    pty::PtyLike* pty() const { return _pty.get(); }
    // Takes over a started program; the previous one, if any, is disconnected and dropped.
    void attachPty(std::unique_ptr<pty::PtyLike> started);

    // Types bytes into the program (keyboard input, pastes, text typed on the user's behalf).
    void writeToShell(const QByteArray& utf8);
    void writeToShell(std::string_view utf8);
    // Writes the terminal's reports of the mouse and the focus to a program that asked for them:
    // sent like the engine's replies to queries, not counted as input the user sent.
    void sendReport(std::string_view bytes);
    // Runs a command line on the user's behalf: typed with its line end, and counted as entered
    // like a line the user sent with Enter.
    void runCommandLine(const QString& commandLine);
    // What the prompt rule is asked about: the line the cursor is on (a "#" request, the line to
    // complete), or the shell as a whole, whose prompt may lie above lines the program wrote
    // below it (the agent's own lines while it answers).
    enum class PromptScope { cursorLine, shell };
    // The user is at the shell's own prompt (term::atShellPrompt over this terminal and its pty).
    bool atShellPrompt(PromptScope scope = PromptScope::cursorLine) const;
    // Where the shell marks its prompt and command (OSC 133): whether the cursor stands in the
    // command line it is reading, and whether it reads one at all; unset, or answering nothing,
    // while it sends no marks.
    std::function<std::optional<bool>()> cursorInCommandLine;
    std::function<std::optional<bool>()> readingCommandLine;
    // Types text on the user's behalf without a line end: it stands on the prompt's line to be
    // edited or run. Bracketed when the program asked for it, so a line break in it runs nothing.
    void putOnInputLine(const QString& text);
    // Resizes the engine and the pseudo-terminal to this many cells.
    void resize(int columns, int rows);
    // The command line the user sent with Enter; a tab keeps it for the record that follows.
    virtual void commandEntered(const QString& commandLine);
    // Something was sent to the shell as input (typed, pasted, written for the user); not the
    // terminal's own replies to the programs' queries.
    virtual void inputSent();
    // Whether closing this terminal would end something the user started: a job that holds the
    // terminal instead of the idle shell (sleep, a build, vim). A session without a running
    // process runs nothing.
    virtual bool runsProgram() const;

  signals:
    void screenChanged();  // the engine's grid changed; the view repaints from it
    // The program switched the grid to 80 or 132 columns; the view makes its window that wide.
    void gridColumnsSwitched(int columns);

  protected:
    explicit TerminalSession(QObject* parent = nullptr);
    // Sets up the engine (and a selection over it) with this session as its event sink.
    void createEngine(int columns, int rows, int maxLines);

    // term::TerminalEvents
    void changed() override;
    void titleChanged(std::string_view title) override;
    void response(std::string_view bytes) override;
    void clipboardWrite(std::string_view text) override;
    void selectionWrite(Selection target, std::string_view text) override;
    void columnsSwitched(int columns) override;

  private:
    std::unique_ptr<term::Terminal> _terminal;
    std::unique_ptr<term::Selection> _selection;
    std::unique_ptr<pty::PtyLike> _pty;
    uint64_t _droppedSeen = 0;
};

}  // namespace pellwyn
