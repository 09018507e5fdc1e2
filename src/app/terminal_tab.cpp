#include "terminal_tab.h"
#include "theme.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>

#include "agent/agent.h"
#include "capture/directory_url.h"
#include "history_view/display_text.h"
#include "pty/shell_environment.h"
#include "pty/shell_integration.h"
#include "terminal/command_line.h"
#include "terminal/ghost_text.h"
#include "terminal/input_encoder.h"
#include "terminal/shell_prompt.h"
#include "terminal_view.h"

namespace pellwyn {

using agent::Agent;
using agent::AgentHost;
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
using chrome::kCommandModifier, chrome::kControlModifier;
using pty::Pty;
using pty::PtyLike;
using pty::PtyOptions;
using pty::PtyStartResult;

// ============================================================================ TerminalTabData

TerminalTabData::TerminalTabData(AiService* ai, store::BufferStore* store, const QString& tabTitle,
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
    connect(_marksStoppedTimer, &QTimer::timeout, this, &TerminalTabData::_marksMaybeStopped);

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

void TerminalTabData::_newHeuristicCapture() {
    _capture = std::make_unique<CommandCapture>(
        [this](CapturedRecord record) { _saveRecord(std::move(record)); },
        [this] {
            return CaptureContext{_cwd, _recorder.sessionId()};
        },
        _captureOptions);
}

// Every record the tab's capture cuts passes here on its way to the store; the last command's
// stays at hand for the agent.
void TerminalTabData::_saveRecord(CapturedRecord record) {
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

TerminalTabData::~TerminalTabData() {
    if (pty()) pty()->disconnect(this);
}

std::string TerminalTabData::shellProgram() {
    const QByteArray shell = qgetenv("SHELL");
    return shell.isEmpty() ? std::string("bash") : shell.toStdString();
}

std::vector<std::string> TerminalTabData::shellEnvironment() {
    return pty::shellEnvironment();
}

TabStartResult TerminalTabData::create(AiService* aiService, store::BufferStore* bufferStore,
                                       const QString& title) {
    return create(aiService, bufferStore, title, Options{});
}

TabStartResult TerminalTabData::create(AiService* aiService, store::BufferStore* bufferStore,
                                       const QString& title, const Options& tabOptions) {
    std::unique_ptr<TerminalTabData> tab(
        new TerminalTabData(aiService, bufferStore, title, tabOptions));
    const QString error = tab->_startShell(std::nullopt);
    if (!error.isEmpty()) return {nullptr, error};
    // The first directory poll a second after the start, then one every three seconds. The idle
    // flush of command capture starts with the first output.
    tab->_poller->start();
    return {std::move(tab), QString()};
}

PtyOptions TerminalTabData::shellStartOptions(const std::string& program,
                                              const std::optional<std::string>& workingDirectory,
                                              int columns, int rows,
                                              const std::string& integrationDir) {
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

QString TerminalTabData::_startShell(const std::optional<std::string>& workingDirectory) {
    // A shell that cannot start (a SHELL left pointing at an uninstalled program) must not leave
    // the window without a terminal: bash, then /bin/sh, stand in, and the tab says why.
    std::vector<std::string> programs = {shellProgram()};
    for (const char* fallback : {"bash", "/bin/sh"})
        if (std::find(programs.begin(), programs.end(), fallback) == programs.end())
            programs.push_back(fallback);
    std::unique_ptr<PtyLike> started;
    QStringList errors;
    for (const std::string& program : programs) {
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
    connect(pty(), &PtyLike::output, this, &TerminalTabData::_onOutput);
    connect(pty(), &PtyLike::exited, this, &TerminalTabData::_onExited);
    return QString();
}

bool TerminalTabData::restart() {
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

void TerminalTabData::_onOutput(const QByteArray& bytes) {
    emit outputArrived(bytes.size());
    const std::string_view raw(bytes.constData(), size_t(bytes.size()));
    // 1. shown: the engine reads the bytes themselves, as a character set invoked into GR makes
    // 8-bit bytes characters of that set; the rest takes their text from that one reading
    _sliceMarks.clear();
    const std::string_view text = _output.write(*terminal(), raw);
    _followSlice(text);
}

void TerminalTabData::handleChunk(std::string_view utf8) {
    _sliceMarks.clear();
    const std::string_view text = _output.write(*terminal(), utf8);
    _followSlice(text);
}

void TerminalTabData::_followSlice(std::string_view text) {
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

void TerminalTabData::_routeSegment(std::string_view part) {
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

void TerminalTabData::_marksMaybeStopped() {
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

void TerminalTabData::_useHeuristics() {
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

void TerminalTabData::promptMark(const term::PromptMark& mark) {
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

void TerminalTabData::workingDirectoryChanged(std::string_view url) {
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

void TerminalTabData::_followOutput(std::string_view utf8) {
    // 2. cut into history records at prompts
    _capture->captureOutput(utf8);
    _afterCapture(utf8);
}

void TerminalTabData::_afterCapture(std::string_view utf8) {
    // 3. a prompt that shows the directory, unless the shell reports it itself
    if (!_directoryFromShell) _detectCwd(utf8);
    // 4. the first output since the tab was last active marks it
    if (!_isActive && !_hasActivity) {
        _hasActivity = true;
        _announceChange();
    }
}

void TerminalTabData::_onExited(int exitCode) {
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

void TerminalTabData::startSession() {
    _recorder.start(_title, _cwd);
}

void TerminalTabData::setActive(bool active) {
    _isActive = active;
    if (active) _hasActivity = false;
}

void TerminalTabData::close() {
    // Not awaited; the tab's last record follows the session's end in the store's order.
    _recorder.end();
    dispose();
}

void TerminalTabData::dispose() {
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

void TerminalTabData::commandEntered(const QString& commandLine) {
    // With marks the shell itself says what was entered.
    if (_marked) {
        if (_promptSuspected) _lineSinceSuspicion = true;
        return;
    }
    _capture->commandEntered(commandLine);
}

void TerminalTabData::inputSent() {
    if (!_marked) _capture->inputSent();
}

void TerminalTabData::releaseSpareMemory() {
    _capture->releaseSpares();
}

bool TerminalTabData::flushBuffer(int exitCode) {
    return _capture->flushBuffer(exitCode);
}

void TerminalTabData::_announceChange() {
    _recorder.update(_cwd, _title);
    emit tabChanged();
}

void TerminalTabData::_announceCwd(const QString& directory) {
    _recorder.update(_cwd, _title);
    emit cwdChanged(directory);
}

void TerminalTabData::_detectCwd(std::string_view chunk) {
    const std::optional<PromptDirectory> prompt = _cwdDetector.detect(chunk);
    if (!prompt) return;
    applyCwdChange(
        cwdChangeFromPrompt(*prompt, _title, _cwd), _title, _cwd, [this] { _announceChange(); },
        [this](const QString& directory) { _announceCwd(directory); }, [this] { pollCwd(); });
}

void TerminalTabData::pollCwd() {
    _poller->pollNow();
}

void TerminalTabData::_onPolledCwd(const QString& directory) {
    applyCwdChange(
        cwdChangeFromPoll(directory, _title, _cwd), _title, _cwd, [this] { _announceChange(); },
        [this](const QString& changed) { _announceCwd(changed); });
}

void TerminalTabData::setCustomTitle(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed == _customTitle) return;
    _customTitle = trimmed;
    _announceChange();
}

void TerminalTabData::titleChanged(std::string_view newTitle) {
    const QString text = QString::fromUtf8(newTitle.data(), qsizetype(newTitle.size()));
    if (text.trimmed().isEmpty()) return;
    _title = text;
    _announceChange();
}

// ============================================================================ TerminalTab

namespace {

const QRegularExpression& urlPattern() {
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"\\x00-\\x1f]+"));
    return re;
}

// A key's identity for the encoder; Character when it types text.
term::Key encoderKey(const QKeyEvent* e) {
    // Keypad keys Qt has no code of their own for: PF1-PF4 and = by their X keysym, the
    // separator as a keypad comma.
    if (e->nativeVirtualKey() >= 0xff91 && e->nativeVirtualKey() <= 0xff94)
        return term::Key(int(term::Key::KpF1) + int(e->nativeVirtualKey() - 0xff91));
    if (e->nativeVirtualKey() == 0xffbd ||
        (e->key() == Qt::Key_Equal && (e->modifiers() & Qt::KeypadModifier)))
        return term::Key::KpEqual;
    if (e->key() == Qt::Key_Comma && (e->modifiers() & Qt::KeypadModifier))
        return term::Key::KpSeparator;
    switch (e->key()) {
        case Qt::Key_Return:
            return term::Key::Enter;
        case Qt::Key_Enter:
            return term::Key::Enter;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return term::Key::Tab;
        case Qt::Key_Backspace:
            return term::Key::Backspace;
        case Qt::Key_Escape:
            return term::Key::Escape;
        case Qt::Key_Up:
            return term::Key::Up;
        case Qt::Key_Down:
            return term::Key::Down;
        case Qt::Key_Left:
            return term::Key::Left;
        case Qt::Key_Right:
            return term::Key::Right;
        case Qt::Key_Home:
            return term::Key::Home;
        case Qt::Key_End:
            return term::Key::End;
        case Qt::Key_Clear:  // the keypad's 5 without NumLock (KP_Begin)
            return term::Key::KpBegin;
        case Qt::Key_PageUp:
            return term::Key::PageUp;
        case Qt::Key_PageDown:
            return term::Key::PageDown;
        case Qt::Key_Insert:
            return term::Key::Insert;
        case Qt::Key_Delete:
            return term::Key::Delete;
        case Qt::Key_F1:
            return term::Key::F1;
        case Qt::Key_F2:
            return term::Key::F2;
        case Qt::Key_F3:
            return term::Key::F3;
        case Qt::Key_F4:
            return term::Key::F4;
        case Qt::Key_F5:
            return term::Key::F5;
        case Qt::Key_F6:
            return term::Key::F6;
        case Qt::Key_F7:
            return term::Key::F7;
        case Qt::Key_F8:
            return term::Key::F8;
        case Qt::Key_F9:
            return term::Key::F9;
        case Qt::Key_F10:
            return term::Key::F10;
        case Qt::Key_F11:
            return term::Key::F11;
        case Qt::Key_F12:
            return term::Key::F12;
        default:
            return term::Key::Character;
    }
}

uint8_t encoderModifiers(Qt::KeyboardModifiers mods, bool backtab) {
    uint8_t m = 0;
    if ((mods & Qt::ShiftModifier) || backtab) m |= term::kShift;
    if (mods & Qt::AltModifier) m |= term::kAlt;
    if (mods & kControlModifier) m |= term::kControl;
    return m;
}

// The text a character key types. With Control held the platform already turned it into a
// control code (or nothing); the encoder gets the key's own character and applies Control itself.
QString keyText(const QKeyEvent* e, Qt::KeyboardModifiers mods) {
    QString text = e->text();
    const int key = e->key();
    const bool control = mods & kControlModifier;
    const bool unprintable =
        text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0) == QChar(0x7f);
    if ((control || unprintable) && key >= 0x20 && key < 0x7f) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            const bool upper = (mods & Qt::ShiftModifier) && !control;
            text = QChar((upper ? 'A' : 'a') + (key - Qt::Key_A));
        } else {
            text = QChar(key);
        }
    }
    if (!text.isEmpty() && text.at(0).unicode() < 0x20 && !control) return {};
    return text;
}

}  // namespace

TerminalTab::TerminalTab(TerminalSession* session, double fontSize, QWidget* parent)
    : QWidget(parent), _data(session), _tabData(qobject_cast<TerminalTabData*>(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _view = new TerminalView(session, this);
    _view->setFontSize(fontSize);
    layout->addWidget(_view, 1);
    // The suggestion strip floats over the view (it never takes space from it). Only a tab's
    // session has the history and the AI service it completes from (a pane has none).
    if (_tabData) {
        _ghostKey = new GhostTextOverlay(
            _tabData, _view, [this](const QString& text) { acceptSuggestion(text); }, this);
        _agent = new Agent(_tabData->aiService(), _agentHost(), this);
        onHashCommand = [this](const QString& request) { _agent->handleHashCommand(request); };
        // An answer that waits for the typed line to be emptied looks again as the screen changes.
        connect(_tabData, &TerminalSession::screenChanged, _agent, &Agent::promptChanged);
    }
    setFocusProxy(_view);

    openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    _view->keyRouter = [this](QKeyEvent* e, bool dryRun) {
        return routeKey(e, dryRun) != KeyRoute::NotHandled;
    };
    _view->onTap = [this](term::BufferPos pos) { onTap(pos.line, pos.column); };
    _view->linkAt = [this](term::BufferPos pos) { return linkSpanAt(pos.line, pos.column); };
    _view->onSecondaryTap = [this](term::BufferPos pos, QPoint globalPos) {
        showContextMenu(globalPos, pos.line);
    };
    _view->onSelectionMade = [this] { copySelectionToPrimary(); };
    _view->onMiddleTap = [this] { pastePrimary(); };
    _view->onCommitText = [this](const QString& text) { _data->writeToShell(text.toUtf8()); };
}

TerminalTab::~TerminalTab() = default;

bool TerminalTab::_cursorOnEmptyRow() const {
    const auto& t = *_data->terminal();
    if (t.cursorColumn() != 0) return false;
    return getLineText(t.cursorRow() + t.lineCount() - t.rows()).trimmed().isEmpty();
}

AgentHost TerminalTab::_agentHost() {
    // An answer may still arrive between the tab's close (dispose) and the view's deletion; the
    // closed tab then shows and sends nothing.
    auto open = [this] { return !_tabData->isDisposed(); };
    AgentHost host;
    host.writeToTerminal = [this, open](const QString& text) {
        if (!open()) return;
        // A message starts on a new line; the cursor may already stand at the start of an empty
        // one (the agent's waiting lines end with a line break), which then serves.
        QByteArray utf8 = text.toUtf8();
        if (utf8.startsWith("\r\n") && _cursorOnEmptyRow()) utf8.remove(0, 2);
        _tabData->terminal()->writeMessage(std::string_view(utf8.constData(), size_t(utf8.size())));
        _view->scrollToBottom();
    };
    host.writeToShell = [this, open](const QString& text) {
        if (open()) _tabData->writeToShell(text.toUtf8());
    };
    host.commandSent = [this, open](const QString& command) {
        if (open()) _tabData->commandEntered(command);
    };
    // Bracketed when the shell asked for it, so that a line break in the command does not run it.
    host.putOnInputLine = [this, open](const QString& text) {
        if (open()) _tabData->putOnInputLine(text);
    };
    // Before the shell's directory is known it is the one the shell started in.
    host.workingDirectory = [this] {
        return _tabData->cwd().isEmpty() ? QDir::homePath() : _tabData->cwd();
    };
    host.openPane = [this, open](const QString& position, double size, const QString& command,
                                 const QString& label, bool minimized) -> QString {
        if (!open()) return {};
        if (!onOpenPane) return QStringLiteral("panes are not available here");
        const panes::PaneOpenResult opened = onOpenPane(position, size, command, label, minimized);
        if (opened) return {};
        return opened.error.isEmpty() ? QStringLiteral("the pane could not be opened")
                                      : opened.error;
    };
    host.closePane = [this, open](const QString& label) {
        if (open() && onClosePane) onClosePane(label);
    };
    host.redraw = [this] { _view->update(); };
    host.atPrompt = [this] { return _tabData->atShellPrompt(TerminalSession::PromptScope::shell); };
    host.lineHoldsText = [this] { return !getCurrentLine().isEmpty(); };
    // With marks, the cursor in the command line of a new prompt; without, a line that shows a
    // prompt and nothing typed (the rows of a running command's output show none).
    host.freshPrompt = [this] {
        if (_tabData->shellMarks().active()) return _tabData->atShellPrompt();
        const term::TypedLine typed = term::readTypedLine(*_tabData->terminal());
        return !typed.prompt.empty() && typed.command.empty();
    };
    host.showWaiting = [this](const QString& note) {
        if (!_agentNote) {
            auto* label = new QLabel(_view);
            label->setObjectName(QStringLiteral("agentWaiting"));
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setStyleSheet(QStringLiteral(
                "QLabel { color: #8A8FA8; background: #1A1A2E; padding: 4px 12px; }"));
            _agentNote = label;
        }
        auto* label = static_cast<QLabel*>(_agentNote);
        label->setText(note);
        label->adjustSize();
        // Above the place of the suggestion strip, which may show at the same time.
        label->move(0, std::max(0, _view->height() - GhostTextOverlay::kHeight - label->height()));
        label->setVisible(!note.isEmpty());
        label->raise();
    };
    host.lastCommand = [this]() -> std::optional<agent::LastCommand> {
        const std::optional<CapturedRecord>& record = _tabData->lastCommandRecord();
        if (!record) return std::nullopt;
        return agent::lastCommandFrom(
            record->command, record->exitCode,
            historyview::displayText(QString::fromUtf8(record->output())));
    };
    // The shell answers the erase of the "#" line with its line editor's redraw ("\r", cursor
    // moves, erase to the end of the row) on whatever row the cursor is then: the agent writes
    // its lines only after that output has been shown (or after a short wait for a silent shell).
    host.afterShellEcho = [this](std::function<void()> then) {
        auto* waiter = new QObject(_agent);
        auto finish = [waiter, then, done = std::make_shared<bool>(false)] {
            if (*done) return;
            *done = true;
            waiter->deleteLater();
            then();
        };
        // outputArrived comes before the slice is shown: finish once the loop is back.
        connect(_tabData, &TerminalTabData::outputArrived, waiter,
                [waiter, finish] { QTimer::singleShot(0, waiter, finish); });
        QTimer::singleShot(kShellEchoWaitMs, waiter, finish);
    };
    return host;
}

void TerminalTab::setFontSize(double fontSize) {
    _view->setFontSize(fontSize);
}

double TerminalTab::fontSize() const {
    return _view->fontSize();
}

void TerminalTab::requestFocus() {
    _view->setFocus(Qt::OtherFocusReason);
}

TerminalTab::KeyRoute TerminalTab::routeKey(QKeyEvent* e, bool dryRun) {
    if (e->type() == QEvent::KeyRelease) {
        // Releases reach a program that asked for key event types, and nothing else.
        const auto& t = *_data->terminal();
        if (!(t.modes().keyboardFlags & term::kReportEventTypes) || e->isAutoRepeat())
            return KeyRoute::NotHandled;
        const KeyPress k{e, e->modifiers() & ~Qt::KeypadModifier, e->key(), false};
        return _keyToShell(k, dryRun).value_or(KeyRoute::NotHandled);
    }
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
        return KeyRoute::NotHandled;
    static constexpr KeyHandler kHandlers[] = {
        &TerminalTab::_keyForAgent,           // a proposal on offer, a request to cancel
        &TerminalTab::_keyRestartsShell,      // Enter in a tab whose shell has exited
        &TerminalTab::_keyBinding,            // tab commands and the view's shortcuts
        &TerminalTab::_keyHashRequest,        // Enter on a "#" line
        &TerminalTab::_keyAcceptsSuggestion,  // Tab with a suggestion on display
        &TerminalTab::_keyLeftToWindow,       // the window's own combinations
        &TerminalTab::_keyToShell,            // the key encoder and plain characters
    };
    const KeyPress k{e, e->modifiers() & ~Qt::KeypadModifier, e->key(), e->isAutoRepeat()};
    for (KeyHandler handler : kHandlers)
        if (const std::optional<KeyRoute> route = (this->*handler)(k, dryRun)) return *route;
    return KeyRoute::NotHandled;
}

// The agent decides which keys are its own (a proposal on offer takes every key at the prompt;
// Esc or Ctrl+C cancels a request under way); key-up and the like pass on.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyForAgent(const KeyPress& k, bool dryRun) {
    if (!_agent) return std::nullopt;
    agent::AgentKey key;
    using Kind = agent::AgentKey::Kind;
    if (k.key == Qt::Key_Return || k.key == Qt::Key_Enter)
        key.kind = Kind::enter;
    else if (k.key == Qt::Key_Escape)
        key.kind = Kind::escape;
    else if (k.key == Qt::Key_C && (k.mods & kControlModifier) && !(k.mods & kCommandModifier))
        key.kind = Kind::interrupt;
    else if (k.key == Qt::Key_E)
        key.kind = Kind::edit;
    key.text = k.event->text();
    key.repeat = k.repeat;
    // Only a key press acts; the shortcut check before it only asks.
    const bool act = !dryRun && k.event->type() == QEvent::KeyPress;
    if (!_agent->takeKey(key, !act)) return std::nullopt;
    return KeyRoute::TabHandler;
}

// A tab whose shell has exited starts a new one on Enter (key-down only). Panes have no tab
// session and stay as their command left them.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyRestartsShell(const KeyPress& k,
                                                                    bool dryRun) {
    if (k.repeat || (k.key != Qt::Key_Return && k.key != Qt::Key_Enter)) return std::nullopt;
    if (!_tabData || !_tabData->exitCode() || _tabData->isDisposed()) return std::nullopt;
    if (!dryRun) _tabData->restart();
    return KeyRoute::TabHandler;
}

// The terminal's part of the key binding table. A binding whose operation the window did not
// give passes the key on.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyBinding(const KeyPress& k, bool dryRun) {
    using chrome::KeyCommand;
    const chrome::KeyBinding* binding =
        chrome::findKeyBinding(chrome::KeyScope::Terminal, k.mods, k.key, k.repeat);
    if (!binding) return std::nullopt;
    const std::function<void()> action = _commandAction(binding->command);
    if (!action) return std::nullopt;
    if (!dryRun) action();
    switch (binding->command) {
        case KeyCommand::Copy:
        case KeyCommand::Paste:
        case KeyCommand::SelectScreen:
        case KeyCommand::ScrollPageUp:
        case KeyCommand::ScrollPageDown:
        case KeyCommand::PreviousPrompt:
        case KeyCommand::NextPrompt:
            return KeyRoute::ViewShortcut;
        default:
            return KeyRoute::TabHandler;
    }
}

std::function<void()> TerminalTab::_commandAction(chrome::KeyCommand command) {
    using chrome::KeyCommand;
    switch (command) {
        case KeyCommand::NewTab:
            if (!onNewTab) return {};
            return [this] { onNewTab(QString()); };
        case KeyCommand::CloseTab:
            return onCloseTab;
        case KeyCommand::PreviousTab:
            return onPrevTab;
        case KeyCommand::NextTab:
            return onNextTab;
        case KeyCommand::ZoomIn:
            return onZoomIn;
        case KeyCommand::ZoomOut:
            return onZoomOut;
        case KeyCommand::TogglePalette:
            return onTogglePalette;
        case KeyCommand::ToggleSidebar:
            return onToggleSidebar;
        case KeyCommand::Copy:
            return [this] { copySelection(); };
        case KeyCommand::Paste:
            return [this] { paste(); };
        case KeyCommand::SelectScreen:
            return [this] { selectScreen(); };
        case KeyCommand::ScrollPageUp:
        case KeyCommand::ScrollPageDown: {
            // A full-screen program pages itself: the keys go to it.
            const auto& t = *_data->terminal();
            if (t.isAlternateScreen()) return {};
            const int lines = command == KeyCommand::ScrollPageUp ? t.rows() : -t.rows();
            return [this, lines] { _view->scrollBy(lines); };
        }
        case KeyCommand::PreviousPrompt:
        case KeyCommand::NextPrompt: {
            // Only where the shell marked its prompts; otherwise the keys go on to the shell.
            const auto& t = *_data->terminal();
            if (t.isAlternateScreen() || !_hasPromptMarks()) return {};
            const bool back = command == KeyCommand::PreviousPrompt;
            return [this, back] { jumpToPrompt(back); };
        }
        default:
            return {};  // the window's own commands
    }
}

// Enter on a line typed as "#" and a request sends the request to the agent instead of the shell.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyHashRequest(const KeyPress& k, bool dryRun) {
    if (k.repeat || (k.key != Qt::Key_Return && k.key != Qt::Key_Enter) || !onHashCommand)
        return std::nullopt;
    // In an editor, a heredoc, `read` or a program the shell runs, the line is theirs.
    if (!_data->atShellPrompt()) return std::nullopt;
    const QString line = getCurrentLine();
    if (!line.startsWith(QLatin1Char('#')) || line.size() <= 2) return std::nullopt;
    if (!dryRun) onHashCommand(line.mid(1).trimmed());
    return KeyRoute::TabHandler;
}

// Tab with a suggestion on display types it; without one, Tab goes to the shell.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyAcceptsSuggestion(const KeyPress& k,
                                                                        bool dryRun) {
    if (k.repeat || (k.key != Qt::Key_Tab && k.key != Qt::Key_Backtab)) return std::nullopt;
    if (!_ghostKey || !_ghostKey->hasSuggestion()) return std::nullopt;
    if (!dryRun) _ghostKey->acceptSuggestion();
    return KeyRoute::TabHandler;
}

// Command combinations are the window's; they never reach the shell. So is Control+Shift with a
// letter the window binds (new tab, close tab, find); the other letters go to the program, as
// xterm sends them (the control code, or a report when the program asked for modified keys).
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyLeftToWindow(const KeyPress& k, bool) {
    if (k.mods & kCommandModifier) return KeyRoute::NotHandled;
    if (k.mods == (kControlModifier | Qt::ShiftModifier) && k.key >= Qt::Key_A &&
        k.key <= Qt::Key_Z &&
        chrome::findKeyBinding(chrome::KeyScope::Window, k.mods, k.key, k.repeat))
        return KeyRoute::NotHandled;
    return std::nullopt;
}

// The emulator's key encoder, then plain character input.
std::optional<TerminalTab::KeyRoute> TerminalTab::_keyToShell(const KeyPress& k, bool dryRun) {
    const auto& t = *_data->terminal();
    const term::Key tkey = encoderKey(k.event);
    const QString text = tkey == term::Key::Character ? keyText(k.event, k.mods) : QString();
    if (tkey == term::Key::Character && text.isEmpty()) return KeyRoute::NotHandled;
    const QByteArray utf8 = text.toUtf8();
    const std::string bytes =
        term::encodeKey(tkey, encoderModifiers(k.mods, k.key == Qt::Key_Backtab),
                        std::string_view(utf8.constData(), size_t(utf8.size())), t.modes(),
                        k.event->type() == QEvent::KeyRelease ? term::KeyEventType::Release
                        : k.repeat                            ? term::KeyEventType::Repeat
                                                              : term::KeyEventType::Press);
    if (bytes.empty()) return KeyRoute::NotHandled;
    if (!dryRun) {
        // The line as it stands when Enter sends it is the command the next record belongs to.
        // A full-screen program's lines are not commands.
        if (tkey == term::Key::Enter && !t.isAlternateScreen() &&
            k.event->type() != QEvent::KeyRelease) {
            _data->commandEntered(getCurrentLine());
            if (_agent) _agent->lineEntered();  // answers asked at the old prompt are dropped
        }
        _data->writeToShell(bytes);
        _view->scrollToBottom();  // typing returns to the live screen
    }
    const bool plain =
        tkey == term::Key::Character && !(k.mods & (kControlModifier | Qt::AltModifier));
    return plain ? KeyRoute::Character : KeyRoute::Encoder;
}

void TerminalTab::acceptSuggestion(const QString& text) {
    _data->writeToShell(text.toUtf8());
}

QString TerminalTab::getCurrentLine() const {
    const std::string command = term::typedCommand(*_data->terminal());
    return QString::fromUtf8(command.data(), qsizetype(command.size()));
}

QString TerminalTab::getLineText(int bufferLine) const {
    const auto& t = *_data->terminal();
    if (bufferLine < 0 || bufferLine >= t.lineCount()) return {};
    const term::LineRef line = t.line(bufferLine);
    std::u32string chars;
    chars.reserve(size_t(line.columns));
    for (int c = 0; c < line.columns; ++c)
        chars.push_back(line.cells[c].ch == 0 ? U' ' : line.cells[c].ch);
    return QString::fromUcs4(chars.data(), qsizetype(chars.size()));
}

bool TerminalTab::isOpenableHyperlink(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    if (scheme != QLatin1String("file")) return false;
    const QString host = url.host().toLower();
    return host.isEmpty() || host == QLatin1String("localhost") ||
           host == QSysInfo::machineHostName().toLower();
}

QString TerminalTab::linkAt(int bufferLine, int column) const {
    const std::optional<TerminalView::LinkSpan> span = linkSpanAt(bufferLine, column);
    return span ? span->target : QString();
}

std::optional<TerminalView::LinkSpan> TerminalTab::linkSpanAt(int bufferLine, int column) const {
    const auto& t = *_data->terminal();
    if (bufferLine < 0 || bufferLine >= t.lineCount()) return std::nullopt;
    const term::LineRef line = t.line(bufferLine);
    // A marked hyperlink: the run of cells that carry it.
    if (column >= 0 && column < line.columns) {
        const uint16_t id = line.cells[column].link;
        const std::string_view target = id ? t.hyperlink(id) : std::string_view();
        if (!target.empty()) {
            const QString uri = QString::fromUtf8(target.data(), qsizetype(target.size()));
            if (!isOpenableHyperlink(uri)) return std::nullopt;
            int start = column;
            int end = column + 1;
            while (start > 0 && line.cells[start - 1].link == id) --start;
            while (end < line.columns && line.cells[end].link == id) ++end;
            return TerminalView::LinkSpan{bufferLine, start, end, uri, uri};
        }
    }
    const QString text = getLineText(bufferLine);
    if (text.isEmpty()) return std::nullopt;
    // Characters outside the Basic Multilingual Plane take two UTF-16 units: map units to columns.
    std::vector<int> columnOf(size_t(text.size()) + 1);
    int col = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        columnOf[size_t(i)] = col;
        if (!text.at(i).isHighSurrogate()) ++col;
    }
    columnOf[size_t(text.size())] = col;
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int start = columnOf[size_t(m.capturedStart())];
        const int end = columnOf[size_t(m.capturedEnd())];  // one past the last character
        if (start <= column && end >= column) {
            return TerminalView::LinkSpan{bufferLine, start, end, m.captured(), QString()};
        }
    }
    return std::nullopt;
}

void TerminalTab::onTap(int bufferLine, int column) {
    const QString url = linkAt(bufferLine, column);
    if (!url.isEmpty() && openUrl) openUrl(url);
}

QMenu* TerminalTab::buildContextMenu(QWidget* parent, std::optional<int> bufferLine) {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint |
                         Qt::NoDropShadowWindowHint);
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: #1E1E36; border-radius: 6px; padding: 4px 0; }"
                       "QMenu::item { min-height: 32px; max-height: 32px; padding: 0 16px 0 12px;"
                       "  color: rgba(255,255,255,179); font-size: 12pt; background: transparent; }"
                       "QMenu::item:selected { background: rgba(124,58,237,51); }"
                       "QMenu::item:disabled { color: rgba(255,255,255,77); }"));
    // The text after the tab shows at the right as the shortcut's label; it binds no key.
    QAction* copy =
        menu->addAction(QStringLiteral("Copy\t") + chrome::shortcutLabel(QStringLiteral("Cmd+C")));
    copy->setObjectName(QStringLiteral("Copy"));
    copy->setEnabled(_data->selection() && !_data->selection()->isEmpty());
    connect(copy, &QAction::triggered, this, &TerminalTab::copySelection);
    // Where the shell marks its commands: the output of the command under the pointer.
    if (bufferLine && _hasPromptMarks()) {
        QAction* copyOutput = menu->addAction(QStringLiteral("Copy Output"));
        copyOutput->setObjectName(QStringLiteral("Copy Output"));
        const int line = *bufferLine;
        copyOutput->setEnabled(!commandOutputAt(line).isEmpty());
        connect(copyOutput, &QAction::triggered, this, [this, line] { copyOutputAt(line); });
    }
    QAction* pasteAction =
        menu->addAction(QStringLiteral("Paste\t") + chrome::shortcutLabel(QStringLiteral("Cmd+V")));
    pasteAction->setObjectName(QStringLiteral("Paste"));
    connect(pasteAction, &QAction::triggered, this, &TerminalTab::paste);
    QAction* clear = menu->addAction(QStringLiteral("Clear Selection"));
    clear->setObjectName(QStringLiteral("Clear Selection"));
    connect(clear, &QAction::triggered, this, &TerminalTab::clearSelection);
    return menu;
}

