/*
 * Owns the SQLite handle and a cache of prepared statements keyed by their SQL text. prepare()
 * lends out a cached statement, and the SqliteStatement gives it back through released() when it
 * is destroyed; run() and readIntegers() are built on that cycle. readPrefixes() reads through
 * SQLite's blob handles instead, and falls back on run() to explain a failure. The handle is set
 * and cleared under a mutex so that interrupt() can come from another thread.
 */
#include "core/store/sqlite_connection.h"

#include <sqlite3.h>

#include <QByteArray>

#include <algorithm>

namespace pellwyn::store {

namespace {

// SQLite keeps one message per connection and later calls replace it, so this has to be read
// before any clean-up call that touches the connection.
QString lastError(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

}  // namespace

SqliteConnection::~SqliteConnection() {
    close();
}

std::optional<QString> SqliteConnection::open(const QString& path) {
    close();
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    const int rc = sqlite3_open_v2(
        name.constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    // SQLite usually hands back a handle even when opening fails. It carries the message and still
    // has to be closed; without one, the text comes from the result code, and closing null does
    // nothing.
    if (rc != SQLITE_OK) {
        QString error = db ? lastError(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Another Pellwyn process may hold the file for a moment; wait for it rather than fail at once.
    sqlite3_busy_timeout(db, 5000);
    // The handle is published only once it is configured, so interrupt() sees either null or a
    // connection ready for use.
    std::lock_guard lock(_closeMutex);
    _db = db;
    return std::nullopt;
}

// Statements still lent out survive this: sqlite3_close_v2() defers the real close until the last
// of them is finalized. They still call released() on this object, so they may outlive close() but
// not the SqliteConnection itself.
void SqliteConnection::close() {
    finalizeKept(true);
    std::lock_guard lock(_closeMutex);
    if (!_db) return;
    sqlite3_close_v2(_db);
    _db = nullptr;
}

bool SqliteConnection::isReadOnly() const {
    return _db && sqlite3_db_readonly(_db, "main") == 1;
}

bool SqliteConnection::inTransaction() const {
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
    // rollback it makes by itself after some errors.
    return _db && sqlite3_get_autocommit(_db) == 0;
}

void SqliteConnection::interrupt() {
    std::lock_guard lock(_closeMutex);
    if (_db) sqlite3_interrupt(_db);
}

// With `all` false, this drops every idle statement at once, in no particular order, and keeps
// those lent out.
void SqliteConnection::finalizeKept(bool all) {
    for (auto it = _statements.begin(); it != _statements.end();) {
        if (it->inUse && !all) {
            ++it;
            continue;
        }
        // One still in use is finalized by its statement when that is done with it (the
        // connection closes fully only then).
        if (!it->inUse) sqlite3_finalize(it->stmt);
        it = _statements.erase(it);
    }
}

// The cache is keyed by text but only the handle is known here, hence the search by pointer.
void SqliteConnection::released(sqlite3_stmt* stmt) {
    for (Kept& kept : _statements) {
        if (kept.stmt == stmt) {
            kept.inUse = false;
            return;
        }
    }
    sqlite3_finalize(stmt);  // let go of by the cache while it was in use
}

// Three outcomes: an idle cached statement is lent again, an unknown text is compiled and cached,
// and a text already lent out is compiled a second time without an owner, so it is finalized after
// use. Only the first statement in `sql` is compiled, as the position of any remaining text is not
// asked for.
SqliteStatement SqliteConnection::prepare(const QString& sql) {
    if (!_db) return SqliteStatement::failed(QStringLiteral("the database is not open"));
    const auto found = _statements.find(sql);
    if (found != _statements.end() && !found->inUse) {
        found->inUse = true;
        return SqliteStatement(_db, found->stmt, this);
    }
    const bool keep = found == _statements.end();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, text.constData(), int(text.size()),
                           keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return SqliteStatement::failed(lastError(_db));
    }
    // A text holding only blanks or comments compiles to a null statement, which has nothing to
    // run.
    if (!stmt || !keep) return SqliteStatement(_db, stmt, nullptr);  // nothing to keep
    // The store's statements are fixed texts; anything beyond them is not worth keeping.
    if (_statements.size() >= kMaxCachedStatements) finalizeKept(false);
    _statements.insert(sql, Kept{stmt, true});
    return SqliteStatement(_db, stmt, this);
}

// A failed prepare needs no check of its own: the statement carries its error through the binding
// and the loop to the `!done` branch.
SqlResult SqliteConnection::run(const QString& sql, const QVariantList& params) {
    SqlResult result;
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    QStringList names;
    for (int c = 0; c < statement.columnCount(); ++c) names << statement.columnName(c);
    const bool done = statement.forEachRow([&](const SqliteStatement& row) {
        QVariantMap map;
        // Columns sharing a name collapse into one entry holding the later value, so such queries
        // need aliases.
        for (int c = 0; c < names.size(); ++c) map.insert(names[c], row.value(c));
        result.rows.push_back(std::move(map));
    });
    if (!done) {
        result.error = statement.error();
        result.rows.clear();
        return result;
    }
    result.ok = true;
    // This belongs to the connection, not the statement: after a SELECT it still reports an
    // earlier insert.
    result.lastInsertRowId = statement.lastInsertRowId();
    return result;
}

std::optional<QString> SqliteConnection::readIntegers(const QString& sql,
                                                      const QVariantList& params,
                                                      std::vector<int64_t>* out) {
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    // Marks where this call's values begin, so that a failure halfway removes them and leaves the
    // caller's earlier values alone.
    const size_t before = out->size();
    const int columns = statement.columnCount();
    const bool done = statement.forEachRow([&](const SqliteStatement& row) {
        for (int c = 0; c < columns; ++c) out->push_back(row.integer(c));
    });
    if (done) return std::nullopt;
    out->resize(before);
    return statement.error();
}

// On success `out` has one entry per row id, in the same order. The limit counts bytes, so a cut
// may fall inside a multi-byte character.
std::optional<QString> SqliteConnection::readPrefixes(const char* table, const char* column,
                                                      const std::vector<int64_t>& rowIds,
                                                      int maxBytes, std::vector<QByteArray>* out) {
    out->clear();
    if (!_db) return QStringLiteral("the database is not open");
    sqlite3_blob* blob = nullptr;
    auto closeBlob = [&blob] {
        if (blob) sqlite3_blob_close(blob);
        blob = nullptr;
    };
    for (const int64_t rowId : rowIds) {
        // Moving an open handle to the next row is cheaper than opening one per row; a handle
        // that failed to move is no longer usable and is opened afresh.
        int rc = blob ? sqlite3_blob_reopen(blob, rowId) : SQLITE_ERROR;
        if (rc != SQLITE_OK) {
            closeBlob();
            rc = sqlite3_blob_open(_db, "main", table, column, rowId, 0, &blob);
        }
        if (rc != SQLITE_OK) {
            // Taken now because the query below replaces the connection's message.
            const QString error = lastError(_db);
            closeBlob();
            // A NULL value (or a number) has nothing to read.
            const auto type = run(QStringLiteral("SELECT typeof(%1) AS t FROM %2 WHERE rowid = ?")
                                      .arg(QLatin1String(column), QLatin1String(table)),
                                  {qlonglong(rowId)});
            // No row means the row id does not exist, and the error from opening the blob is the
            // answer.
            if (!type.ok || type.rows.empty()) return type.ok ? error : type.error;
            const QString t = type.rows.front().value(QStringLiteral("t")).toString();
            if (t == QLatin1String("text") || t == QLatin1String("blob")) return error;
            // The empty entry keeps `out` in step with `rowIds`. With the handle closed, the next
            // row opens a new one.
            out->emplace_back();
            continue;
        }
        // With maxBytes 100, a value of 30 bytes gives 30, since reading past its end would fail.
        const int n = std::min(maxBytes, sqlite3_blob_bytes(blob));
        QByteArray bytes(n, Qt::Uninitialized);
        if (n > 0 && sqlite3_blob_read(blob, bytes.data(), n, 0) != SQLITE_OK) {
            const QString error = lastError(_db);
            closeBlob();
            return error;
        }
        out->push_back(std::move(bytes));
    }
    closeBlob();
    return std::nullopt;
}

}  // namespace pellwyn::store
