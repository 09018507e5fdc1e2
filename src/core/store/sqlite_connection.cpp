#include "store/sqlite_connection.h"

#include <sqlite3.h>

#include <QByteArray>

#include <algorithm>

namespace pellwyn::store {

namespace {

QString lastError(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool bindValue(sqlite3_stmt* stmt, int index, const QVariant& value) {
    if (value.isNull()) return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
        case QMetaType::Double:
        case QMetaType::Float:
            return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
        case QMetaType::QByteArray: {
            // UTF-8 text, bound without a copy: the caller's parameter list outlives the statement.
            const auto* utf8 = static_cast<const QByteArray*>(value.constData());
            return sqlite3_bind_text64(stmt, index, utf8->constData(), sqlite3_uint64(utf8->size()),
                                       SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
        }
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            return sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
        }
    }
}

QVariant columnValue(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(stmt, col)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt, col));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, col)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
            return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, col)));
        }
        default:
            return QVariant();
    }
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
    if (rc != SQLITE_OK) {
        QString error = db ? lastError(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Another Pellwyn process may hold the file for a moment; wait for it rather than fail at once.
    sqlite3_busy_timeout(db, 5000);
    std::lock_guard lock(_closeMutex);
    _db = db;
    return std::nullopt;
}

void SqliteConnection::close() {
    finalizeAll();
    std::lock_guard lock(_closeMutex);
    if (!_db) return;
    sqlite3_close_v2(_db);
    _db = nullptr;
}

bool SqliteConnection::isReadOnly() const {
    return _db && sqlite3_db_readonly(_db, "main") == 1;
}

bool SqliteConnection::inTransaction() const {
    return _db && sqlite3_get_autocommit(_db) == 0;
}

void SqliteConnection::interrupt() {
    std::lock_guard lock(_closeMutex);
    if (_db) sqlite3_interrupt(_db);
}

void SqliteConnection::finalizeAll() {
    for (sqlite3_stmt* stmt : std::as_const(_statements)) sqlite3_finalize(stmt);
    _statements.clear();
}

sqlite3_stmt* SqliteConnection::prepared(const QString& sql, QString* error) {
    if (sqlite3_stmt* stmt = _statements.value(sql)) return stmt;
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
        *error = lastError(_db);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!stmt) return nullptr;  // only whitespace or a comment
    // The store's statements are fixed texts; anything beyond them is not worth keeping.
    if (_statements.size() >= kMaxCachedStatements) finalizeAll();
    _statements.insert(sql, stmt);
    return stmt;
}

namespace {

// Leaves a statement reset and without bindings whatever happens (a text bound without a copy
// must not be kept beyond the call), ready for its next use.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        if (!stmt) return;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

sqlite3_stmt* SqliteConnection::bound(const QString& sql, const QVariantList& params,
                                      QString* error) {
    if (!_db) {
        *error = QStringLiteral("the database is not open");
        return nullptr;
    }
    sqlite3_stmt* stmt = prepared(sql, error);
    if (!stmt) return nullptr;
    if (sqlite3_bind_parameter_count(stmt) != params.size()) {
        *error = QStringLiteral("statement expects %1 parameters, %2 given")
                     .arg(sqlite3_bind_parameter_count(stmt))
                     .arg(params.size());
        return nullptr;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (!bindValue(stmt, i + 1, params[i])) {
            *error = lastError(_db);
            sqlite3_clear_bindings(stmt);
            return nullptr;
        }
    }
    return stmt;
}

SqlResult SqliteConnection::run(const QString& sql, const QVariantList& params) {
    SqlResult result;
    sqlite3_stmt* stmt = bound(sql, params, &result.error);
    if (!stmt) {
        result.ok = result.error.isEmpty();  // only whitespace or a comment
        return result;
    }
    const ResetOnExit reset{stmt};
    const int columns = sqlite3_column_count(stmt);
    QStringList names;
    for (int c = 0; c < columns; ++c) names << QString::fromUtf8(sqlite3_column_name(stmt, c));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QVariantMap row;
        for (int c = 0; c < columns; ++c) row.insert(names[c], columnValue(stmt, c));
        result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        result.error = lastError(_db);
        result.rows.clear();
        return result;
    }
    result.ok = true;
    result.lastInsertRowId = sqlite3_last_insert_rowid(_db);
    return result;
}

std::optional<QString> SqliteConnection::readIntegers(const QString& sql,
                                                      const QVariantList& params,
                                                      std::vector<int64_t>* out) {
    QString error;
    sqlite3_stmt* stmt = bound(sql, params, &error);
    if (!stmt) return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
    const ResetOnExit reset{stmt};
    const size_t before = out->size();
    const int columns = sqlite3_column_count(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) out->push_back(sqlite3_column_int64(stmt, c));
    }
    if (rc != SQLITE_DONE) {
        out->resize(before);
        return lastError(_db);
    }
    return std::nullopt;
}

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
            const QString error = lastError(_db);
            closeBlob();
            // A NULL value (or a number) has nothing to read.
            const auto type = run(QStringLiteral("SELECT typeof(%1) AS t FROM %2 WHERE rowid = ?")
                                      .arg(QLatin1String(column), QLatin1String(table)),
                                  {qlonglong(rowId)});
            if (!type.ok || type.rows.empty()) return type.ok ? error : type.error;
            const QString t = type.rows.front().value(QStringLiteral("t")).toString();
            if (t == QLatin1String("text") || t == QLatin1String("blob")) return error;
            out->emplace_back();
            continue;
        }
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
