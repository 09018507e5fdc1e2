#include "app/shell_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/chrome/confirm_question.h"
#include "app/chrome/main_area.h"
#include "app/chrome/notice_bar.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/chrome/toolbar.h"
#include "app/chrome/window_frame.h"
#include "app/panels/command_palette.h"
#include "app/panels/diff_pane.h"
#include "app/panels/file_revert.h"
#include "app/panels/search_overlay.h"
#include "app/panels/session_browser.h"
#include "app/panels/sidebar_panel.h"
#include "app/panes/pane_layout.h"
#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app/theme.h"
#include "core/ai/ai_service.h"
#include "core/ai/env_file.h"
#include "core/capture/cwd_resolver.h"
#include "core/diff/diff_watcher.h"
#include "core/pty/pty.h"
#include "core/pty/shell_integration.h"
#include "core/store/buffer_store.h"
#include "core/text/shell_word.h"

namespace pellwyn {

using ai::AiProvider;
using ai::AiService;
using ai::settingValue;
using capture::CommandCapture;
using capture::CwdResolver;
using panes::createPane;
using panes::PaneInfo;
using panes::PaneLayout;
using panes::PaneOpenResult;
using panes::PaneStartResult;

ShellWindow::ShellWindow(QWidget* parent) : ShellWindow(Options{}, parent) {}

ShellWindow::ShellWindow(const Options& options, QWidget* parent)
    : QWidget(parent), _options(options) {
    _startFirstShell();
    setWindowTitle(QStringLiteral("Pellwyn"));
    resize(1100, 720);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::color(theme::kWindowBackground));
    setPalette(pal);

    const QString home = qEnvironmentVariable("HOME");
    _currentCwd = home.isEmpty() ? QStringLiteral("/") : home;

    _redrawTimer = new QTimer(this);
    _redrawTimer->setSingleShot(true);
    _redrawTimer->setInterval(kRedrawSoonMs);
    connect(_redrawTimer, &QTimer::timeout, this, [this] {
        if (_wholeRedrawPending)
            redraw();
        else
            _refreshTabs();
    });
    _fileRevert = new panels::FileRevert(
        _options.moveToTrash ? _options.moveToTrash
                             : [](const QString& path) { return QFile::moveToTrash(path); },
        [this](const QString& error) { _showRevertError(error); },
        [this] {
            if (_diffWatcher) _diffWatcher->refresh();
        },
        this);
    _cwdResolver = new CwdResolver(this);
    _diffDirectoryChoice = std::make_unique<diff::WatchDirectoryChoice>(
        [this](qint64 pid, diff::WatchDirectoryChoice::Answer done) {
            _cwdResolver->resolve(pid, std::move(done));
        },
        [this](const QString& directory, diff::WatchDirectoryChoice::Answer done) {
            _cwdResolver->findGitRoot(directory, std::move(done));
        });

    // Held back while the history store still works on the burst's records.
    _memoryRelease = std::make_unique<QuietMemoryRelease>(
        [this] { return _bufferStore && !_bufferStore->isIdle(); },
        [this] {
            for (const Tab& t : _tabs) t.session->releaseSpareMemory();
        });

