#pragma once
// The command history store: one SQLite file with the sessions (one per tab) and the captured
// commands with their output, indexed for full-text search.
//
// Every operation is asynchronous. Statements run one at a time, in the order the operations were
// called, on the store's own worker thread; each result is delivered back on the thread that owns
// the BufferStore (the UI thread), again in call order. Until init() has completed successfully,
// after a failed init() and after close(), every operation answers at once (still in order) with
// its "no database" result: -1 for createSession, an empty list for the queries, nothing for the
// writes.
//
// A failed statement is reported as a failed result carrying SQLite's message; callers usually drop
// it and keep what they showed before. Failed writes (the file locked by another program past the
// busy timeout, a full disk) are also counted and announced through writeFailed(), so that the
// window can say once that the history is not being saved.
//
// Deliveries can be tied to a context object: if it is destroyed before the answer arrives, the
// callback is not called (a panel that was closed meanwhile). The context must live on the store's
// thread.

#include <QByteArrayList>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/store/store_types.h"

namespace pellwyn::store {

class BufferSessionIndex;
class RecordCount;
class StoreWorker;
struct SqlResult;
class SqliteConnection;

class BufferStore : public QObject {
    Q_OBJECT
  public:
    using InitCallback = std::function<void(const InitResult&)>;
    using IdCallback = std::function<void(const StoreResult<qint64>&)>;
    using DoneCallback = std::function<void(const StoreStatus&)>;
    using SessionsCallback = std::function<void(const StoreResult<std::vector<SessionRecord>>&)>;
    using BuffersCallback = std::function<void(const StoreResult<std::vector<BufferRecord>>&)>;
    using SummariesCallback = std::function<void(const StoreResult<std::vector<BufferSummary>>&)>;

    explicit BufferStore(QObject* parent = nullptr);
    // Lets the statements already issued finish (for at most a few seconds), then stops the worker.
    ~BufferStore() override;

    // The user's application data directory for "Pellwyn" (no organisation) joined with
    // "pellwyn.db": $XDG_DATA_HOME/Pellwyn/pellwyn.db on Linux, ~/Library/Application
    // Support/Pellwyn/pellwyn.db on macOS. Empty when the platform gives no such directory.
    static QString defaultDatabasePath();

    // Opens (creating or upgrading) the database, ends the sessions an earlier run left active and
    // reports the outcome. A file that cannot be opened is left exactly as it was.
    void init(InitCallback done, QObject* context = nullptr);
    void init(const QString& path, InitCallback done, QObject* context = nullptr);

    // The new session's id, or -1 without a database.
    void createSession(const QString& title, IdCallback done = {}, QObject* context = nullptr);
    // Sets the directory and, when given, the title.
    void updateSession(qint64 sessionId, const QString& cwd,
                       const std::optional<QString>& title = std::nullopt, DoneCallback done = {},
                       QObject* context = nullptr);
    // Marks the session ended now.
    void closeSession(qint64 sessionId, DoneCallback done = {}, QObject* context = nullptr);
    // Stores one captured command; escape sequences are removed from command and output first.
    // The duration is measured from startTime to this call.
    void saveBuffer(const QString& command, const QString& output, qint64 exitCode,
                    const QDateTime& startTime, const QString& cwd, std::optional<qint64> sessionId,
                    DoneCallback done = {}, QObject* context = nullptr);
    // The same with the output as UTF-8 pieces, joined in order (the form the capture hands it
    // over in): no conversion or copy runs on the caller's thread; the worker joins, strips and
    // stores the bytes.
    void saveBufferUtf8(const QString& command, QByteArrayList output, qint64 exitCode,
                        const QDateTime& startTime, const QString& cwd,
                        std::optional<qint64> sessionId, DoneCallback done = {},
                        QObject* context = nullptr);
    // Up to 100 sessions, newest first; with a query (not blank), those whose title, directory or
    // branch contain it (LIKE, ASCII case-insensitive) or whose commands match it as a full-text
    // query.
    void getAllSessions(const std::optional<QString>& query, SessionsCallback done,
                        QObject* context = nullptr);
    // All commands of one session, oldest first.
    void getSessionBuffers(qint64 sessionId, BuffersCallback done, QObject* context = nullptr);
    // Up to 50 commands, newest first: the latest ones for a blank query, else those matching it as
    // a full-text query (an invalid query fails this call only).
    void search(const QString& query, BuffersCallback done, QObject* context = nullptr);
    // The records search(query) returns, with only their id and command filled in: for callers
    // that look at commands alone (the ghost-text completion runs at every pause in typing), so
    // that matches in outputs of several megabytes each are not read.
    void searchCommands(const QString& query, BuffersCallback done, QObject* context = nullptr);
    // How many records search(query) would return (at most 50), without reading their output: the
    // status bar's count must not load up to 50 records of several megabytes each.
    using CountCallback = std::function<void(const StoreResult<int>&)>;
    void searchCount(const QString& query, CountCallback done, QObject* context = nullptr);
    // The records search(query) returns, same matches in the same order, as summaries: a search
    // field can ask at every keystroke without reading up to 50 whole outputs each time.
    void searchSummaries(const QString& query, SummariesCallback done, QObject* context = nullptr);
    // Up to 50 records as summaries, newest first, among those the filter admits: the latest ones
    // for a text without words, else those that match textQuery(text).
    void findHistory(const QString& text, const SearchFilter& filter, SummariesCallback done,
                     QObject* context = nullptr);
    // How many records the history holds.
    void countBuffers(CountCallback done, QObject* context = nullptr);
    // Stores commands of another shell's history as the records of one new, ended session with
    // this title, in one transaction (all or none); answers with the session's id.
    void importCommands(const QString& sessionTitle, std::vector<ImportedCommand> commands,
                        IdCallback done, QObject* context = nullptr);
    // Every record's command and output pass through ai::redact on the worker before they are
    // written (on by default). Applies to records handed over from now on.
    void setRedactsSecrets(bool on) { _redacts.store(on); }
    bool redactsSecrets() const { return _redacts.load(); }
    // The records getSessionBuffers(sessionId) returns, in the same order, as summaries without
    // an output head, and with a first output line only where the command is empty: a session
    // may hold thousands of large outputs.
    void sessionSummaries(qint64 sessionId, SummariesCallback done, QObject* context = nullptr);
    // Closes the database after the statements already issued; later operations get "no database".
    void close(DoneCallback done = {}, QObject* context = nullptr);

