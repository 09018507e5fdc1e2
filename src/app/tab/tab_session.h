#pragma once
// The session of one tab: the user's shell on a pseudo-terminal, the terminal engine that
// interprets its output and the selection (TerminalSession), with command capture into the
// history, the shell's marks and directory, and the tab's title and activity mark.
//
// Data path: pty bytes -> engine (shown; it decodes UTF-8 itself, with the same rule as the
// decoder) -> the same bytes as text (decoded again only when the engine found them not whole
// UTF-8), cut where the shell's marks ended -> command capture, then directory detection; the
// engine's change notice -> the view repaints at most once per frame.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal_session.h"
#include "core/capture/command_capture.h"
#include "core/capture/cwd_detector.h"
#include "core/capture/cwd_poller.h"
#include "core/capture/marked_capture.h"
#include "core/pty/pty.h"
#include "core/session/session_recorder.h"
#include "core/terminal/output_text.h"
#include "core/terminal/prompt_lines.h"
#include "core/terminal/shell_marks.h"
#include "core/terminal/terminal.h"

class QTimer;

namespace pellwyn {
namespace store {
class BufferStore;  // the shared history store, owned by the window
}
namespace ai {
class AiService;  // the shared AI service, owned by the window
}
}  // namespace pellwyn

namespace pellwyn::tab {

class TabSession;

// Every cell of a buffer line (scrollback included), one space for an empty cell, so that
// positions line up with columns. "" outside the buffer.
QString bufferLineText(const term::Terminal& terminal, int bufferLine);

// A tab that could not be started carries the launcher's error instead.
struct TabStartResult {
    std::unique_ptr<TabSession> tab;
    QString error;
    explicit operator bool() const { return tab != nullptr; }
};

class TabSession : public TerminalSession {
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
    ~TabSession() override;

    // The shell to run: $SHELL, else "bash".
    static std::string shellProgram();
    // The shells a tab tries, in order, until one starts: shellProgram(), then bash and /bin/sh,
    // each once.
    static std::vector<std::string> shellCandidates();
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
    TabSession(ai::AiService* aiService, store::BufferStore* bufferStore, const QString& title,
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

}  // namespace pellwyn::tab
