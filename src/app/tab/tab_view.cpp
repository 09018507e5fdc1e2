#include "app/tab/tab_view.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "app/tab/ghost_text.h"
#include "app/tab/tab_agent_host.h"
#include "app/terminal_view.h"
#include "core/agent/agent.h"
#include "core/terminal/command_line.h"
#include "core/terminal/input_encoder.h"
#include "core/terminal/shell_prompt.h"

namespace pellwyn::tab {

using chrome::kCommandModifier, chrome::kControlModifier;

using agent::Agent;

namespace {

const QRegularExpression& urlPattern() {
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"\\x00-\\x1f]+"));
    return re;
}

}  // namespace

TabView::TabView(TerminalSession* session, double fontSize, QWidget* parent)
    : QWidget(parent), _data(session), _tabData(qobject_cast<TabSession*>(session)) {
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
        _agent = new Agent(_tabData->aiService(),
                           std::make_unique<TabAgentHost>(
                               _tabData, _view, TabAgentHost::WindowPanes{onOpenPane, onClosePane}),
                           this);
        onHashCommand = [this](const QString& request) { _agent->handleHashCommand(request); };
        // An answer that waits for the typed line to be emptied looks again as the screen changes.
        connect(_tabData, &TerminalSession::screenChanged, _agent, &Agent::promptChanged);
    }
    setFocusProxy(_view);

    openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    // The steps a key press is offered to, in order.
    _keys.setSteps(
        {
            [this](const KeyPress& k) { return _keyForAgent(k); },       // a proposal, a cancel
            [this](const KeyPress& k) { return _keyRestartsShell(k); },  // Enter, shell exited
            [this](const KeyPress& k) { return _keyBinding(k); },  // tab commands, view shortcuts
            [this](const KeyPress& k) { return _keyHashRequest(k); },        // Enter on "#"
            [this](const KeyPress& k) { return _keyAcceptsSuggestion(k); },  // Tab, suggestion
            [this](const KeyPress& k) { return _keyLeftToWindow(k); },       // the window's keys
            [this](const KeyPress& k) { return _keyToShell(k); },  // encoder, plain characters
        },
        [this](const KeyPress& k) { return _keyReleased(k); });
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

TabView::~TabView() {
    // The agent's host reaches into this tab's view and window operations: it goes first.
    delete _agent;
}

void TabView::setFontSize(double fontSize) {
    _view->setFontSize(fontSize);
}

double TabView::fontSize() const {
    return _view->fontSize();
}

void TabView::requestFocus() {
    _view->setFocus(Qt::OtherFocusReason);
}

TabView::KeyRoute TabView::routeKey(QKeyEvent* e, bool dryRun) {
    return _keys.route(e, dryRun);
}

namespace {
KeyDecision decided(KeyRoute route, std::function<void()> act = {}) {
    return KeyDecision{route, std::move(act)};
}
}  // namespace

// The agent decides which keys are its own (a proposal on offer takes every key at the prompt;
// Esc or Ctrl+C cancels a request under way); key-up and the like pass on.
std::optional<KeyDecision> TabView::_keyForAgent(const KeyPress& k) {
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
    if (!_agent->takeKey(key, true)) return std::nullopt;
    // The agent acts on the press itself.
    return decided(KeyRoute::TabHandler, [agent = QPointer<Agent>(_agent), key] {
        if (agent) agent->takeKey(key);
    });
}

// A tab whose shell has exited starts a new one on Enter (key-down only). Panes have no tab
// session and stay as their command left them.
std::optional<KeyDecision> TabView::_keyRestartsShell(const KeyPress& k) {
    if (k.repeat || (k.key != Qt::Key_Return && k.key != Qt::Key_Enter)) return std::nullopt;
    if (!_tabData || !_tabData->exitCode() || _tabData->isDisposed()) return std::nullopt;
    return decided(KeyRoute::TabHandler, [this] { _tabData->restart(); });
}

