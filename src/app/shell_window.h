#pragma once
// The main window: the tabs and which one is active, the terminal font size, the window's
// current directory and the display toggles of the panels. Operations on this state are public
// so that the chrome (toolbar, tab bar, status bar), panels and automation can call them; each
// change ends in redraw(), which brings the widgets in line and emits changed(). A tab's title or
// activity, which output changes all the time, brings only the tab bar in line.
//
// Layout, top to bottom: toolbar, tab bar, main area (terminal stack in the middle), status bar,
// all inside the chrome's window frame, which shows only a progress indicator until the window
// is ready and routes the keys the terminals leave unconsumed to the window-level bindings.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/memory_release.h"
#include "app/panes/pane_manager.h"
#include "app/shell_control.h"
#include "app/tab/tab_view.h"
#include "core/diff/watch_directory.h"
#include "core/palette/palette_model.h"
#include "core/panes/pane_geometry.h"

class QInputDialog;
class QMessageBox;
class QTimer;

namespace pellwyn {

namespace chrome {
class MainArea;
class NoticeBar;
class StatusBar;
class TabBar;
class Toolbar;
class WindowFrame;
}  // namespace chrome

namespace diff {
class DiffWatcher;
}

namespace panes {
class PaneLayout;
}

namespace panels {
class CommandPalette;
class FileRevert;
class SidebarPanel;
}  // namespace panels

namespace store {
class BufferStore;
struct InitResult;
}  // namespace store

namespace ai {
class AiService;
}
namespace capture {
class CwdResolver;
}

namespace tab {
class TabSession;
class TabView;
}  // namespace tab

class ShellWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kMinFontSize = 8;
    static constexpr double kMaxFontSize = 32;
    static constexpr double kDefaultFontSize = 14;
    static constexpr int kChangeDirectoryDelayMs = 500;

    struct Options {
        // The history database; empty for the user's default location.
        QString databasePath;
        // The timers of every tab's command capture and directory poll.
        tab::TabSession::Options tab;
        // The first tab's terminal in cells: the window sizes itself to fit it once that tab is
        // shown. Unset: the window's own default size.
        std::optional<QSize> grid;
        // Moves a file to the desktop's trash; false where there is none (the default is Qt's).
        std::function<bool(const QString& path)> moveToTrash;
    };

    explicit ShellWindow(QWidget* parent = nullptr);
    explicit ShellWindow(const Options& options, QWidget* parent = nullptr);
    // Lets the history store finish the statements already issued (for a few seconds at most),
    // so the last records of every tab reach the file.
    ~ShellWindow() override;

    // --- state
    std::vector<tab::TabSession*> tabs() const;  // every tab's session, in the tab bar's order
    int tabCount() const { return int(_tabs.size()); }
    int activeTab() const { return _activeTab; }
    tab::TabSession* tab(int index) const;
    tab::TabView* tabView(int index) const;  // the view that shows the tab
    double fontSize() const { return _fontSize; }
    QString currentCwd() const { return _currentCwd; }
    bool storeReady() const { return _storeReady; }
    bool showSearch() const { return _showSearch; }
    bool showPalette() const { return _showPalette; }
    bool showSidebar() const { return _showSidebar; }
    bool showSessionBrowser() const { return _showSessionBrowser; }
    bool showDiffPane() const { return _showDiffPane; }
    store::BufferStore* bufferStore() const { return _bufferStore.get(); }
    ai::AiService* aiService() const { return _aiService.get(); }
    // The one-line notice shown for the session when the history database could not be opened;
    // empty while the history is saved.
    QString storeNotice() const;
    // Automation: the control registry and its socket ($PELLWYN_CONTROL_SOCKET, when set).
    ShellControl* shellControl() const { return _shellControl.get(); }
    // Why the control socket could not be made; empty when it listens or none was asked for.
    QString controlNotice() const { return _controlNotice; }