    // The chrome calls back into the window's operations; it never sees the window's fields.
    chrome::WindowOperations ops;
    ops.addTab = [this] { addTab(); };
    ops.closeActiveTab = [this] { requestCloseTab(_activeTab); };
    ops.quit = [this] { quit(); };
    ops.toggleSearch = [this] { toggleSearch(); };
    ops.togglePalette = [this] { togglePalette(); };
    ops.toggleSidebar = [this] { toggleSidebar(); };
    ops.toggleSessionBrowser = [this] { toggleSessionBrowser(); };
    ops.showSessionBrowser = [this] { setSessionBrowserShown(true); };
    ops.toggleDiffPane = [this] { toggleDiffPane(); };
    ops.splitHorizontal = [this] { splitHorizontal(); };
    ops.splitVertical = [this] { splitVertical(); };
    ops.focusLeft = [this] { moveFocus(panes::FocusDirection::Left); };
    ops.focusRight = [this] { moveFocus(panes::FocusDirection::Right); };
    ops.focusUp = [this] { moveFocus(panes::FocusDirection::Up); };
    ops.focusDown = [this] { moveFocus(panes::FocusDirection::Down); };
    chrome::TabBarOperations tabOps;
    tabOps.addTab = [this] { addTab(); };
    tabOps.activateTab = [this](int index) { activateTab(index); };
    tabOps.closeTab = [this](int index) { requestCloseTab(index); };
    tabOps.renameTab = [this](int index) { renameTab(index); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Shown for the whole session when the history database cannot be opened.
    _noticeBar = new chrome::NoticeBar(theme::noticePalette(), this);
    column->addWidget(_noticeBar);

    _frame = new chrome::WindowFrame(ops, tabOps, this);
    column->addWidget(_frame, 1);

    // The terminals and their overlays are the pane layout's main area.
    _paneLayout = new PaneLayout(_frame->mainArea()->terminalStack());
    _frame->mainArea()->setPaneLayout(_paneLayout);
    _paneLayout->onClose = [this](const QString& id) { closePaneById(id); };
    // Keys work in a pane as in a tab; the tab commands act on the window's tabs, and closing
    // closes the active tab.
    _paneLayout->onViewCreated = [this](tab::TabView* view) {
        _connectWindowCommands(view, [this] { requestCloseTab(_activeTab); });
    };
    connect(_paneLayout, &PaneLayout::focusReleased, this, &ShellWindow::focusActiveTab);

    // The sidebar shows the window's directory and types its commands into the active tab.
    _sidebar =
        new panels::SidebarPanel([this](const QString& command) { runInActiveTab(command); });
    _sidebar->setCwd(_currentCwd);
    _frame->mainArea()->setSidebar(_sidebar);
    _refreshChrome();
}

ShellWindow::~ShellWindow() {
    shutdown();
    // Views go before the sessions they show.
    for (Tab& t : _tabs) {
        delete t.view;
        t.view = nullptr;
    }
    _tabs.clear();
    _paneLayout->clear();
    _bottomPanes.clear();
    _rightPanes.clear();
    // The store lets the worker finish what was issued (bounded), then stops it.
    _bufferStore.reset();
    _aiService.reset();
}

QString ShellWindow::storeNotice() const {
    return _storeNotice;
}

std::vector<tab::TabSession*> ShellWindow::tabs() const {
    std::vector<tab::TabSession*> sessions;
    sessions.reserve(_tabs.size());
    for (const Tab& t : _tabs) sessions.push_back(t.session.get());
    return sessions;
}

tab::TabSession* ShellWindow::tab(int index) const {
    return index >= 0 && index < tabCount() ? _tabs[size_t(index)].session.get() : nullptr;
}

tab::TabView* ShellWindow::tabView(int index) const {
    return index >= 0 && index < tabCount() ? _tabs[size_t(index)].view : nullptr;
}

// ------------------------------------------------------------------------------------ layout

chrome::Toolbar* ShellWindow::toolbar() const {
    return _frame->toolbar();
}

chrome::TabBar* ShellWindow::tabBar() const {
    return _frame->tabBar();
}

chrome::MainArea* ShellWindow::mainArea() const {
    return _frame->mainArea();
}

chrome::StatusBar* ShellWindow::statusBar() const {
    return _frame->statusBar();
}

void ShellWindow::redrawSoon() {
    _wholeRedrawPending = true;
    if (!_redrawTimer->isActive()) _redrawTimer->start();
}

void ShellWindow::_refreshTabsSoon() {
    if (!_redrawTimer->isActive()) _redrawTimer->start();
}

bool ShellWindow::redrawPending() const {
    return _redrawTimer->isActive();
}

void ShellWindow::redraw() {
    _redrawTimer->stop();
    _wholeRedrawPending = false;
    std::vector<QWidget*> views;
    views.reserve(_tabs.size());
    for (const Tab& t : _tabs) views.push_back(t.view);
    _frame->mainArea()->terminalStack()->setTabViews(views, _activeTab);
    for (const Tab& t : _tabs) t.view->setFontSize(_fontSize);
    _syncHistoryPanels();
    std::vector<PaneInfo*> bottom;
    std::vector<PaneInfo*> right;
    for (const auto& p : _bottomPanes) bottom.push_back(p.get());
    for (const auto& p : _rightPanes) right.push_back(p.get());
    _paneLayout->setPanes(bottom, right, _fontSize);
    _refreshPalette();
    _refreshChrome();
    emit changed();
}

// A tab's title or activity shows in its chip and in the palette's list of tabs, nowhere else.
void ShellWindow::_refreshTabs() {
    _refreshTabBar();
    if (_showPalette) _refreshPalette();
    emit changed();
}

// Brings the chrome in line with the window's state; runs at every change.
void ShellWindow::_refreshChrome() {
    // Only on the change: becoming ready hands the keyboard focus to the chrome until a terminal
    // asks for it, and a window that is not active has no focus widget to tell it a terminal
    // already did, so doing it at every redraw would take the focus from the active terminal.
    if (_frame->isReady() != _storeReady) _frame->setReady(_storeReady);
    _refreshTabBar();

    _sidebar->setCwd(_currentCwd);
    _frame->mainArea()->setSidebarVisible(_showSidebar);
    _placeDiffPane();

    chrome::StatusBarState status;
    status.tabCount = tabCount();
    status.currentCwd = _currentCwd;
    if (_aiService) {
        status.aiKeyConfigured = _aiService->hasKey();
        const AiProvider provider = _aiService->provider();
        status.provider = provider == AiProvider::openai ? chrome::AiProviderKind::OpenAI
                                                         : chrome::AiProviderKind::Anthropic;
        status.averageLatencyMs = _aiService->avgLatencies()[provider];
        if (!_aiService->usesDefaultModel(provider)) status.model = _aiService->model(provider);
        status.notices = _aiService->configurationNotices();
    }
    _frame->statusBar()->refresh(status);
}

void ShellWindow::_refreshTabBar() {
    std::vector<QString> titles;
    std::vector<QString> directories;
    for (const Tab& t : _tabs) {
        titles.push_back(t.session->title());
        directories.push_back(t.session->cwd());
    }
    const std::vector<QString> shown = chrome::distinctTabTitles(titles, directories);
    std::vector<chrome::TabChipInfo> chips;
    chips.reserve(_tabs.size());
    for (size_t i = 0; i < _tabs.size(); ++i)
        chips.push_back({shown[i], _tabs[i].session->hasActivity()});
    _frame->tabBar()->setTabs(chips, _activeTab);
}

// The status bar counts the records the history holds (counted, not loaded); it decides when to
// ask.
void ShellWindow::_queryBufferCount(std::function<void(std::optional<int>)> answer) {
    if (!_bufferStore) {
        answer(std::nullopt);
        return;
    }
    _bufferStore->countBuffers(
        [answer = std::move(answer)](const store::StoreResult<int>& result) {
            answer(result ? std::optional<int>(*result) : std::nullopt);
        },
        this);
}

// ------------------------------------------------------------------------------------ history
// panels

// The search overlay and the session browser exist while their flags are set: each opening starts
// with an empty field and a fresh list, and hiding one discards it. When the last overlay goes,
// the keyboard goes back to the active terminal.
void ShellWindow::_syncHistoryPanels() {
    using chrome::OverlayLayer;
    chrome::TerminalStack* stack = _frame->mainArea()->terminalStack();
    bool closed = false;
    const bool search = _showSearch && _bufferStore;
    if (search != (stack->overlay(OverlayLayer::Search) != nullptr)) {
        panels::SearchOverlay* overlay = nullptr;
        if (search) {
            overlay = new panels::SearchOverlay(_bufferStore.get(), [this] { toggleSearch(); });
            // "This directory" and "this session" are the active tab's.
            if (const tab::TabSession* t = tab(_activeTab))
                overlay->setScope(t->cwd(), t->sessionId());
            overlay->onPutCommand = [this](const QString& command) { putOnActiveTabLine(command); };
        }
        stack->setOverlay(OverlayLayer::Search, overlay);
        closed = closed || !search;
    }
    const bool browser = _showSessionBrowser && _bufferStore;
    if (browser != (stack->overlay(OverlayLayer::SessionBrowser) != nullptr)) {
        stack->setOverlay(
            OverlayLayer::SessionBrowser,
            browser ? new panels::SessionBrowser(
                          _bufferStore.get(), [this] { setSessionBrowserShown(false); },
                          [this](const QString& directory) { reopenInDirectory(directory); })
                    : nullptr);
        closed = closed || !browser;
    }
    if (closed && !stack->overlay(OverlayLayer::Search) &&
        !stack->overlay(OverlayLayer::SessionBrowser) && !stack->overlay(OverlayLayer::Palette))
        focusActiveTab();
}

// ------------------------------------------------------------------------------------ life cycle

void ShellWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    _initStore();
    _startControl();
}

