#include "core/store/buffer_store.h"

#include "core/store/record_count.h"
#include "core/store/store_file.h"
#include "core/store/store_index.h"
#include "core/store/store_queries.h"
#include "core/store/store_worker.h"
#include "core/text/ansi_strip.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace pellwyn::store {

namespace {

// ---------------------------------------------------------------------------------------------
// Delivery of answers to the store's thread.

template <typename T>
struct Reply {
    std::function<void(const T&)> done;
    QPointer<QObject> context;  // made on the caller's thread
    bool guarded = false;

    Reply(std::function<void(const T&)> d, QObject* c)
        : done(std::move(d)), context(c), guarded(c != nullptr) {}

    // Called on the worker thread; the callback runs on the receiver's thread.
    void send(QObject* receiver, T result) const {
        if (!done) return;
        QMetaObject::invokeMethod(
            receiver,
            [done = done, context = context, guarded = guarded, result = std::move(result)] {
                if (guarded && !context) return;
                done(result);
            },
            Qt::QueuedConnection);
    }
};

// Without an open database an operation runs no statement; its answer still goes through the
// worker, so it arrives in order behind everything issued before.
template <typename T>
void answerInTurn(StoreWorker& worker, QObject* receiver, const Reply<T>& reply, T value) {
    worker.post([receiver, reply, value = std::move(value)](SqliteConnection&) {
        reply.send(receiver, value);
    });
}

// A read: `query(db)` on the worker gives the answer; without an open database, `none` in turn.
template <typename T, typename Query>
void readInTurn(StoreWorker& worker, QObject* receiver, bool open, const Reply<T>& reply, T none,
                Query query) {
    if (!open) return answerInTurn(worker, receiver, reply, std::move(none));
    worker.post([receiver, reply, query = std::move(query)](SqliteConnection& db) {
        reply.send(receiver, query(db));
    });
}

StoreStatus statusOf(const SqlResult& r) {
    return r.ok ? StoreStatus::success({}) : StoreStatus::failure(r.error);
}

// The answers of writes: how the statement went, or the id of the row it inserted.
auto statusAnswer(QObject* receiver, Reply<StoreStatus> reply) {
    return [receiver, reply = std::move(reply)](const SqlResult& r) {
        reply.send(receiver, statusOf(r));
    };
}

auto idAnswer(QObject* receiver, Reply<StoreResult<qint64>> reply) {
    return [receiver, reply = std::move(reply)](const SqlResult& r) {
        reply.send(receiver, r.ok ? StoreResult<qint64>::success(r.lastInsertRowId)
                                  : StoreResult<qint64>::failure(r.error));
    };
}

using Sessions = StoreResult<std::vector<SessionRecord>>;
using Buffers = StoreResult<std::vector<BufferRecord>>;
using Summaries = StoreResult<std::vector<BufferSummary>>;

}  // namespace

bool historyRedactionFromSetting(const std::optional<QString>& value) {
    if (!value) return true;
    const QString v = value->trimmed().toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("off") ||
             v == QLatin1String("no"));
}

// -------------------------------------------------------------------------------------------------
// BufferStore
BufferStore::BufferStore(QObject* parent)
    : QObject(parent),
      _bufferSessions(std::make_unique<BufferSessionIndex>()),
      _recordCount(std::make_unique<RecordCount>()),
      _worker(std::make_unique<StoreWorker>()) {}

BufferStore::~BufferStore() {
    // Joins the worker while this object can still receive its posts.
    _worker.reset();
}

QString BufferStore::defaultDatabasePath() {
    // The same directory as AppDataLocation for an application named "Pellwyn" without an
    // organisation, whatever names the running QCoreApplication carries.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return QString();
    return QDir(base).filePath(QStringLiteral("Pellwyn/pellwyn.db"));
}

void BufferStore::init(InitCallback done, QObject* context) {
    init(defaultDatabasePath(), std::move(done), context);
}