    // --- operations
    // Opens a tab titled "Shell N"; with a directory, types a `cd` to it 500 ms later.
    // Returns false (no tab added) when the shell could not be started.
    bool addTab(const QString& initialCwd = QString());
    void closeTab(int index);  // the last tab is never closed
    // The user's close of a tab (its key, its close mark, the menu, the palette): a tab that runs
    // a program is closed only once the user has confirmed it.
    void requestCloseTab(int index);
    // File > Quit and its key: closes the window, after asking while something runs.
    void quit();
    // The tabs and panes whose terminal runs a program rather than an idle shell.
    int busyTerminalCount() const;
    // The close question while it is open, else nullptr.
    QMessageBox* closeQuestion() const;
    // "Delete <path>?" while it is open (a new file reverted where there is no trash).
    QMessageBox* deleteQuestion() const;
    // "Close Pellwyn? 2 tabs are running a program."
    static QString closeWindowQuestion(int busy);
    static QString closeTabQuestion();
    void activateTab(int index);
    // Asks for the tab's name ("Rename Tab"); an empty name gives the shell's title back.
    void renameTab(int index);
    // The rename question while it is open, else nullptr.
    QInputDialog* renameDialog() const;
    void previousTab();
    void nextTab();
    void zoomIn();
    void zoomOut();
    void focusActiveTab();
    // Writes the command line and "\n" to the active tab's shell.
    void runInActiveTab(const QString& commandLine);
    // Types the text on the active tab's prompt line, without a line end: nothing runs.
    void putOnActiveTabLine(const QString& text);
    void reopenInDirectory(const QString& directory);
    void togglePalette();
    void toggleSearch();
    void toggleSidebar();
    void toggleSessionBrowser();
    void setSessionBrowserShown(bool shown);
    // Shows the live-changes pane (its watcher starts once a directory is chosen) or hides it
    // (the watcher stops).
    void toggleDiffPane();
    // Split Right / Split Down: an interactive shell pane labelled "Shell", half the window wide
    // (tall), at the right (bottom), in the window's current directory; it takes the focus.
    void splitHorizontal();
    void splitVertical();

    // --- auxiliary panes
    // Opens a pane running `command` through the user's shell in the window's current directory:
    // at the right when `position` is exactly "right", else at the bottom; `size` is a fraction
    // of the window's width (height), kept within 0.1 .. 0.5. The pane does not take the focus.
    // Every call uses up a pane number, even when the shell cannot be started.
    panes::PaneOpenResult openPane(const QString& position, double size, const QString& command,
                                   const QString& label, bool minimized);
    // Close the pane with this id / every pane with this label; an unknown one changes nothing.
    void closePaneById(const QString& id);
    void closePaneByLabel(const QString& label);
    const std::vector<std::unique_ptr<panes::PaneInfo>>& bottomPanes() const {
        return _bottomPanes;
    }
    const std::vector<std::unique_ptr<panes::PaneInfo>>& rightPanes() const { return _rightPanes; }
    int paneCounter() const { return _paneCounter; }
    panes::PaneLayout* paneLayout() const { return _paneLayout; }
    // Moves the keyboard focus from the focused terminal (the active tab's or a pane's) to the
    // nearest one in that direction, if there is one.
    void moveFocus(panes::FocusDirection direction);
    // Orderly shut-down: every tab disposed (its last output stored, its shell sent SIGTERM),
    // then the history store closed behind those records. Runs once.
    void shutdown();
    bool isShutDown() const { return _shutDown; }

    // The command that changes the shell's directory, the directory quoted as one shell word.
    static QString changeDirectoryCommand(const QString& directory);

    // --- the command palette
    // The palette's actions for the current tabs.
    std::vector<palette::PaletteAction> buildPaletteActions();
    // The palette while it is shown, else nullptr.
    panels::CommandPalette* commandPalette() const;
    // The uppermost panel over the terminals (palette, session history, search), or nullptr.
    QWidget* topPanel() const;

    // --- the chrome
    chrome::WindowFrame* frame() const { return _frame; }
    chrome::Toolbar* toolbar() const;
    chrome::TabBar* tabBar() const;
    chrome::MainArea* mainArea() const;  // sidebar | terminals and overlays | live changes
    chrome::StatusBar* statusBar() const;

    // Rebuilds the widgets from the state and tells the chrome (changed()).
    void redraw();
    // The same within a frame's time, once for any number of calls: for changes that output
    // brings (a title or directory per prompt), which can come hundreds of times a second.
    void redrawSoon();
    static constexpr int kRedrawSoonMs = 16;
    bool redrawPending() const;  // a redrawSoon (or a tab bar refresh) that has not run yet

    // The project sidebar at the left of the main area (kept while hidden).
    panels::SidebarPanel* sidebarPanel() const { return _sidebar; }

    // --- live changes
    // The running change watcher; only while the live-changes pane is shown.
    diff::DiffWatcher* diffWatcher() const;