void ShellWindow::_startControl() {
    _shellControl = std::make_unique<ShellControl>(
        [this] { return tabs(); }, [this] { return _activeTab; },
        [this](const QString& directory) { return addTab(directory); },
        [this](int index) { activateTab(index); });
    const QString path = settingValue(QStringLiteral("PELLWYN_CONTROL_SOCKET"),
                                      QProcessEnvironment::systemEnvironment())
                             .value_or(QString());
    if (const std::optional<QString> error = _shellControl->control().start(path)) {
        _controlNotice = chrome::controlOffNotice(*error);
        _noticeBar->addNotice(_controlNotice);
    }
}

void ShellWindow::_settleShellIntegration() {
    // bash, zsh and fish tabs load the shell integration unless the setting turns it off.
    if (_options.tab.shellIntegrationDir) return;
    const std::optional<QString> setting =
        settingValue(QString::fromLatin1(pty::kShellIntegrationSetting),
                     QProcessEnvironment::systemEnvironment());
    std::optional<std::string> dir;
    if (!setting || setting->trimmed() != QLatin1String("0"))
        dir = pty::findShellIntegrationDir(QCoreApplication::applicationDirPath().toStdString(),
                                           PELLWYN_SHELL_INTEGRATION_SOURCE_DIR);
    _options.tab.shellIntegrationDir = dir.value_or(std::string());
}

void ShellWindow::_startFirstShell() {
    _settleShellIntegration();
    if (_options.tab.launcher) return;  // a window whose tabs start their programs otherwise
    const pty::PtyOptions early = tab::TabSession::shellStartOptions(
        tab::TabSession::shellProgram(), std::nullopt, tab::TabSession::kInitialColumns,
        tab::TabSession::kInitialRows, *_options.tab.shellIntegrationDir);
    pty::PtyStartResult started = pty::Pty::start(early);
    if (!started.pty) return;  // the tab tries again, and reports why
    started.pty->setReadingPaused(true);
    _firstShell = std::make_shared<std::unique_ptr<pty::Pty>>(std::move(started.pty));
    // Handed to the tab that asks for exactly that shell while it still runs; every other start
    // (a fallback shell, a restart, later tabs) is a new one.
    _options.tab.launcher = [held = _firstShell, early](
                                const pty::PtyOptions& options,
                                QString& error) -> std::unique_ptr<pty::PtyLike> {
        if (*held && (*held)->isRunning() && options.program == early.program &&
            options.argv0 == early.argv0 && options.arguments == early.arguments &&
            options.environment == early.environment &&
            options.workingDirectory == early.workingDirectory &&
            options.columns == early.columns && options.rows == early.rows) {
            std::unique_ptr<pty::Pty> shell = std::move(*held);
            shell->setReadingPaused(false);  // what it printed so far follows in the next turn
            return shell;
        }
        held->reset();
        pty::PtyStartResult fresh = pty::Pty::start(options);
        error = fresh.error;
        return std::move(fresh.pty);
    };
}