void BufferStore::init(const QString& path, InitCallback done, QObject* context) {
    Reply<InitResult> reply(std::move(done), context);
    if (_state == State::Closed) {
        _worker->post([this, reply, path](SqliteConnection&) {
            reply.send(this,
                       InitResult{false, path, QStringLiteral("the history store is closed")});
        });
        return;
    }
    if (_state != State::Open) _state = State::Opening;
    _worker->post([this, reply, path](SqliteConnection& db) {
        InitResult result;
        if (db.isOpen()) {
            // Already open: a second init does not run the start-up steps again.
            result = _openedPath == path
                         ? InitResult{true, path, {}}
                         : InitResult{
                               false, path,
                               QStringLiteral("the store is already open on %1").arg(_openedPath)};
        } else {
            FileIdentity identity;
            result = openDatabase(db, path, &_openedFile, &identity);
            if (result.ok) {
                _openedPath = path;
                _openedIdentity = identity;
                _worker->setBeforeWrites([this](SqliteConnection& c) { _checkDatabaseFile(c); });
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, reply, result] {
                // A success means the worker holds an open connection; a failure never closes
                // one that an earlier init opened.
                if (_state != State::Closed) {
                    if (result.ok) {
                        _state = State::Open;
                        _path = result.path;
                    } else if (_state != State::Open) {
                        _state = State::Failed;
                    }
                }
                if (reply.guarded && !reply.context) return;
                if (reply.done) reply.done(result);
            },
            Qt::QueuedConnection);
    });
}

void BufferStore::createSession(const QString& title, IdCallback done, QObject* context) {
    Reply<StoreResult<qint64>> reply(std::move(done), context);
    if (!isOpen()) return answerInTurn(*_worker, this, reply, StoreResult<qint64>::success(-1));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    _postWrite(
        [title, now](SqliteConnection& db) { return queries::insertSession(db, title, now); },
        idAnswer(this, std::move(reply)), std::nullopt);
}

void BufferStore::updateSession(qint64 sessionId, const QString& cwd,
                                const std::optional<QString>& title, DoneCallback done,
                                QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    if (!isOpen()) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
    _postWrite(
        [sessionId, cwd, title](SqliteConnection& db) {
            return queries::updateSession(db, sessionId, cwd, title);
        },
        statusAnswer(this, std::move(reply)), std::nullopt);
}

void BufferStore::closeSession(qint64 sessionId, DoneCallback done, QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    if (!isOpen()) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    _postWrite([sessionId,
                now](SqliteConnection& db) { return queries::closeSession(db, sessionId, now); },
               statusAnswer(this, std::move(reply)), std::nullopt);
}

void BufferStore::saveBuffer(const QString& command, const QString& output, qint64 exitCode,
                             const QDateTime& startTime, const QString& cwd,
                             std::optional<qint64> sessionId, DoneCallback done, QObject* context) {
    saveBufferUtf8(command, QByteArrayList{output.toUtf8()}, exitCode, startTime, cwd, sessionId,
                   std::move(done), context);
}

void BufferStore::saveBufferUtf8(const QString& command, QByteArrayList output, qint64 exitCode,
                                 const QDateTime& startTime, const QString& cwd,
                                 std::optional<qint64> sessionId, DoneCallback done,
                                 QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    if (!isOpen()) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
    // The duration ends now, when the capture hands the command over, not when the worker gets to
    // it behind other statements.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = startTime.isValid() ? startTime.toMSecsSinceEpoch() : now;
    qint64 bytes = 0;
    for (const QByteArray& piece : output) bytes += piece.size();
    _addBacklog(bytes);
    // Released when the pieces are: once joined below, or with the task if it never runs.
    auto share = std::make_shared<BacklogShare>(this, bytes);
    // Stripping a large output takes time, so it happens on the worker.
    _postWrite(
        [command, output = std::move(output), share = std::move(share), exitCode, start,
         duration = now - start, cwd, sessionId,
         redacts = _redacts.load()](SqliteConnection& db) mutable {
            // Joined into a buffer of its own (a single piece is shared, and detached by the
            // first change), then stripped in place. The pieces are let go of at once: the
            // capture reuses them.
            QByteArray text = output.size() == 1 ? output.front() : output.join();
            output.clear();
            share.reset();
            text::stripAnsiUtf8InPlace(text);
            QString line = text::stripAnsi(command);
            if (redacts) {
                queries::maskSecrets(text);
                line = queries::maskSecrets(line);
            }
            return queries::insertBuffer(db, sessionId, line, text, exitCode, start, duration, cwd);
        },
        statusAnswer(this, std::move(reply)), 1);
}

