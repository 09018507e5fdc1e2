#include "store/buffer_store.h"

#include "ai/redact.h"
#include "store/store_worker.h"
#include "text/ansi_strip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::store {

namespace {

// ---------------------------------------------------------------------------------------------
// Schema. Version 3 is the current layout; versions 1 and 2 are upgraded in place.

constexpr int kSchemaVersion = 3;

const QString kCreateBuffers = QStringLiteral(
    "CREATE TABLE buffers (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  session_id INTEGER,\n"
    "  command TEXT,\n"
    "  output TEXT,\n"
    "  exit_code INTEGER,\n"
    "  start_time INTEGER,\n"
    "  duration_ms INTEGER,\n"
    "  cwd TEXT\n"
    ")");

const QString kCreateBuffersFts = QStringLiteral(
    "CREATE VIRTUAL TABLE buffers_fts USING fts5(\n"
    "  command,\n"
    "  output,\n"
    "  content='buffers',\n"
    "  content_rowid='id',\n"
    "  prefix='1 2 3'\n"
    ")");

// The index of the beginnings of words (one, two and three characters), which a search for the
// word being typed needs: without it a one-letter prefix merges the entries of every word that
// starts with it (over a second at 100,000 records). A file made before it had the index without
// it; the index is made again from the table, which keeps every record.
const QString kFtsDefinition =
    QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'buffers_fts'");
const QString kDropBuffersFts = QStringLiteral("DROP TABLE buffers_fts");
const QString kRebuildBuffersFts =
    QStringLiteral("INSERT INTO buffers_fts(buffers_fts) VALUES('rebuild')");

const QString kCreateInsertTrigger = QStringLiteral(
    "CREATE TRIGGER buffers_ai AFTER INSERT ON buffers BEGIN\n"
    "  INSERT INTO buffers_fts(rowid, command, output)\n"
    "  VALUES (new.id, new.command, new.output);\n"
    "END");

const QString kCreateSessions = QStringLiteral(
    "CREATE TABLE sessions (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  title TEXT,\n"
    "  cwd TEXT,\n"
    "  git_branch TEXT DEFAULT '',\n"
    "  created_at INTEGER,\n"
    "  ended_at INTEGER,\n"
    "  active INTEGER DEFAULT 1\n"
    ")");

// Not part of the data model, only of its speed: without it every session's command count and
// latest command, and every expansion of a session, scan the whole buffers table (tens of seconds
// for the session list at 100,000 records, with every save queued behind it).
const QString kCreateSessionIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS buffers_session_time ON buffers(session_id, start_time)");
const QString kHasSessionIndex = QStringLiteral(
    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'buffers_session_time'");

// Version 1 files have no sessions table yet.
const QString kUpgradeCreateSessions = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  title TEXT,\n"
    "  cwd TEXT,\n"
    "  created_at INTEGER,\n"
    "  active INTEGER DEFAULT 1\n"
    ")");

// Columns added by version 3. Each may already exist (a partly upgraded file), so each is tried on
// its own and a failure is ignored. The default is written as a string literal: a double-quoted
// empty token only works where the library still accepts double-quoted strings, and on a library
// built without that the column would silently be missing.
const QString kUpgradeAddColumns[] = {
    QStringLiteral("ALTER TABLE sessions ADD COLUMN git_branch TEXT DEFAULT ''"),
    QStringLiteral("ALTER TABLE sessions ADD COLUMN ended_at INTEGER"),
    QStringLiteral("ALTER TABLE buffers ADD COLUMN session_id INTEGER"),
};

// ---------------------------------------------------------------------------------------------
// Statements of the operations. Every caller value is a bound parameter.

const QString kEndStaleSessions =
    QStringLiteral("UPDATE sessions SET active = ?, ended_at = ? WHERE active = 1");
const QString kInsertSession = QStringLiteral(
    "INSERT INTO sessions (title, cwd, git_branch, created_at, active) VALUES (?, ?, ?, ?, ?)");
const QString kUpdateSessionTitleCwd =
    QStringLiteral("UPDATE sessions SET title = ?, cwd = ? WHERE id = ?");
const QString kUpdateSessionCwd = QStringLiteral("UPDATE sessions SET cwd = ? WHERE id = ?");
const QString kCloseSession =
    QStringLiteral("UPDATE sessions SET active = ?, ended_at = ? WHERE id = ?");
const QString kInsertBuffer = QStringLiteral(
    "INSERT INTO buffers (session_id, command, output, exit_code, start_time, duration_ms, cwd)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)");
const QString kCountAllBuffers = QStringLiteral("SELECT COUNT(*) AS n FROM buffers");

// The 100 sessions are chosen first and only theirs get the command count and latest command:
// computed for every row before the sort, they cost tens of milliseconds at 10,000 sessions.
// Same rows, same order.
#define PELLWYN_SESSION_COLUMNS                                                                \
    "SELECT s.*,\n"                                                                            \
    "  (SELECT COUNT(*) FROM buffers b WHERE b.session_id = s.id) as command_count,\n"         \
    "  (SELECT b.command FROM buffers b WHERE b.session_id = s.id ORDER BY b.start_time DESC " \
    "LIMIT 1) as last_command\n"

const QString kAllSessions =
    QStringLiteral(PELLWYN_SESSION_COLUMNS
                   "FROM (SELECT * FROM sessions ORDER BY created_at DESC LIMIT 100) s\n"
                   "ORDER BY s.created_at DESC");
// The sessions whose title, directory or branch contain the text, or whose commands' full-text
// matches were found beforehand (their ids as a JSON array: a bound value, whatever its length).
const QString kFilteredSessions =
    QStringLiteral(PELLWYN_SESSION_COLUMNS
                   "FROM (\n"
                   "  SELECT * FROM sessions s\n"
                   "  WHERE s.title LIKE ? OR s.cwd LIKE ? OR s.git_branch LIKE ?\n"
                   "    OR s.id IN (SELECT value FROM json_each(?))\n"
                   "  ORDER BY s.created_at DESC\n"
                   "  LIMIT 100\n"
                   ") s\n"
                   "ORDER BY s.created_at DESC");
#undef PELLWYN_SESSION_COLUMNS

const QString kSessionBuffers =
    QStringLiteral("SELECT * FROM buffers WHERE session_id = ? ORDER BY start_time ASC");
const QString kMatchingBufferIds =
    QStringLiteral("SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ?");
// Served by the session index (it holds each row's id), so no table page is read.
const QString kAllBufferSessions =
    QStringLiteral("SELECT id, session_id FROM buffers WHERE session_id > 0");
const QString kLastBufferId = QStringLiteral("SELECT max(id) FROM buffers");
const QString kBufferSessionsSince =
    QStringLiteral("SELECT id, session_id FROM buffers WHERE id > ? ORDER BY id");
const QString kLatestBuffers = QStringLiteral("SELECT * FROM buffers ORDER BY id DESC LIMIT 50");
const QString kLatestBuffersCount =
    QStringLiteral("SELECT COUNT(*) AS n FROM (SELECT id FROM buffers ORDER BY id DESC LIMIT 50)");
const QString kSearchBuffersCount = QStringLiteral(
    "SELECT COUNT(*) AS n FROM (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")");
// The index is asked for its 50 highest matching row ids, which it answers without visiting the
// other matches; only those 50 rows are then read. Joining first and sorting afterwards reads every
// matching row (about a second for a common word at 100,000 records). The result is the same
// because every index row id is the id of a buffers row: rows are only ever inserted, and the
// index is filled by the insert trigger.
const QString kSearchBuffers = QStringLiteral(
    "SELECT b.* FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");
// The same records with their id and command only.
const QString kLatestCommands =
    QStringLiteral("SELECT id, command FROM buffers ORDER BY id DESC LIMIT 50");
const QString kSearchCommands = QStringLiteral(
    "SELECT b.id, b.command FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");

// ---------------------------------------------------------------------------------------------
// Row conversion.

bool isNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

std::optional<qint64> integerOf(const QVariant& v) {
    if (isNull(v)) return std::nullopt;
    switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toLongLong();
        default: {
            bool ok = false;
            const qint64 n = v.toLongLong(&ok);
            return ok ? std::optional<qint64>(n) : std::nullopt;
        }
    }
}