void ShellWindow::_initStore() {
    // The window shows only its loading view until the store has answered.
    _bufferStore = std::make_unique<store::BufferStore>();
    // Writes that fail once the file is open (locked by another program past the busy timeout, a
    // full disk) lose history: the status bar says so from the first one on, and its tooltip
    // keeps the count. The terminals go on as before.
    connect(_bufferStore.get(), &store::BufferStore::writeFailed, this,
            [this](const QString& error) {
                _frame->statusBar()->showStoreFailure(_bufferStore->failedWrites(), error);
            });
    connect(_bufferStore.get(), &store::BufferStore::writesRecovered, this,
            [this] { _frame->statusBar()->clearStoreFailure(); });
    // The database file was deleted (or replaced) while the window ran: the records from then on
    // go to a new file, and the user hears that the old history is gone from this path.
    connect(_bufferStore.get(), &store::BufferStore::fileRemoved, this,
            [this](bool recording, const QString& error) {
                _noticeBar->addNotice(chrome::historyFileRemovedNotice(recording, error));
            });
    // A stored record changes the count even when nothing else in the window does.
    connect(_bufferStore.get(), &store::BufferStore::bufferSaved, this, [this](qint64 records) {
        // The store counts while it writes; ask it again only when it could not.
        if (records >= 0)
            _frame->statusBar()->showBufferCount(int(std::min<qint64>(records, INT_MAX)));
        else
            _frame->statusBar()->refreshBufferCount();
    });
    // Read once, like the other settings: records are stored with their secrets masked unless
    // PELLWYN_HISTORY_REDACT=0 says otherwise.
    _bufferStore->setRedactsSecrets(store::historyRedactionFromSetting(settingValue(
        QStringLiteral("PELLWYN_HISTORY_REDACT"), QProcessEnvironment::systemEnvironment())));
    auto done = [this](const store::InitResult& result) { _onStoreInit(result); };
    if (_options.databasePath.isEmpty())
        _bufferStore->init(done, this);
    else
        _bufferStore->init(_options.databasePath, done, this);
}

void ShellWindow::_onStoreInit(const store::InitResult& result) {
    if (_shutDown || _aiService) return;
    if (!result.ok) {
        // The session goes on without history: every store operation now answers "no database",
        // and the file is left exactly as it was.
        _storeNotice = chrome::historyNotSavedNotice(result.path, result.error);
        _noticeBar->addNotice(_storeNotice);
    }
    _aiService = std::make_unique<AiService>();
    // The status bar shows the average response time, which each answer changes.
    connect(_aiService.get(), &AiService::latenciesChanged, this, &ShellWindow::_refreshChrome);
    // Read once, like the AI settings, from the environment or the env files.
    if (!_options.tab.historyOutputBytes) {
        if (const auto kib = settingValue(QStringLiteral("PELLWYN_HISTORY_OUTPUT_KIB"),
                                          QProcessEnvironment::systemEnvironment()))
            _options.tab.historyOutputBytes = CommandCapture::outputLimitFromKib(*kib);
    }
    if (!_options.tab.allowReadback) {
        const auto allow = settingValue(QStringLiteral("PELLWYN_ALLOW_READBACK"),
                                        QProcessEnvironment::systemEnvironment());
        _options.tab.allowReadback = allow && allow->trimmed() == QStringLiteral("1");
    }
    _frame->statusBar()->setBufferCountQuery(
        [this](chrome::BufferCountAnswer answer) { _queryBufferCount(std::move(answer)); });
    addTab();
    _storeReady = true;
    redraw();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends every shell and what runs in it: a running program is not ended
    // behind the user's back.
    const int busy = _shutDown || _closeConfirmed ? 0 : busyTerminalCount();
    if (busy > 0) {
        event->ignore();
        _askClose(closeWindowQuestion(busy), [this] {
            _closeConfirmed = true;
            close();
        });
        return;
    }
    shutdown();
    event->accept();
}

QMessageBox* ShellWindow::deleteQuestion() const {
    return _fileRevert->deleteQuestion();
}

QMessageBox* ShellWindow::closeQuestion() const {
    return _closeQuestion.data();
}

void ShellWindow::quit() {
    close();
}

int ShellWindow::busyTerminalCount() const {
    int busy = 0;
    for (const Tab& t : _tabs) busy += t.session->runsProgram() ? 1 : 0;
    for (const auto* list : {&_bottomPanes, &_rightPanes})
        for (const auto& p : *list) busy += p->runsProgram() ? 1 : 0;
    return busy;
}

QString ShellWindow::closeWindowQuestion(int busy) {
    return busy == 1 ? QStringLiteral("Close Pellwyn? 1 tab is running a program.")
                     : QStringLiteral("Close Pellwyn? %1 tabs are running a program.").arg(busy);
}

QString ShellWindow::closeTabQuestion() {
    return QStringLiteral("Close this tab? It is running a program.");
}

