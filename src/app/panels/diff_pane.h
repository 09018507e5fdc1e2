#pragma once
// The live-changes pane: the list a DiffWatcher publishes, one row per changed file with its
// safety dot, change kind, path and line counts; a click unfolds one file's diff lines, and the
// undo arrow reverts the file once the user has confirmed it.
//
// The pane reads the watcher's list every second and when a poll ends (comparing list identity);
// it never changes the list and never stops the watcher. The window gives each watcher a pane of
// its own, so the expanded row starts afresh with every new watcher.
//
// The rows and the diff lines are painted, only those in view, so a file with hundreds of
// thousands of changed lines costs no more to show than a small one.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "core/diff/diff_types.h"

class QLabel;
class QMessageBox;
class QTimer;
class QToolButton;

namespace pellwyn::diff {
class DiffWatcher;
}

namespace pellwyn::panels {

// "1 file changed", "3 files changed".
QString changedFilesText(int count);
// "+12 -3".
QString totalsText(int additions, int deletions);
// The question asked before a revert.
QString revertQuestion(const QString& path);

// A count on a rounded rectangle of its own colour at 15 % opacity.
class DiffBadge : public QWidget {
    Q_OBJECT
  public:
    DiffBadge(QRgb color, QWidget* parent = nullptr);
    void setCount(int count);
    QString text() const { return _text; }
    QRgb color() const { return _color; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRgb _color;
    QString _text;
};

// One file's diff lines, all hunks in order, one painted row per line.
class DiffLinesView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kLineHeight = 16;
    static constexpr int kMaxHeight = 300;
    static constexpr int kNumberColumn = 32;

    explicit DiffLinesView(QWidget* parent = nullptr);
    // The file's hunks; `files` keeps them alive while shown.
    void setFile(diff::DiffFiles files, const diff::DiffFile* file);
    int lineCount() const { return _count; }
    // The height the block takes: its lines, at most kMaxHeight.
    int blockHeight() const;
    // Line `index` of all hunks (for tests and measurements).
    const diff::DiffLine& line(int index) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _updateScrollBar();

    diff::DiffFiles _files;
    const diff::DiffFile* _file = nullptr;
    std::vector<int> _hunkStarts;  // index of each hunk's first line
    int _count = 0;
};

// The scrolling list of file rows, with the expanded file's diff block under its row.
class ChangedFilesView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 26;
    static constexpr int kPlaceholderHeight = 24;

    explicit ChangedFilesView(QWidget* parent = nullptr);
    void setFiles(diff::DiffFiles files, const std::optional<QString>& expandedPath);

    std::function<void(const QString& path)> onToggle;
    std::function<void(const QString& path)> onRevert;

    // Where file `index`'s row and its undo arrow are, in viewport coordinates (tests click
    // there); empty when the file is not listed.
    QRect rowRect(int index) const;
    QRect undoRect(int index) const;
    // The expanded file's lines, or nullptr when it has no hunks or nothing is expanded.
    DiffLinesView* linesView() const { return _lines; }
    // "(new file)", "(deleted)" or "(no diff available)" for an expanded file without hunks.
    QString placeholderText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int _contentHeight() const;
    int _rowTop(int index) const;  // in content coordinates
    void _layout();

    diff::DiffFiles _files;
    int _expanded = -1;
    DiffLinesView* _lines = nullptr;
};

class DiffPaneWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 1000;

    using RevertAction = std::function<void(const QString& path)>;
    DiffPaneWidget(diff::DiffWatcher* watcher, std::function<void()> onClose, RevertAction onRevert,
                   QWidget* parent = nullptr);
    ~DiffPaneWidget() override;

    diff::DiffWatcher* watcher() const;
    const diff::DiffFiles& files() const { return _files; }
    std::optional<QString> expandedPath() const { return _expandedPath; }

    // A click on a row: expands it, or collapses it when it is the expanded one.
    void toggleRow(const QString& path);
    // The undo arrow: asks "Revert <path>? ..." and reverts only on "Revert".
    void requestRevert(const QString& path);
    // The pane's one-second check: takes the watcher's list when it is a new one.
    void checkWatcher();

    // Parts, for tests.
    QLabel* countLabel() const { return _countLabel; }
    QLabel* totalsLabel() const { return _totalsLabel; }
    QWidget* footer() const { return _footer; }
    DiffBadge* badge(diff::SafetyLevel level) const;
    QLabel* emptyTitle() const { return _emptyTitle; }
    QLabel* emptyDirectory() const { return _emptyDirectory; }
    QLabel* emptyError() const { return _emptyError; }
    ChangedFilesView* fileList() const { return _list; }
    QToolButton* closeButton() const { return _close; }
    // The revert question while it is open.
    QMessageBox* openQuestion() const;
    // One red line under the header saying why the last revert did not happen; "" hides it.
    void showRevertError(const QString& text);
    QLabel* revertError() const { return _revertError; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _show();
    void _showEmptyState();

    QPointer<diff::DiffWatcher> _watcher;
    std::function<void()> _onClose;
    RevertAction _onRevert;
    diff::DiffFiles _files;
    std::optional<QString> _expandedPath;
    QTimer* _timer = nullptr;
    QLabel* _revertError = nullptr;

    DiffBadge* _safe = nullptr;
    DiffBadge* _flag = nullptr;
    DiffBadge* _block = nullptr;
    QToolButton* _close = nullptr;
    QWidget* _empty = nullptr;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyDirectory = nullptr;
    QLabel* _emptyError = nullptr;
    ChangedFilesView* _list = nullptr;
    QWidget* _footer = nullptr;
    QLabel* _countLabel = nullptr;
    QLabel* _totalsLabel = nullptr;
    QPointer<QMessageBox> _question;
};

}  // namespace pellwyn::panels
