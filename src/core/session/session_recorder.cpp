#include "core/session/session_recorder.h"

#include "core/store/buffer_store.h"

namespace pellwyn::session {

// One session row, from its creation on. The store's answer may come after the recorder is gone
// (the tab closed meanwhile), so the answer shares this and not the recorder.
struct SessionRecorder::Session {
    QString title;
    QString cwd;
    std::optional<qint64> id;
    bool ended = false;      // the tab closed: the row ends as soon as it exists
    bool abandoned = false;  // left active at shut-down
};

SessionRecorder::SessionRecorder(store::BufferStore* store) : _store(store) {
    _rowWriteInterval.setSingleShot(true);
    _rowWriteInterval.setInterval(kRowWriteIntervalMs);
    QObject::connect(&_rowWriteInterval, &QTimer::timeout, [this] { _writePendingRow(); });
}

SessionRecorder::~SessionRecorder() = default;

void SessionRecorder::start(const QString& title, const QString& cwd) {
    if (!_store) return;
    auto session = std::make_shared<Session>();
    session->title = title;
    session->cwd = cwd;
    _session = session;
    store::BufferStore* store = _store;
    const QString createdTitle = title;
    _store->createSession(
        title,
        [store, session, createdTitle](const store::StoreResult<qint64>& id) {
            if (!id) return;
            if (session->ended) {
                // The tab was closed before its session existed: end it as the close would have.
                if (*id > 0) store->closeSession(*id);
                return;
            }
            if (session->abandoned) return;
            session->id = *id;
            // A prompt or a title may have changed the tab while the row was being made; those
            // changes had no row to go to.
            if (!session->cwd.isEmpty() || session->title != createdTitle)
                store->updateSession(*id, session->cwd, session->title);
        },
        _store);
}

void SessionRecorder::update(const QString& cwd, const QString& title) {
    if (!_session || _session->ended || _session->abandoned) return;
    if (_session->cwd == cwd && _session->title == title) return;
    _session->cwd = cwd;
    _session->title = title;
    if (!_session->id) return;  // the row's creation writes them
    if (_rowWriteInterval.isActive())
        _rowWritePending = true;
    else
        _writeRow();
}

void SessionRecorder::_writeRow() {
    _rowWritePending = false;
    _store->updateSession(*_session->id, _session->cwd, _session->title);
    _rowWriteInterval.start();
}

void SessionRecorder::_writePendingRow() {
    if (_rowWritePending && _session && _session->id && !_session->ended && !_session->abandoned)
        _writeRow();
    _rowWritePending = false;
}

void SessionRecorder::restart(const QString& title, const QString& cwd) {
    if (!_session) return;
    // The old shell's last record is already ahead of the close in the store's order.
    end();
    start(title, cwd);
}

void SessionRecorder::end() {
    if (!_session || _session->ended || _session->abandoned) return;
    _writePendingRow();
    _rowWriteInterval.stop();
    _session->ended = true;
    // Not awaited; the tab's last record follows it in the store's order.
    if (_session->id) _store->closeSession(*_session->id);
}

void SessionRecorder::abandon() {
    if (!_session || _session->ended) return;
    // The latest title and directory still reach the row; nothing after them does.
    _writePendingRow();
    _rowWriteInterval.stop();
    _session->abandoned = true;
}

std::optional<qint64> SessionRecorder::sessionId() const {
    return _session ? _session->id : std::nullopt;
}

void SessionRecorder::save(capture::CapturedRecord record) {
    if (!_store) return;
    // The history holds commands: output that no entered command line owns (the shell's start-up
    // text, a prompt on its own, a background job's lines at the prompt) is no record.
    if (record.command.trimmed().isEmpty()) return;
    // The store never holds the tab back; one that has fallen far behind gets the head only.
    if (_store->isOverflowing()) {
        record.keepHeadOnly();
        ++_storeOverflows;
    }
    _store->saveBufferUtf8(record.command, record.outputPieces(), record.exitCode, record.startTime,
                           record.cwd, record.sessionId);
}

}  // namespace pellwyn::session
