#pragma once
// The project sidebar: a 240-pixel column at the left of the main area showing the window's
// current directory: its git branch and changes, the commands the project offers, its compose
// services and its entries. Clicking a command, a directory or a file types the matching command
// into the active tab, every file-system name quoted as one shell word.
//
// It refreshes every 5 seconds while shown and at once when the directory changes. The build
// files and the listing are read on a worker thread and git runs as child processes, so a
// refresh never holds up the user interface; one refresh runs at a time (a tick that finds one
// running is skipped, a directory change waits for it and then runs).

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/chrome/icon_font.h"
#include "core/project/project_detection.h"

class QLabel;
class QTimer;

namespace pellwyn::chrome {
class CircularProgress;
}

namespace pellwyn::panels {

enum class SidebarRowKind { Section, Info, Script, File };

// One row of the sidebar's list. A row with a `command` types it into the active tab when
// clicked; the others do nothing.
struct SidebarRow {
    SidebarRowKind kind = SidebarRowKind::Info;
    chrome::Icon icon = chrome::Icon::Dot;
    QString label;  // section title as shown (upper case), branch, path, command or file name
    QColor iconColor;
    QColor labelColor;
    bool compact = false;
    QString command;
    // File rows only.
    bool isDir = false;
    bool isHidden = false;
    bool isExecutable = false;
};

// Colour and icon of a porcelain status line, chosen from its first characters.
QColor gitStatusColor(const QString& line);
chrome::Icon gitStatusIcon(const QString& line);
// A file's icon by its name.
chrome::Icon fileIcon(const QString& name);
// The title: the directory's last segment, or the whole path when that is empty ("/").
QString sidebarTitle(const QString& cwd);
// What clicking a file row types: "cd ..", cd to the quoted path, the quoted "./name" of an
// executable, or cat of the quoted name.
QString fileRowCommand(const QString& cwd, const project::DirectoryEntry& entry);

// The list's rows for a detection result and the listing of `cwd`.
std::vector<SidebarRow> sidebarRows(const QString& cwd, const project::ProjectInfo& info,
                                    const project::Listing& listing);

// The painted, scrolling list of rows.
class SidebarList : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit SidebarList(QWidget* parent = nullptr);
    void setRows(std::vector<SidebarRow> rows);
    const std::vector<SidebarRow>& rows() const { return _rows; }
    // Row `index` in viewport coordinates (tests click there).
    QRect rowRect(int index) const;
    // Scrolls the least needed to show row `index` whole.
    void scrollToRow(int index);
    static int rowHeight(const SidebarRow& row);

    std::function<void(const QString& command)> onCommand;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    int _rowAt(const QPoint& viewportPos) const;
    void _updateScrollBar();

    std::vector<SidebarRow> _rows;
    std::vector<int> _tops;  // content coordinates
    int _contentHeight = 0;
    int _hovered = -1;
};

class SidebarPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 240;
    static constexpr int kRefreshMs = 5000;
    static constexpr int kMaxStatusLines = 8;
    static constexpr int kMaxCommands = 10;
    static constexpr int kMaxEntries = 100;

    // `onRunCommand` types a command line into the active tab (and does nothing without a tab).
    explicit SidebarPanel(std::function<void(const QString&)> onRunCommand,
                          QWidget* parent = nullptr);
    ~SidebarPanel() override;

    // The directory to show; a different one is refreshed at once.
    void setCwd(const QString& cwd);
    QString cwd() const { return _cwd; }

    // Starts a refresh for the current directory unless one is already running.
    void refresh();
    bool isRefreshing() const { return _refreshing; }
    // Completed refreshes that changed what is shown (for tests and measurements).
    int refreshCount() const { return _refreshCount; }
    bool isLoading() const { return _loading; }
    const std::optional<project::ProjectInfo>& info() const { return _info; }
    // The directory the shown content belongs to.
    QString shownDirectory() const { return _shownDirectory; }

    // Parts, for tests.
    QLabel* titleLabel() const { return _title; }
    chrome::CircularProgress* spinner() const { return _spinner; }
    SidebarList* list() const { return _list; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _show(const QString& directory, project::ProjectInfo info, project::Listing listing);

    std::function<void(const QString&)> _onRunCommand;
    QString _cwd;
    QString _shownDirectory;
    std::optional<project::ProjectInfo> _info;
    bool _loading = true;
    bool _refreshing = false;
    bool _again = false;  // the directory changed while a refresh ran
    int _refreshCount = 0;
    QTimer* _timer = nullptr;
    QLabel* _title = nullptr;
    QLabel* _titleIcon = nullptr;
    QWidget* _spinnerBox = nullptr;
    chrome::CircularProgress* _spinner = nullptr;
    SidebarList* _list = nullptr;
};

}  // namespace pellwyn::panels
