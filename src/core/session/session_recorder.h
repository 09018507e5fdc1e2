#pragma once
// The history side of one tab: its session row in the store (created when the shell starts,
// kept up to date with the tab's title and directory, ended when the tab closes or its shell is
// replaced) and the records its command capture cuts, handed to the store without waiting.
//
// Without a store (or with one that could not be opened) the tab works the same: the store
// answers every call with its "no database" result and nothing is saved.
//
// Title and directory changes reach the row at most once per `kRowWriteIntervalMs`: the first at
// once, later ones in that interval as one write of the latest values at its end (or at the
// session's end or shut-down, whichever comes first). Output that looks like prompts (a `cat` of a
// log full of "user@host /path") changes the tab many times a second; the row needs only where it
// ended up.

#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "core/capture/command_capture.h"

namespace pellwyn::store {
class BufferStore;
}

namespace pellwyn::session {

class SessionRecorder {
  public:
    // `store` may be null (nothing is recorded); it must outlive the recorder's answers, which
    // are tied to it.
    explicit SessionRecorder(store::BufferStore* store);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Creates the session row, titled as the tab is now. Records handed over before the id
    // arrives carry no session; a title or directory that changes meanwhile is written to the
    // row once it exists.
    void start(const QString& title, const QString& cwd = QString());
    // The tab's title or directory changed: the row follows (once it exists).
    void update(const QString& cwd, const QString& title);
    // A new shell in the same tab: the current session ends and a new one starts.
    void restart(const QString& title, const QString& cwd);
    // The tab closed: the session ends now, or as soon as its row exists. Later calls do nothing.
    void end();
    // The window is shutting down with the tab open: the session is left active (the next start
    // of the program ends it) and nothing more is written for it.
    void abandon();

    // The session row's id once the store has answered (-1 when the store has no database); an
    // ended session keeps it (the tab's last record belongs to it).
    std::optional<qint64> sessionId() const;

    static constexpr int kRowWriteIntervalMs = 1000;

    // Hands one record to the store (not awaited: the store runs it in order behind everything
    // issued before). A store that has fallen far behind gets the record's command and head only.
    // A record without a command line is dropped.
    void save(capture::CapturedRecord record);
    // Records handed over with their command and head only.
    int storeOverflows() const { return _storeOverflows; }

  private:
    struct Session;  // shared with the store's answer to the row's creation

    void _writeRow();
    void _writePendingRow();

    store::BufferStore* _store;
    std::shared_ptr<Session> _session;
    QTimer _rowWriteInterval;  // running: the row was written less than an interval ago
    bool _rowWritePending = false;
    int _storeOverflows = 0;
};

}  // namespace pellwyn::session
