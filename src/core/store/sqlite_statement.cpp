/*
 * Carries one prepared statement from binding through stepping to reading columns, and gives it up
 * on destruction: back to its owner if it has one, otherwise by finalizing it. The first failure
 * is remembered and ends the statement, so later binds and steps do nothing and a caller can chain
 * calls and check for an error once at the end. Column values belong to the current row and are
 * read after next() has returned true.
 */
#include "core/store/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

namespace pellwyn::store {

SqliteStatement SqliteStatement::failed(QString error) {
    return SqliteStatement(std::move(error));
}

// Being done from the start, with no handle, makes next() return false and columnCount() give 0.
SqliteStatement::SqliteStatement(QString error) : _error(std::move(error)), _done(true) {}

// A null `stmt` without an error stands for an empty text: it counts as already finished rather
// than failed.
SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, StatementKeeper* owner)
    : _db(db), _stmt(stmt), _owner(owner), _done(stmt == nullptr) {}

// The source loses its handle, so its destructor finds nothing to release and the statement is not
// given back twice.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : _db(std::exchange(other._db, nullptr)),
      _stmt(std::exchange(other._stmt, nullptr)),
      _owner(std::exchange(other._owner, nullptr)),
      _error(std::move(other._error)),
      _done(other._done) {}

SqliteStatement::~SqliteStatement() {
    release();
}

// The reset also ends a query abandoned before its last row, which would otherwise keep its read
// transaction open.
void SqliteStatement::release() {
    if (!_stmt) return;
    if (_owner) {
        // A text bound without a copy must not stay bound beyond this use.
        sqlite3_reset(_stmt);
        // A reset alone leaves the parameters bound.
        sqlite3_clear_bindings(_stmt);
        // Comes last, because the owner may finalize the handle or lend it out again from here on.
        _owner->released(_stmt);
    } else {
        sqlite3_finalize(_stmt);
    }
    _stmt = nullptr;
}

bool SqliteStatement::fail(int rc) {
    if (rc == SQLITE_OK) return true;
    // Only the first failure sets the message; a later one is often just its consequence.
    if (ok()) _error = QString::fromUtf8(sqlite3_errmsg(_db));
    // A message that does not name the failure still says something.
    if (_error.isEmpty()) _error = QString::fromUtf8(sqlite3_errstr(rc));
    _done = true;
    return false;
}

// Parameter indexes start at 1 in this and the other bind methods, while column indexes start at
// 0.
SqliteStatement& SqliteStatement::bindNull(int index) {
    if (ok() && _stmt) fail(sqlite3_bind_null(_stmt, index));
    return *this;
}

SqliteStatement& SqliteStatement::bindInt(int index, std::int64_t value) {
    if (ok() && _stmt) fail(sqlite3_bind_int64(_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bindReal(int index, double value) {
    if (ok() && _stmt) fail(sqlite3_bind_double(_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bindText(int index, QStringView text) {
    if (!ok() || !_stmt) return *this;
    // This array is gone when the method returns, so SQLITE_TRANSIENT makes SQLite take its own
    // copy. An empty text is bound as an empty string, not as NULL.
    const QByteArray utf8 = text.toUtf8();
    fail(sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                             SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

// SQLite keeps only the pointer, so `utf8` must stay alive and unchanged until the statement is
// released or the parameter is bound again.
SqliteStatement& SqliteStatement::bindUtf8(int index, const QByteArray& utf8) {
    if (!ok() || !_stmt) return *this;
    fail(sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                             SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QVariant& value) {
    if (value.isNull()) return bindNull(index);
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            // SQLite has no boolean type, so true is stored as 1 and false as 0.
            return bindInt(index, value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return bindReal(index, value.toDouble());
        case QMetaType::QByteArray:
            // UTF-8 text, bound without a copy: the caller's parameter list outlives the statement.
            return bindUtf8(index, *static_cast<const QByteArray*>(value.constData()));
        default:
            return bindText(index, value.toString());
    }
}

SqliteStatement& SqliteStatement::bindAll(const QVariantList& params) {
    if (!ok()) return *this;
    // SQLite would silently treat a parameter left unbound as NULL, so a wrong count is turned
    // into an error before anything is bound.
    const int expected = _stmt ? sqlite3_bind_parameter_count(_stmt) : 0;
    if (expected != params.size()) {
        _error = QStringLiteral("statement expects %1 parameters, %2 given")
                     .arg(expected)
                     .arg(params.size());
        _done = true;
        return *this;
    }
    // params[0] goes to parameter 1; the loop stops at the first bind that fails.
    for (int i = 0; i < params.size() && ok(); ++i) bind(i + 1, params[i]);
    return *this;
}

bool SqliteStatement::next() {
    // Stepping a finished statement again would make SQLite reset it and run it from the start,
    // repeating a write. This also keeps a null handle away from sqlite3_step().
    if (_done) return false;
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    _done = true;
    if (rc != SQLITE_DONE) fail(rc);
    return false;
}

int SqliteStatement::columnCount() const {
    return _stmt ? sqlite3_column_count(_stmt) : 0;
}

QString SqliteStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

// A NULL reads as 0, so isNull() has to be asked first where the difference matters.
std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(_stmt, column);
}

QString SqliteStatement::text(int column) const {
    // The text is fetched before its size because fetching may convert the value to UTF-8, and the
    // byte count must be that of the converted form. A NULL gives a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, column));
}

QVariant SqliteStatement::value(int column) const {
    // The stored type picks the conversion, so it is read before any column access that could
    // convert the value.
    switch (sqlite3_column_type(_stmt, column)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(integer(column)));
        case SQLITE_FLOAT:
            return QVariant(real(column));
        case SQLITE_TEXT:
            return QVariant(text(column));
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
            // Copies the bytes, as SQLite's pointer is valid only until the next step or release.
            // bind() would write such an array back as text, not as a blob.
            return QVariant(QByteArray(data, sqlite3_column_bytes(_stmt, column)));
        }
        default:
            return QVariant();
    }
}

std::int64_t SqliteStatement::lastInsertRowId() const {
    // Gives the last insert of the whole connection, whichever statement made it, and 0 for a
    // failed statement, which has no connection.
    return _db ? sqlite3_last_insert_rowid(_db) : 0;
}

}  // namespace pellwyn::store
