#pragma once
// One tab of the window: TerminalTabData is the session (the user's shell on a pseudo-terminal,
// the terminal engine that interprets its output, the selection), TerminalTab the widget that
// shows it and routes keyboard, mouse and clipboard between the user, the shell and the window.
//
// Data path: pty bytes -> engine (shown; it decodes UTF-8 itself, with the same rule as the
// decoder) -> the same bytes as text (decoded again only when the engine found them not whole
// UTF-8), cut where the shell's marks ended -> command capture, then directory detection; the
// engine's change notice -> the view repaints at most once per frame. Keys: view ->
// TerminalTab::routeKey -> encoder -> pty.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "capture/command_capture.h"
#include "capture/cwd_detector.h"
#include "capture/cwd_poller.h"
#include "capture/marked_capture.h"
#include "chrome/key_bindings.h"  // the Command and Control modifier names
#include "panes/pane_manager.h"
#include "pty/pty.h"
#include "session/session_recorder.h"
#include "terminal/output_text.h"
#include "terminal/prompt_lines.h"
#include "terminal/selection.h"
#include "terminal/shell_marks.h"
#include "terminal/terminal.h"
#include "terminal_session.h"
#include "terminal_view.h"  // its link spans

class QKeyEvent;
class QMenu;
class QMouseEvent;

namespace pellwyn {

namespace store {
class BufferStore;  // the shared history store, owned by the window
}
namespace ai {
class AiService;  // the shared AI service, owned by the window
}
class GhostTextOverlay;
class TerminalView;
class TerminalTabData;

// A tab that could not be started carries the launcher's error instead.
struct TabStartResult {
    std::unique_ptr<TerminalTabData> tab;
    QString error;
    explicit operator bool() const { return tab != nullptr; }
};

class TerminalTabData : public TerminalSession {
    Q_OBJECT
  public:
    static constexpr int kMaxLines = 2000;  // screen plus scrollback
    static constexpr int kInitialColumns = 80;
    static constexpr int kInitialRows = 24;

    // The timers of command capture and of the directory poll; tests shorten them.
    struct Options {
        int idleFlushMs = capture::CommandCapture::kIdleFlushMs;
        // Output bytes a history record keeps from its start and from its end (0: none); unset,
        // the window takes it from the settings (PELLWYN_HISTORY_OUTPUT_KIB), else the default.
        std::optional<std::size_t> historyOutputBytes;
        // Whether programs may read back the screen (DECRQCRA) and the title (CSI 20 / 21 t);
        // unset, the window takes it from the settings (PELLWYN_ALLOW_READBACK=1), else off.
        std::optional<bool> allowReadback;
        int firstPollMs = capture::CwdPoller::kFirstPollMs;
        int pollPeriodMs = capture::CwdPoller::kPollPeriodMs;
        // Starts the shell's program: a pseudo-terminal (Pty::start) when unset; tests that need
        // only bytes in and out hand in an in-process stand-in. Null with the error when it fails.
        std::function<std::unique_ptr<pty::PtyLike>(const pty::PtyOptions& options, QString& error)>
            launcher;
        // The shell integration folder bash, zsh and fish are started to load their script from
        // (pty/shell_integration.h); unset or "" starts every shell without it. Unset, the window
        // finds the folder unless the PELLWYN_SHELL_INTEGRATION setting is "0".
        std::optional<std::string> shellIntegrationDir;
        // How long a prompt-like end of output must stay quiet, while a marked command runs in the
        // shell itself, before the marks count as stopped.
        int marksStoppedSettleMs = capture::CommandCapture::kPromptSettleMs;
    };

    // Starts the shell at once. When $SHELL cannot be started, bash and then /bin/sh are tried
    // and the tab shows the launcher's error first. Fails (no tab) only when none can start.
    static TabStartResult create(ai::AiService* aiService, store::BufferStore* bufferStore,
                                 const QString& title);
    static TabStartResult create(ai::AiService* aiService, store::BufferStore* bufferStore,
                                 const QString& title, const Options& options);
    ~TerminalTabData() override;

    // The shell to run: $SHELL, else "bash".
    static std::string shellProgram();
    // The complete environment the shell gets, built from this process's environment: TERM, a
    // working UTF-8 LANG, the user's identity and paths, and the desktop session's handles (see
    // pty/shell_environment.h, which panes use too).
    static std::vector<std::string> shellEnvironment();
    // How a tab starts `program` as its shell: interactive, non-login, with shellEnvironment(),
    // and with the shell integration from `integrationDir` when that is not empty.
    static pty::PtyOptions shellStartOptions(const std::string& program,
                                             const std::optional<std::string>& workingDirectory,
                                             int columns, int rows,
                                             const std::string& integrationDir);