std::optional<QString> textOf(const QVariant& v) {
    if (isNull(v)) return std::nullopt;
    return v.toString();
}

QDateTime localTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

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

template <typename T>
StoreResult<T> failedWith(const SqlResult& r) {
    return StoreResult<T>::failure(r.error);
}

// Rows into records; a row without an integer id fails the whole answer rather than being dropped.
template <typename Record>
StoreResult<std::vector<Record>> toRecords(const SqlResult& r, const char* table) {
    using Result = StoreResult<std::vector<Record>>;
    if (!r.ok) return failedWith<std::vector<Record>>(r);
    std::vector<Record> records;
    records.reserve(r.rows.size());
    for (const QVariantMap& row : r.rows) {
        auto record = Record::fromMap(row);
        if (!record)
            return Result::failure(QStringLiteral("a %1 row has no integer id").arg(table));
        records.push_back(std::move(*record));
    }
    return Result::success(std::move(records));
}

StoreResult<std::vector<BufferRecord>> toBuffers(const SqlResult& r) {
    return toRecords<BufferRecord>(r, "buffers");
}

StoreResult<std::vector<SessionRecord>> toSessions(const SqlResult& r) {
    return toRecords<SessionRecord>(r, "sessions");
}

// The history keeps no secret in the clear: the same masking as for text sent to a model.
QString maskSecrets(const QString& text) {
    return ai::redactedRanges(text).isEmpty() ? text : ai::redact(text);
}

void maskSecrets(QByteArray& utf8) {
    const QString text = QString::fromUtf8(utf8);
    if (!ai::redactedRanges(text).isEmpty()) utf8 = ai::redact(text).toUtf8();
}

StoreStatus statusOf(const SqlResult& r) {
    return r.ok ? StoreStatus::success({}) : StoreStatus::failure(r.error);
}

// ---------------------------------------------------------------------------------------------
// Opening.

std::optional<int> readVersion(SqliteConnection& db, QString* error) {
    const SqlResult r = db.run(QStringLiteral("PRAGMA user_version"));
    if (!r.ok || r.rows.empty()) {
        *error = r.ok ? QStringLiteral("no schema version") : r.error;
        return std::nullopt;
    }
    return int(r.rows.front().value(QStringLiteral("user_version")).toLongLong());
}

