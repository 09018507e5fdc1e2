#pragma once

// The band above the window's chrome that says, for the rest of the session, what does not work:
// the history cannot be opened or its file went away, automation control could not start. Each
// notice is a line of its own; the bar stays hidden until the first one.

#include <QPalette>
#include <QString>
#include <QWidget>

class QLabel;

namespace pellwyn::chrome {

// "History is not saved this session: cannot open <path>: <error>"; a path of "" reads
// "(no data directory)".
QString historyNotSavedNotice(const QString& path, const QString& error);
// The history file was deleted or replaced while the window ran: the records go to a new file
// at the same path (`recording`), or they could not (`error` says why).
QString historyFileRemovedNotice(bool recording, const QString& error);
// "Automation control is off: <error>".
QString controlOffNotice(const QString& error);

class NoticeBar : public QWidget {
    Q_OBJECT
  public:
    // `colors`: Window is the band, WindowText its text.
    explicit NoticeBar(const QPalette& colors, QWidget* parent = nullptr);

    // Shows the bar with `text` on a line of its own, under the notices shown before.
    void addNotice(const QString& text);
    // Every notice shown so far, one per line; "" before the first.
    QString text() const;
    QLabel* label() const { return _label; }

  private:
    QLabel* _label = nullptr;
};

}  // namespace pellwyn::chrome
