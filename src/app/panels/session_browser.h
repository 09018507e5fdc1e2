#pragma once
// The session browser: a panel over the dimmed terminal area that lists the sessions of the
// history (one per tab ever opened), newest first and grouped by day, filtered by the text typed;
// a session expands to the commands it recorded, and an ended one can be restored, which opens a
// new tab in its directory.
//
// Every change of the filter asks the store at once; answers arrive in the order asked, so the
// list ends on the last text. A failing load or expansion leaves what was shown. Answers that
// arrive after the browser is gone are dropped.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "core/history_view/session_text.h"
#include "core/store/buffer_store.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace pellwyn::panels {

// One session: icon, title with branch badge, "last: " command, time and count with duration at
// the right, and "Restore" for an ended session.
class SessionRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 52;

    SessionRow(const store::SessionRecord& session, const historyview::Clock& clock, bool expanded,
               QWidget* parent = nullptr);

    const store::SessionRecord& session() const { return _session; }
    bool hasRestore() const { return !_session.isActive; }
    // Where the "Restore" button is drawn (empty for an active session).
    QRect restoreRect() const;
    QString timeText() const { return _time; }
    QString countText() const { return _count; }

    std::function<void()> onExpand;
    std::function<void()> onRestore;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    store::SessionRecord _session;
    QString _time;
    QString _count;
    bool _expanded;
    bool _restoreHovered = false;
};

class SessionBrowser : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPanelWidth = 620;
    static constexpr int kPanelTop = 72;
    static constexpr double kMaxHeightShare = 0.70;
    static constexpr int kMaxCommandsHeight = 250;

    using Clock = std::function<historyview::Clock()>;

    // `onClose` hides the browser; `onRestore` opens a new tab in the given directory. `clock`
    // gives the current time and time zone for the day groups and times (the system's when
    // empty).
    SessionBrowser(store::BufferStore* bufferStore, std::function<void()> onClose,
                   std::function<void(const QString&)> onRestore, QWidget* parent = nullptr,
                   Clock clock = {});

    QLineEdit* filterField() const { return _field; }
    QWidget* panel() const { return _panel; }
    const std::vector<store::SessionRecord>& sessions() const { return _sessions; }
    std::optional<qint64> expandedSession() const { return _expandedId; }
    const std::vector<store::BufferSummary>& expandedCommands() const { return _commands; }
    // The rows and day headers in list order.
    std::vector<SessionRow*> rows() const;
    QStringList dayHeaders() const;
    // The two-line text shown while the list is empty.
    bool showsEmptyText() const;
    // The lines shown under the expanded session ("No recorded commands" when it has none).
    QStringList expandedLines() const;

    void loadSessions(const std::optional<QString>& query);
    void expandSession(qint64 sessionId);

  signals:
    void sessionsShown();   // a load's answer replaced the list
    void expansionShown();  // an expansion or a collapse is shown

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _rebuild(bool keepScroll = false);
    void _placePanel();
    QWidget* _makeExpansion();
    void _restore(const QString& directory);

    store::BufferStore* _store;
    std::function<void()> _onClose;
    std::function<void(const QString&)> _onRestore;
    Clock _clock;
    QWidget* _panel = nullptr;
    QLineEdit* _field = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QLabel* _empty = nullptr;
    std::vector<store::SessionRecord> _sessions;
    std::optional<qint64> _expandedId;
    std::vector<store::BufferSummary> _commands;
    bool _focused = false;
};

}  // namespace pellwyn::panels