void ShellWindow::_askClose(const QString& question, std::function<void()> onClose) {
    // One question at a time; asking again shows the one already open.
    if (_closeQuestion) {
        _closeQuestion->raise();
        _closeQuestion->activateWindow();
        return;
    }
    // The shells go on while the question is open.
    _closeQuestion = chrome::askToConfirm(this, QStringLiteral("Pellwyn"), question,
                                          QStringLiteral("Close"), QMessageBox::AcceptRole,
                                          [this, onClose = std::move(onClose)](bool confirmed) {
                                              if (!confirmed) {
                                                  focusActiveTab();
                                                  return;
                                              }
                                              // Runs once the box has gone, so a close that ends
                                              // the window does not delete it from inside its own
                                              // handler.
                                              QTimer::singleShot(0, this, onClose);
                                          });
}

void ShellWindow::shutdown() {
    if (_shutDown) return;
    _shutDown = true;
    // Automation control and the change watcher stop first, the store closes last: each tab's
    // final record is issued before the close, and the store runs statements in issue order.
    // Sessions of open tabs stay active here; the next start ends them.
    if (_shellControl) _shellControl->control().stop();
    _stopDiffWatcher();
    for (const Tab& t : _tabs) t.session->dispose();
    for (auto& p : _bottomPanes) p->dispose();
    for (auto& p : _rightPanes) p->dispose();
    if (_bufferStore) _bufferStore->close();
}

// ------------------------------------------------------------------------------------ tabs

QString ShellWindow::changeDirectoryCommand(const QString& directory) {
    return QStringLiteral("cd ") + text::shellArgument(directory) + QLatin1Char('\n');
}

namespace {
// Control characters cannot be typed into a shell literally (the line editor acts on them).
bool typeable(const QString& text) {
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}
}  // namespace

bool ShellWindow::addTab(const QString& initialCwd) {
    // Tabs need the shared services, which exist once the store has answered.
    if (_shutDown || !_bufferStore || !_aiService) return false;
    const QString title = QStringLiteral("Shell ") + QString::number(tabCount() + 1);
    tab::TabStartResult started =
        tab::TabSession::create(_aiService.get(), _bufferStore.get(), title, _options.tab);
    if (!started) return false;
    tab::TabSession* data = started.tab.get();
    connect(data, &tab::TabSession::outputArrived, _memoryRelease.get(),
            &QuietMemoryRelease::noteActivity);

    connect(data, &tab::TabSession::tabChanged, this, [this] {
        if (isVisible()) _refreshTabsSoon();
    });
    connect(data, &tab::TabSession::cwdChanged, this, [this, data](const QString& directory) {
        // A poll that was running when the tab closed may still report; the window's directory
        // follows open tabs only.
        if (isVisible() && data->isActive() && !data->isDisposed()) {
            _currentCwd = directory;
            redrawSoon();
            _updateDiffWatcherCwd();
        }
    });
    data->startSession();

    auto* view = new tab::TabView(data, _fontSize, _frame->mainArea()->terminalStack());
    // A tab's close key closes that tab, wherever it is in the row by then.
    _connectWindowCommands(view, [this, data] {
        for (int i = 0; i < tabCount(); ++i)
            if (_tabs[size_t(i)].session.get() == data) {
                requestCloseTab(i);
                return;
            }
    });
    view->onOpenPane = [this](const QString& position, double size, const QString& command,
                              const QString& label, bool minimized) {
        return openPane(position, size, command, label, minimized);
    };
    view->onClosePane = [this](const QString& label) { closePaneByLabel(label); };

    _tabs.push_back(Tab{std::move(started.tab), view});
    _activeTab = tabCount() - 1;
    redraw();
    focusActiveTab();
    if (tabCount() == 1 && _options.grid) {
        // Once the page with the terminals has its layout (it is shown only from now on).
        QPointer<tab::TabView> tab(view);
        QTimer::singleShot(0, this, [this, tab] {
            if (tab) _fitToGrid(tab, *_options.grid, 3);
        });
    }

    if (!initialCwd.isEmpty() && typeable(initialCwd)) {
        const QString command = changeDirectoryCommand(initialCwd);
        QTimer::singleShot(kChangeDirectoryDelayMs, data, [data, command] {
            if (!data->isDisposed()) data->runCommandLine(command.trimmed());
        });
    }
    return true;
}

void ShellWindow::_fitToGrid(tab::TabView* tab, QSize grid, int attempts) {
    // The window grows or shrinks by what the terminal lacks or has in excess; the chrome around
    // it keeps its size. The view's resize then gives the engine and the shell the new grid.
    if (QLayout* l = layout()) l->activate();
    const TerminalView* canvas = tab->view();
    if (canvas->gridForSize(canvas->size()) == grid || _shutDown) return;
    const QSizeF cell = canvas->cellSize();
    const int width = int(std::ceil(grid.width() * cell.width())) + 2 * TerminalView::kMargin + 1;
    const int height = grid.height() * int(cell.height()) + 2 * TerminalView::kMargin;
    resize(this->width() + width - canvas->width(), this->height() + height - canvas->height());
    // A window manager may take its time or give another size: looked at again, a few times.
    if (attempts > 1) {
        QPointer<tab::TabView> again(tab);
        QTimer::singleShot(0, this, [this, again, grid, attempts] {
            if (again) _fitToGrid(again, grid, attempts - 1);
        });
    }
}