    // The name the user gave the tab, else the shell's latest title.
    QString title() const { return _customTitle.isEmpty() ? _title : _customTitle; }
    // The user's name for the tab wins over the shell's titles until it is cleared ("").
    void setCustomTitle(const QString& name);
    QString customTitle() const { return _customTitle; }
    // The shell's directory as last detected (a prompt, the process table), or "".
    QString cwd() const { return _cwd; }
    // Sets the directory the tab is known to be in, without announcing it.
    void setCwd(const QString& directory) { _cwd = directory; }
    // Output arrived while the tab was not the active one, and it has not been seen since.
    bool hasActivity() const { return _hasActivity; }
    bool isActive() const { return _isActive; }
    // The window's active tab; becoming active clears the activity mark (without announcing it).
    void setActive(bool active);
    // The tab's history session row, once the store has made it (-1 without a database).
    std::optional<qint64> sessionId() const { return _recorder.sessionId(); }
    store::BufferStore* bufferStore() const { return _bufferStore; }
    ai::AiService* aiService() const { return _aiService; }
    // terminal, controller and pty, writing to the shell and resizing: see TerminalSession.

    // The user closed the tab: its history session ends (behind the records already handed over),
    // then the tab is disposed.
    void close();
    // Final clean-up: stops the timers and the exit report, stores the output collected so far
    // (exit code 0) and sends SIGTERM to the shell. A session not ended by close() stays active
    // (the window is shutting down; the next start ends it).
    void dispose();
    bool isDisposed() const { return _disposed; }
    // Set once the shell has exited.
    std::optional<int> exitCode() const { return _exitCode; }
    // Creates the tab's history session row (the window does once the tab is in place). Records
    // stored before the row exists carry no session.
    void startSession();
    // After the shell has exited: starts a new one in this tab, in the last known directory,
    // below what the old one left on screen. The old shell's session ends and the new shell gets
    // one of its own. False while the shell still runs, after dispose, or when no shell can start
    // (the tab then shows why).
    bool restart();

    // One decoded output chunk, as the shell's output path handles it: shown, captured, scanned
    // for a prompt with the directory, and the activity mark. (The shell's own output goes to the
    // engine as raw bytes and to the rest decoded.)
    void handleChunk(std::string_view utf8);

    // The command line the user sent with Enter; the next record stored carries it.
    void commandEntered(const QString& commandLine) override;
    void inputSent() override;
    // Stores the output collected since the last record, if it holds anything visible.
    bool flushBuffer(int exitCode);
    // Drops buffers kept for the next burst of output (the window does so once all is quiet).
    void releaseSpareMemory();
    // Asks the process table for the shell's directory now (also done on the poll's timers).
    void pollCwd();
    const capture::CommandCapture& capture() const { return *_capture; }
    // The shell's prompt and command marks, and the capture that cuts records at them while they
    // are active (the heuristic capture above takes the output otherwise).
    const term::ShellMarks& shellMarks() const { return _marks; }
    const capture::MarkedCapture& markedCapture() const { return *_markedCapture; }
    bool capturesByMarks() const { return _marked; }
    // A marked command shows a prompt of the shell's own: a builtin's question, or a shell that
    // no longer sends marks (settled when the next line entered meets a mark or another prompt).
    bool marksInDoubt() const { return _promptSuspected; }
    // The shell reports its directory itself (OSC 7): the process-table poll is stopped.
    bool directoryFromShell() const { return _directoryFromShell; }
    // The last record stored that began with a command line (later records of the same command,
    // cut by the idle flush, added to its output); none before the first.
    const std::optional<capture::CapturedRecord>& lastCommandRecord() const {
        return _lastCommandRecord;
    }
    // Records handed to a store that was far behind, with their command and head only.
    int storeOverflows() const { return _recorder.storeOverflows(); }

  signals:
    void tabChanged();                          // title or hasActivity changed
    void cwdChanged(const QString& directory);  // the shell's directory changed
    void shellExited(int exitCode);
    void outputArrived(qint64 bytes);  // a slice of the shell's output, before it is handled

  private:
    TerminalTabData(ai::AiService* aiService, store::BufferStore* bufferStore, const QString& title,
                    const Options& options);
    // Starts $SHELL (else bash, else /bin/sh) on a new pty; the launcher's errors, or "".
    QString _startShell(const std::optional<std::string>& workingDirectory);
    void _onOutput(const QByteArray& bytes);
    void _onExited(int exitCode);
    void _detectCwd(std::string_view chunk);
    // Decoded output after it is shown: capture, directory, activity mark.
    void _followOutput(std::string_view utf8);
    void _onPolledCwd(const QString& directory);
    // The title or the activity mark changed: the session row follows, then the window hears.
    void _announceChange();
    void _announceCwd(const QString& directory);
    void _saveRecord(capture::CapturedRecord record);

    // The output after the engine has shown it: cut at the marks the engine reported in it, each
    // stretch decoded and handed to the capture that is in charge there.
    void _followSlice(std::string_view text);
    void _routeSegment(std::string_view part);
    void _afterCapture(std::string_view utf8);
    void _marksMaybeStopped();
    void _useHeuristics();