void BufferStore::_postWrite(std::function<SqlResult(SqliteConnection&)> run,
                             std::function<void(const SqlResult&)> answer,
                             std::optional<qint64> records) {
    // The count after this write, read on the worker while the write still holds the file.
    auto count = std::make_shared<qint64>(-1);
    auto counted = [this, run = std::move(run), records, count](SqliteConnection& db) {
        SqlResult r = run(db);
        if (r.ok && records) *count = _recordCount->afterStoring(db, *records).value_or(-1);
        return r;
    };
    _worker->postWrite({std::move(counted),
                        [this, answer = std::move(answer), records, count](const SqlResult& r) {
                            _noteWrite(r);
                            answer(r);
                            if (!records) return;
                            if (!r.ok) {
                                // Its records were counted but are not in the file.
                                _recordCount->forget();
                                return;
                            }
                            QMetaObject::invokeMethod(
                                this, [this, n = *count] { emit bufferSaved(n); },
                                Qt::QueuedConnection);
                        }});
}

void BufferStore::_noteWrite(const SqlResult& result) {
    if (result.ok) {
        if (!std::exchange(_writesFailing, false)) return;
        QMetaObject::invokeMethod(
            this, [this] { emit writesRecovered(); }, Qt::QueuedConnection);
        return;
    }
    _writesFailing = true;
    ++_failedWrites;
    QMetaObject::invokeMethod(
        this, [this, error = result.error] { emit writeFailed(error); }, Qt::QueuedConnection);
}

void BufferStore::_checkDatabaseFile(SqliteConnection& db) {
    if (_openedPath.isEmpty() || !db.isOpen()) {
        // Closed by close(), or a new file could not be opened: try again only in the latter case.
        if (_openedPath.isEmpty() || _openedIdentity) return;
    } else if (_openedIdentity && identityOf(_openedFile) == _openedIdentity) {
        return;
    }
    // The connection still writes to the file it opened, which no longer has a name: every record
    // from now on would be lost when it closes. A new file is created at the same path.
    const bool wasRecording = _openedIdentity.has_value();
    db.close();
    _openedIdentity.reset();
    _bufferSessions = std::make_unique<BufferSessionIndex>();  // what it read was of the old file
    _recordCount->forget();
    FileIdentity identity;
    const InitResult result = openDatabase(db, _openedPath, &_openedFile, &identity);
    if (result.ok) _openedIdentity = identity;
    if (!wasRecording && !result.ok) return;  // still failing: the writes say so
    QMetaObject::invokeMethod(
        this, [this, result] { emit fileRemoved(result.ok, result.error); }, Qt::QueuedConnection);
}

class BufferStore::BacklogShare {
  public:
    BacklogShare(BufferStore* store, qint64 bytes) : _store(store), _bytes(bytes) {}
    ~BacklogShare() { _store->_releaseBacklog(_bytes); }
    BacklogShare(const BacklogShare&) = delete;
    BacklogShare& operator=(const BacklogShare&) = delete;

  private:
    BufferStore* _store;
    qint64 _bytes;
};

qint64 BufferStore::backlogBytes() const {
    return _backlog.load(std::memory_order_relaxed);
}