void ShellWindow::closeTab(int index) {
    if (tabCount() <= 1 || index < 0 || index >= tabCount()) return;
    std::unique_ptr<tab::TabSession> data = std::move(_tabs[size_t(index)].session);
    tab::TabView* view = _tabs[size_t(index)].view;
    data->close();
    _tabs.erase(_tabs.begin() + index);
    view->hide();
    if (_activeTab >= tabCount()) _activeTab = tabCount() - 1;
    redraw();
    focusActiveTab();
    // The close may come from the view's own key handler: both go once it has returned, the
    // view first since it shows the session.
    view->deleteLater();
    data.release()->deleteLater();
    // Its screen and scrollback go back to the system once the window is quiet.
    _memoryRelease->noteFreed();
}

void ShellWindow::requestCloseTab(int index) {
    tab::TabSession* t = tab(index);
    if (!t || tabCount() <= 1) return;
    if (!t->runsProgram()) {
        closeTab(index);
        return;
    }
    // The tab may have moved by the time the user answers; it is closed wherever it is then.
    _askClose(closeTabQuestion(), [this, t] {
        for (int i = 0; i < tabCount(); ++i)
            if (_tabs[size_t(i)].session.get() == t) {
                closeTab(i);
                return;
            }
    });
}

void ShellWindow::renameTab(int index) {
    tab::TabSession* t = tab(index);
    if (!t) return;
    if (_renameDialog) _renameDialog->close();
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Rename Tab"));
    dialog->setLabelText(QStringLiteral("Tab name (empty for the shell's title):"));
    dialog->setTextValue(t->customTitle().isEmpty() ? t->title() : t->customTitle());
    _renameDialog = dialog;
    // The tab may close while the question is open; its data is looked up by identity then.
    QPointer<tab::TabSession> target(t);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, target](const QString& name) {
        if (target && !target->isDisposed()) target->setCustomTitle(name);
        focusActiveTab();
    });
    connect(dialog, &QInputDialog::rejected, this, [this] { focusActiveTab(); });
    dialog->open();
}

QInputDialog* ShellWindow::renameDialog() const {
    return _renameDialog.data();
}

void ShellWindow::activateTab(int index) {
    if (index < 0 || index >= tabCount()) return;
    _activeTab = index;
    redraw();
    focusActiveTab();
}

void ShellWindow::previousTab() {
    _stepTab(-1);
}

void ShellWindow::nextTab() {
    _stepTab(+1);
}

// Moves to the neighbouring tab; there is no wrapping at either end.
void ShellWindow::_stepTab(int step) {
    if (_tabs.empty()) return;
    _activeTab = std::clamp(_activeTab + step, 0, tabCount() - 1);
    redraw();
    focusActiveTab();
}

// The window commands a terminal's keys reach, the same for a tab's view and a pane's.
void ShellWindow::_connectWindowCommands(tab::TabView* view, std::function<void()> closeTab) {
    view->onTogglePalette = [this] { togglePalette(); };
    view->onCloseTab = std::move(closeTab);
    view->onNewTab = [this](const QString& cwd) { addTab(cwd); };
    view->onPrevTab = [this] { previousTab(); };
    view->onNextTab = [this] { nextTab(); };
    view->onZoomIn = [this] { zoomIn(); };
    view->onZoomOut = [this] { zoomOut(); };
    view->onToggleSidebar = [this] { toggleSidebar(); };
}

void ShellWindow::zoomIn() {
    _fontSize = std::clamp(_fontSize + 1, kMinFontSize, kMaxFontSize);
    redraw();
}

void ShellWindow::zoomOut() {
    _fontSize = std::clamp(_fontSize - 1, kMinFontSize, kMaxFontSize);
    redraw();
}