// The terminal's part of the key binding table. A binding whose operation the window did not
// give passes the key on.
std::optional<KeyDecision> TabView::_keyBinding(const KeyPress& k) {
    using chrome::KeyCommand;
    const chrome::KeyBinding* binding =
        chrome::findKeyBinding(chrome::KeyScope::Terminal, k.mods, k.key, k.repeat);
    if (!binding) return std::nullopt;
    std::function<void()> action = _commandAction(binding->command);
    if (!action) return std::nullopt;
    switch (binding->command) {
        case KeyCommand::Copy:
        case KeyCommand::Paste:
        case KeyCommand::SelectScreen:
        case KeyCommand::ScrollPageUp:
        case KeyCommand::ScrollPageDown:
        case KeyCommand::PreviousPrompt:
        case KeyCommand::NextPrompt:
            return decided(KeyRoute::ViewShortcut, std::move(action));
        default:
            return decided(KeyRoute::TabHandler, std::move(action));
    }
}
std::function<void()> TabView::_commandAction(chrome::KeyCommand command) {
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
std::optional<KeyDecision> TabView::_keyHashRequest(const KeyPress& k) {
    if (k.repeat || (k.key != Qt::Key_Return && k.key != Qt::Key_Enter) || !onHashCommand)
        return std::nullopt;
    // In an editor, a heredoc, `read` or a program the shell runs, the line is theirs.
    if (!_data->atShellPrompt()) return std::nullopt;
    const QString line = getCurrentLine();
    if (!line.startsWith(QLatin1Char('#')) || line.size() <= 2) return std::nullopt;
    return decided(KeyRoute::TabHandler,
                   [this, request = line.mid(1).trimmed()] { onHashCommand(request); });
}

// Tab with a suggestion on display types it; without one, Tab goes to the shell.
std::optional<KeyDecision> TabView::_keyAcceptsSuggestion(const KeyPress& k) {
    if (k.repeat || (k.key != Qt::Key_Tab && k.key != Qt::Key_Backtab)) return std::nullopt;
    if (!_ghostKey || !_ghostKey->hasSuggestion()) return std::nullopt;
    return decided(KeyRoute::TabHandler, [this] { _ghostKey->acceptSuggestion(); });
}

// Command combinations are the window's; they never reach the shell. So is Control+Shift with a
// letter the window binds (new tab, close tab, find); the other letters go to the program, as
// xterm sends them (the control code, or a report when the program asked for modified keys).
std::optional<KeyDecision> TabView::_keyLeftToWindow(const KeyPress& k) {
    if (k.mods & kCommandModifier) return decided(KeyRoute::NotHandled);
    if (k.mods == (kControlModifier | Qt::ShiftModifier) && k.key >= Qt::Key_A &&
        k.key <= Qt::Key_Z &&
        chrome::findKeyBinding(chrome::KeyScope::Window, k.mods, k.key, k.repeat))
        return decided(KeyRoute::NotHandled);
    return std::nullopt;
}

// The emulator's key encoder, then plain character input.
std::optional<KeyDecision> TabView::_keyToShell(const KeyPress& k) {
    const auto& t = *_data->terminal();
    EncodedKey encoded = encodeKey(k, t.modes());
    if (encoded.bytes.empty()) return decided(KeyRoute::NotHandled);
    // The line as it stands when Enter sends it is the command the next record belongs to. A
    // full-screen program's lines are not commands.
    const bool entersLine = encoded.key == term::Key::Enter && !t.isAlternateScreen() && !k.release;
    return decided(encoded.plainText ? KeyRoute::Character : KeyRoute::Encoder,
                   [this, entersLine, bytes = std::move(encoded.bytes)] {
                       if (entersLine) {
                           _data->commandEntered(getCurrentLine());
                           // answers asked at the old prompt are dropped
                           if (_agent) _agent->lineEntered();
                       }
                       _data->writeToShell(bytes);
                       _view->scrollToBottom();  // typing returns to the live screen
                   });
}

std::optional<KeyDecision> TabView::_keyReleased(const KeyPress& k) {
    const auto& t = *_data->terminal();
    if (!(t.modes().keyboardFlags & term::kReportEventTypes) || k.event->isAutoRepeat())
        return std::nullopt;
    return _keyToShell(k);
}

void TabView::acceptSuggestion(const QString& text) {
    _data->writeToShell(text.toUtf8());
}

QString TabView::getCurrentLine() const {
    const std::string command = term::typedCommand(*_data->terminal());
    return QString::fromUtf8(command.data(), qsizetype(command.size()));
}

QString TabView::getLineText(int bufferLine) const {
    return bufferLineText(*_data->terminal(), bufferLine);
}

bool TabView::isOpenableHyperlink(const QString& uri) {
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

QString TabView::linkAt(int bufferLine, int column) const {
    const std::optional<TerminalView::LinkSpan> span = linkSpanAt(bufferLine, column);
    return span ? span->target : QString();
}

std::optional<TerminalView::LinkSpan> TabView::linkSpanAt(int bufferLine, int column) const {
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

void TabView::onTap(int bufferLine, int column) {
    const QString url = linkAt(bufferLine, column);
    if (!url.isEmpty() && openUrl) openUrl(url);
}

QMenu* TabView::buildContextMenu(QWidget* parent, std::optional<int> bufferLine) {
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
    connect(copy, &QAction::triggered, this, &TabView::copySelection);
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
    connect(pasteAction, &QAction::triggered, this, &TabView::paste);
    QAction* clear = menu->addAction(QStringLiteral("Clear Selection"));
    clear->setObjectName(QStringLiteral("Clear Selection"));
    connect(clear, &QAction::triggered, this, &TabView::clearSelection);
    return menu;
}

void TabView::showContextMenu(const QPoint& globalPos, std::optional<int> bufferLine) {
    QMenu* menu = buildContextMenu(this, bufferLine);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void TabView::copySelection() {
    if (!_data->selection() || _data->selection()->isEmpty()) return;
    const std::string text = _data->selection()->text();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void TabView::copySelectionToPrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !_data->selection() || _data->selection()->isEmpty())
        return;
    const std::string text = _data->selection()->text();
    clipboard->setText(QString::fromUtf8(text.data(), qsizetype(text.size())),
                       QClipboard::Selection);
}

void TabView::pastePrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QString text = clipboard->text(QClipboard::Selection);
    if (!text.isEmpty()) pasteText(text);
}

void TabView::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    pasteText(text);
}

void TabView::pasteText(const QString& text) {
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    _data->writeToShell(term::encodePaste(std::string_view(utf8.constData(), size_t(utf8.size())),
                                          _data->terminal()->modes()));
    clearSelection();
    _view->scrollToBottom();
}

void TabView::clearSelection() {
    if (_data->selection()) _data->selection()->clear();
    _view->update();
}

bool TabView::_hasPromptMarks() const {
    return _tabData && _tabData->shellMarks().promptStart().has_value();
}

bool TabView::jumpToPrompt(bool previous) {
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

QString TabView::commandOutputAt(int bufferLine) const {
    const std::string text = term::commandOutputText(*_data->terminal(), bufferLine);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void TabView::copyOutputAt(int bufferLine) {
    const QString text = commandOutputAt(bufferLine);
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TabView::selectScreen() {
    if (_data->selection()) _data->selection()->selectScreen();
    _view->update();
}

}  // namespace pellwyn::tab