    // term::TerminalEvents
    void titleChanged(std::string_view title) override;
    void promptMark(const term::PromptMark& mark) override;
    void workingDirectoryChanged(std::string_view url) override;

    // A mark or directory report seen while the engine read the current slice, in order.
    struct SliceMark {
        char kind = 0;                // 'A', 'B', 'C', 'D', or '7' for a directory report
        size_t offset = 0;            // bytes of the slice up to its end
        QString text;                 // C: the command line as echoed; '7': the directory
        std::optional<int> exitCode;  // D
    };
    std::vector<SliceMark> _sliceMarks;
    term::ShellMarks _marks;
    std::unique_ptr<capture::MarkedCapture> _markedCapture;
    bool _marked = false;           // records are cut at the marks
    bool _marksSinceStart = false;  // the shell has sent marks since it started
    // A marked command runs and the shell showed a prompt of its own; a line was entered since.
    bool _promptSuspected = false;
    bool _lineSinceSuspicion = false;
    capture::CommandCapture::Options _captureOptions;
    // A guessing capture of its own, dropping what the previous one held.
    void _newHeuristicCapture();
    bool _directoryFromShell = false;
    QTimer* _marksStoppedTimer = nullptr;  // child of this object
    std::optional<std::string> _shellIntegrationDir;

    QString _title;
    QString _customTitle;
    QString _cwd;
    bool _hasActivity = false;
    bool _isActive = true;
    store::BufferStore* _bufferStore = nullptr;
    ai::AiService* _aiService = nullptr;
    session::SessionRecorder _recorder;
    // Before the capture: a record it hands over while it goes finds this still in place.
    std::optional<capture::CapturedRecord> _lastCommandRecord;
    std::unique_ptr<capture::CommandCapture> _capture;
    capture::CwdDetector _cwdDetector;
    capture::CwdPoller* _poller = nullptr;  // child of this object
    std::function<std::unique_ptr<pty::PtyLike>(const pty::PtyOptions&, QString&)> _launcher;
    term::OutputText _output;          // the engine's reading of the output, and its text
    std::vector<size_t> _markOffsets;  // reused per output slice
    bool _disposed = false;
    std::optional<int> _exitCode;
};

class TerminalTab : public QWidget {
    Q_OBJECT
  public:
    // What a key press did, in the order the tab offers it around.
    enum class KeyRoute {
        NotHandled,    // left for the window's own bindings
        TabHandler,    // the tab's handler acted on it (tab and zoom commands, "#" requests,
                       // an accepted suggestion)
        ViewShortcut,  // copy, paste, select all, scrollback paging
        Encoder,       // sent to the shell as the key's sequence
        Character,     // typed into the shell as text
    };

    // Shows a tab's session, or any other terminal session (an auxiliary pane's): the tab's own
    // steps (its commands, "#" requests, command capture) then simply have nothing to act on.
    explicit TerminalTab(TerminalSession* session, double fontSize, QWidget* parent = nullptr);
    ~TerminalTab() override;

    TerminalTabData* data() const { return _tabData; }  // null for a session that is not a tab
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

    // Offers a key press around in order; `dryRun` only says where it would go.
    KeyRoute routeKey(QKeyEvent* event, bool dryRun = false);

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
    // How long the agent waits for the shell to redraw its line before it writes anyway.
    static constexpr int kShellEchoWaitMs = 300;

    // A key press as the handlers of routeKey see it.
    struct KeyPress {
        QKeyEvent* event;
        Qt::KeyboardModifiers mods;  // without the keypad flag
        int key;
        bool repeat;
    };
    // The steps routeKey offers a key to, in order: each acts on the keys it wants (unless
    // `dryRun`) and says where they went, or passes them on with nullopt. A new feature that
    // takes keys adds one step.
    using KeyHandler = std::optional<KeyRoute> (TerminalTab::*)(const KeyPress&, bool dryRun);
    std::optional<KeyRoute> _keyForAgent(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyRestartsShell(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyBinding(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyHashRequest(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyAcceptsSuggestion(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyLeftToWindow(const KeyPress& k, bool dryRun);
    std::optional<KeyRoute> _keyToShell(const KeyPress& k, bool dryRun);
    // What a terminal-scope binding does in this tab; empty when the window gave no operation.
    std::function<void()> _commandAction(chrome::KeyCommand command);
    agent::AgentHost _agentHost();
    bool _cursorOnEmptyRow() const;
    bool _hasPromptMarks() const;

    TerminalSession* _data;
    TerminalTabData* _tabData;
    TerminalView* _view;
    GhostTextOverlay* _ghostKey = nullptr;  // tabs only
    agent::Agent* _agent = nullptr;         // tabs only
    QWidget* _agentNote = nullptr;          // the grey note of an answer that waits
};

}  // namespace pellwyn