// Creates or upgrades the schema inside one exclusive transaction. Returns the error, if any; on
// error nothing has been changed.
std::optional<QString> migrate(SqliteConnection& db) {
    SqlResult r = db.run(QStringLiteral("BEGIN EXCLUSIVE"));
    if (!r.ok) return r.error;
    auto fail = [&db](const QString& error) -> std::optional<QString> {
        if (db.inTransaction()) db.run(QStringLiteral("ROLLBACK"));
        return error;
    };
    QString error;
    const std::optional<int> version = readVersion(db, &error);
    if (!version) return fail(error);

    if (*version == 0) {
        for (const QString& sql : {kCreateBuffers, kCreateBuffersFts, kCreateInsertTrigger,
                                   kCreateSessions, kCreateSessionIndex}) {
            r = db.run(sql);
            if (!r.ok) return fail(r.error);
        }
    } else if (*version == 1 || *version == 2) {
        if (*version < 2) {
            r = db.run(kUpgradeCreateSessions);
            if (!r.ok) return fail(r.error);
        }
        for (const QString& sql : kUpgradeAddColumns) db.run(sql);  // "duplicate column" is fine
        db.run(kCreateSessionIndex);  // only a speed-up: a failure leaves the data as it is
        if (!db.inTransaction()) return fail(QStringLiteral("the upgrade was rolled back"));
    }
    // A file written by a newer version keeps its schema and its version number, so that the
    // newer program does not mistake it for an old file and upgrade it a second time.
    if (*version >= 0 && *version < kSchemaVersion) {
        r = db.run(QStringLiteral("PRAGMA user_version = 3"));
        if (!r.ok) return fail(r.error);
    }
    r = db.run(QStringLiteral("COMMIT"));
    if (!r.ok) return fail(r.error);
    return std::nullopt;
}

// Gives the full-text index its prefix index when it has none (a file made by an earlier
// version), inside one exclusive transaction: on any failure the file stays as it was. The
// records themselves are not touched; the index is filled again from them.
std::optional<QString> addPrefixIndex(SqliteConnection& db) {
    const SqlResult has = db.run(kFtsDefinition);
    if (!has.ok) return has.error;
    if (has.rows.empty()) return std::nullopt;  // no index to change (an unknown layout)
    const QString definition = has.rows.front().value(QStringLiteral("sql")).toString();
    if (definition.contains(QLatin1String("prefix="))) return std::nullopt;
    SqlResult r = db.run(QStringLiteral("BEGIN EXCLUSIVE"));
    if (!r.ok) return r.error;
    for (const QString& sql : {kDropBuffersFts, kCreateBuffersFts, kRebuildBuffersFts}) {
        r = db.run(sql);
        if (!r.ok) {
            if (db.inTransaction()) db.run(QStringLiteral("ROLLBACK"));
            return r.error;
        }
    }
    r = db.run(QStringLiteral("COMMIT"));
    if (!r.ok) {
        if (db.inTransaction()) db.run(QStringLiteral("ROLLBACK"));
        return r.error;
    }
    return std::nullopt;
}

// The history holds the output of every command, secrets included: only its owner may read it.
// The database is created 0600 before SQLite opens it (SQLite gives its journal files the
// database's own mode), and a file or journal of ours left readable by others is tightened.
constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Tightens the mode of what `fd` refers to when it is a regular file of ours.
void tightenOwnFile(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd, st.st_mode & 07700);
}

