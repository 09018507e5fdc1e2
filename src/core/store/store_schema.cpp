#include "core/store/store_schema.h"

#include "core/store/sqlite_connection.h"

namespace pellwyn::store {

namespace {

// Version 3 is the current layout; versions 1 and 2 are upgraded in place.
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

}  // namespace

std::optional<QString> prepareSchema(SqliteConnection& db) {
    QString error;
    const std::optional<int> version = readVersion(db, &error);
    if (!version) return error;
    // Anything but the current version goes through the exclusive transaction, which reads the
    // version again in case another process upgraded the file meanwhile. Newer and unknown
    // versions are opened as they are.
    if (*version >= 0 && *version < kSchemaVersion) {
        if (auto migrateError = migrate(db)) return migrateError;
    } else if (*version == kSchemaVersion) {
        // A current file made without the session index gets it once.
        const SqlResult has = db.run(kHasSessionIndex);
        if (!has.ok) return has.error;
        if (has.rows.empty()) db.run(kCreateSessionIndex);
    }
    if (*version >= 0 && *version <= kSchemaVersion) {
        if (auto prefixError = addPrefixIndex(db)) return prefixError;
    }
    return std::nullopt;
}

}  // namespace pellwyn::store