  signals:
    void changed();  // any state change: tabs, titles, activity, active tab, font, cwd, toggles

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void _initStore();
    void _startControl();
    // The first tab's shell starts with the window, its output held until the tab takes it: it
    // gets going while the window is built and the history store opens.
    void _settleShellIntegration();
    void _startFirstShell();
    // Resizes the window so that this tab's terminal has `grid` cells; looks again up to
    // `attempts` times while it has not.
    void _fitToGrid(tab::TabView* tab, QSize grid, int attempts);
    void _onStoreInit(const store::InitResult& result);
    void _refreshChrome();
    void _refreshTabBar();
    // A tab's title or activity changed: the tab bar and the palette's list of tabs follow within
    // a frame's time (or with the whole redraw that is on its way), then changed().
    void _refreshTabsSoon();
    void _refreshTabs();
    void _refreshPalette();
    void _stepTab(int step);
    void _connectWindowCommands(tab::TabView* view, std::function<void()> closeTab);
    void _runProposedCommand(const QString& commandLine);
    void _queryBufferCount(std::function<void(std::optional<int>)> answer);
    void _syncHistoryPanels();
    panes::PaneOpenResult _openPane(const QString& position, double size,
                                    const std::optional<QString>& command, const QString& label,
                                    bool minimized, bool takeFocus);
    void _closePanes(const std::function<bool(const panes::PaneInfo&)>& matches);
    // Asks `question` with Close and Cancel (Cancel the default); `onClose` runs on Close.
    void _askClose(const QString& question, std::function<void()> onClose);

    // --- live changes
    // Chooses the watched directory (the first git top level among the active tab's process
    // directory, its tracked directory and the window's directory, else the first of them) and
    // replaces the watcher with a new one there.
    void _resolveAndStartDiffWatcher();
    void _installDiffWatcher(const QString& directory);
    // Restarts the watcher for the active tab's directory while the pane is shown.
    void _updateDiffWatcherCwd();
    void _stopDiffWatcher();
    // Gives the main area a pane for the current watcher, or takes it away.
    void _placeDiffPane();
    // One red line in the pane saying why a revert did not happen; "" hides it.
    void _showRevertError(const QString& text);

    // One open tab: its session and the view that shows it (a child of the terminal stack,
    // deleted before the session it shows).
    struct Tab {
        std::unique_ptr<tab::TabSession> session;
        tab::TabView* view = nullptr;
    };
    std::vector<Tab> _tabs;  // in the tab bar's order
    int _activeTab = 0;
    double _fontSize = kDefaultFontSize;
    bool _showSearch = false;
    bool _showPalette = false;
    bool _showSidebar = true;
    bool _showSessionBrowser = false;
    bool _showDiffPane = false;
    QPointer<diff::DiffWatcher> _diffWatcher;
    capture::CwdResolver* _cwdResolver = nullptr;
    // The newest directory choice; an older one that finishes later is dropped.
    std::unique_ptr<diff::WatchDirectoryChoice> _diffDirectoryChoice;
    QString _currentCwd;
    std::vector<std::unique_ptr<panes::PaneInfo>> _bottomPanes;
    std::vector<std::unique_ptr<panes::PaneInfo>> _rightPanes;
    int _paneCounter = 0;
    std::unique_ptr<store::BufferStore> _bufferStore;
    std::unique_ptr<ai::AiService> _aiService;
    // After a burst of output, memory goes back to the system once everything is quiet.
    std::unique_ptr<QuietMemoryRelease> _memoryRelease;
    bool _storeReady = false;
    Options _options;
    std::shared_ptr<std::unique_ptr<pty::Pty>> _firstShell;  // until the first tab takes it
    chrome::NoticeBar* _noticeBar = nullptr;
    std::unique_ptr<ShellControl> _shellControl;
    QString _controlNotice;
    QString _storeNotice;
    bool _started = false;
    bool _shutDown = false;
    bool _closeConfirmed = false;  // the user said Close: the window closes without asking again
    QPointer<QMessageBox> _closeQuestion;
    QPointer<QInputDialog> _renameDialog;

    chrome::WindowFrame* _frame = nullptr;
    panes::PaneLayout* _paneLayout = nullptr;
    panels::SidebarPanel* _sidebar = nullptr;
    // Carries out the live-changes pane's reverts (a child of the window).
    panels::FileRevert* _fileRevert = nullptr;
    QTimer* _redrawTimer = nullptr;
    bool _wholeRedrawPending = false;  // the timer runs for redraw(), not the tab bar alone
};

}  // namespace pellwyn