    // Blocks until every statement issued so far has run, or msTimeout has passed; true when idle.
    // For shut-down only (after close()), so the last captured commands reach the file.
    bool waitForIdle(int msTimeout);
    // True when no statement is queued or running (the worker has caught up), without waiting.
    bool isIdle() const;

    // True between a successful init() (once its result was delivered) and close().
    bool isOpen() const { return _state == State::Open; }
    // The file given to the last init(), once it has been delivered.
    QString databasePath() const { return _path; }

    // Captured output handed to saveBuffer and not yet stored. The store never holds a producer
    // back: a tab that finds more than kOverflowBytes queued hands its next records over with
    // their command and head only (records are bounded, so this takes a store that has stalled).
    static constexpr qint64 kOverflowBytes = 32 * 1024 * 1024;
    qint64 backlogBytes() const;
    bool isOverflowing() const { return backlogBytes() > kOverflowBytes; }

    // Writes (new, changed or ended sessions, stored commands) that failed since the store was
    // made. Any thread.
    int failedWrites() const { return _failedWrites.load(); }

  signals:
    // A write failed, with SQLite's message; on the store's thread, after the failed result.
    void writeFailed(const QString& error);
    // A write succeeded after one or more had failed: the history is recorded again.
    void writesRecovered();
    // The database file was found removed or replaced at a write (before it ran); the store opened
    // a new file at the same path (`recording`) or could not (`error` says why; writes then fail).
    void fileRemoved(bool recording, const QString& error);
    // A captured command was stored (saveBuffer succeeded), or commands were imported; on the
    // store's thread, after the call's own answer. `records` is how many records the history
    // holds with them (what countBuffers() would answer), or -1 when that could not be read.
    // Lists of records may have changed.
    void bufferSaved(qint64 records);

  private:
    class BacklogShare;
    void _addBacklog(qint64 bytes);
    void _releaseBacklog(qint64 bytes);
    // Queues one write: `run` executes it on the worker, `answer` gets its outcome there once it
    // was counted as failed or succeeded. A write that stores `records` records (none for the
    // writes of sessions) is announced by bufferSaved() with the new count.
    void _postWrite(std::function<SqlResult(SqliteConnection&)> run,
                    std::function<void(const SqlResult&)> answer, std::optional<qint64> records);
    // On the worker thread, with each write's outcome.
    void _noteWrite(const SqlResult& result);
    // On the worker thread before each group of writes: reopens the file when the one opened is
    // no longer at its path.
    void _checkDatabaseFile(SqliteConnection& db);

    enum class State { Idle, Opening, Open, Failed, Closed };

    State _state = State::Idle;
    QString _path;
    QString _openedPath;                          // touched only on the worker thread
    QByteArray _openedFile;                       // its real path; worker thread only
    std::optional<FileIdentity> _openedIdentity;  // worker thread only; none once it is gone
    bool _writesFailing = false;                  // worker thread only
    std::unique_ptr<BufferSessionIndex> _bufferSessions;  // used only on the worker thread
    std::unique_ptr<RecordCount> _recordCount;            // used only on the worker thread
    // Shared with the worker, which releases what it has stored.
    std::atomic<qint64> _backlog = 0;
    std::atomic<int> _failedWrites{0};
    std::atomic<bool> _redacts{true};
    std::unique_ptr<StoreWorker> _worker;
};

}  // namespace pellwyn::store