// Nothing at a path is followed or waited on: a link, a FIFO, a device or a directory at the
// database's name (or a journal's) is refused, and so is a file of another user. A missing file
// is created 0600. Returns why the path cannot be used, or nothing with `identity` set to the
// file's device and inode.
std::optional<QString> prepareDatabaseFile(const QByteArray& name, FileIdentity* identity) {
    auto describe = [](const struct stat& st) {
        if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
        if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a directory");
        if (S_ISFIFO(st.st_mode)) return QStringLiteral("it is a FIFO");
        return QStringLiteral("it is not a regular file");
    };
    for (const char* suffix : kJournalSuffixes) {
        struct stat st {};
        const QByteArray journal = name + suffix;
        if (::lstat(journal.constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1: %2").arg(QFile::decodeName(journal), describe(st));
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return describe(st);
    // O_NOFOLLOW and O_NONBLOCK: whatever replaced the file since the check is neither followed
    // nor waited on; the descriptor is checked again below.
    const int fd = ::open(name.constData(),
                          O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          kPrivateFileMode);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return QStringLiteral("it is a symbolic link");
        return QString::fromLocal8Bit(std::strerror(err));
    }
    std::optional<QString> error;
    if (::fstat(fd, &st) != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        error = describe(st);
    else if (st.st_uid != ::geteuid())
        error = QStringLiteral("it belongs to another user");
    else
        tightenOwnFile(fd, st);
    ::close(fd);
    if (error) return error;
    *identity = FileIdentity{st.st_dev, st.st_ino};
    for (const char* suffix : kJournalSuffixes) {
        const int journal =
            ::open((name + suffix).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (journal < 0) continue;
        struct stat js {};
        if (::fstat(journal, &js) == 0) tightenOwnFile(journal, js);
        ::close(journal);
    }
    return std::nullopt;
}

std::optional<FileIdentity> identityOf(const QByteArray& name) {
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Opens the file at `path`; on success `realName` is the path SQLite was given and `identity` the
// file it opened.
InitResult openDatabase(SqliteConnection& db, const QString& path, QByteArray* realName,
                        FileIdentity* identity) {
    InitResult result;
    result.path = path;
    auto fail = [&](const QString& error) {
        db.close();
        result.error = error;
        return result;
    };
    if (path.isEmpty()) return fail(QStringLiteral("no application data directory"));

    const QString dir = QFileInfo(path).absolutePath();
    const bool dirExisted = QFileInfo::exists(dir);
    if (!QDir().mkpath(dir)) return fail(QStringLiteral("cannot create the directory %1").arg(dir));
    if (!dirExisted) ::chmod(QFile::encodeName(dir).constData(), kPrivateDirectoryMode);
    // SQLite is given the directory's real path, so that its refusal of links (it opens the file
    // with SQLITE_OPEN_NOFOLLOW) concerns the file alone and a linked home still works.
    const QString realDir = QFileInfo(dir).canonicalFilePath();
    if (realDir.isEmpty()) return fail(QStringLiteral("cannot resolve the directory %1").arg(dir));
    const QString realPath = QDir(realDir).filePath(QFileInfo(path).fileName());
    const QByteArray name = QFile::encodeName(realPath);
    FileIdentity checked;
    if (auto error = prepareDatabaseFile(name, &checked)) return fail(*error);
    if (auto error = db.open(realPath)) return fail(*error);
    if (identityOf(name) != checked)
        return fail(QStringLiteral("the file was replaced while it was being opened"));
    *identity = checked;
    *realName = name;
    // A write-protected file opens read-only; every command would then be lost without a word.
    if (db.isReadOnly()) return fail(QStringLiteral("attempt to write a readonly database"));

    QString error;
    const std::optional<int> version = readVersion(db, &error);
    if (!version) return fail(error);
    // Anything but the current version goes through the exclusive transaction, which reads the
    // version again in case another process upgraded the file meanwhile. Newer and unknown
    // versions are opened as they are.
    if (*version >= 0 && *version < kSchemaVersion) {
        if (auto migrateError = migrate(db)) return fail(*migrateError);
    } else if (*version == kSchemaVersion) {
        // A current file made without the session index gets it once.
        const SqlResult has = db.run(kHasSessionIndex);
        if (!has.ok) return fail(has.error);
        if (has.rows.empty()) db.run(kCreateSessionIndex);
    }
    if (*version >= 0 && *version <= kSchemaVersion) {
        if (auto prefixError = addPrefixIndex(db)) return fail(*prefixError);
    }

    // Only once the file is known to be usable (a file that fails is left exactly as it was):
    // a write-ahead log, synced at checkpoints rather than at every commit: a crash or power loss
    // may lose the last moments of history but never corrupts the file, and a stream of records
    // costs no fsync each. Where the file system cannot hold a log the file keeps its journal.
    db.run(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.run(QStringLiteral("PRAGMA synchronous = NORMAL"));

    // Sessions still marked active belong to tabs of an earlier run that ended without closing
    // them; they end now.
    const SqlResult repair = db.run(kEndStaleSessions, {0, QDateTime::currentMSecsSinceEpoch()});
    if (!repair.ok) return fail(repair.error);

    result.ok = true;
    return result;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Records

std::optional<BufferRecord> BufferRecord::fromMap(const QVariantMap& row) {
    const QVariant id = row.value(QStringLiteral("id"));
    if (isNull(id) || !integerOf(id)) return std::nullopt;
    BufferRecord r;
    r.id = *integerOf(id);
    r.command = textOf(row.value(QStringLiteral("command"))).value_or(QString());
    r.output = textOf(row.value(QStringLiteral("output"))).value_or(QString());
    r.exitCode = integerOf(row.value(QStringLiteral("exit_code"))).value_or(0);
    r.startTime = localTime(integerOf(row.value(QStringLiteral("start_time"))).value_or(0));
    r.durationMs = integerOf(row.value(QStringLiteral("duration_ms")));
    r.cwd = textOf(row.value(QStringLiteral("cwd")));
    r.sessionId = integerOf(row.value(QStringLiteral("session_id")));
    return r;
}

std::optional<SessionRecord> SessionRecord::fromMap(const QVariantMap& row) {
    const QVariant id = row.value(QStringLiteral("id"));
    if (isNull(id) || !integerOf(id)) return std::nullopt;
    SessionRecord r;
    r.id = *integerOf(id);
    r.title = textOf(row.value(QStringLiteral("title"))).value_or(QStringLiteral("Shell"));
    r.cwd = textOf(row.value(QStringLiteral("cwd"))).value_or(QString());
    r.gitBranch = textOf(row.value(QStringLiteral("git_branch"))).value_or(QString());
    r.createdAt = localTime(integerOf(row.value(QStringLiteral("created_at"))).value_or(0));
    if (auto ended = integerOf(row.value(QStringLiteral("ended_at"))))
        r.endedAt = localTime(*ended);
    r.isActive = integerOf(row.value(QStringLiteral("active"))) == std::optional<qint64>(1);
    r.commandCount = integerOf(row.value(QStringLiteral("command_count"))).value_or(0);
    r.lastCommand = textOf(row.value(QStringLiteral("last_command"))).value_or(QString());
    return r;
}

// -------------------------------------------------------------------------------------------------
// BufferStore

// Which session each stored command belongs to. Filtering sessions by a word of their commands'
// outputs starts from the full-text index, which gives the ids of the matching buffers; reading
// each one's session from the buffers table costs far more than the search itself when the word
// is common (a third of a second for 100,000 matches). Buffers are only ever added, with growing
// ids, so the pairs are read once and then extended by the rows added since.
class BufferStore::BufferSessions {
  public:
    // Reads the rows added since the last call.
    std::optional<QString> refresh(SqliteConnection& db) {
        std::vector<int64_t> pairs;
        if (!_read) {
            // The first time from the session index alone: the table's own pages hold the
            // outputs, and a cold read of all of them takes seconds on a large file.
            std::vector<int64_t> last;
            if (auto error = db.readIntegers(kLastBufferId, {}, &last)) return error;
            if (auto error = db.readIntegers(kAllBufferSessions, {}, &pairs)) return error;
            _read = true;
            _lastId = last.empty() ? 0 : last.front();
            std::vector<std::pair<int64_t, int64_t>> sorted;
            sorted.reserve(pairs.size() / 2);
            for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
                // Rows stored after the first statement are read with the next increment.
                if (pairs[i] <= _lastId) sorted.emplace_back(pairs[i], pairs[i + 1]);
            }
            std::sort(sorted.begin(), sorted.end());
            _ids.reserve(sorted.size());
            _sessions.reserve(sorted.size());
            for (const auto& [id, session] : sorted) add(id, session);
            return std::nullopt;
        }
        if (auto error = db.readIntegers(kBufferSessionsSince, {qlonglong(_lastId)}, &pairs))
            return error;
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            _lastId = pairs[i];
            add(pairs[i], pairs[i + 1]);
        }
        return std::nullopt;
    }

    // The ids of the sessions of these buffers, as a JSON array of distinct numbers.
    QByteArray sessionsOf(const std::vector<int64_t>& bufferIds) const {
        std::vector<int64_t> found;
        for (const int64_t id : bufferIds) {
            const auto it = std::lower_bound(_ids.begin(), _ids.end(), id);
            if (it != _ids.end() && *it == id)
                found.push_back(_sessions[size_t(it - _ids.begin())]);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        QByteArray json = "[";
        for (const int64_t session : found) {
            if (json.size() > 1) json += ',';
            json += QByteArray::number(qlonglong(session));
        }
        return json + ']';
    }

  private:
    void add(int64_t id, int64_t session) {
        if (session <= 0) return;  // no session (NULL), or none that can exist
        _ids.push_back(id);
        _sessions.push_back(session);
    }

    bool _read = false;
    int64_t _lastId = 0;
    std::vector<int64_t> _ids;       // ascending
    std::vector<int64_t> _sessions;  // the session of _ids[i]
};

BufferStore::BufferStore(QObject* parent)
    : QObject(parent),
      _bufferSessions(std::make_unique<BufferSessions>()),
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
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply, StoreResult<qint64>::success(-1));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    _worker->postWrite({[title, now](SqliteConnection& db) {
                            return db.run(kInsertSession, {title, QString(), QString(), now, 1});
                        },
                        [this, reply](const SqlResult& r) {
                            _noteWrite(r);
                            reply.send(this, r.ok ? StoreResult<qint64>::success(r.lastInsertRowId)
                                                  : StoreResult<qint64>::failure(r.error));
                        }});
}

void BufferStore::updateSession(qint64 sessionId, const QString& cwd,
                                const std::optional<QString>& title, DoneCallback done,
                                QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    if (_state != State::Open) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
    _worker->postWrite({[sessionId, cwd, title](SqliteConnection& db) {
                            if (title)
                                return db.run(kUpdateSessionTitleCwd, {*title, cwd, sessionId});
                            return db.run(kUpdateSessionCwd, {cwd, sessionId});
                        },
                        [this, reply](const SqlResult& r) {
                            _noteWrite(r);
                            reply.send(this, statusOf(r));
                        }});
}

void BufferStore::closeSession(qint64 sessionId, DoneCallback done, QObject* context) {
    Reply<StoreStatus> reply(std::move(done), context);
    if (_state != State::Open) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    _worker->postWrite({[sessionId, now](SqliteConnection& db) {
                            return db.run(kCloseSession, {0, now, sessionId});
                        },
                        [this, reply](const SqlResult& r) {
                            _noteWrite(r);
                            reply.send(this, statusOf(r));
                        }});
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
    if (_state != State::Open) return answerInTurn(*_worker, this, reply, StoreStatus::success({}));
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
    _worker->postWrite({[command, output = std::move(output), share = std::move(share), exitCode,
                         start, duration = now - start, cwd, sessionId,
                         redacts = _redacts.load()](SqliteConnection& db) mutable {
                            // Joined into a buffer of its own (a single piece is shared, and
                            // detached by the first change), then stripped in place. The pieces
                            // are let go of at once: the capture reuses them.
                            QByteArray text = output.size() == 1 ? output.front() : output.join();
                            output.clear();
                            share.reset();
                            text::stripAnsiUtf8InPlace(text);
                            QString line = text::stripAnsi(command);
                            if (redacts) {
                                maskSecrets(text);
                                line = maskSecrets(line);
                            }
                            // A QByteArray parameter is bound as UTF-8 text.
                            return db.run(kInsertBuffer,
                                          {sessionId ? QVariant(*sessionId) : QVariant(), line,
                                           text, exitCode, start, duration, cwd});
                        },
                        [this, reply](const SqlResult& r) {
                            _noteWrite(r);
                            reply.send(this, statusOf(r));
                            if (r.ok)
                                QMetaObject::invokeMethod(
                                    this, [this] { emit bufferSaved(); }, Qt::QueuedConnection);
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
    _bufferSessions = std::make_unique<BufferSessions>();  // what it read was of the old file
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
    Reply<StoreResult<std::vector<SessionRecord>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<SessionRecord>>::success({}));
    _worker->post([this, reply, query](SqliteConnection& db) {
        if (!query || query->trimmed().isEmpty()) {
            reply.send(this, toSessions(db.run(kAllSessions)));
            return;
        }
        // The text is used as given: "%" and "_" in it keep their LIKE meaning; an invalid
        // full-text query fails the call.
        std::vector<int64_t> matches;
        std::optional<QString> error = db.readIntegers(kMatchingBufferIds, {*query}, &matches);
        if (!error) error = _bufferSessions->refresh(db);
        if (error) {
            reply.send(this, StoreResult<std::vector<SessionRecord>>::failure(*error));
            return;
        }
        const QString like = QLatin1Char('%') + *query + QLatin1Char('%');
        const QByteArray sessions = _bufferSessions->sessionsOf(matches);
        reply.send(this, toSessions(db.run(kFilteredSessions, {like, like, like, sessions})));
    });
}

void BufferStore::getSessionBuffers(qint64 sessionId, BuffersCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferRecord>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferRecord>>::success({}));
    _worker->post([this, reply, sessionId](SqliteConnection& db) {
        reply.send(this, toBuffers(db.run(kSessionBuffers, {sessionId})));
    });
}

void BufferStore::search(const QString& query, BuffersCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferRecord>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferRecord>>::success({}));
    _worker->post([this, reply, query](SqliteConnection& db) {
        if (query.trimmed().isEmpty())
            reply.send(this, toBuffers(db.run(kLatestBuffers)));
        else
            reply.send(this, toBuffers(db.run(kSearchBuffers, {query})));
    });
}

void BufferStore::searchCommands(const QString& query, BuffersCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferRecord>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferRecord>>::success({}));
    _worker->post([this, reply, query](SqliteConnection& db) {
        if (query.trimmed().isEmpty())
            reply.send(this, toBuffers(db.run(kLatestCommands)));
        else
            reply.send(this, toBuffers(db.run(kSearchCommands, {query})));
    });
}

void BufferStore::searchCount(const QString& query, CountCallback done, QObject* context) {
    Reply<StoreResult<int>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply, StoreResult<int>::success(0));
    _worker->post([this, reply, query](SqliteConnection& db) {
        const SqlResult r = query.trimmed().isEmpty() ? db.run(kLatestBuffersCount)
                                                      : db.run(kSearchBuffersCount, {query});
        if (!r.ok || r.rows.empty()) {
            reply.send(this, StoreResult<int>::failure(r.ok ? QStringLiteral("no row") : r.error));
            return;
        }
        reply.send(this, StoreResult<int>::success(r.rows.front().value("n").toInt()));
    });
}

// -------------------------------------------------------------------------------------------------
// Summaries: search results and session expansions without the bulk of their outputs

namespace {

// The output itself is not selected: its head is read on its own, without loading the rest.
const QString kLatestSummaries = QStringLiteral(
    "SELECT id, command, exit_code, start_time, duration_ms FROM buffers ORDER BY id DESC LIMIT "
    "50");
// The same matches and order as kSearchBuffers.
const QString kSearchSummaries = QStringLiteral(
    "SELECT b.id, b.command, b.exit_code, b.start_time, b.duration_ms FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");
// The same rows and order as kSessionBuffers.
const QString kSessionSummaries = QStringLiteral(
    "SELECT id, command, exit_code, start_time, duration_ms FROM buffers WHERE session_id = ?\n"
    "ORDER BY start_time ASC");
// The columns after a large output lie at the end of its chain of overflow pages, which SQLite
// follows page by page. With the file mapped into memory that walk costs no read call per page
// (tens of milliseconds for 50 outputs of 512 KiB otherwise). Reads only; writes are unchanged.
const QString kMapFile = QStringLiteral("PRAGMA mmap_size = 2147418112");
// Enough bytes for one character more than a head keeps, however they are encoded.
constexpr int kHeadBytes = 4 * (BufferSummary::kHeadChars + 1);
// For an output whose head is all white space: its first characters after the white space.
const QString kTrimmedHead =
    QStringLiteral("SELECT substr(ltrim(output, ?), 1, 2001) AS head FROM buffers WHERE id = ?");

// The characters QString::trimmed() removes, for ltrim.
QString whiteSpaceCharacters() {
    QString chars;
    for (char32_t c = 0; c <= 0x3000; ++c)
        if (QChar::isSpace(c)) chars += QChar(char16_t(c));
    return chars;
}

// UTF-8 cut at an arbitrary byte, without the incomplete sequence at its end.
QString decodePrefix(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    qsizetype i = end - 1;
    int continuation = 0;
    while (i >= 0 && continuation < 3 && (uchar(bytes[i]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i >= 0) {
        const uchar lead = uchar(bytes[i]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > continuation + 1) end = i;
    }
    return QString::fromUtf8(bytes.constData(), end);
}

// Rows of (id, command, exit_code, start_time, duration_ms) into summaries. `withHead`: every
// record gets its output head; otherwise only records without a command get their first output
// line.
StoreResult<std::vector<BufferSummary>> toSummaries(SqliteConnection& db, const SqlResult& r,
                                                    bool withHead) {
    using Result = StoreResult<std::vector<BufferSummary>>;
    if (!r.ok) return Result::failure(r.error);
    std::vector<BufferSummary> out;
    out.reserve(r.rows.size());
    std::vector<int64_t> headIds;
    std::vector<size_t> headIndex;
    for (const QVariantMap& row : r.rows) {
        const std::optional<qint64> id = integerOf(row.value(QStringLiteral("id")));
        if (!id) return Result::failure(QStringLiteral("a buffers row has no integer id"));
        BufferSummary s;
        s.id = *id;
        s.command = textOf(row.value(QStringLiteral("command"))).value_or(QString());
        s.exitCode = integerOf(row.value(QStringLiteral("exit_code"))).value_or(0);
        s.startTime = localTime(integerOf(row.value(QStringLiteral("start_time"))).value_or(0));
        s.durationMs = integerOf(row.value(QStringLiteral("duration_ms")));
        if (withHead || s.command.isEmpty()) {
            headIds.push_back(s.id);
            headIndex.push_back(out.size());
        }
        out.push_back(std::move(s));
    }
    if (headIds.empty()) return Result::success(std::move(out));
    std::vector<QByteArray> prefixes;
    if (auto error = db.readPrefixes("buffers", "output", headIds, kHeadBytes, &prefixes))
        return Result::failure(*error);
    for (size_t k = 0; k < headIds.size(); ++k) {
        BufferSummary& s = out[headIndex[k]];
        bool cut = false;
        const QString head = headOf(decodePrefix(prefixes[k]), BufferSummary::kHeadChars, &cut);
        s.firstOutputLine = firstLineOfTrimmed(head);
        if (s.firstOutputLine.isEmpty() && cut) {
            // More white space than the head holds: the first line lies further on.
            static const QString space = whiteSpaceCharacters();
            const SqlResult more = db.run(kTrimmedHead, {space, s.id});
            if (!more.ok) return Result::failure(more.error);
            if (!more.rows.empty())
                s.firstOutputLine = firstLineOfTrimmed(headOf(
                    textOf(more.rows.front().value(QStringLiteral("head"))).value_or(QString()),
                    BufferSummary::kHeadChars));
        }
        if (withHead) {
            s.outputHead = head;
            s.outputCut = cut;
        }
    }
    return Result::success(std::move(out));
}

}  // namespace

QString firstLineOfTrimmed(QStringView text) {
    const QStringView trimmed = text.trimmed();
    const qsizetype lineFeed = trimmed.indexOf(QLatin1Char('\n'));
    // The line's own end goes too: a carriage return before the line feed, trailing blanks.
    return (lineFeed < 0 ? trimmed : trimmed.left(lineFeed).trimmed()).toString();
}

QString headOf(QStringView text, int maxChars, bool* cut) {
    qsizetype units = 0;
    int chars = 0;
    while (units < text.size() && chars < maxChars) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() &&
                          text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
        ++chars;
    }
    if (cut) *cut = units < text.size();
    return text.left(units).toString();
}

void BufferStore::searchSummaries(const QString& query, SummariesCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferSummary>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferSummary>>::success({}));
    _worker->post([this, reply, query](SqliteConnection& db) {
        db.run(kMapFile);  // only a speed-up: the answer is the same without it
        const SqlResult r = query.trimmed().isEmpty() ? db.run(kLatestSummaries)
                                                      : db.run(kSearchSummaries, {query});
        reply.send(this, toSummaries(db, r, true));
    });
}

void BufferStore::sessionSummaries(qint64 sessionId, SummariesCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferSummary>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferSummary>>::success({}));
    _worker->post([this, reply, sessionId](SqliteConnection& db) {
        db.run(kMapFile);
        reply.send(this, toSummaries(db, db.run(kSessionSummaries, {sessionId}), false));
    });
}

// -------------------------------------------------------------------------------------------------
// History search as the user types it, the count and imports

namespace {

const QString kHistoryColumns =
    QStringLiteral("SELECT id, command, exit_code, start_time FROM buffers");
// The condition each scope adds; one bound value each, except for all records and failed ones.
QString scopeCondition(SearchFilter::Scope scope) {
    switch (scope) {
        case SearchFilter::Scope::Directory:
            return QStringLiteral("cwd = ?");
        case SearchFilter::Scope::Session:
            return QStringLiteral("session_id = ?");
        case SearchFilter::Scope::Failed:
            return QStringLiteral("exit_code <> 0");
        case SearchFilter::Scope::All:
            break;
    }
    return {};
}

QVariantList scopeParameters(const SearchFilter& filter) {
    switch (filter.scope) {
        case SearchFilter::Scope::Directory:
            return {filter.cwd};
        case SearchFilter::Scope::Session:
            // A session that does not exist yet has no records.
            return {filter.sessionId ? QVariant(*filter.sessionId) : QVariant(qint64(-1))};
        case SearchFilter::Scope::Failed:
        case SearchFilter::Scope::All:
            break;
    }
    return {};
}

const QString kInsertImportedSession = QStringLiteral(
    "INSERT INTO sessions (title, cwd, git_branch, created_at, ended_at, active)\n"
    "VALUES (?, ?, ?, ?, ?, ?)");

}  // namespace

QString textQuery(QStringView text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList phrases;
    for (const QString& word : text.toString().split(space, Qt::SkipEmptyParts)) {
        QString quoted = word;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        phrases << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    if (phrases.isEmpty()) return {};
    phrases.last() += QStringLiteral(" *");
    return phrases.join(QLatin1Char(' '));
}

bool historyRedactionFromSetting(const std::optional<QString>& value) {
    if (!value) return true;
    const QString v = value->trimmed().toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("off") ||
             v == QLatin1String("no"));
}

void BufferStore::findHistory(const QString& text, const SearchFilter& filter,
                              SummariesCallback done, QObject* context) {
    Reply<StoreResult<std::vector<BufferSummary>>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply,
                            StoreResult<std::vector<BufferSummary>>::success({}));
    const QString query = textQuery(text);
    const QString condition = scopeCondition(filter.scope);
    QVariantList params = scopeParameters(filter);
    QString sql;
    if (query.isEmpty() && condition.isEmpty()) {
        sql = kLatestSummaries;
    } else if (query.isEmpty()) {
        sql = kHistoryColumns + QStringLiteral(" WHERE ") + condition +
              QStringLiteral(" ORDER BY id DESC LIMIT 50");
    } else if (condition.isEmpty()) {
        sql = kSearchSummaries;
        params = {query};
    } else {
        sql = kHistoryColumns +
              QStringLiteral(
                  " WHERE id IN (SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ?)"
                  " AND ") +
              condition + QStringLiteral(" ORDER BY id DESC LIMIT 50");
        params.prepend(query);
    }
    _worker->post([this, reply, sql, params](SqliteConnection& db) {
        db.run(kMapFile);  // only a speed-up: the answer is the same without it
        reply.send(this, toSummaries(db, db.run(sql, params), true));
    });
}

