#include "app/tab/tab_session.h"
#include "app/theme.h"

#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <csignal>

#include "core/capture/directory_url.h"
#include "core/pty/shell_environment.h"
#include "core/pty/shell_integration.h"
#include "core/terminal/command_line.h"
#include "core/terminal/shell_prompt.h"

namespace pellwyn::tab {

using ai::AiService;
using capture::applyCwdChange;
using capture::CaptureContext;
using capture::CapturedRecord;
using capture::CommandCapture;
using capture::cwdChangeFromPoll;
using capture::cwdChangeFromPrompt;
using capture::CwdPoller;
using capture::MarkedCapture;
using capture::PromptDirectory;
using pty::Pty;
using pty::PtyLike;
using pty::PtyOptions;
using pty::PtyStartResult;

QString bufferLineText(const term::Terminal& t, int bufferLine) {
    if (bufferLine < 0 || bufferLine >= t.lineCount()) return {};
    const term::LineRef line = t.line(bufferLine);
    std::u32string chars;
    chars.reserve(size_t(line.columns));
    for (int c = 0; c < line.columns; ++c)
        chars.push_back(line.cells[c].ch == 0 ? U' ' : line.cells[c].ch);
    return QString::fromUcs4(chars.data(), qsizetype(chars.size()));
}

TabSession::TabSession(AiService* ai, store::BufferStore* store, const QString& tabTitle,
                       const Options& options)
    : _title(tabTitle),
      _bufferStore(store),
      _aiService(ai),
      _recorder(store),
      _launcher(options.launcher) {
    _shellIntegrationDir = options.shellIntegrationDir;
    createEngine(kInitialColumns, kInitialRows, kMaxLines);
    // Where the shell marks its prompt and command line, the marks say whether the cursor is in
    // the line it reads.
    cursorInCommandLine = [this] { return term::cursorInCommandLine(_marks, *terminal()); };
    readingCommandLine = [this] {
        return _marks.active() ? std::optional<bool>(_marks.atCommandLine()) : std::nullopt;
    };
    terminal()->setAllowReadback(options.allowReadback.value_or(false));
    terminal()->setTheme(theme::engineTheme());

    _captureOptions.idleFlushMs = options.idleFlushMs;
    // A prompt is the shell's only while the shell holds the terminal, not a program it runs.
    _captureOptions.shellHoldsTerminal = [this] { return !pty() || pty()->foregroundIsOwn(); };
    _captureOptions.outputLimitBytes =
        options.historyOutputBytes.value_or(CommandCapture::kDefaultOutputLimitBytes);
    _newHeuristicCapture();
    MarkedCapture::Options markedOptions;
    markedOptions.outputLimitBytes = _captureOptions.outputLimitBytes;
    _markedCapture = std::make_unique<MarkedCapture>(
        [this](CapturedRecord record) { _saveRecord(std::move(record)); },
        [this] {
            return CaptureContext{_cwd, _recorder.sessionId()};
        },
        markedOptions);
    _marksStoppedTimer = new QTimer(this);
    _marksStoppedTimer->setSingleShot(true);
    _marksStoppedTimer->setInterval(options.marksStoppedSettleMs);
    connect(_marksStoppedTimer, &QTimer::timeout, this, &TabSession::_marksMaybeStopped);

    // A shell that has exited has no directory any more, and its process id may already belong
    // to another process.
    _poller = new CwdPoller(
        [this]() -> std::optional<qint64> {
            if (!pty() || !pty()->isRunning() || pty()->pid() <= 0) return std::nullopt;
            return qint64(pty()->pid());
        },
        [this](const QString& directory) { _onPolledCwd(directory); },
        CwdPoller::Options{options.firstPollMs, options.pollPeriodMs}, this);
}

void TabSession::_newHeuristicCapture() {
    _capture = std::make_unique<CommandCapture>(
        [this](CapturedRecord record) { _saveRecord(std::move(record)); },
        [this] {
            return CaptureContext{_cwd, _recorder.sessionId()};
        },
        _captureOptions);
}

// Every record the tab's capture cuts passes here on its way to the store; the last command's
// stays at hand for the agent.
void TabSession::_saveRecord(CapturedRecord record) {
    if (!record.command.isEmpty()) {
        _lastCommandRecord = record;  // the output is shared, not copied
    } else if (_lastCommandRecord && _lastCommandRecord->startTime == record.startTime) {
        // A long command's output cut by the idle flush: the pieces share its start time.
        constexpr qsizetype kKeep = qsizetype(CommandCapture::kDefaultOutputLimitBytes);
        QByteArray tail = _lastCommandRecord->tail + record.output();
        if (tail.size() > kKeep) tail = tail.right(kKeep);
        _lastCommandRecord->tail = tail;
        _lastCommandRecord->exitCode = record.exitCode;
    }
    _recorder.save(std::move(record));
}

TabSession::~TabSession() {
    if (pty()) pty()->disconnect(this);
}

std::string TabSession::shellProgram() {
    const QByteArray shell = qgetenv("SHELL");
    return shell.isEmpty() ? std::string("bash") : shell.toStdString();
}

std::vector<std::string> TabSession::shellCandidates() {
    std::vector<std::string> programs = {shellProgram()};
    for (const char* fallback : {"bash", "/bin/sh"})
        if (std::find(programs.begin(), programs.end(), fallback) == programs.end())
            programs.push_back(fallback);
    return programs;
}

std::vector<std::string> TabSession::shellEnvironment() {
    return pty::shellEnvironment();
}

TabStartResult TabSession::create(AiService* aiService, store::BufferStore* bufferStore,
                                  const QString& title) {
    return create(aiService, bufferStore, title, Options{});
}

TabStartResult TabSession::create(AiService* aiService, store::BufferStore* bufferStore,
                                  const QString& title, const Options& tabOptions) {
    std::unique_ptr<TabSession> tab(new TabSession(aiService, bufferStore, title, tabOptions));
    const QString error = tab->_startShell(std::nullopt);
    if (!error.isEmpty()) return {nullptr, error};
    // The first directory poll a second after the start, then one every three seconds. The idle
    // flush of command capture starts with the first output.
    tab->_poller->start();
    return {std::move(tab), QString()};
}

PtyOptions TabSession::shellStartOptions(const std::string& program,
                                         const std::optional<std::string>& workingDirectory,
                                         int columns, int rows, const std::string& integrationDir) {
    PtyOptions options;
    options.program = program;
    options.argv0 = program;  // an interactive, non-login shell
    options.environment = shellEnvironment();
    options.workingDirectory = workingDirectory;
    options.columns = columns;
    options.rows = rows;
    // bash, zsh and fish load the integration script after the user's own start-up files.
    if (!integrationDir.empty()) pty::addShellIntegration(options, integrationDir);
    return options;
}

QString TabSession::_startShell(const std::optional<std::string>& workingDirectory) {
    // A shell that cannot start (a SHELL left pointing at an uninstalled program) must not leave
    // the window without a terminal: bash, then /bin/sh, stand in, and the tab says why.
    std::unique_ptr<PtyLike> started;
    QStringList errors;
    for (const std::string& program : shellCandidates()) {
        const PtyOptions options =
            shellStartOptions(program, workingDirectory, terminal()->columns(), terminal()->rows(),
                              _shellIntegrationDir.value_or(std::string()));
        QString error;
        if (_launcher) {
            started = _launcher(options, error);
        } else {
            PtyStartResult real = Pty::start(options);
            started = std::move(real.pty);
            error = real.error;
        }
        if (started) break;
        errors.push_back(error);
    }
    if (!started) return errors.join(QStringLiteral("; "));
    for (const QString& error : errors) {
        const QByteArray line = error.toUtf8() + "\r\n";
        terminal()->writeMessage(std::string_view(line.constData(), size_t(line.size())));
    }
    attachPty(std::move(started));
    connect(pty(), &PtyLike::output, this, &TabSession::_onOutput);
    connect(pty(), &PtyLike::exited, this, &TabSession::_onExited);
    return QString();
}

bool TabSession::restart() {
    if (_disposed || !_exitCode) return false;
    // The new shell starts on a fresh line below the exit line, in the last directory known.
    terminal()->writeMessage("\r\n");
    std::optional<std::string> directory;
    if (!_cwd.isEmpty() && QFileInfo(_cwd).isDir()) directory = _cwd.toStdString();
    const QString error = _startShell(directory);
    if (!error.isEmpty()) {
        const QByteArray line = error.toUtf8() + "\r\n";
        terminal()->writeMessage(std::string_view(line.constData(), size_t(line.size())));
        return false;
    }
    _exitCode.reset();
    _output = term::OutputText();
    // The new shell has sent no marks and no directory yet.
    _marks.reset();
    _marked = false;
    _marksSinceStart = false;
    _marksStoppedTimer->stop();
    if (_directoryFromShell) {
        _directoryFromShell = false;
        _poller->start();
    }
    // Records of the new shell belong to a session of its own; the old one ends.
    _recorder.restart(_title, _cwd);
    return true;
}

void TabSession::_onOutput(const QByteArray& bytes) {
    emit outputArrived(bytes.size());
    const std::string_view raw(bytes.constData(), size_t(bytes.size()));
    // 1. shown: the engine reads the bytes themselves, as a character set invoked into GR makes
    // 8-bit bytes characters of that set; the rest takes their text from that one reading
    _sliceMarks.clear();
    const std::string_view text = _output.write(*terminal(), raw);
    _followSlice(text);
}

void TabSession::handleChunk(std::string_view utf8) {
    _sliceMarks.clear();
    const std::string_view text = _output.write(*terminal(), utf8);
    _followSlice(text);
}

void TabSession::_followSlice(std::string_view text) {
    if (_sliceMarks.empty() && !_marked) {
        if (!text.empty()) _followOutput(text);
        return;
    }
    // The slice is cut where each mark ended: the stretch before a mark belongs to what the mark
    // closes (a command's output before its D).
    _markOffsets.clear();
    for (const SliceMark& mark : _sliceMarks) _markOffsets.push_back(mark.offset);
    const std::vector<std::string_view>& pieces = _output.cut(_markOffsets);
    for (size_t i = 0; i < _sliceMarks.size(); ++i) {
        const SliceMark& mark = _sliceMarks[i];
        _routeSegment(pieces[i]);
        if (!_marked && mark.kind != '7') {
            // The shell sends marks: records are cut at them from now on. What the guessing
            // capture holds is the start-up output (the integration's first prompt comes before
            // any command), which is no command; after marks that had stopped, it is stored.
            _marked = true;
            if (_marksSinceStart)
                _capture->flushBuffer(0);
            else
                _newHeuristicCapture();
            _marksSinceStart = true;
        }
        // A mark after a prompt-like stretch: the marks are alive.
        if (mark.kind != '7') {
            _marksStoppedTimer->stop();
            _promptSuspected = false;
        }
        switch (mark.kind) {
            case 'C':
                _markedCapture->commandStarted(mark.text);
                break;
            case 'D':
                _markedCapture->commandFinished(mark.exitCode);
                break;
            case '7':
                _onPolledCwd(mark.text);
                break;
            default:
                break;
        }
    }
    _routeSegment(pieces.back());
    if (!text.empty()) _afterCapture(text);
}

void TabSession::_routeSegment(std::string_view part) {
    if (part.empty()) return;
    if (!_marked) {
        _capture->captureOutput(part);
        return;
    }
    // Between D and C (the prompt, the line being typed) nothing is recorded.
    if (!_markedCapture->running()) return;
    _markedCapture->output(part);
    // A prompt-like end of a command's output may be a shell that no longer sends marks.
    if (CommandCapture::looksLikePrompt(part))
        _marksStoppedTimer->start();
    else
        _marksStoppedTimer->stop();
}

void TabSession::_marksMaybeStopped() {
    if (!_marked || !_markedCapture->running()) return;
    if (!pty() || !pty()->isRunning() || !pty()->foregroundIsOwn()) return;
    // A prompt of the shell's own while a command runs: a builtin asking (`read -p "name> "`)
    // or a new shell without the integration. Only the second, after a line was entered, with
    // still no mark, says the marks have stopped.
    if (!_promptSuspected) {
        _promptSuspected = true;
        _lineSinceSuspicion = false;
        return;
    }
    if (!_lineSinceSuspicion || !_marks.promptGuessed(true)) return;
    _useHeuristics();
}

void TabSession::_useHeuristics() {
    // The command that replaced the shell (exec bash --norc) is stored as far as it went; the
    // guessing capture takes the output from here on, and the directory poll comes back.
    _markedCapture->finishRunning(0);
    _marked = false;
    _promptSuspected = false;
    if (_directoryFromShell) {
        _directoryFromShell = false;
        _poller->start();
    }
}

void TabSession::promptMark(const term::PromptMark& mark) {
    _marks.onMark(mark);
    if (mark.alternateScreen) return;
    SliceMark seen;
    seen.kind = mark.kind;
    seen.offset = mark.sliceOffset;
    if (mark.kind == 'C') {
        // The command line as the shell echoed it: from B to where the output starts.
        if (const std::optional<term::MarkPosition> b = _marks.commandLineStart()) {
            const std::string text =
                term::textBetween(*terminal(), *b, term::MarkPosition{mark.line, mark.column});
            seen.text = QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
    } else if (mark.kind == 'D') {
        seen.exitCode = term::ShellMarks::exitStatus(mark.params);
    }
    _sliceMarks.push_back(std::move(seen));
}

void TabSession::workingDirectoryChanged(std::string_view url) {
    const std::optional<QString> directory =
        capture::directoryFromUrl(url, capture::localHostName());
    if (!directory) return;
    // The shell says where it is: the process-table poll and the prompt guess are not needed.
    if (!_directoryFromShell) {
        _directoryFromShell = true;
        _poller->stop();
    }
    // Applied in order with the marks around it (it follows the D of the command that changed
    // the directory, and that command's record keeps the directory it ran in).
    SliceMark seen;
    seen.kind = '7';
    seen.offset = _sliceMarks.empty() ? 0 : _sliceMarks.back().offset;
    seen.text = *directory;
    _sliceMarks.push_back(std::move(seen));
}

void TabSession::_followOutput(std::string_view utf8) {
    // 2. cut into history records at prompts
    _capture->captureOutput(utf8);
    _afterCapture(utf8);
}

void TabSession::_afterCapture(std::string_view utf8) {
    // 3. a prompt that shows the directory, unless the shell reports it itself
    if (!_directoryFromShell) _detectCwd(utf8);
    // 4. the first output since the tab was last active marks it
    if (!_isActive && !_hasActivity) {
        _hasActivity = true;
        _announceChange();
    }
}

void TabSession::_onExited(int exitCode) {
    _exitCode = exitCode;
    const std::string tail = _output.finish(*terminal());
    if (!tail.empty()) _followOutput(tail);
    if (_disposed) return;  // a closed tab has already stored its output
    terminal()->writeMessage("\r\n[Process exited with code " + std::to_string(exitCode) + "]");
    // The exit line is only shown; the record ends with the shell's last output.
    _markedCapture->finishRunning(exitCode);
    _capture->flushBuffer(exitCode);
    emit shellExited(exitCode);
}

void TabSession::startSession() {
    _recorder.start(_title, _cwd);
}

void TabSession::setActive(bool active) {
    _isActive = active;
    if (active) _hasActivity = false;
}

void TabSession::close() {
    // Not awaited; the tab's last record follows the session's end in the store's order.
    _recorder.end();
    dispose();
}

void TabSession::dispose() {
    if (_disposed) return;
    _disposed = true;
    _recorder.abandon();
    _poller->stop();
    // Stops the idle flush for good and stores what was collected, with exit code 0.
    _marksStoppedTimer->stop();
    _markedCapture->finishRunning(0);
    _capture->dispose();
    if (selection()) selection()->clear();
    if (pty() && pty()->isRunning()) pty()->terminate(SIGTERM);
}

void TabSession::commandEntered(const QString& commandLine) {
    // With marks the shell itself says what was entered.
    if (_marked) {
        if (_promptSuspected) _lineSinceSuspicion = true;
        return;
    }
    _capture->commandEntered(commandLine);
}

void TabSession::inputSent() {
    if (!_marked) _capture->inputSent();
}

void TabSession::releaseSpareMemory() {
    _capture->releaseSpares();
}

bool TabSession::flushBuffer(int exitCode) {
    return _capture->flushBuffer(exitCode);
}

void TabSession::_announceChange() {
    _recorder.update(_cwd, _title);
    emit tabChanged();
}

void TabSession::_announceCwd(const QString& directory) {
    _recorder.update(_cwd, _title);
    emit cwdChanged(directory);
}

void TabSession::_detectCwd(std::string_view chunk) {
    const std::optional<PromptDirectory> prompt = _cwdDetector.detect(chunk);
    if (!prompt) return;
    applyCwdChange(
        cwdChangeFromPrompt(*prompt, _title, _cwd), _title, _cwd, [this] { _announceChange(); },
        [this](const QString& directory) { _announceCwd(directory); }, [this] { pollCwd(); });
}

void TabSession::pollCwd() {
    _poller->pollNow();
}

void TabSession::_onPolledCwd(const QString& directory) {
    applyCwdChange(
        cwdChangeFromPoll(directory, _title, _cwd), _title, _cwd, [this] { _announceChange(); },
        [this](const QString& changed) { _announceCwd(changed); });
}

void TabSession::setCustomTitle(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed == _customTitle) return;
    _customTitle = trimmed;
    _announceChange();
}

void TabSession::titleChanged(std::string_view newTitle) {
    const QString text = QString::fromUtf8(newTitle.data(), qsizetype(newTitle.size()));
    if (text.trimmed().isEmpty()) return;
    _title = text;
    _announceChange();
}

}  // namespace pellwyn::tab