void BufferStore::_addBacklog(qint64 bytes) {
    _backlog.fetch_add(bytes, std::memory_order_relaxed);
}

// Any thread (the worker, or the UI thread when queued tasks are dropped).
void BufferStore::_releaseBacklog(qint64 bytes) {
    _backlog.fetch_sub(bytes, std::memory_order_relaxed);
}

void BufferStore::getAllSessions(const std::optional<QString>& query, SessionsCallback done,
                                 QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context), Sessions::success({}),
               [this, query](SqliteConnection& db) {
                   return queries::sessions(db, query, *_bufferSessions);
               });
}

void BufferStore::getSessionBuffers(qint64 sessionId, BuffersCallback done, QObject* context) {
    readInTurn(
        *_worker, this, isOpen(), Reply(std::move(done), context), Buffers::success({}),
        [sessionId](SqliteConnection& db) { return queries::sessionBuffers(db, sessionId); });
}

void BufferStore::search(const QString& query, BuffersCallback done, QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context), Buffers::success({}),
               [query](SqliteConnection& db) { return queries::search(db, query); });
}

void BufferStore::searchCommands(const QString& query, BuffersCallback done, QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context), Buffers::success({}),
               [query](SqliteConnection& db) { return queries::searchCommands(db, query); });
}

void BufferStore::searchCount(const QString& query, CountCallback done, QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context),
               StoreResult<int>::success(0),
               [query](SqliteConnection& db) { return queries::searchCount(db, query); });
}

void BufferStore::searchSummaries(const QString& query, SummariesCallback done, QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context), Summaries::success({}),
               [query](SqliteConnection& db) { return queries::searchSummaries(db, query); });
}

void BufferStore::sessionSummaries(qint64 sessionId, SummariesCallback done, QObject* context) {
    readInTurn(
        *_worker, this, isOpen(), Reply(std::move(done), context), Summaries::success({}),
        [sessionId](SqliteConnection& db) { return queries::sessionSummaries(db, sessionId); });
}

void BufferStore::findHistory(const QString& text, const SearchFilter& filter,
                              SummariesCallback done, QObject* context) {
    // The statement is made only for an open store, as the answer without one is known.
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context), Summaries::success({}),
               [query = isOpen() ? queries::historyQuery(text, filter) : queries::HistoryQuery{}](
                   SqliteConnection& db) { return queries::history(db, query); });
}

void BufferStore::countBuffers(CountCallback done, QObject* context) {
    readInTurn(*_worker, this, isOpen(), Reply(std::move(done), context),
               StoreResult<int>::success(0),
               [](SqliteConnection& db) { return queries::countRecords(db); });
}

void BufferStore::importCommands(const QString& sessionTitle, std::vector<ImportedCommand> commands,
                                 IdCallback done, QObject* context) {
    Reply<StoreResult<qint64>> reply(std::move(done), context);
    if (!isOpen()) return answerInTurn(*_worker, this, reply, StoreResult<qint64>::success(-1));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 records = qint64(commands.size());
    _postWrite(
        [sessionTitle, commands = std::move(commands), now,
         redacts = _redacts.load()](SqliteConnection& db) {
            return queries::importSession(db, sessionTitle, commands, now, redacts);
        },
        idAnswer(this, std::move(reply)), records);
}

void BufferStore::close(DoneCallback done, QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    const bool hadDatabase = _state == State::Open || _state == State::Opening;
    if (hadDatabase) _state = State::Closed;
    _worker->post([this, reply, hadDatabase](SqliteConnection& db) {
        if (hadDatabase) db.close();
        _openedPath.clear();  // a closed store does not open a new file at the next write
        reply.send(this, StoreStatus::success({}));
    });
}

bool BufferStore::isIdle() const {
    return _worker->isIdle();
}

bool BufferStore::waitForIdle(int msTimeout) {
    return _worker->waitForIdle(msTimeout);
}

}  // namespace pellwyn::store