void BufferStore::countBuffers(CountCallback done, QObject* context) {
    Reply<StoreResult<int>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply, StoreResult<int>::success(0));
    _worker->post([this, reply](SqliteConnection& db) {
        const SqlResult r = db.run(kCountAllBuffers);
        if (!r.ok || r.rows.empty()) {
            reply.send(this, StoreResult<int>::failure(r.ok ? QStringLiteral("no row") : r.error));
            return;
        }
        reply.send(this, StoreResult<int>::success(r.rows.front().value("n").toInt()));
    });
}

void BufferStore::importCommands(const QString& sessionTitle, std::vector<ImportedCommand> commands,
                                 IdCallback done, QObject* context) {
    Reply<StoreResult<qint64>> reply(std::move(done), context);
    if (_state != State::Open)
        return answerInTurn(*_worker, this, reply, StoreResult<qint64>::success(-1));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    _worker->postWrite({[sessionTitle, commands = std::move(commands), now,
                         redacts = _redacts.load()](SqliteConnection& db) -> SqlResult {
                            // The session spans the commands' own times, where the file gives them.
                            qint64 first = now, last = now;
                            bool timed = false;
                            for (const ImportedCommand& c : commands) {
                                if (!c.startMs) continue;
                                first = timed ? std::min(first, *c.startMs) : *c.startMs;
                                last = timed ? std::max(last, *c.startMs) : *c.startMs;
                                timed = true;
                            }
                            SqlResult r = db.run(QStringLiteral("BEGIN IMMEDIATE"));
                            if (!r.ok) return r;
                            auto fail = [&db](SqlResult failed) {
                                if (db.inTransaction()) db.run(QStringLiteral("ROLLBACK"));
                                return failed;
                            };
                            r = db.run(kInsertImportedSession,
                                       {sessionTitle, QString(), QString(), first, last, 0});
                            if (!r.ok) return fail(r);
                            const qint64 session = r.lastInsertRowId;
                            // A command without a time follows the one before it by a
                            // millisecond, so the commands keep their order.
                            qint64 previous = first - qint64(commands.size());
                            for (const ImportedCommand& c : commands) {
                                const qint64 start = c.startMs.value_or(previous + 1);
                                previous = start;
                                QString line = text::stripAnsi(c.command);
                                if (redacts) line = maskSecrets(line);
                                const SqlResult row =
                                    db.run(kInsertBuffer,
                                           {session, line, QString(), 0, start,
                                            c.durationMs ? QVariant(*c.durationMs) : QVariant(),
                                            QString()});
                                if (!row.ok) return fail(row);
                            }
                            SqlResult commit = db.run(QStringLiteral("COMMIT"));
                            if (!commit.ok) return fail(commit);
                            commit.lastInsertRowId = session;
                            return commit;
                        },
                        [this, reply](const SqlResult& r) {
                            _noteWrite(r);
                            reply.send(this, r.ok ? StoreResult<qint64>::success(r.lastInsertRowId)
                                                  : StoreResult<qint64>::failure(r.error));
                            if (r.ok)
                                QMetaObject::invokeMethod(
                                    this, [this] { emit bufferSaved(); }, Qt::QueuedConnection);
                        }});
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