void TerminalTab::showContextMenu(const QPoint& globalPos, std::optional<int> bufferLine) {
    QMenu* menu = buildContextMenu(this, bufferLine);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void TerminalTab::copySelection() {
    if (!_data->selection() || _data->selection()->isEmpty()) return;
    const std::string text = _data->selection()->text();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void TerminalTab::copySelectionToPrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !_data->selection() || _data->selection()->isEmpty())
        return;
    const std::string text = _data->selection()->text();
    clipboard->setText(QString::fromUtf8(text.data(), qsizetype(text.size())),
                       QClipboard::Selection);
}

void TerminalTab::pastePrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QString text = clipboard->text(QClipboard::Selection);
    if (!text.isEmpty()) pasteText(text);
}

void TerminalTab::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    pasteText(text);
}

void TerminalTab::pasteText(const QString& text) {
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    _data->writeToShell(term::encodePaste(std::string_view(utf8.constData(), size_t(utf8.size())),
                                          _data->terminal()->modes()));
    clearSelection();
    _view->scrollToBottom();
}

void TerminalTab::clearSelection() {
    if (_data->selection()) _data->selection()->clear();
    _view->update();
}

bool TerminalTab::_hasPromptMarks() const {
    return _tabData && _tabData->shellMarks().promptStart().has_value();
}

bool TerminalTab::jumpToPrompt(bool previous) {
    const auto& t = *_data->terminal();
    const int top = _view->topBufferLine();
    const std::optional<int> target =
        previous ? term::previousPromptLine(t, top) : term::nextPromptLine(t, top);
    const int bottomTop = t.lineCount() - t.rows();
    if (!target || *target > bottomTop) {
        if (previous || _view->scrollOffset() == 0) return false;
        _view->scrollToBottom();
        return true;
    }
    _view->scrollBy(top - *target);
    return true;
}

QString TerminalTab::commandOutputAt(int bufferLine) const {
    const std::string text = term::commandOutputText(*_data->terminal(), bufferLine);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void TerminalTab::copyOutputAt(int bufferLine) {
    const QString text = commandOutputAt(bufferLine);
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalTab::selectScreen() {
    if (_data->selection()) _data->selection()->selectScreen();
    _view->update();
}

}  // namespace pellwyn
