#pragma once
// The buffer search overlay: lies over the terminals, takes the keyboard focus and lists the
// stored commands that match the text typed, newest first, each expandable to its output.
//
// Every change of the text asks the store at once (no delay, no minimum length); the store
// answers in the order asked, so the list ends on the answer to the last text. A search that
// fails (a text that is not a valid full-text expression) leaves the list as it was. Answers that
// arrive after the overlay is gone are dropped. The results are summaries: a record's command,
// first output line, start time, exit code and the first 2000 characters of its output, never the
// whole output.
//
// Every word typed is looked for as text, the last also as the beginning of a word; a filter row
// narrows the search to the active tab's directory, its session or failed commands. Up and Down
// move a selection, Enter puts the selected command on the active tab's prompt line (not run) and
// closes the overlay, Shift+Enter expands or collapses the selected result. A search that finds
// nothing says "No matches".

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/store/buffer_store.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace pellwyn::panels {

// One result: status icon, title and start time on a row; a click expands it to its output as
// selectable text, and a second click collapses it. A failed command has a red outline.
class BufferResultTile : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 34;
    static constexpr int kMaxOutputHeight = 320;

    explicit BufferResultTile(QWidget* parent = nullptr);

    void setRecord(const store::BufferSummary& record, bool expanded);
    const store::BufferSummary& record() const { return _record; }
    bool isExpanded() const { return _expanded; }
    void setExpanded(bool expanded);
    // The result the keyboard points at, outlined.
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    // What the row and the expansion show.
    QString titleText() const { return _title; }
    QString timeText() const { return _time; }
    // How long the command ran ("6.0s"), shown left of the time; "" below a second.
    QString durationText() const { return _duration; }
    bool showsError() const { return _record.exitCode != 0; }
    // The expanded output, or nullptr while collapsed.
    QTextEdit* outputView() const;

    std::function<void(qint64 id, bool expanded)> onExpandedChanged;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _fitHeight();

    store::BufferSummary _record;
    QString _title;
    QString _time;
    QString _duration;
    bool _expanded = false;
    bool _selected = false;
    QTextEdit* _output = nullptr;
};

class SearchOverlay : public QWidget {
    Q_OBJECT
  public:
    // `onClose` hides the overlay (the window's toggle).
    SearchOverlay(store::BufferStore* bufferStore, std::function<void()> onClose,
                  QWidget* parent = nullptr);

    QLineEdit* searchField() const { return _field; }
    const std::vector<store::BufferSummary>& results() const { return _results; }
    int tileCount() const { return int(_tiles.size()); }
    BufferResultTile* tile(int index) const;

    // Asks the store for the records that hold every word of `text` (the filter row applies) and
    // shows the answer when it arrives.
    void search(const QString& text);

    // The directory and session that "This directory" and "This session" mean.
    void setScope(const QString& cwd, std::optional<qint64> sessionId);
    // The filter row's choice; changing it searches again.
    void setFilter(store::SearchFilter::Scope scope);
    store::SearchFilter::Scope filter() const { return _scope; }
    QAbstractButton* filterButton(store::SearchFilter::Scope scope) const;
    // The selected result's index, or -1 when the list is empty.
    int selectedIndex() const { return _selected; }
    // Shown when a search found nothing.
    bool showsNoMatches() const;

    // Puts a command on the active tab's prompt line (the window's operation).
    std::function<void(const QString&)> onPutCommand;

  signals:
    // A search's answer has replaced the list.
    void resultsShown();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _showResults(std::vector<store::BufferSummary> results, bool narrowed);
    void _select(int index);
    void _putSelected();
    // Handles the list keys of the field; true when the key was taken.
    bool _listKey(QKeyEvent* key);

    store::BufferStore* _store;
    std::function<void()> _onClose;
    QLineEdit* _field = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    std::vector<store::BufferSummary> _results;
    std::vector<BufferResultTile*> _tiles;
    // Records whose output is shown; kept while they stay in the results.
    std::set<qint64> _expanded;
    bool _focused = false;
    int _selected = -1;
    QLabel* _noMatches = nullptr;
    QButtonGroup* _filters = nullptr;
    store::SearchFilter::Scope _scope = store::SearchFilter::Scope::All;
    QString _cwd;
    std::optional<qint64> _sessionId;
};

}  // namespace pellwyn::panels