void ShellWindow::focusActiveTab() {
    for (int i = 0; i < tabCount(); ++i) {
        tab::TabSession* t = _tabs[size_t(i)].session.get();
        t->setActive(i == _activeTab);
        if (t->isActive() && !t->cwd().isEmpty()) _currentCwd = t->cwd();
    }
    _refreshChrome();
    emit changed();
    _updateDiffWatcherCwd();
    QTimer::singleShot(0, this, [this] {
        // A panel over the terminals keeps the keyboard while it is open (one the palette just
        // opened, say); the tab gets it once the last of them has closed.
        if (QWidget* panel = topPanel()) {
            QWidget* focused = QApplication::focusWidget();
            if (focused != panel && !panel->isAncestorOf(focused))
                panel->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (tab::TabView* view = tabView(_activeTab)) view->requestFocus();
    });
}

void ShellWindow::putOnActiveTabLine(const QString& text) {
    if (tab::TabSession* t = tab(_activeTab)) t->putOnInputLine(text);
}

QWidget* ShellWindow::topPanel() const {
    using chrome::OverlayLayer;
    const chrome::TerminalStack* stack = _frame->mainArea()->terminalStack();
    for (OverlayLayer layer :
         {OverlayLayer::Palette, OverlayLayer::SessionBrowser, OverlayLayer::Search})
        if (QWidget* panel = stack->overlay(layer)) return panel;
    return nullptr;
}

void ShellWindow::runInActiveTab(const QString& commandLine) {
    if (tab::TabSession* t = tab(_activeTab)) t->runCommandLine(commandLine);
}

// A command a model proposed through the palette runs at once unless it is risky: then the active
// tab offers it the way the agent offers its own, and it waits for y and Enter.
void ShellWindow::_runProposedCommand(const QString& commandLine) {
    tab::TabView* view = tabView(_activeTab);
    agent::Agent* agent = view ? view->agent() : nullptr;
    if (agent && agent->riskOf(commandLine).needsConfirmation() &&
        agent->offerCommand(commandLine)) {
        view->requestFocus();
        return;
    }
    runInActiveTab(commandLine);
}

void ShellWindow::reopenInDirectory(const QString& directory) {
    addTab(directory);
}

void ShellWindow::togglePalette() {
    _showPalette = !_showPalette;
    redraw();
}

void ShellWindow::toggleSearch() {
    _showSearch = !_showSearch;
    redraw();
}

void ShellWindow::toggleSidebar() {
    _showSidebar = !_showSidebar;
    redraw();
}

void ShellWindow::toggleSessionBrowser() {
    _showSessionBrowser = !_showSessionBrowser;
    redraw();
}

void ShellWindow::setSessionBrowserShown(bool shown) {
    _showSessionBrowser = shown;
    redraw();
}

// ------------------------------------------------------------------------------------ live changes

void ShellWindow::toggleDiffPane() {
    if (_showDiffPane) {
        _stopDiffWatcher();
        _showDiffPane = false;
        redraw();
        return;
    }
    _showDiffPane = true;
    redraw();
    _resolveAndStartDiffWatcher();
}

diff::DiffWatcher* ShellWindow::diffWatcher() const {
    return _diffWatcher;
}

void ShellWindow::_updateDiffWatcherCwd() {
    if (_showDiffPane) _resolveAndStartDiffWatcher();
}

void ShellWindow::_resolveAndStartDiffWatcher() {
    auto install = [this](const QString& directory) { _installDiffWatcher(directory); };
    tab::TabSession* active = tab(_activeTab);
    if (!active) {
        _diffDirectoryChoice->chooseAmong({_currentCwd}, install);
        return;
    }
    const qint64 pid = active->pty() ? qint64(active->pty()->pid()) : 0;
    _diffDirectoryChoice->chooseForShell(pid, active->cwd(), _currentCwd, install);
}

void ShellWindow::_installDiffWatcher(const QString& directory) {
    // A choice that completes after the pane was hidden again starts nothing.
    if (!_showDiffPane || _shutDown || directory.isEmpty()) return;
    _stopDiffWatcher();
    _diffWatcher = new diff::DiffWatcher(directory, this);
    _diffWatcher->start();
    redraw();
}

void ShellWindow::_stopDiffWatcher() {
    if (!_diffWatcher) return;
    _diffWatcher->stop();
    _diffWatcher->deleteLater();
    _diffWatcher = nullptr;
}

void ShellWindow::_placeDiffPane() {
    chrome::MainArea* area = _frame->mainArea();
    auto* pane = qobject_cast<panels::DiffPaneWidget*>(area->diffPane());
    if (!_showDiffPane || !_diffWatcher) {
        if (area->diffPane()) area->setDiffPane(nullptr);
        return;
    }
    // Each watcher gets a pane of its own, whose expanded row starts afresh.
    if (pane && pane->watcher() == _diffWatcher) return;
    area->setDiffPane(new panels::DiffPaneWidget(
        _diffWatcher, [this] { toggleDiffPane(); },
        [this](const QString& path) {
            if (_diffWatcher) _fileRevert->revert(_diffWatcher->directory(), path);
        }));
}

void ShellWindow::_showRevertError(const QString& text) {
    if (auto* pane = qobject_cast<panels::DiffPaneWidget*>(_frame->mainArea()->diffPane()))
        pane->showRevertError(text);
}

// ------------------------------------------------------------------------------------ panes

void ShellWindow::splitHorizontal() {
    _openPane(QStringLiteral("right"), 0.5, std::nullopt, QStringLiteral("Shell"), false, true);
}

void ShellWindow::splitVertical() {
    _openPane(QStringLiteral("bottom"), 0.5, std::nullopt, QStringLiteral("Shell"), false, true);
}

PaneOpenResult ShellWindow::openPane(const QString& position, double size, const QString& command,
                                     const QString& label, bool minimized) {
    return _openPane(position, size, command, label, minimized, false);
}

PaneOpenResult ShellWindow::_openPane(const QString& position, double size,
                                      const std::optional<QString>& command, const QString& label,
                                      bool minimized, bool takeFocus) {
    if (_shutDown) return {QString(), QStringLiteral("The window is closing")};
    const QString id = panes::paneId(_paneCounter++);
    const std::optional<QString> cwd =
        _currentCwd.isEmpty() ? std::nullopt : std::optional<QString>(_currentCwd);
    PaneStartResult started = createPane(command, id, label, cwd, panes::clampPaneSize(size));
    if (!started) return {QString(), started.error};
    started.pane->minimized = minimized;
    auto& list =
        panes::panePosition(position) == panes::PanePosition::Right ? _rightPanes : _bottomPanes;
    list.push_back(std::move(started.pane));
    redraw();
    if (takeFocus && !minimized) {
        if (tab::TabView* view = _paneLayout->viewOf(id)) view->requestFocus();
    }
    return {id, QString()};
}

void ShellWindow::closePaneById(const QString& id) {
    _closePanes([&id](const PaneInfo& pane) { return pane.id == id; });
}

void ShellWindow::closePaneByLabel(const QString& label) {
    _closePanes([&label](const PaneInfo& pane) { return pane.label == label; });
}

void ShellWindow::_closePanes(const std::function<bool(const PaneInfo&)>& matches) {
    std::vector<std::unique_ptr<PaneInfo>> closed;
    for (auto* list : {&_bottomPanes, &_rightPanes}) {
        for (auto it = list->begin(); it != list->end();) {
            if (matches(**it)) {
                closed.push_back(std::move(*it));
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
    if (closed.empty()) return;
    QWidget* focused = QApplication::focusWidget();
    bool hadFocus = false;
    for (auto& pane : closed) {
        if (tab::TabView* view = _paneLayout->viewOf(pane->id))
            hadFocus |= view == focused || view->isAncestorOf(focused);
        pane->dispose();
    }
    redraw();
    // The views go once the event that closed them has returned; their sessions after them.
    for (auto& pane : closed) pane.release()->deleteLater();
    _memoryRelease->noteFreed();
    if (hadFocus) focusActiveTab();
}

void ShellWindow::moveFocus(panes::FocusDirection direction) {
    std::vector<QWidget*> views;
    if (tab::TabView* tabView = this->tabView(_activeTab)) views.push_back(tabView);
    // Shown panes only: a minimised pane has no terminal on screen.
    for (const auto* list : {&_rightPanes, &_bottomPanes})
        for (const auto& pane : *list)
            if (_paneLayout->frameOf(pane->id))
                if (tab::TabView* view = _paneLayout->viewOf(pane->id)) views.push_back(view);
    QWidget* focused = QApplication::focusWidget();
    int from = 0;
    std::vector<QRect> rects;
    for (int i = 0; i < int(views.size()); ++i) {
        QWidget* v = views[size_t(i)];
        rects.push_back(v->isVisible() ? QRect(v->mapTo(this, QPoint(0, 0)), v->size()) : QRect());
        if (focused && (v == focused || v->isAncestorOf(focused))) from = i;
    }
    const int to = panes::neighbourInDirection(rects, from, direction);
    if (to < 0) return;
    static_cast<tab::TabView*>(views[size_t(to)])->requestFocus();
}

// ---- Command palette -------------------------------------------------------------------

std::vector<palette::PaletteAction> ShellWindow::buildPaletteActions() {
    QStringList titles;
    for (const Tab& t : _tabs) titles << t.session->title();
    palette::PaletteTargets targets;
    targets.addTab = [this] { addTab(); };
    targets.closeActiveTab = [this] { requestCloseTab(_activeTab); };
    targets.activateTab = [this](int index) { activateTab(index); };
    targets.showSearch = [this] {
        if (!_showSearch) toggleSearch();
    };
    targets.splitHorizontal = [this] { splitHorizontal(); };
    targets.splitVertical = [this] { splitVertical(); };
    targets.useAnthropic = [this] {
        if (_aiService) _aiService->setProvider(AiProvider::anthropic);
        redraw();
    };
    targets.useOpenai = [this] {
        if (_aiService) _aiService->setProvider(AiProvider::openai);
        redraw();
    };
    targets.toggleDiffPane = [this] { toggleDiffPane(); };
    targets.showSessionBrowser = [this] { setSessionBrowserShown(true); };
    if (_aiService) {
        for (const auto& [provider, name] :
             {std::pair{AiProvider::anthropic, &targets.anthropicModel},
              std::pair{AiProvider::openai, &targets.openaiModel}})
            if (!_aiService->usesDefaultModel(provider)) *name = _aiService->model(provider);
    }
    return palette::buildPaletteActions(titles, targets);
}

panels::CommandPalette* ShellWindow::commandPalette() const {
    return qobject_cast<panels::CommandPalette*>(
        _frame->mainArea()->terminalStack()->overlay(chrome::OverlayLayer::Palette));
}

// Shows, refreshes or discards the palette to match `_showPalette`.
void ShellWindow::_refreshPalette() {
    chrome::TerminalStack* stack = _frame->mainArea()->terminalStack();
    panels::CommandPalette* shown = commandPalette();
    if (!_showPalette) {
        if (shown) {
            stack->setOverlay(chrome::OverlayLayer::Palette, nullptr);
            QTimer::singleShot(0, this, [this] { focusActiveTab(); });
        }
        return;
    }
    if (shown) {
        shown->setActions(buildPaletteActions());
        return;
    }
    auto* created = new panels::CommandPalette(
        buildPaletteActions(), _aiService.get(), [this] { togglePalette(); },
        [this](const QString& command) { _runProposedCommand(command); });
    created->riskReason = [this](const QString& command) {
        tab::TabView* view = tabView(_activeTab);
        if (!view || !view->agent()) return QString();
        return QString::fromStdString(view->agent()->riskOf(command).reason);
    };
    stack->setOverlay(chrome::OverlayLayer::Palette, created);
    created->setFocus(Qt::OtherFocusReason);
}

}  // namespace pellwyn
